# Regression forests: the setting of a call, the arrays regRF takes and the fit made of what
# it returns.

grow_regression <- function(data, options, s = reg_setting(data, options)) {
  args <- call_args(data, options, s)
  # the genotypes as codes (a fileset's .bed mapped for the call and read in place), or doubles
  source <- if (is.null(s$codes)) native_source("doubles", sample_major(s$prep$x))
            else store_source(s$codes)
  out <- .Call(C_quorvelGrow, args, "regression", source, reg_test_source(s), NULL,
               as.integer(options$threads), NULL)
  fit_result(out, args, s, data, options)
}

# The test set of a settled regression call as its source: doubles, sample-major, a missing
# call (code 3) as not-a-number.
reg_test_source <- function(s) {
  testX <- if (is.null(s$test)) NULL else sample_major(s$test$x)
  if (isTRUE(s$prep$keepMissing) && is.raw(s$test$x)) testX[testX == 3] <- NaN
  native_source("doubles", testX)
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
  # the SNPs as codes alone (a fileset's from the .bed in place, the X-linked counts after
  # them), or doubles
  s$codes <- column_store(prep, threads = options$threads, alone = TRUE)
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
    importanceOptions = packed_options("importanceOptions",
                                       importance = isTRUE(options$importance),
                                       casewise = options$casewiseImportance,
                                       permutations = options$permutations),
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
    keepOptions = packed_options("keepOptions", keepForest = options$keepForest,
                                 keepInBag = options$keepInBag),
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
