# PLINK's sample tables beside a fileset: phenotype files (--pheno) and covariate files
# (--covar), each a line per sample, FID and IID first, with a header line starting "FID IID"
# or none (the columns then named by number, V3, V4, ...).

# A phenotype or covariate file as a data frame of text, FID and IID first.
read_plink_table <- function(file, arg) {
  if (is.na(file) || !utils::file_test("-f", file))
    stop_arg(arg, "names no file: '%s' does not exist or is a directory.", file)
  table <- tryCatch(
    utils::read.table(file, header = FALSE, colClasses = "character", comment.char = "",
                      quote = "", na.strings = character(0)),
    error = function(e) stop_arg(arg, "'%s' cannot be read as a table: %s", file, conditionMessage(e)))
  if (ncol(table) < 3L)
    stop_arg(arg, "'%s' has %d column%s; it needs FID, IID and at least one more.", file,
             ncol(table), if (ncol(table) == 1L) "" else "s")
  header <- identical(toupper(unname(unlist(table[1, 1:2]))), c("FID", "IID"))
  if (header) {
    names(table) <- c("FID", "IID", unlist(table[1, -(1:2)]))
    table <- table[-1, , drop = FALSE]
    if (anyDuplicated(names(table)))
      stop_arg(arg, "'%s' names a column twice in its header.", file)
  } else {
    names(table) <- c("FID", "IID", sprintf("V%d", seq_len(ncol(table))[-(1:2)]))
  }
  rownames(table) <- NULL
  table
}

# The columns of such a table that `column` selects: by name, or by number counting every
# column of the table (1 FID, 2 IID, 3 the first phenotype or covariate: --mpheno 2 is column
# 4); NULL selects the first after FID and IID (one = TRUE) or all of them.
table_columns <- function(table, column, arg, what, one = FALSE) {
  values <- setdiff(names(table), c("FID", "IID"))
  if (is.null(column)) return(if (one) values[1] else values)
  if (one && length(column) != 1L) stop_arg(arg, "must name one column.")
  if (is.numeric(column)) {
    if (anyNA(column) || any(column != round(column)) || any(column < 1 | column > ncol(table)))
      stop_arg(arg, "must number columns 1..%d of the %s table.", ncol(table), what)
    if (any(column <= 2))
      stop_arg(arg, "numbers the table's columns as plink does: 1 is FID and 2 IID, so the first %s is 3 (--mpheno 1) and the second 4.",
               what)
    return(names(table)[column])
  }
  if (!is.character(column) || anyNA(column))
    stop_arg(arg, "must give column names or numbers.")
  absent <- setdiff(column, values)
  if (length(absent))
    stop_arg(arg, "names no column of the %s table: %s (it has %s).", what,
             paste(utils::head(absent, 3), collapse = ", "), paste(utils::head(values, 8), collapse = ", "))
  column
}

# The covariates of the samples (fam: their .fam rows; ids: their names) from a covariate file
# or a data frame with FID, IID and the covariates, as snpForest(covariates = ) takes them: a
# data frame, a row per sample named by its id, a numeric column per covariate (covariateNames
# selects them, by name or by number as table_columns() counts). As plink reads --covar, -9
# and values that are not numbers are missing, as are NA and empty ones; samples are matched by
# IID (by FID and IID where an IID repeats), and those the file lacks are missing too, every
# case counted in a message.
read_covariates <- function(covariates, covariateNames, fam, ids) {
  if (is.null(covariates)) {
    if (!is.null(covariateNames))
      stop_arg("covariateNames", "selects columns of a covariate file; give the file as `covariates`.")
    return(NULL)
  }
  table <- covariates
  if (is.character(covariates) && length(covariates) == 1L)
    table <- read_plink_table(covariates, "covariates")
  if (!is.data.frame(table) || !all(c("FID", "IID") %in% names(table)))
    stop_arg("covariates", "must be a covariate file, or a data frame with columns FID, IID and the covariates.")
  columns <- table_columns(table, covariateNames, "covariateNames", "covariate")
  if (!length(columns)) stop_arg("covariates", "holds no covariate beside FID and IID.")
  byPair <- anyDuplicated(fam$IID) || anyDuplicated(table$IID)
  key <- if (byPair) paste(table$FID, table$IID) else as.character(table$IID)
  if (anyDuplicated(key))
    stop_arg("covariates", "holds the sample %s twice.", key[duplicated(key)][1])
  row <- match(if (byPair) paste(fam$FID, fam$IID) else fam$IID, key)
  out <- lapply(columns, function(name) {
    text <- trimws(as.character(table[[name]]))[row]
    suppressWarnings(as.numeric(text))
  })
  text <- lapply(columns, function(name) trimws(as.character(table[[name]]))[row])
  absent <- sum(is.na(row)) * length(columns)
  minus9 <- sum(vapply(out, function(v) sum(v %in% -9), numeric(1)))
  words <- sum(mapply(function(v, t) sum(is.na(v) & !is.na(t) & !(t %in% c("", "NA"))), out, text))
  given <- sum(vapply(text, function(t) sum((is.na(t) | t %in% c("", "NA")) & !is.na(row)), numeric(1)))
  out <- lapply(out, function(v) replace(v, v %in% -9, NA))
  counts <- c("coded -9" = minus9, "not numbers" = words, "given as NA or empty" = given,
              "of samples not in the covariate file" = absent)
  counts <- counts[counts > 0]
  if (length(counts))
    message(sprintf("%d covariate value%s %s missing: %s.", sum(counts),
                    if (sum(counts) > 1) "s" else "", if (sum(counts) > 1) "are" else "is",
                    paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
  data.frame(stats::setNames(out, columns), row.names = ids, check.names = FALSE)
}
