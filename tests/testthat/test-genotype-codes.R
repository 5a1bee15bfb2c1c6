# SNP genotypes travel to the engine as codes, a byte each, whenever every value is 0, 1 or 2;
# the results are those of the double-valued path (the golden table checks every result of a
# table of configurations both ways; here the choice of path and the inputs at its edges).

as_raw <- function(m) { storage.mode(m) <- "raw"; m }

test_that("only allele counts 0, 1, 2 become genotype codes", {
  codes <- quorvel:::genotype_codes
  base <- matrix(c(0L, 1L, 2L, 2L, 1L, 0L), 3)
  expect_identical(codes(base), as_raw(base))
  expect_identical(codes(base + 0), as_raw(base))
  expect_identical(codes(matrix(c(TRUE, FALSE), 1)), matrix(as.raw(c(1, 0)), 1))
  rawBase <- as_raw(base)
  expect_identical(codes(rawBase), rawBase)
  # each of these values anywhere in a long matrix sends it down the double-valued path
  for (bad in list(3L, -1L, NA_integer_, 0.5, -0, NaN, Inf, 1 + 1e-15, as.raw(3), as.raw(255))) {
    for (where in c(1, 17, 40)) {
      m <- if (is.raw(bad)) as_raw(matrix(1L, 5, 8)) else matrix(if (is.double(bad)) 1 else 1L, 5, 8)
      m[where] <- bad
      expect_null(codes(m), label = sprintf("value %s at %d", format(bad), where))
    }
  }
  pack <- quorvel:::packed_pairs
  pairs <- list(count = 3L, copies = list(matrix(c(0L, 1L, 2L, 1L, 0L, 1L), 2),
                                          matrix(c(2L, 1L, 0L, 0L, 0L, 1L), 2)))
  expect_identical(as.integer(pack(pairs)), c(8L, 5L, 2L, 1L, 0L, 5L))
  pairs$copies[[2]][2, 3] <- 3L
  expect_null(pack(pairs))
})

test_that("the passes over whole matrices give on several threads what they give on one", {
  # about 4 million values: several chunks on 3 threads; a bad value in the first, a middle
  # and the last one is seen wherever it falls
  set.seed(6)
  n <- 1031L
  m <- matrix(sample(0:2, n * 4096L, TRUE, prob = c(0.5, 0.3, 0.2)), n)
  m[, 4096] <- 2L   # the last column's mode
  copies <- matrix(sample(0:1, n * 4096L, TRUE), n)
  codes <- quorvel:::genotype_codes
  only <- function(x, threads) .Call(quorvel:::C_quorvelOnlyCopies, x, threads)
  for (x in list(m, m + 0, as_raw(m))) {
    expect_identical(codes(x, 3L), codes(x, 1L))
    expect_identical(quorvel:::column_modes(x, 3L), quorvel:::column_modes(x, 1L))
    expect_identical(quorvel:::column_modes(x, 3L)[4096], 2)
    for (where in c(1, length(x) %/% 2, length(x))) {
      bad <- x
      bad[where] <- if (is.raw(x)) as.raw(3) else 3
      expect_null(codes(bad, 3L), label = sprintf("a 3 at %d", where))
    }
  }
  for (x in list(copies, copies + 0, as_raw(copies))) {
    expect_true(only(x, 3L))
    for (where in c(1, length(x) %/% 2, length(x))) {
      bad <- x
      bad[where] <- if (is.raw(x)) as.raw(2) else 2
      expect_false(only(bad, 3L), label = sprintf("a 2 at %d", where))
    }
  }
  expect_false(only(replace(copies, length(copies), NA), 3L))
  pairs <- list(count = 4096L, copies = list(copies, m))
  packed <- quorvel:::packed_pairs(pairs, 3L)
  expect_identical(packed, quorvel:::packed_pairs(pairs, 1L))
  expect_identical(as.integer(packed[length(packed)]), copies[length(copies)] + 4L * 2L)
  pairs$copies[[2]][length(m)] <- 3L
  expect_null(quorvel:::packed_pairs(pairs, 3L))
})

test_that("raw genotypes grow the forest integer genotypes grow, and predict alike", {
  set.seed(3)
  n <- 120
  x <- matrix(rbinom(n * 30, 2, 0.3), n, 30, dimnames = list(NULL, sprintf("rs%d", 1:30)))
  c1 <- matrix(rbinom(n * 4, 1, 0.4), n, 4); c2 <- matrix(rbinom(n * 4, 1, 0.4), n, 4)
  y <- factor(x[, 1] + c1[, 1] + rbinom(n, 1, 0.5) > 1)
  grow <- function(x, xl, ...) { set.seed(9); snpForest(x, y, xLinked = xl, trees = 15, ...) }
  for (args in list(list(), list(importance = TRUE, proximity = TRUE),
                    list(classWeights = c(1, 2.5), replace = FALSE))) {
    a <- do.call(grow, c(list(x, list(c1, c2)), args))
    b <- do.call(grow, c(list(as_raw(x), lapply(list(c1, c2), as_raw)), args))
    a$call <- b$call <- NULL
    expect_identical(b, a)
    set.seed(4)
    pa <- predict(a, x[1:20, ], xLinked = list(c1[1:20, ], c2[1:20, ]), type = "prob")
    set.seed(4)
    pb <- predict(b, as_raw(x[1:20, ]), xLinked = list(as_raw(c1[1:20, ]), c2[1:20, ]), type = "prob")
    expect_identical(pb, pa)
  }
  # other values take the double-valued path; a raw matrix must hold codes
  x3 <- x; x3[1, 1] <- 3L
  set.seed(9)
  expect_warning(three <- snpForest(x3, y, trees = 3), "column \\(rs1\\) holds values outside 0/1/2 \\(3\\)")
  expect_s3_class(three, "snpForest")
  bad <- as_raw(x); bad[2, 2] <- as.raw(7)
  expect_error(snpForest(bad, y), "`x` is a raw matrix, so it must hold genotype codes 0, 1, 2 only")
  expect_error(predict(a, bad, xLinked = list(c1, c2)), "`newdata` is a raw matrix")
  badX <- as_raw(c1); badX[1, 1] <- as.raw(3)
  expect_error(snpForest(x, y, xLinked = list(badX, c2)), "`xLinked` holds a raw matrix 1")
  # a raw regression matrix is read as its numbers
  q <- as.double(x[, 2]) + rnorm(n)
  set.seed(9); ra <- snpForest(x, q, trees = 5)
  set.seed(9); rb <- snpForest(as_raw(x), q, trees = 5)
  ra$call <- rb$call <- NULL
  expect_identical(rb, ra)
})

