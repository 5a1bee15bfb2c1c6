# snpForest(missing = "learn"): missing calls stay missing, each split learns where they go
# (with the missing calls on the left, on the right, or alone against every call), and every
# run down a tree follows the side stored in the node.

# One SNP, one split: every sample drawn once (replace = FALSE, all of them), a depth of 1,
# nodes down to one sample. Classes (characters) grow a classification tree, numbers a
# regression tree.
one_split <- function(codes, y, ...) {
  x <- matrix(as.integer(codes), ncol = 1L, dimnames = list(NULL, "snp"))
  set.seed(1)
  suppressWarnings(snpForest(x, if (is.character(y)) factor(y) else y, trees = 1, replace = FALSE,
                             sampleSize = length(y), maxDepth = 1, nodeSize = 1,
                             missing = "learn", ...))
}

test_that("the search of either family sends missing calls left, right or alone, as the data ask", {
  # each fixture has one pure split: in classification its Gini decrease is the node's weight
  # minus (a^2 + b^2) / (a + b) for a cases of class a and b of class b; in regression it takes
  # all of the node's sum of squares
  classes <- function(codes, y, threshold, goes, decrease)
    list(codes = codes, y = y, threshold = threshold, goes = goes, importance = "gini",
         decrease = decrease)
  values <- function(codes, y, threshold, goes)
    list(codes = codes, y = y, threshold = threshold, goes = goes, importance = "impurity",
         decrease = sum((y - mean(y))^2))
  cases <- list(
    # {0, NA} against {1, 2}
    "classification, left" = classes(c(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, NA, NA, NA),
                                     c(rep("a", 4), rep("b", 6), rep("a", 3)), 0.5, "left",
                                     13 - (49 + 36) / 13),
    # {0, 1} against {2, NA}
    "classification, right" = classes(c(0, 0, 0, 1, 1, 1, 2, 2, 2, NA, NA),
                                      c(rep("a", 6), rep("b", 5)), 1.5, "right",
                                      11 - (36 + 25) / 11),
    # every call against the missing ones: the calls go left (at most the largest code)
    "classification, alone" = classes(c(0, 0, 1, 1, 2, 2, NA, NA, NA, NA),
                                      c(rep("a", 6), rep("b", 4)), 2, "right", 10 - (36 + 16) / 10),
    "regression, left" = values(c(0, 0, 0, 1, 1, 1, 2, 2, NA, NA), c(0, 0, 0, 8, 8, 8, 8, 8, 0, 0),
                                0.5, "left"),
    "regression, right" = values(c(0, 0, 1, 1, 2, 2, 2, NA, NA), c(0, 0, 0, 0, 6, 6, 6, 6, 6),
                                 1.5, "right"),
    "regression, alone" = values(c(0, 0, 1, 1, 2, 2, NA, NA), c(1, 1, 1, 1, 1, 1, 5, 5),
                                 2.5, "right"))
  plain <- function(v) if (is.factor(v)) as.character(v) else unname(v)
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- one_split(case$codes, case$y,
                     xTest = matrix(NA_integer_, 1, 1, dimnames = list(NULL, "snp")))
    root <- treeInfo(fit)[1, ]
    expect_equal(root$splitValue, case$threshold, info = name)
    expect_identical(as.character(root$missingGoes), case$goes, info = name)
    expect_equal(unname(fit$importance[[case$importance]]), case$decrease, info = name)
    # a missing call of a new sample, and of the test set, takes the learned side
    missingY <- case$y[is.na(case$codes)][1]
    new <- matrix(NA_integer_, 1, 1, dimnames = list(NULL, "snp"))
    p <- predict(fit, new, nodes = TRUE)
    expect_equal(plain(p$predicted), missingY, info = name)
    expect_equal(plain(predict(fit, new)), missingY, info = name)
    expect_identical(p$nodes[1, 1], if (case$goes == "left") 2L else 3L, info = name)
    expect_equal(plain(fit$test$predicted), missingY, info = name)
  }
})

