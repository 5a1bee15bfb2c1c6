# Filesets as handles: views of samples and SNPs, and forests grown and used from them, which
# must be the forests of the same genotypes read by readPlink(as = "raw").

skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
dir <- tempfile("fileset-")
dir.create(dir)
prefix <- make_fileset(dir)
# the autosomal SNPs without a missing call, for missing = "error"
complete <- unname(which(colSums(is.na(readPlink(prefix, snps = 1:32, missing = "learn",
                                                 progress = FALSE)$genotypes)) == 0))

# A fit without its call and what it knows of the SNPs (a fileset tells, bare matrices do not).
strip_call <- function(fit) {
  fit$call <- NULL
  fit$snpInfo <- NULL
  fit$alleles <- NULL
  fit
}

test_that("a fileset reads the tables and views them without copies", {
  fs <- plinkFileset(prefix)
  expect_identical(dim(fs), c(90L, 40L))
  expect_identical(dimnames(fs)[[2]], sprintf("snp%d", 0:39))
  snps <- filesetSnps(fs)
  expect_identical(which(snps$xLinked), 33:40)
  samples <- filesetSamples(fs)
  expect_identical(levels(samples$phenotype), c("control", "case"))
  expect_identical(as.character(samples$sex[1:3]), c("male", "female", "female"))
  expect_output(print(fs), "90 of 90 samples \\(30 male, 60 female, 0 of unknown sex\\)")
  expect_output(print(fs), "8 X-linked")

  # a view of a view: indices relative to the view, identifiers, logical vectors
  v <- fs[c(5, 2, 9), c("snp35", "snp3")][2:3, ]
  expect_identical(dimnames(v), list(c("per1", "per8"), c("snp35", "snp3")))
  expect_identical(filesetSnps(v)$xLinked, c(TRUE, FALSE))
  expect_identical(dim(fs[filesetSamples(fs)$sex == "male", ]), c(30L, 40L))

  expect_error(fs[, 41], "`j` holds indices outside 1..40")
  expect_error(fs["nobody", ], "`i` names 1 identifier not in the fileset")
  expect_error(fs[c(1, 1), ], "`i` selects some samples \\(rows\\) twice \\(first: per0\\)")
  expect_error(fs[, c("snp3", "snp3")], "`j` selects some SNPs \\(columns\\) twice \\(first: snp3\\)")
  expect_identical(dimnames(fs[-(2:90), -1])[[1]], "per0")
  expect_error(fs[-91, ], "outside -90..-1")
})

