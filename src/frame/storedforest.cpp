// A stored forest read back: the category flags of its categorical splits, and the checks of
// a forest given to predict.
#include <cmath>
#include <cstddef>

#include "frame/frame.h"
#include "frame/host.h"
#include "frame/nodes.h"

// Reads a stored forest back and checks it before use. A categorical split keeps its category set
// as a whole number in a double; bitSetFromDouble recovers the low 32 bits, taking NaN and values
// too large for long long as the empty set, and buildCategoryFlags spreads them over one row of
// flags per node. checkStoredForest tests the indices a walk down a tree follows.
// buildCategoryFlags looks up splitVar without a check, so an unknown forest should pass
// checkStoredForest first.
unsigned int bitSetFromDouble(double value) {
    if (!(std::fabs(value) < 9.2e18)) return 0u;
    const long long whole = static_cast<long long>(value);
    return static_cast<unsigned int>(static_cast<unsigned long long>(whole) & 0xffffffffull);
}

// Gives null if no variable has several categories; a block allocated here, when into is null,
// belongs to the caller.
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
        if (nodeState[k] == terminalState || nodeState[k] == kEmptyNode || catCount[splitVar[k] - 1] <= 1)
            continue;
        unsigned int set = bitSetFromDouble(splitValue[k]);
        int *row = flags + static_cast<std::size_t>(k) * maxCategories;
        // Stops at the highest set bit: 5 writes 1, 0, 1 and leaves the rest of the row alone.
        for (int j = 0; set != 0 && j < maxCategories; ++j, set >>= 1) row[j] = set & 1u;
    }
    return flags;
}

void checkStoredForest(const StoredForest &f) {
    for (int t = 0; t < f.ntree; ++t) {
        const int count = f.nodeCount[t];
        if (count < 1 || count > f.nodeCapacity)
            hostFail("%s: tree %d has %d nodes, outside 1..%d (the node capacity).", f.routine,
                     t + 1, count, f.nodeCapacity);
        // Every tree takes nodeCapacity slots however few it uses, so tree t starts at t *
        // nodeCapacity.
        const std::size_t o = static_cast<std::size_t>(t) * f.nodeCapacity;
        const int *state = f.nodeState + o;
        if (state[0] == kEmptyNode) hostFail("%s: tree %d has an empty root node.", f.routine, t + 1);
        for (int k = 0; k < count; ++k) {
            if (state[k] == kTerminalNode) {
                if (f.leafClass && (f.leafClass[o + k] < 1 || f.leafClass[o + k] > f.classCount))
                    hostFail("%s: tree %d, node %d: terminal class %d outside 1..%d.", f.routine,
                             t + 1, k + 1, f.leafClass[o + k], f.classCount);
                continue;
            }
            // Empty slots inside the count are allowed, provided no split points to one.
            if (state[k] == kEmptyNode) continue;
            if (state[k] != f.splitState)
                hostFail("%s: tree %d, node %d: node state %d is not %d, -1 or 0.", f.routine,
                         t + 1, k + 1, state[k], f.splitState);
            if (f.splitVar[o + k] < 1 || f.splitVar[o + k] > f.varCount)
                hostFail("%s: tree %d, node %d: split variable %d outside 1..%d.", f.routine,
                         t + 1, k + 1, f.splitVar[o + k], f.varCount);
            const std::size_t slot = (o + k) * f.childStride;
            const int children[2] = {f.leftChild[slot], f.rightChild[slot]};
            // A child must come after its parent, within the count and not empty, so no path can
            // loop or leave the tree.
            for (int child : children)
                if (child <= k + 1 || child > count || state[child - 1] == 0)
                    hostFail("%s: tree %d, node %d: child node %d is not a node after it among "
                             "the tree's %d nodes.", f.routine, t + 1, k + 1, child, count);
        }
    }
}
