# The unsupervised mode: real samples against synthetic ones drawn afresh for every tree. Each
# tree is grown on the values its thresholds and votes use.

test_that("a tree grown to purity sends every in-bag real sample to a real leaf", {
  set.seed(21)
  continuous <- matrix(rnorm(60 * 5), 60, 5)
  snps <- matrix(sample(0:2, 80 * 40, replace = TRUE), 80, 40)
  for (x in list(continuous, snps)) {
    fit <- snpForest(x, trees = 15, nodeSize = 1, keepInBag = TRUE)
    perTree <- predict(fit, x, perTree = TRUE)$perTree
    inBag <- fit$inBag > 0
    expect_true(all(perTree[inBag] == "real"))
  }
})

test_that("proximities of an unsupervised forest stay within well separated clusters", {
  set.seed(22)
  centres <- rep(c(-4, 4), each = 30)
  x <- cbind(rnorm(60, centres), rnorm(60, centres), rnorm(60, centres))
  fit <- snpForest(x, trees = 200, proximity = TRUE)
  cluster <- rep(1:2, each = 30)
  within <- outer(cluster, cluster, "==")
  diag(within) <- NA
  offDiagonal <- fit$proximity
  diag(offDiagonal) <- NA
  share <- sum(offDiagonal[which(within)]) / sum(offDiagonal, na.rm = TRUE)
  expect_gt(share, 0.9)
})
