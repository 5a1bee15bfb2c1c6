# Growing a forest as independent blocks of trees, on one core, several cores or a cluster of
# R processes (R's parallel package, or any plan of the future package), and joining the blocks
# into one forest. Each block draws
# from its own seed, itself drawn from the caller's stream, so the forest is the same whatever
# the number of cores or machines it is grown on.

# data: the samples (x, y, xLinked and the test set); options: forest_options()'s list, which
# every block grows by with its own number of trees.
# checkpoint: NULL, or a directory where every finished block is saved and from which a rerun
# with the same arguments and seed takes the blocks it holds (R/checkpoint.R).
grow_in_blocks <- function(call, data, options, blocks, cores, cluster, checkpoint = NULL)
  with_progress_of(options$progress, options$trees, function(p) {
    options$progress <- p
    grow_blocks(call, data, options, blocks, cores, cluster, checkpoint)
  })

# grow_in_blocks() with options$progress FALSE or a progressor: stepped per tree by blocks grown
# here or on a future plan (whose workers relay it), per finished block on forked cores or a
# cluster.
grow_blocks <- function(call, data, options, blocks, cores, cluster, checkpoint) {
  plan <- block_plan(options, blocks, cores, cluster)
  options$progress <- FALSE
  plan$seeds <- sample.int(.Machine$integer.max, plan$blocks)
  plan$kind <- RNGkind()
  plan$args <- c(data, options)
  plan$saved <- if (!is.null(checkpoint))
    checkpoint_open(checkpoint, plan$args, plan$perBlock, plan$seeds, plan$kind)
  parts <- if (is.null(plan$saved)) vector("list", plan$blocks)
           else checkpoint_load(plan$saved, plan$blocks)
  plan$todo <- which(!vapply(parts, inherits, logical(1), "snpForest"))
  plan$settled <- settled_blocks(data, options, plan)
  reused <- plan$blocks - length(plan$todo)
  if (plan$report && reused > 0L) {
    message(sprintf("%d of %d blocks reused from the checkpoint '%s'.", reused, plan$blocks,
                    plan$saved$dir))
    progress_step(plan$p, sum(plan$perBlock[-plan$todo]),
                  sprintf("%d of %d blocks reused", reused, plan$blocks))
  }
  state <- .Random.seed   # blocks grown here must not move the caller's stream
  parts[plan$todo] <- if (length(plan$todo)) grow_todo(data, options, plan) else list()
  assign(".Random.seed", state, envir = globalenv())
  for (b in seq_along(parts))
    if (!inherits(parts[[b]], "snpForest"))
      stop(sprintf("block %d failed: %s", b, paste(format(parts[[b]]), collapse = " ")),
           call. = FALSE)
  joined <- join_blocks(parts)
  joined$call <- call
  joined$blocks <- plan$perBlock
  joined
}

# Where and how the blocks grow, checked: list(blocks, cores, cluster (NULL for none or a
# future plan), useFuture, forked, perBlock (the trees of each block), p (the progress), report).
block_plan <- function(options, blocks, cores, cluster) {
  trees <- options$trees
  blocks <- check_count(blocks, "blocks", min = 1, max = trees)
  cores <- check_count(cores, "cores", min = 1)
  useFuture <- identical(cluster, "future")
  if (useFuture) {
    if (!requireNamespace("future.apply", quietly = TRUE))
      stop_arg("cluster", "is \"future\", which needs the future.apply package (install.packages(\"future.apply\")).")
    cluster <- NULL
  }
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    stop_arg("cluster", "must be a cluster made by parallel::makeCluster(), or \"future\" for the current future plan.")
  if (!is.null(cluster)) {
    reached <- tryCatch(all(unlist(parallel::clusterCall(cluster, function() TRUE))),
                        error = function(e) FALSE)
    if (!isTRUE(reached))
      stop_arg("cluster", "cannot be reached: it was stopped or its workers are gone; make a new one with parallel::makeCluster().")
  }
  for (option in c("oobProximity", "biasCorrection"))
    if (isTRUE(options[[option]]))
      stop_arg(option, "cannot be joined over blocks; grow the forest without `blocks`.")
  forked <- is.null(cluster) && !useFuture && cores > 1L && .Platform$OS.type != "windows"
  if (forked) check_cores_threads(cores, options$threads)
  list(blocks = blocks, cores = cores, cluster = cluster, useFuture = useFuture, forked = forked,
       perBlock = trees %/% blocks + (seq_len(blocks) <= trees %% blocks),
       p = options$progress, report = !isFALSE(options$progress))
}

