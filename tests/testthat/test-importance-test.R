# importanceTest(): the p-value formulas, the fitted Pareto tail, forests grown on one half and
# measured on the other, the corrected method's forests, the seeds of the permuted forests, the
# same p-values on every back end, filesets, covariates, results without rows, and its errors.

study <- local({
  set.seed(31)
  simulateSnpStudy(samples = 120, snps = 30, xLinkedSnps = 4, causal = 2, xLinkedCausal = 1,
                   effect = 2)
})

test_that("the p-values follow the two formulas, checked by hand", {
  # holdout: the null is {-0.2, -0.1, 0, 0} and its mirror {0.2, 0.1, 0, 0}: eight values
  imp <- c(0.5, 0.1, 0, -0.1, -0.2, 0.15, 0)
  expect_warning(h <- quorvel:::holdout_pvalues(imp), "only 4 importances are at or below zero")
  expect_identical(h$nullSize, 8L)
  expect_identical(h$floor, 1 / 8)
  # 0.5 and 0.15 exceed every null value: the floor, not 0
  expect_equal(h$p, c(1 / 8, 2 / 8, 6 / 8, 7 / 8, 8 / 8, 1 / 8, 6 / 8))
  expect_warning(none <- quorvel:::holdout_pvalues(c(0.1, 0.2)), "only 0 importances")
  expect_true(all(is.na(none$p)))
  expect_silent(quorvel:::holdout_pvalues(c(-seq(0.01, 1, by = 0.01), 5)))

  # permutation: (b + 1) / (S + 1), a permuted importance equal to the observed one counting
  null <- rbind(c(1, 2, 3, 4), c(0, 0, 2, 5), c(-1, -1, -1, -1))
  p <- quorvel:::permutation_pvalues(c(3, 1, 0), null)
  expect_identical(p$p, c(3 / 5, 3 / 5, 1 / 5))
  expect_identical(p$floor, 1 / 5)
  # forests that measured no importance (NaN) leave that variable's null; none at all, no p-value
  null[1, 2] <- NaN
  null[3, ] <- NaN
  expect_warning(expect_warning(p <- quorvel:::permutation_pvalues(c(3, 1, 0), null, variables = c("a", "b", "c")),
                                "1 of 3 variables have no p-value .*\\(c\\)"),
                 "for 1 variables some permuted forests")
  expect_identical(p$p, c(3 / 4, 3 / 5, NA))
  expect_identical(p$unknown, "c")
})

test_that("the generalized Pareto fit and the p-values read from it, checked by hand", {
  # a sample whose mean equals its (population) standard deviation: the score of the shape is
  # 0 at the exponential, so the maximum-likelihood fit is shape 0, scale the mean, and the
  # log-likelihood -n (log(mean) + 1); z solves z^2 - 6z - 2 = 0
  y <- c(0.5, 1, 1.5, 3 + sqrt(11))
  expect_equal(mean(y^2), 2 * mean(y)^2)
  fit <- quorvel:::gpd_fit(y)
  expect_equal(fit$shape, 0, tolerance = 1e-6)
  expect_equal(fit$scale, (6 + sqrt(11)) / 4, tolerance = 1e-6)
  expect_equal(fit$logLik, -4 * (log((6 + sqrt(11)) / 4) + 1), tolerance = 1e-9)
  # a heavier sample (coefficient of variation above 1) has a positive shape: its fit beats
  # the exponential's and is where the likelihood's gradient vanishes
  y <- c(0.1, 0.2, 0.3, 0.5, 0.8, 1.5, 4, 9)
  fit <- quorvel:::gpd_fit(y)
  loglik <- function(par) -length(y) * log(par[2]) - (1 + 1 / par[1]) * sum(log1p(par[1] * y / par[2]))
  expect_gt(fit$shape, 0.3)
  expect_equal(fit$logLik, loglik(c(fit$shape, fit$scale)), tolerance = 1e-9)
  h <- 1e-5
  gradient <- c(loglik(c(fit$shape + h, fit$scale)) - loglik(c(fit$shape - h, fit$scale)),
                loglik(c(fit$shape, fit$scale + h)) - loglik(c(fit$shape, fit$scale - h))) / (2 * h)
  expect_lt(max(abs(gradient)), 1e-3)
  # a lighter one (uniform) has a negative shape, held at 0 when asked: then the exponential
  y <- seq(0.05, 1, by = 0.05)
  expect_lt(quorvel:::gpd_fit(y)$shape, -0.3)
  expect_equal(quorvel:::gpd_fit(y, lowest = 0)[c("shape", "scale")], list(shape = 0, scale = mean(y)))

  # p-values: 50 of 1,000 null values beyond the threshold 1, shape 0.5, scale 2:
  # at 21, 0.05 (1 + 0.5 * 20 / 2)^-2 = 0.05 / 36; with shape 0 at 1 + 2 log(10), 0.05 / 10
  tail <- list(threshold = 1, shape = 0.5, scale = 2, exceedances = 50, nullSize = 1000)
  expect_equal(quorvel:::tail_pvalues(c(21, 5), tail, cap = 0.01), c(0.05 / 36, 0.01))
  tail$shape <- 0
  expect_equal(quorvel:::tail_pvalues(1 + 2 * log(10), tail, cap = 1), 0.005)
  expect_gt(quorvel:::tail_pvalues(1e6, tail, cap = 1), 0)   # never 0
})

