// The pool of threads: every task of every run done once, by whichever thread, with the
// threads asleep between runs far apart; and stopped however the body ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "embedded_r.h"
#include "frame/host.h"
#include "frame/threads.h"

namespace {

struct Counts {
    std::vector<std::atomic<int>> hits;
    std::atomic<int> fedSeen{0};
    explicit Counts(int n) : hits(n) {}
};

void hit(void *context, int task, int) { ++static_cast<Counts *>(context)->hits[task]; }

}  // namespace

TEST(ThreadPool, EveryTaskOnceAcrossRunsNearAndFarApart) {
    Counts counts(1000);
    int threads = 0;
    withThreads(4, [&](ThreadPool *pool) {
        threads = poolThreads(pool);
        for (int run = 0; run < 300; ++run) {
            if (run % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            runTasks(pool, run % 7 == 0 ? 3 : 1000, &hit, &counts);
        }
    });
    EXPECT_EQ(threads, 4);
    for (int t = 0; t < 1000; ++t) EXPECT_EQ(counts.hits[t].load(), t < 3 ? 300 : 300 - 43) << t;
}

TEST(ThreadPool, TasksWaitForWhatTheyNeedToBeFed) {
    // task t needs feed t: it may only run once the caller has fed t + 1 times
    struct Fed {
        std::atomic<int> fed{0};
        std::atomic<int> early{0};
    } state;
    std::vector<int> need(64);
    for (int t = 0; t < 64; ++t) need[t] = t;
    withThreads(3, [&](ThreadPool *pool) {
        runTasks(
            pool, 64,
            [](void *c, int t, int) {
                Fed &s = *static_cast<Fed *>(c);
                if (s.fed.load() <= t) ++s.early;
            },
            &state, need.data(), 64,
            [](void *c, int) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++static_cast<Fed *>(c)->fed;
            });
    });
    EXPECT_EQ(state.fed.load(), 64);
    EXPECT_EQ(state.early.load(), 0);
}

TEST(ThreadPool, AnErrorInTheBodyStopsTheThreadsAndTheNextPoolWorks) {
    Counts counts(100);
    EXPECT_TRUE(leavesByError([&counts] {
        withThreads(4, [&counts](ThreadPool *pool) {
            runTasks(pool, 100, &hit, &counts);
            hostFail("stopped on purpose");
        });
    }));
    withThreads(4, [&counts](ThreadPool *pool) { runTasks(pool, 100, &hit, &counts); });
    for (int t = 0; t < 100; ++t) EXPECT_EQ(counts.hits[t].load(), 2);
    // one thread: no pool, the tasks run on the caller in order
    std::vector<int> order;
    withThreads(1, [&order](ThreadPool *pool) {
        EXPECT_EQ(pool, nullptr);
        runTasks(pool, 5, [](void *c, int t, int) { static_cast<std::vector<int> *>(c)->push_back(t); },
                 &order);
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}
