# Habits from other forest packages: their argument names answered with quorvel's, the
# importance measures by name, and summary().

set.seed(11)
habitStudy <- simulateSnpStudy(samples = 120, snps = 40, xLinkedSnps = 0, causal = 3, effect = 2)

test_that("other packages' argument names are refused with quorvel's name for them", {
  x <- habitStudy$genotypes
  y <- habitStudy$status
  cases <- list(
    list(quote(snpForest(x, y, num.trees = 10)), "`num.trees` is not an argument of snpForest\\(\\); use `trees`"),
    list(quote(snpForest(x, y, ntree = 10)), "`ntree` .*use `trees`"),
    list(quote(snpForest(x, y, mtry = 3)), "`mtry` .*use `varsPerSplit`"),
    list(quote(snpForest(x, y, num.threads = 2)), "`num.threads` .*use `threads`"),
    list(quote(snpForest(x, y, min.node.size = 2)), "`min.node.size` .*use `nodeSize`"),
    list(quote(snpForest(x, y, keep.inbag = TRUE)), "`keep.inbag` .*use `keepInBag`"),
    list(quote(snpForest(x, y, seed = 1)), "`seed` .*set.seed\\(\\) before the call"),
    list(quote(snpForest(x, y, splitrule = "extratrees")), "`splitrule` .*no such option"),
    list(quote(snpForest(x, y, colour = 1)), "`colour` is not an argument of snpForest\\(\\) \\(see \\?snpForest"),
    list(quote(importanceTest(x, y, num.trees = 10)), "`num.trees` is not an argument of importanceTest\\(\\); use `trees`"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  set.seed(1)
  fit <- snpForest(x, y, trees = 5)
  expect_error(predict(fit, data = x), "`data` is not an argument of predict\\(\\); use `newdata`")
  expect_error(predict(fit, x, num.threads = 2), "`num.threads` .*use `threads`")
  # the formula route too
  expect_error(snpForest(status ~ ., data.frame(status = y, x), num.trees = 5), "use `trees`")
})

test_that("importance names the measures: permutation and impurity give the forests of TRUE and FALSE", {
  x <- habitStudy$genotypes
  y <- habitStudy$status
  grow <- function(importance) {
    set.seed(3)
    snpForest(x, y, trees = 15, importance = importance)$importance
  }
  expect_identical(grow("permutation"), grow(TRUE))
  expect_identical(grow("impurity"), grow(FALSE))
  expect_identical(grow("none"), grow(FALSE))
  expect_identical(grow("impurity_corrected"), grow("impurityCorrected"))
  expect_error(grow("gain"), "`importance` is \"gain\"; give \"permutation\"")

  set.seed(3)
  plain <- snpForest(x, y, trees = 15)
  expect_message(table <- variableImportance(plain), "grown without `importance`: these are impurity importances \\(mean decrease in Gini impurity")
  expect_identical(table$importance, unname(sort(plain$importance$gini, decreasing = TRUE)))
  expect_silent(variableImportance(plain, "impurity"))
  set.seed(3)
  reg <- snpForest(x, as.numeric(y) + rnorm(length(y)), trees = 5)
  expect_message(variableImportance(reg), "mean decrease in squared error")
  expect_silent(variableImportance(snpForest(x, y, trees = 5, importance = "permutation")))
})

test_that("summary() of a forest and of test results gives what they hold", {
  x <- habitStudy$genotypes
  y <- habitStudy$status
  set.seed(5)
  fit <- snpForest(x, y, trees = 30, importance = "permutation")
  s <- summary(fit, top = 3)
  expect_identical(s$performance[["oobError"]], unname(fit$errorTrace[30, "OOB"]))
  expect_identical(s$importance$variable, variableImportance(fit)$variable[1:3])
  expect_identical(s$measure, "permutation")
  expect_identical(s$variables[["columns"]], ncol(x))
  expect_output(print(s), "Classification forest of 30 trees on 120 samples")
  expect_output(print(s), "Top 3 variables by permutation importance")

  set.seed(5)
  reg <- snpForest(x, as.numeric(y) + rnorm(length(y)), trees = 10)
  r <- summary(reg)
  expect_identical(unname(r$performance), c(reg$mse[10], reg$rsq[10]))
  expect_output(print(r), "variance explained")

  set.seed(6)
  it <- suppressWarnings(importanceTest(x, y, trees = 60))
  t <- summary(it, q = c(0.05, 0.5), top = 4)
  expect_identical(unname(t$hits), c(sum(it$qValue < 0.05, na.rm = TRUE), sum(it$qValue < 0.5, na.rm = TRUE)))
  expect_identical(t$smallest$pValue, utils::head(sort(it$pValue), 4))
  expect_output(print(t), "Variables below each q: q < 0.05")
  # no variable at all (a subset without hits) still summarises
  expect_output(print(summary(it[0, ])), "q < 0.01: 0")
})
