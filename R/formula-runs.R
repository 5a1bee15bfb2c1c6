# Formulas at genome scale. R's terms() expands `.` into one term per column, which at tens
# of thousands of SNP columns overflows the protection stack and at hundreds of thousands
# needs tens of gigabytes. The columns that `.` alone brings in (plain numeric columns the
# formula does not name) need no terms of their own: each run of them, side by side in the
# data, stands in the formula's data as one placeholder column, the terms and the model frame
# are made of that small data, and the frame gets the runs' columns back in the placeholders'
# places. The frame, and so the forest, is the one of the whole terms; the terms kept for
# predict() are the small ones, with the runs as their attribute "snpRuns".

# The runs of data's columns that `.` alone brings into the formula, as a list of column
# names per run, or NULL when there are none or the formula uses `.` other than as a term of
# its own (y ~ . - batch + log(age) qualifies; y ~ log(.) does not).
dot_runs <- function(formula, data) {
  if (length(formula) != 3L || !dot_as_term(formula[[3L]])) return(NULL)
  named <- setdiff(all.vars(formula), ".")
  plain <- plain_columns(data) & !(names(data) %in% named) & !is.na(names(data)) &
    nzchar(names(data))
  if (!any(plain) || anyDuplicated(names(data))) return(NULL)
  starts <- which(plain & !c(FALSE, plain[-length(plain)]))
  ends <- which(plain & !c(plain[-1L], FALSE))
  lapply(seq_along(starts), function(k) names(data)[starts[k]:ends[k]])
}

# TRUE when `.` appears in the right-hand side only as a term of its own (joined by +, - or
# parentheses), and at least once.
dot_as_term <- function(rhs) {
  found <- FALSE
  walk <- function(e) {
    if (identical(e, quote(.))) {
      found <<- TRUE
      return(TRUE)
    }
    if (is.call(e) && (identical(e[[1L]], quote(`+`)) || identical(e[[1L]], quote(`-`)) ||
                       identical(e[[1L]], quote(`(`))))
      return(all(vapply(as.list(e)[-1L], walk, logical(1))))
    !("." %in% all.names(e))
  }
  walk(rhs) && found
}

# Placeholder names for the runs, none of them a column of data.
run_names <- function(count, taken) {
  names <- sprintf(".snpRun%d", seq_len(count))
  while (any(names %in% taken)) names <- paste0(".", names)
  names
}

# data with each run replaced by its placeholder (the run's first column, so that the frame
# sees its type), in the place of the run.
runs_folded <- function(data, runs, placeholders) {
  first <- vapply(runs, `[`, character(1), 1L)
  inRun <- names(data) %in% unlist(runs, use.names = FALSE)
  keep <- !inRun | names(data) %in% first
  columns <- as.list(data)[keep]
  at <- match(first, names(columns))
  names(columns)[at] <- placeholders
  structure(columns, row.names = attr(data, "row.names"), class = "data.frame")
}

# The model frame with each placeholder column replaced by its run's columns of data.
runs_unfolded <- function(frame, runs, placeholders, data) {
  parts <- lapply(names(frame), function(name) {
    k <- match(name, placeholders)
    if (is.na(k)) stats::setNames(list(frame[[name]]), name) else as.list(data)[runs[[k]]]
  })
  columns <- unlist(parts, recursive = FALSE)
  # the runs' columns are plain numbers (dot_runs()): frame_codes() looks only at the others
  plain <- rep(list(NA), length(parts))
  at <- !is.na(match(names(frame), placeholders))
  plain[at] <- lapply(runs, function(run) rep(TRUE, length(run)))
  structure(columns, row.names = attr(frame, "row.names"), class = "data.frame",
            plainColumns = unlist(plain, use.names = FALSE))
}

# New data's frame for terms with runs: the placeholders made from newdata as in training, the
# frame of the small terms, the runs' columns put back.
runs_frame <- function(terms, newdata, arg) {
  runs <- attr(terms, "snpRuns")
  placeholders <- attr(terms, "snpRunNames")
  needed <- c(setdiff(all.vars(terms), placeholders), unlist(runs, use.names = FALSE))
  absent <- setdiff(needed, names(newdata))
  if (length(absent))
    stop_arg(arg, "lacks the forest's variables %s.", paste(utils::head(absent, 3), collapse = ", "))
  small <- as.list(newdata)[setdiff(all.vars(terms), placeholders)]
  small[placeholders] <- lapply(runs, function(run) newdata[[run[1L]]])
  small <- structure(small, row.names = attr(newdata, "row.names"), class = "data.frame")
  plain <- terms
  attr(plain, "snpRuns") <- attr(plain, "snpRunNames") <- NULL
  frame <- stats::model.frame(plain, data = small, na.action = stats::na.pass)
  attr(frame, "terms") <- NULL
  runs_unfolded(frame, runs, placeholders, newdata)
}
