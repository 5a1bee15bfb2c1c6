// Draws shared by every family: the exported by-address uniform and out-of-bag permutation,
// and weighted draws of samples without replacement.
#include <algorithm>
#include <cmath>
#include <limits>

#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

extern "C" {

void rrand_(double *u) { *u = hostUniform(); }

void permuteOOB(int varIndex, double *x, int *inBag, int sampleCount, int varCount) {
    double *pool = hostHeap<double>(sampleCount > 0 ? sampleCount : 1);
    permuteOutOfBag(Generator{}, x + varIndex, static_cast<std::size_t>(varCount), inBag, sampleCount, pool);
    hostHeapFree(pool);
}

}  // extern "C"

namespace {

double weightOf(const double *cumulative, int i) {
    return i > 0 ? cumulative[i] - cumulative[i - 1] : cumulative[0];
}

}  // namespace

int positiveWeights(const double *cumulative, const int *members, int m) {
    int count = 0;
    for (int j = 0; j < m; ++j) count += weightOf(cumulative, members ? members[j] : j) > 0.0;
    return count;
}

void weightedDrawsWithout(const Generator &rng, const double *cumulative, const int *members,
                          int m, int k, double *key, int *rank, int *picked) {
    if (k <= 0) return;
    for (int j = 0; j < m; ++j) {
        const double w = weightOf(cumulative, members ? members[j] : j);
        const double u = rng.uniform();
        key[j] = w > 0.0 ? -std::log(u) / w : std::numeric_limits<double>::infinity();
        rank[j] = j;
    }
    // the k smallest keys, equal keys by position (a strict order, so one answer)
    const auto before = [key](int a, int b) { return key[a] < key[b] || (key[a] == key[b] && a < b); };
    if (k < m) std::nth_element(rank, rank + (k - 1), rank + m, before);
    std::sort(rank, rank + k);
    for (int d = 0; d < k; ++d) picked[d] = members ? members[rank[d]] : rank[d];
}
