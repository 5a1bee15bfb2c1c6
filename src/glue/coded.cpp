// R entries of the classification routines: classRF and classForest run on double genotype
// matrices (as .C() would pass them, without copying them) or on genotype codes, one byte per
// genotype (allele counts 0, 1, 2) with X-linked allele-copy pairs packed a byte per sample;
// and the conversion of genotype matrices into codes. The arguments other than the genotypes
// come as a list in the order and with the types of the .C() call, and come back as a new
// list, as .C() returns them.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "classforest/classrf.h"
#include "genotypes/codes.h"
#include "quorvel.h"
#include "regforest/regforest.h"

namespace {

// Codes of x (integer, logical, double or raw) into out; false when some value is no code.
bool codes(SEXP x, unsigned char *out, std::size_t count) {
    switch (TYPEOF(x)) {
    case INTSXP:
    case LGLSXP:
        return codeInto(INTEGER(x), out, count);
    case REALSXP:
        return codeInto(REAL(x), out, count);
    case RAWSXP:
        if (!allCodes(RAW(x), count, false)) return false;
        std::memcpy(out, RAW(x), count);
        return true;
    default:
        return false;
    }
}

// The list's element k as a fresh vector of the type code gives ('I' integer, 'D' double).
SEXP argument(SEXP args, int k, char code, const char *what) {
    SEXP v = VECTOR_ELT(args, k);
    const int type = code == 'I' ? INTSXP : REALSXP;
    if (TYPEOF(v) != type || XLENGTH(v) < 1)
        Rf_error("%s: argument %d must be a non-empty %s vector.", what, k + 1,
                 code == 'I' ? "integer" : "double");
    return Rf_duplicate(v);
}

void *pointer(SEXP v) { return TYPEOF(v) == INTSXP ? static_cast<void *>(INTEGER(v)) : REAL(v); }

// Checks that a raw vector holds count codes 0..2 (packed: two 2-bit codes a byte), or
// (count 0) is empty or NULL.
const unsigned char *rawCodes(SEXP v, double count, bool packed, const char *what,
                              bool check) {
    if (count == 0 && (Rf_isNull(v) || (TYPEOF(v) == RAWSXP && XLENGTH(v) == 0))) return nullptr;
    if (TYPEOF(v) != RAWSXP || static_cast<double>(XLENGTH(v)) != count)
        Rf_error("%s must be a raw vector of %.0f genotype codes.", what, count);
    if (check && !allCodes(RAW(v), static_cast<std::size_t>(XLENGTH(v)), packed))
        Rf_error("%s hold a value other than the genotype codes 0, 1, 2.", what);
    return RAW(v);
}

// The list's last element when it is named name (the options only the R interface gives,
// after the .C()-style arguments), else R_NilValue.
SEXP trailingOption(SEXP args, int count, const char *name) {
    if (TYPEOF(args) != VECSXP || Rf_length(args) != count + 1) return R_NilValue;
    SEXP names = Rf_getAttrib(args, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP || std::strcmp(CHAR(STRING_ELT(names, count)), name) != 0)
        return R_NilValue;
    return VECTOR_ELT(args, count);
}

// Held-out flags (heldOut: one integer 0 or 1 per sample), or nullptr when not given.
const int *heldOutFlags(SEXP args, int count, double samples, const char *what) {
    SEXP v = trailingOption(args, count, "heldOut");
    if (Rf_isNull(v)) return nullptr;
    if (TYPEOF(v) != INTSXP || static_cast<double>(XLENGTH(v)) != samples)
        Rf_error("%s: heldOut must be an integer vector of %.0f flags.", what, samples);
    const int *flags = INTEGER(v);
    for (R_xlen_t i = 0; i < XLENGTH(v); ++i)
        if (flags[i] != 0 && flags[i] != 1) Rf_error("%s: heldOut flags must be 0 or 1.", what);
    return flags;
}

// Copies the list of .C()-style arguments into out (a new list, names kept) and fills ptr;
// a trailing option (trailingOption) is left out of it.
SEXP copyArguments(SEXP args, const char *types, void **ptr, const char *what) {
    const int count = static_cast<int>(std::strlen(types));
    const bool option = Rf_length(args) == count + 1 &&
                        !Rf_isNull(trailingOption(args, count, "heldOut"));
    if (TYPEOF(args) != VECSXP || (Rf_length(args) != count && !option))
        Rf_error("%s: a list of %d arguments is needed.", what, count);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP names = Rf_getAttrib(args, R_NamesSymbol);
    if (TYPEOF(names) == STRSXP) {
        SEXP kept = PROTECT(Rf_allocVector(STRSXP, count));
        for (int k = 0; k < count; ++k) SET_STRING_ELT(kept, k, STRING_ELT(names, k));
        Rf_setAttrib(out, R_NamesSymbol, kept);
        UNPROTECT(1);
    }
    for (int k = 0; k < count; ++k) {
        SET_VECTOR_ELT(out, k, argument(args, k, types[k], what));
        ptr[k] = pointer(VECTOR_ELT(out, k));
    }
    UNPROTECT(1);
    return out;
}

// Genotypes as the call reads them: raw codes (coded; packed pairs) checked to hold only
// 0..2, or doubles (sample-major, two rows per X-linked SNP) that the call may rewrite while
// it runs and restores before it returns, so the caller passes a vector of its own.
const void *genotypeArgument(SEXP v, double rows, double columns, bool coded, bool packed,
                             const char *what) {
    const double count = rows * columns;
    if (!coded) {
        if (count == 0 && Rf_isNull(v)) return nullptr;
        if (TYPEOF(v) != REALSXP || static_cast<double>(XLENGTH(v)) != count)
            Rf_error("%s must be a double vector of %.0f values.", what, count);
        return REAL(v);
    }
    return rawCodes(v, packed ? rows / 2 * columns : count, packed, what, true);
}

// A double matrix genotypeArgument returned, as the call takes it (writable: see above).
double *writable(const void *v) { return static_cast<double *>(const_cast<void *>(v)); }

// classRF on genotypes of either kind; args as .C() would take them without the matrices.
SEXP classRFCall(SEXP genotypes, SEXP pairs, SEXP testGenotypes, SEXP testPairs, SEXP args,
                 SEXP labels, bool coded) {
    constexpr const char *kTypes = "IIIIIIIIIIIDDIIIDDDDIIIIIIDDIIIIDIIDDI";
    void *p[38];
    SEXP out = PROTECT(copyArguments(args, kTypes, p, "classRF"));
    auto I = [&p](int k) { return static_cast<int *>(p[k]); };
    auto D = [&p](int k) { return static_cast<double *>(p[k]); };
    ClassRFArgs a{I(0),  I(1),  I(2),  I(3),  I(4),  I(5),  I(6),  I(7),  I(8),  I(9),
                  I(10), D(11), D(12), I(13), I(14), I(15), D(16), D(17), D(18), D(19),
                  I(20), I(21), I(22), I(23), I(24), I(25), D(26), D(27), I(28), I(29),
                  I(30), I(31), D(32), I(33), I(34), D(35), D(36), I(37)};
    // the R interface's progress table names the classes and tells the time
    if (TYPEOF(labels) == STRSXP) {
        const int k = Rf_length(labels);
        const char **names = reinterpret_cast<const char **>(R_alloc(k > 0 ? k : 1, sizeof(char *)));
        for (int j = 0; j < k; ++j) names[j] = CHAR(STRING_ELT(labels, j));
        if (k >= (*a.pClassCount == 1 ? 2 : *a.pClassCount)) a.classNames = names;
        a.showTime = true;
    }
    const int *dims = a.genotypeDims, *testDims = a.testGenotypeDims;
    if (XLENGTH(VECTOR_ELT(out, 0)) < 3 || XLENGTH(VECTOR_ELT(out, 29)) < 2 || dims[0] < 0 ||
        dims[1] < 0 || dims[1] % 2 != 0 || dims[2] < 0 || testDims[0] < 0 || testDims[1] < 0 ||
        testDims[1] % 2 != 0)
        Rf_error("classRF: invalid genotype dimensions.");
    a.heldOut = heldOutFlags(args, 38, dims[2], "classRF");
    if (a.heldOut && a.trainOptions[0] != 0)
        Rf_error("classRF: heldOut needs a supervised forest.");
    const int varCount = dims[0] + dims[1] / 2;
    if (XLENGTH(VECTOR_ELT(out, 3)) < varCount)
        Rf_error("classRF: a category count per variable is needed.");
    if (coded)
        for (int v = 0; v < varCount; ++v)
            if (a.catCount[v] != 1)
                Rf_error("classRF on genotype codes: variable %d is categorical.", v + 1);
    // the double matrices hold room for the synthetic samples; codes only the real ones
    const bool synthetic = a.trainOptions[0] != 0;
    const double real = dims[2], rows = coded || !synthetic ? real : 2.0 * real;
    const double testCount = *a.pHasTestSet ? *a.pTestCount : 0;
    // the training genotypes' codes are checked by the engine as it packs them
    const void *g = coded ? rawCodes(genotypes, dims[0] * rows, false, "the genotypes", false)
                          : genotypeArgument(genotypes, dims[0], rows, coded, false,
                                             "the genotypes");
    const void *x = genotypeArgument(pairs, dims[1], rows, coded, true, "the X-linked pairs");
    const void *tg = genotypeArgument(testGenotypes, testDims[0], testCount, coded, false,
                                      "the test genotypes");
    const void *tx = genotypeArgument(testPairs, testDims[1], testCount, coded, true,
                                      "the test X-linked pairs");
    if (coded) {
        classRFCoded(static_cast<const unsigned char *>(g), static_cast<const unsigned char *>(x),
                     static_cast<const unsigned char *>(tg),
                     static_cast<const unsigned char *>(tx), a);
    } else {
        // classRF rewrites the synthetic half and permuted columns in place, restoring both
        classRFDouble(writable(g), writable(x), writable(tg), writable(tx), a);
    }
    UNPROTECT(1);
    return out;
}

// The number of threads a call is given: a whole number from 1 to 64.
int threadArgument(SEXP threads, const char *routine) {
    const int count = Rf_asInteger(threads);
    if (count == NA_INTEGER || count < 1 || count > 64)
        Rf_error("%s: the number of threads must be a whole number from 1 to 64.", routine);
    return count;
}

// classForest on genotypes of either kind and threads threads; args as .C() would take them
// without the matrices and the spare argument.
SEXP classForestCall(SEXP genotypes, SEXP pairs, SEXP args, SEXP threads, bool coded) {
    constexpr const char *kTypes = "IIIIIDDDIIIIIIIIIIIDI";
    void *p[21];
    SEXP out = PROTECT(copyArguments(args, kTypes, p, "classForest"));
    auto I = [&p](int k) { return static_cast<int *>(p[k]); };
    auto D = [&p](int k) { return static_cast<double *>(p[k]); };
    int *dims = I(0);
    if (XLENGTH(VECTOR_ELT(out, 0)) < 3 || dims[0] < 0 || dims[1] < 0 || dims[1] % 2 != 0 ||
        dims[2] < 0)
        Rf_error("classForest: invalid genotype dimensions.");
    const void *g = genotypeArgument(genotypes, dims[0], dims[2], coded, false, "the genotypes");
    const void *x = genotypeArgument(pairs, dims[1], dims[2], coded, true, "the X-linked pairs");
    const int threadCount = threadArgument(threads, "classForest");
    if (coded) {
        classForestCoded(static_cast<const unsigned char *>(g),
                         static_cast<const unsigned char *>(x), dims, *I(1), *I(2), *I(3),
                         *I(4), D(5), D(6), D(7), I(8), I(9), I(10), I(11), I(12), I(13), I(14),
                         I(15), I(16), *I(17), *I(18), D(19), *I(20), threadCount, true);
    } else {
        classForestDoubles(dims, writable(g), writable(x), *I(1), *I(2), *I(3), *I(4), D(5),
                           D(6), D(7), I(8), I(9), I(10), I(11), I(12), I(13), I(14), I(15),
                           I(16), *I(17), *I(18), D(19), *I(20), threadCount, true);
    }
    UNPROTECT(1);
    return out;
}

// regRF on threadCount threads; args as .C() would take them without the two predictor
// matrices (passed as they are: the call permutes and restores columns while it runs). The
// predictors are doubles, sample-major, or a raw matrix of genotype codes (samples in rows,
// read in place and never written).
SEXP regRFCall(SEXP predictors, SEXP testPredictors, SEXP args, SEXP threads) {
    constexpr const char *kTypes = "DIIIIIIIIIIIIIDDDDDIIIIDIDDIIIIDIDDDDII";
    void *p[39];
    SEXP out = PROTECT(copyArguments(args, kTypes, p, "regRF"));
    auto I = [&p](int k) { return static_cast<int *>(p[k]); };
    auto D = [&p](int k) { return static_cast<double *>(p[k]); };
    const int *dims = I(1);
    if (XLENGTH(VECTOR_ELT(out, 1)) < 2 || dims[0] < 0 || dims[1] < 0)
        Rf_error("regRF: invalid dimensions.");
    const int threadCount = Rf_asInteger(threads);
    if (threadCount == NA_INTEGER || threadCount < 1)
        Rf_error("regRF: the number of threads must be a positive whole number.");
    const double testCount = *I(29) ? *I(30) : 0;
    const bool coded = TYPEOF(predictors) == RAWSXP;
    const void *given = genotypeArgument(predictors, dims[0], dims[1], coded, false,
                                         coded ? "the genotypes" : "the predictors");
    const unsigned char *codes = coded ? static_cast<const unsigned char *>(given) : nullptr;
    double *x = coded ? nullptr : writable(given);
    double *testX = writable(
        genotypeArgument(testPredictors, testCount, dims[1], false, false, "the test predictors"));
    const int *heldOut = heldOutFlags(args, 39, dims[0], "regRF");
    double spare = 0.0;
    regRFThreaded(threadCount, codes, true, x, D(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9),
                  I(10), I(11), I(12), I(13), D(14), D(15), D(16), D(17), D(18), I(19), I(20),
                  I(21), I(22), D(23), I(24), D(25), D(26), I(27), I(28), I(29),
                  testX ? testX : &spare, I(30), D(31), I(32), D(33), D(34), D(35), D(36),
                  I(37), I(38), heldOut);
    UNPROTECT(1);
    return out;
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

// regForest on threads threads, from a raw matrix of genotype codes (samples in rows, read in
// place) or from sample-major doubles; args as .C() would take them without the predictor
// matrix.
SEXP quorvelRegForest(SEXP predictors, SEXP args, SEXP threads) {
    constexpr const char *kTypes = "DIIIIIIIDDIIIIIDIDII";
    void *p[20];
    SEXP out = PROTECT(copyArguments(args, kTypes, p, "regForest"));
    auto I = [&p](int k) { return static_cast<int *>(p[k]); };
    auto D = [&p](int k) { return static_cast<double *>(p[k]); };
    if (*I(1) < 0 || *I(2) < 0) Rf_error("regForest: invalid dimensions.");
    const int threadCount = threadArgument(threads, "regForest");
    const bool isCoded = TYPEOF(predictors) == RAWSXP;
    const void *given = genotypeArgument(predictors, isCoded ? *I(2) : *I(1),
                                         isCoded ? *I(1) : *I(2), isCoded, false,
                                         isCoded ? "the genotypes" : "the predictors");
    const GenotypeColumns coded{static_cast<const unsigned char *>(given), -1, nullptr};
    double spare = 0.0;
    regForestFrom(isCoded ? &coded : nullptr, isCoded ? &spare : writable(given), D(0), I(1),
                  I(2), I(3), I(4), I(5), I(6), I(7), D(8), D(9), I(10), I(11), I(12), I(13),
                  I(14), D(15), I(16), D(17), I(18), I(19), threadCount, true);
    UNPROTECT(1);
    return out;
}

SEXP quorvelRegRF(SEXP predictors, SEXP testPredictors, SEXP args, SEXP threads) {
    return regRFCall(predictors, testPredictors, args, threads);
}


// x (a matrix of integer, logical, double or raw values) as a raw matrix of genotype codes, or
// NULL when some value is not 0, 1 or 2. A raw matrix of codes is returned as it is.
SEXP quorvelGenotypeCodes(SEXP x) {
    const std::size_t count = static_cast<std::size_t>(XLENGTH(x));
    if (TYPEOF(x) == RAWSXP) return allCodes(RAW(x), count, false) ? x : R_NilValue;
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    if (!codes(x, RAW(out), count)) {
        UNPROTECT(1);
        return R_NilValue;
    }
    Rf_setAttrib(out, R_DimSymbol, Rf_getAttrib(x, R_DimSymbol));
    UNPROTECT(1);
    return out;
}

// Two allele-copy matrices of one shape as one raw matrix, a byte per sample and SNP (the first
// copy in bits 0-1, the second in bits 2-3), or NULL when some value is not 0, 1 or 2.
SEXP quorvelPackPairs(SEXP first, SEXP second) {
    const std::size_t count = static_cast<std::size_t>(XLENGTH(first));
    if (static_cast<std::size_t>(XLENGTH(second)) != count)
        Rf_error("the two allele-copy matrices differ in size.");
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    SEXP other = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    const bool ok = codes(first, RAW(out), count) && codes(second, RAW(other), count);
    if (ok) {
        Rbyte *packed = RAW(out);
        const Rbyte *high = RAW(other);
        for (std::size_t i = 0; i < count; ++i)
            packed[i] = static_cast<Rbyte>(packed[i] | (high[i] << 2));
    }
    UNPROTECT(2);
    return ok ? out : R_NilValue;
}

SEXP quorvelClassRFCoded(SEXP genotypes, SEXP pairs, SEXP testGenotypes, SEXP testPairs,
                         SEXP args, SEXP labels) {
    return classRFCall(genotypes, pairs, testGenotypes, testPairs, args, labels, true);
}

SEXP quorvelClassRF(SEXP autoMatrix, SEXP pairMatrix, SEXP testAutoMatrix,
                    SEXP testPairMatrix, SEXP args, SEXP labels) {
    return classRFCall(autoMatrix, pairMatrix, testAutoMatrix, testPairMatrix, args, labels,
                       false);
}

SEXP quorvelClassForestCoded(SEXP genotypes, SEXP pairs, SEXP args, SEXP threads) {
    return classForestCall(genotypes, pairs, args, threads, true);
}

SEXP quorvelClassForest(SEXP autoMatrix, SEXP pairMatrix, SEXP args, SEXP threads) {
    return classForestCall(autoMatrix, pairMatrix, args, threads, false);
}

}  // extern "C"
