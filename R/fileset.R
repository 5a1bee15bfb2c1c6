# A PLINK binary fileset as a handle: the .bim and .fam read, the .bed checked but not read.
# Subsets of samples and SNPs are views (index vectors into the files); the genotypes are read
# from the .bed by its path only when a forest is grown or samples are predicted, so a handle
# sent to another R process (a block on a cluster) carries the path and the tables, never
# genotypes.

plinkFileset <- function(prefix, phenotype = NULL, phenotypeColumn = NULL, covariates = NULL,
                         covariateNames = NULL) {
  files <- plink_files(prefix)
  bim <- read_bim(files[2])
  fam <- read_fam(files[3])
  check_bed_header(files[1], nrow(fam), nrow(bim))
  sampleIds <- if (anyDuplicated(fam$IID)) paste(fam$FID, fam$IID, sep = ":") else fam$IID
  structure(list(bed = normalizePath(files[1]), bedSize = file.size(files[1]),
                 bim = bim, fam = fam, sampleIds = sampleIds,
                 phenotype = read_phenotype(phenotype, phenotypeColumn, fam),
                 covariates = read_covariates(covariates, covariateNames, fam, sampleIds),
                 samples = seq_len(nrow(fam)), snps = seq_len(nrow(bim)), missing = "error"),
            class = "plinkFileset")
}

dim.plinkFileset <- function(x) c(length(x$samples), length(x$snps))

dimnames.plinkFileset <- function(x) list(x$sampleIds[x$samples], x$bim$snp[x$snps])

# A view of some samples (rows) and SNPs (columns): identifiers, positive indices or logical
# vectors, relative to the view x is, in the order given.
`[.plinkFileset` <- function(x, i, j, drop = FALSE) {
  if (!missing(i)) x$samples <- x$samples[view_rows(i, x$sampleIds[x$samples], "i")]
  if (!missing(j)) x$snps <- x$snps[view_rows(j, x$bim$snp[x$snps], "j")]
  x
}

# readPlink()'s selection, and negative indices (all but those) as R's `[` takes them.
view_rows <- function(which, ids, arg) {
  if (is.numeric(which) && length(which) && !anyNA(which) && all(which < 0)) {
    if (any(-which > length(ids) | which != round(which)))
      stop_arg(arg, "holds indices outside -%d..-1.", length(ids))
    which <- seq_along(ids)[which]
  }
  select_rows(which, ids, arg)
}

filesetSamples <- function(fileset) {
  check_fileset(fileset)
  fam <- fileset$fam[fileset$samples, , drop = FALSE]
  data.frame(id = fileset$sampleIds[fileset$samples], FID = fam$FID, IID = fam$IID,
             sex = factor(c("unknown", "male", "female")[fam$sex + 1L],
                          levels = c("male", "female", "unknown")),
             phenotype = fileset$phenotype[fileset$samples], stringsAsFactors = FALSE)
}

filesetSnps <- function(fileset) {
  check_fileset(fileset)
  bim <- fileset$bim[fileset$snps, , drop = FALSE]
  rownames(bim) <- NULL
  bim$xLinked <- bim$chromosome == 23L
  bim
}

