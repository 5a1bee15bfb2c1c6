\name{snpForest}
\alias{snpForest}
\title{Grow a Random Forest on SNP Genotypes}
\description{
  Grows a classification forest (factor \code{y}), a regression forest (numeric \code{y}) or
  an unsupervised forest (\code{y = NULL}, real samples against a synthetic class whose
  variables are permuted independently) on a genotype matrix.

  To use several cores for classification, grow the forest in \code{blocks} on
  \code{threads}: \code{snpForest(x, y, blocks = 32, threads = 8)} grows the blocks at once
  in this process, several times faster than one thread, and the forest depends on
  \code{blocks} only. \code{threads} without \code{blocks} gives the forest of one thread,
  for classification little faster (the first such call of a session says so).
}
\usage{
snpForest(x, y = NULL, xLinked = NULL, trees = 500, varsPerSplit = NULL,
          nodeSize = NULL, replace = TRUE, sampleSize = NULL, strata = NULL,
          classWeights = NULL, cutoff = NULL, importance = FALSE,
          casewiseImportance = FALSE, permutations = 1, proximity = FALSE,
          oobProximity = FALSE, xTest = NULL, xLinkedTest = NULL, yTest = NULL,
          progress = FALSE, keepForest = TRUE, keepInBag = FALSE,
          biasCorrection = FALSE, blocks = NULL, cores = 1L, cluster = NULL,
          threads = 1L, missing = c("error", "impute", "learn"),
          uncertainCalls = c("missing", "mostLikely"), data = NULL,
          checkpoint = NULL, xLinkedAs = c("pairs", "counts"), caseWeights = NULL,
          covariates = NULL, covariatesTest = NULL, alwaysSplit = NULL,
          maxDepth = NULL, ...)
}
\arguments{
  \item{x}{A formula such as \code{status ~ .} (with \code{data}), or the predictors, one row
    per sample and one column per SNP: a matrix of allele counts
    (0/1/2; integer, double or raw, as \code{readPlink(as = "raw")} returns it), a snpStats
    \code{SnpMatrix} (allele B counted, as \code{as(x, "numeric")} counts it) or a data frame
    whose columns are numeric, factors of at most 32 levels (categorical predictors) or text
    (made a factor). No missing values (see \code{missing}). Or the list
    \code{\link{readPlink}} returns (its genotypes, X-linked SNPs and, unless \code{y} is
    given, phenotype), or the list of snpStats' \code{read.plink()} (its \code{SnpMatrix},
    the SNPs of chromosome X as an \code{XSnpMatrix} by the sexes of its \code{fam}): the
    forest then keeps which allele each SNP counts (\code{snpInfo}). Or a PLINK fileset from
    \code{\link{plinkFileset}} (or a view of one):
    its phenotype is then \code{y} unless \code{y} is given, its chromosome 23 SNPs are
    \code{xLinked}, and the genotypes are read from its \file{.bed} where the forest (or each
    block) is grown, giving the forest of the same genotypes read by \code{readPlink(as =
    "raw")}. A classification or regression forest reads the \file{.bed} in place (mapped for
    the call, its 2-bit codes counted directly, no genotype copied into R's memory but the
    X-linked ones and, for regression, a sample-major copy of at most 512 MB; see
    \code{\link{plinkFileset}} for what else reads the view into matrices).}
  \item{y}{A factor (classification), a numeric vector (regression) or \code{NULL}
    (unsupervised).}
  \item{xLinked}{X-linked SNPs as a list of two matrices of equal shape (one row per sample,
    one column per SNP), the two allele copies of every sample, each 0 or 1 (an error
    otherwise); for males both copies are equal. Integer, double or raw matrices, or a
    snpStats \code{XSnpMatrix}: its haploid rows (males) give equal copies, diploid ones
    (females) B-allele copies, and a male's heterozygous call is missing. How the trees see
    them is \code{xLinkedAs}; regression always counts them.}
  \item{xLinkedAs}{\code{"pairs"} (the default for classification): each tree sees one of the
    two copies of every sample, chosen per sample and tree by a coin. This models an allele
    that acts through one copy at a time, as under X inactivation, where a female's cells
    express one copy or the other; a male's single allele is seen whatever the coin.
    \code{"counts"}: every X-linked SNP is the allele count copy 1 + copy 2 (0, 1 or 2; a male
    0 or 2), a column beside the autosomal SNPs, as regression always takes them. This
    assumes an additive effect of the alleles with full dosage compensation (a male's one
    allele weighs as a female's two), the coding of an additive test; a weak X-linked effect
    is then often found more easily than through the coins' halved view. Counted SNPs are
    listed in \code{xLinkedVariables} and marked in the importance table like pairs.}
  \item{trees}{Number of trees.}
  \item{varsPerSplit}{Variables tried at each split; default
    \eqn{\lfloor\sqrt{p}\rfloor}{floor(sqrt(p))} for classification and
    \eqn{\lfloor p/3\rfloor}{floor(p / 3)} for regression (at least 1), p the number of
    variables. Or a function of p giving the number, such as \code{function(p) ceiling(p / 10)}
    (it must give a whole number in 1..p).}
  \item{nodeSize}{A node made by a split is not split further when it holds at most this many
    cases; the root of every tree is split whatever its size (with a warning when
    \code{nodeSize} is at least the draws per tree). Default 1 for classification and 5 for
    regression (where repeated draws count).}
  \item{\dots}{Nothing else is taken. The names other forest packages use are refused with
    the name of quorvel's argument: \code{num.trees} and \code{ntree} are \code{trees},
    \code{mtry} is \code{varsPerSplit}, \code{min.node.size} is \code{nodeSize},
    \code{num.threads} is \code{threads}, \code{keep.inbag} is \code{keepInBag},
    \code{case.weights} is \code{caseWeights}, \code{max.depth} is \code{maxDepth}, and
    \code{seed} is \code{set.seed()} before the call.}
  \item{maxDepth}{The most splits from a tree's root to any leaf (1 grows stumps); nodes at that depth become leaves whatever their size. \code{NULL} or 0 (the
    default) sets no limit, and the forest is then the one grown without the argument. Trees
    grow breadth first, so the first tree is the unlimited forest's first tree cut at that
    depth (in classification up to the draws that break ties among a leaf's classes); later
    trees differ, as the draws saved move the random stream.}
  \item{replace}{Draw each tree's sample with replacement.}
  \item{caseWeights}{One non-negative weight per sample (not all 0): every draw of a tree's
    sample picks a sample with probability proportional to its weight, so a sample of weight
    0 is never drawn (and always out of bag). Without replacement each draw picks among the
    samples not yet drawn, in proportion to their weights (as \code{sample(prob = )} does;
    drawn at once by an exponential race: one uniform per sample, the smallest
    \eqn{-\log(u)/w}{-log(u) / w} win); \code{sampleSize} is then at most the samples of
    positive weight, and its default 63.2\% of them. With \code{strata} every stratum's draws
    are weighted within the stratum, and a stratum drawn from needs a sample of positive
    weight (as many as its draws without replacement). A classification forest needs positive
    weights in two classes. \code{NULL} (the default) draws every sample alike.}
  \item{sampleSize}{Draws per tree (one per stratum with \code{strata}, matched by name when
    named); default the number of samples with replacement and 63.2\% of them without. A
    tree must be able to draw two classes.}
  \item{strata}{Classification: a factor giving every sample's stratum; the sample of each tree
    is then drawn per stratum.}
  \item{classWeights}{Classification: one non-negative weight per class, in the order of
    \code{levels(y)} or named by class (\code{c(case = 10, control = 1)}); at least two
    positive. The weights are rescaled by class size: a sample of class k weighs
    \eqn{n w_k / (n_k \sum_j w_j)}{n w[k] / (n[k] sum(w))} (n samples, \eqn{n_k}{n[k]} of
    class k), and each class as a whole weighs n times its share of the weights. Equal weights
    therefore give class k's samples \eqn{n / (K n_k)}{n / (K n[k])} each (K classes): they
    balance the classes, the small class's samples weighing more (\code{fit$classWeights} holds
    the rescaled values). Without \code{classWeights} every sample weighs 1 in exact
    arithmetic; the library computes that weight as \eqn{n (n_k / n) / n_k}{n (n[k] / n) / n[k]},
    which floating-point rounding leaves a hair off 1 for some class sizes (15 of 22 samples, 13
    of 23, 7 of 25: about 7\% of the class sizes of up to 200 samples); Details says what that
    changes. A weight acts
    on the split criterion and on the class of a terminal node; with small nodes (the default
    \code{nodeSize} of 1 grows pure leaves) it changes little, so balance by weights together
    with a larger \code{nodeSize}, or by \code{strata} with a \code{sampleSize} per class
    (see the examples).}
  \item{cutoff}{Classification: one positive value per class (sum at most 1), in the order of
    \code{levels(y)} or named by class; a class's vote share is divided by its cutoff before
    the largest is chosen.}
  \item{importance}{\code{TRUE} or \code{"permutation"}: compute permutation importance.
    \code{FALSE}, \code{"impurity"} or \code{"none"} (the default): only the impurity
    importance, which every forest measures. \code{"impurityCorrected"} (or
    \code{"impurity_corrected"}):
    an impurity importance corrected for what a column gains by chance (a common SNP offers
    more splits than a rare one, so its plain impurity decrease is larger on null data).
    Every column gets a shadow, the column read through one permutation of the samples drawn
    once per forest (sample \eqn{i}'s shadows take the values of sample \eqn{\pi(i)} in every
    column: X-linked SNPs, as each tree assembles them, and covariates alike), and the shadows
    are split candidates like the columns: a node draws its \code{varsPerSplit} candidates from
    the \eqn{2p} columns and shadows (the default stays the one for the \eqn{p} columns, and
    \code{varsPerSplit} may go up to \eqn{2p}). A column's corrected importance is its impurity
    decrease minus its shadow's (\code{variableImportance(fit, "impurityCorrected")};
    \code{fit$importance$shadow} holds the shadows' decreases). This changes the forest (its
    trees split on shadows too), so such a forest predicts no new samples (\code{predict(fit)}
    gives its out-of-bag predictions) and takes no test set, no casewise or permutation
    importance, no unsupervised mode; in classification it needs the genotypes as codes (the
    default: X-linked copies 0 or 1) and takes no \code{alwaysSplit}. The permutation takes
    \eqn{n - 1} draws of the random stream at the start of the call, before the first tree's;
    no genotype is copied for it.}
  \item{casewiseImportance}{With \code{importance}, also per sample.}
  \item{permutations}{Regression: permutations of each variable per tree for importance.}
  \item{proximity}{Compute proximities between samples.}
  \item{oobProximity}{Count proximities only over trees where both samples are out of bag.}
  \item{xTest, xLinkedTest, yTest}{An optional test set (predictors as \code{x} and
    \code{xLinked}, and optional labels) predicted after every tree. Named columns are
    matched to those of \code{x} and \code{xLinked} by name. \code{xTest} may be a fileset
    or the list of \code{readPlink()} or \code{read.plink()} as \code{x} may (giving
    \code{xLinkedTest}, and \code{yTest} and \code{covariatesTest} unless given); where both
    sets say which allele each SNP counts, test SNPs counting the other are recoded, with a
    message, as \code{predict()} does.}
  \item{progress}{\code{FALSE} (the default) reports nothing; \code{TRUE} reports the trees
    as they are grown, with the out-of-bag error so far (the mean squared error in
    regression), through \pkg{progressr} (see \sQuote{Progress}); a whole number reports
    every that many trees; a progressor made by \code{progressr::progressor()} is stepped once
    per tree, so that several forests, or forests grown on \pkg{future} workers, report to
    one bar. The forest never depends on it. (Before, progress was a table printed on the
    console; the \code{.C()} routines still print it.)}
  \item{keepForest}{Keep the trees, which \code{predict()} needs.}
  \item{keepInBag}{Keep how often each tree drew each sample: \code{inBag}, a samples x trees
    matrix of draw counts (0: out of bag; above 1 only with \code{replace}).}
  \item{biasCorrection}{Regression: correct the out-of-bag and test predictions by a
    least-squares line of the response on them.}
  \item{blocks}{Grow the forest as this many blocks of trees, each from its own seed drawn
    from the current random stream, and join them: the joined forest is the same whether the
    blocks are grown one after the other, on \code{cores} cores or on a \code{cluster}. The
    error traces then hold the error of the joined forest after every block (other rows
    \code{NA}), out-of-bag and test classes are chosen from the joined votes, and importance
    and proximities are the tree-weighted means of the blocks'. \code{NULL} grows one forest
    from the current stream. Not with \code{oobProximity} or \code{biasCorrection}. With
    \code{threads} above 1 the blocks grow at once on the threads (see \code{threads}).}
  \item{cores}{With \code{blocks} (an error without): grow the blocks on this many forked cores
    (\code{\link[parallel]{mclapply}}; not on Windows). The call reads and checks the genotypes
    once (classification packs them once too), and the forks share them. With
    \code{threads} above 1 each fork grows its share of the blocks at once on its
    \code{threads} threads, so \code{cores * threads} may not exceed the machine's cores
    (\code{\link[parallel]{detectCores}()}); an error says so. On a \code{cluster} or a future
    plan, each worker reads the data itself once for its share of the blocks and grows them
    on \code{threads} threads of its machine.}
  \item{missing}{\code{"error"} (the default) stops at missing values; \code{"impute"}
    fills every missing value with its column's most frequent observed value (ties: the
    smallest value, or the first level of a factor) among these samples, the rule
    \code{\link{readPlink}(missing = "impute")} applies, and says how many it filled.
    X-linked copies are filled copy by copy. Either way the fit keeps each variable's most
    frequent training value (\code{imputation}), which \code{predict(missing = "impute")}
    fills new samples with. \code{"learn"} keeps missing calls as missing and lets every split learn where they go; see \sQuote{Missing
    calls}. It keeps the missing calls of SNP columns (integer or double matrices of 0, 1, 2
    with \code{NA}, raw codes with 3, a \code{SnpMatrix}'s 0 and, with
    \code{uncertainCalls = "missing"}, its uncertain calls, a fileset's missing code, read in
    place) and of X-linked copies (one copy or both, classification; regression counts the
    copies, and a count with a missing copy is missing) and, in classification, of counted
    covariates (numeric, at most 8 distinct values besides \code{NA}). Missing values in
    other covariates (factors, more than 8 values), in data frame columns and in a regression
    forest's covariates are an error (impute them first), as are missing calls in a
    regression forest with covariates.}
  \item{uncertainCalls}{How a snpStats \code{SnpMatrix} or \code{XSnpMatrix}'s uncertain calls
    are read: its bytes 4 to 253 are no call but posterior probabilities of the three
    genotypes (\code{as(x, "numeric")} gives their expected allele count, such as 1.71).
    \code{"missing"} (the default) takes them as missing calls, which \code{missing} then
    refuses or imputes; \code{"mostLikely"} takes each as the genotype of the highest
    probability (missing where two genotypes are equally likely). Messages count them apart
    from the calls that are missing in the matrix.}
  \item{data}{With a formula: the data frame holding the response and the predictors (SNP
    columns beside covariates); it may also be given second, \code{snpForest(status ~ ., df)}.
    The predictors are the formula's terms: \code{status ~ . - batch} leaves \code{batch}
    out, and a transformed term such as \code{log(age)} is a predictor of its own, made anew
    from new data by \code{predict()} (which takes a data frame holding the variables the
    terms use). Interactions (\code{a:b}, \code{a * b}) are refused: the trees find them.
    At genome scale too: the plain numeric columns that \code{.} alone brings in are not
    made a term each (each run of them side by side stands in the terms as one), so a formula
    over 500,000 SNP columns gives the forest of the same predictors given as a data frame,
    and in classification a data frame's 0/1/2 columns become genotype codes straight away
    (a byte each, no double copy), which takes about the time and memory of a genotype
    matrix.}
  \item{covariates}{Non-SNP predictors beside the genotypes (age, sex, principal
    components), a data frame or a numeric matrix with one row per sample and named columns,
    numeric, logical or factor (at most 32 levels), such as \code{readPlink(covariates = )}
    reads from a PLINK covariate file. Where both the covariates and the genotypes carry
    sample names (row names; a fileset's sample IDs), rows are matched to samples by name:
    rows of other samples are left out, and a sample without a row (or with two) is an
    error; otherwise rows are taken in the samples' order. A data frame with columns
    \code{FID} and \code{IID} (a covariate file read with \code{read.table()}) is named by IID
    (FID:IID where an IID repeats, as \code{readPlink()} names samples), those two columns
    being no covariates. In classification they follow the
    columns of \code{x} (before the X-linked SNPs) in the variable order, in regression the
    X-linked counts, so a genome-wide matrix never has to become a data frame.
    \code{predict()} takes them by the same argument, matched by name. A fileset or
    \code{readPlink()}'s list that carries covariates gives them here unless others are
    given.}
  \item{covariatesTest}{With \code{xTest} and \code{covariates}: the test samples'
    covariates.}
  \item{alwaysSplit}{Classification: columns (names, or numbers counting the columns of
    \code{x}, then the covariates, then the X-linked SNPs) searched at every node besides the
    \code{varsPerSplit} drawn from the other columns: after the drawn ones, in column order,
    drawing nothing. Their importance is reported like any column's, and \code{print()} names
    them. Without it nothing changes.}
  \item{threads}{The threads of this process the fit uses (up to 64). With \code{blocks}:
    the blocks grow at once, a block to each thread as it comes free, all of them reading one
    copy of the genotypes, checked and packed once (a fileset's .bed read in place, mapped
    once for all of them); the forest, its importance, proximities,
    test-set results and the random state after it are those of the same blocks grown one
    after the other, in forks or on a cluster, for every \code{threads}. This is the route to
    all cores for classification. Each block draws from a Mersenne twister of its own, seeded
    exactly as \code{set.seed()} seeds R's with the block's seed, so it needs R's default
    uniform generator (\code{RNGkind()} \code{"Mersenne-Twister"}) and genotype codes
    (values 0, 1, 2, and missing calls with \code{missing = "learn"}; with covariates for
    classification); with another \code{RNGkind()} or
    other predictors the blocks grow one after the other in this process (or in
    forks with \code{cores}), each on \code{threads} threads as below. Without
    \code{blocks} --- regression: grow each tree on this many threads: the open nodes
    of a tree are searched at once, a big node alone shares its candidate variables, and the
    out-of-bag samples run down the tree in blocks. The forest, and the random state after it, are exactly the same for every value;
    only SNP-like predictors (at most 8 distinct values) are searched in parallel, and only in
    nodes big enough to gain from it. Classification: the search draws every number on the
    calling thread in its order, and the other threads tally ahead the candidate SNPs a copy
    of R's default generator forecasts (used only where the forecast proves right), on data
    whose packed genotypes exceed the cache (about 7 x 10^7 genotypes) and in nodes of 64
    cases or more; the forest is exactly that of one thread, the speed-up small (see the
    README), and the first such call of a session says so. Which to choose: \code{threads}
    alone gives the one-thread forest; \code{blocks} with \code{threads} uses the cores of
    one machine, with \code{cores} or a \code{cluster} those of several, and gives a forest
    that depends on \code{blocks} only.}
  \item{checkpoint}{With \code{blocks} (an error without): a directory (made if needed) where
    every finished block is saved as it is done, written to a temporary file and renamed, so a
    block's file is complete or absent. Run the same call again after an interruption (the
    same arguments after the same \code{set.seed()}) and the saved blocks are taken instead of
    grown again: only the missing ones are grown, and the joined forest is the one an
    uninterrupted run gives. A directory holding blocks of other arguments, another seed or
    another version of quorvel is refused with an error saying which. Each block's file holds
    the key of its own trees (the arguments, the block's number, trees and seed, the RNG
    kinds) and a checksum of them with its trees: a block copied from another run, edited,
    moved or damaged is grown again, with a message naming it and the reason. Files of the
    user's own in the directory are left alone; only the package's temporary files that a
    killed run left behind are removed. A directory that cannot be written is an error
    naming it. The blocks are saved
    by the processes that grow them, so with a \code{cluster} the directory must be one that
    every machine reaches by the same path. The arguments are recognised by their values
    (long vectors by a checksum of every value; a fileset by its path, size and modification
    time and its view).}
  \item{cluster}{With \code{blocks} (an error without): \code{"future"} grows the blocks on
    the current plan of the \pkg{future} package (\code{future::plan()}: multisession,
    a cluster, a batch scheduler through its backends; needs \pkg{future.apply}), or a cluster from \code{\link[parallel]{makeCluster}}
    (processes on this or other machines with quorvel installed) to grow the blocks on.}
}
\details{
  Arguments are matched by their full names: an abbreviation (\code{tree = 50}) is an error
  rather than a silent match.

  Allele counts travel to the engine as genotype codes, one byte each, whenever every value of
  \code{x} (and of \code{xLinked} and the test set) is 0, 1 or 2 and no column is a factor;
  the split search then counts genotypes instead of sorting them. Other predictors (covariates,
  other values) take the general path. Both give exactly the same forest for the same seed.
  A matrix of whole numbers whose columns are mostly 0/1/2 but some hold other values (a 3,
  a -1, a missing-value code) draws a warning naming those columns, which are then numbers,
  not SNPs.

  Classification grows on one store of columns: every column holding only 0, 1 and 2 (and no
  factor) travels as genotype codes, one byte each (a raw matrix is read in place), and the
  split search counts its genotypes instead of sorting them; every other column (covariates,
  factors, other values) lies beside them as its values, and only those are sorted (a numeric
  column of at most 8 distinct values is counted too). X-linked SNPs need allele copies 0 or 1
  (else everything takes the double-valued path). The counts weigh each class by in-bag draws
  times the class weight, in no particular order of the samples. The forest is exactly the
  one the double-valued routines (the \code{.C()} entry points) grow when every class that
  has samples carries a whole-number weight as the library computes it, and the largest
  weight times the draws per tree is below \eqn{2^{26}}{2^26}: without \code{classWeights},
  when \eqn{n (n_k / n) / n_k}{n (n[k] / n) / n[k]} comes out exactly 1 for every class (most
  class sizes, not all: see \code{classWeights}); with them, when every
  \eqn{n (w_k / \sum_j w_j) / n_k}{n (w[k] / sum(w)) / n[k]} is a whole number. Otherwise the
  forest can differ from theirs by floating-point rounding alone. \code{options(quorvel.genotypeCodes = FALSE)} sends everything down the
  double-valued path.
}
\section{Missing calls}{
  What each choice assumes: \code{"error"} that there are none; \code{"impute"} that a
  missing call is, in effect, the SNP's most frequent genotype (missing completely at random,
  and the missingness says nothing about the response); \code{"learn"} nothing about why a
  call is missing: a SNP's missing calls are a fourth code beside its three genotypes, and
  the split search of a node tries, for every SNP drawn, each boundary between the genotypes
  present with the node's missing calls on the left and with them on the right, and the
  missing calls alone against every call (the calls go left). Classification offers them in
  code order, at each boundary missing-left then missing-right, the alone split last, ties
  drawn as usual; regression scans the boundaries with the missing calls on the right (the
  alone split last) and then those with them on the left, keeping the first of the largest
  reductions. The node stores where its missing calls go. A node whose split
  variable had no missing call among its in-bag cases sends missing calls to the child with
  more in-bag cases (the left one on a tie). Everything that runs samples down the trees
  follows the stored side: out-of-bag votes and error, the test set, \code{predict()} (new
  samples with missing calls are not imputed), proximities and permutation importance (a
  permuted SNP carries its missing calls with it); the Gini importance counts the missing
  cases on the side they went, and \code{\link{treeInfo}()} shows the side
  (\code{missingGoes}). On data without a missing call, \code{"learn"} grows exactly the
  forest \code{"error"} grows.

  Covariates: a classification forest counts a numeric covariate of at most 8 distinct
  values as it counts a SNP (its values in ascending order as codes), so its \code{NA}s are
  a code of their own after its values, searched by the same rules (a split on it sends
  them left, right, or alone, the values at most the threshold going left), and new samples
  (\code{covariatesTest}, \code{predict(covariates = )}) with \code{NA} in any numeric
  covariate follow the stored side. A covariate of more than 8 distinct values is sorted by
  its values, which cannot hold a missing one, and a factor's categories none: their
  \code{NA}s are an error naming the column (impute them, or give \code{missing =
  "impute"}). A regression forest reads its covariates as numbers beside the SNPs and
  refuses their \code{NA}s the same way.
}

