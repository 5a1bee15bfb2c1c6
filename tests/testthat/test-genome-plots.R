# The Manhattan and QQ plots of importance test results: where every variable goes, which
# points are drawn, the axes, and that they draw.

set.seed(21)
plotStudy <- simulateSnpStudy(samples = 120, snps = 60, xLinkedSnps = 0, causal = 3, effect = 2)
plotTest <- suppressWarnings(importanceTest(plotStudy$genotypes, plotStudy$status, trees = 40))

# draws f() on a PNG device of the given size (in pixels) and returns what it returned
on_png <- function(f, width = 600, height = 400) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = width, height = height)
  on.exit({ grDevices::dev.off(); unlink(file) })
  f()
}

test_that("the Manhattan plot orders the variables by chromosome and position from `map`", {
  snps <- plotTest$variable
  chromosomes <- rep(c("2", "chr1", "X", "10", "23"), length.out = length(snps))
  map <- data.frame(snp = rev(snps), chromosome = rev(chromosomes),
                    position = rev(seq_along(snps) * 1000 + 7), stringsAsFactors = FALSE)
  drawn <- on_png(function() plot(plotTest, map = map))
  # 1 before 2 before 10 before X (PLINK's 23 is X too); by position within each
  rank <- match(sub("^chr", "", drawn$chromosome), c("1", "2", "10", "X", "23"))
  rank[rank == 5L] <- 4L
  expect_false(is.unsorted(rank))
  expect_false(is.unsorted(drawn$x, strictly = TRUE))
  for (ch in split(drawn, rank)) expect_false(is.unsorted(ch$position, strictly = TRUE))
  expect_identical(sort(drawn$variable), sort(snps[!is.na(plotTest$pValue)]))
  # the values: -log10 p, the axis from 0 past the largest
  expect_equal(drawn$y, -log10(plotTest$pValue[match(drawn$variable, snps)]))
  expect_identical(attr(drawn, "ylim")[1], 0)
  expect_gte(attr(drawn, "ylim")[2], max(drawn$y))
  # importance instead, with the axis holding 0 and the negative values
  imp <- on_png(function() plot(plotTest, value = "importance", map = map))
  expect_lte(attr(imp, "ylim")[1], min(0, plotTest$importance))
  expect_identical(imp$hit, !is.na(imp$variable) & plotTest$qValue[match(imp$variable, snps)] < 0.05)

  # the result's own SNP table comes first; a forest's table serves as `map`; without either,
  # the order tested
  withInfo <- plotTest
  attr(withInfo, "snpInfo") <- data.frame(snp = snps, chromosome = "5", position = rev(seq_along(snps)),
                                          stringsAsFactors = FALSE)
  own <- on_png(function() plot(withInfo, map = map))
  expect_identical(own$variable, rev(snps)[rev(snps) %in% own$variable])
  # a snpStats map (snp.name), as read.plink() returns it in its list
  snpStats <- list(map = data.frame(snp.name = map$snp, chromosome = map$chromosome,
                                    position = map$position, stringsAsFactors = FALSE))
  expect_identical(on_png(function() plot(plotTest, map = snpStats))$variable, drawn$variable)
  plain <- on_png(function() plot(plotTest))
  expect_identical(plain$x, as.numeric(which(!is.na(plotTest$pValue))))
  # rows taken out (the attributes go with them), none at all: both still draw
  hits <- plotTest[order(plotTest$pValue)[1:5], ]
  expect_identical(sort(on_png(function() plot(hits, value = "importance", map = map))$variable),
                   sort(hits$variable))
  expect_identical(nrow(on_png(function() plot(plotTest[plotTest$qValue < 0, ]))), 0L)
  expect_error(plot(plotTest, map = data.frame(chromosome = 1:3)), "`map` has 3 rows and no SNP names")
  expect_error(plot(plotTest, map = snpForest(plotStudy$genotypes, plotStudy$status, trees = 2)),
               "`map` is a forest that holds no SNP positions")
})