test_that("p-values beyond the null come from its fitted tail, or stay at the floor when it fails", {
  set.seed(4)
  low <- -abs(rnorm(1000, sd = 0.1))
  imp <- c(low, abs(rnorm(990, sd = 0.1)), 0.45, 0.5, 0.6, 0.8, 1, 1.5, 2, 3, 4, 5)
  empirical <- suppressWarnings(quorvel:::holdout_pvalues(imp))
  fitted <- quorvel:::holdout_pvalues(imp, "pareto")
  null <- c(low, -low)
  beyond <- imp > max(null)
  expect_true(any(beyond))
  fit <- fitted$tail
  expect_true(fit$passed)
  expect_identical(fit$beyondNull, sum(beyond))
  # within the null the empirical p-values; beyond it the tail's, below the floor, falling
  expect_identical(fitted$p[!beyond], empirical$p[!beyond])
  expect_identical(fitted$fromTail, beyond)
  # (the fit's shape is negative here, so they are read from the exponential of the same
  # exceedances, and never above the floor)
  expect_lt(fit$fittedShape, 0)
  expect_identical(c(fit$shape, fit$scale), c(0, mean(null[null > fit$threshold] - fit$threshold)))
  z <- imp[beyond] - fit$threshold
  expect_equal(fitted$p[beyond], pmin(fit$exceedances / 2000 * exp(-z / fit$scale), 1 / 2000))
  expect_true(all(fitted$p[beyond] <= fitted$floor & fitted$p[beyond] > 0))
  expect_lt(min(fitted$p[beyond]), 1e-5)
  expect_true(all(diff(fitted$p[beyond][order(imp[beyond])]) <= 0))
  # a null whose top is a tight cluster far from the rest fits no tail: the floor, and the reason
  low <- -c(seq(0, 1, length.out = 600), 5 + 0.01 * sqrt(seq(0, 1, length.out = 400)))
  flat <- quorvel:::holdout_pvalues(c(low, 7, 8), "pareto")
  expect_false(flat$tail$passed)
  expect_match(flat$tail$reason, "Anderson-Darling")
  expect_identical(flat$p[1001:1002], rep(1 / 2000, 2))
  expect_false(any(flat$fromTail))
  # a permuted null: each variable's own; only the one beyond all its 200 permuted values is fitted
  set.seed(5)
  perm <- rbind(rnorm(200), rnorm(200))
  p <- quorvel:::permutation_pvalues(c(1, 10), perm, "pareto", c("a", "b"))
  expect_identical(p$tail$null, "b")
  expect_identical(p$fromTail, c(FALSE, p$tail$passed))
  expect_identical(p$p[1], (sum(perm[1, ] >= 1) + 1) / 201)
  if (p$tail$passed) expect_lt(p$p[2], 1 / 201)
})