test_that("regression grows the same forest from genotype codes as from doubles, and predicts alike", {
  set.seed(5)
  n <- 300
  x <- matrix(rbinom(n * 40, 2, 0.4), n, 40)
  x[, 3] <- 1L                           # one value
  x[, 4] <- 2L * rbinom(n, 1, 0.5)       # codes 0 and 2 only: a gap
  q <- x[, 1] - 0.5 * x[, 4] + rnorm(n)
  xTest <- matrix(rbinom(50 * 40, 2, 0.4), 50, 40)
  for (args in list(list(importance = TRUE, casewiseImportance = TRUE, permutations = 2),
                    list(importance = TRUE, casewiseImportance = TRUE, permutations = 3, threads = 4),
                    list(proximity = TRUE, oobProximity = TRUE, xTest = xTest, yTest = xTest[, 1] + 0,
                         biasCorrection = TRUE, replace = FALSE, threads = 3),
                    list(nodeSize = 1, varsPerSplit = 40, keepInBag = TRUE, threads = 2))) {
    both <- do.call(grow_both_paths, c(list(11, x, q, trees = 12), args))
    expect_identical(both$codes, both$doubles)
    expect_identical(do.call(grow_route, c(list(11, TRUE, as_raw(x), q, trees = 12), args)),
                     both$doubles)
  }
  # prediction reads new SNP samples as codes too: the same answers as from doubles
  fit <- grow_route(11, TRUE, x, q, trees = 12, importance = TRUE)$fit
  ask <- function(newdata, codes) {
    old <- options(quorvel.genotypeCodes = codes)
    on.exit(options(old))
    predict(fit, newdata, perTree = TRUE, proximity = TRUE, nodes = TRUE)
  }
  doubles <- ask(xTest, FALSE)
  expect_identical(ask(xTest, TRUE), doubles)
  expect_identical(ask(as_raw(xTest), TRUE), doubles)
  bad <- as_raw(xTest); bad[3, 3] <- as.raw(9)
  expect_error(predict(fit, bad), "`newdata` is a raw matrix")
  # a forest that split on a factor predicts a matrix of its values (every value 0, 1 or 2
  # here) as it predicts the data frame: the factor is no genotype code
  d <- data.frame(a = x[, 1], b = x[, 2], f = factor(ifelse(x[, 5] > 0, "u", "v")))
  set.seed(12)
  withFactor <- snpForest(d, q, trees = 12)
  expect_identical(predict(withFactor, cbind(a = d$a, b = d$b, f = as.integer(d$f))),
                   unname(predict(withFactor, d)))
  # permutation importance permutes a copy: the caller's raw matrix stays as it was
  rx <- as_raw(x)
  kept <- rlang::duplicate(rx)
  grow_route(11, TRUE, rx, q, trees = 12, importance = TRUE)
  expect_identical(rx, kept)
})

test_that("the passes over any atomic vector read logical values as integers and refuse other types", {
  entry <- function(name, ...) .Call(getNativeSymbolInfo(name, "quorvel"), ...)
  flags <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), 2)
  ints <- flags + 0L
  expect_identical(entry("quorvelChecksum", flags), entry("quorvelChecksum", ints))
  expect_identical(entry("quorvelTransposeToDouble", flags), entry("quorvelTransposeToDouble", ints))
  expect_identical(entry("quorvelGenotypeCodes", flags, 1L, FALSE),
                   entry("quorvelGenotypeCodes", ints, 1L, FALSE))
  expect_identical(entry("quorvelColumnModes", flags, 1L), entry("quorvelColumnModes", ints, 1L))
  expect_true(entry("quorvelOnlyCopies", flags, 1L))
  words <- matrix(c("0", "1", "2", "1"), 2)
  expect_error(entry("quorvelChecksum", words), "a raw, logical, integer or double vector is needed.",
               fixed = TRUE)
  expect_error(entry("quorvelTransposeToDouble", words), "a numeric matrix is needed.", fixed = TRUE)
  expect_error(entry("quorvelColumnModes", words, 1L), "a raw, integer or double matrix is needed.",
               fixed = TRUE)
  expect_null(entry("quorvelGenotypeCodes", words, 1L, FALSE))
  expect_false(entry("quorvelOnlyCopies", words, 1L))
})
