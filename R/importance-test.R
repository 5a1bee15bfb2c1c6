# Which SNPs matter: p-values and false-discovery rates for importance, by the holdout method
# (two forests, each measured on the half of the samples the other grew on, with a null from
# the importances at or below zero), by the corrected impurity importance of a forest on all
# samples (the same null) or by permuting the responses (a forest per permutation, each with
# its own seed drawn from the caller's stream). Below the floor of each null, p-values come
# from a generalized Pareto tail fitted to it (R/pareto-tail.R).

importanceTest <- function(x, y, method = c("holdout", "permutation", "corrected"),
                           permutations = 100, ..., tail = c("pareto", "empirical"),
                           cores = 1L, cluster = NULL, progress = FALSE) {
  method <- check_choice(method, c("holdout", "permutation", "corrected"), "method")
  tail <- check_choice(tail, c("pareto", "empirical"), "tail")
  args <- test_arguments(list(...), method)
  input <- test_input(x, if (missing(y)) NULL else y, !missing(y), args)
  x <- input$x
  y <- input$y
  args <- input$args
  map <- input$map
  rm(input)
  if (is.null(y))
    stop_arg("y", "is needed: importance is tested against a response (a factor or numeric vector).")
  permutations <- check_count(permutations, "permutations", min = 1)
  cores <- check_count(cores, "cores", min = 1)
  check_progress(progress)
  cluster <- check_cluster(cluster)
  data <- test_data(x, y, args)
  classification <- data$classification
  data$classification <- NULL
  rm(x)
  # the options are checked once; every forest measures importance and keeps nothing else
  options <- do.call(forest_options, args[intersect(names(args), forest_option_names)])
  options$importance <- if (method == "corrected") "impurityCorrected" else TRUE
  options$keepForest <- FALSE
  options$progress <- FALSE
  if (method == "corrected" && options$trees < 2L)
    stop_arg("trees", "must be at least 2 for the corrected method, which compares the forest's first trees with the rest.")

  half <- NULL
  if (method == "holdout") {
    half <- holdout_halves(data$y, classification)
    if (min(tabulate(half, 2L)) < 2L) stop_arg("x", "needs at least four samples for the holdout method.")
  }
  seeds <- sample.int(.Machine$integer.max, if (method == "permutation") permutations + 1L else
    if (method == "holdout") 2L else 1L)
  # the corrected method's second forest is the first one's head: the same seed, fewer trees
  if (method == "corrected") seeds <- rep(seeds, 2L)
  # the permuted values are drawn only for the samples they can move (movedDraws)
  data$call <- match.call()
  data$movedDraws <- method != "corrected"
  task <- forest_task(method, data, options, half, seeds, RNGkind(), classification)
  rm(data)
  state <- .Random.seed   # the forests' own seeds must not move the caller's stream
  imp <- run_forests(length(seeds), task, cores, cluster, progress, options$threads)
  assign(".Random.seed", state, envir = globalenv())
  result <- test_result(method, tail, imp, options$trees, permutations, classification)
  # the SNPs' chromosomes, positions and alleles, where the input says them
  if (!is.null(map)) attr(result, "snpInfo") <- snp_info(map, intersect(result$variable, map$snp))
  result
}

