// Running samples down stored regression trees, and the prediction entry point.
#include "frame/frame.h"
#include "frame/treeblocks.h"
#include "frame/host.h"
#include "frame/nodes.h"
#include "quorvel.h"
#include "regforest/regforest.h"
#include "frame/threads.h"

namespace {

// Calls body(value) with value(m, i), variable m of sample i, read where the source holds
// it (compiled for the source's kind). The one reader of both the runs of one tree and the
// chunks of trees.
template <class Body> void withSampleValues(const GenotypeSource &source, Body body) {
    // The body is instantiated inside the visit to the source, so the storage kind is settled once
    // per call and not once per value read.
    withSourceValues(source, [&body](const auto &values) {
        // The reader keeps its own copy of values, so it can be passed on by value and wrapped in
        // further lambdas, as withValues does.
        body([values](int m, int i) { return values.autosomal(m, i); });
    });
}

// One tree and the samples it runs down: samples from..to-1 at a time.
struct TreeRun {
    // The pointers are all borrowed. The samples, the tree's arrays, the flags and the outputs
    // must outlive the run, which frees nothing.
    const RegSamples *samples;
    const int *leftChild, *rightChild, *nodeState, *splitVar, *catCount, *flags;
    const double *splitValue, *leafValue;
    int maxCategories;
    double *prediction;
    // Null when the run comes from predictRegSubtree. Only rows writes it, so rows must not be
    // called on such a run.
    int *terminalNode;
    const int *missingGoes;   // the tree's sides for missing values, or nullptr

    // Follows sample i down from slot start and returns the zero-based slot where it stops, ready
    // to index leafValue. The children are looked up through a callable because this tree holds
    // them in two parallel arrays.
    template <class Value> int leaf(Value value, int i, int start) const {
        const int *left = leftChild, *right = rightChild;
        return terminalSlot([&value, i](int m) { return value(m, i); }, nodeState, splitVar,
                            splitValue, catCount, flags, maxCategories,
                            [left, right](int slot, bool goLeft) {
                                return goLeft ? left[slot] : right[slot];
                            },
                            start, missingGoes);
    }
    // Full descent from the root, slot 0, overwriting both outputs. A sample that stops in slot 4
    // gets leafValue[4] as its prediction and 5 as its terminal node, since reported nodes count
    // from 1.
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
        // The result goes to position list[s], not s, so predictions of samples outside the list
        // keep their earlier values.
        for (int s = from; s < to; ++s) prediction[list[s]] = leafValue[leaf(value, list[s], start)];
    }
    // the reader of withSampleValues; with shadows, variable p + v (p: the source's
    // variables) reads column v at the sample the shadows' order names
    template <class Body> void withValues(Body body) const {
        const GenotypeSource &source = samples->source;
        // Without shadows the plain reader is passed straight on, which spares each read the test
        // of m against p.
        if (!samples->shadowOrder) {
            withSampleValues(source, body);
            return;
        }
        const int p = source.autoCount;
        const int *order = samples->shadowOrder;
        // With p = 10, variable 12 of sample 3 reads column 2 at sample order[3], while variable 7
        // of sample 3 is read directly.
        withSampleValues(source, [&body, p, order](auto value) {
            body([value, p, order](int m, int i) {
                return m >= p ? value(m - p, order[i]) : value(m, i);
            });
        });
    }
    void rows(int from, int to) const {
        withValues([this, from, to](auto value) { rows(from, to, value); });
    }
    void rowsBelow(const int *list, int from, int to, int start) const {
        withValues([this, list, from, to, start](auto value) { listed(list, from, to, start, value); });
    }
};

// Samples per task when one tree is run on several threads. The task count in
// predictRegTreeThreaded and the bounds in runRows both derive from it.
constexpr int kRowsPerTask = 256;

// Task entry for runTasks. Tasks share the read-only run and write only to the outputs of their
// own samples, so they need no locking.
void runRows(void *context, int task, int) {
    const TreeRun &run = *static_cast<const TreeRun *>(context);
    const int from = task * kRowsPerTask, n = run.samples->source.n;
    // The last task stops at n: with 600 samples, task 2 starts at 512 and ends at 600, not 768.
    run.rows(from, from + kRowsPerTask < n ? from + kRowsPerTask : n);
}

}  // namespace