test_that("the permuted forests are the ones their seeds grow, the p-values counted from them", {
  S <- 4L
  set.seed(5)
  result <- importanceTest(study$genotypes, study$status, "permutation", permutations = S,
                           xLinked = study$xLinked, trees = 15)
  after <- .Random.seed
  set.seed(5)
  seeds <- sample.int(.Machine$integer.max, S + 1L)
  expect_identical(after, .Random.seed)   # the caller's stream moves by the seeds alone
  grow <- function(i) {
    set.seed(seeds[i])
    y <- if (i == 1L) study$status else study$status[sample.int(length(study$status))]
    fit <- quorvel:::grow_forest(list(x = study$genotypes, y = y, xLinked = study$xLinked,
                                      movedDraws = TRUE),
                                 quorvel:::forest_options(trees = 15, importance = TRUE))
    variableImportance(fit)[match(result$variable, variableImportance(fit)$variable), "importance"]
  }
  forests <- lapply(seq_len(S + 1L), grow)
  expect_identical(result$importance, forests[[1]])
  b <- rowSums(do.call(cbind, forests[-1]) >= forests[[1]])
  expect_identical(result$pValue, (b + 1) / (S + 1))
  expect_identical(result$qValue, p.adjust((b + 1) / (S + 1), "BH"))
  expect_identical(result$variable, c(colnames(study$genotypes), colnames(study$xLinked[[1]])))
  expect_identical(unique(result$method), "permutation")
})

# Checks one tree's held-out importance (the tree's last draws): a variable's values are
# drawn only for the held-out samples it moves (those under its topmost nodes, by the preorder
# of their leaves), from all held-out samples' values by a partial shuffle of the held-out
# samples. loss(predicted, observed) over the held-out samples; importance: the fit's.
expect_held_out_importance <- function(fit, x, held, seed, total, loss, importance) {
  f <- fit$forest
  nodes <- f$nodeCount[1]
  state <- f$nodeState[seq_len(nodes)]
  split <- state != -1
  left <- if (is.null(f$childMap)) f$leftChild else f$childMap[2 * seq_len(nodes) - 1]
  right <- if (is.null(f$childMap)) f$rightChild else f$childMap[2 * seq_len(nodes)]
  leaf <- apply(x, 1, function(row) {
    k <- 1
    while (state[k] != -1)
      k <- if (as.integer(row[f$splitVar[k]]) <= f$splitValue[k]) left[k] else right[k]
    k
  })
  pre <- end <- integer(nodes)
  top <- logical(nodes)
  counter <- 0L
  visit <- function(k, above) {   # preorder: a node, its left subtree, its right subtree
    pre[k] <<- counter
    counter <<- counter + 1L
    if (split[k]) {
      top[k] <<- !(f$splitVar[k] %in% above)
      visit(left[k], c(above, f$splitVar[k]))
      visit(right[k], c(above, f$splitVar[k]))
    }
    end[k] <<- counter
  }
  visit(1L, integer(0))
  byLeaf <- held[order(pre[leaf[held]], held)]
  used <- sort(unique(f$splitVar[which(split)]))
  expect_gt(length(used), 1)
  movedBy <- lapply(used, function(m)
    unlist(lapply(which(split & top & f$splitVar[seq_len(nodes)] == m), function(k)
      byLeaf[pre[leaf[byLeaf]] >= pre[k] & pre[leaf[byLeaf]] < end[k]])))
  u <- tail(uniforms_after(seed, total), sum(lengths(movedBy)))
  pool <- held
  observed <- fit$y[held]
  base <- loss(predict(fit, x[held, ]), observed)
  for (m in seq_len(ncol(x))) {
    if (!(m %in% used)) {
      expect_identical(importance[[m]], 0)
      next
    }
    moved <- movedBy[[match(m, used)]]
    for (j in seq_along(moved)) {
      k <- j + floor(u[j] * (length(pool) - j + 1))
      pool[c(j, k)] <- pool[c(k, j)]
    }
    u <- u[-seq_along(moved)]
    permuted <- x
    permuted[moved, m] <- x[pool[seq_along(moved)], m]
    expect_equal(importance[[m]], loss(predict(fit, permuted[held, ]), observed) - base)
  }
}

