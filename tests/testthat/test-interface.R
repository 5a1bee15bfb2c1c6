# The R interface: snpForest(), predict(), print(), plot() and importance.

study <- local({
  set.seed(100)
  simulateSnpStudy(samples = 200, snps = 60, xLinkedSnps = 10, causal = 2, xLinkedCausal = 1,
                   effect = 2)
})
rows <- function(x, i) lapply(x, function(m) m[i, , drop = FALSE])
renamed_x <- function(x) {
  colnames(x)[1] <- "rs999999"
  x
}

test_that("a classification forest on SNPs with X-linked pairs", {
  set.seed(1)
  fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 100,
                   importance = TRUE, keepInBag = TRUE)
  expect_s3_class(fit, "snpForest")
  expect_identical(fit$varsPerSplit, 8L)          # floor(sqrt(70))
  expect_identical(dim(fit$errorTrace), c(100L, 3L))
  expect_identical(dim(fit$confusion), c(2L, 3L))
  expect_equal(sum(fit$confusion[, 1:2]), sum(fit$oobTimes > 0))
  expect_lt(fit$errorTrace[100, "OOB"], 0.4)
  expect_identical(dim(fit$inBag), c(200L, 100L))
  expect_output(print(fit), "Out-of-bag error: [0-9.]+%")

  top <- variableImportance(fit)
  expect_true(all(c("variable", "importance", "se", "xLinked") %in% names(top)))
  expect_true(any(study$causal %in% top$variable[1:3]))
  expect_identical(sort(top$variable[top$xLinked]), sort(colnames(study$xLinked[[1]])))
  gini <- variableImportance(fit, "gini")
  expect_identical(nrow(gini), 70L)

  new <- 1:20
  p <- predict(fit, study$genotypes[new, ], xLinked = rows(study$xLinked, new))
  expect_s3_class(p, "factor")
  expect_identical(levels(p), c("control", "case"))
  prob <- predict(fit, study$genotypes[new, ], xLinked = rows(study$xLinked, new), type = "prob")
  expect_equal(unname(rowSums(prob)), rep(1, 20))
  all <- predict(fit, study$genotypes[new, ], xLinked = rows(study$xLinked, new),
                 perTree = TRUE, nodes = TRUE, proximity = TRUE)
  expect_identical(dim(all$perTree), c(20L, 100L))
  expect_identical(dim(all$nodes), c(20L, 100L))
  expect_identical(dim(all$proximity), c(20L, 20L))
  expect_identical(predict(fit), fit$predicted)
})

test_that("predict() on the training samples reproduces the test predictions of training, from every source", {
  x <- study$genotypes[1:80, ]
  # exact: the same bits (regression training keeps a running mean of the trees, predict() one
  # sum divided once)
  families <- list(
    classification = list(y = study$status[1:80], type = "votes", exact = TRUE,
                          trained = function(fit) fit$test$votes,
                          trace = function(fit) dim(fit$test$errorTrace), traced = c(60L, 3L)),
    regression = list(y = x[, 1] + 0.5 * x[, 2], type = "response", exact = FALSE,
                      trained = function(fit) fit$test$predicted,
                      trace = function(fit) length(fit$test$mse), traced = 60L))
  # codes: options(quorvel.genotypeCodes); the fileset holds other genotypes of as many samples
  sources <- list("integer matrix" = list(x = x, codes = TRUE),
                  "doubles" = list(x = x, codes = FALSE),
                  "raw matrix" = list(x = `storage.mode<-`(x, "raw"), codes = TRUE),
                  "data frame" = list(x = as.data.frame(x), codes = TRUE))
  if (nzchar(Sys.which("plink1.9")))
    sources$fileset <- list(x = plinkFileset(make_fileset(withr_tempdir(), samples = 80, snps = 30,
                                                          xSnps = 0, missingRate = 0)),
                            codes = TRUE)
  for (family in names(families)) for (source in names(sources)) {
    f <- families[[family]]
    s <- sources[[source]]
    label <- paste(family, source, sep = ", ")
    old <- options(quorvel.genotypeCodes = s$codes)
    set.seed(2)
    fit <- snpForest(s$x, f$y, trees = 60, xTest = s$x, yTest = f$y)
    replay <- predict(fit, s$x, type = f$type)
    options(old)
    # (the test set's mean predictions carry no sample names)
    if (f$exact) expect_identical(replay, f$trained(fit), label = label)
    else expect_equal(unname(replay), f$trained(fit), label = label)
    expect_identical(f$trace(fit), f$traced, label = label)
  }
})

test_that("results repeat under set.seed(), and a saved forest predicts identically", {
  # the X-linked SNPs as allele-copy pairs in classification, as counts in regression
  families <- list(classification = list(y = study$status, type = "votes"),
                   regression = list(y = study$genotypes[, 1] - study$genotypes[, 2],
                                     type = "response"))
  for (family in names(families)) {
    f <- families[[family]]
    grow <- function() {
      set.seed(3)
      snpForest(study$genotypes, f$y, xLinked = study$xLinked, trees = 30)
    }
    a <- grow()
    b <- grow()
    expect_identical(a[names(a) != "call"], b[names(b) != "call"], label = family)
    file <- file.path(withr_tempdir(), "fit.rds")
    saveRDS(a, file)
    restored <- readRDS(file)
    set.seed(4)
    p1 <- predict(a, study$genotypes, xLinked = study$xLinked, type = f$type)
    set.seed(4)
    p2 <- predict(restored, study$genotypes, xLinked = study$xLinked, type = f$type)
    expect_identical(p1, p2, label = family)
  }
})

