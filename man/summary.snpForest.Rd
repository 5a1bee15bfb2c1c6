\name{summary.snpForest}
\alias{summary.snpForest}
\alias{print.summary.snpForest}
\alias{summary.importanceTest}
\alias{print.summary.importanceTest}
\title{Summaries of a SNP Forest and of Importance Test Results}
\description{
  \code{summary()} of a forest gives what was grown (family, trees, samples, the variables
  by kind, the variables tried at each split), its out-of-bag performance and its top
  variables by the importance it measured. Of an \code{\link{importanceTest}} result it gives
  the method, the smallest p-value the method can give, how many variables fall below each
  q-value and the variables with the smallest p-values.
}
\usage{
\method{summary}{snpForest}(object, top = 10, ...)
\method{summary}{importanceTest}(object, q = c(0.01, 0.05, 0.1), top = 10, ...)
\method{print}{summary.snpForest}(x, digits = 4, ...)
\method{print}{summary.importanceTest}(x, ...)
}
\arguments{
  \item{object}{A forest grown by \code{\link{snpForest}}, or the result of
    \code{\link{importanceTest}}.}
  \item{top}{How many variables to list (0 for none).}
  \item{q}{The q-values (false-discovery rates) below which the variables are counted.}
  \item{x}{A summary.}
  \item{digits}{Significant digits printed.}
  \item{...}{Not used.}
}
\value{
  A list of class \code{"summary.snpForest"} (\code{type}, \code{trees}, \code{samples},
  \code{variables}: the autosomal columns, the factors among them, the X-linked SNPs and the
  covariates given beside them; \code{varsPerSplit}, \code{nodeSize}, \code{performance}: the
  out-of-bag error, or mean squared error and variance explained; \code{confusion},
  \code{measure} and \code{importance}, the top rows of \code{\link{variableImportance}}) or
  \code{"summary.importanceTest"} (\code{method}, \code{tested}, \code{pFloor}, \code{hits}:
  the count below each \code{q}, \code{missing}: variables without a p-value, and
  \code{smallest}: the rows with the smallest p-values).
}
\examples{
set.seed(4)
study <- simulateSnpStudy(samples = 200, snps = 80, xLinkedSnps = 8)
fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 50,
                 importance = "permutation")
summary(fit)
}
\keyword{models}
