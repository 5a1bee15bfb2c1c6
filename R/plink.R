# Reading PLINK binary filesets (.bed, .bim, .fam) into what snpForest() takes.

readPlink <- function(prefix, samples = NULL, snps = NULL, phenotype = NULL,
                      phenotypeColumn = NULL, missing = c("error", "impute", "learn"),
                      as = c("integer", "raw", "snpStats"), minCallRate = 0, minMaf = 0,
                      progress = interactive(),
                      phenotypeCoding = c("auto", "1/2", "0/1", "quantitative"),
                      covariates = NULL, covariateNames = NULL) {
  refuse_partial_names(sys.call(), sys.function(), "readPlink")
  missing <- check_choice(missing, c("error", "impute", "learn"), "missing")
  phenotypeCoding <- check_choice(phenotypeCoding, c("auto", "1/2", "0/1", "quantitative"),
                                  "phenotypeCoding")
  as <- check_choice(as, c("integer", "raw", "snpStats"), "as")
  if (as == "snpStats" && !requireNamespace("snpStats", quietly = TRUE))
    stop_arg("as", "is \"snpStats\", which needs Bioconductor's snpStats package.")
  filters <- check_filters(minCallRate, minMaf)
  files <- plink_files(prefix)
  kept <- plink_selection(files, samples, snps)
  if (!inherits(progress, "progressor")) check_flag(progress, "progress")
  read <- read_bed_calls(files, kept, missing, as, progress)
  isX <- kept$isX
  drop <- dropped_snps(read, kept, files, missing, as, filters)

  # take the matrices out of the list first, so that naming them copies nothing
  ids <- kept$sampleIds[kept$samples]
  genotypes <- read$genotypes
  copy1 <- read$copy1
  copy2 <- read$copy2
  read$genotypes <- read$copy1 <- read$copy2 <- NULL
  if (any(drop[!isX])) genotypes <- genotypes[, !drop[!isX], drop = FALSE]
  if (any(drop[isX])) {
    copy1 <- copy1[, !drop[isX], drop = FALSE]
    copy2 <- copy2[, !drop[isX], drop = FALSE]
  }
  dimnames(genotypes) <- list(ids, read$snpIds[!isX & !drop])
  dimnames(copy1) <- list(ids, read$snpIds[isX & !drop])
  dimnames(copy2) <- list(ids, read$snpIds[isX & !drop])
  keptFam <- kept$fam[kept$samples, , drop = FALSE]
  rownames(keptFam) <- NULL
  xLinked <- if (any(isX & !drop)) list(copy1, copy2) else NULL
  if (as == "snpStats") {
    genotypes <- snpstats_genotypes(genotypes)
    if (!is.null(xLinked)) xLinked <- snpstats_xlinked(copy1, copy2, keptFam$sex == 2L)
  }
  list(genotypes = genotypes,
       xLinked = xLinked,
       phenotype = read_phenotype(phenotype, phenotypeColumn, keptFam, phenotypeCoding),
       covariates = read_covariates(covariates, covariateNames, keptFam, ids),
       sex = factor(c("unknown", "male", "female")[keptFam$sex + 1L],
                    levels = c("male", "female", "unknown")),
       samples = keptFam,
       snps = kept$bim[kept$snps[!isX & !drop], , drop = FALSE],
       xSnps = kept$bim[kept$snps[isX & !drop], , drop = FALSE],
       missing = setNames(read$missing, read$snpIds),
       callRate = setNames(read$callRate, read$snpIds),
       maf = setNames(read$maf, read$snpIds))
}

# readPlink()'s filters checked: c(minCallRate, minMaf).
check_filters <- function(minCallRate, minMaf) {
  for (limit in c("minCallRate", "minMaf")) {
    value <- get(limit)
    if (!is.numeric(value) || length(value) != 1L || is.na(value) || value < 0 ||
        value > if (limit == "minMaf") 0.5 else 1)
      stop_arg(limit, "must be one number in 0..%s.", if (limit == "minMaf") "0.5" else "1")
  }
  c(minCallRate, minMaf)
}