test_that("a regression forest with the defaults people expect", {
  boston <- MASS::Boston
  set.seed(5)
  fit <- snpForest(boston[, -14], boston$medv, trees = 150, importance = TRUE)
  expect_identical(fit$type, "regression")
  expect_identical(fit$varsPerSplit, 4L)
  expect_identical(fit$nodeSize, 5L)
  expect_gt(fit$rsq[150], 0.8)
  expect_output(print(fit), "Variance explained")
  expect_identical(variableImportance(fit, "impurity")$variable[1:2] %in% c("lstat", "rm"), c(TRUE, TRUE))
  p <- predict(fit, boston[1:10, -14])
  expect_length(p, 10)
  expect_lt(mean(abs(p - boston$medv[1:10])), 5)
})

test_that("data frames with factor columns and the unsupervised mode", {
  df <- data.frame(iris[, 1:4], group = factor(rep(c("a", "b", "c"), 50)))
  set.seed(6)
  fit <- snpForest(df, iris$Species, trees = 50)
  expect_identical(fit$catCount, c(1L, 1L, 1L, 1L, 3L))
  expect_identical(levels(predict(fit, df[1:5, ])), levels(iris$Species))
  bad <- df[1:5, ]
  bad$group <- factor(c("a", "z", "a", "b", "c"))
  expect_error(predict(fit, bad), "levels not seen in training: z")

  set.seed(7)
  u <- snpForest(iris[, 1:4], trees = 40, proximity = TRUE)
  expect_identical(u$type, "unsupervised")
  expect_identical(dim(u$proximity), c(150L, 150L))
  expect_identical(unname(diag(u$proximity)), rep(1, 150))
  expect_output(print(u), "real from synthetic")
})

test_that("plots of the error trace and of the top variables", {
  set.seed(8)
  fit <- snpForest(study$genotypes, study$status, trees = 20, importance = TRUE,
                   xTest = study$genotypes[1:30, ], yTest = study$status[1:30])
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  trace <- plot(fit)
  shown <- plotImportance(fit, top = 10)
  grDevices::dev.off()
  expect_identical(colnames(trace), c("OOB", "control", "case", "Test"))
  expect_gt(file.size(file), 1000)
  expect_identical(nrow(shown), 60L)
})

test_that("bad input gives a clear error that names the argument", {
  x <- study$genotypes
  y <- study$status
  withNA <- x
  withNA[3, 5] <- NA
  many <- data.frame(f = factor(sprintf("l%02d", 1:200 %% 40)))
  # raw allele copies (as a fileset reads them) with one 2 among them
  rawCopies <- lapply(study$xLinked, function(m) matrix(as.raw(m), nrow(m), dimnames = dimnames(m)))
  rawCopies[[2]][7, 2] <- as.raw(2)
  cases <- list(
    list(quote(snpForest(x, y[-1])), "`y` has 199 values"),
    list(quote(snpForest(withNA, y)), "`x` holds 1 missing or non-finite value \\(first at \\[3, 5\\]\\)"),
    list(quote(snpForest(many, y)), "has 40 levels; at most 32"),
    list(quote(snpForest(x, factor(rep("a", 200)))), "at least two classes"),
    list(quote(snpForest(x, y, xLinked = list(x[, 1:3], x[, 1:4]))), "different shapes"),
    list(quote(snpForest(x, y, xLinked = x)), "list of two allele-copy matrices"),
    list(quote(snpForest(x, y, nodeSize = 0)), "`nodeSize` must lie in 1"),
    list(quote(snpForest(x, y, varsPerSplit = 61)), "`varsPerSplit` must lie in 1..60"),
    list(quote(snpForest(x, y, replace = FALSE, sampleSize = 201)), "`sampleSize` must lie in 1..200"),
    list(quote(snpForest(x, y, strata = rep(1:2, 100), sampleSize = 10)), "one size per stratum"),
    list(quote(snpForest(x, y, strata = rep(1:2, 100), replace = FALSE, sampleSize = c(10, 101))),
         "`sampleSize` must lie in 0..100"),
    list(quote(snpForest(x, y, cutoff = c(0.9, 0.9))), "`cutoff` must give 2 positive values"),
    list(quote(snpForest(x, y, classWeights = c(1, -1))), "`classWeights` must give 2 non-negative"),
    list(quote(snpForest(x, y, xTest = x[, 1:10])), "`xTest` lacks 50 of `x`'s variables: rs000011, rs000012, rs000013 and 47 more"),
    list(quote(snpForest(x, y, xTest = unname(x[, 1:10]))), "`xTest` has 10 columns but `x` has 60"),
    list(quote(snpForest(x, y, trees = 0)), "`trees` must lie in 1"),
    list(quote(snpForest(x, y, xLinked = lapply(study$xLinked, `+`, 1L))), "copies other than 0 and 1 in its matrix 1"),
    list(quote(snpForest(x, y, xLinked = rawCopies)), "copies other than 0 and 1 in its matrix 2 \\(1 value, first 2 in column"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])

  set.seed(9)
  fit <- snpForest(x, y, xLinked = study$xLinked, trees = 5)
  expect_error(predict(fit, unname(x[, 1:10]), xLinked = study$xLinked), "has 10 columns but the forest has 60")
  # columns are matched by name: another order (or extra columns) predicts alike
  swapped <- cbind(x[, c(60:1)], extra = 1L)
  expect_identical(predict(fit, swapped, xLinked = study$xLinked, type = "votes", seed = 3),
                   predict(fit, x, xLinked = study$xLinked, type = "votes", seed = 3))
  expect_error(snpForest(x, y, trees = 2, xTest = renamed_x(x)), "`xTest` lacks 1 of `x`'s variables: rs000001")
  expect_warning(snpForest(x[, 1:5], as.integer(y) - 1L, trees = 2), "regression forest is grown")
  expect_error(predict(fit, renamed_x(x), xLinked = study$xLinked),
               "`newdata` lacks 1 of the forest's variables: rs000001")
  expect_error(predict(fit, cbind(x, rs000002 = 1L), xLinked = study$xLinked),
               "holds the column rs000002 more than once")
  expect_error(predict(fit, x), "must hold the 10 X-linked SNPs")
  noForest <- snpForest(x, y, trees = 5, keepForest = FALSE)
  expect_error(predict(noForest, x), "keepForest = FALSE")
})

