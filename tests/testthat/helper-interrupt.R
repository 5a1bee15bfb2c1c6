# Ctrl-C in a child R process: runs each script of `scripts` (a named list of lines) in an
# Rscript of its own with quorvel loaded, waits until every child has started its long call,
# lets them work `settle` seconds, sends each SIGINT and returns the lines each wrote (its
# verdict; "no answer" where none came). In the scripts, verdict(expr) runs the long call:
# "interrupted" when the interrupt stopped it, "a result" when it ran to its end, "an interrupt
# after the result" when the interrupt came through only once the call had returned; `outFile`
# is the file to write the lines to. Every child ends within two minutes.
interrupt_children <- function(scripts, settle = 2) {
  skip_on_os("windows")
  timeoutTool <- Sys.which("timeout")
  skip_if(!nzchar(timeoutTool), "no timeout tool")
  dir <- withr_tempdir(environment())
  file <- function(name, ext) file.path(dir, paste0(name, ext))
  for (name in names(scripts)) {
    writeLines(c(
      sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
      "suppressMessages(library(quorvel))",
      sprintf("pidFile <- %s", deparse(file(name, ".pid"))),
      sprintf("outFile <- %s", deparse(file(name, ".out"))),
      "verdict <- function(expr) {",
      "  returned <- FALSE",
      "  tryCatch({ writeLines(as.character(Sys.getpid()), pidFile); expr; returned <- TRUE",
      "             'a result' },",
      "           interrupt = function(e) if (returned) 'an interrupt after the result' else 'interrupted')",
      "}",
      scripts[[name]]), file(name, ".R"))
    system2(timeoutTool, c("120", file.path(R.home("bin"), "Rscript"), "--vanilla",
                           file(name, ".R")), wait = FALSE, stdout = FALSE, stderr = FALSE)
  }
  waitFor <- function(files) {
    for (i in 1:1200)
      if (all(file.exists(files)) && all(file.size(files) > 0)) return(TRUE) else Sys.sleep(0.1)
    FALSE
  }
  pids <- file(names(scripts), ".pid")
  expect_true(waitFor(pids))
  Sys.sleep(settle)   # well inside the native work by now (it runs for minutes)
  for (pid in pids[file.exists(pids)]) tools::pskill(as.integer(readLines(pid)), tools::SIGINT)
  outs <- file(names(scripts), ".out")
  waitFor(outs)
  lapply(stats::setNames(outs, names(scripts)),
         function(f) if (file.exists(f)) readLines(f) else "no answer")
}
