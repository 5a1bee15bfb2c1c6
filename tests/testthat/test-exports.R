# The loaded library resolves all 34 routines by their plain names.

test_that("every exported routine is resolvable by its plain name", {
  routines <- c("zeroInt", "zeroDouble", "zerv_", "zervr_", "zerm_", "zermd_", "zermr_", "pack",
                "unpack", "unpack_", "rrand_", "computeProximity", "permuteOOB", "makeA", "modA",
                "Xtranslate", "catmax_", "catmaxb_", "findbestsplit_", "buildtree_", "movedata_",
                "predictClassTree", "classForest", "oob", "TestSetError", "normClassWt",
                "createClass", "classRF", "predictRegTree", "regForest", "regTree",
                "findBestSplit", "simpleLinReg", "regRF")
  expect_length(unique(routines), 34)
  for (name in routines) expect_true(is.loaded(name, PACKAGE = "quorvel"), label = name)
})

test_that("by-address routines answer through .C()", {
  expect_identical(native("unpack_", 4L, 5L, integer(4))[[3]], c(1L, 0L, 1L, 0L))
  expect_identical(native("zerm_", c(1L, 2L, 3L, 4L), 2L, 2L)[[1]], integer(4))
  expect_identical(native("zerm_", c(1L, 2L), 0L, 2L)[[1]], c(1L, 2L))
  set.seed(3)
  u <- native("rrand_", 0)[[1]]
  expect_identical(u, uniforms_after(3, 1))
})
