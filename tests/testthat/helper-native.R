# Calling the native routines of the installed library through .C().

native <- function(routine, ...) .C(routine, ..., NAOK = TRUE, PACKAGE = "quorvel")

fixture_cases <- function(entry) {
  readRDS(test_path("fixtures", paste0(entry, ".rds")))
}

# Replays one reference case: returns the outputs, the error message (or NULL), the printed
# text and the random state after the call.
replay_case <- function(case) {
  set.seed(case$rng_seed)
  error <- NULL
  text <- capture.output(
    out <- tryCatch(do.call(native, c(list(case$entry), case$args)),
                    error = function(e) { error <<- conditionMessage(e); NULL })
  )
  text <- if (length(text)) paste0(paste(text, collapse = "\n"), "\n") else ""
  list(out = out, error = error, text = text, seed = .Random.seed)
}

# The uniforms R's generator gives after set.seed(seed), skipping the first `skip`.
uniforms_after <- function(seed, count, skip = 0) {
  set.seed(seed)
  if (skip > 0) runif(skip)
  runif(count)
}

# .Random.seed after set.seed(seed) and `draws` uniforms.
seed_after_draws <- function(seed, draws) {
  set.seed(seed)
  if (draws > 0) runif(draws)
  .Random.seed
}

# Arguments of classRF for training samples x (variables in rows, one sample per column) and
# X-linked pair columns `pairs` (two rows per SNP), labels 1..classCount; `...` overrides any
# argument or option by name.
class_rf_args <- function(x, labels, pairs = NULL, classCount = max(labels), ntree = 10L,
                          varsPerSplit = NULL, catCount = NULL, test = NULL, testPairs = NULL,
                          testLabels = NULL, options = list(), ...) {
  x <- as.matrix(x)
  autoCount <- nrow(x)
  if (is.null(pairs)) pairs <- matrix(0, 0, ncol(x))
  pairColumnCount <- nrow(pairs)
  varCount <- autoCount + pairColumnCount %/% 2
  opt <- list(syntheticClass = 0L, withImportance = 0L, withCasewiseImportance = 0L,
              withProximity = 0L, oobOnlyProximity = 0L, traceInterval = 0L,
              storeForest = 1L, withReplacement = 1L, stratified = 0L, storeInBag = 0L)
  opt[names(options)] <- options
  opt <- as.integer(unlist(opt))
  # with the synthetic class the caller passes real and synthetic sample blocks
  realCount <- if (opt[1]) ncol(x) %/% 2L else ncol(x)
  sampleCount <- ncol(x)
  cc <- max(2L, as.integer(classCount))
  if (is.null(catCount)) catCount <- rep(1L, varCount)
  if (is.null(varsPerSplit)) varsPerSplit <- max(1L, floor(sqrt(varCount)))
  nodeCapacity <- 2L * sampleCount + 1L
  hasTest <- !is.null(test)
  testCount <- if (hasTest) ncol(test) else 0L
  if (hasTest && is.null(testPairs)) testPairs <- matrix(0, pairColumnCount, testCount)
  args <- list(
    autoMatrix = as.double(x), pairMatrix = as.double(pairs),
    genotypeDims = as.integer(c(autoCount, pairColumnCount, realCount)),
    classLabel = as.integer(labels), classCount = as.integer(classCount),
    catCount = as.integer(catCount), maxCategories = as.integer(max(catCount)),
    sampleDraws = as.integer(sampleCount), sampleStratum = integer(realCount),
    trainOptions = opt, ntree = as.integer(ntree), varsPerSplit = as.integer(varsPerSplit),
    weightsGiven = 0L, classWeight = double(cc), classCutoff = rep(1 / cc, cc),
    nodeSizeLimit = 1L, oobPrediction = integer(sampleCount),
    oobVotes = integer(cc * sampleCount),
    proximity = double(if (opt[4]) realCount^2 else 1),
    importance = double(varCount * (cc + 2)), importanceSE = double(varCount * (cc + 1)),
    casewiseImportance = double(varCount * sampleCount), nodeCapacity = nodeCapacity,
    nodeCount = integer(ntree), nodeState = integer(nodeCapacity * ntree),
    splitVar = integer(nodeCapacity * ntree), childMap = integer(2 * nodeCapacity * ntree),
    leafClass = integer(nodeCapacity * ntree), splitValue = double(nodeCapacity * ntree),
    oobErrorTrace = double((cc + 1) * ntree), hasTestSet = as.integer(hasTest),
    testAutoMatrix = if (hasTest) as.double(test) else double(0),
    testPairMatrix = if (hasTest) as.double(testPairs) else double(0),
    testGenotypeDims = as.integer(c(autoCount, pairColumnCount)),
    testLabel = if (is.null(testLabels)) integer(max(1, testCount)) else as.integer(testLabels),
    testCount = as.integer(testCount), testVotes = double(cc * max(1, testCount)),
    testPrediction = integer(max(1, testCount)), testLabelled = as.integer(!is.null(testLabels)),
    testProximity = double(max(1, testCount * (testCount + realCount))),
    testErrorTrace = double((cc + 1) * ntree), inBagRecord = integer(realCount * ntree))
  overrides <- list(...)
  args[names(overrides)] <- overrides
  args
}

