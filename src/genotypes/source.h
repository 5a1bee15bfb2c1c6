// The genotype source: where the predictors of a set of samples lie and how a value is read
// from them, for every reader of genotypes in both families (not exported).
#ifndef QUORVEL_GENOTYPES_SOURCE_H
#define QUORVEL_GENOTYPES_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "frame/frame.h"
#include "frame/host.h"
#include "genotypes/codes.h"

// Covariates beside the SNP columns of a column store: count columns of n values each
// (column-major, as R's matrix), covariate c being autosomal variable at[c] (0-based,
// ascending); the other autosomal variables are the SNP columns, in their order.
struct Covariates {
    const double *values = nullptr;
    const int *at = nullptr;
    int count = 0;
};

// The copy of an X-linked pair that a sample's coin picks (coin 0: the first, 1: the second),
// for the pairs' layouts. Packed a byte per sample, the first copy in bits 0-1 and the
// second in bits 2-3; as doubles, two rows per X-linked SNP s (pairColumnCount rows per
// sample, sample-major); as the doubles' codes, two columns of n codes per X-linked SNP s
// (the first copy's, then the second's). pickedCopies is pickedCopy of eight bytes at once,
// mask holding 0xff in each byte whose coin is 1 (first ^ ((first ^ second) & mask): no
// branch).
inline int pickedCopy(unsigned char pair, int coin) { return (pair >> (2 * coin)) & 3; }
inline std::uint64_t pickedCopies(std::uint64_t pairs, std::uint64_t mask) {
    constexpr std::uint64_t kLow = 0x0303030303030303ull;
    const std::uint64_t first = pairs & kLow, second = (pairs >> 2) & kLow;
    return first ^ ((first ^ second) & mask);
}
inline double pickedCopy(const double *pairValues, int pairColumnCount, int s, int i, int coin) {
    return pairValues[at(coin + 2 * s, i, pairColumnCount)];
}
// (a choice between the two columns rather than a column indexed by the coin: over a SNP's
// samples the indexed load took about 1.7 times as long)
inline unsigned char pickedCopy(const unsigned char *pairCodes, int n, int s, int i, int coin) {
    const unsigned char *first = pairCodes + at(0, 2 * s, n), *second = first + n;
    return coin ? second[i] : first[i];
}

// How the genotypes of a source are held.
// - Doubles: values, sample-major (autoCount per sample), the pairs as doubles; the .C() path.
// - Bytes: a column of n genotype codes per autosomal SNP (R's raw matrix, samples in rows),
//   with a column store's covariates beside them.
// - Packed: the autosomal SNPs packed four codes a byte (packedCode's layout), a column each,
//   in sample order, read through each SNP's table when there is one (BedColumns::table).
// - Bed: the autosomal SNPs read in place from a mapped PLINK .bed (BedColumns: PLINK's codes
//   through each SNP's table, the samples through the view's row index).
// The X-linked pairs of a code kind are packed a byte per sample (n per SNP).
enum class GenotypeKind : unsigned char { Doubles, Bytes, Packed, Bed };

// The code of SNP m of sample i in packed columns of kind K (Packed or Bed).
template <GenotypeKind K> inline int packedCodeOf(const BedColumns &packed, int m, int i) {
    if constexpr (K == GenotypeKind::Bed) {
        return packed.code(m, i);
    } else {
        const int c = packedCode(packed.snp[m], i);
        return packed.table ? packed.table[4 * m + c] : c;
    }
}

// A set of n samples as every reader sees it: autosomal variables 0..autoCount-1 (SNPs and a
// column store's covariates), then pairCount X-linked SNPs read through the sample's coin
// (classification; the regression family has none). With Packed or Bed the first
// packed->count autosomal variables are the packed columns; the autosomal variables after
// them are byte columns in codes (n each), which with Bytes hold every autosomal SNP. A code
// kind may stand a byte column in for one variable (replacedVar: replacement, n codes; a
// permuted copy). What the glue fills: kind, n, autoCount, pairCount and the members its kind
// reads (see the builders below).
struct GenotypeSource {
    GenotypeKind kind = GenotypeKind::Doubles;
    int n = 0, autoCount = 0, pairCount = 0;
    const double *autos = nullptr;        // Doubles: autoCount x n
    const double *pairValues = nullptr;   // Doubles: 2 pairCount x n
    const unsigned char *codes = nullptr;   // code kinds: the byte columns
    const unsigned char *pairs = nullptr;   // code kinds: pairCount x n bytes, SNP-major
    const BedColumns *packed = nullptr;     // Packed, Bed: the packed columns
    Covariates covariates = {};             // Bytes: a column store's
    // Bytes: the SNP columns already packed four a byte ((n + 3) / 4 bytes a column, in their
    // order: prepared once for all blocks of a forest), read in place; or none
    const unsigned char *prepared = nullptr;
    int replacedVar = -1;
    const unsigned char *replacement = nullptr;

