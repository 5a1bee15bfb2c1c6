# Growing forests: the user-facing snpForest() and its two families.

snpForest <- function(x, y = NULL, xLinked = NULL, trees = 500, varsPerSplit = NULL,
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
                      maxDepth = NULL, ...) {
  refuse_partial_names(sys.call(), sys.function(), "snpForest")
  refuse_dots(match.call(expand.dots = FALSE), "snpForest")
  call <- match.call()
  formulaTerms <- NULL
  if (inherits(x, "formula")) {
    # status ~ ., data = df, or snpForest(status ~ ., df) with the data frame second
    if (is.null(data) && is.data.frame(y)) {
      data <- y
      y <- NULL
    }
    if (!is.data.frame(data)) stop_arg("data", "must be a data frame holding the formula's variables.")
    if (!is.null(y)) stop_arg("y", "comes from the formula; leave it out.")
    if (length(x) == 3L && is.null(x[[2L]]))
      stop_arg("x", "is a formula with NULL as its response; for an unsupervised forest give the predictors alone (snpForest(df)).")
    model <- formula_inputs(x, data)
    x <- model$x
    y <- model$y
    formulaTerms <- model$terms
  } else if (!is.null(data)) {
    stop_arg("data", "goes with a formula (snpForest(status ~ ., data = df)); with a matrix, give `x` and `y`.")
  }
  # readPlink()'s list or snpStats' read.plink() list: its genotypes, with the alleles its
  # table says they count
  map <- NULL
  parts <- read_list_parts(x)
  if (!is.null(parts)) {
    if (!is.null(xLinked)) stop_arg("xLinked", "comes from the list `x` (its xLinked); leave it out.")
    x <- parts$x
    xLinked <- parts$xLinked
    map <- parts$map
    if (is.null(y)) y <- list_phenotype(parts$y)
    if (is.null(covariates)) covariates <- parts$covariates
  }
  # a test set given as such a list: its samples, phenotype and covariates
  test <- read_list_parts(xTest)
  if (!is.null(test)) {
    if (!is.null(xLinkedTest)) stop_arg("xLinkedTest", "comes from the list `xTest` (its xLinked); leave it out.")
    xTest <- test$x
    xLinkedTest <- test$xLinked
    if (is.null(yTest) && !all(is.na(test$y))) yTest <- test$y
    if (is.null(covariatesTest)) covariatesTest <- test$covariates
  }
  if (inherits(x, "plinkFileset")) {
    fit <- fileset_forest(mget(setdiff(names(formals(sys.function())), "...")), call, test$map)
    fit$snpInfo <- snp_info(allele_map(x$bim[x$snps, , drop = FALSE]),
                            c(fit$autoVariables, fit$xLinkedVariables))
    fit$alleles <- allele_convention(NULL, TRUE)
    return(fit)
  }
  missing <- check_choice(missing, c("error", "impute", "learn"), "missing")
  uncertainCalls <- check_choice(uncertainCalls, uncertain_choices, "uncertainCalls")
  snp <- snpstats_inputs(x, xLinked, missing, uncertainCalls = uncertainCalls)
  x <- snp$x
  xLinked <- snp$xLinked
  snp <- snpstats_inputs(xTest, xLinkedTest, missing, "xTest", "xLinkedTest", uncertainCalls)
  # test SNPs that count the other allele than the training ones are recoded
  flip <- flipped_snps(snp_info(map, c(colnames(x), colnames(xLinked[[1]]))), test$map, "xTest")
  xTest <- flip_counts(snp$x, flip)
  xLinkedTest <- flip_copies(snp$xLinked, flip)
  if (missing == "impute") {
    x <- impute_missing(x, "x")
    if (is.list(xLinked)) xLinked <- lapply(xLinked, impute_missing, "xLinked")
    xTest <- impute_missing(xTest, "xTest")
    if (is.list(xLinkedTest)) xLinkedTest <- lapply(xLinkedTest, impute_missing, "xLinkedTest")
    if (is.data.frame(covariates) || is.matrix(covariates))
      covariates <- impute_missing(covariates, "covariates")
    if (is.data.frame(covariatesTest) || is.matrix(covariatesTest))
      covariatesTest <- impute_missing(covariatesTest, "covariatesTest")
  }
  if (is.null(blocks) && (!is.null(cluster) || !identical(cores, 1L) && !identical(cores, 1)))
    stop_arg(if (is.null(cluster)) "cores" else "cluster",
             "grows blocks of trees in parallel; say how many with `blocks` (for instance blocks = %s). The forest depends on `blocks`, never on the cores or machines that grow them.",
             if (is.null(cluster)) format(check_count(cores, "cores", min = 1))
             else if (is.character(cluster)) "8" else length(cluster))
  options <- do.call(forest_options, mget(names(formals(forest_options))))
  if (is.null(blocks) && options$threads > 1L && !is.numeric(y)) tell_blocks(options$threads)
  data <- list(x = x, y = y, xLinked = xLinked, xTest = xTest, xLinkedTest = xLinkedTest,
               yTest = yTest, covariates = covariates, covariatesTest = covariatesTest)
  # missing = "learn": missing calls stay missing, and every split learns where they go
  if (missing == "learn") data$keepMissing <- TRUE
  if (is.null(blocks) && !is.null(checkpoint))
    stop_arg("checkpoint", "saves blocks of trees as they are finished; give `blocks` too (for instance blocks = 100).")
  fit <- if (!is.null(blocks)) grow_in_blocks(call, data, options, blocks, cores, cluster, checkpoint)
         else with_progress_of(options$progress, options$trees, function(p) {
           options$progress <- p
           grow_forest(c(data, list(call = call)), options)
         })
  # a forest grown from a formula applies its terms to new data
  if (!is.null(formulaTerms)) fit$terms <- formulaTerms
  fit$snpInfo <- snp_info(map, c(fit$autoVariables, fit$xLinkedVariables))
  if (!is.null(fit$snpInfo)) fit$alleles <- allele_convention(parts, FALSE)
  fit
}

# The phenotype of readPlink()'s list as `y`, or an error where samples lack it (snpStats'
# list holds none: `y` is needed).
list_phenotype <- function(y) {
  if (is.null(y) || all(is.na(y)))
    stop_arg("y", "is needed: `x` holds no phenotype.")
  if (anyNA(y))
    stop_arg("y", "is the phenotype of `x`, which %d of its samples lack; give `y`, or read the samples that have one (readPlink(samples = )).",
             sum(is.na(y)))
  y
}

# What the session has been told already.
told <- new.env(parent = emptyenv())

