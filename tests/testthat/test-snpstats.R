# Bioconductor's snpStats matrices go straight in: a SnpMatrix counts allele B, an
# XSnpMatrix becomes two allele copies with haploid (male) rows hemizygous.

test_that("SnpMatrix and XSnpMatrix give the forest their counts and copies give", {
  skip_if_not_installed("snpStats")
  suppressPackageStartupMessages(library(snpStats))
  set.seed(8)
  n <- 60
  codes <- matrix(as.raw(sample(1:3, n * 8, TRUE)), n, 8,
                  dimnames = list(sprintf("s%d", 1:n), sprintf("rs%d", 1:8)))
  auto <- new("SnpMatrix", codes)
  male <- rep(c(TRUE, FALSE), n / 2)
  xcodes <- matrix(as.raw(sample(1:3, n * 3, TRUE)), n, 3,
                   dimnames = list(sprintf("s%d", 1:n), sprintf("x%d", 1:3)))
  xcodes[male, ][xcodes[male, ] == as.raw(2)] <- as.raw(3)   # males are called homozygous
  xchr <- new("XSnpMatrix", xcodes, diploid = !male)
  counts <- methods::as(auto, "numeric")
  b <- matrix(as.integer(xcodes) - 1L, n)
  copy1 <- matrix(as.integer(b >= 1), n, dimnames = dimnames(xcodes))
  copy2 <- matrix(as.integer(b == 2), n, dimnames = dimnames(xcodes))
  y <- factor(ifelse(counts[, 1] + b[, 1] + rnorm(n) > 2, "case", "control"))
  set.seed(3); a <- snpForest(auto, y, xLinked = xchr, trees = 10)
  set.seed(3); p <- snpForest(counts, y, xLinked = list(copy1, copy2), trees = 10)
  expect_identical(a$forest, p$forest)
  expect_identical(a$variables, p$variables)
  set.seed(5); pa <- predict(a, auto[1:9, ], xLinked = xchr[1:9, ], type = "prob")
  set.seed(5); pp <- predict(p, counts[1:9, ], xLinked = list(copy1[1:9, ], copy2[1:9, ]), type = "prob")
  expect_identical(pa, pp)

  # missing calls: an error, or the most frequent genotype (within each sex on X)
  holed <- codes; holed[2, 3] <- as.raw(0)
  expect_error(snpForest(new("SnpMatrix", holed), y), "`x` holds 1 missing genotype call")
  # a male's heterozygous call (snpStats itself sets it missing, with a warning)
  hetMale <- xcodes; hetMale[1, 2] <- as.raw(2)
  holedX <- suppressWarnings(new("XSnpMatrix", hetMale, diploid = !male))
  expect_error(snpForest(auto, y, xLinked = holedX), "`xLinked` holds 1 missing genotype call")
  filled <- suppressMessages(quorvel:::from_xsnp_matrix(holedX, "xLinked", "impute"))
  males <- as.integer(xcodes[male, 2])                          # 1 or 3: B counts 0 or 2
  expected <- which.max(tabulate(males[-1], 3)) - 1L            # among the other males
  expect_identical(as.integer(filled[[1]][1, 2]) + as.integer(filled[[2]][1, 2]), as.integer(expected))
  expect_error(snpForest(xchr, y), "is an XSnpMatrix")
})