test_that("genotypes are handed to the library transposed, as doubles", {
  set.seed(10)
  shapes <- list(c(1, 1), c(1, 7), c(9, 1), c(70, 130), c(130, 65))
  for (shape in shapes) {
    counts <- matrix(sample(0:2, prod(shape), replace = TRUE), shape[1])
    expect_identical(quorvel:::sample_major(counts), as.double(t(counts)))
    values <- matrix(runif(prod(shape)), shape[1])
    expect_identical(quorvel:::sample_major(values), as.double(t(values)))
  }
  flags <- matrix(c(TRUE, FALSE, TRUE, TRUE), 2)
  expect_identical(quorvel:::sample_major(flags), c(1, 1, 0, 1))
})

test_that("treeInfo() describes each tree so that following it gives predict()'s nodes", {
  set.seed(12)
  n <- 80
  df <- data.frame(matrix(sample(0:2, n * 6, TRUE), n, 6,
                          dimnames = list(NULL, sprintf("rs%d", 1:6))),
                   site = factor(sample(c("north", "south", "east", "west"), n, TRUE)))
  y <- factor(ifelse(df$rs1 + (df$site == "east") + rbinom(n, 1, 0.4) > 1, "case", "control"))
  follow <- function(info, row) {
    k <- 1L
    while (!info$terminal[k]) {
      var <- info$splitVariable[k]
      left <- if (is.na(info$leftCategories[k])) df[row, var] <= info$splitValue[k]
              else as.character(df[row, var]) %in% strsplit(info$leftCategories[k], ",")[[1]]
      k <- if (left) info$leftChild[k] else info$rightChild[k]
    }
    k
  }
  for (response in list(y, as.double(df$rs2) + rnorm(n))) {
    fit <- snpForest(df, response, trees = 4, nodeSize = 3)
    nodes <- predict(fit, df, nodes = TRUE)$nodes
    for (tree in 1:4) {
      info <- treeInfo(fit, tree)
      expect_identical(nrow(info), fit$forest$nodeCount[tree])
      expect_identical(vapply(seq_len(n), function(i) follow(info, i), 1L), nodes[, tree])
      leaves <- info$prediction[nodes[, tree]]
      if (is.factor(response)) expect_identical(as.character(leaves), as.character(predict(fit, df, perTree = TRUE)$perTree[, tree]))
      else expect_equal(leaves, predict(fit, df, perTree = TRUE)$perTree[, tree])
    }
  }
  expect_error(treeInfo(fit, 5), "`tree` must lie in 1..4")
  expect_error(treeInfo(snpForest(df, y, trees = 2, keepForest = FALSE)), "keepForest = FALSE")
})

test_that("predict(seed = ) repeats itself and leaves the caller's stream alone", {
  set.seed(3)
  s <- simulateSnpStudy(60, 10, 3)
  fit <- snpForest(s$genotypes, s$status, xLinked = s$xLinked, trees = 30)
  set.seed(8); before <- .Random.seed
  a <- predict(fit, s$genotypes, xLinked = s$xLinked, type = "prob", seed = 5)
  expect_identical(.Random.seed, before)
  expect_identical(predict(fit, s$genotypes, xLinked = s$xLinked, type = "prob", seed = 5), a)
  # no seed: the caller's stream, exactly as a call with the stream set by hand
  set.seed(5); b <- predict(fit, s$genotypes, xLinked = s$xLinked, type = "prob")
  expect_identical(b, a)
  expect_false(identical(predict(fit, s$genotypes, xLinked = s$xLinked, type = "prob"), a))
  expect_error(snpForest(s$genotypes, s$status, cores = 2), "say how many with `blocks`")
  expect_error(snpForest(s$genotypes, s$status, cluster = structure(list(1, 2), class = "cluster")),
               "`cluster` grows blocks of trees in parallel")
})

