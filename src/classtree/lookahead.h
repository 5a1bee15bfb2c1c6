// Tallies of a node's coming candidates ahead of the search (not exported).
//
// A node's candidates are drawn one at a time, and a candidate's scan draws a number at every
// new best and every tie, so where the next candidate stands in the random stream depends on
// the scan before it. What a candidate's tally holds does not: it is the node's draws per code
// and class, a sum of whole numbers (exact in any order). So a copy of the host's generator
// (MersenneCopy), loaded from its state before the tree, forecasts the next candidates as if
// no scan drew; their tallies are made at once on the pool's threads (big nodes), or their
// codes are fetched into the cache while the search goes on (one thread). The search takes a
// tally made ahead only for the node, the variable and the cases it was made for, and checks
// every number it draws against the forecast: at the first difference (a scan drew) the
// forecast is made again from there, and a draw it did not see (a categorical candidate's)
// ends the forecasts of the tree. Every draw stays on the calling thread in its order and
// every tally used is the one the search would have made, so the tree is the one-thread tree.
#ifndef QUORVEL_CLASSTREE_LOOKAHEAD_H
#define QUORVEL_CLASSTREE_LOOKAHEAD_H

#include "classtree/classtree.h"
#include "frame/host.h"
#include "frame/mersenne.h"
#include "frame/threads.h"

struct TallyAhead {
    static constexpr int kSlots = 16;        // candidates forecast at a time
    static constexpr int kRing = 1 << 12;    // numbers of the forecast kept (a power of two)

    // set by the driver
    const OnDemandRows *rows = nullptr;
    const int *classLabel = nullptr;
    const int *catCount = nullptr;
    int classCount = 0;
    ThreadPool *pool = nullptr;     // nullptr: one thread
    bool fetchAhead = true;         // fetch the forecast codes of nodes not shared
    int shareCases = 64;            // nodes of fewer cases are tallied here, one by one
    double *slotWeight = nullptr;   // kSlots x kMaxCodes x classCount
    int *slotCases = nullptr;       // kSlots x kMaxCodes

    void startTree(const unsigned int *hostState);
    // the search's hooks: every number it draws, and the tally of its candidate v (the pool
    // and the candidates still to draw after it)
    void drew(double u);
    CodeTally tally(int node, int rangeStart, int rangeEnd, int v, int *pool, int remaining,
                    int varsLeft);
    void endNode() { planned = 0; }

    // one forecast tally (a task of the pool)
    void work(int slot) const;

private:
    struct Slot {
        int var, node, rangeStart, rangeEnd;
        bool ready;
    };
    MersenneCopy copy;
    double ring[kRing];
    long long made = 0, seen = 0;   // numbers forecast so far, and drawn (and matched)
    bool live = false;
    Slot slot[kSlots];
    int posted[kSlots];
    int planned = 0;                // candidates of the current forecast
    long long planBase = 0;         // the stream position of slot 0's candidate draw
    int planNode = 0;

    double forecast(long long position);
    void plan(int node, int rangeStart, int rangeEnd, int *pool, int remaining, int varsLeft);
    CodeTally slotTally(int s) const;
};

// How the tallies made ahead are made: fetchAhead, fetch the forecast codes of nodes not
// shared; nodes of shareCases cases or more are shared out on the pool; slotWeight and
// slotCases hold TallyAhead::kSlots tallies.
struct TallyAheadSetting {
    bool fetchAhead;
    int shareCases;
    const int *classLabel, *catCount;
    int classCount;
    double *slotWeight;
    int *slotCases;
    Generator rng;   // the tree's generator, whose next numbers are forecast
};

// Grows one tree by grow() (a call of growTree over rows) with the coming candidates' tallies
// made ahead on the call's pool (nullptr: one thread) in nodes of shareCases cases or more,
// and (fetchAhead) the codes of the others fetched ahead, when the host's generator is its
// default one; plainly otherwise. The same tree either way.
template <class Grow>
void growWithTallyAhead(ThreadPool *pool, const TallyAheadSetting &setting, OnDemandRows &rows,
                        Grow grow) {
    unsigned int state[1 + MersenneCopy::kN];
    if ((!pool && !setting.fetchAhead) || !setting.rng.snapshot(state)) {
        grow();
        return;
    }
    TallyAhead ahead;
    ahead.rows = &rows;
    ahead.classLabel = setting.classLabel;
    ahead.catCount = setting.catCount;
    ahead.classCount = setting.classCount;
    ahead.fetchAhead = setting.fetchAhead;
    ahead.shareCases = setting.shareCases;
    ahead.slotWeight = setting.slotWeight;
    ahead.slotCases = setting.slotCases;
    ahead.pool = pool;
    ahead.startTree(state);
    rows.ahead = &ahead;
    grow();
    rows.ahead = nullptr;
}

#endif
