// Running samples down stored regression trees, and the prediction entry point.
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"
#include "regforest/regforest.h"
#include "regforest/threads.h"

namespace {

constexpr int kSplit = -3, kTerminal = -1;

// One tree and the samples it runs down: samples from..to-1 at a time.
struct TreeRun {
    const double *x;
    const GenotypeColumns *coded;
    int n, varCount;
    const int *leftChild, *rightChild, *nodeState, *splitVar, *catCount, *flags;
    const double *splitValue, *leafValue;
    int maxCategories;
    double *prediction;
    int *terminalNode;

    template <class Value> int leaf(Value value, int i, int start) const {
        const int *left = leftChild, *right = rightChild;
        return terminalSlot([&value, i](int m) { return value(m, i); }, nodeState, splitVar,
                            splitValue, catCount, flags, maxCategories,
                            [left, right](int slot, bool goLeft) {
                                return goLeft ? left[slot] : right[slot];
                            },
                            start);
    }
    template <class Value> void rows(int from, int to, Value value) const {
        for (int i = from; i < to; ++i) {
            const int k = leaf(value, i, 0);
            prediction[i] = leafValue[k];
            terminalNode[i] = k + 1;
        }
    }
    // samples list[from..to), whose paths reach slot start, from there (predictions only)
    template <class Value>
    void listed(const int *list, int from, int to, int start, Value value) const {
        for (int s = from; s < to; ++s) prediction[list[s]] = leafValue[leaf(value, list[s], start)];
    }
    template <class Body> void withValues(Body body) const {
        if (coded) {
            const GenotypeColumns c = *coded;
            const std::size_t stride = static_cast<std::size_t>(n);
            body([c, stride](int m, int i) {
                const unsigned char *column =
                    m == c.replacedVar ? c.replacement : c.codes + static_cast<std::size_t>(m) * stride;
                return static_cast<double>(column[i]);
            });
        } else {
            const double *values = x;
            const int p = varCount;
            body([values, p](int m, int i) { return values[at(m, i, p)]; });
        }
    }
    void rows(int from, int to) const {
        withValues([this, from, to](auto value) { rows(from, to, value); });
    }
    void rowsBelow(const int *list, int from, int to, int start) const {
        withValues([this, list, from, to, start](auto value) { listed(list, from, to, start, value); });
    }
};

constexpr int kRowsPerTask = 256;

void runRows(void *context, int task, int) {
    const TreeRun &run = *static_cast<const TreeRun *>(context);
    const int from = task * kRowsPerTask;
    run.rows(from, from + kRowsPerTask < run.n ? from + kRowsPerTask : run.n);
}

}  // namespace

void predictRegTreeThreaded(int threadCount, double *x, int n, int varCount, int *leftChild,
                            int *rightChild, int *nodeState, double *prediction,
                            double *splitValue, double *leafValue, int *splitVar, int nodeCount,
                            int *catCount, int maxCategories, int *terminalNode,
                            const GenotypeColumns *coded) {
    int *flags = buildCategoryFlags(nodeCount, maxCategories, nodeState, splitValue, splitVar,
                                    catCount, kTerminal);
    const TreeRun run{x, coded, n, varCount, leftChild, rightChild, nodeState, splitVar, catCount,
                      flags, splitValue, leafValue, maxCategories, prediction, terminalNode};
    const int tasks = (n + kRowsPerTask - 1) / kRowsPerTask;
    if (threadCount > 1 && tasks > 1) {
        // the flags are built and nothing is allocated while the threads run
        TaskThreads threads;
        threads.start(threadCount < tasks ? threadCount : tasks);
        threads.run(tasks, &runRows, const_cast<TreeRun *>(&run));
        threads.finish();
    } else {
        run.rows(0, n);
    }
    if (flags) hostHeapFree(flags);
}

