// A fileset's .bed mapped read-only for one call (mapped.h).
#include "plink/mapped.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>

#include "frame/mapguard.h"

namespace {

// The mapping of one call, the columns read from it, and the call.
struct MappedCall {
    int descriptor;
    void *map;
    std::size_t length;
    BedColumns columns;
    bool everyTree;
    MappedRun run;
    void *context;
    const char *name;
    int guard;   // the mapping's guard (frame/mapguard.h)
};

// The error of a mapped file that another process changed: a read past its new end (faulted),
// or a size that differs between two trees.
[[noreturn]] void mappedFileChanged(const MappedCall &c, bool faulted) {
    if (faulted)
        Rf_error("'%s' was shortened while it was read in place (by another process?); nothing "
                 "was returned. Once the file is whole again, make the fileset again "
                 "(plinkFileset()).", c.name);
    Rf_error("'%s' changed size while a forest was grown from it (by another process?); "
             "nothing was returned. Once the file is whole again, make the fileset again "
             "(plinkFileset()).", c.name);
}

// Between two trees: the mapped file must still have the size it had when it was mapped.
void checkMapped(const void *data) {
    const MappedCall &c = *static_cast<const MappedCall *>(data);
    struct stat info;
    const bool faulted = mappingFaulted(c.guard);
    if (faulted || fstat(c.descriptor, &info) != 0 ||
        static_cast<std::size_t>(info.st_size) != c.length)
        mappedFileChanged(c, faulted);
}

// bed as onFileset takes it.
void mapFileset(SEXP bed, MappedCall *call) {
    if (TYPEOF(bed) != VECSXP || Rf_length(bed) != 6)
        Rf_error("the fileset: `bed` must be list(path, size, fileSamples, snps, tables, rows).");
    const SEXP path = VECTOR_ELT(bed, 0), snps = VECTOR_ELT(bed, 3);
    const SEXP tables = VECTOR_ELT(bed, 4), rows = VECTOR_ELT(bed, 5);
    const double size = Rf_asReal(VECTOR_ELT(bed, 1));
    const int fileSamples = Rf_asInteger(VECTOR_ELT(bed, 2));
    if (TYPEOF(path) != STRSXP || Rf_length(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("the fileset: `bed$path` must be one file name.");
    if (!(size >= 3)) Rf_error("the fileset: `bed$size` must be a file size of 3 bytes or more.");
    if (fileSamples == NA_INTEGER || fileSamples < 0)
        Rf_error("the fileset: `bed$fileSamples` must be one whole number, 0 or more.");
    if (TYPEOF(snps) != INTSXP) Rf_error("the fileset: `bed$snps` must be an integer vector.");
    if (TYPEOF(tables) != RAWSXP || XLENGTH(tables) != 4 * XLENGTH(snps))
        Rf_error("the fileset: `bed$tables` must be a raw vector of four entries per SNP.");
    if (!Rf_isNull(rows) && TYPEOF(rows) != INTSXP)
        Rf_error("the fileset: `bed$rows` must be NULL or an integer vector.");
    const std::size_t bytes = (static_cast<std::size_t>(fileSamples) + 3) / 4;
    // whole SNPs only: a last SNP the file holds in part is not in it
    const double snpCount = std::floor((size - 3) / static_cast<double>(bytes > 0 ? bytes : 1));
    const int count = Rf_length(snps);
    for (int v = 0; v < count; ++v)
        if (INTEGER(snps)[v] < 0 || INTEGER(snps)[v] >= snpCount)
            Rf_error("the fileset: invalid SNP index.");
    // a table's entries are genotype codes, or the missing code where missing calls are kept
    for (R_xlen_t e = 0; e < XLENGTH(tables); ++e)
        if (RAW(tables)[e] > 3) Rf_error("the fileset: invalid table of codes.");
    if (!Rf_isNull(rows))
        for (R_xlen_t i = 0; i < XLENGTH(rows); ++i)
            if (INTEGER(rows)[i] < 0 || INTEGER(rows)[i] >= fileSamples)
                Rf_error("the fileset: invalid sample index.");
    const char *name = Rf_translateChar(STRING_ELT(path, 0));
    call->name = name;
    const unsigned char **snp =
        reinterpret_cast<const unsigned char **>(R_alloc(count > 0 ? count : 1, sizeof(void *)));
    call->descriptor = open(name, O_RDONLY);
    if (call->descriptor < 0)
        Rf_error("cannot open '%s' for reading.", name);
    struct stat info;
    if (fstat(call->descriptor, &info) != 0 || static_cast<double>(info.st_size) != size) {
        close(call->descriptor);
        Rf_error("'%s' has changed since plinkFileset() read its .bim and .fam; make the "
                 "fileset again.", name);
    }
    call->length = static_cast<std::size_t>(info.st_size);
    call->map = mmap(nullptr, call->length, PROT_READ, MAP_SHARED, call->descriptor, 0);
    if (call->map == MAP_FAILED) {
        close(call->descriptor);
        Rf_error("cannot map '%s' into memory.", name);
    }
    call->guard = guardMapping(call->map, call->length);
    if (call->guard < 0) {
        munmap(call->map, call->length);
        close(call->descriptor);
        Rf_error("cannot guard the mapping of '%s' (too many files mapped at once).", name);
    }
    const unsigned char *first = static_cast<const unsigned char *>(call->map) + 3;
    for (int v = 0; v < count; ++v)
        snp[v] = first + static_cast<std::size_t>(INTEGER(snps)[v]) * bytes;
    call->columns = BedColumns{snp, RAW(tables), Rf_isNull(rows) ? nullptr : INTEGER(rows), count,
                               Rf_isNull(rows) ? fileSamples : Rf_length(rows)};
    if (call->everyTree) {
        call->columns.check = checkMapped;
        call->columns.checkContext = call;
    }
}

// The call, its threads joined: a read that faulted read zeros, so its results are dropped.
SEXP runMapped(void *data) {
    const MappedCall &c = *static_cast<const MappedCall *>(data);
    SEXP result = c.run(c.columns, c.context);
    if (mappingFaulted(c.guard)) mappedFileChanged(c, true);
    return result;
}

void unmapCall(void *data) {
    MappedCall &c = *static_cast<MappedCall *>(data);
    releaseMapping(c.guard);
    c.guard = -1;
    if (c.map != MAP_FAILED) munmap(c.map, c.length);
    if (c.descriptor >= 0) close(c.descriptor);
    c.map = MAP_FAILED;
    c.descriptor = -1;
}

}  // namespace

SEXP onFileset(SEXP bed, bool everyTree, MappedRun run, void *context) {
    MappedCall call{-1, MAP_FAILED, 0, {}, everyTree, run, context, nullptr, -1};
    mapFileset(bed, &call);
    return R_ExecWithCleanup(runMapped, &call, unmapCall, &call);
}
