# Checkpoints of forests grown in blocks: a run killed partway and run again joins the forest of
# an uninterrupted run, growing only the blocks it lacks; blocks of another run are refused.

study <- local({
  set.seed(61)
  simulateSnpStudy(samples = 1000, snps = 1000, xLinkedSnps = 20, causal = 3, xLinkedCausal = 1,
                   effect = 1.5)
})

grow <- function(checkpoint = NULL, trees = 480, seed = 9, ...) {
  set.seed(seed)
  fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = trees,
                   blocks = 8, importance = TRUE, checkpoint = checkpoint, ...)
  fit$call <- NULL
  fit
}

blockFiles <- function(dir) sort(list.files(dir, pattern = "^block-.*\\.rds$", full.names = TRUE))

test_that("a run killed partway resumes from its finished blocks", {
  skip_on_os("windows")
  dir <- file.path(withr_tempdir(), "run")
  uninterrupted <- grow()

  # a child R process grows the blocks one after the other and is killed after two
  child <- parallel::mcparallel({
    grow(dir)
    NULL
  })
  waited <- 0
  while (length(blockFiles(dir)) < 2L && waited < 120) {
    Sys.sleep(0.02)
    waited <- waited + 0.02
  }
  tools::pskill(child$pid, tools::SIGKILL)
  suppressWarnings(parallel::mccollect(child, wait = TRUE))   # killed: no result
  finished <- blockFiles(dir)
  expect_gte(length(finished), 2L)
  expect_lt(length(finished), 8L)
  # complete files only: every one reads back as a block
  for (f in finished) expect_s3_class(readRDS(f)$part, "snpForest")
  sums <- tools::md5sum(finished)

  messages <- capture_messages(shown <- with_progress_recorded(grow(dir, progress = TRUE)))
  resumed <- shown$value
  expect_match(messages[1], sprintf("^%d of 8 blocks reused from the checkpoint", length(finished)))
  expect_identical(shown$steps, 480)
  # the blocks grown are exactly the missing ones
  grown <- unique(as.integer(sub("^block ([0-9]+) of 8.*", "\\1",
                                 grep("^block", shown$messages, value = TRUE))))
  expect_identical(sort(c(grown, as.integer(sub(".*block-0*([0-9]+)\\.rds$", "\\1", finished)))), 1:8)
  expect_identical(resumed, uninterrupted)
  expect_identical(tools::md5sum(finished), sums)   # the saved blocks were not grown again
  expect_length(blockFiles(dir), 8L)
  # a third run grows nothing and gives the same forest
  expect_identical(grow(dir), uninterrupted)
})

test_that("blocks of other arguments, another seed or another version are refused", {
  dir <- file.path(withr_tempdir(), "run")
  first <- grow(dir, trees = 16)
  expect_identical(grow(dir, trees = 16), first)
  # blocks lost from the directory are grown again, here on forked cores
  unlink(blockFiles(dir)[c(2, 5, 6)])
  skip_on_os("windows")
  expect_identical(grow(dir, trees = 16, cores = 2), first)
  # and on other threads (the same trees), from the saved blocks
  expect_identical(grow(dir, trees = 16, threads = 2), first)
  expect_length(blockFiles(dir), 8L)
  expect_error(grow(dir, trees = 24), "grown with other arguments")
  expect_error(grow(dir, trees = 16, nodeSize = 3), "grown with other arguments")
  expect_error(grow(dir, trees = 16, seed = 10), "grown from another seed")
  # one genotype changed among a million
  changed <- study$genotypes
  one <- (as.integer(changed[517, 333]) + 1L) %% 3L
  changed[517, 333] <- if (is.raw(changed)) as.raw(one) else one
  set.seed(9)
  expect_error(snpForest(changed, study$status, xLinked = study$xLinked, trees = 16, blocks = 8,
                         importance = TRUE, checkpoint = dir), "grown with other arguments")
  manifest <- file.path(dir, "checkpoint.rds")
  key <- readRDS(manifest)
  key$version <- "0.0.1"
  saveRDS(key, manifest)
  expect_error(grow(dir, trees = 16), "written by quorvel 0.0.1, and this is quorvel")
  expect_error(snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 5,
                         checkpoint = dir), "give `blocks` too")
  expect_error(grow(manifest, trees = 16), "names a file, not a directory")
})