test_that("a forest with held-out samples grows on the others and is measured on them alone", {
  x <- study$genotypes
  y <- as.numeric(x[, 1:2] %*% c(1, 1)) + seq(-1, 1, length.out = nrow(x))
  train <- rep(c(TRUE, FALSE, TRUE), length.out = nrow(x))
  flags <- as.integer(!train)
  heldOut <- function(x, y, xLinked = NULL, ...)
    quorvel:::grow_forest(list(x = x, y = y, xLinked = xLinked, heldOut = !train),
                          quorvel:::forest_options(...))
  # regression: the draws come from the training samples, so the tree is the one grown on them
  set.seed(8)
  fit <- heldOut(x, y, trees = 1, importance = TRUE, sampleSize = sum(train), nodeSize = 3)
  seed <- 8
  total <- draws_since(seed)
  set.seed(8)
  alone <- snpForest(x[train, ], y[train], trees = 1, sampleSize = sum(train), nodeSize = 3)
  expect_identical(fit$forest, alone$forest)
  expect_identical(fit$oobTimes, flags)
  expect_held_out_importance(fit, x, held = which(!train), seed = 8, total = total,
                             loss = function(p, obs) mean((p - obs)^2),
                             importance = fit$importance$permutation)

  # classification: the held-out samples are a stratum drawn 0 times (each tree still draws a
  # coin for every sample, so the forest is not the one grown on the others alone)
  set.seed(9)
  fit <- heldOut(x, study$status, xLinked = study$xLinked, trees = 5, importance = TRUE,
                 keepInBag = TRUE, strata = factor(train, c(TRUE, FALSE)),
                 sampleSize = c(sum(train), 0))
  expect_identical(fit$oobTimes, 5L * flags)
  expect_true(all(fit$inBag[!train, ] == 0) && all(colSums(fit$inBag[train, ]) > 0))
  expect_equal(as.vector(fit$confusion[, 1:2]),
               as.vector(table(study$status[!train], fit$predicted[!train])))
  expect_true(any(fit$importance$permutation[, "accuracy"] != 0))
  # one tree: its importance from the partial shuffle's draws, by hand
  set.seed(10)
  fit <- heldOut(x, study$status, trees = 1, importance = TRUE,
                 strata = factor(train, c(TRUE, FALSE)), sampleSize = c(sum(train), 0))
  total <- draws_since(10)
  expect_held_out_importance(fit, x, held = which(!train), seed = 10, total = total,
                             loss = function(p, obs) mean(p != obs),
                             importance = fit$importance$permutation[, "accuracy"])
})

test_that("the same p-values on one core, two cores, a cluster and a future plan", {
  run <- function(method, ...) {
    set.seed(12)
    out <- suppressWarnings(importanceTest(study$genotypes, study$status, method,
                                           permutations = 5, xLinked = study$xLinked,
                                           trees = 10, ...))
    list(out, .Random.seed)
  }
  for (method in c("holdout", "corrected", "permutation")) {
    serial <- run(method)
    expect_identical(run(method, cores = 2), serial)
    if (method == "permutation") {
      skip_on_os("windows")
      cluster <- parallel::makeCluster(2)
      parallel::clusterCall(cluster, .libPaths, .libPaths())
      expect_identical(run(method, cluster = cluster), serial)
      parallel::stopCluster(cluster)
      skip_if_not_installed("future.apply")
      old <- future::plan(future::multisession, workers = 2)
      expect_identical(run(method, cluster = "future"), serial)
      future::plan(old)
    }
  }
})

test_that("the corrected method: one forest on all samples, its first tenth grown again", {
  for (family in c("classification", "regression")) {
    y <- if (family == "classification") study$status else
      as.numeric(study$genotypes[, 1:2] %*% c(2, 2)) + rnorm(nrow(study$genotypes))
    set.seed(6)
    result <- suppressWarnings(importanceTest(study$genotypes, y, "corrected",
                                              xLinked = study$xLinked, trees = 40))
    after <- .Random.seed
    set.seed(6)
    seed <- sample.int(.Machine$integer.max, 1L)
    expect_identical(after, .Random.seed)
    grow <- function(trees) {
      set.seed(seed)
      snpForest(study$genotypes, y, xLinked = study$xLinked, trees = trees,
                importance = "impurityCorrected")$importance$impurityCorrected
    }
    forest <- grow(40)
    expect_identical(result$importance, unname(forest))
    expect_identical(result$variable, names(forest))
    # the head (4 trees) against the rest: the stability of the forest's importances
    head <- grow(4)
    expect_identical(attr(result, "trees"),
                     quorvel:::tree_stability(list(head, (40 * forest - 4 * head) / 36), c(4L, 36L), forest))
    # the mirrored null's p-values, those beyond it from the tail
    p <- suppressWarnings(quorvel:::holdout_pvalues(result$importance, "pareto"))$p
    expect_identical(result$pValue, p)
    expect_true(all(result$pValue > 0 & result$pValue <= 1))
    expect_setequal(variableImportance(result)$variable[1:2], colnames(study$genotypes)[1:2])
  }
  # missing calls learned by the splits reach the forest as snpForest() grows it
  g <- study$genotypes
  g[c(3, 50, 200, 777, 1500)] <- NA
  set.seed(8)
  learned <- suppressWarnings(importanceTest(g, study$status, "corrected", trees = 20,
                                             missing = "learn"))
  set.seed(8)
  set.seed(sample.int(.Machine$integer.max, 1L))
  fit <- snpForest(g, study$status, trees = 20, importance = "impurityCorrected", missing = "learn")
  expect_identical(learned$importance, unname(fit$importance$impurityCorrected))
  expect_error(importanceTest(study$genotypes, study$status, "corrected", trees = 1),
               "`trees` must be at least 2 for the corrected method")
})