# What importanceTest() was given as the data its forests read: a formula with `data`, what
# readPlink() (or snpStats' read.plink()) returned, a fileset (its view's genotypes read once,
# here; its phenotype the response and its covariates tested beside the SNPs unless others are
# given) or matrices; list(x, y, args, map), map the SNPs' table where the input has one.
test_input <- function(x, y, yGiven, args) {
  map <- NULL
  if (inherits(x, "formula")) {
    if (!is.data.frame(args$data)) stop_arg("data", "must be a data frame holding the formula's variables.")
    if (yGiven) stop_arg("y", "comes from the formula; leave it out.")
    # the predictors as snpForest() reads the formula: terms taken out (`- batch`) are not
    # tested, and the columns `.` brings in are not expanded one by one
    inputs <- formula_inputs(x, args$data)
    y <- inputs$y
    x <- inputs$x
    args$data <- NULL
  } else if (!is.null(args$data)) {
    stop_arg("data", "goes with a formula (importanceTest(status ~ ., data = df)); with a matrix, give `x` and `y`.")
  }
  parts <- read_list_parts(x)
  if (!is.null(parts)) {
    if (!is.null(args$xLinked)) stop_arg("xLinked", "comes from the list `x` (its xLinked); leave it out.")
    x <- parts$x
    args$xLinked <- parts$xLinked
    map <- parts$map
    if (is.null(y)) y <- list_phenotype(parts$y)
    if (is.null(args$covariates)) args$covariates <- parts$covariates
  }
  if (inherits(x, "plinkFileset")) {
    if (!is.null(args$xLinked))
      stop_arg("xLinked", "comes from the fileset (its chromosome 23 SNPs); leave it out.")
    if (is.null(y)) y <- fileset_phenotype(x)
    if (is.null(args$covariates) && !is.null(x$covariates))
      args$covariates <- x$covariates[x$samples, , drop = FALSE]
    map <- allele_map(x$bim[x$snps, , drop = FALSE])
    read <- fileset_genotypes(x, check_choice(if (is.null(args$missing)) "error" else args$missing,
                                              c("error", "impute", "learn"), "missing"), "x")
    x <- read$genotypes
    args$xLinked <- read$xLinked
  }
  list(x = x, y = y, args = args, map = map)
}

# The arguments importanceTest() passes on to snpForest(), checked: named, snpForest()'s, not
# set by the test itself, and none the method cannot use.
test_arguments <- function(args, method) {
  if (length(args) && (is.null(names(args)) || any(!nzchar(names(args)))))
    stop_arg("...", "must name each argument it passes to snpForest() (for instance trees = 500).")
  unknown <- setdiff(names(args), names(formals(snpForest)))
  if (length(unknown)) stop_foreign(unknown[1], "importanceTest")
  own <- intersect(names(args), c("importance", "casewiseImportance", "proximity",
                                   "oobProximity", "xTest", "xLinkedTest", "yTest",
                                   "covariatesTest", "keepForest", "keepInBag",
                                   "biasCorrection", "blocks", "checkpoint"))
  if (length(own))
    stop_arg(own[1], "is set by importanceTest() itself (every forest measures importance and keeps nothing else); leave it out.")
  for (arg in c("strata", "caseWeights"))
    if (method == "holdout" && !is.null(args[[arg]]))
      stop_arg(arg, "cannot be used by the holdout method: each forest draws from its own half of the samples (split by class).")
  args
}

# The data every forest of a test reads: the genotypes made into codes once (every forest reads
# the same matrices), the X-linked pairs, the covariates and the response, checked.
test_data <- function(x, y, args) {
  missing <- check_choice(if (is.null(args$missing)) "error" else args$missing,
                          c("error", "impute", "learn"), "missing")
  uncertainCalls <- check_choice(if (is.null(args$uncertainCalls)) "missing" else args$uncertainCalls,
                                 uncertain_choices, "uncertainCalls")
  snp <- snpstats_inputs(x, args$xLinked, missing, uncertainCalls = uncertainCalls)
  x <- snp$x
  xLinked <- snp$xLinked
  covariates <- args$covariates
  if (missing == "impute") {
    x <- impute_missing(x, "x")
    if (is.list(xLinked)) xLinked <- lapply(xLinked, impute_missing, "xLinked")
    if (is.data.frame(covariates) || is.matrix(covariates))
      covariates <- impute_missing(covariates, "covariates")
  }
  x <- shared_codes(x)
  if (is.list(xLinked)) xLinked <- lapply(xLinked, shared_codes)
  n <- NROW(x)
  if (length(y) != n) stop_arg("y", "has %d values but `x` has %d samples.", length(y), n)
  classification <- is.factor(y) || is.character(y) || is.logical(y)
  if (!classification && !is.numeric(y))
    stop_arg("y", "must be a factor (classification) or numeric (regression).")
  if (classification) {
    y <- droplevels(as.factor(y))
    if (anyNA(y)) stop_arg("y", "holds missing values.")
  }
  # missing = "learn": the missing calls stay (code 3), and every forest's splits place them
  list(x = x, y = y, xLinked = xLinked, covariates = covariates, classification = classification,
       keepMissing = missing == "learn")
}

