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

test_that("covariates beside raw SNPs grow the double path's forest, as a data frame does", {
  d <- cov_data()
  raw <- d$x
  storage.mode(raw) <- "raw"
  for (args in list(list(importance = TRUE, casewiseImportance = TRUE, proximity = TRUE),
                    list(replace = FALSE, nodeSize = 3, keepInBag = TRUE),
                    list(strata = d$cov$sex, sampleSize = c(F = 40, M = 40)))) {
    both <- do.call(grow_both_paths, c(list(3, raw, d$y, xLinked = d$xl, covariates = d$cov,
                                            trees = 12), args))
    expect_identical(both$codes, both$doubles)
  }
  # the same variables as one data frame (x's columns, then the covariates): the same forest
  fit <- grow_route(3, TRUE, raw, d$y, covariates = d$cov, trees = 12, importance = TRUE)$fit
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
  both <- grow_both_paths(4, d$x, NULL, covariates = d$cov, trees = 6, proximity = TRUE)
  expect_identical(both$codes, both$doubles)
  both <- grow_both_paths(5, d$x[1:120, ], d$y[1:120], covariates = d$cov[1:120, ],
                          xTest = d$x[121:160, ], covariatesTest = d$cov[121:160, ],
                          yTest = d$y[121:160], trees = 8, proximity = TRUE)
  expect_identical(both$codes, both$doubles)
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
  both <- grow_both_paths(6, d$x, d$y, covariates = sep, trees = 15, varsPerSplit = 1,
                          alwaysSplit = "marker", importance = TRUE)
  expect_identical(both$codes, both$doubles)
  forced <- both$codes$fit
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

test_that("covariates are matched to the samples by their names wherever both carry them", {
  d <- cov_data()
  ids <- sprintf("S%03d", seq_len(nrow(d$x)))
  x <- d$x
  rownames(x) <- ids
  cov <- d$cov
  rownames(cov) <- ids
  shuffled <- cov[c(nrow(cov):1, 1), ][seq_len(nrow(cov)), ]   # reversed rows
  set.seed(6); a <- snpForest(x, d$y, covariates = cov, trees = 10)
  for (given in list(shuffled, rbind(cov[80:1, ], cov[81:160, ]), as.matrix(cov[160:1, c("PC1", "PC2")]))) {
    set.seed(6); b <- snpForest(x, d$y, covariates = given, trees = 10)
    set.seed(6)
    c <- snpForest(x, d$y, covariates = given[ids, , drop = FALSE], trees = 10)
    expect_identical(b$forest, c$forest)
  }
  set.seed(6); b <- snpForest(x, d$y, covariates = shuffled, trees = 10)
  expect_identical(b$forest, a$forest)
  # a table of PLINK's kind (FID, IID) is matched by IID, FID and IID no covariates
  plinkLike <- data.frame(FID = "f", IID = ids, cov)[160:1, ]
  set.seed(6); expect_identical(snpForest(x, d$y, covariates = plinkLike, trees = 10)$forest, a$forest)
  # rows of other samples are left out; a sample without a row is refused
  extra <- rbind(cov, `rownames<-`(cov[1:3, ], c("T1", "T2", "T3")))
  set.seed(6); expect_identical(snpForest(x, d$y, covariates = extra[163:1, ], trees = 10)$forest,
                                a$forest)
  renamed <- cov
  rownames(renamed)[5] <- "nobody"
  expect_error(snpForest(x, d$y, covariates = renamed, trees = 5),
               "`covariates` has rows named for other samples: 1 of the 160 samples have no row \\(first: S005\\)")
  twice <- as.matrix(cov[c(1:160, 7), c("PC1", "PC2")])
  rownames(twice) <- c(ids, "S007")
  expect_error(snpForest(x, d$y, covariates = twice, trees = 5),
               "`covariates` names the sample S007 in two rows")
  # prediction too; unnamed covariates or samples keep the order given
  expect_identical(predict(a, x[1:8, ], covariates = cov[8:1, ], type = "prob"),
                   predict(a, x[1:8, ], covariates = cov[1:8, ], type = "prob"))
  expect_error(predict(a, x[1:8, ], covariates = cov[9:16, ]),
               "`covariates` has rows named for other samples: 8 of the 8 samples")
  expect_identical(predict(a, x[1:8, ], covariates = d$cov[1:8, ], type = "prob"),   # R's numbers
                   predict(a, x[1:8, ], covariates = cov[1:8, ], type = "prob"))
  expect_identical(unname(predict(a, unname(x[1:8, ]), covariates = cov[1:8, ], type = "prob")),
                   unname(predict(a, x[1:8, ], covariates = cov[1:8, ], type = "prob")))
  # and a test set
  set.seed(6)
  t1 <- snpForest(x[1:120, ], d$y[1:120], covariates = cov, xTest = x[121:160, ],
                  covariatesTest = cov[160:121, ], trees = 6)
  set.seed(6)
  t2 <- snpForest(x[1:120, ], d$y[1:120], covariates = cov[1:120, ], xTest = x[121:160, ],
                  covariatesTest = cov[121:160, ], trees = 6)
  expect_identical(t1$test, t2$test)
})

test_that("regression takes covariates as classification does: the forest of the data frame", {
  d <- cov_data()
  y <- d$x[, 1] + d$cov$PC1 + (d$cov$sex == "M") + rnorm(nrow(d$x))
  frame <- data.frame(d$x, d$cov)
  raw <- d$x
  storage.mode(raw) <- "raw"
  set.seed(8); a <- snpForest(raw, y, covariates = d$cov, trees = 15, importance = TRUE,
                              xTest = raw[1:20, ], covariatesTest = d$cov[1:20, ])
  set.seed(8); b <- snpForest(frame, y, trees = 15, importance = TRUE, xTest = frame[1:20, ])
  expect_identical(a$forest, b$forest)
  expect_identical(a$importance, b$importance)
  expect_identical(a$test, b$test)
  expect_identical(a$covariates$names, names(d$cov))
  expect_identical(predict(a, raw[30:21, ], covariates = d$cov[30:21, rev(names(d$cov))]),
                   unname(predict(b, frame[30:21, ])))
  expect_error(predict(a, raw[1:3, ]), "`covariates` is needed: the forest was grown with the covariates")
  # with X-linked SNPs (counted, after the SNPs and before the covariates' columns)
  set.seed(8); x1 <- snpForest(d$x, y, xLinked = d$xl, covariates = d$cov, trees = 10)
  expect_identical(x1$xLinkedVariables, c("X1", "X2"))
  counts <- d$xl[[1]] + d$xl[[2]]
  colnames(counts) <- c("X1", "X2")
  set.seed(8); x2 <- snpForest(data.frame(d$x, counts, d$cov), y, trees = 10)
  expect_identical(x1$forest, x2$forest)
  expect_identical(predict(x1, d$x[1:4, ], xLinked = lapply(d$xl, head, 4), covariates = d$cov[1:4, ]),
                   unname(predict(x2, data.frame(d$x, counts, d$cov)[1:4, ])))
  expect_error(snpForest(d$x, y, covariates = d$cov[1:5, ]), "`covariates` has 5 rows but there are 160 samples")
})
