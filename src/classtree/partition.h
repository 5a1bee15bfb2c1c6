// The stable partition of a node's cases into its two children, shared by the views of the
// presorted index (not exported).
#ifndef QUORVEL_CLASSTREE_PARTITION_H
#define QUORVEL_CLASSTREE_PARTITION_H

#include <cstddef>

#include "quorvel.h"

// Stable partition of positions rangeStart..rangeEnd (1-based) of row, cases with goesLeft 1
// first; the right-going cases wait in buffer (indexed by position). Branch-free: every case is
// written to both places and the side's counter advances (goesLeft holds 0 or 1); a left
// write lands on a position already read, and stray writes are overwritten before the end.
template <class Stride>
void partitionRow(int *row, Stride stride, int rangeStart, int rangeEnd, const int *goesLeft,
                  int *buffer) {
    int *base = row + static_cast<std::size_t>(rangeStart - 1) * stride;
    int *right = buffer + (rangeStart - 1);
    const int span = rangeEnd - rangeStart + 1;
    int write = 0, rightCount = 0;
    for (int i = 0; i < span; ++i) {
        const int k = base[i * stride];
        const int left = goesLeft[k - 1];
        base[write * stride] = k;
        right[rightCount] = k;
        write += left;
        rightCount += 1 - left;
    }
    for (int r = 0; r < rightCount; ++r) base[(write + r) * stride] = right[r];
}

// Marks the side of the node's cases (nodeCases at positions rangeStart..rangeEnd) under a
// categorical split whose left categories are the bit set; codeOf(k) is case k's category.
// Returns the last position of the left child.
template <class CodeOf>
int markCategorical(int bitSet, int rangeStart, int rangeEnd, const int *nodeCases,
                    int *goesLeft, CodeOf codeOf) {
    int flags[32];
    int count = 32, set = bitSet;
    unpack_(&count, &set, flags);
    int last = rangeStart - 1;
    for (int i = rangeStart; i <= rangeEnd; ++i) {
        const int k = nodeCases[i - 1];
        goesLeft[k - 1] = flags[codeOf(k) - 1] == 1 ? 1 : 0;
        last += goesLeft[k - 1];
    }
    return last;
}

#endif
