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
# QUORVEL_BENCH_PARTS (default "tests,corrected") picks the parts: "power" (bench/
# importance-power.R: power and calibration of every method and tail beside ranger's corrected
# impurity importance on a simulator of its own, the far tail on 20,000 null SNPs and the
# corrected method's time; `cores` is then the permutation method's), "tests" the above,
# "corrected" snpForest(importance = "impurityCorrected"): its time and memory against a plain
# forest's on the same sizes (speedTrees trees; memory: the most R's heap held during the call,
# where the call's blocks live, over what it held before), and the allele-frequency bias on
# null data (2,000 samples x 2,000 SNPs of minor-allele frequencies 0.05-0.5, a response
# independent of them, `trees` trees): Spearman's correlation between the SNPs' observed
# allele frequencies and their importance, plain and corrected, for both families.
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

parts <- strsplit(Sys.getenv("QUORVEL_BENCH_PARTS", "tests,corrected"), ",")[[1]]
if ("power" %in% parts) source(file.path(here, "importance-power.R"))
if (!any(c("tests", "corrected") %in% parts)) quit(save = "no")

# The most R's heap held while f() ran, over what it held before, in bytes.
heap_peak <- function(f) {
  cells <- c(56, 8)   # bytes per node cell and per vector cell (64-bit R)
  before <- sum(gc(reset = TRUE)[, 1] * cells)
  f()
  sum(gc()[, 5] * cells) - before
}

if ("corrected" %in% parts) {
  corrected <- list()
  for (size in sizes) {
    n <- size[1]; p <- size[2]
    file <- data_file(n, p)
    d <- readRDS(file)
    genotypeCount <- as.double(n) * (ncol(d$genotypes) + ncol(d$xLinked[[1]]))
    for (family in c("classification", "regression")) {
      y <- if (family == "classification") d$status else d$quantitative
      grow <- function(...) {
        set.seed(1)
        snpForest(d$genotypes, y, xLinked = d$xLinked, trees = speedTrees, keepForest = FALSE, ...)
      }
      times <- list(plain = numeric(0), shadows = numeric(0))
      for (r in seq_len(repeats)) {   # alternating, so that both see the same load
        times$plain <- c(times$plain, seconds(grow()))
        times$shadows <- c(times$shadows, seconds(grow(importance = "impurityCorrected")))
      }
      memory <- heap_peak(function() grow(importance = "impurityCorrected")) -
        heap_peak(function() grow())
      corrected[[length(corrected) + 1L]] <- data.frame(
        size = sprintf("%s x %s", format(n, big.mark = ","), format(p, big.mark = ",")),
        family = family, plain = stats::median(times$plain),
        shadows = stats::median(times$shadows), bytes = memory / genotypeCount)
    }
    rm(d)
    gc()
  }
  # null data: no SNP carries signal, allele frequencies spread over 0.05-0.5
  set.seed(2)
  nullN <- 2000L; nullP <- 2000L
  maf <- stats::runif(nullP, 0.05, 0.5)
  nullX <- matrix(as.raw(stats::rbinom(nullN * nullP, 2L, rep(maf, each = nullN))), nullN,
                  dimnames = list(NULL, sprintf("rs%d", seq_len(nullP))))
  observed <- colMeans(matrix(as.integer(nullX), nullN)) / 2
  observed <- pmin(observed, 1 - observed)
  bias <- list()
  for (family in c("classification", "regression")) {
    y <- if (family == "classification") factor(sample(c("case", "control"), nullN, TRUE))
         else stats::rnorm(nullN)
    plain <- snpForest(nullX, y, trees = trees, keepForest = FALSE)
    shadowed <- snpForest(nullX, y, trees = trees, keepForest = FALSE,
                          importance = "impurityCorrected")
    bias[[family]] <- c(plain = stats::cor(observed, plain$importance[[1]], method = "spearman"),
                        corrected = stats::cor(observed, shadowed$importance$impurityCorrected,
                                               method = "spearman"),
                        sameForest = stats::cor(observed, shadowed$importance[[1]],
                                                method = "spearman"))
  }
  cat(sprintf("\nCorrected impurity importance against a plain forest, %d trees, raw genotypes with X-linked pairs, default options; seconds (median of %d runs, alternating)\n\n",
              speedTrees, repeats))
  cat("| samples x SNPs | family | plain forest | with shadows | ratio | memory beyond the plain forest's, bytes per genotype |\n")
  cat("|---|---|---|---|---|---|\n")
  for (row in corrected)
    cat(sprintf("| %s | %s | %.2f | %.2f | %.2f | %.3f |\n", row$size, row$family, row$plain,
                row$shadows, row$shadows / row$plain, row$bytes))
  cat(sprintf("\nBias on null data, %d x %d, minor-allele frequencies 0.05-0.5, %d trees: Spearman correlation of allele frequency and importance\n\n",
              nullN, nullP, trees))
  cat("| family | plain impurity importance (Gini / squared error) | corrected | plain decrease, forest with shadows |\n")
  cat("|---|---|---|---|\n")
  for (family in names(bias))
    cat(sprintf("| %s | %.3f | %.3f | %.3f |\n", family, bias[[family]][["plain"]],
                bias[[family]][["corrected"]], bias[[family]][["sameForest"]]))
}
if (!("tests" %in% parts)) quit(save = "no")

speed <- list()
calibration <- list()
for (size in sizes) {
  n <- size[1]; p <- size[2]
  file <- data_file(n, p)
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