test_that("a forest from a fileset is the forest from readPlink(as = \"raw\"), views included", {
  fs <- plinkFileset(prefix)
  keepSamples <- setdiff(1:90, seq(3, 90, by = 4))
  keepSnps <- c(40:36, 1:20, 31:33)          # X-linked ones first, out of file order
  view <- fs[keepSamples, keepSnps]
  read <- read_quietly(prefix, samples = keepSamples, snps = keepSnps, missing = "impute",
                    as = "raw")
  expect_identical(dim(read$genotypes) + c(0L, ncol(read$xLinked[[1]])), dim(view))

  set.seed(3)
  fromFile <- snpForest(view, trees = 25, importance = TRUE, missing = "impute", keepInBag = TRUE)
  state <- .Random.seed
  set.seed(3)
  fromMemory <- snpForest(read$genotypes, read$phenotype, xLinked = read$xLinked, trees = 25,
                          importance = TRUE, keepInBag = TRUE)
  expect_identical(.Random.seed, state)
  expect_bitwise(strip_call(fromFile), strip_call(fromMemory))
  expect_identical(fromFile$xLinkedVariables, sprintf("snp%d", c(39:35, 32)))

  # predictions of other samples, from the file and from memory
  # (missing calls imputed from the training values kept in the fit, as for matrices)
  others <- fs[-keepSamples, keepSnps]
  kept <- quorvel:::fileset_genotypes(others, "keep", "newdata")
  expect_gt(sum(kept$missing$x) + sum(kept$missing$xLinked), 0)
  as_counts <- function(codes) {
    m <- matrix(as.integer(codes), nrow(codes), dimnames = dimnames(codes))
    m[m == 3L] <- NA
    m
  }
  expect_identical(
    predict_quietly(fromFile, others, type = "votes", missing = "impute", seed = 1),
    suppressMessages(predict(fromMemory, as_counts(kept$genotypes),
                             xLinked = lapply(kept$xLinked, as_counts), type = "votes",
                             missing = "impute", seed = 1)))
  # a single new sample with a missing call predicts, imputed from the training data
  lone <- which(rowSums(as_counts(kept$genotypes)[, , drop = FALSE] |> is.na()) > 0)[1]
  one <- others[lone, ]
  expect_message(votes <- predict(fromFile, one, type = "votes", missing = "impute", seed = 1),
                 "imputed .*training data")
  expect_identical(votes, suppressMessages(
    predict(fromMemory, as_counts(kept$genotypes)[lone, , drop = FALSE],
            xLinked = lapply(kept$xLinked, function(m) as_counts(m)[lone, , drop = FALSE]),
            type = "votes", missing = "impute", seed = 1)))

  # the forest's SNPs are found by name in a fileset that holds others too, in another order
  expect_identical(predict_quietly(fromFile, fs[-keepSamples, ], type = "votes", missing = "impute",
                           seed = 1),
                   predict_quietly(fromFile, others, type = "votes", missing = "impute", seed = 1))
  expect_error(predict(fromFile, fs[, 1:30], missing = "impute"),
               "`newdata` lacks 8 of the forest's SNPs \\(first: snp30\\)")

  # a regression on the same view, with y given
  y <- as.numeric(seq_along(keepSamples)) %% 7
  # the view's X-linked SNPs are allele counts in regression
  whole <- suppressMessages(snpForest(view, y, trees = 3, missing = "impute"))
  expect_identical(whole$xLinkedAs, "counts")
  expect_gt(length(whole$xLinkedVariables), 0)
  set.seed(4)
  r1 <- snpForest(view[, 6:25], y, trees = 10, missing = "impute")
  set.seed(4)
  r2 <- snpForest(read$genotypes[, 1:20], y, trees = 10)
  expect_bitwise(strip_call(r1), strip_call(r2))
})

# snpForest() on the view fs[samples, snps] against the same fit on readPlink(as = "raw")'s
# matrices of that view: the same forest bit for bit and the same random state after, with no
# view read into matrices but a test set's (counted in counter$decoded). y goes to the fileset's
# fit when given (else the fileset's phenotype serves). Returns the fileset's fit.
expect_fileset_fit <- function(fs, y, samples, snps, args, missing, testSamples, counter, seed,
                               name) {
  read <- read_quietly(prefix, samples = samples, snps = snps, missing = "impute", as = "raw")
  yView <- if (is.null(y)) filesetSamples(fs)$phenotype else y
  raw <- c(list(read$genotypes, yView[samples], xLinked = read$xLinked), args)
  if (!is.null(testSamples)) {
    test <- read_quietly(prefix, samples = testSamples, snps = snps, missing = "impute", as = "raw")
    args <- c(args, list(xTest = fs[testSamples, snps], yTest = yView[testSamples]))
    raw <- c(raw, list(xTest = test$genotypes, xLinkedTest = test$xLinked,
                       yTest = yView[testSamples]))
  }
  counter$decoded <- 0
  set.seed(seed)
  fromFile <- suppressMessages(do.call(snpForest, c(list(fs[samples, snps]),
    if (!is.null(y)) list(y[samples]), list(missing = missing), args)))
  state <- .Random.seed
  expect_identical(counter$decoded, as.numeric(!is.null(testSamples)), info = name)
  set.seed(seed)
  fromMemory <- suppressMessages(do.call(snpForest, raw))
  expect_identical(.Random.seed, state, info = name)
  expect_bitwise(strip_call(fromFile), strip_call(fromMemory), label = name)
  fromFile
}

