# A seeded fuzzer of the R interface: calls of snpForest(), predict(), readPlink() and
# variableImportance() with malformed or extreme inputs, each batch in a child R process so
# that a crash or a hang is seen. Every call must return a sensible result or stop with a
# clear error of the package's own; never crash, hang, or answer with NaN or garbage.
# Beside malformed arguments, the cases hold damaged forests with factor splits, the native
# entries' argument lists with wrong lengths or counts (any error will do there), zero
# samples (an empty result is due, an error fails), snpStats matrices with uncertain calls,
# and formulas with removed and transformed terms (the fit must leave the removed ones out
# and predict its own data). Beside them: checkpoint directories with foreign, edited or
# damaged blocks and user files (the rerun must give the uninterrupted forest and keep the
# files), the readers' internal entries with one bad argument (an error is due), tiny
# permutation tests (p-values in (0, 1] or a warning) and a .bed cut in place by another
# process while it is read (an R error, or the whole file's result).
#   fuzz_run(cases, seed)   runs cases generated from seed, returns the failures
# tools/fuzz runs it from the shell (a long run: tools/fuzz 5000).

# ---- inputs --------------------------------------------------------------------------

fuzz_pick <- function(...) { items <- list(...); items[[sample.int(length(items), 1L)]] }

fuzz_genotypes <- function(n, p) {
  m <- matrix(sample(0:2, n * p, replace = TRUE), n, p)
  if (p > 0) colnames(m) <- sprintf("rs%d", seq_len(p))
  m
}

# A predictor matrix of n samples and p columns: mostly a valid one, sometimes of another type
# or with bad values.
fuzz_x <- function(n, p) {
  x <- fuzz_genotypes(n, p)
  if (runif(1) < 0.7)
    return(switch(sample.int(5L, 1L),
      x,                                                  # integer allele counts
      x + 0,                                              # doubles
      { storage.mode(x) <- "raw"; x },                    # raw codes
      { d <- as.data.frame(x); if (p) d[[1]] <- factor(sample(letters[1:fuzz_pick(2, 5, 32)], n, TRUE)); d },
      { d <- as.data.frame(x); if (p) d[[p]] <- rnorm(n); d }))
  switch(sample.int(10L, 1L),
    { if (length(x)) x[sample.int(length(x), 1L)] <- fuzz_pick(NA, NaN, Inf, -Inf, 1e308, 1e300, -1, 3, 0.5, -0); x },
    { if (length(x)) x[sample.int(length(x), 1L)] <- fuzz_pick(-1L, 3L); x },
    { storage.mode(x) <- "raw"; if (length(x)) x[1] <- as.raw(fuzz_pick(3, 7, 255)); x },
    { d <- as.data.frame(x); if (p) d[[1]] <- factor(sample(letters[1:fuzz_pick(1, 33)], n, TRUE)); d },
    { d <- as.data.frame(x); if (p) d[[1]] <- as.character(d[[1]]); d },
    matrix(as.character(x), n, p),
    as.vector(x),
    list(x),
    x[, 0, drop = FALSE],
    { x == 1 })
}

fuzz_y <- function(n) {
  if (runif(1) < 0.75)
    return(switch(sample.int(5L, 1L),
      factor(sample(c("a", "b"), n, TRUE)),
      factor(sample(c("a", "b", "c"), n, TRUE)),
      rnorm(n),
      sample(c("case", "control"), n, TRUE),
      sample(c(TRUE, FALSE), n, TRUE)))
  switch(sample.int(6L, 1L),
    factor(rep("a", n)),
    rnorm(n) * fuzz_pick(1e200, 1e-300, 0),
    { y <- factor(sample(c("a", "b"), n, TRUE)); if (n) y[1] <- NA; y },
    factor(sample(c("a", "b"), max(0, n + fuzz_pick(-1, 1)), TRUE)),
    { y <- rnorm(n); if (n) y[1] <- fuzz_pick(NA, Inf); y },
    NULL)
}

fuzz_xlinked <- function(n, p) {
  copy <- function() matrix(sample(0:1, n * p, TRUE), n, p,
                            dimnames = list(NULL, if (p) sprintf("x%d", seq_len(p))))
  switch(sample.int(8L, 1L),
    NULL,
    list(copy(), copy()),
    { a <- copy(); list(a, a) },
    list(copy()),
    list(copy(), matrix(0L, n, p + 1L)),
    { a <- copy(); b <- copy(); if (p) colnames(b) <- rev(colnames(b)); list(a, b) },
    { a <- copy(); storage.mode(a) <- "raw"; list(a, a) },
    { a <- copy(); if (length(a)) a[1] <- fuzz_pick(NA, 2, -1, 3L, -1L, Inf); list(a, copy()) })
}

fuzz_count <- function() {
  fuzz_pick(1, 2, 3, 5, 0, -1, 2.5, NA, NaN, Inf, 1e10, 2^31, 2^31 - 1, "4", c(2, 3), NULL,
            TRUE, integer(0))
}

