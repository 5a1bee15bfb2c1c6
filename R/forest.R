# Growing forests: the user-facing snpForest() and its two families.

snpForest <- function(x, y = NULL, xLinked = NULL, trees = 500, varsPerSplit = NULL,
                      nodeSize = NULL, replace = TRUE, sampleSize = NULL, strata = NULL,
                      classWeights = NULL, cutoff = NULL, importance = FALSE,
                      casewiseImportance = FALSE, permutations = 1, proximity = FALSE,
                      oobProximity = FALSE, xTest = NULL, xLinkedTest = NULL, yTest = NULL,
                      progress = FALSE, keepForest = TRUE, keepInBag = FALSE,
                      biasCorrection = FALSE, blocks = NULL, cores = 1L, cluster = NULL,
                      threads = 1L, missing = c("error", "impute"), data = NULL) {
  call <- match.call()
  formulaTerms <- NULL
  if (inherits(x, "formula")) {
    # status ~ ., data = df: the response and the predictors from the data frame
    if (!is.data.frame(data)) stop_arg("data", "must be a data frame holding the formula's variables.")
    if (!is.null(y)) stop_arg("y", "comes from the formula; leave it out.")
    frame <- stats::model.frame(x, data = data, na.action = stats::na.pass)
    if (is.null(stats::model.response(frame, "any")))
      stop_arg("x", "is a formula without a response; write it as response ~ predictors.")
    y <- stats::model.response(frame, "any")
    formulaTerms <- stats::delete.response(stats::terms(frame))
    x <- frame[-1L]
    attr(x, "terms") <- NULL
    if (ncol(x) == 0L) stop_arg("x", "is a formula without predictors.")
  } else if (!is.null(data)) {
    stop_arg("data", "goes with a formula (snpForest(status ~ ., data = df)); with a matrix, give `x` and `y`.")
  }
  if (!is.null(formulaTerms)) {
    fit <- eval(as.call(c(list(sys.function()), x = list(x), y = list(y),
                          mget(setdiff(names(formals(sys.function())), c("x", "y", "data"))))))
    fit$call <- call
    fit$terms <- formulaTerms
    return(fit)
  }
  missing <- check_choice(missing, c("error", "impute"), "missing")
  snp <- snpstats_inputs(x, xLinked, missing)
  x <- snp$x
  xLinked <- snp$xLinked
  snp <- snpstats_inputs(xTest, xLinkedTest, missing, "xTest", "xLinkedTest")
  xTest <- snp$x
  xLinkedTest <- snp$xLinked
  if (missing == "impute") {
    x <- impute_missing(x, "x")
    if (is.list(xLinked)) xLinked <- lapply(xLinked, impute_missing, "xLinked")
    xTest <- impute_missing(xTest, "xTest")
    if (is.list(xLinkedTest)) xLinkedTest <- lapply(xLinkedTest, impute_missing, "xLinkedTest")
  }
  if (is.null(blocks) && (!is.null(cluster) || !identical(cores, 1L) && !identical(cores, 1)))
    stop_arg(if (is.null(cluster)) "cores" else "cluster",
             "grows blocks of trees in parallel; say how many with `blocks` (for instance blocks = %s). The forest depends on `blocks`, never on the cores or machines that grow them.",
             if (is.null(cluster)) format(check_count(cores, "cores", min = 1))
             else if (is.character(cluster)) "8" else length(cluster))
  if (!is.null(blocks)) {
    args <- mget(setdiff(names(formals(sys.function())), c("blocks", "cores", "cluster", "missing")))
    return(grow_in_blocks(call, args, blocks, cores, cluster))
  }
  prep <- predictor_matrix(x, "x")
  n <- nrow(prep$x)
  if (n < 2L) stop_arg("x", "needs at least two samples (rows).")
  trees <- check_count(trees, "trees", min = 1)
  for (flag in c("replace", "importance", "casewiseImportance", "proximity", "oobProximity",
                 "keepForest", "keepInBag", "biasCorrection"))
    check_flag(get(flag), flag)
  permutations <- check_count(permutations, "permutations", min = 1)
  threads <- check_count(threads, "threads", min = 1, max = 64)
  interval <- progress_interval(progress, trees)
  varNames <- variable_names(prep$x)

  type <- if (is.null(y)) "unsupervised" else if (is.factor(y) || is.character(y) || is.logical(y))
    "classification" else if (is.numeric(y)) "regression" else
    stop_arg("y", "must be a factor (classification), numeric (regression) or NULL (unsupervised).")
  if (!is.null(y) && length(y) != n)
    stop_arg("y", "has %d values but `x` has %d samples.", length(y), n)
  if (type == "regression") {
    if (!is.null(xLinked))
      stop_arg("xLinked", "is used by classification only; give X-linked allele counts as columns of `x` for regression.")
    if (length(unique(y)) <= 2L)
      warning("`y` is numeric with at most two distinct values, so a regression forest is grown; ",
              "give a factor for classification.", call. = FALSE)
    return(grow_regression(call, prep, y, trees, varsPerSplit, nodeSize, replace, sampleSize,
                           importance, casewiseImportance, permutations, proximity,
                           oobProximity, xTest, yTest, interval, keepForest, keepInBag,
                           biasCorrection, varNames, threads))
  }
  if (threads > 1L)
    stop_arg("threads", "is used by regression forests; classification grows on one thread.")
  grow_classification(call, type, prep, y, xLinked, trees, varsPerSplit, nodeSize, replace,
                      sampleSize, strata, classWeights, cutoff, importance, casewiseImportance,
                      proximity, oobProximity, xTest, xLinkedTest, yTest, interval, keepForest,
                      keepInBag, varNames)
}

