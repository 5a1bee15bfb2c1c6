// A fileset's .bed mapped read-only in place for one call of an R entry (the R side of the
// PLINK reader: it raises R errors and runs the call under R's cleanup).
#ifndef QUORVEL_PLINK_MAPPED_H
#define QUORVEL_PLINK_MAPPED_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "genotypes/codes.h"

// The call run over the mapped file: columns reads its SNPs in place; context is the caller's.
using MappedRun = SEXP (*)(const BedColumns &columns, void *context);

// An entry over a fileset: the .bed mapped (bed: list(path, size (the fileset's), fileSamples,
// snps (0-based file SNP per variable), tables (raw, four entries 0..3 per variable), rows
// (0-based file sample per sample, or NULL for every sample of the file in order))), run
// called, the mapping released however the call ends (an error or an interrupt included).
// The size is checked (fstat) right before the mapping: a file changed since the fileset was
// made is refused. A file shortened by another process while the call runs would fault on a
// page past its new end: the mapping is guarded for the call (frame/mapguard.h), so such a
// read reads zeros and the call ends in an error once it is back on the calling thread, its
// results never returned. With everyTree, growing checks the size and the guard again before
// every tree (the columns' check), so a change stops it within a tree.
SEXP onFileset(SEXP bed, bool everyTree, MappedRun run, void *context);

#endif
