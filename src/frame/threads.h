// A small pool of threads for work that calls nothing of the host (not exported).
#ifndef QUORVEL_FRAME_THREADS_H
#define QUORVEL_FRAME_THREADS_H

#include <atomic>
#include <thread>

constexpr int kMaxThreads = 64;

// A waiting thread first spins briefly (a hand-over takes microseconds), then gives way.
inline void relax(int spin) {
#if defined(__x86_64__) || defined(__i386__)
    if (spin < 4096) {
        __builtin_ia32_pause();
        return;
    }
#endif
    (void) spin;
    std::this_thread::yield();
}

// run(count, task, context) hands out the tasks 0..count-1, each to the next thread free (the
// caller included), and returns when all are done. With `need`, task t waits until the
// caller has fed more than need[t] times: the caller feeds (feed(context, f) for f = 0, 1, ...)
// before it takes tasks itself, and the others start on what is fed meanwhile. Nothing in a
// thread may call the host; the threads live between start() and finish(), which the caller
// brackets with nothing that can leave by a long jump (no allocation, no error, no interrupt
// check), and every block they use is taken before start().
struct TaskThreads {
    using Task = void (*)(void *context, int task, int thread);
    using Feed = void (*)(void *context, int feed);
    int count = 1;   // threads working, the caller's included
    std::thread workers[kMaxThreads - 1];
    // each on a cache line of its own: waiting threads read generation and stop while the
    // working ones take tasks
    alignas(64) std::atomic<unsigned> generation{0};
    alignas(64) std::atomic<bool> stop{false};
    alignas(64) std::atomic<int> next{0};
    alignas(64) std::atomic<int> finished{0};
    alignas(64) std::atomic<int> fed{0};
    Task task = nullptr;
    void *context = nullptr;
    const int *need = nullptr;
    int taskCount = 0;

    void takeAll(int id) {
        for (int t = next.fetch_add(1); t < taskCount; t = next.fetch_add(1)) {
            if (need)
                for (int spin = 0; fed.load(std::memory_order_acquire) <= need[t]; ++spin)
                    relax(spin);
            task(context, t, id);
        }
    }
    void serve(int id) {
        unsigned seen = 0;
        for (;;) {
            unsigned g;
            for (int spin = 0; (g = generation.load(std::memory_order_acquire)) == seen; ++spin) {
                if (stop.load(std::memory_order_acquire)) return;
                relax(spin);
            }
            seen = g;
            takeAll(id);
            finished.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    // Starts up to wanted - 1 workers (fewer if the system refuses threads).
    void start(int wanted) {
        count = 1;
        stop.store(false, std::memory_order_relaxed);
        for (int id = 1; id < wanted && id < kMaxThreads; ++id) {
            try {
                workers[id - 1] = std::thread(&TaskThreads::serve, this, id);
            } catch (...) {
                break;
            }
            count = id + 1;
        }
    }
    void finish() {
        stop.store(true, std::memory_order_release);
        for (int id = 1; id < count; ++id) workers[id - 1].join();
        count = 1;
    }
    void run(int tasks, Task fn, void *ctx, const int *needs = nullptr, int feeds = 0,
             Feed feed = nullptr) {
        task = fn;
        context = ctx;
        taskCount = tasks;
        need = needs;
        next.store(0, std::memory_order_relaxed);
        finished.store(0, std::memory_order_relaxed);
        fed.store(0, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_acq_rel);
        for (int f = 0; f < feeds; ++f) {
            feed(ctx, f);
            fed.store(f + 1, std::memory_order_release);
        }
        takeAll(0);
        for (int spin = 0; finished.load(std::memory_order_acquire) < count - 1; ++spin)
            relax(spin);
    }
};

#endif