# Arguments of one snpForest() call on small data, some of them extreme or malformed.
fuzz_forest_args <- function() {
  n <- fuzz_pick(0L, 1L, 2L, 3L, 8L, 30L, 30L, 60L, 60L, 60L)
  p <- fuzz_pick(1L, 2L, 5L, 12L)
  args <- list(x = fuzz_x(n, p), y = fuzz_y(n), trees = fuzz_pick(1, 3, 5, 8))
  extra <- list(
    xLinked = function() fuzz_xlinked(n, fuzz_pick(1L, 3L)),
    trees = fuzz_count, nodeSize = fuzz_count, varsPerSplit = fuzz_count,
    permutations = fuzz_count, progress = function() fuzz_pick(TRUE, FALSE, 2, NA, 1e10),
    sampleSize = function() fuzz_pick(1, 2, n, n + 1, 0.5 * n, c(a = 3, b = 2), c(3, 3), 1e10),
    replace = function() fuzz_pick(TRUE, FALSE, NA, "yes"),
    strata = function() fuzz_pick(factor(sample(c("s", "t"), n, TRUE)), factor(rep("s", n), levels = c("s", "t")),
                                  rep(1, max(0, n - 1))),
    classWeights = function() fuzz_pick(c(1, 2), c(0, 1), c(-1, 1), c(a = 1, b = 3), c(b = 1, z = 2),
                                        c(1, NA), c(1e300, 1), 1),
    cutoff = function() fuzz_pick(c(0.5, 0.5), c(0, 1), c(0.9, 0.9), c(b = 0.4, a = 0.6), c(-1, 2)),
    importance = function() fuzz_pick(TRUE, FALSE, NA),
    casewiseImportance = function() TRUE,
    proximity = function() fuzz_pick(TRUE, FALSE),
    oobProximity = function() TRUE,
    keepForest = function() fuzz_pick(TRUE, FALSE),
    keepInBag = function() TRUE,
    biasCorrection = function() TRUE,
    xTest = function() fuzz_x(fuzz_pick(0L, 1L, 4L), fuzz_pick(p, p + 1L)),
    yTest = function() fuzz_y(4L),
    blocks = function() fuzz_pick(2, 1, 0, 100, 1e10),
    cores = function() fuzz_pick(1, 2, 0, -1))
  for (name in sample(names(extra), sample(0:3, 1L))) {
    value <- extra[[name]]()
    if (!is.null(value)) args[[name]] <- value
  }
  args
}

# A small valid classification or regression fit, for predict() and variableImportance().
fuzz_fit <- function(kind) {
  x <- fuzz_genotypes(40, 6)
  xl <- list(matrix(sample(0:1, 80, TRUE), 40, 2, dimnames = list(NULL, c("x1", "x2"))))
  xl[[2]] <- xl[[1]]
  if (kind == "regression")
    return(list(fit = snpForest(x, rnorm(40), trees = 4, importance = sample(c(TRUE, FALSE), 1L)),
                x = x, xl = NULL))
  list(fit = snpForest(x, factor(sample(c("a", "b"), 40, TRUE)), xLinked = xl, trees = 4,
                       importance = sample(c(TRUE, FALSE), 1L)),
       x = x, xl = xl)
}

fuzz_tamper <- function(fit) {
  f <- fit
  field <- sample(names(f$forest), 1L)
  f$forest[[field]] <- switch(sample.int(6L, 1L),
    f$forest[[field]][-1],
    as.character(f$forest[[field]]),
    if (is.integer(f$forest[[field]])) as.double(f$forest[[field]]) else as.integer(f$forest[[field]]),
    { v <- f$forest[[field]]; if (length(v)) v[sample.int(length(v), 1L)] <- fuzz_pick(-1L, 1e9, NA); v },
    NULL,
    c(f$forest[[field]], f$forest[[field]]))
  if (runif(1) < 0.3) f[[sample(c("trees", "catCount", "cutoff", "classes", "variables"), 1L)]] <-
    fuzz_pick(NULL, 1e10, "a", -1L, numeric(0))
  f
}

fuzz_predict_args <- function() {
  base <- fuzz_fit(fuzz_pick("classification", "regression"))
  fit <- if (runif(1) < 0.4) fuzz_tamper(base$fit) else base$fit
  n <- fuzz_pick(0L, 1L, 5L)
  args <- list(object = fit,
               newdata = fuzz_pick(base$x[seq_len(n), , drop = FALSE], fuzz_x(n, fuzz_pick(6L, 5L, 7L)),
                                   base$x[, 6:1], NULL))
  if (!is.null(base$xl) && runif(1) < 0.8)
    args$xLinked <- fuzz_pick(lapply(base$xl, function(m) m[seq_len(n), , drop = FALSE]),
                              fuzz_xlinked(n, fuzz_pick(2L, 3L)),
                              lapply(base$xl, function(m) m[seq_len(n), 2:1, drop = FALSE]))
  if (runif(1) < 0.5) args$type <- fuzz_pick("response", "prob", "votes", "class", NA)
  if (runif(1) < 0.3) args[[fuzz_pick("perTree", "nodes", "proximity")]] <- fuzz_pick(TRUE, NA, 1)
  if (runif(1) < 0.1) args$data <- base$x
  args
}

fuzz_importance_args <- function() {
  base <- fuzz_fit(fuzz_pick("classification", "regression"))
  list(object = fuzz_pick(base$fit, unclass(base$fit), list(), NULL, fuzz_tamper(base$fit)),
       type = fuzz_pick(NULL, "permutation", "gini", "impurity", "other", NA, 1))
}

# A small fileset written byte for byte (SNP-major .bed), possibly damaged; returns its prefix.
fuzz_fileset <- function(dir, damage = TRUE) {
  n <- fuzz_pick(1L, 4L, 9L)
  snps <- fuzz_pick(1L, 3L, 6L)
  prefix <- file.path(dir, sprintf("set%d", sample.int(1e6, 1L)))
  chrom <- if (damage) sample(c("1", "2", "X", "23", "MT", "0"), snps, TRUE) else rep("1", snps)
  bim <- data.frame(chrom, sprintf("rs%d", seq_len(snps)), 0, seq_len(snps) * 100L, "A", "G")
  fam <- data.frame(sprintf("F%d", seq_len(n)), sprintf("I%d", seq_len(n)), 0, 0,
                    sample(if (damage) c(1L, 2L, 0L) else 1:2, n, TRUE),
                    sample(c(1L, 2L, -9L), n, TRUE))
  utils::write.table(bim, paste0(prefix, ".bim"), quote = FALSE, row.names = FALSE, col.names = FALSE)
  utils::write.table(fam, paste0(prefix, ".fam"), quote = FALSE, row.names = FALSE, col.names = FALSE)
  perSnp <- ceiling(n / 4)
  # a clean fileset has every genotype called (no 2-bit code 01)
  body <- if (damage) as.raw(sample(0:255, snps * perSnp, TRUE)) else
    as.raw(colSums(matrix(sample(c(0L, 2L, 3L), 4 * snps * perSnp, TRUE), 4) * c(1L, 4L, 16L, 64L)))
  bed <- c(as.raw(c(0x6c, 0x1b, 0x01)), body)
  if (damage) switch(sample.int(12L, 1L),
    NULL, NULL, NULL, NULL, NULL,
    bed <- bed[seq_len(max(0, length(bed) - sample.int(perSnp + 2L, 1L)))],
    bed[3] <- as.raw(0),
    bed <- c(bed, as.raw(0)),
    cat("1 rs9\n", file = paste0(prefix, ".bim"), append = TRUE),
    cat("F I 0 0 1\n", file = paste0(prefix, ".fam"), append = TRUE),
    cat("\n\n", file = paste0(prefix, ".fam"), append = TRUE))
  writeBin(bed, paste0(prefix, ".bed"))
  prefix
}

