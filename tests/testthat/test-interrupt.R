# predict() and a fit on threads answer Ctrl-C between trees: a child R process given far more
# work than the test waits for is sent SIGINT and must come back with an interrupt condition,
# not a result; the threads of a fit are stopped on the way out, and the next fit on threads in
# the same session grows the one-thread forest.

test_that("predict() of either family, on codes or doubles, stops at an interrupt", {
  child <- function(family, codes) c(
    sprintf("options(quorvel.genotypeCodes = %s)", codes),
    "set.seed(1)",
    "x <- matrix(as.raw(sample(0:2, 400, TRUE)), 40, 10)",
    sprintf("y <- %s", if (family == "classification") "factor(rep(c('a', 'b'), 20))" else "rnorm(40)"),
    "fit <- snpForest(x, y, trees = 10)",
    # the same ten trees 1,000 times over, on a million samples: minutes of work
    "f <- fit$forest",
    "for (v in setdiff(names(f), c('nodeCapacity', 'maxCategories'))) f[[v]] <- rep(f[[v]], 1000)",
    "fit$forest <- f; fit$trees <- 10000L",
    # and its results per tree, which every method checks against the trees
    "if (!is.null(fit$errorTrace)) fit$errorTrace <- fit$errorTrace[rep(1:10, 1000), ]",
    "for (v in intersect(c('mse', 'rsq'), names(fit))) fit[[v]] <- rep(fit[[v]], 1000)",
    "big <- x[rep_len(1:40, 1e6), ]",
    "writeLines(verdict(p <- predict(fit, big)), outFile)")
  verdicts <- interrupt_children(list(
    classCodes = child("classification", "TRUE"), classDoubles = child("classification", "FALSE"),
    regCodes = child("regression", "TRUE"), regDoubles = child("regression", "FALSE")))
  expect_identical(vapply(verdicts, `[`, "", 1),
                   c(classCodes = "interrupted", classDoubles = "interrupted",
                     regCodes = "interrupted", regDoubles = "interrupted"))
})

test_that("an interrupted fit on four threads stops them, and the next fit is whole", {
  verdict <- interrupt_children(list(fit = c(
    "set.seed(1)",
    "x <- matrix(as.raw(sample(0:2, 4000 * 500, TRUE)), 4000, 500)",
    "y <- rnorm(4000)",
    "stopped <- verdict(snpForest(x, y, trees = 100000, threads = 4))",
    "small <- x[1:300, 1:40]",
    "set.seed(2); four <- snpForest(small, y[1:300], trees = 5, threads = 4)",
    "set.seed(2); one <- snpForest(small, y[1:300], trees = 5, threads = 1)",
    "same <- identical(four$forest, one$forest) && identical(four$predicted, one$predicted)",
    "writeLines(c(stopped, if (same) 'the same forest' else 'another forest'), outFile)")))
  expect_identical(verdict$fit, c("interrupted", "the same forest"))
})
