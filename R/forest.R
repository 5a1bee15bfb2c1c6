# Growing forests: the user-facing snpForest(), the way every call takes to its family
# (R/forest-classification.R, R/forest-regression.R) and what the families share. The
# options are R/forest-options.R's.

snpForest <- function(x, y = NULL, xLinked = NULL, trees = 500, varsPerSplit = NULL,
                      nodeSize = NULL, replace = TRUE, sampleSize = NULL, strata = NULL,
                      classWeights = NULL, cutoff = NULL, importance = FALSE,
                      casewiseImportance = FALSE, permutations = 1, proximity = FALSE,
                      oobProximity = FALSE, xTest = NULL, xLinkedTest = NULL, yTest = NULL,
                      progress = FALSE, keepForest = TRUE, keepInBag = FALSE,
                      biasCorrection = FALSE, blocks = NULL, cores = 1L, cluster = NULL,
                      threads = 1L, missing = c("error", "impute", "learn"),
                      uncertainCalls = c("missing", "mostLikely"), data = NULL,
                      checkpoint = NULL, xLinkedAs = c("pairs", "counts"), caseWeights = NULL,
                      covariates = NULL, covariatesTest = NULL, alwaysSplit = NULL,
                      maxDepth = NULL, ...) {
  refuse_partial_names(sys.call(), sys.function(), "snpForest")
  refuse_dots(match.call(expand.dots = FALSE), "snpForest")
  call <- match.call()
  given <- given_inputs(mget(setdiff(names(formals(sys.function())), "...")))
  args <- given$args
  if (inherits(args$x, "plinkFileset")) {
    fit <- fileset_forest(args, call, given$test$map)
    fit$snpInfo <- snp_info(allele_map(args$x$bim[args$x$snps, , drop = FALSE]),
                            c(fit$autoVariables, fit$xLinkedVariables))
    fit$alleles <- "A1"   # the .bim's fifth column, as readPlink() counts
    return(fit)
  }
  fit <- fit_forest(genotype_data(args, given$map, given$test$map), args, call)
  # a forest grown from a formula applies its terms to new data
  if (!is.null(given$terms)) fit$terms <- given$terms
  fit$snpInfo <- snp_info(given$map, c(fit$autoVariables, fit$xLinkedVariables))
  # the convention of its alleles: the reader's list's (NULL without one)
  if (!is.null(fit$snpInfo)) fit$alleles <- given$parts$alleles
  fit
}

# snpForest()'s arguments args (a named list) with the formula and the readers' lists taken
# apart: list(args, terms (a formula's, or NULL), parts (x as readPlink()'s or snpStats'
# read.plink() list, or NULL), map (the alleles its table says the SNPs count), test (xTest
# as such a list)).
given_inputs <- function(args) {
  terms <- NULL
  if (inherits(args$x, "formula")) {
    model <- formula_model(args$x, args$y, args$data)
    args[c("x", "y")] <- model[c("x", "y")]
    terms <- model$terms
  } else if (!is.null(args$data)) {
    stop_arg("data", "goes with a formula (snpForest(status ~ ., data = df)); with a matrix, give `x` and `y`.")
  }
  # readPlink()'s list or snpStats' read.plink() list: its genotypes, with the alleles its
  # table says they count
  parts <- read_list_parts(args$x)
  if (!is.null(parts)) {
    if (!is.null(args$xLinked)) stop_arg("xLinked", "comes from the list `x` (its xLinked); leave it out.")
    args[c("x", "xLinked")] <- parts[c("x", "xLinked")]
    if (is.null(args$y)) args$y <- list_phenotype(parts$y)
    if (is.null(args$covariates)) args["covariates"] <- list(parts$covariates)
  }
  # a test set given as such a list: its samples, phenotype and covariates
  test <- read_list_parts(args$xTest)
  if (!is.null(test)) {
    if (!is.null(args$xLinkedTest)) stop_arg("xLinkedTest", "comes from the list `xTest` (its xLinked); leave it out.")
    args[c("xTest", "xLinkedTest")] <- test[c("x", "xLinked")]
    if (is.null(args$yTest) && !all(is.na(test$y))) args$yTest <- test$y
    if (is.null(args$covariatesTest)) args["covariatesTest"] <- list(test$covariates)
  }
  list(args = args, terms = terms, parts = parts, map = parts$map, test = test)
}

