# Classification forests (and the unsupervised mode, real samples against synthetic ones):
# the setting of a call, the arrays classRF takes and the fit made of what it returns.

# The threads of a classification call; options(quorvel.tallyAheadAlways = TRUE) (for tests)
# makes the tallies ahead at every node whatever the data's size.
class_threads <- function(options)
  c(as.integer(options$threads), if (isTRUE(getOption("quorvel.tallyAheadAlways"))) 1L)

grow_classification <- function(data, options, s = class_setting(data, options)) {
  args <- call_args(data, options, s)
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
  fit_result(out, args, s, data, options)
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
    trainOptions = packed_options("trainOptions", unsupervised = s$unsupervised,
                                  importance = isTRUE(options$importance),
                                  casewise = options$casewiseImportance,
                                  proximity = options$proximity,
                                  oobProximity = options$oobProximity,
                                  traceInterval = 0L,   # progress goes through treeReport
                                  keepForest = options$keepForest, replace = options$replace,
                                  stratified = stratified, keepInBag = options$keepInBag),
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
  if (!is.null(s$test)) fit$test <- class_test_fit(out, s, options)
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


# The test set's part of a classification fit: its votes and classes, and with labels its
# error trace and confusion table.
class_test_fit <- function(out, s, options) {
  test <- s$test
  classes <- s$classes
  classCount <- length(classes)
  m <- test$n
  predicted <- out$testPrediction[seq_len(m)]
  testVotes <- matrix(out$testVotes[seq_len(classCount * m)], classCount, m,
                      dimnames = list(classes, rownames(test$x)))
  result <- list(y = if (is.null(test$labels)) NULL else
                   factor(test$labels, levels = seq_len(classCount), labels = classes),
                 votes = t(testVotes),
                 predicted = factor(predicted, levels = seq_len(classCount), labels = classes))
  if (!is.null(test$labels)) {
    # no test samples, no error rates
    result$errorTrace <- matrix(if (m) out$testErrorTrace else NA_real_, options$trees,
                                classCount + 1L, byrow = TRUE,
                                dimnames = list(NULL, c("Test", classes)))
    result$confusion <- confusion_table(test$labels, predicted, TRUE, classes)
    if (!m) result$confusion[, "class.error"] <- NA_real_
  }
  if (options$proximity)
    result$proximity <- matrix(out$testProximity[seq_len(m * (m + s$n))], m, m + s$n)
  result
}
