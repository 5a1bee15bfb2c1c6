# Deterministic SNP-like data for the benchmarks: allele counts with minor-allele frequencies
# 0.05-0.5, a twentieth of the SNPs X-linked (two allele-copy columns each, males hemizygous),
# a few causal SNPs. Genotypes are generated a block of SNPs at a time straight into a raw
# matrix (one byte per genotype), so that very wide data never exists as integers. Below it,
# the cached files the scripts share (in `cache`, bench/cache, unless told another directory).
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

# The cached file of bench_data(n, p) in dir (made once).
data_file <- function(n, p, dir = cache) {
  file <- file.path(dir, sprintf("snps-%d-%d.rds", n, p))
  if (!file.exists(file)) saveRDS(bench_data(n, p), file, compress = FALSE)
  file
}

# The cached file of bench_data(samples, snps) without its X-linked SNPs and, with rate > 0,
# with that share of the calls missing completely at random (code 3, d$missing) and the same
# codes imputed with each SNP's most frequent genotype (d$imputed).
missing_file <- function(samples, snps, rate, dir = cache) {
  file <- file.path(dir, sprintf("missing-%d-%d-%g.rds", samples, snps, rate))
  if (file.exists(file)) return(file)
  d <- bench_data(samples, snps)
  d$xLinked <- NULL
  if (rate == 0) {
    saveRDS(d, file, compress = FALSE)
    return(file)
  }
  set.seed(32)
  lost <- matrix(stats::runif(length(d$genotypes)) < rate, samples)
  d$missing <- d$genotypes
  d$missing[lost] <- as.raw(3L)
  d$imputed <- d$missing
  for (j in which(colSums(lost) > 0)) {
    g <- as.integer(d$missing[, j])
    d$imputed[lost[, j], j] <- as.raw(which.max(tabulate(g[!lost[, j]] + 1L, 3L)) - 1L)
  }
  saveRDS(d, file, compress = FALSE)
  file
}

# A PLINK fileset written by plink1.9 --dummy at prefix (once): missing, the share of calls
# missing; with xLinked the last 5% of the SNPs moved to X and the sexes alternating.
plink_fileset <- function(prefix, samples, snps, missing = 0.001, seed = 1, xLinked = TRUE) {
  if (file.exists(paste0(prefix, ".bed"))) return(prefix)
  plink <- Sys.which("plink1.9")
  if (!nzchar(plink)) stop("plink1.9 is needed to write the fileset")
  base <- if (xLinked) paste0(prefix, "-dummy") else prefix
  status <- system2(plink, c("--dummy", samples, snps, missing, "--seed", seed, "--make-bed",
                             "--out", base), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("plink1.9 could not write the fileset")
  if (!xLinked) return(prefix)
  bim <- utils::read.table(paste0(base, ".bim"), colClasses = "character")
  bim$V1[seq_len(snps) > 0.95 * snps] <- "X"
  utils::write.table(bim, paste0(base, ".bim"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE, sep = "\t")
  fam <- utils::read.table(paste0(base, ".fam"), colClasses = "character")
  fam$V5 <- rep(c("1", "2"), length.out = nrow(fam))
  utils::write.table(fam, paste0(base, ".fam"), quote = FALSE, row.names = FALSE,
                     col.names = FALSE)
  system2(plink, c("--bfile", base, "--make-bed", "--out", prefix), stdout = FALSE,
          stderr = FALSE)
  unlink(c(paste0(base, c(".bed", ".bim", ".fam", ".log", ".hh")), paste0(prefix, ".hh")))
  prefix
}
