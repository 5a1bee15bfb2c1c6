// Tallies of a node's coming candidates ahead of the search (not exported).
//
// A node's candidates are drawn one at a time, and a candidate's scan draws a number at every
// new best and every tie, so where the next candidate stands in the random stream depends on
// the scan before it. What a candidate's tally holds does not: it is the node's draws per code
// and class, a sum of whole numbers (exact in any order). So a copy of the host's generator
// (MersenneCopy), loaded from its state before the tree, forecasts the next candidates as if no
// scan drew, and their tallies are made ahead: on other threads, or (one thread) their codes
// are only fetched into the cache. The search takes a tally made ahead only for the node, the
// variable and the cases it was made for, and every number the search draws is checked against
// the forecast; at the first difference (a scan drew, or some draw was not seen) the forecast
// is made again from the numbers really drawn, or given up for the tree. Every draw stays on
// the calling thread in its order, and every tally used is the one the search would have made,
// so the tree is exactly the one-thread tree.
#ifndef QUORVEL_CLASSTREE_LOOKAHEAD_H
#define QUORVEL_CLASSTREE_LOOKAHEAD_H

#include <atomic>

#include "classtree/classtree.h"
#include "frame/host.h"
#include "frame/mersenne.h"
#include "frame/threads.h"

struct TallyAhead {
    static constexpr int kSlots = 32;        // candidates forecast at a time
    static constexpr int kRing = 1 << 12;    // numbers of the forecast kept (a power of two)

    // set by the driver for the call
    const OnDemandRows *rows = nullptr;
    const int *classLabel = nullptr;
    const int *catCount = nullptr;
    int classCount = 0;
    int threadCount = 1;
    bool fetchAhead = true;     // one thread (or small nodes): fetch the forecast codes
    // nodes of fewer cases tally faster than another thread's tally reaches this one: they
    // are tallied here
    int shareCases = 256;
    double *slotWeight = nullptr;   // kSlots x kMaxCodes x classCount
    int *slotCases = nullptr;       // kSlots x kMaxCodes

    // startTree: loads the copy from the host's state (a host call: before the threads
    // start); false when the host's generator is not the default one
    bool startTree(const unsigned int *hostState);
    void finishTree();

    // the search's hooks, all on the calling thread: every number it draws, and the tally of
    // its candidate v at draw draw (the pool and its size after the draw)
    void drew(double u);
    CodeTally tally(int node, int rangeStart, int rangeEnd, int v, int *pool, int remaining,
                    int varsLeft);
    // the node's search ends: no forecast tally of it may be running after this
    void endNode();

    // one slot's work, on any thread
    void work(int slot);
    void serve(int id);

private:
    struct Slot {
        int var, node, rangeStart, rangeEnd;
        std::atomic<int> state{0};   // 0 free, 1 posted, 2 taken, 3 done
    };
    MersenneCopy copy;
    double ring[kRing];
    long long made = 0, seen = 0;   // numbers forecast so far, and drawn (and matched)
    bool live = false;
    Slot slot[kSlots];
    int planned = 0;             // slots of the current forecast
    long long planBase = 0;      // the stream position of slot 0's candidate draw
    int planNode = 0;
    bool shared = false;         // the current forecast's tallies posted to the other threads
    alignas(64) std::atomic<int> next{0};
    alignas(64) std::atomic<unsigned> generation{0};
    alignas(64) std::atomic<bool> stop{false};
    std::thread workers[kMaxThreads - 1];
    int started = 1;

    double forecast(long long position);
    void plan(int node, int rangeStart, int rangeEnd, int *pool, int remaining, int varsLeft);
    void settle();
    CodeTally slotTally(int s) const;
};

// Grows one tree by grow() (a call of growTree over rows) with the coming candidates' tallies
// made ahead on threadCount threads for nodes large enough, and with fetchAhead the codes of
// the others fetched ahead (worth it when the codes exceed the cache), when the host's
// generator is its default one; plainly otherwise. The same tree either way. slotWeight and
// slotCases hold TallyAhead::kSlots tallies. grow() must call nothing of the host but draws.
template <class Grow>
void growWithTallyAhead(int threadCount, bool fetchAhead, int shareCases, OnDemandRows &rows,
                        const int *classLabel, const int *catCount, int classCount,
                        double *slotWeight, int *slotCases, Grow grow) {
    unsigned int state[1 + MersenneCopy::kN];
    if ((threadCount <= 1 && !fetchAhead) || !hostRngSnapshot(state)) {
        grow();
        return;
    }
    TallyAhead ahead;
    ahead.rows = &rows;
    ahead.classLabel = classLabel;
    ahead.catCount = catCount;
    ahead.classCount = classCount;
    ahead.threadCount = threadCount;
    ahead.fetchAhead = fetchAhead;
    ahead.shareCases = shareCases;
    ahead.slotWeight = slotWeight;
    ahead.slotCases = slotCases;
    ahead.startTree(state);
    rows.ahead = &ahead;
    grow();
    rows.ahead = nullptr;
    ahead.finishTree();
}

#endif
