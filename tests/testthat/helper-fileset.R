# Runs plink1.9 quietly; an error says which call failed.
run_plink <- function(...) {
  status <- system2(Sys.which("plink1.9"), c(...), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("plink1.9 failed: ", paste(...))
}

# PLINK filesets written by plink1.9 for the tests of filesets: plink --dummy genotypes with
# the last xSnps SNPs moved to X and the xySnps before them to XY, and alternating sexes,
# written again by plink (so the .bed is plink's). Returns the fileset's path without extension.
make_fileset <- function(dir, samples = 90, snps = 40, xSnps = 8, missingRate = 0.02,
                         seed = 11, name = "study", xySnps = 0) {
  base <- file.path(dir, paste0(name, "-dummy"))
  run_plink("--dummy", samples, snps, missingRate, "--seed", seed, "--make-bed", "--out", base)
  bim <- utils::read.table(paste0(base, ".bim"), colClasses = "character")
  if (xSnps > 0) bim$V1[seq(snps - xSnps + 1, snps)] <- "X"
  if (xySnps > 0) bim$V1[seq(snps - xSnps - xySnps + 1, snps - xSnps)] <- "XY"
  utils::write.table(bim, paste0(base, ".bim"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE, sep = "\t")
  fam <- utils::read.table(paste0(base, ".fam"), colClasses = "character")
  fam$V5 <- rep(c("1", "2", "2"), length.out = nrow(fam))
  utils::write.table(fam, paste0(base, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  prefix <- file.path(dir, name)
  run_plink("--bfile", base, "--make-bed", "--out", prefix)
  prefix
}

# readPlink() and predict() without their messages counting the imputed calls (checked where
# they are the point, in test-plink.R and test-interface.R)
read_quietly <- function(...) suppressMessages(readPlink(...))
predict_quietly <- function(...) suppressMessages(predict(...))
