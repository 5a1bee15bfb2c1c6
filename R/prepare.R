# Turning what users hold (genotype matrices, data frames, factors) into the flat arrays the
# native routines take, with checks that name the offending argument.

stop_arg <- function(arg, ...) stop(sprintf("`%s` %s", arg, sprintf(...)), call. = FALSE)

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop_arg(arg, "must be TRUE or FALSE.")
  value
}

# One of choices (the first when value is the whole default vector), or an error naming arg.
check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[1])
  if (!is.character(value) || length(value) != 1L || is.na(value) || !(value %in% choices))
    stop_arg(arg, "must be one of %s.", paste(sprintf('"%s"', choices), collapse = ", "))
  value
}

check_count <- function(value, arg, min = 1, max = .Machine$integer.max) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value != round(value))
    stop_arg(arg, "must be one whole number.")
  if (value < min || value > max)
    stop_arg(arg, "must lie in %s..%s (got %s).", format(min), format(max), format(value))
  as.integer(value)
}

# Reports where the first non-finite values are.
check_finite <- function(x, arg) {
  # integers can only be missing: a cheap look first, the positions only when something is wrong
  if (is.integer(x) && !anyNA(x)) return(invisible())
  bad <- which(!is.finite(x), arr.ind = TRUE)
  if (length(bad) == 0L) return(invisible())
  if (is.null(dim(bad))) bad <- cbind(bad, 1L)
  where <- paste(sprintf("[%d, %d]", bad[seq_len(min(3L, nrow(bad))), 1],
                         bad[seq_len(min(3L, nrow(bad))), 2]), collapse = ", ")
  stop_arg(arg, "holds %d missing or non-finite value%s (first at %s); remove or impute them first (missing = \"impute\" fills missing values).",
           nrow(bad), if (nrow(bad) > 1L) "s" else "", where)
}

# Predictors as a numeric matrix (samples in rows) with per-column category counts. Factor
# columns of a data frame become their codes 1..k (k at most 32). threads: of the pass that
# checks raw codes. keepMissing (missing = "learn"): missing calls stay missing, as the
# missing code 3 of raw genotype codes (a numeric matrix holding NA becomes them); they may
# stand in SNP columns only.
predictor_matrix <- function(x, arg, levels = NULL, threads = 1L, keepMissing = FALSE) {
  # a fileset's SNPs read from the .bed in place (fileset_training()): SNP columns, no values
  if (inherits(x, "filesetColumns")) {
    if (ncol(x) == 0L) stop_arg(arg, "has no columns.")
    return(list(x = x, catCount = rep(1L, ncol(x)), levels = vector("list", ncol(x)),
                keepMissing = keepMissing))
  }
  if (is.data.frame(x)) return(frame_predictors(x, arg, levels, keepMissing))
  matrix_predictors(x, arg, threads, keepMissing)
}

# A data frame's predictors (predictor_matrix()): factor and text columns as their codes.
frame_predictors <- function(x, arg, levels, keepMissing) {
  if (ncol(x) == 0L) stop_arg(arg, "has no columns.")
  if (keepMissing && anyNA(x)) refuse_kept_missing(arg, "a data frame")
  if (!is.null(levels) && ncol(x) != length(levels))
    stop_arg(arg, "has %d columns but the forest was grown on %d.", ncol(x), length(levels))
  catCount <- integer(ncol(x))
  colLevels <- vector("list", ncol(x))
  out <- matrix(0, nrow(x), ncol(x), dimnames = list(rownames(x), names(x)))
  for (j in seq_along(x)) {
    column <- x[[j]]
    name <- names(x)[j]
    if (is.character(column)) column <- factor(column)   # text is categorical
    if (is.factor(column)) {
      known <- if (is.null(levels)) levels(column) else levels[[j]]
      if (is.null(known))
        stop_arg(arg, "column '%s' is a factor but was numeric in training.", name)
      if (length(known) > 32L)
        stop_arg(arg, "column '%s' has %d levels; at most 32 are allowed.", name, length(known))
      codes <- match(as.character(column), known)
      if (anyNA(codes[!is.na(column)]))
        stop_arg(arg, "column '%s' has levels not seen in training: %s.", name,
                 paste(setdiff(unique(as.character(column[!is.na(column)])), known), collapse = ", "))
      out[, j] <- codes
      catCount[j] <- max(length(known), 2L)
      colLevels[j] <- list(known)
    } else if (is.numeric(column) || is.logical(column)) {
      if (!is.null(levels) && !is.null(levels[[j]]))
        stop_arg(arg, "column '%s' is numeric but was a factor in training.", name)
      out[, j] <- as.double(column)
      catCount[j] <- 1L
    } else {
      stop_arg(arg, "column '%s' is neither numeric nor a factor.", name)
    }
  }
  check_finite(out, arg)
  list(x = out, catCount = catCount, levels = colLevels)
}

