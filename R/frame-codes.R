# A data frame of SNP columns read the way a genotype matrix is: its columns that hold only
# 0, 1 and 2 become genotype codes, a byte each, made in chunks straight from the columns, and
# only its other columns (factors, numbers) become doubles. The general route makes a double
# of every value first (8 bytes a genotype), which at genome scale is most of the memory. The
# columns, their kinds and the store the library reads are the same on both routes, so the
# forest is too.

# The predictors of a classification forest's data frame as frameColumns (dim() and
# dimnames() as the frame's; the codes of the SNP columns, the doubles of the others and
# their column numbers), or NULL where the general route is taken: codes switched off, no SNP
# column, or other columns it would refuse (so that its messages stay the ones users see).
frame_codes <- function(x, arg, threads = 1L) {
  if (!getOption("quorvel.genotypeCodes", TRUE) || !getOption("quorvel.frameCodes", TRUE) ||
      ncol(x) == 0L)
    return(NULL)
  n <- nrow(x)
  plain <- which(plain_columns(x))
  if (!length(plain)) return(NULL)
  # every plain column that holds only 0, 1 and 2 as codes, straight from the columns
  made <- .Call(C_quorvelColumnCodes, .subset(x, plain), n, as.integer(threads))
  coded <- made[[2L]]
  if (!any(coded)) return(NULL)
  codes <- made[[1L]]
  dim(codes) <- c(n, sum(coded))
  other <- setdiff(seq_len(ncol(x)), plain[coded])
  values <- NULL
  catCount <- rep(1L, ncol(x))
  levels <- vector("list", ncol(x))
  if (length(other)) {
    rest <- tryCatch(predictor_matrix(x[other], arg), error = function(e) NULL)
    if (is.null(rest)) return(NULL)
    values <- unname(rest$x)
    catCount[other] <- rest$catCount
    levels[other] <- rest$levels
  }
  columns <- structure(list(codes = unname(codes), values = values, at = other, n = n,
                            dimnames = list(rownames(x), names(x))), class = "frameColumns")
  list(x = columns, catCount = catCount, levels = levels)
}

# Columns of plain numbers or logicals (no attributes, so no class or dimensions), one value
# per row: the candidates for SNP columns. Builtins over the columns, fast at half a million
# of them; a frame made by a formula marks the columns known to be such (attribute
# plainColumns: TRUE, or NA where not known).
plain_columns <- function(x) {
  known <- attr(x, "plainColumns")
  if (!is.logical(known) || length(known) != ncol(x)) known <- rep(NA, ncol(x))
  look <- which(is.na(known))
  if (!length(look)) return(known)
  columns <- .subset(x, look)
  known[look] <- (vapply(columns, is.numeric, NA) | vapply(columns, is.logical, NA)) &
    lengths(columns) == nrow(x) & lengths(lapply(columns, attributes)) == 0L
  known
}

# its shape and names are the frame's
dim.frameColumns <- function(x) c(x$n, length(x$dimnames[[2L]]))

dimnames.frameColumns <- function(x) x$dimnames

# The double matrix of frameColumns (for the routes that read doubles).
frame_doubles <- function(x) {
  out <- matrix(0, x$n, ncol(x), dimnames = x$dimnames)
  coded <- setdiff(seq_len(ncol(x)), x$at)
  if (length(coded)) {
    codes <- x$codes
    storage.mode(codes) <- "integer"
    out[, coded] <- codes
  }
  if (length(x$at)) out[, x$at] <- x$values
  out
}

# The training modes of frameColumns' columns, as column_modes() gives them of the doubles.
frame_modes <- function(x, threads = 1L) {
  modes <- numeric(ncol(x))
  coded <- setdiff(seq_len(ncol(x)), x$at)
  if (length(coded)) modes[coded] <- column_modes(x$codes, threads)
  if (length(x$at)) modes[x$at] <- column_modes(x$values, threads)
  modes
}
