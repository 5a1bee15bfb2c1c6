# Prediction with a grown forest: the new samples are read into rows of one source (a mapped
# .bed, or matrices in memory), then the forest's family predicts them from it.

predict.snpForest <- function(object, newdata = NULL, xLinked = NULL,
                              type = c("response", "prob", "votes"), perTree = FALSE,
                              nodes = FALSE, proximity = FALSE, seed = NULL,
                              missing = c("error", "impute", "learn"), threads = 1L,
                              uncertainCalls = c("missing", "mostLikely"), covariates = NULL,
                              ...) {
  refuse_partial_names(sys.call(), sys.function(), "predict")
  refuse_dots(match.call(expand.dots = FALSE), "predict", foreign_predict_arguments, TRUE)
  if (!is.null(seed))
    return(with_seed(seed, predict.snpForest(object, newdata, xLinked, type, perTree, nodes,
                                             proximity, NULL, missing, threads = threads,
                                             uncertainCalls = uncertainCalls,
                                             covariates = covariates, ...)))
  missing <- predict_missing(object, missing)
  threads <- check_count(threads, "threads", min = 1, max = 64)
  input <- new_input(object, newdata, xLinked, covariates, missing, uncertainCalls)
  refuse_extra_arguments(list(...))
  if (!is.null(input$newdata) && isTRUE(object$shadows))
    stop_arg("newdata", "cannot be predicted by this forest: grown with importance = \"impurityCorrected\", its trees split on shadow columns, which only the training samples have. Grow a forest without it to predict new samples; predict(fit) gives the out-of-bag predictions.")
  f <- check_fit(object)
  type <- check_choice(type, c("response", "prob", "votes"), "type")
  if (object$type == "regression" && type != "response")
    stop_arg("type", "is \"%s\", but a regression forest predicts values, not classes: leave `type` out.", type)
  want <- list(type = type, perTree = check_flag(perTree, "perTree"),
               nodes = check_flag(nodes, "nodes"), proximity = check_flag(proximity, "proximity"),
               missing = missing, threads = threads)
  if (is.null(input$newdata)) return(out_of_bag_prediction(object, input, want))
  if (is.null(f))
    stop("this forest was grown with keepForest = FALSE and cannot predict new samples.",
         call. = FALSE)
  rows <- prediction_rows(object, input, missing)
  trees <- as.integer(object$trees)
  if (want$perTree || want$nodes)
    check_size(as.double(rows$n) * trees, "per-tree results of this many samples and trees")
  if (want$proximity) check_size(as.double(rows$n) * rows$n, "a proximity matrix of this many samples")
  predict_family <- switch(prediction_family(object), regression = predict_regression,
                           classification = predict_classification)
  predict_family(object, f, rows, want)
}

# Unsupervised forests predict as classification forests do (their classes the real and the
# synthetic samples).
prediction_family <- function(object)
  if (object$type == "regression") "regression" else "classification"

# The caller's random stream left as it was around a prediction whose coins come from a seed.
with_seed <- function(seed, prediction) {
  seed <- check_count(seed, "seed", min = -.Machine$integer.max)
  with_caller_stream({
    set.seed(seed)
    prediction
  })
}

# The missing = argument of a prediction, checked: a forest that learned where missing calls go
# sends them there unless told otherwise.
predict_missing <- function(object, missing) {
  if (identical(missing, c("error", "impute", "learn")) && is.list(object) &&
      identical(object$missing, "learn"))
    missing <- "learn"
  missing <- check_choice(missing, c("error", "impute", "learn"), "missing")
  if (missing == "learn" && !identical(object$missing, "learn"))
    stop_arg("missing", "is \"learn\", but this forest was grown without missing = \"learn\": its splits have no side for missing calls. Give missing = \"impute\".")
  missing
}

refuse_extra_arguments <- function(extra) {
  if (length(extra))
    stop(sprintf("unknown argument%s to predict(): %s; new samples go in `newdata`.",
                 if (length(extra) > 1L) "s" else "",
                 paste(ifelse(nzchar(names2(extra)), names2(extra), "(unnamed)"), collapse = ", ")),
         call. = FALSE)
}

