# The corrected impurity importance (snpForest(importance = "impurityCorrected")): every column
# gets a shadow, the column read through one permutation of the samples drawn once per forest,
# and the shadows are split candidates like the columns. A column's corrected importance is
# its impurity decrease minus its shadow's, near zero for a column that carries no signal
# whatever its allele frequency.

# importance: FALSE, TRUE (permutation importance) or "impurityCorrected".
importance_choice <- function(importance, casewiseImportance) {
  # the measures by name: "permutation" is TRUE, "impurity" (measured by every forest) FALSE
  if (is.character(importance) && length(importance) == 1L && !is.na(importance))
    importance <- switch(importance, permutation = TRUE, impurity = , none = FALSE,
                         impurity_corrected = , impurityCorrected = "impurityCorrected",
                         stop_arg("importance", "is \"%s\"; give \"permutation\" (or TRUE), \"impurity\" (or FALSE: every forest measures it), \"impurityCorrected\" or \"none\".",
                                  importance))
  if (identical(importance, "impurityCorrected")) {
    if (isTRUE(casewiseImportance))
      stop_arg("casewiseImportance", "goes with permutation importance (importance = TRUE), not with \"impurityCorrected\".")
    return(importance)
  }
  if (!is.logical(importance) || length(importance) != 1L || is.na(importance))
    stop_arg("importance", "must be TRUE (permutation importance), FALSE or \"impurityCorrected\".")
  importance
}

corrected_importance <- function(options) identical(options$importance, "impurityCorrected")

# How many candidates a node draws from: the columns, and with shadows theirs too.
candidate_count <- function(options, varCount)
  if (corrected_importance(options)) 2L * varCount else varCount

# What a forest with shadows cannot do: its trees split on shadows, which exist for the
# training samples only.
check_corrected_importance <- function(options, data) {
  if (!corrected_importance(options)) return(invisible())
  if (data$type == "unsupervised")
    stop_arg("importance", "is \"impurityCorrected\", which needs a response `y` (classification or regression).")
  if (!is.null(data$xTest))
    stop_arg("xTest", "cannot be used with importance = \"impurityCorrected\": the trees split on shadow columns, which only the training samples have.")
  if (!is.null(data$heldOut))
    stop_arg("importance", "is \"impurityCorrected\", which holds out no samples.")
  invisible()
}

# Classification's shadows: the column store's (SNP columns as codes, covariates as values),
# drawn among every candidate.
class_shadows <- function(s) {
  if (is.null(s$codes))
    stop_arg("importance", "is \"impurityCorrected\", which needs the genotypes as codes: X-linked copies 0 or 1 and options(quorvel.genotypeCodes = TRUE).")
  if (length(s$alwaysSplit))
    stop_arg("alwaysSplit", "cannot be used with importance = \"impurityCorrected\": every column and shadow is drawn alike.")
  TRUE
}

# The decreases the library returns with shadows (the columns', then their shadows'), as the
# fit keeps them beside the columns' own.
shadow_importance <- function(decrease, names) {
  p <- length(names)
  shadow <- setNames(decrease[p + seq_len(p)], names)
  list(shadow = shadow,
       impurityCorrected = setNames(decrease[seq_len(p)], names) - shadow)
}