# A classification forest on threads without blocks is the forest of one thread, grown little
# faster: the first such call of a session says how to use the threads (blocks on them).
tell_blocks <- function(threads) {
  if (isTRUE(told$blocks)) return(invisible())
  told$blocks <- TRUE
  message(sprintf(paste0(
    "threads = %d grows the forest of one thread for classification, little faster (only parts of ",
    "each tree are shared). To use the %d threads, grow the forest in blocks of trees, for instance ",
    "blocks = %d, threads = %d: the blocks grow at once, several times faster, and the forest ",
    "depends on `blocks` only (see ?snpForest). Said once per session."),
    threads, threads, 4L * threads, threads))
}

# One forest from the data (x, y, xLinked, the test set; heldOut: samples left out of every
# tree and the only ones the out-of-bag results are measured on, or NULL; movedDraws: TRUE for
# permutation importance that draws a permuted variable's values only for the samples it can
# move, the law of permuting all out-of-bag values with fewer draws) and the options.
grow_forest <- function(data, options) grow_set(forest_setting(data, options), options)

# Everything a call settles before it grows, as list(data, s): the family, the predictors read
# and checked, the setting of the family (class_setting(), reg_setting()). Nothing in it
# depends on the number of trees or draws a random number, so blocks grown in this process or
# its forks settle it once for all of them (R/blocks.R).
forest_setting <- function(data, options) {
  y <- data$y
  data$type <- if (is.null(y)) "unsupervised" else if (is.factor(y) || is.character(y) || is.logical(y))
    "classification" else if (is.numeric(y)) "regression" else
    stop_arg("y", "must be a factor (classification), numeric (regression) or NULL (unsupervised).")
  # regression counts X-linked alleles always, classification when asked
  data$xLinkedAs <- if (data$type == "regression") "counts" else options$xLinkedAs
  if (data$xLinkedAs == "counts") data <- count_xlinked(data)
  # the passes over the whole data (checks, codes, modes) on the call's threads
  # a classification forest's data frame of SNP columns as codes straight away (R/frame-codes.R)
  if (data$type == "classification" && is.data.frame(data$x))
    data$prep <- frame_codes(data$x, "x", options$threads)
  if (is.null(data$prep))
    data$prep <- predictor_matrix(data$x, "x", threads = options$threads,
                                  keepMissing = isTRUE(data$keepMissing))
  n <- nrow(data$prep$x)
  if (n < 2L) stop_arg("x", "needs at least two samples (rows).")
  if (!is.null(y) && length(y) != n)
    stop_arg("y", "has %d values but `x` has %d samples.", length(y), n)
  data$cov <- covariate_columns(data$covariates, n, "covariates", ids = sample_ids(data$x),
                                missing = learned_covariates(data))
  clash <- intersect(data$cov$names, variable_names(data$prep$x))
  if (length(clash))
    stop_arg("covariates", "has columns named as columns of `x` (%s); every variable needs its own name.",
             paste(utils::head(clash, 3), collapse = ", "))
  check_corrected_importance(options, data)
  if (data$type == "regression") {
    # covariates are variables after the SNPs (and the X-linked counts)
    if (!is.null(data$cov)) {
      data$genotypePrep <- data$prep
      data$prep <- with_covariates(data$prep, data$cov)
    }
    if (length(unique(y)) <= 2L)
      warning("`y` is numeric with at most two distinct values, so a regression forest is grown; ",
              "give a factor for classification.", call. = FALSE)
    return(list(data = data, s = reg_setting(data, options)))
  }
  list(data = data, s = class_setting(data, options))
}

# The forest of a settled call (forest_setting()), options$trees trees from the current seed.
grow_set <- function(set, options) {
  if (set$data$type == "regression") grow_regression(set$data, options, set$s)
  else grow_classification(set$data, options, set$s)
}

# X-linked SNPs as allele counts: columns of the predictors (and of the test set) after the
# others; data$counted names them.
count_xlinked <- function(data) {
  data$counted <- character(0)
  # a fileset's SNPs read in place hold their X-linked counts already (fileset_training())
  inPlace <- inherits(data$x, "filesetColumns") && length(data$x$counted) > 0L
  if (is.null(data$xLinked) && !inPlace) return(data)
  counted <- if (inPlace) list(x = data$x, names = data$x$counted, named = TRUE)
             else with_xlinked_counts(data$x, data$xLinked, "xLinked", isTRUE(data$keepMissing))
  data$x <- counted$x
  data$counted <- counted$names
  data$countedNamed <- counted$named
  if (!is.null(data$xTest)) {
    if (is.null(data$xLinkedTest))
      stop_arg("xLinkedTest", "must hold the %d X-linked SNPs of `xLinked`.", length(counted$names))
    xTest <- data$xTest
    if (is.list(data$xLinkedTest) && length(data$xLinkedTest) == 2L && counted$named)
      data$xLinkedTest <- lapply(data$xLinkedTest, match_columns, counted$names, TRUE,
                                 "xLinkedTest", "`xLinked`'s")
    data$xTest <- with_xlinked_counts(xTest, data$xLinkedTest, "xLinkedTest",
                                      isTRUE(data$keepMissing))$x
  }
  # kept as NULL entries: `$` would match xLinkedAs to a missing xLinked
  data[c("xLinked", "xLinkedTest")] <- list(NULL)
  data
}

# The options of a forest, checked once, in the manner of glm.control(): everything
# snpForest() takes besides the data and where to grow it. Each value stays a valid argument
# of snpForest(), so that blocks pass the same list on. The defaults are snpForest()'s. Options
# whose limits depend on the data (varsPerSplit, nodeSize, sampleSize, strata, classWeights,
# cutoff) are checked where the data are known (class_setting(), reg_setting()). A
# new option is added here, in snpForest()'s signature and help, and where it is used.
forest_options <- function(trees = 500, varsPerSplit = NULL, nodeSize = NULL, replace = TRUE,
                           sampleSize = NULL, strata = NULL, classWeights = NULL,
                           cutoff = NULL, importance = FALSE, casewiseImportance = FALSE,
                           permutations = 1, proximity = FALSE, oobProximity = FALSE,
                           progress = FALSE, keepForest = TRUE, keepInBag = FALSE,
                           biasCorrection = FALSE, threads = 1L,
                           xLinkedAs = c("pairs", "counts"), caseWeights = NULL,
                           alwaysSplit = NULL, maxDepth = NULL) {
  trees <- check_count(trees, "trees", min = 1)
  for (flag in c("replace", "casewiseImportance", "proximity", "oobProximity",
                 "keepForest", "keepInBag", "biasCorrection"))
    check_flag(get(flag), flag)
  importance <- importance_choice(importance, casewiseImportance)
  permutations <- check_count(permutations, "permutations", min = 1)
  threads <- check_count(threads, "threads", min = 1, max = 64)
  check_progress(progress)
  xLinkedAs <- check_choice(xLinkedAs, c("pairs", "counts"), "xLinkedAs")
  # the most splits from a tree's root to a leaf; NULL or 0 for none (kept as NULL)
  if (!is.null(maxDepth)) {
    maxDepth <- check_count(maxDepth, "maxDepth", min = 0)
    if (maxDepth == 0L) maxDepth <- NULL
  }
  if (!is.null(caseWeights)) {
    if (!is.numeric(caseWeights) || anyNA(caseWeights) || any(!is.finite(caseWeights)) ||
        any(caseWeights < 0) || sum(caseWeights) <= 0)
      stop_arg("caseWeights", "must give every sample a finite, non-negative weight, not all 0.")
  }
  list(trees = trees, varsPerSplit = varsPerSplit, nodeSize = nodeSize, replace = replace,
       sampleSize = sampleSize, strata = strata, classWeights = classWeights, cutoff = cutoff,
       importance = importance, casewiseImportance = casewiseImportance,
       permutations = permutations, proximity = proximity, oobProximity = oobProximity,
       progress = progress, keepForest = keepForest, keepInBag = keepInBag,
       biasCorrection = biasCorrection, threads = threads, xLinkedAs = xLinkedAs,
       caseWeights = caseWeights, alwaysSplit = alwaysSplit, maxDepth = maxDepth)
}

