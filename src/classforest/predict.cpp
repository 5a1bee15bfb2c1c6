// Running samples down stored classification trees, and the prediction entry point.
#include "classforest/classforest.h"
#include "classforest/votes.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

namespace {

constexpr int kSplit = 1;

}  // namespace

extern "C" {

void predictClassTree(double *x, int n, int varCount, int *childMap, int *nodeState,
                      double *splitValue, int *splitVar, int *leafClass, int nodeCount,
                      int *catCount, int /*classCount*/, int *treePrediction, int *terminalNode,
                      int maxCategories) {
    predictSamples(SampleValues{x, varCount}, n, childMap, nodeState, splitValue, splitVar,
                   leafClass, nodeCount, catCount, treePrediction, terminalNode, maxCategories);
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
    checkStoredForest(StoredForest{"classForest", ntree, nodeCapacity, varCount, nodeCount,
                                   nodeState, splitVar, childMap, childMap + 1, 2, kSplit,
                                   leafClass, classCount});

    clearDoubles(classVotes, cellCount(classCount, sampleCount));
    // the trees read the autosomal values in place; only the chosen X-linked members are
    // assembled for each tree
    const int pairCount = pairColumnCount / 2;
    double *assembledX = hostTransient<double>(static_cast<std::size_t>(pairCount) * sampleCount);
    const PairedValues values{autoMatrix, autoCount, assembledX, pairCount};

    hostRngLoad();
    int *treeColumn = treePrediction, *nodeColumn = terminalNode;
    for (int t = 0; t < ntree; ++t) {
        const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
        assembleSamples(nullptr, pairMatrix, 0, pairColumnCount, sampleCount, assembledX);
        predictSamples(values, sampleCount, childMap + 2 * o, nodeState + o, splitValue + o,
                       splitVar + o, leafClass + o, nodeCount[t], catCount, treeColumn,
                       nodeColumn, maxCategories);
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