# The fileset's .bim and .fam, checked against its .bed, and the rows of each that readPlink()
# keeps: list(bim, fam, sampleIds, samples, snps, isX, sex), the last two of the kept rows.
# Samples are named by IID, or by FID:IID where one IID stands in several families.
plink_selection <- function(files, samples, snps) {
  bim <- read_bim(files[2])
  fam <- read_fam(files[3])
  check_bed_header(files[1], nrow(fam), nrow(bim))
  sampleIds <- if (anyDuplicated(fam$IID)) paste(fam$FID, fam$IID, sep = ":") else fam$IID
  keepSamples <- select_rows(samples, sampleIds, "samples", fam$IID)
  keepSnps <- select_rows(snps, bim$snp, "snps")
  isX <- bim$chromosome[keepSnps] == 23L
  sex <- fam$sex[keepSamples]
  if (any(isX) && any(sex == 0L)) {
    unknown <- sampleIds[keepSamples][sex == 0L]
    stop(sprintf("%d sample%s of unknown sex (%s%s) cannot be read on the X chromosome; set their sex in '%s' or leave them out with `samples`.",
                 length(unknown), if (length(unknown) > 1) "s" else "",
                 paste(utils::head(unknown, 3), collapse = ", "),
                 if (length(unknown) > 3) ", ..." else "", files[3]), call. = FALSE)
  }
  list(bim = bim, fam = fam, sampleIds = sampleIds, samples = keepSamples, snps = keepSnps,
       isX = isX, sex = sex)
}

# The kept samples' calls of the kept SNPs, read from the .bed (progress through progressr, as
# snpForest() reports it: the reader calls back with the SNPs read so far), with each SNP's
# call rate and minor allele frequency.
read_bed_calls <- function(files, kept, missing, as, progress) {
  count <- length(kept$snps)
  read <- with_progress_of(progress, count, function(p) {
    reported <- 0L
    show <- if (inherits(p, "progressor")) function(done) {
      p(amount = done - reported, message = sprintf("%d of %d SNPs read", done, count))
      reported <<- done
    } else FALSE
    .Call(C_plinkReadBed, normalizePath(files[1]), nrow(kept$fam),
          as.integer(kept$snps - 1L), as.integer(kept$isX), as.integer(kept$samples - 1L),
          as.integer(kept$sex == 1L), missing == "impute", show, as != "integer")
  })
  names(read) <- c("genotypes", "copy1", "copy2", "missing", "status", "failedSnp", "noCall",
                   "a1Frequency")
  read$snpIds <- kept$bim$snp[kept$snps]
  if (read$status == 1L)
    stop(sprintf("'%s' is truncated: SNP %s (line %d of the .bim) could not be read.",
                 files[1], read$snpIds[read$failedSnp], kept$snps[read$failedSnp]), call. = FALSE)
  read$callRate <- 1 - read$missing / length(kept$samples)
  read$maf <- pmin(read$a1Frequency, 1 - read$a1Frequency)
  read
}