test_that("growing reads the .bed in place and grows the forest of readPlink(as = \"raw\")", {
  fs <- plinkFileset(prefix)
  y <- filesetSamples(fs)$phenotype
  cases <- list(
    "all samples in order" = list(1:90, 1:40, list(importance = TRUE, proximity = TRUE)),
    "samples subset and reordered (read through the rows)" = list(c(90:50, 2:20), 1:40,
      list(importance = TRUE)),
    "samples subset and reordered (packed once: 20 trees)" = list(c(90:50, 2:20), 1:40,
      list(trees = 20, importance = TRUE, proximity = TRUE)),
    "packed once on threads" = list(90:1, 1:40, list(trees = 20, threads = 2L)),
    "shuffled, corrected importance" = list(c(7, 88, 2:6, 8:40, 45, 61), 1:40,
      list(importance = "impurityCorrected")),
    "SNPs reordered, X-linked first" = list(1:90, c(38, 33, 20:1, 40), list(keepInBag = TRUE)),
    "one SNP" = list(1:90, 7, list()),
    "no missing calls, missing = \"error\"" = list(seq(1, 90, 2), complete, list(), "error"),
    "casewise importance, oob proximity" = list(1:90, 25:40, list(importance = TRUE,
      casewiseImportance = TRUE, proximity = TRUE, oobProximity = TRUE)),
    "corrected impurity importance" = list(5:90, 1:40, list(importance = "impurityCorrected")),
    "strata, case weights, always split" = list(1:90, 1:40, list(strata = rep(1:3, 30),
      sampleSize = c(20, 20, 20), replace = FALSE, alwaysSplit = "snp3")),
    "weights" = list(1:90, 1:40, list(caseWeights = rep(1:3, 30), classWeights = c(1, 2))),
    "threads, tallies made ahead" = list(90:1, 1:40, list(threads = 3L, importance = TRUE),
      "impute", TRUE),
    "test set from the fileset" = list(1:60, 1:40, list(proximity = TRUE), "impute", FALSE, 61:90))
  # the in-place route reads no view into matrices (only a test set is read so)
  counter <- new.env()
  trace("fileset_genotypes", bquote(assign("decoded", .(counter)$decoded + 1, envir = .(counter))),
        where = asNamespace("quorvel"), print = FALSE)
  on.exit(untrace("fileset_genotypes", where = asNamespace("quorvel")), add = TRUE)
  on.exit(options(quorvel.tallyAheadAlways = NULL), add = TRUE)
  for (name in names(cases)) {
    case <- cases[[name]]
    missing <- if (length(case) > 3) case[[4]] else "impute"
    ahead <- length(case) > 4 && case[[5]]
    testSamples <- if (length(case) > 5) case[[6]]
    options(quorvel.tallyAheadAlways = if (ahead) TRUE)
    expect_fileset_fit(fs, NULL, case[[1]], case[[2]], modifyList(list(trees = 12), case[[3]]),
                       missing, testSamples, counter, 5, name)
  }
  # configurations read into matrices, as before: covariates, X-linked counts, no codes
  decoded <- list(list(covariates = data.frame(age = (1:90) %% 7)), list(xLinkedAs = "counts"))
  for (extra in decoded) {
    counter$decoded <- 0
    set.seed(2)
    fromFile <- do.call(snpForest, c(list(fs, trees = 5, missing = "impute"), extra))
    expect_identical(counter$decoded, 1)
    read <- read_quietly(prefix, missing = "impute", as = "raw")
    set.seed(2)
    fromMemory <- suppressMessages(do.call(snpForest, c(list(read$genotypes, y,
      xLinked = read$xLinked, trees = 5), extra)))
    expect_bitwise(strip_call(fromFile), strip_call(fromMemory))
  }
})

