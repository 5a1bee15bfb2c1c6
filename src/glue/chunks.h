// Work over the positions 0..count-1 shared among threads in chunks, for the glue's passes over
// a whole matrix (checking, coding, counting) that a call makes before it grows.
#ifndef QUORVEL_GLUE_CHUNKS_H
#define QUORVEL_GLUE_CHUNKS_H

#include <cstddef>

#include "frame/threads.h"

// Runs body(from, to) over chunks of at least minChunk positions covering [0, count), on up to
// threads threads (one chunk per thread and a few more, so that uneven chunks even out; one
// thread for a count below two chunks); body may not call R. True when every chunk's body gave
// true.
template <class Body>
bool everyChunk(int threads, std::size_t count, std::size_t minChunk, Body body) {
    std::size_t tasks = count / (minChunk > 0 ? minChunk : 1);
    if (threads < 1) threads = 1;
    if (threads > kMaxThreads) threads = kMaxThreads;
    const std::size_t most = 4 * static_cast<std::size_t>(threads);
    if (tasks > most) tasks = most;
    if (tasks < 1) tasks = 1;
    struct Work {
        Body *body;
        std::size_t count, span;
        bool ok[4 * kMaxThreads];
    } work{&body, count, (count + tasks - 1) / tasks, {}};
    const int taskCount = static_cast<int>(tasks);
    withThreads(taskCount < threads ? taskCount : threads, [&](ThreadPool *pool) {
        runTasks(pool, taskCount, [](void *context, int task, int /*thread*/) {
            Work &w = *static_cast<Work *>(context);
            const std::size_t from = static_cast<std::size_t>(task) * w.span;
            const std::size_t to = from + w.span < w.count ? from + w.span : w.count;
            w.ok[task] = from >= to || (*w.body)(from, to);
        }, &work);
    });
    for (int t = 0; t < taskCount; ++t)
        if (!work.ok[t]) return false;
    return true;
}

#endif
