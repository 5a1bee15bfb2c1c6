# Calling the native routines of the installed library through .C().

native <- function(routine, ...) .C(routine, ..., NAOK = TRUE, PACKAGE = "quorvel")

fixture_cases <- function(entry) {
  readRDS(test_path("fixtures", paste0(entry, ".rds")))
}

# Replays one reference case: returns the outputs, the error message (or NULL), the printed
# text and the random state after the call.
replay_case <- function(case) {
  set.seed(case$rng_seed)
  error <- NULL
  text <- capture.output(
    out <- tryCatch(do.call(native, c(list(case$entry), case$args)),
                    error = function(e) { error <<- conditionMessage(e); NULL })
  )
  text <- if (length(text)) paste0(paste(text, collapse = "\n"), "\n") else ""
  list(out = out, error = error, text = text, seed = .Random.seed)
}

# The uniforms R's generator gives after set.seed(seed), skipping the first `skip`.
uniforms_after <- function(seed, count, skip = 0) {
  set.seed(seed)
  if (skip > 0) runif(skip)
  runif(count)
}

# .Random.seed after set.seed(seed) and `draws` uniforms.
seed_after_draws <- function(seed, draws) {
  set.seed(seed)
  if (draws > 0) runif(draws)
  .Random.seed
}
