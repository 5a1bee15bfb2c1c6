# The look progress has when the user chose no handlers: one line per report in a log, fitted
# to the width, the last one once.

test_that("the text bar writes each report once, its last line too, fitted to the width uncut", {
  old <- options(progressr.enable = TRUE, progressr.handlers = NULL, width = 60)
  on.exit(options(old))
  set.seed(1)
  s <- simulateSnpStudy(samples = 60, snps = 40, xLinkedSnps = 0)
  for (args in list(list(progress = 5), list(progress = 5, blocks = 2))) {
    shown <- capture.output(type = "message",
      fit <- do.call(snpForest, c(list(s$genotypes, s$status, trees = 20), args)))
    expect_true(all(nchar(shown) <= 59))
    expect_identical(anyDuplicated(shown), 0L)
    last <- utils::tail(shown, 1)
    # (a block's last report gives the block's error)
    expect_match(last, if (is.null(args$blocks))
      sprintf("^\\[=+\\] 100%% tree 20 of 20, out-of-bag error %.1f%%$", 100 * fit$errorTrace[20, "OOB"])
      else "^100% block 2 of 2, tree 10 of 10, out-of-bag error [0-9.]+%$")
    expect_length(shown, 4L)
  }
  # a narrow console: the bar goes, the report stays whole
  expect_identical(quorvel:::progress_line(3, 4, "tree 3 of 4, out-of-bag error 12.5%", 45),
                   " 75% tree 3 of 4, out-of-bag error 12.5%")
  expect_identical(quorvel:::progress_line(1, 4, "tree 1 of 4", 40),
                   "[=====                ]  25% tree 1 of 4")
})
