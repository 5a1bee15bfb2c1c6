# Prediction on every core: a forest of 500 trees grown on 2,000 x 1,000 SNPs predicts 100,000
# new samples, quorvel and ranger (the same data, every SNP one column, X-linked ones as allele
# counts) at each thread count, paired in one run:
#   R_LIBS=build/lib Rscript bench/predict.R [repeats] [threads, comma-separated]
# Prints per thread count the median seconds of predict() for each, quorvel's over ranger's and
# each one's speed-up over its own one-thread time.
args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 3L
threads <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(1L, 2L, 4L, 8L)
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
train <- readRDS(data_file(2000, 1000))
new <- readRDS(data_file(100000, 1000))
trees <- as.integer(Sys.getenv("QUORVEL_BENCH_TREES", "500"))
set.seed(7)
fit <- quorvel::snpForest(train$genotypes, train$status, xLinked = train$xLinked, trees = trees)
peer <- requireNamespace("ranger", quietly = TRUE)
allele_counts <- function(d) {
  x <- cbind(d$genotypes, d$xLinked[[1]] + d$xLinked[[2]])
  storage.mode(x) <- "integer"
  colnames(x) <- make.names(c(colnames(d$genotypes), colnames(d$xLinked[[1]])))
  x
}
if (peer) {
  x <- allele_counts(train)
  rfit <- ranger::ranger(x = x, y = train$status, num.trees = trees, mtry = floor(sqrt(ncol(x))),
                         num.threads = 1, min.node.size = 1, replace = TRUE,
                         sample.fraction = 1, verbose = FALSE)
  newX <- allele_counts(new)
}
timed <- function(expr) system.time(expr)[["elapsed"]]
cat(sprintf("prediction of %d samples x %d SNPs by %d trees (grown on 2,000 samples), median of %d\n",
            nrow(new$genotypes), ncol(new$genotypes) + ncol(new$xLinked[[1]]), trees, repeats))
cat("threads  quorvel  ranger  quorvel/ranger  quorvel speed-up  ranger speed-up\n")
base <- c(NA, NA)
for (k in threads) {
  ours <- median(replicate(repeats, timed(stats::predict(fit, new$genotypes, xLinked = new$xLinked,
                                                         seed = 1, threads = k))))
  theirs <- if (peer) median(replicate(repeats, timed(stats::predict(rfit, data = newX,
                                                                      num.threads = k,
                                                                      verbose = FALSE))))
            else NA
  if (is.na(base[1])) base <- c(ours, theirs)
  cat(sprintf("%7d  %7.2f  %6.2f  %14.2f  %16.2f  %15.2f\n", k, ours, theirs, ours / theirs,
              base[1] / ours, base[2] / theirs))
}
