// Helpers shared by the classification and regression families (not exported).
#ifndef QUORVEL_FRAME_H
#define QUORVEL_FRAME_H

#include <cstddef>

#include "frame/generator.h"
#include "frame/host.h"
#include "frame/nodes.h"

// Offset of element (row, col) of a matrix with leading dimension ld, in size_t arithmetic so
// that wide SNP matrices never overflow an int.
inline std::size_t at(int row, int col, int ld) {
    return static_cast<std::size_t>(col) * static_cast<std::size_t>(ld) +
           static_cast<std::size_t>(row);
}

// One draw of a sample in proportion to its weight: cumulative holds the running sums of the n
// weights (non-negative, the last positive); the sample whose interval holds u x the total.
inline int weightedDraw(const Generator &rng, const double *cumulative, int n) {
    const double target = rng.uniform() * cumulative[n - 1];
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (cumulative[mid] > target) hi = mid;
        else lo = mid + 1;
    }
    while (lo > 0 && cumulative[lo] == cumulative[lo - 1]) --lo;   // never a weight of 0
    return lo;
}

// Draws k of the m samples members[0..m) (0..m-1 when members is nullptr) without
// replacement, every draw in proportion to the weights of the samples not yet drawn. The
// weights come from the running sums cumulative over all samples (the weight of i is
// cumulative[i] - cumulative[i - 1]); a sample of weight 0 is never drawn, so k must not
// exceed the members of positive weight. One uniform per member, in member order: u gives the
// key -log(u) / w, and the k smallest keys win (an exponential race: the law of drawing one
// at a time in proportion to the weights left). picked gets the k winners in member order;
// key (m doubles) and rank (m ints) are scratch.
void weightedDrawsWithout(const Generator &rng, const double *cumulative, const int *members, int m, int k,
                          double *key, int *rank, int *picked);

// The members of positive weight (weights as weightedDrawsWithout reads them).
int positiveWeights(const double *cumulative, const int *members, int m);

// Shuffles the out-of-bag entries of a column (column[i * stride] for the n samples with
// inBag[i] == 0) among themselves: one draw per entry, from the last position down to the
// first, the pool (n entries) holding them meanwhile.
template <class T>
void permuteOutOfBag(const Generator &rng, T *column, std::size_t stride, const int *inBag, int n,
                     T *pool) {
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (inBag[i] == 0) pool[m++] = column[i * stride];
    for (int last = m; last >= 1; --last) {
        const int k = static_cast<int>(rng.uniform() * last);
        const T held = pool[last - 1];
        pool[last - 1] = pool[k];
        pool[k] = held;
    }
    int next = 0;
    for (int i = 0; i < n; ++i)
        if (inBag[i] == 0) column[i * stride] = pool[next++];
}

// Shuffles the first count entries of pool (size entries) in from the whole pool, a draw each:
// pool[0..count) is then a draw without replacement, the law a full shuffle of the pool gives
// any count of its places, for count draws in place of size. The pool stays a permutation.
inline void drawDonors(const Generator &rng, int *pool, int size, int count) {
    for (int j = 0; j < count; ++j) {
        const int k = j + static_cast<int>(rng.uniform() * (size - j));
        const int d = pool[k];
        pool[k] = pool[j];
        pool[j] = d;
    }
}

// Product of two counts as an array size, in size_t arithmetic.
inline std::size_t cellCount(long long a, long long b) {
    return a > 0 && b > 0 ? static_cast<std::size_t>(a) * static_cast<std::size_t>(b) : 0;
}

// Progress lines of long runs: "  12 s, about 4 min 05 s left" after done of total steps
// when elapsed (seconds since the first step began) is 2 or more, nothing otherwise.
void printDuration(double seconds);
void printTimeLeft(double elapsed, int done, int total);

// Clear count elements (nothing when count is 0).
void clearInts(int *x, std::size_t count);
void clearDoubles(double *x, std::size_t count);

// Asks the processor to start loading the cache line of p; no effect where unsupported.
inline void prefetch(const void *p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void) p;
#endif
}

// A bit set stored in a forest's splitValue: truncate to a 64-bit integer, keep the low 32 bits.
// Values that cannot hold a stored set (not finite, beyond 64 bits) read as the empty set.
unsigned int bitSetFromDouble(double value);

// Category flags of every categorical split node of one tree: entry (c - 1) + k * maxCategories
// is 1 when category c goes left at slot k. Only the slots below nodeCount that are neither
// terminal nor empty (state 0) are read. Returns a heap block (caller releases it with
// hostHeapFree), or nullptr when maxCategories <= 1. Bits at or above maxCategories are ignored.
// With into (nodeCount x maxCategories entries, a worker's scratch) the flags are written
// there and into is returned: nothing is taken from the host.
int *buildCategoryFlags(int nodeCount, int maxCategories, const int *nodeState,
                        const double *splitValue, const int *splitVar, const int *catCount,
                        int terminalState, int *into = nullptr);
