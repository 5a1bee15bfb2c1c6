// Running samples down stored classification trees, and the prediction entry point.
#include "classforest/votes.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

namespace {

constexpr int kSplit = 1, kTerminal = -1, kEmpty = 0;

// Rejects a stored forest that would make prediction read outside its arrays or never reach a
// terminal node: every tree needs 1..nodeCapacity nodes, a root in use, states 1, -1 or 0,
// split variables 1..varCount, children numbered above their parent within the tree and in
// use, and terminal classes 1..classCount.
void checkClassForest(int ntree, int nodeCapacity, int varCount, int classCount,
                      const int *nodeCount, const int *nodeState, const int *childMap,
                      const int *splitVar, const int *leafClass) {
    for (int t = 0; t < ntree; ++t) {
        const int count = nodeCount[t];
        if (count < 1 || count > nodeCapacity)
            hostFail("classForest: tree %d has %d nodes, outside 1..%d (the node capacity).",
                     t + 1, count, nodeCapacity);
        const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
        const int *state = nodeState + o;
        if (state[0] == kEmpty) hostFail("classForest: tree %d has an empty root node.", t + 1);
        for (int k = 0; k < count; ++k) {
            if (state[k] == kTerminal) {
                if (leafClass[o + k] < 1 || leafClass[o + k] > classCount)
                    hostFail("classForest: tree %d, node %d: terminal class %d outside 1..%d.",
                             t + 1, k + 1, leafClass[o + k], classCount);
                continue;
            }
            if (state[k] == kEmpty) continue;
            if (state[k] != kSplit)
                hostFail("classForest: tree %d, node %d: node state %d is not 1, -1 or 0.",
                         t + 1, k + 1, state[k]);
            if (splitVar[o + k] < 1 || splitVar[o + k] > varCount)
                hostFail("classForest: tree %d, node %d: split variable %d outside 1..%d.",
                         t + 1, k + 1, splitVar[o + k], varCount);
            for (int side = 0; side < 2; ++side) {
                const int child = childMap[2 * o + 2 * k + side];
                if (child <= k + 1 || child > count || state[child - 1] == kEmpty)
                    hostFail("classForest: tree %d, node %d: child node %d is not a node "
                             "after it among the tree's %d nodes.",
                             t + 1, k + 1, child, count);
            }
        }
    }
}

}  // namespace

extern "C" {

void predictClassTree(double *x, int n, int varCount, int *childMap, int *nodeState,
                      double *splitValue, int *splitVar, int *leafClass, int nodeCount,
                      int *catCount, int /*classCount*/, int *treePrediction, int *terminalNode,
                      int maxCategories) {
    int *flags = buildCategoryFlags(nodeCount, maxCategories, nodeState, splitValue, splitVar,
                                    catCount, kTerminal);
    for (int i = 0; i < n; ++i) {
        const double *sample = x + at(0, i, varCount);
        int k = 0;
        while (nodeState[k] != kTerminal) {
            const int m = splitVar[k] - 1;
            const double v = sample[m];
            const bool left = catCount[m] == 1 ? v <= splitValue[k]
                                               : categoryGoesLeft(flags, maxCategories, k, v);
            k = childMap[2 * k + (left ? 0 : 1)] - 1;
        }
        treePrediction[i] = leafClass[k];
        terminalNode[i] = k + 1;
    }
    if (flags) hostHeapFree(flags);
}

void classForest(int *genotypeDims, double *autoMatrix, double *pairMatrix, int *pClassCount,
                 int *pMaxCategories, int *pNodeCapacity, int *pNtree, double *splitValue,
                 void * /*spareArgument*/, double *classCutoff, double *classVotes,
                 int *childMap, int *nodeState, int *catCount, int *leafClass,
                 int *treePrediction, int *predictedClass, int *splitVar, int *terminalNode,
                 int *nodeCount, int *keepTreePrediction, int *withProximity, double *proximity,
                 int *keepTerminalNodes) {
    checkGenotypeDims(genotypeDims, "classForest");
    const int autoCount = genotypeDims[0], pairColumnCount = genotypeDims[1];
    const int sampleCount = genotypeDims[2];
    const int varCount = autoCount + pairColumnCount / 2;
    const int classCount = *pClassCount, maxCategories = *pMaxCategories;
    const int nodeCapacity = *pNodeCapacity, ntree = *pNtree;
    checkClassForest(ntree, nodeCapacity, varCount, classCount, nodeCount, nodeState, childMap,
                     splitVar, leafClass);

    zeroDouble(classVotes, classCount * sampleCount);
    double *assembled = hostTransient<double>(static_cast<std::size_t>(varCount) * sampleCount);

    hostRngLoad();
    int *treeColumn = treePrediction, *nodeColumn = terminalNode;
    for (int t = 0; t < ntree; ++t) {
        const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
        assembleSamples(autoMatrix, pairMatrix, autoCount, pairColumnCount, sampleCount,
                        assembled);
        predictClassTree(assembled, sampleCount, varCount, childMap + 2 * o, nodeState + o,
                         splitValue + o, splitVar + o, leafClass + o, nodeCount[t], catCount,
                         classCount, treeColumn, nodeColumn, maxCategories);
        for (int i = 0; i < sampleCount; ++i)
            classVotes[at(treeColumn[i] - 1, i, classCount)] += 1.0;
        if (*withProximity)
            computeProximity(proximity, 0, nodeColumn, nullptr, nullptr, sampleCount);
        if (*keepTreePrediction) treeColumn += sampleCount;
        if (*keepTerminalNodes) nodeColumn += sampleCount;
    }
    for (int i = 0; i < sampleCount; ++i)
        predictedClass[i] = chooseClass(classVotes + at(0, i, classCount),
                                        static_cast<double>(ntree), classCutoff, classCount,
                                        predictedClass[i]);
    hostRngStore();

    if (*withProximity) normaliseProximity(proximity, sampleCount, static_cast<double>(ntree));
}

}  // extern "C"