fuzz_plink_args <- function(dir) {
  prefix <- fuzz_fileset(dir)
  args <- list(prefix = if (runif(1) < 0.8) prefix
                        else fuzz_pick(paste0(prefix, ".bed"), dir, NA_character_, 3))
  if (runif(1) < 0.5) args$missing <- fuzz_pick("impute", "error", "drop")
  if (runif(1) < 0.3) args$samples <- fuzz_pick("I1", c("I1", "nobody"), 2L, integer(0))
  if (runif(1) < 0.3) args$snps <- fuzz_pick("rs1", "rs99", 1:2, TRUE)
  if (runif(1) < 0.2) args$as <- fuzz_pick("raw", "integer", "double")
  if (runif(1) < 0.2)
    args$phenotype <- fuzz_pick(data.frame(FID = "F1", IID = "I1", p = "case"), "no-such-file", 1)
  args
}

# ---- damaged forests with categorical splits ------------------------------------------

# A small fit with a factor column (classification or regression) and its data frame.
fuzz_factor_fit <- function() {
  n <- 40
  df <- data.frame(a = sample(0:2, n, TRUE), f = factor(sample(c(letters, LETTERS)[1:fuzz_pick(3, 6, 32)], n, TRUE)),
                   b = sample(0:2, n, TRUE))
  y <- if (runif(1) < 0.5) factor(sample(c("u", "v"), n, TRUE)) else rnorm(n)
  list(fit = snpForest(df, y, trees = 3), data = df)
}

# Damage of the kind a hand edit or a broken file gives a forest with factor splits: a slot
# past a tree's node count taken into use, split variables and category sets out of range,
# node states and children that point nowhere.
fuzz_tamper_categorical <- function(fit) {
  f <- fit$forest
  cap <- f$nodeCapacity
  t <- sample.int(length(f$nodeCount), 1L)
  slots <- (t - 1L) * cap + seq_len(f$nodeCount[t])
  split <- slots[f$nodeState[slots] != f$nodeState[slots[length(slots)]]]
  slot <- if (length(split)) split[sample.int(length(split), 1L)] else slots[1]
  badVar <- fuzz_pick(1e9L, 0L, -1L, length(fit$catCount) + 1L, NA_integer_, 2L)
  switch(sample.int(6L, 1L),
    { if (f$nodeCount[t] < cap) {
        f$nodeCount[t] <- f$nodeCount[t] + 1L
        f$splitVar[(t - 1L) * cap + f$nodeCount[t]] <- badVar
      } },
    f$splitVar[slot] <- badVar,
    f$splitValue[slot] <- fuzz_pick(NaN, -1, 2^40, 1e300, Inf, 2^31, 0.5),
    fit$catCount[2] <- fuzz_pick(33L, 0L, 1L, 2L, NA_integer_),
    f$nodeState[slot] <- fuzz_pick(99L, -7L, NA_integer_, 0L),
    { children <- if (is.null(f$childMap)) "leftChild" else "childMap"
      at <- if (children == "childMap") 2L * slot - sample(0:1, 1L) else slot
      f[[children]][at] <- fuzz_pick(0L, -1L, 1e9L, cap + 1L, as.integer(slot - (t - 1L) * cap)) })
  fit$forest <- f
  fit
}

fuzz_categorical_args <- function() {
  base <- fuzz_factor_fit()
  list(object = fuzz_tamper_categorical(base$fit), newdata = base$data)
}

# ---- the .Call entries' argument lists with wrong lengths -------------------------------

# The .Call() of a native entry that fun(...) makes, captured instead of made: every function
# of the package runs in an environment whose .Call() records the first call that passes an
# argument list (the growing and predicting entries) and stops there. Returns list(entry,
# args) or NULL.
fuzz_capture <- function(fun, ...) {
  ns <- asNamespace("quorvel")
  env <- new.env(parent = ns)
  captured <- NULL
  env$.Call <- function(.NAME, ...) {
    args <- list(...)
    if (any(vapply(args, is.list, logical(1)))) {
      captured <<- list(entry = .NAME$name, args = args)
      stop("captured")
    }
    base::.Call(.NAME, ...)
  }
  for (name in ls(ns, all.names = TRUE)) {
    f <- get(name, envir = ns)
    if (is.function(f) && !is.primitive(f) && identical(environment(f), ns)) {
      environment(f) <- env
      assign(name, f, envir = env)
    }
  }
  try(suppressWarnings(do.call(get(fun, envir = env), list(...))), silent = TRUE)
  captured
}

# One element of an argument list with another length or value.
fuzz_wrong_length <- function(v) {
  if (is.list(v) || is.null(v) || is.character(v)) return(v)
  scalar <- length(v) == 1L
  if (scalar && is.integer(v) && runif(1) < 0.6)
    return(fuzz_pick(0L, -1L, 1000000000L, .Machine$integer.max, v + 1L, 2L * v + 7L))
  fuzz_pick(v[-length(v)], v[1], v[0], c(v, v), if (length(v) > 2) v[seq_len(length(v) %/% 2)] else v[0])
}

