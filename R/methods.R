# Printing, plotting and importance of a grown forest.

# Names for a printed line: the first eight, then how many more.
name_list <- function(names) {
  shown <- paste(utils::head(names, 8), collapse = ", ")
  if (length(names) > 8L) sprintf("%s and %d more", shown, length(names) - 8L) else shown
}

print.snpForest <- function(x, ...) {
  check_forest(x)
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("  %s forest of %d trees, %d variables tried at each split\n",
              switch(x$type, classification = "Classification", regression = "Regression",
                     unsupervised = "Unsupervised"), x$trees, x$varsPerSplit))
  if (length(x$xLinkedVariables))   # the others may be autosomal SNPs or covariates
    cat(sprintf("  %d X-linked SNPs and %d other predictors\n", length(x$xLinkedVariables),
                length(x$autoVariables) + length(x$covariates$names)))
  if (length(x$covariates$names))
    cat(sprintf("  %d covariate%s beside the SNPs: %s\n", length(x$covariates$names),
                if (length(x$covariates$names) > 1L) "s" else "", name_list(x$covariates$names)))
  if (length(x$alwaysSplit))
    cat(sprintf("  Searched at every node besides the %d drawn: %s\n", x$varsPerSplit,
                name_list(x$alwaysSplit)))
  if (isTRUE(x$shadows)) {
    corrected <- sort(x$importance$impurityCorrected, decreasing = TRUE)
    cat(sprintf("  Candidates: the %d columns and their shadows (impurity importance corrected by the shadows')\n",
                length(corrected)))
    cat(sprintf("  Highest corrected importance: %s\n",
                name_list(sprintf("%s (%.3g)", names(corrected), corrected))))
  }
  if (x$type == "classification") {
    cat(sprintf("\n  Out-of-bag error: %.2f%%\n\nConfusion matrix (rows observed, columns out-of-bag predicted):\n",
                100 * x$errorTrace[x$trees, "OOB"]))
    print(x$confusion)
    if (!is.null(x$test$confusion)) {
      cat(sprintf("\n  Test set error: %.2f%%\n", 100 * x$test$errorTrace[x$trees, "Test"]))
      print(x$test$confusion)
    }
  } else if (x$type == "regression") {
    cat(sprintf("\n  Mean of squared residuals (out of bag): %g\n", x$mse[x$trees]))
    cat(sprintf("  Variance explained: %.2f%%\n", 100 * x$rsq[x$trees]))
    if (!is.null(x$test$mse))
      cat(sprintf("  Test set: mean squared error %g, variance explained %.2f%%\n",
                  x$test$mse[x$trees], 100 * x$test$rsq[x$trees]))
  } else {
    cat(sprintf("\n  Out-of-bag error telling real from synthetic samples: %.2f%%\n",
                100 * x$errorTrace[x$trees, "OOB"]))
  }
  invisible(x)
}

plot.snpForest <- function(x, main = NULL, ...) {
  check_forest(x)
  if (x$type == "regression") {
    trace <- cbind(OOB = x$mse, Test = x$test$mse)
    ylab <- "Mean squared error"
  } else {
    trace <- x$errorTrace
    if (!is.null(x$test$errorTrace)) trace <- cbind(trace, Test = x$test$errorTrace[, "Test"])
    ylab <- "Error rate"
  }
  if (is.null(main)) main <- "Error by number of trees"
  shown <- stats::complete.cases(trace)   # a forest grown in blocks has the error per block
  # the legend sits in room above the curves, so that it covers none of them
  span <- range(trace[shown, ], finite = TRUE)
  ylim <- c(span[1], span[2] + 0.25 * max(diff(span), 1e-3 * max(abs(span), 1)))
  graphics::matplot(which(shown), trace[shown, , drop = FALSE],
                    type = if (all(shown)) "l" else "o", pch = 19, lty = seq_len(ncol(trace)),
                    col = seq_len(ncol(trace)), xlab = "Trees", ylab = ylab, main = main,
                    ylim = ylim, ...)
  graphics::legend("top", legend = colnames(trace), lty = seq_len(ncol(trace)),
                   col = seq_len(ncol(trace)), bty = "n", horiz = TRUE)
  invisible(trace)
}

variableImportance <- function(object, type = NULL) {
  table <- importance_table(object, type)
  # a forest grown without an importance option has only its impurity decrease: say so
  if (is.null(type) && identical(attr(table, "measure"), "impurity"))
    message(sprintf("The forest was grown without `importance`: these are impurity importances (mean decrease in %s; they favour common SNPs). Grow it with importance = \"permutation\" or \"impurityCorrected\" for the others.",
                    if (object$type == "regression") "squared error" else "Gini impurity"))
  table
}

