# Prediction with a stored classification forest (classForest), on hand-built forests.

# A forest of trees given as lists of node vectors; every tree gets `capacity` slots.
hand_forest <- function(trees, capacity, catCount, classCount) {
  pad <- function(v, size = capacity) c(v, rep(0, size - length(v)))
  list(nodeCapacity = as.integer(capacity), ntree = length(trees),
       nodeState = as.integer(unlist(lapply(trees, function(t) pad(t$state)))),
       childMap = as.integer(unlist(lapply(trees, function(t) pad(t$children, 2 * capacity)))),
       splitVar = as.integer(unlist(lapply(trees, function(t) pad(t$var)))),
       splitValue = as.double(unlist(lapply(trees, function(t) pad(t$value)))),
       leafClass = as.integer(unlist(lapply(trees, function(t) pad(t$class)))),
       nodeCount = as.integer(sapply(trees, function(t) length(t$state))),
       catCount = as.integer(catCount), maxCategories = as.integer(max(catCount)),
       classCutoff = rep(1 / classCount, classCount))
}
leaf <- function(class) list(state = -1, children = c(0, 0), var = 0, value = 0, class = class)

test_that("numeric and categorical splits, thresholds, NaN and a bit set with bit 31", {
  # root: categorical variable 1 (32 categories), categories 1 and 32 left; node 3 splits
  # numeric variable 2 at 0.5
  set31 <- -2147483647   # bits 0 and 31 through a signed int
  tree <- list(state = c(1, -1, 1, -1, -1), children = c(2, 3, 0, 0, 4, 5, 0, 0, 0, 0),
               var = c(1, 0, 2, 0, 0), value = c(set31, 0, 0.5, 0, 0), class = c(0, 1, 0, 2, 3))
  forest <- hand_forest(list(tree), 5, c(32, 1), 3)
  x <- rbind(c(32, 1, 5, 5, 5, 40, NaN, 31.9),
             c(9, 9, 0.5, NaN, 0.7, 0.1, 0.1, 0.1))
  out <- class_forest(forest, x)
  expect_identical(out$terminalNode, c(2L, 2L, 4L, 5L, 5L, 4L, 4L, 4L))
  expect_identical(out$treePrediction, c(1L, 1L, 2L, 3L, 3L, 2L, 2L, 2L))
  expect_identical(out$predictedClass, out$treePrediction)
})

test_that("votes with unequal cutoffs and ties follow R's uniform stream", {
  # ten single-leaf trees: four vote class 1, six class 2
  forest <- hand_forest(c(rep(list(leaf(1)), 4), rep(list(leaf(2)), 6)), 1, 1, 2)
  forest$classCutoff <- c(0.3, 0.7)
  set.seed(5)
  out <- class_forest(forest, matrix(0, 1, 1))
  expect_identical(out$classVotes, c(4, 6))
  expect_identical(out$predictedClass, 1L)   # 4/3 beats 6/7
  expect_identical(.Random.seed, seed_after_draws(5, 10 + 1))

  # two trees, votes 1 and 1 with equal cutoffs: both classes draw, class 2 wins when u < 1/2
  tied <- hand_forest(list(leaf(1), leaf(2)), 1, 1, 2)
  for (seed in 1:12) {
    set.seed(seed)
    out <- class_forest(tied, matrix(0, 1, 3))
    u <- matrix(uniforms_after(seed, 6, skip = 2 * 3), 2)
    expect_identical(out$predictedClass, ifelse(u[2, ] < 0.5, 2L, 1L))
    expect_identical(.Random.seed, seed_after_draws(seed, 2 * 3 + 6))
  }
})

test_that("the X-linked coin picks the pair member by the first decimal digit of u", {
  # one autosomal variable, one X-linked SNP; the tree splits the X-linked variable at 0.5
  tree <- list(state = c(1, -1, -1), children = c(2, 3, 0, 0, 0, 0), var = c(2, 0, 0),
               value = c(0.5, 0, 0), class = c(0, 1, 2))
  forest <- hand_forest(list(tree, tree, tree), 3, c(1, 1), 2)
  n <- 6
  x <- matrix(7, 1, n)
  pairs <- rbind(rep(0, n), rep(1, n))   # first member 0 (left), second 1 (right)
  set.seed(42)
  out <- class_forest(forest, x, pairs, keepTreePrediction = 1L)
  u <- uniforms_after(42, 3 * n)
  coin <- floor(u * 10) %% 2
  expect_identical(out$treePrediction, as.integer(1 + coin))
})

test_that("proximity adds to the incoming content, is normalised and mirrored", {
  forest <- hand_forest(list(leaf(1), leaf(2)), 1, 1, 2)
  incoming <- matrix(c(9, 0.8, 0.8, 0.4, 9, 0.8, 0.4, 0.4, 9), 3)   # upper 0.4, lower 0.8
  out <- class_forest(forest, matrix(0, 1, 3), withProximity = 1L, proximity = incoming)
  p <- matrix(out$proximity, 3)
  expect_identical(diag(p), rep(1, 3))
  expect_identical(p[upper.tri(p)], rep((0.4 + 2) / 2, 3))
  expect_identical(p, t(p))
})

test_that("per-tree columns are kept or overwritten", {
  tree <- list(state = c(1, -1, -1), children = c(2, 3, 0, 0, 0, 0), var = c(1, 0, 0),
               value = c(0.5, 0, 0), class = c(0, 1, 2))
  forest <- hand_forest(list(tree, leaf(2)), 3, 1, 2)
  x <- matrix(c(0, 1), 1)
  kept <- class_forest(forest, x, keepTreePrediction = 1L, keepTerminalNodes = 1L)
  expect_identical(kept$treePrediction, c(1L, 2L, 2L, 2L))
  expect_identical(kept$terminalNode, c(2L, 3L, 1L, 1L))
  last <- class_forest(forest, x)
  expect_identical(last$treePrediction, c(2L, 2L))
  expect_identical(last$terminalNode, c(1L, 1L))
})

test_that("forests that break the stored layout are rejected with a clear error", {
  good <- list(state = c(1, -1, -1), children = c(2, 3, 0, 0, 0, 0), var = c(1, 0, 0),
               value = c(0.5, 0, 0), class = c(0, 1, 2))
  x <- matrix(c(0, 1), 1)
  broken <- list(
    "child node 0" = modifyList(good, list(children = c(0, 3, 0, 0, 0, 0))),
    "child node 4" = modifyList(good, list(children = c(2, 4, 0, 0, 0, 0))),
    "child node 1" = modifyList(good, list(children = c(1, 3, 0, 0, 0, 0))),
    "split variable 2" = modifyList(good, list(var = c(2, 0, 0))),
    "node state 5" = modifyList(good, list(state = c(5, -1, -1))),
    "terminal class 3" = modifyList(good, list(class = c(0, 3, 2))))
  for (what in names(broken)) {
    forest <- hand_forest(list(broken[[what]]), 3, 1, 2)
    expect_error(class_forest(forest, x), what, fixed = TRUE)
  }
  forest <- hand_forest(list(good), 3, 1, 2)
  forest$nodeCount <- 0L
  expect_error(class_forest(forest, x), "has 0 nodes")
  forest <- hand_forest(list(good), 3, c(1, 1), 2)
  expect_error(class_forest(forest, x, pairs = matrix(0, 3, 2)), "odd number of columns")
})
