# Classification on several threads and in blocks on several cores, every fit in its own
# process, paired in one run:
#   R_LIBS=build/lib Rscript bench/threads.R [repeats] [trees] [threads] [sizes] [cores]
# threads and cores comma-separated (defaults 1,4,8 and none); sizes as QUORVEL_BENCH_SIZES
# ("2000x10000,10000x100000"). Per case and thread count: quorvel's snpForest(threads = k)
# (the one-thread forest) beside ranger(num.threads = k); ranger is left out of cases with
# more than 10^8 genotypes unless QUORVEL_BENCH_PEER_ALL=1. Per core count c: snpForest(blocks
# = 8, cores = c) (QUORVEL_BENCH_BLOCKS sets another number of blocks), beside the same fit
# without blocks. Prints the median seconds of the whole fit, each one's speed-up over its
# first row and quorvel's time over ranger's; with the peak resident memory of quorvel's
# process (MB, the data included) and the peak beyond the data's own process (MB).
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 3L
trees <- if (length(args) >= 2) as.integer(args[2]) else 100L
threads <- if (length(args) >= 3 && args[3] != "none") as.integer(strsplit(args[3], ",")[[1]]) else
  if (length(args) >= 3) integer(0) else c(1L, 4L, 8L)
sizes <- if (length(args) >= 4) args[4] else "2000x10000"
cores <- if (length(args) >= 5 && args[5] != "none") as.integer(strsplit(args[5], ",")[[1]]) else integer(0)
blocks <- as.integer(Sys.getenv("QUORVEL_BENCH_BLOCKS", "8"))
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
rscript <- file.path(R.home("bin"), "Rscript")
# seconds for all trees and the peak resident MB of one fit in its own process
run <- function(tool, file, env) {
  out <- system2(rscript, c("--vanilla", file.path(here, "case.R"), tool, "classification", file,
                            trees, "raw"), stdout = TRUE, env = env)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]][3:4])
}
med <- function(runs) apply(matrix(runs, 2), 1, stats::median)
peer <- requireNamespace("ranger", quietly = TRUE)
cat(sprintf("classification, %d trees, median of %d (seconds for the whole fit; %d cores)\n",
            trees, repeats, parallel::detectCores()))
for (size in strsplit(strsplit(sizes, ",")[[1]], "x")) {
  n <- as.numeric(size[1]); p <- as.numeric(size[2])
  file <- file.path(cache, sprintf("snps-%d-%d.rds", n, p))
  if (!file.exists(file)) saveRDS(bench_data(n, p), file, compress = FALSE)
  base <- med(replicate(repeats, run("none", file, character(0))))[2]
  withPeer <- peer && (n * p <= 1e8 || nzchar(Sys.getenv("QUORVEL_BENCH_PEER_ALL")))
  if (length(threads)) {
    cat("| samples x SNPs | threads | quorvel s | speed-up | ranger s | speed-up | quorvel / ranger | quorvel peak MB | beyond the data MB |\n")
    first <- c(NA, NA)
    for (k in threads) {
      env <- sprintf("QUORVEL_BENCH_THREADS=%d", k)
      # quorvel and ranger alternate, so that the load of the machine falls on both alike
      times <- replicate(repeats, c(run("quorvel", file, env),
                                    if (withPeer) run("ranger", file, env)[1] else NA))
      ours <- med(times[1:2, ])
      theirs <- stats::median(times[3, ])
      if (is.na(first[1])) first <- c(ours[1], theirs)
      cat(sprintf("| %d x %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f |\n", n, p, k,
                  ours[1], first[1] / ours[1], theirs, first[2] / theirs, ours[1] / theirs,
                  ours[2], ours[2] - base))
    }
  }
  if (length(cores)) {
    cat("| samples x SNPs | blocks | cores | quorvel s | speed-up over 1 core | over no blocks | peak MB |\n")
    none <- NA
    first <- NA
    for (c in cores) {
      env <- c(sprintf("QUORVEL_BENCH_BLOCKS=%d", blocks), sprintf("QUORVEL_BENCH_CORES=%d", c))
      # each core count alternates with the fit without blocks
      times <- replicate(repeats, c(run("quorvel", file, env), run("quorvel", file, character(0))))
      ours <- med(times[1:2, ])
      plain <- stats::median(times[3, ])
      if (is.na(first)) first <- ours[1]
      cat(sprintf("| %d x %d | %d | %d | %.2f | %.2f | %.2f | %.0f |\n", n, p, blocks, c, ours[1],
                  first / ours[1], plain / ours[1], ours[2]))
    }
  }
}