# The SNPs readPlink() leaves out (TRUE), saying why, and what it did with the missing calls of
# the others: SNPs with no call in a group to impute from, or below the filters.
dropped_snps <- function(read, kept, files, missing, as, filters) {
  minCallRate <- filters[1]
  minMaf <- filters[2]
  isX <- kept$isX
  drop <- read$noCall | read$callRate < minCallRate | is.na(read$maf) | read$maf < minMaf
  # missing = "learn" keeps missing calls (NA, the raw code 3) for snpForest(missing = "learn")
  if (missing != "impute")
    drop <- drop & (read$callRate < minCallRate | (!is.na(read$maf) & read$maf < minMaf))
  # a SnpMatrix holds missing calls as they are
  if (missing == "error" && as != "snpStats" && any(read$missing[!drop] > 0L)) {
    bad <- which(read$missing > 0L & !drop)
    stop(sprintf("%d genotypes are missing in %d SNPs (first: %s with %d%s); use missing = \"impute\" to fill them with each SNP's most frequent genotype.",
                 sum(read$missing[bad]), length(bad), read$snpIds[bad[1]], read$missing[bad[1]],
                 if (any(isX)) ", heterozygous calls of males on X counting as missing" else ""),
         call. = FALSE)
  }
  noCall <- read$noCall
  if (any(noCall))
    warning(sprintf("%d SNP%s had no call to impute from among the kept samples%s and %s left out (first: %s).",
                    sum(noCall), if (sum(noCall) > 1) "s" else "",
                    if (any(isX[noCall])) " (on X: among the kept males or females)" else "",
                    if (sum(noCall) > 1) "are" else "is", read$snpIds[noCall][1]),
            call. = FALSE)
  filtered <- drop & !noCall
  if (any(filtered))
    message(sprintf("%d SNP%s left out by minCallRate = %s or minMaf = %s.", sum(filtered),
                    if (sum(filtered) > 1) "s" else "", format(minCallRate), format(minMaf)))
  if (all(drop)) stop("no SNP is left to read after the filters.", call. = FALSE)
  lost <- sum(as.double(read$missing[!drop]))
  if (lost > 0 && missing == "impute")
    report_imputed(lost, sum(read$missing[!drop] > 0L), any(isX & !drop),
                   male_x_hets(files[1], nrow(kept$fam), kept$snps[isX & !drop],
                               kept$samples[kept$sex == 1L]))
  if (lost > 0 && missing == "error")
    message(sprintf("%s missing genotype call%s kept as missing in the SnpMatrix.",
                    format(lost, big.mark = ",", scientific = FALSE), if (lost > 1) "s" else ""))
  drop
}

# Raw codes as snpStats' read.plink() codes them: allele B is allele.2, the .bim's A2, so a code
# counts A2 (1 none, 2 one, 3 two copies, 0 missing), 2 minus the A1 count; on X, males are
# haploid rows of 1 or 3 (diploid: the females).
snpstats_genotypes <- function(genotypes)
  methods::new("SnpMatrix", to_snpstats_codes(as.integer(genotypes), dim(genotypes),
                                              dimnames(genotypes)))

snpstats_xlinked <- function(copy1, copy2, diploid) {
  c1 <- as.integer(copy1); c2 <- as.integer(copy2)
  counts <- ifelse(c1 == 3L, 3L, c1 + c2)
  methods::new("XSnpMatrix", to_snpstats_codes(counts, dim(copy1), dimnames(copy1)),
               diploid = diploid)
}

# The heterozygous calls of the given males (rows of the .fam) in the given X-linked SNPs
# (rows of the .bim) of a .bed, which count as missing: its codes counted, nothing decoded.
male_x_hets <- function(bed, fileSamples, xSnps, males) {
  if (!length(xSnps) || !length(males)) return(0)
  tallies <- .Call(C_plinkReadView, normalizePath(bed), fileSamples, as.integer(xSnps - 1L),
                   integer(length(xSnps)), as.integer(males - 1L), integer(length(males)), NA, NULL)[[6]]
  sum(as.double(tallies[3, ]))   # PLINK's code 10, one copy of each allele
}

# Says how many calls readPlink() imputed in how many SNPs, a male's heterozygous calls on X
# (hets, among the lost) counted apart from the calls missing in the file.
report_imputed <- function(lost, snps, anyX, hets) {
  count <- function(k) format(k, big.mark = ",", scientific = FALSE)
  message(sprintf("%s %sgenotype call%s imputed in %d SNP%s (each SNP's most frequent genotype%s)%s.",
                  count(lost), if (hets > 0) "" else "missing ", if (lost > 1) "s" else "",
                  snps, if (snps > 1) "s" else "", if (anyX) ", within each sex on X" else "",
                  if (hets > 0) sprintf(": %s missing and %s heterozygous call%s of males on X, which count as missing",
                                        count(lost - hets), count(hets), if (hets > 1) "s" else "")
                  else ""))
}

