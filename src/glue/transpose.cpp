// R entry point: a samples x variables matrix (integer, logical, double or raw) as the doubles the
// library reads, variables fastest (one sample's values contiguous), in one pass with no
// intermediate copy.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>

namespace {

// out[j + cols * i] = in[i + rows * j], in square tiles so that both sides stay in cache.
template <class T>
void transposeTiles(const T *in, double *out, std::size_t rows, std::size_t cols) {
    constexpr std::size_t kTile = 64;
    for (std::size_t i0 = 0; i0 < rows; i0 += kTile) {
        const std::size_t i1 = i0 + kTile < rows ? i0 + kTile : rows;
        for (std::size_t j0 = 0; j0 < cols; j0 += kTile) {
            const std::size_t j1 = j0 + kTile < cols ? j0 + kTile : cols;
            for (std::size_t i = i0; i < i1; ++i)
                for (std::size_t j = j0; j < j1; ++j) out[j + cols * i] = static_cast<double>(in[i + rows * j]);
        }
    }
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
        transposeTiles(INTEGER(x), REAL(out), rows, cols);
        break;
    case REALSXP:
        transposeTiles(REAL(x), REAL(out), rows, cols);
        break;
    case RAWSXP:
        transposeTiles(RAW(x), REAL(out), rows, cols);
        break;
    default:
        UNPROTECT(1);
        Rf_error("a numeric matrix is needed.");
    }
    UNPROTECT(1);
    return out;
}
