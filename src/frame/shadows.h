// Shadow columns of the corrected impurity importance, shared by both families (not exported).
//
// With shadows a forest of p columns has 2p candidates: variable v (0-based, v < p) is column
// v, variable p + v its shadow, column v read through one permutation of the samples drawn
// once per call (order: sample i's shadows read the values of sample order[i]). No value is
// copied: a shadow is the same column seen through order. A column's corrected importance is
// its impurity decrease minus its shadow's.
#ifndef QUORVEL_FRAME_SHADOWS_H
#define QUORVEL_FRAME_SHADOWS_H

#include <cstddef>

#include "frame/generator.h"
#include "frame/host.h"

// The shadows' order of n samples: the identity shuffled from the last place down, one draw
// for each place k = n-1, ..., 1 (n - 1 draws in all): j = floor(u (k + 1)), places j and k
// swapped. The call draws it after loading the random state, before its first tree.
inline void drawShadowOrder(const Generator &rng, int *order, int n) {
    for (int i = 0; i < n; ++i) order[i] = i;
    for (int k = n - 1; k >= 1; --k) {
        const int j = static_cast<int>(rng.uniform() * (k + 1));
        const int held = order[k];
        order[k] = order[j];
        order[j] = held;
    }
}

// The category count of every candidate: the columns' own (catCount), then with shadows the
// same again for their shadows (a block of the call's).
inline const int *candidateCategories(const int *catCount, int columns, bool shadows) {
    if (!shadows) return catCount;
    int *counts = hostTransient<int>(2 * static_cast<std::size_t>(columns > 0 ? columns : 1));
    for (int v = 0; v < 2 * columns; ++v) counts[v] = catCount[v % columns];
    return counts;
}

#endif
