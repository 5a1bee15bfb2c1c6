# The benchmark table: quorvel beside the peers installed here (R's ranger, Python's
# scikit-learn), every case in its own process, paired in one run.
#   Rscript bench/run.R [classification|regression|memory|regressionMemory|all] [repeats] [trees]
# (QUORVEL_BENCH_SIZES, see below, runs a few of the cases)
# Prints per case the median seconds of a fit of `trees` trees over the repeats for quorvel and
# each peer, quorvel's time over the fastest peer's, the first tree's cost (a fit of 1 tree)
# over a later tree's ((all - one) / (trees - 1)), and quorvel's peak resident memory beyond
# what holding the data takes, per genotype.
# Data sets are generated once into bench/cache (deterministic, see data.R).
args <- commandArgs(trailingOnly = TRUE)
what <- if (length(args) >= 1) args[1] else "classification"
repeats <- if (length(args) >= 2) as.integer(args[2]) else 3L
trees <- if (length(args) >= 3) as.integer(args[3]) else 100L
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)

sizes <- list(
  classification = list(c(1000, 1000), c(2000, 10000), c(5000, 200), c(500, 50000),
                        c(1000, 100000), c(16000, 1000)),
  regression = list(c(1000, 1000), c(5000, 200), c(4000, 1000), c(16000, 1000)),
  memory = list(c(10000, 100000), c(5000, 500000)),
  regressionMemory = list(c(1000, 100000), c(10000, 100000), c(5000, 500000)),
  # class weights and covariates: quorvel alone, genome-wide, the variants paired in one run
  weights = list(c(10000, 100000)),
  # and beside the peers, each row with its variant (bench/case.R)
  weightsPeers = list(c(5000, 200, "sizes2644"), c(2000, 10000, ""), c(2000, 10000, "weights"),
                      c(2000, 10000, "numeric10")))
# QUORVEL_BENCH_SIZES="1000x1000,4000x1000" keeps only those cases of the chosen set
only <- Sys.getenv("QUORVEL_BENCH_SIZES", "")
if (nzchar(only)) {
  keep <- strsplit(strsplit(only, ",")[[1]], "x")
  sizes <- lapply(sizes, function(set)
    Filter(function(size) any(vapply(keep, function(k) all(as.numeric(k) == size), TRUE)), set))
}
families <- c(classification = "classification", regression = "regression", memory = "classification",
              regressionMemory = "regression", weights = "classification",
              weightsPeers = "classification")
have <- c(ranger = requireNamespace("ranger", quietly = TRUE),
          sklearn = system2("/usr/bin/python3", c("-c", shQuote("import sklearn")),
                            stdout = FALSE, stderr = FALSE) == 0)
peers <- names(have)[have]
rscript <- file.path(R.home("bin"), "Rscript")
# genotypes as quorvel is given them: raw codes (one byte each) or an integer matrix
input <- Sys.getenv("QUORVEL_BENCH_INPUT", "raw")

run_case <- function(tool, family, file, k, input = "integer", variant = "") {
  out <- system2(rscript, c("--vanilla", file.path(here, "case.R"), tool, family, file, k, input),
                 stdout = TRUE, env = sprintf("QUORVEL_BENCH_VARIANT=%s", variant))
  v <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]][-1])
  list(one = v[1], all = v[2], peak = v[3])
}

for (set in if (what == "all") c("classification", "regression", "memory") else what) {
  family <- families[[set]]
  cat(sprintf("\n%s, %d trees, median of %d runs (seconds for the whole fit)\n", set,
              if (set == "memory") 100L else trees, repeats))
  if (set == "regressionMemory") cat("(one run each, on 4 threads: wide regression trees are long work)\n")
  for (size in sizes[[set]]) {
    variant <- if (length(size) > 2) size[3] else ""
    n <- as.numeric(size[1]); p <- as.numeric(size[2])
    file <- data_file(n, p)
    base <- run_case("none", family, file, 1, input)$peak
    if (set == "memory") {
      r <- run_case("quorvel", family, file, 100, input)
      cat(sprintf("%6d x %7d  quorvel %.2f s in all, peak %.0f MB (%.2f bytes per genotype beyond the input)\n",
                  n, p, r$all, r$peak, (r$peak - base) * 2^20 / (n * p)))
      next
    }
    if (set == "weights") {
      # unweighted, weighted, with covariates: interleaved, the median of the repeats
      variants <- c(unweighted = "", "classWeights = c(1, 3)" = "weights",
                    "10 numeric + 2 factor covariates" = "covariates")
      runs <- list()
      for (r in seq_len(repeats))
        for (v in names(variants))
          runs[[v]] <- c(runs[[v]], list(run_case("quorvel", family, file, trees, input,
                                                  variants[[v]])))
      for (v in names(variants)) {
        all <- median(sapply(runs[[v]], `[[`, "all"))
        peak <- median(sapply(runs[[v]], `[[`, "peak"))
        if (v == "unweighted") plain <- c(all, peak)
        cat(sprintf("%6d x %7d %-33s quorvel %.2f s (%.2f x unweighted), peak %.0f MB (%+.0f MB)\n",
                    n, p, v, all, all / plain[1], peak, peak - plain[2]))
      }
      next
    }
    if (set == "regressionMemory") {
      r <- run_case("quorvel4", family, file, trees, input)
      cat(sprintf("%6d x %7d  quorvel %.2f s in all, peak %.0f MB (%.2f bytes per genotype beyond the input)\n",
                  n, p, r$all, r$peak, (r$peak - base) * 2^20 / (n * p)))
      next
    }
    perTree <- list()
    ours <- if (family == "regression") c("quorvel", "quorvel4") else "quorvel"
    for (tool in c(ours, peers)) {
      runs <- replicate(repeats, run_case(tool, family, file, trees, input, variant),
                        simplify = FALSE)
      later <- median(sapply(runs, function(r) (r$all - r$one) / (trees - 1)))
      first <- median(sapply(runs, function(r) r$one))
      perTree[[tool]] <- c(total = median(sapply(runs, `[[`, "all")), later = later,
                           first = first, peak = median(sapply(runs, `[[`, "peak")))
    }
    q <- perTree$quorvel
    line <- sprintf("%6d x %6d %s quorvel %7.2f s (first tree %.1fx a later one, %.1f B/genotype)",
                    n, p, variant, q[["total"]], q[["first"]] / q[["later"]],
                    (q[["peak"]] - base) * 2^20 / (n * p))
    for (tool in peers) line <- paste(line, sprintf(" %s %7.2f s", tool, perTree[[tool]][["total"]]))
    fastest <- if (length(peers)) min(sapply(peers, function(t) perTree[[t]][["total"]])) else NA
    if (length(peers)) line <- paste(line, sprintf(" ratio %.2f", q[["total"]] / fastest))
    if (!is.null(perTree$quorvel4))
      line <- paste(line, sprintf(" | 4 threads %.2f s, ratio %.2f", perTree$quorvel4[["total"]],
                                  perTree$quorvel4[["total"]] / fastest))
    cat(line, "\n")
  }
}