fuzz_native_args <- function() {
  x <- fuzz_genotypes(30, 5)
  xl <- list(matrix(sample(0:1, 60, TRUE), 30, 2), matrix(sample(0:1, 60, TRUE), 30, 2))
  covariate <- function(m) { d <- as.data.frame(m); d$z <- rnorm(nrow(m)); d }
  doubles <- runif(1) < 0.4
  train <- if (doubles) covariate(x) else x
  test <- if (doubles) covariate(x[1:6, ]) else x[1:6, ]
  call <- switch(sample.int(4L, 1L),
    fuzz_capture("snpForest", train, factor(sample(c("a", "b"), 30, TRUE)), xLinked = if (!doubles) xl,
                 trees = 2, xTest = test, xLinkedTest = if (!doubles) lapply(xl, function(m) m[1:6, ]),
                 proximity = runif(1) < 0.3, importance = runif(1) < 0.5),
    fuzz_capture("snpForest", train, rnorm(30), trees = 2, xTest = test,
                 proximity = runif(1) < 0.3, importance = runif(1) < 0.5),
    fuzz_capture("predict.snpForest", snpForest(train, factor(sample(c("a", "b"), 30, TRUE)), trees = 2),
                 test, perTree = runif(1) < 0.5, nodes = runif(1) < 0.5, proximity = runif(1) < 0.3),
    fuzz_capture("predict.snpForest", snpForest(train, rnorm(30), trees = 2), test,
                 perTree = runif(1) < 0.5, nodes = runif(1) < 0.5, proximity = runif(1) < 0.3))
  if (is.null(call)) stop("fuzz_native_args: no native entry was reached")
  args <- call$args
  listAt <- which(vapply(args, is.list, logical(1)))[1]
  if (runif(1) < 0.8) {
    a <- args[[listAt]]
    for (k in sample.int(length(a), sample(1:2, 1L))) a[k] <- list(fuzz_wrong_length(a[[k]]))
    if (runif(1) < 0.1) a <- a[-length(a)]
    args[[listAt]] <- a
  } else {
    # the genotypes (a source's x or pairs) or another argument of another size
    k <- sample(setdiff(seq_along(args), listAt), 1L)
    v <- args[[k]]
    if (is.list(v) && !is.null(v$kind)) {
      m <- fuzz_pick("x", "pairs")
      v[m] <- list(if (is.null(v[[m]])) raw(5) else fuzz_wrong_length(as.vector(v[[m]])))
      args[k] <- list(v)
    } else {
      args[k] <- list(if (is.null(v)) raw(5) else fuzz_wrong_length(as.vector(v)))
    }
  }
  list(entry = call$entry, args = args)
}

# ---- empty inputs ---------------------------------------------------------------------

# Zero samples where a result is defined: prediction of no samples, an empty test set. An
# empty result is what these give; an error is a failure.
fuzz_empty_args <- function() {
  x <- fuzz_genotypes(30, 4)
  x <- switch(sample.int(3L, 1L), x, x + 0, { storage.mode(x) <- "raw"; x })
  regression <- runif(1) < 0.5
  y <- if (regression) rnorm(30) else factor(sample(c("a", "b", "c"), 30, TRUE))
  none <- x[0, , drop = FALSE]
  if (runif(1) < 0.5) {
    fit <- snpForest(x, y, trees = 3)
    list(what = "predict", args = c(list(object = fit, newdata = none),
                                    if (runif(1) < 0.5) list(perTree = TRUE),
                                    if (runif(1) < 0.5) list(nodes = TRUE),
                                    if (runif(1) < 0.3) list(proximity = TRUE),
                                    if (!regression && runif(1) < 0.5) list(type = fuzz_pick("prob", "votes"))))
  } else {
    list(what = "snpForest", args = c(list(x = x, y = y, trees = 3, xTest = none),
                                      if (runif(1) < 0.6) list(yTest = y[0]),
                                      if (runif(1) < 0.3) list(proximity = TRUE)))
  }
}

# An empty result: nothing for no samples, and everything else of the call's usual shape.
fuzz_empty_result <- function(what, value) {
  if (what == "predict") {
    p <- if (is.list(value) && !is.null(value$predicted)) value$predicted else value
    return(NROW(p) == 0L && (!is.list(value) || is.null(value$perTree) || nrow(value$perTree) == 0L))
  }
  inherits(value, "snpForest") && length(value$test$predicted) == 0L &&
    (is.null(value$test$votes) || nrow(value$test$votes) == 0L)
}

# ---- snpStats matrices with uncertain calls -------------------------------------------

# A SnpMatrix (and sometimes an XSnpMatrix) whose bytes are mostly certain calls 1..3, with
# missing calls (0) and uncertain ones (4..253, posterior probabilities) among them.
fuzz_snpstats_args <- function() {
  n <- fuzz_pick(6L, 30L, 30L)
  p <- fuzz_pick(1L, 4L)
  bytes <- function(k) as.raw(sample(c(1:3, 0L, 4:253), k, TRUE,
                                     prob = c(rep(0.8 / 3, 3), 0.05, rep(0.15 / 250, 250))))
  raw <- matrix(bytes(n * p), n, p, dimnames = list(sprintf("s%d", seq_len(n)), sprintf("rs%d", seq_len(p))))
  class <- function(name) methods::getClassDef(name, package = "snpStats")
  x <- methods::new(class("SnpMatrix"), raw)
  xl <- NULL
  if (runif(1) < 0.4) {
    xraw <- matrix(bytes(n * 2L), n, 2L, dimnames = list(rownames(raw), c("x1", "x2")))
    xl <- suppressWarnings(methods::new(class("XSnpMatrix"), xraw, diploid = runif(n) < 0.5))
  }
  y <- if (runif(1) < 0.6) factor(rep(c("a", "b"), length.out = n)) else rnorm(n)
  options <- c(if (runif(1) < 0.6) list(missing = fuzz_pick("impute", "error")),
               if (runif(1) < 0.6) list(uncertainCalls = fuzz_pick("missing", "mostLikely", "dosage")))
  if (runif(1) < 0.6)
    return(list(what = "snpForest", args = c(list(x = x, y = y, xLinked = if (is.factor(y)) xl, trees = 3), options)))
  copy <- function() matrix(sample(0:1, 2L * n, TRUE), n, 2L, dimnames = list(NULL, c("x1", "x2")))
  fit <- snpForest(fuzz_genotypes(n, p), y, trees = 3,
                   xLinked = if (is.factor(y) && !is.null(xl)) list(copy(), copy()))
  list(what = "predict", args = c(list(object = fit, newdata = x, xLinked = if (is.factor(y)) xl), options))
}

