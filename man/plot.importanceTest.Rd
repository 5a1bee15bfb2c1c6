\name{plot.importanceTest}
\alias{plot.importanceTest}
\alias{qqPlot}
\title{Manhattan and QQ Plots of Importance Test Results}
\description{
  \code{plot()} of an \code{\link{importanceTest}} result draws the Manhattan plot: every
  variable's \eqn{-\log_{10} p} (or its importance) along the genome, chromosome by chromosome
  (1-22, X, Y, XY, MT; PLINK's 23-26 are read as X, Y, XY and MT), the variables below a
  q-value in red and a dashed line where the q-value crosses it. \code{qqPlot()} (or
  \code{plot(x, type = "qq")}) draws the QQ plot of the p-values against the uniform's, with
  the band that 95\% of uniform p-values fall in at each rank. Both axes of values start at 0.

  Where the chromosome and position come from: the result's own SNP table
  (\code{attr(x, "snpInfo")}, where the test was run on data that carries it), else
  \code{map}; without either the variables go along the axis in the order tested. Variables
  the map does not place (covariates) go after the chromosomes, in the order tested.

  Both plots stay readable and fast at genome scale: of the points that fall within half a
  dot of each other on the device (in the same chromosome colour), one is drawn; points that
  stand apart are all drawn. At 500,000 SNPs a few tens of thousands are drawn, in under a
  second.
}
\usage{
\method{plot}{importanceTest}(x, type = c("manhattan", "qq"), value = c("p", "importance"),
     map = NULL, q = 0.05, thin = TRUE, main = NULL, ...)
qqPlot(x, thin = TRUE, main = NULL, ...)
}
\arguments{
  \item{x}{The result of \code{\link{importanceTest}} (for \code{qqPlot}, also a numeric
    vector of p-values).}
  \item{type}{\code{"manhattan"} or \code{"qq"}.}
  \item{value}{\code{"p"}: \eqn{-\log_{10}} of the p-values; \code{"importance"}: the
    importances (the axis then holds 0 and any negative values).}
  \item{map}{Where the SNPs are when the result carries no SNP table: a data frame with
    columns \code{chromosome} and \code{position} (also \code{chr}, \code{bp}) and the SNP
    names in a column \code{snp} (or \code{snp.name}, as a snpStats map has them, or as row
    names), or a row per variable in their order; what \code{\link{readPlink}} or snpStats'
    \code{read.plink()} returned; a
    \code{\link{plinkFileset}}; or a forest whose \code{snpInfo} holds them.}
  \item{q}{The q-value below which variables are marked.}
  \item{thin}{\code{FALSE} draws every point.}
  \item{main}{Title.}
  \item{...}{Graphical parameters for the points (\code{cex}, which also sets how close
    points must be to be drawn once; \code{pch} and \code{col} in place of the dots and
    their colours).}
}
\value{
  Invisibly, the points: for \code{plot()} a data frame with \code{variable},
  \code{chromosome}, \code{position}, \code{x} (the place along the axis), \code{y},
  \code{hit} (q-value below \code{q}), \code{group} (the chromosome's number along the axis,
  from 0) and \code{drawn}, sorted along the axis; for \code{qqPlot()} \code{expected},
  \code{observed} (both \eqn{-\log_{10} p}, by rank) and \code{drawn}. Both with the axis
  limits as attributes \code{xlim} and \code{ylim}.
}
\seealso{\code{\link{importanceTest}}, \code{\link{plotImportance}} for the top variables.}
\examples{
set.seed(3)
study <- simulateSnpStudy(samples = 200, snps = 300, xLinkedSnps = 0)
tested <- importanceTest(study$genotypes, study$status, trees = 100)
map <- data.frame(snp = colnames(study$genotypes), chromosome = rep(1:3, each = 100),
                  position = rep(seq(1e6, 1e8, length.out = 100), 3))
plot(tested, map = map)
qqPlot(tested)
}
\keyword{hplot}
