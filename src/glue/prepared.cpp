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

#include "genotypes/codes.h"

namespace {

SEXP preparedTag() { return Rf_install("quorvelPreparedCodes"); }

}  // namespace

// Declared where it is read (src/glue/coded.cpp).
const unsigned char *preparedCodesFor(SEXP handle, SEXP genotypes, std::size_t columns,
                                      std::size_t bytes, const char *routine) {
    if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != preparedTag())
        Rf_error("%s: packedCodes must be prepared codes (quorvelPrepareCodes).", routine);
    const SEXP kept = R_ExternalPtrProtected(handle);
    if (R_ExternalPtrAddr(handle) == nullptr || TYPEOF(kept) != VECSXP || Rf_length(kept) != 2)
        Rf_error("%s: the prepared codes were saved or sent from another process; prepare "
                 "them again.", routine);
    const SEXP packed = VECTOR_ELT(kept, 1);
    if (VECTOR_ELT(kept, 0) != genotypes)
        Rf_error("%s: the prepared codes were made from other genotypes.", routine);
    if (TYPEOF(packed) != RAWSXP ||
        static_cast<double>(XLENGTH(packed)) != static_cast<double>(columns) * bytes)
        Rf_error("%s: the prepared codes do not fit the genotypes' dimensions.", routine);
    return RAW(packed);
}

extern "C" {

// The codes of genotypes (a raw vector of samples codes 0..2 per column, column after
// column), every column packed four a byte into (samples + 3) / 4 bytes; an error naming the
// first column that holds another value.
SEXP quorvelPrepareCodes(SEXP genotypes, SEXP samples) {
    if (TYPEOF(genotypes) != RAWSXP) Rf_error("quorvelPrepareCodes: the genotypes must be raw.");
    const int n = Rf_asInteger(samples);
    if (n == NA_INTEGER || n < 1 || XLENGTH(genotypes) % n != 0)
        Rf_error("quorvelPrepareCodes: the genotypes do not hold whole columns of %d samples.", n);
    const std::size_t columns = static_cast<std::size_t>(XLENGTH(genotypes) / n);
    const std::size_t bytes = (static_cast<std::size_t>(n) + 3) / 4;
    SEXP packed = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(columns * bytes)));
    const unsigned char *codes = RAW(genotypes);
    for (std::size_t c = 0; c < columns; ++c)
        if (!packCodes(codes + c * n, static_cast<std::size_t>(n), RAW(packed) + c * bytes))
            Rf_error("quorvelPrepareCodes: the genotypes of SNP %.0f hold a value other than "
                     "0, 1, 2.", static_cast<double>(c + 1));
    SEXP kept = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(kept, 0, genotypes);
    SET_VECTOR_ELT(kept, 1, packed);
    SEXP handle = R_MakeExternalPtr(RAW(packed), preparedTag(), kept);
    UNPROTECT(2);
    return handle;
}

}  // extern "C"
