# A .bed that another process shortens while a forest or predict() reads it in place (mapped)
# ends the call in an R error: the read past the file's new end faults, the fault is caught, and
# the call stops once it is back on the calling thread. Each call runs in a forked child, so
# that a fault that was not caught shows as a child killed by a signal, not as the end of the
# test run.

truncation_set <- function(dir) {
  n <- 4000L
  p <- 3000L
  prefix <- file.path(dir, "cut")
  writeLines(sprintf("1\tsnp%d\t0\t%d\tA\tG", 1:p, 1:p), paste0(prefix, ".bim"))
  writeLines(sprintf("f%d i%d 0 0 %d %d", 1:n, 1:n, 1L + (1:n %% 2L), 1L + (1:n %% 3L > 0)),
             paste0(prefix, ".fam"))
  nonMissing <- Filter(function(b) all(bitwAnd(bitwShiftR(b, c(0, 2, 4, 6)), 3L) != 1L), 0:255)
  set.seed(3)
  bed <- as.raw(c(0x6c, 0x1b, 0x01, sample(nonMissing, n / 4 * p, TRUE)))
  writeBin(bed, paste0(prefix, ".bed"))
  list(prefix = prefix, bed = bed, cutAt = 3 + n / 4 * p / 4)
}

# Runs call(fileset, started) in a child and cuts the .bed to a quarter, in place, once the
# child has called started() (from inside the mapped call: a progressor, or after a first
# prediction). Returns the child's error message, "finished", or "killed".
cut_while_reading <- function(set, call) {
  writeBin(set$bed, paste0(set$prefix, ".bed"))
  fs <- plinkFileset(set$prefix)
  flag <- tempfile("started")
  started <- function() if (!file.exists(flag)) file.create(flag)
  child <- parallel::mcparallel(
    tryCatch({ call(fs, started); "finished" }, error = conditionMessage), silent = TRUE)
  for (k in 1:3000) if (!file.exists(flag)) Sys.sleep(0.01)
  Sys.sleep(0.05)
  cut <- file(paste0(set$prefix, ".bed"), "r+b")
  seek(cut, set$cutAt, rw = "write")
  truncate(cut)
  close(cut)
  got <- parallel::mccollect(child, wait = TRUE)[[1]]
  unlink(flag)
  if (is.null(got)) "killed" else got
}

test_that("a .bed cut while a forest or predict() reads it in place ends in an R error", {
  skip_on_os("windows")
  set <- truncation_set(withr_tempdir())
  progressAfterFirstTree <- function(started) {
    p <- structure(function(...) started(), class = "progressor")
    attr(p, "every") <- 1L
    p
  }
  writeBin(set$bed, paste0(set$prefix, ".bed"))
  fit <- snpForest(plinkFileset(set$prefix)[1:300, ], trees = 200)
  calls <- list(
    classification = function(fs, started, threads)
      snpForest(fs, trees = 500, threads = threads, progress = progressAfterFirstTree(started)),
    regression = function(fs, started, threads)
      snpForest(fs, seq_len(nrow(fs)) %% 7, trees = 500, threads = threads,
                progress = progressAfterFirstTree(started)),
    predict = function(fs, started, threads)
      for (k in 1:5000) {
        predict(fit, fs, threads = threads)
        started()
      })
  outcomes <- character(0)
  for (name in names(calls)) for (threads in c(1L, 4L)) {
    got <- cut_while_reading(set, function(fs, started) calls[[name]](fs, started, threads))
    label <- sprintf("%s on %d threads", name, threads)
    expect_false(identical(got, "killed"), label = label)
    # a read past the new end, or the size checks before a tree or a call (a cut between two
    # predictions is met by the size check of the next one's read, or by its header's check
    # when the cut falls between the two)
    expect_match(got, paste("was shortened while it was read|changed size while a forest was grown",
                            "has changed since plinkFileset|is shorter than its .bim and .fam say",
                            "need [0-9]+: it is truncated", sep = "|"),
                 label = label)
    outcomes <- c(outcomes, got)
  }
  # the reads past the end were met, and caught, at least once
  expect_true(any(grepl("was shortened while it was read in place", outcomes, fixed = TRUE)))
  # a whole file grows a forest again
  writeBin(set$bed, paste0(set$prefix, ".bed"))
  expect_s3_class(snpForest(plinkFileset(set$prefix)[1:100, 1:50], trees = 2), "snpForest")
})