# A formula's response and predictors: status ~ ., data = df, or snpForest(status ~ ., df)
# with the data frame second (as y).
formula_model <- function(formula, y, data) {
  if (is.null(data) && is.data.frame(y)) {
    data <- y
    y <- NULL
  }
  if (!is.data.frame(data)) stop_arg("data", "must be a data frame holding the formula's variables.")
  if (!is.null(y)) stop_arg("y", "comes from the formula; leave it out.")
  if (length(formula) == 3L && is.null(formula[[2L]]))
    stop_arg("x", "is a formula with NULL as its response; for an unsupervised forest give the predictors alone (snpForest(df)).")
  formula_inputs(formula, data)
}

# The samples of snpForest()'s arguments args as a forest grows from them (fit_forest()'s
# data): snpStats' matrices as genotypes, test SNPs that count the other allele than the
# training ones (map, testMap) recoded, missing values imputed when asked.
genotype_data <- function(args, map, testMap) {
  missing <- check_choice(args$missing, c("error", "impute", "learn"), "missing")
  uncertainCalls <- check_choice(args$uncertainCalls, uncertain_choices, "uncertainCalls")
  snp <- snpstats_inputs(args$x, args$xLinked, missing, uncertainCalls = uncertainCalls)
  test <- snpstats_inputs(args$xTest, args$xLinkedTest, missing, "xTest", "xLinkedTest",
                          uncertainCalls)
  flip <- flipped_snps(snp_info(map, c(colnames(snp$x), colnames(snp$xLinked[[1]]))), testMap,
                       "xTest")
  data <- list(x = snp$x, y = args$y, xLinked = snp$xLinked, xTest = flip_counts(test$x, flip),
               xLinkedTest = flip_copies(test$xLinked, flip), yTest = args$yTest,
               covariates = args$covariates, covariatesTest = args$covariatesTest)
  if (missing == "impute") data <- imputed_data(data)
  # missing = "learn": missing calls stay missing, and every split learns where they go
  if (missing == "learn") data$keepMissing <- TRUE
  data
}

# The data with every missing value imputed (missing = "impute").
imputed_data <- function(data) {
  data["x"] <- list(impute_missing(data$x, "x"))
  if (is.list(data$xLinked)) data$xLinked <- lapply(data$xLinked, impute_missing, "xLinked")
  data["xTest"] <- list(impute_missing(data$xTest, "xTest"))
  if (is.list(data$xLinkedTest))
    data$xLinkedTest <- lapply(data$xLinkedTest, impute_missing, "xLinkedTest")
  for (arg in c("covariates", "covariatesTest"))
    if (is.data.frame(data[[arg]]) || is.matrix(data[[arg]]))
      data[[arg]] <- impute_missing(data[[arg]], arg)
  data
}

# The forest of data, samples read and checked (list(x, y, xLinked, xTest, xLinkedTest,
# yTest, covariates, covariatesTest; keepMissing TRUE where missing calls are learned)), grown
# as snpForest()'s other arguments args say (a named list: the options, blocks, cores,
# cluster, checkpoint). A fileset's forest, its genotypes read, grows here too.
fit_forest <- function(data, args, call) {
  blocks <- args$blocks
  cores <- args$cores
  cluster <- args$cluster
  if (is.null(blocks) && (!is.null(cluster) || !identical(cores, 1L) && !identical(cores, 1)))
    stop_arg(if (is.null(cluster)) "cores" else "cluster",
             "grows blocks of trees in parallel; say how many with `blocks` (for instance blocks = %s). The forest depends on `blocks`, never on the cores or machines that grow them.",
             if (is.null(cluster)) format(check_count(cores, "cores", min = 1))
             else if (is.character(cluster)) "8" else length(cluster))
  options <- do.call(forest_options, args[intersect(names(args), forest_option_names)])
  if (is.null(blocks) && options$threads > 1L && !is.numeric(data$y)) tell_blocks(options$threads)
  if (!is.null(blocks)) return(grow_in_blocks(call, data, options, blocks, cores, cluster, args$checkpoint))
  if (!is.null(args$checkpoint))
    stop_arg("checkpoint", "saves blocks of trees as they are finished; give `blocks` too (for instance blocks = 100).")
  with_progress_of(options$progress, options$trees, function(p) {
    options$progress <- p
    grow_forest(c(data, list(call = call)), options)
  })
}

# The phenotype of readPlink()'s list as `y`, or an error where samples lack it (snpStats'
# list holds none: `y` is needed).
list_phenotype <- function(y) {
  if (is.null(y) || all(is.na(y)))
    stop_arg("y", "is needed: `x` holds no phenotype.")
  if (anyNA(y))
    stop_arg("y", "is the phenotype of `x`, which %d of its samples lack; give `y`, or read the samples that have one (readPlink(samples = )).",
             sum(is.na(y)))
  y
}