print.plinkFileset <- function(x, ...) {
  d <- dim(x)
  isX <- x$bim$chromosome[x$snps] == 23L
  sex <- x$fam$sex[x$samples]
  cat(sprintf("PLINK fileset %s\n", sub("\\.bed$", "", x$bed)))
  cat(sprintf("  %s of %s samples (%d male, %d female, %d of unknown sex)\n",
              format(d[1], big.mark = ","), format(nrow(x$fam), big.mark = ","),
              sum(sex == 1L), sum(sex == 2L), sum(sex == 0L)))
  cat(sprintf("  %s of %s SNPs (%s X-linked, read as allele-copy pairs)\n",
              format(d[2], big.mark = ","), format(nrow(x$bim), big.mark = ","),
              format(sum(isX), big.mark = ",")))
  y <- x$phenotype[x$samples]
  cat("  phenotype: ")
  if (all(is.na(y))) cat("none\n")
  else if (is.factor(y)) cat(paste(sprintf("%s %d", levels(y), tabulate(y, nlevels(y))), collapse = ", "),
                             if (anyNA(y)) sprintf(", %d missing", sum(is.na(y))), "\n", sep = "")
  else cat(sprintf("numeric, mean %.4g%s\n", mean(y, na.rm = TRUE),
                   if (anyNA(y)) sprintf(", %d missing", sum(is.na(y))) else ""))
  if (!is.null(x$covariates))
    cat(sprintf("  covariates: %s\n", name_list(names(x$covariates))))
  cat(sprintf("  genotypes: %s in '%s', read from the file when a forest uses them\n",
              format_bytes(x$bedSize), basename(x$bed)))
  invisible(x)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "KB", "MB", "GB", "TB")
  k <- max(0L, min(length(units) - 1L, floor(log(max(bytes, 1), 1000))))
  if (k == 0L) sprintf("%.0f bytes", bytes) else sprintf("%.1f %s", bytes / 1000^k, units[k + 1L])
}

check_fileset <- function(fileset, arg = "fileset") {
  if (!inherits(fileset, "plinkFileset"))
    stop_arg(arg, "must be a fileset made by plinkFileset().")
  invisible(fileset)
}

# The view's file as it must be to be read: there, of the size plinkFileset() saw, its header
# right; and with X-linked SNPs in the view, every sample of known sex.
check_view_file <- function(fileset, arg) {
  if (!file.exists(fileset$bed))
    stop(sprintf("`%s`: '%s' does not exist (here: %s); a fileset is read by its path, which every R process growing or predicting from it must reach.",
                 arg, fileset$bed, Sys.info()[["nodename"]]), call. = FALSE)
  if (!identical(file.size(fileset$bed), fileset$bedSize))
    stop(sprintf("`%s`: '%s' has changed since plinkFileset() read its .bim and .fam; make the fileset again.",
                 arg, fileset$bed), call. = FALSE)
  check_bed_header(fileset$bed, nrow(fileset$fam), nrow(fileset$bim))
  isX <- fileset$bim$chromosome[fileset$snps] == 23L
  sex <- fileset$fam$sex[fileset$samples]
  if (any(isX) && any(sex == 0L)) {
    ids <- fileset$sampleIds[fileset$samples]
    unknown <- ids[sex == 0L]
    stop(sprintf("`%s`: %d sample%s of unknown sex (%s%s) cannot be read on the X chromosome; leave them out of the view (fileset[-which(...), ]) or set their sex in the .fam.",
                 arg, length(unknown), if (length(unknown) > 1) "s" else "",
                 paste(utils::head(unknown, 3), collapse = ", "),
                 if (length(unknown) > 3) ", ..." else ""), call. = FALSE)
  }
  invisible(fileset)
}

# The view's genotypes read from the .bed by its path as readPlink(as = "raw") reads them: the
# autosomal SNPs (chromosome other than 23) as a raw matrix of A1 counts, the X-linked ones as
# two allele-copy matrices (males hemizygous), every SNP kept. Missing calls are an error, or
# with missing = "impute" take readPlink()'s imputed value (the SNP's most frequent genotype,
# per sex on X). With missing = "keep" (prediction from a forest that kept its training
# values) missing calls stay code 3 and their counts per SNP are returned beside the matrices.
fileset_genotypes <- function(fileset, missing, arg) {
  check_view_file(fileset, arg)
  snps <- fileset$snps
  samples <- fileset$samples
  isX <- fileset$bim$chromosome[snps] == 23L
  sex <- fileset$fam$sex[samples]
  ids <- fileset$sampleIds[samples]
  read <- .Call(C_plinkReadView, fileset$bed, nrow(fileset$fam), as.integer(snps - 1L),
                as.integer(isX), as.integer(samples - 1L), as.integer(sex == 1L),
                missing == "impute", NULL)
  names(read) <- c("genotypes", "copy1", "copy2", "missing", "noCall", "tallies")
  snpIds <- fileset$bim$snp[snps]
  if (missing == "error") refuse_missing_calls(read$missing, snpIds, any(isX), arg)
  if (!missing %in% c("keep", "learn")) refuse_no_calls(read$noCall, isX, snpIds, arg)
  # out of the list first, so that naming the matrices copies nothing
  genotypes <- read$genotypes
  copy1 <- read$copy1
  copy2 <- read$copy2
  read$genotypes <- read$copy1 <- read$copy2 <- NULL
  dimnames(genotypes) <- list(ids, snpIds[!isX])
  xLinked <- NULL
  if (any(isX)) {
    dimnames(copy1) <- dimnames(copy2) <- list(ids, snpIds[isX])
    xLinked <- list(copy1, copy2)
  }
  list(genotypes = genotypes, xLinked = xLinked,
       missing = if (missing == "keep") list(x = read$missing[!isX], xLinked = read$missing[isX]))
}

