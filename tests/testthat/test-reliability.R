# What a user passes never crashes the session, reads outside an array or answers wrongly in
# silence: damaged fit objects, counts past the int range, mismatched X-linked columns.

local({
  set.seed(31)
  x <- matrix(sample(0:2, 60 * 8, replace = TRUE), 60, 8,
              dimnames = list(NULL, sprintf("rs%d", 1:8)))
  copy1 <- matrix(sample(0:1, 60 * 3, replace = TRUE), 60, 3,
                  dimnames = list(NULL, sprintf("x%d", 1:3)))
  xl <- list(copy1, copy1)
  status <- factor(rep(c("a", "b"), 30))
  classFit <<- snpForest(x, status, xLinked = xl, trees = 4)
  regFit <<- snpForest(x, rnorm(60), trees = 4)
  tamperX <<- x
  tamperXl <<- xl
})

test_that("damaged or hand-edited forests are refused before any native call", {
  shorten <- function(v) v[-length(v)]
  edits <- list(
    capacity = function(f) { f$forest$nodeCapacity <- 100000000L; f },
    moreTrees = function(f) { f$trees <- f$trees + 1L; f },
    treesText = function(f) { f$trees <- "4"; f },
    nodeState = function(f) { f$forest$nodeState <- shorten(f$forest$nodeState); f },
    splitVar = function(f) { f$forest$splitVar <- as.double(f$forest$splitVar); f },
    splitValue = function(f) { f$forest$splitValue <- as.integer(f$forest$splitValue); f },
    nodeCount = function(f) { f$forest$nodeCount <- as.double(f$forest$nodeCount); f },
    nodeCountHigh = function(f) { f$forest$nodeCount[1] <- f$forest$nodeCapacity + 1L; f },
    catCount = function(f) { f$catCount <- shorten(f$catCount); f },
    maxCategories = function(f) { f$forest$maxCategories <- 5L; f },
    forestNull = function(f) { f$forest <- list(); f },
    cutoff = function(f) { f$cutoff <- f$cutoff[1]; f }
  )
  classOnly <- list(
    childMap = function(f) { f$forest$childMap <- shorten(f$forest$childMap); f },
    leafClass = function(f) { f$forest$leafClass <- shorten(f$forest$leafClass); f }
  )
  regOnly <- list(
    leafValue = function(f) { f$forest$leafValue <- shorten(f$forest$leafValue); f },
    rightChild = function(f) { f$forest$rightChild <- as.double(f$forest$rightChild); f }
  )
  for (name in names(c(edits, classOnly))) {
    bad <- c(edits, classOnly)[[name]](classFit)
    expect_error(predict(bad, tamperX, xLinked = tamperXl), "damaged", info = name)
  }
  for (name in setdiff(names(c(edits, regOnly)), "cutoff")) {
    bad <- c(edits, regOnly)[[name]](regFit)
    expect_error(predict(bad, tamperX), "damaged", info = name)
  }
  # a value inside a well-formed array is caught by the library's own check
  bad <- classFit
  bad$forest$splitVar[1] <- 99L
  expect_error(predict(bad, tamperX, xLinked = tamperXl), "split variable 99 outside 1..11")
  saved <- tempfile(fileext = ".rds")
  saveRDS(classFit, saved)
  expect_identical(predict(readRDS(saved), tamperX, xLinked = tamperXl, type = "votes"),
                   predict(classFit, tamperX, xLinked = tamperXl, type = "votes"))
  expect_error(predict(unclass(classFit), tamperX), "no applicable method|grown by snpForest")
})

test_that("counts past the int range and sizes whose products overflow are refused", {
  for (arg in c("trees", "nodeSize", "sampleSize", "permutations", "progress", "varsPerSplit"))
    expect_error(do.call(snpForest, c(list(tamperX, factor(rep(1:2, 30))),
                                      setNames(list(1e10), arg))),
                 sprintf("`%s` must lie in", arg), info = arg)
  expect_error(snpForest(tamperX, factor(rep(1:2, 30)), blocks = 1e10), "`blocks` must lie in")
  expect_error(snpForest(tamperX, factor(rep(1:2, 30)), trees = 2e9, sampleSize = 60,
                         replace = FALSE),
               "stored forest .* more than the 2,147,483,647")
  expect_error(snpForest(tamperX, rnorm(60), trees = 2e9), "stored forest")
})

test_that("X-linked columns are checked by name and order, and so are the samples", {
  shuffled <- lapply(tamperXl, function(m) m[, c(2, 1, 3)])
  expect_error(predict(classFit, tamperX, xLinked = shuffled),
               "other X-linked SNPs than the forest \\(the same columns in another order\\)")
  renamed <- tamperXl
  colnames(renamed[[1]])[1] <- colnames(renamed[[2]])[1] <- "other"
  expect_error(predict(classFit, tamperX, xLinked = renamed), "columns other")
  mixed <- tamperXl
  colnames(mixed[[2]]) <- c("x2", "x1", "x3")
  expect_error(snpForest(tamperX, factor(rep(1:2, 30)), xLinked = mixed),
               "column names of its two matrices differ")
  named <- tamperX
  rownames(named) <- sprintf("s%d", 1:60)
  other <- tamperXl
  rownames(other[[1]]) <- sprintf("t%d", 1:60)
  expect_error(snpForest(named, factor(rep(1:2, 30)), xLinked = other), "other samples")
  # unnamed copies are taken by position, as before
  plain <- lapply(tamperXl, unname)
  expect_length(predict(classFit, tamperX, xLinked = plain), 60)
})

test_that("unknown arguments to predict() are an error, not silently ignored", {
  expect_error(predict(classFit, data = tamperX), "unknown argument to predict\\(\\): data")
  expect_error(predict(regFit, tamperX, seeds = 1, foo = 2), "unknown arguments to predict\\(\\): seeds, foo")
})
