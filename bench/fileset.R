# Forests from a PLINK fileset on disk against the same fit on raw codes in memory,
# predictions from a fileset (read in place) against predictions from raw codes in memory, and
# blocks on the one-machine Slurm cluster against blocks grown here.
#
#   R_LIBS=build/lib Rscript bench/fileset.R [samples] [snps] [trees] [handle]
#
# writes (once) a fileset of that size into bench/cache (5% of the SNPs moved to X, sexes
# alternating): with plink1.9 --dummy up to 10^9 genotypes, above that by a fast writer here
# (random codes without missing calls, the SNPs drawn from a pool of 4,096), then runs each
# case in its own R process, sampling its /proc/PID/smaps_rollup every 20 ms: the peak
# resident size, and its anonymous part apart from file-backed pages (a mapped .bed's pages are
# file-backed). The prediction rows predict every sample with a forest grown on the first
# 2,000. Classification grown from the handle reads the mapped .bed in place (its pages are
# file-backed); the grow rows compare it with the same fit on readPlink()'s raw codes, and the
# first row is the handle alone (R, quorvel and the tables), what the fits' memory is beyond.
# With a fourth argument "handle", only the fileset's rows are run, on its autosomal SNPs (for a
# .bed too big for the study in memory: check `df` and `free` first). The Slurm rows need the cluster up (tools/slurm
# start; SLURM_CONF set) and are skipped otherwise.
args <- commandArgs(trailingOnly = TRUE)
samples <- if (length(args) >= 1) as.integer(args[1]) else 5000L
snps <- if (length(args) >= 2) as.integer(args[2]) else 20000L
trees <- if (length(args) >= 3) as.integer(args[3]) else 10L
handleOnly <- length(args) >= 4 && args[4] == "handle"
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path("bench", "cache")
dir.create(cache, showWarnings = FALSE, recursive = TRUE)
prefix <- normalizePath(file.path(cache, sprintf("fileset-%dx%d", samples, snps)), mustWork = FALSE)

# random codes 00, 10, 11 (no missing calls), SNP j a pool SNP, written a chunk of SNPs at a time
write_fast <- function(prefix, samples, snps) {
  set.seed(1)
  bytes <- (samples + 3L) %/% 4L
  allowed <- Filter(function(b) all(bitwAnd(bitwShiftR(b, c(0, 2, 4, 6)), 3L) != 1L), 0:255)
  pool <- matrix(as.raw(sample(allowed, bytes * 4096, TRUE)), bytes)
  con <- file(paste0(prefix, ".bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  for (first in seq(1, snps, by = 1000)) {
    j <- first:min(snps, first + 999)
    writeBin(as.vector(pool[, ((j * 2654435761) %% 4096) + 1]), con)
  }
  close(con)
  chromosome <- ifelse(seq_len(snps) > 0.95 * snps, "X", "1")
  writeLines(sprintf("%s\tsnp%d\t0\t%d\tA\tG", chromosome, seq_len(snps), seq_len(snps)),
             paste0(prefix, ".bim"))
  writeLines(sprintf("f%d i%d 0 0 %d %d", seq_len(samples), seq_len(samples),
                     rep(1:2, length.out = samples), sample(1:2, samples, TRUE)),
             paste0(prefix, ".fam"))
}

if (!file.exists(paste0(prefix, ".bed")) && as.double(samples) * snps > 1e9) {
  write_fast(prefix, samples, snps)
} else {
  plink_fileset(prefix, samples, snps)
}
bedBytes <- file.size(paste0(prefix, ".bed"))

# Runs code (a string) in Rscript, sampling its memory; the code prints the seconds it times.
run <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressMessages(library(quorvel))", code), script)
  out <- tempfile()
  pidFile <- tempfile()
  system2("sh", c("-c", shQuote(sprintf("echo $$ > %s; exec Rscript %s > %s 2>&1", pidFile,
                                        script, out))), wait = FALSE)
  while (!file.exists(pidFile) || !length(readLines(pidFile, warn = FALSE))) Sys.sleep(0.01)
  pid <- readLines(pidFile)
  rollup <- sprintf("/proc/%s/smaps_rollup", pid)
  peak <- c(rss = 0, anonymous = 0, file = 0)
  repeat {
    lines <- suppressWarnings(tryCatch(readLines(rollup, warn = FALSE),
                                       error = function(e) character(0)))
    if (!length(lines)) break   # the process has ended
    field <- function(name) {
      v <- grep(sprintf("^%s:", name), lines, value = TRUE)
      if (length(v)) as.numeric(gsub("[^0-9]", "", v)) * 1024 else 0
    }
    rss <- field("Rss")
    anonymous <- field("Anonymous")
    peak <- pmax(peak, c(rss, anonymous, rss - anonymous))
    Sys.sleep(0.02)
  }
  text <- readLines(out)
  seconds <- as.numeric(sub("^seconds ", "", grep("^seconds ", text, value = TRUE)))
  if (!length(seconds)) stop(paste(text, collapse = "\n"))
  c(seconds = seconds, peak)
}

# with "handle", the autosomal SNPs only (the X-linked ones are decoded a byte per genotype)
fit <- sprintf('fs <- plinkFileset("%s")%s; set.seed(1)', prefix,
               if (handleOnly) '; fs <- fs[, !filesetSnps(fs)$xLinked]' else "")