namespace {

// The braces fill TreeRun by position, so a field added or moved there must be matched here. The
// address of samples is stored, so the caller's object has to stay alive while the run is used.
TreeRun treeRun(const RegSamples &samples, const RegTreeView &tree, const int *flags,
                double *prediction, int *terminalNode) {
    return {&samples, tree.leftChild, tree.rightChild, tree.nodeState, tree.splitVar,
            tree.catCount, flags, tree.splitValue, tree.leafValue, tree.maxCategories,
            prediction, terminalNode, tree.missingGoes};
}

}  // namespace

// Builds the category flags once, lets all tasks read them, and frees them after the last sample
// is done.
void predictRegTreeThreaded(ThreadPool *pool, const RegSamples &samples, const RegTreeView &tree,
                            double *prediction, int *terminalNode) {
    int *flags = buildCategoryFlags(tree.nodeCount, tree.maxCategories, tree.nodeState,
                                    tree.splitValue, tree.splitVar, tree.catCount, kTerminalNode);
    const TreeRun run = treeRun(samples, tree, flags, prediction, terminalNode);
    const int n = samples.source.n;
    // Rounds up: 600 samples give 3 tasks and 256 give 1, which then runs on the calling thread.
    // With no samples there are 0 tasks and rows(0, 0) does nothing.
    const int tasks = (n + kRowsPerTask - 1) / kRowsPerTask;
    if (poolThreads(pool) > 1 && tasks > 1) {
        // the flags are built and nothing is allocated while the threads run
        runTasks(pool, tasks, &runRows, const_cast<TreeRun *>(&run));
    } else {
        run.rows(0, n);
    }
    // The flags can be null, hence the test. They may go only now, because runTasks has finished
    // with them.
    if (flags) hostHeapFree(flags);
}

// Updates the predictions of list[from..to) for paths already known to reach slot start, which
// avoids repeating the descent from the root. The flags come from the caller and stay the
// caller's, so one set can serve many calls.
void predictRegSubtree(const RegSamples &samples, const RegTreeView &tree, const int *flags,
                       int start, const int *list, int from, int to, double *prediction) {
    treeRun(samples, tree, flags, prediction, nullptr).rowsBelow(list, from, to, start);
}

extern "C" {

void predictRegTree(double *x, int n, int varCount, int *leftChild, int *rightChild,
                    int *nodeState, double *prediction, double *splitValue, double *leafValue,
                    int *splitVar, int nodeCount, int *catCount, int maxCategories,
                    int *terminalNode) {
    // The temporary RegSamples lives until this call returns, which is long enough for the run
    // that points to it.
    predictRegTreeThreaded(nullptr, RegSamples{doubleSource(x, varCount, nullptr, 0, n)},
                           RegTreeView{leftChild, rightChild, nodeState, splitVar, splitValue,
                                       leafValue, nodeCount, catCount, maxCategories},
                           prediction, terminalNode);
}

void regForest(double *predictorMatrix, double *meanPrediction, int *varCount, int *sampleCount,
               int *ntree, int *leftChild, int *rightChild, int *nodeState, int *nodeCapacity,
               double *splitValue, double *leafValue, int *splitVar, int *nodeCount,
               int *catCount, int *maxCategories, int *keepTreePrediction,
               double *perTreePrediction, int *withProximity, double *proximity,
               int *keepTerminalNodes, int *terminalNode) {
    const RegForestArgs args{QV_REGFOREST_ARGUMENTS(QV_ARGUMENT_NAME)};
    // The plain entry runs on one thread and without interrupt checks.
    regForestFrom(args, doubleSource(predictorMatrix, *varCount, nullptr, 0, *sampleCount), 1,
                  false);
}

}  // extern "C"

namespace {

// One chunk of trees over every sample, shared among the threads by blocks of samples: each
// sample adds its trees' values to its mean in tree order, as one thread taking tree after
// tree does.
struct ChunkRun {
    const GenotypeSource *source;
    int n, blockSize, trees, maxCategories;
    const RunNode *const *tree;        // per tree of the chunk, its records
    const double *const *leafValue;    // per tree of the chunk, its terminal values
    double *meanPrediction;
    double *perTree;                   // the column of the chunk's first tree, or nullptr
    int *terminalNode;                 // the same, or the one column for all trees
    // True when each tree has its own column in terminalNode. Otherwise the trees share one column
    // and the last tree's nodes are what remains.
    bool nodeColumns;
    // May point to the same cells as terminalNode when the caller keeps all nodes; block then
    // stores the same number there twice.
    int *proximityNodes;               // with proximities: the chunk's nodes, trees x n
    double *proximity;                 // and the n x n counts

