# Every result of snpForest()/predict() on the golden table stays bit for bit as recorded
# (tools/golden records; see helper-golden.R).

test_that("golden outputs of snpForest() and predict() are unchanged", {
  recorded <- readRDS(test_path("golden", "outputs.rds"))
  now <- golden_all()
  expect_identical(names(now), names(recorded))
  for (name in names(recorded)) {
    fields <- union(names(recorded[[name]]), names(now[[name]]))
    differ <- fields[is.na(recorded[[name]][fields]) | is.na(now[[name]][fields]) |
                       recorded[[name]][fields] != now[[name]][fields]]
    expect(length(differ) == 0L,
           sprintf("configuration '%s' differs in: %s", name, paste(differ, collapse = ", ")))
  }
})
