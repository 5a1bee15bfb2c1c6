# predict() answers Ctrl-C between trees: a child R process predicting far more work than the
# test waits for is sent SIGINT and must come back with an interrupt condition, not a result.

test_that("predict() of either family, on codes or doubles, stops at an interrupt", {
  skip_on_os("windows")
  timeoutTool <- Sys.which("timeout")
  skip_if(!nzchar(timeoutTool), "no timeout tool")
  dir <- withr_tempdir()
  child <- function(name, family, codes) {
    script <- file.path(dir, paste0(name, ".R"))
    writeLines(c(
      sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
      "suppressMessages(library(quorvel))",
      sprintf("options(quorvel.genotypeCodes = %s)", codes),
      "set.seed(1)",
      "x <- matrix(as.raw(sample(0:2, 400, TRUE)), 40, 10)",
      sprintf("y <- %s", if (family == "classification") "factor(rep(c('a', 'b'), 20))" else "rnorm(40)"),
      "fit <- snpForest(x, y, trees = 10)",
      # the same ten trees 1,000 times over, on a million samples: minutes of work
      "f <- fit$forest",
      "for (v in setdiff(names(f), c('nodeCapacity', 'maxCategories'))) f[[v]] <- rep(f[[v]], 1000)",
      "fit$forest <- f; fit$trees <- 10000L",
      # and its results per tree, which every method checks against the trees
      "if (!is.null(fit$errorTrace)) fit$errorTrace <- fit$errorTrace[rep(1:10, 1000), ]",
      "for (v in intersect(c('mse', 'rsq'), names(fit))) fit[[v]] <- rep(fit[[v]], 1000)",
      "big <- x[rep_len(1:40, 1e6), ]",
      "returned <- FALSE",
      sprintf("verdict <- tryCatch({ writeLines(as.character(Sys.getpid()), %s)", deparse(file.path(dir, paste0(name, ".pid")))),
      "  p <- predict(fit, big); returned <- TRUE; 'a result' },",
      "  interrupt = function(e) if (returned) 'an interrupt after the result' else 'interrupted')",
      sprintf("writeLines(verdict, %s)", deparse(file.path(dir, paste0(name, ".out"))))), script)
    system2(timeoutTool, c("120", file.path(R.home("bin"), "Rscript"), "--vanilla", script),
            wait = FALSE, stdout = FALSE, stderr = FALSE)
  }
  runs <- list(classCodes = c("classification", "TRUE"), classDoubles = c("classification", "FALSE"),
               regCodes = c("regression", "TRUE"), regDoubles = c("regression", "FALSE"))
  for (name in names(runs)) child(name, runs[[name]][1], runs[[name]][2])
  pidFiles <- file.path(dir, paste0(names(runs), ".pid"))
  waitFor <- function(files) {
    for (i in 1:1200) if (all(file.exists(files)) && all(file.size(files) > 0)) return(TRUE) else Sys.sleep(0.1)
    FALSE
  }
  expect_true(waitFor(pidFiles))
  Sys.sleep(2)   # well inside the native prediction by now (it runs for minutes)
  for (file in pidFiles) tools::pskill(as.integer(readLines(file)), tools::SIGINT)
  outFiles <- file.path(dir, paste0(names(runs), ".out"))
  waitFor(outFiles)
  verdicts <- vapply(outFiles, function(f) if (file.exists(f)) readLines(f)[1] else "no answer", "")
  expect_identical(unname(verdicts), rep("interrupted", length(runs)))
})