void predictRegSubtree(double *x, const GenotypeColumns *coded, int n, int varCount,
                       const int *leftChild, const int *rightChild, const int *nodeState,
                       const double *splitValue, const double *leafValue, const int *splitVar,
                       const int *catCount, const int *flags, int maxCategories, int start,
                       const int *list, int from, int to, double *prediction) {
    const TreeRun run{x, coded, n, varCount, leftChild, rightChild, nodeState,
                      splitVar, catCount, flags, splitValue, leafValue, maxCategories,
                      prediction, nullptr};
    run.rowsBelow(list, from, to, start);
}

extern "C" {

void predictRegTree(double *x, int n, int varCount, int *leftChild, int *rightChild,
                    int *nodeState, double *prediction, double *splitValue, double *leafValue,
                    int *splitVar, int nodeCount, int *catCount, int maxCategories,
                    int *terminalNode) {
    predictRegTreeThreaded(1, x, n, varCount, leftChild, rightChild, nodeState, prediction,
                           splitValue, leafValue, splitVar, nodeCount, catCount, maxCategories,
                           terminalNode);
}

void regForest(double *predictorMatrix, double *meanPrediction, int *pVarCount,
               int *pSampleCount, int *pNtree, int *leftChild, int *rightChild, int *nodeState,
               int *pNodeCapacity, double *splitValue, double *leafValue, int *splitVar,
               int *nodeCount, int *catCount, int *pMaxCategories, int *keepTreePrediction,
               double *perTreePrediction, int *withProximity, double *proximity,
               int *keepTerminalNodes, int *terminalNode) {
    regForestFrom(nullptr, predictorMatrix, meanPrediction, pVarCount, pSampleCount, pNtree,
                  leftChild, rightChild, nodeState, pNodeCapacity, splitValue, leafValue,
                  splitVar, nodeCount, catCount, pMaxCategories, keepTreePrediction,
                  perTreePrediction, withProximity, proximity, keepTerminalNodes, terminalNode);
}

}  // extern "C"

void regForestFrom(const GenotypeColumns *coded, double *predictorMatrix, double *meanPrediction,
                   int *pVarCount, int *pSampleCount, int *pNtree, int *leftChild,
                   int *rightChild, int *nodeState, int *pNodeCapacity, double *splitValue,
                   double *leafValue, int *splitVar, int *nodeCount, int *catCount,
                   int *pMaxCategories, int *keepTreePrediction, double *perTreePrediction,
                   int *withProximity, double *proximity, int *keepTerminalNodes,
                   int *terminalNode) {
    const int varCount = *pVarCount, sampleCount = *pSampleCount, ntree = *pNtree;
    const int nodeCapacity = *pNodeCapacity, maxCategories = *pMaxCategories;
    checkStoredForest(StoredForest{"regForest", ntree, nodeCapacity, varCount, nodeCount,
                                   nodeState, splitVar, leftChild, rightChild, 1, kSplit,
                                   nullptr, 0});
    if (coded)
        for (int v = 0; v < varCount; ++v)
            if (catCount[v] != 1)
                hostFail("regForest: genotype codes are numeric, but variable %d is categorical.",
                         v + 1);

    double *treePrediction = hostTransient<double>(sampleCount > 0 ? sampleCount : 1);
    clearInts(terminalNode, cellCount(sampleCount, *keepTerminalNodes ? ntree : 1));
    if (*withProximity) clearDoubles(proximity, cellCount(sampleCount, sampleCount));
    if (*keepTreePrediction) clearDoubles(perTreePrediction, cellCount(sampleCount, ntree));

    int *nodeColumn = terminalNode;
    for (int t = 0; t < ntree; ++t) {
        const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
        zeroDouble(treePrediction, sampleCount);
        predictRegTreeThreaded(1, predictorMatrix, sampleCount, varCount, leftChild + o,
                               rightChild + o, nodeState + o, treePrediction, splitValue + o,
                               leafValue + o, splitVar + o, nodeCount[t], catCount,
                               maxCategories, nodeColumn, coded);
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
