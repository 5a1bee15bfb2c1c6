# Training a classification forest (classRF) through .C().

test_that("iris gives an out-of-bag error of a few per cent", {
  set.seed(1)
  fit <- class_rf(iris_x, iris_y, ntree = 500L, varsPerSplit = 2L,
                  options = list(storeInBag = 1L))
  trace <- matrix(fit$oobErrorTrace, 4)
  expect_gt(trace[1, 500], 0.01)
  expect_lt(trace[1, 500], 0.09)
  expect_true(all(fit$nodeCount >= 3))
  expect_true(all(fit$oobPrediction %in% 1:3))
  expect_identical(sum(fit$oobVotes), sum(1L - fit$inBagRecord))
})

test_that("a causal SNP leads the mean Gini decrease of a case/control study with X pairs", {
  sim <- simulate_snps(n = 300, autoCount = 20, xCount = 4, seed = 3)
  set.seed(11)
  fit <- class_rf(sim$auto, sim$label, pairs = sim$pairs, ntree = 200L, varsPerSplit = 5L)
  gini <- fit$importance[1:24]
  expect_true(which.max(gini) %in% c(1, 21))
  expect_gt(min(gini[c(1, 21)]), median(gini))
})

test_that("the unsupervised mode trains real against synthetic samples", {
  n <- 40
  x <- iris_x[, seq(1, 150, length.out = n)]
  set.seed(4)
  fit <- class_rf(cbind(x, x), c(rep(1L, n), rep(2L, n)), classCount = 1L, ntree = 30L,
                  options = list(syntheticClass = 1L, withProximity = 1L, storeInBag = 1L))
  expect_length(fit$oobPrediction, 2 * n)
  expect_length(fit$oobErrorTrace, 3 * 30)   # classCount 1 is taken as 2
  p <- matrix(fit$proximity, n)
  expect_identical(diag(p), rep(1, n))
  expect_identical(p, t(p))
  expect_length(fit$inBagRecord, n * 30)
  expect_true(all(fit$inBagRecord %in% 0:1))
})

test_that("stratified sampling draws the given number from every stratum", {
  strata <- rep(1:3, each = 50)
  for (replace in 0:1) {
    set.seed(6)
    fit <- class_rf(iris_x, iris_y, ntree = 10L, sampleDraws = c(10L, 20L, 5L),
                    sampleStratum = strata,
                    options = list(stratified = 1L, withReplacement = replace, storeInBag = 1L))
    bag <- matrix(fit$inBagRecord, 150)
    perStratum <- apply(bag, 2, function(b) tapply(b, strata, sum))
    if (replace == 0) expect_true(all(perStratum == c(10, 20, 5)))
    else expect_true(all(perStratum <= c(10, 20, 5) & perStratum >= 1))
  }
})

test_that("with storeForest off the first block holds the last tree", {
  set.seed(9)
  all <- class_rf(iris_x, iris_y, ntree = 3L)
  set.seed(9)
  last <- class_rf(iris_x, iris_y, ntree = 3L, options = list(storeForest = 0L),
                   nodeState = integer(301), splitVar = integer(301),
                   childMap = integer(602), leafClass = integer(301), splitValue = double(301))
  block <- 2 * 301 + seq_len(301)
  expect_identical(last$nodeCount, all$nodeCount)
  expect_identical(last$nodeState, all$nodeState[block])
  expect_identical(last$splitValue, all$splitValue[block])
  expect_identical(last$childMap, all$childMap[c(2 * 2 * 301 + seq_len(602))])
  expect_identical(last$oobErrorTrace, all$oobErrorTrace)
})

test_that("only one class with weight fails after 31 attempts, storing no random state", {
  set.seed(10)
  before <- .Random.seed
  expect_error(class_rf(iris_x, iris_y, ntree = 2L, weightsGiven = 1L,
                        classWeight = c(1, 0, 0)),
               "Still have fewer than two classes in the in-bag sample after 30 attempts.",
               fixed = TRUE)
  expect_identical(.Random.seed, before)
})
