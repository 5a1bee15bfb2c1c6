# Every result of snpForest()/predict() on the golden table stays bit for bit as recorded
# (tools/golden records; see helper-golden.R), whichever way the genotypes travel: as genotype
# codes (the default) or given as raw matrices, and as doubles (codes switched off: the .C()
# routines' arithmetic, recorded apart where class weights are not whole numbers).

expect_golden <- function(now, recorded, how, except = character(0)) {
  expect_identical(names(now), names(recorded))
  for (name in names(recorded)) {
    fields <- setdiff(union(names(recorded[[name]]), names(now[[name]])), except)
    differ <- fields[is.na(recorded[[name]][fields]) | is.na(now[[name]][fields]) |
                       recorded[[name]][fields] != now[[name]][fields]]
    expect(length(differ) == 0L,
           sprintf("configuration '%s' (%s) differs in: %s", name, how,
                   paste(differ, collapse = ", ")))
  }
}

test_that("golden outputs of snpForest() and predict() are unchanged", {
  recorded <- readRDS(test_path("golden", "outputs.rds"))
  expect_golden(golden_all(), recorded, "genotype codes")
  # the double-valued path (the .C() routines' arithmetic) differs where class weights are not
  # whole numbers, by rounding alone: its own digests for those configurations
  doubles <- readRDS(test_path("golden", "outputs-doubles.rds"))
  expect_setequal(names(doubles), c("weights", "weightsNoReplace", "wide", "wideWeights"))
  withr_option <- options(quorvel.genotypeCodes = FALSE)
  on.exit(options(withr_option))
  expect_golden(golden_all(), modifyList(recorded, doubles), "doubles")
  options(withr_option)
  expect_golden(golden_all(golden_as_raw), recorded, "raw matrices")
  # the call (and so the printed text) names the threads; every result stays as recorded
  # classification makes its tallies ahead at every node, on the threads (on data this small it
  # would not)
  ahead <- options(quorvel.tallyAheadAlways = TRUE)
  on.exit(options(ahead), add = TRUE)
  expect_golden(golden_all(threads = 3L), recorded, "growing and prediction on 3 threads",
                except = c("call", "text"))
})

test_that("missing = \"learn\" on data without a missing call grows today's forests", {
  recorded <- readRDS(test_path("golden", "outputs.rds"))
  # the call (and so the printed text) names the choice; every result stays as recorded
  expect_golden(golden_all(learn = TRUE), recorded, "missing = \"learn\"",
                except = c("call", "text"))
})

test_that("the golden table has classification calls on both sides of the counting condition", {
  # the class weights after normalisation (as the engine computes them): counting needs every
  # one whole; "wide" has no caller weights but a class size that leaves its weight a bit off 1
  whole <- function(fit) {
    y <- droplevels(as.factor(fit$y))
    n <- length(y)
    size <- as.vector(table(y))
    w <- if (is.null(fit$classWeights)) size / n else fit$classWeights / sum(fit$classWeights)
    w <- (n * w) / size
    all(w == floor(w))
  }
  configs <- golden_configs(golden_data())
  classified <- Filter(function(cfg) is.factor(cfg$fit$y), configs)
  sides <- vapply(classified, function(cfg) whole(cfg$fit), logical(1))
  expect_true(sides[["default"]])
  expect_false(sides[["wide"]])
  expect_false(sides[["weights"]])
})
