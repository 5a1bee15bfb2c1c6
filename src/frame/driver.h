// One forest call's skeleton, the same for both families (not exported): the random state
// loaded, the trees one after the other on the call's pool of threads, each through the same
// steps, with progress, the caller's report and the user's interrupt between them, and the
// forest's means; or blocks of a forest grown at once on worker threads, the calling thread
// watching them. The family gives its parts as a small record (its strategy, the Forest
// below) whose members the skeleton calls; each part keeps the family's own draws and
// arithmetic, the skeleton only their order.
//
// A Forest provides, for the call:
//   int trees() const                     the trees of the forest (tree t runs 1..trees())
//   Generator rng() const                 where its draws come from (frame/generator.h)
//   void beforeTrees() const              its draws before the first tree (the shadows' order)
//   int traceInterval() const             a progress line every this many trees (more than
//                                         trees(): none); void progressHeader() const prints
//                                         the table's header, bool showTime() const whether the
//                                         lines tell the time left
//   void checkSource() const              between trees: a mapped .bed changed since it was
//                                         mapped is an error here (the host's), not a fault
//   const void *report() const            the caller's function told of every tree, or none;
//   double figure(int t) const            what it is told after tree t (the out-of-bag error)
//   const char *failure() const           a block's message of a tree it could not grow, or
//                                         nullptr
//   void finish() const                   the forest's means, once its trees are grown
// and for each tree t, in this order (growForestTree), a record Tree handed from step to step:
//   Tree slots(int t) const               the tree's slots in the stored forest
//   bool sample(Tree &, int t) const      the tree's samples: coins, synthetic samples, draws
//   bool grow(Tree &, int t, ThreadPool *) const   the grower on them (false: the tree
//                                         cannot be grown, on a worker thread; the host's
//                                         error on the calling thread)
//   void run(Tree &, int t, ThreadPool *) const    the training samples down the tree
//   void testSet(Tree &, int t) const     the test set down the tree, its votes or means
//   void outOfBag(Tree &, int t) const    the out-of-bag votes or means and the error rates;
//                                         kTestFirst: whether the test set comes before them
//   void progress(const Tree &, int t, double elapsed) const   a progress line (elapsed: the
//                                         seconds since the first tree, or -1)
//   bool withProximity() const, void proximity() const         the tree's proximities
//   bool withImportance() const, void importance(const Tree &) const   its permutation
//                                         importance (the scorer the family gives)
//
// The longjmp rule holds throughout: nothing here has a destructor, the host is called only
// on the calling thread (between trees, after a progress line, from the watch), and the
// workers call nothing of it.
#ifndef QUORVEL_FRAME_DRIVER_H
#define QUORVEL_FRAME_DRIVER_H

#include <chrono>
#include <limits>

#include "frame/generator.h"
#include "frame/host.h"
#include "frame/threads.h"

// Where a tree is grown: the pool its steps may share (nullptr: one thread), when the first
// tree began, and whether on the calling thread (the host may be called: progress, interrupts).
struct TreeLoop {
    ThreadPool *pool;
    std::chrono::steady_clock::time_point started;
    bool onHost;

    // seconds since the first tree began
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
};

// Tree t from its samples to its importance; false when it cannot be grown (on a worker
// thread). After the out-of-bag update comes the one point where a tree is reported done: its
// progress line, after which the user may stop the call (no heap block is held there).
template <class Forest> bool growForestTree(const Forest &f, int t, const TreeLoop &loop) {
    typename Forest::Tree tree = f.slots(t);
    if (!f.sample(tree, t) || !f.grow(tree, t, loop.pool)) return false;
    f.run(tree, t, loop.pool);
    if constexpr (Forest::kTestFirst) f.testSet(tree, t);
    f.outOfBag(tree, t);
    if constexpr (!Forest::kTestFirst) f.testSet(tree, t);
    if (loop.onHost && t % f.traceInterval() == 0) {   // never printed from a worker
        f.progress(tree, t, f.showTime() ? loop.elapsed() : -1.0);
        hostFlushConsole();
        hostProcessEvents();
        hostCheckInterrupt();
    }
    if (f.withProximity()) f.proximity();
    if (f.withImportance()) f.importance(tree);
    return true;
}

