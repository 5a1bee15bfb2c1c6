// Genotype codes prepared once for many calls: the codes of a column store's SNP columns,
// checked and packed four a byte as the classification search reads them, made once by the
// process that grows a forest in blocks and read in place by every block, in that process or
// in its forks (which share the memory). The handle is an external pointer whose protected
// value holds the genotypes it was made from and the packed codes, so a call can tell that
// the packed codes are those of its genotypes; saved or sent elsewhere it comes back empty.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstdint>

#include "frame/host.h"
#include "genotypes/codes.h"
#include "glue/chunks.h"
#include "glue/lists.h"
#include "glue/options.h"

namespace {

SEXP preparedTag() { return Rf_install("quorvelPreparedCodes"); }

// Packs columns [from, to) of codes, n a column, into bytes bytes each; the first of them
// holding a value other than 0..2, or to when there is none.
std::size_t packColumns(const unsigned char *codes, unsigned char *packed, std::size_t n,
                        std::size_t bytes, std::size_t from, std::size_t to) {
    for (std::size_t c = from; c < to; ++c)
        if (!packCodes(codes + c * n, n, packed + c * bytes)) return c;
    return to;
}

// The room beyond size bytes of codes that lets them start at a huge-page boundary inside
// their raw vector: a huge page for big codes (see hostTransientHugeAlloc), none for others.
std::size_t roomFor(double size) { return size >= 4.0 * kHugePage ? kHugePage : 0; }

// Where the codes start in packed, a raw vector with room bytes beyond them.
unsigned char *codesIn(SEXP packed, std::size_t room) {
    unsigned char *raw = RAW(packed);
    if (room == 0) return raw;
    return raw + (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
}

}  // namespace

// Declared where it is read (src/glue/lists.h).
const unsigned char *preparedCodesFor(SEXP handle, SEXP genotypes, std::size_t columns,
                                      std::size_t bytes, const char *routine) {
    if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != preparedTag())
        Rf_error("%s: packedCodes must be prepared codes (quorvelPrepare).", routine);
    const SEXP kept = R_ExternalPtrProtected(handle);
    if (R_ExternalPtrAddr(handle) == nullptr || TYPEOF(kept) != VECSXP || Rf_length(kept) != 2)
        Rf_error("%s: the prepared codes were saved or sent from another process; prepare "
                 "them again.", routine);
    const SEXP packed = VECTOR_ELT(kept, 1);
    if (VECTOR_ELT(kept, 0) != genotypes)
        Rf_error("%s: the prepared codes were made from other genotypes.", routine);
    const double size = static_cast<double>(columns) * bytes;
    if (TYPEOF(packed) != RAWSXP ||
        static_cast<double>(XLENGTH(packed)) != size + static_cast<double>(roomFor(size)) ||
        R_ExternalPtrAddr(handle) != codesIn(packed, roomFor(size)))
        Rf_error("%s: the prepared codes do not fit the genotypes' dimensions.", routine);
    return codesIn(packed, roomFor(size));
}

extern "C" {

// The codes of a source of genotype codes (R/native-source.R; its x a raw vector of samples
// codes 0..2 per column, column after column), every column packed four a byte into
// (samples + 3) / 4 bytes, on up to threads threads; an error naming the first column that
// holds another value. huge (TRUE for the blocks of forked cores): big codes on huge pages,
// which the forks share with fewer page-table entries to copy and fewer translations missed
// while 8 processes search them.
SEXP quorvelPrepare(SEXP source, SEXP samples, SEXP threads, SEXP huge) {
    const SourceArgument given = sourceArgument(source, "quorvelPrepare: the genotype source",
                                                SourceArgument::kCodes);
    const SEXP genotypes = given.x;
    if (given.kind != SourceArgument::kCodes || TYPEOF(genotypes) != RAWSXP)
        Rf_error("quorvelPrepare: the genotypes must be raw codes.");
    const int n = Rf_asInteger(samples);
    if (n == NA_INTEGER || n < 1 || XLENGTH(genotypes) % n != 0)
        Rf_error("quorvelPrepare: the genotypes do not hold whole columns of %d samples.", n);
    const int wanted = threadArgument(threads, "quorvelPrepare");
    const std::size_t columns = static_cast<std::size_t>(XLENGTH(genotypes) / n);
    const std::size_t bytes = (static_cast<std::size_t>(n) + 3) / 4;
    // big codes start at a huge-page boundary, advised to be huge pages before written
    const std::size_t size = columns * bytes, room = roomFor(static_cast<double>(size));
    SEXP packed = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(size + room)));
    unsigned char *codes = codesIn(packed, room);
    if (room && Rf_asLogical(huge) == TRUE) hostAdviseHugePages(codes, size / 4096 * 4096);
    // chunks of at least about 2^16 genotypes
    const unsigned char *values = RAW(genotypes);
    const std::size_t rows = static_cast<std::size_t>(n);
    const bool ok = everyChunk(wanted, columns, (std::size_t{1} << 16) / rows + 1,
                               [=](std::size_t from, std::size_t to) {
                                   return packColumns(values, codes, rows, bytes, from, to) == to;
                               });
    // the first column that holds another value, found again on this thread
    if (!ok) {
        const std::size_t bad = packColumns(values, codes, rows, bytes, 0, columns);
        Rf_error("quorvelPrepare: the genotypes of SNP %.0f hold a value other than "
                 "0, 1, 2.", static_cast<double>(bad + 1));
    }
    SEXP kept = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(kept, 0, genotypes);
    SET_VECTOR_ELT(kept, 1, packed);
    SEXP handle = R_MakeExternalPtr(codes, preparedTag(), kept);
    UNPROTECT(2);
    return handle;
}

}  // extern "C"