# A matrix's (or a numeric vector's) predictors (predictor_matrix()).
matrix_predictors <- function(x, arg, threads, keepMissing) {
  if (is.vector(x) && is.numeric(x)) x <- matrix(x, ncol = 1L)
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x) || is.raw(x)))
    stop_arg(arg, "must be a numeric or raw matrix (one row per sample, one column per SNP) or a data frame.")
  if (ncol(x) == 0L) stop_arg(arg, "has no columns.")
  if (keepMissing && !is.raw(x) && anyNA(x)) {
    codes <- genotype_codes(x, threads, keepMissing = TRUE)
    if (is.null(codes)) refuse_kept_missing(arg, "a column that is no SNP (values other than 0, 1, 2)")
    dimnames(codes) <- dimnames(x)
    x <- codes
  }
  if (is.raw(x)) {
    if (is.null(genotype_codes(x, threads, keepMissing)))
      stop_arg(arg, "is a raw matrix, so it must hold genotype codes 0, 1, 2 only%s.",
               if (keepMissing) " (and the missing code 3)" else "")
    return(list(x = x, catCount = rep(1L, ncol(x)), levels = vector("list", ncol(x)), codes = x,
                keepMissing = keepMissing))
  }
  if (is.logical(x)) storage.mode(x) <- "integer"
  # integer genotypes stay integer (half the memory); they become doubles on the way in
  check_finite(x, arg)
  warn_genotype_like(x, arg)
  list(x = x, catCount = rep(1L, ncol(x)), levels = vector("list", ncol(x)),
       keepMissing = keepMissing)
}

# The error for missing values that missing = "learn" cannot keep (where: what holds them).
refuse_kept_missing <- function(arg, where)
  stop_arg(arg, "holds missing values in %s: missing = \"learn\" keeps missing calls of SNPs (genotype matrices of 0, 1, 2, raw codes, snpStats matrices, filesets) and of X-linked copies; impute the others first (missing = \"impute\" fills every missing value).",
           where)

# A numeric matrix that looks like genotypes (whole numbers, most columns 0/1/2) but holds
# other values in some columns (3, -1, a missing-value code): those columns are numbers, not
# SNPs, so the matrix is taken as covariates. Warns naming them; silent for 0..2 (genotypes,
# dosages) and for matrices that are not genotype-like.
warn_genotype_like <- function(x, arg) {
  if (length(x) == 0L) return(invisible())
  span <- range(x)
  if (span[1] >= 0 && span[2] <= 2) return(invisible())
  if (!is.integer(x) && any(x != round(x))) return(invisible())
  outside <- colSums(x < 0 | x > 2) > 0
  if (sum(outside) > sum(!outside)) return(invisible())
  names <- variable_names(x)[outside]
  values <- sort(unique(x[, outside, drop = FALSE][x[, outside, drop = FALSE] < 0 |
                                                   x[, outside, drop = FALSE] > 2]))
  one <- length(names) == 1L
  warning(sprintf("`%s` looks like genotypes but %d column%s (%s%s) hold%s values outside 0/1/2 (%s): %s, not %s.",
                  arg, length(names), if (one) "" else "s",
                  paste(utils::head(names, 5), collapse = ", "), if (length(names) > 5) ", ..." else "",
                  if (one) "s" else "", paste(utils::head(values, 5), collapse = ", "),
                  if (one) "it is taken as a numeric covariate" else "they are taken as numeric covariates",
                  if (one) "a SNP" else "SNPs"), call. = FALSE)
}

