# One stored tree as a data frame.

treeInfo <- function(object, tree = 1) {
  f <- check_fit(object)
  if (is.null(f))
    stop("this forest was grown with keepForest = FALSE and stores no trees.", call. = FALSE)
  tree <- check_count(tree, "tree", min = 1, max = object$trees)
  cap <- f$nodeCapacity
  count <- f$nodeCount[tree]
  slots <- (tree - 1) * cap + seq_len(count)
  classification <- object$type != "regression"
  state <- f$nodeState[slots]
  split <- state == if (classification) 1L else -3L
  if (classification) {
    children <- matrix(f$childMap[(tree - 1) * 2 * cap + seq_len(2 * count)], 2)
    left <- children[1, ]
    right <- children[2, ]
  } else {
    left <- f$leftChild[slots]
    right <- f$rightChild[slots]
  }
  var <- f$splitVar[slots]
  value <- f$splitValue[slots]
  # shadows (importance = "impurityCorrected") are named after their columns
  names <- object$variables
  p <- length(names)
  shadow <- var > p
  if (any(shadow)) names <- c(names, paste(names, "(shadow)"))
  catCount <- c(object$catCount, object$catCount)
  categorical <- split & catCount[pmax(var, 1L)] > 1L
  leftCategories <- rep(NA_character_, count)
  for (k in which(categorical)) {
    column <- if (var[k] > p) var[k] - p else var[k]
    levels <- c(object$levels, object$covariates$levels)[[column]]
    if (is.null(levels)) levels <- as.character(seq_len(catCount[var[k]]))
    bits <- (value[k] %/% 2^(seq_along(levels) - 1)) %% 2
    leftCategories[k] <- paste(levels[bits == 1L], collapse = ",")
  }
  prediction <- if (classification)
    factor(ifelse(split, NA, object$classes[pmax(f$leafClass[slots], 1L)]), levels = object$classes)
  else ifelse(split, NA_real_, f$leafValue[slots])
  out <- data.frame(node = seq_len(count),
                    leftChild = ifelse(split, left, NA_integer_),
                    rightChild = ifelse(split, right, NA_integer_),
                    splitVariable = ifelse(split, names[pmax(var, 1L)], NA_character_),
                    splitValue = ifelse(split & !categorical, value, NA_real_),
                    leftCategories = leftCategories,
                    terminal = !split,
                    prediction = prediction,
                    stringsAsFactors = FALSE)
  # a forest grown with missing = "learn": the child each split sends missing calls to
  if (identical(object$missing, "learn")) {
    goes <- f$missingGoes[slots]
    out$missingGoes <- factor(ifelse(split & goes > 0L, c("left", "right")[pmax(goes, 1L)], NA),
                              levels = c("left", "right"))
  }
  out
}
