# Runs expr with progressr's reports enabled and recorded (one calling handler inside a
# with_progress() of no display); returns the value, the updates' messages and the steps they
# add up to. draw: the handler draws a random number at every report (the forest must not
# notice).
with_progress_recorded <- function(expr, draw = FALSE) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- list()
  record <- function(p) {
    if (!identical(p$type, "update")) return()
    if (draw) stats::runif(1)
    seen[[length(seen) + 1L]] <<- p
  }
  value <- progressr::with_progress(withCallingHandlers(expr, progression = record),
                                    handlers = progressr::handler_void())
  list(value = value,
       messages = vapply(seen, function(p) paste(conditionMessage(p), collapse = ""), ""),
       steps = sum(vapply(seen, function(p) as.double(p$amount), 0)))
}