test_that("missing = \"impute\" fills each column's most frequent value, as readPlink does", {
  set.seed(21)
  x <- matrix(sample(0:2, 40 * 5, TRUE, prob = c(0.5, 0.3, 0.2)), 40, 5,
              dimnames = list(NULL, sprintf("rs%d", 1:5)))
  y <- factor(rep(c("a", "b"), 20))
  holes <- x
  holes[c(3, 7), 1] <- NA
  holes[5, 4] <- NA
  filled <- x
  for (j in c(1, 4)) {
    counts <- tabulate(holes[, j] + 1L, 3)
    filled[is.na(holes[, j]), j] <- which.max(counts) - 1L
  }
  expect_error(snpForest(holes, y), "remove or impute them first")
  set.seed(2)
  expect_message(a <- snpForest(holes, y, trees = 5, missing = "impute"),
                 "3 missing values imputed in 2 columns")
  set.seed(2)
  b <- snpForest(filled, y, trees = 5)
  expect_identical(a$forest, b$forest)
  expect_identical(suppressMessages(predict(a, holes, missing = "impute", type = "votes")),
                   predict(b, filled, type = "votes"))
  # ties go to the smallest value; factors to their most frequent level
  expect_identical(suppressMessages(quorvel:::impute_missing(matrix(c(2, 1, NA, 2, 1), 5), "x"))[3], 1)
  df <- data.frame(site = factor(c("p", "q", "q", NA)), age = c(3, NA, 3, 5))
  out <- suppressMessages(quorvel:::impute_missing(df, "x"))
  expect_identical(as.character(out$site), c("p", "q", "q", "q"))
  expect_identical(out$age, c(3, 3, 3, 5))
  expect_error(quorvel:::impute_missing(matrix(c(NA, NA, 1, 2), 2), "newdata"),
               "`newdata` column 1 has no observed value")
})

test_that("a formula and a data frame grow the forest the matrix form grows", {
  set.seed(31)
  s <- simulateSnpStudy(80, 12, 0)
  df <- data.frame(s$genotypes, age = round(rnorm(80, 50, 9)),
                   site = factor(sample(c("a", "b", "c"), 80, TRUE)), status = s$status)
  set.seed(4); f <- snpForest(status ~ ., data = df, trees = 8)
  set.seed(4); g <- snpForest(df[names(df) != "status"], df$status, trees = 8)
  expect_identical(f$forest, g$forest)
  expect_identical(f$variables, c(colnames(s$genotypes), "age", "site"))
  # new samples by name, in any column order, the response present or not
  new <- df[1:6, rev(names(df))]
  expect_identical(predict(f, new, type = "votes"), predict(g, df[1:6, names(df) != "status"], type = "votes"))
  expect_error(predict(f, new[setdiff(names(new), "age")]), "lacks the forest's variables age")
  set.seed(4); h <- snpForest(status ~ rs000003 + site, data = df, trees = 4)
  expect_identical(h$variables, c("rs000003", "site"))
  set.seed(4)
  expect_equal(snpForest(age ~ ., data = df[names(df) != "status"], trees = 4)$type, "regression")
  expect_error(snpForest(~ ., data = df), "a formula without a response")
  expect_error(snpForest(status ~ ., data = as.matrix(df)), "`data` must be a data frame")
  expect_error(snpForest(s$genotypes, s$status, data = df), "`data` goes with a formula")
})

test_that("progress goes through progressr, per tree and per block, and never changes a forest", {
  set.seed(5)
  s <- simulateSnpStudy(80, 20, 0)
  grow <- function(...) { set.seed(1); fit <- snpForest(s$genotypes, ...); fit$call <- NULL; fit }
  quiet <- grow(s$status, trees = 10)
  # a report every 5 trees, with the forest's error so far; nothing on the console
  expect_identical(capture.output(shown <- with_progress_recorded(grow(s$status, trees = 10, progress = 5))),
                   character(0))
  expect_identical(shown$value, quiet)
  expect_length(shown$messages, 2)
  expect_match(shown$messages[1], "^tree 5 of 10, out-of-bag error [0-9.]+%$")
  expect_match(shown$messages[2], "^tree 10 of 10, ")
  expect_identical(shown$steps, 10)
  # a handler that draws does not move the forest's stream (nor the caller's after it)
  set.seed(1)
  drawn <- with_progress_recorded(snpForest(s$genotypes, s$status, trees = 10, progress = 1), draw = TRUE)
  after <- stats::runif(1)
  set.seed(1)
  plain <- snpForest(s$genotypes, s$status, trees = 10)
  expect_identical(drawn$value$forest, plain$forest)
  expect_identical(after, stats::runif(1))
  expect_length(drawn$messages, 10)
  q <- as.double(s$genotypes[, 1]) + stats::rnorm(80)
  reg <- with_progress_recorded(grow(q, trees = 6, progress = TRUE, maxDepth = 3))
  expect_identical(reg$value, grow(q, trees = 6, maxDepth = 3))
  expect_match(utils::tail(reg$messages, 1), "^tree 6 of 6, out-of-bag MSE [0-9.e+-]+$")
  expect_identical(reg$steps, 6)
  # blocks grown here report their trees; forked ones each block as it is done
  blocks <- with_progress_recorded(grow(s$status, trees = 9, blocks = 3, progress = TRUE))
  expect_identical(blocks$value, grow(s$status, trees = 9, blocks = 3))
  expect_match(blocks$messages, "^block [1-3] of 3, tree [1-3] of 3, out-of-bag error")
  expect_identical(blocks$steps, 9)
  skip_on_os("windows")
  forked <- with_progress_recorded(grow(s$status, trees = 12, blocks = 4, cores = 2, progress = TRUE))
  expect_identical(forked$value$forest, grow(s$status, trees = 12, blocks = 4)$forest)
  expect_match(forked$messages, "^block [1-4] of 4: 3 trees, out-of-bag error [0-9.]+%$")
  expect_setequal(sub(":.*", "", forked$messages), sprintf("block %d of 4", 1:4))
  expect_identical(forked$steps, 12)
})