# Blocks grown in this process or its forks share one settled call: the predictors read,
# checked and coded once (forest_setting()), in memory the forks share, on the threads the
# blocks will use (the settling and the packing run before them). NULL for a cluster's or a
# future's workers. A fileset's blocks settle once (its .bed read in place, mapped once for all
# of them) where they grow at once on the threads of this process; elsewhere each settles its
# own where it runs.
settled_blocks <- function(data, options, plan) {
  if (!length(plan$todo) || !is.null(plan$cluster) || plan$useFuture) return(NULL)
  if (inherits(data$x, "plinkFileset")) {
    if (plan$forked || options$threads == 1L || plan$kind[1] != "Mersenne-Twister")
      return(NULL)
    data <- fileset_block_data(data, options)
  }
  settling <- options
  settling$threads <- min(64L, if (plan$forked) plan$cores * options$threads else options$threads)
  list(set = pack_settled(forest_setting(data, settling), settling$threads, plan$forked),
       options = options)
}

# The samples of a fileset's blocks (data as fileset_forest() hands them to blocks: the
# fileset, its missing calls' choice in data$x$missing) read as one block's own call reads
# them (fileset_read()).
fileset_block_data <- function(data, options) {
  # missing calls learned stay so, the others are imputed or refused by now
  missing <- if (identical(data$x$missing, "learn")) "learn" else "error"
  genotype_data(c(fileset_read(c(data, options)), list(missing = missing, uncertainCalls = "missing")),
                NULL, NULL)
}

# A finished block where its conditions do not reach the caller steps the progress as it is
# done (the progress is no part of the block's trees).
tell_block <- function(plan, b, part) {
  if (!inherits(part, "snpForest")) return(invisible())
  error <- if (part$type == "regression") sprintf("out-of-bag MSE %.4g", utils::tail(part$mse, 1))
           else sprintf("out-of-bag error %.2f%%", 100 * utils::tail(part$errorTrace[, "OOB"], 1))
  progress_step(plan$p, plan$perBlock[b], sprintf("block %d of %d: %d trees, %s", b, plan$blocks,
                                                  plan$perBlock[b], error))
}

# The blocks todo grown: at once on the threads of this process, in groups (a fork, a cluster's
# worker or a future's each growing a group on its threads), or one by one.
grow_todo <- function(data, options, plan) {
  onThreads <- !plan$forked && options$threads > 1L &&
    on_threads_possible(plan$settled, plan$kind)
  if (onThreads)
    return(blocks_on_threads(plan$todo, plan$settled, plan$perBlock, plan$seeds, plan$kind,
                             options$threads, plan$p, plan$saved))
  grouped <- options$threads > 1L && length(plan$todo) > 1L && plan$kind[1] == "Mersenne-Twister" &&
    (plan$forked || plan$useFuture || !is.null(plan$cluster))
  if (grouped) grow_groups(data, options, plan) else grow_one_by_one(options, plan)
}

# The blocks todo in groups, one a worker, each grown on the worker's threads.
grow_groups <- function(data, options, plan) {
  todo <- plan$todo
  cluster <- plan$cluster
  workers <- if (plan$forked) plan$cores else if (plan$useFuture) future::nbrOfWorkers()
             else length(cluster)
  groups <- unname(split(todo, rep_len(seq_len(min(workers, length(todo))), length(todo))))
  done <- if (plan$useFuture) {
    perTreeOptions <- options
    perTreeOptions$progress <- plan$p
    future.apply::future_lapply(groups, grow_block_group, data, perTreeOptions, plan$perBlock,
                                plan$seeds, plan$kind, plan$saved, future.seed = TRUE,
                                future.packages = "quorvel")
  } else if (!is.null(cluster)) {
    parallel::parLapply(cluster, groups, grow_block_group, data, options, plan$perBlock,
                        plan$seeds, plan$kind, plan$saved)
  } else {
    forked_blocks(length(groups), plan$cores,
                  function(g) grow_block_group(groups[[g]], data, options, plan$perBlock,
                                               plan$seeds, plan$kind, plan$saved, plan$settled),
                  function(g, got) if (is.list(got))
                    for (k in seq_along(got)) tell_block(plan, groups[[g]][k], got[[k]]))
  }
  if (!is.null(cluster))
    for (g in seq_along(groups))
      for (k in seq_along(groups[[g]])) tell_block(plan, groups[[g]][k], done[[g]][[k]])
  ungroup_blocks(groups, done, todo)
}