test_that("a split that saw no missing call sends them to the child of more in-bag cases", {
  # predicted: for a missing call and a 0
  for (case in list(list(codes = c(rep(0, 6), 1, 1, 2, 2), y = rep(c("a", "b"), c(6, 4)),
                         goes = "left", predicted = c("a", "a")),
                    list(codes = c(0, 0, 1, 1, 1, 1, 2, 2, 2, 2), y = rep(c("a", "b"), c(2, 8)),
                         goes = "right", predicted = c("b", "a")),
                    list(codes = c(rep(0, 6), 1, 1, 2, 2), y = rep(c(0, 4), c(6, 4)),
                         goes = "left", predicted = c(0, 0)))) {
    fit <- one_split(case$codes, case$y)
    expect_identical(as.character(treeInfo(fit)$missingGoes[1]), case$goes)
    new <- matrix(c(NA, 0L), 2, 1, dimnames = list(NULL, "snp"))
    p <- predict(fit, new)
    expect_equal(if (is.factor(p)) as.character(p) else unname(p), case$predicted)
  }
})

# Genotypes with missing calls at random, and a response tied to the first SNPs.
missing_data <- function(n = 200, p = 30, rate = 0.1, seed = 5) {
  set.seed(seed)
  x <- matrix(sample(0:2, n * p, TRUE), n, p, dimnames = list(NULL, sprintf("rs%d", seq_len(p))))
  y <- factor(ifelse(x[, 1] + x[, 2] + stats::rnorm(n) > 2, "case", "control"))
  x[sample(length(x), rate * length(x))] <- NA
  list(x = x, y = y)
}

test_that("missing calls given as NA, raw codes 3 or a SnpMatrix's 0 grow one forest", {
  d <- missing_data()
  raw <- d$x
  raw[is.na(raw)] <- 3L
  storage.mode(raw) <- "raw"
  grow <- function(x, ...) {
    set.seed(9)
    snpForest(x, d$y, trees = 15, importance = TRUE, proximity = TRUE, missing = "learn", ...)
  }
  a <- grow(d$x)
  expect_true(any(treeInfo(a)$missingGoes == "left", na.rm = TRUE))
  for (other in list(grow(raw), grow(d$x + 0))) {
    expect_identical(other$forest, a$forest)
    expect_identical(other$importance, a$importance)
    expect_identical(other$votes, a$votes)
    expect_identical(other$proximity, a$proximity)
  }
  # the same trees whether the tallies are made ahead on threads or not
  old <- options(quorvel.tallyAheadAlways = TRUE)
  on.exit(options(old))
  threaded <- grow(d$x, threads = 3)
  expect_identical(threaded$forest, a$forest)
  expect_identical(threaded$importance, a$importance)
  options(old)
  # prediction reads new missing calls without imputing, on any number of threads
  expect_identical(predict(a, d$x, threads = 2, nodes = TRUE), predict(a, raw, nodes = TRUE))
  skip_if_not_installed("snpStats")
  snp <- new("SnpMatrix", matrix(as.raw(ifelse(is.na(d$x), 0L, d$x + 1L)), nrow(d$x),
                                 dimnames = list(sprintf("s%d", seq_len(nrow(d$x))), colnames(d$x))))
  s <- grow(snp)
  expect_identical(s$forest, a$forest)
  expect_identical(s$importance, a$importance)
})

test_that("X-linked copies may be missing, one or both", {
  d <- missing_data(p = 10)
  n <- nrow(d$x)
  set.seed(3)
  copies <- list(matrix(rbinom(n * 4, 1, 0.4), n, 4), matrix(rbinom(n * 4, 1, 0.4), n, 4))
  copies[[1]][sample(length(copies[[1]]), 60)] <- NA
  copies[[2]][sample(length(copies[[2]]), 60)] <- NA
  rawCopies <- lapply(copies, function(m) { m[is.na(m)] <- 3L; storage.mode(m) <- "raw"; m })
  grow <- function(xl) {
    set.seed(2)
    snpForest(d$x, d$y, xLinked = xl, trees = 10, importance = TRUE, missing = "learn")
  }
  a <- grow(copies)
  expect_identical(grow(rawCopies)$forest, a$forest)
  expect_identical(predict(a, d$x, xLinked = copies, seed = 1),
                   predict(a, d$x, xLinked = rawCopies, seed = 1))
  expect_error(snpForest(d$x, d$y, xLinked = copies, trees = 2), "missing")
})