    bool coded() const { return kind != GenotypeKind::Doubles; }
    int packedCount() const { return packed ? packed->count : 0; }
    // Of a code kind without covariates: the byte column of autosomal SNP m (n codes), or
    // nullptr for a packed column; the code of SNP m of sample i, whichever holds it (for
    // passes over whole columns: the hot loops read a column of their kind, a byte column or
    // a TabledColumn).
    const unsigned char *byteColumn(int m) const {
        const int first = packedCount();
        return m < first ? nullptr : codes + static_cast<std::size_t>(m - first) * n;
    }
    int code(int m, int i) const {
        if (m >= packedCount()) return byteColumn(m)[i];
        return kind == GenotypeKind::Bed ? packedCodeOf<GenotypeKind::Bed>(*packed, m, i)
                                         : packedCodeOf<GenotypeKind::Packed>(*packed, m, i);
    }
    // with Bed: the file sample of each sample, or nullptr (the file's samples in order)
    const int *fileRows() const { return kind == GenotypeKind::Bed ? packed->row : nullptr; }
    // Of a code kind without covariates: the n codes of autosomal SNP m, its byte column
    // itself or its packed column's decoded into scratch (n bytes).
    const unsigned char *columnCodes(int m, unsigned char *scratch) const {
        if (const unsigned char *column = byteColumn(m)) return column;
        for (int i = 0; i < n; ++i) scratch[i] = static_cast<unsigned char>(code(m, i));
        return scratch;
    }
    // between trees: a mapped .bed changed since it was mapped is the host's error here
    void checkMapped() const {
        if (kind == GenotypeKind::Bed && packed->check) packed->check(packed->checkContext);
    }
};

// One packed SNP column through its table (a .bed SNP: the allele counts of PLINK's codes):
// entry r is row r's code, read as packedCode reads it.
struct TabledColumn {
    const unsigned char *packed, *table;
    int operator[](int r) const { return table[packedCode(packed, r)]; }
};

inline GenotypeSource doubleSource(const double *autos, int autoCount, const double *pairValues,
                                   int pairColumnCount, int n) {
    GenotypeSource s;
    s.n = n;
    s.autoCount = autoCount;
    s.pairCount = pairColumnCount / 2;
    s.autos = autos;
    s.pairValues = pairValues;
    return s;
}
inline GenotypeSource byteSource(const unsigned char *codes, int autoCount,
                                 const unsigned char *pairs, int pairCount, int n,
                                 const Covariates &covariates = {}) {
    GenotypeSource s;
    s.kind = GenotypeKind::Bytes;
    s.n = n;
    s.autoCount = autoCount;
    s.pairCount = pairCount;
    s.codes = codes;
    s.pairs = pairs;
    s.covariates = covariates;
    return s;
}
// packed->count SNPs from the packed columns (a .bed's with bed), the other autosomal variables
// from others.
inline GenotypeSource packedSource(const BedColumns &packed, bool bed, const unsigned char *others,
                                   int autoCount, const unsigned char *pairs, int pairCount) {
    GenotypeSource s = byteSource(others, autoCount, pairs, pairCount, packed.samples);
    s.kind = bed ? GenotypeKind::Bed : GenotypeKind::Packed;
    s.packed = &packed;
    return s;
}

// The values of a source of kind K as the trees read them: value(m, i, coin) of variable m
// (0-based) of sample i, an X-linked SNP taking the copy coin picks; autosomal(m, i) for an
// autosomal variable. A copy of the pointers, read in a hot loop (no call through a pointer).
// kCovariates false: a code kind's source that holds no covariates, whose byte columns are
// read with no test beside the code's own (so that a reader's test of a value for missing
// folds into codeValue's).
template <GenotypeKind K, bool kCovariates = true> struct SourceValues {
    const double *autos, *pairValues;
    const unsigned char *codes, *pairs;
    // with covariates: per autosomal variable, a covariate's values or nullptr (a SNP, at
    // byte column snpColumn[m]); none without
    const double *const *value;
    const int *snpColumn;
    BedColumns packed;
    int n, autoCount, pairColumnCount;

    double autosomal(int m, int i) const {
        if constexpr (K == GenotypeKind::Doubles) {
            return autos[at(m, i, autoCount)];
        } else {
            constexpr bool kPacked = K == GenotypeKind::Packed || K == GenotypeKind::Bed;
            if constexpr (kPacked)
                if (m < packed.count) return codeValue(packedCodeOf<K>(packed, m, i));
            if (!kCovariates || !value)
                return codeValue(codes[at(i, kPacked ? m - packed.count : m, n)]);
            if (const double *v = value[m]) return v[i];
            return codeValue(codes[at(i, snpColumn[m], n)]);
        }
    }
    double pair(int s, int i, int coin) const {
        if constexpr (K == GenotypeKind::Doubles) return pickedCopy(pairValues, pairColumnCount, s, i, coin);
        else return codeValue(pickedCopy(pairs[at(i, s, n)], coin));
    }
    double operator()(int m, int i, int coin) const {
        return m < autoCount ? autosomal(m, i) : pair(m - autoCount, i, coin);
    }
};

