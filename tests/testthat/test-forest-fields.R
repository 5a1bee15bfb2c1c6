# Every method of a forest checks its fields once (check_forest()), as predict() does: a
# damaged field is named, never met by R's own message inside a method. And a class that no
# out-of-bag sample holds has no error rate (NA), not 1.

fields_fits <- local({
  set.seed(8)
  x <- matrix(sample(0:2, 40 * 6, TRUE), 40, dimnames = list(NULL, sprintf("rs%d", 1:6)))
  list(classification = snpForest(x, factor(rep(c("a", "b"), 20)), trees = 5, importance = TRUE),
       regression = snpForest(x, rnorm(40), trees = 5, importance = TRUE))
})

test_that("print(), plot(), summary() and variableImportance() of a damaged forest name the field", {
  damage <- list(
    list("classification", function(f) { f$trees <- 1e10; f }, "`trees` is not a positive whole number"),
    list("classification", function(f) { f$errorTrace <- NULL; f }, "`errorTrace` must be a matrix of a column \"OOB\" with one row per tree \\(5\\)"),
    list("classification", function(f) { f$errorTrace <- f$errorTrace[-1, ]; f }, "`errorTrace` must be"),
    list("classification", function(f) { f$confusion <- f$confusion[, 1:2]; f }, "`confusion` must be a matrix of 2 rows"),
    list("classification", function(f) { f$importance$gini <- f$importance$gini[-1]; f }, "`importance\\$gini` must hold one value per variable \\(6\\)"),
    list("classification", function(f) { f$importance$permutation <- f$importance$permutation[, 1:2]; f }, "`importance\\$permutation` must hold one value per class and overall"),
    list("classification", function(f) { f$varsPerSplit <- NA; f }, "`varsPerSplit` is not a positive whole number"),
    list("classification", function(f) { f$classes <- "a"; f }, "`classes` must name at least two classes"),
    list("regression", function(f) { f$mse <- as.character(f$mse); f }, "`mse` must be a double vector with one value per tree \\(5\\)"),
    list("regression", function(f) { f$rsq <- f$rsq[1:2]; f }, "`rsq` must be a double vector"),
    list("regression", function(f) { f$importance <- "none"; f }, "`importance` is not a list"),
    list("regression", function(f) { f$test <- list(mse = 1); f }, "`test\\$mse` must be a double vector"))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  for (d in damage) {
    fit <- d[[2]](fields_fits[[d[[1]]]])
    for (method in list(print, plot, summary, variableImportance, function(f) predict(f)))
      expect_error(capture.output(method(fit)), paste0("damaged or was not made by snpForest\\(\\): ", d[[3]]),
                   label = d[[3]])
  }
  # the whole forests pass
  for (fit in fields_fits) {
    expect_output(print(fit), "forest of 5 trees")
    expect_s3_class(variableImportance(fit), "data.frame")
  }
})

test_that("a class with no out-of-bag sample has no error rate", {
  set.seed(4)
  x <- matrix(sample(0:2, 30 * 4, TRUE), 30)
  y <- factor(rep(c("a", "b", "c"), c(12, 12, 6)))
  # every sample of class c is drawn into every tree (its stratum drawn whole, without
  # replacement): none is ever out of bag
  fit <- snpForest(x, y, trees = 5, strata = y, replace = FALSE, sampleSize = c(6, 6, 6))
  expect_true(all(fit$oobTimes[y == "c"] == 0))
  expect_true(any(fit$oobTimes[y == "a"] > 0))
  expect_identical(unname(fit$confusion["c", "class.error"]), NA_real_)
  expect_false(anyNA(fit$confusion[c("a", "b"), "class.error"]))
  # blocks join their confusion tables the same way
  set.seed(4)
  joined <- snpForest(x, y, trees = 6, blocks = 2, strata = y, replace = FALSE, sampleSize = c(6, 6, 6))
  expect_identical(unname(joined$confusion["c", "class.error"]), NA_real_)
})
