# Golden outputs of snpForest() and predict(): a table of configurations, each run from a fixed
# seed, reduced to an md5 digest of every result, of .Random.seed after training and after
# prediction, and of the printed text. tools/golden records them into golden/outputs.rds;
# test-golden.R compares. Speed work must leave every digest as it is.

golden_data <- function() {
  set.seed(20261222)
  snps <- function(n, p, maf = stats::runif(p, 0.05, 0.5))
    matrix(stats::rbinom(n * p, 2, rep(maf, each = n)), n, p,
           dimnames = list(sprintf("s%d", seq_len(n)), sprintf("rs%d", seq_len(p))))
  copies <- function(n, p, male) {
    maf <- stats::runif(p, 0.05, 0.5)
    c1 <- matrix(stats::rbinom(n * p, 1, rep(maf, each = n)), n, p)
    c2 <- matrix(stats::rbinom(n * p, 1, rep(maf, each = n)), n, p)
    c2[male, ] <- c1[male, ]
    dimnames(c1) <- dimnames(c2) <- list(sprintf("s%d", seq_len(n)), sprintf("x%d", seq_len(p)))
    list(c1, c2)
  }
  d <- list()
  n <- 150
  d$x <- snps(n, 60)
  d$xl <- copies(n, 6, stats::runif(n) < 0.5)
  risk <- d$x[, 1] + d$x[, 2] + d$xl[[1]][, 1] + d$xl[[2]][, 1]
  d$y <- factor(ifelse(stats::runif(n) < stats::plogis(risk - mean(risk)), "case", "control"),
                levels = c("control", "case"))
  d$y3 <- factor(c("a", "b", "c")[1 + (d$x[, 3] + (stats::runif(n) < 0.3)) %% 3])
  d$strata <- factor(sample(c("north", "south"), n, replace = TRUE))
  d$new <- snps(40, 60)
  d$newXl <- copies(40, 6, stats::runif(40) < 0.5)
  d$newY <- factor(sample(levels(d$y), 40, replace = TRUE), levels = levels(d$y))
  d$df <- data.frame(d$x[, 1:30], site = factor(sample(c("A", "B", "C", "D"), n, TRUE)),
                     age = round(stats::rnorm(n, 50, 10)))
  d$dfNew <- data.frame(d$new[, 1:30], site = factor(sample(c("A", "B", "C", "D"), 40, TRUE)),
                        age = round(stats::rnorm(40, 50, 10)))
  d$q <- as.double(d$x[, 4] - d$x[, 5]) + stats::rnorm(n)
  d$big <- snps(600, 400)
  d$bigXl <- copies(600, 20, stats::runif(600) < 0.5)
  d$bigY <- factor(ifelse(d$big[, 1] + d$big[, 2] + stats::rnorm(600) > 1.2, "case", "control"))
  d$bigQ <- as.double(d$big[, 7]) + stats::rnorm(600)
  d
}

