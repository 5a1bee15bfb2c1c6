# What both families owe through .C() (classRF with classForest, regRF with regForest): one
# body per behaviour, run over a table of cases of the two (native_families in helper-native.R).

# The stored forest's answer for a test set against the training's.
expect_replayed <- function(stored, fit, family) {
  f <- native_families[[family]]
  if (f$exact) expect_identical(stored, f$trained(fit), label = family)
  else expect_equal(stored, f$trained(fit), label = family)
}

test_that("the same seed gives the same forest and random state, another seed another", {
  cases <- list(
    list(family = "classification", args = list(ntree = 20L)),
    list(family = "classification",
         args = list(ntree = 20L, options = list(withImportance = 1L, withCasewiseImportance = 1L))),
    list(family = "regression", args = list(ntree = 15L, importanceOptions = c(1L, 1L, 1L))))
  for (case in cases) {
    f <- native_families[[case$family]]
    run <- function(seed) {
      set.seed(seed)
      list(fit = do.call(f$grow, c(list(f$x, f$y), case$args)), seed = .Random.seed)
    }
    a <- run(7)
    expect_identical(run(7), a, label = case$family)
    expect_false(identical(a$fit$splitValue, run(8)$fit$splitValue), label = case$family)
  }
})

test_that("the stored forest reproduces the test predictions of training", {
  # treesPerSample: what each sample's predictions add up to (a vote per tree); testError: the
  # test error trace's last entries, from the final test predictions
  cases <- list(
    list(family = "classification", train = seq(1, 150, by = 2), test = seq(2, 150, by = 2),
         ntree = 50L, seed = 2,
         treesPerSample = function(votes) colSums(matrix(votes, 3)),
         testError = function(fit, y) {
           wrong <- fit$testPrediction != y
           list(matrix(fit$testErrorTrace, 4)[, fit$ntree], c(mean(wrong), tapply(wrong, y, mean)))
         }),
    list(family = "regression", train = 1:300, test = 301:350, ntree = 40L, seed = 6,
         treesPerSample = NULL,
         testError = function(fit, y)
           list(fit$testSetMse[fit$ntree], mean((y - fit$testPrediction)^2))))
  for (case in cases) {
    f <- native_families[[case$family]]
    set.seed(case$seed)
    fit <- f$grow(f$x[, case$train], f$y[case$train], ntree = case$ntree,
                  test = f$x[, case$test], testY = f$y[case$test])
    stored <- f$stored(fit, f$x[, case$test])
    expect_replayed(stored, fit, case$family)
    error <- case$testError(fit, f$y[case$test])
    expect_equal(error[[1]], unname(error[[2]]), label = case$family)
    if (!is.null(case$treesPerSample)) {
      expect_true(all(stored == round(stored)))
      expect_identical(case$treesPerSample(stored), rep(as.double(case$ntree), length(case$test)))
    }
  }
})

test_that("an unlabelled test set is predicted from a clean start, its error trace left as passed", {
  # start: the test outputs filled before the call
  cases <- list(
    list(family = "classification", train = seq(1, 150, by = 2), test = 2:6,
         start = list(testVotes = rep(NaN, 15), testErrorTrace = rep(-1, 4 * 6)),
         trace = "testErrorTrace"),
    list(family = "regression", train = 1:100, test = 201:205,
         start = list(testPrediction = rep(NaN, 5), testSetMse = rep(-1, 6)),
         trace = "testSetMse"))
  for (case in cases) {
    f <- native_families[[case$family]]
    set.seed(5)
    fit <- do.call(f$grow, c(list(f$x[, case$train], f$y[case$train], ntree = 6L,
                                  test = f$x[, case$test]), case$start))
    expect_true(all(is.finite(f$trained(fit))), label = case$family)
    expect_identical(fit[[case$trace]], case$start[[case$trace]], label = case$family)
    expect_replayed(f$stored(fit, f$x[, case$test]), fit, case$family)
  }
})

