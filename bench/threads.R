# Classification and prediction on several threads, and blocks on several forked cores, every
# fit in its own process, each row paired in one run with ranger at the same thread counts:
#   R_LIBS=build/lib Rscript bench/threads.R [repeats] [parts]
# parts (comma-separated, default all three): "threads", "blocks", "predict".
# - threads: per case (QUORVEL_BENCH_THREAD_CASES, samples x SNPs x trees, default
#   "2000x10000x100,10000x100000x16") and thread count k (QUORVEL_BENCH_THREADS_LIST, default
#   "1,4,8"), snpForest(threads = k) (the one-thread forest) and ranger(num.threads = k)
#   alternating; ranger is left out of cases with more than 10^8 genotypes unless
#   QUORVEL_BENCH_PEER_ALL=1. Then quorvel's peak memory at the last thread count against the
#   first.
# - blocks: per case (QUORVEL_BENCH_BLOCK_CASES, default "10000x100000x64") and core count c
#   (QUORVEL_BENCH_CORES_LIST, default "1,4,8"), snpForest(blocks = 8, cores = c)
#   (QUORVEL_BENCH_BLOCKS sets another number of blocks) beside the same fit without blocks,
#   the fits of one repeat one after the other.
# - predict: bench/predict.R at 1 and 4 threads (QUORVEL_BENCH_PREDICT_THREADS), 100,000
#   samples x 500 trees, ranger beside.
# - blockThreads: per case (QUORVEL_BENCH_BLOCK_THREAD_CASES, samples x SNPs x trees x blocks,
#   default "2000x10000x100x20,10000x100000x64x16") and family (QUORVEL_BENCH_FAMILIES,
#   default "classification,regression"), snpForest(blocks = b, threads = k) at each thread
#   count (QUORVEL_BENCH_BLOCK_THREADS, default "1,4,8") beside ranger(num.threads = k), then
#   the same blocks on as many forked cores as the last count (one thread each), all in one
#   repeat; the forest of the blocks is the same in every row. ranger as for "threads".
# - importanceTest: importanceTest(method = "permutation", permutations = 100) on 2,000 x
#   10,000 (QUORVEL_BENCH_IMPORTANCE_CASE, samples x SNPs x trees per forest, default
#   "2000x10000x100") at each thread count (QUORVEL_BENCH_BLOCK_THREADS), alternating.
# Prints the median seconds of the whole fit, each one's speed-up over its first row and
# quorvel's time over ranger's; with the peak resident memory of quorvel's process (MB, the
# data included) and the peak beyond the data's own process (MB).
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 3L
parts <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else
  c("threads", "blocks", "predict", "blockThreads", "importanceTest")
counts <- function(name, default) as.integer(strsplit(Sys.getenv(name, default), ",")[[1]])
cases <- function(name, default)
  lapply(strsplit(strsplit(Sys.getenv(name, default), ",")[[1]], "x"), as.numeric)
blocks <- as.integer(Sys.getenv("QUORVEL_BENCH_BLOCKS", "8"))
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
rscript <- file.path(R.home("bin"), "Rscript")
# seconds for all trees and the peak resident MB of one fit in its own process
run <- function(tool, file, trees, env = character(0), family = "classification") {
  out <- system2(rscript, c("--vanilla", file.path(here, "case.R"), tool, family, file,
                            trees, "raw"), stdout = TRUE, env = env)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]][3:4])
}
peer <- requireNamespace("ranger", quietly = TRUE)
num <- function(x) if (is.na(x)) "" else sprintf("%.2f", x)   # a cell, empty without a peer
load <- paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
cat(sprintf("classification, median of %d (seconds for the whole fit; %d cores, load average %s)\n",
            repeats, parallel::detectCores(), load))
wide <- function(x) format(x, big.mark = ",", scientific = FALSE)