# Every configuration: a seed, the snpForest() arguments, and what to predict afterwards.
golden_configs <- function(d) {
  cls <- list(x = d$x, y = d$y, xLinked = d$xl)
  newCls <- list(newdata = d$new, xLinked = d$newXl)
  list(
    default = list(fit = c(cls, trees = 25, progress = 5), predict = c(newCls, type = "prob")),
    importance = list(fit = c(cls, trees = 20, importance = TRUE, casewiseImportance = TRUE),
                      predict = c(newCls, perTree = TRUE, nodes = TRUE)),
    weights = list(fit = c(cls, list(trees = 20, classWeights = c(1, 3), importance = TRUE))),
    weightsNoReplace = list(fit = c(cls, list(trees = 20, classWeights = c(2, 0.5),
                                              replace = FALSE, proximity = TRUE))),
    noReplace = list(fit = c(cls, trees = 20, replace = FALSE, sampleSize = 90, nodeSize = 3)),
    smallSample = list(fit = c(cls, trees = 30, sampleSize = 40)),
    stratified = list(fit = c(cls, list(trees = 20, strata = d$strata, sampleSize = c(40, 40)))),
    stratifiedNoReplace = list(fit = c(cls, list(trees = 20, strata = d$strata,
                                                 sampleSize = c(30, 30), replace = FALSE))),
    unsupervised = list(fit = list(x = d$x, xLinked = d$xl, trees = 20, proximity = TRUE),
                        predict = c(newCls, proximity = TRUE)),
    unsupervisedOob = list(fit = list(x = d$x[, 1:20], trees = 15, proximity = TRUE,
                                      oobProximity = TRUE, importance = TRUE)),
    threeClasses = list(fit = list(x = d$x, y = d$y3, trees = 20, cutoff = c(0.3, 0.3, 0.4),
                                   importance = TRUE, progress = 10),
                        predict = list(newdata = d$new, type = "votes")),
    covariates = list(fit = list(x = d$df, y = d$y, trees = 20, importance = TRUE, proximity = TRUE),
                      predict = list(newdata = d$dfNew, proximity = TRUE)),
    testSet = list(fit = c(cls, list(trees = 20, xTest = d$new, xLinkedTest = d$newXl,
                                     yTest = d$newY, proximity = TRUE, progress = 4))),
    inBag = list(fit = c(cls, trees = 10, keepInBag = TRUE, varsPerSplit = 20)),
    blocks = list(fit = c(cls, trees = 12, blocks = 3, importance = TRUE),
                  predict = newCls),
    wide = list(fit = list(x = d$big, y = d$bigY, xLinked = d$bigXl, trees = 8,
                           importance = TRUE),
                predict = list(newdata = d$big[1:50, ],
                               xLinked = lapply(d$bigXl, function(m) m[1:50, ]), nodes = TRUE)),
    wideWeights = list(fit = list(x = d$big, y = d$bigY, trees = 6, classWeights = c(1, 1.5),
                                  nodeSize = 4)),
    regression = list(fit = list(x = d$x, y = d$q, trees = 20, importance = TRUE,
                                 casewiseImportance = TRUE, progress = 5),
                      predict = list(newdata = d$new, perTree = TRUE, nodes = TRUE)),
    regressionTest = list(fit = list(x = d$x, y = d$q, trees = 15, proximity = TRUE,
                                     xTest = d$new, yTest = stats::rnorm(40), progress = 5,
                                     replace = FALSE, nodeSize = 2)),
    regressionCovariates = list(fit = list(x = d$df, y = d$q, trees = 15, biasCorrection = TRUE,
                                           oobProximity = TRUE, proximity = TRUE, permutations = 2,
                                           importance = TRUE),
                                predict = list(newdata = d$dfNew, proximity = TRUE)),
    regressionWide = list(fit = list(x = d$big[, 1:120], y = d$bigQ, trees = 4, varsPerSplit = 60,
                                     keepInBag = TRUE),
                          predict = list(newdata = d$big[1:30, 1:120]))
  )
}

golden_digest <- function(value) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  serialize(value, con, xdr = TRUE, version = 2)
  close(con)
  unname(tools::md5sum(file))
}

# Runs one configuration; returns the named digests of its results. With learn, the
# configuration is grown with missing = "learn" (on data without a missing call), and what only
# such a forest has (its `missing` field, the nodes' sides for missing calls) is left out of
# the digests.
golden_run <- function(config, seed, learn = FALSE) {
  if (learn) config$fit$missing <- "learn"
  # the call names its arguments (snpForest(x = x, y = y, ...)), so print() shows a short call
  env <- list2env(config$fit, parent = asNamespace("quorvel"))
  call <- as.call(c(as.name("snpForest"),
                    sapply(names(config$fit), as.name, simplify = FALSE)))
  set.seed(seed)
  text <- utils::capture.output(fit <- eval(call, env), print(fit))
  if (learn) {
    fit$missing <- NULL
    fit$forest$missingGoes <- NULL
  }
  digests <- vapply(fit, golden_digest, "")
  digests["seed.fit"] <- golden_digest(.Random.seed)
  digests["text"] <- golden_digest(text)
  if (!is.null(config$predict)) {
    pred <- do.call(stats::predict, c(list(fit), config$predict))
    digests["predict"] <- golden_digest(pred)
    digests["seed.predict"] <- golden_digest(.Random.seed)
  }
  digests
}

# The genotype matrices of the golden data as raw codes (covariate and response columns were
# derived before, so every result must stay the same).
golden_as_raw <- function(d) {
  raw_matrix <- function(m) { r <- m; storage.mode(r) <- "raw"; r }
  for (name in c("x", "new", "big")) d[[name]] <- raw_matrix(d[[name]])
  for (name in c("xl", "newXl", "bigXl")) d[[name]] <- lapply(d[[name]], raw_matrix)
  d
}

golden_all <- function(transform = identity, threads = 1L, learn = FALSE) {
  d <- transform(golden_data())
  configs <- golden_configs(d)
  # every forest may grow on several threads (classification with its tallies made ahead at
  # every node, see test-golden.R), and every prediction run on them: every result must stay
  # the same
  if (threads > 1L)
    for (name in names(configs)) {
      configs[[name]]$fit$threads <- threads
      if (!is.null(configs[[name]]$predict)) configs[[name]]$predict$threads <- threads
    }
  mapply(golden_run, configs, seq_along(configs) + 100L, MoreArgs = list(learn = learn),
         SIMPLIFY = FALSE)
}
