# The fuzzer of the R interface (helper-fuzz.R): its harness sees crashes and hangs, a few
# hundred generated calls all end in a result or a clear error, and every case that once
# failed stays fixed (fuzz/regressions.rds: the case, with the error it must give). tools/fuzz
# runs a longer campaign.

test_that("the harness reports a crash and a hang and runs the rest of the batch", {
  old <- options(quorvel.fuzzTimeout = 8)
  on.exit(options(old))
  ok <- list(what = "evaluate", args = list(expr = quote(1 + 1 == 2)))
  crash <- list(what = "evaluate", args = list(expr = quote(tools::pskill(Sys.getpid(), tools::SIGKILL))))
  hang <- list(what = "evaluate", args = list(expr = quote({ Sys.sleep(60); TRUE })))
  expect_identical(fuzz_batch(list(ok, crash, ok)), c("ok", "crash (exit status 137)", "not run"))
  expect_identical(fuzz_batch(list(ok, hang)), c("ok", "hang (timed out)"))
  wrong <- list(what = "snpForest", args = list(x = matrix(0:2, 6, 2), y = factor(rep(1:2, 3)),
                                                trees = 2))
  expect_identical(fuzz_batch(list(wrong)), "ok")
})

test_that("generated calls end in a sensible result or a clear error", {
  failures <- fuzz_run(300, seed = 20261222)
  expect(length(failures) == 0L, paste(fuzz_report(failures), collapse = "\n"))
})

test_that("cases the fuzzer once failed on stay fixed", {
  dir <- withr_tempdir()
  for (case in readRDS(test_path("fuzz", "regressions.rds"))) {
    if (isTRUE(case$fileset)) case$args$prefix <- fuzz_fileset(dir, damage = FALSE)
    expect_identical(fuzz_judge(case), "error", label = deparse(case$args, nlines = 1))
    call <- if (case$what == "predict") stats::predict else getExportedValue("quorvel", case$what)
    expect_error(suppressWarnings(do.call(call, case$args)), case$expect, fixed = TRUE)
  }
})