# What the session has been told already.
told <- new.env(parent = emptyenv())

# A classification forest on threads without blocks is the forest of one thread, grown little
# faster: the first such call of a session says how to use the threads (blocks on them).
tell_blocks <- function(threads) {
  if (isTRUE(told$blocks)) return(invisible())
  told$blocks <- TRUE
  message(sprintf(paste0(
    "threads = %d grows the forest of one thread for classification, little faster (only parts of ",
    "each tree are shared). To use the %d threads, grow the forest in blocks of trees, for instance ",
    "blocks = %d, threads = %d: the blocks grow at once, several times faster, and the forest ",
    "depends on `blocks` only (see ?snpForest). Said once per session."),
    threads, threads, 4L * threads, threads))
}

# One forest from the data (x, y, xLinked, the test set; heldOut: samples left out of every
# tree and the only ones the out-of-bag results are measured on, or NULL; movedDraws: TRUE for
# permutation importance that draws a permuted variable's values only for the samples it can
# move, the law of permuting all out-of-bag values with fewer draws) and the options.
grow_forest <- function(data, options) grow_set(forest_setting(data, options), options)

# Everything a call settles before it grows, as list(data, s): the family, the predictors read
# and checked, the setting of the family (class_setting(), reg_setting()). Nothing in it
# depends on the number of trees or draws a random number, so blocks grown in this process or
# its forks settle it once for all of them (R/blocks.R).
forest_setting <- function(data, options) {
  y <- data$y
  data$type <- if (is.null(y)) "unsupervised" else if (is.factor(y) || is.character(y) || is.logical(y))
    "classification" else if (is.numeric(y)) "regression" else
    stop_arg("y", "must be a factor (classification), numeric (regression) or NULL (unsupervised).")
  # regression counts X-linked alleles always, classification when asked
  data$xLinkedAs <- if (data$type == "regression") "counts" else options$xLinkedAs
  if (data$xLinkedAs == "counts") data <- count_xlinked(data)
  # the passes over the whole data (checks, codes, modes) on the call's threads
  # a classification forest's data frame of SNP columns as codes straight away (R/frame-codes.R)
  if (data$type == "classification" && is.data.frame(data$x))
    data$prep <- frame_codes(data$x, "x", options$threads)
  if (is.null(data$prep))
    data$prep <- predictor_matrix(data$x, "x", threads = options$threads,
                                  keepMissing = isTRUE(data$keepMissing))
  n <- nrow(data$prep$x)
  if (n < 2L) stop_arg("x", "needs at least two samples (rows).")
  if (!is.null(y) && length(y) != n)
    stop_arg("y", "has %d values but `x` has %d samples.", length(y), n)
  data$cov <- covariate_columns(data$covariates, n, "covariates", ids = sample_ids(data$x),
                                missing = learned_covariates(data))
  clash <- intersect(data$cov$names, variable_names(data$prep$x))
  if (length(clash))
    stop_arg("covariates", "has columns named as columns of `x` (%s); every variable needs its own name.",
             paste(utils::head(clash, 3), collapse = ", "))
  check_corrected_importance(options, data)
  if (data$type == "regression") {
    # covariates are variables after the SNPs (and the X-linked counts)
    if (!is.null(data$cov)) {
      data$genotypePrep <- data$prep
      data$prep <- with_covariates(data$prep, data$cov)
    }
    if (length(unique(y)) <= 2L)
      warning("`y` is numeric with at most two distinct values, so a regression forest is grown; ",
              "give a factor for classification.", call. = FALSE)
    return(list(data = data, s = reg_setting(data, options)))
  }
  list(data = data, s = class_setting(data, options))
}

# The forest of a settled call (forest_setting()), options$trees trees from the current seed.
grow_set <- function(set, options) {
  if (set$data$type == "regression") grow_regression(set$data, options, set$s)
  else grow_classification(set$data, options, set$s)
}