# The training source of a fileset's view for growing from the .bed in place: what the engine
# reads through the mapped file instead of a byte per genotype, for both families. Returns
# list(x, xLinked):
#  - x: a "filesetColumns" object standing where a genotype matrix would (dim() and dimnames()
#    are the view's samples and autosomal SNPs, so nrow(), colnames() and the like work; it
#    holds no genotype): x$bed, the mapping's list (path, size, fileSamples, the 0-based file
#    SNP of each autosomal SNP, tables: four raw entries per SNP, the allele counts of PLINK's
#    codes 00, 01, 10, 11 as 2, the view's imputed genotype (0 where none is missing), 1, 0;
#    rows: the 0-based file sample of each sample, NULL for every sample of the file in order),
#    as the .Call() entries that map the .bed take it; x$modes, each autosomal SNP's most
#    frequent genotype after imputation (the fit's `imputation`, as column_modes() counts it
#    on the view's matrix); x$tallies, the view's count of each code per SNP (4 x SNPs).
#  - xLinked: the X-linked SNPs decoded as two allele-copy raw matrices (readPlink(as = "raw")'s
#    xLinked; a byte per sample and copy), or NULL.
# Missing calls: an error with missing = "error", imputed with "impute" (readPlink()'s most
# frequent genotype, per sex on X), with fileset_genotypes()'s messages. Counting the codes
# reads the .bed by pread (plinkReadView), never mapped.
# With counts (regression), the X-linked SNPs are decoded straight into their allele counts
# (copy 1 + copy 2, a byte per sample) and stand after the autosomal SNPs in x: x$counts (a raw
# matrix), their names in x$counted and dimnames(x), their modes after the SNPs' in x$modes;
# xLinked is then NULL.
fileset_training <- function(fileset, missing, arg = "x", counts = FALSE) {
  check_view_file(fileset, arg)
  isX <- fileset$bim$chromosome[fileset$snps] == 23L
  snps <- fileset$snps[!isX]
  samples <- fileset$samples
  fileSamples <- nrow(fileset$fam)
  snpIds <- fileset$bim$snp[fileset$snps]
  counted <- view_code_counts(fileset, snps)
  tallies <- counted[[6]]
  xLinked <- NULL
  lost <- integer(length(isX))
  noCall <- logical(length(isX))
  lost[!isX] <- counted[[4]]
  # genotypes 0, 1, 2 (codes 11, 10, 00) per SNP; a missing call with none of them has no call
  byCount <- rbind(tallies[4, ], tallies[3, ], tallies[1, ])
  noCall[!isX] <- counted[[4]] > 0L & colSums(byCount) == 0L
  if (any(isX)) {
    xRead <- .Call(C_plinkReadView, fileset$bed, fileSamples, as.integer(fileset$snps[isX] - 1L),
                   rep(1L, sum(isX)), as.integer(samples - 1L),
                   as.integer(fileset$fam$sex[samples] == 1L), missing == "impute",
                   if (counts) list(NULL, TRUE))
    lost[isX] <- xRead[[4]]
    noCall[isX] <- xRead[[5]]
    ids <- fileset$sampleIds[samples]
    xLinked <- if (counts) list(xRead[[2]]) else list(xRead[[2]], xRead[[3]])
    # out of the list first, so that naming the matrices copies nothing
    xRead[2:3] <- list(NULL)
    xRead <- NULL
    for (k in seq_along(xLinked)) dimnames(xLinked[[k]]) <- list(ids, snpIds[isX])
  }
  if (missing == "error") refuse_missing_calls(lost, snpIds, any(isX), arg)
  if (missing != "learn") refuse_no_calls(noCall, isX, snpIds, arg)
  # the imputed genotype: the most frequent, ties to fewer A1 alleles (the first maximum)
  fill <- max.col(t(byCount), ties.method = "first") - 1L
  missingCalls <- counted[[4]]
  if (missing != "impute") missingCalls[] <- 0L
  fill[missingCalls == 0L] <- 0L
  imputed <- byCount + rbind(fill == 0L, fill == 1L, fill == 2L) * rep(missingCalls, each = 3L)
  modes <- as.double(max.col(t(imputed), ties.method = "first") - 1L)
  # missing = "learn": PLINK's missing code read as the missing code 3, learned by the splits
  if (missing == "learn") fill[] <- 3L
  bed <- bed_mapping(fileset, snps, as.raw(rbind(rep(2L, length(snps)), fill, rep(1L, length(snps)),
                                                 rep(0L, length(snps)))))
  x <- structure(list(bed = bed, dimnames = list(fileset$sampleIds[samples], snpIds[!isX]),
                      modes = modes, tallies = tallies),
                 class = "filesetColumns")
  if (counts && any(isX)) {
    x$counts <- xLinked[[1]]
    if (missing == "learn") x$counts <- missing_count_code(x$counts)
    x$counted <- snpIds[isX]
    x$dimnames[[2]] <- c(x$dimnames[[2]], x$counted)
    x$modes <- c(x$modes, column_modes(x$counts))
    xLinked <- NULL
  }
  list(x = x, xLinked = xLinked)
}

