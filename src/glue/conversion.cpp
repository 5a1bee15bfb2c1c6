// R entries that turn R values into what the engine reads, before any forest is grown:
// genotype matrices, data frame columns and allele-copy pairs as genotype codes (a byte per
// genotype, in chunks on threads), snpStats genotype matrices as codes, and a samples x
// variables matrix as the sample-major doubles of the .C() routines.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "genotypes/codes.h"
#include "genotypes/transpose.h"
#include "glue/chunks.h"
#include "glue/options.h"
#include "glue/values.h"
#include "quorvel.h"

namespace {

// Values a chunk of such a pass takes at least.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Codes of x (integer, logical, double or raw) into out, on up to threads threads; false
// when some value is no code. With missing, a missing value (NA, NaN; raw 3) takes the
// missing code.
bool codes(SEXP x, unsigned char *out, std::size_t count, int threads, bool missing = false) {
    bool ok = false;
    const bool typed = withValues(x, [&](const auto *in) {
        ok = everyChunk(threads, count, kChunk, [in, out, missing](std::size_t from, std::size_t to) {
            // raw values are codes already: checked and copied
            if constexpr (std::is_same_v<decltype(in), const unsigned char *>) {
                if (!allCodes(in + from, to - from, false, missing)) return false;
                std::memcpy(out + from, in + from, to - from);
                return true;
            } else {
                return codeInto(in + from, out + from, to - from, missing);
            }
        });
    });
    return typed && ok;
}

template <class T>
void transposeToDouble(const T *in, double *out, std::size_t rows, std::size_t cols) {
    transposeTiles(in, out, rows, cols, [](T value, std::size_t) { return static_cast<double>(value); });
}

}  // namespace

extern "C" {

// A snpStats genotype matrix (raw: 0 missing, 1 AA, 2 AB, 3 BB) as genotype codes counting
// allele B, missing as 255. With diploid (a logical per sample, an X chromosome), the two
// allele copies instead (list of two raw matrices): a haploid sample's 1 or 3 gives equal
// copies and its 2 is missing; a diploid one's 2 gives (1, 0).
SEXP quorvelSnpStatsCodes(SEXP x, SEXP diploid) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != RAWSXP || Rf_length(dim) != 2) Rf_error("a raw genotype matrix is needed.");
    const std::size_t rows = static_cast<std::size_t>(INTEGER(dim)[0]);
    const std::size_t count = static_cast<std::size_t>(XLENGTH(x));
    const Rbyte *in = RAW(x);
    constexpr Rbyte kMissing = 255;
    if (Rf_isNull(diploid)) {
        SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
        Rbyte *codes = RAW(out);
        for (std::size_t i = 0; i < count; ++i)
            codes[i] = in[i] >= 1 && in[i] <= 3 ? static_cast<Rbyte>(in[i] - 1) : kMissing;
        Rf_setAttrib(out, R_DimSymbol, dim);
        UNPROTECT(1);
        return out;
    }
    if (TYPEOF(diploid) != LGLSXP || static_cast<std::size_t>(XLENGTH(diploid)) != rows)
        Rf_error("one diploid flag per sample is needed.");
    SEXP first = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    SEXP second = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    Rbyte *a = RAW(first), *b = RAW(second);
    const int *two = LOGICAL(diploid);
    for (std::size_t i = 0; i < count; ++i) {
        const int code = in[i];
        const bool female = two[rows ? i % rows : 0] == TRUE;
        if (code < 1 || code > 3 || (!female && code == 2)) {
            a[i] = b[i] = kMissing;
        } else {
            a[i] = code >= 2 ? 1 : 0;   // phase unknown: the B copy first
            b[i] = code == 3 ? 1 : 0;
        }
    }
    Rf_setAttrib(first, R_DimSymbol, dim);
    Rf_setAttrib(second, R_DimSymbol, dim);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, first);
    SET_VECTOR_ELT(out, 1, second);
    UNPROTECT(3);
    return out;
}

// x (a matrix of integer, logical, double or raw values) as a raw matrix of genotype codes, or
// NULL when some value is not 0, 1 or 2 (with missing TRUE: nor missing, which takes the
// missing code 3). A raw matrix of codes is returned as it is.
SEXP quorvelGenotypeCodes(SEXP x, SEXP threads, SEXP keepMissing) {
    const int wanted = threadArgument(threads, "quorvelGenotypeCodes");
    const bool missing = Rf_asLogical(keepMissing) == TRUE;
    const std::size_t count = static_cast<std::size_t>(XLENGTH(x));
    if (TYPEOF(x) == RAWSXP) {
        const unsigned char *in = RAW(x);
        return everyChunk(wanted, count, kChunk, [in, missing](std::size_t from, std::size_t to) {
                   return allCodes(in + from, to - from, false, missing);
               })
                   ? x
                   : R_NilValue;
    }
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    if (!codes(x, RAW(out), count, wanted, missing)) {
        UNPROTECT(1);
        return R_NilValue;
    }
    Rf_setAttrib(out, R_DimSymbol, Rf_getAttrib(x, R_DimSymbol));
    UNPROTECT(1);
    return out;
}

