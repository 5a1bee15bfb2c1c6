# Reading PLINK binary filesets (.bed, .bim, .fam) into what snpForest() takes.

readPlink <- function(prefix, samples = NULL, snps = NULL, phenotype = NULL,
                      phenotypeColumn = NULL, missing = c("error", "impute"),
                      as = c("integer", "raw"), progress = interactive()) {
  missing <- check_choice(missing, c("error", "impute"), "missing")
  as <- check_choice(as, c("integer", "raw"), "as")
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix))
    stop_arg("prefix", "must be one file name (with or without .bed).")
  prefix <- sub("\\.(bed|bim|fam)$", "", prefix)
  files <- paste0(prefix, c(".bed", ".bim", ".fam"))
  for (f in files) {
    if (!file.exists(f)) stop(sprintf("'%s' does not exist.", f), call. = FALSE)
    if (!utils::file_test("-f", f)) stop(sprintf("'%s' is not a file (a directory?).", f), call. = FALSE)
  }

  bim <- read_bim(files[2])
  fam <- read_fam(files[3])
  check_bed_header(files[1], nrow(fam), nrow(bim))

  keepSamples <- select_rows(samples, fam$IID, "samples")
  keepSnps <- select_rows(snps, bim$snp, "snps")
  isX <- bim$chromosome[keepSnps] == 23L
  sex <- fam$sex[keepSamples]
  if (any(isX) && any(sex == 0L)) {
    unknown <- fam$IID[keepSamples][sex == 0L]
    stop(sprintf("%d sample%s of unknown sex (%s%s) cannot be read on the X chromosome; set their sex in '%s' or leave them out with `samples`.",
                 length(unknown), if (length(unknown) > 1) "s" else "",
                 paste(utils::head(unknown, 3), collapse = ", "),
                 if (length(unknown) > 3) ", ..." else "", files[3]), call. = FALSE)
  }

  read <- .Call(C_plinkReadBed, normalizePath(files[1]), nrow(fam),
                as.integer(keepSnps - 1L), as.integer(isX), as.integer(keepSamples - 1L),
                as.integer(sex == 1L), missing == "impute", isTRUE(progress), as == "raw")
  names(read) <- c("genotypes", "copy1", "copy2", "missing", "status", "failedSnp")
  snpIds <- bim$snp[keepSnps]
  if (read$status == 1L)
    stop(sprintf("'%s' is truncated: SNP %s (line %d of the .bim) could not be read.",
                 files[1], snpIds[read$failedSnp], keepSnps[read$failedSnp]), call. = FALSE)
  if (read$status == 2L)
    stop(sprintf("SNP %s has no observed genotype to impute from among the kept samples.",
                 snpIds[read$failedSnp]), call. = FALSE)
  if (missing == "error" && any(read$missing > 0L)) {
    bad <- which(read$missing > 0L)
    stop(sprintf("%d genotypes are missing in %d SNPs (first: %s with %d%s); use missing = \"impute\" to fill them with each SNP's most frequent genotype.",
                 sum(read$missing), length(bad), snpIds[bad[1]], read$missing[bad[1]],
                 if (any(isX)) ", heterozygous calls of males on X counting as missing" else ""),
         call. = FALSE)
  }

  # take the matrices out of the list first, so that naming them copies nothing
  ids <- fam$IID[keepSamples]
  genotypes <- read$genotypes
  copy1 <- read$copy1
  copy2 <- read$copy2
  read$genotypes <- read$copy1 <- read$copy2 <- NULL
  dimnames(genotypes) <- list(ids, snpIds[!isX])
  dimnames(copy1) <- list(ids, snpIds[isX])
  dimnames(copy2) <- list(ids, snpIds[isX])
  keptFam <- fam[keepSamples, , drop = FALSE]
  rownames(keptFam) <- NULL
  list(genotypes = genotypes,
       xLinked = if (any(isX)) list(copy1, copy2) else NULL,
       phenotype = read_phenotype(phenotype, phenotypeColumn, keptFam),
       sex = factor(c("unknown", "male", "female")[keptFam$sex + 1L],
                    levels = c("male", "female", "unknown")),
       samples = keptFam,
       snps = bim[keepSnps[!isX], , drop = FALSE],
       xSnps = bim[keepSnps[isX], , drop = FALSE],
       missing = setNames(read$missing, snpIds))
}

