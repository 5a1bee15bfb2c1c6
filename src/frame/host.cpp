// Thin layer over the R services the library uses; see host.h.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "frame/host.h"

void *hostTransientAlloc(std::size_t count, std::size_t size) {
    // S_alloc takes a long element count and an int element size.
    return S_alloc(static_cast<long>(count), static_cast<int>(size));
}

void *hostTransientUnfilledAlloc(std::size_t count, std::size_t size) {
    // R_alloc takes a size_t element count and an int element size, and fills nothing
    return R_alloc(count, static_cast<int>(size));
}

void hostAdviseHugePages(void *block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // an advice: where refused (no transparent huge pages), the pages stay small
    (void)madvise(block, bytes, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

void *hostTransientHugeAlloc(std::size_t count, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t bytes = count * size;
    if (bytes >= 4 * kHugePage) {
        // R_alloc's block is not filled yet: one huge page more, the block aligned inside it
        char *raw = R_alloc(bytes + kHugePage, 1);
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
        char *block = raw + ((kHugePage - at % kHugePage) % kHugePage);
        hostAdviseHugePages(block, bytes / 4096 * 4096);
        std::memset(block, 0, bytes);
        return block;
    }
#endif
    return hostTransientAlloc(count, size);
}

void *hostHeapAlloc(std::size_t count, std::size_t size) {
    return R_chk_calloc(count, size);
}

void hostHeapFree(void *block) { R_chk_free(block); }

void hostRngLoad() { GetRNGstate(); }
void hostRngStore() { PutRNGstate(); }
double hostUniform() { return unif_rand(); }

bool hostRngSnapshot(unsigned int *state) {
    // the saved seed is the generator's state only once stored; loading it again leaves the
    // stream where it was
    PutRNGstate();
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
    bool ok = TYPEOF(seed) == INTSXP && XLENGTH(seed) == 626 && INTEGER(seed)[0] % 100 == 3;
    if (ok)
        for (int k = 0; k < 625; ++k) state[k] = static_cast<unsigned int>(INTEGER(seed)[k + 1]);
    GetRNGstate();
    return ok;
}

void hostPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Rvprintf(format, args);
    va_end(args);
}

void hostReportTrees(const void *report, int trees, double figure) {
    if (!report) return;
    // the function may draw (a handler, a bar): the generator's state is stored, kept aside
    // and put back, so that the forest never depends on what is reported
    PutRNGstate();
    SEXP seedName = Rf_install(".Random.seed");
    SEXP seed = PROTECT(Rf_duplicate(Rf_findVarInFrame(R_GlobalEnv, seedName)));
    SEXP function = static_cast<SEXP>(const_cast<void *>(report));
    SEXP done = PROTECT(Rf_ScalarInteger(trees));
    SEXP value = PROTECT(Rf_ScalarReal(figure));
    SEXP call = PROTECT(Rf_lang3(function, done, value));
    Rf_eval(call, R_GlobalEnv);
    Rf_defineVar(seedName, seed, R_GlobalEnv);
    GetRNGstate();
    UNPROTECT(4);
}

void hostFlushConsole() { R_FlushConsole(); }
void hostProcessEvents() { R_ProcessEvents(); }
void hostCheckInterrupt() { R_CheckUserInterrupt(); }

void hostFail(const char *format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    Rf_error("%s", message);
}

void hostSortWithIndex(double *values, int *index, int first, int last) {
    R_qsort_I(values, index, first, last);
}

int hostMax(int a, int b) { return Rf_imax2(a, b); }

namespace {

struct Guarded {
    void (*body)(void *);
    void *data;
    void (*cleanup)(void *);
    void *cleanupData;
};

SEXP runGuarded(void *data) {
    const Guarded &g = *static_cast<const Guarded *>(data);
    g.body(g.data);
    return R_NilValue;
}

void cleanGuarded(void *data, Rboolean) {
    const Guarded &g = *static_cast<const Guarded *>(data);
    g.cleanup(g.cleanupData);
}

}  // namespace

void hostRunGuarded(void (*body)(void *), void *data, void (*cleanup)(void *), void *cleanupData) {
    const Guarded g{body, data, cleanup, cleanupData};
    SEXP token = PROTECT(R_MakeUnwindCont());
    R_UnwindProtect(&runGuarded, const_cast<Guarded *>(&g), &cleanGuarded,
                    const_cast<Guarded *>(&g), token);
    UNPROTECT(1);
}