test_that("\"learn\" refuses what it cannot keep, and forests without it refuse it", {
  d <- missing_data(p = 5)
  frame <- as.data.frame(d$x)
  expect_error(snpForest(frame, d$y, trees = 2, missing = "learn"), "data frame")
  odd <- d$x
  odd[1, 1] <- 5L
  expect_error(snpForest(odd, d$y, trees = 2, missing = "learn"), "no SNP")
  cov <- data.frame(age = c(NA, stats::rnorm(nrow(d$x) - 1)))
  expect_error(snpForest(d$x, d$y, covariates = cov, trees = 2, missing = "learn"), "missing")
  plain <- snpForest(ifelse(is.na(d$x), 0L, d$x), d$y, trees = 2)
  expect_error(predict(plain, d$x, missing = "learn"), "without missing = \"learn\"")
  expect_error(predict(plain, d$x), "missing")
})

test_that("a fileset grows, read in place, the forest of its matrices with \"learn\"", {
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  prefix <- make_fileset(dir, samples = 120, snps = 50, xSnps = 6, missingRate = 0.08)
  fs <- plinkFileset(prefix)
  y <- factor(rep(c("a", "b", "b"), 40))
  raw <- readPlink(prefix, missing = "learn", as = "raw", progress = FALSE)
  int <- readPlink(prefix, missing = "learn", progress = FALSE)
  expect_true(anyNA(int$genotypes))
  expect_identical(is.na(int$genotypes), raw$genotypes == as.raw(3L))
  grow <- function(x, xl, view = seq_along(y)) {
    set.seed(7)
    snpForest(x, y[view], xLinked = xl, trees = 25, importance = TRUE, missing = "learn")
  }
  # every sample in file order, and a view out of it (read through its rows)
  for (view in list(seq_along(y), rev(seq(1, 120, by = 2)))) {
    inPlace <- grow(fs[view, ], NULL, view)
    xl <- lapply(raw$xLinked, function(m) m[view, , drop = FALSE])
    matrices <- grow(raw$genotypes[view, ], xl, view)
    expect_identical(inPlace$forest, matrices$forest)
    expect_identical(inPlace$importance, matrices$importance)
    expect_identical(inPlace$votes, matrices$votes)
    expect_identical(predict(inPlace, fs[view, ], nodes = TRUE, seed = 3),
                     predict(matrices, raw$genotypes[view, ], xLinked = xl, nodes = TRUE, seed = 3))
  }
  expect_true(anyNA(int$xLinked[[1]]))
  expect_identical(grow(int$genotypes, int$xLinked)$forest, grow(fs, NULL)$forest)
})

test_that("blocks of a forest that learns missing calls join to the forest of one call", {
  d <- missing_data(n = 120, p = 12)
  grow <- function(...) {
    set.seed(8)
    snpForest(d$x, d$y, trees = 12, blocks = 3, missing = "learn", ...)
  }
  one <- grow()
  expect_identical(length(one$forest$missingGoes), length(one$forest$splitVar))
  expect_identical(grow(threads = 2)$forest, one$forest)
  expect_identical(predict(one, d$x), predict(grow(threads = 2), d$x))
})

