// One pool of threads per call, for work that calls nothing of the host (not exported).
//
// withThreads(wanted, body, context) starts up to `wanted` threads (the caller's included;
// fewer when the system refuses more), runs body(context, pool) on the calling thread and
// stops the threads when body returns or when R leaves it by a long jump (an error, an
// interrupt): the threads are joined before the jump goes on. Inside body, runTasks hands
// work to the threads as often as it likes; between two runs the threads wait (spinning
// briefly, then asleep), so the host may be called freely there (draws, progress lines,
// transient memory, interrupt checks): the threads never call it.
//
//   struct Work { ... };                               // what the tasks read and write
//   void oneTask(void *context, int task, int thread)  // task 0..count-1 on thread 0..n-1
//   void body(void *context, ThreadPool *pool) {
//       ... runTasks(pool, count, &oneTask, &work); ... // returns when all tasks are done
//   }
//   withThreads(threads, &body, &state);
//
// Thread 0 is the caller. A task may only touch memory that no other task of the same run
// writes, and blocks it uses are taken before the run (the threads never allocate). pool is
// nullptr with one thread: runTasks then runs every task on the caller, in order.
#ifndef QUORVEL_FRAME_THREADS_H
#define QUORVEL_FRAME_THREADS_H

constexpr int kMaxThreads = 64;
// Room for the message of a task that failed (the caller raises it once the threads are done).
constexpr int kFailureSize = 512;

struct ThreadPool;

using PoolTask = void (*)(void *context, int task, int thread);
using PoolFeed = void (*)(void *context, int feed);
using PoolBody = void (*)(void *context, ThreadPool *pool);

void withThreads(int wanted, PoolBody body, void *context);

// The same with a callable body(pool), a lambda say.
template <class Body> void withThreads(int wanted, Body body) {
    withThreads(
        wanted, [](void *context, ThreadPool *pool) { (*static_cast<Body *>(context))(pool); },
        &body);
}

// The threads working in the pool, the caller's included (1 for nullptr).
int poolThreads(const ThreadPool *pool);

// Hands out tasks 0..count-1, each to the next thread free (the caller included), and
// returns when all are done. With `need`, task t waits until the caller has fed more than
// need[t] times: the caller first calls feed(context, f) for f = 0..feeds-1 (on its own
// thread: a feed may call the host, draw for instance), and the others start on what is fed
// meanwhile.
void runTasks(ThreadPool *pool, int count, PoolTask task, void *context,
              const int *need = nullptr, int feeds = 0, PoolFeed feed = nullptr);

// Hands out tasks 0..count-1 to the threads other than the caller, each to the next thread
// free, and meanwhile calls watch(context, round) on the calling thread every few
// milliseconds (and once with round -1 when all are done): the watch may call the host
// (progress, interrupt checks, errors) while the tasks run, and a long jump out of it cancels
// the run, each task ending at its next look at poolCancelled, and joins the threads before
// the jump goes on. With one thread the caller runs the tasks in order, watching after each.
void runTasksWatched(ThreadPool *pool, int count, PoolTask task, void *context, PoolFeed watch);

// A watched run's tasks not yet started are not run, and the running ones see poolCancelled
// (which they look at between their steps); for a task that failed, say.
void poolCancel(ThreadPool *pool);
bool poolCancelled(const ThreadPool *pool);

// A count the tasks of a watched run add to and its watch reads (trees grown, say); 0 at its
// start.
void poolTell(ThreadPool *pool, int amount);
int poolTold(const ThreadPool *pool);

#endif
