# Prediction with a grown forest.

predict.snpForest <- function(object, newdata = NULL, xLinked = NULL,
                              type = c("response", "prob", "votes"), perTree = FALSE,
                              nodes = FALSE, proximity = FALSE, seed = NULL,
                              missing = c("error", "impute", "learn"), threads = 1L,
                              uncertainCalls = c("missing", "mostLikely"), covariates = NULL,
                              ...) {
  refuse_partial_names(sys.call(), sys.function(), "predict")
  refuse_dots(match.call(expand.dots = FALSE), "predict", foreign_predict_arguments, TRUE)
  if (!is.null(seed)) {
    # the coins of this prediction come from their own stream; the caller's is left as it was
    seed <- check_count(seed, "seed", min = -.Machine$integer.max)
    had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (had) saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(if (had) assign(".Random.seed", saved, envir = globalenv())
            else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
              rm(".Random.seed", envir = globalenv()))
    set.seed(seed)
    return(predict.snpForest(object, newdata, xLinked, type, perTree, nodes, proximity, NULL,
                             missing, threads = threads, uncertainCalls = uncertainCalls,
                             covariates = covariates, ...))
  }
  # a forest that learned where missing calls go sends them there unless told otherwise
  if (identical(missing, c("error", "impute", "learn")) && is.list(object) &&
      identical(object$missing, "learn"))
    missing <- "learn"
  missing <- check_choice(missing, c("error", "impute", "learn"), "missing")
  if (missing == "learn" && !identical(object$missing, "learn"))
    stop_arg("missing", "is \"learn\", but this forest was grown without missing = \"learn\": its splits have no side for missing calls. Give missing = \"impute\".")
  threads <- check_count(threads, "threads", min = 1, max = 64)
  source <- NULL
  # the alleles new samples count, where they say so (readPlink()'s or read.plink()'s list, a
  # fileset): SNPs counting the forest's other allele are recoded
  parts <- read_list_parts(newdata)
  newMap <- parts$map
  described <- !is.null(parts) || inherits(newdata, "plinkFileset")
  if (!is.null(parts)) {
    if (!is.null(xLinked)) stop_arg("xLinked", "comes from the list `newdata` (its xLinked); leave it out.")
    newdata <- parts$x
    xLinked <- parts$xLinked
  }
  # the covariates a list or a fileset carries, for a forest grown with covariates
  if (is.null(covariates) && !is.null(object$covariates))
    covariates <- if (inherits(newdata, "plinkFileset") && !is.null(newdata$covariates))
      newdata$covariates[newdata$samples, , drop = FALSE] else parts$covariates
  if (inherits(newdata, "plinkFileset")) {
    # the autosomal SNPs read from the .bed in place where the forest allows it, else the
    # view read into matrices; the X-linked pairs from its chromosome 23
    if (!is.null(xLinked)) stop_arg("xLinked", "comes from the fileset `newdata`; leave it out.")
    check_fit(object)
    flip <- flipped_snps(object$snpInfo, allele_map(newdata$bim[newdata$snps, , drop = FALSE]),
                         "newdata")
    source <- fileset_source(newdata, object, missing, flip)
    if (is.null(source)) {
      read <- fileset_newdata(newdata, object, missing, flip)
      newdata <- read$genotypes
      xLinked <- read$xLinked
    }
  }
  uncertainCalls <- check_choice(uncertainCalls, uncertain_choices, "uncertainCalls")
  # missing calls of snpStats input stay missing here: new_samples() fills them
  if (is.null(source)) {
    if (!described) warn_allele_kind(object, newdata)
    snp <- snpstats_inputs(newdata, xLinked, if (missing == "impute") "keep" else missing, "newdata",
                           uncertainCalls = uncertainCalls)
    newdata <- snp$x
    xLinked <- snp$xLinked
    flip <- flipped_snps(object$snpInfo, newMap, "newdata")
    newdata <- flip_counts(newdata, flip)
    xLinked <- flip_copies(xLinked, flip)
  }
  extra <- list(...)
  if (length(extra))
    stop(sprintf("unknown argument%s to predict(): %s; new samples go in `newdata`.",
                 if (length(extra) > 1L) "s" else "",
                 paste(ifelse(nzchar(names2(extra)), names2(extra), "(unnamed)"), collapse = ", ")),
         call. = FALSE)
  if (!is.null(newdata) && isTRUE(object$shadows))
    stop_arg("newdata", "cannot be predicted by this forest: grown with importance = \"impurityCorrected\", its trees split on shadow columns, which only the training samples have. Grow a forest without it to predict new samples; predict(fit) gives the out-of-bag predictions.")
  f <- check_fit(object)
  type <- check_choice(type, c("response", "prob", "votes"), "type")
  if (object$type == "regression" && type != "response")
    stop_arg("type", "is \"%s\", but a regression forest predicts values, not classes: leave `type` out.", type)
  check_flag(perTree, "perTree")
  check_flag(nodes, "nodes")
  check_flag(proximity, "proximity")
  if (is.null(newdata)) {
    if (!is.null(xLinked) || !is.null(covariates))
      stop_arg("newdata", "is needed with `xLinked` or `covariates`.")
    if (perTree || nodes || proximity)
      stop_arg("newdata", "is needed for per-tree predictions, nodes or proximities.")
    if (object$type == "regression" || type == "response") return(object$predicted)
    votes <- object$votes
    return(if (type == "votes") votes else votes / pmax(rowSums(votes), 1))
  }
  if (is.null(f))
    stop("this forest was grown with keepForest = FALSE and cannot predict new samples.",
         call. = FALSE)
  if (is.null(source)) {
    samples <- new_samples(object, newdata, xLinked, missing)
    prep <- samples$prep
    pairs <- samples$pairs
    n <- nrow(prep$x)
    p <- ncol(prep$x)
    ids <- rownames(prep$x)
    sampleIds <- sample_ids(newdata)
  } else {
    n <- source$n
    ids <- source$ids
    sampleIds <- ids
    # regression's X-linked counts are variables after the autosomal SNPs
    p <- source$p + if (object$type == "regression") source$xCount else 0L
    pairs <- list(count = if (object$type == "regression") 0L else source$xCount)
  }
  if (!is.null(covariates) && is.null(object$covariates))
    stop_arg("covariates", "cannot be used: the forest was grown without covariates.")
  cov <- covariate_columns(covariates, n, "covariates", reference = object$covariates,
                           missing = if (object$type == "regression" && missing == "learn") "error"
                                     else missing, ids = sampleIds)
  if (object$type == "regression" && !is.null(cov)) {
    # regression's covariates are variables after the SNPs
    prep <- with_covariates(prep, cov)
    p <- ncol(prep$x)
  }
  trees <- as.integer(object$trees)
  if (perTree || nodes)
    check_size(as.double(n) * trees, "per-tree results of this many samples and trees")
  if (proximity) check_size(as.double(n) * n, "a proximity matrix of this many samples")
  if (object$type == "regression") {
    args <- list(meanPrediction = double(n),
                 varCount = as.integer(p), sampleCount = as.integer(n),
                 ntree = as.integer(trees), leftChild = f$leftChild, rightChild = f$rightChild,
                 nodeState = f$nodeState, nodeCapacity = f$nodeCapacity,
                 splitValue = f$splitValue, leafValue = f$leafValue, splitVar = f$splitVar,
                 nodeCount = f$nodeCount, catCount = object$catCount,
                 maxCategories = f$maxCategories, keepTreePrediction = as.integer(perTree),
                 perTreePrediction = double(if (perTree) n * trees else 1),
                 withProximity = as.integer(proximity),
                 proximity = double(if (proximity) n * n else 1),
                 keepTerminalNodes = as.integer(nodes),
                 terminalNode = integer(if (nodes) n * trees else n))
    if (missing == "learn") args$missingGoes <- f$missingGoes
    codes <- if (is.null(source)) coded_inputs(object$catCount, prep)
    out <- if (n == 0L) no_samples(args)
           else if (!is.null(source)) .Call(C_quorvelRegForestBed, source$bed, source$x, args, threads)
           else .Call(C_quorvelRegForest, if (is.null(codes)) sample_major(prep$x) else codes$x,
                      args, threads)
    result <- setNames(out$meanPrediction, ids)
    extra <- list()
    if (perTree) extra$perTree <- matrix(out$perTreePrediction, n, trees)
  } else {
    k <- length(object$classes)
    check_size(as.double(k) * n, "the votes of this many samples")
    args <- list(genotypeDims = as.integer(c(p + length(cov$names), 2L * pairs$count, n)),
                 classCount = as.integer(k), maxCategories = f$maxCategories,
                 nodeCapacity = f$nodeCapacity, ntree = as.integer(trees),
                 splitValue = f$splitValue, classCutoff = object$cutoff,
                 classVotes = double(k * n), childMap = f$childMap, nodeState = f$nodeState,
                 catCount = object$catCount, leafClass = f$leafClass,
                 treePrediction = integer(if (perTree) n * trees else n),
                 predictedClass = integer(n), splitVar = f$splitVar,
                 terminalNode = integer(if (nodes) n * trees else n), nodeCount = f$nodeCount,
                 keepTreePrediction = as.integer(perTree), withProximity = as.integer(proximity),
                 proximity = double(if (proximity) n * n else 1), keepTerminalNodes = as.integer(nodes))
    # the side of each split's missing calls, where the forest learned it
    if (missing == "learn") args$missingGoes <- f$missingGoes
    codes <- if (is.null(source)) column_store(prep, cov, pairs)
    out <- if (n == 0L) no_samples(args)
           else if (!is.null(source)) .Call(C_quorvelClassForestBed, source$bed, source$x, args, threads)
           else if (!is.null(codes))
             .Call(C_quorvelClassForestCoded, codes$x, codes$pairs,
                   c(args, if (!is.null(codes$covariates)) list(covariates = codes$covariates)),
                   threads)
           else .Call(C_quorvelClassForest, autosomal_doubles(prep$x, cov),
                      as.double(pair_rows(pairs)), args, threads)
    votes <- matrix(out$classVotes, n, k, byrow = TRUE,
                    dimnames = list(ids, object$classes))
    result <- switch(type,
                     response = setNames(factor(out$predictedClass, levels = seq_len(k),
                                                labels = object$classes), ids),
                     prob = votes / trees, votes = votes)
    extra <- list()
    if (perTree) extra$perTree <- matrix(object$classes[out$treePrediction], n, trees)
  }
  if (nodes) extra$nodes <- matrix(out$terminalNode, n, trees)
  if (proximity) extra$proximity <- matrix(out$proximity, n)
  if (length(extra) == 0L) return(result)
  c(list(predicted = result), extra)
}

# What the library returns for zero samples, without a call: every output empty.
no_samples <- function(args) lapply(args, function(v) v[0])