default_sample_size <- function(size, replace) if (replace) size else ceiling(0.632 * size)

# The samples a tree can draw: all of them, or with caseWeights those of positive weight.
weighted_samples <- function(caseWeights, n) {
  if (is.null(caseWeights)) return(rep(TRUE, n))
  if (length(caseWeights) != n)
    stop_arg("caseWeights", "has %d values but there are %d samples.", length(caseWeights), n)
  caseWeights > 0
}

# A count option with a default per family (NULL takes it), checked against its limit.
count_option <- function(value, arg, default, max = .Machine$integer.max) {
  if (is.null(value)) default else check_count(value, arg, min = 1, max = max)
}

# varsPerSplit: a count, NULL for the family's default, or a function of the number of
# variables p giving the count (function(p) ceiling(p / 10)). candidates: how many a node
# may draw from (2p with shadows, which leave p and the default as they are).
vars_per_split <- function(value, varCount, default, candidates = varCount) {
  if (!is.function(value)) return(count_option(value, "varsPerSplit", default, max = candidates))
  count <- value(varCount)
  if (!is.numeric(count) || length(count) != 1L || !is.finite(count) || count != round(count) ||
      count < 1 || count > candidates)
    stop_arg("varsPerSplit", "is a function of the number of variables; for p = %d it must give one whole number in 1..%d, not %s.",
             varCount, candidates, paste(format(utils::head(count, 3)), collapse = ", "))
  as.integer(count)
}

# ---- classification (and the unsupervised mode) ----

# The threads of a classification call; options(quorvel.tallyAheadAlways = TRUE) (for tests)
# makes the tallies ahead at every node whatever the data's size.
class_threads <- function(options)
  c(as.integer(options$threads), if (isTRUE(getOption("quorvel.tallyAheadAlways"))) 1L)

grow_classification <- function(data, options, s = class_setting(data, options)) {
  args <- class_call_args(data, options, s)
  # the genotypes as codes (a fileset's .bed mapped for the call and read in place), or doubles
  out <- if (!is.null(s$codes)) {
    .Call(C_quorvelGrow, args, "classification", store_source(s$codes),
          store_source(s$codes, test = TRUE), s$classes, class_threads(options), NULL)
  } else {
    auto <- autosomal_doubles(s$prep$x, s$cov)
    pairMatrix <- pair_rows(s$pairs)
    if (s$unsupervised) {
      # room for the synthetic samples, which the library writes anew before every tree from
      # the real ones: the second half starts as a copy of the data (valid codes, no draws)
      auto <- c(auto, auto)
      pairMatrix <- cbind(pairMatrix, pairMatrix)
    }
    test <- s$test
    testSource <- if (!is.null(test))
      native_source("doubles", autosomal_doubles(test$x, test$cov), as.double(pair_rows(test$pairs)))
    .Call(C_quorvelGrow, args, "classification",
          native_source("doubles", auto, as.double(pairMatrix)), testSource, s$classes,
          class_threads(options), NULL)
  }
  class_result(out, args, s, data, options)
}

class_result <- function(out, args, s, data, options) {
  if (any(out$nodeCount >= args$nodeCapacity))
    warning("some trees filled their node table and stopped growing early.", call. = FALSE)
  class_fit(out, s, data, options)
}

# The named list a classification call hands the library: class_native_args() and the
# options only the R interface gives (in the list when used).
class_call_args <- function(data, options, s) {
  args <- class_native_args(s, options)
  if (!is.null(data$heldOut)) args$heldOut <- as.integer(data$heldOut)
  if (isTRUE(data$movedDraws)) args$movedDraws <- TRUE
  if (options$keepInBag) args$inBagCounts <- TRUE   # how often each sample was drawn
  args$cumulativeWeights <- draw_weights(options$caseWeights, s$n, data)
  # options only the R interface gives, in the list when used
  if (length(s$alwaysSplit)) args$alwaysSplit <- as.integer(s$alwaysSplit)
  if (corrected_importance(options)) args$shadows <- class_shadows(s)
  args$treeReport <- tree_report(options$progress, options$trees, "classification")
  if (!is.null(options$maxDepth)) args$maxDepth <- options$maxDepth
  if (learns_missing(s)) args$missingGoes <- TRUE   # each node's side, learned and returned
  args
}

# Everything a classification call settles before it grows: the X-linked pairs, the classes,
# the draws per tree, cutoffs, class weights, the test set and how the genotypes travel.
class_setting <- function(data, options) {
  prep <- data$prep
  n <- nrow(prep$x)
  s <- list(prep = prep, n = n, unsupervised = data$type == "unsupervised",
            pairs = pair_matrix(data$xLinked, n, "xLinked", rownames(prep$x), options$threads,
                                isTRUE(prep$keepMissing)),
            autoNames = variable_names(prep$x), cov = data$cov)
  s$names <- c(s$autoNames, s$cov$names, s$pairs$names)
  s$counted <- if (is.null(data$counted)) character(0) else data$counted
  s$catCount <- c(prep$catCount, s$cov$catCount, rep(1L, length(s$pairs$names)))
  if (s$unsupervised) {
    s$classes <- c("real", "synthetic")
    s$labels <- rep(1:2, each = n)
  } else {
    y <- droplevels(as.factor(data$y))
    if (anyNA(y)) stop_arg("y", "holds %d missing value%s.", sum(is.na(y)), if (sum(is.na(y)) > 1) "s" else "")
    s$classes <- levels(y)
    if (length(s$classes) < 2L)
      stop_arg("y", "must hold at least two classes (it holds %d).", length(s$classes))
    s$labels <- as.integer(y)
  }
  varCount <- length(s$names)
  s$varsPerSplit <- vars_per_split(options$varsPerSplit, varCount, max(1L, floor(sqrt(varCount))),
                                   candidate_count(options, varCount))
  s$nodeSize <- count_option(options$nodeSize, "nodeSize", 1L)
  s <- c(s, class_draws(options, s$unsupervised, n))
  s$cutoff <- class_cutoff(options$cutoff, s$classes)
  s$classWeights <- class_weights(options$classWeights, s$classes, s$unsupervised)
  if (!s$unsupervised) check_two_classes_drawn(s, y)
  s$alwaysSplit <- forced_columns(options$alwaysSplit, s$names, s$varsPerSplit)
  s$test <- class_test_set(data, s)
  s$codes <- column_store(prep, s$cov, s$pairs, options$threads)
  if (!is.null(s$codes) && !is.null(s$test)) {
    test <- column_store(s$test$prep, s$test$cov, s$test$pairs)
    s$codes <- if (is.null(test)) NULL else
      c(s$codes, list(testX = test$x, testPairs = test$pairs, testCovariates = test$covariates))
  }
  s$imputation <- training_modes(prep, s$pairs, options$threads)
  s
}

