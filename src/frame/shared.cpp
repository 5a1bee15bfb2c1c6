// Array clearing, category bit sets, the by-address uniform draw, proximity counting and the
// out-of-bag permutation shared by every family.
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

static_assert(sizeof(int) == 4, "the interface assumes 32-bit int");
static_assert(sizeof(double) == 8, "the interface assumes 64-bit double");

extern "C" {

void zeroInt(int *x, int count) {
    if (count > 0) std::memset(x, 0, sizeof(int) * static_cast<std::size_t>(count));
}

void zeroDouble(double *x, int count) {
    if (count > 0) std::memset(x, 0, sizeof(double) * static_cast<std::size_t>(count));
}

void zerv_(int *x, int *count) {
    if (*count > 0) zeroInt(x, *count);
}

void zervr_(double *x, int *count) {
    if (*count > 0) zeroDouble(x, *count);
}

void zerm_(int *x, int *rows, int *cols) {
    if (*rows > 0 && *cols > 0)
        std::memset(x, 0, sizeof(int) * static_cast<std::size_t>(*rows) * *cols);
}

void zermd_(double *x, int *rows, int *cols) {
    if (*rows > 0 && *cols > 0)
        std::memset(x, 0, sizeof(double) * static_cast<std::size_t>(*rows) * *cols);
}

void zermr_(double *x, int *rows, int *cols) { zermd_(x, rows, cols); }

unsigned int pack(int count, int *flags) {
    unsigned int set = 0;
    for (int i = 0; i < count && i < 32; ++i)
        if (flags[i]) set |= 1u << i;
    return set;
}

void unpack(int count, unsigned int set, int *flags) {
    for (int i = 0; i < count; ++i) {
        flags[i] = static_cast<int>(set & 1u);
        set >>= 1;
    }
}

void unpack_(int *count, int *set, int *flags) {
    unpack(*count, static_cast<unsigned int>(*set), flags);
}

void rrand_(double *u) { *u = hostUniform(); }

void computeProximity(double *proximity, int oobOnlyProximity, int *terminalNode, int *inBag,
                      int *oobPairCount, int sampleCount) {
    const int n = sampleCount;
    if (n <= 0) return;
    if (!oobOnlyProximity) {
        for (int i = 0; i < n - 1; ++i) {
            const int node = terminalNode[i];
            for (int j = i + 1; j < n; ++j)
                if (terminalNode[j] == node) {
                    proximity[at(i, j, n)] += 1.0;
                    proximity[at(j, i, n)] += 1.0;
                }
        }
        return;
    }
    for (int i = 0; i < n - 1; ++i) {
        if (inBag[i] != 0) continue;
        const int node = terminalNode[i];
        for (int j = i + 1; j < n; ++j) {
            if (inBag[j] != 0) continue;
            ++oobPairCount[at(i, j, n)];
            ++oobPairCount[at(j, i, n)];
            if (terminalNode[j] == node) {
                proximity[at(i, j, n)] += 1.0;
                proximity[at(j, i, n)] += 1.0;
            }
        }
    }
}

void permuteOOB(int varIndex, double *x, int *inBag, int sampleCount, int varCount) {
    double *pool = hostHeap<double>(sampleCount > 0 ? sampleCount : 1);
    int m = 0;
    for (int i = 0; i < sampleCount; ++i)
        if (inBag[i] == 0) pool[m++] = x[at(varIndex, i, varCount)];
    // one draw per out-of-bag value, from the last position down to the first
    for (int last = m; last >= 1; --last) {
        const int k = static_cast<int>(hostUniform() * last);
        const double held = pool[last - 1];
        pool[last - 1] = pool[k];
        pool[k] = held;
    }
    int next = 0;
    for (int i = 0; i < sampleCount; ++i)
        if (inBag[i] == 0) x[at(varIndex, i, varCount)] = pool[next++];
    hostHeapFree(pool);
}

}  // extern "C"

unsigned int bitSetFromDouble(double value) {
    if (!(std::fabs(value) < 9.2e18)) return 0u;
    const long long whole = static_cast<long long>(value);
    return static_cast<unsigned int>(static_cast<unsigned long long>(whole) & 0xffffffffull);
}

int *buildCategoryFlags(int nodeCount, int maxCategories, const int *nodeState,
                        const double *splitValue, const int *splitVar, const int *catCount,
                        int terminalState) {
    if (maxCategories <= 1) return nullptr;
    const int slots = nodeCount > 0 ? nodeCount : 1;
    int *flags = hostHeap<int>(static_cast<std::size_t>(slots) * maxCategories);
    for (int k = 0; k < nodeCount; ++k) {
        if (nodeState[k] == terminalState || catCount[splitVar[k] - 1] <= 1) continue;
        unsigned int set = bitSetFromDouble(splitValue[k]);
        int *row = flags + static_cast<std::size_t>(k) * maxCategories;
        for (int j = 0; set != 0 && j < maxCategories; ++j, set >>= 1) row[j] = set & 1u;
    }
    return flags;
}

void checkGenotypeDims(const int *genotypeDims, const char *what) {
    if (genotypeDims[0] < 0 || genotypeDims[1] < 0)
        hostFail("%s: the autosomal and X-linked column counts must not be negative (got %d and %d).",
                 what, genotypeDims[0], genotypeDims[1]);
    if (genotypeDims[1] % 2 != 0)
        hostFail("%s: the X-linked matrix must hold two columns per SNP, but it has an odd number "
                 "of columns (%d).", what, genotypeDims[1]);
}

void assembleSamples(const double *autoMatrix, const double *pairMatrix, int autoCount,
                     int pairColumnCount, int sampleCount, double *assembled) {
    const int pairCount = pairColumnCount / 2;
    const int varCount = autoCount + pairCount;
    for (int i = 0; i < sampleCount; ++i) {
        double *row = assembled + at(0, i, varCount);
        if (autoCount > 0)
            std::memcpy(row, autoMatrix + at(0, i, autoCount), sizeof(double) * autoCount);
        // one coin per sample: the first decimal digit of u, even -> first member, odd -> second
        const int coin = static_cast<int>(hostUniform() * 10.0) % 2;
        if (pairCount == 0) continue;
        const double *pairs = pairMatrix + at(coin, i, pairColumnCount);
        for (int s = 0; s < pairCount; ++s) row[autoCount + s] = pairs[2 * s];
    }
}

void normaliseProximity(double *proximity, int n, double divisor) {
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double value = proximity[at(i, j, n)] / divisor;
            proximity[at(i, j, n)] = value;
            proximity[at(j, i, n)] = value;
        }
    for (int i = 0; i < n; ++i) proximity[at(i, i, n)] = 1.0;
}