// The columns of a list (vectors of rows values: integer, logical, double or raw) that hold only
// 0, 1 and 2, as genotype codes one column after the other: list(a raw vector of the rows x m
// codes of the m such columns, a logical per column saying which).
// A data frame's SNP columns become codes this way without a matrix of their values.
SEXP quorvelColumnCodes(SEXP columns, SEXP rows, SEXP threads) {
    const int wanted = threadArgument(threads, "quorvelColumnCodes");
    if (TYPEOF(columns) != VECSXP) Rf_error("a list of columns is needed.");
    const std::size_t n = static_cast<std::size_t>(Rf_asInteger(rows));
    const R_xlen_t count = XLENGTH(columns);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP codesOut = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(n) * count);
    SET_VECTOR_ELT(out, 0, codesOut);
    SEXP coded = Rf_allocVector(LGLSXP, count);
    SET_VECTOR_ELT(out, 1, coded);
    unsigned char *to = RAW(codesOut);
    int *flags = LOGICAL(coded);
    for (R_xlen_t j = 0; j < count; ++j) {
        SEXP column = VECTOR_ELT(columns, j);
        // a column that is not all codes leaves its place to the next one
        bool ok = static_cast<std::size_t>(XLENGTH(column)) == n;
        if (ok && (TYPEOF(column) == INTSXP || TYPEOF(column) == LGLSXP))
            ok = codeInto(INTEGER(column), to, n);
        else if (ok && TYPEOF(column) == REALSXP)
            ok = codeInto(REAL(column), to, n);
        else if (ok)
            ok = codes(column, to, n, wanted);
        flags[j] = ok ? TRUE : FALSE;
        if (ok) to += n;
    }
    const std::size_t filled = static_cast<std::size_t>(to - RAW(codesOut));
    if (filled < n * static_cast<std::size_t>(count)) {
        // the codes alone, without the room of the columns that were not
        SEXP exact = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(filled));
        if (filled) std::memcpy(RAW(exact), RAW(codesOut), filled);
        SET_VECTOR_ELT(out, 0, exact);
    }
    UNPROTECT(1);
    return out;
}

// Two allele-copy matrices of one shape as one raw matrix, a byte per sample and SNP (the first
// copy in bits 0-1, the second in bits 2-3), or NULL when some value is not 0, 1 or 2; on up
// to threads threads.
SEXP quorvelPackPairs(SEXP first, SEXP second, SEXP threads, SEXP keepMissing) {
    const int wanted = threadArgument(threads, "quorvelPackPairs");
    const bool missing = Rf_asLogical(keepMissing) == TRUE;
    const std::size_t count = static_cast<std::size_t>(XLENGTH(first));
    if (static_cast<std::size_t>(XLENGTH(second)) != count)
        Rf_error("the two allele-copy matrices differ in size.");
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    SEXP other = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    const bool ok = codes(first, RAW(out), count, wanted, missing) &&
                    codes(second, RAW(other), count, wanted, missing);
    if (ok) {
        Rbyte *packed = RAW(out);
        const Rbyte *high = RAW(other);
        everyChunk(wanted, count, kChunk, [packed, high](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                packed[i] = static_cast<Rbyte>(packed[i] | (high[i] << 2));
            return true;
        });
    }
    UNPROTECT(2);
    return ok ? out : R_NilValue;
}

// TRUE when every value of x (raw, integer, logical or double) is an allele copy 0 or 1 (no
// missing value), FALSE otherwise; on up to threads threads.
SEXP quorvelOnlyCopies(SEXP x, SEXP threads) {
    const int wanted = threadArgument(threads, "quorvelOnlyCopies");
    const std::size_t count = static_cast<std::size_t>(XLENGTH(x));
    const auto only = [&](const auto *values) {
        return everyChunk(wanted, count, kChunk, [values](std::size_t from, std::size_t to) {
            bool ok = true;
            for (std::size_t i = from; i < to; ++i) ok &= values[i] == 0 || values[i] == 1;
            return ok;
        });
    };
    bool ok = false;
    const bool typed = withValues(x, [&](const auto *values) { ok = only(values); });
    return Rf_ScalarLogical(typed && ok);
}

// A samples x variables matrix (integer, logical, double or raw) as the doubles the library
// reads, variables fastest (one sample's values contiguous), in one pass with no intermediate
// copy.
SEXP quorvelTransposeToDouble(SEXP x) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (Rf_length(dim) != 2) Rf_error("a matrix is needed.");
    const std::size_t rows = static_cast<std::size_t>(INTEGER(dim)[0]);
    const std::size_t cols = static_cast<std::size_t>(INTEGER(dim)[1]);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(rows * cols)));
    // missing values were refused before; NA_INTEGER would not survive the cast
    if (!withValues(x, [&](const auto *values) { transposeToDouble(values, REAL(out), rows, cols); })) {
        UNPROTECT(1);
        Rf_error("a numeric matrix is needed.");
    }
    UNPROTECT(1);
    return out;
}

}  // extern "C"
