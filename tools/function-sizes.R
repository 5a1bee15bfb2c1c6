# Function definitions of the R code, measured with R's own parser: called by tools/function-sizes
# with the package's root and the .R files to read, prints one row per definition,
#   LINES PARAMS NAME EXEMPT FILE LINE
# where EXEMPT is 1 for a function that may take more than the parameter limit: an exported one
# (NAMESPACE's export() or an S3 method it registers) whose every argument an \arguments section
# in man/ documents.
#
# A definition is a function written at a file's top level (`name <- function(...)`, or a call of
# `function` anywhere in a top-level expression that is not itself inside one); functions written
# inside a body count as part of it, as lambdas do in the native code. Its length runs from the
# first line of its top-level expression to the body's last line; its parameters are its formals
# (`...` among them).
args <- commandArgs(trailingOnly = TRUE)
root <- args[[1L]]
files <- args[-1L]

# the exported names: export() and the methods S3method() registers
namespace_exports <- function(root) {
  directives <- parse(file.path(root, "NAMESPACE"), keep.source = FALSE)
  names <- character()
  for (d in directives) {
    what <- as.character(d[[1L]])
    parts <- vapply(as.list(d)[-1L], function(a) as.character(a), "")
    if (what == "export") names <- c(names, parts)
    if (what == "S3method") names <- c(names, paste(parts[[1L]], parts[[2L]], sep = "."))
  }
  names
}

# the text of an Rd fragment, \dots and \ldots read as ...
rd_text <- function(x) {
  tag <- attr(x, "Rd_tag")
  if (!is.null(tag) && tag %in% c("\\dots", "\\ldots")) return("...")
  if (is.list(x)) paste(vapply(x, rd_text, ""), collapse = "") else paste(x, collapse = "")
}

# the arguments each help page documents, by the functions its \usage names
documented_arguments <- function(root) {
  found <- list()
  for (page in list.files(file.path(root, "man"), "\\.Rd$", full.names = TRUE)) {
    rd <- tools::parse_Rd(page)
    tags <- vapply(rd, function(x) attr(x, "Rd_tag"), "")
    items <- unlist(lapply(rd[tags == "\\arguments"], function(section)
      lapply(Filter(function(x) identical(attr(x, "Rd_tag"), "\\item"), section),
             function(item) rd_text(item[[1L]]))))
    items <- trimws(unlist(strsplit(as.character(unlist(items)), ",")))
    aliases <- vapply(rd[tags == "\\alias"], rd_text, "")
    for (f in aliases) found[[f]] <- union(found[[f]], items)
  }
  found
}

exports <- namespace_exports(root)
documented <- documented_arguments(root)

# every function expression not inside another, with the top-level expression that holds it
definitions <- function(expr, top) {
  if (is.call(expr) && identical(expr[[1L]], as.name("function")))
    return(list(list(fun = expr, top = top)))
  if (is.call(expr) || is.pairlist(expr))
    return(do.call(c, lapply(as.list(expr), function(e)
      if (missing(e)) list() else definitions(e, top))))
  list()
}

for (file in files) {
  exprs <- parse(file, keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  for (i in seq_along(exprs)) {
    e <- exprs[[i]]
    name <- if (is.call(e) && as.character(e[[1L]]) %in% c("<-", "=") && is.name(e[[2L]]))
      as.character(e[[2L]]) else "(anonymous)"
    for (d in definitions(e, i)) {
      first <- refs[[i]][[1L]]
      last <- if (length(d$fun) >= 4L) d$fun[[4L]][[3L]] else refs[[i]][[3L]]
      formals <- names(d$fun[[2L]])
      exempt <- name %in% exports && !is.null(documented[[name]]) &&
        all(formals %in% documented[[name]])
      cat(sprintf("%d %d %s %d %s %d\n", last - first + 1L, length(formals), name,
                  as.integer(exempt), file, first))
    }
  }
}
