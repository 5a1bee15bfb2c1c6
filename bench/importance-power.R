# importanceTest()'s power and calibration beside ranger's corrected impurity importance with
# its mirrored null (ranger, Debian's r-cran-ranger, run as a black-box peer), on a simulator
# of its own (not the package's simulateSnpStudy() nor data.R): n samples, p independent SNPs
# of minor-allele frequency 0.05-0.5, and for the power seeds 10 causal SNPs (the first ten;
# log odds ratio 0.25 for five, 0.4 for five) in a logistic model with about half the samples
# cases. Sourced by bench/importance.R for its part "power":
#   QUORVEL_BENCH_PARTS=power R_LIBS=build/lib Rscript bench/importance.R 500 100 4 3
# (trees, permutations, cores of the permutation method, repeats of the times).
# QUORVEL_BENCH_POWER="n,p,wideSnps,wideSamples,wideTrees" (default "2000,2000,20000,1000,300"):
# power on 3 seeds and calibration on 3 null seeds at n x p; the far tail on one null set of
# wideSamples x wideSnps (wideTrees trees), all three methods, and from its corrected
# importances the fitted tail against the null's size; the times (one thread and four, median
# of `repeats`, alternating) of the corrected method against one forest with
# importance = "impurityCorrected" and against ranger's corrected importance with p-values.
settings <- as.numeric(strsplit(Sys.getenv("QUORVEL_BENCH_POWER", "2000,2000,20000,1000,300"), ",")[[1]])
powerN <- settings[1]; powerP <- settings[2]
wideSnps <- settings[3]; wideSamples <- settings[4]; wideTrees <- settings[5]
powerTrees <- trees; powerPerm <- permutations; powerCores <- cores

power_study <- function(seed, n, p, causal = TRUE) {
  set.seed(1000 + seed)
  maf <- stats::runif(p, 0.05, 0.5)
  x <- matrix(as.raw(stats::rbinom(n * p, 2L, rep(maf, each = n))), n,
              dimnames = list(NULL, sprintf("snp%d", seq_len(p))))
  eta <- numeric(n)
  if (causal) {
    beta <- c(rep(0.25, 5), rep(0.4, 5))
    eta <- as.vector(matrix(as.integer(x[, 1:10]), n) %*% beta)
  }
  y <- factor(ifelse(stats::runif(n) < stats::plogis(eta - mean(eta)), "case", "control"))
  list(x = x, y = y, causal = if (causal) colnames(x)[1:10] else character(0))
}

# ranger's corrected impurity importance and the p-values of its mirrored null, as a black box
ranger_corrected <- function(d, trees, threads) {
  xi <- matrix(as.integer(d$x), nrow(d$x), dimnames = dimnames(d$x))
  fit <- ranger::ranger(x = xi, y = d$y, num.trees = trees, importance = "impurity_corrected",
                        num.threads = threads, seed = 1)
  p <- suppressWarnings(ranger::importance_pvalues(fit, method = "janitza"))
  data.frame(variable = rownames(p), importance = p[, "importance"], pValue = p[, "pvalue"],
             qValue = stats::p.adjust(p[, "pvalue"], "BH"), fromTail = FALSE,
             stringsAsFactors = FALSE)
}

quorvel_test <- function(d, method, trees, threads = 1L, cores = 1L, tail = "pareto") {
  set.seed(1)
  suppressWarnings(importanceTest(d$x, d$y, method, permutations = powerPerm, trees = trees,
                                  threads = threads, cores = cores, tail = tail))
}

# Both tails of one quorvel run: the empirical p-values are the fitted ones with the fitted
# tail's p-values at the floor again.
both_tails <- function(result) {
  floor <- attr(result, "pFloor")
  empirical <- result
  empirical$pValue <- ifelse(result$fromTail, floor, result$pValue)
  empirical$qValue <- stats::p.adjust(empirical$pValue, "BH")
  empirical$fromTail <- FALSE
  list(pareto = result, empirical = empirical)
}

