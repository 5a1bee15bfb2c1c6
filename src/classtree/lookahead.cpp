// Tallies of a node's coming candidates made ahead (see lookahead.h).
#include "classtree/lookahead.h"

#include <cstddef>

namespace {

// Forecast candidates whose codes one thread fetches ahead, and the most cases it fetches for.
constexpr int kFetchSlots = 4;
constexpr int kFetchCases = 4096;

void tallyTask(void *context, int task, int) {
    const TallyAhead &ahead = *static_cast<const TallyAhead *>(context);
    ahead.work(task);
}

}  // namespace

void TallyAhead::startTree(const unsigned int *hostState) {
    copy.load(hostState);
    made = seen = 0;
    planned = 0;
    live = true;
}

double TallyAhead::forecast(long long position) {
    while (made <= position) {
        ring[made & (kRing - 1)] = copy.next();
        ++made;
    }
    return ring[position & (kRing - 1)];
}

void TallyAhead::drew(double u) {
    if (!live) return;
    if (forecast(seen) != u) {
        // a draw the forecast did not see: no more forecasts in this tree
        live = false;
        planned = 0;
        return;
    }
    ++seen;
}

CodeTally TallyAhead::slotTally(int s) const {
    const std::size_t cells = static_cast<std::size_t>(kCodeSlots) * classCount;
    return {slotWeight + s * cells, slotCases + static_cast<std::size_t>(s) * kCodeSlots};
}

// Task t tallies the t-th posted slot into that slot's own tally.
void TallyAhead::work(int task) const {
    const int s = posted[task];
    const Slot &d = slot[s];
    rows->tallyInto(d.var, d.rangeStart, d.rangeEnd, classLabel, classCount, slotTally(s));
}

void TallyAhead::plan(int node, int rangeStart, int rangeEnd, int *pool, int remaining,
                      int varsLeft) {
    planned = 0;
    const int count = varsLeft < kSlots ? varsLeft : kSlots;
    if (!live || count <= 0) return;
    const int cases = rangeEnd - rangeStart + 1;
    const bool shared = this->pool && cases >= shareCases;
    if (!shared && !fetchAhead) return;
    // the candidates of the next draws if no scan drew: the pool's swaps made, then undone
    int at[kSlots];
    int left = remaining, posts = 0;
    for (int j = 0; j < count; ++j) {
        const int p = static_cast<int>(left * forecast(seen + j));
        at[j] = p;
        const int v = pool[p];
        pool[p] = pool[left - 1];
        pool[left - 1] = v;
        --left;
        const int m = v - 1;
        Slot &d = slot[j];
        d.var = catCount[m] == 1 && rows->codeCount(m) > 0 ? m : -1;
        d.node = node;
        d.rangeStart = rangeStart;
        d.rangeEnd = rangeEnd;
        d.ready = false;
        if (d.var >= 0) posted[posts++] = j;
    }
    for (int j = count - 1; j >= 0; --j) {
        const int p = at[j], last = remaining - 1 - j;
        const int v = pool[p];
        pool[p] = pool[last];
        pool[last] = v;
    }
    planned = count;
    planBase = seen;
    planNode = node;
    if (shared) {
        // every forecast tally at once, the caller taking its share
        runTasks(this->pool, posts, &tallyTask, this);
        for (int k = 0; k < posts; ++k) slot[posted[k]].ready = true;
        return;
    }
    // the codes of the first forecast candidates' cases into the cache
    for (int k = 0, fetched = 0; k < posts && k < kFetchSlots && fetched + cases <= kFetchCases; ++k) {
        rows->fetch(slot[posted[k]].var, rangeStart, rangeEnd);
        fetched += cases;
    }
}

CodeTally TallyAhead::tally(int node, int rangeStart, int rangeEnd, int v, int *pool,
                            int remaining, int varsLeft) {
    const int m = v - 1;
    // this candidate's draw was the number at seen - 1
    const long long j = seen - 1 - planBase;
    if (live && planned > 0 && planNode == node && j >= 0 && j < planned) {
        const int s = static_cast<int>(j);
        const Slot &d = slot[s];
        if (d.var == m && d.node == node && d.rangeStart == rangeStart && d.rangeEnd == rangeEnd) {
            const CodeTally made = d.ready ? slotTally(s)
                                           : rows->tallyInto(m, rangeStart, rangeEnd, classLabel,
                                                             classCount, rows->scratch);
            // the forecast runs out: forecast the next ones (this tally is in its own slot
            // or the scratch, which a forecast does not touch)
            if (s == planned - 1) {
                if (d.ready) {
                    const CodeTally here = rows->tallyInto(m, rangeStart, rangeEnd, classLabel,
                                                           classCount, rows->scratch);
                    plan(node, rangeStart, rangeEnd, pool, remaining, varsLeft);
                    return here;
                }
                plan(node, rangeStart, rangeEnd, pool, remaining, varsLeft);
            }
            return made;
        }
    }
    // not forecast (a scan drew since): forecast from here, then tally this one
    plan(node, rangeStart, rangeEnd, pool, remaining, varsLeft);
    return rows->tallyInto(m, rangeStart, rangeEnd, classLabel, classCount, rows->scratch);
}