test_that("progress shows through the user's handlers, steps the user's progressor, and is silenced", {
  set.seed(5)
  s <- simulateSnpStudy(60, 10, 0)
  old <- options(progressr.enable = TRUE, progressr.handlers = getOption("progressr.handlers"))
  on.exit(options(old))
  got <- character(0)
  recorder <- progressr::make_progression_handler("recorder", reporter = list(
    update = function(config, state, progression, ...) got <<- c(got, state$message)))
  options(progressr.handlers = list(recorder))
  # no handlers around the call: shown through the chosen ones
  fit <- snpForest(s$genotypes, s$status, trees = 4, progress = 2)
  expect_identical(sub(",.*", "", got), c("tree 2 of 4", "tree 4 of 4"))
  got <- character(0)
  progressr::without_progress(snpForest(s$genotypes, s$status, trees = 4, progress = TRUE))
  expect_length(got, 0)
  options(progressr.enable = FALSE)
  expect_silent(snpForest(s$genotypes, s$status, trees = 4, progress = TRUE))
  expect_length(got, 0)
  options(progressr.enable = TRUE)
  # one progressor over two forests: each steps it once per tree
  shown <- with_progress_recorded(local({
    p <- progressr::progressor(steps = 7)
    snpForest(s$genotypes, s$status, trees = 3, progress = p)
    snpForest(s$genotypes, stats::rnorm(60), trees = 4, progress = p)
  }))
  expect_identical(shown$steps, 7)
  for (bad in list("yes", NA, 0, c(TRUE, TRUE)))
    expect_error(snpForest(s$genotypes, s$status, trees = 2, progress = bad), "`progress` must")
})

test_that("snpForest() and its options list agree on every option and default", {
  # forest_options() checks the options once, with snpForest()'s defaults; blocks pass its
  # list back to snpForest(), so an argument of snpForest() that is neither an option nor the
  # data or where to grow them would be lost on the way
  notOptions <- c("x", "y", "xLinked", "xTest", "xLinkedTest", "yTest", "blocks", "cores",
                  "cluster", "missing", "uncertainCalls", "data", "checkpoint", "covariates",
                  "covariatesTest", "...")
  expect_setequal(c(quorvel:::forest_option_names, notOptions), names(formals(snpForest)))
  expect_identical(names(quorvel:::forest_options()), quorvel:::forest_option_names)
  expect_error(quorvel:::forest_options(tree = 2), "by name, not tree")
  # the options beyond the .C() arrays are named as the library's table names them
  expect_error(quorvel:::typed_options(list(heldOut = 1, held = 1L)), "no option `held`")
  expect_identical(quorvel:::typed_options(list(heldOut = c(0, 1), movedDraws = FALSE,
                                                maxDepth = NULL, shadows = TRUE)),
                   list(heldOut = 0:1, shadows = TRUE))
  # the packed arrays are placed by the library's names, whatever the order given
  expect_identical(quorvel:::packed_options("keepOptions", keepInBag = TRUE, keepForest = FALSE),
                   c(0L, 1L))
  expect_error(quorvel:::packed_options("keepOptions", keepForest = TRUE),
               "keepOptions needs exactly the library's names: keepForest, keepInBag.", fixed = TRUE)
  # checked before any block is grown, with the message of a forest grown without blocks
  expect_error(snpForest(study$genotypes, study$status, trees = 4, blocks = 2, importance = NA),
               "`importance` must be TRUE (permutation importance), FALSE or \"impurityCorrected\".",
               fixed = TRUE)
})

test_that("formulas: dropped terms, transformed terms applied to new data, data by position", {
  set.seed(30)
  df <- data.frame(status = study$status, age = stats::rnorm(200, 50, 10),
                   batch = sample(c("a", "b"), 200, TRUE), study$genotypes[, 1:20])
  set.seed(1)
  fit <- snpForest(status ~ . - batch, data = df, trees = 20)
  expect_false("batch" %in% fit$variables)
  expect_identical(fit$variables, c("age", colnames(study$genotypes)[1:20]))
  # new data need not hold a variable the formula dropped
  expect_length(predict(fit, df[1:5, names(df) != "batch"]), 5)
  set.seed(1)
  expect_identical(snpForest(status ~ . - batch, df, trees = 20)$forest, fit$forest)

  # a transformed term is made anew from new data: the forest and its predictions are those of
  # the frame made by hand
  hand <- data.frame(`log(abs(age))` = log(abs(df$age)), rs000001 = df$rs000001,
                     row.names = rownames(df), check.names = FALSE)
  set.seed(2)
  byFormula <- snpForest(status ~ log(abs(age)) + rs000001, data = df, trees = 15)
  set.seed(2)
  byFrame <- snpForest(hand, df$status, trees = 15)
  expect_identical(byFormula$forest, byFrame$forest)
  expect_identical(predict(byFormula, df[150:200, ], type = "votes"),
                   predict(byFrame, hand[150:200, ], type = "votes"))
  expect_error(predict(byFormula, df[, c("status", "rs000001")]), "lacks the forest's variables age")
  expect_error(snpForest(status ~ age * rs000001, df), "holds interactions \\(age:rs000001\\)")

  # text columns are factors, in training and in new data
  set.seed(3)
  text <- snpForest(status ~ ., df, trees = 5)
  expect_identical(text$levels[[match("batch", text$variables)]], c("a", "b"))
  expect_length(predict(text, df[1:3, ]), 3)
})