# The blocks todo one by one: each a future, a cluster's task or a fork, or one after the
# other here, each reporting its trees.
grow_one_by_one <- function(options, plan) {
  todo <- plan$todo
  args <- plan$args
  perTree <- args
  perTree$progress <- plan$p
  if (plan$useFuture)
    # each block sets its own seed first, so the streams future would give are not used
    return(future.apply::future_lapply(todo, grow_saved_block, perTree, plan$perBlock,
                                       plan$seeds, plan$kind, plan$saved, future.seed = TRUE,
                                       future.packages = "quorvel"))
  if (!is.null(plan$cluster)) {
    done <- parallel::parLapply(plan$cluster, todo, grow_saved_block, args, plan$perBlock,
                                plan$seeds, plan$kind, plan$saved)
    for (k in seq_along(todo)) tell_block(plan, todo[k], done[[k]])
    return(done)
  }
  if (plan$forked && plan$report)
    # forked, at most `cores` at a time, each block reported as it is done
    return(forked_blocks(length(todo), plan$cores,
                         function(k) grow_saved_block(todo[k], args, plan$perBlock, plan$seeds,
                                                      plan$kind, plan$saved, plan$settled),
                         function(k, part) tell_block(plan, todo[k], part)))
  if (plan$forked)
    return(parallel::mclapply(todo, grow_saved_block, args, plan$perBlock, plan$seeds,
                              plan$kind, plan$saved, plan$settled, mc.cores = plan$cores,
                              mc.preschedule = FALSE))
  settledPerTree <- plan$settled
  if (!is.null(settledPerTree)) settledPerTree$options$progress <- plan$p
  lapply(todo, grow_saved_block, perTree, plan$perBlock, plan$seeds, plan$kind, plan$saved,
         settledPerTree)
}

# Whether a settled call's blocks can grow at once on the threads of this process: a settled
# call of the column store (genotype codes or a fileset's .bed read in place, read and never
# written by the blocks) and R's default uniform generator (each block's own generator is a copy of it, seeded as set.seed()
# seeds R's); other calls grow their blocks one after the other (or in forks) as R processes.
on_threads_possible <- function(settled, kind) {
  if (is.null(settled) || kind[1] != "Mersenne-Twister") return(FALSE)
  !is.null(settled$set$s$codes)
}

# A group of blocks grown where this runs (a fork, a cluster's worker, a future): at once on the
# threads of one process where the call allows it, from one settled call (settled here
# unless given), one after the other otherwise. The group's parts, in its order.
grow_block_group <- function(group, data, options, perBlock, seeds, kind, checkpoint,
                             settled = NULL) {
  if (is.null(settled) && !inherits(data$x, "plinkFileset"))
    settled <- list(set = pack_settled(forest_setting(data, options), options$threads),
                    options = options)
  if (on_threads_possible(settled, kind))
    return(blocks_on_threads(group, settled, perBlock, seeds, kind, options$threads,
                             options$progress, checkpoint))
  lapply(group, grow_saved_block, c(data, options), perBlock, seeds, kind, checkpoint, settled)
}

# The parts of the blocks todo from their groups' results (a group that failed: its error for
# each of its blocks).
ungroup_blocks <- function(groups, done, todo) {
  parts <- vector("list", length(todo))
  for (g in seq_along(groups)) {
    at <- match(groups[[g]], todo)
    got <- done[[g]]
    parts[at] <- if (is.list(got) && !inherits(got, "snpForest") && length(got) == length(at))
      got else rep(list(got), length(at))
  }
  parts
}