# The draws of every tree: sampleSize (per stratum with strata) and the strata. With
# caseWeights only samples of positive weight can be drawn: without replacement the default
# draws 63.2% of them, and no more than they can be drawn.
class_draws <- function(options, unsupervised, n) {
  sampleSize <- options$sampleSize
  replace <- options$replace
  strata <- options$strata
  drawable <- weighted_samples(options$caseWeights, n)
  if (is.null(strata)) {
    total <- if (unsupervised) 2L * n else sum(drawable)
    if (is.null(sampleSize)) sampleSize <- default_sample_size(total, replace)
    sampleSize <- check_count(sampleSize, "sampleSize", min = 1,
                              max = if (replace) int_max else total)
    return(list(sampleSize = sampleSize, strata = NULL))
  }
  if (unsupervised) stop_arg("strata", "cannot be used in the unsupervised mode.")
  strata <- as.factor(strata)
  if (length(strata) != n || anyNA(strata))
    stop_arg("strata", "must give a stratum to every one of the %d samples.", n)
  strata <- droplevels(strata)
  stratumSizes <- as.vector(table(strata[drawable], useNA = "no"))
  if (is.null(sampleSize)) sampleSize <- default_sample_size(stratumSizes, replace)
  if (length(sampleSize) != length(stratumSizes) && is.null(names(sampleSize)))
    stop_arg("sampleSize", "must give one size per stratum (%d strata).", length(stratumSizes))
  sampleSize <- match_names(sampleSize, levels(strata), "sampleSize", "strata")
  sampleSize <- vapply(seq_along(sampleSize), function(s)
    check_count(sampleSize[s], "sampleSize", min = 0,
                max = if (replace) int_max else stratumSizes[s]), integer(1))
  if (sum(sampleSize) < 1) stop_arg("sampleSize", "must draw at least one sample.")
  empty <- sampleSize > 0 & stratumSizes == 0
  if (any(empty))
    stop_arg("caseWeights", "give no sample of stratum %s a positive weight, but `sampleSize` draws from it.",
             levels(strata)[which(empty)[1]])
  list(sampleSize = sampleSize, strata = strata)
}

class_cutoff <- function(cutoff, classes) {
  classCount <- length(classes)
  if (is.null(cutoff)) cutoff <- rep(1 / classCount, classCount)
  if (is.numeric(cutoff)) cutoff <- match_names(cutoff, classes, "cutoff", "classes")
  if (!is.numeric(cutoff) || length(cutoff) != classCount || any(!is.finite(cutoff)) ||
      any(cutoff <= 0) || sum(cutoff) > 1 + 1e-8)
    stop_arg("cutoff", "must give %d positive values summing to at most 1.", classCount)
  cutoff
}

# The caller's class weights in class order, or NULL without them.
class_weights <- function(classWeights, classes, unsupervised) {
  if (is.null(classWeights)) return(NULL)
  classCount <- length(classes)
  if (unsupervised) stop_arg("classWeights", "cannot be used in the unsupervised mode.")
  if (is.numeric(classWeights)) classWeights <- match_names(classWeights, classes, "classWeights", "classes")
  if (!is.numeric(classWeights) || length(classWeights) != classCount ||
      any(!is.finite(classWeights)) || any(classWeights < 0) || sum(classWeights) <= 0)
    stop_arg("classWeights", "must give %d non-negative weights, not all 0.", classCount)
  if (sum(classWeights > 0) < 2L)
    stop_arg("classWeights", "must give a positive weight to at least two classes: the trees split one class from another.")
  classWeights
}

# The in-bag samples of every tree must be able to hold two classes.
check_two_classes_drawn <- function(s, y) {
  weighted <- if (is.null(s$classWeights)) s$classes else s$classes[s$classWeights > 0]
  if (!is.null(s$strata)) {
    drawn <- levels(s$strata)[s$sampleSize > 0]
    reachable <- unique(as.character(y[s$strata %in% drawn]))
    if (length(intersect(reachable, weighted)) < 2L)
      stop_arg("sampleSize", "draws only from strata that hold one class (%s): the trees split one class from another.",
               paste(intersect(reachable, weighted), collapse = ", "))
  }
  if (sum(s$sampleSize) < 2L)
    stop_arg("sampleSize", "must draw at least 2 samples per tree, so that a tree can see two classes.")
}

class_test_set <- function(data, s) {
  if (is.null(data$xTest)) {
    if (!is.null(data$yTest) || !is.null(data$xLinkedTest) || !is.null(data$covariatesTest))
      stop_arg("xTest", "is needed with `yTest`, `xLinkedTest` or `covariatesTest`.")
    return(NULL)
  }
  test <- test_predictors(data$xTest, s$prep)
  test$cov <- covariate_columns(data$covariatesTest, test$n, "covariatesTest",
                                reference = covariate_record(s$cov), ids = sample_ids(data$xTest),
                                missing = learned_covariates(data))
  xCount <- length(s$pairs$names)
  xLinkedTest <- data$xLinkedTest
  if (s$pairs$named && is.list(xLinkedTest) && length(xLinkedTest) == 2L)
    xLinkedTest <- lapply(xLinkedTest, match_columns, s$pairs$names, TRUE, "xLinkedTest",
                          "`xLinked`'s")
  test$pairs <- pair_matrix(xLinkedTest, test$n, "xLinkedTest", rownames(test$x),
                            keepMissing = isTRUE(s$prep$keepMissing))
  if (length(test$pairs$names) != xCount)
    stop_arg("xLinkedTest", "must hold the %d X-linked SNPs of `xLinked`.", xCount)
  if (s$pairs$named && test$pairs$named && !identical(test$pairs$names, s$pairs$names))
    stop_arg("xLinkedTest", "has other X-linked SNPs than `xLinked`, or the same in another order.")
  if (!is.null(data$yTest)) {
    if (s$unsupervised) stop_arg("yTest", "cannot be used in the unsupervised mode.")
    yTest <- factor(data$yTest, levels = s$classes)
    if (length(yTest) != test$n || anyNA(yTest))
      stop_arg("yTest", "must give one of the classes %s to each of the %d test samples.",
               paste(s$classes, collapse = ", "), test$n)
    test$labels <- as.integer(yTest)
  }
  test
}

