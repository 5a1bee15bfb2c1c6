# A fit object is user data (it may come back from readRDS, edited or damaged): before a
# stored forest reaches the library, every array it hands over is checked for its type and
# length, so that the native code only ever reads inside the arrays it is given.

int_max <- .Machine$integer.max

# Stops when a count product would not fit the native interface (arrays of at most 2^31 - 1
# elements, indexed by int).
check_size <- function(size, what) {
  if (size > int_max)
    stop(sprintf("%s would need %s elements, more than the %s an array passed to the library can hold.",
                 what, format(size, big.mark = ",", scientific = FALSE),
                 format(int_max, big.mark = ",")), call. = FALSE)
  invisible(size)
}

damaged <- function(...) {
  stop(sprintf("this forest object is damaged or was not made by snpForest(): %s",
               sprintf(...)), call. = FALSE)
}

is_count <- function(x, min = 1) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && x == round(x) && x >= min && x <= int_max
}

# Checks a forest object's fields once, for every method that reads them (print(), plot(),
# variableImportance(), predict(), ...): a damaged field is named here rather than met by R's
# own message deep in a method. Returns the object.
check_forest <- function(object) {
  if (!is.list(object) || !inherits(object, "snpForest"))
    stop_arg("object", "must be a forest grown by snpForest().")
  if (!is.character(object$type) || length(object$type) != 1L ||
      !object$type %in% c("classification", "unsupervised", "regression"))
    damaged("its type is not classification, unsupervised or regression.")
  if (!is_count(object$trees)) damaged("`trees` is not a positive whole number.")
  trees <- as.integer(object$trees)
  if (!is_count(object$varsPerSplit)) damaged("`varsPerSplit` is not a positive whole number.")
  if (!is.character(object$autoVariables) ||
      (!is.null(object$xLinkedVariables) && !is.character(object$xLinkedVariables)) ||
      (!is.null(object$covariates$names) && !is.character(object$covariates$names)))
    damaged("the variable names are missing.")
  varCount <- length(object$autoVariables) + length(object$covariates$names) +
    length(object$xLinkedVariables)
  if (!is.integer(object$catCount) || length(object$catCount) != varCount ||
      anyNA(object$catCount) || any(object$catCount < 1L | object$catCount > 32L))
    damaged("`catCount` must hold one category count (1..32) per variable (%d).", varCount)
  if (!is.list(object$levels) || length(object$levels) != length(object$autoVariables))
    damaged("`levels` must hold one entry per autosomal variable.")
  if (object$type != "regression") {
    k <- length(object$classes)
    if (!is.character(object$classes) || k < 2L) damaged("`classes` must name at least two classes.")
    if (!is.double(object$cutoff) || length(object$cutoff) != k || any(!is.finite(object$cutoff)) ||
        any(object$cutoff <= 0))
      damaged("`cutoff` must hold %d positive values.", k)
  }
  check_results(object, trees, varCount)
  object
}

# The fields of a forest's results: the error by trees, the confusion table, the test set's and
# the importance.
check_results <- function(object, trees, varCount) {
  per_tree <- function(value, name, column = NULL) {
    fine <- if (is.null(column)) is.double(value) && is.null(dim(value)) && length(value) == trees
            else is.double(value) && is.matrix(value) && nrow(value) == trees &&
              column %in% colnames(value)
    if (!fine)
      damaged("`%s` must be %s with one %s per tree (%d).", name,
              if (is.null(column)) "a double vector" else sprintf("a matrix of a column \"%s\"", column),
              if (is.null(column)) "value" else "row", trees)
  }
  test <- object$test
  if (!is.null(test) && !is.list(test)) damaged("`test` is not a list.")
  if (object$type == "regression") {
    per_tree(object$mse, "mse")
    per_tree(object$rsq, "rsq")
    if (!is.null(test$mse)) per_tree(test$mse, "test$mse")
    if (!is.null(test$rsq)) per_tree(test$rsq, "test$rsq")
  } else {
    k <- length(object$classes)
    per_tree(object$errorTrace, "errorTrace", "OOB")
    if (!is.null(test$errorTrace)) per_tree(test$errorTrace, "test$errorTrace", "Test")
    for (name in c("confusion", "test$confusion")) {
      value <- if (name == "confusion") object$confusion else test$confusion
      if (!is.null(value) && (!is.numeric(value) || !is.matrix(value) || nrow(value) != k ||
                              ncol(value) != k + 1L))
        damaged("`%s` must be a matrix of %d rows (the classes) and %d columns.", name, k, k + 1L)
    }
  }
  imp <- object$importance
  if (!is.list(imp)) damaged("`importance` is not a list.")
  for (name in names(imp)) {
    value <- imp[[name]]
    if (name == "casewise" || is.null(value)) next
    rows <- if (is.matrix(value)) nrow(value) else length(value)
    if (!is.numeric(value) || rows != varCount ||
        (is.matrix(value) && !all(c(object$classes, "accuracy") %in% colnames(value))))
      damaged("`importance$%s` must hold one value%s per variable (%d).", name,
              if (is.matrix(value)) " per class and overall" else "", varCount)
  }
  invisible()
}

