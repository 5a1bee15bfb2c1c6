# The routines of inst/include/quorvel.h are the library's exports: those that take every
# argument by address are registered for .C() with the header's argument counts, the others are
# resolvable by their plain names, and the library exports nothing the header does not declare.

# The header's declarations (comments and preprocessor lines dropped), one row each: the name,
# the number of arguments, whether every argument is a pointer, whether it is marked for export.
header_routines <- function(file = system.file("include", "quorvel.h", package = "quorvel")) {
  lines <- readLines(file)
  text <- paste(lines[!grepl("^\\s*#", lines)], collapse = " ")
  text <- gsub("/\\*.*?\\*/", " ", text, perl = TRUE)
  text <- gsub('extern "C" \\{|\\}', " ", text)
  statements <- trimws(gsub("\\s+", " ", strsplit(text, ";", fixed = TRUE)[[1]]))
  statements <- statements[nzchar(statements)]
  parts <- regmatches(statements, regexec(
    "^(QV_EXPORT )?[A-Za-z][A-Za-z ]*[ *]([A-Za-z_][A-Za-z0-9_]*) ?\\((.*)\\)$", statements))
  unread <- lengths(parts) == 0
  if (any(unread)) stop("not a declaration: ", paste(statements[unread], collapse = "; "))
  args <- lapply(parts, function(p) setdiff(trimws(strsplit(p[4], ",", fixed = TRUE)[[1]]),
                                            c("", "void")))
  data.frame(name = vapply(parts, `[`, "", 3), args = lengths(args),
             byAddress = vapply(args, function(a) all(grepl("*", a, fixed = TRUE)), TRUE),
             exported = vapply(parts, function(p) nzchar(p[2]), TRUE))
}

entry_points <- c("classRF", "classForest", "regRF", "regForest")

test_that("the registered .C() routines are the header's by-address ones, argument for argument", {
  header <- header_routines()
  expect_identical(anyDuplicated(header$name), 0L)
  expect_true(all(header$exported), label = "every declaration marked QV_EXPORT")
  # as the header says: the entry points and the names ending in "_" take every argument by
  # address, the other routines some by value (so .C() cannot call them)
  expect_identical(header$name[header$byAddress],
                   header$name[header$name %in% entry_points | grepl("_$", header$name)])
  registered <- getDLLRegisteredRoutines("quorvel")$.C
  counts <- vapply(registered, function(r) as.integer(r$numParameters), 0L)
  declared <- stats::setNames(header$args, header$name)[header$byAddress]
  expect_identical(counts[sort(names(counts))], declared[sort(names(declared))])
})

test_that("every routine of the header is resolvable by its plain name, and nothing else is exported", {
  header <- header_routines()
  for (name in header$name) expect_true(is.loaded(name, PACKAGE = "quorvel"), label = name)
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "no nm to list the library's symbols")
  symbols <- suppressWarnings(system2(nm, c("-D", "--defined-only", shQuote(
    getLoadedDLLs()[["quorvel"]][["path"]])), stdout = TRUE, stderr = FALSE))
  skip_if(!is.null(attr(symbols, "status")), "nm cannot read the library")
  fields <- strsplit(trimws(symbols), "\\s+")
  functions <- vapply(fields[vapply(fields, function(f) length(f) == 3 && f[2] == "T", TRUE)],
                      `[`, "", 3)
  expect_setequal(setdiff(functions, "R_init_quorvel"), header$name)
})

test_that("by-address routines answer through .C()", {
  expect_identical(native("unpack_", 4L, 5L, integer(4))[[3]], c(1L, 0L, 1L, 0L))
  expect_identical(native("zerm_", c(1L, 2L, 3L, 4L), 2L, 2L)[[1]], integer(4))
  expect_identical(native("zerm_", c(1L, 2L), 0L, 2L)[[1]], c(1L, 2L))
  set.seed(3)
  u <- native("rrand_", 0)[[1]]
  expect_identical(u, uniforms_after(3, 1))
})
