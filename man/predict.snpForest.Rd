\name{predict.snpForest}
\alias{predict.snpForest}
\title{Predict New Samples with a SNP Forest}
\description{
  Runs new samples down every tree of a forest grown by \code{\link{snpForest}}. For
  classification with X-linked SNPs, every tree sees one allele copy per sample, chosen by a
  fresh coin, so two calls differ slightly where a tree's prediction depends on which copy it
  sees (give \code{seed} for repeatable predictions). Forests without X-linked SNPs draw
  nothing.
}
\usage{
\method{predict}{snpForest}(object, newdata = NULL, xLinked = NULL,
        type = c("response", "prob", "votes"), perTree = FALSE, nodes = FALSE,
        proximity = FALSE, seed = NULL, missing = c("error", "impute", "learn"),
        threads = 1, uncertainCalls = c("missing", "mostLikely"), covariates = NULL, ...)
}
\arguments{
  \item{object}{A forest grown with \code{keepForest = TRUE}.}
  \item{newdata}{Predictors of the new samples, with the columns (and factor levels) of the
    training data, matched by name when both are named (another order is reordered, extra
    columns are left out; a missing or repeated column is an error); \code{NULL} returns
    the out-of-bag predictions. A forest grown from a
    formula makes its predictors from \code{newdata} (a data frame) by the formula's terms. A
    fileset from \code{\link{plinkFileset}} gives its samples, read from its \file{.bed} (its
    X-linked SNPs as \code{xLinked}); the forest's SNPs are picked from it by name, so it may
    hold others, or the same in another order. So may the list of \code{\link{readPlink}} or
    of snpStats' \code{read.plink()}. Where both the forest (its \code{snpInfo}) and the new
    samples (a fileset or such a list) say which allele each SNP counts, SNPs counting the
    forest's other allele are recoded to the forest's (with a message saying how many), and a
    SNP whose alleles are other letters altogether is an error. Bare matrices say nothing of
    their alleles: a \code{SnpMatrix} for a forest counting A1, or a plain matrix for one
    counting \code{allele.2}, is predicted with a warning that its counts may be of the other
    allele.}
  \item{xLinked}{The new samples' X-linked allele copies, as in training (a list of two
    matrices or an \code{XSnpMatrix}, matched by SNP name), also for forests that count
    them; \code{newdata} may likewise be a \code{SnpMatrix}.}
  \item{type}{Classification: classes, vote shares or vote counts. A regression forest
    predicts values: any other \code{type} than \code{"response"} is an error.}
  \item{perTree}{Also return every tree's prediction (samples x trees).}
  \item{nodes}{Also return every tree's terminal node of each sample.}
  \item{proximity}{Also return the proximities among the new samples.}
  \item{covariates}{For a forest grown with \code{covariates}: the new samples' covariates,
    one row per sample, with the training covariates' columns matched by name (others are
    ignored), their kinds and factor levels; checked as \code{newdata} is. Rows are matched
    to the samples by their names where both carry them, as in \code{snpForest()}. By
    default those a fileset or \code{readPlink()}'s list \code{newdata} carries.}
  \item{missing}{\code{"error"} (the default) stops at missing values; \code{"impute"}
    fills every missing value with the most frequent value of its column in the training
    data, kept in the fit (ties: the smallest value, or the first level of a factor), and
    says how many it filled; so a single new sample with a missing call can be predicted.
    X-linked copies are filled copy by copy (a counted SNP's copies from its most frequent
    count). Forests saved before the fit kept these values fill from the new samples'
    own. \code{"learn"} (the default for a forest grown with \code{missing = "learn"}, and
    only for one) sends a missing call where each split learned to send it, without imputing,
    and so the \code{NA}s of a classification forest's numeric covariates (see \code{\link{snpForest}}, \sQuote{Missing calls}).}
  \item{uncertainCalls}{How a snpStats \code{SnpMatrix} or \code{XSnpMatrix}'s uncertain calls
    in \code{newdata} and \code{xLinked} are read: its bytes 4 to 253 are no call but posterior probabilities of the three
    genotypes (\code{as(x, "numeric")} gives their expected allele count, such as 1.71).
    \code{"missing"} (the default) takes them as missing calls, which \code{missing} then
    refuses or imputes; \code{"mostLikely"} takes each as the genotype of the highest
    probability (missing where two genotypes are equally likely). Messages count them apart
    from the calls that are missing in the matrix.}
  \item{seed}{\code{NULL} (the default) draws the X-linked coins from the caller's random
    stream, as every other random step in R does. A number draws them from their own stream
    started by \code{set.seed(seed)}: the same seed gives the same predictions every time, and
    the caller's stream is left untouched.}
  \item{threads}{The number of threads (1 to 64) the samples are shared among: the coins are
    drawn first, tree by tree, on the calling thread, then every thread takes blocks of
    samples through the trees, so the predictions, per-tree results, nodes, proximities and
    the random state afterwards are exactly those of one thread. An interrupt (Ctrl-C) is
    seen between chunks of trees.}
  \item{...}{Nothing else: an unknown argument is an error.}
}
\value{
  The predictions (a factor, a matrix of shares or votes, or a numeric vector); with
  \code{perTree}, \code{nodes} or \code{proximity} a list holding \code{predicted} and those.
}
\examples{
set.seed(2)
study <- simulateSnpStudy(samples = 150, snps = 50, xLinkedSnps = 5)
train <- 1:100
fit <- snpForest(study$genotypes[train, ], study$status[train],
                 xLinked = lapply(study$xLinked, function(m) m[train, ]), trees = 100)
new <- 101:150
p <- predict(fit, study$genotypes[new, ],
             xLinked = lapply(study$xLinked, function(m) m[new, ]))
table(observed = study$status[new], predicted = p)
# the same answer every time, the caller's random stream untouched
newX <- lapply(study$xLinked, function(m) m[new, ])
identical(predict(fit, study$genotypes[new, ], xLinked = newX, type = "prob", seed = 1),
          predict(fit, study$genotypes[new, ], xLinked = newX, type = "prob", seed = 1))
# on two threads: the same answer as on one
identical(predict(fit, study$genotypes[new, ], xLinked = newX, type = "prob", seed = 1,
                  threads = 2),
          predict(fit, study$genotypes[new, ], xLinked = newX, type = "prob", seed = 1))
}
\keyword{models}
