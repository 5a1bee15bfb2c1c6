# Benchmark: classification and regression forests on wide SNP data (allele counts 0/1/2).
# Usage: Rscript bench/wide.R [samples] [snps] [trees]
args <- as.integer(commandArgs(trailingOnly = TRUE))
samples <- if (length(args) >= 1) args[1] else 1000L
snps <- if (length(args) >= 2) args[2] else 10000L
trees <- if (length(args) >= 3) args[3] else 20L
library(quorvel)
set.seed(1)
study <- simulateSnpStudy(samples = samples, snps = snps, xLinkedSnps = snps %/% 20)
cat(sprintf("%d samples, %d autosomal + %d X-linked SNPs, %d trees\n", samples, snps,
            snps %/% 20, trees))
set.seed(2)
t1 <- system.time(fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked,
                                   trees = trees))
cat(sprintf("classification: %.2f s (%.1f ms per tree), OOB error %.3f\n", t1[["elapsed"]],
            1000 * t1[["elapsed"]] / trees, fit$errorTrace[trees, 1]))
y <- as.numeric(study$genotypes[, 1:5] %*% rep(1, 5)) + rnorm(samples)
set.seed(3)
t2 <- system.time(reg <- snpForest(study$genotypes, y, trees = trees))
cat(sprintf("regression:     %.2f s (%.1f ms per tree), OOB mse %.3f\n", t2[["elapsed"]],
            1000 * t2[["elapsed"]] / trees, reg$mse[trees]))