test_that("regression grows from the .bed in place the forest of readPlink(as = \"raw\")", {
  fs <- plinkFileset(prefix)
  y <- sin(1:90) * 3 + (1:90) %% 4
  # samples, SNPs, snpForest()'s options, missing, test samples
  cases <- list(
    "all samples in order" = list(1:90, 1:40, list(importance = TRUE, proximity = TRUE,
                                                   keepInBag = TRUE)),
    "samples subset and reordered" = list(c(90:50, 2:20), 1:40,
                                          list(importance = TRUE, casewiseImportance = TRUE)),
    "SNPs reordered, X-linked first" = list(1:90, c(38, 33, 20:1, 40), list(importance = TRUE)),
    "X-linked SNPs alone" = list(90:1, 33:40, list()),
    "no missing calls, missing = \"error\"" = list(seq(1, 90, 2), complete, list(), "error"),
    "corrected impurity importance" = list(5:90, 1:40, list(importance = "impurityCorrected")),
    "weights without replacement, depth" = list(1:90, 1:40, list(caseWeights = rep(1:3, 30),
      replace = FALSE, sampleSize = 50, maxDepth = 4, biasCorrection = TRUE)),
    "threads" = list(c(3:90, 1:2), 1:40, list(threads = 3L, importance = TRUE)),
    "blocks" = list(1:90, 1:40, list(blocks = 3, importance = TRUE)),
    "test set from the fileset" = list(1:60, 1:40, list(proximity = TRUE), "impute", 61:90))
  counter <- new.env()
  trace("fileset_genotypes", bquote(assign("decoded", .(counter)$decoded + 1, envir = .(counter))),
        where = asNamespace("quorvel"), print = FALSE)
  on.exit(untrace("fileset_genotypes", where = asNamespace("quorvel")), add = TRUE)
  for (name in names(cases)) {
    case <- cases[[name]]
    missing <- if (length(case) > 3) case[[4]] else "impute"
    testSamples <- if (length(case) > 4) case[[5]]
    # blocks here read the fileset each (in this process), yet none reads it into matrices
    fit <- expect_fileset_fit(fs, y, case[[1]], case[[2]], c(list(trees = 12), case[[3]]),
                              missing, testSamples, counter, 8, name)
    expect_identical(fit$type, "regression")
  }
  # a missing call without imputation: the error of the view's matrices
  expect_error(snpForest(fs, y, trees = 2), "genotypes are missing in .*missing = \"impute\"")
  # without genotype codes the view is read into matrices, with the same forest
  counter$decoded <- 0
  set.seed(2)
  decoded <- (function() {
    old <- options(quorvel.genotypeCodes = FALSE)
    on.exit(options(old))
    snpForest(fs, y, trees = 5, missing = "impute")
  })()
  expect_identical(counter$decoded, 1)
  set.seed(2)
  expect_bitwise(strip_call(decoded), strip_call(snpForest(fs, y, trees = 5, missing = "impute")))
})

test_that("a regression that learns missing calls of X-linked SNPs reads them from the .bed as from readPlink()", {
  fs <- plinkFileset(prefix)
  y <- sin(1:90) * 3 + (1:90) %% 4
  read <- read_quietly(prefix, missing = "learn")
  # the SNPs read hold missing calls on X too, or this shows nothing
  expect_true(anyNA(read$xLinked[[1]]))
  set.seed(4)
  fromFile <- snpForest(fs, y, trees = 12, missing = "learn")
  set.seed(4)
  fromMemory <- snpForest(read, y, trees = 12, missing = "learn")
  expect_bitwise(strip_call(fromFile), strip_call(fromMemory))
  expect_identical(unname(predict(fromFile, fs)), unname(predict(fromMemory, read)))
})

test_that("a .bed that changes size between trees ends the fit in an error", {
  copy <- file.path(dir, "shrinking")
  file.copy(paste0(prefix, c(".bed", ".bim", ".fam")), paste0(copy, c(".bed", ".bim", ".fam")))
  fs <- plinkFileset(copy)
  bed <- readBin(fs$bed, "raw", fs$bedSize)
  # after the first tree another process shortens the file by a byte (within its last page, so
  # that a read past the new end would not fault): the check before the next tree sees it
  shorten <- structure(function(...) writeBin(bed[-length(bed)], fs$bed), class = "progressor")
  attr(shorten, "every") <- 1L
  expect_error(snpForest(fs, trees = 3, missing = "impute", progress = shorten),
               "changed size while a forest was grown from it")
  # the mapping is released however the call ends
  if (file.exists("/proc/self/maps"))
    expect_false(any(grepl(fs$bed, readLines("/proc/self/maps"), fixed = TRUE)))
  writeBin(bed, fs$bed)
  expect_error(snpForest(fs, seq_len(90) %% 5, trees = 3, missing = "impute", progress = shorten),
               "changed size while a forest was grown from it")
  writeBin(bed, fs$bed)
  expect_s3_class(snpForest(fs, trees = 3, missing = "impute"), "snpForest")
})

