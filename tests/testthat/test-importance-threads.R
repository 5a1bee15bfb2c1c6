# importanceTest() grows its forests at once on the threads of one process, each from its own
# seed as before: the p-values and the caller's random state are those of one thread and of
# forked cores.

study <- local({
  set.seed(41)
  simulateSnpStudy(samples = 100, snps = 25, xLinkedSnps = 3, causal = 2, xLinkedCausal = 1,
                   effect = 2)
})
trait <- local({
  set.seed(42)
  rowSums(study$genotypes[, 1:2]) + rnorm(100)
})

tested <- function(y, method, ...) {
  set.seed(13)
  # (the holdout method warns that so few trees give coarse p-values)
  result <- suppressWarnings(importanceTest(study$genotypes, y, xLinked = study$xLinked,
                                            method = method, permutations = 6, trees = 12, ...))
  list(result = result, seed = .Random.seed)
}

test_that("forests grown at once on threads give the p-values of one thread and of forks", {
  for (method in c("permutation", "holdout")) for (y in list(study$status, trait)) {
    one <- tested(y, method)
    info <- paste(method, class(y))
    expect_identical(tested(y, method, threads = 3), one, info = info)
    if (.Platform$OS.type != "windows")
      expect_identical(tested(y, method, cores = 2), one, info = info)
  }
  # each forest steps the progress once in all, tree by tree
  shown <- with_progress_recorded(tested(study$status, "permutation", threads = 2,
                                         progress = TRUE))
  expect_identical(shown$value, tested(study$status, "permutation"))
  expect_equal(shown$steps, 7)
})
