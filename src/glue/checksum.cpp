// R entry point: a checksum of every value of an atomic vector (raw, logical, integer or
// double), what a checkpoint of blocks recognises its data by without a copy of it.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "glue/values.h"

namespace {

// One step of a lane: the word mixed in by FNV-1a's xor and multiply, then the high half
// folded into the low one. A multiply carries a bit only upwards, so without the fold a bit
// high in the words (a double's sign) would stay in the lane's top bit, and two such changes
// in one lane (the signs of a whole column flipped) would cancel. Each step is one-to-one in
// the lane and in the word.
inline std::uint64_t step(std::uint64_t lane, std::uint64_t word) {
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    lane = (lane ^ word) * kPrime;
    return lane ^ (lane >> 32);
}

// Four independent lanes over 8-byte words (the tail padded with zeros), folded into one: a
// pass at memory speed, every byte counted.
std::uint64_t checksum(const unsigned char *bytes, std::size_t count) {
    std::uint64_t lane[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull,
                             0x9ce484222325cbf2ull, 0x2325cbf29ce48422ull};
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32)
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, bytes + i + 8 * k, 8);
            lane[k] = step(lane[k], w);
        }
    for (int k = 0; i < count; i += 8, k = (k + 1) % 4) {
        std::uint64_t w = 0;
        std::memcpy(&w, bytes + i, count - i < 8 ? count - i : 8);
        lane[k] = step(lane[k], w);
    }
    std::uint64_t h = count;
    for (int k = 0; k < 4; ++k) h = step(h, lane[k]);
    return h;
}

}  // namespace

extern "C" SEXP quorvelChecksum(SEXP x) {
    std::size_t size = 0;
    const void *data = nullptr;
    const std::size_t n = static_cast<std::size_t>(XLENGTH(x));
    if (!withValues(x, [&](const auto *values) {
            data = values;
            size = sizeof *values;
        }))
        Rf_error("a raw, logical, integer or double vector is needed.");
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(
                      checksum(static_cast<const unsigned char *>(data), n * size)));
    return Rf_mkString(text);
}