# The result of a test from the forests' importances imp (a list, one vector per forest).
test_result <- function(method, tail, imp, trees, permutations, classification) {
  variables <- names(imp[[1]])
  xLinkedNames <- attr(imp[[1]], "xLinked")
  stability <- NULL
  if (method == "permutation") {
    importance <- imp[[1]]
    test <- permutation_pvalues(importance, do.call(cbind, imp[-1L]), tail, variables)
    extra <- list(permutations = permutations)
  } else {
    if (method == "corrected") {
      # forest 1 is the test's forest; forest 2 its first head_trees() trees
      importance <- imp[[1]]
      head <- head_trees(trees)
      rest <- (trees * imp[[1]] - head * imp[[2]]) / (trees - head)
      stability <- tree_stability(list(imp[[2]], rest), c(head, trees - head), importance)
    } else {
      importance <- (imp[[1]] + imp[[2]]) / 2
    }
    test <- holdout_pvalues(importance, tail)
    extra <- list(nullSize = test$nullSize, nonPositive = test$nonPositive)
  }
  result <- data.frame(variable = variables, importance = as.vector(importance),
                       pValue = test$p, qValue = stats::p.adjust(test$p, "BH"),
                       method = method, fromTail = test$fromTail, stringsAsFactors = FALSE)
  attr(result, "pFloor") <- test$floor
  attr(result, "tested") <- nrow(result)
  attr(result, "xLinked") <- xLinkedNames
  for (name in names(extra)) attr(result, name) <- extra[[name]]
  attr(result, "measure") <- if (method == "corrected") {
    if (classification) "Gini decrease minus its shadow's" else "squared-error decrease minus its shadow's"
  } else if (classification) "mean decrease in accuracy" else "mean increase in squared error"
  attr(result, "method") <- method
  attr(result, "tail") <- test$tail
  attr(result, "tailKind") <- tail
  attr(result, "trees") <- stability
  if (length(test$unknown)) attr(result, "noImportance") <- test$unknown
  class(result) <- c("importanceTest", "data.frame")
  result
}

# task(i): the importances of forest i, grown from seeds[i]: for the holdout method forest i
# grows on half i and is measured on the other; for the corrected method forest 1 is the
# test's forest, grown on all samples with shadows, and forest 2 its first head_trees() trees
# (the same seed grows the same trees and shadows: a forest's first trees do not depend on how
# many follow); for the permutation method forest 1 grows on the
# responses as they are and every other one on a permutation of them (its seed's first
# draws). Made here so that the task holds nothing but what it reads (it may travel to a
# cluster).
forest_task <- function(method, data, options, half, seeds, kind, classification) {
  force(data); force(options); force(half); force(seeds); force(kind); force(classification)
  function(i, grow = grow_forest) {
    set.seed(seeds[i], kind = kind[1], normal.kind = kind[2], sample.kind = kind[3])
    if (method == "holdout")
      return(held_out_importance(data, options, half == i, classification, grow))
    if (method == "corrected") {
      if (i == 2L) options$trees <- head_trees(options$trees)
      return(importance_of(grow(data, options)))
    }
    if (i > 1L) data$y <- data$y[sample.int(length(data$y))]
    importance_of(grow(data, options))
  }
}

# A matrix whose every value is 0, 1 or 2 as a raw matrix of genotype codes (names kept), so
# that every forest reads it in place; anything else as it is.
shared_codes <- function(x) {
  if (!is.matrix(x) || is.raw(x) || !(is.numeric(x) || is.logical(x))) return(x)
  codes <- genotype_codes(x)
  if (is.null(codes)) return(x)
  dimnames(codes) <- dimnames(x)
  codes
}

# Two halves of the samples (1 and 2), drawn from the stream: within each class (in level
# order) its samples in a random order, dealt alternately to the halves.
holdout_halves <- function(y, classification) {
  n <- length(y)
  groups <- if (classification) split(seq_len(n), y) else list(seq_len(n))
  half <- integer(n)
  turn <- 0L
  for (members in groups) {
    if (!length(members)) next
    order <- members[sample.int(length(members))]
    half[order] <- (turn + seq_along(order) - 1L) %% 2L + 1L
    turn <- turn + length(order)
  }
  half
}

