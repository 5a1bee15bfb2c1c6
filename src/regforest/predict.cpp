// Running samples down stored regression trees, and the prediction entry point.
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

namespace {

constexpr int kSplit = -3, kTerminal = -1, kEmpty = 0;

// Rejects a stored forest that would make prediction read outside its arrays or never reach a
// terminal node (see the classification check; the states here are -3, -1 and 0).
void checkRegForest(int ntree, int nodeCapacity, int varCount, const int *nodeCount,
                    const int *nodeState, const int *leftChild, const int *rightChild,
                    const int *splitVar) {
    for (int t = 0; t < ntree; ++t) {
        const int count = nodeCount[t];
        if (count < 1 || count > nodeCapacity)
            hostFail("regForest: tree %d has %d nodes, outside 1..%d (the node capacity).",
                     t + 1, count, nodeCapacity);
        const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
        const int *state = nodeState + o;
        if (state[0] == kEmpty) hostFail("regForest: tree %d has an empty root node.", t + 1);
        for (int k = 0; k < count; ++k) {
            if (state[k] == kTerminal || state[k] == kEmpty) continue;
            if (state[k] != kSplit)
                hostFail("regForest: tree %d, node %d: node state %d is not -3, -1 or 0.",
                         t + 1, k + 1, state[k]);
            if (splitVar[o + k] < 1 || splitVar[o + k] > varCount)
                hostFail("regForest: tree %d, node %d: split variable %d outside 1..%d.", t + 1,
                         k + 1, splitVar[o + k], varCount);
            const int children[2] = {leftChild[o + k], rightChild[o + k]};
            for (int child : children)
                if (child <= k + 1 || child > count || state[child - 1] == kEmpty)
                    hostFail("regForest: tree %d, node %d: child node %d is not a node after it "
                             "among the tree's %d nodes.", t + 1, k + 1, child, count);
        }
    }
}

}  // namespace

extern "C" {

void predictRegTree(double *x, int n, int varCount, int *leftChild, int *rightChild,
                    int *nodeState, double *prediction, double *splitValue, double *leafValue,
                    int *splitVar, int nodeCount, int *catCount, int maxCategories,
                    int *terminalNode) {
    int *flags = buildCategoryFlags(nodeCount, maxCategories, nodeState, splitValue, splitVar,
                                    catCount, kTerminal);
    for (int i = 0; i < n; ++i) {
        const double *sample = x + at(0, i, varCount);
        int k = 0;
        while (nodeState[k] != kTerminal) {
            const int m = splitVar[k] - 1;
            const double v = sample[m];
            const bool left = catCount[m] == 1 ? splitValue[k] >= v
                                               : categoryGoesLeft(flags, maxCategories, k, v);
            k = (left ? leftChild[k] : rightChild[k]) - 1;
        }
        prediction[i] = leafValue[k];
        terminalNode[i] = k + 1;
    }
    if (flags) hostHeapFree(flags);
}

void regForest(double *predictorMatrix, double *meanPrediction, int *pVarCount,
               int *pSampleCount, int *pNtree, int *leftChild, int *rightChild, int *nodeState,
               int *pNodeCapacity, double *splitValue, double *leafValue, int *splitVar,
               int *nodeCount, int *catCount, int *pMaxCategories, int *keepTreePrediction,
               double *perTreePrediction, int *withProximity, double *proximity,
               int *keepTerminalNodes, int *terminalNode) {
    const int varCount = *pVarCount, sampleCount = *pSampleCount, ntree = *pNtree;
    const int nodeCapacity = *pNodeCapacity, maxCategories = *pMaxCategories;
    checkRegForest(ntree, nodeCapacity, varCount, nodeCount, nodeState, leftChild, rightChild,
                   splitVar);

    double *treePrediction = hostTransient<double>(sampleCount > 0 ? sampleCount : 1);
    zeroInt(terminalNode, *keepTerminalNodes ? sampleCount * ntree : sampleCount);
    if (*withProximity) zeroDouble(proximity, sampleCount * sampleCount);
    if (*keepTreePrediction) zeroDouble(perTreePrediction, sampleCount * ntree);

    int *nodeColumn = terminalNode;
    for (int t = 0; t < ntree; ++t) {
        const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
        zeroDouble(treePrediction, sampleCount);
        predictRegTree(predictorMatrix, sampleCount, varCount, leftChild + o, rightChild + o,
                       nodeState + o, treePrediction, splitValue + o, leafValue + o,
                       splitVar + o, nodeCount[t], catCount, maxCategories, nodeColumn);
        for (int i = 0; i < sampleCount; ++i) meanPrediction[i] += treePrediction[i];
        if (*keepTreePrediction)
            for (int i = 0; i < sampleCount; ++i)
                perTreePrediction[at(i, t, sampleCount)] = treePrediction[i];
        if (*withProximity)
            computeProximity(proximity, 0, nodeColumn, nullptr, nullptr, sampleCount);
        if (*keepTerminalNodes) nodeColumn += sampleCount;
    }
    for (int i = 0; i < sampleCount; ++i) meanPrediction[i] /= static_cast<double>(ntree);
    if (*withProximity) normaliseProximity(proximity, sampleCount, static_cast<double>(ntree));
}

}  // extern "C"