# The new samples as given: list(newdata, xLinked, covariates, source), where source is the
# fileset's .bed read in place (fileset_source()), or NULL when newdata and xLinked hold the
# genotypes as matrices, their counts turned to the forest's alleles. A list of readPlink()'s
# or read.plink()'s kind and a fileset say which alleles they count, and may carry covariates.
new_input <- function(object, newdata, xLinked, covariates, missing, uncertainCalls) {
  parts <- read_list_parts(newdata)
  if (!is.null(parts)) {
    if (!is.null(xLinked)) stop_arg("xLinked", "comes from the list `newdata` (its xLinked); leave it out.")
    newdata <- parts$x
    xLinked <- parts$xLinked
  }
  fileset <- inherits(newdata, "plinkFileset")
  described <- !is.null(parts) || fileset
  if (is.null(covariates) && !is.null(object$covariates))
    covariates <- if (fileset && !is.null(newdata$covariates))
      newdata$covariates[newdata$samples, , drop = FALSE] else parts$covariates
  input <- list(newdata = newdata, xLinked = xLinked, covariates = covariates, source = NULL)
  if (fileset) {
    if (!is.null(xLinked)) stop_arg("xLinked", "comes from the fileset `newdata`; leave it out.")
    input <- fileset_input(object, input, missing)
  }
  uncertainCalls <- check_choice(uncertainCalls, uncertain_choices, "uncertainCalls")
  if (!is.null(input$source)) return(input)
  if (!described) warn_allele_kind(object, input$newdata)
  # missing calls of snpStats input stay missing here: new_samples() fills them
  snp <- snpstats_inputs(input$newdata, input$xLinked, if (missing == "impute") "keep" else missing,
                         "newdata", uncertainCalls = uncertainCalls)
  flip <- flipped_snps(object$snpInfo, parts$map, "newdata")
  input$newdata <- flip_counts(snp$x, flip)
  input$xLinked <- flip_copies(snp$xLinked, flip)
  input
}

# A fileset's samples: the autosomal SNPs read from the .bed in place where the forest allows
# it, else the view read into matrices; the X-linked pairs from its chromosome 23.
fileset_input <- function(object, input, missing) {
  fileset <- input$newdata
  check_fit(object)
  flip <- flipped_snps(object$snpInfo, allele_map(fileset$bim[fileset$snps, , drop = FALSE]),
                       "newdata")
  input$source <- fileset_source(fileset, object, missing, flip)
  if (is.null(input$source)) {
    read <- fileset_newdata(fileset, object, missing, flip)
    input$newdata <- read$genotypes
    input$xLinked <- read$xLinked
  }
  input
}

# predict(fit) without new samples: the out-of-bag predictions.
out_of_bag_prediction <- function(object, input, want) {
  if (!is.null(input$xLinked) || !is.null(input$covariates))
    stop_arg("newdata", "is needed with `xLinked` or `covariates`.")
  if (want$perTree || want$nodes || want$proximity)
    stop_arg("newdata", "is needed for per-tree predictions, nodes or proximities.")
  if (object$type == "regression" || want$type == "response") return(object$predicted)
  votes <- object$votes
  if (want$type == "votes") votes else votes / pmax(rowSums(votes), 1)
}

# The rows the forest predicts: list(kind, n, p, ids, pairs, cov) and, by the source's kind,
# source (a .bed read in place: "bed") or prep (the samples prepared as the training data were:
# "matrix"). p counts the variables the native code reads per sample before the covariates:
# regression's X-linked counts and covariates are variables after the autosomal SNPs.
prediction_rows <- function(object, input, missing) {
  regression <- object$type == "regression"
  if (is.null(input$source)) {
    samples <- new_samples(object, input$newdata, input$xLinked, missing)
    rows <- list(kind = "matrix", prep = samples$prep, pairs = samples$pairs,
                 n = nrow(samples$prep$x), p = ncol(samples$prep$x),
                 ids = rownames(samples$prep$x), sampleIds = sample_ids(input$newdata))
  } else {
    source <- input$source
    rows <- list(kind = "bed", source = source, n = source$n, ids = source$ids,
                 sampleIds = source$ids, p = source$p + if (regression) source$xCount else 0L,
                 pairs = list(count = if (regression) 0L else source$xCount))
  }
  if (!is.null(input$covariates) && is.null(object$covariates))
    stop_arg("covariates", "cannot be used: the forest was grown without covariates.")
  rows$cov <- covariate_columns(input$covariates, rows$n, "covariates", reference = object$covariates,
                                missing = if (regression && missing == "learn") "error" else missing,
                                ids = rows$sampleIds)
  if (regression && !is.null(rows$cov)) {
    rows$prep <- with_covariates(rows$prep, rows$cov)
    rows$p <- ncol(rows$prep$x)
  }
  rows
}

