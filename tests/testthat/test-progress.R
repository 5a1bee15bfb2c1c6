# The look progress has when the user chose no handlers: one line per report in a log, fitted
# to the width, the last one once.

test_that("the text bar writes each report once, its last line too, fitted to the width uncut", {
  old <- options(progressr.enable = TRUE, progressr.handlers = NULL, width = 60)
  on.exit(options(old))
  set.seed(1)
  s <- simulateSnpStudy(samples = 60, snps = 40, xLinkedSnps = 0)
  q <- s$genotypes[, 1] + stats::rnorm(60)
  # last: the pattern of the last line (a block's last report gives the block's error)
  cases <- list(
    list(y = s$status, args = list(),
         last = function(fit) sprintf("^\\[=+\\] 100%% tree 20 of 20, out-of-bag error %s%%$",
                                      gsub(".", "\\.", sprintf("%.1f", 100 * fit$errorTrace[20, "OOB"]),
                                           fixed = TRUE))),
    list(y = s$status, args = list(blocks = 2),
         last = function(fit) "^100% block 2 of 2, tree 10 of 10, out-of-bag error [0-9.]+%$"),
    list(y = q, args = list(),
         last = function(fit) sprintf("^\\[=+\\] 100%% tree 20 of 20, out-of-bag MSE %s$",
                                      gsub(".", "\\.", sprintf("%.4g", fit$mse[20]), fixed = TRUE))),
    list(y = q, args = list(blocks = 2),
         last = function(fit) "^100% block 2 of 2, tree 10 of 10, out-of-bag MSE [0-9.e+-]+$"))
  for (case in cases) {
    shown <- capture.output(type = "message",
      fit <- do.call(snpForest, c(list(s$genotypes, case$y, trees = 20, progress = 5), case$args)))
    label <- paste(fit$type, if (length(case$args)) "in blocks")
    expect_true(all(nchar(shown) <= 59), label = label)
    expect_identical(anyDuplicated(shown), 0L, label = label)
    expect_match(utils::tail(shown, 1), case$last(fit), label = label)
    expect_length(shown, 4L)
  }
  # a narrow console: the bar goes, the report stays whole
  expect_identical(quorvel:::progress_line(3, 4, "tree 3 of 4, out-of-bag error 12.5%", 45),
                   " 75% tree 3 of 4, out-of-bag error 12.5%")
  expect_identical(quorvel:::progress_line(1, 4, "tree 1 of 4", 40),
                   "[=====                ]  25% tree 1 of 4")
})
