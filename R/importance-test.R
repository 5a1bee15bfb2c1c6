# Which SNPs matter: p-values and false-discovery rates for permutation importance, by the
# holdout method (two forests, each measured on the half of the samples the other grew on,
# with a null from the importances at or below zero) or by permuting the responses (a forest
# per permutation, each with its own seed drawn from the caller's stream).

importanceTest <- function(x, y, method = c("holdout", "permutation"), permutations = 100, ...,
                           cores = 1L, cluster = NULL, progress = FALSE) {
  method <- check_choice(method, c("holdout", "permutation"), "method")
  args <- list(...)
  if (length(args) && (is.null(names(args)) || any(!nzchar(names(args)))))
    stop_arg("...", "must name each argument it passes to snpForest() (for instance trees = 500).")
  unknown <- setdiff(names(args), names(formals(snpForest)))
  if (length(unknown)) stop_foreign(unknown[1], "importanceTest")
  own <- intersect(names(args), c("importance", "casewiseImportance", "proximity",
                                   "oobProximity", "xTest", "xLinkedTest", "yTest", "keepForest",
                                   "keepInBag", "biasCorrection", "blocks", "checkpoint"))
  if (length(own))
    stop_arg(own[1], "is set by importanceTest() itself (every forest measures permutation importance and keeps nothing else); leave it out.")
  for (arg in c("strata", "caseWeights"))
    if (method == "holdout" && !is.null(args[[arg]]))
      stop_arg(arg, "cannot be used by the holdout method: each forest draws from its own half of the samples (split by class).")
  if (inherits(x, "formula")) {
    if (!is.data.frame(args$data)) stop_arg("data", "must be a data frame holding the formula's variables.")
    if (!missing(y)) stop_arg("y", "comes from the formula; leave it out.")
    frame <- stats::model.frame(x, data = args$data, na.action = stats::na.pass)
    y <- stats::model.response(frame, "any")
    if (is.null(y)) stop_arg("x", "is a formula without a response; write it as response ~ predictors.")
    x <- frame[-1L]
    attr(x, "terms") <- NULL
    args$data <- NULL
  } else if (!is.null(args$data)) {
    stop_arg("data", "goes with a formula (importanceTest(status ~ ., data = df)); with a matrix, give `x` and `y`.")
  }
  if (missing(y) || is.null(y))
    stop_arg("y", "is needed: importance is tested against a response (a factor or numeric vector).")
  permutations <- check_count(permutations, "permutations", min = 1)
  cores <- check_count(cores, "cores", min = 1)
  check_progress(progress)
  cluster <- check_cluster(cluster)

  # the genotypes are made into codes once, here: every forest reads the same matrices
  missing <- check_choice(if (is.null(args$missing)) "error" else args$missing,
                          c("error", "impute", "learn"), "missing")
  uncertainCalls <- check_choice(if (is.null(args$uncertainCalls)) "missing" else args$uncertainCalls,
                                 uncertain_choices, "uncertainCalls")
  snp <- snpstats_inputs(x, args$xLinked, missing, uncertainCalls = uncertainCalls)
  x <- snp$x
  xLinked <- snp$xLinked
  if (missing == "impute") {
    x <- impute_missing(x, "x")
    if (is.list(xLinked)) xLinked <- lapply(xLinked, impute_missing, "xLinked")
  }
  x <- shared_codes(x)
  if (is.list(xLinked)) xLinked <- lapply(xLinked, shared_codes)
  # the options are checked once; every forest measures importance and keeps nothing else
  options <- do.call(forest_options, args[intersect(names(args), names(formals(forest_options)))])
  options$importance <- TRUE
  options$keepForest <- FALSE
  options$progress <- FALSE
  n <- NROW(x)
  if (length(y) != n) stop_arg("y", "has %d values but `x` has %d samples.", length(y), n)
  classification <- is.factor(y) || is.character(y) || is.logical(y)
  if (!classification && !is.numeric(y))
    stop_arg("y", "must be a factor (classification) or numeric (regression).")
  if (classification) {
    y <- droplevels(as.factor(y))
    if (anyNA(y)) stop_arg("y", "holds missing values.")
  }

  half <- NULL
  if (method == "holdout") {
    half <- holdout_halves(y, classification)
    if (min(tabulate(half, 2L)) < 2L) stop_arg("x", "needs at least four samples for the holdout method.")
  }
  seeds <- sample.int(.Machine$integer.max, if (method == "holdout") 2L else permutations + 1L)
  # the permuted values are drawn only for the samples they can move (movedDraws)
  data <- list(x = x, y = y, xLinked = xLinked, call = match.call(), movedDraws = TRUE,
               keepMissing = missing == "learn")
  task <- forest_task(method, data, options, half, seeds, RNGkind(), classification)
  rm(x, xLinked, snp, data)
  state <- .Random.seed   # the forests' own seeds must not move the caller's stream
  imp <- run_forests(length(seeds), task, cores, cluster, progress, options$threads)
  assign(".Random.seed", state, envir = globalenv())
  variables <- names(imp[[1]])
  xLinkedNames <- attr(imp[[1]], "xLinked")

  if (method == "holdout") {
    importance <- (imp[[1]] + imp[[2]]) / 2
    test <- holdout_pvalues(importance)
    extra <- list(nullSize = test$nullSize, nonPositive = test$nonPositive)
  } else {
    importance <- imp[[1]]
    null <- do.call(cbind, imp[-1L])
    test <- permutation_pvalues(importance, null)
    extra <- list(permutations = permutations)
  }
  result <- data.frame(variable = variables, importance = as.vector(importance),
                       pValue = test$p, qValue = stats::p.adjust(test$p, "BH"),
                       method = method, stringsAsFactors = FALSE)
  attr(result, "pFloor") <- test$floor
  attr(result, "tested") <- nrow(result)
  attr(result, "xLinked") <- xLinkedNames
  for (name in names(extra)) attr(result, name) <- extra[[name]]
  attr(result, "measure") <- if (classification) "mean decrease in accuracy" else
    "mean increase in squared error"
  class(result) <- c("importanceTest", "data.frame")
  result
}