# Blocks todo of a settled call grown at once on the threads of this process, each from its
# own generator: the state R's set.seed(seeds[b]) gives (under the caller's kinds), computed
# here before the threads start, so that a block draws exactly what it draws in an R process
# of its own. Every tree grown steps the progress p. The blocks go in waves, each handed out
# to the threads as they come free: as many blocks as blocks_in_flight() allows, and with a
# checkpoint at most twice the threads, each wave's blocks saved as it ends.
blocks_on_threads <- function(todo, settled, perBlock, seeds, kind, threads, p, checkpoint) {
  set <- settled$set
  report <- tree_report(p, sum(perBlock[todo]), set$data$type,
                        label = sprintf("%d blocks on %d threads", length(todo), threads))
  states <- with_caller_stream(vapply(todo, function(b) {
    set.seed(seeds[b], kind = kind[1], normal.kind = kind[2], sample.kind = kind[3])
    .Random.seed[-1L]
  }, integer(625)))
  calls <- lapply(todo, function(b) {
    options <- settled$options
    options$progress <- FALSE
    options$trees <- perBlock[b]
    list(set = set, options = options)
  })
  wave <- blocks_in_flight(set, threads, length(todo))
  if (!is.null(checkpoint)) wave <- min(wave, 2L * threads)
  waves <- split(seq_along(todo), (seq_along(todo) - 1L) %/% wave)
  parts <- vector("list", length(todo))
  done <- 0
  for (wave in waves) {
    parts[wave] <- settled_on_threads(calls[wave], states[, wave, drop = FALSE], threads, report,
                                      done)
    done <- done + sum(perBlock[todo[wave]])
    if (!is.null(checkpoint))
      for (k in wave) save_block(checkpoint, todo[k], parts[[k]])
  }
  parts
}

# How many blocks of a settled call may be set up at once: each holds its results and its
# workspace (the X-linked SNPs' codes of its trees, a few pointers per variable, and the
# unsupervised mode's copies of every column), so that the blocks in flight take at most a
# tenth of the genotypes' own memory (or 16 MB), and at least one per thread.
blocks_in_flight <- function(set, threads, count) {
  s <- set$s
  n <- as.double(s$n)
  variables <- max(length(s$names), NCOL(s$codes$x))
  draws <- if (isTRUE(s$unsupervised)) 2 * n else n
  pairs <- length(s$pairs$names)
  perBlock <- 200 * variables + 8 * n * (4 + length(s$classes)) + 1.25 * pairs * draws +
    if (isTRUE(s$unsupervised)) 1.25 * variables * draws else 0
  budget <- max(16 * 2^20, as.double(n) * variables / 10)
  as.integer(max(threads, min(count, floor(budget / perBlock))))
}

# expr evaluated with the caller's random state put back after it (or none, as before).
with_caller_stream <- function(expr) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  caller <- if (had) get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", caller, envir = globalenv())
          else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
            rm(".Random.seed", envir = globalenv()))
  expr
}

# Settled calls (each list(set, options): one family, the same genotypes, coded, in this
# process) grown at once on threads, call k from the generator state states[, k] (R's
# .Random.seed without its kind); the library reads the samples of the first call for all.
# report: told of every tree (the trees of earlier waves, done, counted in), or NULL. Their
# fits, without calls.
settled_on_threads <- function(calls, states, threads, report, done = 0) {
  if (!is.null(report) && done > 0) {
    told <- report
    report <- function(tree, figure) told(done + tree, figure)
  }
  first <- calls[[1]]$set$s
  regression <- calls[[1]]$set$data$type == "regression"
  argsList <- lapply(calls, function(call) call_args(call$set$data, call$options, call$set$s))
  test <- if (!regression) store_source(first$codes, test = TRUE) else reg_test_source(first)
  outs <- .Call(C_quorvelGrow, argsList, if (regression) "regression" else "classification",
                store_source(first$codes), test, if (!regression) first$classes,
                as.integer(threads), list(states, report))
  lapply(seq_along(calls), function(k) {
    call <- calls[[k]]
    fit <- fit_result(outs[[k]], argsList[[k]], call$set$s, call$set$data, call$options)
    fit["call"] <- list(NULL)
    fit
  })
}

