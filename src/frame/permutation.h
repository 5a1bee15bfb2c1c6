// Which samples a permuted variable can move in one tree, the loop of permutation importance
// and its means over the trees (not exported).
#ifndef QUORVEL_FRAME_PERMUTATION_H
#define QUORVEL_FRAME_PERMUTATION_H

#include <cmath>
#include <cstddef>

#include "frame/host.h"
#include "frame/nodes.h"

// Which out-of-bag samples permuting a variable can move, for one tree: a sample's path
// changes only from the first node on it that splits on the variable, so only the samples
// under the variable's topmost nodes (no ancestor splits on it) run again, from there; the
// others reach the leaf of the plain run. Blocks taken once per call (take), filled per tree.
struct PermutationPlan {
    int *preorder, *subtreeEnd, *top, *bucket, *samples, *topStart, *topNodes, *stack, *active;

    void take(int nodeCapacity, int sampleCount, int varCount) {
        const std::size_t nodes = static_cast<std::size_t>(nodeCapacity > 0 ? nodeCapacity : 1);
        if (sampleCount < 1) sampleCount = 1;
        if (varCount < 1) varCount = 1;
        preorder = hostTransient<int>(nodes);
        subtreeEnd = hostTransient<int>(nodes);
        top = hostTransient<int>(nodes);
        bucket = hostTransient<int>(nodes + 1);
        samples = hostTransient<int>(sampleCount);
        topStart = hostTransient<int>(static_cast<std::size_t>(varCount) + 1);
        topNodes = hostTransient<int>(nodes);
        stack = hostTransient<int>(2 * nodes + 1);
        active = hostTransient<int>(varCount);
    }
    // child(k, left): the 1-based child of slot k; state[k] == kTerminalNode marks a terminal slot;
    // terminalNode: the plain run's (1-based) of every sample, read for the out-of-bag ones
    template <class Child>
    void build(Child child, const int *state, const int *splitVar, int nodeCount,
               const int *terminalNode, const int *inBag, int sampleCount, int varCount) {
        for (int v = 0; v < varCount; ++v) active[v] = 0;
        // preorder, subtree ends and topmost split nodes, depth first (exits marked -(k + 1))
        int sp = 0, counter = 0;
        stack[sp++] = 0;
        while (sp > 0) {
            const int x = stack[--sp];
            if (x < 0) {
                const int k = -x - 1;
                --active[splitVar[k] - 1];
                subtreeEnd[k] = counter;
                continue;
            }
            preorder[x] = counter++;
            top[x] = 0;
            if (state[x] == kTerminalNode) {
                subtreeEnd[x] = counter;
                continue;
            }
            const int m = splitVar[x] - 1;
            top[x] = active[m] == 0;
            ++active[m];
            stack[sp++] = -(x + 1);
            stack[sp++] = child(x, false) - 1;
            stack[sp++] = child(x, true) - 1;
        }
        // the out-of-bag samples by the preorder of their leaves: a subtree's are contiguous
        for (int q = 0; q <= counter; ++q) bucket[q] = 0;
        for (int i = 0; i < sampleCount; ++i)
            if (inBag[i] == 0) ++bucket[preorder[terminalNode[i] - 1] + 1];
        for (int q = 0; q < counter; ++q) bucket[q + 1] += bucket[q];
        int *cursor = stack;
        for (int q = 0; q < counter; ++q) cursor[q] = bucket[q];
        for (int i = 0; i < sampleCount; ++i)
            if (inBag[i] == 0) samples[cursor[preorder[terminalNode[i] - 1]]++] = i;
        // the topmost nodes by variable
        for (int v = 0; v <= varCount; ++v) topStart[v] = 0;
        for (int k = 0; k < nodeCount; ++k)
            if (state[k] != -1 && top[k]) ++topStart[splitVar[k]];
        for (int v = 0; v < varCount; ++v) topStart[v + 1] += topStart[v];
        for (int v = 0; v < varCount; ++v) active[v] = topStart[v];
        for (int k = 0; k < nodeCount; ++k)
            if (state[k] != -1 && top[k]) topNodes[active[splitVar[k] - 1]++] = k;
    }
    int first(int k) const { return bucket[preorder[k]]; }
    int end(int k) const { return bucket[subtreeEnd[k]]; }
    // the out-of-bag samples permuting variable v can move (those under its topmost nodes),
    // in the plan's order, into moved; returns their count
    int movable(int v, int *moved) const {
        int count = 0;
        for (int t = topStart[v]; t < topStart[v + 1]; ++t) {
            const int k = topNodes[t];
            for (int q = first(k); q < end(k); ++q) moved[count++] = samples[q];
        }
        return count;
    }
};

// The tree's out-of-bag samples (inBag[i] == 0 of n), ascending, into pool; returns their
// count (the donors a permuted variable's moved samples draw from, drawDonors).
inline int outOfBagSamples(const int *inBag, int n, int *pool) {
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (inBag[i] == 0) pool[count++] = i;
    return count;
}

// A variable's importance over the trees from the sum over the trees of its per-tree figure
// (sum) and of its square (sumSquares): the mean into sum, its standard error into sumSquares.
inline void meanAndStandardError(double &sum, double &sumSquares, double trees) {
    const double mean = sum / trees;
    sumSquares = std::sqrt((sumSquares / trees - mean * mean) / trees);
    sum = mean;
}

// One tree's permutation importance, the loop both families share: for every variable the
// tree splits on (varInTree), `repeats` permutations of its out-of-bag values, each followed
// by the run of the samples under its topmost nodes from there and the family's score; then
// the permuted predictions are the plain run's again. The scorer holds the family's part:
//   begin(v)   before the first permutation (keep the column, clear the sums)
//   permute(v) one permutation of the out-of-bag values (its draws)
//   rerun(k, samples, from, to)  samples[from..to), which reach slot k, run on from there
//                                into the permuted predictions
//   score(v)   after each run: the out-of-bag samples' sums
//   end(v)     after the last: the importance, the column as it was
template <class Scorer, class Prediction>
void permutationImportance(const PermutationPlan &plan, Scorer &scorer, const int *varInTree,
                           int varCount, int repeats, Prediction *permuted,
                           const Prediction *plain) {
    for (int v = 0; v < varCount; ++v) {
        if (varInTree[v] == 0) continue;
        scorer.begin(v);
        for (int rep = 0; rep < repeats; ++rep) {
            scorer.permute(v);
            for (int t = plan.topStart[v]; t < plan.topStart[v + 1]; ++t) {
                const int k = plan.topNodes[t];
                scorer.rerun(k, plan.samples, plan.first(k), plan.end(k));
            }
            scorer.score(v);
        }
        scorer.end(v);
        for (int t = plan.topStart[v]; t < plan.topStart[v + 1]; ++t) {
            const int k = plan.topNodes[t];
            for (int q = plan.first(k); q < plan.end(k); ++q)
                permuted[plan.samples[q]] = plain[plan.samples[q]];
        }
    }
}

#endif