# X-linked SNPs: a list of two allele-copy matrices of equal shape (samples x SNPs), kept as
# given (pair_rows() lays them out as the library's double pair matrix, packed_pairs() as codes).
# threads: of the pass that finds copies holding only 0 and 1 (the others are checked here).
pair_matrix <- function(xLinked, n, arg, sampleNames = NULL, threads = 1L, keepMissing = FALSE) {
  if (is.null(xLinked))
    return(list(copies = NULL, count = 0L, n = n, names = character(0), named = FALSE))
  if (!is.list(xLinked) || length(xLinked) != 2L)
    stop_arg(arg, "must be a list of two allele-copy matrices (samples x X-linked SNPs).")
  copies <- lapply(xLinked, function(m) {
    if (is.data.frame(m)) m <- as.matrix(m)
    if (is.vector(m) && (is.numeric(m) || is.raw(m))) m <- matrix(m, ncol = 1L)
    if (!is.matrix(m) || !(is.numeric(m) || is.logical(m) || is.raw(m)))
      stop_arg(arg, "must hold two numeric or raw matrices.")
    if (is.logical(m)) storage.mode(m) <- "integer"
    m
  })
  if (!identical(dim(copies[[1]]), dim(copies[[2]])))
    stop_arg(arg, "holds matrices of different shapes (%s and %s).",
             paste(dim(copies[[1]]), collapse = " x "), paste(dim(copies[[2]]), collapse = " x "))
  if (nrow(copies[[1]]) != n)
    stop_arg(arg, "has %d rows but there are %d samples.", nrow(copies[[1]]), n)
  names1 <- colnames(copies[[1]]); names2 <- colnames(copies[[2]])
  if (!is.null(names1) && !is.null(names2) && !identical(names1, names2))
    stop_arg(arg, "holds allele copies of different SNPs: the column names of its two matrices differ.")
  for (copy in 1:2) {
    rows <- rownames(copies[[copy]])
    if (!is.null(sampleNames) && !is.null(rows) && !identical(rows, sampleNames))
      stop_arg(arg, "has other samples (row names) than the genotype matrix in its matrix %d.", copy)
    if (.Call(C_quorvelOnlyCopies, copies[[copy]], as.integer(threads))) next
    if (is.raw(copies[[copy]])) {
      if (is.null(genotype_codes(copies[[copy]], keepMissing = keepMissing)))
        stop_arg(arg, "holds a raw matrix %d, so it must hold allele copies 0, 1, 2 only.", copy)
    } else if (!keepMissing) {
      check_finite(copies[[copy]], sprintf("%s[[%d]]", arg, copy))
    }
    # each copy is one allele: present (1) or not (0); missing = "learn" keeps missing copies
    m <- copies[[copy]]
    if (is.integer(m) && length(m) && !anyNA(m) && min(m) >= 0L && max(m) <= 1L) next
    # raw copies hold codes 0..2 (checked above): a 2 is all that can be out of place, looked
    # for a block of columns at a time (no numeric copy of the matrix)
    if (is.raw(m) && !keepMissing && !any_raw_above_one(m)) next
    bad <- which(m != 0 & m != 1 & (!keepMissing | !is.raw(m) | m != 3), arr.ind = TRUE)
    if (length(bad)) {
      if (is.null(dim(bad))) bad <- cbind(bad, 1L)
      j <- bad[1, 2]
      snp <- if (is.null(colnames(copies[[copy]]))) sprintf("%d", j)
             else sprintf("'%s'", colnames(copies[[copy]])[j])
      stop_arg(arg, "holds allele copies other than 0 and 1 in its matrix %d (%d value%s, first %s in column %s); each copy is one allele, present (1) or not (0).",
               copy, nrow(bad), if (nrow(bad) > 1) "s" else "",
               format(as.integer(copies[[copy]][bad[1, 1], j])), snp)
    }
  }
  snps <- ncol(copies[[1]])
  names <- if (is.null(names1)) names2 else names1
  named <- !is.null(names)
  if (!named) names <- if (snps) sprintf("X%d", seq_len(snps)) else character(0)
  list(copies = copies, count = snps, n = n, names = names, named = named,
       keepMissing = keepMissing)
}

# TRUE when some value of a raw matrix exceeds 1.
any_raw_above_one <- function(m) {
  for (start in seq_len(ceiling(ncol(m) / 1000)) * 1000L - 999L)
    if (any(m[, start:min(ncol(m), start + 999L), drop = FALSE] > as.raw(1L))) return(TRUE)
  FALSE
}

