// Array clearing and the category bit sets of the exported interface (zeroInt, pack, unpack
// and the Fortran-style names), and the library's own clearing.
#include <cstring>

#include "frame/frame.h"
#include "quorvel.h"

static_assert(sizeof(int) == 4, "the interface assumes 32-bit int");
static_assert(sizeof(double) == 8, "the interface assumes 64-bit double");

namespace {

// The first count elements of x set to zero (none when count is 0).
template <class T>
void clearAll(T *x, std::size_t count) {
    if (count > 0) std::memset(x, 0, sizeof(T) * count);
}

}  // namespace

void clearInts(int *x, std::size_t count) { clearAll(x, count); }

void clearDoubles(double *x, std::size_t count) { clearAll(x, count); }

extern "C" {

void zeroInt(int *x, int count) {
    if (count > 0) clearAll(x, static_cast<std::size_t>(count));
}

void zeroDouble(double *x, int count) {
    if (count > 0) clearAll(x, static_cast<std::size_t>(count));
}

void zerv_(int *x, int *count) { zeroInt(x, *count); }

void zervr_(double *x, int *count) { zeroDouble(x, *count); }

void zerm_(int *x, int *rows, int *cols) {
    if (*rows > 0 && *cols > 0) clearAll(x, static_cast<std::size_t>(*rows) * *cols);
}

void zermd_(double *x, int *rows, int *cols) {
    if (*rows > 0 && *cols > 0) clearAll(x, static_cast<std::size_t>(*rows) * *cols);
}

void zermr_(double *x, int *rows, int *cols) { zermd_(x, rows, cols); }

unsigned int pack(int count, int *flags) {
    unsigned int set = 0;
    for (int i = 0; i < count && i < 32; ++i)
        if (flags[i]) set |= 1u << i;
    return set;
}

void unpack(int count, unsigned int set, int *flags) {
    for (int i = 0; i < count; ++i) {
        flags[i] = static_cast<int>(set & 1u);
        set >>= 1;
    }
}

void unpack_(int *count, int *set, int *flags) {
    unpack(*count, static_cast<unsigned int>(*set), flags);
}

}  // extern "C"