    // Trees form the outer loop, so a sample's values are added in tree order whatever the block
    // bounds are. Floating-point sums depend on order, and this keeps the result the same for any
    // thread count.
    template <class Value> void block(int from, int to, Value value) const {
        for (int c = 0; c < trees; ++c) {
            const RunNode *nodes = tree[c];
            const double *leaf = leafValue[c];
            // The index c counts within the chunk, and terminalNode already starts at the chunk's
            // first column. With n = 100, tree 2 of the chunk starts 200 cells on.
            int *reached = terminalNode + (nodeColumns ? at(0, c, n) : 0);
            double *kept = perTree ? perTree + at(0, c, n) : nullptr;
            for (int i = from; i < to; ++i) {
                // The slot k is relative to this tree's own records, so it also indexes the tree's
                // terminal values.
                const int k = runDown(nodes, [&value, i](int m) { return value(m, i); },
                                      maxCategories);
                const double y = leaf[k];
                // Only a sum at this point; regForestFrom divides by the number of trees after the
                // last chunk.
                meanPrediction[i] += y;
                if (kept) kept[i] = y;
                reached[i] = k + 1;
                if (proximityNodes) proximityNodes[at(i, c, n)] = k + 1;
            }
        }
    }
    void block(int from, int to) const {
        withSampleValues(*source, [this, from, to](auto value) { block(from, to, value); });
    }
};

// Rows of the proximity matrix per task, independent of the sample block size.
constexpr int kProximityRows = 64;

void runBlock(void *context, int task, int) {
    const ChunkRun &run = *static_cast<const ChunkRun *>(context);
    const int from = task * run.blockSize;
    run.block(from, from + run.blockSize < run.n ? from + run.blockSize : run.n);
}

// Adds the whole chunk's trees to one band of matrix rows. It reads the nodes of the chunk's
// samples, so every block must have been run first.
void runProximity(void *context, int task, int) {
    const ChunkRun &run = *static_cast<const ChunkRun *>(context);
    const int from = task * kProximityRows;
    const int to = from + kProximityRows < run.n ? from + kProximityRows : run.n;
    for (int c = 0; c < run.trees; ++c)
        addProximityRows(run.proximity, run.proximityNodes + at(0, c, run.n), run.n, from, to);
}

// The chunk on the pool's threads (the caller's included).
void runChunk(const ChunkRun &run, ThreadPool *pool) {
    const int blocks = (run.n + run.blockSize - 1) / run.blockSize;
    // Zero without proximities, which skips the second stage on both paths below.
    const int rows = run.proximity ? (run.n + kProximityRows - 1) / kProximityRows : 0;
    const int most = blocks > rows ? blocks : rows;
    // Both stages must fit in one task to stay on the caller. With 100 samples in a single block
    // but with proximities, there are 2 row tasks, so the pool is still used.
    if (poolThreads(pool) <= 1 || most <= 1) {
        run.block(0, run.n);
        for (int r = 0; r < rows; ++r) runProximity(const_cast<ChunkRun *>(&run), r, 0);
        return;
    }
    void *context = const_cast<ChunkRun *>(&run);
    // The two stages stay separate: the proximity tasks compare nodes across samples, including
    // those that other blocks filled in.
    runTasks(pool, blocks, &runBlock, context);
    if (rows) runTasks(pool, rows, &runProximity, context);
}

}  // namespace