# Regression's X-linked counts read with missing = "learn": a missing call's two missing copies
# add up past 2; the count is the missing code 3, which the forest's splits place.
missing_count_code <- function(counts) {
  counts[counts > as.raw(2L)] <- as.raw(3L)
  counts
}

# The count of each PLINK code per SNP of the view's samples (plinkReadView's list: [[4]] the
# missing calls, [[6]] the tallies, 4 x SNPs), the .bed read by pread, nothing decoded. snps:
# rows of the .bim.
view_code_counts <- function(fileset, snps)
  .Call(C_plinkReadView, fileset$bed, nrow(fileset$fam), as.integer(snps - 1L),
        integer(length(snps)), as.integer(fileset$samples - 1L),
        integer(length(fileset$samples)), NA, NULL)

# The mapping of a view's autosomal SNPs (rows of the .bim) as the .Call() entries that map
# the .bed take it: list(path, size, fileSamples, the 0-based file SNPs, tables (four raw
# entries per SNP: the values of PLINK's codes 00, 01, 10, 11), the 0-based file sample of each
# sample, NULL for every sample of the file in order).
bed_mapping <- function(fileset, snps, tables) {
  samples <- fileset$samples
  fileSamples <- nrow(fileset$fam)
  inOrder <- length(samples) == fileSamples && identical(samples, seq_len(fileSamples))
  list(fileset$bed, as.double(fileset$bedSize), fileSamples, as.integer(snps - 1L), tables,
       if (!inOrder) as.integer(samples - 1L))
}

dim.filesetColumns <- function(x) c(length(x$dimnames[[1]]), length(x$dimnames[[2]]))

dimnames.filesetColumns <- function(x) x$dimnames

# The error for SNPs whose missing calls have no call to be imputed from (noCall, per SNP of
# the view; isX: its X-linked ones).
refuse_no_calls <- function(noCall, isX, snpIds, arg) {
  if (!any(noCall)) return(invisible())
  stop(sprintf("`%s`: %d SNP%s ha%s no call to impute from among the view's samples%s (first: %s); leave %s out of the view (fileset[, -j]).",
               arg, sum(noCall), if (sum(noCall) > 1) "s" else "",
               if (sum(noCall) > 1) "ve" else "s",
               if (any(isX[noCall])) " (on X: among its males or females)" else "",
               snpIds[noCall][1], if (sum(noCall) > 1) "them" else "it"),
       call. = FALSE)
}

