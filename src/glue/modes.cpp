// R entry point: the most frequent genotype of every column of a samples x SNPs matrix, the
// value predict(missing = "impute") gives a new sample's missing call.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "glue/chunks.h"
#include "glue/options.h"
#include "glue/values.h"

namespace {

// Counts the codes 0, 1 and 2 of one column; false when it holds any other value.
template <class T>
bool countCodes(const T *column, std::size_t n, std::size_t *count) {
    std::size_t ones = 0, twos = 0, other = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = column[i];
        ones += v == 1;
        twos += v == 2;
        other += !(v == 0 || v == 1 || v == 2);
    }
    count[0] = n - ones - twos - other;
    count[1] = ones;
    count[2] = twos;
    return other == 0;
}

// Bytes, eight at a time: a word whose bytes are all 0, 1 or 2 adds its bits 0 (ones) and 1
// (twos), each summed over the bytes by one multiply; a word holding the missing code 3 (a
// call kept missing) is counted byte by byte without it; any other byte ends the count.
bool countCodes(const unsigned char *column, std::size_t n, std::size_t *count) {
    constexpr std::uint64_t kLow = 0x0101010101010101ull, kHigh = 0xfcfcfcfcfcfcfcfcull;
    std::size_t ones = 0, twos = 0, missing = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, column + i, 8);
        if ((w & kHigh) != 0) return false;   // above 3
        if ((w & (w >> 1) & kLow) != 0) {
            for (std::size_t k = i; k < i + 8; ++k) {
                ones += column[k] == 1;
                twos += column[k] == 2;
                missing += column[k] == 3;
            }
            continue;
        }
        ones += ((w & kLow) * kLow) >> 56;
        twos += (((w >> 1) & kLow) * kLow) >> 56;
    }
    for (; i < n; ++i) {
        const unsigned v = column[i];
        if (v > 3) return false;
        ones += v == 1;
        twos += v == 2;
        missing += v == 3;
    }
    count[0] = n - ones - twos - missing;
    count[1] = ones;
    count[2] = twos;
    return true;
}

template <class T>
void columnModes(const T *x, std::size_t n, std::size_t p, int *mode) {
    for (std::size_t j = 0; j < p; ++j) {
        std::size_t count[3];
        if (!countCodes(x + j * n, n, count)) {
            mode[j] = NA_INTEGER;
            continue;
        }
        int best = 0;   // ties: the smallest code
        for (int c = 1; c < 3; ++c)
            if (count[c] > count[best]) best = c;
        mode[j] = best;
    }
}

}  // namespace

// Per column of x (raw, integer, logical or double, no missing values; raw codes may hold
// the missing code 3, which is not counted): the code 0, 1 or 2 it holds most often (ties:
// the smallest), or NA for a column holding any other value;
// the columns shared among up to threads threads.
extern "C" SEXP quorvelColumnModes(SEXP x, SEXP threads) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (Rf_length(dim) != 2) Rf_error("a matrix is needed.");
    const int wanted = threadArgument(threads, "quorvelColumnModes");
    const std::size_t n = static_cast<std::size_t>(INTEGER(dim)[0]);
    const std::size_t p = static_cast<std::size_t>(INTEGER(dim)[1]);
    if (TYPEOF(x) != RAWSXP && TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP && TYPEOF(x) != REALSXP)
        Rf_error("a raw, integer or double matrix is needed.");
    SEXP out = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(p)));
    int *mode = INTEGER(out);
    // chunks of about 2^20 values
    const std::size_t columns = (std::size_t{1} << 20) / (n > 0 ? n : 1) + 1;
    withValues(x, [&](const auto *values) {
        everyChunk(wanted, p, columns, [&](std::size_t from, std::size_t to) {
            columnModes(values + from * n, n, to - from, mode + from);
            return true;
        });
    });
    UNPROTECT(1);
    return out;
}