# ---- formulas with removed and transformed terms --------------------------------------

# A formula call on a data frame of SNPs and covariates, then prediction of the same data
# frame: the fit must leave out what the formula removes and predict its own data.
fuzz_formula_args <- function() {
  n <- 40
  df <- data.frame(fuzz_genotypes(n, 4), age = runif(n, 20, 70),
                   batch = factor(sample(c("p", "q"), n, TRUE)))
  df$status <- factor(sample(c("case", "control"), n, TRUE))
  df$trait <- rnorm(n)
  response <- fuzz_pick("status", "trait")
  others <- setdiff(c("status", "trait"), response)
  rhs <- fuzz_pick(". - batch", ". - rs1 - age", "log(abs(age)) + rs1", "I(rs2^2) + rs3",
                   "rs1:rs2 + rs3", "scale(age) + rs1 + batch", "0 + rs1 + rs2", ". - rs9",
                   "poly(age, 2) + rs4", "factor(rs1) + rs2", "rs1 + offset(age)",
                   ". + log(age)", "nonexistent + rs1")
  lhs <- fuzz_pick(response, response, response, sprintf("log(abs(%s) + 1)", "trait"), "NULL", "")
  formula <- stats::as.formula(sprintf("%s ~ %s%s", lhs, rhs,
                                       if (grepl("^\\.", rhs)) paste0(" - ", others) else ""))
  removed <- regmatches(rhs, gregexpr("(?<=- )[A-Za-z0-9]+", rhs, perl = TRUE))[[1]]
  list(formula = formula, data = df, removed = intersect(removed, names(df)))
}

fuzz_judge_formula <- function(args) {
  fit <- tryCatch(suppressWarnings(snpForest(args$formula, data = args$data, trees = 3)),
                  error = function(e) e)
  if (inherits(fit, "error")) return(fuzz_error_verdict(conditionMessage(fit)))
  if (any(args$removed %in% fit$variables)) return("a term the formula removes was used")
  p <- tryCatch(suppressWarnings(stats::predict(fit, args$data)), error = function(e) e)
  if (inherits(p, "error"))
    return(paste("predict() of the training data failed:", conditionMessage(p)))
  if (NROW(p) != nrow(args$data)) "unsensible result" else "ok"
}

# ---- checkpoints: foreign, edited and damaged blocks, user files beside them -------------

# A small forest grown in blocks into a checkpoint directory, a block of it then replaced
# (from a run of another seed, edited by hand, another block's, damaged bytes) or user files
# put beside the blocks, and the run made again: it must give the forest of an uninterrupted
# run and leave every user file where it was.
fuzz_checkpoint_args <- function(files) {
  n <- fuzz_pick(20L, 40L)
  p <- fuzz_pick(3L, 8L)
  list(x = fuzz_genotypes(n, p),
       y = if (runif(1) < 0.6) factor(sample(c("a", "b"), n, TRUE)) else rnorm(n),
       trees = fuzz_pick(4L, 6L, 9L), blocks = fuzz_pick(2L, 3L), seed = sample.int(1e6, 1L),
       other = sample.int(1e6, 1L), importance = runif(1) < 0.4,
       damage = if (files) "user files"
                else fuzz_pick("foreign", "edited", "moved", "bytes", "empty", "not a block"),
       users = sample(c(".tmp-notes.txt", ".tmp-quorvel-x-1-ab", ".tmp-", "notes", ".tmp-quorvel-",
                        sprintf(".tmp-quorvel-%d-%d-ff", 1L, 2^22 + 5)), fuzz_pick(1L, 3L)))
}

fuzz_judge_checkpoint <- function(a) {
  dir <- tempfile("checkpoint")
  on.exit(unlink(c(dir, paste0(dir, "-other")), recursive = TRUE))
  grow <- function(seed, checkpoint = NULL) {
    set.seed(seed)
    fit <- suppressMessages(snpForest(a$x, a$y, trees = a$trees, blocks = a$blocks,
                                      importance = a$importance, checkpoint = checkpoint))
    fit$call <- NULL
    fit
  }
  reference <- grow(a$seed)
  grow(a$seed, dir)
  blocks <- sort(list.files(dir, "^block-", full.names = TRUE))
  b <- sample.int(length(blocks), 1L)
  kept <- character(0)
  switch(a$damage,
    foreign = { grow(a$other, paste0(dir, "-other"))
                file.copy(sort(list.files(paste0(dir, "-other"), "^block-", full.names = TRUE))[b],
                          blocks[b], overwrite = TRUE) },
    edited = { saved <- readRDS(blocks[b])
               field <- sample(c("oobTimes", "predicted", "trees"), 1L)
               saved$part[[field]][1] <- if (field == "predicted") saved$part[[field]][2] else saved$part[[field]][1] + 1L
               saveRDS(saved, blocks[b]) },
    moved = file.copy(blocks[b], blocks[b %% length(blocks) + 1L], overwrite = TRUE),
    bytes = { raw <- readBin(blocks[b], "raw", file.size(blocks[b]))
              writeBin(raw[seq_len(max(1L, length(raw) %/% 2L))], blocks[b]) },
    empty = file.create(blocks[b]),
    "not a block" = saveRDS(list(key = list(), part = reference, checksum = "0"), blocks[b]),
    "user files" = { kept <- file.path(dir, a$users)
                     for (f in kept) writeLines("the user's", f) })
  again <- grow(a$seed, dir)
  if (length(kept) && !all(file.exists(kept))) return("a user's file in the checkpoint directory was removed")
  if (!identical(again, reference)) return("a checkpointed run joined a block that is not its own")
  "ok"
}

