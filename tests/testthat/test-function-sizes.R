# tools/function-sizes on R code: a small package of its own, whose functions break the rule or
# keep it in each way the scanner tells apart (run where the source tree is, as tools/lint
# runs it; the built package has no tools/).

test_that("the R rule flags long functions and internal or undocumented long parameter lists", {
  scanner <- normalizePath(file.path("..", "..", "tools", "function-sizes"), mustWork = FALSE)
  skip_if_not(file.exists(scanner), "not run from the source tree")
  root <- tempfile("sizes")
  dir.create(file.path(root, "R"), recursive = TRUE)
  dir.create(file.path(root, "man"))
  on.exit(unlink(root, recursive = TRUE))
  params <- function(k) paste0("a", seq_len(k), collapse = ", ")
  writeLines(c("export(documented, halfDocumented, lengthy)", "S3method(print, thing)"),
             file.path(root, "NAMESPACE"))
  writeLines(c(
    # a body of 79 lines inside the braces: 81 with the first and the last
    "lengthy <- function() {", rep("  1", 79), "}",
    "justShort <- function() {", rep("  1", 78), "}",
    # functions written inside a body are part of it, not definitions of their own
    sprintf("outer <- function(x) { inner <- function(%s) x; inner }", params(20)),
    sprintf("internal <- function(%s) NULL", params(13)),
    sprintf("twelve <- function(%s) NULL", params(12)),
    sprintf("documented <- function(%s, ...) NULL", params(12)),
    sprintf("halfDocumented <- function(%s) NULL", params(13)),
    sprintf("print.thing <- function(x, %s, ...) NULL", params(12))),
    file.path(root, "R", "code.R"))
  item <- function(name) sprintf("  \\item{%s}{A value.}", name)
  writeLines(c("\\name{documented}", "\\alias{documented}", "\\alias{print.thing}",
               "\\title{T}", "\\description{D.}", "\\arguments{",
               item(paste0("a", 1:6, collapse = ", ")), vapply(paste0("a", 7:12), item, ""),
               item("\\dots"), item("x"), "}"),
             file.path(root, "man", "documented.Rd"))
  writeLines(c("\\name{halfDocumented}", "\\alias{halfDocumented}", "\\title{T}",
               "\\description{D.}", "\\arguments{", vapply(paste0("a", 1:12), item, ""), "}"),
             file.path(root, "man", "halfDocumented.Rd"))
  out <- suppressWarnings(system2(scanner, file.path(root, "R"), stdout = TRUE, stderr = TRUE))
  expect_identical(attr(out, "status"), 1L)
  flagged <- sub("^ *([0-9]+) lines +([0-9]+) params +([A-Za-z.]+) .*$", "\\3 \\1 \\2", out)
  expect_setequal(flagged, c("lengthy 81 0", "internal 1 13", "halfDocumented 1 13"))
  # --list shows every definition, the nested function inside its own
  listed <- system2(scanner, c("--list", "20", file.path(root, "R")), stdout = TRUE)
  expect_true(any(grepl("1 lines +1 params +outer ", listed)))
  expect_false(any(grepl("inner", listed)))
  expect_true(any(grepl("80 lines +0 params +justShort ", listed)))
})
