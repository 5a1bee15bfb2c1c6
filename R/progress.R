# Progress of long work through one mechanism: progressr's progression conditions, stepped once
# per tree (by the engine, between trees, on the calling thread), per finished block of trees
# where blocks grow in processes that cannot relay conditions (forked cores, a parallel
# cluster), and per forest in importanceTest(). The user decides where they go (a bar, the
# console, a log) and silences them through progressr (see ?snpForest, "Progress").

# progress as snpForest() and importanceTest() take it: FALSE, TRUE, a whole number of trees
# between reports, or a progressr progressor made by the caller.
check_progress <- function(progress) {
  if (isFALSE(progress) || isTRUE(progress) || inherits(progress, "progressor"))
    return(invisible(progress))
  if (!is.numeric(progress) || length(progress) != 1L || is.na(progress))
    stop_arg("progress", "must be TRUE, FALSE, a number of trees between reports or a progressr progressor (progressr::progressor()).")
  check_count(progress, "progress", min = 1)
  invisible(progress)
}

# Runs run(p) with progress over `steps` units: p is FALSE without progress, else a progressor
# that run() steps (with the attribute "every": the steps between reports). A progressor given
# by the caller is stepped as it is: it reports to the caller's handlers, also from a future
# worker. Otherwise one is made here and shown by the handlers the user has set
# (progressr::handlers(global = TRUE), or an enclosing progressr::with_progress()); with none
# set, through progressr::with_progress() with the user's choice of progressr::handlers(), our
# text bar when none was chosen.
with_progress_of <- function(progress, steps, run) {
  if (isFALSE(progress)) return(run(FALSE))
  if (inherits(progress, "progressor")) return(run(progress))
  every <- if (isTRUE(progress)) 0L else as.integer(progress)
  go <- function() {
    p <- progressr::progressor(steps = steps)
    attr(p, "every") <- every
    run(p)
  }
  if (progress_listened()) go() else progressr::with_progress(go(), handlers = progress_look())
}

# Whether progression conditions reach handlers the user has set: global ones, or those of an
# enclosing with_progress() (or without_progress(), which silences them).
progress_listened <- function() {
  if (isTRUE(progressr::handlers(global = NA))) return(TRUE)
  enclosing <- c(progressr::with_progress, progressr::without_progress)
  for (k in rev(seq_len(sys.nframe() - 1L)))
    if (any(vapply(enclosing, identical, logical(1), sys.function(k)))) return(TRUE)
  FALSE
}

# The handlers for a progressr::with_progress() of our own: the user's choice when made
# (progressr::handlers(...) or the option progressr.handlers), else our text bar.
progress_look <- function() {
  if (!is.null(getOption("progressr.handlers"))) return(progressr::handlers())
  progress_bar_handler()
}

# A text bar through progressr: the bar, the share done and the report's message on one line
# fitted to the console width (the bar made narrower, or left out, rather than the message
# cut), redrawn in place where the console can (an interactive session, a terminal) and a line
# per report elsewhere (a log); each line drawn once, the last one too (progressr finishes by
# updating again, which draws nothing new).
progress_bar_handler <- function(...) {
  reporter <- local({
    shown <- ""
    dynamic <- function() interactive() || isatty(stderr())
    draw <- function(config, state) {
      text <- progress_line(state$step, config$max_steps, state$message,
                            getOption("width", 80L) - 1L)
      if (identical(text, shown)) return(invisible())
      if (dynamic()) cat("\r", formatC(text, width = -nchar(shown)), file = stderr(), sep = "")
      else cat(text, "\n", file = stderr(), sep = "")
      shown <<- text
      invisible()
    }
    list(reset = function(...) shown <<- "",
         initiate = function(config, state, ...) if (dynamic()) draw(config, state),
         update = function(config, state, ...) draw(config, state),
         finish = function(config, state, ...) {
           draw(config, state)
           if (dynamic() && nzchar(shown)) cat("\n", file = stderr())
           shown <<- ""
         })
  })
  progressr::make_progression_handler("quorvel", reporter, ...)
}

# One line of the text bar: "[=====     ]  50% message" in at most width characters.
progress_line <- function(step, steps, message, width) {
  share <- if (steps > 0) min(1, max(0, step / steps)) else 1
  percent <- sprintf("%3.0f%%", 100 * share)
  message <- paste(message, collapse = "")
  room <- width - nchar(percent) - nchar(message) - (if (nzchar(message)) 4L else 3L)
  barWidth <- min(30L, room)
  text <- paste(c(if (barWidth >= 10L)
    sprintf("[%s%s]", strrep("=", round(barWidth * share)), strrep(" ", barWidth - round(barWidth * share))),
    percent, if (nzchar(message)) message), collapse = " ")
  if (nchar(text) > width) text <- substr(text, 1L, width)
  text
}

# The engine's per-tree callback (the option treeReport) for progress p, or NULL without
# progress: steps p once per tree, reporting every p's "every" trees, or with every 0 (TRUE, a
# progressor of the caller's) at most every 0.2 s, and always after the last tree, with the
# trees so far and the forest's out-of-bag error. label: what the trees belong to ("block 2
# of 8"), or NULL.
tree_report <- function(p, trees, type, label = attr(p, "label")) {
  if (!inherits(p, "progressor")) return(NULL)
  every <- attr(p, "every")
  if (is.null(every)) every <- 0L
  pending <- 0L
  last <- proc.time()[["elapsed"]]
  function(tree, figure) {
    pending <<- pending + 1L
    now <- proc.time()[["elapsed"]]
    wait <- if (every == 0L) now - last < 0.2 else tree %% every != 0L
    if (tree < trees && wait) return(invisible())
    error <- if (!is.finite(figure)) "" else if (type == "regression")
      sprintf(", out-of-bag MSE %.4g", figure) else sprintf(", out-of-bag error %.1f%%", 100 * figure)
    p(amount = pending, message = sprintf("%stree %d of %d%s", if (is.null(label)) "" else
      paste0(label, ", "), tree, trees, error))
    pending <<- 0L
    last <<- now
    invisible()
  }
}

# Steps progress p by amount with message (nothing without progress).
progress_step <- function(p, amount, message) {
  if (inherits(p, "progressor")) p(amount = amount, message = message)
  invisible()
}