# ---- the readers' internal entries with NA, out-of-range and short arguments -----------

# plinkReadBed or plinkReadView on a small clean fileset, or the mapped entries' fileset
# list, with one argument made bad: an error is due, a value is a failure.
fuzz_reader_args <- function(dir) {
  prefix <- fuzz_fileset(dir, damage = FALSE)
  samples <- length(readLines(paste0(prefix, ".fam")))
  snps <- length(readLines(paste0(prefix, ".bim")))
  args <- list(path = paste0(prefix, ".bed"), fileSamples = samples, snpIndex = seq_len(snps) - 1L,
               isX = rep(0L, snps), keep = seq_len(samples) - 1L, male = rep(1L, samples))
  entry <- fuzz_pick("plinkReadBed", "plinkReadView", "mapped")
  bad <- fuzz_pick("keep", "snpIndex", "isX", "male", "fileSamples", "path")
  args[[bad]] <- switch(bad,
    keep = , snpIndex = { v <- args[[bad]]; v[sample.int(length(v), 1L)] <-
                            fuzz_pick(NA_integer_, -1L, if (bad == "keep") samples else -2L, -.Machine$integer.max); v },
    isX = , male = args[[bad]][seq_len(length(args[[bad]]) - 1L)],
    fileSamples = fuzz_pick(NA_integer_, -1L, NA_real_, c(1L, 2L)),
    path = fuzz_pick(NA_character_, character(0), 3))
  list(entry = entry, args = args, bad = bad)
}

fuzz_judge_reader <- function(a) {
  x <- a$args
  call <- switch(a$entry,
    plinkReadBed = function() .Call(quorvel:::C_plinkReadBed, x$path, x$fileSamples, x$snpIndex,
                                    x$isX, x$keep, x$male, TRUE, FALSE, runif(1) < 0.5),
    plinkReadView = function() .Call(quorvel:::C_plinkReadView, x$path, x$fileSamples, x$snpIndex,
                                     x$isX, x$keep, x$male, TRUE, NULL),
    mapped = function() {
      if (a$bad %in% c("isX", "male")) stop("no such argument here")
      size <- if (is.character(x$path) && length(x$path) == 1L && !is.na(x$path)) file.size(x$path) else 3
      spec <- list(x$path, size, x$fileSamples, x$snpIndex,
                   as.raw(rep(c(2, 0, 1, 0), length(x$snpIndex))), x$keep)
      .Call(quorvel:::C_quorvelPredict, list(), "classification",
            quorvel:::native_source("bed", pairs = raw(0), bed = spec), 1L)
    })
  tryCatch({ call(); sprintf("a bad `%s` was accepted", a$bad) }, error = function(e) "error")
}

# ---- tiny permutation tests -----------------------------------------------------------

# importanceTest() by permutation on a few samples, SNPs, permutations and trees, where
# permuted forests may lack out-of-bag cases or variance: every p- and q-value is a number in
# (0, 1], or the function says (a warning) why one is missing.
fuzz_permutation_args <- function() {
  n <- fuzz_pick(4L, 5L, 6L, 8L, 12L)
  p <- fuzz_pick(1L, 3L, 12L)
  x <- fuzz_genotypes(n, p)
  if (runif(1) < 0.3) x[] <- 1L   # no variance at all
  list(x = x, y = if (runif(1) < 0.5) rnorm(n) * fuzz_pick(1, 0, 1e-8) else factor(rep(c("a", "b"), length.out = n)),
       method = "permutation", permutations = fuzz_pick(1L, 2L, 4L, 9L), trees = fuzz_pick(1L, 3L, 15L))
}