# Checks a forest object before it predicts; returns its stored forest with the scalars as
# integers.
check_fit <- function(object) {
  check_forest(object)
  trees <- as.integer(object$trees)
  varCount <- length(object$autoVariables) + length(object$covariates$names) +
    length(object$xLinkedVariables)
  f <- object$forest
  if (is.null(f)) return(NULL)
  if (!is.list(f)) damaged("`forest` is not a list.")
  if (!is_count(f$nodeCapacity)) damaged("`forest$nodeCapacity` is not a positive whole number.")
  if (!is_count(f$maxCategories)) damaged("`forest$maxCategories` is not a positive whole number.")
  if (as.integer(f$maxCategories) != max(object$catCount))
    damaged("`forest$maxCategories` (%d) is not the largest category count (%d).",
            as.integer(f$maxCategories), max(object$catCount))
  cap <- as.integer(f$nodeCapacity)
  cells <- as.double(cap) * trees
  if (2 * cells > int_max) damaged("%d trees of %d node slots are more than the library can hold.",
                                   trees, cap)
  expect_array <- function(name, kind, length, what) {
    value <- f[[name]]
    ok <- if (kind == "integer") is.integer(value) else is.double(value)
    if (!ok || length(value) != length || is.object(value))
      damaged("`forest$%s` must be %s %s vector of %s values (%s), not %s of %d.", name,
              if (kind == "integer") "an" else "a", kind,
              format(length, scientific = FALSE), what, typeof(value), length(value))
  }
  expect_array("nodeCount", "integer", trees, "one per tree")
  if (anyNA(f$nodeCount) || any(f$nodeCount < 1L | f$nodeCount > cap))
    damaged("`forest$nodeCount` must lie in 1..%d (the node capacity).", cap)
  perNode <- "node capacity x trees"
  expect_array("nodeState", "integer", cells, perNode)
  expect_array("splitVar", "integer", cells, perNode)
  expect_array("splitValue", "double", cells, perNode)
  # the used slots that split nothing name no variable beyond x either (the library checks
  # those of the split nodes)
  used <- rep((seq_len(trees) - 1) * cap, f$nodeCount) + sequence(f$nodeCount)
  split <- if (object$type == "regression") -3L else 1L
  other <- f$splitVar[used[!(f$nodeState[used] %in% split)]]
  # a forest with shadows splits on them too (variables varCount + 1 .. 2 varCount)
  candidates <- if (isTRUE(object$shadows)) 2L * varCount else varCount
  if (anyNA(other) || any(other < 0L | other > candidates))
    damaged("`forest$splitVar` must lie in 0..%d (the variables) in every used node.", candidates)
  if (object$type == "regression") {
    expect_array("leftChild", "integer", cells, perNode)
    expect_array("rightChild", "integer", cells, perNode)
    expect_array("leafValue", "double", cells, perNode)
  } else {
    expect_array("childMap", "integer", 2 * cells, "2 x node capacity x trees")
    expect_array("leafClass", "integer", cells, perNode)
  }
  # a forest grown with missing = "learn": each node's side for missing calls (1 left, 2 right)
  if (identical(object$missing, "learn")) {
    expect_array("missingGoes", "integer", cells, perNode)
    if (anyNA(f$missingGoes) || any(f$missingGoes < 0L | f$missingGoes > 2L))
      damaged("`forest$missingGoes` must hold 0, 1 (left) or 2 (right) per node.")
  }
  f$nodeCapacity <- cap
  f$maxCategories <- as.integer(f$maxCategories)
  f
}
