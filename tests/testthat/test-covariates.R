# Covariates beside the SNPs (one column store: SNP columns as codes, the others as values) and
# columns searched at every node (alwaysSplit).

cov_data <- function(n = 160, p = 30) {
  set.seed(21)
  x <- matrix(rbinom(n * p, 2, 0.3), n, p, dimnames = list(NULL, sprintf("rs%d", seq_len(p))))
  cov <- data.frame(PC1 = rnorm(n), PC2 = round(rnorm(n), 1),
                    sex = factor(sample(c("F", "M"), n, TRUE)),
                    smoker = sample(c(TRUE, FALSE), n, TRUE), grade = sample(1:4, n, TRUE),
                    site = factor(sample(letters[1:12], n, TRUE)))
  y <- factor(ifelse(x[, 1] + cov$PC1 + (cov$sex == "M") + rnorm(n) > 1.2, "case", "control"))
  xl <- list(matrix(rbinom(n * 2, 1, 0.4), n, 2), matrix(rbinom(n * 2, 1, 0.4), n, 2))
  list(x = x, cov = cov, y = y, xl = xl)
}

grow_paths <- function(seed, ...) {
  one <- function(codes) {
    old <- options(quorvel.genotypeCodes = codes)
    on.exit(options(old))
    set.seed(seed)
    fit <- snpForest(...)
    fit$call <- NULL
    list(fit = fit, seed = .Random.seed)
  }
  list(store = one(TRUE), doubles = one(FALSE))
}

test_that("covariates beside raw SNPs grow the double path's forest, as a data frame does", {
  d <- cov_data()
  raw <- d$x
  storage.mode(raw) <- "raw"
  for (args in list(list(importance = TRUE, casewiseImportance = TRUE, proximity = TRUE),
                    list(replace = FALSE, nodeSize = 3, keepInBag = TRUE),
                    list(strata = d$cov$sex, sampleSize = c(F = 40, M = 40)))) {
    both <- do.call(grow_paths, c(list(3, raw, d$y, xLinked = d$xl, covariates = d$cov,
                                       trees = 12), args))
    expect_identical(both$store, both$doubles)
  }
  # the same variables as one data frame (x's columns, then the covariates): the same forest
  fit <- grow_paths(3, raw, d$y, covariates = d$cov, trees = 12, importance = TRUE)$store$fit
  set.seed(3)
  frame <- snpForest(data.frame(d$x, d$cov), d$y, trees = 12, importance = TRUE)
  expect_identical(fit$forest, frame$forest)
  expect_identical(fit$importance, frame$importance)
  expect_identical(fit$errorTrace, frame$errorTrace)
  # prediction matches covariates by name, and gives the data frame's answers
  newCov <- d$cov[10:1, rev(names(d$cov))]
  expect_identical(unname(predict(fit, raw[10:1, ], covariates = newCov, type = "prob")),
                   unname(predict(frame, data.frame(d$x, d$cov)[10:1, ], type = "prob")))
  # unsupervised, and a test set with its covariates
  both <- grow_paths(4, d$x, NULL, covariates = d$cov, trees = 6, proximity = TRUE)
  expect_identical(both$store, both$doubles)
  both <- grow_paths(5, d$x[1:120, ], d$y[1:120], covariates = d$cov[1:120, ],
                     xTest = d$x[121:160, ], covariatesTest = d$cov[121:160, ],
                     yTest = d$y[121:160], trees = 8, proximity = TRUE)
  expect_identical(both$store, both$doubles)
})

test_that("covariates are checked as SNPs are, in training and prediction", {
  d <- cov_data()
  set.seed(1)
  fit <- snpForest(d$x, d$y, covariates = d$cov, trees = 3)
  cases <- list(
    list(quote(snpForest(d$x, d$y, covariates = d$cov[-1, ])), "`covariates` has 159 rows but there are 160 samples"),
    list(quote(snpForest(d$x, d$y, covariates = data.frame(rs1 = 1:160))), "named as columns of `x` \\(rs1\\)"),
    list(quote(snpForest(d$x, d$y, covariates = data.frame(a = factor(1:160 %% 40)))), "has 40 levels; at most 32"),
    list(quote(snpForest(d$x, d$y, covariates = data.frame(a = c(NA, 1:159)))), "missing or non-finite"),
    list(quote(snpForest(d$x, as.double(d$y), covariates = d$cov)), "is used by classification"),
    list(quote(predict(fit, d$x[1:5, ])), "`covariates` is needed: the forest was grown with the covariates PC1"),
    list(quote(predict(fit, d$x[1:5, ], covariates = d$cov[1:5, -2])), "lacks the forest's covariates PC2"),
    list(quote(predict(fit, d$x[1:5, ], covariates = transform(d$cov[1:5, ], sex = factor("X")))),
         "levels not seen in training: X"),
    list(quote(predict(fit, d$x[1:5, ], covariates = transform(d$cov[1:5, ], grade = factor(grade)))),
         "is a factor but was numeric in training"),
    list(quote(snpForest(d$x, d$y, alwaysSplit = "PC9")), "names columns that do not exist: PC9"),
    list(quote(snpForest(d$x, d$y, alwaysSplit = 31)), "must number columns 1..30"),
    list(quote(snpForest(d$x, d$y, alwaysSplit = 1:25, varsPerSplit = 6)), "leaves 5 other columns, fewer than the 6"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
  # missing covariates are filled as the genotypes are, when asked
  holey <- d$cov
  holey$PC1[3] <- NA
  expect_message(snpForest(d$x, d$y, covariates = holey, trees = 2, missing = "impute"),
                 "1 missing value imputed")
})

test_that("alwaysSplit searches its columns at every node, after the drawn ones, drawing nothing", {
  d <- cov_data()
  # a covariate that separates the classes: forced, it splits every root; drawn, rarely
  sep <- data.frame(marker = as.double(d$y == "case") + rnorm(160, sd = 0.01))
  both <- grow_paths(6, d$x, d$y, covariates = sep, trees = 15, varsPerSplit = 1,
                     alwaysSplit = "marker", importance = TRUE)
  expect_identical(both$store, both$doubles)
  forced <- both$store$fit
  roots <- vapply(seq_len(15), function(t) treeInfo(forced, t)$splitVariable[1], "")
  expect_true(all(roots == "marker"))
  expect_identical(names(which.max(forced$importance$gini)), "marker")
  expect_output(print(forced), "Searched at every node besides the 1 drawn: marker")
  set.seed(6)
  drawn <- snpForest(d$x, d$y, covariates = sep, trees = 15, varsPerSplit = 1)
  expect_lt(sum(vapply(seq_len(15), function(t) treeInfo(drawn, t)$splitVariable[1], "") == "marker"), 8)
  # named or numbered (x's 30 columns, then the covariate), the same forest
  set.seed(6)
  byNumber <- snpForest(d$x, d$y, covariates = sep, trees = 15, varsPerSplit = 1,
                        alwaysSplit = 31, importance = TRUE)
  byNumber$call <- NULL
  expect_identical(byNumber, forced)
  # blocks pass it on and keep it
  set.seed(7)
  blocks <- snpForest(d$x, d$y, covariates = sep, trees = 6, blocks = 2, alwaysSplit = "marker")
  expect_identical(blocks$alwaysSplit, "marker")
  expect_identical(blocks$covariates$names, "marker")
})