# variableImportance() without its message.
importance_table <- function(object, type = NULL) {
  if (inherits(object, "importanceTest")) return(test_table(object))   # with p- and q-values
  check_forest(object)
  imp <- object$importance
  # "impurity" in both families (the Gini decrease in classification, which also answers to
  # its old name "gini")
  if (identical(type, "gini") && object$type != "regression") type <- "impurity"
  if (is.null(type)) type <- if (!is.null(imp$permutation)) "permutation" else
    if (!is.null(imp$impurityCorrected)) "impurityCorrected" else "impurity"
  type <- check_choice(type, c("permutation", "impurity", "impurityCorrected"), "type")
  if (type == "permutation" && is.null(imp$permutation))
    stop_arg("type", "is \"permutation\" but the forest was grown without `importance = TRUE`.")
  if (type == "impurityCorrected" && is.null(imp$impurityCorrected))
    stop_arg("type", "is \"impurityCorrected\" but the forest was grown without `importance = \"impurityCorrected\"`.")
  if (type == "impurityCorrected") {
    # the decrease of each column and of its shadow beside their difference
    table <- data.frame(variable = names(imp$impurityCorrected),
                        importance = unname(imp$impurityCorrected),
                        impurity = unname(imp[[if (object$type == "regression") "impurity" else "gini"]]),
                        shadow = unname(imp$shadow))
  } else if (object$type == "regression") {
    value <- if (type == "permutation") imp$permutation else imp$impurity
    table <- data.frame(variable = names(value), importance = unname(value))
    if (type == "permutation") table$se <- unname(imp$permutationSE)
  } else if (type == "permutation") {
    table <- data.frame(variable = rownames(imp$permutation),
                        importance = unname(imp$permutation[, "accuracy"]),
                        se = unname(imp$permutationSE[, "accuracy"]))
    byClass <- imp$permutation[, object$classes, drop = FALSE]
    colnames(byClass) <- paste0("class:", object$classes)
    table <- cbind(table, byClass)
  } else {
    table <- data.frame(variable = names(imp$gini), importance = unname(imp$gini))
  }
  table$xLinked <- table$variable %in% object$xLinkedVariables
  table <- table[order(table$importance, decreasing = TRUE), ]
  rownames(table) <- NULL
  attr(table, "measure") <- type
  table
}

plotImportance <- function(object, top = 20, type = NULL, main = NULL, ...) {
  if (inherits(object, "importanceTest")) return(plot_test(object, top, main, ...))
  table <- importance_table(object, type)
  top <- check_count(top, "top", min = 1)
  shown <- table[rev(seq_len(min(top, nrow(table)))), ]
  measure <- attr(table, "measure")
  regression <- object$type == "regression"
  if (is.null(main)) main <- sprintf("Top %d variables by %s importance", nrow(shown), measure)
  se <- if (is.null(shown$se)) 0 else ifelse(is.finite(shown$se), shown$se, 0)
  # the axis starts at 0 (or below, for negative values), and holds the standard errors
  xlim <- range(0, shown$importance - se, shown$importance + se, finite = TRUE)
  xLinked <- any(shown$xLinked)
  graphics::dotchart(shown$importance, labels = shown$variable, main = main, xlim = xlim,
                     xlab = if (measure == "permutation")
                       if (regression) "Mean increase in squared error" else "Mean decrease in accuracy"
                     else if (measure == "impurityCorrected")
                       sprintf("Mean decrease in %s minus its shadow's",
                               if (regression) "squared error" else "Gini impurity")
                     else if (regression) "Mean decrease in squared error"
                     else "Mean decrease in Gini impurity",
                     pch = ifelse(shown$xLinked, 17, 19), ...)
  if (!is.null(shown$se))
    graphics::segments(shown$importance - se, seq_len(nrow(shown)), shown$importance + se,
                       seq_len(nrow(shown)))
  if (xLinked || !is.null(shown$se))
    graphics::legend("bottomright", bty = "n", cex = 0.8,
                     legend = c(if (xLinked) c("autosomal or other", "X-linked"),
                                if (!is.null(shown$se)) "+/- 1 standard error"),
                     pch = c(if (xLinked) c(19, 17), if (!is.null(shown$se)) NA),
                     lty = c(if (xLinked) c(NA, NA), if (!is.null(shown$se)) 1))
  invisible(table)
}

simulateSnpStudy <- function(samples = 400, snps = 2000, xLinkedSnps = 200, causal = 5,
                             xLinkedCausal = min(2, xLinkedSnps), effect = 1.2) {
  samples <- check_count(samples, "samples", min = 10)
  snps <- check_count(snps, "snps", min = 1)
  xLinkedSnps <- check_count(xLinkedSnps, "xLinkedSnps", min = 0)
  causal <- check_count(causal, "causal", min = 0, max = snps)
  xLinkedCausal <- check_count(xLinkedCausal, "xLinkedCausal", min = 0, max = xLinkedSnps)
  if (!is.numeric(effect) || length(effect) != 1L || !is.finite(effect))
    stop_arg("effect", "must be one finite number (the log-odds per risk allele).")
  freq <- stats::runif(snps + xLinkedSnps, 0.1, 0.5)
  genotypes <- matrix(stats::rbinom(samples * snps, 2, rep(freq[seq_len(snps)], each = samples)),
                      samples, dimnames = list(sprintf("S%04d", seq_len(samples)),
                                               sprintf("rs%06d", seq_len(snps))))
  male <- stats::rbinom(samples, 1, 0.5) == 1
  copy1 <- matrix(stats::rbinom(samples * xLinkedSnps, 1, rep(freq[snps + seq_len(xLinkedSnps)], each = samples)),
                  samples)
  copy2 <- matrix(stats::rbinom(samples * xLinkedSnps, 1, rep(freq[snps + seq_len(xLinkedSnps)], each = samples)),
                  samples)
  copy2[male, ] <- copy1[male, ]                 # males are hemizygous
  xNames <- sprintf("chrX:rs%06d", seq_len(xLinkedSnps))
  dimnames(copy1) <- dimnames(copy2) <- list(rownames(genotypes), xNames)
  causalSnps <- colnames(genotypes)[seq_len(causal)]
  causalX <- xNames[seq_len(xLinkedCausal)]
  risk <- rowSums(genotypes[, causalSnps, drop = FALSE]) +
    rowSums((copy1 + copy2)[, causalX, drop = FALSE])
  liability <- effect * (risk - mean(risk))
  status <- factor(ifelse(stats::runif(samples) < stats::plogis(liability), "case", "control"),
                   levels = c("control", "case"))
  list(genotypes = genotypes, xLinked = list(copy1, copy2), status = status,
       sex = factor(ifelse(male, "male", "female")), causal = c(causalSnps, causalX))
}