\section{Progress}{
  Progress is reported as \pkg{progressr} conditions, R's convention for progress that the
  user shows, redirects or silences, and that reaches the calling session from \pkg{future}
  workers. The trees are counted as the engine finishes each one (on the calling thread,
  between trees); blocks grown in this session or on a future plan count their trees (each
  report names its block), blocks on forked \code{cores} or a \pkg{parallel} cluster count
  as each block is done.
  \itemize{
    \item Shown: by the handlers you have set, through \code{progressr::handlers(global =
      TRUE)} or around the call with \code{progressr::with_progress()}; with neither, the
      call shows them itself with your choice of \code{progressr::handlers()} (such as
      \code{"cli"}), or with none chosen a text bar of its own: the bar, the share done and
      the report (\code{tree 120 of 500, out-of-bag error 31.2\%}) on one line fitted to the
      console's width (the bar narrowed or left out rather than the report cut), redrawn in
      place on a console and a line per report in a log, the last line written once.
      progressr reports in interactive sessions; in a script or batch job set
      \code{options(progressr.enable = TRUE)}.
    \item Silenced: \code{progress = FALSE}, \code{progressr::without_progress()} around
      the call, or \code{options(progressr.enable = FALSE)}.
    \item On future workers: make one progressor inside \code{progressr::with_progress()}
      and pass it as \code{progress} to every call; \code{snpForest(blocks = ,
      cluster = "future", progress = TRUE)} does this itself.
  }
  Nothing of it is printed on the console's output (\code{capture.output()} of a call is
  empty of progress).
}
\value{
  An object of class \code{"snpForest"}: a list with, among others, \code{type},
  \code{predicted} (out-of-bag predictions), \code{votes} and \code{oobTimes},
  \code{errorTrace} (classification: out-of-bag error after every tree, overall and per class)
  and \code{confusion}, or \code{mse} and \code{rsq} (regression), \code{importance},
  \code{proximity}, \code{inBag}, \code{test} and \code{forest} (the stored trees); with
  \code{blocks} also \code{blocks}, the number of trees of every block.

  \code{snpInfo}: what the input says of the SNPs, a data frame with columns \code{snp},
  \code{chromosome} (PLINK's numbers, X 23), \code{position} (base pairs), \code{counted}
  (the allele whose copies the genotypes count) and \code{other}, one row per genotype
  variable in the order the forest lists them (the columns of \code{x}, then the X-linked
  SNPs; covariates have none), \code{NA} where the input does not say. A fileset and
  \code{readPlink()}'s list count A1 (\file{.bim} column 5), snpStats' list its
  \code{allele.2}. \code{NULL} where nothing is known (a bare matrix) and for forests grown
  before fits kept it. With it, \code{alleles} says which convention the forest counts by:
  \code{"A1"} or \code{"allele.2"}.
}
\seealso{\code{\link{predict.snpForest}}, \code{\link{variableImportance}},
  \code{\link{simulateSnpStudy}}}
\examples{
set.seed(1)
study <- simulateSnpStudy(samples = 200, snps = 100, xLinkedSnps = 10)
fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 100,
                 importance = TRUE)
fit
head(variableImportance(fit))

# regression on a data frame
reg <- snpForest(mtcars[, -1], mtcars$mpg, trees = 100)
reg

# covariates beside the SNPs, two of them searched at every node
pcs <- data.frame(PC1 = rnorm(200), PC2 = rnorm(200),
                  sex = factor(sample(c("F", "M"), 200, TRUE)))
adj <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 50,
                 covariates = pcs, alwaysSplit = c("PC1", "PC2"))
