# Missing calls learned (snpForest(missing = "learn")) against today's fit and against imputed
# ones, paired in one run:
#   R_LIBS=build/lib Rscript bench/missing.R [parts] [repeats] [seeds]
# parts (comma-separated, default timing,fileset,power; regression on its own):
#   timing  - no missing call: "learn" against "error" (today's fit) on 2,000 x 10,000 (500
#             trees) and 10,000 x 100,000 (20 trees); 5% of the calls missing completely at
#             random on 2,000 x 10,000 raw codes (500 trees): "learn" against "impute" (an integer matrix
#             with NA, its filling included) and against the forest on the codes imputed
#             beforehand. Every fit in its own process (bench/missing-case.R), the modes of a
#             case alternating in each repeat; medians of the whole fit, peak resident memory
#             beyond the data loaded alone.
#   regression - the same for a regression forest on 2,000 x 10,000 (20 trees): "learn"
#             against "error" without missing calls, and with 5% missing against "impute"
#             and against the forest on the codes imputed beforehand.
#   fileset - a 10,000 x 200,000 fileset with 5% of its calls missing, written once by plink1.9
#             (--dummy) into bench/cache, grown read in place with "learn" and with "impute"
#             (20 trees), alternating, with their peak memory.
#   power   - simulated studies (1,000 samples, 300 SNPs, 5 causal ones of minor-allele
#             frequency 0.3), one per seed: (a) 10% of every SNP's calls missing at random;
#             (b) the first causal SNP's heterozygous calls missing 30% of the time (2% of the
#             other calls at random). quorvel with "learn" and "impute" and ranger 0.18 with
#             na.action = "na.learn" (from CRAN, in bench/cache/ranger-0.18), 300 trees,
#             permutation importance: the causal SNPs' median rank, the first causal SNP's
#             median rank and the out-of-bag error.
args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args) >= 1) strsplit(args[1], ",")[[1]] else c("timing", "fileset", "power")
repeats <- if (length(args) >= 2) as.integer(args[2]) else 3L
seeds <- if (length(args) >= 3) as.integer(args[3]) else 5L
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
rscript <- file.path(R.home("bin"), "Rscript")

run_case <- function(mode, file, trees) {
  out <- system2(rscript, c("--vanilla", file.path(here, "missing-case.R"), mode, file, trees),
                 stdout = TRUE, env = paste0("R_LIBS=", Sys.getenv("R_LIBS")))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]][-1])
}

paired_rows <- function(label, file, trees, modes, base = "none") {
  base <- run_case(base, file, trees)[2]
  results <- lapply(seq_len(repeats), function(r) sapply(modes, run_case, file = file, trees = trees))
  seconds <- apply(sapply(results, function(m) m[1, ]), 1, median)
  memory <- apply(sapply(results, function(m) m[2, ]), 1, median) - base
  for (m in modes)
    cat(sprintf("| %s | %s | %.2f | %.3f | %.0f |\n", label, m, seconds[[m]],
                seconds[[m]] / seconds[[modes[1]]], memory[[m]]))
}

if ("timing" %in% parts) {
  cat(sprintf("timing: median of %d paired runs (seconds of the whole fit; ratio to the first row of the case; peak MB beyond the data)\n", repeats))
  cat("| case | mode | seconds | ratio | MB |\n|---|---|---|---|---|\n")
  paired_rows("2,000 x 10,000, no missing, 500 trees", missing_file(2000, 10000, 0), 500,
              c("error", "learn"))
  paired_rows("10,000 x 100,000, no missing, 20 trees", missing_file(10000, 100000, 0), 20,
              c("error", "learn"))
  paired_rows("2,000 x 10,000, 5% missing, 500 trees", missing_file(2000, 10000, 0.05), 500,
              c("impute", "learn", "imputed"))
}

if ("regression" %in% parts) {
  Sys.setenv(QUORVEL_BENCH_FAMILY = "regression")
  cat(sprintf("regression: median of %d paired runs (as timing)\n", repeats))
  cat("| case | mode | seconds | ratio | MB |\n|---|---|---|---|---|\n")
  paired_rows("regression 2,000 x 10,000, no missing, 20 trees", missing_file(2000, 10000, 0), 20,
              c("error", "learn"))
  paired_rows("regression 2,000 x 10,000, 5% missing, 20 trees", missing_file(2000, 10000, 0.05),
              20, c("impute", "learn", "imputed"))
  Sys.unsetenv("QUORVEL_BENCH_FAMILY")
}