# The pair matrix of the double-valued routines: two rows per X-linked SNP, one column per sample.
pair_rows <- function(pairs) {
  out <- matrix(0, 2L * pairs$count, pairs$n)
  if (pairs$count) {
    as_double <- function(m) if (is.raw(m)) matrix(as.integer(m), nrow(m)) else m
    out[seq_len(pairs$count) * 2L - 1L, ] <- t(as_double(pairs$copies[[1]]))
    out[seq_len(pairs$count) * 2L, ] <- t(as_double(pairs$copies[[2]]))
  }
  out
}

# Genotype codes (a raw matrix of 0, 1, 2) of a numeric or raw matrix, or NULL when some value
# is none of them (the double-valued routines then take it). threads: of the pass over x.
# With keepMissing a missing value (NA, NaN, a raw 3) is the missing code 3.
genotype_codes <- function(x, threads = 1L, keepMissing = FALSE)
  .Call(C_quorvelGenotypeCodes, x, as.integer(threads), keepMissing)

# The codes of prepared predictors (checked already when they came as raw codes).
prepared_codes <- function(prep, threads = 1L)
  if (is.null(prep$codes)) genotype_codes(prep$x, threads) else prep$codes

# The X-linked pairs as codes, a byte per sample and SNP, or NULL when some copy is not 0, 1, 2
# (a missing copy, with pairs$keepMissing, is the missing code 3).
packed_pairs <- function(pairs, threads = 1L) {
  if (pairs$count == 0L) return(raw(0))
  .Call(C_quorvelPackPairs, pairs$copies[[1]], pairs$copies[[2]], as.integer(threads),
        isTRUE(pairs$keepMissing))
}

variable_names <- function(x, prefix = "V") {
  names <- colnames(x)
  if (is.null(names)) names <- sprintf("%s%d", prefix, seq_len(ncol(x)))
  names
}

# New samples must hold the training variables: as many columns and, when both are named, the
# same names in the same order. reference names the training data in messages.
check_same_variables <- function(x, variables, named, arg, reference) {
  if (ncol(x) != length(variables))
    stop_arg(arg, "has %d columns but %s has %d.", ncol(x), reference, length(variables))
  if (named && !is.null(colnames(x)) && !identical(colnames(x), variables)) {
    other <- setdiff(colnames(x), variables)
    stop_arg(arg, "has other variables than %s (%s).", reference,
             if (length(other)) paste("columns", paste(utils::head(other, 3), collapse = ", "))
             else "the same columns in another order")
  }
}

# Predictors (samples in rows, no missing values) as the doubles the library reads: one
# sample's values contiguous, transposed in one pass without an intermediate copy.
sample_major <- function(x) .Call(C_quorvelTransposeToDouble, x)

names2 <- function(x) if (is.null(names(x))) character(length(x)) else names(x)

# A per-class (or per-stratum) vector in the order of levels: by its names when it has them
# (every one a level, each level once), by position otherwise. what: the plural ("classes").
match_names <- function(value, levels, arg, what) {
  if (is.null(names(value))) return(value)
  given <- names(value)
  if (any(!nzchar(given) | is.na(given)))
    stop_arg(arg, "names some values but not all; name every value or none.")
  unknown <- setdiff(given, levels)
  if (length(unknown))
    stop_arg(arg, "names %s that do not exist (the %s are %s).", paste(unknown, collapse = ", "),
             what, paste(levels, collapse = ", "))
  if (anyDuplicated(given) || length(given) != length(levels))
    stop_arg(arg, "must name each of the %d %s once (%s).", length(levels), what,
             paste(levels, collapse = ", "))
  value[levels]
}