# Whitespace-separated fields of every line, with a clear error for a line of the wrong width.
split_lines <- function(file, fields) {
  lines <- readLines(file, warn = FALSE)
  parts <- strsplit(trimws(lines), "[ \t]+")
  widths <- lengths(parts)
  bad <- which(widths != fields)
  if (length(bad))
    stop(sprintf("'%s' line %d has %d field%s where %d are expected.", file, bad[1],
                 widths[bad[1]], if (widths[bad[1]] == 1) "" else "s", fields), call. = FALSE)
  if (length(lines) == 0L) stop(sprintf("'%s' is empty.", file), call. = FALSE)
  matrix(unlist(parts), ncol = fields, byrow = TRUE)
}

chromosome_codes <- function(codes, file) {
  code <- toupper(sub("^chr", "", codes, ignore.case = TRUE))
  named <- c(X = 23L, Y = 24L, XY = 25L, MT = 26L, M = 26L)
  out <- suppressWarnings(as.integer(code))
  out[code %in% names(named)] <- named[code[code %in% names(named)]]
  bad <- which(is.na(out) | out < 0L | out > 26L | !grepl("^[0-9]+$|^[A-Z]+$", code))
  if (length(bad))
    stop(sprintf("'%s' line %d has chromosome code '%s'; expected 1-26, X, Y, XY or MT.", file,
                 bad[1], codes[bad[1]]), call. = FALSE)
  out
}

read_bim <- function(file) {
  f <- split_lines(file, 6L)
  position <- suppressWarnings(as.numeric(f[, 4]))
  cm <- suppressWarnings(as.numeric(f[, 3]))
  bad <- which(is.na(position) | position != round(position) | is.na(cm))
  if (length(bad))
    stop(sprintf("'%s' line %d has a position '%s' or genetic distance '%s' that is not a number.",
                 file, bad[1], f[bad[1], 4], f[bad[1], 3]), call. = FALSE)
  dup <- which(duplicated(f[, 2]))
  if (length(dup))
    stop(sprintf("'%s' line %d repeats the SNP identifier '%s'.", file, dup[1], f[dup[1], 2]),
         call. = FALSE)
  data.frame(chromosome = chromosome_codes(f[, 1], file), snp = f[, 2], cM = cm,
             position = position, A1 = f[, 5], A2 = f[, 6], stringsAsFactors = FALSE)
}

read_fam <- function(file) {
  f <- split_lines(file, 6L)
  sex <- suppressWarnings(as.integer(f[, 5]))
  bad <- which(is.na(sex) | !(sex %in% 0:2) | !grepl("^[0-9]+$", f[, 5]))
  if (length(bad))
    stop(sprintf("'%s' line %d has sex code '%s'; expected 1 (male), 2 (female) or 0 (unknown).",
                 file, bad[1], f[bad[1], 5]), call. = FALSE)
  dup <- which(duplicated(paste(f[, 1], f[, 2])))
  if (length(dup))
    stop(sprintf("'%s' line %d repeats the sample '%s %s'.", file, dup[1], f[dup[1], 1],
                 f[dup[1], 2]), call. = FALSE)
  data.frame(FID = f[, 1], IID = f[, 2], father = f[, 3], mother = f[, 4], sex = sex,
             phenotype = f[, 6], stringsAsFactors = FALSE)
}

