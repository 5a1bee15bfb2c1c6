# Forests grown in blocks of trees: the same forest on one core, several cores or a cluster.

study <- local({
  set.seed(200)
  simulateSnpStudy(samples = 150, snps = 40, xLinkedSnps = 6, causal = 2, xLinkedCausal = 1,
                   effect = 2)
})

grow <- function(...) {
  set.seed(17)
  fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 30,
                   blocks = 3, importance = TRUE, casewiseImportance = TRUE, proximity = TRUE,
                   keepInBag = TRUE, xTest = study$genotypes[1:15, ],
                   xLinkedTest = lapply(study$xLinked, head, 15), yTest = study$status[1:15],
                   ...)
  fit$call <- NULL
  list(fit = fit, seed = .Random.seed)
}

test_that("blocks give the same forest on one core, several cores and a cluster", {
  serial <- grow()
  expect_identical(grow(cores = 2), serial)
  skip_on_os("windows")
  cluster <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cluster))
  parallel::clusterCall(cluster, .libPaths, .libPaths())
  expect_identical(grow(cluster = cluster), serial)
})

test_that("blocks on a future plan give the same forest", {
  skip_if_not_installed("future.apply")
  serial <- grow()
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(grow(cluster = "future"), serial)
  future::plan(future::multisession, workers = 2)
  expect_identical(grow(cluster = "future"), serial)
  expect_error(grow(cluster = "elsewhere"), "or \"future\" for the current future plan")
})

test_that("a forest joined from blocks is a whole forest", {
  fit <- grow()$fit
  expect_identical(fit$trees, 30L)
  expect_identical(fit$blocks, c(10L, 10L, 10L))
  expect_length(fit$forest$nodeCount, 30)
  expect_identical(dim(fit$inBag), c(150L, 30L))
  expect_identical(sum(fit$votes), sum(fit$inBag == 0L))
  expect_identical(which(!is.na(fit$errorTrace[, "OOB"])), c(10L, 20L, 30L))
  expect_identical(unname(rowSums(fit$test$votes)), rep(30, 15))
  expect_identical(unname(diag(fit$proximity)), rep(1, 150))
  p <- predict(fit, study$genotypes[1:15, ], xLinked = lapply(study$xLinked, head, 15),
               type = "votes")
  expect_identical(dim(p), c(15L, 2L))
  expect_output(print(fit), "Out-of-bag error")

  # one block is the forest grown without blocks from the block's seed
  set.seed(17)
  seed <- sample.int(.Machine$integer.max, 1)
  set.seed(seed)
  single <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 12)
  set.seed(17)
  one <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 12,
                   blocks = 1)
  expect_identical(one$forest, single$forest)
  expect_identical(one$votes, single$votes)
})

test_that("regression forests join their blocks too", {
  boston <- MASS::Boston
  set.seed(4)
  fit <- snpForest(boston[, -14], boston$medv, trees = 40, blocks = 4, importance = TRUE)
  expect_identical(which(!is.na(fit$mse)), c(10L, 20L, 30L, 40L))
  expect_gt(fit$rsq[40], 0.8)
  expect_equal(unname(predict(fit, boston[1:5, -14])),
               unname(predict(fit, boston[1:5, -14])))
  expect_error(snpForest(boston[, -14], boston$medv, trees = 10, blocks = 2,
                         biasCorrection = TRUE), "cannot be joined over blocks")
  expect_error(snpForest(boston[, -14], boston$medv, trees = 10, blocks = 20), "`blocks` must lie in 1..10")
})