progress_interval <- function(progress, trees) {
  if (isFALSE(progress)) return(0L)
  if (isTRUE(progress)) return(max(1L, as.integer(trees %/% 10L)))
  check_count(progress, "progress", min = 1)
}

default_sample_size <- function(size, replace) if (replace) size else ceiling(0.632 * size)

grow_classification <- function(call, type, prep, y, xLinked, trees, varsPerSplit, nodeSize,
                                replace, sampleSize, strata, classWeights, cutoff, importance,
                                casewiseImportance, proximity, oobProximity, xTest,
                                xLinkedTest, yTest, interval, keepForest, keepInBag, varNames) {
  n <- nrow(prep$x)
  pairs <- pair_matrix(xLinked, n, "xLinked", rownames(prep$x))
  autoCount <- ncol(prep$x)
  xCount <- length(pairs$names)
  varCount <- autoCount + xCount
  allNames <- c(varNames, pairs$names)
  catCount <- c(prep$catCount, rep(1L, xCount))
  unsupervised <- type == "unsupervised"

  if (unsupervised) {
    classes <- c("real", "synthetic")
    labels <- rep(1:2, each = n)
  } else {
    y <- droplevels(as.factor(y))
    if (anyNA(y)) stop_arg("y", "holds %d missing value%s.", sum(is.na(y)), if (sum(is.na(y)) > 1) "s" else "")
    classes <- levels(y)
    if (length(classes) < 2L)
      stop_arg("y", "must hold at least two classes (it holds %d).", length(classes))
    labels <- as.integer(y)
  }
  classCount <- length(classes)
  varsPerSplit <- if (is.null(varsPerSplit)) max(1L, floor(sqrt(varCount))) else
    check_count(varsPerSplit, "varsPerSplit", min = 1, max = varCount)
  nodeSize <- if (is.null(nodeSize)) 1L else check_count(nodeSize, "nodeSize", min = 1)

  stratified <- !is.null(strata)
  if (stratified) {
    if (unsupervised) stop_arg("strata", "cannot be used in the unsupervised mode.")
    strata <- as.factor(strata)
    if (length(strata) != n || anyNA(strata))
      stop_arg("strata", "must give a stratum to every one of the %d samples.", n)
    strata <- droplevels(strata)
    stratumSizes <- as.vector(table(strata))
    if (is.null(sampleSize)) sampleSize <- default_sample_size(stratumSizes, replace)
    if (length(sampleSize) != length(stratumSizes) && is.null(names(sampleSize)))
      stop_arg("sampleSize", "must give one size per stratum (%d strata).", length(stratumSizes))
    sampleSize <- match_names(sampleSize, levels(strata), "sampleSize", "strata")
    sampleSize <- vapply(seq_along(sampleSize), function(s)
      check_count(sampleSize[s], "sampleSize", min = 0,
                  max = if (replace) int_max else stratumSizes[s]), integer(1))
    if (sum(sampleSize) < 1) stop_arg("sampleSize", "must draw at least one sample.")
  } else {
    total <- if (unsupervised) 2L * n else n
    if (is.null(sampleSize)) sampleSize <- default_sample_size(total, replace)
    sampleSize <- check_count(sampleSize, "sampleSize", min = 1,
                              max = if (replace) int_max else total)
  }

  if (is.null(cutoff)) cutoff <- rep(1 / classCount, classCount)
  if (is.numeric(cutoff)) cutoff <- match_names(cutoff, classes, "cutoff", "classes")
  if (!is.numeric(cutoff) || length(cutoff) != classCount || any(!is.finite(cutoff)) ||
      any(cutoff <= 0) || sum(cutoff) > 1 + 1e-8)
    stop_arg("cutoff", "must give %d positive values summing to at most 1.", classCount)
  weightsGiven <- !is.null(classWeights)
  if (weightsGiven) {
    if (unsupervised) stop_arg("classWeights", "cannot be used in the unsupervised mode.")
    if (is.numeric(classWeights)) classWeights <- match_names(classWeights, classes, "classWeights", "classes")
    if (!is.numeric(classWeights) || length(classWeights) != classCount ||
        any(!is.finite(classWeights)) || any(classWeights < 0) || sum(classWeights) <= 0)
      stop_arg("classWeights", "must give %d non-negative weights, not all 0.", classCount)
    if (sum(classWeights > 0) < 2L)
      stop_arg("classWeights", "must give a positive weight to at least two classes: the trees split one class from another.")
  }
  if (!unsupervised) {
    # the in-bag samples of every tree must be able to hold two classes
    weighted <- if (weightsGiven) classes[classWeights > 0] else classes
    if (stratified) {
      drawn <- levels(strata)[sampleSize > 0]
      reachable <- unique(as.character(y[strata %in% drawn]))
      if (length(intersect(reachable, weighted)) < 2L)
        stop_arg("sampleSize", "draws only from strata that hold one class (%s): the trees split one class from another.",
                 paste(intersect(reachable, weighted), collapse = ", "))
    }
    if (sum(sampleSize) < 2L)
      stop_arg("sampleSize", "must draw at least 2 samples per tree, so that a tree can see two classes.")
  }

  test <- NULL
  if (!is.null(xTest)) {
    testPrep <- predictor_matrix(xTest, "xTest", levels = prep$levels)
    check_same_variables(testPrep$x, varNames, !is.null(colnames(prep$x)), "xTest", "`x`")
    testPairs <- pair_matrix(xLinkedTest, nrow(testPrep$x), "xLinkedTest", rownames(testPrep$x))
    if (length(testPairs$names) != xCount)
      stop_arg("xLinkedTest", "must hold the %d X-linked SNPs of `xLinked`.", xCount)
    if (pairs$named && testPairs$named && !identical(testPairs$names, pairs$names))
      stop_arg("xLinkedTest", "has other X-linked SNPs than `xLinked`, or the same in another order.")
    test <- list(x = testPrep$x, pairs = testPairs, n = nrow(testPrep$x), labels = NULL)
    if (!is.null(yTest)) {
      if (unsupervised) stop_arg("yTest", "cannot be used in the unsupervised mode.")
      yTest <- factor(yTest, levels = classes)
      if (length(yTest) != test$n || anyNA(yTest))
        stop_arg("yTest", "must give one of the classes %s to each of the %d test samples.",
                 paste(classes, collapse = ", "), test$n)
      test$labels <- as.integer(yTest)
    }
  } else if (!is.null(yTest) || !is.null(xLinkedTest)) {
    stop_arg("xTest", "is needed with `yTest` or `xLinkedTest`.")
  }

  # SNP columns travel as genotype codes, a byte each, wherever every value is 0, 1 or 2;
  # anything else (covariates, factors, other values) as doubles
  codes <- NULL
  if (all(catCount == 1L) && getOption("quorvel.genotypeCodes", TRUE)) {
    codes <- list(x = prepared_codes(prep), pairs = packed_pairs(pairs))
    if (!is.null(test))
      codes <- c(codes, list(testX = prepared_codes(testPrep), testPairs = packed_pairs(test$pairs)))
    if (any(vapply(codes, is.null, logical(1)))) codes <- NULL
  }
  realCount <- n
  sampleCount <- if (unsupervised) 2L * n else n
  pairRows <- 2L * xCount
  capacity <- 2 * min(sampleCount, sum(as.double(sampleSize))) + 1
  storedTrees <- if (keepForest) trees else 1L
  testCount <- if (is.null(test)) 0L else test$n
  proxDim <- if (proximity) n else 1L
  check_size(2 * capacity * storedTrees, "the stored forest (2 x node slots x trees)")
  # genotype codes may fill a long vector; the doubles of the general path may not
  check_size(as.double(sampleCount) * if (is.null(codes)) max(autoCount, pairRows, classCount) else classCount,
             "the genotypes or votes of this many samples")
  check_size(as.double(classCount + 1) * trees, "the error trace of this many trees")
  if (proximity) check_size(as.double(n) * (n + testCount), "a proximity matrix of this many samples")
  if (keepInBag) check_size(as.double(n) * trees, "the in-bag record of this many samples and trees")
  if (importance && casewiseImportance)
    check_size(as.double(varCount) * sampleCount, "casewise importance of this many samples and variables")
  if (!is.null(test) && is.null(codes))
    check_size(as.double(testCount) * max(autoCount, pairRows, classCount), "the test set")
  capacity <- as.integer(capacity)

  args <- list(
    genotypeDims = as.integer(c(autoCount, pairRows, realCount)),
    classLabel = as.integer(labels), classCount = as.integer(classCount),
    catCount = as.integer(catCount), maxCategories = as.integer(max(catCount)),
    sampleDraws = as.integer(sampleSize),
    sampleStratum = if (stratified) as.integer(strata) else integer(n),
    trainOptions = as.integer(c(unsupervised, importance, casewiseImportance, proximity,
                                oobProximity, interval, keepForest, replace, stratified,
                                keepInBag)),
    ntree = trees, varsPerSplit = as.integer(varsPerSplit),
    weightsGiven = as.integer(weightsGiven),
    classWeight = if (weightsGiven) as.double(classWeights) else double(classCount),
    classCutoff = as.double(cutoff), nodeSizeLimit = nodeSize,
    oobPrediction = integer(sampleCount), oobVotes = integer(classCount * sampleCount),
    proximity = double(proxDim * proxDim),
    importance = double(varCount * (classCount + 2)),
    importanceSE = double(varCount * (classCount + 1)),
    casewiseImportance = double(if (importance && casewiseImportance) varCount * sampleCount else 1),
    nodeCapacity = capacity, nodeCount = integer(trees),
    nodeState = integer(capacity * storedTrees), splitVar = integer(capacity * storedTrees),
    childMap = integer(2 * capacity * storedTrees),
    leafClass = integer(capacity * storedTrees),
    splitValue = double(capacity * storedTrees),
    oobErrorTrace = double((classCount + 1) * trees),
    hasTestSet = as.integer(!is.null(test)),
    testGenotypeDims = as.integer(c(autoCount, pairRows)),
    testLabel = if (is.null(test$labels)) integer(1) else test$labels,
    testCount = testCount, testVotes = double(classCount * max(1L, testCount)),
    testPrediction = integer(max(1L, testCount)),
    testLabelled = as.integer(!is.null(test$labels)),
    testProximity = double(if (proximity && testCount) testCount * (testCount + n) else 1),
    testErrorTrace = double((classCount + 1) * trees),
    inBagRecord = integer(if (keepInBag) n * trees else 1))
  out <- if (!is.null(codes)) {
    .Call(C_quorvelClassRFCoded, codes$x, codes$pairs, codes$testX, codes$testPairs, args,
          classes)
  } else {
    auto <- sample_major(prep$x)
    pairMatrix <- pair_rows(pairs)
    if (unsupervised) {
      # room for the synthetic samples, which the library writes anew before every tree from
      # the real ones: the second half starts as a copy of the data (valid codes, no draws)
      auto <- c(auto, auto)
      pairMatrix <- cbind(pairMatrix, pairMatrix)
    }
    .Call(C_quorvelClassRF, auto, as.double(pairMatrix),
          if (is.null(test)) NULL else sample_major(test$x),
          if (is.null(test)) NULL else as.double(pair_rows(test$pairs)), args, classes)
  }
  if (any(out$nodeCount >= capacity))
    warning("some trees filled their node table and stopped growing early.", call. = FALSE)

  fit <- list(call = call, type = type, trees = trees, varsPerSplit = as.integer(varsPerSplit),
              nodeSize = nodeSize, classes = classes, variables = allNames,
              autoVariables = varNames, xLinkedVariables = pairs$names,
              namedVariables = !is.null(colnames(prep$x)), namedXLinked = pairs$named,
              catCount = as.integer(catCount), levels = prep$levels, cutoff = as.double(cutoff),
              classWeights = if (weightsGiven) setNames(out$classWeight, classes) else NULL,
              sampleSize = sampleSize, replace = replace)

  votes <- matrix(out$oobVotes, classCount, dimnames = list(classes, NULL))
  oobTimes <- colSums(votes)
  fit$votes <- t(votes)
  fit$oobTimes <- as.integer(oobTimes)
  fit$predicted <- factor(ifelse(oobTimes > 0, out$oobPrediction, NA), levels = seq_len(classCount),
                          labels = classes)
  fit$errorTrace <- matrix(out$oobErrorTrace, trees, classCount + 1L, byrow = TRUE,
                           dimnames = list(NULL, c("OOB", classes)))
  if (!unsupervised) {
    fit$confusion <- confusion_table(labels, out$oobPrediction, oobTimes > 0, classes)
    fit$y <- factor(labels, levels = seq_len(classCount), labels = classes)
  }
  fit$importance <- class_importance(out, importance, casewiseImportance, varCount, classCount,
                                     sampleCount, allNames, classes)
  if (proximity) fit$proximity <- matrix(out$proximity, n, dimnames = list(rownames(prep$x), rownames(prep$x)))
  if (keepInBag) fit$inBag <- matrix(out$inBagRecord, n, trees)
  if (!is.null(test)) {
    testVotes <- matrix(out$testVotes, classCount, dimnames = list(classes, rownames(test$x)))
    fit$test <- list(y = if (is.null(test$labels)) NULL else
                       factor(test$labels, levels = seq_len(classCount), labels = classes),
                     votes = t(testVotes),
                     predicted = factor(out$testPrediction, levels = seq_len(classCount), labels = classes))
    if (!is.null(test$labels)) {
      fit$test$errorTrace <- matrix(out$testErrorTrace, trees, classCount + 1L, byrow = TRUE,
                                    dimnames = list(NULL, c("Test", classes)))
      fit$test$confusion <- confusion_table(test$labels, out$testPrediction, TRUE, classes)
    }
    if (proximity) fit$test$proximity <- matrix(out$testProximity, testCount)
  }
  if (keepForest) {
    fit$forest <- compact_class_forest(out, trees)
  }
  warn_fit(fit, nodeSize, sampleSize)
  class(fit) <- "snpForest"
  fit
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
  cbind(tab, class.error = 1 - diag(tab) / pmax(rowSums(tab), 1))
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

# Shrinks every tree's block to the largest tree, so the stored forest holds no empty tail.
compact_class_forest <- function(out, trees) {
  cap <- out$nodeCapacity
  keep <- max(out$nodeCount)
  block <- function(v, width = 1L) as.vector(matrix(v, width * cap, trees)[seq_len(width * keep), , drop = FALSE])
  list(nodeCapacity = as.integer(keep), nodeCount = out$nodeCount,
       nodeState = block(out$nodeState), splitVar = block(out$splitVar),
       childMap = block(out$childMap, 2L), leafClass = block(out$leafClass),
       splitValue = block(out$splitValue), maxCategories = out$maxCategories)
}

grow_regression <- function(call, prep, y, trees, varsPerSplit, nodeSize, replace, sampleSize,
                            importance, casewiseImportance, permutations, proximity,
                            oobProximity, xTest, yTest, interval, keepForest, keepInBag,
                            biasCorrection, varNames, threads = 1L) {
  n <- nrow(prep$x)
  if (any(!is.finite(y)))
    stop_arg("y", "holds %d missing or non-finite value%s.", sum(!is.finite(y)),
             if (sum(!is.finite(y)) > 1) "s" else "")
  if (max(abs(y)) * n >= 1e154)
    stop_arg("y", "has values up to %g: sums of squares of responses this large overflow; rescale `y`.",
             max(abs(y)))
  varCount <- ncol(prep$x)
  varsPerSplit <- if (is.null(varsPerSplit)) max(1L, floor(varCount / 3)) else
    check_count(varsPerSplit, "varsPerSplit", min = 1, max = varCount)
  nodeSize <- if (is.null(nodeSize)) 5L else check_count(nodeSize, "nodeSize", min = 1)
  if (is.null(sampleSize)) sampleSize <- default_sample_size(n, replace)
  sampleSize <- check_count(sampleSize, "sampleSize", min = 1, max = if (replace) int_max else n)

  test <- NULL
  if (!is.null(xTest)) {
    testPrep <- predictor_matrix(xTest, "xTest", levels = prep$levels)
    check_same_variables(testPrep$x, varNames, !is.null(colnames(prep$x)), "xTest", "`x`")
    test <- list(x = testPrep$x, n = nrow(testPrep$x))
    if (!is.null(yTest)) {
      if (!is.numeric(yTest) || length(yTest) != test$n || any(!is.finite(yTest)))
        stop_arg("yTest", "must give one finite value to each of the %d test samples.", test$n)
    }
  } else if (!is.null(yTest)) {
    stop_arg("xTest", "is needed with `yTest`.")
  }
  testCount <- if (is.null(test)) 0L else test$n

  # a node counts repeated draws, so a tree over sampleSize draws has at most 2 sampleSize - 1 nodes
  capacity <- 2 * sampleSize + 1
  storedTrees <- if (keepForest) trees else 1L
  check_size(capacity * storedTrees, "the stored forest (node slots x trees)")
  # SNP columns travel as genotype codes, a byte each and read in place, wherever every value
  # is 0, 1 or 2 (they may fill a long vector); anything else as doubles
  codes <- if (all(prep$catCount == 1L) && getOption("quorvel.genotypeCodes", TRUE))
    prepared_codes(prep)
  if (is.null(codes)) check_size(as.double(n) * varCount, "the predictors of this many samples")
  if (proximity) check_size(as.double(n) * (n + testCount), "a proximity matrix of this many samples")
  if (keepInBag) check_size(as.double(n) * trees, "the in-bag record of this many samples and trees")
  if (importance && casewiseImportance)
    check_size(as.double(varCount) * n, "casewise importance of this many samples and variables")
  if (!is.null(test)) check_size(as.double(testCount) * varCount, "the test set")
  capacity <- as.integer(capacity)
  predictors <- if (is.null(codes)) sample_major(prep$x) else codes
  args <- list(
    response = as.double(y),
    regDims = as.integer(c(n, varCount)), sampleDraws = sampleSize,
    nodeSizeLimit = nodeSize, nodeCapacity = capacity, ntree = trees,
    varsPerSplit = as.integer(varsPerSplit),
    importanceOptions = as.integer(c(importance, casewiseImportance, permutations)),
    catCount = as.integer(prep$catCount), maxCategories = as.integer(max(prep$catCount)),
    traceInterval = as.integer(interval), withProximity = as.integer(proximity),
    oobOnlyProximity = as.integer(oobProximity), biasCorrectionOn = as.integer(biasCorrection),
    oobPrediction = double(n), importance = double(2 * varCount),
    casewiseImportance = double(if (importance && casewiseImportance) varCount * n else 1),
    importanceSE = double(varCount), proximity = double(if (proximity) n * n else 1),
    nodeCount = integer(trees), nodeState = integer(capacity * storedTrees),
    leftChild = integer(capacity * storedTrees), rightChild = integer(capacity * storedTrees),
    leafValue = double(capacity * storedTrees), splitVar = integer(capacity * storedTrees),
    splitValue = double(capacity * storedTrees), oobMse = double(trees),
    keepOptions = as.integer(c(keepForest, keepInBag)), withReplacement = as.integer(replace),
    hasTestSet = as.integer(!is.null(test)), testCount = testCount,
    testResponse = if (is.null(yTest)) double(max(1L, testCount)) else as.double(yTest),
    testLabelled = as.integer(!is.null(yTest)), testPrediction = double(max(1L, testCount)),
    testProximity = double(if (proximity && testCount) testCount * (testCount + n) else 1),
    testSetMse = double(trees), biasCoef = double(2), oobTimes = integer(n),
    inBagRecord = integer(if (keepInBag) n * trees else 1))
  out <- .Call(C_quorvelRegRF, predictors, if (is.null(test)) NULL else sample_major(test$x),
               args, as.integer(threads))
  if (any(out$nodeCount >= capacity))
    warning("some trees filled their node table and stopped growing early.", call. = FALSE)

  fit <- list(call = call, type = "regression", trees = trees,
              varsPerSplit = as.integer(varsPerSplit), nodeSize = nodeSize, variables = varNames,
              autoVariables = varNames, xLinkedVariables = character(0),
              namedVariables = !is.null(colnames(prep$x)),
              catCount = as.integer(prep$catCount), levels = prep$levels, sampleSize = sampleSize,
              replace = replace, y = as.double(y),
              predicted = ifelse(out$oobTimes > 0, out$oobPrediction, NA_real_),
              oobTimes = out$oobTimes, mse = out$oobMse,
              rsq = 1 - out$oobMse / (mean((y - mean(y))^2)),
              biasCorrection = if (biasCorrection) out$biasCoef else NULL)
  impurity <- if (importance) out$importance[varCount + seq_len(varCount)] else out$importance[seq_len(varCount)]
  fit$importance <- list(impurity = setNames(impurity, varNames))
  if (importance) {
    fit$importance$permutation <- setNames(out$importance[seq_len(varCount)], varNames)
    fit$importance$permutationSE <- setNames(out$importanceSE, varNames)
    if (casewiseImportance)
      fit$importance$casewise <- matrix(out$casewiseImportance, varCount, n,
                                        dimnames = list(varNames, NULL))
  }
  if (proximity) fit$proximity <- matrix(out$proximity, n)
  if (keepInBag) fit$inBag <- matrix(out$inBagRecord, n, trees)
  if (!is.null(test)) {
    fit$test <- list(predicted = out$testPrediction,
                     y = if (is.null(yTest)) NULL else as.double(yTest))
    if (!is.null(yTest)) {
      fit$test$mse <- out$testSetMse
      fit$test$rsq <- 1 - out$testSetMse / mean((yTest - mean(yTest))^2)
    }
    if (proximity) fit$test$proximity <- matrix(out$testProximity, testCount)
  }
  if (keepForest) {
    cap <- out$nodeCapacity
    keep <- max(out$nodeCount)
    block <- function(v) as.vector(matrix(v, cap, trees)[seq_len(keep), , drop = FALSE])
    fit$forest <- list(nodeCapacity = as.integer(keep), nodeCount = out$nodeCount,
                       nodeState = block(out$nodeState), leftChild = block(out$leftChild),
                       rightChild = block(out$rightChild), leafValue = block(out$leafValue),
                       splitVar = block(out$splitVar), splitValue = block(out$splitValue),
                       maxCategories = out$maxCategories)
  }
  warn_fit(fit, nodeSize, sampleSize)
  class(fit) <- "snpForest"
  fit
}
