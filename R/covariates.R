# Covariates beside the SNPs (snpForest(covariates = ), predict(covariates = )) and the column
# store both families grow and predict on: SNP columns as genotype codes, a byte each, and
# (classification) every other column as its values beside them.

# The covariates as the library reads them: a double matrix (one row per sample, one column per
# covariate; a factor as its codes 1..k) with the category count of every column (1 numeric)
# and a factor's levels. reference: the training covariates (names, catCount, levels), against
# which new ones are matched by name and checked as the SNPs are. ids: the samples' names (the
# genotypes' row names) or NULL; covariates with row names are matched to them by name.
covariate_columns <- function(covariates, n, arg, reference = NULL, missing = "error",
                              ids = NULL) {
  if (is.null(covariates)) {
    if (!is.null(reference) && length(reference$names))
      stop_arg(arg, "is needed: the forest was grown with the covariates %s.",
               paste(utils::head(reference$names, 3), collapse = ", "))
    return(NULL)
  }
  covariates <- named_by_iid(covariates)
  if (is.matrix(covariates) || is.data.frame(covariates))
    covariates <- by_sample_names(covariates, ids, arg)
  if (is.matrix(covariates)) {
    if (!(is.numeric(covariates) || is.logical(covariates)))
      stop_arg(arg, "must be a numeric or logical matrix or a data frame (one row per sample).")
    names <- colnames(covariates)
    covariates <- as.data.frame(covariates)
    if (is.null(names)) names(covariates) <- sprintf("C%d", seq_along(covariates))
  } else if (!is.data.frame(covariates)) {
    stop_arg(arg, "must be a data frame or a numeric matrix with one row per sample.")
  }
  if (ncol(covariates) == 0L) stop_arg(arg, "has no columns.")
  if (nrow(covariates) != n)
    stop_arg(arg, "has %d rows but there are %d samples.", nrow(covariates), n)
  if (anyDuplicated(names(covariates)) || any(!nzchar(names(covariates))))
    stop_arg(arg, "needs distinct, non-empty column names.")
  if (!is.null(reference)) {
    absent <- setdiff(reference$names, names(covariates))
    if (length(absent))
      stop_arg(arg, "lacks the forest's covariates %s.", paste(utils::head(absent, 3), collapse = ", "))
    covariates <- covariates[reference$names]
  }
  if (missing == "impute") covariates <- impute_missing(covariates, arg)
  kept <- if (missing == "learn") kept_missing(covariates, arg, is.null(reference))
  if (!is.null(kept)) covariates <- kept$covariates
  prep <- predictor_matrix(covariates, arg, levels = reference$levels)
  if (!is.null(kept)) prep$x[kept$at] <- NaN
  list(values = prep$x, catCount = prep$catCount, levels = prep$levels, names = names(covariates))
}

# Covariates whose missing values a forest of missing = "learn" keeps (a data frame): a
# numeric column of at most 8 distinct values is counted as the SNPs are, so its missing
# values are a code of their own whose side each split learns; in new samples (training
# FALSE) any numeric column's missing values follow the stored sides. Other columns holding
# NA are an error. Returns the covariates with each NA set to 0 and their positions (at, a
# two-column index), or NULL when none is missing.
kept_missing <- function(covariates, arg, training) {
  holding <- which(vapply(covariates, anyNA, logical(1)))
  if (!length(holding)) return(NULL)
  at <- NULL
  for (j in holding) {
    v <- covariates[[j]]
    name <- names(covariates)[j]
    if (!is.numeric(v) && !is.logical(v))
      stop_arg(arg, "holds missing values in the factor %s: missing = \"learn\" keeps them in numeric covariates only; impute it first (missing = \"impute\" fills every missing value).", name)
    if (training) {
      distinct <- length(unique(v[!is.na(v)]))
      negativeZero <- any(v == 0 & 1 / v < 0, na.rm = TRUE)
      if (distinct == 0L || distinct > 8L || negativeZero)
        stop_arg(arg, "holds missing values in %s, a covariate of %s: missing = \"learn\" keeps them in covariates of at most 8 distinct values, which are counted as the SNPs are; impute the others first (missing = \"impute\" fills every missing value).",
                 name, if (distinct == 0L) "no value" else if (negativeZero) "values with a negative zero"
                       else sprintf("%d distinct values", distinct))
    }
    rows <- which(is.na(v))
    at <- rbind(at, cbind(rows, rep(j, length(rows))))
    v[rows] <- 0
    covariates[[j]] <- v
  }
  list(covariates = covariates, at = at)
}