check_cluster <- function(cluster) {
  if (is.null(cluster)) return(NULL)
  if (identical(cluster, "future")) {
    if (!requireNamespace("future.apply", quietly = TRUE))
      stop_arg("cluster", "is \"future\", which needs the future.apply package (install.packages(\"future.apply\")).")
    return(cluster)
  }
  if (!inherits(cluster, "cluster"))
    stop_arg("cluster", "must be a cluster made by parallel::makeCluster(), or \"future\" for the current future plan.")
  reached <- tryCatch(all(unlist(parallel::clusterCall(cluster, function() TRUE))),
                      error = function(e) FALSE)
  if (!isTRUE(reached))
    stop_arg("cluster", "cannot be reached: it was stopped or its workers are gone; make a new one with parallel::makeCluster().")
  cluster
}

# The importance of every column the forest measured (its permutation importance: mean
# decrease in accuracy, or mean increase in squared error; or its corrected impurity
# importance), named, the X-linked columns' names as an attribute.
importance_of <- function(fit) {
  imp <- fit$importance
  value <- if (!is.null(imp$impurityCorrected)) imp$impurityCorrected
           else if (is.matrix(imp$permutation))
             # by name: a matrix of one variable would give its value without a name
             stats::setNames(imp$permutation[, "accuracy"], rownames(imp$permutation))
           else imp$permutation
  structure(value, xLinked = fit$xLinkedVariables)
}

# The forest grown on the samples of `train` alone, its importance measured on the others.
held_out_importance <- function(data, options, train, classification, grow = grow_forest) {
  size <- if (is.null(options$sampleSize)) default_sample_size(sum(train), options$replace) else
    options$sampleSize
  if (classification) {
    # the other half is a stratum drawn 0 times
    options$strata <- factor(ifelse(train, "grown", "held out"), levels = c("grown", "held out"))
    options$sampleSize <- c(size, 0)
  } else {
    options$sampleSize <- size
  }
  data$heldOut <- !train
  importance_of(grow(data, options))
}

# Runs task(1), ..., task(count) (each sets its own seed) here, on forked cores, on a cluster
# or on the current future plan, or here at once on threads (forests_on_threads()); the same
# results everywhere, in task order.
run_forests <- function(count, task, cores, cluster, progress, threads = 1L)
  with_progress_of(progress, count, function(p) {
    if (threads > 1L && cores == 1L && is.null(cluster)) {
      done <- forests_on_threads(count, task, threads, p)
      if (!is.null(done)) return(done)
    }
    grow_forests(count, task, cores, cluster, p)
  })

# run_forests() with progress p (FALSE or a progressor), stepped per finished forest (from the
# workers of a future plan, which relay it).
grow_forests <- function(count, task, cores, cluster, p) {
  finished <- 0L
  tell <- function(done) {
    finished <<- finished + done
    progress_step(p, done, sprintf("forest %d of %d grown", finished, count))
  }
  results <- if (identical(cluster, "future")) {
    # each task sets its own seed, so the streams future would give are not used
    future.apply::future_lapply(seq_len(count), function(i) {
      part <- task(i)
      progress_step(p, 1L, sprintf("forest %d of %d grown", i, count))
      part
    }, future.seed = TRUE, future.packages = "quorvel")
  } else if (!is.null(cluster)) {
    # the task (with the data it holds) goes to every worker once; then rounds of one forest
    # per worker, each round reported
    parallel::clusterCall(cluster, keep_task, task)
    on.exit(parallel::clusterCall(cluster, keep_task, NULL), add = TRUE)
    out <- vector("list", count)
    for (start in seq(1L, count, by = length(cluster))) {
      round <- start:min(count, start + length(cluster) - 1L)
      out[round] <- parallel::clusterApply(cluster, round, run_kept_task)
      tell(length(round))
    }
    out
  } else if (cores > 1L && .Platform$OS.type != "windows") {
    forked_blocks(count, cores, task, function(b, part) tell(1L))
  } else {
    lapply(seq_len(count), function(i) {
      part <- task(i)
      tell(1L)
      part
    })
  }
  for (i in seq_along(results))
    if (!is.numeric(results[[i]]))
      stop(sprintf("forest %d failed: %s", i, paste(format(results[[i]]), collapse = " ")),
           call. = FALSE)
  results
}