power_row <- function(r, d, label, seed, kind) {
  causal <- r$variable %in% d$causal
  rank <- rank(-r$importance, ties.method = "average")
  data.frame(seed = seed, kind = kind, method = label,
             causalQ = sum(causal & r$qValue < 0.1), nullQ = sum(!causal & r$qValue < 0.1),
             medianRank = if (any(causal)) stats::median(rank[causal]) else NA_real_,
             p05 = mean(r$pValue[!causal] < 0.05), p01 = mean(r$pValue[!causal] < 0.01),
             minP = min(r$pValue), fromTail = sum(r$fromTail), stringsAsFactors = FALSE)
}

rows <- list()
for (kind in c("power", "null")) {
  for (seed in 1:3) {
    d <- power_study(seed + if (kind == "null") 10 else 0, powerN, powerP, kind == "power")
    for (method in c("corrected", "holdout", "permutation")) {
      r <- quorvel_test(d, method, powerTrees, cores = if (method == "permutation") powerCores else 1L)
      tails <- both_tails(r)
      for (tail in names(tails))
        rows[[length(rows) + 1L]] <- power_row(tails[[tail]], d, sprintf("quorvel %s, %s tail", method, tail), seed, kind)
    }
    rows[[length(rows) + 1L]] <- power_row(ranger_corrected(d, powerTrees, 1L), d,
                                           "ranger corrected impurity, mirrored null", seed, kind)
    cat(".")
  }
}
cat("\n")
table <- do.call(rbind, rows)
collapse <- function(v, digits = NULL) paste(if (is.null(digits)) v else formatC(v, digits = digits, format = "g"), collapse = " / ")
cat(sprintf("\nPower and calibration: %s samples x %s independent SNPs, %d trees, S = %d; power seeds with 10 causal SNPs (log OR 0.25 x5, 0.4 x5), null seeds without; per seed\n\n",
            format(powerN, big.mark = ","), format(powerP, big.mark = ","), powerTrees, powerPerm))
cat("| method | causal at q < 0.1 | null SNPs at q < 0.1 (power seeds; null seeds) | median causal rank | smallest p (power seeds) | null p < 0.05 (null seeds) | null p < 0.01 (null seeds) |\n")
cat("|---|---|---|---|---|---|---|\n")
for (label in unique(table$method)) {
  pw <- table[table$method == label & table$kind == "power", ]
  nl <- table[table$method == label & table$kind == "null", ]
  cat(sprintf("| %s | %s | %s; %s | %s | %s | %s | %s |\n", label, collapse(pw$causalQ),
              collapse(pw$nullQ), collapse(nl$nullQ), collapse(pw$medianRank),
              collapse(pw$minP, 2), collapse(sprintf("%.3f", nl$p05)), collapse(sprintf("%.4f", nl$p01))))
}

# the far tail: one null set of many SNPs
d <- power_study(99, wideSamples, wideSnps, FALSE)
cat(sprintf("\nThe far tail on %s null SNPs (%s samples, %d trees, S = %d): share of p-values below 1e-3 and 1e-4 (expected 1e-3 and 1e-4), and how many of them come from the fitted tail\n\n",
            format(wideSnps, big.mark = ","), format(wideSamples, big.mark = ","), wideTrees, powerPerm))
cat("| method | empirical floor | p < 0.05 | p < 0.01 | p < 1e-3 | of them from the tail | p < 1e-4 | of them from the tail | tail fits passed |\n")
cat("|---|---|---|---|---|---|---|---|---|\n")
for (method in c("corrected", "holdout", "permutation")) {
  r <- quorvel_test(d, method, wideTrees, cores = if (method == "permutation") powerCores else 1L)
  fits <- attr(r, "tail")
  cat(sprintf("| quorvel %s | %.2g | %.4f | %.4f | %.5f | %d | %.5f | %d | %d of %d |\n", method,
              attr(r, "pFloor"), mean(r$pValue < 0.05), mean(r$pValue < 0.01),
              mean(r$pValue < 1e-3), sum(r$pValue < 1e-3 & r$fromTail), mean(r$pValue < 1e-4),
              sum(r$pValue < 1e-4 & r$fromTail), sum(fits$passed), nrow(fits)))
  if (method == "corrected") wide <- r$importance
}
r <- ranger_corrected(d, wideTrees, 1L)
cat(sprintf("| ranger corrected impurity, mirrored null | - | %.4f | %.4f | %.5f | - | %.5f | - | - |\n",
            mean(r$pValue < 0.05), mean(r$pValue < 0.01), mean(r$pValue < 1e-3), mean(r$pValue < 1e-4)))
