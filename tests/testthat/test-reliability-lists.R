# The .Call() entries take their arguments as a list read by name, and check every array
# against the counts they read (samples, variables, classes, trees, node capacity), so that no
# list can make them read or write outside it; a stored forest's slots that split nothing are
# never read.

local({
  set.seed(7)
  n <- 40L; p <- 5L; m <- 12L
  x <- matrix(sample(0:2, p * n, replace = TRUE), p, n)   # variables in rows
  xt <- matrix(sample(0:2, p * m, replace = TRUE), p, m)
  labels <- rep(1:2, n / 2)
  y <- rnorm(n)
  classFit <- class_rf(x, labels, ntree = 3L)
  regFit <- reg_rf(x, y, ntree = 3L)
  without <- function(args, drop) args[setdiff(names(args), drop)]
  # every option on, so that every array is used to its last element
  classArgs <- without(class_rf_args(
    x, labels, ntree = 3L, test = xt, testLabels = rep(1:2, m / 2),
    options = list(withImportance = 1L, withCasewiseImportance = 1L, withProximity = 1L,
                   stratified = 1L, storeInBag = 1L),
    sampleDraws = c(15L, 15L), sampleStratum = rep(1:2, each = n / 2)),
    c("autoMatrix", "pairMatrix", "testAutoMatrix", "testPairMatrix"))
  regArgs <- without(reg_rf_args(
    x, y, ntree = 3L, test = xt, testY = rnorm(m), importanceOptions = c(1L, 1L, 2L),
    withProximity = 1L, biasCorrectionOn = 1L, keepOptions = c(1L, 1L)),
    c("predictorMatrix", "testPredictorMatrix"))
  classForestArgs <- list(
    genotypeDims = c(p, 0L, m), classCount = 2L, maxCategories = 1L,
    nodeCapacity = classFit$nodeCapacity, ntree = 3L, splitValue = classFit$splitValue,
    classCutoff = c(0.5, 0.5), classVotes = double(2 * m), childMap = classFit$childMap,
    nodeState = classFit$nodeState, catCount = rep(1L, p), leafClass = classFit$leafClass,
    treePrediction = integer(3 * m), predictedClass = integer(m),
    splitVar = classFit$splitVar, terminalNode = integer(3 * m),
    nodeCount = classFit$nodeCount, keepTreePrediction = 1L, withProximity = 1L,
    proximity = double(m * m), keepTerminalNodes = 1L)
  regForestArgs <- list(
    meanPrediction = double(m), varCount = p, sampleCount = m, ntree = 3L,
    leftChild = regFit$leftChild, rightChild = regFit$rightChild, nodeState = regFit$nodeState,
    nodeCapacity = regFit$nodeCapacity, splitValue = regFit$splitValue,
    leafValue = regFit$leafValue, splitVar = regFit$splitVar, nodeCount = regFit$nodeCount,
    catCount = rep(1L, p), maxCategories = 1L, keepTreePrediction = 1L,
    perTreePrediction = double(3 * m), withProximity = 1L, proximity = double(m * m),
    keepTerminalNodes = 1L, terminalNode = integer(3 * m))
  testCodes <- as.raw(t(xt))
  entries <<- list(
    classRF = list(args = classArgs, call = function(a) {
      set.seed(3)
      .Call(quorvel:::C_quorvelGrow, a, "classification",
            quorvel:::native_source("doubles", as.double(x), double(0)),
            quorvel:::native_source("doubles", as.double(xt), double(0)), NULL, 1L, NULL)
    }),
    regRF = list(args = regArgs, call = function(a) {
      set.seed(3)
      .Call(quorvel:::C_quorvelGrow, a, "regression", quorvel:::native_source("doubles", as.double(x)),
            quorvel:::native_source("doubles", as.double(xt)), NULL, 1L, NULL)
    }),
    classForest = list(args = classForestArgs, call = function(a)
      .Call(quorvel:::C_quorvelPredict, a, "classification",
            quorvel:::native_source("codes", testCodes, raw(0)), 1L)),
    regForest = list(args = regForestArgs, call = function(a)
      .Call(quorvel:::C_quorvelPredict, a, "regression", quorvel:::native_source("codes", testCodes),
            1L)))
})

test_that("the .Call() entries read their list by name, whatever its order", {
  for (name in names(entries)) {
    e <- entries[[name]]
    out <- e$call(e$args)
    expect_identical(e$call(rev(e$args))[names(out)], out, info = name)
    expect_error(e$call(unname(e$args)), "has no names", info = name)
    expect_error(e$call(e$args[-1]), "a list of \\d+ arguments", info = name)
    renamed <- e$args
    names(renamed)[2] <- "somethingElse"
    expect_error(e$call(renamed), sprintf("no `%s`", names(e$args)[2]), info = name)
  }
  # the list of the regression prediction that crashed before: positional, no names
  x <- matrix(as.raw(rbinom(600, 2, .3)), 60)
  f <- snpForest(x, rnorm(60), trees = 3)$forest
  a <- list(double(60), 10L, 60L, 3L, f$leftChild, f$rightChild, f$nodeState,
            .Machine$integer.max, f$splitValue, f$leafValue, f$splitVar, f$nodeCount,
            rep(1L, 10), 1L, 0L, 0, 0L, 0, 0L, integer(60))
  expect_error(.Call(quorvel:::C_quorvelPredict, a, "regression", quorvel:::native_source("codes", x),
                     1L), "no names")
})