# Where a cluster worker keeps the task of the current importanceTest() call (functions of the
# namespace, so that they travel without the caller's frame).
quorvel_worker <- new.env(parent = emptyenv())
keep_task <- function(task) {
  assign("task", task, envir = asNamespace("quorvel")$quorvel_worker)
  NULL
}
run_kept_task <- function(i) asNamespace("quorvel")$quorvel_worker$task(i)

# p-values against a mirrored null (the holdout and corrected methods): the null is the
# importances at or below zero and their mirror images; a column's p-value is the share of the
# null at or above its importance, never below 1 over the null's size. With tail = "pareto",
# importances beyond every null value take their p-values from a generalized Pareto tail
# fitted to the null's top (below that floor, never 0), where the fit passes its check.
holdout_pvalues <- function(importance, tail = "empirical") {
  low <- importance[importance <= 0]
  if (length(low) < 100L)
    warning(sprintf("only %d importances are at or below zero (at least 100 are needed for a dependable null); the p-values are coarse. Grow more trees, test more columns, or use method = \"permutation\".",
                    length(low)), call. = FALSE)
  c(mirrored_pvalues(importance, c(low, -low), tail), list(nonPositive = length(low)))
}

# p-values of importances against a null (any values): the share of the null at or above each,
# never below 1 over its size; with tail = "pareto", beyond every null value from its fitted tail.
mirrored_pvalues <- function(importance, null, tail) {
  null <- sort(null)
  size <- length(null)
  fromTail <- logical(length(importance))
  if (size == 0L)
    return(list(p = rep(NA_real_, length(importance)), floor = NA_real_, nullSize = 0L,
                fromTail = fromTail, tail = NULL))
  below <- findInterval(importance, null, left.open = TRUE)
  floor <- 1 / size
  p <- pmax((size - below) / size, floor)
  fit <- NULL
  if (tail == "pareto") {
    fit <- pareto_tail(null)
    beyond <- !is.na(importance) & importance > null[size]
    if (fit$passed && any(beyond)) {
      p[beyond] <- tail_pvalues(importance[beyond], fit, floor)
      fromTail <- beyond
    }
    fit <- tail_table(list(fit), "null", sum(beyond))
  }
  list(p = p, floor = floor, nullSize = size, fromTail = fromTail, tail = fit)
}

# Permutation p-values: (b + 1) / (S + 1), b the permuted forests (columns of null) whose
# importance of the column is at least the observed one, S those that measured it (a forest
# may have no importance for a column: NaN where a tree had no out-of-bag sample to measure it
# on, or the responses it was measured on had no variance; such forests leave its null). With
# tail = "pareto", a column whose importance is beyond all its permuted ones takes its p-value
# from a generalized Pareto tail fitted to its own null, where the fit passes its check. A
# column without an observed importance (or no permuted one) has no p-value: NA, with a
# warning that says why.
permutation_pvalues <- function(importance, null, tail = "empirical", variables = NULL) {
  valid <- !is.na(null)
  counted <- rowSums(valid)
  exceed <- rowSums(valid & null >= importance)
  p <- (exceed + 1) / (counted + 1)
  unknown <- is.na(importance) | counted == 0L
  p[unknown] <- NA_real_
  if (any(unknown))
    warning(sprintf("%d of %d variables have no p-value (NA): the forest on the responses as they are, or every permuted forest, measured no importance for them (%s), which happens when some tree has no out-of-bag sample or the responses it is measured on do not vary. Grow more trees (or larger samples).",
                    sum(unknown), length(importance),
                    paste(utils::head(if (is.null(variables)) which(unknown) else variables[unknown], 3),
                          collapse = ", ")), call. = FALSE)
  if (any(counted < ncol(null) & !unknown))
    warning(sprintf("for %d variables some permuted forests measured no importance (a tree without out-of-bag samples, or responses without variance); their p-values count only the forests that did.",
                    sum(counted < ncol(null) & !unknown)), call. = FALSE)
  fromTail <- logical(length(importance))
  fits <- NULL
  if (tail == "pareto") {
    fitted <- which(!unknown & exceed == 0L)
    fits <- lapply(fitted, function(j) pareto_tail(null[j, valid[j, ]]))
    for (k in seq_along(fitted)) {
      j <- fitted[k]
      if (!fits[[k]]$passed) next
      p[j] <- tail_pvalues(importance[j], fits[[k]], 1 / (counted[j] + 1))
      fromTail[j] <- TRUE
    }
    fits <- tail_table(fits, if (is.null(variables)) as.character(fitted) else variables[fitted],
                       rep(1L, length(fitted)))
  }
  list(p = p, floor = 1 / (ncol(null) + 1), fromTail = fromTail, tail = fits,
       unknown = if (is.null(variables)) which(unknown) else variables[unknown])
}

