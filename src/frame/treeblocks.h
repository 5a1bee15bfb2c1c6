// Stored trees run over blocks of samples: a compact record per node, a chunk of trees at a
// time, each block of samples taken through every tree of the chunk before the next block (not
// exported). Prediction in both families runs this way, on one thread or several.
#ifndef QUORVEL_FRAME_TREEBLOCKS_H
#define QUORVEL_FRAME_TREEBLOCKS_H

#include <cstddef>

#include "frame/frame.h"

// One node of a stored tree as the run reads it: var >= 0 a numeric split on variable var
// (0-based; left when the value is <= value, and a missing value, not-a-number, left when
// categories is 1: its stored side), var <= -2 a categorical split on variable -var - 2 (left
// when the category's bit is set in categories), var == -1 terminal. Children are 0-based
// slots.
struct RunNode {
    double value;
    int var;
    int left, right;
    unsigned int categories;
};

// The records of one stored tree's nodeCount slots: nodeState[k] == terminalState marks a
// terminal node; child(k, left) gives the 1-based child of slot k. A numeric split is one on a
// variable with catCount 1; any other split sends a value left by the bit set in its splitValue
// (bits at or above maxCategories ignored, none without categories), as buildCategoryFlags.
// missingGoes (nullptr, or per slot 1 where a numeric split sends missing values left).
template <class Child>
void packTree(RunNode *out, int nodeCount, const int *nodeState, int terminalState,
              const int *splitVar, const double *splitValue, const int *catCount,
              int maxCategories, Child child, const int *missingGoes = nullptr) {
    for (int k = 0; k < nodeCount; ++k) {
        RunNode &r = out[k];
        r.value = splitValue[k];
        r.left = r.right = 0;
        r.categories = 0;
        // an empty slot (state 0) is never reached and its split variable never read
        if (nodeState[k] == terminalState || nodeState[k] == 0) {
            r.var = -1;
            continue;
        }
        const int m = splitVar[k] - 1;
        r.left = child(k, true) - 1;
        r.right = child(k, false) - 1;
        if (catCount[m] == 1) {
            r.var = m;
            r.categories = missingGoes && missingGoes[k] == 1 ? 1u : 0u;
            continue;
        }
        r.var = -m - 2;
        if (maxCategories > 1 && catCount[m] > 1) {
            unsigned int set = bitSetFromDouble(splitValue[k]);
            if (maxCategories < 32) set &= (1u << maxCategories) - 1u;
            r.categories = set;
        }
    }
}

// The terminal slot a sample reaches from the root; value(m) is its value of variable m. The
// same comparisons as terminalSlot: a numeric value <= its threshold goes left (not-a-number
// right), a category c in 1..maxCategories left when bit c - 1 is set.
template <class Value>
inline int runDown(const RunNode *tree, Value value, int maxCategories) {
    int k = 0;
    for (;;) {
        const RunNode &r = tree[k];
        if (r.var == -1) return k;
        bool left;
        if (r.var >= 0) {
            const double v = value(r.var);
            left = v <= r.value || (r.categories != 0 && v != v);
        } else {
            const double v = value(-r.var - 2);
            left = false;
            if (v >= 1.0 && v < maxCategories + 1.0) {
                const int c = static_cast<int>(v) - 1;
                left = c < 32 && ((r.categories >> c) & 1u) != 0;
            }
        }
        k = left ? r.left : r.right;
    }
}

// Samples per block: a block's values of every variable a tree reads stay in cache while the
// chunk's trees run over it. Few samples on several threads take smaller blocks, one or more
// per thread.
constexpr int kRunBlock = 128, kRunSmallestBlock = 16;
inline int runBlockSize(int sampleCount, int threadCount) {
    if (threadCount <= 1) return kRunBlock;
    const int share = (sampleCount + threadCount - 1) / threadCount;
    return share < kRunSmallestBlock ? kRunSmallestBlock : share < kRunBlock ? share : kRunBlock;
}
// Bounds of one chunk of trees: at most this many trees, nodes (records) and coins.
constexpr int kRunChunkTrees = 64;
constexpr std::size_t kRunChunkNodes = std::size_t{1} << 20;
constexpr std::size_t kRunChunkCoins = std::size_t{1} << 23;

// The trees first..end-1 of one chunk, starting at first: as many as the bounds allow, and at
// least one.
inline int chunkEnd(int first, int ntree, const int *nodeCount, int sampleCount) {
    std::size_t nodes = 0;
    int end = first;
    while (end < ntree && end - first < kRunChunkTrees) {
        const std::size_t more = nodeCount[end] > 0 ? static_cast<std::size_t>(nodeCount[end]) : 0;
        const std::size_t coins = cellCount(end - first + 1, sampleCount);
        if (end > first && (nodes + more > kRunChunkNodes || coins > kRunChunkCoins)) break;
        nodes += more;
        ++end;
    }
    return end;
}

// Record slots a chunk may need: the bound, or the largest tree when that is larger.
inline std::size_t chunkNodeCapacity(int ntree, const int *nodeCount) {
    std::size_t most = kRunChunkNodes;
    for (int t = 0; t < ntree; ++t)
        if (nodeCount[t] > 0 && static_cast<std::size_t>(nodeCount[t]) > most)
            most = static_cast<std::size_t>(nodeCount[t]);
    return most;
}

// Trees a chunk may hold.
inline int chunkTreeCapacity(int ntree, int sampleCount) {
    int most = ntree < kRunChunkTrees ? ntree : kRunChunkTrees;
    if (sampleCount > 0) {
        const std::size_t byCoins = kRunChunkCoins / static_cast<std::size_t>(sampleCount);
        if (byCoins < static_cast<std::size_t>(most)) most = byCoins > 0 ? static_cast<int>(byCoins) : 1;
    }
    return most > 0 ? most : 1;
}

// Adds one tree's co-occurrences to an n x n proximity count, rows from..to-1: for i in that
// range and every j > i in the same terminal node, entries (i, j) and (j, i). Rows taken by
// different threads write different entries.
inline void addProximityRows(double *proximity, const int *terminalNode, int n, int from,
                             int to) {
    for (int i = from; i < to && i < n - 1; ++i) {
        const int node = terminalNode[i];
        for (int j = i + 1; j < n; ++j)
            if (terminalNode[j] == node) {
                proximity[at(i, j, n)] += 1.0;
                proximity[at(j, i, n)] += 1.0;
            }
    }
}

#endif
