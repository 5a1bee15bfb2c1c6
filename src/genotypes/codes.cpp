// Codes of the columns of few distinct values (SNP allele counts, allele copies), which the
// split searches count or sort as bytes, their packing and their checks.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/host.h"
#include "genotypes/codes.h"
#include "genotypes/transpose.h"

namespace {

// Marks a group in codeCounts as given up while codeColumns works; real counts stop at kMaxCodes,
// so it can't be mistaken for one, and it is turned into 0 before the return.
constexpr unsigned char kNotCoded = 255;
constexpr int kBlock = 64;   // samples per pass over the columns: their rows stay in cache

}  // namespace

// Two passes: the first gathers the distinct values, the second writes ranks. Each early return
// leaves *codeCount at 0 with codes untouched.
void codeKeepingMissing(const double *values, int n, unsigned char *codes,
                        unsigned char *codeCount) {
    double set[kMaxCodes];
    int have = 0;
    *codeCount = 0;
    for (int i = 0; i < n; ++i) {
        const double x = values[i];
        if (x != x) continue;
        // Negative zero compares equal to 0.0, so the search below would merge the two.
        if (x == 0.0 && std::signbit(x)) return;
        int k = 0;
        while (k < have && set[k] != x) ++k;
        if (k < have) continue;
        if (have == kMaxCodes) return;
        set[have++] = x;
    }
    // No value but not-a-number, or no samples: nothing to rank.
    if (have == 0) return;
    // Lies beyond every rank: 2 distinct values give slot 3, 5 give slot 5.
    const unsigned char missing = static_cast<unsigned char>(missingSlot(have));
    for (int i = 0; i < n; ++i) {
        const double x = values[i];
        if (x != x) {
            codes[i] = missing;
            continue;
        }
        int rank = 0;
        // The rank is the number of smaller distinct values, so set may stay in order of meeting:
        // with 7, 2, 5 the value 7 gets 2.
        for (int l = 0; l < have; ++l) rank += set[l] < x;
        codes[i] = static_cast<unsigned char>(rank);
    }
    *codeCount = static_cast<unsigned char>(have);
}

void codeColumns(const double *matrix, int colCount, int n, int groupSize,
                 const unsigned char *use, unsigned char *codes, std::size_t rowLength,
                 unsigned char *codeCounts) {
    const int groups = colCount / groupSize;
    if (groups <= 0) return;
    double *distinct = hostHeap<double>(static_cast<std::size_t>(groups) * kMaxCodes);
    unsigned char *count = codeCounts;
    // The caller's codeCounts doubles as working state: the distinct values met so far, or
    // kNotCoded.
    for (int g = 0; g < groups; ++g) count[g] = use[g] ? 0 : kNotCoded;

    // codes in the order the values are first met, block of samples by block of samples
    for (int i0 = 0; i0 < n; i0 += kBlock) {
        const int i1 = i0 + kBlock < n ? i0 + kBlock : n;
        for (int c = 0; c < colCount; ++c) {
            const int g = c / groupSize;
            // The breaks below leave just one column's block; this test then skips the group's
            // other columns and later blocks. Codes already written for it stay behind and mean
            // nothing once its count is 0.
            if (count[g] == kNotCoded) continue;
            double *set = distinct + static_cast<std::size_t>(g) * kMaxCodes;
            unsigned char *out = codes + static_cast<std::size_t>(c) * rowLength;
            for (int i = i0; i < i1; ++i) {
                const double x = matrix[static_cast<std::size_t>(i) * colCount + c];
                // a negative zero equals zero but is another value: such columns stay sorted
                if (x == 0.0 && std::signbit(x)) {
                    count[g] = kNotCoded;
                    break;
                }
                const int have = count[g];
                int k = 0;
                while (k < have && set[k] != x) ++k;
                if (k == have) {
                    // Not-a-number equals nothing in set, so it always arrives here as a new
                    // value.
                    if (have == kMaxCodes || x != x) {
                        count[g] = kNotCoded;
                        break;
                    }
                    set[k] = x;
                    count[g] = static_cast<unsigned char>(have + 1);
                }
                out[i] = static_cast<unsigned char>(k);
            }
        }
    }

    // codes by ascending value
    for (int g = 0; g < groups; ++g) {
        if (count[g] == kNotCoded) {
            count[g] = 0;
            continue;
        }
        const int have = count[g];
        const double *set = distinct + static_cast<std::size_t>(g) * kMaxCodes;
        unsigned char rankOf[kMaxCodes];
        bool ordered = true;
        for (int k = 0; k < have; ++k) {
            int rank = 0;
            // Values met as 2, 0, 1 give rankOf 2, 0, 1; met in ascending order, the codes are
            // ranks already and the rewrite is skipped.
            for (int l = 0; l < have; ++l) rank += set[l] < set[k];
            rankOf[k] = static_cast<unsigned char>(rank);
            ordered = ordered && rank == k;
        }
        if (ordered) continue;
        for (int c = g * groupSize; c < (g + 1) * groupSize; ++c) {
            unsigned char *out = codes + static_cast<std::size_t>(c) * rowLength;
            // Each cell of a group still coded was written above with a code below have, so the
            // lookup stays within the filled part of rankOf.
            for (int i = 0; i < n; ++i) out[i] = rankOf[out[i]];
        }
    }
    hostHeapFree(distinct);
}