class_rf <- function(...) do.call(native, c(list("classRF"), class_rf_args(...)))

# classForest on the forest that classRF returned in `fit`, for samples x (and pairs).
class_forest <- function(fit, x, pairs = NULL, keepTreePrediction = 0L, withProximity = 0L,
                         keepTerminalNodes = 0L, proximity = NULL) {
  x <- as.matrix(x)
  if (is.null(pairs)) pairs <- matrix(0, 0, ncol(x))
  n <- ncol(x)
  cc <- length(fit$classCutoff)
  ntree <- fit$ntree
  native("classForest", as.integer(c(nrow(x), nrow(pairs), n)), as.double(x), as.double(pairs),
         as.integer(cc), fit$maxCategories, fit$nodeCapacity, ntree, fit$splitValue, 0,
         fit$classCutoff, classVotes = double(cc * n), fit$childMap, fit$nodeState,
         fit$catCount, fit$leafClass,
         treePrediction = integer(if (keepTreePrediction) n * ntree else n),
         predictedClass = integer(n), fit$splitVar,
         terminalNode = integer(if (keepTerminalNodes) n * ntree else n), fit$nodeCount,
         as.integer(keepTreePrediction), as.integer(withProximity),
         proximity = if (is.null(proximity)) double(n * n) else as.double(proximity),
         as.integer(keepTerminalNodes))
}

# Arguments of regRF for predictors x (variables in rows, one sample per column).
reg_rf_args <- function(x, y, ntree = 10L, varsPerSplit = NULL, catCount = NULL,
                        test = NULL, testY = NULL, ...) {
  x <- as.matrix(x)
  varCount <- nrow(x)
  n <- ncol(x)
  if (is.null(catCount)) catCount <- rep(1L, varCount)
  if (is.null(varsPerSplit)) varsPerSplit <- max(1L, floor(varCount / 3))
  nodeCapacity <- 2L * n + 1L
  hasTest <- !is.null(test)
  testCount <- if (hasTest) ncol(test) else 0L
  args <- list(
    predictorMatrix = as.double(x), response = as.double(y),
    regDims = as.integer(c(n, varCount)), sampleDraws = as.integer(n), nodeSizeLimit = 5L,
    nodeCapacity = nodeCapacity, ntree = as.integer(ntree),
    varsPerSplit = as.integer(varsPerSplit), importanceOptions = c(0L, 0L, 1L),
    catCount = as.integer(catCount), maxCategories = as.integer(max(catCount)),
    traceInterval = 0L, withProximity = 0L, oobOnlyProximity = 0L, biasCorrectionOn = 0L,
    oobPrediction = double(n), importance = double(2 * varCount),
    casewiseImportance = double(varCount * n), importanceSE = double(varCount),
    proximity = double(n * n), nodeCount = integer(ntree),
    nodeState = integer(nodeCapacity * ntree), leftChild = integer(nodeCapacity * ntree),
    rightChild = integer(nodeCapacity * ntree), leafValue = double(nodeCapacity * ntree),
    splitVar = integer(nodeCapacity * ntree), splitValue = double(nodeCapacity * ntree),
    oobMse = double(ntree), keepOptions = c(1L, 0L), withReplacement = 1L,
    hasTestSet = as.integer(hasTest), testPredictorMatrix = if (hasTest) as.double(test) else 0,
    testCount = as.integer(testCount),
    testResponse = if (is.null(testY)) double(max(1, testCount)) else as.double(testY),
    testLabelled = as.integer(!is.null(testY)), testPrediction = double(max(1, testCount)),
    testProximity = double(max(1, testCount * (testCount + n))), testSetMse = double(ntree),
    biasCoef = double(2), oobTimes = integer(n), inBagRecord = integer(n * ntree))
  overrides <- list(...)
  args[names(overrides)] <- overrides
  args
}

reg_rf <- function(...) do.call(native, c(list("regRF"), reg_rf_args(...)))

