# Two installed builds of quorvel side by side, paired in one run: every case is grown (and its
# training samples predicted again) by the build in library BEFORE and by the one in AFTER,
# alternately (before, after, before, after, ...), each run in its own R process
# (bench/versions-case.R), so that the machine's load falls on both alike.
#   Rscript bench/versions.R BEFORE AFTER [repeats]
# The cases: both families x every way the genotypes reach snpForest() x 1 and 4 threads, and
# for classification 8 blocks on 4 threads. The sources:
#   doubles       a double matrix and X-linked copies as doubles, options(quorvel.genotypeCodes
#                 = FALSE): the double-valued routines, those the .C() entry points run
#   integer       an integer matrix (made genotype codes on the way in)
#   raw           a raw matrix of codes 0, 1, 2 (read in place)
#   xLinked       raw codes with X-linked copies (classification: the pairs packed a byte per
#                 sample and SNP; regression: allele counts beside the SNPs)
#   learn         raw codes with 5% of the calls missing (code 3), missing = "learn"
#   fileset       a fileset written by plink1.9 (5% of its SNPs on X, 0.1% of the calls
#                 missing), its .bed read in place, missing = "impute"
#   filesetLearn  the same fileset, missing = "learn"
# QUORVEL_BENCH_FAMILIES, QUORVEL_BENCH_SOURCES and QUORVEL_BENCH_THREADS_LIST (comma-separated)
# keep some of them; QUORVEL_BENCH_BLOCKS=0 leaves the blocks out.
# Prints per case and step (grow; predict, 5 or 20 calls) the median seconds of each build
# over the repeats, their ratio (after / before), the range of the ratios of the runs taken in
# pairs (run r of before with run r of after) and whether the two builds gave the same forest:
# every field of the fit but its call, and the predictions, alike in every run (else the
# fields that differ). QUORVEL_BENCH_SAVE=file.rds saves every run's seconds.
# Give the same library twice to see the noise of the machine.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: Rscript bench/versions.R BEFORE AFTER [repeats]")
libs <- c(before = normalizePath(args[1]), after = normalizePath(args[2]))
repeats <- if (length(args) >= 3) as.integer(args[3]) else 5L
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
rscript <- file.path(R.home("bin"), "Rscript")
choice <- function(name, default) strsplit(Sys.getenv(name, default), ",")[[1]]
families <- choice("QUORVEL_BENCH_FAMILIES", "classification,regression")
sources <- choice("QUORVEL_BENCH_SOURCES", "doubles,integer,raw,xLinked,learn,fileset,filesetLearn")
threads <- as.integer(choice("QUORVEL_BENCH_THREADS_LIST", "1,4"))
blocks <- as.integer(Sys.getenv("QUORVEL_BENCH_BLOCKS", "8"))

# Sizes: each fit a second or two on one thread here. Classification on 2,000 x 10,000 SNPs
# (500 of them X-linked), regression (p/3 variables tried per split) on 2,000 x 2,000; the
# filesets as large; the double-valued routines, slower, grow fewer trees.
trees_of <- function(family, source) {
  if (family == "classification") return(if (source == "doubles") 150L else 400L)
  if (source == "doubles") 40L else 60L
}
data_of <- function(family, source) {
  snps <- if (family == "classification") 10000 else 2000
  if (source %in% c("fileset", "filesetLearn"))
    return(plink_fileset(normalizePath(file.path(cache, sprintf("versions-fileset-2000x%d", snps)),
                                       mustWork = FALSE), 2000, snps))
  if (source == "learn") missing_file(2000, snps, 0.05) else data_file(2000, snps)
}

# One run's result, or NULL when it failed (its last words on stderr).
run <- function(lib, family, source, k, b, data) {
  out <- tempfile(fileext = ".rds")
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  status <- system2(rscript, c("--vanilla", file.path(here, "versions-case.R"), lib, family,
                               source, k, b, trees_of(family, source), data, out), stderr = err)
  if (status == 0 && file.exists(out)) return(readRDS(out))
  message(sprintf("%s %s on %d threads failed with %s: %s", family, source, k, lib,
                  paste(utils::tail(readLines(err), 3), collapse = " ")))
  NULL
}