inline void releaseCategoryFlags(int *flags, const int *into) {
    if (flags && flags != into) hostHeapFree(flags);
}

// True when the categorical value goes left: its code is 1..maxCategories and flagged at slot k.
inline bool categoryGoesLeft(const int *flags, int maxCategories, int k, double value) {
    if (flags == nullptr || !(value >= 1.0 && value < maxCategories + 1.0)) return false;
    const int c = static_cast<int>(value);
    return flags[(c - 1) + static_cast<std::size_t>(k) * maxCategories] != 0;
}

// A stored forest as prediction reads it. Children of node k (0-based slot) are
// leftChild[k * childStride] and rightChild[k * childStride], 1-based node numbers.
struct StoredForest {
    const char *routine;   // names the caller in error messages
    int ntree, nodeCapacity, varCount;
    const int *nodeCount, *nodeState, *splitVar;
    const int *leftChild, *rightChild;
    int childStride;
    int splitState;        // the state code of a split node (terminal -1, empty 0)
    const int *leafClass;  // checked against 1..classCount when given
    int classCount;
};

// Rejects a forest that would make prediction read outside its arrays or never reach a
// terminal node: every tree needs 1..nodeCapacity nodes and a root in use; its nodes have the
// split, terminal or empty state; split nodes have variables 1..varCount and children numbered
// above their parent, within the tree and in use; terminal classes lie in 1..classCount.
// Raises the host's error, so call it before taking any heap block.
void checkStoredForest(const StoredForest &forest);

// Predictor values of a set of samples, value (m, i) of variable m of sample i (both 0-based).
// SampleValues is one varCount x n matrix; PairedValues keeps the autosomal values in their
// own autoCount x n matrix and the assembled X-linked members in an xCount x n one (variable
// autoCount + s is X-linked SNP s), so that the autosomal values need no copy.
struct SampleValues {
    double *x;
    int varCount;
    double &operator()(int m, int i) const { return x[at(m, i, varCount)]; }
};

struct PairedValues {
    double *autos;
    int autoCount;
    double *xs;
    int xCount;
    double &operator()(int m, int i) const {
        return m < autoCount ? autos[at(m, i, autoCount)] : xs[at(m - autoCount, i, xCount)];
    }
};

// The coin of one sample for its X-linked pairs: the first decimal digit of one draw, even
// picks the first member, odd the second.
inline int drawCoin(const Generator &rng) { return static_cast<int>(rng.uniform() * 10.0) % 2; }

// Terminal slot (0-based) that a sample reaches from slot start (the root by default); value(m)
// is its value of variable m. A numeric value <= its threshold goes left (not-a-number goes
// right, or left where missingGoes, when given, holds 1: a missing call's stored side), a
// categorical one by the flag table. child(k, left) gives the 1-based child of slot k.
template <class Value, class Child>
inline int terminalSlot(Value value, const int *nodeState, const int *splitVar,
                        const double *splitValue, const int *catCount, const int *flags,
                        int maxCategories, Child child, int start = 0,
                        const int *missingGoes = nullptr) {
    int k = start;
    while (nodeState[k] != kTerminalNode) {
        const int m = splitVar[k] - 1;
        const double v = value(m);
        const bool left = catCount[m] == 1
                              ? v <= splitValue[k] || (missingGoes && v != v && missingGoes[k] == 1)
                              : categoryGoesLeft(flags, maxCategories, k, v);
        k = child(k, left) - 1;
    }
    return k;
}

// Divides the upper triangle of an n x n proximity matrix by divisor, mirrors it below the
// diagonal and sets the diagonal to 1.
void normaliseProximity(double *proximity, int n, double divisor);

// Proximities of a training driver: the training samples 0..trainCount-1 (optionally only
// pairs out of bag together, counted in oobPairCount) and, with a test set, the test block
// testProximity (testCount x (testCount + trainCount): test-test columns, then one column per
// training sample).
struct ProximityRecord {
    double *proximity;
    bool oobOnly;
    int *oobPairCount;     // trainCount x trainCount, with oobOnly
    int trainCount;
    double *testProximity; // nullptr without a test set
    int testCount;
};

// Adds one tree: terminal nodes of the training and test samples, inBag of the training ones.
void addTreeProximity(const ProximityRecord &record, int *terminalNode, int *inBag,
                      const int *testTerminalNode);

// Turns the counts into proximities after ntree trees: each training pair divided by the trees
// in which both were out of bag (at least 1) or by ntree, test entries by ntree; diagonals 1.
void finishProximity(const ProximityRecord &record, int ntree);

#endif
