// Array clearing, category bit sets, the by-address uniform draw, proximity counting and the
// out-of-bag permutation shared by every family.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

// Gathers the helpers that work on plain arrays: clearing, packing category sets into 32 bits,
// counting and scaling proximities, checking a stored forest, assembling samples, printing run
// times and drawing by weight. The extern "C" routines take pointers and int counts, some of them
// every argument by address, and mostly wrap the C++ ones. Category sets travel as doubles in
// splitValue and come back through bitSetFromDouble and buildCategoryFlags. For proximities,
// addTreeProximity runs once per tree and finishProximity once after the last. The code relies on
// 32-bit int and 64-bit double, hence the checks here.
static_assert(sizeof(int) == 4, "the interface assumes 32-bit int");
static_assert(sizeof(double) == 8, "the interface assumes 64-bit double");

void clearInts(int *x, std::size_t count) {
    if (count > 0) std::memset(x, 0, sizeof(int) * count);
}

void clearDoubles(double *x, std::size_t count) {
    if (count > 0) std::memset(x, 0, sizeof(double) * count);
}

extern "C" {

// The count is tested while still signed: a negative one cast to size_t would become a huge
// length.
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

// Both dimensions are tested, as two negative ones would have a positive product; the cast comes
// before the multiplication, so the size is not computed in int.
void zerm_(int *x, int *rows, int *cols) {
    if (*rows > 0 && *cols > 0)
        std::memset(x, 0, sizeof(int) * static_cast<std::size_t>(*rows) * *cols);
}

void zermd_(double *x, int *rows, int *cols) {
    if (*rows > 0 && *cols > 0)
        std::memset(x, 0, sizeof(double) * static_cast<std::size_t>(*rows) * *cols);
}

void zermr_(double *x, int *rows, int *cols) { zermd_(x, rows, cols); }

// Flag i becomes bit i, so flags 1, 0, 1 give 5. Flags past the 32nd are ignored, because a shift
// by 32 or more is undefined for a 32-bit value.
unsigned int pack(int count, int *flags) {
    unsigned int set = 0;
    for (int i = 0; i < count && i < 32; ++i)
        if (flags[i]) set |= 1u << i;
    return set;
}

// The inverse of pack: the lowest bit goes to flags[0], so 5 with a count of 4 gives 1, 0, 1, 0.
// Shifting one place at a time keeps counts above 32 valid; the extra flags are 0.
void unpack(int count, unsigned int set, int *flags) {
    for (int i = 0; i < count; ++i) {
        flags[i] = static_cast<int>(set & 1u);
        set >>= 1;
    }
}

// The set arrives as a signed int, negative when bit 31 is set; the cast keeps the bits, so -1
// unpacks to 32 ones.
void unpack_(int *count, int *set, int *flags) {
    unpack(*count, static_cast<unsigned int>(*set), flags);
}

void rrand_(double *u) { *u = hostUniform(); }

// Adds one tree's counts to the matrix without clearing it. Each pair i < j is visited once and
// written to both halves; the diagonal is left for the normalising step. inBag and oobPairCount
// are read only in out-of-bag mode.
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
            // Counts the trees that left both samples out, shared node or not; finishProximity
            // divides by this.
            ++oobPairCount[at(i, j, n)];
            ++oobPairCount[at(j, i, n)];
            if (terminalNode[j] == node) {
                proximity[at(i, j, n)] += 1.0;
                proximity[at(j, i, n)] += 1.0;
            }
        }
    }
}

// varIndex is 0-based and x holds the variables of one sample side by side, so the variable's
// values lie varCount apart. The pool is working space for this call and is freed before
// returning.
void permuteOOB(int varIndex, double *x, int *inBag, int sampleCount, int varCount) {
    double *pool = hostHeap<double>(sampleCount > 0 ? sampleCount : 1);
    permuteOutOfBag(Generator{}, x + varIndex, static_cast<std::size_t>(varCount), inBag, sampleCount, pool);
    hostHeapFree(pool);
}

}  // extern "C"

unsigned int bitSetFromDouble(double value) {
    // Written as a negated comparison so that NaN fails it too. The limit lies just below 2^63,
    // which keeps the conversion to long long defined.
    if (!(std::fabs(value) < 9.2e18)) return 0u;
    const long long whole = static_cast<long long>(value);
    // Keeps the low 32 bits, so a set stored as a negative number comes back whole: -1.0 gives all
    // 32 bits.
    return static_cast<unsigned int>(static_cast<unsigned long long>(whole) & 0xffffffffull);
}

