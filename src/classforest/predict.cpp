// Running samples down stored classification trees, and the prediction entry point.
#include "classforest/classforest.h"
#include "classforest/classrf.h"
#include "classforest/votes.h"
#include "frame/frame.h"
#include "frame/nodes.h"
#include "frame/treeblocks.h"
#include "frame/host.h"
#include "quorvel.h"
#include "frame/threads.h"
#include "genotypes/assemble.h"
#include "genotypes/source.h"

namespace {

// One chunk of trees first..first+trees-1 over every sample, shared among the threads by blocks
// of samples; what a block writes (votes, classes, nodes) belongs to its samples only.
template <class Values> struct ChunkRun {
    Values values;
    int n, blockSize, trees, classCount, maxCategories;
    const RunNode *const *tree;   // per tree of the chunk, its records
    const int *const *leaf;       // per tree of the chunk, its terminal classes
    const unsigned char *coins;   // trees x n
    double *classVotes;
    int *treePrediction, *terminalNode;   // the columns of tree first (or the only one)
    bool treeColumns, nodeColumns;        // one column per tree, or one for all
    int *proximityNodes;          // trees x n terminal nodes, or nullptr
    double *proximity;

    void block(int from, int to) const {
        // a copy the stores below cannot alias: its fields stay in registers
        const Values local = values;
        for (int c = 0; c < trees; ++c) {
            const RunNode *nodes = tree[c];
            const int *leafClass = leaf[c];
            const unsigned char *coin = coins + at(0, c, n);
            int *classes = treePrediction + (treeColumns ? at(0, c, n) : 0);
            int *reached = terminalNode + (nodeColumns ? at(0, c, n) : 0);
            int *kept = proximityNodes ? proximityNodes + at(0, c, n) : nullptr;
            for (int i = from; i < to; ++i) {
                const int ci = coin[i];
                const Values &r = local;
                const int k = runDown(nodes, [&r, i, ci](int m) { return r(m, i, ci); },
                                      maxCategories);
                const int cls = leafClass[k];
                classes[i] = cls;
                reached[i] = k + 1;
                if (kept) kept[i] = k + 1;
                classVotes[at(cls - 1, i, classCount)] += 1.0;
            }
        }
    }
    void proximityRows(int from, int to) const {
        for (int c = 0; c < trees; ++c)
            addProximityRows(proximity, proximityNodes + at(0, c, n), n, from, to);
    }
};

template <class Values> void runBlock(void *context, int task, int) {
    const auto &run = *static_cast<const ChunkRun<Values> *>(context);
    const int from = task * run.blockSize;
    run.block(from, from + run.blockSize < run.n ? from + run.blockSize : run.n);
}

constexpr int kProximityRows = 64;

template <class Values> void runProximity(void *context, int task, int) {
    const auto &run = *static_cast<const ChunkRun<Values> *>(context);
    const int from = task * kProximityRows;
    run.proximityRows(from, from + kProximityRows < run.n ? from + kProximityRows : run.n);
}

// The chunk on the pool's threads (the caller's included).
template <class Values> void runChunk(const ChunkRun<Values> &run, ThreadPool *pool) {
    const int blocks = (run.n + run.blockSize - 1) / run.blockSize;
    const int rows = run.proximityNodes ? (run.n + kProximityRows - 1) / kProximityRows : 0;
    const int most = blocks > rows ? blocks : rows;
    if (poolThreads(pool) <= 1 || most <= 1) {
        run.block(0, run.n);
        if (rows) run.proximityRows(0, run.n);
        return;
    }
    void *context = const_cast<ChunkRun<Values> *>(&run);
    runTasks(pool, blocks, &runBlock<Values>, context);
    if (rows) runTasks(pool, rows, &runProximity<Values>, context);
}

// Votes of every stored tree over the samples (values: a source's SourceValues); the checks come first, before any buffer is
// taken. The coins of each tree (one per sample, tree by tree, in sample order) are drawn on the
// calling thread for a chunk of trees at a time; then the samples run down the chunk's trees on
// threadCount threads, a block of samples through every tree of the chunk at a time. The
// votes, classes and nodes are those of one thread taking tree after tree: every entry is
// written by one thread, in tree order, and the votes are whole numbers. With interruptible,
// a user interrupt is looked for before every chunk (nothing is held then but the call's
// scratch). missingGoes (nullptr, or nodeCapacity per tree): the side of each split's missing
// values, where the forest learned it.
template <class Values>
void predictClassForest(const Values &values, const ClassForestArgs &a, int threadCount,
                        bool interruptible, const int *missingGoes) {
    const int *genotypeDims = a.genotypeDims;
    const int classCount = *a.classCount, maxCategories = *a.maxCategories;
    const int nodeCapacity = *a.nodeCapacity, ntree = *a.ntree;
    const int *nodeState = a.nodeState, *splitVar = a.splitVar, *childMap = a.childMap;
    const int *nodeCount = a.nodeCount, *leafClass = a.leafClass, *catCount = a.catCount;
    const double *splitValue = a.splitValue;
    double *classVotes = a.classVotes, *proximity = a.proximity;
    int *treePrediction = a.treePrediction, *terminalNode = a.terminalNode;
    const bool keepTreePrediction = *a.keepTreePrediction != 0;
    const bool withProximity = *a.withProximity != 0;
    const bool keepTerminalNodes = *a.keepTerminalNodes != 0;
    checkGenotypeDims(genotypeDims, "classForest");
    const int autoCount = genotypeDims[0], pairColumnCount = genotypeDims[1];
    const int sampleCount = genotypeDims[2];
    const int varCount = autoCount + pairColumnCount / 2;
    checkStoredForest(StoredForest{"classForest", ntree, nodeCapacity, varCount, nodeCount,
                                   nodeState, splitVar, childMap, childMap + 1, 2, kClassSplitNode,
                                   leafClass, classCount});

    clearDoubles(classVotes, cellCount(classCount, sampleCount));
    const int n = sampleCount;
    const int chunkTrees = chunkTreeCapacity(ntree, n);
    RunNode *records = hostTransient<RunNode>(chunkNodeCapacity(ntree, nodeCount));
    const RunNode **tree = hostTransient<const RunNode *>(chunkTrees);
    const int **leaf = hostTransient<const int *>(chunkTrees);
    unsigned char *coins = hostTransient<unsigned char>(cellCount(chunkTrees, n > 0 ? n : 1));
    int *proximityNodes = nullptr;
    if (withProximity && !keepTerminalNodes)
        proximityNodes = hostTransient<int>(cellCount(chunkTrees, n > 0 ? n : 1));

    hostRngLoad();
    // one pool for every chunk; the coins are drawn on this thread between the runs
    withThreads(threadCount, [&](ThreadPool *pool) {
        for (int first = 0; first < ntree;) {
            if (interruptible) hostCheckInterrupt();
            const int end = chunkEnd(first, ntree, nodeCount, n);
            std::size_t used = 0;
            for (int t = first; t < end; ++t) {
                const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
                unsigned char *coin = coins + at(0, t - first, n);
                for (int i = 0; i < n; ++i) coin[i] = static_cast<unsigned char>(drawCoin(Generator{}));
                const int *children = childMap + 2 * o;
                packTree(records + used, nodeCount[t], nodeState + o, -1, splitVar + o,
                         splitValue + o, catCount, maxCategories,
                         [children](int slot, bool left) { return children[2 * slot + (left ? 0 : 1)]; },
                         missingGoes ? missingGoes + o : nullptr);
                tree[t - first] = records + used;
                leaf[t - first] = leafClass + o;
                used += static_cast<std::size_t>(nodeCount[t]);
            }
            int *nodes = keepTerminalNodes ? terminalNode + at(0, first, n) : terminalNode;
            const ChunkRun<Values> run{values, n, runBlockSize(n, threadCount), end - first, classCount, maxCategories,
                                       tree, leaf, coins, classVotes,
                                       keepTreePrediction ? treePrediction + at(0, first, n) : treePrediction,
                                       nodes, keepTreePrediction, keepTerminalNodes,
                                       withProximity ? (keepTerminalNodes ? nodes : proximityNodes) : nullptr,
                                       proximity};
            runChunk(run, pool);
            first = end;
        }
    });
    for (int i = 0; i < sampleCount; ++i)
        a.predictedClass[i] = chooseClass(Generator{}, classVotes + at(0, i, classCount),
                                          static_cast<double>(ntree), a.classCutoff, classCount,
                                          a.predictedClass[i]);
    hostRngStore();

    if (withProximity) normaliseProximity(proximity, sampleCount, static_cast<double>(ntree));
}

}  // namespace

