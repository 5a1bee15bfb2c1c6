// Helpers shared by the classification and regression families (not exported).
#ifndef QUORVEL_FRAME_H
#define QUORVEL_FRAME_H

#include <cstddef>

// Offset of element (row, col) of a matrix with leading dimension ld, in size_t arithmetic so
// that wide SNP matrices never overflow an int.
inline std::size_t at(int row, int col, int ld) {
    return static_cast<std::size_t>(col) * static_cast<std::size_t>(ld) +
           static_cast<std::size_t>(row);
}

// A bit set stored in a forest's splitValue: truncate to a 64-bit integer, keep the low 32 bits.
// Values that cannot hold a stored set (not finite, beyond 64 bits) read as the empty set.
unsigned int bitSetFromDouble(double value);

// Category flags of every categorical split node of one tree: entry (c - 1) + k * maxCategories
// is 1 when category c goes left at slot k. Returns a heap block (caller releases it with
// hostHeapFree), or nullptr when maxCategories <= 1. Bits at or above maxCategories are ignored.
int *buildCategoryFlags(int nodeCount, int maxCategories, const int *nodeState,
                        const double *splitValue, const int *splitVar, const int *catCount,
                        int terminalState);

// True when the categorical value goes left: its code is 1..maxCategories and flagged at slot k.
inline bool categoryGoesLeft(const int *flags, int maxCategories, int k, double value) {
    if (flags == nullptr || !(value >= 1.0 && value < maxCategories + 1.0)) return false;
    const int c = static_cast<int>(value);
    return flags[(c - 1) + static_cast<std::size_t>(k) * maxCategories] != 0;
}

// SNP genotype record: autoCount, pairColumnCount (two columns per X-linked SNP), samples.
// Raises an error for negative counts or an odd pairColumnCount (call before any heap block).
void checkGenotypeDims(const int *genotypeDims, const char *what);

// One assembly pass over sampleCount samples: each sample's autosomal values, then one member
// of each X-linked pair chosen by a coin drawn for the sample (one draw per sample, in order).
void assembleSamples(const double *autoMatrix, const double *pairMatrix, int autoCount,
                     int pairColumnCount, int sampleCount, double *assembled);

// Divides the upper triangle of an n x n proximity matrix by divisor, mirrors it below the
// diagonal and sets the diagonal to 1.
void normaliseProximity(double *proximity, int n, double divisor);

#endif
