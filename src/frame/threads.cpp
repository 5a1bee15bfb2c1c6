// The pool of threads (frame/threads.h). It is the one object of the library with members
// that have destructors (std::thread, std::mutex, std::condition_variable): it lives in a
// block of per-call memory, never in a frame that R's long jumps unwind, and its threads are
// joined and the object destroyed by a cleanup that the host runs however the call ends.
#include "frame/threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "frame/host.h"

struct ThreadPool {
    int count = 1;   // threads working, the caller's included
    std::thread workers[kMaxThreads - 1];
    // each on a cache line of its own: waiting threads read generation and stop while the
    // working ones take tasks
    alignas(64) std::atomic<unsigned> generation{0};
    alignas(64) std::atomic<bool> stop{false};
    alignas(64) std::atomic<int> next{0};
    alignas(64) std::atomic<int> finished{0};
    alignas(64) std::atomic<int> fed{0};
    alignas(64) std::atomic<int> sleeping{0};
    // a watched run's: tasks not to start (and running ones told to end), and the count the
    // tasks add to for the caller
    alignas(64) std::atomic<bool> cancel{false};
    alignas(64) std::atomic<int> told{0};
    std::mutex lock;
    std::condition_variable wake;
    PoolTask task = nullptr;
    void *context = nullptr;
    const int *need = nullptr;
    int taskCount = 0;

    void takeAll(int id);
    void serve(int id);
    void start(int wanted);
    void finish();
};

namespace {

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

// Spins before a waiting worker goes to sleep: about a millisecond, longer than the gaps
// between the runs of one tree, shorter than the serial work between trees.
constexpr int kSpinsBeforeSleep = 4096 + 2048;

// How often the caller of a watched run looks at its tasks (progress, interrupts).
constexpr int kWatchMilliseconds = 5;

}  // namespace

void ThreadPool::takeAll(int id) {
    for (int t = next.fetch_add(1); t < taskCount; t = next.fetch_add(1)) {
        if (cancel.load(std::memory_order_relaxed)) continue;   // taken, never run
        if (need)
            for (int spin = 0; fed.load(std::memory_order_acquire) <= need[t]; ++spin) relax(spin);
        task(context, t, id);
    }
}

void ThreadPool::serve(int id) {
    unsigned seen = 0;
    for (;;) {
        unsigned g = generation.load(std::memory_order_acquire);
        for (int spin = 0; g == seen && !stop.load(std::memory_order_acquire); ++spin) {
            if (spin < kSpinsBeforeSleep) {
                relax(spin);
            } else {
                std::unique_lock<std::mutex> held(lock);
                sleeping.fetch_add(1);
                while (generation.load() == seen && !stop.load()) wake.wait(held);
                sleeping.fetch_sub(1);
            }
            g = generation.load(std::memory_order_acquire);
        }
        if (g == seen) return;   // stopped
        seen = g;
        takeAll(id);
        finished.fetch_add(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::start(int wanted) {
    count = 1;
    for (int id = 1; id < wanted && id < kMaxThreads; ++id) {
        try {
            workers[id - 1] = std::thread(&ThreadPool::serve, this, id);
        } catch (...) {
            break;
        }
        count = id + 1;
    }
}

void ThreadPool::finish() {
    cancel.store(true);   // a watched run left by a long jump: its tasks end at their next check
    {
        std::lock_guard<std::mutex> held(lock);
        stop.store(true);
    }
    wake.notify_all();
    for (int id = 1; id < count; ++id) workers[id - 1].join();
    count = 1;
}

int poolThreads(const ThreadPool *pool) { return pool ? pool->count : 1; }

namespace {

// Hands the run's tasks to the waiting threads.
void startRun(ThreadPool &p, int count, PoolTask task, void *context, const int *need) {
    p.task = task;
    p.context = context;
    p.taskCount = count;
    p.need = need;
    p.cancel.store(false, std::memory_order_relaxed);
    p.next.store(0, std::memory_order_relaxed);
    p.finished.store(0, std::memory_order_relaxed);
    p.fed.store(0, std::memory_order_relaxed);
    p.generation.fetch_add(1);
    if (p.sleeping.load() > 0) {
        std::lock_guard<std::mutex> held(p.lock);
        p.wake.notify_all();
    }
}

}  // namespace

void runTasks(ThreadPool *pool, int count, PoolTask task, void *context, const int *need,
              int feeds, PoolFeed feed) {
    if (pool == nullptr || pool->count <= 1) {
        for (int f = 0; f < feeds; ++f) feed(context, f);
        for (int t = 0; t < count; ++t) task(context, t, 0);
        return;
    }
    ThreadPool &p = *pool;
    startRun(p, count, task, context, need);
    for (int f = 0; f < feeds; ++f) {
        feed(context, f);
        p.fed.store(f + 1, std::memory_order_release);
    }
    p.takeAll(0);
    for (int spin = 0; p.finished.load(std::memory_order_acquire) < p.count - 1; ++spin)
        relax(spin);
}

void runTasksWatched(ThreadPool *pool, int count, PoolTask task, void *context, PoolFeed watch) {
    if (pool == nullptr || pool->count <= 1) {
        for (int t = 0; t < count && !poolCancelled(pool); ++t) {
            task(context, t, 0);
            watch(context, t);
        }
        return;
    }
    ThreadPool &p = *pool;
    p.told.store(0);
    // the caller takes no task: it watches, and may leave by a long jump while the others
    // work (the cleanup of withThreads then cancels the run and joins them)
    startRun(p, count, task, context, nullptr);
    for (int round = 0; p.finished.load(std::memory_order_acquire) < p.count - 1; ++round) {
        watch(context, round);
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMilliseconds));
    }
    watch(context, -1);
}

void poolCancel(ThreadPool *pool) {
    if (pool) pool->cancel.store(true);
}

bool poolCancelled(const ThreadPool *pool) {
    return pool && pool->cancel.load(std::memory_order_relaxed);
}

void poolTell(ThreadPool *pool, int amount) {
    if (pool) pool->told.fetch_add(amount, std::memory_order_relaxed);
}

int poolTold(const ThreadPool *pool) {
    return pool ? pool->told.load(std::memory_order_relaxed) : 0;
}

namespace {

struct PoolCall {
    PoolBody body;
    void *context;
    ThreadPool *pool;
};

void runBody(void *data) {
    PoolCall &call = *static_cast<PoolCall *>(data);
    call.body(call.context, call.pool);
}

void stopPool(void *data) {
    ThreadPool *pool = static_cast<PoolCall *>(data)->pool;
    pool->finish();
    pool->~ThreadPool();
}

}  // namespace

void withThreads(int wanted, PoolBody body, void *context) {
    if (wanted <= 1) {
        body(context, nullptr);
        return;
    }
    void *block = hostTransientAlloc(1, sizeof(ThreadPool) + alignof(ThreadPool));
    void *aligned = reinterpret_cast<void *>(
        (reinterpret_cast<std::size_t>(block) + alignof(ThreadPool) - 1) &
        ~(static_cast<std::size_t>(alignof(ThreadPool)) - 1));
    PoolCall call{body, context, ::new (aligned) ThreadPool};
    call.pool->start(wanted);
    hostRunGuarded(&runBody, &call, &stopPool, &call);
}
