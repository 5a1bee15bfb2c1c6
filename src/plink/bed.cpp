// Decoding and imputing PLINK genotypes.
#include "plink/bed.h"

#include <cstddef>
#include <cstdint>

// Writes by position in keep, so out[k] belongs to file sample keep[k]. Missing calls stay as
// kMissingGenotype and are counted in the result; imputeAutosomal can fill them afterwards.
int decodeAutosomal(const unsigned char *snpBytes, const int *keep, int keepCount, int *out) {
    int missing = 0;
    for (int k = 0; k < keepCount; ++k) {
        out[k] = a1Count(snpBytes, keep[k]);
        missing += out[k] == kMissingGenotype;
    }
    return missing;
}

// Both copies of a sample go missing together, which imputeXLinked relies on when it tests copy1
// alone. male is indexed like keep's positions, not by file sample.
int decodeXLinked(const unsigned char *snpBytes, const int *keep, const int *male, int keepCount,
                  int *copy1, int *copy2) {
    int missing = 0;
    for (int k = 0; k < keepCount; ++k) {
        const int count = a1Count(snpBytes, keep[k]);
        // A male carries one X, so a heterozygous call of his cannot be right and is counted as
        // missing.
        if (count == kMissingGenotype || (male[k] && count == 1)) {
            copy1[k] = copy2[k] = kMissingGenotype;
            ++missing;
        } else if (male[k]) {
            // Only 0 or 2 reaches this branch, so the halves are whole: 2 gives copies 1 and 1, 0
            // gives 0 and 0.
            copy1[k] = copy2[k] = count / 2;
        } else {
            copy1[k] = count >= 1 ? 1 : 0;   // phase unknown: the A1 copy comes first
            copy2[k] = count == 2 ? 1 : 0;
        }
    }
    return missing;
}

namespace {

// Most frequent of genotype codes 0, 1, 2 among the observed ones (-1 if none).
int mode(const int tally[3]) {
    int best = -1;
    // The strict comparison keeps the smaller genotype on a tie: a tally of {5, 5, 2} gives 0.
    for (int g = 0; g < 3; ++g)
        if (tally[g] > 0 && (best < 0 || tally[g] > tally[best])) best = g;
    return best;
}

}  // namespace

// Returns false, with the genotypes untouched, only when every one of them is missing. Observed
// values index the tally, so they must be 0, 1 or 2.
bool imputeAutosomal(int *genotypes, int count) {
    int tally[3] = {0, 0, 0};
    bool anyMissing = false;
    for (int k = 0; k < count; ++k) {
        if (genotypes[k] == kMissingGenotype) anyMissing = true;
        else ++tally[genotypes[k]];
    }
    if (!anyMissing) return true;
    const int fill = mode(tally);
    if (fill < 0) return false;
    for (int k = 0; k < count; ++k)
        if (genotypes[k] == kMissingGenotype) genotypes[k] = fill;
    return true;
}

// Each sex is filled from its own tally, because decodeXLinked gives males only genotypes 0 and 2
// and a fill of 1 taken from females would split a male's two copies.
bool imputeXLinked(int *copy1, int *copy2, const int *male, int count) {
    int tally[2][3] = {{0, 0, 0}, {0, 0, 0}};
    bool missing[2] = {false, false};
    for (int k = 0; k < count; ++k) {
        const int sex = male[k] ? 1 : 0;
        if (copy1[k] == kMissingGenotype) missing[sex] = true;
        else ++tally[sex][copy1[k] + copy2[k]];
    }
    int fill[2];
    for (int sex = 0; sex < 2; ++sex) {
        fill[sex] = mode(tally[sex]);
        // A sex with no observed genotype matters only if it has something to fill; otherwise its
        // -1 is never read below. Returning here leaves both arrays as they were.
        if (missing[sex] && fill[sex] < 0) return false;
    }
    for (int k = 0; k < count; ++k) {
        if (copy1[k] != kMissingGenotype) continue;
        const int g = fill[male[k] ? 1 : 0];
        copy1[k] = g >= 1 ? 1 : 0;
        copy2[k] = g == 2 ? 1 : 0;
    }
    return true;
}