check_bed_header <- function(file, samples, snps) {
  con <- file(file, "rb")
  on.exit(close(con))
  magic <- readBin(con, "raw", 3L)
  if (length(magic) < 3L || magic[1] != as.raw(0x6c) || magic[2] != as.raw(0x1b))
    stop(sprintf("'%s' is not a PLINK .bed file (its first bytes are not 6c 1b).", file),
         call. = FALSE)
  if (magic[3] == as.raw(0x00))
    stop(sprintf("'%s' is in sample-major order; write it again in SNP-major order with plink --make-bed.",
                 file), call. = FALSE)
  if (magic[3] != as.raw(0x01))
    stop(sprintf("'%s' has an unknown mode byte %s.", file, format(magic[3])), call. = FALSE)
  expected <- 3 + snps * ceiling(samples / 4)
  size <- file.size(file)
  if (size != expected)
    stop(sprintf("'%s' has %.0f bytes, but %d SNPs (.bim) of %d samples (.fam) need %.0f%s.",
                 file, size, snps, samples, expected,
                 if (size < expected) ": it is truncated" else ""), call. = FALSE)
}

# Rows to keep: NULL for all, identifiers, positive indices or a logical vector.
select_rows <- function(which, ids, arg) {
  if (is.null(which)) return(seq_along(ids))
  if (is.character(which)) {
    index <- match(which, ids)
    if (anyNA(index))
      stop_arg(arg, "names %d identifier%s not in the fileset (first: %s).", sum(is.na(index)),
               if (sum(is.na(index)) > 1) "s" else "", which[is.na(index)][1])
  } else if (is.logical(which)) {
    if (length(which) != length(ids) || anyNA(which))
      stop_arg(arg, "as a logical vector must have %d values without NA.", length(ids))
    index <- which(which)
  } else if (is.numeric(which)) {
    if (anyNA(which) || any(which < 1 | which > length(ids) | which != round(which)))
      stop_arg(arg, "holds indices outside 1..%d.", length(ids))
    index <- as.integer(which)
  } else {
    stop_arg(arg, "must be identifiers, indices or a logical vector.")
  }
  if (anyDuplicated(index)) stop_arg(arg, "selects some rows twice.")
  if (length(index) == 0L) stop_arg(arg, "selects nothing.")
  sort(index)
}

# The phenotype of the kept samples: from the .fam, or from a table (a data frame or a file
# with a header) holding FID, IID and the phenotype. Codes -9 and 0 (and NA) are missing; a
# phenotype of 1s and 2s is a case/control factor.
read_phenotype <- function(phenotype, column, fam) {
  if (is.null(phenotype)) {
    values <- fam$phenotype
  } else {
    table <- phenotype
    if (is.character(phenotype) && length(phenotype) == 1L) {
      if (is.na(phenotype) || !utils::file_test("-f", phenotype))
        stop_arg("phenotype", "names no file: '%s' does not exist or is a directory.", phenotype)
      table <- utils::read.table(phenotype, header = TRUE, stringsAsFactors = FALSE)
    }
    if (!is.data.frame(table) || !all(c("FID", "IID") %in% names(table)))
      stop_arg("phenotype", "must be a data frame or file with columns FID, IID and the phenotype.")
    if (is.null(column)) column <- setdiff(names(table), c("FID", "IID"))[1]
    if (is.na(column) || !(column %in% names(table)))
      stop_arg("phenotypeColumn", "names no column of the phenotype table.")
    values <- table[[column]][match(paste(fam$FID, fam$IID), paste(table$FID, table$IID))]
  }
  if (is.factor(values)) values <- as.character(values)
  numeric <- suppressWarnings(as.numeric(values))
  if (is.character(values)) {
    # a phenotype in words (case/control, a subtype) is a factor of its words
    text <- trimws(values)
    text[text %in% c("-9", "0", "NA", "")] <- NA
    if (any(is.na(numeric) & !is.na(text))) return(factor(text))
  }
  numeric[numeric %in% c(-9, 0)] <- NA
  observed <- numeric[!is.na(numeric)]
  if (length(observed) && all(observed %in% c(1, 2)))
    return(factor(numeric, levels = c(1, 2), labels = c("control", "case")))
  numeric
}
