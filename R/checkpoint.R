# Checkpoints of forests grown in blocks: every finished block is saved in a directory, written
# to a temporary file there and renamed (so a block's file is complete or absent), under a key
# of the arguments, the blocks' seeds and the package version. A rerun with the same key reuses
# the saved blocks and grows only the others; a directory of another key is refused.

checkpoint_open <- function(dir, args, perBlock, seeds, kind) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir))
    stop_arg("checkpoint", "must be one directory name.")
  if (file.exists(dir) && !dir.exists(dir))
    stop_arg("checkpoint", "names a file, not a directory: '%s'.", dir)
  if (!dir.exists(dir) && !dir.create(dir, recursive = TRUE, showWarnings = FALSE))
    stop_arg("checkpoint", "names a directory that cannot be made: '%s'.", dir)
  dir <- normalizePath(dir)
  # neither the progress lines nor the threads change a block's trees: a run may go on with
  # other threads than the one before
  args$progress <- args$threads <- NULL
  key <- list(version = as.character(utils::packageVersion("quorvel")),
              arguments = fingerprint(list(args, perBlock)),
              seed = fingerprint(list(seeds, kind)))
  manifest <- file.path(dir, "checkpoint.rds")
  # what a run killed while writing left behind
  unlink(list.files(dir, pattern = "^\\.tmp-", full.names = TRUE, all.files = TRUE))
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
  list(dir = dir, key = key$arguments)
}

block_file <- function(checkpoint, b) file.path(checkpoint$dir, sprintf("block-%05d.rds", b))

# The saved blocks of 1..blocks (NULL where none is saved, or its file cannot be read).
checkpoint_load <- function(checkpoint, blocks) {
  lapply(seq_len(blocks), function(b) {
    file <- block_file(checkpoint, b)
    if (!file.exists(file)) return(NULL)
    saved <- tryCatch(readRDS(file), error = function(e) NULL)
    if (is.list(saved) && identical(saved$key, checkpoint$key) && identical(saved$block, b) &&
        inherits(saved$part, "snpForest")) saved$part else NULL
  })
}

# One block grown and, with a checkpoint, saved where it was grown (the directory must be one
# that every process growing blocks reaches).
grow_saved_block <- function(b, args, perBlock, seeds, kind, checkpoint, settled = NULL) {
  part <- grow_block(b, args, perBlock, seeds, kind, settled)
  if (!is.null(checkpoint))
    save_atomic(list(key = checkpoint$key, block = b, part = part), block_file(checkpoint, b))
  part
}

save_atomic <- function(object, file) {
  temporary <- tempfile(".tmp-", tmpdir = dirname(file))
  saveRDS(object, temporary)
  if (!file.rename(temporary, file)) {
    unlink(temporary)
    stop(sprintf("cannot write '%s'.", file), call. = FALSE)
  }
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