test_that("the smaller frictions: abbreviated names, progress, importance names, regression", {
  x <- study$genotypes
  y <- study$status
  expect_error(snpForest(x, y, tree = 50), "`tree` is not an argument of snpForest\\(\\); write it in full: `trees`")
  expect_error(snpForest(x, y, progress = "yes"), "`progress` must be TRUE, FALSE, a number of trees between reports or a progressr progressor")
  set.seed(4)
  fit <- snpForest(x, y, trees = 10)
  expect_error(predict(fit, newd = x), "`newd` is not an argument of predict\\(\\); write it in full: `newdata`")
  # one name for the node-impurity importance in both families ("gini" still answers)
  expect_identical(variableImportance(fit, "impurity"), variableImportance(fit, "gini"))
  expect_message(table <- variableImportance(fit), "without `importance`: these are impurity importances")
  expect_identical(attr(table, "measure"), "impurity")

  set.seed(5)
  reg <- snpForest(x, stats::rnorm(200), trees = 5, proximity = TRUE)
  expect_identical(dimnames(reg$proximity), list(rownames(x), rownames(x)))
  expect_identical(variableImportance(reg, "impurity")$importance,
                   unname(sort(reg$importance$impurity, decreasing = TRUE)))
  expect_error(predict(reg, x, type = "prob"), "a regression forest predicts values")
  expect_false(grepl("\\.invalid", utils::packageDescription("quorvel")$Maintainer))
})

test_that("plots: the error legend above the curves, importance from 0 with its errors", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  set.seed(6)
  fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 30,
                   importance = TRUE)
  trace <- plot(fit)
  box <- graphics::legend("top", legend = colnames(trace), lty = 1:3, horiz = TRUE, bty = "n",
                          plot = FALSE)$rect
  expect_gt(box$top - box$h, max(trace))
  table <- plotImportance(fit, top = 10)
  shown <- table[1:10, ]
  usr <- graphics::par("usr")
  expect_lte(usr[1], min(0, shown$importance - shown$se))
  expect_gte(usr[2], max(shown$importance + shown$se))
})

test_that("predict(missing = \"impute\") fills a single new sample from the training data", {
  x <- study$genotypes
  set.seed(7)
  fit <- snpForest(x, study$status, xLinked = study$xLinked, trees = 20)
  one <- x[5, , drop = FALSE]
  one[1, 3] <- NA
  # the training column's most frequent genotype, not anything of the one new sample
  mode <- as.integer(names(which.max(table(x[, 3]))))
  filled <- one
  filled[1, 3] <- mode
  newX <- rows(study$xLinked, 5)
  expect_message(p <- predict(fit, one, xLinked = newX, type = "votes", seed = 1, missing = "impute"),
                 "1 missing value imputed in 1 column \\(each column's most frequent value in the training data\\)")
  expect_identical(p, predict(fit, filled, xLinked = newX, type = "votes", seed = 1))
  expect_error(predict(fit, one, xLinked = newX), "missing")

  # a factor column takes the training data's most frequent level
  df <- data.frame(site = factor(c(rep("b", 120), rep("a", 80))), x[, 1:5])
  set.seed(8)
  byFrame <- snpForest(df, study$status, trees = 10)
  gap <- df[1:2, ]
  gap$site[2] <- NA
  full <- df[1:2, ]
  full$site[2] <- "b"
  expect_identical(suppressMessages(predict(byFrame, gap, type = "votes", missing = "impute")),
                   predict(byFrame, full, type = "votes"))
})