# Missing values of a matrix or data frame filled with each column's most frequent observed
# value (ties: the smallest; for a factor, the first level among the most frequent), the rule
# readPlink(missing = "impute") applies to genotypes. Returns x unchanged when nothing is
# missing; says how many values were filled.
impute_missing <- function(x, arg) {
  if (is.null(x) || is.raw(x) || !anyNA(x)) return(x)
  fill <- function(v, name) {
    observed <- v[!is.na(v)]
    if (!length(observed))
      stop_arg(arg, "column %s has no observed value to impute from.", name)
    values <- if (is.factor(observed)) levels(droplevels(observed)) else sort(unique(observed))
    mode <- values[which.max(tabulate(match(as.character(observed), as.character(values)),
                                      length(values)))]
    v[is.na(v)] <- if (is.factor(v)) mode else as.vector(mode, mode(v))
    v
  }
  filled <- 0
  columns <- 0
  label <- function(j) if (is.null(colnames(x))) as.character(j) else sprintf("'%s'", colnames(x)[j])
  if (is.data.frame(x)) {
    for (j in seq_along(x)) {
      missing <- sum(is.na(x[[j]]))
      if (!missing) next
      x[[j]] <- fill(x[[j]], label(j))
      filled <- filled + missing
      columns <- columns + 1
    }
  } else if (is.matrix(x)) {
    # a block of columns at a time, so that the missing-value map stays small
    for (start in seq(1L, ncol(x), by = 1000L)) {
      block <- start:min(ncol(x), start + 999L)
      counts <- colSums(is.na(x[, block, drop = FALSE]))
      for (j in block[counts > 0]) {
        x[, j] <- fill(x[, j], label(j))
        columns <- columns + 1
      }
      filled <- filled + sum(counts)
    }
  } else {
    return(x)
  }
  message(sprintf("`%s`: %d missing value%s imputed in %d column%s (each column's most frequent value).",
                  arg, filled, if (filled > 1) "s" else "", columns, if (columns > 1) "s" else ""))
  x
}

# Named arguments of a call given by an abbreviation of their name (R would match `tree = 50`
# to `trees` without a word): an error naming the full name.
refuse_partial_names <- function(call, fun, name) {
  given <- names(call)[-1L]
  given <- given[!is.na(given) & nzchar(given)]
  known <- setdiff(names(formals(fun)), "...")
  short <- setdiff(given, known)
  full <- known[pmatch(short, known, duplicates.ok = TRUE)]
  if (any(!is.na(full))) {
    k <- which(!is.na(full))[1]
    stop_arg(short[k], "is not an argument of %s(); write it in full: `%s`.", name, full[k])
  }
}

# The response and the predictors of a formula over a data frame. The predictors are the
# model frame of the formula's terms without the response (so `y ~ . - batch` leaves batch
# out and `log(age)` is a column); the terms, kept in the fit, make the same frame of new data.
formula_inputs <- function(formula, data) {
  # the columns `.` alone brings in are folded into a placeholder per run (R/formula-runs.R)
  runs <- dot_runs(formula, data)
  whole <- data
  if (!is.null(runs)) {
    placeholders <- run_names(length(runs), names(data))
    data <- runs_folded(data, runs, placeholders)
  }
  terms <- stats::terms(formula, data = data)
  if (!attr(terms, "response"))
    stop_arg("x", "is a formula without a response; write it as response ~ predictors.")
  labels <- attr(terms, "term.labels")
  if (length(labels) == 0L) stop_arg("x", "is a formula without predictors.")
  if (any(attr(terms, "order") > 1L))
    stop_arg("x", "holds interactions (%s); a forest finds interactions itself: give the variables alone.",
             paste(labels[attr(terms, "order") > 1L], collapse = ", "))
  env <- environment(formula)
  y <- eval(attr(terms, "variables")[[attr(terms, "response") + 1L]], data, env)
  # the terms of the predictors alone: variables the formula drops (`- batch`) are not needed
  # in new data
  predictors <- stats::delete.response(terms)
  if (length(attr(predictors, "variables")) - 1L > length(labels))
    predictors <- stats::delete.response(stats::terms(stats::reformulate(labels, env = env)))
  frame <- stats::model.frame(predictors, data = data, na.action = stats::na.pass)
  terms <- attr(frame, "terms")   # with the variables' prediction calls (poly(), scale(), ...)
  attr(frame, "terms") <- NULL
  if (!is.null(runs)) {
    frame <- runs_unfolded(frame, runs, placeholders, whole)
    attr(terms, "snpRuns") <- runs
    attr(terms, "snpRunNames") <- placeholders
  }
  list(x = frame, y = y, terms = terms)
}

# New data of a forest grown from a formula: the model frame of its terms (a data frame, or a
# matrix with named columns), with the variables it lacks named in the error.
formula_frame <- function(terms, newdata, arg) {
  if (is.matrix(newdata)) newdata <- as.data.frame(newdata, stringsAsFactors = FALSE)
  if (!is.null(attr(terms, "snpRuns"))) return(runs_frame(terms, newdata, arg))
  absent <- setdiff(all.vars(terms), names(newdata))
  if (length(absent))
    stop_arg(arg, "lacks the forest's variables %s.", paste(utils::head(absent, 3), collapse = ", "))
  frame <- stats::model.frame(terms, data = newdata, na.action = stats::na.pass)
  attr(frame, "terms") <- NULL
  frame
}