# The arrays classRF takes and fills, with the sizes checked first.
class_native_args <- function(s, options) {
  trees <- options$trees
  n <- s$n
  classCount <- length(s$classes)
  varCount <- length(s$names)
  autoCount <- ncol(s$prep$x) + length(s$cov$names)
  sampleCount <- if (s$unsupervised) 2L * n else n
  pairRows <- 2L * length(s$pairs$names)
  capacity <- 2 * min(sampleCount, sum(as.double(s$sampleSize))) + 1
  storedTrees <- if (options$keepForest) trees else 1L
  test <- s$test
  testCount <- if (is.null(test)) 0L else test$n
  proxDim <- if (options$proximity) n else 1L
  casewise <- isTRUE(options$importance) && options$casewiseImportance
  check_size(2 * capacity * storedTrees, "the stored forest (2 x node slots x trees)")
  # genotype codes may fill a long vector; the doubles of the general path may not
  check_size(as.double(sampleCount) * if (is.null(s$codes)) max(autoCount, pairRows, classCount) else classCount,
             "the genotypes or votes of this many samples")
  check_size(as.double(classCount + 1) * trees, "the error trace of this many trees")
  if (options$proximity) check_size(as.double(n) * (n + testCount), "a proximity matrix of this many samples")
  if (options$keepInBag) check_size(as.double(n) * trees, "the in-bag record of this many samples and trees")
  if (casewise)
    check_size(as.double(varCount) * sampleCount, "casewise importance of this many samples and variables")
  if (!is.null(test) && is.null(s$codes))
    check_size(as.double(testCount) * max(autoCount, pairRows, classCount), "the test set")
  check_size(as.double(testCount) * classCount, "the votes of this many test samples")
  if (options$proximity)
    check_size(as.double(testCount) * (testCount + n), "a test-set proximity matrix of this many samples")
  capacity <- as.integer(capacity)
  stratified <- !is.null(s$strata)
  weightsGiven <- !is.null(s$classWeights)
  slots <- capacity * storedTrees
  list(
    genotypeDims = as.integer(c(autoCount, pairRows, n)),
    classLabel = as.integer(s$labels), classCount = as.integer(classCount),
    catCount = as.integer(s$catCount), maxCategories = as.integer(max(s$catCount)),
    sampleDraws = as.integer(s$sampleSize),
    sampleStratum = if (stratified) as.integer(s$strata) else integer(n),
    trainOptions = as.integer(c(s$unsupervised, isTRUE(options$importance), options$casewiseImportance,
                                options$proximity, options$oobProximity,
                                0L, options$keepForest,
                                options$replace, stratified, options$keepInBag)),
    ntree = trees, varsPerSplit = as.integer(s$varsPerSplit),
    weightsGiven = as.integer(weightsGiven),
    classWeight = if (weightsGiven) as.double(s$classWeights) else double(classCount),
    classCutoff = as.double(s$cutoff), nodeSizeLimit = s$nodeSize,
    oobPrediction = integer(sampleCount), oobVotes = integer(classCount * sampleCount),
    proximity = double(proxDim * proxDim),
    importance = double(varCount * (classCount + 2)),
    importanceSE = double(varCount * (classCount + 1)),
    casewiseImportance = double(if (casewise) varCount * sampleCount else 1),
    nodeCapacity = capacity, nodeCount = integer(trees),
    nodeState = integer(slots), splitVar = integer(slots),
    childMap = integer(2 * slots), leafClass = integer(slots), splitValue = double(slots),
    oobErrorTrace = double((classCount + 1) * trees),
    # an empty test set reaches the library as none; its results are empty (class_fit)
    hasTestSet = as.integer(testCount > 0L),
    testGenotypeDims = as.integer(c(autoCount, pairRows)),
    testLabel = if (length(test$labels)) test$labels else integer(1),
    testCount = testCount, testVotes = double(classCount * max(1L, testCount)),
    testPrediction = integer(max(1L, testCount)),
    testLabelled = as.integer(length(test$labels) > 0L),
    testProximity = double(if (options$proximity && testCount) testCount * (testCount + n) else 1),
    testErrorTrace = double((classCount + 1) * trees),
    inBagRecord = integer(if (options$keepInBag) n * trees else 1))
}