# A regression forest's predictions of the rows.
predict_regression <- function(object, f, rows, want) {
  n <- rows$n
  trees <- as.integer(object$trees)
  args <- list(meanPrediction = double(n),
               varCount = as.integer(rows$p), sampleCount = as.integer(n),
               ntree = trees, leftChild = f$leftChild, rightChild = f$rightChild,
               nodeState = f$nodeState, nodeCapacity = f$nodeCapacity,
               splitValue = f$splitValue, leafValue = f$leafValue, splitVar = f$splitVar,
               nodeCount = f$nodeCount, catCount = object$catCount,
               maxCategories = f$maxCategories, keepTreePrediction = as.integer(want$perTree),
               perTreePrediction = double(if (want$perTree) n * trees else 1),
               withProximity = as.integer(want$proximity),
               proximity = double(if (want$proximity) n * n else 1),
               keepTerminalNodes = as.integer(want$nodes),
               terminalNode = integer(if (want$nodes) n * trees else n))
  if (want$missing == "learn") args$missingGoes <- f$missingGoes
  out <- native_prediction(object, rows, args, want$threads)
  per_tree <- function(out) matrix(out$perTreePrediction, n, trees)
  prediction_result(setNames(out$meanPrediction, rows$ids), out, n, trees, want, per_tree)
}

# A classification forest's predictions of the rows.
predict_classification <- function(object, f, rows, want) {
  n <- rows$n
  trees <- as.integer(object$trees)
  k <- length(object$classes)
  check_size(as.double(k) * n, "the votes of this many samples")
  args <- list(genotypeDims = as.integer(c(rows$p + length(rows$cov$names), 2L * rows$pairs$count, n)),
               classCount = as.integer(k), maxCategories = f$maxCategories,
               nodeCapacity = f$nodeCapacity, ntree = trees,
               splitValue = f$splitValue, classCutoff = object$cutoff,
               classVotes = double(k * n), childMap = f$childMap, nodeState = f$nodeState,
               catCount = object$catCount, leafClass = f$leafClass,
               treePrediction = integer(if (want$perTree) n * trees else n),
               predictedClass = integer(n), splitVar = f$splitVar,
               terminalNode = integer(if (want$nodes) n * trees else n), nodeCount = f$nodeCount,
               keepTreePrediction = as.integer(want$perTree), withProximity = as.integer(want$proximity),
               proximity = double(if (want$proximity) n * n else 1),
               keepTerminalNodes = as.integer(want$nodes))
  # the side of each split's missing calls, where the forest learned it
  if (want$missing == "learn") args$missingGoes <- f$missingGoes
  out <- native_prediction(object, rows, args, want$threads)
  votes <- matrix(out$classVotes, n, k, byrow = TRUE, dimnames = list(rows$ids, object$classes))
  result <- switch(want$type,
                   response = setNames(factor(out$predictedClass, levels = seq_len(k),
                                              labels = object$classes), rows$ids),
                   prob = votes / trees, votes = votes)
  per_tree <- function(out) matrix(object$classes[out$treePrediction], n, trees)
  prediction_result(result, out, n, trees, want, per_tree)
}

# The native prediction of the rows by the forest's family from the rows' genotype source
# (R/native-source.R), which the family and the rows' kind settle: the filled argument list.
# (Written as functions the dispatch names, not as a list of closures, so that the names are
# looked up where the dispatch runs.)
native_prediction <- function(object, rows, args, threads) {
  if (rows$n == 0L) return(no_samples(args))
  family <- prediction_family(object)
  source <- switch(paste(family, rows$kind),
                   "regression bed" = reg_bed_source, "regression matrix" = reg_matrix_source,
                   "classification bed" = class_bed_source,
                   "classification matrix" = class_matrix_source)
  .Call(C_quorvelPredict, args, family, source(object, rows), threads)
}

reg_bed_source <- function(object, rows)
  native_source("bed", rows$source$x, bed = rows$source$bed)

reg_matrix_source <- function(object, rows) {
  # the forest's categories decide, as they did when it grew: a matrix's columns are all
  # numeric, and a factor the forest split on is read from its values
  store <- if (all(object$catCount == 1L)) column_store(rows$prep, alone = TRUE)
  if (is.null(store)) native_source("doubles", sample_major(rows$prep$x)) else store_source(store)
}

class_bed_source <- function(object, rows)
  native_source("bed", pairs = rows$source$x, bed = rows$source$bed)

class_matrix_source <- function(object, rows) {
  store <- column_store(rows$prep, rows$cov, rows$pairs)
  if (!is.null(store)) return(store_source(store))
  native_source("doubles", autosomal_doubles(rows$prep$x, rows$cov),
                as.double(pair_rows(rows$pairs)))
}

# The prediction, alone or with what was asked beside it (per-tree predictions, terminal nodes,
# proximities).
prediction_result <- function(result, out, n, trees, want, per_tree) {
  extra <- list()
  if (want$perTree) extra$perTree <- per_tree(out)
  if (want$nodes) extra$nodes <- matrix(out$terminalNode, n, trees)
  if (want$proximity) extra$proximity <- matrix(out$proximity, n)
  if (length(extra) == 0L) return(result)
  c(list(predicted = result), extra)
}

# What the library returns for zero samples, without a call: every output empty.
no_samples <- function(args) lapply(args, function(v) v[0])
