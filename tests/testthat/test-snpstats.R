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

test_that("readPlink(as = \"snpStats\") gives the objects whose counts are readPlink's", {
  skip_if_not_installed("snpStats")
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  fileset <- sub("\\.bed$", "", system.file("extdata", "example.bed", package = "quorvel"))
  plain <- readPlink(fileset, missing = "impute")
  objects <- readPlink(fileset, missing = "impute", as = "snpStats")
  expect_s4_class(objects$genotypes, "SnpMatrix")
  expect_s4_class(objects$xLinked, "XSnpMatrix")
  expect_identical(methods::as(objects$genotypes, "numeric"), plain$genotypes + 0)
  expect_identical(objects$xLinked@diploid, plain$sex == "female")
  back <- quorvel:::from_xsnp_matrix(objects$xLinked, "xLinked", "error")
  expect_identical(matrix(as.integer(back[[1]]), nrow(back[[1]])), unname(plain$xLinked[[1]]))
  expect_identical(matrix(as.integer(back[[2]]), nrow(back[[2]])), unname(plain$xLinked[[2]]))
  set.seed(6); a <- snpForest(objects$genotypes, objects$phenotype, xLinked = objects$xLinked, trees = 8)
  set.seed(6); b <- snpForest(plain$genotypes, plain$phenotype, xLinked = plain$xLinked, trees = 8)
  expect_identical(a$forest, b$forest)
})