# Whether snpForest() grows from the fileset's .bed in place (fileset_training()) rather than
# from the view read into matrices (fileset_genotypes()): without covariates, classification
# with X-linked SNPs as pairs, and regression (X-linked SNPs as counts beside the .bed's SNPs);
# genotype codes on.
grows_in_place <- function(args) {
  y <- args$y
  xLinkedAs <- args$xLinkedAs
  getOption("quorvel.genotypeCodes", TRUE) && is.null(args$covariates) &&
    (is.numeric(y) || (is.factor(y) || is.character(y) || is.logical(y)) &&
       (length(xLinkedAs) != 1L || identical(xLinkedAs, "pairs")))
}

# The error for missing calls (per SNP of the view, its ids) where missing = "error".
refuse_missing_calls <- function(missing, snpIds, anyX, arg) {
  if (!any(missing > 0L)) return(invisible())
  bad <- which(missing > 0L)
  stop(sprintf("`%s`: %d genotypes are missing in %d SNPs (first: %s with %d%s); use missing = \"impute\" to fill them with each SNP's most frequent genotype.",
               arg, sum(missing[bad]), length(bad), snpIds[bad[1]], missing[bad[1]],
               if (anyX) ", heterozygous calls of males on X counting as missing" else ""),
       call. = FALSE)
}

# The phenotype of a fileset's view, as the response of a forest grown on it (an error where
# the fileset has none, or some of the view's samples lack it).
fileset_phenotype <- function(fileset) {
  y <- fileset$phenotype[fileset$samples]
  if (all(is.na(y)))
    stop_arg("y", "is needed: the fileset has no phenotype (give `y`, or a phenotype table to plinkFileset()).")
  if (anyNA(y))
    stop_arg("y", "is the fileset's phenotype, which %d of its samples lack; leave them out of the view (fileset[!is.na(filesetSamples(fileset)$phenotype), ]).",
             sum(is.na(y)))
  y
}

# snpForest() on a fileset: the phenotype from the fileset unless `y` is given, the genotypes
# read once, where the forest is grown, and the forest grown from them (fit_forest()). Blocks
# receive the fileset itself (its path), each reading the genotypes where it runs. args:
# snpForest()'s arguments; testMap: the alleles of a test set given as a reader's list.
fileset_forest <- function(args, call, testMap = NULL) {
  args <- fileset_arguments(args, testMap)
  if (!is.null(args$blocks)) {
    # only the path and the tables travel to the blocks
    return(fit_forest(args[c("x", "y", "xLinked", "xTest", "xLinkedTest", "yTest", "covariates",
                             "covariatesTest")], args, call))
  }
  if (!is.null(args$checkpoint))
    stop_arg("checkpoint", "saves blocks of trees as they are finished; give `blocks` too (for instance blocks = 100).")
  fileset <- args$x
  args <- fileset_read(args)
  # the genotypes are read: missing calls learned stay so, the others are imputed or refused
  args$missing <- if (identical(fileset$missing, "learn")) "learn" else "error"
  fit_forest(genotype_data(args, NULL, NULL), args, call)
}

