// R entry point: a samples x variables matrix (integer, logical, double or raw) as the doubles the
// library reads, variables fastest (one sample's values contiguous), in one pass with no
// intermediate copy.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>

#include "genotypes/transpose.h"

namespace {

template <class T>
void transposeToDouble(const T *in, double *out, std::size_t rows, std::size_t cols) {
    transposeTiles(in, out, rows, cols, [](T value, std::size_t) { return static_cast<double>(value); });
}

}  // namespace

extern "C" SEXP quorvelTransposeToDouble(SEXP x) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (Rf_length(dim) != 2) Rf_error("a matrix is needed.");
    const std::size_t rows = static_cast<std::size_t>(INTEGER(dim)[0]);
    const std::size_t cols = static_cast<std::size_t>(INTEGER(dim)[1]);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(rows * cols)));
    switch (TYPEOF(x)) {
    case INTSXP:
    case LGLSXP:
        // missing values were refused before; NA_INTEGER would not survive the cast
        transposeToDouble(INTEGER(x), REAL(out), rows, cols);
        break;
    case REALSXP:
        transposeToDouble(REAL(x), REAL(out), rows, cols);
        break;
    case RAWSXP:
        transposeToDouble(RAW(x), REAL(out), rows, cols);
        break;
    default:
        UNPROTECT(1);
        Rf_error("a numeric matrix is needed.");
    }
    UNPROTECT(1);
    return out;
}
