# One benchmark case in its own R process, so that its peak memory is its own:
#   Rscript bench/case.R <tool> <family> <data.rds> <trees> [input]
# tool: quorvel, quorvel4 (regression on 4 threads), ranger, sklearn or none (only loads the
# data: the baseline of peak memory);
# family: classification or regression; input: integer (default) or raw genotypes for
# quorvel. Prints: tool seconds-for-1-tree seconds-for-all-trees peak-resident-MB.
args <- commandArgs(trailingOnly = TRUE)
tool <- args[1]; family <- args[2]; file <- args[3]; trees <- as.integer(args[4])
input <- if (length(args) >= 5) args[5] else "integer"
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
d <- readRDS(file)
if (input == "integer" || tool %in% c("ranger", "sklearn")) storage.mode(d$genotypes) <- "integer"
y <- if (family == "classification") d$status else d$quantitative
# QUORVEL_BENCH_VARIANT (classification): "weights" (class weights 1 and 3, the peers with their
# own), "covariates" (10 numeric covariates and 2 factors beside the SNPs), "numeric10" (10
# numeric covariates), "sizes2644" (the classes resized to 2,644 / 2,356 of 5,000 samples, so
# that the default class weights are not whole numbers)
variant <- Sys.getenv("QUORVEL_BENCH_VARIANT", "")
weights <- if (variant == "weights") c(1, 3)
covariates <- NULL
if (variant %in% c("covariates", "numeric10")) {
  set.seed(99)
  covariates <- as.data.frame(matrix(stats::rnorm(nrow(d$genotypes) * 10), ncol = 10,
                                     dimnames = list(NULL, sprintf("PC%d", 1:10))))
  if (variant == "covariates") {
    covariates$site <- factor(sample(sprintf("site%d", 1:5), nrow(covariates), TRUE))
    covariates$sex <- factor(sample(c("F", "M"), nrow(covariates), TRUE))
  }
}
if (variant == "sizes2644") {
  set.seed(98)
  score <- as.integer(y) + stats::runif(length(y))
  y <- factor(ifelse(rank(-score) <= 2644, "case", "control"), levels = c("control", "case"))
}
# QUORVEL_BENCH_THREADS=k: quorvel's threads and ranger's num.threads (default 1; the tool
# quorvel4 is regression on 4); QUORVEL_BENCH_BLOCKS=b and QUORVEL_BENCH_CORES=c: quorvel in b
# blocks on c forked cores
benchThreads <- as.integer(Sys.getenv("QUORVEL_BENCH_THREADS", "1"))
benchBlocks <- if (nzchar(Sys.getenv("QUORVEL_BENCH_BLOCKS"))) as.integer(Sys.getenv("QUORVEL_BENCH_BLOCKS"))
benchCores <- as.integer(Sys.getenv("QUORVEL_BENCH_CORES", "1"))
peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}
timed <- function(k) {
  set.seed(7)
  switch(tool,
    none = 0,
    quorvel = , quorvel4 = {
      xl <- if (family == "classification") d$xLinked else NULL
      threads <- if (tool == "quorvel4") 4L else benchThreads
      system.time(quorvel::snpForest(d$genotypes, y, xLinked = xl, trees = k,
                                     threads = threads, classWeights = weights,
                                     covariates = covariates,
                                     blocks = if (!is.null(benchBlocks)) min(benchBlocks, k),
                                     cores = benchCores))[["elapsed"]]
    },
    ranger = {
      # every SNP one column (X-linked ones as allele counts), one thread, sqrt(p) or p/3
      # variables per split, node size 1 or 5, bootstrap of n
      x <- peerX
      if (!is.null(covariates)) x <- data.frame(x, covariates)
      mtry <- if (family == "classification") floor(sqrt(ncol(x))) else max(1, floor(ncol(x) / 3))
      system.time(ranger::ranger(x = x, y = y, num.trees = k, mtry = mtry, num.threads = benchThreads,
                                 min.node.size = if (family == "classification") 1 else 5,
                                 replace = TRUE, sample.fraction = 1, class.weights = weights,
                                 verbose = FALSE))[["elapsed"]]
    },
    sklearn = {
      x <- peerX
      bin <- tempfile(fileext = ".bin")
      # the genotypes a byte each; with covariates every value as a 4-byte float (a factor as
      # its codes)
      if (is.null(covariates)) {
        writeBin(as.vector(t(matrix(as.integer(x), nrow(x)))), bin, size = 1)
      } else {
        x <- cbind(matrix(as.double(x), nrow(x)), data.matrix(covariates))
        writeBin(as.vector(t(x)), bin, size = 4)
      }
      writeBin(as.integer(if (family == "classification") as.integer(y) - 1L else 0L), paste0(bin, ".y"), size = 1)
      if (family == "regression") writeBin(as.double(y), paste0(bin, ".y"))
      out <- system2("/usr/bin/python3", c(file.path(here, "sklearn_case.py"), family, bin,
                                           nrow(x), ncol(x), k,
                                           if (is.null(covariates)) "u1" else "f4",
                                           if (is.null(weights)) 1 else weights[2] / weights[1]),
                     stdout = TRUE)
      unlink(c(bin, paste0(bin, ".y")))
      as.numeric(strsplit(out, " ")[[1]][1])
    })
}
if (tool %in% c("ranger", "sklearn")) {
  # the peers' matrix made once, the genotypes dropped: on 10,000 x 100,000 both at once
  # would not leave ranger the memory for its own copy
  peerX <- if (family == "classification") cbind(d$genotypes, d$xLinked[[1]] + d$xLinked[[2]]) else d$genotypes
  d$genotypes <- NULL
  invisible(gc())
}
if (tool == "ranger") invisible(ranger::ranger(x = data.frame(a = c(0, 1, 0, 1, 1, 0)), y = factor(c(1, 2, 1, 2, 2, 1)), num.trees = 1, num.threads = 1))
if (tool %in% c("quorvel", "quorvel4")) invisible(quorvel::simulateSnpStudy)
one <- timed(1L)
all <- timed(trees)
cat(tool, sprintf("%.3f %.3f %.0f", one, all, peak_mb()), "\n")