test_that("whether the importances still move with more trees, from the forests' spread, by hand", {
  # two forests of 100 trees, each 0.1 off the mean on the columns at or below zero (-0.2):
  # tree noise 200 * 0.1^2 / 1 / 200 = 0.01, a quarter of the null's variance 0.04; a fifth
  # needs 200 * 4 * 0.25 / 0.75 = 267 trees, 300 in hundreds, where the spread is
  # sqrt(0.75 + 0.25 * 200 / 300)
  m <- c(-0.2, -0.2, -0.2, 1, 2)
  st <- quorvel:::tree_stability(list(m + 0.1, m - 0.1), c(100, 100), m)
  expect_equal(st$noiseShare, 0.25)
  expect_true(st$moving)
  expect_identical(st$suggested, 300)
  expect_equal(st$spreadAtSuggested, sqrt(0.75 + 0.25 * 200 / 300))
  expect_identical(st$topShared, 5L)
  # forests that agree: settled; all noise: at most ten times the trees
  expect_false(quorvel:::tree_stability(list(m, m), c(100, 100), m)$moving)
  noisy <- quorvel:::tree_stability(list(m + 1, m - 1), c(100, 100), m)
  expect_identical(noisy$suggested, 2000)
})

test_that("covariates are tested like SNPs; a fileset gives its genotypes and phenotype", {
  cv <- data.frame(age = seq(20, 30, length.out = 120) + 40 * (study$status == levels(study$status)[2]),
                   batch = factor(rep(c("a", "b", "c"), 40)))
  for (method in c("holdout", "corrected", "permutation")) {
    set.seed(2)
    with <- suppressWarnings(importanceTest(study$genotypes, study$status, method, permutations = 3,
                                            covariates = cv, trees = 20))
    set.seed(2)
    without <- suppressWarnings(importanceTest(study$genotypes, study$status, method,
                                               permutations = 3, trees = 20))
    expect_identical(with$variable, c(colnames(study$genotypes), "age", "batch"))
    expect_false(identical(with$importance[1:30], without$importance))
    expect_true(all(!is.na(with$pValue)))
  }
  expect_identical(variableImportance(with)$variable[1], "age")

  prefix <- sub("\\.bed$", "", system.file("extdata", "example.bed", package = "quorvel"))
  fs <- plinkFileset(prefix)
  read <- readPlink(prefix, missing = "impute", as = "raw")
  set.seed(3)
  fromFiles <- suppressWarnings(importanceTest(fs, method = "corrected", missing = "impute", trees = 20))
  set.seed(3)
  fromMatrices <- suppressWarnings(importanceTest(read$genotypes, read$phenotype, "corrected",
                                                  xLinked = read$xLinked, trees = 20))
  # the same test, the fileset's SNP table kept (the fit's), as for readPlink()'s list
  set.seed(3)
  fromList <- suppressWarnings(importanceTest(read, method = "corrected", trees = 20))
  expect_identical(fromList, fromFiles)
  info <- attr(fromFiles, "snpInfo")
  expect_identical(info, snpForest(fs, missing = "impute", trees = 1)$snpInfo)
  attr(fromFiles, "snpInfo") <- NULL
  expect_identical(fromFiles, fromMatrices)
  expect_error(importanceTest(fs, xLinked = read$xLinked), "`xLinked` comes from the fileset")
  # a fileset's covariates are tested too
  withCovariates <- plinkFileset(prefix, covariates = paste0(prefix, ".covar"))
  set.seed(3)
  tested <- suppressWarnings(importanceTest(withCovariates, method = "corrected", missing = "impute",
                                            trees = 20))
  expect_identical(tested$variable, c(colnames(read$genotypes), names(withCovariates$covariates),
                                      colnames(read$xLinked[[1]])))
})

