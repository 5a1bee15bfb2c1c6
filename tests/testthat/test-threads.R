# Threads give exactly the one-thread results; the golden test replays the whole table on three.

# Everything a prediction returns, and the random state it leaves (the X-linked coins).
predict_all <- function(fit, ..., seed = 5) {
  set.seed(seed)
  out <- predict(fit, ..., perTree = TRUE, nodes = TRUE, proximity = TRUE)
  list(out = out, seed = .Random.seed)
}

test_that("predict() on several threads gives the one-thread answer in both families", {
  set.seed(12)
  s <- simulateSnpStudy(260, 40, 6)
  train <- 1:160; new <- 161:260
  xl <- function(rows) lapply(s$xLinked, function(m) m[rows, ])
  df <- data.frame(s$genotypes, site = factor(sample(c("a", "b", "c", "d"), 260, TRUE)),
                   age = round(rnorm(260, 50, 9)))
  set.seed(3); cls <- snpForest(s$genotypes[train, ], s$status[train], xLinked = xl(train), trees = 70)
  set.seed(3); mixed <- snpForest(df[train, ], s$status[train], trees = 20)   # categorical splits
  set.seed(3); reg <- snpForest(df[train, -1], df[train, 1] + rnorm(160), trees = 30)
  set.seed(3); regCodes <- snpForest(s$genotypes[train, -1], s$genotypes[train, 1] + rnorm(160),
                                     trees = 30)
  # the trees run over blocks of samples: 2 and 7 threads split 100 samples unevenly
  for (threads in c(2L, 7L)) {
    one <- predict_all(cls, s$genotypes[new, ], xLinked = xl(new), type = "votes")
    expect_identical(predict_all(cls, s$genotypes[new, ], xLinked = xl(new), type = "votes",
                                 threads = threads), one)
    expect_identical(predict_all(mixed, df[new, ], type = "prob", threads = threads),
                     predict_all(mixed, df[new, ], type = "prob"))
    expect_identical(predict_all(reg, df[new, -1], threads = threads),
                     predict_all(reg, df[new, -1]))
    expect_identical(predict_all(regCodes, s$genotypes[new, -1], threads = threads),
                     predict_all(regCodes, s$genotypes[new, -1]))
  }
  # the doubles path too
  old <- options(quorvel.genotypeCodes = FALSE)
  on.exit(options(old))
  expect_identical(predict_all(cls, s$genotypes[new, ], xLinked = xl(new), type = "votes",
                               threads = 4L), one)
})

test_that("a regression prediction adds its trees in tree order on any number of threads", {
  # three one-leaf trees: 1 + 1e16 - 1e16 is 0 in this order and 1 in others
  n <- 300L
  stump <- list(ntree = 3L, leftChild = integer(3), rightChild = integer(3),
                nodeState = rep(-1L, 3), nodeCapacity = 1L, splitValue = double(3),
                leafValue = c(1, 1e16, -1e16), splitVar = integer(3), nodeCount = rep(1L, 3),
                catCount = 1L, maxCategories = 1L)
  x <- matrix(0, 1, n)
  expect_identical(reg_forest(stump, x)$meanPrediction, double(n))
  args <- list(meanPrediction = double(n), varCount = 1L, sampleCount = n, ntree = 3L,
               leftChild = stump$leftChild, rightChild = stump$rightChild,
               nodeState = stump$nodeState, nodeCapacity = 1L, splitValue = stump$splitValue,
               leafValue = stump$leafValue, splitVar = stump$splitVar,
               nodeCount = stump$nodeCount, catCount = 1L, maxCategories = 1L,
               keepTreePrediction = 1L, perTreePrediction = double(3 * n), withProximity = 0L,
               proximity = double(1), keepTerminalNodes = 0L, terminalNode = integer(n))
  for (threads in c(1L, 4L)) {
    out <- .Call(quorvel:::C_quorvelPredict, args, "regression",
                 quorvel:::native_source("doubles", as.double(x)), threads)
    expect_identical(out$meanPrediction, double(n))
    expect_identical(out$perTreePrediction, rep(c(1, 1e16, -1e16), each = n))
  }
})

