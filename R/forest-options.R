# The options of a forest: forest_options() checks them once; call_args() and
# interface_options() hand them to the library with a call's arrays.

# The options of a forest, everything snpForest() takes besides the data and where to grow
# it, in snpForest()'s order. A new option is added here, in snpForest()'s signature and help,
# and where it is used.
forest_option_names <- c("trees", "varsPerSplit", "nodeSize", "replace", "sampleSize",
                         "strata", "classWeights", "cutoff", "importance",
                         "casewiseImportance", "permutations", "proximity", "oobProximity",
                         "progress", "keepForest", "keepInBag", "biasCorrection", "threads",
                         "xLinkedAs", "caseWeights", "alwaysSplit", "maxDepth")

# The options given by name (...: some of forest_option_names, the others taking
# snpForest()'s defaults), checked once, in the manner of glm.control(). Each value stays a
# valid argument of snpForest(), so that blocks pass the same list on. Options whose limits
# depend on the data (varsPerSplit, nodeSize, sampleSize, strata, classWeights, cutoff) are
# checked where the data are known (class_setting(), reg_setting()).
forest_options <- function(...) {
  given <- list(...)
  unknown <- setdiff(names(given), forest_option_names)
  if (length(given) && (is.null(names(given)) || any(names(given) == "") || length(unknown)))
    stop("forest_options() takes snpForest()'s options by name, not ",
         paste(c(unknown, if (is.null(names(given)) || any(names(given) == "")) "unnamed values"),
               collapse = ", "), call. = FALSE)
  o <- lapply(formals(snpForest)[forest_option_names], eval, baseenv())
  o[names(given)] <- given
  o$trees <- check_count(o$trees, "trees", min = 1)
  for (flag in c("replace", "casewiseImportance", "proximity", "oobProximity",
                 "keepForest", "keepInBag", "biasCorrection"))
    check_flag(o[[flag]], flag)
  o$importance <- importance_choice(o$importance, o$casewiseImportance)
  o$permutations <- check_count(o$permutations, "permutations", min = 1)
  o$threads <- check_count(o$threads, "threads", min = 1, max = 64)
  check_progress(o$progress)
  o$xLinkedAs <- check_choice(o$xLinkedAs, c("pairs", "counts"), "xLinkedAs")
  # the most splits from a tree's root to a leaf; NULL or 0 for none (kept as NULL)
  if (!is.null(o$maxDepth)) {
    o$maxDepth <- check_count(o$maxDepth, "maxDepth", min = 0)
    if (o$maxDepth == 0L) o["maxDepth"] <- list(NULL)
  }
  caseWeights <- o$caseWeights
  if (!is.null(caseWeights)) {
    if (!is.numeric(caseWeights) || anyNA(caseWeights) || any(!is.finite(caseWeights)) ||
        any(caseWeights < 0) || sum(caseWeights) <= 0)
      stop_arg("caseWeights", "must give every sample a finite, non-negative weight, not all 0.")
  }
  o
}

default_sample_size <- function(size, replace) if (replace) size else ceiling(0.632 * size)

# The samples a tree can draw: all of them, or with caseWeights those of positive weight.
weighted_samples <- function(caseWeights, n) {
  if (is.null(caseWeights)) return(rep(TRUE, n))
  if (length(caseWeights) != n)
    stop_arg("caseWeights", "has %d values but there are %d samples.", length(caseWeights), n)
  caseWeights > 0
}

# A count option with a default per family (NULL takes it), checked against its limit.
count_option <- function(value, arg, default, max = .Machine$integer.max) {
  if (is.null(value)) default else check_count(value, arg, min = 1, max = max)
}