// Returns one row of maxCategories flags per node slot, or null when no variable has more than one
// category. The result is into when that is given, otherwise a heap block the caller must release.
int *buildCategoryFlags(int nodeCount, int maxCategories, const int *nodeState,
                        const double *splitValue, const int *splitVar, const int *catCount,
                        int terminalState, int *into) {
    if (maxCategories <= 1) return nullptr;
    const int slots = nodeCount > 0 ? nodeCount : 1;
    const std::size_t cells = static_cast<std::size_t>(slots) * maxCategories;
    int *flags = into ? into : hostHeap<int>(cells);
    if (into) clearInts(into, cells);
    for (int k = 0; k < nodeCount; ++k) {
        // terminal and empty slots split nothing (their split variables are never read)
        if (nodeState[k] == terminalState || nodeState[k] == 0 || catCount[splitVar[k] - 1] <= 1)
            continue;
        // Bit j becomes row[j]: a split value of 6.0 sets row[1] and row[2]. The loop ends once no
        // bits remain, so the cells after the highest set bit are not written; that is why a
        // reused block is cleared first.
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
    // assembleSamples halves this count to get the number of pairs, so an odd one would leave a
    // column without a partner.
    if (genotypeDims[1] % 2 != 0)
        hostFail("%s: the X-linked matrix must hold two columns per SNP, but it has an odd number "
                 "of columns (%d).", what, genotypeDims[1]);
}

void assembleSamples(const Generator &rng, const double *autoMatrix, const double *pairMatrix,
                     int autoCount, int pairColumnCount, int sampleCount, double *assembled,
                     unsigned char *coins) {
    const int pairCount = pairColumnCount / 2;
    const int varCount = autoCount + pairCount;
    for (int i = 0; i < sampleCount; ++i) {
        double *row = assembled + at(0, i, varCount);
        if (autoCount > 0)
            std::memcpy(row, autoMatrix + at(0, i, autoCount), sizeof(double) * autoCount);
        // Drawing even when there are no pairs keeps the number of draws the same, so the random
        // stream does not depend on pairCount.
        const int coin = drawCoin(rng);   // one per sample, with or without pairs
        if (coins) coins[i] = static_cast<unsigned char>(coin);
        if (pairCount == 0) continue;
        // The coin shifts the start, and steps of 2 then take the same side of every pair: with 4
        // columns, a coin of 0 reads columns 0 and 2, a coin of 1 reads 1 and 3.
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

void addTreeProximity(const ProximityRecord &record, int *terminalNode, int *inBag,
                      const int *testTerminalNode) {
    computeProximity(record.proximity, record.oobOnly ? 1 : 0, terminalNode, inBag,
                     record.oobPairCount, record.trainCount);
    if (record.testProximity == nullptr) return;
    const int testCount = record.testCount;
    // Test samples have no bag, so mode 0 counts all their pairs.
    computeProximity(record.testProximity, 0, const_cast<int *>(testTerminalNode), inBag,
                     record.oobPairCount, testCount);
    // The test matrix has testCount rows; its first testCount columns are the test samples, and
    // training sample k is column testCount + k. This block has no mirrored half.
    for (int n = 0; n < testCount; ++n)
        for (int k = 0; k < record.trainCount; ++k)
            if (terminalNode[k] == testTerminalNode[n])
                record.testProximity[at(n, testCount + k, testCount)] += 1.0;
}

void finishProximity(const ProximityRecord &record, int ntree) {
    const int n = record.trainCount;
    const double trees = static_cast<double>(ntree);
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j) {
            double d = trees;
            if (record.oobOnly) {
                const int pairs = record.oobPairCount[at(i, j, n)];
                // A pair that was never out of bag together has proximity 0, and dividing by 1
                // leaves it there instead of producing NaN.
                d = pairs > 0 ? pairs : 1;
            }
            const double value = record.proximity[at(i, j, n)] / d;
            record.proximity[at(i, j, n)] = value;
            record.proximity[at(j, i, n)] = value;
        }
    for (int i = 0; i < n; ++i) record.proximity[at(i, i, n)] = 1.0;
    if (record.testProximity == nullptr) return;
    const int testCount = record.testCount;
    const std::size_t cells = static_cast<std::size_t>(testCount) * (testCount + n);
    for (std::size_t e = 0; e < cells; ++e) record.testProximity[e] /= trees;
    for (int i = 0; i < testCount; ++i) record.testProximity[at(i, i, testCount)] = 1.0;
}

// Checks all that a walk down the trees depends on, stopping at node granularity so the message
// can name the tree and node, both 1-based. Slots past a tree's node count are not looked at.
void checkStoredForest(const StoredForest &f) {
    for (int t = 0; t < f.ntree; ++t) {
        const int count = f.nodeCount[t];
        if (count < 1 || count > f.nodeCapacity)
            hostFail("%s: tree %d has %d nodes, outside 1..%d (the node capacity).", f.routine,
                     t + 1, count, f.nodeCapacity);
        const std::size_t o = static_cast<std::size_t>(t) * f.nodeCapacity;
        const int *state = f.nodeState + o;
        if (state[0] == 0) hostFail("%s: tree %d has an empty root node.", f.routine, t + 1);
        for (int k = 0; k < count; ++k) {
            if (state[k] == -1) {
                if (f.leafClass && (f.leafClass[o + k] < 1 || f.leafClass[o + k] > f.classCount))
                    hostFail("%s: tree %d, node %d: terminal class %d outside 1..%d.", f.routine,
                             t + 1, k + 1, f.leafClass[o + k], f.classCount);
                continue;
            }
            if (state[k] == 0) continue;
            if (state[k] != f.splitState)
                hostFail("%s: tree %d, node %d: node state %d is not %d, -1 or 0.", f.routine,
                         t + 1, k + 1, state[k], f.splitState);
            if (f.splitVar[o + k] < 1 || f.splitVar[o + k] > f.varCount)
                hostFail("%s: tree %d, node %d: split variable %d outside 1..%d.", f.routine,
                         t + 1, k + 1, f.splitVar[o + k], f.varCount);
            // With childStride 1 the children are two separate arrays; with 2 they can alternate
            // in one block, the two pointers starting one entry apart.
            const std::size_t slot = (o + k) * f.childStride;
            const int children[2] = {f.leftChild[slot], f.rightChild[slot]};
            // Children are 1-based and slot k is node k + 1, so each child must have a higher
            // number than its parent. A walk therefore moves forward at every step and must end:
            // in a tree of 7 nodes, node 3 may point to 4..7.
            for (int child : children)
                if (child <= k + 1 || child > count || state[child - 1] == 0)
                    hostFail("%s: tree %d, node %d: child node %d is not a node after it among "
                             "the tree's %d nodes.", f.routine, t + 1, k + 1, child, count);
        }
    }
}

// "12 s", "4 min 05 s", "2 h 03 min"
void printDuration(double seconds) {
    // Rounded before the unit is chosen, so 59.6 prints as "1 min 00 s" and not as "60 s".
    const long s = static_cast<long>(seconds + 0.5);
    if (s < 60) hostPrintf("%ld s", s);
    else if (s < 3600) hostPrintf("%ld min %02ld s", s / 60, s % 60);
    else hostPrintf("%ld h %02ld min", s / 3600, (s % 3600) / 60);
}

void printTimeLeft(double elapsed, int done, int total) {
    if (!(elapsed >= 2.0)) return;   // long runs only
    hostPrintf("  ");
    printDuration(elapsed);
    if (done < total) {
        hostPrintf(", about ");
        // Assumes the remaining steps take the mean time so far: 30 s for 100 of 500 gives 0.3 *
        // 400 = 120 s, "2 min 00 s". done must be above 0 here.
        printDuration(elapsed / done * (total - done));
        hostPrintf(" left");
    }
}

namespace {

// Recovers one weight from the running totals: totals 2, 2, 5 stand for weights 2, 0, 3.
double weightOf(const double *cumulative, int i) {
    return i > 0 ? cumulative[i] - cumulative[i - 1] : cumulative[0];
}

}  // namespace

// With null members the indices are 0..m-1. The count tells how many draws without replacement can
// land on a positive weight.
int positiveWeights(const double *cumulative, const int *members, int m) {
    int count = 0;
    for (int j = 0; j < m; ++j) count += weightOf(cumulative, members ? members[j] : j) > 0.0;
    return count;
}

// Draws k of m members without replacement, with chances following the weights, by giving each a
// random key and keeping the k smallest. k must not exceed m; key and rank need room for m
// entries, picked for k.
void weightedDrawsWithout(const Generator &rng, const double *cumulative, const int *members,
                          int m, int k, double *key, int *rank, int *picked) {
    if (k <= 0) return;
    for (int j = 0; j < m; ++j) {
        const double w = weightOf(cumulative, members ? members[j] : j);
        // Drawn for zero weights too, so a call with k > 0 always uses m draws.
        const double u = rng.uniform();
        // An exponential time with rate w, so heavier members tend to come first: u = 0.5 gives
        // 0.693 for weight 1 and 0.347 for weight 2. Infinity puts zero weights last, picked only
        // when the positive ones run out.
        key[j] = w > 0.0 ? -std::log(u) / w : std::numeric_limits<double>::infinity();
        rank[j] = j;
    }
    // the k smallest keys, equal keys by position (a strict order, so one answer)
    const auto before = [key](int a, int b) { return key[a] < key[b] || (key[a] == key[b] && a < b); };
    // Moves the k smallest to the front without ordering the rest, so the sort below handles k
    // entries instead of m.
    if (k < m) std::nth_element(rank, rank + (k - 1), rank + m, before);
    std::sort(rank, rank + k);
    for (int d = 0; d < k; ++d) picked[d] = members ? members[rank[d]] : rank[d];
}