rm(d)

# speed: the corrected method against one forest with importance = "impurityCorrected" and
# against ranger's method, at one thread and four, alternating
d <- power_study(1, powerN, powerP, TRUE)
cat(sprintf("\nSpeed, %s x %s, %d trees, classification; seconds (median of %d runs, alternating)\n\n",
            format(powerN, big.mark = ","), format(powerP, big.mark = ","), powerTrees, repeats))
cat("| threads | forest with impurityCorrected | quorvel corrected test | ratio (target <= 1.2) | ranger corrected + p-values | quorvel / ranger (target <= 0.5) |\n")
cat("|---|---|---|---|---|---|\n")
for (threads in c(1L, 4L)) {
  t <- list(forest = numeric(0), test = numeric(0), ranger = numeric(0))
  for (k in seq_len(repeats)) {
    t$forest <- c(t$forest, seconds({ set.seed(1); snpForest(d$x, d$y, trees = powerTrees, importance = "impurityCorrected", keepForest = FALSE, threads = threads) }))
    t$test <- c(t$test, seconds(quorvel_test(d, "corrected", powerTrees, threads = threads)))
    t$ranger <- c(t$ranger, seconds(ranger_corrected(d, powerTrees, threads)))
  }
  m <- vapply(t, stats::median, numeric(1))
  cat(sprintf("| %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n", threads, m[["forest"]], m[["test"]],
              m[["test"]] / m[["forest"]], m[["ranger"]], m[["test"]] / m[["ranger"]]))
}

# How far down the fitted tail holds at a given null size: the wide null set's corrected
# importances (one forest), split at random into a null of m SNPs' importances (the mirrored
# null of those at or below zero) and the rest, tested against it; the share of the rest below
# each level (expected: the level), over 20 splits per m.
levels <- c(1e-2, 1e-3, 1e-4, 1e-5)
cat(sprintf("\nThe fitted tail against the null's size: the corrected importances of %s null SNPs (%s samples, %d trees), a null from m of them (about m values) and the others tested against it, 20 splits per m; share of p-values below each level / the level (1 is calibrated), and in brackets the share of those p-values that came from the tail\n\n",
            format(wideSnps, big.mark = ","), format(wideSamples, big.mark = ","), wideTrees))
cat("| m SNPs in the null | floor 1/N | p < 1e-2 | p < 1e-3 | p < 1e-4 | p < 1e-5 | fits passed |\n")
cat("|---|---|---|---|---|---|---|\n")
set.seed(7)
for (m in c(250, 1000, 4000)) {
  below <- fromTail <- numeric(length(levels))
  tested <- 0
  passed <- 0
  floors <- numeric(0)
  for (split in 1:20) {
    inNull <- sample(length(wide), m)
    imp <- wide[inNull]
    low <- imp[imp <= 0]
    r <- quorvel:::mirrored_pvalues(wide[-inNull], c(low, -low), "pareto")
    below <- below + vapply(levels, function(l) sum(r$p < l), numeric(1))
    fromTail <- fromTail + vapply(levels, function(l) sum(r$p < l & r$fromTail), numeric(1))
    tested <- tested + length(r$p)
    passed <- passed + r$tail$passed
    floors <- c(floors, r$floor)
  }
  cat(sprintf("| %s | %.2g | %s | %d of 20 |\n", format(m, big.mark = ","), stats::median(floors),
              paste(sprintf("%.2f (%.0f%%)", below / tested / levels, 100 * ifelse(below > 0, fromTail / below, 0)), collapse = " | "),
              passed))
}
