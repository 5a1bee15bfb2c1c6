# One fit of bench/missing.R in its own R process, so that its peak memory is its own:
#   Rscript bench/missing-case.R <mode> <data> <trees>
# mode: none (only loads the data: the baseline of peak memory; filesetNone: the fileset's
# handle), error (the genotypes as they
# are, no missing call), learn (raw codes with missing calls as 3, missing = "learn"), impute
# (the same calls as an integer matrix with NA, missing = "impute", its filling included),
# imputed (the raw codes filled beforehand with each SNP's most frequent genotype: the forest
# alone), filesetLearn and filesetImpute (data: a fileset's prefix, read in place).
# Prints: mode seconds peak-resident-MB.
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]; file <- args[2]; trees <- as.integer(args[3])
suppressPackageStartupMessages(library(quorvel))
peak <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}
fileset <- startsWith(mode, "fileset")
d <- if (fileset) plinkFileset(file) else readRDS(file)
x <- switch(mode, none = , error = d$genotypes,
            learn = if (is.null(d$missing)) d$genotypes else d$missing,
            impute = { m <- d$missing; storage.mode(m) <- "integer"; m[m == 3L] <- NA; m },
            imputed = d$imputed, d)
d$genotypes <- d$missing <- d$imputed <- NULL
invisible(gc())
if (mode %in% c("none", "filesetNone")) {
  cat(sprintf("%s %.3f %.1f\n", mode, 0, peak()))
  quit(save = "no")
}
missing <- switch(mode, error = , imputed = "error", learn = , filesetLearn = "learn", "impute")
set.seed(1)
started <- proc.time()[["elapsed"]]
# QUORVEL_BENCH_FAMILY=regression: the quantitative response instead of the status
regression <- Sys.getenv("QUORVEL_BENCH_FAMILY") == "regression"
y <- if (regression) d$quantitative else d$status
fit <- suppressMessages(if (fileset) snpForest(x, trees = trees, missing = missing)
                        else snpForest(x, y, trees = trees, missing = missing))
seconds <- proc.time()[["elapsed"]] - started
error <- if (regression) utils::tail(fit$mse, 1) else fit$errorTrace[trees, "OOB"]
cat(sprintf("%s %.3f %.1f %.4f\n", mode, seconds, peak(), error))
