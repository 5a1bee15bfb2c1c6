# Names other forest packages give their arguments, and what quorvel calls them: a user who
# writes num.trees = 500 learns that it is trees = 500 here, instead of R's bare "unused
# argument".

# foreign name = quorvel's argument (or, where there is none, what to do instead)
foreign_arguments <- c(
  num.trees = "`trees`", ntree = "`trees`",
  mtry = "`varsPerSplit`",
  min.node.size = "`nodeSize`", nodesize = "`nodeSize`",
  num.threads = "`threads`",
  keep.inbag = "`keepInBag`",
  seed = "set.seed() before the call (every result follows R's random number stream)",
  case.weights = "`caseWeights`", class.weights = "`classWeights`", classwt = "`classWeights`",
  sample.fraction = "`sampleSize` (a number of samples per tree)", sampsize = "`sampleSize`",
  max.depth = "`maxDepth`", always.split.variables = "`alwaysSplit`",
  write.forest = "`keepForest`", keep.forest = "`keepForest`",
  verbose = "`progress`", do.trace = "`progress`",
  local.importance = "`casewiseImportance`", localImp = "`casewiseImportance`",
  nPerm = "`permutations`", corr.bias = "`biasCorrection`", oob.prox = "`oobProximity`",
  xtest = "`xTest`", ytest = "`yTest`",
  formula = "`x` (snpForest(status ~ ., data = df))",
  dependent.variable.name = "a formula (snpForest(status ~ ., data = df)) or `y`",
  probability = "predict(fit, newdata, type = \"prob\") on any classification forest",
  num.random.splits = NA, splitrule = NA, min.bucket = NA, regularization.factor = NA
)

# foreign names of predict()'s arguments
foreign_predict_arguments <- c(
  data = "`newdata`", num.threads = "`threads`", predict.all = "`perTree`",
  predict.type = "`type`"
)

# The error for an argument `name` that fun() does not have: quorvel's name for it where
# another package's habit is recognised, else a pointer to the help page.
stop_foreign <- function(name, fun, table = foreign_arguments) {
  if (!nzchar(name))
    stop_arg("...", "holds an unnamed argument %s() does not take; name every argument after the first few.",
             fun)
  if (name %in% names(table)) {
    what <- table[[name]]
    if (is.na(what))
      stop_arg(name, "is not an argument of %s(): quorvel has no such option (see ?%s).",
               fun, fun)
    stop_arg(name, "is not an argument of %s(); use %s.", fun, what)
  }
  stop_arg(name, "is not an argument of %s() (see ?%s for its arguments).", fun, fun)
}

# The arguments of a call (match.call(expand.dots = FALSE)) that went to `...` where the
# function takes none: refused by name (with foreignOnly, only the names of the table).
refuse_dots <- function(call, fun, table = foreign_arguments, foreignOnly = FALSE) {
  given <- names(call$...)
  if (length(call$...) && is.null(given)) given <- rep("", length(call$...))
  if (foreignOnly) given <- intersect(given, names(table))
  if (length(given)) stop_foreign(given[1], fun, table)
  invisible()
}