# The arguments of a call on a fileset (args: x the fileset, y, xLinkedAs, covariates and a
# test fileset as xTest perhaps) with its samples read, once for the call: x the .bed's SNPs
# read in place where the forest grows so (grows_in_place(), fileset_training()), else the
# view read into matrices, with the X-linked SNPs as xLinked; a test fileset read into
# matrices, its SNPs that count the other allele than the training fileset's recoded.
fileset_read <- function(args) {
  fileset <- args$x
  read <- if (grows_in_place(args))
    fileset_training(fileset, fileset$missing, "x", counts = is.numeric(args$y))
          else fileset_genotypes(fileset, fileset$missing, "x")
  # (NULL kept as an element: `$` would match a longer name where one is missing)
  args["x"] <- list(if (is.null(read[["x"]])) read$genotypes else read[["x"]])
  args["xLinked"] <- list(read$xLinked)
  read <- NULL
  if (inherits(args$xTest, "plinkFileset")) {
    flip <- flipped_snps(allele_map(fileset$bim[fileset$snps, , drop = FALSE]),
                         allele_map(args$xTest$bim[args$xTest$snps, , drop = FALSE]), "xTest")
    test <- flipped_read(fileset_genotypes(args$xTest, args$xTest$missing, "xTest"), flip)
    args[c("xTest", "xLinkedTest")] <- list(test$genotypes, test$xLinked)
  }
  args
}

# snpForest()'s arguments for a fileset: the response and covariates the fileset (and a test
# fileset) carry unless others are given, the choice of missing = kept with the filesets (each
# reads by it), covariates imputed when asked, and a reader's list as the test set with its
# SNPs that count the fileset's other allele recoded, as the fileset's own matrices cannot say.
fileset_arguments <- function(args, testMap) {
  fileset <- args$x
  if (!is.null(args$xLinked))
    stop_arg("xLinked", "comes from the fileset (its chromosome 23 SNPs); leave it out.")
  if (is.null(args$y)) args$y <- fileset_phenotype(fileset)
  if (is.null(args$covariates) && !is.null(fileset$covariates))
    args$covariates <- fileset$covariates[fileset$samples, , drop = FALSE]
  if (inherits(args$xTest, "plinkFileset") && is.null(args$covariatesTest) && !is.null(args$xTest$covariates))
    args$covariatesTest <- args$xTest$covariates[args$xTest$samples, , drop = FALSE]
  missing <- check_choice(args$missing, c("error", "impute", "learn"), "missing")
  if (missing != "error") fileset$missing <- missing
  if (missing == "impute") {
    for (arg in c("covariates", "covariatesTest"))
      if (is.data.frame(args[[arg]]) || is.matrix(args[[arg]]))
        args[[arg]] <- impute_missing(args[[arg]], arg)
  }
  args$x <- fileset
  if (inherits(args$xTest, "plinkFileset")) {
    if (!is.null(args$xLinkedTest))
      stop_arg("xLinkedTest", "comes from the fileset `xTest`; leave it out.")
    if (missing != "error") args$xTest$missing <- missing
  }
  if (!is.null(testMap)) {
    uncertainCalls <- check_choice(args$uncertainCalls, uncertain_choices, "uncertainCalls")
    snp <- snpstats_inputs(args$xTest, args$xLinkedTest, missing, "xTest", "xLinkedTest",
                           uncertainCalls)
    flip <- flipped_snps(allele_map(fileset$bim[fileset$snps, , drop = FALSE]), testMap, "xTest")
    args[c("xTest", "xLinkedTest")] <- list(flip_counts(snp$x, flip), flip_copies(snp$xLinked, flip))
  }
  args
}

