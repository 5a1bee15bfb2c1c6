# Classification on several threads: quorvel's snpForest(threads = k) (the one-thread forest)
# beside ranger(num.threads = k), every fit in its own process, paired in one run:
#   R_LIBS=build/lib Rscript bench/threads.R [repeats] [trees] [threads, comma-separated] [sizes]
# sizes as QUORVEL_BENCH_SIZES ("2000x10000,10000x100000"); ranger is left out of cases with
# more than 10^8 genotypes (QUORVEL_BENCH_PEER_ALL=1 keeps it). Prints per case and thread
# count the median seconds of the whole fit, each one's speed-up over its one-thread time and
# quorvel's time over ranger's.
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 3L
trees <- if (length(args) >= 2) as.integer(args[2]) else 100L
threads <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(1L, 4L, 8L)
sizes <- if (length(args) >= 4) args[4] else "2000x10000"
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(tool, file, k) {
  out <- system2(rscript, c("--vanilla", file.path(here, "case.R"), tool, "classification", file,
                            trees, "raw"), stdout = TRUE, env = sprintf("QUORVEL_BENCH_THREADS=%d", k))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]][3])
}
peer <- requireNamespace("ranger", quietly = TRUE)
cat(sprintf("classification, %d trees, median of %d (seconds for the whole fit; %d cores)\n",
            trees, repeats, parallel::detectCores()))
cat("samples x SNPs    threads  quorvel  speed-up  ranger  speed-up  quorvel/ranger\n")
for (size in strsplit(strsplit(sizes, ",")[[1]], "x")) {
  n <- as.numeric(size[1]); p <- as.numeric(size[2])
  file <- file.path(cache, sprintf("snps-%d-%d.rds", n, p))
  if (!file.exists(file)) saveRDS(bench_data(n, p), file, compress = FALSE)
  withPeer <- peer && (n * p <= 1e8 || nzchar(Sys.getenv("QUORVEL_BENCH_PEER_ALL")))
  base <- c(NA, NA)
  for (k in threads) {
    ours <- median(replicate(repeats, run("quorvel", file, k)))
    theirs <- if (withPeer) median(replicate(repeats, run("ranger", file, k))) else NA
    if (is.na(base[1])) base <- c(ours, theirs)
    cat(sprintf("%6d x %7d  %7d  %7.2f  %8.2f  %6.2f  %8.2f  %14.2f\n", n, p, k, ours,
                base[1] / ours, theirs, base[2] / theirs, ours / theirs))
  }
}