# Forests of one data set grown at once on the threads of this process, for tasks that grow
# one forest each: task(i, grow) sets its seed, may draw (a permutation of the responses, say)
# and calls grow(data, options) once, whose value it turns into its result. Each task runs
# twice: first to learn its forest (the generator of its forest is R's state at grow(), so the
# forest draws what it would draw after those draws in an R process), then, the forests grown,
# to turn its own into its result. NULL when the forests cannot grow so (another generator,
# data that are not genotype codes), for the caller to grow them as R processes. Progress p
# is stepped per tree (the forests' count in all).
forests_on_threads <- function(count, task, threads, p) {
  kind <- RNGkind()
  if (kind[1] != "Mersenne-Twister") return(NULL)
  asked <- with_caller_stream(lapply(seq_len(count), function(i) tryCatch(
    task(i, function(data, options) {
      asking <- list(data = data, options = options, state = .Random.seed[-1L])
      stop(structure(class = c("forestAsked", "condition"), list(message = "", asking = asking)))
    }), forestAsked = function(e) e$asking)))
  if (!all(vapply(asked, function(a) is.list(a) && !is.null(a$state), logical(1)))) return(NULL)
  calls <- vector("list", count)
  for (i in seq_len(count)) {
    options <- asked[[i]]$options
    options$progress <- FALSE
    set <- forest_setting(asked[[i]]$data, options)
    if (i == 1L) {
      settled <- list(set = pack_settled(set, threads), options = options)
      if (!on_threads_possible(settled, kind)) return(NULL)
      codes <- settled$set$s$codes
    } else {
      set$s$codes <- codes   # the same genotypes: read once, packed once
    }
    calls[[i]] <- list(set = if (i == 1L) settled$set else set, options = options)
  }
  perForest <- vapply(calls, function(call) as.double(call$options$trees), 0)
  report <- if (inherits(p, "progressor"))
    function(tree, figure) p(amount = count / sum(perForest),
                             message = sprintf("%d forests on %d threads, tree %.0f of %.0f",
                                               count, threads, tree, sum(perForest)))
  states <- vapply(asked, `[[`, integer(625), "state")
  # in waves, as blocks are (blocks_in_flight())
  wave <- blocks_in_flight(calls[[1]]$set, threads, count)
  fits <- vector("list", count)
  done <- 0
  for (at in split(seq_len(count), (seq_len(count) - 1L) %/% wave)) {
    fits[at] <- settled_on_threads(calls[at], states[, at, drop = FALSE], threads, report, done)
    done <- done + sum(perForest[at])
  }
  with_caller_stream(lapply(seq_len(count), function(i) task(i, function(data, options) fits[[i]])))
}

# One block: the forest of the data and options with the block's seed and number of trees
# (block_forest()), or with a settled call (grow_in_blocks()), the forest it gives without
# settling again. A function of the namespace, so that a cluster receives it without the
# caller's frame. The block's fit comes without a call (the joined forest takes the caller's):
# a call holding the data would go back with every block from a fork or a worker.
grow_block <- function(b, args, perBlock, seeds, kind, settled = NULL) {
  set.seed(seeds[b], kind = kind[1], normal.kind = kind[2], sample.kind = kind[3])
  # a progressor's reports name the block
  label <- function(p) {
    if (inherits(p, "progressor")) attr(p, "label") <- sprintf("block %d of %d", b, length(perBlock))
    p
  }
  part <- if (is.null(settled)) {
    # missing calls kept (missing = "learn") reach the block as that choice
    if (isTRUE(args$keepMissing)) args$missing <- "learn"
    args$keepMissing <- NULL
    args$trees <- perBlock[b]
    args$progress <- label(args$progress)
    # the caller asked for blocks: a block's own call on threads is no place to suggest them
    hinted <- told$blocks
    told$blocks <- TRUE
    on.exit(told$blocks <- hinted)
    block_forest(args)
  } else {
    options <- settled$options
    options$trees <- perBlock[b]
    options$progress <- label(options$progress)
    grow_set(settled$set, options)
  }
  part["call"] <- list(NULL)
  part
}