test_that("a block from another run, edited, moved or damaged is grown again, and says why", {
  small <- function(dir, seed = 9) suppressMessages(grow(dir, trees = 16, seed = seed))
  dirA <- file.path(withr_tempdir(), "A")
  dirB <- file.path(withr_tempdir(), "B")
  reference <- small(dirA)
  small(dirB, seed = 2)
  block <- function(dir, b) blockFiles(dir)[b]
  edited <- readRDS(block(dirA, 3))
  edited$part$oobTimes[1] <- edited$part$oobTimes[1] + 1L
  cases <- list(
    "holds trees grown from another seed" = function() file.copy(block(dirB, 2), block(dirA, 2), overwrite = TRUE),
    "does not match its checksum" = function() saveRDS(edited, block(dirA, 3)),
    "holds another block's trees" = function() file.copy(block(dirA, 4), block(dirA, 5), overwrite = TRUE),
    "cannot be read as a block" = function() writeBin(as.raw(1:50), block(dirA, 6)),
    "cannot be read as a block" = function() saveRDS(list(key = 1), block(dirA, 7)))
  for (k in seq_along(cases)) {
    cases[[k]]()
    messages <- capture_messages(again <- grow(dirA, trees = 16))
    expect_match(messages, sprintf("block [0-9] is grown again: its file %s", names(cases)[k]),
                 all = FALSE, label = names(cases)[k])
    expect_identical(again, reference, label = names(cases)[k])
    # the block's file holds its own trees again: the next run reuses every block
    expect_silent(expect_identical(grow(dirA, trees = 16), reference))
  }
})

test_that("only the package's own leftover temporary files leave the checkpoint directory", {
  skip_on_os("windows")
  dir <- file.path(withr_tempdir(), "run")
  grow(dir, trees = 16)
  host <- gsub("[^A-Za-z0-9]", "", Sys.info()[["nodename"]])
  # a process id that no process has (beyond the largest the kernel gives)
  gone <- 2^22 + 17
  ours <- function(pid) file.path(dir, sprintf(".tmp-quorvel-%s-%d-1f2e3d", host, pid))
  user <- file.path(dir, c(".tmp-notes.txt", sprintf(".tmp-quorvel-%s-%d-notes", host, gone),
                           ".tmp-12ab"))
  for (f in user) writeLines("the user's", f)
  writeBin(as.raw(c(0x1f, 0x8b, 8, 0)), ours(gone))                # left by a killed run
  writeBin(as.raw(c(0x1f, 0x8b, 8, 0)), ours(Sys.getpid()))        # still being written
  writeLines("the user's, named like ours", ours(gone + 1))          # not a saved object
  grow(dir, trees = 16)
  expect_false(file.exists(ours(gone)))
  expect_true(all(file.exists(c(user, ours(Sys.getpid()), ours(gone + 1)))))
})

test_that("a checkpoint directory that cannot be written is an error naming it", {
  skip_on_os("windows")
  dir <- file.path(withr_tempdir(), "locked")
  dir.create(dir)
  Sys.chmod(dir, "0555")
  on.exit(Sys.chmod(dir, "0755"), add = TRUE)
  # a user who may write anywhere (root) meets the read-only proc file system instead
  if (file.access(dir, 2L) == 0L) {
    skip_if_not(dir.exists("/proc/self"), "no directory here that this user cannot write")
    dir <- "/proc/self"
  }
  expect_error(grow(dir, trees = 16),
               sprintf("`checkpoint` .*'%s'", normalizePath(dir)), fixed = FALSE)
})