# New samples from a fileset for a forest: the forest's SNPs picked from the fileset by name
# (the autosomal ones, then the X-linked ones, each in the forest's order) when the forest
# knows their names, then read as for growing.
fileset_newdata <- function(fileset, object, missing, flip = NULL) {
  fileset <- forest_view(fileset, object)
  fill <- object$imputation
  p <- length(object$autoVariables)
  xNames <- object$xLinkedVariables
  if (missing != "impute" || !kept_training_values(object))
    return(flipped_read(fileset_genotypes(fileset, missing, "newdata"), flip))
  # imputed from the training data's values kept in the fit, as predict() does for matrices
  read <- flipped_read(fileset_genotypes(fileset, "keep", "newdata"), flip)
  if (ncol(read$genotypes) != p || length(read$xLinked[[1]]) && ncol(read$xLinked[[1]]) != length(xNames))
    stop_arg("newdata", "holds %d autosomal and %d X-linked SNPs, but the forest was grown on %d and %d.",
             ncol(read$genotypes), NCOL(read$xLinked[[1]]), p, length(xNames))
  copyValues <- if (is.null(fill$xLinked))
    list(as.double(fill$x[p + seq_along(xNames)] >= 1), as.double(fill$x[p + seq_along(xNames)] == 2))
  else fill$xLinked
  filled <- c(0, 0)
  read$genotypes <- fill_from_training(read$genotypes, read$missing$x, fill$x[seq_len(p)])
  filled <- filled + attr(read$genotypes, "filled")
  attr(read$genotypes, "filled") <- NULL
  if (!is.null(read$xLinked))
    read$xLinked <- lapply(1:2, function(k) {
      copy <- fill_from_training(read$xLinked[[k]], read$missing$xLinked, copyValues[[k]])
      filled <<- filled + attr(copy, "filled")
      attr(copy, "filled") <- NULL
      copy
    })
  if (filled[1] > 0)
    message(sprintf("`newdata`: %d missing value%s imputed in %d column%s (each column's most frequent value in the training data).",
                    filled[1], if (filled[1] > 1) "s" else "", filled[2], if (filled[2] > 1) "s" else ""))
  read[c("genotypes", "xLinked")]
}

# The matrices read from a view with the SNPs of flip (flipped_snps()) counting the other
# allele.
flipped_read <- function(read, flip) {
  read$genotypes <- flip_counts(read$genotypes, flip)
  read$xLinked <- flip_copies(read$xLinked, flip)
  read
}

# Whether a fit kept the training values its new samples' missing calls take: one per
# autosomal variable, then per counted X-linked SNP (or the copies' own), then, in regression,
# per covariate.
kept_training_values <- function(object) {
  fill <- object$imputation
  covariates <- if (identical(object$type, "regression")) length(object$covariates$names) else 0L
  !is.null(fill) && length(fill$x) == length(object$autoVariables) +
    length(object$xLinkedVariables) * is.null(fill$xLinked) + covariates
}

# The fileset's view of the forest's SNPs (the autosomal ones, then the X-linked ones, each in
# the forest's order) when the forest knows their names; the view as it is otherwise.
forest_view <- function(fileset, object) {
  named <- isTRUE(object$namedVariables) &&
    (length(object$xLinkedVariables) == 0L || !isFALSE(object$namedXLinked))
  if (!named) return(fileset)
  wanted <- c(object$autoVariables, object$xLinkedVariables)
  ids <- fileset$bim$snp[fileset$snps]
  absent <- setdiff(wanted, ids)
  if (length(absent))
    stop_arg("newdata", "lacks %d of the forest's SNPs (first: %s).", length(absent), absent[1])
  if (!identical(ids, wanted)) fileset <- fileset[, wanted]
  fileset
}

