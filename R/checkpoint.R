# Checkpoints of forests grown in blocks: every finished block is saved in a directory, written
# to a temporary file there and renamed (so a block's file is complete or absent), under a key
# of the arguments, the blocks' seeds and the package version. A rerun with the same key reuses
# the saved blocks and grows only the others; a directory of another key is refused.
# A block's file carries its own key (the arguments, its number, trees and seed and the RNG
# kinds) and a checksum of the key and the trees together. A block whose key or checksum does
# not match (copied from another run, edited by hand, damaged) is grown again, with a message
# that names it and says why: the directory is the package's store of this run's blocks, and
# the block's right trees cost one block to grow, where a refusal would leave the user to find
# and remove the file by hand. The checksum finds changes, not intent: it is no signature.

checkpoint_open <- function(dir, args, perBlock, seeds, kind) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir))
    stop_arg("checkpoint", "must be one directory name.")
  if (file.exists(dir) && !dir.exists(dir))
    stop_arg("checkpoint", "names a file, not a directory: '%s'.", dir)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE))
    stop_arg("checkpoint", "names a directory that cannot be made: '%s'.", dir)
  dir <- normalizePath(dir)
  if (file.access(dir, 2L) != 0L)
    stop_arg("checkpoint", "names a directory that cannot be written: '%s'; give one where files can be made.", dir)
  # neither the progress lines nor the threads change a block's trees: a run may go on with
  # other threads than the one before
  args$progress <- args$threads <- NULL
  key <- list(version = as.character(utils::packageVersion("quorvel")),
              arguments = fingerprint(list(args, perBlock)),
              seed = fingerprint(list(seeds, kind)))
  manifest <- file.path(dir, "checkpoint.rds")
  # what a run killed while writing left behind
  unlink(stale_temporaries(dir))
  if (file.exists(manifest)) {
    old <- tryCatch(readRDS(manifest), error = function(e) NULL)
    if (!is.list(old) || !all(c("version", "arguments", "seed") %in% names(old)))
      stop_arg("checkpoint", "'%s' holds a checkpoint.rds that is not one of this package's; use another directory.", dir)
    refuse <- function(why)
      stop_arg("checkpoint", "'%s' holds blocks %s; they cannot be joined to this forest. Give another directory, or remove this one to start again.",
               dir, why)
    if (!identical(old$version, key$version))
      refuse(sprintf("written by quorvel %s, and this is quorvel %s", old$version, key$version))
    if (!identical(old$arguments, key$arguments))
      refuse("grown with other arguments (data, options, trees or blocks)")
    if (!identical(old$seed, key$seed))
      refuse("grown from another seed (set.seed() or RNGkind() before the call)")
  } else {
    save_atomic(key, manifest)
  }
  list(dir = dir, key = key$arguments, perBlock = perBlock, seeds = seeds, kind = kind)
}

# Block b's key: the run's arguments, and the block's number, trees and seed with the RNG kinds.
block_key <- function(checkpoint, b)
  list(arguments = checkpoint$key, block = b, trees = checkpoint$perBlock[b],
       seed = checkpoint$seeds[b], kind = checkpoint$kind)

block_checksum <- function(key, part)
  .Call(C_quorvelChecksum, serialize(list(key, part), NULL, version = 3L))

block_file <- function(checkpoint, b) file.path(checkpoint$dir, sprintf("block-%05d.rds", b))

# The saved blocks of 1..blocks (NULL where none is saved, or its file does not hold block b
# of this run: a message says which and why, and the block is grown again).
checkpoint_load <- function(checkpoint, blocks) {
  lapply(seq_len(blocks), function(b) {
    file <- block_file(checkpoint, b)
    if (!file.exists(file)) return(NULL)
    saved <- tryCatch(readRDS(file), error = function(e) NULL)
    why <- block_mismatch(saved, block_key(checkpoint, b))
    if (is.null(why)) return(saved$part)
    message(sprintf("checkpoint '%s': block %d is grown again: its file %s.", checkpoint$dir, b, why))
    NULL
  })
}