test_that("the progress table with and without a labelled test set, and silence without one", {
  # line: the expected line of tree t from the fit's error trace (y: the training responses)
  classLine <- function(fit, t, y) {
    e <- 100 * matrix(fit$oobErrorTrace, 4)[, t]
    sprintf("%5d: %6.2f%%%s", t, e[1], paste(sprintf("%6.2f%%", e[-1]), collapse = ""))
  }
  regLine <- function(fit, t, y)
    sprintf("%4d | %8.4g %8.2f |", t, fit$oobMse[t], fit$oobMse[t] * 100 / mean((y - mean(y))^2))
  cases <- list(
    list(family = "classification", seed = 12, train = 1:150,
         args = list(ntree = 25L, options = list(traceInterval = 10L)),
         header = "ntree      OOB      1      2      3", trees = c(10, 20), line = classLine,
         pattern = "^ {3}[12]0: [ 0-9.]{6}%([ 0-9.]{6}%){3}$"),
    list(family = "classification", seed = 12, train = 1:150, test = c(1:4, 51:54, 101:104),
         args = list(ntree = 5L, options = list(traceInterval = 5L)),
         header = "ntree      OOB      1      2      3|    Test      1      2      3", trees = 5,
         pattern = "^    5: [ 0-9.]{6}%([ 0-9.]{6}%){3}\\| ([ 0-9.]{6}%){4}$"),
    list(family = "classification", seed = 12, train = 1:150, args = list(ntree = 5L)),
    list(family = "regression", seed = 9, train = 1:100, args = list(ntree = 4L, traceInterval = 2L),
         header = c("     |      Out-of-bag   |", "Tree |      MSE  %Var(y) |"), trees = c(2, 4),
         line = regLine, pattern = "^   [24] \\| [ .0-9e+]{8} [ .0-9]{8} \\|$"),
    list(family = "regression", seed = 9, train = 1:100, test = 101:120,
         args = list(ntree = 2L, traceInterval = 2L),
         header = c("     |      Out-of-bag   |       Test set    |",
                    "Tree |      MSE  %Var(y) |      MSE  %Var(y) |"), trees = 2,
         pattern = "^   2 \\|.{19}\\|.{19}\\|$"),
    # regRF reports the interval it used: past the last tree
    list(family = "regression", seed = 9, train = 1:50, args = list(ntree = 3L), interval = 4L))
  for (case in cases) {
    f <- native_families[[case$family]]
    label <- sprintf("%s, %d trees", case$family, case$args$ntree)
    grow <- function() do.call(f$grow, c(list(f$x[, case$train], f$y[case$train]), case$args,
                                         if (!is.null(case$test))
                                           list(test = f$x[, case$test], testY = f$y[case$test])))
    set.seed(case$seed)
    fit <- NULL
    if (is.null(case$header)) {
      expect_silent(fit <- grow())
      if (!is.null(case$interval)) expect_identical(fit$traceInterval, case$interval)
      next
    }
    text <- capture.output(fit <- grow())
    rows <- length(case$header) + seq_along(case$trees)
    expect_identical(text[seq_along(case$header)], case$header, label = label)
    expect_length(text, max(rows))
    expect_match(text[rows], case$pattern, label = label)
    expect_identical(unique(nchar(text)), nchar(case$header[1]), label = label)
    if (!is.null(case$line))
      expect_identical(text[rows], vapply(case$trees, case$line, "", fit = fit,
                                          y = f$y[case$train]), label = label)
  }
})

test_that("inputs the native code would mishandle give clear errors", {
  coded <- boston_x[, 1:40]
  coded[4, ] <- rep(1:3, length.out = 40)
  coded[4, 7] <- 5
  cases <- list(
    list("classification", args = list(ntree = 2L, sampleStratum = rep(1L, 150),
                                       options = list(syntheticClass = 1L, stratified = 1L)),
         error = "stratified sampling cannot be combined with the synthetic class"),
    list("classification", x = matrix(1, 2, 20), y = rep(1:2, 10), args = list(ntree = 2L),
         error = "every predictor takes a single value"),
    list("classification", y = replace(iris_y, 3, 4L), args = list(classCount = 3L, ntree = 2L),
         error = "sample 3 has class 4"),
    list("classification", x = iris_x[1:2, ], args = list(pairs = iris_x[1:3, ], ntree = 2L),
         error = "odd number of columns"),
    list("classification", args = list(ntree = 2L, catCount = c(3L, 1L, 1L, 1L)),
         error = "categorical variable 1"),
    list("classification", args = list(ntree = 2L, nodeCapacity = 2L), error = "at least 3"),
    list("classification", args = list(ntree = 2L, varsPerSplit = 5L), error = "1..4"),
    list("regression", args = list(ntree = 2L, withReplacement = 0L, sampleDraws = 41L),
         error = "41 draws per tree are not possible from 40 samples without replacement"),
    list("regression", args = list(ntree = 2L, varsPerSplit = 14L), error = "must be 1..13"),
    list("regression", args = list(ntree = 2L, nodeCapacity = 0L),
         error = "node capacity must be at least 1"),
    list("regression", x = coded, args = list(ntree = 2L, catCount = c(1L, 1L, 1L, 3L, rep(1L, 9))),
         error = "sample 7 has value 5 for categorical variable 4"),
    list("regression", args = list(ntree = 2L, catCount = c(40L, rep(1L, 12))),
         error = "variable 1 has 40 categories"))
  for (case in cases) {
    f <- native_families[[case[[1]]]]
    # regression's cases train on its first 40 samples
    samples <- if (case[[1]] == "regression") 1:40 else seq_along(f$y)
    x <- if (is.null(case$x)) f$x[, samples] else case$x
    y <- if (is.null(case$y)) f$y[samples] else case$y
    expect_error(do.call(f$grow, c(list(x, y), case$args)), case$error, label = case$error)
  }
})
