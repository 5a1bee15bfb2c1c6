# Permutation importance and proximities of classRF.

# Walks the samples of x (one per column, numeric variables only) down tree t of a fit.
walk_tree <- function(fit, t, x) {
  cap <- fit$nodeCapacity
  o <- (t - 1) * cap
  apply(x, 2, function(v) {
    k <- 1
    while (fit$nodeState[o + k] != -1) {
      left <- v[fit$splitVar[o + k]] <= fit$splitValue[o + k]
      k <- fit$childMap[2 * (o + k - 1) + if (isTRUE(left)) 1 else 2]
    }
    fit$leafClass[o + k]
  })
}

test_that("one tree's importance is reproduced from its permutations, drawn last", {
  seed <- 21
  x <- iris_x
  set.seed(seed)
  fit <- class_rf(x, iris_y, ntree = 1L, varsPerSplit = 2L,
                  options = list(withImportance = 1L, withCasewiseImportance = 1L,
                                 storeInBag = 1L))
  total <- draws_since(seed)
  oob <- which(fit$inBagRecord == 0)
  used <- sort(unique(fit$splitVar[fit$nodeState == 1]))
  u <- uniforms_after(seed, total)
  u <- tail(u, length(oob) * length(used))   # the permutation draws end the tree

  base <- walk_tree(fit, 1, x)
  imp <- matrix(fit$importance, 4)
  se <- matrix(fit$importanceSE, 4)
  casewise <- matrix(fit$casewiseImportance, 4)
  for (m in 1:4) {
    if (!(m %in% used)) {
      expect_identical(imp[m, 1:4], rep(0, 4))
      expect_identical(se[m, 1:4], rep(0, 4))
      next
    }
    draws <- u[seq_along(oob)]
    u <- u[-seq_along(oob)]
    values <- x[m, oob]
    for (last in length(values):1) {
      k <- floor(draws[length(values) - last + 1] * last) + 1
      values[c(last, k)] <- values[c(k, last)]
    }
    permuted <- x
    permuted[m, oob] <- values
    p <- walk_tree(fit, 1, permuted)
    right <- base[oob] == iris_y[oob]
    permRight <- p[oob] == iris_y[oob]
    for (k in 1:3) {
      inClass <- iris_y[oob] == k
      delta <- (sum(right & inClass) - sum(permRight & inClass)) / sum(inClass)
      expect_equal(imp[m, k], delta)
    }
    expect_equal(imp[m, 4], (sum(right) - sum(permRight)) / length(oob))
    change <- ifelse(p[oob] == base[oob], 0, ifelse(p[oob] == iris_y[oob], -1, 1))
    expect_identical(casewise[m, oob], change)
  }
  expect_true(all(is.nan(casewise[, -oob])))   # never out of bag: 0/0
  expect_identical(imp[, 5], fit$importance[1:4 + 16])
})

test_that("a causal SNP has clearly positive permutation importance, noise stays near 0", {
  sim <- simulate_snps(n = 300, autoCount = 15, xCount = 3, seed = 8)
  set.seed(13)
  fit <- class_rf(sim$auto, sim$label, pairs = sim$pairs, ntree = 300L, varsPerSplit = 4L,
                  options = list(withImportance = 1L))
  overall <- matrix(fit$importance, 18)[, 3]
  se <- matrix(fit$importanceSE, 18)[, 3]
  expect_gt(overall[1], 0.02)
  expect_gt(overall[1], 5 * se[1])
  expect_lt(median(abs(overall[2:15])), 0.01)
})

test_that("a variable used in no tree has importance 0 and standard error 0", {
  x <- rbind(iris_x, 5)   # a constant fifth variable never splits
  set.seed(3)
  fit <- class_rf(x, iris_y, ntree = 20L, options = list(withImportance = 1L))
  imp <- matrix(fit$importance, 5)
  expect_identical(imp[5, ], rep(0, 5))
  expect_identical(matrix(fit$importanceSE, 5)[5, ], rep(0, 4))
})

test_that("proximities: diagonals 1, the out-of-bag-only rule, and test blocks", {
  set.seed(14)
  n <- 30
  x <- iris_x[, seq(1, 150, by = 5)]
  y <- iris_y[seq(1, 150, by = 5)]
  fit <- class_rf(x, y, ntree = 4L, sampleDraws = 26L, test = iris_x[, 2:6],
                  options = list(withProximity = 1L, oobOnlyProximity = 1L,
                                 withReplacement = 0L, storeInBag = 1L))
  p <- matrix(fit$proximity, n)
  expect_identical(diag(p), rep(1, n))
  expect_identical(p, t(p))
  bag <- matrix(fit$inBagRecord, n)
  together <- (1 - bag) %*% t(1 - bag)   # trees in which both were out of bag
  expect_true(any(together == 0))
  expect_true(all(p[together == 0 & row(p) != col(p)] == 0))
  expect_true(all(p <= 1))

  tp <- matrix(fit$testProximity, 5)
  expect_identical(diag(tp[, 1:5]), rep(1, 5))
  expect_identical(tp[, 1:5], t(tp[, 1:5]))
  expect_true(all(tp[, 6:35] * 4 == round(tp[, 6:35] * 4)))   # counts over all trees
})

test_that("a single real sample cannot be told from its copies; the synthetic class keeps proximity real", {
  # the synthetic sample is made of the one real sample's values, whatever the caller passed
  x <- matrix(c(1, 2), 1)
  set.seed(15)
  expect_error(class_rf(x, c(1L, 2L), classCount = 1L, ntree = 3L,
                        options = list(syntheticClass = 1L, withProximity = 1L)),
               "tree 1 cannot be grown: every predictor takes a single value")

  n <- 20
  x <- iris_x[, seq(1, 150, length.out = n)]
  set.seed(16)
  fit <- class_rf(cbind(x, x), rep(1:2, each = n), classCount = 1L, ntree = 10L,
                  proximity = double(n * n),
                  options = list(syntheticClass = 1L, withProximity = 1L,
                                 withImportance = 1L, withCasewiseImportance = 1L))
  expect_length(fit$proximity, n * n)
  casewise <- matrix(fit$casewiseImportance, 4)
  expect_identical(dim(casewise), as.integer(c(4, 2 * n)))
  expect_true(any(is.finite(casewise[, (n + 1):(2 * n)])))
})
