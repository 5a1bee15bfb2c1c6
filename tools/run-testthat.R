# Runs the package's testthat suite against the installed package and writes
# "<expectations passed> <expectations failed>" to the file named on the command line.
args <- commandArgs(trailingOnly = TRUE)
library(testthat)
library(quorvel)
results <- as.data.frame(test_dir("tests/testthat", package = "quorvel", load_package = "installed",
                                  reporter = ProgressReporter$new(show_praise = FALSE),
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$passed)
cat("testthat:", passed, "expectations passed,", failed, "failed or errored\n")
writeLines(paste(passed, failed), args[[1]])
