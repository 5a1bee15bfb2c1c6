// Genotype codes: the byte per value that both families read for columns of few distinct
// values (SNP allele counts, allele copies), the same codes packed four a byte, and their
// checks (not exported).
#ifndef QUORVEL_GENOTYPES_CODES_H
#define QUORVEL_GENOTYPES_CODES_H

#include <cmath>
#include <cstddef>
#include <limits>

// Columns of few distinct values, held as codes: code c of variable m stands for its (c+1)-th
// smallest distinct value. The split search of such a column adds the node's case weights per
// code and class and visits the boundaries between the codes present, in ascending order: the
// same boundaries, in the same order, as the scan over the presorted row. It is taken only when
// every case weight is a whole number, so that every sum it forms is exact and equal to the
// scan's, whatever the order of the cases (DEVELOPING.md).
constexpr int kMaxCodes = 8;

// A missing genotype kept as missing (snpForest(missing = "learn")): the fourth 2-bit code of
// a SNP column (its codes 0, 1, 2 leave it spare, also packed four a byte), tallied beside the
// three genotypes; the trees read it as not-a-number (codeValue).
constexpr int kMissingCall = 3;
// Where a split node sends the missing calls of its variable (missingGoes, both families):
// kMissingLeft or kMissingRight, 0 for a slot that is no split.
constexpr int kMissingLeft = 1, kMissingRight = 2;
// The slots a counted column's tally holds: its codes and, with missing values kept, the slot
// of its missing cases (missingSlot): a SNP's missing code, or the code after a coded
// covariate's last (its values ranked 0..codeCount - 1).
constexpr int kCodeSlots = kMaxCodes + 1;
inline int missingSlot(int codeCount) {
    return codeCount <= kMissingCall ? kMissingCall : codeCount;
}
inline double codeValue(int code) {
    return code == kMissingCall ? std::numeric_limits<double>::quiet_NaN()
                                :  static_cast<double>(code);
}

// Codes of the numeric columns of a sample-major matrix (colCount columns, samples 0..n-1).
// Columns are taken in groups of groupSize that share one set of distinct values (the two
// members of an X-linked pair); a group g with use[g] set whose columns hold at most kMaxCodes
// distinct values (none of them not-a-number or a negative zero) is coded: column c gets
// codes[c * rowLength + i] = rank of sample i's value among the group's distinct values
// (0-based), and codeCounts[g] = their number. Other groups get codeCounts[g] = 0.
void codeColumns(const double *matrix, int colCount, int n, int groupSize,
                 const unsigned char *use, unsigned char *codes, std::size_t rowLength,
                 unsigned char *codeCounts);

// One column of values holding not-a-number, coded as codeColumns codes a column without it
// (ranks of its distinct values, at most kMaxCodes, no negative zero), its not-a-numbers given
// missingSlot(codeCount); *codeCount 0 where the column cannot be coded so.
void codeKeepingMissing(const double *values, int n, unsigned char *codes,
                        unsigned char *codeCount);

// rows[i * varCount + v] = columns[v * sampleCount + i] for the coded variables (codeCount[v]
// != 0), 0 for the others: the codes sample-major, a row per sample.
void transposeCodes(const unsigned char *columns, const unsigned char *codeCount, int varCount,
                    int sampleCount, unsigned char *rows);

// Code of case k (0-based) in a column of codes packed four a byte.
inline int packedCode(const unsigned char *column, int k) {
    return (column[k >> 2] >> (2 * (k & 3))) & 3;
}

// Packs count codes four a byte (the layout packedCode reads); false when some code is not
// 0, 1 or 2, or with missing not 0..3 (its low two bits are packed).
bool packCodes(const unsigned char *codes, std::size_t count, unsigned char *packed,
               bool missing = false);

// True when every byte is a genotype code 0..2 (packed: two codes 0..2 in bits 0-1 and 2-3
// of a byte, the X-linked pairs' layout); with missing the missing code 3 is one too.
bool allCodes(const unsigned char *bytes, std::size_t count, bool packed, bool missing = false);

// The genotype code of one matrix value, or -1 when the value is no allele count 0, 1, 2 (a
// negative zero is none).
inline int codeOf(int v) { return v >= 0 && v <= 2 ? v : -1; }
inline int codeOf(double v) {
    if (v == 0.0) return std::signbit(v) ? -1 : 0;
    return v == 1.0 ? 1 : v == 2.0 ? 2 : -1;
}

// Whether a matrix value is R's missing value (an integer's NA, a double's NA or NaN).
inline bool missingValue(int v) { return v == -2147483647 - 1; }
inline bool missingValue(double v) { return v != v; }

// The codes of count values into out; false (out partly written) when some value is no code.
// With missing, a missing value takes the missing code.
template <class T>
bool codeInto(const T *in, unsigned char *out, std::size_t count, bool missing = false) {
    for (std::size_t i = 0; i < count; ++i) {
        int c = codeOf(in[i]);
        if (c < 0 && missing && missingValue(in[i])) c = kMissingCall;
        if (c < 0) return false;
        out[i] = static_cast<unsigned char>(c);
    }
    return true;
}

// SNP columns read in place from a PLINK .bed (SNP-major, four samples a byte, the first in the
// low bits): the code of variable m for sample i is table[4 m + c], where c is the 2-bit code
// of file sample row[i] (row nullptr: file sample i) among the bytes at snp[m]. The table
// gives each of PLINK's codes the allele count the trees read (00: 2, 10: 1, 11: 0, and the
// missing code 01 the value it is imputed with). Variables count .. read elsewhere.
// Over a long call (growing) check, when set, is called with checkContext where the host may
// leave (between trees): it raises an error when the file no longer has the size it had when
// it was mapped.
struct BedColumns {
    const unsigned char *const *snp;   // per variable, the first byte of its SNP
    const unsigned char *table;        // four entries per variable
    const int *row;                    // per sample, its sample in the file, or nullptr
    int count;                         // the variables read from the .bed: 0..count-1
    int samples;                       // the samples read (row's entries)
    void (*check)(const void *) = nullptr;
    const void *checkContext = nullptr;
    int code(int m, int i) const {
        const int r = row ? row[i] : i;
        return table[4 * m + ((snp[m][r >> 2] >> (2 * (r & 3))) & 3)];
    }
};

// The 2-bit codes of file samples row[0..count-1] of one .bed SNP (snp: its first byte),
// packed four a byte in that order (the layout packedCode reads; the codes stay PLINK's).
void gatherBedCodes(const unsigned char *snp, const int *row, int count, unsigned char *packed);

#endif
