# The PLINK readers' internal entries (reached as quorvel:::) check every argument before they
# read: an NA, negative or out-of-range index and a per-SNP or per-sample flag vector shorter
# than its count are errors that name the argument, never a read outside the file's buffer.

test_that("both .bed readers refuse bad indices and short flags, naming the argument", {
  bed <- tempfile(fileext = ".bed")
  on.exit(unlink(bed), add = TRUE)
  # 6 samples (two bytes a SNP), 4 SNPs
  writeBin(as.raw(c(0x6c, 0x1b, 0x01, 0x1b, 0x0e, 0xe4, 0x03, 0xff, 0x00, 0x6c, 0x0b)), bed)
  good <- list(path = bed, fileSamples = 6L, snpIndex = 0:3, isX = c(0L, 0L, 1L, 1L),
               keep = c(5L, 0L, 2L), male = c(1L, 0L, 1L))
  readers <- list(
    plinkReadBed = function(a) .Call(quorvel:::C_plinkReadBed, a$path, a$fileSamples, a$snpIndex,
                                     a$isX, a$keep, a$male, TRUE, FALSE, TRUE),
    plinkReadView = function(a) .Call(quorvel:::C_plinkReadView, a$path, a$fileSamples,
                                      a$snpIndex, a$isX, a$keep, a$male, TRUE, NULL))
  bad <- list(
    list("keep", NA_integer_, "`keep` holds NA at 1"),
    list("keep", c(5L, 6L, 0L), "`keep` holds an index out of range at 2; .* 0..5"),
    list("keep", c(-1L, 0L, 1L), "`keep` holds an index out of range at 1"),
    list("keep", c(0, 1, 2), "`keep` must be an integer vector"),
    list("snpIndex", c(0L, NA, 1L, 2L), "`snpIndex` holds NA at 2"),
    list("snpIndex", c(-1L, 0L, 1L, 2L), "`snpIndex` holds an index out of range at 1"),
    list("isX", 0L, "`isX` must be an integer vector of 4 flags \\(one per SNP\\), not integer of 1"),
    list("male", 1L, "`male` must be an integer vector of 3 flags \\(one per kept sample\\)"),
    list("fileSamples", NA_integer_, "`fileSamples` must be one whole number"),
    list("path", NA_character_, "`path` must be one file name"))
  for (name in names(readers)) {
    read <- readers[[name]]
    whole <- read(good)
    # the view reader and the stream reader agree on the codes (two X-linked SNPs, one
    # sample male)
    expect_identical(dim(whole[[1]]), c(3L, 2L), label = name)
    for (case in bad) {
      args <- good
      args[case[[1]]] <- list(case[[2]])
      expect_error(read(args), paste0("^", name, ": ", case[[3]]), label = paste(name, case[[1]]))
    }
  }
  expect_identical(readers$plinkReadBed(good)[1:3], readers$plinkReadView(good)[1:3])
  # the view reader's own argument names itself too
  expect_error(.Call(quorvel:::C_plinkReadView, bed, 6L, 0:3, c(0L, 0L, 1L, 1L), 0:2, c(1L, 0L, 1L),
                     TRUE, list(c(0, 2, 0, 1), FALSE)),
               "`pairs\\$fill` holds a value other than 0 or 1 at 2")
})

test_that("the growing entries refuse a largest category count beyond 32 before allocating", {
  x <- matrix(as.raw(sample(0:2, 150, TRUE)), 30, 5)
  for (y in list(factor(rep(c("a", "b"), 15)), rnorm(30))) {
    call <- fuzz_capture("snpForest", x, y, trees = 2)
    at <- which(vapply(call$args, is.list, logical(1)))[1]
    # a tree's category flags would take node capacity x 10^9 cells
    call$args[[at]]$maxCategories <- 1000000000L
    expect_error(do.call(base::.Call, c(list(getNativeSymbolInfo(call$entry, "quorvel")), call$args)),
                 "maxCategories must lie in 1..32, not 1000000000")
  }
})
