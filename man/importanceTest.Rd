\name{importanceTest}
\alias{importanceTest}
\alias{print.importanceTest}
\title{Which SNPs Matter: p-Values and False-Discovery Rates for Importance}
\description{
  Tests every column's permutation importance against what it would be without any link to
  the response, and gives a p-value and a Benjamini--Hochberg q-value per column. Two
  methods: \code{"holdout"} (two forests, each measured on the half of the samples the other
  grew on; about the time of one forest) and \code{"permutation"} (a forest on the responses
  and one forest per permutation of them; exact p-values, \code{permutations + 1} forests'
  time, which cores or a cluster share).
}
\usage{
importanceTest(x, y, method = c("holdout", "permutation"), permutations = 100, ...,
               cores = 1L, cluster = NULL, progress = FALSE)

\method{print}{importanceTest}(x, top = 10, q = 0.05, ...)
}
\arguments{
  \item{x}{Genotypes and other predictors as \code{\link{snpForest}} takes them (a matrix, a
    data frame, a snpStats \code{SnpMatrix}), or a formula with \code{data} given in
    \code{...}. For \code{print}, the result of \code{importanceTest}.}
  \item{y}{The response: a factor (classification) or a numeric vector (regression).}
  \item{method}{\code{"holdout"} or \code{"permutation"}, see Details.}
  \item{permutations}{Number of forests on permuted responses (\code{"permutation"} only).
    (\code{snpForest()}'s own \code{permutations}, the repeats of permutation importance,
    keeps its default of 1.)}
  \item{...}{Arguments of \code{\link{snpForest}} for the forests grown: \code{xLinked},
    \code{trees}, \code{varsPerSplit}, \code{nodeSize}, \code{sampleSize}, \code{replace},
    \code{classWeights}, \code{threads}, \code{missing}, \code{data} and so on, so the
    forests are the ones you would grow. \code{importance}, \code{keepForest},
    \code{blocks} and the test-set and proximity arguments are set by
    \code{importanceTest} itself; the holdout method takes no \code{strata} or
    \code{caseWeights} (each forest draws from its own half) and reads \code{sampleSize} as
    the draws from a half. For
    \code{print}, unused.}
  \item{cores}{Forests grown at once in forked R processes (not on Windows), which share the
    genotypes with this one. Without \code{cores} or \code{cluster}, \code{threads} (in
    \code{...}) above 1 grows the forests at once on that many threads of this process, each
    from its own seed as in its own R process (the same p-values), where
    \code{snpForest(blocks = , threads = )} would grow blocks so (genotype codes, R's default
    generator); otherwise one after the other.}
  \item{cluster}{A cluster from \code{parallel::makeCluster()} (the genotypes are sent to each
    worker once), or \code{"future"} to grow the forests on the current plan of the future
    package (\code{future::plan()}, for instance a Slurm cluster through
    future.batchtools).}
  \item{progress}{\code{TRUE} reports each finished forest through \pkg{progressr} (on a
    cluster, each round of one forest per worker; on a future plan, from the workers as each
    forest is done), or a \code{progressr::progressor()} to step once per forest; shown,
    redirected and silenced as \code{\link{snpForest}}'s progress (its section
    \sQuote{Progress}). The results never depend on it.}
  \item{top}{Number of rows printed.}
  \item{q}{The q-value below which variables are counted (and, in \code{plotImportance},
    marked).}
}
\details{
  The importance is permutation importance: the mean decrease in accuracy (classification)
  or the mean increase in squared error (regression) when a column's values are permuted,
  unscaled.

  \strong{Holdout} (Janitza, Celik and Boulesteix, 2018). The samples are split into two
  halves, by class for classification, by draws from the random stream. A forest grows on each
  half, and each column's permutation importance is measured on the other half, the samples
  that forest has never seen; the two are averaged. Columns without signal then have
  importances scattered around zero, those with signal above it. The null distribution is made
  of the importances at or below zero and their mirror images, and a column's p-value is the
  share of that null at or above its importance. So no p-value is below 1 over the null's
  size (the method cannot tell anything finer), and a warning says when fewer than 100
  importances are at or below zero: the null is then too small to be trusted (grow more
  trees, test more columns, or use the permutation method). The p-values are meaningful when
  most columns carry no signal, as in a genome scan.

  \strong{Permutation} (Altmann et al., 2010). A forest is grown on the responses as they are,
  and \code{permutations} forests on the responses permuted. A column's p-value is
  \eqn{(b + 1) / (S + 1)}, where \eqn{b} counts the \eqn{S} permuted forests whose importance of
  that column is at least the observed one. The smallest possible p-value is \eqn{1 / (S + 1)}.

  \strong{Reproducible.} The halves, or the permutations, and every forest come from seeds
  drawn in order from the current stream (\code{set.seed()}): forest \eqn{i} sets its own seed,
  permutes the responses with its first draws and grows from the rest. The p-values are
  therefore the same on one core, many cores, a cluster or a future plan, and the caller's
  stream moves by the seeds' draws only. The genotypes are turned into one byte of codes per
  genotype once and every forest reads them in place.

  \strong{Fewer draws.} Permuting a column can only move the samples under its first splits
  on each path; every forest here draws values for those samples alone, from all the samples
  the importance is measured on (a partial shuffle, which gives those samples the values a
  full shuffle would, in law). So the observed importance follows the distribution of
  \code{snpForest(importance = TRUE)}'s, and costs a fraction of its draws, but is not the same
  number for the same seed.

  \strong{What the q-values can reach.} The q-values are Benjamini--Hochberg adjusted p-values
  over all columns. With \eqn{m} columns, a column alone at the smallest p-value \eqn{p_0} gets
  \eqn{q = m p_0}; \eqn{k} columns there get \eqn{m p_0 / k}. With 100 permutations and 10,000
  SNPs that is 99 for a single SNP: no q-value below 1 unless about 100 SNPs reach the floor.
  The holdout method's floor falls as the null grows (\eqn{1 / (2m')} with \eqn{m'}
  importances at or below zero, roughly half the null SNPs), so \eqn{m p_0} is about 1
  whatever the number of SNPs, and \eqn{k} SNPs at the floor get q-values of about
  \eqn{1 / k}. Neither method can reach the genome-wide significance level
  \eqn{5 \times 10^{-8}}: the permutation method would need twenty million forests, the
  holdout method ten million importances at or below zero (some twenty million SNPs), and
  even then a q-value that low needs as many SNPs at the floor. Use the q-values to pick the SNPs worth following up, and test those SNPs
  (their genotypes against the phenotype, in a new sample or a regression model) for a
  reportable p-value.
}
\value{
  A data frame of class \code{"importanceTest"}, one row per column in the forest's order
  (autosomal columns, then X-linked SNPs), with columns \code{variable}, \code{importance},
  \code{pValue}, \code{qValue} and \code{method}. Attributes: \code{pFloor} (the smallest
  p-value the method can give here), \code{tested} (the number of variables the q-values are
  over), \code{measure}, \code{xLinked} (the names of the
  X-linked SNPs), and for the holdout method \code{nullSize} and \code{nonPositive}, for the
  permutation method \code{permutations}. \code{\link{variableImportance}} gives the rows by
  decreasing importance, \code{\link{plotImportance}} plots them and marks the columns below a
  q-value.
}
\references{
  Janitza S, Celik E, Boulesteix AL (2018). A computationally fast variable importance test for
  random forests for high-dimensional data. \emph{Advances in Data Analysis and
  Classification} 12, 885--915.

  Altmann A, Toloşi L, Sander O, Lengauer T (2010). Permutation importance: a corrected
  feature importance measure. \emph{Bioinformatics} 26, 1340--1347.
}
\seealso{\code{\link{snpForest}}, \code{\link{variableImportance}};
  \code{\link{plot.importanceTest}} for the Manhattan and QQ plots of the result;
  \code{\link{summary.importanceTest}}.}
\examples{
set.seed(7)
study <- simulateSnpStudy(samples = 300, snps = 400, xLinkedSnps = 20, causal = 3,
                          effect = 1.5)
tested <- importanceTest(study$genotypes, study$status, xLinked = study$xLinked,
                         trees = 200)
tested
head(variableImportance(tested))
plotImportance(tested, top = 15, q = 0.2)

# exact p-values from forests on permuted responses, on two cores
\donttest{
perm <- importanceTest(study$genotypes, study$status, "permutation", permutations = 19,
                       xLinked = study$xLinked, trees = 100, cores = 2)
subset(variableImportance(perm), pValue <= 0.05)
}
}
\keyword{models}
\keyword{htest}
