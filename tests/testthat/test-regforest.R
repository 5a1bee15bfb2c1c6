# Prediction with a stored regression forest (regForest), on hand-built forests.

reg_hand_forest <- function(trees, capacity, catCount = 1L) {
  pad <- function(v) c(v, rep(0, capacity - length(v)))
  pick <- function(name) unlist(lapply(trees, function(t) pad(t[[name]])))
  list(nodeCapacity = as.integer(capacity), ntree = length(trees),
       nodeState = as.integer(pick("state")), leftChild = as.integer(pick("left")),
       rightChild = as.integer(pick("right")), splitVar = as.integer(pick("var")),
       splitValue = as.double(pick("value")), leafValue = as.double(pick("leaf")),
       nodeCount = as.integer(sapply(trees, function(t) length(t$state))),
       catCount = as.integer(catCount), maxCategories = as.integer(max(catCount)))
}
reg_leaf <- function(value) list(state = -1, left = 0, right = 0, var = 0, value = 0, leaf = value)
stump <- list(state = c(-3, -1, -1), left = c(2, 0, 0), right = c(3, 0, 0), var = c(1, 0, 0),
              value = c(1.5, 0, 0), leaf = c(0, 10, 20))

test_that("the mean is one sum divided once, added to the incoming content", {
  forest <- reg_hand_forest(list(reg_leaf(1), reg_leaf(4)), 1)
  x <- matrix(0, 1, 2)
  expect_identical(reg_forest(forest, x)$meanPrediction, c(2.5, 2.5))
  v <- 0.3
  expect_identical(reg_forest(forest, x, meanPrediction = c(v, 0))$meanPrediction,
                   c((v + 5) / 2, 2.5))
})

test_that("per-tree predictions in tree order, terminal nodes kept or overwritten", {
  forest <- reg_hand_forest(list(stump, reg_leaf(7)), 3)
  x <- matrix(c(1.5, NaN, 3), 1)   # on the threshold goes left, NaN right
  kept <- reg_forest(forest, x, keepTreePrediction = 1L, keepTerminalNodes = 1L)
  expect_identical(kept$perTreePrediction, c(10, 20, 20, 7, 7, 7))
  expect_identical(kept$terminalNode, c(2L, 3L, 3L, 1L, 1L, 1L))
  last <- reg_forest(forest, x)
  expect_identical(last$terminalNode, c(1L, 1L, 1L))
  expect_identical(last$meanPrediction, c(17, 27, 27) / 2)
})

test_that("proximity replaces the incoming content", {
  forest <- reg_hand_forest(list(stump, stump), 3)
  x <- matrix(c(1, 2, 1), 1)
  p <- matrix(reg_forest(forest, x, withProximity = 1L,
                         proximity = rep(5, 9))$proximity, 3)
  expect_identical(p, matrix(c(1, 0, 1, 0, 1, 0, 1, 0, 1), 3))
})

test_that("categorical splits read the unsigned bit set; other codes go right", {
  tree <- modifyList(stump, list(value = c(5, 0, 0)))   # categories 1 and 3 left
  forest <- reg_hand_forest(list(tree), 3, catCount = 4L)
  x <- matrix(c(1, 2, 3, 4, 0, 7, NaN), 1)
  expect_identical(reg_forest(forest, x)$meanPrediction, c(10, 20, 10, 20, 20, 20, 20))
})

test_that("forests that break the stored layout are rejected with a clear error", {
  x <- matrix(1, 1, 2)
  broken <- list(
    "child node 0" = modifyList(stump, list(left = c(0, 0, 0))),
    "child node 5" = modifyList(stump, list(right = c(5, 0, 0))),
    "split variable 3" = modifyList(stump, list(var = c(3, 0, 0))),
    "node state 1" = modifyList(stump, list(state = c(1, -1, -1))))
  for (what in names(broken))
    expect_error(reg_forest(reg_hand_forest(list(broken[[what]]), 3), x), what, fixed = TRUE)
})