# X-linked SNPs as allele counts: columns of the predictors (and of the test set) after the
# others; data$counted names them.
count_xlinked <- function(data) {
  data$counted <- character(0)
  # a fileset's SNPs read in place hold their X-linked counts already (fileset_training())
  inPlace <- inherits(data$x, "filesetColumns") && length(data$x$counted) > 0L
  if (is.null(data$xLinked) && !inPlace) return(data)
  counted <- if (inPlace) list(x = data$x, names = data$x$counted, named = TRUE)
             else with_xlinked_counts(data$x, data$xLinked, "xLinked", isTRUE(data$keepMissing))
  data$x <- counted$x
  data$counted <- counted$names
  data$countedNamed <- counted$named
  if (!is.null(data$xTest)) {
    if (is.null(data$xLinkedTest))
      stop_arg("xLinkedTest", "must hold the %d X-linked SNPs of `xLinked`.", length(counted$names))
    xTest <- data$xTest
    if (is.list(data$xLinkedTest) && length(data$xLinkedTest) == 2L && counted$named)
      data$xLinkedTest <- lapply(data$xLinkedTest, match_columns, counted$names, TRUE,
                                 "xLinkedTest", "`xLinked`'s")
    data$xTest <- with_xlinked_counts(xTest, data$xLinkedTest, "xLinkedTest",
                                      isTRUE(data$keepMissing))$x
  }
  # kept as NULL entries: `$` would match xLinkedAs to a missing xLinked
  data[c("xLinked", "xLinkedTest")] <- list(NULL)
  data
}

# The fit made of what the library returned for a call (out, from its list args).
fit_result <- function(out, args, s, data, options) {
  if (any(out$nodeCount >= args$nodeCapacity))
    warning("some trees filled their node table and stopped growing early.", call. = FALSE)
  if (data$type == "regression") reg_fit(out, s, data, options) else class_fit(out, s, data, options)
}

# Whether a call learns where missing calls go (missing = "learn"): its genotypes travel as
# codes, which may hold the missing code. Without codes (codes switched off, a data frame's
# values) no missing call can reach the library but raw codes' 3, which is refused.
learns_missing <- function(s) {
  if (!isTRUE(s$prep$keepMissing)) return(FALSE)
  if (!is.null(s$codes)) return(TRUE)
  if (is.raw(s$prep$x) && any(s$prep$x == as.raw(3L)))
    stop_arg("missing", "is \"learn\", which needs the genotypes as codes: leave options(quorvel.genotypeCodes) at TRUE and give X-linked copies as 0, 1 or missing.")
  FALSE
}

# The predictors of a test set, checked against the training predictors.
test_predictors <- function(xTest, prep) {
  xTest <- match_columns(xTest, variable_names(prep$x), !is.null(colnames(prep$x)), "xTest",
                         "`x`'s")
  testPrep <- predictor_matrix(xTest, "xTest", levels = prep$levels,
                               keepMissing = isTRUE(prep$keepMissing))
  check_same_variables(testPrep$x, variable_names(prep$x), !is.null(colnames(prep$x)),
                       "xTest", "`x`")
  list(prep = testPrep, x = testPrep$x, n = nrow(testPrep$x))
}

# The stored forest with every tree's block shrunk to the largest tree, so that it holds no
# empty tail. arrays: the per-node arrays to keep (a tree's block of childMap is two per slot).
compact_forest <- function(out, trees, arrays) {
  cap <- out$nodeCapacity
  keep <- max(out$nodeCount)
  block <- function(v) {
    width <- length(v) %/% (as.double(cap) * trees)
    as.vector(matrix(v, width * cap, trees)[seq_len(width * keep), , drop = FALSE])
  }
  c(list(nodeCapacity = as.integer(keep), nodeCount = out$nodeCount), lapply(out[arrays], block),
    list(maxCategories = out$maxCategories))
}

# Warnings about a grown forest whose settings left it without what users look at first.
warn_fit <- function(fit, nodeSize, sampleSize) {
  if (nodeSize >= sum(sampleSize))
    warning(sprintf("`nodeSize` (%d) is at least the %s samples a tree draws: every tree is a single split of its root.",
                    nodeSize, format(sum(sampleSize))), call. = FALSE)
  if (all(fit$oobTimes == 0L))
    warning("no sample was ever out of bag (each tree drew every sample): the out-of-bag predictions, error and permutation importance are undefined; draw fewer samples per tree (`sampleSize`, `replace`).",
            call. = FALSE)
}

# How covariates take missing values: "learn" where classification keeps them (missing =
# "learn"), "error" otherwise. Regression reads its covariates as numbers beside the SNPs,
# which cannot hold them: its covariates with NA are an error naming the way out.
learned_covariates <- function(data) {
  if (!isTRUE(data$keepMissing)) return("error")
  if (data$type != "regression") return("learn")
  for (given in list(data$covariates, data$covariatesTest))
    if ((is.data.frame(given) || is.matrix(given)) && anyNA(given))
      stop_arg("covariates", "holds missing values, but a regression forest reads its covariates as numbers beside the SNPs, which cannot keep them with missing = \"learn\"; give missing = \"impute\" (or impute the covariates first).")
  "error"
}