# New samples from a fileset read in place by prediction: the forest's autosomal SNPs from the
# .bed (mapped for the call) through a table per SNP from PLINK's 2-bit codes to allele counts,
# a missing call taking the training data's value the fit kept; the X-linked SNPs decoded as
# for growing (a byte per sample: pairs packed for classification, allele counts for
# regression). Returns list(bed, pairs or counts, n, ids), or NULL where the view is read into
# matrices instead (fileset_newdata()): where predicts_in_place() says so, or where the view's
# SNPs are not the forest's.
fileset_source <- function(fileset, object, missing, flip = NULL) {
  regression <- identical(object$type, "regression")
  xNames <- object$xLinkedVariables
  p <- length(object$autoVariables)
  fill <- object$imputation
  if (!predicts_in_place(fileset, object, missing)) return(NULL)
  fileset <- forest_view(fileset, object)
  isX <- fileset$bim$chromosome[fileset$snps] == 23L
  if (sum(!isX) != p || sum(isX) != length(xNames)) return(NULL)
  # X-linked SNPs that count the other allele are recoded in the view's matrices
  flipped <- fileset$bim$snp[fileset$snps] %in% names(flip)[flip]
  if (any(flipped & isX)) return(NULL)
  check_view_file(fileset, "newdata")
  # the missing calls of the autosomal SNPs counted in the .bed; the X-linked SNPs read a byte
  # per sample (pairs packed, or regression's counts), missing copies filled from the training
  # values (missing = "impute"), then the autosomal SNPs' tables
  snps <- fileset$snps[!isX]
  samples <- fileset$samples
  fileSamples <- nrow(fileset$fam)
  counted <- view_code_counts(fileset, snps)[[4]]
  copyFill <- NULL
  if (length(xNames) && missing == "impute") {
    copyValues <- if (is.null(fill$xLinked))
      list(as.double(fill$x[p + seq_along(xNames)] >= 1), as.double(fill$x[p + seq_along(xNames)] == 2))
    else fill$xLinked
    copyFill <- as.double(rbind(copyValues[[1]], copyValues[[2]]))
  }
  xSnps <- fileset$snps[isX]
  xRead <- .Call(C_plinkReadView, fileset$bed, fileSamples, as.integer(xSnps - 1L),
                 rep(1L, length(xSnps)), as.integer(samples - 1L),
                 as.integer(fileset$fam$sex[samples] == 1L), FALSE, list(copyFill, regression))
  lost <- integer(length(isX))
  lost[!isX] <- counted
  lost[isX] <- xRead[[4]]
  if (missing == "error") refuse_missing_calls(lost, fileset$bim$snp[fileset$snps], any(isX), "newdata")
  # PLINK's codes 00, 01 (missing), 10, 11 as 2, the training value (or 0: none missing), 1, 0
  # (missing = "learn": the missing code 3, which the forest's splits place)
  imputed <- if (missing == "impute") ifelse(counted > 0L, fill$x[seq_len(p)], 0)
             else if (missing == "learn") rep(3, p) else numeric(p)
  # (the other way round for the SNPs that count the forest's other allele)
  other <- flipped[!isX]
  tables <- as.raw(rbind(ifelse(other, 0L, 2L), as.integer(imputed), 1L, ifelse(other, 2L, 0L)))
  # counted as the view's matrices count them: each copy's values and columns filled
  filled <- c(sum(counted), sum(counted > 0L)) + 2 * c(sum(xRead[[4]]), sum(xRead[[4]] > 0L))
  if (filled[1] > 0 && missing == "impute")
    message(sprintf("`newdata`: %d missing value%s imputed in %d column%s (each column's most frequent value in the training data).",
                    filled[1], if (filled[1] > 1) "s" else "", filled[2], if (filled[2] > 1) "s" else ""))
  bed <- bed_mapping(fileset, snps, tables)
  x <- if (length(xNames) == 0L) raw(0)
       else if (regression && missing == "learn") missing_count_code(xRead[[2]])
       else xRead[[2]]
  list(bed = bed, x = x, n = length(samples), p = p, xCount = length(xNames),
       ids = fileset$sampleIds[samples])
}

# Whether a forest predicts a fileset's samples from the .bed in place (fileset_source()), as
# far as the forest and the options say (the view's SNPs are checked there): not for forests
# with covariates, categorical columns or classification's X-linked counts, the column store
# switched off, no samples, or imputation without the training values.
predicts_in_place <- function(fileset, object, missing) {
  regression <- identical(object$type, "regression")
  getOption("quorvel.genotypeCodes", TRUE) && is.null(object$covariates) &&
    is.null(object$terms) && all(object$catCount == 1L) &&
    !(!regression && identical(object$xLinkedAs, "counts") && length(object$xLinkedVariables) > 0L) &&
    length(fileset$samples) > 0L && !is.null(object$forest) &&
    !(missing == "impute" && !kept_training_values(object))
}

# The missing calls (code 3) of the columns that have some, in a raw matrix of codes, set to the
# column's value; attribute "filled": the values and the columns filled.
fill_from_training <- function(x, missing, values) {
  filled <- c(0, 0)
  for (j in which(missing > 0L)) {
    lost <- x[, j] == as.raw(3L)
    x[lost, j] <- as.raw(values[j])
    filled <- filled + c(sum(lost), 1)
  }
  attr(x, "filled") <- filled
  x
}