# New samples' columns in the order of the training variables: matched by name when both are
# named (reordered; extra columns left out), by position otherwise (checked later by count).
# reference names the training data in messages ("the forest", "`x`").
match_columns <- function(x, variables, named, arg, reference) {
  given <- colnames(x)
  if (!named || is.null(given) || identical(given, variables)) return(x)
  repeated <- intersect(unique(given[duplicated(given)]), variables)
  if (length(repeated))
    stop_arg(arg, "holds the column%s %s more than once.", if (length(repeated) > 1) "s" else "",
             paste(utils::head(repeated, 3), collapse = ", "))
  absent <- setdiff(variables, given)
  if (length(absent))
    stop_arg(arg, "lacks %d of %s variables: %s%s.", length(absent), reference,
             paste(utils::head(absent, 3), collapse = ", "),
             if (length(absent) > 3) sprintf(" and %d more", length(absent) - 3) else "")
  x[, match(variables, given), drop = FALSE]
}

# X-linked SNPs as allele counts beside the other predictors: copy 1 + copy 2 (0, 1 or 2; a
# male's two equal copies count 0 or 2), columns named by SNP after those of x, in x's kind
# (raw codes stay raw, a data frame gains columns). Returns x and the counted SNPs' names.
with_xlinked_counts <- function(x, xLinked, arg, keepMissing = FALSE) {
  if (is.vector(x) && is.numeric(x)) x <- matrix(x, ncol = 1L)
  pairs <- pair_matrix(xLinked, NROW(x), arg, rownames(x), keepMissing = keepMissing)
  if (pairs$count == 0L) return(list(x = x, names = character(0), named = pairs$named))
  as_int <- function(m) if (is.raw(m)) matrix(as.integer(m), nrow(m)) else m
  counts <- as_int(pairs$copies[[1]]) + as_int(pairs$copies[[2]])
  # missing = "learn": a count with a copy missing is missing (raw codes: the missing code)
  if (keepMissing) {
    lost <- function(m) if (is.raw(m)) m == as.raw(3L) else is.na(m)
    counts[lost(pairs$copies[[1]]) | lost(pairs$copies[[2]])] <- if (is.raw(x)) 3L else NA
  }
  dimnames(counts) <- list(rownames(x), pairs$names)
  if (any(pairs$names %in% colnames(x)))
    stop_arg(arg, "names SNPs that are columns of the genotypes too (%s).",
             paste(utils::head(intersect(pairs$names, colnames(x)), 3), collapse = ", "))
  x <- if (is.data.frame(x)) cbind(x, as.data.frame(counts, optional = TRUE))
       else if (is.raw(x)) cbind(x, `storage.mode<-`(counts, "raw"))
       else cbind(x, counts)
  list(x = x, names = pairs$names, named = pairs$named)
}

# Each column's most frequent value among the training samples (ties: the smallest; a factor
# column's most frequent level code), the values predict(missing = "impute") fills in. SNP
# columns are counted in native code; other columns here.
column_modes <- function(x, threads = 1L) {
  modes <- as.double(.Call(C_quorvelColumnModes, x, as.integer(threads)))
  for (j in which(is.na(modes))) {
    v <- x[, j]
    values <- sort(unique(v))
    modes[j] <- values[which.max(tabulate(match(v, values), length(values)))]
  }
  modes
}

# The training values kept in the fit for imputing new samples: the modes of the predictors
# and, with X-linked pairs, of each copy (counted on threads threads).
training_modes <- function(prep, pairs, threads = 1L) {
  list(x = if (inherits(prep$x, "filesetColumns")) prep$x$modes
           else if (inherits(prep$x, "frameColumns")) frame_modes(prep$x, threads)
           else column_modes(prep$x, threads),
       xLinked = if (pairs$count) lapply(pairs$copies, column_modes, threads))
}