test_that("regression with missing calls: every input form, threads and a fileset give one forest", {
  d <- missing_data(n = 300, p = 25)
  q <- as.numeric(d$y) + stats::rnorm(nrow(d$x))
  raw <- d$x
  raw[is.na(raw)] <- 3L
  storage.mode(raw) <- "raw"
  grow <- function(x, ...) {
    set.seed(4)
    snpForest(x, q, trees = 10, importance = TRUE, missing = "learn", ...)
  }
  a <- grow(d$x)
  expect_true(any(treeInfo(a)$missingGoes == "left", na.rm = TRUE))
  for (other in list(grow(raw), grow(d$x, threads = 3))) {
    expect_identical(other$forest, a$forest)
    expect_identical(other$importance, a$importance)
    expect_identical(other$predicted, a$predicted)
  }
  expect_identical(predict(a, d$x, nodes = TRUE), predict(a, raw, nodes = TRUE, threads = 2))
  # X-linked copies are counted: a count with a missing copy is missing, however given
  set.seed(3)
  copies <- lapply(1:2, function(k) matrix(rbinom(nrow(d$x) * 3, 1, 0.4), nrow(d$x), 3))
  copies[[1]][sample(length(copies[[1]]), 40)] <- NA
  rawCopies <- lapply(copies, function(m) { m[is.na(m)] <- 3L; storage.mode(m) <- "raw"; m })
  counted <- grow(d$x, xLinked = copies)
  expect_identical(grow(raw, xLinked = rawCopies)$forest, counted$forest)
  expect_identical(predict(counted, d$x, xLinked = copies),
                   predict(counted, raw, xLinked = rawCopies))
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  prefix <- make_fileset(dir, samples = 100, snps = 30, xSnps = 0, missingRate = 0.08)
  fs <- plinkFileset(prefix)
  y <- stats::rnorm(100)
  genotypes <- readPlink(prefix, missing = "learn", as = "raw", progress = FALSE)$genotypes
  fit <- function(x) {
    set.seed(6)
    snpForest(x, y, trees = 10, importance = TRUE, missing = "learn")
  }
  inPlace <- fit(fs)
  matrices <- fit(genotypes)
  expect_identical(inPlace$forest, matrices$forest)
  expect_identical(inPlace$importance, matrices$importance)
  expect_identical(predict(inPlace, fs), predict(matrices, genotypes))
})

test_that("a counted covariate's missing values learn their side, and new samples follow it", {
  # one pure split on the covariate; SNP constant. Five values put the missing cases in the
  # slot after the codes, two values in the SNPs' missing slot
  cases <- list(
    left = list(cov = c(1, 1, 2, 2, 3, 3, 4, 4, 5, 5, NA, NA, NA),
                classes = c(rep("a", 4), rep("b", 6), rep("a", 3)),
                threshold = 2.5, goes = "left", decrease = 13 - (49 + 36) / 13),
    right = list(cov = c(0, 0, 0, 0, 7, 7, 7, NA, NA),
                 classes = c(rep("a", 4), rep("b", 5)),
                 threshold = 3.5, goes = "right", decrease = 9 - (16 + 25) / 9))
  for (name in names(cases)) {
    case <- cases[[name]]
    n <- length(case$classes)
    x <- matrix(0L, n, 1, dimnames = list(NULL, "snp"))
    set.seed(1)
    fit <- suppressWarnings(snpForest(x, factor(case$classes), covariates = data.frame(age = case$cov),
                                      trees = 1, replace = FALSE, sampleSize = n, maxDepth = 1,
                                      varsPerSplit = 2, missing = "learn", xTest = x[1, , drop = FALSE],
                                      covariatesTest = data.frame(age = NA)))
    root <- treeInfo(fit)[1, ]
    expect_identical(as.character(root$splitVariable), "age", info = name)
    expect_equal(root$splitValue, case$threshold, info = name)
    expect_identical(as.character(root$missingGoes), case$goes, info = name)
    expect_equal(unname(fit$importance$gini["age"]), case$decrease, info = name)
    missingClass <- case$classes[is.na(case$cov)][1]
    p <- predict(fit, x[1:2, , drop = FALSE], covariates = data.frame(age = c(NA, 100)), nodes = TRUE)
    expect_identical(as.character(p$predicted), c(missingClass, "b"), info = name)
    expect_identical(p$nodes[1, 1], if (case$goes == "left") 2L else 3L, info = name)
    expect_identical(as.character(fit$test$predicted), missingClass, info = name)
  }
})

test_that("covariates whose missing values cannot be learned are refused clearly", {
  x <- matrix(sample(0:2, 40, TRUE), 20, 2, dimnames = list(NULL, c("s1", "s2")))
  y <- factor(rep(c("a", "b"), 10))
  many <- c(seq(0.5, 9.5, length.out = 19), NA)
  few <- c(rep(1:4, 5)[-1], NA)
  for (case in list(list(y = y, cov = data.frame(age = many), message = "19 distinct values"),
                    list(y = y, cov = data.frame(sex = factor(few)), message = "the factor sex"),
                    list(y = seq_len(20) + 0.5, cov = data.frame(age = few),
                         message = "regression forest reads its covariates")))
    expect_error(snpForest(x, case$y, covariates = case$cov, trees = 2, missing = "learn"),
                 case$message, fixed = TRUE)
})
