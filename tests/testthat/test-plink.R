# Reading PLINK filesets written by plink itself, and the errors for broken ones.

plink <- Sys.which("plink1.9")

# A plink --dummy fileset with its last 60 SNPs moved to X, two to XY and sexes set, written
# again by plink; plus plink's own --recode A of it.
make_study <- function(dir) {
  study <- make_fileset(dir, samples = 240, snps = 300, xSnps = 60, xySnps = 2,
                        missingRate = 0.01, seed = 7)
  run_plink("--bfile", study, "--recode", "A", "--out", study)
  run_plink("--bfile", study, "--recode", "A", "--set-hh-missing", "--out", paste0(study, "-hh"))
  study
}

test_that("genotypes agree value for value with plink --recode A, X included", {
  skip_if(plink == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_study(dir)
  recoded <- function(file) {
    raw <- utils::read.table(file, header = TRUE, check.names = FALSE)
    counts <- as.matrix(raw[, -(1:6)])
    colnames(counts) <- sub("_[^_]+$", "", colnames(counts))
    rownames(counts) <- raw$IID
    counts
  }
  counts <- recoded(paste0(study, ".raw"))
  # on X, heterozygous calls of males are missing (plink's --set-hh-missing)
  countsX <- recoded(paste0(study, "-hh.raw"))
  expect_error(readPlink(study), "genotypes are missing in")
  got <- read_quietly(study, missing = "impute")

  expect_identical(dim(got$genotypes), c(240L, 240L))
  expect_identical(dim(got$xLinked[[1]]), c(240L, 60L))
  expect_identical(got$snps$chromosome[239:240], c(25L, 25L))   # XY stays autosomal
  expect_true(all(got$xSnps$chromosome == 23L))
  auto <- colnames(got$genotypes)
  observed <- !is.na(counts[, auto])
  expect_identical(got$genotypes[observed], as.integer(counts[, auto][observed]))
  xs <- colnames(got$xLinked[[1]])
  observedX <- !is.na(countsX[, xs])
  xsum <- got$xLinked[[1]] + got$xLinked[[2]]
  expect_identical(xsum[observedX], as.integer(countsX[, xs][observedX]))
  male <- got$sex == "male"
  expect_identical(got$xLinked[[1]][male, ], got$xLinked[[2]][male, ])   # hemizygous
  expect_true(all(got$xLinked[[1]] >= got$xLinked[[2]]))
  expect_equal(got$missing[auto], colSums(is.na(counts[, auto])))
  expect_equal(got$missing[xs], colSums(is.na(countsX[, xs])))
  expect_identical(rownames(got$genotypes), rownames(counts))
  expect_s3_class(got$phenotype, "factor")

  # choosing samples and SNPs (imputed values depend on the samples kept: compare the others)
  pickX <- xs[1:3]
  pickAuto <- auto[5:6]
  some <- read_quietly(study, samples = got$samples$IID[1:10], snps = c(pickX, pickAuto),
                    missing = "impute")
  expect_identical(colnames(some$genotypes), pickAuto)
  keptAuto <- observed[1:10, pickAuto]
  expect_identical(some$genotypes[keptAuto], got$genotypes[1:10, pickAuto][keptAuto])
  keptX <- observedX[1:10, pickX]
  expect_identical(some$xLinked[[2]][keptX], got$xLinked[[2]][1:10, pickX][keptX])

  # straight into training and prediction
  set.seed(1)
  fit <- snpForest(got$genotypes, got$phenotype, xLinked = got$xLinked, trees = 20)
  pred <- predict(fit, got$genotypes[1:5, ], xLinked = lapply(got$xLinked, head, 5), type = "prob")
  expect_identical(dim(pred), c(5L, 2L))

  # read as raw codes: the same values a byte each, the same forest and predictions
  raw <- read_quietly(study, missing = "impute", as = "raw")
  expect_type(raw$genotypes, "raw")
  expect_type(raw$xLinked[[2]], "raw")
  expect_identical(matrix(as.integer(raw$genotypes), 240, dimnames = dimnames(raw$genotypes)),
                   got$genotypes)
  expect_identical(matrix(as.integer(raw$xLinked[[1]]), 240), unname(got$xLinked[[1]]))
  set.seed(1)
  rawFit <- snpForest(raw$genotypes, raw$phenotype, xLinked = raw$xLinked, trees = 20)
  expect_identical(rawFit$forest, fit$forest)
  expect_identical(rawFit$votes, fit$votes)
  expect_identical(predict(rawFit, raw$genotypes[1:5, ], xLinked = lapply(raw$xLinked, head, 5),
                           type = "prob"), pred)
  expect_error(readPlink(study, as = "raw"), "genotypes are missing in")

  # the phenotype from a separate table
  table <- data.frame(FID = got$samples$FID, IID = got$samples$IID, bmi = seq_len(240) / 10)
  expect_identical(read_quietly(study, missing = "impute", phenotype = table)$phenotype, table$bmi)
})

test_that("broken filesets give clear errors naming the file and line", {
  skip_if(plink == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_study(dir)
  copy <- function(name) {
    out <- file.path(dir, name)
    for (ext in c(".bed", ".bim", ".fam")) file.copy(paste0(study, ext), paste0(out, ext))
    out
  }
  bed <- readBin(paste0(study, ".bed"), "raw", file.size(paste0(study, ".bed")))

  truncated <- copy("truncated")
  writeBin(bed[1:(length(bed) - 10)], paste0(truncated, ".bed"))
  expect_error(readPlink(truncated), "truncated.bed' has .* bytes.*it is truncated")

  magic <- copy("magic")
  writeBin(c(as.raw(c(0x6c, 0x1c)), bed[-(1:2)]), paste0(magic, ".bed"))
  expect_error(readPlink(magic), "is not a PLINK .bed file")

  major <- copy("major")
  writeBin(c(bed[1:2], as.raw(0), bed[-(1:3)]), paste0(major, ".bed"))
  expect_error(readPlink(major), "sample-major")

  extra <- copy("extra")
  cat("1\tsnpextra\t0\t5\tA\tC\n", file = paste0(extra, ".bim"), append = TRUE)
  expect_error(readPlink(extra), "301 SNPs \\(.bim\\) of 240 samples")

  badBim <- copy("badbim")
  lines <- readLines(paste0(study, ".bim"))
  lines[17] <- "1 snp16 0 16 A"
  writeLines(lines, paste0(badBim, ".bim"))
  expect_error(readPlink(badBim), "badbim.bim' line 17 has 5 fields where 6 are expected")
  lines <- readLines(paste0(study, ".bim"))
  lines[4] <- sub("^[^\t]+", "chrQ", lines[4])
  writeLines(lines, paste0(badBim, ".bim"))
  expect_error(readPlink(badBim), "line 4 has chromosome code 'chrQ'")

  # sex codes other than 1 and 2 read as unknown, as plink reads them
  badFam <- copy("badfam")
  lines <- readLines(paste0(study, ".fam"))
  for (k in 9:11) lines[k] <- sub("^(\\S+ \\S+ \\S+ \\S+) \\S+", c("\\1 7", "\\1 -9", "\\1 F")[k - 8], lines[k])
  writeLines(lines, paste0(badFam, ".fam"))
  expect_error(readPlink(badFam), "3 samples of unknown sex \\(per8, per9, per10\\)")
  expect_identical(as.character(read_quietly(badFam, snps = 1:200, missing = "impute")$sex[9:11]),
                   rep("unknown", 3))

  unknown <- copy("unknown")
  lines <- readLines(paste0(study, ".fam"))
  lines[2] <- sub("^(\\S+ \\S+ \\S+ \\S+) \\S+", "\\1 0", lines[2])
  writeLines(lines, paste0(unknown, ".fam"))
  expect_error(readPlink(unknown, missing = "impute"), "1 sample of unknown sex")
  # no X SNP kept: no error, and no warning
  expect_no_warning(expect_message(readPlink(unknown, missing = "impute", snps = 1:200),
                                   "missing genotype calls imputed in"))

  expect_error(readPlink(file.path(dir, "absent")), "absent.bed' does not exist")
  expect_error(readPlink(study, samples = "nobody"), "`samples` names 1 identifier not in")
})

test_that("real-world filesets read as plink reads them", {
  skip_if(plink == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_study(dir)
  full <- read_quietly(study, missing = "impute")
  copy <- function(name) {
    target <- file.path(dir, name)
    for (ext in c(".bed", ".bim", ".fam")) file.copy(paste0(study, ext), paste0(target, ext))
    target
  }
  # blank lines at the end; '.' identifiers repeated; one IID in two families
  messy <- copy("messy")
  cat("\n\n", file = paste0(messy, ".fam"), append = TRUE)
  bim <- readLines(paste0(messy, ".bim"))
  bim[3:5] <- sub("\tsnp[0-9]+\t", "\t.\t", bim[3:5])
  writeLines(c(bim, ""), paste0(messy, ".bim"))
  fam <- readLines(paste0(messy, ".fam"))
  fam[2] <- sub("^(\\S+) (\\S+)", "famB per0", fam[2])
  writeLines(fam, paste0(messy, ".fam"))
  expect_warning(got <- read_quietly(messy, missing = "impute"),
                 "repeats 1 SNP identifier \\(first: '.'\\); the repeats are made unique")
  expect_identical(colnames(got$genotypes)[3:5], c(".", "._1", "._2"))
  expect_identical(unname(got$genotypes), unname(full$genotypes))
  expect_identical(rownames(got$genotypes)[1:2], c("per0:per0", "famB:per0"))

  # the caller's order of samples and SNPs
  picked <- read_quietly(study, samples = c("per5", "per2"), snps = c("snp7", "snp3"), missing = "impute")
  expect_identical(dimnames(picked$genotypes), list(c("per5", "per2"), c("snp7", "snp3")))
  expect_identical(as.integer(picked$genotypes), as.integer(read_quietly(study, missing = "impute")$genotypes[c("per5", "per2"), c("snp7", "snp3")]))

  # call rate and allele frequency, computed before imputation; filters leave SNPs out
  counts <- utils::read.table(paste0(study, ".raw"), header = TRUE, check.names = FALSE)[, -(1:6)]
  colnames(counts) <- sub("_[^_]+$", "", colnames(counts))
  auto <- colnames(full$genotypes)
  expect_equal(full$callRate[auto], colMeans(!is.na(counts[, auto])))
  a1 <- colMeans(counts[, auto], na.rm = TRUE) / 2
  expect_equal(full$maf[auto], pmin(a1, 1 - a1))
  said <- testthat::capture_messages(
    strict <- readPlink(study, missing = "impute", minCallRate = 0.99, minMaf = 0.05))
  expect_match(said, "SNPs? left out by minCallRate", all = FALSE)
  expect_match(said, "missing genotype calls imputed in", all = FALSE)
  kept <- c(colnames(strict$genotypes), colnames(strict$xLinked[[1]]))
  expect_true(all(full$callRate[kept] >= 0.99 & full$maf[kept] >= 0.05))
  expect_setequal(setdiff(names(full$callRate), kept),
                  names(full$callRate)[full$callRate < 0.99 | full$maf < 0.05])
  expect_error(readPlink(study, minMaf = 0.7), "`minMaf` must be one number in 0..0.5")

  # a SNP with no call among the kept samples is left out with a warning under impute
  nocall <- copy("nocall")
  bed <- readBin(paste0(nocall, ".bed"), "raw", file.size(paste0(nocall, ".bed")))
  bed[3 + 60 * 4 + seq_len(60)] <- as.raw(0x55)   # SNP 5: every call missing (01)
  writeBin(bed, paste0(nocall, ".bed"))
  expect_warning(one <- read_quietly(nocall, missing = "impute"),
                 "1 SNP had no call to impute from among the kept samples and is left out \\(first: snp4\\)")
  expect_false("snp4" %in% colnames(one$genotypes))
  expect_identical(ncol(one$genotypes), ncol(full$genotypes) - 1L)
})

test_that("progress while reading goes through progressr, and changes nothing read", {
  fileset <- sub("\\.bed$", "", system.file("extdata", "example.bed", package = "quorvel"))
  quiet <- read_quietly(fileset, missing = "impute", progress = FALSE)
  expect_identical(capture.output(shown <- with_progress_recorded(
    read_quietly(fileset, missing = "impute", progress = TRUE))), character(0))
  expect_identical(shown$value, quiet)
  expect_identical(shown$steps, 60)
  expect_identical(utils::tail(shown$messages, 1), "60 of 60 SNPs read")
  expect_error(readPlink(fileset, progress = "yes"), "`progress` must be TRUE or FALSE")
  # the reader calls a given function at every twentieth of the SNPs, with the count read
  seen <- integer(0)
  .Call(quorvel:::C_plinkReadBed, normalizePath(paste0(fileset, ".bed")), 80L, 0:59,
        rep(0L, 60), 0:79, rep(1L, 80), TRUE, function(done) seen <<- c(seen, done), FALSE)
  expect_identical(seen, seq(3L, 60L, by = 3L))
  expect_error(.Call(quorvel:::C_plinkReadBed, normalizePath(paste0(fileset, ".bed")), 80L, 0:59,
                     rep(0L, 60), 0:79, rep(1L, 80), TRUE, function(done) stop("interrupted here"),
                     FALSE), "interrupted here")
})

test_that("phenotypes by plink 1.9's rules, every value read as missing counted", {
  skip_if(plink == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_study(dir)
  famFile <- paste0(study, ".fam")
  fam <- utils::read.table(famFile, colClasses = "character")
  n <- nrow(fam)
  read <- function(values, ...) {
    fam$V6 <- values
    utils::write.table(fam, famFile, quote = FALSE, row.names = FALSE, col.names = FALSE)
    said <- testthat::capture_messages(got <- readPlink(study, missing = "impute", ...))
    list(phenotype = got$phenotype, said = paste(said, collapse = ""))
  }
  # quantitative: 0 is a value; -9 and what is not a number are missing
  q <- read(c("0", "-9", "1.5", "abc", rep("2.25", n - 4)))
  expect_identical(q$phenotype[1:4], c(0, NA, 1.5, NA))
  expect_match(q$said, "the phenotype is missing for 2 of 240 samples: 1 coded -9, 1 not numbers")
  # 0/1 is case/control as plink's --1 reads it, with a message; or as 1/2 when asked
  zeroOne <- c(rep("0", 20), rep("1", 200), rep("-9", 20))
  cc <- read(zeroOne)
  expect_identical(as.vector(table(cc$phenotype)), c(20L, 200L))
  expect_identical(levels(cc$phenotype), c("control", "case"))
  expect_match(cc$said, "coded 0/1: read as 0 = control, 1 = case")
  expect_match(cc$said, "missing for 20 of 240 samples: 20 coded -9")
  asked <- read(zeroOne, phenotypeCoding = "1/2")
  expect_identical(as.vector(table(asked$phenotype)), c(200L, 0L))
  expect_match(asked$said, "missing for 40 of 240 samples: 20 coded -9, 20 coded 0")
  # plink's default 1/2 coding, 0 missing
  twelve <- read(c("0", "1", "2", rep("2", n - 3)))
  expect_identical(as.character(twelve$phenotype[1:3]), c(NA, "control", "case"))
  expect_match(twelve$said, "missing for 1 of 240 samples: 1 coded 0")
  expect_error(readPlink(study, phenotypeCoding = "binary"), "`phenotypeCoding` must be one of")
})

test_that("samples by IID where it is unique, snpStats keeps missing calls, imputing is counted", {
  skip_if(plink == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_study(dir)
  famFile <- paste0(study, ".fam")
  fam <- utils::read.table(famFile, colClasses = "character")
  fam$V2[2] <- fam$V2[1]   # one IID in two families
  fam$V1[2] <- "other"
  utils::write.table(fam, famFile, quote = FALSE, row.names = FALSE, col.names = FALSE)
  got <- suppressMessages(readPlink(study, samples = fam$V2[5:6], missing = "impute"))
  expect_identical(got$samples$IID, fam$V2[5:6])
  expect_identical(rownames(got$genotypes), paste(fam$V1[5:6], fam$V2[5:6], sep = ":"))
  expect_error(readPlink(study, samples = fam$V2[1], missing = "impute"),
               sprintf("names the IID %s, which stands in several families", fam$V2[1]))

  said <- testthat::capture_messages(all <- readPlink(study, missing = "impute"))
  lost <- sum(all$missing)
  expect_gt(lost, 0)
  # a male's heterozygous calls on X apart: plink lists each in the .hh file it wrote
  hets <- length(readLines(paste0(study, ".hh")))
  expect_gt(hets, 0)
  expect_match(paste(said, collapse = ""),
               sprintf("%s genotype calls imputed in %d SNPs .*: %s missing and %s heterozygous calls of males on X, which count as missing",
                       format(lost, big.mark = ","), sum(all$missing > 0),
                       format(lost - hets, big.mark = ","), format(hets, big.mark = ",")))
  skip_if_not_installed("snpStats")
  said <- testthat::capture_messages(kept <- readPlink(study, as = "snpStats"))
  expect_match(paste(said, collapse = ""), "missing genotype calls kept as missing in the SnpMatrix")
  auto <- colnames(kept$genotypes)
  expect_identical(sum(is.na(methods::as(kept$genotypes, "numeric"))), sum(all$missing[auto]))
  expect_error(snpForest(kept$genotypes, kept$phenotype), "missing genotype calls")
})

test_that("phenotype files with or without a header, their columns numbered as --mpheno counts", {
  skip_if(plink == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_fileset(dir, samples = 30, snps = 10, xSnps = 0, missingRate = 0)
  fam <- utils::read.table(paste0(study, ".fam"), colClasses = "character")
  first <- rep(c(1, 2), 15)
  second <- round(seq(0.5, 15, by = 0.5), 1)
  table <- data.frame(FID = fam$V1, IID = fam$V2, first, second)[30:1, ]
  bare <- file.path(dir, "bare.pheno")
  utils::write.table(table, bare, quote = FALSE, row.names = FALSE, col.names = FALSE)
  headed <- file.path(dir, "headed.pheno")
  utils::write.table(table, headed, quote = FALSE, row.names = FALSE)
  status <- factor(first, levels = 1:2, labels = c("control", "case"))
  for (file in c(bare, headed)) {
    expect_identical(readPlink(study, phenotype = file)$phenotype, status)
    expect_identical(readPlink(study, phenotype = file, phenotypeColumn = 4)$phenotype, second)
    expect_identical(plinkFileset(study, phenotype = file, phenotypeColumn = 3)$phenotype, status)
    expect_error(readPlink(study, phenotype = file, phenotypeColumn = 2),
                 "1 is FID and 2 IID, so the first phenotype is 3 \\(--mpheno 1\\)")
    expect_error(readPlink(study, phenotype = file, phenotypeColumn = 5), "must number columns 1..4")
  }
  expect_identical(readPlink(study, phenotype = bare, phenotypeColumn = "V4")$phenotype, second)
  expect_identical(readPlink(study, phenotype = headed, phenotypeColumn = "second")$phenotype, second)
  expect_error(readPlink(study, phenotype = headed, phenotypeColumn = "third"),
               "names no column of the phenotype table: third \\(it has first, second\\)")
})

test_that("a covariate file is read as plink's --covar reads it and matched to the samples by IID", {
  skip_if(plink == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_fileset(dir, samples = 60, snps = 20, xSnps = 0, missingRate = 0)
  fam <- utils::read.table(paste0(study, ".fam"), colClasses = "character")
  set.seed(12)
  age <- as.character(round(stats::runif(60, 20, 70)))
  pc1 <- as.character(round(stats::rnorm(60), 3))
  age[1] <- "-9"
  pc1[2] <- "abc"
  pc1[30] <- "NA"
  # the rows reversed, sample 5 absent, a sample the fileset lacks
  rows <- rev(setdiff(1:60, 5))
  table <- rbind(data.frame(FID = fam$V1[rows], IID = fam$V2[rows], age = age[rows], PC1 = pc1[rows]),
                 data.frame(FID = "x", IID = "ghost", age = "30", PC1 = "0.1"))
  headed <- file.path(dir, "study.covar")
  utils::write.table(table, headed, quote = FALSE, row.names = FALSE)
  bare <- file.path(dir, "bare.covar")
  utils::write.table(table, bare, quote = FALSE, row.names = FALSE, col.names = FALSE)
  expected <- data.frame(age = suppressWarnings(as.numeric(age)), PC1 = suppressWarnings(as.numeric(pc1)),
                         row.names = fam$V2)
  expected$age[1] <- NA
  expected[5, ] <- NA
  expect_message(read <- readPlink(study, covariates = headed),
                 "5 covariate values are missing: 1 coded -9, 1 not numbers, 1 given as NA or empty, 2 of samples not in the covariate file")
  expect_identical(read$covariates, expected)
  fromBare <- suppressMessages(readPlink(study, covariates = bare)$covariates)
  expect_identical(fromBare, stats::setNames(expected, c("V3", "V4")))
  for (pick in list("PC1", 4)) {
    expect_identical(suppressMessages(readPlink(study, covariates = headed, covariateNames = pick)$covariates),
                     expected["PC1"])
  }
  expect_identical(suppressMessages(plinkFileset(study, covariates = bare, covariateNames = 3)$covariates),
                   stats::setNames(expected["age"], "V3"))
  cases <- list(list(quote(readPlink(study, covariates = headed, covariateNames = 1)), "1 is FID and 2 IID"),
                list(quote(readPlink(study, covariates = headed, covariateNames = "sex")),
                     "names no column of the covariate table: sex"),
                list(quote(readPlink(study, covariateNames = "age")), "give the file as `covariates`"),
                list(quote(readPlink(study, covariates = file.path(dir, "none.covar"))), "names no file"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])

  # what covariates = takes: the fileset's and the list's give the forest of the matrices
  y <- factor(rep(c("a", "b"), 30))
  fs <- suppressMessages(plinkFileset(study, covariates = headed))
  set.seed(4); a <- suppressMessages(snpForest(fs, y, trees = 10, missing = "impute"))
  set.seed(4); b <- suppressMessages(snpForest(read, y, trees = 10, missing = "impute"))
  set.seed(4); c <- suppressMessages(snpForest(read$genotypes, y, covariates = read$covariates[60:1, ],
                                               trees = 10, missing = "impute"))
  expect_identical(a$forest, c$forest)
  expect_identical(b$forest, c$forest)
  expect_identical(a$covariates$names, c("age", "PC1"))
  expect_identical(suppressMessages(predict(a, fs[10:20, ], missing = "impute", type = "prob")),
                   suppressMessages(predict(c, read$genotypes[10:20, ], missing = "impute",
                                            covariates = read$covariates[20:10, ], type = "prob")))
  expect_error(predict(a, fs[1:6, ]), "`covariates` holds 4 missing")
  # regression too, on the shipped fileset (missing calls, X): a few new samples' missing calls
  # take the training values
  example <- sub("\\.bed$", "", system.file("extdata", "example.bed", package = "quorvel"))
  ex <- suppressMessages(plinkFileset(example, covariates = paste0(example, ".covar")))
  trait <- seq_len(80) / 10
  set.seed(5); r1 <- suppressMessages(snpForest(ex, trait, trees = 10, missing = "impute"))
  expect_identical(r1$covariates$names, c("age", "PC1", "PC2"))
  kept <- read_quietly(example, missing = "learn", covariates = paste0(example, ".covar"))
  expect_true(anyNA(kept$genotypes[1:3, ]) && anyNA(kept$xLinked[[1]][1:3, ]))
  expect_identical(predict_quietly(r1, ex[1:3, ], missing = "impute"),
                   predict_quietly(r1, kept$genotypes[1:3, ], missing = "impute",
                                   xLinked = lapply(kept$xLinked, function(m) m[1:3, , drop = FALSE]),
                                   covariates = kept$covariates[1:3, ]))
})