# Missing values of new samples filled with the training data's values (one per column, in
# column order; levels: the training levels of factor columns). Says how many it filled.
impute_with <- function(x, values, levels, arg) {
  if (is.null(x) || is.raw(x) || !anyNA(x)) return(x)
  filled <- 0
  columns <- 0
  if (is.data.frame(x)) {
    for (j in seq_along(x)) {
      lost <- is.na(x[[j]])
      if (!any(lost)) next
      column <- x[[j]]
      if (is.factor(column) || is.character(column)) {
        column <- as.character(column)
        column[lost] <- levels[[j]][values[j]]
      } else {
        column[lost] <- values[j]
      }
      x[[j]] <- column
      filled <- filled + sum(lost)
      columns <- columns + 1
    }
  } else {
    for (start in seq(1L, ncol(x), by = 1000L)) {
      block <- start:min(ncol(x), start + 999L)
      counts <- colSums(is.na(x[, block, drop = FALSE]))
      for (j in block[counts > 0]) {
        x[is.na(x[, j]), j] <- if (is.integer(x)) as.integer(values[j]) else values[j]
        columns <- columns + 1
      }
      filled <- filled + sum(counts)
    }
  }
  message(sprintf("`%s`: %d missing value%s imputed in %d column%s (each column's most frequent value in the training data).",
                  arg, filled, if (filled > 1) "s" else "", columns, if (columns > 1) "s" else ""))
  x
}

# New samples as a forest's predictors: a formula's terms applied, the columns and X-linked
# SNPs matched to the training ones by name, X-linked SNPs counted as in training, and with
# missing = "impute" the gaps filled from the training values stored in the fit. Returns the
# prepared predictors and the X-linked pairs (none when counted).
new_samples <- function(object, newdata, xLinked, missing) {
  if (!is.null(object$terms) && (is.data.frame(newdata) || is.matrix(newdata)))
    newdata <- formula_frame(object$terms, newdata, "newdata")
  newdata <- match_columns(newdata, object$autoVariables, isTRUE(object$namedVariables),
                           "newdata", "the forest's")
  xNames <- object$xLinkedVariables
  if (!is.null(xLinked) && length(xNames) == 0L)
    stop_arg("xLinked", "is given, but the forest was grown without X-linked SNPs; leave it out.")
  if (is.list(xLinked) && length(xLinked) == 2L && !isFALSE(object$namedXLinked))
    xLinked <- lapply(xLinked, match_columns, xNames, TRUE, "xLinked", "the forest's X-linked")
  counted <- identical(object$xLinkedAs, "counts") && length(xNames) > 0L
  fill <- object$imputation
  if (missing == "impute" && is.null(fill)) {
    # a forest grown before fits kept their training values: the new samples' own
    newdata <- impute_missing(newdata, "newdata")
    if (is.list(xLinked)) xLinked <- lapply(xLinked, impute_missing, "xLinked")
  } else if (missing == "impute") {
    p <- length(object$autoVariables)
    newdata <- impute_with(newdata, fill$x[seq_len(p)], object$levels, "newdata")
    # a counted SNP's missing copy takes the copy of the training data's most frequent count
    copyValues <- if (counted) list(as.double(fill$x[p + seq_along(xNames)] >= 1),
                                    as.double(fill$x[p + seq_along(xNames)] == 2))
                  else fill$xLinked
    if (is.list(xLinked) && length(xLinked) == 2L && !is.null(copyValues))
      xLinked <- lapply(1:2, function(k) impute_with(xLinked[[k]], copyValues[[k]], NULL, "xLinked"))
  }
  levels <- object$levels
  variables <- object$autoVariables
  if (counted) {
    if (is.null(xLinked))
      stop_arg("xLinked", "must hold the %d X-linked SNPs the forest was grown on.", length(xNames))
    newdata <- with_xlinked_counts(newdata, xLinked, "xLinked", keepMissing = missing == "learn")$x
    levels <- c(levels, vector("list", length(xNames)))
    variables <- c(object$autoVariables, xNames)
    xLinked <- NULL
    xNames <- character(0)
  }
  keep <- missing == "learn"
  prep <- predictor_matrix(newdata, "newdata", levels = levels, keepMissing = keep)
  check_same_variables(prep$x, variables, isTRUE(object$namedVariables), "newdata", "the forest")
  pairs <- pair_matrix(xLinked, nrow(prep$x), "xLinked", rownames(prep$x), keepMissing = keep)
  if (length(pairs$names) != length(xNames))
    stop_arg("xLinked", "must hold the %d X-linked SNPs the forest was grown on.", length(xNames))
  list(prep = prep, pairs = pairs)
}
