# Training a regression forest (regRF) through .C().

boston <- MASS::Boston
boston_x <- t(as.matrix(boston[, 1:13]))
boston_y <- boston$medv

test_that("Boston housing gives the out-of-bag error a random forest usually reaches", {
  set.seed(1)
  fit <- reg_rf(boston_x, boston_y, ntree = 500L, varsPerSplit = 4L)
  mse <- fit$oobMse[500]
  explained <- 1 - mse / mean((boston_y - mean(boston_y))^2)
  expect_gt(mse, 7)
  expect_lt(mse, 14)
  expect_gt(explained, 0.83)
  expect_true(all(fit$oobTimes > 100))
})

test_that("the same seed gives the same forest and random state", {
  run <- function(seed) {
    set.seed(seed)
    list(fit = reg_rf(boston_x, boston_y, ntree = 15L,
                      importanceOptions = c(1L, 1L, 1L)), seed = .Random.seed)
  }
  expect_identical(run(4), run(4))
  expect_false(identical(run(4)$fit$splitValue, run(5)$fit$splitValue))
})

test_that("drawing every sample without replacement leaves nothing out of bag", {
  set.seed(2)
  fit <- reg_rf(boston_x[, 1:60], boston_y[1:60], ntree = 5L, withReplacement = 0L)
  expect_true(all(is.nan(fit$oobMse)))
  expect_identical(fit$oobTimes, integer(60))
  expect_identical(fit$oobPrediction, double(60))
})

test_that("bias correction maps only samples out of bag, and test predictions at the end", {
  n <- 80
  x <- boston_x[, 1:n]
  y <- boston_y[1:n]
  test <- boston_x[, 101:110]
  set.seed(3)
  plain <- reg_rf(x, y, ntree = 4L, sampleDraws = 75L, withReplacement = 0L, test = test)
  set.seed(3)
  fit <- reg_rf(x, y, ntree = 4L, sampleDraws = 75L, withReplacement = 0L, test = test,
                biasCorrectionOn = 1L)
  seen <- fit$oobTimes > 0
  expect_true(any(!seen))
  expect_identical(fit$oobPrediction[!seen], double(sum(!seen)))
  coef <- fit$biasCoef
  expect_identical(fit$oobPrediction[seen], coef[2] * plain$oobPrediction[seen] + coef[1])
  expect_identical(fit$testPrediction, coef[2] * plain$testPrediction + coef[1])
  line <- lm(y[seen] ~ plain$oobPrediction[seen])
  expect_equal(unname(coef(line)), coef)
  expect_equal(fit$oobMse[4], mean(residuals(line)^2))
})

test_that("an unlabelled test set is predicted from a clean start", {
  set.seed(5)
  fit <- reg_rf(boston_x[, 1:100], boston_y[1:100], ntree = 6L, test = boston_x[, 201:205],
                testPrediction = rep(NaN, 5), testSetMse = rep(-1, 6))
  expect_true(all(is.finite(fit$testPrediction)))
  expect_identical(fit$testSetMse, rep(-1, 6))
  again <- reg_forest(fit, boston_x[, 201:205])$meanPrediction
  expect_equal(again, fit$testPrediction)
})

test_that("regForest on the stored forest reproduces the test predictions of training", {
  set.seed(6)
  fit <- reg_rf(boston_x[, 1:300], boston_y[1:300], ntree = 40L, test = boston_x[, 301:350],
                testY = boston_y[301:350])
  expect_equal(reg_forest(fit, boston_x[, 301:350])$meanPrediction, fit$testPrediction)
  expect_equal(fit$testSetMse[40], mean((boston_y[301:350] - fit$testPrediction)^2))
})

