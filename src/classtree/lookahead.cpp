// Tallies of a node's coming candidates made ahead (see lookahead.h).
#include "classtree/lookahead.h"

#include <cstddef>

namespace {

// Forecast candidates whose codes one thread fetches ahead, and the most cases it fetches for.
constexpr int kFetchSlots = 4;
constexpr int kFetchCases = 4096;


}  // namespace

bool TallyAhead::startTree(const unsigned int *hostState) {
    copy.load(hostState);
    made = seen = 0;
    planned = 0;
    live = true;
    for (int s = 0; s < kSlots; ++s) slot[s].state.store(0, std::memory_order_relaxed);
    stop.store(false, std::memory_order_relaxed);
    started = 1;
    for (int id = 1; id < threadCount && id < kMaxThreads; ++id) {
        try {
            workers[id - 1] = std::thread(&TallyAhead::serve, this, id);
        } catch (...) {
            break;
        }
        started = id + 1;
    }
    return true;
}

void TallyAhead::finishTree() {
    settle();
    stop.store(true, std::memory_order_release);
    for (int id = 1; id < started; ++id) workers[id - 1].join();
    started = 1;
    live = false;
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
        return;
    }
    ++seen;
}

CodeTally TallyAhead::slotTally(int s) const {
    const std::size_t cells = static_cast<std::size_t>(kMaxCodes) * classCount;
    return {slotWeight + s * cells, slotCases + static_cast<std::size_t>(s) * kMaxCodes};
}

void TallyAhead::work(int s) {
    const Slot &d = slot[s];
    rows->tallyInto(d.var, d.rangeStart, d.rangeEnd, classLabel, classCount, slotTally(s));
}

void TallyAhead::serve(int id) {
    (void) id;
    unsigned last = 0;
    for (;;) {
        unsigned g;
        for (int spin = 0; (g = generation.load(std::memory_order_acquire)) == last; ++spin) {
            if (stop.load(std::memory_order_acquire)) return;
            relax(spin);
        }
        last = g;
        for (int s = next.fetch_add(1, std::memory_order_acq_rel); s < kSlots;
             s = next.fetch_add(1, std::memory_order_acq_rel)) {
            int posted = 1;
            if (slot[s].state.compare_exchange_strong(posted, 2, std::memory_order_acq_rel)) {
                work(s);
                slot[s].state.store(3, std::memory_order_release);
            }
        }
    }
}

void TallyAhead::settle() {
    for (int s = 0; s < planned; ++s) {
        int posted = 1;
        if (slot[s].state.compare_exchange_strong(posted, 0, std::memory_order_acq_rel)) continue;
        for (int spin = 0; slot[s].state.load(std::memory_order_acquire) == 2; ++spin) relax(spin);
        slot[s].state.store(0, std::memory_order_relaxed);
    }
    planned = 0;
}

void TallyAhead::plan(int node, int rangeStart, int rangeEnd, int *pool, int remaining,
                      int varsLeft) {
    settle();
    const int count = varsLeft < kSlots ? varsLeft : kSlots;
    if (!live || count <= 0) return;
    // the candidates of the next draws if no scan drew: the pool's swaps made, then undone
    int at[kSlots];
    int left = remaining;
    for (int j = 0; j < count; ++j) {
        const int p = static_cast<int>(left * forecast(seen + j));
        at[j] = p;
        const int v = pool[p];
        pool[p] = pool[left - 1];
        pool[left - 1] = v;
        Slot &d = slot[j];
        const int m = v - 1;
        d.var = catCount[m] == 1 && rows->codeCount(m) > 0 ? m : -1;
        d.node = node;
        d.rangeStart = rangeStart;
        d.rangeEnd = rangeEnd;
        --left;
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
    const int cases = rangeEnd - rangeStart + 1;
    shared = started > 1 && cases >= shareCases;
    if (shared) {
        for (int j = 0; j < count; ++j)
            if (slot[j].var >= 0) slot[j].state.store(1, std::memory_order_release);
        next.store(0, std::memory_order_release);
        generation.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    // here: the codes of the first forecast candidates' cases into the cache
    if (!fetchAhead) return;
    for (int j = 0, fetched = 0; j < count && j < kFetchSlots && fetched + cases <= kFetchCases; ++j) {
        if (slot[j].var < 0) continue;
        rows->fetch(slot[j].var, rangeStart, rangeEnd);
        fetched += cases;
    }
}

CodeTally TallyAhead::tally(int node, int rangeStart, int rangeEnd, int v, int *pool,
                            int remaining, int varsLeft) {
    const int m = v - 1;
    if (!fetchAhead && rangeEnd - rangeStart + 1 < shareCases)
        return rows->tallyInto(m, rangeStart, rangeEnd, classLabel, classCount, rows->scratch);
    // this candidate's draw was the number at seen - 1
    const long long s = seen - 1 - planBase;
    if (live && planned > 0 && planNode == node && s >= 0 && s < planned) {
        Slot &d = slot[s];
        if (d.var == m && d.rangeStart == rangeStart && d.rangeEnd == rangeEnd) {
            if (s == planned - 1) {
                // the forecast runs out: take this one, then forecast the next ones
                const CodeTally here = rows->tallyInto(m, rangeStart, rangeEnd, classLabel,
                                                       classCount, rows->scratch);
                plan(node, rangeStart, rangeEnd, pool, remaining, varsLeft);
                return here;
            }
            int posted = 1;
            if (!shared) {
                work(static_cast<int>(s));
            } else if (d.state.compare_exchange_strong(posted, 2, std::memory_order_acq_rel)) {
                work(static_cast<int>(s));
                d.state.store(3, std::memory_order_release);
            } else {
                for (int spin = 0; d.state.load(std::memory_order_acquire) != 3; ++spin)
                    relax(spin);
            }
            return slotTally(static_cast<int>(s));
        }
    }
    // not forecast (a scan drew since): forecast from here, then tally this one meanwhile
    plan(node, rangeStart, rangeEnd, pool, remaining, varsLeft);
    return rows->tallyInto(m, rangeStart, rangeEnd, classLabel, classCount, rows->scratch);
}

void TallyAhead::endNode() { settle(); }
