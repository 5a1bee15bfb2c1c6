# PLINK filesets written by plink1.9 for the tests of filesets: plink --dummy genotypes with
# some SNPs moved to X and alternating sexes, written again by plink (so the .bed is plink's).
make_fileset <- function(dir, samples = 90, snps = 40, xSnps = 8, missingRate = 0.02,
                         seed = 11, name = "study") {
  plink <- Sys.which("plink1.9")
  run <- function(...) {
    status <- system2(plink, c(...), stdout = FALSE, stderr = FALSE)
    if (status != 0) stop("plink1.9 failed: ", paste(...))
  }
  base <- file.path(dir, paste0(name, "-dummy"))
  run("--dummy", samples, snps, missingRate, "--seed", seed, "--make-bed", "--out", base)
  bim <- utils::read.table(paste0(base, ".bim"), colClasses = "character")
  if (xSnps > 0) bim$V1[seq(snps - xSnps + 1, snps)] <- "X"
  utils::write.table(bim, paste0(base, ".bim"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE, sep = "\t")
  fam <- utils::read.table(paste0(base, ".fam"), colClasses = "character")
  fam$V5 <- rep(c("1", "2", "2"), length.out = nrow(fam))
  utils::write.table(fam, paste0(base, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  prefix <- file.path(dir, name)
  run("--bfile", base, "--make-bed", "--out", prefix)
  prefix
}

# readPlink() and predict() without their messages counting the imputed calls (checked where
# they are the point, in test-plink.R and test-interface.R)
read_quietly <- function(...) suppressMessages(readPlink(...))
predict_quietly <- function(...) suppressMessages(predict(...))