test_that("points that cannot be told apart are drawn once, the rest all", {
  # a made result of 6,000 variables, most of them in a dense band at small -log10 p
  set.seed(2)
  n <- 6000
  made <- data.frame(variable = sprintf("v%d", seq_len(n)), importance = rnorm(n),
                     pValue = c(10^-(3 + 1:10), runif(n - 10)), stringsAsFactors = FALSE)
  made$qValue <- p.adjust(made$pValue, "BH")
  made$method <- "holdout"
  attr(made, "measure") <- "mean decrease in accuracy"
  class(made) <- c("importanceTest", "data.frame")
  map <- data.frame(snp = made$variable, chromosome = rep(1:3, each = n / 3),
                    position = seq_len(n) * 10)
  for (size in list(c(400, 300), c(1600, 1200))) {
    pts <- on_png(function() {
      out <- plot(made, map = map)
      list(out = out, pin = graphics::par("pin"), cin = graphics::par("cin"))
    }, size[1], size[2])
    out <- pts$out
    expect_true(all(out$drawn[out$hit]))          # the few high points are all drawn
    # every point left out lies within a dot of a drawn point of its chromosome (inches)
    sx <- pts$pin[1] / diff(attr(out, "xlim"))
    sy <- pts$pin[2] / diff(attr(out, "ylim"))
    kept <- out[out$drawn, ]
    away <- vapply(which(!out$drawn)[seq(1, sum(!out$drawn), length.out = 300)], function(i) {
      same <- kept$group == out$group[i] & kept$hit == out$hit[i]
      min(sqrt(((kept$x[same] - out$x[i]) * sx)^2 + ((kept$y[same] - out$y[i]) * sy)^2))
    }, numeric(1))
    expect_lt(max(away), 0.35 * pts$cin[2])
    # the small picture draws under half the points, the large one more of them
    if (size[1] == 400) {
      expect_lt(sum(out$drawn), n / 2)
      small <- sum(out$drawn)
    } else {
      expect_gt(sum(out$drawn), small)
    }
  }
  expect_true(all(on_png(function() plot(made, map = map, thin = FALSE))$drawn))
})

test_that("the QQ plot sets the p-values against the uniform's from 0", {
  qq <- on_png(function() qqPlot(plotTest), 400, 400)
  p <- sort(plotTest$pValue)
  expect_equal(qq$observed, -log10(p))
  expect_equal(qq$expected, -log10(stats::ppoints(length(p))))
  expect_identical(c(attr(qq, "xlim")[1], attr(qq, "ylim")[1]), c(0, 0))
  expect_gte(attr(qq, "ylim")[2], max(qq$observed))
  expect_identical(on_png(function() plot(plotTest, type = "qq"))$observed, qq$observed)
  many <- on_png(function() qqPlot(runif(1e5)), 400, 400)
  expect_lt(sum(many$drawn), 5000)
  expect_error(qqPlot(c(0.5, 2)), "`x` holds p-values outside")
  expect_error(qqPlot("a"), "`x` must be the result of importanceTest\\(\\) or a numeric vector")
  expect_error(plot(plotTest, type = "violin"), "`type`")
})

test_that("the test results' importance chart starts its axis at 0", {
  usr <- on_png(function() {
    plotImportance(plotTest, top = 5)
    graphics::par("usr")
  })
  expect_lte(usr[1], 0)
})

# the point characters and colours given to points() in a drawing (the device's record of it)
point_styles <- function(f) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  f()
  styles <- list()
  for (entry in grDevices::recordPlot()[[1]]) {
    call <- as.list(entry[[2]])
    if (identical(call[[1]]$name, "C_plotXY"))
      styles[[length(styles) + 1L]] <- list(pch = call[[4]], col = call[[6]])
  }
  styles
}

test_that("the caller's point character and colour replace the dots", {
  for (draw in list(function() plot(plotTest, pch = 1, col = "black"),
                    function() qqPlot(plotTest, pch = 1, col = "black")))
    expect_identical(point_styles(draw)[[1]], list(pch = 1, col = "black"))
  expect_identical(point_styles(function() qqPlot(plotTest))[[1]], list(pch = 20, col = "steelblue4"))
})