test_that("permutation repeats, unused variables, and the matrix left as passed", {
  x <- rbind(boston_x[c(6, 13), 1:150], 3)   # a constant third variable never splits
  y <- boston_y[1:150]
  fits <- lapply(1:2, function(repeats) {
    set.seed(7)
    fit <- reg_rf(x, y, ntree = 10L, varsPerSplit = 2L,
                  importanceOptions = c(1L, 1L, repeats))
    list(fit = fit, draws = draws_since(7, 60000))
  })
  one <- fits[[1]]$fit
  two <- fits[[2]]$fit
  expect_identical(one$predictorMatrix, as.double(x))
  expect_identical(one$importance[3], 0)
  expect_identical(one$importanceSE[3], 0)
  expect_identical(one$importance[6], 0)       # node-impurity importance
  expect_gt(one$importance[1], 0)
  expect_gt(fits[[2]]$draws, fits[[1]]$draws)
  # the permutation draws end each tree: the first tree is the same, later trees move on
  expect_identical(one$oobMse[1], two$oobMse[1])
  expect_false(identical(one$oobMse[2:10], two$oobMse[2:10]))
  expect_false(identical(one$importance[1:2], two$importance[1:2]))
  expect_identical(matrix(one$casewiseImportance, 3)[3, ], double(150))
})

test_that("out-of-bag-only proximity counts pairs out of bag together", {
  n <- 40
  set.seed(8)
  fit <- reg_rf(boston_x[, 1:n], boston_y[1:n], ntree = 3L, sampleDraws = 36L,
                withReplacement = 0L, withProximity = 1L, oobOnlyProximity = 1L,
                keepOptions = c(1L, 1L))
  p <- matrix(fit$proximity, n)
  bag <- matrix(fit$inBagRecord, n)
  together <- (1 - bag) %*% t(1 - bag)
  expect_identical(diag(p), rep(1, n))
  expect_true(all(p[together == 0 & row(p) != col(p)] == 0))
  expect_true(any(p[row(p) != col(p)] > 0))
})

test_that("the progress table with and without a test set", {
  set.seed(9)
  out <- NULL
  text <- capture.output(out <- reg_rf(boston_x[, 1:100], boston_y[1:100], ntree = 4L,
                                       traceInterval = 2L))
  expect_identical(text[1:2], c("     |      Out-of-bag   |", "Tree |      MSE  %Var(y) |"))
  expect_match(text[3:4], "^   [24] \\| [ .0-9e+]{8} [ .0-9]{8} \\|$")
  expect_identical(sprintf("%4d | %8.4g %8.2f |", 4L, out$oobMse[4],
                           out$oobMse[4] * 100 / (mean((boston_y[1:100] - mean(boston_y[1:100]))^2))),
                   text[4])

  set.seed(9)
  text <- capture.output(invisible(reg_rf(boston_x[, 1:100], boston_y[1:100], ntree = 2L,
                                          traceInterval = 2L, test = boston_x[, 101:120],
                                          testY = boston_y[101:120])))
  expect_identical(text[1:2], c("     |      Out-of-bag   |       Test set    |",
                                "Tree |      MSE  %Var(y) |      MSE  %Var(y) |"))
  expect_match(text[3], "^   2 \\|.{19}\\|.{19}\\|$")

  set.seed(9)
  silent <- NULL
  expect_silent(silent <- reg_rf(boston_x[, 1:50], boston_y[1:50], ntree = 3L))
  expect_identical(silent$traceInterval, 4L)
})

test_that("inputs the native code would mishandle give clear errors", {
  x <- boston_x[, 1:40]
  y <- boston_y[1:40]
  expect_error(reg_rf(x, y, ntree = 2L, withReplacement = 0L, sampleDraws = 41L),
               "41 draws per tree are not possible from 40 samples without replacement")
  expect_error(reg_rf(x, y, ntree = 2L, varsPerSplit = 14L), "must be 1..13")
  expect_error(reg_rf(x, y, ntree = 2L, nodeCapacity = 0L), "node capacity must be at least 1")
  coded <- x
  coded[4, ] <- rep(1:3, length.out = 40)
  coded[4, 7] <- 5
  expect_error(reg_rf(coded, y, ntree = 2L, catCount = c(1L, 1L, 1L, 3L, rep(1L, 9))),
               "sample 7 has value 5 for categorical variable 4")
  expect_error(reg_rf(x, y, ntree = 2L, catCount = c(40L, rep(1L, 12))), "variable 1 has 40 categories")
})
