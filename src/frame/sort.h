// The host's sort with index, as our own code: the regression grower adds responses in the
// order a node's sort leaves them, and floating-point sums depend on the order among equal
// values, so a node's sorted order must be exactly the host's. This is the same algorithm,
// step for step (Singleton's quicksort, CACM algorithm 347, with Peto's remark: a partition
// point that moves through the segment, an explicit stack of segments, straight insertion for
// segments of at most 11 values), so it leaves every permutation as the host does while
// taking any key type whose order is that of the values (doubles, or small integer ranks of
// them) and costing no call into the host. A C++ test compares it with the host's sort on
// many inputs full of ties.
#ifndef QUORVEL_SORT_H
#define QUORVEL_SORT_H

// Ascending sort of v[first..last] (1-based, inclusive), carrying index along.
template <class Key>
void sortWithIndex(Key *v, int *index, int first, int last) {
    // 1-based access, as the algorithm is written
    auto V = [v](int p) -> Key & { return v[p - 1]; };
    auto I = [index](int p) -> int & { return index[p - 1]; };
    int lower[40], upper[40];   // the stack of segments still to sort
    double r = 0.375;           // where in the segment the partition value is taken
    int i = first, j = last, k = 0, l = 0, m = 1, split = 0;
    int held = 0, heldSwap = 0;
    Key value{}, valueSwap{};

partitionOrPop:
    if (i < j) {
        if (r < 0.5898437) r += 0.0390625;
        else r -= 0.21875;
    partition:
        k = i;
        split = i + static_cast<int>((j - i) * r);
        held = I(split);
        value = V(split);
        // the partition value becomes the median of the first, middle and last
        if (V(i) > value) {
            I(split) = I(i); I(i) = held; held = I(split);
            V(split) = V(i); V(i) = value; value = V(split);
        }
        l = j;
        if (V(j) < value) {
            I(split) = I(j); I(j) = held; held = I(split);
            V(split) = V(j); V(j) = value; value = V(split);
            if (V(i) > value) {
                I(split) = I(i); I(i) = held; held = I(split);
                V(split) = V(i); V(i) = value; value = V(split);
            }
        }
        for (;;) {
            do --l; while (V(l) > value);
            heldSwap = I(l);
            valueSwap = V(l);
            do ++k; while (V(k) < value);
            if (k > l) break;
            I(l) = I(k); I(k) = heldSwap;
            V(l) = V(k); V(k) = valueSwap;
        }
        // the larger side waits on the stack, the smaller is sorted next
        ++m;
        if (l - i <= j - k) {
            lower[m] = k; upper[m] = j;
            j = l;
        } else {
            lower[m] = i; upper[m] = l;
            i = k;
        }
    } else {
    pop:
        if (m == 1) return;
        i = lower[m];
        j = upper[m];
        --m;
    }
    if (j - i > 10) goto partition;
    if (i == first) goto partitionOrPop;
    // straight insertion; a smaller value stands left of every segment but the first
    --i;
    for (;;) {
        do {
            ++i;
            if (i == j) goto pop;
            held = I(i + 1);
            value = V(i + 1);
        } while (V(i) <= value);
        k = i;
        do {
            I(k + 1) = I(k);
            V(k + 1) = V(k);
            --k;
        } while (value < V(k));
        I(k + 1) = held;
        V(k + 1) = value;
    }
}

#endif