cases <- list()
for (family in families) for (source in sources) {
  for (k in threads) cases[[length(cases) + 1L]] <- list(family, source, k, 0L)
  if (family == "classification" && blocks > 0 && 4L %in% threads)
    cases[[length(cases) + 1L]] <- list(family, source, 4L, blocks)
}

describe <- function(lib) {
  so <- file.path(lib, "quorvel", "libs", "quorvel.so")
  sprintf("%s (quorvel.so MD5 %s)", lib, substr(unname(tools::md5sum(so)), 1, 12))
}
load <- paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
cat(sprintf("before: %s\nafter:  %s\n", describe(libs[["before"]]), describe(libs[["after"]])))
cat(sprintf("median of %d paired runs (seconds; %d cores, load average %s at the start; %s)\n\n",
            repeats, parallel::detectCores(), load, format(Sys.time(), tz = "UTC", usetz = TRUE)))
cat("| family | source | trees | threads | blocks | grow: before s | after s | after / before |",
    "paired | predict: before s | after s | after / before | paired | same forest |\n")
cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
ratios <- list(grow = numeric(0), predict = numeric(0))
saved <- list()
for (case in cases) {
  family <- case[[1]]; source <- case[[2]]; k <- case[[3]]; b <- case[[4]]
  data <- data_of(family, source)
  runs <- list(before = list(), after = list())
  for (r in seq_len(repeats)) for (build in c("before", "after"))
    runs[build] <- list(c(runs[[build]], list(run(libs[[build]], family, source, k, b, data))))
  failed <- names(runs)[vapply(runs, function(rs) any(vapply(rs, is.null, TRUE)), TRUE)]
  if (length(failed)) {
    cat(sprintf("| %s | %s | %d | %d | %s | failed with %s |\n", family, source,
                trees_of(family, source), k, if (b > 0) b else "", paste(failed, collapse = " and ")))
    next
  }
  reference <- runs$before[[1]]$digests
  differ <- unique(unlist(lapply(c(runs$before, runs$after), function(x) {
    fields <- union(names(reference), names(x$digests))
    fields[is.na(match(paste(fields, reference[fields]), paste(fields, x$digests[fields])))]
  })))
  cells <- character(0)
  for (step in c("grow", "predict")) {
    seconds <- sapply(runs, function(rs) vapply(rs, `[[`, 0, step))
    seconds <- matrix(seconds, ncol = 2, dimnames = list(NULL, c("before", "after")))
    m <- apply(seconds, 2, stats::median)
    paired <- range(seconds[, "after"] / seconds[, "before"])
    ratio <- m[["after"]] / m[["before"]]
    ratios[[step]] <- c(ratios[[step]], ratio)
    cells <- c(cells, sprintf("%.2f | %.2f | %.3f | %.2f-%.2f", m[["before"]], m[["after"]],
                              ratio, paired[1], paired[2]))
    saved[[length(saved) + 1L]] <- data.frame(family, source, threads = k, blocks = b, step,
                                              before = seconds[, "before"],
                                              after = seconds[, "after"], row.names = NULL)
  }
  cat(sprintf("| %s | %s | %d | %d | %s | %s | %s | %s |\n", family, source,
              trees_of(family, source), k, if (b > 0) b else "", cells[1], cells[2],
              if (length(differ)) paste("no:", paste(differ, collapse = ", ")) else "yes"))
}
# QUORVEL_BENCH_SAVE=file.rds keeps every run's seconds
if (nzchar(Sys.getenv("QUORVEL_BENCH_SAVE")))
  saveRDS(do.call(rbind, saved), Sys.getenv("QUORVEL_BENCH_SAVE"))
cat("\n")
for (step in names(ratios))
  cat(sprintf("%s, after / before over the %d cases: median %.3f, range %.3f-%.3f\n", step,
              length(ratios[[step]]), stats::median(ratios[[step]]), min(ratios[[step]]),
              max(ratios[[step]])))
