# Benchmark: a formula over a data frame of many SNP columns against the routes without one.
#   R_LIBS=build/lib Rscript bench/formula.R [samples] [snps] [trees] [repeats]
# (defaults 500, 500000, 20, 2). Every fit runs in its own R process, which makes the same
# data (a data frame of status, batch, age, sex and the SNPs as integer columns, or the SNPs
# as one integer matrix) before the clock starts and prints the fit's seconds and its peak
# resident memory beyond the data. The routes, interleaved in each repeat:
#   formula:   snpForest(status ~ . - batch + log(age), df)
#   frame:     snpForest(x, df$status), x the formula's predictors as a data frame (made
#              before the clock starts): the same forest, which the table checks
#   matrix:    snpForest(genotypes, status, covariates = data.frame(age, sex, log(age)))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[1] == "--case") {
  route <- args[2]
  samples <- as.integer(args[3]); snps <- as.integer(args[4]); trees <- as.integer(args[5])
  rss_mb <- function(field) {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), status, value = TRUE))) / 1024
  }
  set.seed(1)
  freq <- stats::runif(snps, 0.05, 0.5)
  snp <- function(j) as.integer(stats::rbinom(samples, 2, freq[j]))
  status <- factor(sample(c("control", "case"), samples, TRUE), levels = c("control", "case"))
  batch <- factor(sample(c("b1", "b2", "b3"), samples, TRUE))
  age <- stats::runif(samples, 20, 80)
  sex <- factor(sample(c("female", "male"), samples, TRUE))
  names <- sprintf("rs%d", seq_len(snps))
  if (route == "matrix") {
    genotypes <- matrix(0L, samples, snps, dimnames = list(NULL, names))
    for (j in seq_len(snps)) genotypes[, j] <- snp(j)
    covariates <- data.frame(age = age, sex = sex, `log(age)` = log(age), check.names = FALSE)
  } else {
    columns <- lapply(seq_len(snps), snp)
    names(columns) <- names
    df <- structure(c(list(status = status, batch = batch, age = age, sex = sex), columns),
                    row.names = .set_row_names(samples), class = "data.frame")
    rm(columns)
    if (route == "frame") {
      x <- df[c("age", "sex", names)]
      x[["log(age)"]] <- log(age)
    }
  }
  invisible(gc())
  before <- rss_mb("VmRSS")
  set.seed(2)
  seconds <- system.time(fit <- switch(route,
    formula = quorvel::snpForest(status ~ . - batch + log(age), df, trees = trees),
    frame = quorvel::snpForest(x, status, trees = trees),
    matrix = quorvel::snpForest(genotypes, status, trees = trees, covariates = covariates)))[["elapsed"]]
  # the forest, for the check that formula and frame grow the same one
  digest <- sum(fit$forest$bestVar * seq_along(fit$forest$bestVar) %% 9973) + sum(fit$votes)
  cat(sprintf("%s %.3f %.0f %.0f %.0f\n", route, seconds, rss_mb("VmHWM") - before, before,
              digest))
  quit(save = "no")
}

samples <- if (length(args) >= 1) as.integer(args[1]) else 500L
snps <- if (length(args) >= 2) as.integer(args[2]) else 500000L
trees <- if (length(args) >= 3) as.integer(args[3]) else 20L
repeats <- if (length(args) >= 4) as.integer(args[4]) else 2L
script <- sub("--file=", "", grep("--file=", commandArgs(), value = TRUE))
routes <- c("formula", "frame", "matrix")
cat(sprintf("%d samples x %d SNPs (+ batch, age, sex), %d trees, %d repeats\n", samples, snps,
            trees, repeats))
rows <- list()
for (r in seq_len(repeats)) for (route in routes) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", script, "--case", route, samples, snps, trees), stdout = TRUE)
  fields <- strsplit(utils::tail(out, 1), " ")[[1]]
  rows[[length(rows) + 1L]] <- data.frame(route = fields[1], seconds = as.numeric(fields[2]),
                                          beyondMB = as.numeric(fields[3]),
                                          dataMB = as.numeric(fields[4]),
                                          digest = fields[5], stringsAsFactors = FALSE)
  cat(sprintf("  repeat %d %-8s %8.2f s %8.0f MB beyond the data (%0.f MB of data)\n", r, route,
              rows[[length(rows)]]$seconds, rows[[length(rows)]]$beyondMB,
              rows[[length(rows)]]$dataMB))
}
runs <- do.call(rbind, rows)
table <- do.call(rbind, lapply(routes, function(route) {
  mine <- runs[runs$route == route, ]
  data.frame(route = route, seconds = stats::median(mine$seconds),
             beyondMB = stats::median(mine$beyondMB), peakMB = stats::median(mine$beyondMB + mine$dataMB))
}))
table$timeVsFrame <- table$seconds / table$seconds[table$route == "frame"]
table$memoryVsFrame <- table$peakMB / table$peakMB[table$route == "frame"]
table$timeVsMatrix <- table$seconds / table$seconds[table$route == "matrix"]
table$memoryVsMatrix <- table$peakMB / table$peakMB[table$route == "matrix"]
cat("\nMedians (peak: the process's peak resident memory, data included):\n")
print(table, digits = 3, row.names = FALSE)
same <- length(unique(runs$digest[runs$route %in% c("formula", "frame")])) == 1L
cat(sprintf("\nformula and frame grow the same forest: %s\n", if (same) "yes" else "NO"))
