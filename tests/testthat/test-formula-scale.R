# Formulas over data frames of many SNP columns: `.` is not expanded into a term per column,
# and the forest is the one of the same predictors given as a data frame.

test_that("a formula with `.` over 25,000 SNP columns grows the forest of its predictors", {
  set.seed(1)
  n <- 40
  p <- 25000
  g <- matrix(sample(0:2, n * p, TRUE), n, dimnames = list(NULL, sprintf("rs%d", seq_len(p))))
  # SNP runs broken by a factor, a numeric column before the response, a column removed, a
  # transformed term
  df <- data.frame(snpA = sample(0:2, n, TRUE), status = factor(sample(c("a", "b"), n, TRUE)),
                   batch = factor(sample(c("x", "y"), n, TRUE)), age = runif(n, 20, 70),
                   g[, 1:10000], sex = factor(sample(c("m", "f"), n, TRUE)), g[, 10001:p],
                   check.names = FALSE)
  set.seed(2)
  fit <- snpForest(status ~ . - batch + log(age), df, trees = 5)
  x <- data.frame(df[c("snpA", "age", colnames(g)[1:10000], "sex", colnames(g)[10001:p])],
                  `log(age)` = log(df$age), check.names = FALSE)
  set.seed(2)
  plain <- snpForest(x, df$status, trees = 5)
  expect_identical(fit$variables, names(x))
  expect_identical(fit[setdiff(names(fit), c("call", "terms"))], plain[setdiff(names(plain), "call")])
  # new data: the terms made anew from its columns, whatever their order; batch not needed
  expected <- predict(plain, x[1:6, ], type = "prob")
  newdata <- df[1:6, rev(setdiff(names(df), "batch"))]
  expect_identical(predict(fit, newdata, type = "prob"), expected)
  expect_error(predict(fit, df[1:3, setdiff(names(df), "rs7")]), "`newdata` lacks the forest's variables rs7")
})

test_that("the prediction calls of transformed terms are kept beside a folded `.`", {
  set.seed(3)
  study <- simulateSnpStudy(samples = 80, snps = 30, xLinkedSnps = 0)
  df <- data.frame(status = study$status, age = runif(80, 20, 70), study$genotypes)
  set.seed(4)
  fit <- snpForest(status ~ scale(age) + ., df, trees = 10)
  # scale() of five new samples uses the training samples' centre and spread
  expect_identical(predict(fit, df[1:5, ], type = "votes"), predict(fit, df, type = "votes")[1:5, ])
  expect_identical(fit$variables[1:2], c("scale(age)", "age"))
})

test_that("a data frame's SNP columns read as codes give the forest of their doubles", {
  set.seed(5)
  n <- 70
  g <- matrix(sample(0:2, n * 200, TRUE), n, dimnames = list(NULL, sprintf("rs%d", 1:200)))
  # SNP columns beside a factor, a logical, a count past 2, doubles and a 0/1/2 double column
  x <- data.frame(g[, 1:80], site = factor(sample(c("s1", "s2", "s3"), n, TRUE)),
                  flag = sample(c(TRUE, FALSE), n, TRUE), visits = sample(0:5, n, TRUE),
                  bmi = rnorm(n, 25, 3), dose = as.double(sample(0:2, n, TRUE)), g[, 81:200])
  y <- factor(ifelse(g[, 3] + g[, 90] + rnorm(n) > 2, "case", "control"))
  # the data frame's SNP columns read as codes, or the whole frame as doubles
  grow <- function(...) grow_both_paths(6, x, y, trees = 12, ..., option = "quorvel.frameCodes")
  variants <- list(list(), list(importance = TRUE, proximity = TRUE, keepInBag = TRUE),
                   list(blocks = 3), list(importance = "impurityCorrected"),
                   list(xTest = x[1:9, ], yTest = y[1:9]))
  for (args in variants) {
    both <- do.call(grow, args)
    expect_identical(both$codes, both$doubles)
  }
  # the training modes kept for imputing new samples are the same too
  both <- grow()
  fit <- both$codes$fit
  expect_identical(fit$imputation, both$doubles$fit$imputation)
  gaps <- x[1:5, ]
  gaps$rs2[2] <- NA
  gaps$bmi[3] <- NA
  expect_identical(suppressMessages(predict(fit, gaps, missing = "impute")),
                   predict(fit, transform(gaps, rs2 = ifelse(is.na(rs2), fit$imputation$x[2], rs2),
                                          bmi = ifelse(is.na(bmi), fit$imputation$x[84], bmi))))
  # a gap in the training data is refused as before, naming where it is
  x$bmi[4] <- NA
  expect_error(grow(), "`x` holds 1 missing or non-finite value \\(first at \\[4, 84\\]\\)")
})
