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
  # matched by name: the same X-linked SNPs in another order predict alike
  expect_identical(predict(classFit, tamperX, xLinked = shuffled, type = "votes", seed = 1),
                   predict(classFit, tamperX, xLinked = tamperXl, type = "votes", seed = 1))
  renamed <- tamperXl
  colnames(renamed[[1]])[1] <- colnames(renamed[[2]])[1] <- "other"
  expect_error(predict(classFit, tamperX, xLinked = renamed),
               "`xLinked` lacks 1 of the forest's X-linked variables: x1")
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
  expect_error(predict(classFit, dat = tamperX), "unknown argument to predict\\(\\): dat")
  expect_error(predict(regFit, tamperX, seeds = 1, foo = 2), "unknown arguments to predict\\(\\): seeds, foo")
})

test_that("named class weights, cutoffs and stratum sizes are matched by name", {
  y <- factor(rep(c("control", "case"), c(40, 20)), levels = c("control", "case"))
  grow <- function(...) { set.seed(5); snpForest(tamperX, y, trees = 6, ...) }
  byPosition <- grow(classWeights = c(1, 10))
  byName <- grow(classWeights = c(case = 10, control = 1))
  expect_identical(byName$forest, byPosition$forest)
  expect_identical(byName$classWeights, byPosition$classWeights)
  expect_identical(grow(cutoff = c(case = 0.3, control = 0.7))$cutoff, c(0.7, 0.3))
  strata <- factor(rep(c("north", "south"), 30))
  expect_identical(grow(strata = strata, sampleSize = c(south = 10, north = 20))$forest,
                   grow(strata = strata, sampleSize = c(20, 10))$forest)
  for (bad in list(
    list(classWeights = c(case = 1, cases = 2), "names cases that do not exist \\(the classes are control, case\\)"),
    list(classWeights = c(case = 1, 2), "names some values but not all"),
    list(cutoff = c(case = 0.5, case = 0.5), "must name each of the 2 classes once"),
    list(strata = strata, sampleSize = c(east = 3, north = 4), "names east that do not exist \\(the strata are north, south\\)")))
    expect_error(do.call(grow, bad[-length(bad)]), bad[[length(bad)]])
})

test_that("settings that leave a tree nothing to learn, or the forest no out-of-bag samples, say so", {
  y <- factor(rep(c("a", "b"), 30))
  expect_error(snpForest(tamperX, y, sampleSize = 1), "at least 2 samples per tree")
  expect_error(snpForest(tamperX, y, classWeights = c(1, 0)), "at least two classes")
  strata <- factor(ifelse(y == "a", "s1", "s2"))
  expect_error(snpForest(tamperX, y, strata = strata, sampleSize = c(5, 0)),
               "strata that hold one class \\(a\\)")
  expect_warning(snpForest(tamperX, y, trees = 3, replace = FALSE, sampleSize = 60),
                 "no sample was ever out of bag")
  expect_warning(snpForest(tamperX, rnorm(60), trees = 3, replace = FALSE, sampleSize = 60),
                 "no sample was ever out of bag")
  expect_warning(fit <- snpForest(tamperX, y, trees = 3, nodeSize = 100),
                 "every tree is a single split of its root")
  expect_true(all(fit$forest$nodeCount == 3L))
  expect_error(snpForest(tamperX, rnorm(60) * 1e153), "overflow; rescale `y`")
  expect_error(simulateSnpStudy(effect = NA), "`effect` must be one finite number")
})

