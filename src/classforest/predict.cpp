// Running samples down stored classification trees, and the prediction entry point.
#include "classforest/classforest.h"
#include "classforest/classrf.h"
#include "classforest/votes.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

namespace {

constexpr int kSplit = 1;

// Votes of every stored tree over samples (DoubleSamples or CodedSamples); the checks come
// first, before the samples take their buffers.
template <class Samples>
void predictClassForest(Samples &samples, const int *genotypeDims, int classCount,
                        int maxCategories, int nodeCapacity, int ntree, double *splitValue,
                        double *classCutoff, double *classVotes, int *childMap, int *nodeState,
                        int *catCount, int *leafClass, int *treePrediction, int *predictedClass,
                        int *splitVar, int *terminalNode, int *nodeCount,
                        int keepTreePrediction, int withProximity, double *proximity,
                        int keepTerminalNodes) {
    checkGenotypeDims(genotypeDims, "classForest");
    const int autoCount = genotypeDims[0], pairColumnCount = genotypeDims[1];
    const int sampleCount = genotypeDims[2];
    const int varCount = autoCount + pairColumnCount / 2;
    checkStoredForest(StoredForest{"classForest", ntree, nodeCapacity, varCount, nodeCount,
                                   nodeState, splitVar, childMap, childMap + 1, 2, kSplit,
                                   leafClass, classCount});

    clearDoubles(classVotes, cellCount(classCount, sampleCount));
    samples.setUp();
    const auto values = samples.view();

    hostRngLoad();
    int *treeColumn = treePrediction, *nodeColumn = terminalNode;
    for (int t = 0; t < ntree; ++t) {
        const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
        samples.assemble();
        predictSamples(values, sampleCount, childMap + 2 * o, nodeState + o, splitValue + o,
                       splitVar + o, leafClass + o, nodeCount[t], catCount, treeColumn,
                       nodeColumn, maxCategories);
        for (int i = 0; i < sampleCount; ++i)
            classVotes[at(treeColumn[i] - 1, i, classCount)] += 1.0;
        if (withProximity)
            computeProximity(proximity, 0, nodeColumn, nullptr, nullptr, sampleCount);
        if (keepTreePrediction) treeColumn += sampleCount;
        if (keepTerminalNodes) nodeColumn += sampleCount;
    }
    for (int i = 0; i < sampleCount; ++i)
        predictedClass[i] = chooseClass(classVotes + at(0, i, classCount),
                                        static_cast<double>(ntree), classCutoff, classCount,
                                        predictedClass[i]);
    hostRngStore();

    if (withProximity) normaliseProximity(proximity, sampleCount, static_cast<double>(ntree));
}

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
    // the trees read the autosomal values in place; only the chosen X-linked members are
    // assembled for each tree
    DoubleSamples samples{autoMatrix, genotypeDims[0], pairMatrix, genotypeDims[1],
                          genotypeDims[2]};
    predictClassForest(samples, genotypeDims, *pClassCount, *pMaxCategories, *pNodeCapacity,
                       *pNtree, splitValue, classCutoff, classVotes, childMap, nodeState,
                       catCount, leafClass, treePrediction, predictedClass, splitVar,
                       terminalNode, nodeCount, *keepTreePrediction, *withProximity, proximity,
                       *keepTerminalNodes);
}

}  // extern "C"

void classForestCoded(const unsigned char *genotypes, const unsigned char *pairs,
                      int *genotypeDims, int classCount, int maxCategories, int nodeCapacity,
                      int ntree, double *splitValue, double *classCutoff, double *classVotes,
                      int *childMap, int *nodeState, int *catCount, int *leafClass,
                      int *treePrediction, int *predictedClass, int *splitVar,
                      int *terminalNode, int *nodeCount, int keepTreePrediction,
                      int withProximity, double *proximity, int keepTerminalNodes) {
    CodedSamples samples{genotypes, genotypeDims[0], pairs, genotypeDims[1] / 2,
                         genotypeDims[2], genotypeDims[2]};
    predictClassForest(samples, genotypeDims, classCount, maxCategories, nodeCapacity, ntree,
                       splitValue, classCutoff, classVotes, childMap, nodeState, catCount,
                       leafClass, treePrediction, predictedClass, splitVar, terminalNode,
                       nodeCount, keepTreePrediction, withProximity, proximity,
                       keepTerminalNodes);
}