test_that("readPlink(as = \"snpStats\") is read.plink()'s SnpMatrix, counting A2 where the matrices count A1", {
  skip_if_not_installed("snpStats")
  fileset <- sub("\\.bed$", "", system.file("extdata", "example.bed", package = "quorvel"))
  plain <- suppressMessages(readPlink(fileset, missing = "impute"))
  objects <- suppressMessages(readPlink(fileset, missing = "impute", as = "snpStats"))
  theirs <- snpStats::read.plink(fileset)
  expect_s4_class(objects$genotypes, "SnpMatrix")
  expect_s4_class(objects$xLinked, "XSnpMatrix")
  # code for code; on X snpStats keeps a male's heterozygous call (code 2), read here as missing
  # and imputed
  auto <- colnames(objects$genotypes)
  kept <- suppressMessages(readPlink(fileset, as = "snpStats"))
  expect_identical(kept$genotypes@.Data, theirs$genotypes@.Data[, auto])
  xCodes <- kept$xLinked@.Data
  called <- xCodes != as.raw(0)
  expect_identical(xCodes[called], theirs$genotypes@.Data[, colnames(xCodes)][called])
  expect_identical(methods::as(objects$genotypes, "numeric"), 2 - plain$genotypes)
  expect_identical(objects$xLinked@diploid, plain$sex == "female")
  back <- quorvel:::from_xsnp_matrix(objects$xLinked, "xLinked", "error")
  expect_identical(matrix(as.integer(back[[1]]) + as.integer(back[[2]]), nrow(back[[1]])),
                   unname(2L - plain$xLinked[[1]] - plain$xLinked[[2]]))
  set.seed(6); a <- snpForest(objects$genotypes, objects$phenotype, xLinked = objects$xLinked, trees = 8)
  set.seed(6); b <- snpForest(2L - plain$genotypes, plain$phenotype,
                              xLinked = list(1L - plain$xLinked[[2]], 1L - plain$xLinked[[1]]), trees = 8)
  expect_identical(a$forest, b$forest)
})

test_that("a fit keeps the allele each SNP counts and recodes new samples that count the other", {
  skip_if_not_installed("snpStats")
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  # no missing call and no X: every reader gives the same genotypes up to the allele counted
  study <- make_fileset(dir, samples = 60, snps = 30, xSnps = 0, missingRate = 0)
  fam <- utils::read.table(paste0(study, ".fam"))
  y <- factor(ifelse(seq_len(60) %% 3 == 0, "case", "control"))
  fam$V6 <- ifelse(y == "case", 2, 1)
  utils::write.table(fam, paste0(study, ".fam"), quote = FALSE, row.names = FALSE, col.names = FALSE)
  read <- readPlink(study)
  theirs <- snpStats::read.plink(study)
  set.seed(2); fit <- snpForest(read, trees = 30)
  bim <- utils::read.table(paste0(study, ".bim"), colClasses = "character")
  expect_identical(fit$snpInfo, data.frame(snp = bim$V2, chromosome = as.integer(bim$V1),
                                           position = as.double(bim$V4), counted = bim$V5,
                                           other = bim$V6))
  set.seed(2); same <- snpForest(read$genotypes, read$phenotype, trees = 30)
  expect_identical(same$forest, fit$forest)
  expect_null(same$snpInfo)
  fromFileset <- snpForest(plinkFileset(study), trees = 5)
  expect_identical(fromFileset$snpInfo, fit$snpInfo)
  # snpStats' list counts allele.2: recoded, with a message, to the forest's prediction
  expected <- predict(fit, read$genotypes)
  expect_message(got <- predict(fit, theirs), "30 SNPs count the other allele than the forest")
  expect_identical(got, expected)
  expect_message(got <- predict(fit, readPlink(study, as = "snpStats")), "30 SNPs count the other allele")
  expect_identical(got, expected)
  # a forest grown on snpStats' list counts allele.2 and recodes readPlink()'s list
  set.seed(2); ss <- snpForest(theirs, y, trees = 30)
  expect_identical(ss$snpInfo$counted, fit$snpInfo$other)
  expect_identical(ss$snpInfo$other, fit$snpInfo$counted)
  expect_message(fromPlink <- predict(ss, read), "30 SNPs count the other allele")
  expect_identical(fromPlink, predict(ss, theirs$genotypes))
  # a fileset whose .bim lists the alleles the other way round (plink --a1-allele)
  run_plink("--bfile", study, "--a1-allele", paste0(study, ".bim"), "6", "2", "--make-bed",
            "--out", file.path(dir, "swapped"))
  swapped <- plinkFileset(file.path(dir, "swapped"))
  expect_identical(filesetSnps(swapped)$A1, bim$V6)
  expect_message(viaBed <- predict(fit, swapped), "30 SNPs count the other allele")
  expect_identical(viaBed, expected)
  expect_identical(predict(fit, plinkFileset(study)), expected)
  # bare matrices say nothing of their alleles: the other reader's kind is warned about
  expect_identical(c(fit$alleles, ss$alleles), c("A1", "allele.2"))
  expect_warning(predict(fit, theirs$genotypes), "is a SnpMatrix, which counts allele.2")
  expect_warning(predict(ss, read$genotypes), "is a matrix, whose counts readPlink\\(\\) and plink --recode A make of A1")
  # test sets too: snpStats' list, and the swapped fileset beside the fileset
  set.seed(2); plain <- snpForest(read, trees = 10, xTest = read$genotypes)
  set.seed(2)
  expect_message(listed <- snpForest(read, trees = 10, xTest = theirs), "`xTest`: 30 SNPs count the other allele")
  expect_identical(listed$test, plain$test)
  set.seed(2); fromFiles <- snpForest(plinkFileset(study), trees = 10, xTest = plinkFileset(study))
  set.seed(2)
  expect_message(swappedTest <- snpForest(plinkFileset(study), trees = 10, xTest = swapped),
                 "`xTest`: 30 SNPs count the other allele")
  expect_identical(swappedTest$test, fromFiles$test)
  # a reader's list as the test set of a fileset's forest: snpStats' and the swapped fileset's
  for (counted in list(theirs, readPlink(file.path(dir, "swapped")))) {
    set.seed(2)
    expect_message(fromList <- snpForest(plinkFileset(study), trees = 10, xTest = counted),
                   "`xTest`: 30 SNPs count the other allele")
    expect_identical(fromList$test[c("votes", "predicted")], fromFiles$test[c("votes", "predicted")])
  }
  # other letters altogether are refused
  other <- theirs
  other$map$allele.1[4] <- "T"
  expect_error(predict(fit, other), "1 SNP whose alleles are not the forest's \\(first: [^,]+, .*/T there")
})