fuzz_judge_permutation <- function(a) {
  warned <- character(0)
  result <- tryCatch(withCallingHandlers(do.call(importanceTest, a), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  if (inherits(result, "error")) return(fuzz_error_verdict(conditionMessage(result)))
  table <- variableImportance(result)
  values <- c(table$pValue, table$qValue)
  if (any(!is.na(values) & !(values > 0 & values <= 1))) return("a p- or q-value outside (0, 1]")
  if (anyNA(values) && !any(grepl("p-value", warned, ignore.case = TRUE)))
    return("NA p- or q-values without a word")
  "ok"
}

# ---- a .bed cut by another process while it is read ------------------------------------

# A fileset big enough to be read for a while, grown from or predicted in place while another
# process cuts the .bed in place after a random delay (a share of the time the call takes on
# the whole file): the call ends in an R error or, when the cut came after it, in the result
# the whole file gave.
fuzz_truncation_args <- function() {
  list(what = fuzz_pick("classification", "regression", "predict"), threads = fuzz_pick(1L, 2L, 4L),
       delay = runif(1, 0, 1.2), cut = runif(1, 0.05, 0.95), seed = sample.int(1e6, 1L),
       samples = fuzz_pick(800L, 2000L), snps = fuzz_pick(500L, 1500L))
}

fuzz_judge_truncation <- function(a) {
  dir <- tempfile("cut")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  prefix <- file.path(dir, "cut")
  n <- a$samples
  writeLines(sprintf("1\tsnp%d\t0\t%d\tA\tG", seq_len(a$snps), seq_len(a$snps)), paste0(prefix, ".bim"))
  writeLines(sprintf("f%d i%d 0 0 %d %d", 1:n, 1:n, 1L + (1:n %% 2L), 1L + (1:n %% 3L > 0)),
             paste0(prefix, ".fam"))
  nonMissing <- Filter(function(b) all(bitwAnd(bitwShiftR(b, c(0, 2, 4, 6)), 3L) != 1L), 0:255)
  bytes <- ceiling(n / 4) * a$snps
  bed <- as.raw(c(0x6c, 0x1b, 0x01, sample(nonMissing, bytes, TRUE)))
  writeBin(bed, paste0(prefix, ".bed"))
  fit <- if (a$what == "predict") snpForest(plinkFileset(prefix)[1:300, ], trees = 300)
  run <- function(fs) {
    set.seed(a$seed)
    switch(a$what,
      classification = snpForest(fs, trees = 150, threads = a$threads),
      regression = snpForest(fs, seq_len(n) %% 5, trees = 150, threads = a$threads),
      predict = predict(fit, fs, threads = a$threads, type = "votes"))
  }
  size <- 3 + floor(a$cut * bytes)
  # the whole file's result, and how long the call takes: the cut comes within that time
  fs <- plinkFileset(prefix)
  took <- system.time(whole <- run(fs))[["elapsed"]]
  delay <- a$delay * took
  system(sprintf("(sleep %.3f; truncate -s %d '%s')", delay, size, paste0(prefix, ".bed")),
         wait = FALSE)
  got <- tryCatch(run(fs), error = function(e) e)
  Sys.sleep(delay + 0.1)   # the cut is done
  if (inherits(got, "error")) return(fuzz_error_verdict(conditionMessage(got)))
  if (!identical(strip_fit_call(got), strip_fit_call(whole))) return("a call over a cut .bed returned a wrong result")
  "ok"
}

strip_fit_call <- function(x) { if (inherits(x, "snpForest")) x$call <- NULL; x }

# One case: the function's name and its arguments (empty inputs: with expectEmpty, an error
# is a failure).
fuzz_case <- function(dir, skip = character(0)) {
  kinds <- c("snpForest", "snpForest", "snpForest", "predict", "readPlink", "variableImportance",
             "categorical", "native", "empty", "formula",
             if (requireNamespace("snpStats", quietly = TRUE)) "snpStats",
             "checkpointBlock", "checkpointFiles", "readerEntry", "permutationTest",
             if (.Platform$OS.type != "windows" && nzchar(Sys.which("truncate"))) "truncatedBed")
  kinds <- setdiff(kinds, skip)
  kind <- sample(kinds, 1L)
  case <- switch(kind,
    categorical = list(what = "predict", args = fuzz_categorical_args()),
    native = list(what = "native", args = fuzz_native_args()),
    empty = c(fuzz_empty_args(), list(expectEmpty = TRUE)),
    formula = list(what = "formula", args = fuzz_formula_args()),
    snpStats = fuzz_snpstats_args(),
    checkpointBlock = list(what = "checkpoint", args = fuzz_checkpoint_args(FALSE)),
    checkpointFiles = list(what = "checkpoint", args = fuzz_checkpoint_args(TRUE)),
    readerEntry = list(what = "reader", args = fuzz_reader_args(dir)),
    permutationTest = list(what = "permutationTest", args = fuzz_permutation_args()),
    truncatedBed = list(what = "truncation", args = fuzz_truncation_args()),
    list(what = kind, args = switch(kind, snpForest = fuzz_forest_args(), predict = fuzz_predict_args(),
                                    readPlink = fuzz_plink_args(dir),
                                    variableImportance = fuzz_importance_args())))
  c(case, list(kind = kind))
}

# ---- judging one call ------------------------------------------------------------------

# Errors raised by R's own functions rather than by the package's checks read like these;
# they say nothing about what the caller passed.
fuzz_unclear <- c("subscript out of bounds", "missing value where TRUE/FALSE needed",
                  "argument is of length zero", "non-numeric argument", "invalid 'type'",
                  "object of type", "cannot open the connection", "arguments imply differing",
                  "NAs introduced", "replacement has", "incorrect number of dimensions",
                  "vector size cannot be", "negative length vectors", "invalid subscript",
                  "non-conformable", "'x' must be", "argument \"", "no applicable method")

# Sensible results: a fit or prediction holding no NaN where numbers are due.
fuzz_sensible <- function(what, value) {
  finite <- function(v) is.null(v) || all(is.finite(v[!is.na(v)]))
  switch(what,
    snpForest = inherits(value, "snpForest") &&
      (is.null(value$forest) || length(value$forest$nodeCount) == value$trees) &&
      finite(value$importance$gini) && finite(value$importance$impurity),
    predict = {
      p <- if (is.list(value) && !is.data.frame(value) && !is.null(value$predicted)) value$predicted else value
      !is.null(p) && (is.factor(p) || finite(unclass(p)))
    },
    readPlink = is.list(value) && (is.matrix(value$genotypes) || is.null(value$genotypes)),
    variableImportance = is.data.frame(value) && finite(value$importance))
}

# What a call with impossible genotype values must end in, whatever else it does: an error for
# X-linked copies outside 0/1; for a genotype matrix with one whole value outside 0/1/2 (in one
# column of several), the warning that names the column as taken for a covariate. NULL: no
# demand.
fuzz_genotype_demand <- function(what, args) {
  if (!what %in% c("snpForest", "predict")) return(NULL)
  xl <- args$xLinked
  if (is.list(xl) && length(xl) == 2L && all(vapply(xl, is.numeric, logical(1)))) {
    values <- c(xl[[1]], xl[[2]])
    if (all(is.finite(values)) && any(!values %in% 0:1)) return("error")
  }
  x <- if (what == "predict") args$newdata else args$x
  if (is.matrix(x) && is.numeric(x) && ncol(x) >= 2L && all(is.finite(x)) && all(x == round(x))) {
    outside <- x < 0 | x > 2
    if (sum(outside) == 1L) return("warning")
  }
  NULL
}

fuzz_error_verdict <- function(message) {
  if (any(vapply(fuzz_unclear, grepl, logical(1), message, fixed = TRUE)))
    paste("unclear error:", message)
  else "error"
}

fuzz_judge <- function(case) {
  if (case$what == "native") {
    # internal entries: any error is fine, only a crash (seen by the parent) is not
    entry <- getNativeSymbolInfo(case$args$entry, "quorvel")
    return(tryCatch({ do.call(base::.Call, c(list(entry), case$args$args)); "ok" },
                    error = function(e) "error"))
  }
  if (case$what == "formula") return(fuzz_judge_formula(case$args))
  own <- switch(case$what, checkpoint = fuzz_judge_checkpoint, reader = fuzz_judge_reader,
                permutationTest = fuzz_judge_permutation, truncation = fuzz_judge_truncation)
  if (!is.null(own))
    return(tryCatch(suppressWarnings(suppressMessages(own(case$args))),
                    error = function(e) paste("unexpected error:", conditionMessage(e))))
  if (any(vapply(case$args, isS4, logical(1)))) suppressMessages(loadNamespace("snpStats"))
  demand <- fuzz_genotype_demand(case$what, case$args)
  warned <- character(0)
  result <- tryCatch(
    withCallingHandlers({
      value <- switch(case$what,
        predict = do.call(stats::predict, case$args),
        evaluate = return(if (isTRUE(eval(case$args$expr))) "ok" else "unsensible result"),
        do.call(getExportedValue("quorvel", case$what), case$args))
      if (isTRUE(case$expectEmpty))
        return(if (fuzz_empty_result(case$what, value)) "ok" else "unsensible result for no samples")
      if (identical(demand, "error")) return("X-linked copies outside 0/1 accepted")
      if (identical(demand, "warning") && !any(grepl("outside 0/1/2", warned, fixed = TRUE)))
        return("a genotype outside 0/1/2 accepted without a warning")
      if (fuzz_sensible(case$what, value)) "ok" else "unsensible result"
    }, warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
       message = function(m) invokeRestart("muffleMessage")),
    error = function(e) {
      if (isTRUE(case$expectEmpty)) return(paste("error for no samples:", conditionMessage(e)))
      fuzz_error_verdict(conditionMessage(e))
    })
  result
}

# ---- running batches in child processes --------------------------------------------------

fuzz_child <- function(batchFile, resultFile, libPaths) {
  script <- sprintf('
    .libPaths(c(%s, .libPaths()))
    suppressMessages(library(quorvel))
    source(%s)
    cases <- readRDS(%s)
    out <- file(%s, "w")
    for (i in seq_along(cases)) {
      writeLines(paste("start", i), out); flush(out)
      verdict <- fuzz_judge(cases[[i]])
      writeLines(paste("done", i, verdict), out); flush(out)
    }
    close(out)',
    paste(deparse(libPaths), collapse = ""), deparse(fuzz_helper_file()),
    deparse(batchFile), deparse(resultFile))
  file <- tempfile(fileext = ".R")
  writeLines(script, file)
  file
}

fuzz_helper_file <- function() {
  known <- getOption("quorvel.fuzzHelper")
  if (!is.null(known)) return(known)
  testthat::test_path("helper-fuzz.R")
}

# Runs the cases of one batch in one child process (timeout seconds in all); returns one
# verdict per case ("ok", "error", or what went wrong).
fuzz_batch <- function(cases, timeout = getOption("quorvel.fuzzTimeout", 120)) {
  batchFile <- tempfile(fileext = ".rds")
  resultFile <- tempfile(fileext = ".txt")
  saveRDS(cases, batchFile)
  script <- fuzz_child(batchFile, resultFile, .libPaths())
  timeoutTool <- Sys.which("timeout")
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- if (nzchar(timeoutTool))
    system2(timeoutTool, c(timeout, rscript, "--vanilla", script), stdout = FALSE, stderr = FALSE)
  else system2(rscript, c("--vanilla", script), stdout = FALSE, stderr = FALSE)
  lines <- if (file.exists(resultFile)) readLines(resultFile) else character(0)
  unlink(c(batchFile, resultFile, script))
  verdicts <- rep(NA_character_, length(cases))
  for (line in grep("^done ", lines, value = TRUE)) {
    parts <- strsplit(line, " ", fixed = TRUE)[[1]]
    verdicts[as.integer(parts[2])] <- paste(parts[-(1:2)], collapse = " ")
  }
  started <- as.integer(sub("^start ", "", grep("^start ", lines, value = TRUE)))
  lost <- setdiff(started, which(!is.na(verdicts)))
  what <- if (status == 124) "hang (timed out)" else sprintf("crash (exit status %d)", status)
  verdicts[lost] <- what
  verdicts[is.na(verdicts)] <- "not run"
  verdicts
}

# Generates cases from seed (of every kind but those in skip) and runs them batchSize to a
# child; a batch that dies is run again from its first unfinished case. Returns the failed
# cases with their verdicts (and, as attribute "tally", the cases by kind and verdict).
fuzz_run <- function(cases, seed, batchSize = 25L, dir = tempfile("fuzz"), skip = character(0)) {
  dir.create(dir, showWarnings = FALSE)
  set.seed(seed)
  all <- lapply(seq_len(cases), function(i) fuzz_case(dir, skip))
  verdicts <- rep("not run", cases)
  todo <- seq_len(cases)
  while (length(todo)) {
    batch <- todo[seq_len(min(batchSize, length(todo)))]
    got <- fuzz_batch(all[batch])
    verdicts[batch] <- got
    finished <- batch[got != "not run"]
    todo <- setdiff(todo, finished)
  }
  bad <- which(verdicts != "ok" & verdicts != "error")
  failures <- lapply(bad, function(i) list(index = i, verdict = verdicts[i], case = all[[i]]))
  attr(failures, "tally") <- table(kind = vapply(all, function(case) case$kind, ""),
                                   verdict = ifelse(verdicts %in% c("ok", "error"), verdicts, "failed"))
  failures
}

fuzz_report <- function(failures) {
  if (!length(failures)) return("no failures")
  vapply(failures, function(f) sprintf("case %d (%s): %s", f$index, f$case$kind, f$verdict), "")
}