if ("threads" %in% parts) {
  threads <- counts("QUORVEL_BENCH_THREADS_LIST", "1,4,8")
  cat("| samples x SNPs | trees | threads | quorvel s | speed-up | ranger s | speed-up | quorvel / ranger | quorvel peak MB | beyond the data MB |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|\n")
  for (case in cases("QUORVEL_BENCH_THREAD_CASES", "2000x10000x100,10000x100000x16")) {
    n <- case[1]; p <- case[2]; trees <- case[3]
    file <- data_file(n, p)
    withPeer <- peer && (n * p <= 1e8 || nzchar(Sys.getenv("QUORVEL_BENCH_PEER_ALL")))
    # one repeat: the data alone (the baseline of memory), then per thread count quorvel and
    # ranger one after the other, so that the load of the machine falls on all alike
    runs <- replicate(repeats, {
      base <- run("none", file, trees)[2]
      c(base, unlist(lapply(threads, function(k) {
        env <- sprintf("QUORVEL_BENCH_THREADS=%d", k)
        c(run("quorvel", file, trees, env), if (withPeer) run("ranger", file, trees, env)[1] else NA)
      })))
    })
    med <- apply(runs, 1, stats::median)
    base <- med[1]
    rows <- matrix(med[-1], 3)   # per thread count: quorvel s, peak MB, ranger s
    for (j in seq_along(threads))
      cat(sprintf("| %s x %s | %d | %d | %.2f | %.2f | %s | %s | %s | %.0f | %.0f |\n",
                  wide(n), wide(p), trees, threads[j],
                  rows[1, j], rows[1, 1] / rows[1, j], num(rows[3, j]),
                  num(rows[3, 1] / rows[3, j]), num(rows[1, j] / rows[3, j]), rows[2, j],
                  rows[2, j] - base))
    last <- length(threads)
    cat(sprintf("memory, %s x %s: %d threads peak at %.2f of %d thread%s (beyond the data: %.0f MB against %.0f MB)\n",
                wide(n), wide(p), threads[last],
                rows[2, last] / rows[2, 1], threads[1], if (threads[1] == 1) "" else "s",
                rows[2, last] - base, rows[2, 1] - base))
  }
}

if ("blocks" %in% parts) {
  cores <- counts("QUORVEL_BENCH_CORES_LIST", "1,4,8")
  cat("| samples x SNPs | trees | blocks | cores | quorvel s | speed-up over 1 core | over no blocks | peak MB |\n")
  cat("|---|---|---|---|---|---|---|---|\n")
  for (case in cases("QUORVEL_BENCH_BLOCK_CASES", "10000x100000x64")) {
    n <- case[1]; p <- case[2]; trees <- case[3]
    file <- data_file(n, p)
    # one repeat: the fit without blocks, then the blocks on each number of cores
    runs <- replicate(repeats, c(run("quorvel", file, trees)[1], unlist(lapply(cores, function(c)
      run("quorvel", file, trees, c(sprintf("QUORVEL_BENCH_BLOCKS=%d", blocks),
                                    sprintf("QUORVEL_BENCH_CORES=%d", c)))))))
    med <- apply(runs, 1, stats::median)
    plain <- med[1]
    rows <- matrix(med[-1], 2)   # per core count: seconds, peak MB
    for (j in seq_along(cores))
      cat(sprintf("| %s x %s | %d | %d | %d | %.2f | %.2f | %.2f | %.0f |\n",
                  wide(n), wide(p), trees, blocks, cores[j],
                  rows[1, j], rows[1, 1] / rows[1, j], plain / rows[1, j], rows[2, j]))
    cat(sprintf("without blocks: %.2f s\n", plain))
  }
}