# varsPerSplit: a count, NULL for the family's default, or a function of the number of
# variables p giving the count (function(p) ceiling(p / 10)). candidates: how many a node
# may draw from (2p with shadows, which leave p and the default as they are).
vars_per_split <- function(value, varCount, default, candidates = varCount) {
  if (!is.function(value)) return(count_option(value, "varsPerSplit", default, max = candidates))
  count <- value(varCount)
  if (!is.numeric(count) || length(count) != 1L || !is.finite(count) || count != round(count) ||
      count < 1 || count > candidates)
    stop_arg("varsPerSplit", "is a function of the number of variables; for p = %d it must give one whole number in 1..%d, not %s.",
             varCount, candidates, paste(format(utils::head(count, 3)), collapse = ", "))
  as.integer(count)
}

# The named list a call hands the library: the arrays of its family (class_native_args(),
# reg_native_args()) and the options only the R interface gives (interface_options()).
call_args <- function(data, options, s) {
  args <- if (data$type == "regression") reg_native_args(s, options)
          else class_native_args(s, options)
  c(args, interface_options(data, options, s))
}

# The options only the R interface gives, for either family: those in use (not NULL, not
# FALSE), each named and typed as the library's table of them says (option_table()).
interface_options <- function(data, options, s) {
  classification <- data$type != "regression"
  values <- list(
    heldOut = data$heldOut,
    movedDraws = isTRUE(data$movedDraws),
    inBagCounts = options$keepInBag,   # how often each sample was drawn
    cumulativeWeights = draw_weights(options$caseWeights, s$n, data),
    alwaysSplit = if (classification) s$alwaysSplit,
    shadows = corrected_importance(options) && (!classification || class_shadows(s)),
    treeReport = tree_report(options$progress, options$trees,
                             if (classification) "classification" else "regression"),
    maxDepth = options$maxDepth,
    missingGoes = learns_missing(s))   # each node's side, learned and returned
  typed_options(values)
}

# caseWeights as the library takes them: running sums of one weight per sample (drawn in
# proportion to it), or NULL.
draw_weights <- function(caseWeights, n, data) {
  if (is.null(caseWeights)) return(NULL)
  if (length(caseWeights) != n)
    stop_arg("caseWeights", "has %d values but there are %d samples.", length(caseWeights), n)
  if (data$type == "unsupervised") stop_arg("caseWeights", "cannot be used in the unsupervised mode.")
  if (!is.null(data$heldOut)) stop_arg("caseWeights", "cannot be combined with held-out samples.")
  if (data$type != "regression" && length(unique(data$y[caseWeights > 0])) < 2L)
    stop_arg("caseWeights", "must give a positive weight to samples of at least two classes.")
  cumsum(as.double(caseWeights))
}

# The library's tables of the options beyond the .C() arguments (src/frame/optiontable.h):
# interface (the name and type of each option only the R interface gives) and packed (the
# names of the elements of the arrays classRF and regRF take packed: trainOptions,
# importanceOptions, keepOptions, in their positions).
option_table <- function() .Call(C_quorvelOptionTable)

# The options in values (a named list) that are in use, not NULL nor FALSE, each as its type
# in the library's table: flags (TRUE), integers, doubles, or as given (functions, the
# column store's parts). A name the table lacks is an error of this package.
typed_options <- function(values, table = option_table()$interface) {
  unknown <- setdiff(names(values), table$name)
  if (length(unknown))
    stop(sprintf("the library takes no option `%s`.", unknown[1]), call. = FALSE)
  used <- values[!vapply(values, function(v) is.null(v) || isFALSE(v), logical(1))]
  types <- table$type[match(names(used), table$name)]
  for (k in seq_along(used))
    used[[k]] <- switch(types[k], flag = , sides = TRUE, count = , flags = , columns =
                          as.integer(used[[k]]), sums = as.double(used[[k]]), used[[k]])
  used
}

# The packed array `array` (one of the library's, as trainOptions) from its values by name
# (...: every one of the library's names for it).
packed_options <- function(array, ...) {
  values <- list(...)
  positions <- option_table()$packed[[array]]
  if (is.null(positions) || !setequal(names(values), positions) ||
      length(values) != length(positions))
    stop(sprintf("%s needs exactly the library's names: %s.", array,
                 paste(positions, collapse = ", ")), call. = FALSE)
  as.integer(unlist(values[positions], use.names = FALSE))
}
