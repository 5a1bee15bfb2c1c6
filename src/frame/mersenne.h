// A copy of the host's default uniform generator (a 32-bit Mersenne twister, as R's
// "Mersenne-Twister" kind draws it, mapped into (0, 1) the same way), run beside the host's
// from a snapshot of its state to know its next numbers ahead. It never replaces the host's:
// what it says is only a forecast that the callers check against the numbers really drawn.
#ifndef QUORVEL_FRAME_MERSENNE_H
#define QUORVEL_FRAME_MERSENNE_H

#include <cstdint>

struct MersenneCopy {
    static constexpr int kN = 624, kM = 397;
    std::uint32_t mt[kN];
    int mti = kN + 1;

    // state: the host's position followed by its 624 words (as its saved seed holds them).
    void load(const std::uint32_t *state) {
        mti = static_cast<int>(state[0]);
        for (int k = 0; k < kN; ++k) mt[k] = state[1 + k];
    }
    double next() {
        constexpr std::uint32_t kMatrixA = 0x9908b0dfu, kUpper = 0x80000000u, kLower = 0x7fffffffu;
        if (mti >= kN) {
            if (mti == kN + 1) seed(4357);
            int kk = 0;
            for (; kk < kN - kM; ++kk) {
                const std::uint32_t y = (mt[kk] & kUpper) | (mt[kk + 1] & kLower);
                mt[kk] = mt[kk + kM] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
            }
            for (; kk < kN - 1; ++kk) {
                const std::uint32_t y = (mt[kk] & kUpper) | (mt[kk + 1] & kLower);
                mt[kk] = mt[kk + (kM - kN)] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
            }
            const std::uint32_t y = (mt[kN - 1] & kUpper) | (mt[0] & kLower);
            mt[kN - 1] = mt[kM - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
            mti = 0;
        }
        std::uint32_t y = mt[mti++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        // into (0, 1): the ends are moved inside by half the resolution
        constexpr double kResolution = 2.328306437080797e-10;
        const double x = static_cast<double>(y) * 2.3283064365386963e-10;
        if (x <= 0.0) return 0.5 * kResolution;
        if (1.0 - x <= 0.0) return 1.0 - 0.5 * kResolution;
        return x;
    }

private:
    void seed(std::uint32_t s) {
        for (int k = 0; k < kN; ++k) {
            mt[k] = s & 0xffff0000u;
            s = 69069 * s + 1;
            mt[k] |= (s & 0xffff0000u) >> 16;
            s = 69069 * s + 1;
        }
        mti = kN;
    }
};

#endif
