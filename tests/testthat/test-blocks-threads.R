# Blocks of trees grown at once on the threads of one process: each block draws from a
# generator of its own, seeded as set.seed() seeds R's for the block's seed, so the forest (and
# the caller's random state after it) is the one the blocks give one after the other, in
# forks, on a cluster, on a future plan or after a checkpoint, whatever the threads.

study <- local({
  set.seed(31)
  simulateSnpStudy(samples = 120, snps = 30, xLinkedSnps = 4, causal = 2, xLinkedCausal = 1,
                   effect = 2)
})
test <- 1:12
trait <- local({
  set.seed(32)
  rowSums(study$genotypes[, 1:3]) + rnorm(120)
})
xLinkedTest <- lapply(study$xLinked, function(m) m[test, , drop = FALSE])
# missing calls (the code 3) for the forests that learn where they go
holed <- local({
  codes <- matrix(as.raw(study$genotypes), nrow(study$genotypes),
                  dimnames = dimnames(study$genotypes))
  codes[seq(3, length(codes), by = 17)] <- as.raw(3L)
  codes
})

# every result a block adds to the joined forest
cases <- list(
  classification = list(x = study$genotypes, y = study$status, xLinked = study$xLinked,
                        importance = TRUE, casewiseImportance = TRUE, proximity = TRUE,
                        keepInBag = TRUE, xTest = study$genotypes[test, ],
                        xLinkedTest = xLinkedTest, yTest = study$status[test]),
  weighted = list(x = study$genotypes, y = study$status, classWeights = c(1, 3),
                  alwaysSplit = colnames(study$genotypes)[3], strata = study$status,
                  sampleSize = c(30, 30), replace = FALSE),
  unsupervised = list(x = study$genotypes[, 1:10], proximity = TRUE),
  covariates = list(x = study$genotypes, y = study$status, importance = TRUE,
                    covariates = data.frame(age = seq_len(120) %% 9,
                                            site = factor(seq_len(120) %% 3))),
  shadows = list(x = study$genotypes, y = study$status, importance = "impurityCorrected"),
  regression = list(x = study$genotypes, y = trait, xLinked = study$xLinked, importance = TRUE,
                    casewiseImportance = TRUE, proximity = TRUE, keepInBag = TRUE,
                    xTest = study$genotypes[test, ], xLinkedTest = xLinkedTest,
                    yTest = trait[test]),
  regressionShadows = list(x = study$genotypes, y = trait, importance = "impurityCorrected",
                           caseWeights = rep(1:2, 60), maxDepth = 4),
  learned = list(x = holed, y = study$status, xLinked = study$xLinked, missing = "learn",
                 importance = TRUE, xTest = holed[test, ], xLinkedTest = xLinkedTest),
  regressionLearned = list(x = holed, y = trait, missing = "learn", importance = TRUE,
                           xTest = holed[test, ], yTest = trait[test]))

grow <- function(case, ..., trees = 14, blocks = 5) {
  set.seed(8)
  fit <- do.call(snpForest, c(cases[[case]], list(trees = trees, blocks = blocks, ...)))
  fit$call <- NULL
  list(fit = fit, seed = .Random.seed)
}

test_that("blocks on 2, 3 and 8 threads give the forest of blocks one after the other", {
  for (case in names(cases)) {
    serial <- grow(case)
    for (threads in c(2L, 3L, 8L))
      expect_identical(grow(case, threads = threads), serial, info = paste(case, threads))
    # blocks of unequal sizes, more blocks than threads, handed out as threads come free
    expect_identical(grow(case, threads = 2, trees = 17, blocks = 7),
                     grow(case, trees = 17, blocks = 7), info = case)
  }
})

test_that("blocks on threads give the forest of forked cores, a cluster, a future plan", {
  skip_on_os("windows")
  # each fork or worker alone, and each growing its group of blocks on two threads
  families <- c("classification", "regression", "learned", "regressionLearned")
  threaded <- lapply(families, grow, threads = 3)
  # two forks of two threads need four cores (cores x threads stays within the machine)
  perFork <- if (isTRUE(parallel::detectCores() >= 4)) 1:2 else 1L
  for (k in seq_along(families)) for (threads in perFork)
    expect_identical(grow(families[k], cores = 2, threads = threads), threaded[[k]])
  cluster <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cluster))
  parallel::clusterCall(cluster, .libPaths, .libPaths())
  for (k in 1:2) for (threads in 1:2)
    expect_identical(grow(families[k], cluster = cluster, threads = threads), threaded[[k]])
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (k in 1:2) expect_identical(grow(families[k], cluster = "future", threads = 2), threaded[[k]])
})

test_that("a checkpoint's missing blocks grown on threads join the uninterrupted forest", {
  for (family in c("classification", "regression")) {
    dir <- file.path(withr_tempdir(), family)
    whole <- grow(family, threads = 2, checkpoint = dir)
    expect_identical(whole, grow(family), info = family)
    files <- sort(list.files(dir, "^block-.*\\.rds$", full.names = TRUE))
    expect_length(files, 5L)
    unlink(files[c(2, 5)])
    messages <- capture_messages(resumed <- grow(family, threads = 3, checkpoint = dir,
                                                  progress = TRUE))
    expect_match(messages[1], "^3 of 5 blocks reused")
    expect_identical(resumed, whole, info = family)
  }
})