# the handle alone (R, quorvel, the .bim and .fam tables): what a fit's memory is measured beyond
alone <- run(c(fit, 'cat("seconds", system.time(dim(fs))[["elapsed"]], "\\n")'))
handle <- run(c(fit, sprintf('cat("seconds", system.time(snpForest(fs, trees = %d, missing = "impute"))[["elapsed"]], "\\n")', trees)))
inMemory <- if (!handleOnly)
  run(c(sprintf('s <- readPlink("%s", missing = "impute", as = "raw"); set.seed(1)', prefix),
        sprintf('cat("seconds", system.time(snpForest(s$genotypes, s$phenotype, xLinked = s$xLinked, trees = %d))[["elapsed"]], "\\n")', trees)))

# regression on the same genotypes (a response made from the sample's index), from the handle
# (the .bed read in place) and from raw codes in memory
regression <- sprintf('y <- sin(seq_len(%d)); set.seed(1)', samples)
handleReg <- if (!handleOnly)
  run(c(fit, regression, sprintf('cat("seconds", system.time(snpForest(fs, y, trees = %d, missing = "impute"))[["elapsed"]], "\\n")', trees)))
inMemoryReg <- if (!handleOnly)
  run(c(sprintf('s <- readPlink("%s", missing = "impute", as = "raw")', prefix), regression,
        sprintf('cat("seconds", system.time(snpForest(s$genotypes, y, xLinked = s$xLinked, trees = %d))[["elapsed"]], "\\n")', trees)))

# predictions of every sample by a forest grown on the first 2,000 (grown once, saved)
forestFile <- tempfile(fileext = ".rds")
subset <- run(c(fit, sprintf('t <- system.time(saveRDS(snpForest(fs[seq_len(min(2000, nrow(fs))), ], trees = %d, missing = "impute"), "%s")); cat("seconds", t[["elapsed"]], "\\n")', trees, forestFile)))
predictHandle <- run(c(sub("; set.seed(1)", "", fit, fixed = TRUE), sprintf('f <- readRDS("%s")', forestFile),
                       'cat("seconds", system.time(predict(f, fs, missing = "impute"))[["elapsed"]], "\\n")'))
predictMemory <- if (!handleOnly)
  run(c(sprintf('s <- readPlink("%s", missing = "impute", as = "raw"); f <- readRDS("%s")', prefix, forestFile),
        'cat("seconds", system.time(predict(f, s$genotypes, xLinked = s$xLinked))[["elapsed"]], "\\n")'))

mb <- function(b) sprintf("%.0f MB", b / 1e6)
cat(sprintf("\n%d samples x %d SNPs (.bed %s), %d trees, one thread\n\n", samples, snps,
            mb(bedBytes), trees))
cat("| case | input | seconds | peak resident | anonymous | file-backed |\n|---|---|---|---|---|---|\n")
cases <- list(list("the handle alone", "fileset handle", alone),
              list("grow on the first 2,000 samples", "fileset view (read through its rows)", subset),
              list("grow", "fileset handle (read in place)", handle),
              list("grow", "raw codes in memory (readPlink)", inMemory),
              list("grow regression", "fileset handle (read in place)", handleReg),
              list("grow regression", "raw codes in memory (readPlink)", inMemoryReg),
              list("predict all (forest of 2,000)", "fileset handle (read in place)", predictHandle),
              list("predict all (forest of 2,000)", "raw codes in memory (readPlink)", predictMemory))
for (case in cases) if (!is.null(case[[3]]))
  cat(sprintf("| %s | %s | %.2f | %s | %s | %s |\n", case[[1]], case[[2]], case[[3]][["seconds"]],
              mb(case[[3]][["rss"]]), mb(case[[3]][["anonymous"]]), mb(case[[3]][["file"]])))
if (!handleOnly)
  cat(sprintf("\nhandle / in memory: growing %.2f (the handle's time includes reading the .bed), predicting %.2f (neither includes readPlink)\n",
              handle[["seconds"]] / inMemory[["seconds"]],
              predictHandle[["seconds"]] / predictMemory[["seconds"]]))
if (!handleOnly)
  cat(sprintf("handle / in memory, regression: growing %.2f (the handle's time includes counting the .bed's codes)\n",
              handleReg[["seconds"]] / inMemoryReg[["seconds"]]))

# the scheduler's cost per block: 8 blocks of one tree, on Slurm and one after the other here
if (nzchar(Sys.getenv("SLURM_CONF")) && requireNamespace("future.batchtools", quietly = TRUE)) {
  blocks <- function(where) c(fit, sprintf('
    %s
    cat("seconds", system.time(snpForest(fs, trees = 8, blocks = 8, missing = "impute"%s))[["elapsed"]], "\\n")',
    where, if (nzchar(where)) ', cluster = "future"' else ""))
  local <- run(blocks(""))
  slurm <- run(blocks(sprintf('options(future.cache.path = "%s"); Sys.setenv(R_LIBS = "%s")
    future::plan(future.batchtools::batchtools_slurm, template = system.file("templates", "slurm.tmpl", package = "future.batchtools"))',
    tempfile("batchtools-"), paste(.libPaths(), collapse = ":"))))
  cat(sprintf("\n8 blocks of 1 tree: %.1f s on Slurm (the 8 jobs at once), %.1f s here one after the other; (Slurm - here) / 8 = %.2f s per block (submitting, starting R and quorvel in the job, reading its part of the .bed, returning the result)\n",
              slurm[["seconds"]], local[["seconds"]], (slurm[["seconds"]] - local[["seconds"]]) / 8))
}
