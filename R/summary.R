# summary() of a forest and of importance test results: what was grown or tested, how well it
# does, and the variables that matter most.

summary.snpForest <- function(object, top = 10, ...) {
  check_forest(object)
  top <- check_count(top, "top", min = 0)
  # autosomal columns (SNPs, and a data frame's other columns), of them factors, X-linked SNPs
  # and covariates given beside the SNPs
  counts <- c(columns = length(object$autoVariables),
              factors = sum(object$catCount[seq_along(object$autoVariables)] > 1L),
              xLinked = length(object$xLinkedVariables),
              covariates = length(object$covariates$names))
  performance <- switch(object$type,
    classification = c(oobError = unname(object$errorTrace[object$trees, "OOB"])),
    regression = c(oobMse = unname(object$mse[object$trees]), rsq = unname(object$rsq[object$trees])),
    unsupervised = c(oobError = unname(object$errorTrace[object$trees, "OOB"])))
  imp <- importance_table(object)
  out <- list(call = object$call, type = object$type, trees = object$trees,
              samples = length(object$oobTimes), variables = counts,
              varsPerSplit = object$varsPerSplit, nodeSize = object$nodeSize,
              classes = object$classes, performance = performance,
              confusion = object$confusion, measure = attr(imp, "measure"),
              importance = utils::head(imp, top))
  class(out) <- "summary.snpForest"
  out
}

print.summary.snpForest <- function(x, digits = 4, ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("%s forest of %d trees on %d samples\n",
              switch(x$type, classification = "Classification", regression = "Regression",
                     unsupervised = "Unsupervised"), x$trees, x$samples))
  v <- x$variables
  cat(sprintf("Variables: %d columns%s, %d X-linked SNPs, %d covariates beside them\n",
              v[["columns"]], if (v[["factors"]]) sprintf(" (%d of them factors)", v[["factors"]]) else "",
              v[["xLinked"]], v[["covariates"]]))
  cat(sprintf("%d variables tried at each split, node size %d\n", x$varsPerSplit, x$nodeSize))
  if (x$type == "regression") {
    cat(sprintf("Out-of-bag mean squared error %s, variance explained %.2f%%\n",
                format(signif(x$performance[["oobMse"]], digits)), 100 * x$performance[["rsq"]]))
  } else {
    cat(sprintf("Out-of-bag error %.2f%%%s\n", 100 * x$performance[["oobError"]],
                if (x$type == "unsupervised") " (real against synthetic samples)" else ""))
    if (x$type == "classification") {
      cat("\nConfusion matrix (rows observed, columns out-of-bag predicted):\n")
      print(round(x$confusion, digits))
    }
  }
  if (nrow(x$importance)) {
    cat(sprintf("\nTop %d variables by %s importance:\n", nrow(x$importance), x$measure))
    print(x$importance[c("variable", "importance", "xLinked")], row.names = FALSE,
          digits = digits)
  }
  invisible(x)
}

summary.importanceTest <- function(object, q = c(0.01, 0.05, 0.1), top = 10, ...) {
  if (!is.numeric(q) || !length(q) || any(!is.finite(q) | q <= 0 | q > 1))
    stop_arg("q", "must hold numbers in (0, 1].")
  top <- check_count(top, "top", min = 0)
  table <- test_table(object)
  below <- vapply(q, function(level) sum(table$qValue < level, na.rm = TRUE), integer(1))
  out <- list(method = test_method(object), tested = attr(object, "tested"), shown = nrow(table),
              measure = attr(object, "measure"), pFloor = attr(object, "pFloor"),
              hits = stats::setNames(below, format(q)), missing = sum(is.na(table$pValue)),
              fromTail = sum(table$fromTail, na.rm = TRUE),
              smallest = if (nrow(table)) utils::head(table[order(table$pValue), ], top) else table)
  class(out) <- "summary.importanceTest"
  out
}

print.summary.importanceTest <- function(x, ...) {
  method <- if (length(x$method) && !is.na(x$method)) x$method else "unknown"
  cat(sprintf("\nImportance test (%s method) of %d variables, %s\n", method, x$tested, x$measure))
  cat(sprintf("  Smallest p-value of the empirical null: %s%s\n", format(signif(x$pFloor, 3)),
              if (isTRUE(x$fromTail > 0)) sprintf("; %d p-values below it from the fitted tail", x$fromTail) else ""))
  if (x$missing) cat(sprintf("  %d variables without a p-value\n", x$missing))
  cat("  Variables below each q:", paste(sprintf("q < %s: %d", names(x$hits), x$hits),
                                         collapse = ", "), "\n")
  if (nrow(x$smallest)) {
    cat(sprintf("\nThe %d smallest p-values:\n", nrow(x$smallest)))
    print(x$smallest[c("variable", "importance", "pValue", "qValue", "xLinked")],
          row.names = FALSE, digits = 3)
  }
  invisible(x)
}
