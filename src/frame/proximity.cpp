// Proximity counting: the exported computeProximity and the training drivers' record of a
// forest's proximities (frame/frame.h).
#include <cstddef>

#include "frame/frame.h"
#include "frame/treeblocks.h"
#include "quorvel.h"

extern "C" {

// Counts how often two samples end in the same terminal node, tree by tree, and turns the counts
// into proportions at the end. addTreeProximity adds one tree: the training pairs through
// computeProximity and, if there is a test matrix, the test pairs and the test-by-training block.
// The counts add to what the matrices already hold, so these must start at zero. finishProximity
// divides in place and so runs once, after the last tree. In out-of-bag mode oobPairCount grows
// alongside and becomes each pair's own divisor.
void computeProximity(double *proximity, int oobOnlyProximity, int *terminalNode, int *inBag,
                      int *oobPairCount, int sampleCount) {
    const int n = sampleCount;
    if (n <= 0) return;
    if (!oobOnlyProximity) {
        // every pair, as prediction counts its rows
        addProximityRows(proximity, terminalNode, n, 0, n - 1);
        return;
    }
    for (int i = 0; i < n - 1; ++i) {
        if (inBag[i] != 0) continue;
        const int node = terminalNode[i];
        for (int j = i + 1; j < n; ++j) {
            if (inBag[j] != 0) continue;
            // Raised before the nodes are compared, since the divisor counts every tree that left
            // both samples out: 10 such trees with 4 shared nodes end as 0.4.
            ++oobPairCount[at(i, j, n)];
            ++oobPairCount[at(j, i, n)];
            if (terminalNode[j] == node) {
                proximity[at(i, j, n)] += 1.0;
                proximity[at(j, i, n)] += 1.0;
            }
        }
    }
}

}  // extern "C"

namespace {

// Every pair's proximity among n samples divided by divisor(i, j) (i < j), the matrix kept
// symmetric, and the diagonal set to 1.
template <class Divisor>
void divideProximity(double *proximity, int n, Divisor divisor) {
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j) {
            // Divided once from the (i, j) cell and written to both, so the two halves cannot
            // differ by rounding.
            const double value = proximity[at(i, j, n)] / divisor(i, j);
            proximity[at(i, j, n)] = value;
            proximity[at(j, i, n)] = value;
        }
    for (int i = 0; i < n; ++i) proximity[at(i, i, n)] = 1.0;
}

}  // namespace

void normaliseProximity(double *proximity, int n, double divisor) {
    divideProximity(proximity, n, [divisor](int, int) { return divisor; });
}

void addTreeProximity(const ProximityRecord &record, int *terminalNode, int *inBag,
                      const int *testTerminalNode) {
    computeProximity(record.proximity, record.oobOnly ? 1 : 0, terminalNode, inBag,
                     record.oobPairCount, record.trainCount);
    if (record.testProximity == nullptr) return;
    const int testCount = record.testCount;
    // Mode 0 counts every test pair; the bag and the pair counts are passed along but not read.
    computeProximity(record.testProximity, 0, const_cast<int *>(testTerminalNode), inBag,
                     record.oobPairCount, testCount);
    for (int n = 0; n < testCount; ++n)
        for (int k = 0; k < record.trainCount; ++k)
            if (terminalNode[k] == testTerminalNode[n])
                record.testProximity[at(n, testCount + k, testCount)] += 1.0;
}

void finishProximity(const ProximityRecord &record, int ntree) {
    const int n = record.trainCount;
    const double trees = static_cast<double>(ntree);
    if (record.oobOnly) {
        // by the trees that left both samples out of their bag (at least one)
        const int *pairs = record.oobPairCount;
        divideProximity(record.proximity, n, [pairs, n](int i, int j) {
            // A pair never left out together has a count of 0, and the divisor 1 keeps its
            // proximity at 0 where 0/0 would give NaN.
            const int count = pairs[at(i, j, n)];
            return count > 0 ? static_cast<double>(count) : 1.0;
        });
    } else {
        normaliseProximity(record.proximity, n, trees);
    }
    if (record.testProximity == nullptr) return;
    const int testCount = record.testCount;
    const std::size_t cells = static_cast<std::size_t>(testCount) * (testCount + n);
    // Divided by all the trees even in out-of-bag mode, because the test counts ignore the bag.
    for (std::size_t e = 0; e < cells; ++e) record.testProximity[e] /= trees;
    for (int i = 0; i < testCount; ++i) record.testProximity[at(i, i, testCount)] = 1.0;
}