# The rows of covariates (a data frame or matrix) for the samples named ids (sample_ids()),
# where both carry names: in the samples' order, rows of other samples left out; an error
# where a sample has no row or two. As they are otherwise.
by_sample_names <- function(covariates, ids, arg) {
  if (is.null(ids) || is.null(sample_ids(covariates))) return(covariates)
  rows <- rownames(covariates)
  if (identical(rows, ids)) return(covariates)
  at <- match(ids, rows)
  if (anyNA(at))
    stop_arg(arg, "has rows named for other samples: %d of the %d samples have no row (first: %s). Its rows are matched to the genotypes' samples by their row names; name them by the same sample IDs.",
             sum(is.na(at)), length(ids), ids[is.na(at)][1])
  named <- rows[rows %in% ids]
  if (anyDuplicated(named))
    stop_arg(arg, "names the sample %s in two rows.", named[duplicated(named)][1])
  covariates[at, , drop = FALSE]
}

# Prepared predictors (predictor_matrix()) with the covariates as columns after theirs, as
# regression takes them: a double-valued matrix (an integer one where both are whole numbers)
# and the columns' category counts and levels.
with_covariates <- function(prep, cov) {
  if (is.null(cov)) return(prep)
  x <- prep$x
  # the SNPs become numbers beside the covariates: no missing call can stay missing there
  if (isTRUE(prep$keepMissing) && is.raw(x) && any(x == as.raw(3L)))
    stop_arg("missing", "is \"learn\", but a regression forest with covariates reads its SNPs as numbers beside them, which cannot hold missing calls; give missing = \"impute\".")
  if (is.raw(x)) storage.mode(x) <- "integer"
  names <- c(variable_names(x), cov$names)
  x <- cbind(x, cov$values)
  colnames(x) <- names
  list(x = x, catCount = c(prep$catCount, cov$catCount), levels = c(prep$levels, cov$levels))
}

# A table of PLINK's kind (FID and IID columns, as a covariate file read with read.table())
# as covariates: its rows named by IID (FID:IID where an IID repeats, as readPlink() names
# samples), FID and IID no covariates.
named_by_iid <- function(covariates) {
  if (!is.data.frame(covariates) || !all(c("FID", "IID") %in% names(covariates))) return(covariates)
  iid <- as.character(covariates$IID)
  ids <- if (anyDuplicated(iid)) paste(covariates$FID, iid, sep = ":") else iid
  if (anyDuplicated(ids))
    stop_arg("covariates", "holds the sample %s twice.", ids[duplicated(ids)][1])
  covariates <- covariates[setdiff(names(covariates), c("FID", "IID"))]
  rownames(covariates) <- ids
  covariates
}

# The samples' names of a matrix, data frame or fileset's columns: their row names, NULL where
# there are none or they are a data frame's numbers (row names never set, or kept from a
# subset of such a frame).
sample_ids <- function(x) {
  if (is.data.frame(x) && !is.character(attr(x, "row.names"))) return(NULL)
  rownames(x)
}

# The training covariates as a fit keeps them, for predict().
covariate_record <- function(cov) {
  if (is.null(cov)) return(NULL)
  list(names = cov$names, catCount = cov$catCount, levels = cov$levels)
}

# The autosomal predictors as doubles, sample-major (the double-valued routines' matrix): the
# columns of x, then the covariates.
autosomal_doubles <- function(x, cov) {
  if (inherits(x, "frameColumns")) x <- frame_doubles(x)
  if (is.null(cov)) return(sample_major(x))
  if (is.raw(x)) storage.mode(x) <- "integer"
  sample_major(cbind(x, cov$values))
}