namespace {

// PLINK's 2-bit code of file sample i.
inline unsigned char bedCode(const unsigned char *snpBytes, int i) {
    // Four samples share a byte, the first in the lowest bits: sample 5 is in byte 1, bits 2 and
    // 3.
    return static_cast<unsigned char>((snpBytes[i >> 2] >> ((i & 3) * 2)) & 3);
}

// The genotype (A1 count) of each 2-bit code: 00 two, 01 missing, 10 one, 11 none.
constexpr int kCodeCount[4] = {2, kMissingGenotype, 1, 0};

// Most frequent genotype of a tally by 2-bit code (ties: fewer A1 alleles), -1 when none.
int codeMode(const int *codeTally, bool maleX) {
    // Reorders the tally from 2-bit codes to A1 counts and drops code 1, the missing one. A tally
    // of {3, 4, 9, 5} becomes {5, 9, 3}, mode 1; for males on X the heterozygotes are left out,
    // {5, 0, 3}, mode 0.
    int byCount[3] = {codeTally[3], maleX ? 0 : codeTally[2], codeTally[0]};
    return mode(byCount);
}

}  // namespace

namespace {

// The four 2-bit codes' counts in one .bed byte, in 16-bit lanes (code c in bits 16c..16c+15).
constexpr std::uint64_t codeCounts(unsigned byte) {
    // Byte 0xE4 holds codes 0, 1, 2 and 3 and puts 1 in each lane; byte 0x00 puts 4 in lane 0.
    std::uint64_t lanes = 0;
    for (int k = 0; k < 4; ++k) lanes += std::uint64_t{1} << (16 * ((byte >> (2 * k)) & 3));
    return lanes;
}

struct ByteCounts {
    std::uint64_t of[256];
};

constexpr ByteCounts byteCounts() {
    ByteCounts t{};
    for (unsigned b = 0; b < 256; ++b) t.of[b] = codeCounts(b);
    return t;
}

constexpr ByteCounts kByteCounts = byteCounts();

// Every sample of the file in order: the codes counted a byte at a time, then each byte
// decoded into its four samples' bytes through a table built from the SNP's table.
void decodeInOrder(const unsigned char *snpBytes, int count, int *tally,
                   const unsigned char *table, unsigned char *out, bool countOnly) {
    // Only whole bytes go through the tables. With count 10, two bytes cover samples 0 to 7, and
    // samples 8 and 9 are read singly so the last byte's unused positions are not counted.
    const int full = count / 4;
    if (countOnly) {
        // The lanes are emptied into tally after each block, since 16,384 bytes of one code would
        // reach 65,536 and carry into the next code's lane.
        for (int start = 0; start < full; start += 8192) {
            // 8,192 bytes add at most 32,768 to a lane
            std::uint64_t lanes = 0;
            const int end = full - start < 8192 ? full : start + 8192;
            for (int j = start; j < end; ++j) lanes += kByteCounts.of[snpBytes[j]];
            for (int c = 0; c < 4; ++c) tally[c] += static_cast<int>((lanes >> (16 * c)) & 0xffff);
        }
        for (int i = 4 * full; i < count; ++i) ++tally[bedCode(snpBytes, i)];
        return;
    }
    std::uint32_t quad[256];
    for (unsigned b = 0; b < 256; ++b)
        quad[b] = static_cast<std::uint32_t>(table[b & 3]) |
                  static_cast<std::uint32_t>(table[(b >> 2) & 3]) << 8 |
                  static_cast<std::uint32_t>(table[(b >> 4) & 3]) << 16 |
                  static_cast<std::uint32_t>(table[b >> 6]) << 24;
    for (int j = 0; j < full; ++j) {
        // little-endian order: the first sample of the byte in the lowest output byte
        const std::uint32_t v = quad[snpBytes[j]];
        unsigned char *o = out + 4 * static_cast<std::size_t>(j);
        o[0] = static_cast<unsigned char>(v);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v >> 16);
        o[3] = static_cast<unsigned char>(v >> 24);
    }
    for (int i = 4 * full; i < count; ++i) out[i] = table[bedCode(snpBytes, i)];
}

}  // namespace

