// Running samples down stored regression trees, and the prediction entry point.
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

namespace {

constexpr int kSplit = -3, kTerminal = -1;

}  // namespace

extern "C" {

void predictRegTree(double *x, int n, int varCount, int *leftChild, int *rightChild,
                    int *nodeState, double *prediction, double *splitValue, double *leafValue,
                    int *splitVar, int nodeCount, int *catCount, int maxCategories,
                    int *terminalNode) {
    int *flags = buildCategoryFlags(nodeCount, maxCategories, nodeState, splitValue, splitVar,
                                    catCount, kTerminal);
    for (int i = 0; i < n; ++i) {
        const double *row = x + at(0, i, varCount);
        const int k = terminalSlot([row](int m) { return row[m]; }, nodeState, splitVar, splitValue,
                                   catCount, flags, maxCategories,
                                   [leftChild, rightChild](int slot, bool left) {
                                       return left ? leftChild[slot] : rightChild[slot];
                                   });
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
    checkStoredForest(StoredForest{"regForest", ntree, nodeCapacity, varCount, nodeCount,
                                   nodeState, splitVar, leftChild, rightChild, 1, kSplit,
                                   nullptr, 0});

    double *treePrediction = hostTransient<double>(sampleCount > 0 ? sampleCount : 1);
    clearInts(terminalNode, cellCount(sampleCount, *keepTerminalNodes ? ntree : 1));
    if (*withProximity) clearDoubles(proximity, cellCount(sampleCount, sampleCount));
    if (*keepTreePrediction) clearDoubles(perTreePrediction, cellCount(sampleCount, ntree));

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