// The trees, one after the other, on the call's threads (a body of withThreads; context: the
// Forest). Between trees no heap block is held: the caller is told of the tree and the user
// may stop the call there (the threads wait meanwhile, and stop however the call ends).
template <class Forest> void growForestTrees(void *context, ThreadPool *pool) {
    Forest &f = *static_cast<Forest *>(context);
    const TreeLoop loop{pool, std::chrono::steady_clock::now(), true};
    for (int t = 1; t <= f.trees(); ++t) {
        f.checkSource();
        growForestTree(f, t, loop);
        hostReportTrees(f.report(), t, f.figure(t));
        hostCheckInterrupt();
        hostProcessEvents();
    }
}

// Blocks of one forest grown at once: a task is a block's Forest.
template <class Forest> struct ForestBlocks {
    Forest *forests;
    ThreadPool *pool;
    const void *report;   // told of every tree (the calling thread's watch), or nullptr
    int reported;         // trees told so far
};

// Block b's trees, on a worker thread: it calls nothing of the host, ends at the first tree
// it cannot grow (cancelling the others) and whenever the run is cancelled.
template <class Forest> void growForestBlock(void *context, int b, int) {
    ForestBlocks<Forest> &r = *static_cast<ForestBlocks<Forest> *>(context);
    Forest &f = r.forests[b];
    const TreeLoop loop{nullptr, std::chrono::steady_clock::now(), false};
    for (int t = 1; t <= f.trees(); ++t) {
        if (poolCancelled(r.pool)) return;
        if (!growForestTree(f, t, loop)) {
            poolCancel(r.pool);
            return;
        }
        poolTell(r.pool, 1);
    }
}

// The calling thread while the blocks grow: every tree grown told (the R interface's
// progress), the user's interrupt looked for, a mapped .bed checked whole (the blocks share
// their samples: the first block's).
template <class Forest> void watchForestBlocks(void *context, int) {
    ForestBlocks<Forest> &r = *static_cast<ForestBlocks<Forest> *>(context);
    for (const int told = poolTold(r.pool); r.reported < told;)
        hostReportTrees(r.report, ++r.reported, std::numeric_limits<double>::quiet_NaN());
    r.forests[0].checkSource();
    hostCheckInterrupt();
    hostProcessEvents();
}

// One forest on threads threads (the calling thread's pool, when the trees share their steps):
// its draws before the first tree on the random state loaded from the host (unless the
// forest has a generator of its own), the progress table's header, the trees, the means.
template <class Forest> void growForest(Forest &f, int threads) {
    hostCheckInterrupt();
    const bool hostDraws = !f.rng().own;
    if (hostDraws) hostRngLoad();
    f.beforeTrees();
    if (f.traceInterval() <= f.trees()) f.progressHeader();
    withThreads(threads, &growForestTrees<Forest>, &f);
    if (hostDraws) hostRngStore();
    f.finish();
}

// The count blocks, each set up on the calling thread beforehand with a generator of its own,
// grown at once on threads workers (the caller watches them), then finished in block order;
// the first block that failed raises its message.
template <class Forest>
void growForestBlocks(Forest *forests, int count, int threads, const void *report) {
    for (int b = 0; b < count; ++b) forests[b].beforeTrees();
    ForestBlocks<Forest> run{forests, nullptr, report, 0};
    withThreads(threads + 1, [&run, count](ThreadPool *pool) {
        run.pool = pool;
        runTasksWatched(pool, count, &growForestBlock<Forest>, &run, &watchForestBlocks<Forest>);
    });
    for (int b = 0; b < count; ++b)
        if (const char *message = forests[b].failure()) hostFail("%s", message);
    for (int b = 0; b < count; ++b) forests[b].finish();
}

#endif