void transposeCodes(const unsigned char *columns, const unsigned char *codeCount, int varCount,
                    int sampleCount, unsigned char *rows) {
    if (sampleCount <= 0 || varCount <= 0) return;
    transposeTiles(columns, rows, static_cast<std::size_t>(sampleCount),
                   static_cast<std::size_t>(varCount),
                   [codeCount](unsigned char code, std::size_t v) {
                       // A column given up may hold leftover codes; its count of 0 replaces them.
                       return codeCount[v] != 0 ? code : static_cast<unsigned char>(0);
                   });
}

// The word steps rely on a little-endian load, with codes[i] in the lowest byte. Packing runs to
// the end even after a bad code, which only the result reports.
bool packCodes(const unsigned char *codes, std::size_t count, unsigned char *packed,
               bool missing) {
    // eight codes at a time: pairs into nibbles, nibbles into bytes, bytes into 16 bits
    constexpr std::uint64_t kHigh = 0xFCFCFCFCFCFCFCFCull;
    // Zero switches off the test for code 3, which is valid when missing calls are kept.
    const std::uint64_t ones = missing ? 0 : 0x0101010101010101ull;
    const unsigned most = missing ? 3u : 2u;
    std::uint64_t bad = 0;
    std::size_t i = 0, b = 0;
    for (; i + 8 <= count; i += 8, b += 2) {
        std::uint64_t w;
        std::memcpy(&w, codes + i, 8);
        bad |= (w & kHigh) | (w & (w >> 1) & ones);   // a byte above 2
        // Codes 1, 2, 0, 2 become nibbles 9 and 8, then the byte 0x89, the first code in its
        // lowest bits.
        w = (w | (w >> 6)) & 0x000F000F000F000Full;
        w = (w | (w >> 12)) & 0x000000FF000000FFull;
        w = (w | (w >> 24)) & 0xFFFFull;
        packed[b] = static_cast<unsigned char>(w & 0xFF);
        packed[b + 1] = static_cast<unsigned char>(w >> 8);
    }
    for (; i < count; ++i) {
        bad |= codes[i] > most;
        // The loop above stops at a multiple of 8, so each byte begun here is cleared first and
        // unused high bits end as 0.
        if (i % 4 == 0) packed[i / 4] = 0;
        packed[i / 4] = static_cast<unsigned char>(packed[i / 4] | ((codes[i] & 3) << (2 * (i % 4))));
    }
    return bad == 0;
}

bool allCodes(const unsigned char *bytes, std::size_t count, bool packed, bool missing) {
    // eight bytes at a time: a byte fails when a bit above its code(s) is set or (no missing
    // code) a code's two bits are
    const std::uint64_t ones = missing ? 0 : 0x0101010101010101ull;
    const std::uint64_t high = packed ? 0xF0F0F0F0F0F0F0F0ull : 0xFCFCFCFCFCFCFCFCull;
    std::uint64_t bad = 0;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        bad |= (w & high) | (w & (w >> 1) & ones);
        // The second code sits in bits 2-3: 0x0E holds codes 2 and 3 and fails here, though its
        // first code passes.
        if (packed) bad |= (w >> 2) & (w >> 3) & ones;
    }
    const unsigned most = missing ? 3u : 2u;
    // In the packed case the upper part is shifted without a mask, so a bit set in 4-7 also
    // exceeds most.
    for (; i < count; ++i)
        bad |= packed ? ((bytes[i] & 3u) > most) | ((bytes[i] >> 2) > most) : bytes[i] > most;
    return bad == 0;
}

// row must be given here, unlike in BedColumns; its entries may come in any order or repeat.
void gatherBedCodes(const unsigned char *snp, const int *row, int count, unsigned char *packed) {
    unsigned byte = 0;
    for (int i = 0; i < count; ++i) {
        const int r = row[i];
        // File sample 6 is read from bits 4-5 of snp[1]; as case 1 it lands in bits 2-3 of
        // packed[0].
        byte |= static_cast<unsigned>((snp[r >> 2] >> (2 * (r & 3))) & 3) << (2 * (i & 3));
        // The last byte is written even when partly filled, its spare bits 0; a count of 0 writes
        // nothing.
        if ((i & 3) == 3 || i == count - 1) {
            packed[i >> 2] = static_cast<unsigned char>(byte);
            byte = 0;
        }
    }
}