test_that("prediction reads the .bed in place and predicts as from the view's matrices", {
  fs <- plinkFileset(prefix)
  set.seed(6)
  fits <- list(classification = snpForest(fs[1:60, ], trees = 15, missing = "impute"),
               regression = snpForest(fs[1:60, ], seq_len(60) %% 5, trees = 15,
                                      missing = "impute"),
               autosomal = snpForest(fs[1:60, 1:30], trees = 15, missing = "impute"))
  views <- list(whole = fs, reversed = fs[90:31, ], shuffled = fs[c(7, 88, 2, 45, 61, 30), 40:1],
                one = fs[17, ])
  for (name in names(fits)) for (v in names(views)) {
    fit <- fits[[name]]
    view <- views[[v]]
    # the in-place route is taken, and the view read into matrices is the reference
    expect_false(is.null(suppressMessages(quorvel:::fileset_source(view, fit, "impute"))))
    m <- suppressMessages(quorvel:::fileset_newdata(view, fit, "impute"))
    both <- lapply(list(view, m$genotypes), function(x) suppressMessages(
      predict(fit, x, xLinked = if (!inherits(x, "plinkFileset")) m$xLinked, missing = "impute",
              perTree = TRUE, nodes = TRUE, proximity = nrow(m$genotypes) > 1, seed = 9)))
    expect_identical(both[[1]], both[[2]], info = paste(name, v))
  }
  # on threads: the same predictions
  expect_identical(predict_quietly(fits$classification, fs[90:1, ], missing = "impute", threads = 2,
                           type = "votes", seed = 4),
                   predict_quietly(fits$classification, fs[90:1, ], missing = "impute", type = "votes",
                           seed = 4))
  # a view with missing calls: the same error as the view's matrices give
  expect_error(predict(fits$regression, fs[61:90, ]), "genotypes are missing in .* SNPs")
  # the mapping is refused when the file's size is not the fileset's
  spec <- list(fs$bed, fs$bedSize + 1, 90L, 0L, as.raw(c(2, 0, 1, 0)), NULL)
  expect_error(.Call(quorvel:::C_quorvelPredict, list(), "classification",
                     quorvel:::native_source("bed", pairs = raw(0), bed = spec), 1L),
               "has changed since plinkFileset")
})

test_that("the mapped .bed decodes every view as readPlink(as = \"raw\") reads it", {
  fs <- plinkFileset(prefix)
  views <- list(list(1:90, 1:40), list(90:1, c(40:30, 3, 1)), list(seq(2, 90, 3), 30:40))
  for (v in views) {
    mapped <- quorvel:::fileset_genotypes(fs[v[[1]], v[[2]]], "impute", "x")
    read <- read_quietly(prefix, samples = v[[1]], snps = v[[2]], missing = "impute", as = "raw")
    expect_identical(mapped$genotypes, read$genotypes)
    expect_identical(mapped$xLinked, read$xLinked)
  }
})