// Two passes: the first tallies the 2-bit codes, the second maps them through a table whose
// missing entry may have become the mode. A null keep means the file's first keepCount samples in
// order. The result counts missing calls even when they were filled.
int decodeAutosomalCodes(const unsigned char *snpBytes, const int *keep, int keepCount,
                         bool impute, unsigned char *out, bool *noCall) {
    int tally[4] = {0, 0, 0, 0};
    if (keep) {
        for (int k = 0; k < keepCount; ++k) {
            const unsigned char c = bedCode(snpBytes, keep[k]);
            // out holds the raw 2-bit codes until the second pass translates them in place.
            out[k] = c;
            ++tally[c];
        }
    } else {
        decodeInOrder(snpBytes, keepCount, tally, nullptr, out, true);
    }
    unsigned char table[4] = {2, kMissingCode, 1, 0};
    *noCall = false;
    if (impute && tally[1] > 0) {
        const int fill = codeMode(tally, false);
        // With nothing observed there is no mode, so the missing code stays in the output and
        // noCall tells the caller.
        if (fill < 0) *noCall = true;
        else table[1] = static_cast<unsigned char>(fill);
    }
    if (keep) {
        for (int k = 0; k < keepCount; ++k) out[k] = table[out[k]];
    } else {
        decodeInOrder(snpBytes, keepCount, tally, table, out, false);
    }
    return tally[1];
}

void countCodes(const unsigned char *snpBytes, const int *keep, int keepCount, int *tally) {
    for (int c = 0; c < 4; ++c) tally[c] = 0;
    if (keep) {
        for (int k = 0; k < keepCount; ++k) ++tally[bedCode(snpBytes, keep[k])];
    } else {
        decodeInOrder(snpBytes, keepCount, tally, nullptr, nullptr, true);
    }
}

// Works like decodeAutosomalCodes but with a tally and a table per sex, and keep must not be null
// here. noCall is set if either sex has missing calls and no observed one; the other sex is still
// filled.
int decodeXLinkedCodes(const unsigned char *snpBytes, const int *keep, const int *male,
                       int keepCount, bool impute, unsigned char *copy1, unsigned char *copy2,
                       bool *noCall) {
    int tally[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};   // [male][2-bit code]
    for (int k = 0; k < keepCount; ++k) {
        const unsigned char c = bedCode(snpBytes, keep[k]);
        copy1[k] = c;
        ++tally[male[k] ? 1 : 0][c];
    }
    // per sex and 2-bit code, the two copies (females: A1 first, phase being unknown)
    unsigned char first[2][4], second[2][4];
    int missing = 0;
    *noCall = false;
    for (int sex = 0; sex < 2; ++sex) {
        const bool isMale = sex == 1;
        int fill = kMissingGenotype;
        // Heterozygous males count as lost: a male tally of {4, 1, 2, 6} loses 3, and the fill is
        // 0, since 6 samples have no A1 against 4 with two.
        const int lost = tally[sex][1] + (isMale ? tally[sex][2] : 0);
        missing += lost;
        if (impute && lost > 0) {
            fill = codeMode(tally[sex], isMale);
            if (fill < 0) {
                *noCall = true;
                // Turns codeMode's -1 back into the missing marker that the table loop below tests
                // for.
                fill = kMissingGenotype;
            }
        }
        for (int c = 0; c < 4; ++c) {
            int g = kCodeCount[c];
            if (g == kMissingGenotype || (isMale && g == 1)) g = fill;
            first[sex][c] = g == kMissingGenotype ? kMissingCode : g >= 1 ? 1 : 0;
            second[sex][c] = g == kMissingGenotype ? kMissingCode : g == 2 ? 1 : 0;
        }
    }
    for (int k = 0; k < keepCount; ++k) {
        const int sex = male[k] ? 1 : 0;
        // The raw code must be read before copy1[k], which holds it, is overwritten.
        const unsigned char c = copy1[k];
        copy1[k] = first[sex][c];
        copy2[k] = second[sex][c];
    }
    return missing;
}