test_that("a result without rows, or with some of its columns, prints", {
  set.seed(4)
  result <- suppressWarnings(importanceTest(study$genotypes, study$status, "corrected", trees = 20))
  none <- result[result$qValue < 0, ]
  expect_s3_class(none, "importanceTest")
  expect_identical(attr(none, "pFloor"), attr(result, "pFloor"))
  expect_output(print(none), "0 of them shown.*no variables")
  expect_output(print(subset(result, qValue < 0)), "corrected method.*0 of them shown")
  expect_output(print(result[1:3, ]), "3 of them shown")
  expect_false(inherits(result[, c("variable", "method")], "importanceTest"))
  expect_identical(nrow(variableImportance(none)), 0L)
})

test_that("holdout on a regression, with progress; the result prints and plots", {
  y <- as.numeric(study$genotypes[, 1:2] %*% c(2, 2)) + rnorm(nrow(study$genotypes))
  set.seed(3)
  expect_warning(
    shown <- with_progress_recorded(importanceTest(study$genotypes, y, trees = 40, progress = TRUE)),
    "importances are at or below zero")
  expect_identical(shown$messages, c("forest 1 of 2 grown", "forest 2 of 2 grown"))
  result <- shown$value
  expect_identical(unique(result$method), "holdout")
  expect_identical(names(result)[1:5], c("variable", "importance", "pValue", "qValue", "method"))
  # the two causal SNPs lead; beyond the null their p-values come from its fitted tail, or
  # (where the fit fails) stay at the floor
  table <- variableImportance(result)
  expect_setequal(table$variable[1:2], colnames(study$genotypes)[1:2])
  expect_identical(table$fromTail, table$pValue < attr(result, "pFloor"))
  expect_output(print(result), "holdout method.*q = ")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  shown <- plotImportance(result, top = 5, q = 0.5)
  expect_identical(shown, table)
  expect_error(plotImportance(result, q = 0), "`q` must be one number")
})

test_that("importanceTest() says what is wrong with its arguments", {
  x <- study$genotypes
  y <- study$status
  cases <- list(
    list(quote(importanceTest(x)), "`y` is needed"),
    list(quote(importanceTest(x, y, "bootstrap")), "`method` must be one of"),
    list(quote(importanceTest(x, y, tail = "normal")), "`tail` must be one of"),
    list(quote(importanceTest(x, y, covariatesTest = x)), "`covariatesTest` is set by importanceTest"),
    list(quote(importanceTest(x, y, "permutation", permutations = 0)), "`permutations` must lie in"),
    list(quote(importanceTest(x, y, importance = TRUE)), "`importance` is set by importanceTest"),
    list(quote(importanceTest(x, y, blocks = 2)), "`blocks` is set by importanceTest"),
    list(quote(importanceTest(x, y, tres = 10)), "`tres` is not an argument"),
    list(quote(importanceTest(x, y, "holdout", 100, 10)), "`...` must name each argument"),
    list(quote(importanceTest(x, y, strata = y)), "`strata` cannot be used by the holdout"),
    list(quote(importanceTest(x, y, caseWeights = rep(1, 120))), "`caseWeights` cannot be used by the holdout"),
    list(quote(importanceTest(x, y[-1])), "`y` has 119 values but `x` has 120"),
    list(quote(importanceTest(x, y, cluster = "here")), "`cluster` must be a cluster"),
    list(quote(importanceTest(x, y, trees = 0)), "`trees` must lie in"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("a formula's predictors are those snpForest() grows on: taken-out terms are not tested", {
  set.seed(11)
  n <- 60
  g <- matrix(sample(0:2, n * 6, TRUE), n, dimnames = list(NULL, paste0("rs", 1:6)))
  df <- data.frame(status = factor(sample(c("a", "b"), n, TRUE)), batch = rnorm(n),
                   age = runif(n, 20, 60), g)
  set.seed(3)
  viaFormula <- importanceTest(status ~ . - batch + log(age), data = df, method = "permutation",
                               permutations = 3, trees = 20)
  expect_false("batch" %in% viaFormula$variable)
  expect_true("log(age)" %in% viaFormula$variable)
  expect_setequal(viaFormula$variable, c("age", "log(age)", paste0("rs", 1:6)))
})

test_that("a test of one variable names it and gives its p-value (both families)", {
  set.seed(5)
  g <- matrix(sample(0:2, 40, TRUE), 40, 1)
  for (y in list(factor(rep(c("a", "b"), 20)), rnorm(40))) {
    r <- importanceTest(g, y, method = "permutation", permutations = 4, trees = 10)
    expect_identical(r$variable, "V1")
    expect_true(r$pValue > 0 && r$pValue <= 1)
  }
})