# The fitted tails as a data frame, one row per null fitted ("null" for the pooled null of the
# mirrored methods, the variable for the permutation method's own nulls): the threshold,
# shape and scale the p-values are read with, the maximum-likelihood fit's, the exceedances and null size, the Anderson-Darling statistic and its 5%
# critical value, whether the fit passed, why not, and how many importances it was read for.
tail_table <- function(fits, names, beyond) {
  field <- function(name, type) vapply(fits, function(f) f[[name]], type)
  data.frame(null = names, threshold = field("threshold", numeric(1)),
             shape = field("shape", numeric(1)), scale = field("scale", numeric(1)),
             fittedShape = field("fittedShape", numeric(1)),
             fittedScale = field("fittedScale", numeric(1)), exceedances = as.integer(field("exceedances", numeric(1))),
             nullSize = as.integer(field("nullSize", numeric(1))),
             statistic = field("statistic", numeric(1)), critical = field("critical", numeric(1)),
             passed = field("passed", logical(1)), reason = field("reason", character(1)),
             beyondNull = as.integer(beyond), stringsAsFactors = FALSE)
}

# The trees of the corrected method's head forest, its first tenth (at least one): its
# importance against the rest's tells how far the importances still move with more trees, for
# a tenth of the forest's time. One forest (one permutation for the shadows) it must be: the
# mean over forests with shadows of their own would average the shadows' chance gains away but
# keep each column's own, which are never negative, and make the null lean right.
head_trees <- function(trees) max(1L, as.integer(round(trees / 10)))

# Whether the corrected importances still move with more trees, from the importances imp (a
# list) of parts of the forest of sizes trees (the head and the rest) and the forest's m, their
# mean weighted by trees. Each part's importance spreads about m with a variance of
# sigma^2 / its trees (the trees' noise), so m's noise is sigma^2 / total, estimated over the
# columns at or below zero (the null's own) and compared with the null's variance. Where it is more than a fifth, the importances are still
# moving and `suggested` trees would bring the noise below a fifth (at most ten times as many
# trees, a step at a time: nearly all of the null can be the trees' noise). The top 10 by m
# are compared with the top 10 of each half of the forests.
tree_stability <- function(imp, trees, m) {
  total <- sum(trees)
  low <- !is.na(m) & m <= 0
  nullVariance <- mean(m[low]^2)
  deviation <- Reduce(`+`, Map(function(v, n) n * (v[low] - m[low])^2, imp, trees))
  noise <- mean(deviation) / (length(imp) - 1L) / total
  share <- if (is.finite(noise / nullVariance)) min(1, noise / nullVariance) else NA_real_
  k <- min(10L, length(m))
  top <- function(v) order(v, decreasing = TRUE)[seq_len(k)]
  shared <- length(Reduce(intersect, c(list(top(m)), lapply(imp, top))))
  moving <- !is.na(share) && share > 0.2
  suggested <- NA_real_
  if (moving) {
    wanted <- min(10 * total, total * 4 * share / max(1 - share, 1e-9))
    unit <- if (wanted < 1000) 100 else if (wanted < 10000) 500 else 5000
    suggested <- unit * ceiling(wanted / unit)
  }
  list(trees = total, head = trees[1], noiseShare = share, topShared = shared, top = k,
       moving = moving, suggested = suggested,
       spreadAtSuggested = if (moving) sqrt(1 - share + share * total / suggested) else NA_real_)
}