extern "C" {

void predictClassTree(double *x, int n, int varCount, int *childMap, int *nodeState,
                      double *splitValue, int *splitVar, int *leafClass, int nodeCount,
                      int *catCount, int /*classCount*/, int *treePrediction, int *terminalNode,
                      int maxCategories) {
    predictSamples(SampleValues{x, varCount}, n,
                   ClassTreeView{childMap, nodeState, splitVar, leafClass, splitValue, nodeCount,
                                 catCount, maxCategories},
                   treePrediction, terminalNode);
}

void classForest(int *genotypeDims, double *autoMatrix, double *pairMatrix, int *classCount,
                 int *maxCategories, int *nodeCapacity, int *ntree, double *splitValue,
                 void *spareArgument, double *classCutoff, double *classVotes, int *childMap,
                 int *nodeState, int *catCount, int *leafClass, int *treePrediction,
                 int *predictedClass, int *splitVar, int *terminalNode, int *nodeCount,
                 int *keepTreePrediction, int *withProximity, double *proximity,
                 int *keepTerminalNodes) {
    // the autosomal values are read in place, the X-linked member a coin picks from the pairs
    classForestFrom(doubleSource(autoMatrix, genotypeDims[0], pairMatrix, genotypeDims[1],
                                 genotypeDims[2]),
                    ClassForestArgs{QV_CLASSFOREST_ARGUMENTS(QV_ARGUMENT_NAME)}, 1, false);
}

}  // extern "C"

void classForestFrom(const GenotypeSource &source, const ClassForestArgs &args, int threadCount,
                     bool interruptible, const int *missingGoes) {
    checkGenotypeDims(args.genotypeDims, "classForest");
    withSourceValues(source, [&](const auto &values) {
        predictClassForest(values, args, threadCount, interruptible, missingGoes);
    });
}
