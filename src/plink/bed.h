// Decoding PLINK .bed genotype bytes (SNP-major, two bits per sample, first sample in the low
// bits): 00 homozygous A1, 01 missing, 10 heterozygous, 11 homozygous A2.
#ifndef QUORVEL_BED_H
#define QUORVEL_BED_H

#include <cstddef>

constexpr int kMissingGenotype = -1;

// Number of A1 alleles (2, 1, 0) of sample i, or kMissingGenotype.
inline int a1Count(const unsigned char *snpBytes, int i) {
    static constexpr int kCount[4] = {2, kMissingGenotype, 1, 0};
    return kCount[(snpBytes[i >> 2] >> ((i & 3) * 2)) & 3];
}

inline std::size_t bedBytesPerSnp(int sampleCount) {
    return (static_cast<std::size_t>(sampleCount) + 3) / 4;
}

// One autosomal SNP: A1 counts of the kept samples into out, missing as kMissingGenotype.
// Returns the number of missing genotypes.
int decodeAutosomal(const unsigned char *snpBytes, const int *keep, int keepCount, int *out);

// One X-linked SNP as two allele copies (1 = A1): males hemizygous (both copies equal, a
// heterozygous call is missing), females 0 -> (0, 0), 1 -> (1, 0), 2 -> (1, 1). male[k] tells
// the sex of kept sample k. Missing copies are kMissingGenotype. Returns the missing count.
int decodeXLinked(const unsigned char *snpBytes, const int *keep, const int *male, int keepCount,
                  int *copy1, int *copy2);

// Replaces missing genotypes by the most frequent genotype of the SNP (ties: fewer A1 alleles
// first). For X-linked SNPs the most frequent genotype is taken per sex. Returns false when a
// group to impute has no observed genotype.
bool imputeAutosomal(int *genotypes, int count);
bool imputeXLinked(int *copy1, int *copy2, const int *male, int count);

// One SNP of a .bed decoded through a per-SNP table from PLINK's four 2-bit codes to
// what the forests read, a byte per kept sample (keep: 0-based file samples): the A1 count
// (0, 1, 2), or kMissingCode. With impute the missing code's entry is the SNP's most frequent
// genotype among the kept samples (as imputeAutosomal). keep nullptr: the keepCount samples of
// the file in order, decoded a byte (four samples) at a time. Returns the missing count;
// *noCall is set when a missing call had no observed genotype to be imputed from.
constexpr unsigned char kMissingCode = 3;
int decodeAutosomalCodes(const unsigned char *snpBytes, const int *keep, int keepCount,
                         bool impute, unsigned char *out, bool *noCall);

// The four 2-bit codes of one SNP counted among the kept samples into tally[0..3] (keep
// nullptr: the keepCount samples of the file in order, a byte at a time).
void countCodes(const unsigned char *snpBytes, const int *keep, int keepCount, int *tally);

// One X-linked SNP as two allele-copy bytes per kept sample, by decodeXLinked's rules (males
// hemizygous, a heterozygous call of a male missing), one table per sex; with impute the
// missing entries take each sex's most frequent genotype (as imputeXLinked). Missing copies
// are kMissingCode. Returns the missing count and sets *noCall as above.
int decodeXLinkedCodes(const unsigned char *snpBytes, const int *keep, const int *male,
                       int keepCount, bool impute, unsigned char *copy1, unsigned char *copy2,
                       bool *noCall);

#endif
