# snpForest(importance = "impurityCorrected"): shadow columns read through one permutation of
# the samples, drawn at the start of the call.

# The shadows' order as the library draws it: n - 1 uniforms, places n-1 down to 1 (0-based).
shadow_order <- function(n) {
  order <- seq_len(n)
  for (k in (n - 1):1) {
    j <- floor(runif(1) * (k + 1))
    held <- order[k + 1]
    order[k + 1] <- order[j + 1]
    order[j + 1] <- held
  }
  order
}

shadow_data <- function(n = 120, p = 12, seed = 7) {
  set.seed(seed)
  freq <- seq(0.05, 0.5, length.out = p)
  x <- matrix(rbinom(n * p, 2, rep(freq, each = n)), n, p,
              dimnames = list(NULL, sprintf("rs%02d", seq_len(p))))
  list(x = x, yNum = 1.5 * x[, 2] + rnorm(n),
       yClass = factor(ifelse(runif(n) < plogis(1.4 * (x[, 2] - 1)), "case", "control")))
}

test_that("shadows are the columns read through the drawn order: the forest is the plain forest on the columns beside their permuted copies", {
  d <- shadow_data()
  # SNP columns, and beside them covariates (a numeric one of many values, one of few)
  frame <- data.frame(d$x, age = round(rnorm(nrow(d$x), 50, 10), 1),
                      batch = sample(c(0.5, 1.5, 4), nrow(d$x), TRUE))
  cases <- list(list(x = d$x, y = d$yNum), list(x = d$x, y = d$yClass),
                list(x = frame, y = d$yNum), list(x = frame, y = d$yClass))
  for (case in cases) {
    x <- case$x
    y <- case$y
    p <- ncol(x)
    set.seed(11)
    fit <- snpForest(x, y, trees = 15, varsPerSplit = 4, importance = "impurityCorrected")
    after <- runif(1)
    set.seed(11)
    order <- shadow_order(nrow(x))
    shadows <- x[order, , drop = FALSE]
    colnames(shadows) <- paste0(colnames(x), ".shadow")
    wide <- cbind(x, shadows)
    plain <- snpForest(wide, y, trees = 15, varsPerSplit = 4)
    expect_identical(runif(1), after)   # the same draws in all
    decrease <- plain$importance[[1]]
    imp <- fit$importance
    expect_identical(unname(imp[[1]]), unname(decrease[seq_len(p)]))
    expect_identical(unname(imp$shadow), unname(decrease[p + seq_len(p)]))
    expect_identical(imp$impurityCorrected, imp[[1]] - imp$shadow)
    expect_identical(fit$forest$splitVar, plain$forest$splitVar)
    expect_identical(fit$predicted, plain$predicted)
    table <- variableImportance(fit)
    expect_identical(attr(table, "measure"), "impurityCorrected")
    expect_identical(table$variable[1], "rs02")   # the causal SNP stays on top
    expect_identical(table$importance, table$impurity - table$shadow)
  }
})

test_that("the corrected importance is reproducible on any number of threads and joins over blocks", {
  # large enough for regression's nodes to be searched at once on threads
  d <- shadow_data(n = 1000, p = 30)
  # X-linked pairs beside the columns: their shadows read the members the coins chose
  xLinked <- list(matrix(rbinom(1000 * 3, 1, 0.3), 1000), matrix(rbinom(1000 * 3, 1, 0.3), 1000))
  grow <- function(y, ...) {
    set.seed(5)
    snpForest(d$x, y, xLinked = xLinked, trees = 6, varsPerSplit = 20,
              importance = "impurityCorrected", ...)
  }
  for (y in list(d$yNum, d$yClass)) {
    one <- grow(y)
    expect_length(one$importance$shadow, ncol(d$x) + 3)
    expect_true(all(is.finite(one$importance$impurityCorrected)))
    expect_identical(grow(y, threads = 3)$importance, one$importance)
    # classification's tallies made ahead on threads at every node, shadows among them
    old <- options(quorvel.tallyAheadAlways = TRUE)
    expect_identical(grow(y, threads = 3)$forest, one$forest)
    options(old)
    expect_identical(grow(y)$forest, one$forest)
    joined <- grow(y, blocks = 3)
    expect_equal(joined$importance$impurityCorrected,
                 joined$importance[[1]] - joined$importance$shadow)
    expect_true(joined$shadows)
  }
})

test_that("without the option nothing changes, and what a forest with shadows cannot do is refused", {
  d <- shadow_data()
  set.seed(3)
  fit <- snpForest(d$x, d$yNum, trees = 5, importance = "impurityCorrected")
  set.seed(3)
  plain <- snpForest(d$x, d$yNum, trees = 5)
  expect_null(plain$importance$shadow)
  expect_null(plain$shadows)
  expect_true(max(fit$forest$splitVar) <= 2 * ncol(d$x))
  expect_error(predict(fit, d$x), "shadow columns")
  expect_identical(predict(fit), fit$predicted)
  info <- treeInfo(fit, 1)
  expect_true(all(info$splitVariable[!info$terminal] %in%
                    c(colnames(d$x), paste(colnames(d$x), "(shadow)"))))
  expect_error(variableImportance(plain, "impurityCorrected"), "impurityCorrected")
  expect_output(print(fit), "their shadows")
  refused <- list(
    list(args = list(importance = "corrected"), error = "impurityCorrected"),
    list(args = list(importance = "impurityCorrected", casewiseImportance = TRUE),
         error = "casewiseImportance"),
    list(args = list(importance = "impurityCorrected", xTest = d$x), error = "xTest"),
    list(args = list(importance = "impurityCorrected", varsPerSplit = 2 * ncol(d$x) + 1),
         error = "varsPerSplit"))
  for (case in refused)
    expect_error(do.call(snpForest, c(list(d$x, d$yNum, trees = 2), case$args)), case$error)
  expect_error(snpForest(d$x, importance = "impurityCorrected", trees = 2), "response")
  expect_error(snpForest(d$x, d$yClass, importance = "impurityCorrected", trees = 2,
                         alwaysSplit = "rs01"), "alwaysSplit")
  old <- options(quorvel.genotypeCodes = FALSE)
  on.exit(options(old))
  expect_error(snpForest(d$x, d$yClass, importance = "impurityCorrected", trees = 2), "codes")
  # a node may draw from every column and shadow
  set.seed(3)
  all <- snpForest(d$x, d$yNum, trees = 2, varsPerSplit = 2 * ncol(d$x),
                   importance = "impurityCorrected")
  expect_length(all$importance$shadow, ncol(d$x))
})