# Why a saved block is not block key$block of this run, or NULL when it is.
block_mismatch <- function(saved, key) {
  if (!is.list(saved) || !is.list(saved$key) || is.null(saved$checksum) ||
      !inherits(saved$part, "snpForest"))
    return("cannot be read as a block of this package")
  same <- function(field) identical(saved$key[[field]], key[[field]])
  if (!same("arguments")) return("holds trees grown with other arguments")
  if (!same("block") || !same("trees")) return("holds another block's trees")
  if (!same("seed") || !same("kind")) return("holds trees grown from another seed")
  if (!identical(saved$checksum, block_checksum(saved$key, saved$part)))
    return("does not match its checksum (it was changed after it was written)")
  fine <- tryCatch({ check_forest(saved$part); TRUE }, error = function(e) conditionMessage(e))
  if (!isTRUE(fine)) return(sprintf("holds a damaged forest (%s)", fine))
  if (!isTRUE(saved$part$trees == key$trees)) return("holds another block's trees")
  NULL
}

# One block grown and, with a checkpoint, saved where it was grown (the directory must be one
# that every process growing blocks reaches).
grow_saved_block <- function(b, args, perBlock, seeds, kind, checkpoint, settled = NULL) {
  part <- grow_block(b, args, perBlock, seeds, kind, settled)
  if (!is.null(checkpoint)) save_block(checkpoint, b, part)
  part
}

# Block b's file: its key, its forest and their checksum.
save_block <- function(checkpoint, b, part) {
  key <- block_key(checkpoint, b)
  save_atomic(list(key = key, part = part, checksum = block_checksum(key, part)),
              block_file(checkpoint, b))
}

# The package's temporary files are named .tmp-quorvel-<host>-<pid>-<hex>; a run killed while
# writing leaves one behind.
temporary_prefix <- function()
  sprintf(".tmp-quorvel-%s-%d-", gsub("[^A-Za-z0-9]", "", Sys.info()[["nodename"]]), Sys.getpid())

save_atomic <- function(object, file) {
  temporary <- tempfile(temporary_prefix(), tmpdir = dirname(file))
  written <- tryCatch({ saveRDS(object, temporary); TRUE }, error = function(e) e,
                      warning = function(w) w)
  if (!isTRUE(written) || !file.rename(temporary, file)) {
    unlink(temporary)
    stop(sprintf("`checkpoint`: cannot write '%s'%s.", file,
                 if (isTRUE(written)) "" else paste0(": ", conditionMessage(written))),
         call. = FALSE)
  }
}

# The temporary files in dir that this package wrote and that no running process of this
# machine is still writing: the name in full (this machine, a process id that is gone), and
# the content empty or begun as saveRDS() begins a file. Any other file is the user's.
stale_temporaries <- function(dir) {
  files <- list.files(dir, pattern = "^\\.tmp-quorvel-[A-Za-z0-9]*-[0-9]+-[0-9a-f]+$",
                      all.files = TRUE)
  host <- gsub("[^A-Za-z0-9]", "", Sys.info()[["nodename"]])
  parts <- regmatches(files, regexec("^\\.tmp-quorvel-([A-Za-z0-9]*)-([0-9]+)-", files))
  files <- file.path(dir, files)
  stale <- vapply(seq_along(files), function(i) {
    pid <- as.integer(parts[[i]][3])
    if (parts[[i]][2] != host || is.na(pid) || dir.exists(sprintf("/proc/%d", pid)) ||
        isTRUE(suppressWarnings(tools::pskill(pid, 0L))))
      return(FALSE)
    head <- readBin(files[i], "raw", 2L)
    length(head) == 0L || identical(head, as.raw(c(0x1f, 0x8b)))
  }, logical(1))
  files[stale]
}

# A checksum of arguments that changes with the data and the options: small values whole,
# long vectors by their type, attributes and a checksum of all their values (a fileset by its
# path, size and modification time and its views).
fingerprint <- function(x) {
  file <- tempfile("fingerprint-")
  on.exit(unlink(file))
  saveRDS(fingerprint_value(x), file, compress = FALSE)
  unname(tools::md5sum(file))
}

fingerprint_value <- function(x) {
  if (inherits(x, "plinkFileset")) {
    x$modified <- as.numeric(file.mtime(x$bed))
    return(lapply(unclass(x), fingerprint_value))
  }
  if (is.function(x)) return(deparse(x))
  if (is.list(x)) return(c(lapply(x, fingerprint_value), list(attributes = attributes(x))))
  if (is.atomic(x) && length(x) > 1e5 && typeof(x) %in% c("raw", "logical", "integer", "double"))
    return(list(type = typeof(x), length = length(x), attributes = attributes(x),
                values = .Call(C_quorvelChecksum, x)))
  x
}