test_that("missing calls, views without a phenotype and changed files are clear errors", {
  fs <- plinkFileset(prefix)
  expect_error(snpForest(fs, trees = 5), "genotypes are missing in .*missing = \"impute\"")
  expect_error(predict(snpForest(fs, trees = 5, missing = "impute"), fs),
               "`newdata`: .* genotypes are missing")
  expect_error(snpForest(fs, xLinked = list(), missing = "impute"), "comes from the fileset")
  # X-linked SNPs alone are refused as the view's matrices are
  expect_error(snpForest(fs[, 33:40], missing = "impute"), "`x` has no columns")
  pheno <- data.frame(FID = "per0", IID = "per0", trait = 1.5)
  expect_error(snpForest(suppressMessages(plinkFileset(prefix, phenotype = pheno)), missing = "impute"),
               "89 of its samples lack")

  # a fileset is read by its path when it is used: a file changed since is refused
  copy <- file.path(dir, "copy")
  file.copy(paste0(prefix, c(".bed", ".bim", ".fam")), paste0(copy, c(".bed", ".bim", ".fam")))
  # samples of unknown sex cannot be read on X, but can without X
  fam <- readLines(paste0(copy, ".fam"))
  fam[4] <- sub("^(\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s+)\\S+", "\\10", fam[4])
  writeLines(fam, paste0(copy, ".fam"))
  unknown <- plinkFileset(copy)
  expect_identical(as.character(filesetSamples(unknown)$sex[4]), "unknown")
  expect_error(snpForest(unknown, missing = "impute"), "1 sample of unknown sex \\(per3\\)")
  expect_s3_class(snpForest(unknown[, 1:32], trees = 2, missing = "impute"), "snpForest")
  fc <- plinkFileset(copy)
  bed <- readBin(paste0(copy, ".bed"), "raw", file.size(paste0(copy, ".bed")))
  writeBin(bed[-length(bed)], paste0(copy, ".bed"))
  expect_error(snpForest(fc, missing = "impute"), "has changed since plinkFileset\\(\\)")
  expect_error(plinkFileset(copy), "is truncated")
  unlink(paste0(copy, ".bed"))
  expect_error(snpForest(fc, missing = "impute"), "does not exist .*every R process")
})

test_that("a .bed shortened by another process while it is read is an error, not a crash", {
  skip_on_os("windows")
  # a .bed of 4,000 samples x 5,000 SNPs (5 MB) written here, codes without missing calls
  n <- 4000L
  p <- 5000L
  big <- file.path(withr_tempdir(), "big")
  writeLines(sprintf("1\tsnp%d\t0\t%d\tA\tG", 1:p, 1:p), paste0(big, ".bim"))
  writeLines(sprintf("f%d i%d 0 0 %d 1", 1:n, 1:n, 1L + (1:n %% 2L)), paste0(big, ".fam"))
  nonMissing <- Filter(function(b) all(bitwAnd(bitwShiftR(b, c(0, 2, 4, 6)), 3L) != 1L), 0:255)
  set.seed(3)
  writeBin(as.raw(c(0x6c, 0x1b, 0x01, sample(nonMissing, n / 4 * p, TRUE))), paste0(big, ".bed"))
  fs <- plinkFileset(big)[n:1, ]   # samples out of file order: the slower decoding
  reading <- paste0(big, ".reading")
  # a child reads the view again and again; the file is cut to half while it does
  child <- parallel::mcparallel({
    file.create(reading)
    for (k in 1:5000) {
      failed <- tryCatch({ quorvel:::fileset_genotypes(fs, "error", "x"); NULL },
                         error = conditionMessage)
      if (!is.null(failed)) break
    }
    failed
  })
  for (k in 1:500) if (!file.exists(reading)) Sys.sleep(0.01)
  Sys.sleep(0.2)
  # cut in place (rewriting the file would let the child see it empty or partly written)
  cut <- file(paste0(big, ".bed"), "r+b")
  seek(cut, 3 + n / 4 * p / 2, rw = "write")
  truncate(cut)
  close(cut)
  message <- parallel::mccollect(child, wait = TRUE)[[1]]
  # a read under way ends in its own error; one started after in the size checks'
  expect_type(message, "character")
  expect_match(message, "shortened while it was read|has changed since plinkFileset|is truncated")
})

test_that("blocks of a fileset read it where they run and give the forest of its matrices", {
  skip_on_os("windows")
  fs <- plinkFileset(prefix)
  read <- read_quietly(prefix, missing = "impute", as = "raw")
  grow <- function(x, ...) {
    set.seed(8)
    strip_call(snpForest(x, trees = 12, blocks = 4, importance = TRUE, progress = FALSE, ...))
  }
  inMemory <- grow(read$genotypes, y = read$phenotype, xLinked = read$xLinked)
  expect_bitwise(grow(fs, missing = "impute", cores = 2), inMemory)
  cluster <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cluster))
  parallel::clusterCall(cluster, .libPaths, .libPaths())
  expect_bitwise(grow(fs, missing = "impute", cluster = cluster), inMemory)
})

unlink(dir, recursive = TRUE)
