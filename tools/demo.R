# A simulated case/control study: 400 samples, 1,000 autosomal SNPs (allele counts 0/1/2) and
# 100 X-linked SNPs given as allele-copy pairs (males hemizygous). SNP 1 and X-linked SNP 1
# carry the risk. A forest is grown with classRF and new samples are predicted with
# classForest, both through .C().
library(quorvel)
set.seed(2026)
simulate <- function(n, autoCount = 1000, xCount = 100) {
  freq <- runif(autoCount + xCount, 0.05, 0.5)
  auto <- matrix(rbinom(n * autoCount, 2, rep(freq[1:autoCount], each = n)), n)
  male <- rbinom(n, 1, 0.5) == 1
  pairs <- matrix(0, n, 2 * xCount)
  for (s in seq_len(xCount)) {
    a <- rbinom(n, 1, freq[autoCount + s])
    pairs[, 2 * s - 1] <- a
    pairs[, 2 * s] <- ifelse(male, a, rbinom(n, 1, freq[autoCount + s]))
  }
  risk <- -2.6 + 2.2 * auto[, 1] + 2.4 * (pairs[, 1] + pairs[, 2]) / 2
  list(auto = t(auto), pairs = t(pairs), label = 1L + rbinom(n, 1, plogis(risk)))
}
study <- simulate(400)
newSamples <- simulate(100)
autoCount <- nrow(study$auto); pairColumnCount <- nrow(study$pairs)
varCount <- autoCount + pairColumnCount / 2
n <- ncol(study$auto); ntree <- 300L; classes <- 2L; capacity <- 2L * n + 1L

cat("Training", ntree, "trees on", n, "samples,", autoCount, "autosomal and",
    pairColumnCount / 2, "X-linked SNPs\n")
fit <- .C("classRF", as.double(study$auto), as.double(study$pairs),
          as.integer(c(autoCount, pairColumnCount, n)), study$label, classes,
          rep(1L, varCount), 1L, n, integer(n),
          trainOptions = c(0L, 0L, 0L, 0L, 0L, 50L, 1L, 1L, 0L, 0L), ntree,
          as.integer(floor(sqrt(varCount))), 0L, double(classes), rep(0.5, 2), 1L,
          oobPrediction = integer(n), oobVotes = integer(classes * n), double(1),
          importance = double(varCount), double(1), double(1), capacity,
          nodeCount = integer(ntree), nodeState = integer(capacity * ntree),
          splitVar = integer(capacity * ntree), childMap = integer(2 * capacity * ntree),
          leafClass = integer(capacity * ntree), splitValue = double(capacity * ntree),
          oobErrorTrace = double(3 * ntree), 0L, double(0), double(0),
          as.integer(c(autoCount, pairColumnCount)), integer(1), 0L, double(2), integer(1),
          0L, double(1), double(3 * ntree), integer(1), PACKAGE = "quorvel")

trace <- matrix(fit$oobErrorTrace, 3)
cat(sprintf("\nOut-of-bag error after %d trees: %.1f%%\n", ntree, 100 * trace[1, ntree]))
print(table(observed = study$label, oob = fit$oobPrediction))
snpNames <- c(sprintf("snp%d", 1:autoCount), sprintf("chrX_snp%d", 1:(pairColumnCount / 2)))
top <- order(fit$importance, decreasing = TRUE)[1:8]
cat("\nTop SNPs by mean Gini decrease (causal: snp1, chrX_snp1):\n")
print(data.frame(snp = snpNames[top], meanGiniDecrease = round(fit$importance[top], 3)),
      row.names = FALSE)

m <- ncol(newSamples$auto)
pred <- .C("classForest", as.integer(c(autoCount, pairColumnCount, m)),
           as.double(newSamples$auto), as.double(newSamples$pairs), classes, 1L, capacity,
           ntree, fit$splitValue, 0, rep(0.5, 2), votes = double(classes * m), fit$childMap,
           fit$nodeState, rep(1L, varCount), fit$leafClass, integer(m),
           predicted = integer(m), fit$splitVar, integer(m), fit$nodeCount, 0L, 0L, double(1),
           0L, PACKAGE = "quorvel")
cat(sprintf("\nError on %d new samples: %.1f%%\n", m, 100 * mean(pred$predicted != newSamples$label)))
