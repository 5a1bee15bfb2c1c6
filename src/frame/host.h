// The library's one door to the R host: memory, random numbers, console, events, interrupts,
// errors and the host's sort. Nothing else in the library includes R's headers.
//
// hostFail and hostCheckInterrupt may leave by longjmp: call them only where no heap block
// (hostHeapAlloc) is held and no C++ object with a destructor is alive.
#ifndef QUORVEL_HOST_H
#define QUORVEL_HOST_H

#include <cstddef>

// Zero-filled per-call scratch; the host reclaims it when the .C() call returns.
void *hostTransientAlloc(std::size_t count, std::size_t size);
template <class T> inline T *hostTransient(std::size_t count) {
    return static_cast<T *>(hostTransientAlloc(count, sizeof(T)));
}

// Per-call scratch as hostTransientAlloc but not filled, for a big array every use writes before
// it reads: its pages are first touched where it is first written (a worker thread, say).
void *hostTransientUnfilledAlloc(std::size_t count, std::size_t size);
template <class T> inline T *hostTransientUnfilled(std::size_t count) {
    return static_cast<T *>(hostTransientUnfilledAlloc(count, sizeof(T)));
}

// Zero-filled per-call scratch as hostTransientAlloc, for a big array read at random: where
// the system backs memory with huge pages when asked (Linux's transparent huge pages), the
// block starts at a huge-page boundary and is advised so before it is filled, so that its
// reads miss fewer address translations and a fork copies far fewer page-table entries.
// Plain scratch elsewhere and for blocks of a few huge pages or less. Measured on a virtual
// machine whose memory the host backs as it is first touched, filling a huge page took about
// 6 ms where the guest had never touched it and 0.1 ms where it had, its small pages 1.2 ms:
// one process that fills a block once and reads it for seconds may lose; forks sharing it gain.
void *hostTransientHugeAlloc(std::size_t count, std::size_t size);
template <class T> inline T *hostTransientHuge(std::size_t count) {
    return static_cast<T *>(hostTransientHugeAlloc(count, sizeof(T)));
}
// The bytes from block (a huge-page boundary) to block + bytes advised to be huge pages
// before they are first written (see hostTransientHugeAlloc); nothing where unsupported.
constexpr std::size_t kHugePage = std::size_t{1} << 21;
void hostAdviseHugePages(void *block, std::size_t bytes);

// Zero-filled block from the host heap; released with hostHeapFree by the routine that took it.
void *hostHeapAlloc(std::size_t count, std::size_t size);
template <class T> inline T *hostHeap(std::size_t count) {
    return static_cast<T *>(hostHeapAlloc(count, sizeof(T)));
}
void hostHeapFree(void *block);

void hostRngLoad();
void hostRngStore();
double hostUniform();   // strictly inside (0, 1)
// The state of the host's uniform generator (its position and 624 words) when it is the
// default one (a Mersenne twister), for a copy to run beside it; false for any other kind.
bool hostRngSnapshot(unsigned int *state);

void hostPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Calls report, a host function (or nullptr: nothing), as report(trees, figure): the trees
// grown so far and a figure of the forest after them (its out-of-bag error). On the calling
// thread between trees only; it may leave by longjmp (an error or an interrupt in the
// function), so call it where hostCheckInterrupt may be called.
void hostReportTrees(const void *report, int trees, double figure);
void hostFlushConsole();
void hostProcessEvents();
void hostCheckInterrupt();
[[noreturn]] void hostFail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Ascending sort of values[first..last] (1-based, inclusive), carrying index along; the order
// of equal values is the host's own.
void hostSortWithIndex(double *values, int *index, int first, int last);
int hostMax(int a, int b);

// Runs body(data), then cleanup(cleanupData), also when the host leaves body by a long jump
// (an error, an interrupt): the cleanup runs before the jump goes on.
void hostRunGuarded(void (*body)(void *), void *data, void (*cleanup)(void *), void *cleanupData);

#endif