// Checks the stored forest, clears the outputs it fills cell by cell, then packs and runs one
// chunk of trees after another, and finally turns sums and counts into averages. If given,
// missingGoes is laid out like nodeState, with nodeCapacity entries per tree.
void regForestFrom(const RegForestArgs &args, const GenotypeSource &source, int threadCount,
                   bool interruptible, const int *missingGoes) {
    const int varCount = *args.varCount, sampleCount = *args.sampleCount, ntree = *args.ntree;
    const int nodeCapacity = *args.nodeCapacity, maxCategories = *args.maxCategories;
    const int *leftChild = args.leftChild, *rightChild = args.rightChild;
    const int *nodeState = args.nodeState, *splitVar = args.splitVar;
    const int *nodeCount = args.nodeCount, *catCount = args.catCount;
    const double *splitValue = args.splitValue, *leafValue = args.leafValue;
    double *meanPrediction = args.meanPrediction, *perTreePrediction = args.perTreePrediction;
    double *proximity = args.proximity;
    int *terminalNode = args.terminalNode;
    const bool keepTreePrediction = *args.keepTreePrediction != 0;
    const bool withProximity = *args.withProximity != 0;
    const bool keepTerminalNodes = *args.keepTerminalNodes != 0;
    // Comes before any stored node is followed, since child and variable numbers are used as array
    // indices later.
    checkStoredForest(StoredForest{"regForest", ntree, nodeCapacity, varCount, nodeCount,
                                   nodeState, splitVar, leftChild, rightChild, 1, kRegSplitNode,
                                   nullptr, 0});
    // A category count of 1 marks a numeric variable. The message adds 1 to v because users count
    // variables from 1.
    if (source.coded())
        for (int v = 0; v < varCount; ++v)
            if (catCount[v] != 1)
                hostFail("regForest: genotype codes are numeric, but variable %d is categorical.",
                         v + 1);

    const int n = sampleCount;
    clearInts(terminalNode, cellCount(sampleCount, keepTerminalNodes ? ntree : 1));
    if (withProximity) clearDoubles(proximity, cellCount(sampleCount, sampleCount));
    if (keepTreePrediction) clearDoubles(perTreePrediction, cellCount(sampleCount, ntree));
    const int chunkTrees = chunkTreeCapacity(ntree, 0);
    // Records and pointer tables are allocated once, at the size of the largest chunk, and reused
    // by each chunk in turn.
    RunNode *records = hostTransient<RunNode>(chunkNodeCapacity(ntree, nodeCount));
    const RunNode **tree = hostTransient<const RunNode *>(chunkTrees);
    const double **leaf = hostTransient<const double *>(chunkTrees);
    int *proximityNodes = nullptr;
    // Scratch nodes are needed only if the caller does not keep them; otherwise the columns of
    // terminalNode serve for the proximities too.
    if (withProximity && !keepTerminalNodes)
        proximityNodes = hostTransient<int>(cellCount(chunkTrees, n > 0 ? n : 1));

    // samples are run down a chunk of trees at a time (no coins: chunks bounded by their
    // nodes), on one pool for every chunk
    withThreads(threadCount, [&](ThreadPool *pool) {
        // The step is at the bottom, where first takes the value of end, because chunks differ in
        // length.
        for (int first = 0; first < ntree;) {
            // Checked between chunks, on the thread that drives the loop, when no task is running.
            if (interruptible) hostCheckInterrupt();
            const int end = chunkEnd(first, ntree, nodeCount, 0);
            // Trees are packed end to end. With node counts 7 and 5, the second tree starts at
            // record 7 and used ends at 12.
            std::size_t used = 0;
            for (int t = first; t < end; ++t) {
                // Widened before multiplying, as the offset can exceed an int: tree 5000 with a
                // capacity of 1000000 starts at 5000000000.
                const std::size_t o = static_cast<std::size_t>(t) * nodeCapacity;
                const int *left = leftChild + o, *right = rightChild + o;
                packTree(records + used, nodeCount[t], nodeState + o, kTerminalNode, splitVar + o,
                         splitValue + o, catCount, maxCategories,
                         [left, right](int slot, bool goLeft) { return goLeft ? left[slot] : right[slot]; },
                         missingGoes ? missingGoes + o : nullptr);
                tree[t - first] = records + used;
                leaf[t - first] = leafValue + o;
                used += static_cast<std::size_t>(nodeCount[t]);
            }
            int *nodes = keepTerminalNodes ? terminalNode + at(0, first, n) : terminalNode;
            const ChunkRun run{&source, n, runBlockSize(n, threadCount), end - first, maxCategories, tree,
                               leaf, meanPrediction,
                               keepTreePrediction ? perTreePrediction + at(0, first, n) : nullptr,
                               nodes, keepTerminalNodes,
                               withProximity ? (keepTerminalNodes ? nodes : proximityNodes) : nullptr,
                               withProximity ? proximity : nullptr};
            // Must finish before the next round, which overwrites the records and tables that the
            // run points to.
            runChunk(run, pool);
            first = end;
        }
    });
    for (int i = 0; i < sampleCount; ++i) meanPrediction[i] /= static_cast<double>(ntree);
    // The counts are complete only after the last chunk, so scaling by the number of trees waits
    // until here.
    if (withProximity) normaliseProximity(proximity, sampleCount, static_cast<double>(ntree));
}