test_that("every tree steps the progress on the calling thread", {
  plain <- grow("classification", threads = 3)
  shown <- with_progress_recorded(grow("classification", threads = 3, progress = TRUE),
                                  draw = TRUE)
  expect_identical(shown$value, plain)
  expect_identical(shown$steps, 14)
  expect_match(shown$messages[length(shown$messages)], "5 blocks on 3 threads, tree 14 of 14")
  # with a checkpoint the blocks go in waves (here of four): the trees count on across them
  shown <- with_progress_recorded(grow("classification", threads = 2, progress = TRUE,
                                       checkpoint = file.path(withr_tempdir(), "waves")))
  expect_identical(shown$value, plain)
  expect_identical(shown$steps, 14)
  expect_match(shown$messages[length(shown$messages)], "tree 14 of 14")
})

test_that("a block that cannot grow a tree stops the call with its error, once", {
  lonely <- factor(c("a", rep("b", 119)))
  set.seed(1)
  expected <- tryCatch(snpForest(study$genotypes, lonely, trees = 6, blocks = 3,
                                 sampleSize = 2), error = conditionMessage)
  expect_match(expected, "fewer than two classes")
  set.seed(1)
  expect_error(snpForest(study$genotypes, lonely, trees = 6, blocks = 3, sampleSize = 2,
                         threads = 2), expected, fixed = TRUE)
  # the next call on threads is whole
  expect_identical(grow("classification", threads = 2), grow("classification"))
})

test_that("another uniform generator grows the blocks one after the other, as R processes", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("L'Ecuyer-CMRG")
  expect_identical(grow("classification", threads = 3), grow("classification"))
  suppressWarnings(RNGkind("Mersenne-Twister", sample.kind = "Rounding"))
  expect_identical(suppressWarnings(grow("classification", threads = 3)),
                   suppressWarnings(grow("classification")))
})

test_that("an interrupted fit of blocks on threads stops them, and the next fit is whole", {
  verdict <- interrupt_children(list(fit = c(
    "set.seed(1)",
    "x <- matrix(as.raw(sample(0:2, 3000 * 400, TRUE)), 3000, 400)",
    "y <- factor(sample(c('a', 'b'), 3000, TRUE))",
    "stopped <- verdict(snpForest(x, y, trees = 100000, blocks = 8, threads = 4))",
    "small <- x[1:200, 1:30]",
    "set.seed(2); four <- snpForest(small, y[1:200], trees = 8, blocks = 4, threads = 4)",
    "set.seed(2); one <- snpForest(small, y[1:200], trees = 8, blocks = 4)",
    "four$call <- one$call <- NULL",
    "writeLines(c(stopped, if (identical(four, one)) 'the same forest' else 'another forest'), outFile)")))
  expect_identical(verdict$fit, c("interrupted", "the same forest"))
})

test_that("threads without blocks for classification says once how to use them", {
  told <- quorvel:::told
  old <- told$blocks
  on.exit(told$blocks <- old)
  told$blocks <- NULL
  fit <- function(y, ...) snpForest(study$genotypes, y, trees = 2, ...)
  expect_silent(fit(trait, threads = 2))                  # regression uses its threads
  expect_silent(fit(study$status, threads = 2, blocks = 2))
  expect_message(fit(study$status, threads = 2), "blocks = 8, threads = 2")
  expect_silent(fit(study$status, threads = 4))           # once per session
})

test_that("blocks of a fileset on threads give the forest of blocks one by one and of forks", {
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  fs <- plinkFileset(make_fileset(dir, samples = 90, snps = 40, xSnps = 8))
  # a view that leaves out samples (read through its rows), blocks of over 20 trees (which
  # alone would pack a copy of the view), missing calls imputed or learned, X-linked SNPs, a
  # test fileset
  view <- fs[-c(1, 5), ]
  trait <- seq_len(88) %% 7 + 0.5
  cases <- list(
    classification = list(view, xTest = fs[1:10, ], proximity = TRUE, missing = "impute"),
    regression = list(view, y = trait, xTest = fs[1:10, ], yTest = 1:10, missing = "impute"),
    learned = list(view, xTest = fs[1:10, ], missing = "learn"),
    regressionLearned = list(view[, 1:32], y = trait, xTest = fs[1:10, 1:32],
                             missing = "learn"))
  grow <- function(case, ...) {
    set.seed(5)
    fit <- suppressMessages(do.call(snpForest, c(cases[[case]], list(
      trees = 43, blocks = 2, importance = TRUE, ...))))
    fit$call <- NULL
    list(fit = fit, seed = .Random.seed)
  }
  for (case in names(cases)) {
    serial <- grow(case)
    expect_identical(grow(case, threads = 3), serial, info = case)
    if (.Platform$OS.type != "windows")
      expect_identical(grow(case, cores = 2), serial, info = case)
  }
})

test_that("the blocks of a fileset do not ask for blocks", {
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  told <- quorvel:::told
  old <- told$blocks
  on.exit(told$blocks <- old)
  told$blocks <- NULL
  dir <- withr_tempdir()
  fs <- plinkFileset(make_fileset(dir, samples = 30, snps = 12, xSnps = 0, missingRate = 0))
  expect_silent(snpForest(fs, trees = 4, blocks = 2, threads = 2))
  # and the hint is still there for a call without blocks
  expect_message(snpForest(fs, trees = 2, threads = 2), "blocks = 8, threads = 2")
})