print.importanceTest <- function(x, top = 10, q = 0.05, ...) {
  method <- test_method(x)
  tested <- if (is.null(attr(x, "tested"))) nrow(x) else attr(x, "tested")
  cat(sprintf("\nImportance test (%s method) of %d variables, %s%s\n", method, tested,
              if (is.null(attr(x, "measure"))) "importance" else attr(x, "measure"),
              if (nrow(x) < tested) sprintf("; %d of them shown", nrow(x)) else ""))
  if (method %in% c("holdout", "corrected") && !is.null(attr(x, "nullSize"))) {
    cat(sprintf("  Null: %d importances at or below zero and their mirror images (%d values)\n",
                attr(x, "nonPositive"), attr(x, "nullSize")))
  } else if (!is.null(attr(x, "permutations"))) {
    cat(sprintf("  Null: %d forests on permuted responses, each variable against its own\n",
                attr(x, "permutations")))
  }
  pFloor <- attr(x, "pFloor")
  if (!is.null(pFloor))
    cat(sprintf("  Smallest p-value of the empirical null: %s (a variable alone at it has q = %s)\n",
                format(signif(pFloor, 3)), format(signif(min(1, pFloor * tested), 3))))
  print_tail(x)
  print_stability(attr(x, "trees"))
  hits <- sum(x$qValue < q, na.rm = TRUE)
  cat(sprintf("  %d variable%s with q < %g%s\n\n", hits, if (hits == 1) "" else "s", q,
              if (nrow(x) < tested) " among those shown" else ""))
  if (length(attr(x, "noImportance")))
    cat(sprintf("  %d variables have no p-value (no importance measured for them)\n\n",
                length(attr(x, "noImportance"))))
  if (!nrow(x)) {
    cat("  (no variables)\n")
    return(invisible(x))
  }
  table <- test_table(x)
  shown <- utils::head(table, top)
  if (any(shown$fromTail)) {
    shown$pValue <- paste0(format(signif(shown$pValue, 3)), ifelse(shown$fromTail, "*", " "))
    shown$fromTail <- NULL
    print(shown, row.names = FALSE)
    cat("  * p-value from the fitted tail, beyond every value of the empirical null\n")
  } else {
    shown$fromTail <- NULL
    print(shown, row.names = FALSE)
  }
  if (nrow(table) > top) cat(sprintf("... %d more variables\n", nrow(table) - top))
  invisible(x)
}

test_method <- function(x) {
  method <- attr(x, "method")
  if (is.null(method)) method <- if (nrow(x)) x$method[1] else "unknown"
  method
}

# The fitted tail's line(s) of print().
print_tail <- function(x) {
  fits <- attr(x, "tail")
  kind <- attr(x, "tailKind")
  if (identical(kind, "empirical")) {
    cat("  Tail: empirical (tail = \"empirical\"): no p-value below the floor\n")
    return(invisible())
  }
  if (is.null(fits) || !nrow(fits)) return(invisible())
  fromTail <- if (is.null(x$fromTail)) 0L else sum(x$fromTail, na.rm = TRUE)
  if (nrow(fits) == 1L && fits$null[1] == "null") {
    if (fits$passed)
      cat(sprintf("  Tail: generalized Pareto fit to the null's top %d of %d values (threshold %s, shape %s%s, scale %s; Anderson-Darling %.2f <= %.2f): %d p-value%s below the floor from it\n",
                  fits$exceedances, fits$nullSize, format(signif(fits$threshold, 3)),
                  format(signif(fits$shape, 3)),
                  if (fits$fittedShape < 0) sprintf(" (fitted %s)", format(signif(fits$fittedShape, 2))) else "",
                  format(signif(fits$scale, 3)),
                  fits$statistic, fits$critical, fromTail, if (fromTail == 1) "" else "s"))
    else if (fits$beyondNull > 0L)
      cat(sprintf("  Tail: no fit, so the p-values stop at the floor: %s\n", fits$reason))
    return(invisible())
  }
  failed <- sum(!fits$passed)
  cat(sprintf("  Tail: %d variable%s beyond all their permuted importances; generalized Pareto fits to their own nulls give %d p-value%s below the floor%s\n",
              nrow(fits), if (nrow(fits) == 1) "" else "s", fromTail, if (fromTail == 1) "" else "s",
              if (failed) sprintf(" (%d fit%s failed the check and keep the floor: %s)", failed,
                                  if (failed == 1) "" else "s", fits$reason[!fits$passed][1]) else ""))
}