# Raw genotype codes (A1 counts 0..2, 3 missing) as snpStats codes (A2 count + 1, 0 missing).
to_snpstats_codes <- function(counts, dim, dimnames) {
  codes <- ifelse(counts >= 3L, 0L, 3L - counts)
  matrix(as.raw(codes), dim[1], dim[2], dimnames = dimnames)
}

# Whitespace-separated fields of every line, with a clear error for a line of the wrong width.
# Blank lines are skipped (line numbers in errors are the file's own).
split_lines <- function(file, fields) {
  lines <- readLines(file, warn = FALSE)
  number <- which(nzchar(trimws(lines)))
  lines <- lines[number]
  parts <- strsplit(trimws(lines), "[ \t]+")
  widths <- lengths(parts)
  bad <- which(widths != fields)
  if (length(bad))
    stop(sprintf("'%s' line %d has %d field%s where %d are expected.", file, number[bad[1]],
                 widths[bad[1]], if (widths[bad[1]] == 1) "" else "s", fields), call. = FALSE)
  if (length(lines) == 0L) stop(sprintf("'%s' is empty.", file), call. = FALSE)
  matrix(unlist(parts), ncol = fields, byrow = TRUE)
}

chromosome_codes <- function(codes, file) {
  code <- toupper(sub("^chr", "", codes, ignore.case = TRUE))
  out <- chromosome_number(codes)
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
  ids <- f[, 2]
  if (anyDuplicated(ids)) {
    repeated <- unique(ids[duplicated(ids)])
    ids <- make.unique(ids, sep = "_")
    warning(sprintf("'%s' repeats %d SNP identifier%s (first: '%s'); the repeats are made unique with a suffix (_1, _2, ...).",
                    file, length(repeated), if (length(repeated) > 1) "s" else "", repeated[1]),
            call. = FALSE)
  }
  data.frame(chromosome = chromosome_codes(f[, 1], file), snp = ids, cM = cm,
             position = position, A1 = f[, 5], A2 = f[, 6], stringsAsFactors = FALSE)
}