adj
predict(adj, study$genotypes[1:3, ], xLinked = lapply(study$xLinked, head, 3),
        covariates = pcs[1:3, ])

# missing calls kept as missing: every split learns where they go
gaps <- study$genotypes
gaps[sample(length(gaps), length(gaps) / 20)] <- NA
learned <- snpForest(gaps, study$status, trees = 50, missing = "learn")
head(treeInfo(learned, 1))
predict(learned, gaps[1:3, ])   # no imputation

# case/control imbalance: 40 cases, 160 controls
status <- factor(rep(c("control", "case"), c(160, 40)), levels = c("control", "case"))
# balanced by weights (equal weights balance the classes), with nodes large enough to vote
byWeight <- snpForest(study$genotypes, status, trees = 50, classWeights = c(1, 1),
                      nodeSize = 10)
byWeight$classWeights   # a case weighs 2.5, a control 0.625
# balanced by drawing as many controls as cases into every tree
byStrata <- snpForest(study$genotypes, status, trees = 50, strata = status,
                      sampleSize = c(control = 40, case = 40))
rbind(byWeight = byWeight$errorTrace[50, ], byStrata = byStrata$errorTrace[50, ])

# four blocks of 25 trees: the same forest on one core or on two
set.seed(2)
a <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 100,
               blocks = 4)
set.seed(2)
b <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 100,
               blocks = 4, cores = if (.Platform$OS.type == "windows") 1 else 2)
identical(a$forest, b$forest)
}
\keyword{models}
\keyword{tree}