# regForest on the forest that regRF returned in `fit`, for samples x.
reg_forest <- function(fit, x, keepTreePrediction = 0L, withProximity = 0L,
                       keepTerminalNodes = 0L, meanPrediction = NULL, proximity = NULL) {
  x <- as.matrix(x)
  n <- ncol(x)
  ntree <- fit$ntree
  native("regForest", as.double(x),
         meanPrediction = if (is.null(meanPrediction)) double(n) else as.double(meanPrediction),
         nrow(x), n, ntree, fit$leftChild, fit$rightChild, fit$nodeState, fit$nodeCapacity,
         fit$splitValue, fit$leafValue, fit$splitVar, fit$nodeCount, fit$catCount,
         fit$maxCategories, as.integer(keepTreePrediction),
         perTreePrediction = double(n * ntree), as.integer(withProximity),
         proximity = if (is.null(proximity)) double(n * n) else as.double(proximity),
         as.integer(keepTerminalNodes),
         terminalNode = integer(if (keepTerminalNodes) n * ntree else n))
}

# The data sets the .C() tests train on: iris for classification (variables in rows, labels
# 1..3) and Boston housing for regression.
iris_x <- t(as.matrix(iris[, 1:4]))
iris_y <- as.integer(iris$Species)
boston_x <- t(as.matrix(MASS::Boston[, 1:13]))
boston_y <- MASS::Boston$medv

# The two families through .C(), for tests that run one body over both: the data, training
# (the test set's response named alike) and what the stored forest and the training give for
# a test set (votes, mean predictions): the same bits (exact) in classification, equal to
# rounding in regression, whose training keeps a running mean of the trees where the stored
# forest makes one sum divided once.
native_families <- list(
  classification = list(
    x = iris_x, y = iris_y, exact = TRUE,
    grow = function(x, y, ..., test = NULL, testY = NULL)
      class_rf(x, y, ..., test = test, testLabels = testY),
    stored = function(fit, x) class_forest(fit, x)$classVotes,
    trained = function(fit) fit$testVotes),
  regression = list(
    x = boston_x, y = boston_y, exact = FALSE,
    grow = function(x, y, ..., test = NULL, testY = NULL)
      reg_rf(x, y, ..., test = test, testY = testY),
    stored = function(fit, x) reg_forest(fit, x)$meanPrediction,
    trained = function(fit) fit$testPrediction))

# Number of uniforms drawn since set.seed(seed), judged from the current .Random.seed.
draws_since <- function(seed, limit = 20000) {
  state <- .Random.seed
  set.seed(seed)
  for (k in 0:limit) {
    if (identical(.Random.seed, state)) return(k)
    runif(1)
  }
  NA_integer_
}

# A simulated case/control study: SNP allele counts (0/1/2) and X-linked SNPs as allele-copy
# pairs, males hemizygous; the first autosomal SNP and the first X-linked SNP are causal.
simulate_snps <- function(n = 200, autoCount = 20, xCount = 4, seed = 1) {
  set.seed(seed)
  freq <- runif(autoCount + xCount, 0.2, 0.5)
  auto <- sapply(seq_len(autoCount), function(j) rbinom(n, 2, freq[j]))
  male <- rbinom(n, 1, 0.5) == 1
  pairs <- matrix(0, n, 2 * xCount)
  for (s in seq_len(xCount)) {
    a <- rbinom(n, 1, freq[autoCount + s])
    b <- ifelse(male, a, rbinom(n, 1, freq[autoCount + s]))
    pairs[, 2 * s - 1] <- a
    pairs[, 2 * s] <- b
  }
  risk <- -1.5 + 1.4 * auto[, 1] + 1.0 * (pairs[, 1] + pairs[, 2])
  label <- 1L + rbinom(n, 1, plogis(risk))
  list(auto = t(auto), pairs = t(pairs), label = label)
}

# Bit-for-bit equality: doubles compared by their bits (NaN payloads, signed zeros included).
expect_bitwise <- function(object, expected, label = NULL) {
  act <- quasi_label(rlang::enquo(object), label, arg = "object")
  same <- identical(act$val, expected, num.eq = FALSE)
  expect(same, sprintf("%s is not bit for bit the expected value.\n%s", act$lab,
                       paste(waldo::compare(act$val, expected), collapse = "\n")))
  invisible(act$val)
}

# A temporary directory removed when the calling test ends.
withr_tempdir <- function(env = parent.frame()) {
  dir <- tempfile("quorvel-")
  dir.create(dir)
  do.call(on.exit, list(substitute(unlink(dir, recursive = TRUE), list(dir = dir)), add = TRUE),
          envir = env)
  dir
}
