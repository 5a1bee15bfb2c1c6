# Deterministic SNP-like data for the benchmarks: allele counts with minor-allele frequencies
# 0.05-0.5, a twentieth of the SNPs X-linked (two allele-copy columns each, males hemizygous),
# a few causal SNPs. Genotypes are generated a block of SNPs at a time straight into a raw
# matrix (one byte per genotype), so that very wide data never exists as integers.
bench_data <- function(samples, snps, seed = 1, causal = 5) {
  set.seed(seed)
  xSnps <- max(1L, snps %/% 20L)
  autoSnps <- snps - xSnps
  genotypes <- matrix(as.raw(0), samples, autoSnps)
  block <- max(1L, 2e7 %/% samples)
  risk <- numeric(samples)
  for (start in seq(1L, autoSnps, by = block)) {
    cols <- start:min(autoSnps, start + block - 1L)
    maf <- stats::runif(length(cols), 0.05, 0.5)
    g <- stats::rbinom(samples * length(cols), 2L, rep(maf, each = samples))
    if (start == 1L) risk <- risk + rowSums(matrix(g, samples)[, seq_len(min(causal, length(cols))), drop = FALSE])
    genotypes[, cols] <- as.raw(g)
  }
  male <- stats::runif(samples) < 0.5
  maf <- stats::runif(xSnps, 0.05, 0.5)
  copy1 <- matrix(stats::rbinom(samples * xSnps, 1L, rep(maf, each = samples)), samples)
  copy2 <- matrix(stats::rbinom(samples * xSnps, 1L, rep(maf, each = samples)), samples)
  copy2[male, ] <- copy1[male, ]
  risk <- risk + copy1[, 1] + copy2[, 1]
  status <- factor(ifelse(stats::runif(samples) < stats::plogis(0.8 * (risk - mean(risk))),
                          "case", "control"), levels = c("control", "case"))
  colnames(genotypes) <- sprintf("rs%d", seq_len(autoSnps))
  colnames(copy1) <- colnames(copy2) <- sprintf("x%d", seq_len(xSnps))
  list(genotypes = genotypes, xLinked = list(copy1, copy2), status = status,
       quantitative = as.numeric(risk) + stats::rnorm(samples))
}
