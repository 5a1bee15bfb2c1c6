# The cost of guarding a mapped .bed against a truncation by another process (a SIGBUS handler
# installed for each mapped call), two builds paired in one run: each case runs in its own
# process with the build in BEFORE and then in AFTER, alternately.
#   Rscript bench/mapguard.R BEFORE AFTER [repeats]
# Cases: a classification forest grown from a fileset in place (2,000 x 2,000, 50 trees), and
# 300 predictions of 5 samples by a 10-tree forest, read in place (the per-call cost).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1] == "--case") {
  suppressMessages(library(quorvel))
  prefix <- args[2]
  fs <- plinkFileset(prefix)
  if (args[3] == "grow") {
    set.seed(1)
    cat(system.time(snpForest(fs, trees = 50))[["elapsed"]], "\n")
  } else {
    set.seed(1)
    fit <- snpForest(fs[1:200, 1:200], trees = 10)
    few <- fs[1:5, 1:200]
    cat(system.time(for (k in 1:300) predict(fit, few))[["elapsed"]], "\n")
  }
  quit(save = "no")
}
libs <- c(before = normalizePath(args[1]), after = normalizePath(args[2]))
repeats <- if (length(args) >= 3) as.integer(args[3]) else 5L
here <- normalizePath(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
prefix <- file.path(tempdir(), "guard")
n <- 2000L
p <- 2000L
writeLines(sprintf("1\tsnp%d\t0\t%d\tA\tG", 1:p, 1:p), paste0(prefix, ".bim"))
writeLines(sprintf("f%d i%d 0 0 %d %d", 1:n, 1:n, 1L + (1:n %% 2L), 1L + (1:n %% 3L > 0)),
           paste0(prefix, ".fam"))
nonMissing <- Filter(function(b) all(bitwAnd(bitwShiftR(b, c(0, 2, 4, 6)), 3L) != 1L), 0:255)
set.seed(3)
writeBin(as.raw(c(0x6c, 0x1b, 0x01, sample(nonMissing, n / 4 * p, TRUE))), paste0(prefix, ".bed"))
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(lib, case)
  as.numeric(system2(rscript, c("--vanilla", here, "--case", prefix, case), stdout = TRUE,
                     env = paste0("R_LIBS=", lib)))
cat(sprintf("median of %d paired runs, seconds\n", repeats))
cat(sprintf("%-34s %8s %8s %7s\n", "case", "before", "after", "ratio"))
for (case in c("grow", "predict")) {
  times <- sapply(seq_len(repeats), function(r) c(before = run(libs[["before"]], case),
                                                  after = run(libs[["after"]], case)))
  m <- apply(times, 1, stats::median)
  cat(sprintf("%-34s %8.3f %8.3f %7.3f\n",
              c(grow = "grow 2,000 x 2,000, 50 trees", predict = "300 predictions of 5 samples")[case],
              m[["before"]], m[["after"]], m[["after"]] / m[["before"]]))
}