test_that("predict() takes one whole number of threads from 1 to 64", {
  set.seed(2)
  s <- simulateSnpStudy(60, 10, 0)
  fit <- snpForest(s$genotypes, s$status, trees = 3)
  for (bad in list(0, 65, 1.5, "2", c(1, 2), NA))
    expect_error(predict(fit, s$genotypes, threads = bad), "`threads`")
})

test_that("classification on several threads grows exactly the one-thread forest", {
  set.seed(21)
  s <- simulateSnpStudy(300, 60, 8)
  df <- data.frame(s$genotypes[, 1:20], site = factor(sample(letters[1:12], 300, TRUE)),
                   age = round(rnorm(300, 50, 9)))
  grow <- function(threads, ...) {
    set.seed(8)
    fit <- snpForest(..., trees = 12, importance = TRUE, proximity = TRUE, threads = threads)
    fit$call <- NULL
    list(fit = fit, seed = .Random.seed)
  }
  # the tallies are made ahead at every node (on data this small they would not be)
  old <- options(quorvel.tallyAheadAlways = TRUE)
  on.exit(options(old))
  for (threads in c(1L, 3L)) {
    ahead <- grow(threads, s$genotypes, s$status, xLinked = s$xLinked)
    options(quorvel.tallyAheadAlways = FALSE)
    expect_identical(ahead, grow(1L, s$genotypes, s$status, xLinked = s$xLinked))
    options(quorvel.tallyAheadAlways = TRUE)
  }
  # covariates (a many-level factor among them) and the unsupervised mode
  plain <- function(...) {
    options(quorvel.tallyAheadAlways = FALSE)
    on.exit(options(quorvel.tallyAheadAlways = TRUE))
    grow(1L, ...)
  }
  expect_identical(grow(4L, df, s$status), plain(df, s$status))
  expect_identical(grow(2L, s$genotypes, NULL), plain(s$genotypes, NULL))
})

test_that("every native entry that takes threads takes one whole number from 1 to 64", {
  set.seed(4)
  s <- simulateSnpStudy(30, 6, 0)
  x <- s$genotypes
  codes <- .Call(quorvel:::C_quorvelGenotypeCodes, x, 1L, FALSE)
  # a call settled as snpForest() settles it, and its list
  settled <- function(y) {
    options <- quorvel:::forest_options(trees = 2)
    set <- quorvel:::forest_setting(list(x = x, y = y, xLinked = NULL), options)
    list(s = set$s, args = quorvel:::call_args(set$data, options, set$s))
  }
  cls <- settled(s$status)
  reg <- settled(stats::rnorm(30))
  entries <- list(
    genotypeCodes = function(t) .Call(quorvel:::C_quorvelGenotypeCodes, x, t, FALSE),
    columnCodes = function(t) .Call(quorvel:::C_quorvelColumnCodes, list(x[, 1]), 30L, t),
    packPairs = function(t) .Call(quorvel:::C_quorvelPackPairs, x, x, t, FALSE),
    onlyCopies = function(t) .Call(quorvel:::C_quorvelOnlyCopies, x, t),
    columnModes = function(t) .Call(quorvel:::C_quorvelColumnModes, x, t),
    prepare = function(t) .Call(quorvel:::C_quorvelPrepare,
                                quorvel:::native_source("codes", codes), 30L, t, FALSE),
    classification = function(t) .Call(quorvel:::C_quorvelGrow, cls$args, "classification",
                                       quorvel:::store_source(cls$s$codes), NULL, cls$s$classes,
                                       t, NULL),
    regression = function(t) .Call(quorvel:::C_quorvelGrow, reg$args, "regression",
                                   quorvel:::store_source(reg$s$codes), NULL, NULL, t, NULL))
  for (name in names(entries)) {
    for (bad in list(0L, 65L, NA_integer_))
      expect_error(entries[[name]](bad), "the number of threads must be a whole number from 1 to 64",
                   fixed = TRUE, info = name)
    expect_no_error(entries[[name]](2L))
  }
})
