# importanceTest(): its time against one forest's, and the calibration and power of its
# p-values on the benchmark's simulated data (data.R: causal SNPs rs1..rs5 and the X-linked
# x1, the generator's default effect; every other SNP is null).
#   R_LIBS=build/lib Rscript bench/importance.R [trees] [permutations] [cores] [repeats] [speedTrees]
# (QUORVEL_BENCH_SIZES="2000x10000,5000x1000" as in run.R; those two are the default). The
# times are taken with speedTrees trees (default 100; every cost here grows with the trees),
# the calibration with `trees` (default 500, snpForest()'s default) on `cores` cores (the
# p-values are those of one core: the benchmark checks it at speedTrees).
# Everything runs in this one process, paired: the ratios are what counts (absolute times on a
# shared machine vary by 1.5x between hours).
args <- commandArgs(trailingOnly = TRUE)
trees <- if (length(args) >= 1) as.integer(args[1]) else 500L
permutations <- if (length(args) >= 2) as.integer(args[2]) else 100L
cores <- if (length(args) >= 3) as.integer(args[3]) else 8L
repeats <- if (length(args) >= 4) as.integer(args[4]) else 3L
speedTrees <- if (length(args) >= 5) as.integer(args[5]) else 100L
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
library(quorvel)

sizes <- list(c(2000, 10000), c(5000, 1000))
only <- Sys.getenv("QUORVEL_BENCH_SIZES", "")
if (nzchar(only)) sizes <- lapply(strsplit(strsplit(only, ",")[[1]], "x"), as.numeric)
causal <- c(sprintf("rs%d", 1:5), "x1")

seconds <- function(expr) system.time(expr)[["elapsed"]]
median_of <- function(k, f) stats::median(vapply(seq_len(k), function(r) f(), numeric(1)))

speed <- list()
calibration <- list()
for (size in sizes) {
  n <- size[1]; p <- size[2]
  file <- file.path(cache, sprintf("snps-%d-%d.rds", n, p))
  if (!file.exists(file)) saveRDS(bench_data(n, p), file, compress = FALSE)
  d <- readRDS(file)
  grow <- function(...) snpForest(d$genotypes, d$status, xLinked = d$xLinked, trees = speedTrees,
                                  keepForest = FALSE, ...)
  test <- function(method, k, ...) {
    set.seed(1)
    suppressWarnings(importanceTest(d$genotypes, d$status, method, permutations = permutations,
                                    xLinked = d$xLinked, trees = k, ...))
  }
  set.seed(1)
  plain <- median_of(repeats, function() seconds(grow()))
  withImportance <- median_of(repeats, function() seconds(grow(importance = TRUE)))
  holdoutTime <- median_of(repeats, function() seconds(test("holdout", speedTrees)))
  permTime <- seconds(perm1 <- test("permutation", speedTrees))
  permCoresTime <- seconds(permCores <- test("permutation", speedTrees, cores = cores))
  stopifnot(identical(perm1, permCores))
  label <- sprintf("%s x %s", format(n, big.mark = ","), format(p, big.mark = ","))
  speed[[label]] <- c(plain = plain, importance = withImportance, holdout = holdoutTime,
                      perm1 = permTime, permCores = permCoresTime)
  holdout <- test("holdout", trees)
  perm <- test("permutation", trees, cores = cores)
  for (result in list(holdout, perm)) {
    null <- !(result$variable %in% causal)
    floor <- attr(result, "pFloor")
    cp <- result$pValue[!null]
    calibration[[length(calibration) + 1L]] <- data.frame(
      size = label, method = result$method[1], nullSnps = sum(null),
      share = mean(result$pValue[null] < 0.05), floor = floor,
      causalAtFloor = sum(cp <= floor * (1 + 1e-9)), causalMaxP = max(cp),
      causalMinQ = min(result$qValue[!null]), causalMaxQ = max(result$qValue[!null]))
  }
  rm(d, holdout, perm, perm1, permCores)
  gc()
}

cat(sprintf("\nSpeed, %d trees, classification, raw genotypes, default options; seconds (forest and holdout: median of %d runs; permutation: one run each, S = %d)\n\n",
            speedTrees, repeats, permutations))
cat("| samples x SNPs | one forest | with importance | holdout | holdout / forest | holdout / forest with importance | permutation, 1 core | / forest with importance | permutation,", cores, "cores | speed-up |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (label in names(speed)) {
  s <- speed[[label]]
  cat(sprintf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f |\n", label,
              s[["plain"]], s[["importance"]], s[["holdout"]], s[["holdout"]] / s[["plain"]],
              s[["holdout"]] / s[["importance"]], s[["perm1"]], s[["perm1"]] / s[["importance"]],
              s[["permCores"]], s[["perm1"]] / s[["permCores"]]))
}
cat(sprintf("\nCalibration and power, %d trees, S = %d (null: every SNP but rs1..rs5 and x1)\n\n",
            trees, permutations))
cat("| samples x SNPs | method | null SNPs | share of null p < 0.05 | smallest p possible | causal SNPs at it | largest causal p | causal q |\n")
cat("|---|---|---|---|---|---|---|---|\n")
for (row in calibration)
  cat(sprintf("| %s | %s | %d | %.4f | %.2g | %d of 6 | %.2g | %.2g-%.2g |\n", row$size, row$method,
              row$nullSnps, row$share, row$floor, row$causalAtFloor, row$causalMaxP,
              row$causalMinQ, row$causalMaxQ))
