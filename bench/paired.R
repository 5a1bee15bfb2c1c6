# Two builds of quorvel paired in one run: each case of a set is fitted by the build installed
# in library BEFORE and by the one in AFTER, alternately, every fit in its own process, so
# that the load of the machine falls on both alike.
#   Rscript bench/paired.R BEFORE AFTER [classification|regression] [repeats] [trees] [tools]
# tools: quorvel, quorvel4 or both (regression's default); QUORVEL_BENCH_SIZES as for run.R.
# Prints per case and tool the median seconds of the whole fit for both builds and their
# ratio (after / before).
args <- commandArgs(trailingOnly = TRUE)
libs <- c(before = normalizePath(args[1]), after = normalizePath(args[2]))
set <- if (length(args) >= 3) args[3] else "regression"
repeats <- if (length(args) >= 4) as.integer(args[4]) else 3L
trees <- if (length(args) >= 5) as.integer(args[5]) else 20L
tools <- if (length(args) >= 6) strsplit(args[6], ",")[[1]] else
  if (set == "regression") c("quorvel", "quorvel4") else "quorvel"
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))
source(file.path(here, "data.R"))
cache <- file.path(here, "cache")
dir.create(cache, showWarnings = FALSE)
sizes <- list(classification = list(c(1000, 1000), c(2000, 10000), c(5000, 200), c(500, 50000)),
              regression = list(c(1000, 1000), c(5000, 200), c(4000, 1000), c(16000, 1000)))[[set]]
only <- Sys.getenv("QUORVEL_BENCH_SIZES", "")
if (nzchar(only)) {
  keep <- strsplit(strsplit(only, ",")[[1]], "x")
  sizes <- Filter(function(size) any(vapply(keep, function(k) all(as.numeric(k) == size), TRUE)), sizes)
}
rscript <- file.path(R.home("bin"), "Rscript")
input <- Sys.getenv("QUORVEL_BENCH_INPUT", "raw")
fit <- function(lib, tool, file) {
  out <- system2(rscript, c("--vanilla", file.path(here, "case.R"), tool, set, file, trees, input),
                 stdout = TRUE, env = paste0("R_LIBS=", lib))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]][3])
}
cat(sprintf("%s, %d trees, median of %d paired runs (seconds for the whole fit)\n", set, trees,
            repeats))
for (size in sizes) {
  file <- data_file(size[1], size[2])
  for (tool in tools) {
    times <- sapply(seq_len(repeats), function(r) c(before = fit(libs[["before"]], tool, file),
                                                    after = fit(libs[["after"]], tool, file)))
    m <- apply(times, 1, median)
    cat(sprintf("| %d x %d | %s | %.2f | %.2f | %.3f |\n", size[1], size[2], tool,
                m[["before"]], m[["after"]], m[["after"]] / m[["before"]]))
  }
}
