# The quorvel demo: a simulated case/control study with X-linked SNPs, a forest grown on it,
# its out-of-bag error and confusion matrix, the top SNPs beside the simulated causal ones,
# and PNG plots of the importance and of the error trace.
library(quorvel)
set.seed(20261222)
study <- simulateSnpStudy(samples = 500, snps = 2000, xLinkedSnps = 200, causal = 4,
                          xLinkedCausal = 2, effect = 2)
cat(sprintf("Simulated study: %d samples (%d cases, %d male), %d autosomal and %d X-linked SNPs\n",
            nrow(study$genotypes), sum(study$status == "case"), sum(study$sex == "male"),
            ncol(study$genotypes), ncol(study$xLinked[[1]])))
cat("Causal SNPs:", paste(study$causal, collapse = ", "), "\n\n")

# progress goes through progressr, which reports in a script once enabled (a bar on stderr)
options(progressr.enable = TRUE)
fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 500,
                 importance = TRUE, progress = 50)
print(fit)

top <- variableImportance(fit)
top$causal <- top$variable %in% study$causal
cat("\nTop 10 SNPs by permutation importance (mean decrease in accuracy):\n")
print(utils::head(top[, c("variable", "importance", "se", "xLinked", "causal")], 10), digits = 3)
found <- match(study$causal, top$variable)
cat("\nRank of each causal SNP:", paste(sprintf("%s #%d", study$causal, found), collapse = ", "), "\n")

dir.create("build", showWarnings = FALSE)
importancePng <- file.path("build", "demo-importance.png")
tracePng <- file.path("build", "demo-error-trace.png")
grDevices::png(importancePng, width = 900, height = 700)
plotImportance(fit, top = 25)
invisible(grDevices::dev.off())
grDevices::png(tracePng, width = 900, height = 600)
plot(fit)
invisible(grDevices::dev.off())
cat("\nPlots written to", normalizePath(importancePng), "and", normalizePath(tracePng), "\n")