if ("blockThreads" %in% parts) {
  threads <- counts("QUORVEL_BENCH_BLOCK_THREADS", "1,4,8")
  families <- strsplit(Sys.getenv("QUORVEL_BENCH_FAMILIES", "classification,regression"), ",")[[1]]
  cat("| family | samples x SNPs | trees | blocks | route | quorvel s | speed-up | ranger s | quorvel / ranger | quorvel peak MB | peak / 1 thread's |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|---|\n")
  for (case in cases("QUORVEL_BENCH_BLOCK_THREAD_CASES", "2000x10000x100x20,10000x100000x64x16"))
    for (family in families) {
      n <- case[1]; p <- case[2]; trees <- case[3]; b <- case[4]
      file <- data_file(n, p)
      withPeer <- peer && (n * p <= 1e8 || nzchar(Sys.getenv("QUORVEL_BENCH_PEER_ALL")))
      cores <- threads[length(threads)]
      blockEnv <- sprintf("QUORVEL_BENCH_BLOCKS=%d", b)
      # one repeat: per thread count the blocks on threads and ranger one after the other,
      # then the blocks on forked cores
      runs <- replicate(repeats, c(unlist(lapply(threads, function(k) {
        env <- c(blockEnv, sprintf("QUORVEL_BENCH_THREADS=%d", k))
        c(run("quorvel", file, trees, env, family),
          if (withPeer) run("ranger", file, trees, env, family)[1] else NA)
      })), run("quorvel", file, trees, c(blockEnv, sprintf("QUORVEL_BENCH_CORES=%d", cores)),
               family)))
      med <- apply(runs, 1, stats::median)
      rows <- matrix(med[seq_len(3 * length(threads))], 3)   # quorvel s, peak MB, ranger s
      forked <- med[3 * length(threads) + 1:2]
      for (j in seq_along(threads))
        cat(sprintf("| %s | %s x %s | %d | %d | %d thread%s | %.2f | %.2f | %s | %s | %.0f | %.2f |\n",
                    family, wide(n), wide(p), trees, b, threads[j], if (threads[j] == 1) "" else "s",
                    rows[1, j], rows[1, 1] / rows[1, j], num(rows[3, j]),
                    num(rows[1, j] / rows[3, j]), rows[2, j], rows[2, j] / rows[2, 1]))
      cat(sprintf("| %s | %s x %s | %d | %d | %d forked cores | %.2f | %.2f | | | %.0f | %.2f |\n",
                  family, wide(n), wide(p), trees, b, cores, forked[1], rows[1, 1] / forked[1],
                  forked[2], forked[2] / rows[2, 1]))
      cat(sprintf("%s, %s x %s: %d threads in one process take %.2f of the time of %d forked cores\n",
                  family, wide(n), wide(p), cores, rows[1, length(threads)] / forked[1], cores))
    }
}

if ("importanceTest" %in% parts) {
  threads <- counts("QUORVEL_BENCH_BLOCK_THREADS", "1,4,8")
  case <- cases("QUORVEL_BENCH_IMPORTANCE_CASE", "2000x10000x100")[[1]]
  file <- data_file(case[1], case[2])
  one <- function(k) {
    code <- sprintf(paste0("d <- readRDS('%s'); set.seed(7); t <- system.time(quorvel::importanceTest(",
                           "d$genotypes, d$status, xLinked = d$xLinked, method = 'permutation', ",
                           "permutations = 100, trees = %d, threads = %d))[['elapsed']]; cat(t, '\\n')"),
                    file, case[3], k)
    as.numeric(utils::tail(system2(rscript, c("--vanilla", "-e", shQuote(code)), stdout = TRUE), 1))
  }
  runs <- replicate(repeats, vapply(threads, one, 0))
  med <- apply(matrix(runs, length(threads)), 1, stats::median)
  cat("| importanceTest, permutations = 100 | trees per forest | threads | s | speed-up |\n|---|---|---|---|---|\n")
  for (j in seq_along(threads))
    cat(sprintf("| %s x %s | %d | %d | %.2f | %.2f |\n", wide(case[1]), wide(case[2]), case[3],
                threads[j], med[j], med[1] / med[j]))
}

if ("predict" %in% parts) {
  out <- system2(rscript, c("--vanilla", file.path(here, "predict.R"), repeats,
                            Sys.getenv("QUORVEL_BENCH_PREDICT_THREADS", "1,4")), stdout = TRUE)
  cat(out, sep = "\n")
}