if ("fileset" %in% parts) {
  prefix <- file.path(cache, "missing-fileset-10000-200000")
  plink_fileset(prefix, 10000, 200000, missing = 0.05, seed = 32, xLinked = FALSE)
  cat(sprintf("fileset 10,000 x 200,000 (5%% missing), read in place: median of %d paired runs\n", repeats))
  cat("| case | mode | seconds | ratio | MB |\n|---|---|---|---|---|\n")
  paired_rows("fileset 10,000 x 200,000, 20 trees", prefix, 20, c("filesetImpute", "filesetLearn"),
              base = "filesetNone")
}

# ---- power ----

simulate_study <- function(seed, scenario, n = 1000, p = 300, causal = 5) {
  set.seed(seed)
  maf <- c(rep(0.3, causal), stats::runif(p - causal, 0.05, 0.5))
  x <- matrix(stats::rbinom(n * p, 2, rep(maf, each = n)), n, p,
              dimnames = list(NULL, sprintf("rs%d", seq_len(p))))
  risk <- rowSums(x[, seq_len(causal)])
  y <- factor(ifelse(stats::runif(n) < stats::plogis(0.8 * (risk - mean(risk))), "case", "control"))
  if (scenario == "random") {
    x[stats::runif(n * p) < 0.10] <- NA
  } else {
    x[stats::runif(n * p) < 0.02] <- NA
    het <- which(x[, 1] == 1L)
    x[het[stats::runif(length(het)) < 0.30], 1] <- NA
  }
  list(x = x, y = y, causal = seq_len(causal))
}

# The causal SNPs' ranks (1: most important) and the out-of-bag error of one fit.
ranks_of <- function(importance, causal, error)
  list(ranks = rank(-importance, ties.method = "average")[causal], error = error)

fit_quorvel <- function(d, missing, seed) {
  set.seed(seed)
  fit <- suppressMessages(snpForest(d$x, d$y, trees = 300, importance = TRUE, missing = missing))
  ranks_of(fit$importance$permutation[, "accuracy"], d$causal, fit$errorTrace[300, "OOB"])
}

fit_ranger <- function(d, seed) {
  frame <- data.frame(y = d$y, d$x)
  fit <- ranger::ranger(y ~ ., data = frame, num.trees = 300, importance = "permutation",
                        na.action = "na.learn", num.threads = 1, seed = seed)
  ranks_of(fit$variable.importance, d$causal, fit$prediction.error)
}

if ("power" %in% parts) {
  library(ranger, lib.loc = file.path(cache, "ranger-0.18"))
  stopifnot(packageVersion("ranger", lib.loc = file.path(cache, "ranger-0.18")) >= "0.18")
  library(quorvel)
  cat(sprintf("power: 1,000 samples x 300 SNPs, 5 causal, 300 trees, %d seeds; ranks by permutation importance (1 best)\n", seeds))
  cat("| scenario | method | causal SNPs' median rank | first causal SNP's median rank | OOB error (median) |\n|---|---|---|---|---|\n")
  for (scenario in c("random", "heterozygotes")) {
    runs <- lapply(seq_len(seeds), function(s) {
      d <- simulate_study(s, scenario)
      list(learn = fit_quorvel(d, "learn", s), impute = fit_quorvel(d, "impute", s),
           ranger = fit_ranger(d, s))
    })
    label <- c(random = "10% missing at random",
               heterozygotes = "first causal SNP's heterozygotes 30% missing")[[scenario]]
    for (method in c("learn", "impute", "ranger")) {
      ranks <- sapply(runs, function(r) r[[method]]$ranks)
      errors <- sapply(runs, function(r) r[[method]]$error)
      cat(sprintf("| %s | %s | %.1f | %.1f | %.4f |\n", label,
                  c(learn = "quorvel \"learn\"", impute = "quorvel \"impute\"",
                    ranger = "ranger 0.18 na.learn")[[method]],
                  median(ranks), median(ranks[1, ]), median(errors)))
    }
  }
}
