\name{importanceTest}
\alias{importanceTest}
\alias{print.importanceTest}
\title{Which SNPs Matter: p-Values and False-Discovery Rates for Importance}
\description{
  Tests every column's importance against what it would be without any link to the response,
  and gives a p-value and a Benjamini--Hochberg q-value per column. Three methods:
  \code{"holdout"} (two forests, each measured on the half of the samples the other grew on;
  about the time of one forest), \code{"corrected"} (the corrected impurity importance of a
  forest on all samples; about the time of one forest with
  \code{importance = "impurityCorrected"}, and the most power) and \code{"permutation"} (a
  forest on the responses and one forest per permutation of them; \code{permutations + 1}
  forests' time, which cores or a cluster share). Below the smallest p-value each null can
  give, a generalized Pareto tail fitted to the null gives smaller ones (\code{tail}).
}
\usage{
importanceTest(x, y, method = c("holdout", "permutation", "corrected"),
               permutations = 100, ..., tail = c("pareto", "empirical"), cores = 1L,
               cluster = NULL, progress = FALSE)

\method{print}{importanceTest}(x, top = 10, q = 0.05, ...)
}
\arguments{
  \item{x}{Genotypes and other predictors as \code{\link{snpForest}} takes them (a matrix, a
    data frame, a snpStats \code{SnpMatrix}, a \code{\link{plinkFileset}} or a view of one,
    whose genotypes are read once into a byte per genotype and whose phenotype is the
    response unless \code{y} is given), or a formula with \code{data} given in \code{...}.
    For \code{print}, the result of \code{importanceTest}.}
  \item{y}{The response: a factor (classification) or a numeric vector (regression).}
  \item{method}{\code{"holdout"}, \code{"permutation"} or \code{"corrected"}, see Details.}
  \item{permutations}{Number of forests on permuted responses (\code{"permutation"} only).
    (\code{snpForest()}'s own \code{permutations}, the repeats of permutation importance,
    keeps its default of 1.)}
  \item{...}{Arguments of \code{\link{snpForest}} for the forests grown: \code{xLinked},
    \code{trees}, \code{varsPerSplit}, \code{nodeSize}, \code{sampleSize}, \code{replace},
    \code{classWeights}, \code{threads}, \code{missing}, \code{covariates} (tested like the
    SNPs: each gets its row), \code{data} and so on, so the forests are the ones you would
    grow. \code{importance}, \code{keepForest}, \code{blocks} and the test-set and proximity
    arguments are set by
    \code{importanceTest} itself; the holdout method takes no \code{strata} or
    \code{caseWeights} (each forest draws from its own half) and reads \code{sampleSize} as
    the draws from a half. For
    \code{print}, unused.}
  \item{tail}{\code{"pareto"} (the default): importances beyond every value of the null take
    their p-values from a generalized Pareto distribution fitted to the null's top, below the
    floor of the empirical null (see \sQuote{Tails below the floor}); \code{"empirical"}: no
    p-value below that floor.}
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

  \strong{Corrected.} One forest on all samples with
  \code{importance = "impurityCorrected"}: every column has a shadow (the column read through
  a permutation of the samples), the shadows are split candidates like the columns, and a
  column's importance is its impurity decrease (Gini in classification, squared error in
  regression) minus its shadow's. A column without signal has an importance scattered
  around zero whatever its allele frequency; the null is, as in the holdout method, the
  importances at or below zero and their mirror images. Because every sample serves both for
  growing and for measuring, this method ranks causal SNPs far higher than the holdout
  method does. The forest is the one \code{snpForest(importance = "impurityCorrected")} grows
  from a seed drawn from the stream (so the same on any \code{cores} or \code{threads}); its
  first tenth of the trees is grown again from the same seed (the same trees: a forest's first
  trees do not depend on how many follow), a tenth more time, to compare them with the rest.
  One forest it must be: the mean of forests with shadows of their own would average the
  shadows' chance gains away but keep each column's own, which are never negative, so that
  the null would lean right (measured: with 20 forests of 250 trees, 73 of 1,990 null SNPs at
  \eqn{q < 0.1}).

  \strong{Trees enough.} Importances are averages over trees, and their tree-to-tree noise
  shrinks as 1 / trees: with few trees it can make up most of the null's spread and hide real
  signal. For the corrected method the result compares the forest's first tenth of the trees
  with the rest: the variance of the forest's importances due to the trees (from the two
  parts' differences, over the columns at or below zero) as a share of the null's variance,
  and how many of the top 10 importances are in the top 10 of both parts. Where the share is
  above a fifth, the importances are still moving: \code{print()} says so and suggests a
  number of trees (at most ten times as many, a step at a time) with the null's spread it
  would give.

  \strong{Permutation} (Altmann et al., 2010). A forest is grown on the responses as they are,
  and \code{permutations} forests on the responses permuted. A column's p-value is
  \eqn{(b + 1) / (S + 1)}, where \eqn{b} counts the \eqn{S} permuted forests whose importance of
  that column is at least the observed one. The smallest possible p-value is \eqn{1 / (S + 1)}.
  A forest can have no importance for a column (NaN: some tree had no out-of-bag sample to
  measure it on, or the responses it was measured on did not vary, as with a handful of
  samples); such forests leave that column's null (\eqn{S} counts those that measured it, and
  a warning says for how many columns). A column the forest on the responses as they are did
  not measure, or no permuted forest did, has no p-value: \code{NA}, with a warning that names
  the columns and says why.

  \strong{Tails below the floor} (Knijnenburg et al., 2009). With \code{tail = "pareto"} a
  generalized Pareto distribution is fitted by maximum likelihood to the null's top
  \eqn{k} values, over a threshold halfway between its \eqn{k}-th and \eqn{(k + 1)}-th
  largest, and an importance \eqn{x} beyond every null value gets
  \eqn{p = (k / N) (1 + \xi (x - t) / \sigma)^{-1 / \xi}} (\eqn{N} the null's size,
  \eqn{t} the threshold, shape \eqn{\xi}, scale \eqn{\sigma}; \eqn{e^{-(x - t) / \sigma}} for
  \eqn{\xi = 0}), never above the empirical floor. \eqn{k} starts at \eqn{\min(250, N / 4)}
  and falls in steps of a tenth of that to a quarter of it (never below 10) until the fit
  passes an Anderson--Darling check at the 5\% level (critical values from this package's own
  simulation of fits to generalized Pareto samples); if none passes, or the null has fewer
  than 40 values, the p-values stop at the floor and \code{print()} says why. A fitted shape
  below 0 (a tail that ends, where every importance beyond the end would get \eqn{p = 0}) is
  read as 0, with the scale of the exponential fitted to the same exceedances (their mean): a
  heavier tail, so that those p-values err on the large side. No p-value is 0. The holdout
  and corrected methods fit one tail to their pooled null; the permutation method fits each
  column's own permuted importances, for the columns beyond all of them. The p-values from the
  tail are marked in the result (\code{fromTail}) and in \code{print()}.

  \strong{How far down the tail holds} (measured with \file{bench/importance.R}, part
  \code{power}, on independent simulated SNPs; the README gives the tables). The corrected
  importances of 20,000 null SNPs were split at random into a null of \eqn{m} SNPs and the
  rest, tested against it: with a null of about 250 values (floor 0.0035) the shares of
  p-values below \eqn{10^{-3}}, \eqn{10^{-4}} and \eqn{10^{-5}} were 1.2, 1.6 and 1.8 times
  the level, all from the tail (down to 350 times below the floor); with nulls of 1,000 and
  4,000 values, 0.7 to 2.2 times down to \eqn{10^{-4}}, and at \eqn{10^{-5}} fewer than the
  level. The permutation method's own nulls of 100 permuted importances gave, on 20,000 null
  SNPs, 2.0 times the level below \eqn{10^{-3}} (ten-fold below the floor) and 4.5 times
  below \eqn{10^{-4}}. Read a p-value from the tail as a probability to about ten times
  below the floor of a null of 100 values and to a hundred times below that of a null of
  a few hundred to a few thousand values; further down it still orders the variables, but
  its size rests on the fitted shape alone. On null data every method kept the shares of
  p-values below 0.05 and 0.01 within 0.041--0.054 and 0.0075--0.0115.

  \strong{When the data hold strong signal}, the mirrored null (holdout and corrected
  methods) is too narrow on its right: the importances of SNPs without signal were measured to
  lean right of their mirror, so that the SNPs with the strongest chance association with the
  phenotype pass every null value. On three simulated studies of 2,000 samples and 2,000 SNPs
  with 10 causal SNPs, 0, 5 and 7 null SNPs reached \eqn{q < 0.1} with the corrected method
  (with or without the fitted tail; ranger's corrected impurity with its mirrored null: 0, 2
  and 4), against 1 over three null studies. The permutation method, whose null is each
  variable's own, had none there. Confirm the SNPs a test finds, in a regression model of
  their genotypes or in a new sample.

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
  over all columns. Without a fitted tail (\code{tail = "empirical"}, or a fit that fails): With \eqn{m} columns, a column alone at the smallest p-value \eqn{p_0} gets
  \eqn{q = m p_0}; \eqn{k} columns there get \eqn{m p_0 / k}. With 100 permutations and 10,000
  SNPs that is 99 for a single SNP: no q-value below 1 unless about 100 SNPs reach the floor.
  The holdout method's floor falls as the null grows (\eqn{1 / (2m')} with \eqn{m'}
  importances at or below zero, roughly half the null SNPs), so \eqn{m p_0} is about 1
  whatever the number of SNPs, and \eqn{k} SNPs at the floor get q-values of about
  \eqn{1 / k}. Neither method can reach the genome-wide significance level
  \eqn{5 \times 10^{-8}}: the permutation method would need twenty million forests, the
  holdout method ten million importances at or below zero (some twenty million SNPs), and
  even then a q-value that low needs as many SNPs at the floor. With the fitted tail the
  p-values go below the floor, as far as the fit extrapolates (above: how far that was
  measured to hold). Use the q-values to pick the SNPs worth following up, and test those SNPs
  (their genotypes against the phenotype, in a new sample or a regression model) for a
  reportable p-value.
}
\value{
  A data frame of class \code{"importanceTest"}, one row per column in the forest's order
  (autosomal columns, then X-linked SNPs), with columns \code{variable}, \code{importance},
  \code{pValue}, \code{qValue}, \code{method} and \code{fromTail} (\code{TRUE} where the
  p-value comes from the fitted tail). Attributes: \code{pFloor} (the smallest p-value of the
  empirical null), \code{tested} (the number of variables the q-values are over),
  \code{measure}, \code{method}, \code{xLinked} (the names of the X-linked SNPs), \code{tailKind}
  (\code{tail}), \code{tail} (with \code{tail = "pareto"}: a data frame, one row per null
  fitted: \code{null} (\code{"null"} for the pooled null, else the variable), \code{threshold},
  \code{shape} and \code{scale} (those the p-values are read with), \code{fittedShape} and
  \code{fittedScale} (the maximum-likelihood fit), \code{exceedances}, \code{nullSize},
  \code{statistic} and \code{critical} (the Anderson--Darling check), \code{passed},
  \code{reason} (why not) and \code{beyondNull} (the importances it was read for)), for the
  holdout and corrected methods \code{nullSize} and \code{nonPositive}, for the corrected
  method \code{trees} (a list: \code{trees}, \code{head} (the first trees compared with the
  rest), \code{noiseShare},
  \code{topShared} of \code{top}, \code{moving}, \code{suggested} and
  \code{spreadAtSuggested}), for the permutation method \code{permutations} and, where some
  variables have no p-value, \code{noImportance} (their names). Rows taken from the result
  (\code{result[result$qValue < 0.05, ]}, \code{subset()}) keep its attributes and print, also
  when there are none. \code{\link{variableImportance}} gives the rows by
  decreasing importance, \code{\link{plotImportance}} plots them and marks the columns below a
  q-value.
}
\references{
  Janitza S, Celik E, Boulesteix AL (2018). A computationally fast variable importance test for
  random forests for high-dimensional data. \emph{Advances in Data Analysis and
  Classification} 12, 885--915.

  Knijnenburg TA, Wessels LFA, Reinders MJT, Shmulevich I (2009). Fewer permutations, more
  accurate P-values. \emph{Bioinformatics} 25, i161--i168.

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

# the corrected impurity importance of forests on all samples; p-values below the floor from
# the fitted tail (marked *)
corrected <- importanceTest(study$genotypes, study$status, "corrected",
                            xLinked = study$xLinked, trees = 500)
corrected
attr(corrected, "tail")
subset(corrected, qValue < 0.05)

# exact p-values from forests on permuted responses, on two cores
\donttest{
perm <- importanceTest(study$genotypes, study$status, "permutation", permutations = 19,
                       xLinked = study$xLinked, trees = 100, cores = 2)
subset(variableImportance(perm), pValue <= 0.05)
}
}
\keyword{models}
\keyword{htest}
