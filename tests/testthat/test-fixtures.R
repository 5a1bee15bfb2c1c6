# Reference cases computed independently for the four entry points: every output bit for bit,
# the printed text, the error and the random state after the call.

for (entry in c("classForest", "classRF", "regForest", "regRF")) {
  for (case in fixture_cases(entry)) {
    test_that(sprintf("%s reference case %d", entry, case$case), {
      got <- replay_case(case)
      expect_identical(got$error, case$error)
      expect_identical(got$text, case$text)
      expect_identical(got$seed, case$seed_after)
      if (is.null(case$error)) {
        for (name in names(case$expected)) {
          expect_bitwise(got$out[[name]], case$expected[[name]],
                         label = sprintf("%s$%s", entry, name))
        }
      }
    })
  }
}