class_fit <- function(out, s, data, options) {
  call <- data$call
  trees <- options$trees
  classes <- s$classes
  classCount <- length(classes)
  n <- s$n
  fit <- list(call = call, type = if (s$unsupervised) "unsupervised" else "classification",
              trees = trees, varsPerSplit = as.integer(s$varsPerSplit),
              nodeSize = s$nodeSize, classes = classes, variables = s$names,
              autoVariables = utils::head(s$autoNames, length(s$autoNames) - length(s$counted)),
              xLinkedVariables = c(s$pairs$names, s$counted),
              namedVariables = !is.null(colnames(s$prep$x)),
              namedXLinked = s$pairs$named || isTRUE(data$countedNamed),
              catCount = as.integer(s$catCount),
              levels = utils::head(s$prep$levels, length(s$autoNames) - length(s$counted)),
              cutoff = as.double(s$cutoff),
              classWeights = if (is.null(s$classWeights)) NULL else setNames(out$classWeight, classes),
              sampleSize = s$sampleSize, replace = options$replace,
              xLinkedAs = data$xLinkedAs, imputation = s$imputation)
  # fields only a fit with covariates, forced columns or a depth limit has
  fit$covariates <- covariate_record(s$cov)
  fit$maxDepth <- options$maxDepth
  if (length(s$alwaysSplit)) fit$alwaysSplit <- s$names[s$alwaysSplit]

  votes <- matrix(out$oobVotes, classCount, dimnames = list(classes, NULL))
  oobTimes <- colSums(votes)
  fit$votes <- t(votes)
  fit$oobTimes <- as.integer(oobTimes)
  fit$predicted <- factor(ifelse(oobTimes > 0, out$oobPrediction, NA), levels = seq_len(classCount),
                          labels = classes)
  fit$errorTrace <- matrix(out$oobErrorTrace, trees, classCount + 1L, byrow = TRUE,
                           dimnames = list(NULL, c("OOB", classes)))
  if (!s$unsupervised) {
    fit$confusion <- confusion_table(s$labels, out$oobPrediction, oobTimes > 0, classes)
    fit$y <- factor(s$labels, levels = seq_len(classCount), labels = classes)
  }
  fit$importance <- class_importance(out, isTRUE(options$importance), options$casewiseImportance,
                                     length(s$names), classCount, length(out$oobPrediction),
                                     s$names, classes)
  if (corrected_importance(options)) {
    fit$importance <- c(fit$importance, shadow_importance(out$importance, s$names))
    fit$shadows <- TRUE
  }
  if (options$proximity)
    fit$proximity <- matrix(out$proximity, n, dimnames = list(rownames(s$prep$x), rownames(s$prep$x)))
  if (options$keepInBag) fit$inBag <- matrix(out$inBagRecord, n, trees)
  test <- s$test
  if (!is.null(test)) {
    m <- test$n
    predicted <- out$testPrediction[seq_len(m)]
    testVotes <- matrix(out$testVotes[seq_len(classCount * m)], classCount, m,
                        dimnames = list(classes, rownames(test$x)))
    fit$test <- list(y = if (is.null(test$labels)) NULL else
                       factor(test$labels, levels = seq_len(classCount), labels = classes),
                     votes = t(testVotes),
                     predicted = factor(predicted, levels = seq_len(classCount), labels = classes))
    if (!is.null(test$labels)) {
      # no test samples, no error rates
      fit$test$errorTrace <- matrix(if (m) out$testErrorTrace else NA_real_, trees,
                                    classCount + 1L, byrow = TRUE,
                                    dimnames = list(NULL, c("Test", classes)))
      fit$test$confusion <- confusion_table(test$labels, predicted, TRUE, classes)
      if (!m) fit$test$confusion[, "class.error"] <- NA_real_
    }
    if (options$proximity)
      fit$test$proximity <- matrix(out$testProximity[seq_len(m * (m + n))], m, m + n)
  }
  if (options$keepForest) {
    learned <- attr(out, "missingGoes")
    if (!is.null(learned)) out$missingGoes <- learned
    fit$forest <- compact_forest(out, trees, c("nodeState", "splitVar", "childMap", "leafClass", "splitValue",
                                               if (!is.null(learned)) "missingGoes"))
  }
  # a forest that learned where missing calls go (missing = "learn") predicts them so
  if (!is.null(attr(out, "missingGoes"))) fit$missing <- "learn"
  warn_fit(fit, s$nodeSize, s$sampleSize)
  class(fit) <- "snpForest"
  fit
}

# ---- regression ----

grow_regression <- function(data, options, s = reg_setting(data, options)) {
  args <- reg_call_args(data, options, s)
  # the genotypes as codes (a fileset's .bed mapped for the call and read in place), or doubles
  source <- if (is.null(s$codes)) native_source("doubles", sample_major(s$prep$x))
            else store_source(s$codes)
  testX <- if (is.null(s$test)) NULL else sample_major(s$test$x)
  # the test set travels as doubles: a missing call (code 3) as not-a-number
  if (isTRUE(s$prep$keepMissing) && is.raw(s$test$x)) testX[testX == 3] <- NaN
  out <- .Call(C_quorvelGrow, args, "regression", source, native_source("doubles", testX), NULL,
               as.integer(options$threads), NULL)
  reg_result(out, args, s, data, options)
}

reg_result <- function(out, args, s, data, options) {
  if (any(out$nodeCount >= args$nodeCapacity))
    warning("some trees filled their node table and stopped growing early.", call. = FALSE)
  reg_fit(out, s, data, options)
}

# The named list a regression call hands the library: reg_native_args() and the options only
# the R interface gives (in the list when used).
reg_call_args <- function(data, options, s) {
  args <- reg_native_args(s, options)
  if (!is.null(data$heldOut)) args$heldOut <- as.integer(data$heldOut)
  if (isTRUE(data$movedDraws)) args$movedDraws <- TRUE
  if (options$keepInBag) args$inBagCounts <- TRUE   # how often each sample was drawn
  args$cumulativeWeights <- draw_weights(options$caseWeights, s$n, data)
  if (!is.null(options$maxDepth)) args$maxDepth <- options$maxDepth
  if (corrected_importance(options)) args$shadows <- TRUE
  args$treeReport <- tree_report(options$progress, options$trees, "regression")
  if (learns_missing(s)) args$missingGoes <- TRUE   # each node's side, learned and returned
  args
}

# Everything a regression call settles before it grows.
reg_setting <- function(data, options) {
  prep <- data$prep
  y <- data$y
  n <- nrow(prep$x)
  if (any(!is.finite(y)))
    stop_arg("y", "holds %d missing or non-finite value%s.", sum(!is.finite(y)),
             if (sum(!is.finite(y)) > 1) "s" else "")
  if (max(abs(y)) * n >= 1e154)
    stop_arg("y", "has values up to %g: sums of squares of responses this large overflow; rescale `y`.",
             max(abs(y)))
  varCount <- ncol(prep$x)
  s <- list(prep = prep, n = n, y = y, names = variable_names(prep$x),
            named = !is.null(colnames(if (is.null(data$genotypePrep)) prep$x else data$genotypePrep$x)))
  s$varsPerSplit <- vars_per_split(options$varsPerSplit, varCount, max(1L, floor(varCount / 3)),
                                   candidate_count(options, varCount))
  s$nodeSize <- count_option(options$nodeSize, "nodeSize", 5L)
  sampleSize <- options$sampleSize
  drawable <- sum(weighted_samples(options$caseWeights, n))
  if (is.null(sampleSize)) sampleSize <- default_sample_size(if (options$replace) n else drawable, options$replace)
  s$sampleSize <- check_count(sampleSize, "sampleSize", min = 1,
                              max = if (options$replace) int_max else drawable)
  if (!is.null(data$xTest)) {
    s$test <- if (is.null(data$cov)) test_predictors(data$xTest, prep)
              else covariates_test(data, "covariatesTest")
    if (!is.null(data$yTest)) {
      yTest <- data$yTest
      if (!is.numeric(yTest) || length(yTest) != s$test$n || any(!is.finite(yTest)))
        stop_arg("yTest", "must give one finite value to each of the %d test samples.", s$test$n)
      s$test$y <- yTest
    }
  } else if (!is.null(data$yTest) || !is.null(data$covariatesTest)) {
    stop_arg("xTest", "is needed with `yTest` or `covariatesTest`.")
  }
  # a fileset's SNPs from the .bed in place, the X-linked counts (raw columns) after them
  s$codes <- if (inherits(prep$x, "filesetColumns"))
    list(x = if (is.null(prep$x$counts)) raw(0) else prep$x$counts, bed = prep$x$bed)
  else coded_inputs(prep$catCount, prep, threads = options$threads)
  s$counted <- if (is.null(data$counted)) character(0) else data$counted
  s$cov <- data$cov
  s$imputation <- training_modes(prep, pair_matrix(NULL, n, "xLinked"), options$threads)
  s
}