# The forest of a block that settles its own call: its data and options (args) with
# snpForest()'s defaults for the other arguments, grown as snpForest() grows them (a fileset's
# view read here), without a call.
block_forest <- function(args) {
  defaults <- formals(snpForest)
  defaults <- defaults[setdiff(names(defaults), c(names(args), "..."))]
  args <- c(args, lapply(defaults, eval))
  if (inherits(args$x, "plinkFileset")) fileset_forest(args, NULL)
  else fit_forest(genotype_data(args, NULL, NULL), args, NULL)
}

# A settled classification call with its SNP codes checked and packed once (on threads
# threads) for all its blocks, which read them in place (the packing is otherwise each
# block's own); for blocks on forked cores (forked) on huge pages where the system has them.
pack_settled <- function(set, threads, forked = FALSE) {
  s <- set$s
  if (set$data$type == "classification" && !is.null(s$codes) && length(s$codes$x) &&
      !isTRUE(s$prep$keepMissing))
    set$s$codes$packed <- .Call(C_quorvelPrepare, native_source("codes", s$codes$x), s$n,
                                as.integer(threads), isTRUE(forked))
  set
}

# Blocks on forked cores, each with threads threads: at most as many threads as the machine
# has cores.
check_cores_threads <- function(cores, threads) {
  available <- parallel::detectCores()
  if (is.na(available) || cores * threads <= available) return(invisible())
  if (threads == 1L)
    stop_arg("cores", "is %d, more than the %d cores of this machine.", cores, available)
  stop_arg("threads", "is %d in each of %d blocks at once (`cores`): %d threads, more than the %d cores of this machine; ask for cores x threads at most %d (for instance cores = %d, threads = %d).",
           threads, cores, cores * threads, available, available, max(1L, available %/% threads),
           threads)
}

# Mean and standard error over all trees from every block's mean and standard error of its
# per-tree values (blocks of n[b] trees).
join_mean_se <- function(means, ses, n) {
  total <- sum(n)
  sums <- Reduce(`+`, Map(function(m, k) m * k, means, n))
  squares <- Reduce(`+`, Map(function(m, s, k) k * (k * s^2 + m^2), means, ses, n))
  mean <- sums / total
  list(mean = mean, se = sqrt((squares / total - mean^2) / total))
}

weighted_mean <- function(values, n) Reduce(`+`, Map(`*`, values, n)) / sum(n)

# One stored forest from the blocks' forests, every block padded to the largest tree.
join_stored <- function(forests) {
  capacity <- max(vapply(forests, function(f) f$nodeCapacity, integer(1)))
  pad <- function(f, name) {
    width <- if (name == "childMap") 2L else 1L
    m <- matrix(f[[name]], width * f$nodeCapacity)
    out <- matrix(if (is.integer(m)) 0L else 0, width * capacity, ncol(m))
    out[seq_len(nrow(m)), ] <- m
    as.vector(out)
  }
  joined <- forests[[1]]
  for (name in names(joined))
    joined[[name]] <- switch(name, nodeCapacity = as.integer(capacity),
                             nodeCount = unlist(lapply(forests, `[[`, "nodeCount")),
                             maxCategories = joined$maxCategories,
                             unlist(lapply(forests, pad, name)))
  joined
}

# Class of every sample from its votes: the largest vote share over its cutoff, ties drawn
# uniformly from the caller's stream.
vote_classes <- function(votes, cutoff) {
  share <- sweep(votes / pmax(rowSums(votes), 1), 2, cutoff, "/")
  top <- share[, 1]
  for (j in seq_len(ncol(share))[-1]) top <- pmax(top, share[, j])
  at <- share == top
  best <- max.col(at, ties.method = "first")
  # one draw per tied sample, in sample order, picks among its largest shares
  ties <- rowSums(at)
  tied <- which(ties > 1)
  pick <- ceiling(stats::runif(length(tied)) * ties[tied])
  if (length(tied)) {
    # the pick-th largest share of each tied sample: where the running count of its largest
    # shares reaches its pick
    at <- at[tied, , drop = FALSE]
    reached <- at
    for (j in seq_len(ncol(at))[-1]) reached[, j] <- reached[, j - 1] + at[, j]
    best[tied] <- max.col(at & reached == pick, ties.method = "first")
  }
  best
}

