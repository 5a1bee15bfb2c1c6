# importanceTest(): the p-value formulas, forests grown on one half and measured on the other,
# the seeds of the permuted forests, the same p-values on every back end, and its errors.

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
  for (method in c("holdout", "permutation")) {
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
  # the two causal SNPs lead and reach the floor, which no p-value passes
  table <- variableImportance(result)
  expect_setequal(table$variable[1:2], colnames(study$genotypes)[1:2])
  expect_identical(table$pValue[1:2], rep(attr(result, "pFloor"), 2))
  expect_gte(min(result$pValue), attr(result, "pFloor"))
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
