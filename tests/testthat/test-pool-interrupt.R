# A fit on several threads answers Ctrl-C between trees with an interrupt condition; the
# threads are stopped on the way out, and the next fit on threads in the same session grows
# the one-thread forest.

test_that("an interrupted fit on four threads stops them, and the next fit is whole", {
  skip_on_os("windows")
  timeoutTool <- Sys.which("timeout")
  skip_if(!nzchar(timeoutTool), "no timeout tool")
  dir <- withr_tempdir()
  script <- file.path(dir, "fit.R")
  pid <- file.path(dir, "fit.pid")
  out <- file.path(dir, "fit.out")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressMessages(library(quorvel))",
    "set.seed(1)",
    "x <- matrix(as.raw(sample(0:2, 4000 * 500, TRUE)), 4000, 500)",
    "y <- rnorm(4000)",
    sprintf("verdict <- tryCatch({ writeLines(as.character(Sys.getpid()), %s)", deparse(pid)),
    "  snpForest(x, y, trees = 100000, threads = 4); 'a result' },",
    "  interrupt = function(e) 'interrupted')",
    "small <- x[1:300, 1:40]",
    "set.seed(2); four <- snpForest(small, y[1:300], trees = 5, threads = 4)",
    "set.seed(2); one <- snpForest(small, y[1:300], trees = 5, threads = 1)",
    "same <- identical(four$forest, one$forest) && identical(four$predicted, one$predicted)",
    sprintf("writeLines(c(verdict, if (same) 'the same forest' else 'another forest'), %s)",
            deparse(out))), script)
  system2(timeoutTool, c("120", file.path(R.home("bin"), "Rscript"), "--vanilla", script),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  waitFor <- function(file) {
    for (i in 1:1200) if (file.exists(file) && file.size(file) > 0) return(TRUE) else Sys.sleep(0.1)
    FALSE
  }
  expect_true(waitFor(pid))
  Sys.sleep(2)   # inside the trees by now (they run for hours)
  tools::pskill(as.integer(readLines(pid)), tools::SIGINT)
  waitFor(out)
  expect_identical(if (file.exists(out)) readLines(out) else "no answer",
                   c("interrupted", "the same forest"))
})