test_that("a fileset's X-linked SNPs counting the other allele are recoded too", {
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  dir <- withr_tempdir()
  study <- make_fileset(dir, samples = 60, snps = 24, xSnps = 6, missingRate = 0.02)
  fs <- plinkFileset(study)
  y <- factor(rep(c("a", "b", "b"), 20))
  set.seed(3); fit <- suppressMessages(snpForest(fs, y, trees = 20, missing = "impute"))
  expect_identical(fit$snpInfo$chromosome, rep(c(1L, 23L), c(18, 6)))
  run_plink("--bfile", study, "--a1-allele", paste0(study, ".bim"), "6", "2", "--make-bed",
            "--out", file.path(dir, "swapped"))
  # (the pairs' coins drawn from one seed)
  expected <- suppressMessages(predict(fit, fs, missing = "impute", type = "votes", seed = 1))
  said <- testthat::capture_messages(
    got <- predict(fit, plinkFileset(file.path(dir, "swapped")), missing = "impute", type = "votes",
                   seed = 1))
  expect_match(said, "24 SNPs count the other allele than the forest", all = FALSE)
  expect_identical(got, expected)
})

test_that("uncertain calls are counted apart and read as missing or as their most likely genotype", {
  skip_if_not_installed("snpStats")
  suppressPackageStartupMessages(library(snpStats))
  set.seed(9)
  n <- 40
  codes <- matrix(as.raw(sample(1:3, n * 5, TRUE)), n, 5,
                  dimnames = list(sprintf("s%d", 1:n), sprintf("rs%d", 1:5)))
  y <- factor(rep(c("a", "b"), n / 2))
  # AA likely, BB likely, AA and BB equally likely
  unsure <- post2g(rbind(c(0.9, 0.1, 0), c(0.05, 0.15, 0.8), c(0.5, 0, 0.5)))
  holed <- codes
  holed[1, 1] <- unsure[1]; holed[2, 2] <- unsure[2]; holed[3, 3] <- unsure[3]
  holed[4, 4] <- as.raw(0)
  x <- new("SnpMatrix", holed)
  expect_error(snpForest(x, y),
               "`x` holds 4 missing genotype calls \\(3 of them uncertain, taken as missing\\); give missing = \"impute\" to fill them, or uncertainCalls = \"mostLikely\"")
  expect_error(suppressMessages(snpForest(x, y, uncertainCalls = "mostLikely")),
               "`x` holds 2 missing genotype calls \\(1 of them uncertain, taken as missing\\)")
  expect_error(snpForest(x, y, uncertainCalls = "dosage"), "`uncertainCalls` must be one of")
  # most likely: the forest of the certain calls AA and BB there (the tie and the hole imputed)
  likely <- holed
  likely[1, 1] <- as.raw(1); likely[2, 2] <- as.raw(3); likely[3, 3] <- as.raw(0)
  said <- testthat::capture_messages(
    { set.seed(4); a <- snpForest(x, y, trees = 5, missing = "impute", uncertainCalls = "mostLikely") })
  expect_match(said, "2 uncertain genotype calls taken as their most likely genotype \\(1 with two equally likely",
               all = FALSE)
  expect_match(said, "1 uncertain genotype call imputed like missing calls", all = FALSE)
  expect_match(said, "2 missing values imputed in 2 columns", all = FALSE)
  set.seed(4); b <- suppressMessages(snpForest(new("SnpMatrix", likely), y, trees = 5, missing = "impute"))
  expect_identical(a$forest, b$forest)
  # as missing: every uncertain call imputed like a hole
  asHoles <- holed
  asHoles[1:3 + (0:2) * n] <- as.raw(0)
  said <- testthat::capture_messages({ set.seed(4); m <- snpForest(x, y, trees = 5, missing = "impute") })
  expect_match(said, "3 uncertain genotype calls imputed like missing calls", all = FALSE)
  expect_match(said, "4 missing values imputed in 4 columns", all = FALSE)
  set.seed(4); h <- suppressMessages(snpForest(new("SnpMatrix", asHoles), y, trees = 5, missing = "impute"))
  expect_identical(m$forest, h$forest)
  expect_error(predict(b, x[1:3, ]), "`newdata` holds 3 missing genotype calls \\(3 of them uncertain")
  expect_identical(suppressMessages(predict(b, x[1:2, ], uncertainCalls = "mostLikely")),
                   predict(b, new("SnpMatrix", likely[1:2, ])))

  # X: a female's uncertain call, most likely heterozygous, gives copies (1, 0)
  male <- rep(c(TRUE, FALSE), n / 2)
  xcodes <- matrix(as.raw(sample(c(1, 3), n * 2, TRUE)), n, 2,
                   dimnames = list(rownames(codes), c("x1", "x2")))
  xcodes[2, 1] <- post2g(rbind(c(0.1, 0.7, 0.2)))
  xchr <- new("XSnpMatrix", xcodes, diploid = !male)
  auto <- new("SnpMatrix", codes)
  expect_error(snpForest(auto, y, xLinked = xchr),
               "`xLinked` holds 1 missing genotype call \\(1 of them uncertain, taken as missing\\)")
  het <- xcodes
  het[2, 1] <- as.raw(2)
  set.seed(7); u <- suppressMessages(snpForest(auto, y, xLinked = xchr, uncertainCalls = "mostLikely", trees = 5))
  set.seed(7); v <- snpForest(auto, y, xLinked = new("XSnpMatrix", het, diploid = !male), trees = 5)
  expect_identical(u$forest, v$forest)
})