# task(i): the importances of forest i, grown from seeds[i]: for the holdout method forest i
# grows on half i and is measured on the other; for the permutation method forest 1 grows on
# the responses as they are and every other one on a permutation of them (its seed's first
# draws). Made here so that the task holds nothing but what it reads (it may travel to a
# cluster).
forest_task <- function(method, data, options, half, seeds, kind, classification) {
  force(data); force(options); force(half); force(seeds); force(kind); force(classification)
  function(i, grow = grow_forest) {
    set.seed(seeds[i], kind = kind[1], normal.kind = kind[2], sample.kind = kind[3])
    if (method == "holdout")
      return(held_out_importance(data, options, half == i, classification, grow))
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

# The permutation importance of every column (mean decrease in accuracy, or mean increase in
# squared error), named, the X-linked columns' names as an attribute.
importance_of <- function(fit) {
  imp <- fit$importance$permutation
  value <- if (is.matrix(imp)) imp[, "accuracy"] else imp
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

# Holdout p-values: the null is the importances at or below zero and their mirror images; a
# column's p-value is the share of the null at or above its importance, never below 1 over the
# null's size (the method can tell nothing finer).
holdout_pvalues <- function(importance) {
  low <- importance[importance <= 0]
  null <- sort(c(low, -low))
  size <- length(null)
  if (length(low) < 100L)
    warning(sprintf("only %d importances are at or below zero (at least 100 are needed for a dependable null); the holdout p-values are coarse. Grow more trees, or use method = \"permutation\".",
                    length(low)), call. = FALSE)
  if (size == 0L)
    return(list(p = rep(NA_real_, length(importance)), floor = NA_real_, nullSize = 0L,
                nonPositive = 0L))
  below <- findInterval(importance, null, left.open = TRUE)
  floor <- 1 / size
  list(p = pmax((size - below) / size, floor), floor = floor, nullSize = size,
       nonPositive = length(low))
}

# Permutation p-values: (b + 1) / (S + 1), b the permuted forests (columns of null) whose
# importance of the column is at least the observed one.
permutation_pvalues <- function(importance, null) {
  exceed <- rowSums(null >= importance)
  list(p = (exceed + 1) / (ncol(null) + 1), floor = 1 / (ncol(null) + 1))
}

print.importanceTest <- function(x, top = 10, q = 0.05, ...) {
  pFloor <- attr(x, "pFloor")
  method <- x$method[1]
  tested <- attr(x, "tested")
  cat(sprintf("\nImportance test (%s method) of %d variables, %s%s\n", method, tested,
              attr(x, "measure"), if (nrow(x) < tested) sprintf("; %d of them shown", nrow(x)) else ""))
  if (method == "holdout") {
    cat(sprintf("  Null: %d importances at or below zero and their mirror images (%d values)\n",
                attr(x, "nonPositive"), attr(x, "nullSize")))
  } else {
    cat(sprintf("  Null: %d forests on permuted responses\n", attr(x, "permutations")))
  }
  cat(sprintf("  Smallest p-value the method can give: %s (a variable alone at it has q = %s)\n",
              format(signif(pFloor, 3)), format(signif(min(1, pFloor * tested), 3))))
  cat(sprintf("  %d variable%s with q < %g\n\n", sum(x$qValue < q, na.rm = TRUE),
              if (sum(x$qValue < q, na.rm = TRUE) == 1) "" else "s", q))
  table <- test_table(x)
  print(utils::head(table, top), row.names = FALSE)
  if (nrow(table) > top) cat(sprintf("... %d more variables\n", nrow(table) - top))
  invisible(x)
}

# The result as a plain data frame, by importance (largest first).
test_table <- function(x) {
  table <- as.data.frame(unclass(x)[c("variable", "importance", "pValue", "qValue", "method")],
                         stringsAsFactors = FALSE)
  table$xLinked <- table$variable %in% attr(x, "xLinked")
  table <- table[order(table$importance, decreasing = TRUE), ]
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
  if (is.null(main)) main <- sprintf("Top %d variables, %s method", nrow(shown), x$method[1])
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