test_that("every array one element short, or a count beyond the arrays, is refused", {
  # every option is on: each array is read or written to its last element
  for (name in names(entries)) {
    e <- entries[[name]]
    for (arg in names(e$args)) {
      short <- e$args
      short[[arg]] <- short[[arg]][-length(short[[arg]])]
      expect_error(e$call(short), sprintf("`%s`", arg), info = paste(name, arg))
    }
  }
  # counts larger than the arrays passed (the crash of a named list before)
  big <- .Machine$integer.max
  counts <- list(
    classRF = list(nodeCapacity = big, ntree = 1000000L, classCount = 50L,
                   genotypeDims = c(5L, 0L, 4000L), testCount = 100L),
    regRF = list(nodeCapacity = big, ntree = 1000000L, regDims = c(4000L, 5L),
                 testCount = 100L),
    classForest = list(nodeCapacity = big, ntree = 1000000L, classCount = 50L,
                       genotypeDims = c(5L, 0L, 4000L)),
    regForest = list(nodeCapacity = big, ntree = 1000000L, sampleCount = 4000L,
                     varCount = 500L))
  for (name in names(counts))
    for (arg in names(counts[[name]])) {
      e <- entries[[name]]
      bad <- e$args
      bad[[arg]] <- counts[[name]][[arg]]
      expect_error(e$call(bad), info = paste(name, arg))
    }
})

test_that("a damaged forest's slots that split nothing are never read, and predict() refuses them", {
  set.seed(5)
  d <- data.frame(a = rbinom(60, 2, .3), f = factor(sample(letters[1:3], 60, TRUE)))
  for (y in list(factor(sample(c("u", "v"), 60, TRUE)), rnorm(60))) {
    fit <- snpForest(d, y, trees = 5)
    f <- fit$forest
    cap <- as.integer(f$nodeCapacity)
    levels <- as.integer(f$maxCategories)
    tree <- which(f$nodeCount < cap)[1]
    damaged <- fit
    damaged$forest$nodeCount[tree] <- f$nodeCount[tree] + 1L
    damaged$forest$splitVar[(tree - 1) * cap + damaged$forest$nodeCount[tree]] <- 1000000000L
    expect_error(predict(damaged, d), "damaged")
    # past the R interface's check, the library runs the samples down the trees as if the
    # slot were not there
    xs <- rbind(d$a, as.integer(d$f))
    run <- function(forest) {
      if (is.factor(y)) {
        a <- list(genotypeDims = c(2L, 0L, 60L), classCount = 2L, maxCategories = levels,
                  nodeCapacity = cap, ntree = 5L, splitValue = forest$splitValue,
                  classCutoff = c(0.5, 0.5), classVotes = double(120),
                  childMap = forest$childMap, nodeState = forest$nodeState,
                  catCount = fit$catCount, leafClass = forest$leafClass,
                  treePrediction = integer(60), predictedClass = integer(60),
                  splitVar = forest$splitVar, terminalNode = integer(60),
                  nodeCount = forest$nodeCount, keepTreePrediction = 0L, withProximity = 0L,
                  proximity = 0, keepTerminalNodes = 0L)
        .Call(quorvel:::C_quorvelPredict, a, "classification",
              quorvel:::native_source("doubles", as.double(xs), double(0)), 1L)$classVotes
      } else {
        native("regForest", as.double(xs), double(60), 2L, 60L, 5L, forest$leftChild,
               forest$rightChild, forest$nodeState, cap, forest$splitValue,
               forest$leafValue, forest$splitVar, forest$nodeCount, fit$catCount, levels, 0L,
               0, 0L, 0, 0L, integer(60))[[2]]
      }
    }
    expect_identical(run(damaged$forest), run(f))
  }
})

test_that("each entry names itself when its missing-call options do not fit", {
  # growing: the sides of missing calls are learned from codes only, and these samples are
  # doubles; predicting: the stored sides must hold an integer per node slot
  cases <- list(
    classRF = list(missingGoes = TRUE, "classRF: missing calls are learned on the column store only."),
    regRF = list(missingGoes = TRUE, "regRF: missing calls are learned from genotype codes only."),
    classForest = list(missingGoes = 1L, "classForest: missingGoes must hold an integer per node slot."),
    regForest = list(missingGoes = 1L, "regForest: missingGoes must hold an integer per node slot."))
  for (name in names(cases)) {
    e <- entries[[name]]
    expect_error(e$call(c(e$args, cases[[name]]["missingGoes"])), cases[[name]][[2]],
                 fixed = TRUE, info = name)
  }
})