# The column store of one set of samples, or NULL where the genotypes travel as doubles
# (codes switched off, X-linked copies other than 0, 1, 2, or with alone a column that is no
# SNP): the columns of x that hold only the genotype codes 0, 1, 2 and are no factor become
# codes (x, a raw matrix, read in place when x is one), every other column of x and every
# covariate becomes values beside them (covariates: list of the values and their 1-based
# positions among the autosomal variables, or NULL). A fileset's SNPs read from the .bed in
# place (fileset_training()) are its bed, with the codes of regression's X-linked counts after
# them as x; they, and a data frame's columns made codes (frame_codes()), were made so only
# where codes are on. alone: the codes of a genotype matrix alone, every column a SNP
# (regression's routines read nothing beside them). threads: of the passes over the whole
# matrices.
column_store <- function(prep, cov = NULL, pairs = NULL, threads = 1L, alone = FALSE) {
  x <- prep$x
  made <- inherits(x, "filesetColumns") || inherits(x, "frameColumns")
  if (!made && !getOption("quorvel.genotypeCodes", TRUE)) return(NULL)
  store <- list()
  if (!is.null(pairs)) {
    packed <- packed_pairs(pairs, threads)
    if (is.null(packed)) return(NULL)
    store$pairs <- packed
  }
  if (inherits(x, "filesetColumns")) {
    # covariates take the matrices
    if (!is.null(cov)) return(NULL)
    store$x <- if (is.null(x$counts)) raw(0) else x$counts
    store$bed <- x$bed
    store["covariates"] <- list(NULL)
    return(store)
  }
  # a data frame's SNP columns, made codes already, and its other columns' values
  if (inherits(x, "frameColumns"))
    return(if (!alone) with_values(store, x$codes, x$at, x$values, cov, ncol(x)))
  all <- if (all(prep$catCount == 1L)) prepared_codes(prep, threads)
  if (!is.null(all)) return(with_values(store, all, integer(0), NULL, cov, ncol(x)))
  if (alone) return(NULL)
  coded <- vapply(seq_len(ncol(x)), function(j)
    prep$catCount[j] == 1L && !is.null(genotype_codes(x[, j, drop = FALSE])), logical(1))
  codes <- genotype_codes(x[, coded, drop = FALSE])
  other <- which(!coded)
  values <- if (length(other)) {
    v <- x[, other, drop = FALSE]
    if (!is.double(v)) storage.mode(v) <- "double"
    v
  }
  with_values(store, if (is.null(codes)) raw(0) else codes, other, values, cov, ncol(x))
}

# The store with the codes of the SNP columns and, beside them, the values of the other
# columns (other: their 1-based positions among the p columns) and of the covariates.
with_values <- function(store, codes, other, values, cov, p) {
  store$x <- codes
  if (!is.null(cov)) values <- cbind(values, cov$values)
  at <- c(other, p + seq_len(if (is.null(cov)) 0L else ncol(cov$values)))
  store["covariates"] <- list(if (length(at)) list(unname(values), as.integer(at)))
  store
}

# The columns alwaysSplit names (variable names or numbers), as 1-based variable numbers in
# column order; integer(0) without them. Every node searches them besides the varsPerSplit
# drawn from the other columns, so at least varsPerSplit other columns must remain.
forced_columns <- function(alwaysSplit, names, varsPerSplit) {
  if (is.null(alwaysSplit) || length(alwaysSplit) == 0L) return(integer(0))
  if (is.character(alwaysSplit)) {
    at <- match(alwaysSplit, names)
    if (anyNA(at))
      stop_arg("alwaysSplit", "names columns that do not exist: %s.",
               paste(utils::head(alwaysSplit[is.na(at)], 3), collapse = ", "))
  } else if (is.numeric(alwaysSplit) && all(is.finite(alwaysSplit)) &&
             all(alwaysSplit == round(alwaysSplit))) {
    at <- as.integer(alwaysSplit)
    if (any(at < 1L | at > length(names)))
      stop_arg("alwaysSplit", "must number columns 1..%d (the SNPs, then the covariates, then the X-linked SNPs).",
               length(names))
  } else {
    stop_arg("alwaysSplit", "must give column names or column numbers.")
  }
  if (anyDuplicated(at)) stop_arg("alwaysSplit", "names a column more than once.")
  if (length(names) - length(at) < varsPerSplit)
    stop_arg("alwaysSplit", "leaves %d other columns, fewer than the %d drawn at each node (`varsPerSplit`).",
             length(names) - length(at), varsPerSplit)
  sort(at)
}