test_that("unclear failures get errors that name their cause", {
  df <- data.frame(tamperX[, 1:4], site = factor(rep(c("p", "q", "r"), 20)))
  fit <- snpForest(df, factor(rep(c("a", "b"), 30)), trees = 3)
  # extra columns are left out, as those of the forest are taken by name
  expect_identical(predict(fit, cbind(df, extra = 1), type = "votes"), predict(fit, df, type = "votes"))
  expect_error(predict(fit, cbind(df[-1], df[1], df[1])), "holds the column rs1 more than once")
  dir <- withr_tempdir()
  for (ext in c(".bed", ".bim", ".fam")) dir.create(file.path(dir, paste0("set", ext)))
  expect_error(readPlink(file.path(dir, "set")), "is not a file")
  cl <- parallel::makeCluster(1)
  parallel::stopCluster(cl)
  expect_error(snpForest(tamperX, factor(rep(c("a", "b"), 30)), trees = 4, blocks = 2, cluster = cl),
               "`cluster` cannot be reached")
})

test_that("no samples give empty results of the usual shape, in both families", {
  none <- tamperX[0, , drop = FALSE]
  noneXl <- lapply(tamperXl, function(m) m[0, , drop = FALSE])
  trees <- classFit$trees
  p <- predict(classFit, none, xLinked = noneXl)
  expect_true(is.factor(p) && length(p) == 0L)
  expect_identical(levels(p), classFit$classes)
  all <- predict(classFit, none, xLinked = noneXl, type = "prob", perTree = TRUE, nodes = TRUE,
                 proximity = TRUE)
  expect_identical(lapply(all, dim), list(predicted = c(0L, 2L), perTree = c(0L, trees),
                                          nodes = c(0L, trees), proximity = c(0L, 0L)))
  expect_identical(colnames(all$predicted), classFit$classes)
  expect_identical(predict(regFit, none), numeric(0))
  expect_identical(dim(predict(regFit, as.data.frame(none), perTree = TRUE)$perTree), c(0L, trees))

  y <- factor(rep(c("a", "b"), 30))
  for (labelled in c(FALSE, TRUE)) {
    fit <- snpForest(tamperX, y, trees = 3, xTest = none, yTest = if (labelled) y[0],
                     proximity = TRUE)
    expect_length(fit$test$predicted, 0L)
    expect_identical(dim(fit$test$votes), c(0L, 2L))
    expect_identical(dim(fit$test$proximity), c(0L, 60L))
    if (labelled) expect_true(all(is.na(fit$test$errorTrace)))
  }
  fit <- snpForest(tamperX, rnorm(60), trees = 3, xTest = none, yTest = numeric(0))
  expect_identical(fit$test$predicted, numeric(0))
  expect_true(all(is.na(fit$test$mse)))
  # a test set grown beside an empty one's forest is the forest grown without it
  set.seed(2); withEmpty <- snpForest(tamperX, y, trees = 3, xTest = none)
  set.seed(2); without <- snpForest(tamperX, y, trees = 3)
  expect_identical(withEmpty$forest, without$forest)
})

test_that("size products of test-set proximities and votes, and a NULL response, are clear errors", {
  y <- factor(rep(c("a", "b"), 30))
  many <- tamperX[rep_len(1:60, 46341), ]
  storage.mode(many) <- "raw"
  for (response in list(y, rnorm(60)))
    expect_error(snpForest(tamperX, response, trees = 1, xTest = many, proximity = TRUE,
                           xLinked = if (is.factor(response)) tamperXl,
                           xLinkedTest = if (is.factor(response)) lapply(tamperXl, function(m) m[rep_len(1:60, 46341), ])),
                 "test-set proximity matrix of this many samples would need 2,150,268,741 elements")
  # classes x samples past the limit in prediction
  classes <- factor(rep(sprintf("c%d", 1:1000), 2))
  wide <- snpForest(tamperX[rep_len(1:60, 2000), 1, drop = FALSE], classes, trees = 1)
  newdata <- matrix(as.raw(0), 2147484, 1, dimnames = list(NULL, "rs1"))
  expect_error(predict(wide, newdata), "votes of this many samples would need 2,147,484,000 elements")
  df <- as.data.frame(tamperX)
  expect_error(snpForest(NULL ~ ., data = df), "formula with NULL as its response")
})