error_rates <- function(truth, predicted, use, k) {
  c(mean(predicted[use] != truth[use]),
    vapply(seq_len(k), function(j) mean(predicted[use & truth == j] != j), numeric(1)))
}

join_blocks <- function(parts) {
  first <- parts[[1]]
  n <- vapply(parts, function(p) p$trees, integer(1))
  ends <- cumsum(n)
  keep <- c("type", "varsPerSplit", "nodeSize", "classes", "variables", "autoVariables",
            "xLinkedVariables", "namedVariables", "namedXLinked", "catCount", "levels", "cutoff", "classWeights",
            "sampleSize", "replace", "y", "xLinkedAs", "imputation", "covariates", "maxDepth",
            "alwaysSplit", "shadows", "missing")
  fit <- first[intersect(keep, names(first))]
  fit$trees <- sum(n)
  fit$oobTimes <- as.integer(Reduce(`+`, lapply(parts, `[[`, "oobTimes")))
  fit <- if (first$type != "regression") join_class_oob(fit, parts, n)
         else join_reg_oob(fit, parts, n)
  fit$importance <- join_importance(fit$importance, parts, n, fit$oobTimes)
  if (!is.null(first$proximity)) {
    fit$proximity <- weighted_mean(lapply(parts, `[[`, "proximity"), n)
    diag(fit$proximity) <- 1
  }
  if (!is.null(first$inBag)) fit$inBag <- do.call(cbind, lapply(parts, `[[`, "inBag"))
  if (!is.null(first$test)) fit$test <- join_tests(lapply(parts, `[[`, "test"), n, ends, fit)
  if (!is.null(first$forest)) fit$forest <- join_stored(lapply(parts, `[[`, "forest"))
  class(fit) <- "snpForest"
  fit
}

# The joined out-of-bag votes, predictions, error trace and confusion of a classification (or
# unsupervised) forest's blocks (n: their trees), with their Gini importance weighted by them.
join_class_oob <- function(fit, parts, n) {
  first <- parts[[1]]
  ends <- cumsum(n)
  k <- length(first$classes)
  truth <- if (first$type == "unsupervised") rep(1:2, each = nrow(first$votes) / 2) else
    as.integer(first$y)
  fit$errorTrace <- matrix(NA_real_, fit$trees, k + 1L, dimnames = dimnames(first$errorTrace))
  votes <- 0L
  for (b in seq_along(parts)) {
    votes <- votes + parts[[b]]$votes
    fit$errorTrace[ends[b], ] <- error_rates(truth, vote_classes(votes, fit$cutoff),
                                             rowSums(votes) > 0, k)
  }
  fit$votes <- votes
  predicted <- vote_classes(votes, fit$cutoff)
  fit$predicted <- factor(ifelse(fit$oobTimes > 0, predicted, NA), levels = seq_len(k),
                          labels = first$classes)
  if (!is.null(first$confusion))
    fit$confusion <- confusion_table(truth, predicted, fit$oobTimes > 0, first$classes)
  fit$importance <- list(gini = weighted_mean(lapply(parts, function(p) p$importance$gini), n))
  fit
}

# The joined out-of-bag predictions, MSE and R-squared of a regression forest's blocks, with
# the blocks' impurity importance weighted by their trees (n).
join_reg_oob <- function(fit, parts, n) {
  y <- parts[[1]]$y
  ends <- cumsum(n)
  fit$mse <- rep(NA_real_, fit$trees)
  sums <- 0
  times <- 0
  for (b in seq_along(parts)) {
    p <- parts[[b]]
    sums <- sums + ifelse(p$oobTimes > 0, p$predicted * p$oobTimes, 0)
    times <- times + p$oobTimes
    seen <- times > 0
    fit$mse[ends[b]] <- mean((y[seen] - sums[seen] / times[seen])^2)
  }
  fit$predicted <- ifelse(times > 0, sums / times, NA_real_)
  fit$rsq <- 1 - fit$mse / mean((y - mean(y))^2)
  fit$importance <- list(impurity = weighted_mean(lapply(parts, function(p) p$importance$impurity),
                                                  n))
  fit
}