read_fam <- function(file) {
  f <- split_lines(file, 6L)
  # as plink reads it: 1 male, 2 female, any other code (0, -9, F, 3, ...) unknown
  sex <- ifelse(f[, 5] == "1", 1L, ifelse(f[, 5] == "2", 2L, 0L))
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

# Rows to keep: NULL for all, identifiers, positive indices or a logical vector (the last in
# file order).
# aliases: other names of the rows (the samples' IIDs where ids are FID:IID), each standing for
# its row wherever it names one row only.
select_rows <- function(which, ids, arg, aliases = NULL) {
  if (is.null(which)) return(seq_along(ids))
  if (is.character(which)) {
    index <- match(which, ids)
    if (anyNA(index) && !is.null(aliases)) {
      repeated <- unique(aliases[duplicated(aliases)])
      ambiguous <- which[is.na(index) & which %in% repeated]
      if (length(ambiguous))
        stop_arg(arg, "names the IID %s, which stands in several families (%s); name it as FID:IID.",
                 ambiguous[1], paste(ids[aliases == ambiguous[1]], collapse = ", "))
      index[is.na(index)] <- match(which[is.na(index)], aliases)
    }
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
  if (anyDuplicated(index))
    stop_arg(arg, "selects some %s twice (first: %s).",
             if (arg %in% c("snps", "j")) "SNPs (columns)" else "samples (rows)",
             ids[index[duplicated(index)][1]])
  if (length(index) == 0L) stop_arg(arg, "selects nothing.")
  index   # in the caller's order
}

# The phenotype of the kept samples: from the .fam, or from a table (a data frame, or a file
# with or without a header as plink's --pheno reads it) holding FID, IID and the phenotype
# (column: a name or, as --mpheno counts, a number of the table's columns), read by plink
# 1.9's rules. -9 and values
# that are not numbers are missing; a phenotype in words only is a factor of its words.
# coding: "1/2" (1 control, 2 case, 0 missing), "0/1" (0 control, 1 case: plink's --1),
# "quantitative" (0 a value), or "auto": 0/1 when the values are 0 and 1 (with a message), 1/2
# when they lie in 0, 1, 2, quantitative otherwise. Every value read as missing is counted in
# a message.
read_phenotype <- function(phenotype, column, fam, coding = "auto") {
  absent <- logical(nrow(fam))
  if (is.null(phenotype)) {
    values <- fam$phenotype
  } else {
    table <- phenotype
    if (is.character(phenotype) && length(phenotype) == 1L) table <- read_plink_table(phenotype, "phenotype")
    if (!is.data.frame(table) || !all(c("FID", "IID") %in% names(table)))
      stop_arg("phenotype", "must be a data frame or file with columns FID, IID and the phenotype.")
    column <- table_columns(table, column, "phenotypeColumn", "phenotype", one = TRUE)
    row <- match(paste(fam$FID, fam$IID), paste(table$FID, table$IID))
    absent <- is.na(row)
    values <- table[[column]][row]
  }
  text <- trimws(as.character(values))
  blank <- !absent & (is.na(text) | text %in% c("", "NA"))
  number <- suppressWarnings(as.numeric(text))
  number[absent | blank] <- NA
  word <- !absent & !blank & is.na(number)
  minus9 <- number %in% -9
  observed <- number[!is.na(number) & !minus9]
  if (any(word) && !length(observed[observed != 0])) {
    # a phenotype in words (case/control, a subtype) is a factor of its words
    text[!word] <- NA
    report_missing_phenotype(list("coded -9" = sum(minus9), "coded 0" = sum(number %in% 0),
                                  "NA or empty" = sum(blank), "not in the phenotype table" = sum(absent)),
                             length(text))
    return(factor(text))
  }
  if (coding == "auto") {
    coding <- if (length(observed) && all(observed %in% c(0, 1)) && any(observed == 0)) "0/1"
              else if (length(observed) && all(observed %in% c(0, 1, 2))) "1/2"
              else "quantitative"
    if (coding == "0/1")
      message("the phenotype is coded 0/1: read as 0 = control, 1 = case (as plink's --1); give phenotypeCoding = \"1/2\" if 0 means missing.")
  }
  other <- switch(coding, "1/2" = !is.na(number) & !minus9 & !(number %in% c(0, 1, 2)),
                  "0/1" = !is.na(number) & !minus9 & !(number %in% c(0, 1)),
                  quantitative = logical(length(number)))
  zero <- coding == "1/2" & number %in% 0
  report_missing_phenotype(list("coded -9" = sum(minus9), "coded 0 (missing in a 1/2 case/control phenotype)" = sum(zero),
                                "not numbers" = sum(word),
                                "neither case nor control" = sum(other), "NA or empty" = sum(blank),
                                "not in the phenotype table" = sum(absent)), length(number))
  number[minus9 | zero | other] <- NA
  switch(coding,
         "1/2" = factor(number, levels = c(1, 2), labels = c("control", "case")),
         "0/1" = factor(number, levels = c(0, 1), labels = c("control", "case")),
         quantitative = number)
}

report_missing_phenotype <- function(counts, total) {
  counts <- unlist(counts)
  counts <- counts[counts > 0]
  if (!length(counts)) return(invisible())
  message(sprintf("the phenotype is missing for %d of %d samples: %s.", sum(counts), total,
                  paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
}

# The .bed, .bim and .fam of a fileset prefix (given with or without its extension), each
# checked to be an existing file.
plink_files <- function(prefix) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix))
    stop_arg("prefix", "must be one file name (with or without .bed).")
  prefix <- sub("\\.(bed|bim|fam)$", "", prefix)
  files <- paste0(prefix, c(".bed", ".bim", ".fam"))
  for (f in files) {
    if (!file.exists(f)) stop(sprintf("'%s' does not exist.", f), call. = FALSE)
    if (!utils::file_test("-f", f)) stop(sprintf("'%s' is not a file (a directory?).", f), call. = FALSE)
  }
  files
}
