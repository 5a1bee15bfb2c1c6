// The guard of mapped files (mapguard.h). Its state is process-wide, as a signal handler is:
// the handler can reach nothing else. It is a fixed table of slots of atomics (read by the handler on any thread,
// lock-free) and the previous action, written only by the calling thread while no guarded
// call's threads run. DEVELOPING.md's rules name it as the second exception to "no mutable
// state" (the thread pool is the first); tools/lint allows it in this file alone.
#include "frame/mapguard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

constexpr int kSlots = 8;

struct Slot {
    std::atomic<std::uintptr_t> begin{0}, end{0};   // begin 0: the slot is free
    std::atomic<int> faulted{0};
};

struct Guard {
    Slot slot[kSlots];
    int taken = 0;                  // slots in use (the calling thread's count)
    std::uintptr_t pageSize = 0;    // set before the handler is installed
    struct sigaction previous;      // the action the handler replaced
};

Guard guard;   // the one process-wide state (see the head of this file)

// A fault outside every guarded mapping: the previous action's, or the default one (restored,
// so that the fault, met again when the handler returns, ends the process as it would have).
void passOn(int signal, siginfo_t *info, void *context) {
    const struct sigaction &p = guard.previous;
    if ((p.sa_flags & SA_SIGINFO) && p.sa_sigaction != nullptr) {
        p.sa_sigaction(signal, info, context);
        return;
    }
    if (!(p.sa_flags & SA_SIGINFO) && p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
        p.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

// Only calls safe in a signal handler: loads and stores of lock-free atomics and mmap.
void onBusError(int signal, siginfo_t *info, void *context) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot &s : guard.slot) {
        const std::uintptr_t begin = s.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= s.end.load(std::memory_order_acquire)) continue;
        void *page = reinterpret_cast<void *>(at & ~(guard.pageSize - 1));
        if (mmap(page, guard.pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) == MAP_FAILED)
            break;
        s.faulted.store(1, std::memory_order_release);
        return;
    }
    passOn(signal, info, context);
}

bool install() {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    guard.pageSize = static_cast<std::uintptr_t>(page);
    struct sigaction ours {};
    ours.sa_sigaction = onBusError;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    return sigaction(SIGBUS, &ours, &guard.previous) == 0;
}

}  // namespace

int guardMapping(const void *begin, std::size_t length) {
    static_assert(std::atomic<std::uintptr_t>::is_always_lock_free, "the handler needs lock-free atomics");
    if (begin == nullptr || length == 0) return -1;
    if (guard.taken == 0 && !install()) return -1;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t pages = (length + guard.pageSize - 1) / guard.pageSize;
    for (int k = 0; k < kSlots; ++k) {
        Slot &s = guard.slot[k];
        if (s.begin.load(std::memory_order_relaxed) != 0) continue;
        s.faulted.store(0, std::memory_order_relaxed);
        s.end.store(first + pages * guard.pageSize, std::memory_order_relaxed);
        s.begin.store(first, std::memory_order_release);
        ++guard.taken;
        return k;
    }
    if (guard.taken == 0) sigaction(SIGBUS, &guard.previous, nullptr);
    return -1;
}

bool mappingFaulted(int slot) {
    return slot >= 0 && slot < kSlots &&
           guard.slot[slot].faulted.load(std::memory_order_acquire) != 0;
}

void releaseMapping(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    Slot &s = guard.slot[slot];
    if (s.begin.load(std::memory_order_relaxed) == 0) return;
    s.begin.store(0, std::memory_order_release);
    s.end.store(0, std::memory_order_release);
    if (--guard.taken == 0) sigaction(SIGBUS, &guard.previous, nullptr);
}