# The joined importance beyond the impurity's: shadows', permutation's (with its standard
# errors) and the casewise values (every block's are means over the trees a sample was out of
# bag in). n: the blocks' trees; oobTimes: the joined forest's.
join_importance <- function(joined, parts, n, oobTimes) {
  first <- parts[[1]]$importance
  importance <- lapply(parts, `[[`, "importance")
  if (!is.null(first$shadow)) {
    joined$shadow <- weighted_mean(lapply(importance, `[[`, "shadow"), n)
    joined$impurityCorrected <- joined[[1]] - joined$shadow
  }
  if (!is.null(first$permutation)) {
    mean_se <- join_mean_se(lapply(importance, `[[`, "permutation"),
                            lapply(importance, `[[`, "permutationSE"), n)
    joined$permutation <- mean_se$mean
    joined$permutationSE <- mean_se$se
  }
  if (!is.null(first$casewise)) {
    changes <- Reduce(`+`, lapply(parts, function(p) {
      times <- matrix(p$oobTimes, nrow(p$importance$casewise), length(p$oobTimes), byrow = TRUE)
      ifelse(times > 0, p$importance$casewise * times, 0)
    }))
    joined$casewise <- changes / matrix(oobTimes, nrow(changes), ncol(changes), byrow = TRUE)
  }
  joined
}

join_tests <- function(tests, n, ends, fit) {
  first <- tests[[1]]
  labelled <- !is.null(first$y)
  test <- list(y = first$y)
  if (fit$type == "regression") {
    test$predicted <- weighted_mean(lapply(tests, `[[`, "predicted"), n)
    if (labelled) {
      test$mse <- rep(NA_real_, fit$trees)
      for (b in seq_along(tests)) {
        partial <- weighted_mean(lapply(tests[seq_len(b)], `[[`, "predicted"), n[seq_len(b)])
        test$mse[ends[b]] <- mean((first$y - partial)^2)
      }
      test$rsq <- 1 - test$mse / mean((first$y - mean(first$y))^2)
    }
  } else {
    k <- length(fit$classes)
    truth <- as.integer(first$y)
    if (labelled)
      test$errorTrace <- matrix(NA_real_, fit$trees, k + 1L, dimnames = dimnames(first$errorTrace))
    votes <- 0
    for (b in seq_along(tests)) {
      votes <- votes + tests[[b]]$votes
      if (labelled)
        test$errorTrace[ends[b], ] <- error_rates(truth, vote_classes(votes, fit$cutoff),
                                                  rep(TRUE, length(truth)), k)
    }
    test$votes <- votes
    predicted <- vote_classes(votes, fit$cutoff)
    test$predicted <- factor(predicted, levels = seq_len(k), labels = fit$classes)
    if (labelled) test$confusion <- confusion_table(truth, predicted, TRUE, fit$classes)
  }
  if (!is.null(first$proximity)) {
    test$proximity <- weighted_mean(lapply(tests, `[[`, "proximity"), n)
  }
  test
}

# Blocks grown in forked processes, at most cores at a time; done(b, part) is called as each
# finishes. Returns the parts in block order (a failed block's error in its place).
forked_blocks <- function(blocks, cores, run, done) {
  parts <- vector("list", blocks)
  running <- list()
  nextBlock <- 1L
  while (nextBlock <= blocks || length(running)) {
    while (length(running) < cores && nextBlock <= blocks) {
      job <- local({
        b <- nextBlock
        parallel::mcparallel(run(b), silent = TRUE)
      })
      running[[as.character(job$pid)]] <- list(job = job, block = nextBlock)
      nextBlock <- nextBlock + 1L
    }
    collected <- parallel::mccollect(lapply(running, `[[`, "job"), wait = FALSE, timeout = 0.2)
    for (pid in names(collected)) {
      b <- running[[pid]]$block
      parts[b] <- list(collected[[pid]])
      running[[pid]] <- NULL
      done(b, collected[[pid]])
    }
  }
  parts
}