# Regression's test set with covariates: the test predictors checked against the genotypes
# of training, their covariates (arg) beside them as in training.
covariates_test <- function(data, arg) {
  test <- test_predictors(data$xTest, data$genotypePrep)
  cov <- covariate_columns(data$covariatesTest, test$n, arg, reference = covariate_record(data$cov),
                           ids = sample_ids(data$xTest))
  test$prep <- with_covariates(test$prep, cov)
  test$x <- test$prep$x
  test
}

# The arrays regRF takes and fills, with the sizes checked first; decides how the
# predictors travel (s$codes).
reg_native_args <- function(s, options) {
  trees <- options$trees
  n <- s$n
  varCount <- length(s$names)
  test <- s$test
  testCount <- if (is.null(test)) 0L else test$n
  # a node counts repeated draws, so a tree over sampleSize draws has at most 2 sampleSize - 1 nodes
  capacity <- 2 * s$sampleSize + 1
  storedTrees <- if (options$keepForest) trees else 1L
  casewise <- isTRUE(options$importance) && options$casewiseImportance
  check_size(capacity * storedTrees, "the stored forest (node slots x trees)")
  if (is.null(s$codes)) check_size(as.double(n) * varCount, "the predictors of this many samples")
  if (options$proximity) check_size(as.double(n) * (n + testCount), "a proximity matrix of this many samples")
  if (options$keepInBag) check_size(as.double(n) * trees, "the in-bag record of this many samples and trees")
  if (casewise)
    check_size(as.double(varCount) * n, "casewise importance of this many samples and variables")
  if (!is.null(test)) check_size(as.double(testCount) * varCount, "the test set")
  if (options$proximity)
    check_size(as.double(testCount) * (testCount + n), "a test-set proximity matrix of this many samples")
  capacity <- as.integer(capacity)
  slots <- capacity * storedTrees
  list(
    response = as.double(s$y),
    regDims = as.integer(c(n, varCount)), sampleDraws = s$sampleSize,
    nodeSizeLimit = s$nodeSize, nodeCapacity = capacity, ntree = trees,
    varsPerSplit = as.integer(s$varsPerSplit),
    importanceOptions = as.integer(c(isTRUE(options$importance), options$casewiseImportance,
                                     options$permutations)),
    catCount = as.integer(s$prep$catCount), maxCategories = as.integer(max(s$prep$catCount)),
    traceInterval = 0L,   # progress goes through treeReport
    withProximity = as.integer(options$proximity),
    oobOnlyProximity = as.integer(options$oobProximity),
    biasCorrectionOn = as.integer(options$biasCorrection),
    oobPrediction = double(n), importance = double(2 * varCount),
    casewiseImportance = double(if (casewise) varCount * n else 1),
    importanceSE = double(varCount), proximity = double(if (options$proximity) n * n else 1),
    nodeCount = integer(trees), nodeState = integer(slots),
    leftChild = integer(slots), rightChild = integer(slots),
    leafValue = double(slots), splitVar = integer(slots),
    splitValue = double(slots), oobMse = double(trees),
    keepOptions = as.integer(c(options$keepForest, options$keepInBag)),
    withReplacement = as.integer(options$replace),
    hasTestSet = as.integer(testCount > 0L), testCount = testCount,
    # an unlabelled test set's responses are unused, but read for every test sample
    testResponse = if (length(test$y)) as.double(test$y) else double(max(1L, testCount)),
    testLabelled = as.integer(length(test$y) > 0L), testPrediction = double(max(1L, testCount)),
    testProximity = double(if (options$proximity && testCount) testCount * (testCount + n) else 1),
    testSetMse = double(trees), biasCoef = double(2), oobTimes = integer(n),
    inBagRecord = integer(if (options$keepInBag) n * trees else 1))
}

reg_fit <- function(out, s, data, options) {
  call <- data$call
  trees <- options$trees
  y <- s$y
  n <- s$n
  varNames <- s$names
  varCount <- length(varNames)
  autoCount <- varCount - length(s$counted) - length(s$cov$names)
  importance <- isTRUE(options$importance)
  fit <- list(call = call, type = "regression", trees = trees,
              varsPerSplit = as.integer(s$varsPerSplit), nodeSize = s$nodeSize, variables = varNames,
              autoVariables = utils::head(varNames, autoCount),
              xLinkedVariables = s$counted,
              namedVariables = s$named,
              namedXLinked = isTRUE(data$countedNamed),
              catCount = as.integer(s$prep$catCount),
              levels = utils::head(s$prep$levels, autoCount),
              sampleSize = s$sampleSize, replace = options$replace, y = as.double(y),
              predicted = ifelse(out$oobTimes > 0, out$oobPrediction, NA_real_),
              oobTimes = out$oobTimes, mse = out$oobMse,
              rsq = 1 - out$oobMse / (mean((y - mean(y))^2)),
              biasCorrection = if (options$biasCorrection) out$biasCoef else NULL,
              xLinkedAs = "counts", imputation = s$imputation)
  fit$maxDepth <- options$maxDepth   # only a fit with a depth limit has the field
  fit$covariates <- covariate_record(s$cov)
  impurity <- if (importance) out$importance[varCount + seq_len(varCount)] else out$importance[seq_len(varCount)]
  fit$importance <- list(impurity = setNames(impurity, varNames))
  if (corrected_importance(options)) {
    fit$importance <- c(fit$importance, shadow_importance(out$importance, varNames))
    fit$shadows <- TRUE
  }
  if (importance) {
    fit$importance$permutation <- setNames(out$importance[seq_len(varCount)], varNames)
    fit$importance$permutationSE <- setNames(out$importanceSE, varNames)
    if (options$casewiseImportance)
      fit$importance$casewise <- matrix(out$casewiseImportance, varCount, n,
                                        dimnames = list(varNames, NULL))
  }
  if (options$proximity)
    fit$proximity <- matrix(out$proximity, n, dimnames = list(rownames(s$prep$x), rownames(s$prep$x)))
  if (options$keepInBag) fit$inBag <- matrix(out$inBagRecord, n, trees)
  test <- s$test
  if (!is.null(test)) {
    m <- test$n
    fit$test <- list(predicted = out$testPrediction[seq_len(m)],
                     y = if (is.null(test$y)) NULL else as.double(test$y))
    if (!is.null(test$y)) {
      # no test samples, no error
      fit$test$mse <- if (m) out$testSetMse else rep(NA_real_, trees)
      fit$test$rsq <- if (m) 1 - out$testSetMse / mean((test$y - mean(test$y))^2)
                      else rep(NA_real_, trees)
    }
    if (options$proximity)
      fit$test$proximity <- matrix(out$testProximity[seq_len(m * (m + n))], m, m + n)
  }
  if (options$keepForest) {
    learned <- attr(out, "missingGoes")
    if (!is.null(learned)) out$missingGoes <- learned
    fit$forest <- compact_forest(out, trees, c("nodeState", "leftChild", "rightChild",
                                               "leafValue", "splitVar", "splitValue",
                                               if (!is.null(learned)) "missingGoes"))
  }
  # a forest that learned where missing calls go (missing = "learn") predicts them so
  if (!is.null(attr(out, "missingGoes"))) fit$missing <- "learn"
  warn_fit(fit, s$nodeSize, s$sampleSize)
  class(fit) <- "snpForest"
  fit
}

