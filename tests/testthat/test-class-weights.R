# Class weights through snpForest(): SNP columns are counted whatever the weights, every class
# total formed as in-bag draws x class weight (DEVELOPING.md states the arithmetic). With whole
# weights that is exactly the .C() routines' forest; otherwise it differs by rounding alone.

test_that("whole class weights give the .C() routines' forest exactly", {
  set.seed(1)
  n <- 120
  x <- matrix(rbinom(n * 25, 2, 0.3), n, 25)
  xl <- list(matrix(rbinom(n * 3, 1, 0.4), n, 3), matrix(rbinom(n * 3, 1, 0.4), n, 3))
  y2 <- factor(rep(c("control", "case"), c(80, 40)), levels = c("control", "case"))
  y3 <- factor(rep(c("a", "b", "c"), c(30, 60, 30)))
  # weights proportional to the class sizes (all 1 after normalisation), and a class left out
  # (the others weigh 2 each: case weights 2, 4, 6 ... with replacement)
  for (args in list(list(y = y2, classWeights = c(2, 1)),
                    list(y = y3, classWeights = c(1, 0, 1), importance = TRUE),
                    list(y = y3, classWeights = c(1, 0, 1), replace = FALSE, sampleSize = 70),
                    list(y = y2, classWeights = c(2, 1), strata = rep(1:2, 60),
                         sampleSize = c(50, 50)))) {
    both <- do.call(grow_both_paths, c(list(7, x, xLinked = xl, trees = 8), args))
    w <- both$codes$fit$classWeights
    expect_true(all(w == round(w)) && any(w > 1) || all(w == 1))
    expect_identical(both$codes, both$doubles)
  }
})

test_that("non-whole weights: the root split and its decrease are draws x class weight", {
  set.seed(2)
  n <- 60
  x <- matrix(rbinom(n * 6, 2, 0.4), n, 6, dimnames = list(NULL, sprintf("rs%d", 1:6)))
  y <- factor(ifelse(x[, 2] + rbinom(n, 1, 0.4) > 1, "case", "control"))
  # one tree without replacement (draws 0 or 1, kept as the in-bag record), every SNP a
  # candidate, the root's children terminal (nodeSize = n)
  set.seed(3)
  fit <- suppressWarnings(snpForest(x, y, trees = 1, classWeights = c(1, 3), replace = FALSE,
                                    sampleSize = 45, varsPerSplit = 6, nodeSize = n,
                                    keepInBag = TRUE))
  w <- unname(fit$classWeights)
  expect_false(all(w == round(w)))
  draws <- fit$inBag[, 1]
  label <- as.integer(fit$y)
  add <- function(v) { s <- 0; for (a in v) s <- s + a; s }   # in class order, from 0
  node <- vapply(1:2, function(j) sum(draws[label == j]), 0) * w
  nodeCrit <- add(node * node) / add(node)
  best <- list(crit = -Inf)
  for (v in 1:6) for (code in 0:1) {
    left <- vapply(1:2, function(j) sum(draws[label == j & x[, v] <= code]), 0)
    right <- vapply(1:2, function(j) sum(draws[label == j & x[, v] > code]), 0)
    L <- left * w; R <- right * w
    if (add(L) <= 1e-5 || add(R) <= 1e-5) next
    crit <- add(L * L) / add(L) + add(R * R) / add(R)
    expect_false(isTRUE(all.equal(crit, best$crit)) && crit != best$crit)   # no near-ties
    if (crit > best$crit) best <- list(crit = crit, var = v, code = code)
  }
  tree <- treeInfo(fit, 1)
  expect_identical(tree$splitVariable[1], colnames(x)[best$var])
  expect_identical(tree$splitValue[1], best$code + 0.5)
  expect_identical(unname(fit$importance$gini[best$var]), best$crit - nodeCrit)
})

test_that("non-whole weights: out-of-bag error per class as the .C() routines give it", {
  # a case/control table, weighted against its imbalance, over many seeds: rounding alone
  # separates the two paths, so their per-class errors must not differ systematically
  set.seed(4)
  n <- 240
  x <- matrix(rbinom(n * 30, 2, 0.35), n, 30)
  risk <- x[, 1] + x[, 2] - x[, 3]
  y <- factor(ifelse(risk + rnorm(n) > 1.4, "case", "control"), levels = c("control", "case"))
  error <- t(vapply(1:40, function(seed) {
    both <- grow_both_paths(seed, x, y, trees = 10, classWeights = c(1, 3), nodeSize = 15)
    c(both$codes$fit$errorTrace[10, -1], both$doubles$fit$errorTrace[10, -1])
  }, numeric(4)))
  differ <- error[, 1:2] - error[, 3:4]
  for (k in 1:2) {
    d <- differ[, k]
    if (all(d == 0)) next
    expect_lt(abs(mean(d)), 3 * stats::sd(d) / sqrt(length(d)) + 1e-12)
  }
  # and the weights act (nodes of 15 cases vote by weight): the minority's error falls far
  # below its unweighted level, so weights lost or misapplied on one path would show above
  unweighted <- vapply(1:10, function(seed) {
    set.seed(seed)
    snpForest(x, y, trees = 10, nodeSize = 15)$errorTrace[10, "case"]
  }, 0)
  expect_lt(mean(error[, 2]), mean(unweighted) - 0.1)
})
