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
  # the workers' progress reaches the caller's handlers, tree by tree, and changes nothing
  shown <- with_progress_recorded(grow(cluster = "future", progress = TRUE))
  expect_identical(shown$value, serial)
  expect_identical(shown$steps, 30)
  expect_setequal(unique(sub(",.*", "", shown$messages)), sprintf("block %d of 3", 1:3))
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
})

test_that("one block of either family is the forest grown without blocks from the block's seed", {
  # oob: the out-of-bag results, votes or mean predictions
  families <- list(
    classification = list(args = list(study$genotypes, study$status, xLinked = study$xLinked),
                          oob = "votes"),
    regression = list(args = list(MASS::Boston[, -14], MASS::Boston$medv), oob = "predicted"))
  for (family in names(families)) {
    f <- families[[family]]
    set.seed(17)
    seed <- sample.int(.Machine$integer.max, 1)
    set.seed(seed)
    single <- do.call(snpForest, c(f$args, trees = 12))
    set.seed(17)
    one <- do.call(snpForest, c(f$args, trees = 12, blocks = 1))
    expect_identical(one$forest, single$forest, label = family)
    expect_identical(one[[f$oob]], single[[f$oob]], label = family)
  }
})

test_that("regression forests join their blocks too", {
  boston <- MASS::Boston
  set.seed(4)
  fit <- snpForest(boston[, -14], boston$medv, trees = 40, blocks = 4, importance = TRUE)
  expect_identical(which(!is.na(fit$mse)), c(10L, 20L, 30L, 40L))
  expect_gt(fit$rsq[40], 0.8)
  # every joined tree takes part in a prediction
  all <- predict(fit, boston[1:5, -14], perTree = TRUE)
  expect_identical(dim(all$perTree), c(5L, 40L))
  expect_equal(unname(all$predicted), unname(rowMeans(all$perTree)))
  expect_error(snpForest(boston[, -14], boston$medv, trees = 10, blocks = 2,
                         biasCorrection = TRUE), "cannot be joined over blocks")
  expect_error(snpForest(boston[, -14], boston$medv, trees = 10, blocks = 20), "`blocks` must lie in 1..10")
})

test_that("blocks grown here share one settled call and give the workers' forest", {
  skip_if_not_installed("future.apply")
  # a future plan's workers (here the sequential plan) settle the call in every block as
  # snpForest() does; blocks grown here settle it once, the classification codes packed once
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  boston <- MASS::Boston
  cases <- list(
    classification = list(x = study$genotypes, y = study$status, xLinked = study$xLinked,
                          alwaysSplit = colnames(study$genotypes)[2], classWeights = c(1, 2)),
    unsupervised = list(x = study$genotypes[, 1:12]),
    regression = list(x = boston[, -14], y = boston$medv, importance = TRUE),
    covariates = list(x = study$genotypes, y = study$status,
                      covariates = data.frame(age = seq_len(150) %% 7, site = factor(seq_len(150) %% 3))))
  for (name in names(cases)) {
    grow <- function(...) {
      set.seed(5)
      fit <- do.call(snpForest, c(cases[[name]], list(trees = 9, blocks = 3, ...)))
      fit$call <- NULL
      fit
    }
    here <- grow()
    expect_identical(grow(cluster = "future"), here, info = name)
    if (.Platform$OS.type != "windows") expect_identical(grow(cores = 2), here, info = name)
  }
  # no block sends the data back: its fit has no call (one made by do.call() holds them)
  dir <- tempfile()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  snpForest(study$genotypes, study$status, trees = 4, blocks = 2, checkpoint = dir)
  saved <- readRDS(file.path(dir, list.files(dir, "^block")[1]))
  expect_s3_class(saved$part, "snpForest")
  expect_null(saved$part$call)
})

test_that("prepared codes are read only by the genotypes they were packed from", {
  codes <- study$genotypes
  storage.mode(codes) <- "raw"
  other <- codes
  other[1, 1] <- as.raw(2L - as.integer(other[1, 1]))
  prepare <- function(x, n, threads, huge = FALSE)
    .Call(quorvel:::C_quorvelPrepare, quorvel:::native_source("codes", x), n, threads, huge)
  prepared <- prepare(codes, nrow(codes), 1L)
  settle <- function(x) quorvel:::forest_setting(
    list(x = x, y = study$status, xLinked = NULL), quorvel:::forest_options(trees = 2))
  set <- settle(codes)
  options <- quorvel:::forest_options(trees = 2)
  set$s$codes$packed <- prepared
  set.seed(1)
  withPacked <- quorvel:::grow_set(set, options)
  set$s$codes$packed <- NULL
  set.seed(1)
  expect_identical(quorvel:::grow_set(set, options), withPacked)
  wrong <- settle(other)
  wrong$s$codes$packed <- prepared
  expect_error(quorvel:::grow_set(wrong, options), "made from other genotypes")
  set$s$codes$packed <- unserialize(serialize(prepared, NULL))
  expect_error(quorvel:::grow_set(set, options), "saved or sent from another process")
  # wide codes packed on threads (in several tasks) give the same forest; the first column
  # of another value is named
  set.seed(9)
  wide <- matrix(as.raw(sample(0:2, 20 * 20000, TRUE)), 20)
  wideSet <- quorvel:::forest_setting(list(x = wide, y = factor(rep(c("a", "b"), 10)),
                                           xLinked = NULL), options)
  grown <- lapply(c(1L, 3L), function(threads) {
    wideSet$s$codes$packed <- prepare(wide, 20L, threads)
    set.seed(2)
    quorvel:::grow_set(wideSet, options)
  })
  expect_identical(grown[[2]], grown[[1]])
  # codes of 8 MB or more start at a huge-page boundary inside their vector, on huge pages
  # or not: the same forest as packed by the call itself
  big <- matrix(rep_len(as.raw(sample(0:2, 64 * 1000, TRUE)), 64 * (2^19 + 3)), 64)
  bigSet <- quorvel:::forest_setting(list(x = big, y = factor(rep(c("a", "b"), 32)),
                                          xLinked = NULL), quorvel:::forest_options(trees = 2))
  set.seed(4)
  plain <- quorvel:::grow_set(bigSet, options)
  for (huge in c(FALSE, TRUE)) {
    bigSet$s$codes$packed <- prepare(big, 64L, 2L, huge)
    set.seed(4)
    expect_identical(quorvel:::grow_set(bigSet, options), plain)
  }
  bad <- wide
  bad[20, 19000] <- as.raw(7)
  bad[3, 5000] <- as.raw(3)
  for (threads in c(1L, 3L))
    expect_error(prepare(bad, 20L, threads),
                 "SNP 5000 hold a value other")
})

test_that("blocks on forked cores ask for at most as many threads as the machine has cores", {
  skip_on_os("windows")
  cores <- parallel::detectCores()
  skip_if(is.na(cores) || cores > 120)
  grow <- function(...) snpForest(study$genotypes, study$status, trees = 4, blocks = 2, ...)
  expect_error(grow(cores = 2, threads = cores %/% 2 + 1),
               sprintf("threads, more than the %d cores of this machine", cores))
  expect_error(grow(cores = cores + 1), sprintf("more than the %d cores of this machine", cores))
  # threads inside each block give the block's one-thread trees
  old <- options(quorvel.tallyAheadAlways = TRUE)
  on.exit(options(old))
  one <- function(...) {
    set.seed(3)
    fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 6,
                     blocks = 2, importance = TRUE, ...)
    fit$call <- NULL
    fit
  }
  expect_identical(one(threads = 2), one())
  if (cores >= 4) expect_identical(one(threads = 2, cores = 2), one())
})