test_that("X-linked SNPs as allele counts: regression always, classification with xLinkedAs", {
  x <- study$genotypes
  xl <- study$xLinked
  counts <- cbind(x, xl[[1]] + xl[[2]])
  q <- as.double(x[, 1]) + (xl[[1]] + xl[[2]])[, 1] + stats::rnorm(200)
  raw <- function(m) `storage.mode<-`(m, "raw")
  set.seed(9)
  reg <- snpForest(raw(x), q, xLinked = lapply(xl, raw), trees = 15, importance = TRUE)
  set.seed(9)
  byHand <- snpForest(counts, q, trees = 15, importance = TRUE)
  expect_identical(reg$forest, byHand$forest)
  expect_identical(reg$importance, byHand$importance)
  expect_identical(reg$xLinkedVariables, colnames(xl[[1]]))
  expect_identical(predict(reg, x[1:9, ], xLinked = rows(xl, 1:9)), predict(byHand, counts[1:9, ]))
  expect_true(all(variableImportance(reg)$xLinked == (variableImportance(reg)$variable %in% colnames(xl[[1]]))))
  expect_error(predict(reg, x[1:9, ]), "must hold the 10 X-linked SNPs")

  set.seed(10)
  cls <- snpForest(x, study$status, xLinked = xl, xLinkedAs = "counts", trees = 15)
  set.seed(10)
  same <- snpForest(counts, study$status, trees = 15)
  expect_identical(cls$forest, same$forest)
  expect_identical(cls$votes, same$votes)
  expect_identical(predict(cls, x[1:9, ], xLinked = rows(xl, 1:9), type = "votes"),
                   predict(same, counts[1:9, ], type = "votes"))
  expect_output(print(cls), "10 X-linked SNPs and 60 other predictors")
  expect_error(snpForest(x, study$status, xLinked = xl, xLinkedAs = "sums"),
               "`xLinkedAs` must be one of \"pairs\", \"counts\"")
  expect_error(snpForest(x, q, xLinked = xl, xTest = x), "`xLinkedTest` must hold the 10 X-linked SNPs")
})

test_that("varsPerSplit as a function of the number of variables", {
  x <- study$genotypes
  grow <- function(v, ...) { set.seed(11); snpForest(x, study$status, xLinked = study$xLinked, trees = 6, varsPerSplit = v, ...) }
  byFunction <- grow(function(p) ceiling(p / 10))
  expect_identical(byFunction$varsPerSplit, 7L)          # p = 60 + 10 X-linked
  expect_identical(byFunction$forest, grow(7)$forest)
  expect_identical(grow(function(p) ceiling(p / 10), blocks = 2)$varsPerSplit, 7L)
  set.seed(12)
  reg <- snpForest(x, stats::rnorm(200), trees = 3, varsPerSplit = function(p) p %/% 2)
  expect_identical(reg$varsPerSplit, 30L)
  expect_error(grow(function(p) 0), "for p = 70 it must give one whole number in 1..70, not 0")
  expect_error(grow(function(p) c(1, 2)), "not 1, 2")
})

test_that("keepInBag keeps how often every tree drew every sample", {
  x <- study$genotypes
  set.seed(13)
  cls <- snpForest(x, study$status, xLinked = study$xLinked, trees = 8, keepInBag = TRUE)
  set.seed(13)
  reg <- snpForest(x, stats::rnorm(200), trees = 8, keepInBag = TRUE, sampleSize = 150)
  set.seed(13)
  once <- snpForest(x, study$status, trees = 8, keepInBag = TRUE, replace = FALSE)
  for (fit in list(cls, reg, once)) {
    expect_identical(unname(colSums(fit$inBag)), rep(as.double(sum(fit$sampleSize)), 8))
    expect_identical(rowSums(fit$inBag == 0L), as.double(fit$oobTimes))
  }
  expect_gt(max(cls$inBag), 1L)
  expect_gt(max(reg$inBag), 1L)
  expect_identical(max(once$inBag), 1L)
})