# The trees' line of print() (the corrected method).
print_stability <- function(st) {
  if (is.null(st)) return(invisible())
  cat(sprintf("  Trees: %d; their noise is %.0f%% of the null's variance, %d of the top %d are in the top %d of both the first %d trees and the rest%s\n",
              st$trees, 100 * st$noiseShare, st$topShared, st$top, st$top, st$head,
              if (st$moving) sprintf(":\n    the importances are still moving; %s trees would shrink the null's spread to %.2f of this one's",
                                     format(st$suggested, big.mark = ",", scientific = FALSE),
                                     st$spreadAtSuggested)
              else ": settled"))
}

# Rows and columns of a test result keep its attributes while its own columns stay (the
# result's print() then still says how it was tested); anything else is a plain data frame.
`[.importanceTest` <- function(x, ...) {
  kept <- attributes(x)[setdiff(names(attributes(x)), c("names", "row.names", "class"))]
  out <- NextMethod()
  if (!is.data.frame(out) || !all(c("variable", "importance", "pValue", "qValue") %in% names(out)))
    return(if (is.data.frame(out)) structure(out, class = "data.frame") else out)
  for (name in names(kept)) attr(out, name) <- kept[[name]]
  class(out) <- c("importanceTest", "data.frame")
  out
}

# The result as a plain data frame, by importance (largest first).
test_table <- function(x) {
  columns <- intersect(c("variable", "importance", "pValue", "qValue", "method", "fromTail"),
                       names(x))
  table <- as.data.frame(unclass(x)[columns], stringsAsFactors = FALSE)
  if (is.null(table$fromTail)) table$fromTail <- logical(nrow(table))
  table$xLinked <- table$variable %in% attr(x, "xLinked")
  table <- table[order(table$importance, decreasing = TRUE), , drop = FALSE]
  rownames(table) <- NULL
  attr(table, "measure") <- attr(x, "measure")
  table
}

# plotImportance() of test results: the top variables by importance (X-linked SNPs as
# triangles), those with a q-value below q filled and red.
plot_test <- function(x, top, main, q = 0.05, ...) {
  if (!is.numeric(q) || length(q) != 1L || !is.finite(q) || q <= 0 || q > 1)
    stop_arg("q", "must be one number in (0, 1].")
  table <- test_table(x)
  top <- check_count(top, "top", min = 1)
  shown <- table[rev(seq_len(min(top, nrow(table)))), ]
  below <- !is.na(shown$qValue) & shown$qValue < q
  if (is.null(main)) main <- sprintf("Top %d variables, %s method", nrow(shown), test_method(x))
  # the axis starts at 0 (or below, for negative importances)
  graphics::dotchart(shown$importance, labels = shown$variable, main = main,
                     xlim = range(0, shown$importance, finite = TRUE),
                     xlab = paste0(toupper(substring(attr(x, "measure"), 1, 1)),
                                   substring(attr(x, "measure"), 2)),
                     pch = ifelse(shown$xLinked, ifelse(below, 17, 2), ifelse(below, 19, 1)),
                     col = ifelse(below, "firebrick", "grey30"), ...)
  graphics::legend("bottomright", legend = c(sprintf("q < %g", q), sprintf("q >= %g", q)),
                   pch = c(19, 1), col = c("firebrick", "grey30"), bty = "n")
  invisible(table)
}
