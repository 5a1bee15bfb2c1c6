# One run of bench/versions.R in its own R process, with the quorvel installed in lib:
#   Rscript bench/versions-case.R <lib> <family> <source> <threads> <blocks> <trees> <data> <out>
# source: how the genotypes reach snpForest() (see bench/versions.R); blocks: 0 for none;
# data: the benchmark data's .rds, or a fileset's prefix. Grows the forest (set.seed(7)), then
# predicts the training samples again (5 times, regression 20) from the same source at the
# same threads, and saves to out (.rds) the seconds of both and a digest (MD5) of every field
# of the fit but its call and of the predictions, for the caller to compare between builds.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]; family <- args[2]; source <- args[3]
threads <- as.integer(args[4]); blocks <- as.integer(args[5]); trees <- as.integer(args[6])
data <- args[7]; out <- args[8]
suppressPackageStartupMessages(library(quorvel, lib.loc = lib))
if (dirname(find.package("quorvel")) != normalizePath(lib)) stop("quorvel was not loaded from ", lib)

fileset <- source %in% c("fileset", "filesetLearn")
d <- if (fileset) NULL else readRDS(data)
classification <- family == "classification"
# the genotypes, the X-linked copies and the response as each source gives them
x <- switch(source,
  doubles = { v <- d$genotypes; storage.mode(v) <- "double"; v },
  integer = { v <- d$genotypes; storage.mode(v) <- "integer"; v },
  raw = , xLinked = d$genotypes,
  learn = d$missing,
  fileset = , filesetLearn = plinkFileset(data),
  stop("unknown source ", source))
# regression with missing = "learn" takes a fileset's autosomal SNPs (with X-linked ones it
# stopped in column_modes() at de7c635, where the benchmark starts)
if (source == "filesetLearn" && !classification) x <- x[, !filesetSnps(x)$xLinked]
xLinked <- switch(source,
  doubles = lapply(d$xLinked, function(v) { storage.mode(v) <- "double"; v }),
  xLinked = d$xLinked)
y <- if (fileset) {
  if (classification) NULL else sin(seq_len(nrow(x)))   # a classification's is the .fam's
} else if (classification) d$status else d$quantitative
missing <- switch(source, learn = , filesetLearn = "learn", fileset = "impute", "error")
# the double-valued routines (those the .C() entry points run) instead of genotype codes
if (source == "doubles") options(quorvel.genotypeCodes = FALSE)
rm(d)
invisible(gc())

set.seed(7)
grow <- system.time(fit <- suppressMessages(
  snpForest(x, y, xLinked = xLinked, trees = trees, threads = threads,
            blocks = if (blocks > 0) blocks, missing = missing)))[["elapsed"]]
# several predictions (regression's are quick), so that the step takes long enough to be timed
forecast <- system.time(for (i in seq_len(if (classification) 5L else 20L))
  predicted <- suppressMessages(predict(fit, x, xLinked = xLinked, missing = missing,
                                        type = if (classification) "votes" else "response",
                                        threads = threads)))[["elapsed"]]

digest <- function(value) {
  file <- tempfile()
  on.exit(unlink(file))
  saveRDS(value, file, compress = FALSE, version = 3)
  unname(tools::md5sum(file))
}
fields <- setdiff(names(fit), "call")
digests <- c(vapply(fit[fields], digest, ""), predict = digest(predicted))
saveRDS(list(grow = grow, predict = forecast, digests = digests), out)