test_that("caseWeights weigh the bootstrap draws", {
  x <- study$genotypes
  y <- study$status
  grow <- function(...) { set.seed(14); snpForest(x, y, trees = 10, keepInBag = TRUE, ...) }
  plain <- grow()
  # equal weights draw exactly as no weights; weight 0 is never drawn
  expect_identical(grow(caseWeights = rep(2.5, 200))$forest, plain$forest)
  w <- rep(1, 200)
  w[1:20] <- 0
  w[21:40] <- 50
  weighed <- grow(caseWeights = w)
  expect_true(all(weighed$inBag[1:20, ] == 0L))
  expect_identical(weighed$oobTimes[1:20], rep(10L, 20))
  expect_gt(mean(weighed$inBag[21:40, ]), 5 * mean(weighed$inBag[41:200, ]))
  set.seed(15)
  reg <- snpForest(x, stats::rnorm(200), trees = 10, keepInBag = TRUE, caseWeights = w)
  expect_true(all(reg$inBag[1:20, ] == 0L))
  expect_identical(grow(caseWeights = w, blocks = 2)$oobTimes[1:20], rep(10L, 20))
  cases <- list(
    list(quote(grow(caseWeights = w[-1])), "has 199 values but there are 200 samples"),
    list(quote(grow(caseWeights = -w)), "finite, non-negative weight"),
    list(quote(grow(caseWeights = as.numeric(y == "case"))), "samples of at least two classes"),
    list(quote(snpForest(x, trees = 2, caseWeights = w)), "unsupervised mode"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("maxDepth cuts the trees at a depth, and changes nothing unless used", {
  x <- study$genotypes
  q <- as.double(x[, 1] + x[, 2]) + stats::rnorm(200)
  grow <- function(...) { set.seed(16); fit <- snpForest(x, q, trees = 6, ...); fit$call <- NULL; fit }
  depths <- function(info) {
    depth <- integer(nrow(info))
    for (k in seq_len(nrow(info))) if (!info$terminal[k])
      depth[c(info$leftChild[k], info$rightChild[k])] <- depth[k] + 1L
    depth
  }
  plain <- grow()
  expect_identical(grow(maxDepth = 0), plain)
  expect_identical(grow(maxDepth = NULL), plain)
  cut <- grow(maxDepth = 3)
  expect_identical(cut$maxDepth, 3L)
  for (t in 1:6) expect_identical(max(depths(treeInfo(cut, t))), 3L)
  # breadth first: the first tree is the unlimited first tree cut at depth 3
  limited <- treeInfo(cut, 1)
  full <- treeInfo(plain, 1)[seq_len(nrow(limited)), ]
  inner <- !limited$terminal
  expect_identical(limited[inner, ], full[inner, ])
  expect_true(all(limited$terminal[depths(limited) == 3L]))
  expect_false(any(full$terminal[depths(full) < 3L] != limited$terminal[depths(limited) < 3L]))
  expect_identical(grow(maxDepth = 3, threads = 3), cut)
  expect_identical(grow(maxDepth = 1)$forest$nodeCount, rep(3L, 6))
  expect_identical(grow(maxDepth = 2, blocks = 2)$maxDepth, 2L)
  for (bad in list(-1, 1.5, "2", c(1, 2)))
    expect_error(grow(maxDepth = bad), "`maxDepth` must")
  # classification (and its X-linked pairs, and the unsupervised mode) the same way; the
  # leaves' tie draws come after the tree, so the first tree's splits are the unlimited ones
  classify <- function(...) {
    set.seed(19)
    fit <- snpForest(x, study$status, xLinked = study$xLinked, trees = 5, ...)
    fit$call <- NULL
    fit
  }
  whole <- classify()
  expect_identical(classify(maxDepth = 0), whole)
  shallow <- classify(maxDepth = 2)
  for (t in 1:5) expect_lte(max(depths(treeInfo(shallow, t))), 2L)
  limited <- treeInfo(shallow, 1)
  inner <- !limited$terminal
  expect_identical(limited[inner, 1:6], treeInfo(whole, 1)[which(inner), 1:6])
  expect_identical(classify(maxDepth = 2, threads = 2), shallow)
  expect_identical(classify(maxDepth = 1)$forest$nodeCount, rep(3L, 5))
  set.seed(20)
  unsupervised <- snpForest(x[, 1:10], trees = 3, maxDepth = 1)
  expect_identical(unsupervised$forest$nodeCount, rep(3L, 3))
})

test_that("caseWeights draw without replacement and within strata", {
  x <- study$genotypes
  y <- study$status
  w <- rep(1, 200)
  w[1:20] <- 0
  w[21:40] <- 50
  st <- factor(rep(c("north", "south"), 100))
  grow <- function(...) { set.seed(17); snpForest(x, y, trees = 30, keepInBag = TRUE, caseWeights = w, ...) }
  # without replacement: once at most, never weight 0, the default 63.2% of those that can be drawn
  once <- grow(replace = FALSE)
  expect_identical(once$sampleSize, as.integer(ceiling(0.632 * 180)))
  expect_identical(max(once$inBag), 1L)
  expect_true(all(once$inBag[1:20, ] == 0L))
  expect_gt(mean(once$inBag[21:40, ]), 0.95)   # heavy samples are nearly always drawn
  # per stratum, with and without replacement: each stratum's draws, from its weighted samples
  for (replace in c(TRUE, FALSE)) {
    fit <- grow(strata = st, sampleSize = c(north = 30, south = 25), replace = replace)
    expect_identical(unname(colSums(fit$inBag[st == "north", ])), rep(30, 30))
    expect_identical(unname(colSums(fit$inBag[st == "south", ])), rep(25, 30))
    expect_true(all(fit$inBag[1:20, ] == 0L))
    expect_gt(mean(fit$inBag[21:40, ]), 3 * mean(fit$inBag[41:200, ]))
  }
  reg <- snpForest(x, stats::rnorm(200), trees = 10, keepInBag = TRUE, caseWeights = w, replace = FALSE)
  expect_identical(max(reg$inBag), 1L)
  expect_true(all(reg$inBag[1:20, ] == 0L))
  # the law of drawing one at a time in proportion to the weights left: with weights 1, 2, 3, 4
  # two draws take the first sample with probability 0.1 + 0.2/8 + 0.3/7 + 0.4/6
  set.seed(18)
  few <- snpForest(x[1:10, ], stats::rnorm(10), trees = 4000, keepInBag = TRUE, keepForest = FALSE,
                   caseWeights = c(1:4, rep(0, 6)), replace = FALSE, sampleSize = 2, nodeSize = 1)
  expect_lt(abs(mean(few$inBag[1, ]) - (0.1 + 0.2 / 8 + 0.3 / 7 + 0.4 / 6)), 0.025)
  expect_lt(abs(mean(few$inBag[4, ]) - (0.4 + 0.1 * 4 / 9 + 0.2 * 4 / 8 + 0.3 * 4 / 7)), 0.025)
  cases <- list(
    list(quote(grow(replace = FALSE, sampleSize = 181)), "`sampleSize` must lie in 1..180"),
    list(quote(grow(strata = st, sampleSize = c(100, 100), replace = FALSE)), "`sampleSize` must lie in 0..90"),
    list(quote(grow(strata = factor(ifelse(w == 0, "none", "some")), sampleSize = c(5, 5))),
         "give no sample of stratum none a positive weight"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})