# ---- shared by both families ----

# Whether a call learns where missing calls go (missing = "learn"): its genotypes travel as
# codes, which may hold the missing code. Without codes (codes switched off, a data frame's
# values) no missing call can reach the library but raw codes' 3, which is refused.
learns_missing <- function(s) {
  if (!isTRUE(s$prep$keepMissing)) return(FALSE)
  if (!is.null(s$codes)) return(TRUE)
  if (is.raw(s$prep$x) && any(s$prep$x == as.raw(3L)))
    stop_arg("missing", "is \"learn\", which needs the genotypes as codes: leave options(quorvel.genotypeCodes) at TRUE and give X-linked copies as 0, 1 or missing.")
  FALSE
}

# caseWeights as the library takes them: running sums of one weight per sample (drawn in
# proportion to it), or NULL.
draw_weights <- function(caseWeights, n, data) {
  if (is.null(caseWeights)) return(NULL)
  if (length(caseWeights) != n)
    stop_arg("caseWeights", "has %d values but there are %d samples.", length(caseWeights), n)
  if (data$type == "unsupervised") stop_arg("caseWeights", "cannot be used in the unsupervised mode.")
  if (!is.null(data$heldOut)) stop_arg("caseWeights", "cannot be combined with held-out samples.")
  if (data$type != "regression" && length(unique(data$y[caseWeights > 0])) < 2L)
    stop_arg("caseWeights", "must give a positive weight to samples of at least two classes.")
  cumsum(as.double(caseWeights))
}

# The predictors of a test set, checked against the training predictors.
test_predictors <- function(xTest, prep) {
  xTest <- match_columns(xTest, variable_names(prep$x), !is.null(colnames(prep$x)), "xTest",
                         "`x`'s")
  testPrep <- predictor_matrix(xTest, "xTest", levels = prep$levels,
                               keepMissing = isTRUE(prep$keepMissing))
  check_same_variables(testPrep$x, variable_names(prep$x), !is.null(colnames(prep$x)),
                       "xTest", "`x`")
  list(prep = testPrep, x = testPrep$x, n = nrow(testPrep$x))
}

# How genotypes travel to the library, decided here for growing and predicting alike: SNP
# columns as genotype codes, a byte each and read in place, wherever every value of the
# predictors (and of the X-linked pairs and the test set, when given) is 0, 1 or 2 and no
# column is a factor; anything else (covariates, factors, other values) as doubles. Returns
# the codes (x, pairs, testX, testPairs as given) or NULL for the double path.
coded_inputs <- function(catCount, prep, pairs = NULL, testPrep = NULL, testPairs = NULL,
                         threads = 1L) {
  if (!all(catCount == 1L) || !getOption("quorvel.genotypeCodes", TRUE)) return(NULL)
  codes <- list(x = prepared_codes(prep, threads))
  if (!is.null(pairs)) codes["pairs"] <- list(packed_pairs(pairs))
  if (!is.null(testPrep)) codes["testX"] <- list(prepared_codes(testPrep))
  if (!is.null(testPairs)) codes["testPairs"] <- list(packed_pairs(testPairs))
  if (any(vapply(codes, is.null, logical(1)))) NULL else codes
}

# The stored forest with every tree's block shrunk to the largest tree, so that it holds no
# empty tail. arrays: the per-node arrays to keep (a tree's block of childMap is two per slot).
compact_forest <- function(out, trees, arrays) {
  cap <- out$nodeCapacity
  keep <- max(out$nodeCount)
  block <- function(v) {
    width <- length(v) %/% (as.double(cap) * trees)
    as.vector(matrix(v, width * cap, trees)[seq_len(width * keep), , drop = FALSE])
  }
  c(list(nodeCapacity = as.integer(keep), nodeCount = out$nodeCount), lapply(out[arrays], block),
    list(maxCategories = out$maxCategories))
}

# Warnings about a grown forest whose settings left it without what users look at first.
warn_fit <- function(fit, nodeSize, sampleSize) {
  if (nodeSize >= sum(sampleSize))
    warning(sprintf("`nodeSize` (%d) is at least the %s samples a tree draws: every tree is a single split of its root.",
                    nodeSize, format(sum(sampleSize))), call. = FALSE)
  if (all(fit$oobTimes == 0L))
    warning("no sample was ever out of bag (each tree drew every sample): the out-of-bag predictions, error and permutation importance are undefined; draw fewer samples per tree (`sampleSize`, `replace`).",
            call. = FALSE)
}

confusion_table <- function(truth, predicted, use, classes) {
  k <- length(classes)
  tab <- table(factor(truth[use], levels = seq_len(k), labels = classes),
               factor(predicted[use], levels = seq_len(k), labels = classes))
  tab <- unclass(tab)
  names(dimnames(tab)) <- NULL
  # a class with no sample among those counted has no error rate
  cbind(tab, class.error = ifelse(rowSums(tab) > 0, 1 - diag(tab) / rowSums(tab), NA_real_))
}

class_importance <- function(out, permutation, casewise, varCount, classCount, sampleCount,
                             names, classes) {
  if (!permutation)
    return(list(gini = setNames(out$importance[seq_len(varCount)], names)))
  imp <- matrix(out$importance, varCount, classCount + 2L,
                dimnames = list(names, c(classes, "accuracy", "gini")))
  se <- matrix(out$importanceSE, varCount, classCount + 1L,
               dimnames = list(names, c(classes, "accuracy")))
  result <- list(gini = imp[, "gini"], permutation = imp[, seq_len(classCount + 1L), drop = FALSE],
                 permutationSE = se)
  if (casewise) result$casewise <- matrix(out$casewiseImportance, varCount, sampleCount,
                                          dimnames = list(names, NULL))
  result
}

# How covariates take missing values: "learn" where classification keeps them (missing =
# "learn"), "error" otherwise. Regression reads its covariates as numbers beside the SNPs,
# which cannot hold them: its covariates with NA are an error naming the way out.
learned_covariates <- function(data) {
  if (!isTRUE(data$keepMissing)) return("error")
  if (data$type != "regression") return("learn")
  for (given in list(data$covariates, data$covariatesTest))
    if ((is.data.frame(given) || is.matrix(given)) && anyNA(given))
      stop_arg("covariates", "holds missing values, but a regression forest reads its covariates as numbers beside the SNPs, which cannot keep them with missing = \"learn\"; give missing = \"impute\" (or impute the covariates first).")
  "error"
}
