# Training a regression forest (regRF) through .C().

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