// The column store as the classification training's trees read it: a table entry per variable,
// which the training rewrites (a permuted variable's copy, the synthetic samples' copies of
// every column) and which holds the X-linked codes the tree's coins assembled for the split
// search (SourceValues would pick them again at every read). A SNP variable is a column of
// genotype codes (allele counts 0, 1, 2), one byte per sample, and value (m, i) is
// column[m][i]; a covariate is a column of its values (value[m] set: value (m, i) is
// value[m][i]; a factor's values are its category codes 1..k). Grown from a .bed in place,
// the SNPs 0..bed->count-1 have no byte column (column[m] nullptr, unless a permuted copy
// stands in for it) and are read from bed (row nullptr: a column per variable in sample
// order).
struct CodedValues {
    const unsigned char *const *column;
    const double *const *value;
    // with shadows (frame/shadows.h): variable m >= shadowFrom reads its column (the entry of
    // m, the same as its column's) at sample shadowOrder[i]
    const int *shadowOrder = nullptr;
    int shadowFrom = 0;
    const BedColumns *bed = nullptr;
    double operator()(int m, int i) const {
        int base = m;
        if (shadowOrder && m >= shadowFrom) {
            i = shadowOrder[i];
            base = m - shadowFrom;
        }
        const double *v = value[m];
        if (v) return v[i];
        const unsigned char *c = column[m];
        return codeValue(c ? c[i] : packedCodeOf<GenotypeKind::Bed>(*bed, base, i));
    }
};

// The reader of a source of kind K; its covariates' tables are taken from the host (call it
// on the calling thread, before any worker runs).
template <GenotypeKind K, bool kCovariates = true>
SourceValues<K, kCovariates> sourceValues(const GenotypeSource &s) {
    SourceValues<K, kCovariates> r{s.autos, s.pairValues, s.codes, s.pairs, nullptr, nullptr,
                      s.packed ? *s.packed : BedColumns{}, s.n, s.autoCount, 2 * s.pairCount};
    const Covariates &cov = s.covariates;
    if (!kCovariates || cov.count == 0) return r;
    const double **value = hostTransient<const double *>(s.autoCount);
    int *snpColumn = hostTransient<int>(s.autoCount);
    for (int v = 0, snp = 0, c = 0; v < s.autoCount; ++v) {
        if (c < cov.count && cov.at[c] == v)
            value[v] = cov.values + static_cast<std::size_t>(c++) * s.n;
        else
            snpColumn[v] = snp++;
    }
    r.value = value;
    r.snpColumn = snpColumn;
    return r;
}

// The values of a code kind's source with variable replacedVar read from replacement.
template <class Values> struct ReplacedValues {
    Values values;
    const unsigned char *replacement;
    int replacedVar;
    double autosomal(int m, int i) const {
        return m == replacedVar ? codeValue(replacement[i]) : values.autosomal(m, i);
    }
    double operator()(int m, int i, int coin) const {
        return m == replacedVar ? codeValue(replacement[i]) : values(m, i, coin);
    }
};

template <GenotypeKind K, class Body> void withValuesOf(const GenotypeSource &s, Body &body) {
    if constexpr (K == GenotypeKind::Bytes)
        if (s.covariates.count == 0 && s.replacedVar < 0) {   // R's raw matrix alone
            body(sourceValues<K, false>(s));
            return;
        }
    const SourceValues<K> values = sourceValues<K>(s);
    if constexpr (K != GenotypeKind::Doubles)
        if (s.replacedVar >= 0) {
            body(ReplacedValues<SourceValues<K>>{values, s.replacement, s.replacedVar});
            return;
        }
    body(values);
}

// The one place a source's kind is decided: body(values) with the source's values
// (SourceValues, or ReplacedValues with a replaced variable), so that what body runs is
// compiled for the kind.
template <class Body> void withSourceValues(const GenotypeSource &s, Body body) {
    switch (s.kind) {
    case GenotypeKind::Doubles: withValuesOf<GenotypeKind::Doubles>(s, body); return;
    case GenotypeKind::Bytes: withValuesOf<GenotypeKind::Bytes>(s, body); return;
    case GenotypeKind::Packed: withValuesOf<GenotypeKind::Packed>(s, body); return;
    case GenotypeKind::Bed: withValuesOf<GenotypeKind::Bed>(s, body); return;
    }
}

#endif
