// Prediction of one tree and the synthetic class over either view of the predictor values
// (not exported).
#ifndef QUORVEL_CLASSFOREST_H
#define QUORVEL_CLASSFOREST_H

#include "frame/frame.h"
#include "frame/host.h"
#include "genotypes/samples.h"

// One stored classification tree as prediction reads it: children of slot k at
// childMap[2k], childMap[2k + 1]; its node count and the variables' category counts.
struct ClassTreeView {
    const int *childMap, *nodeState, *splitVar, *leafClass;
    const double *splitValue;
    int nodeCount;
    const int *catCount;
    int maxCategories;
    int *flagScratch = nullptr;   // nodeCount x maxCategories, or none: flags from the heap
    const int *missingGoes = nullptr;   // per slot, where missing values go (1 left), or none
};

// predictClassTree over values (SampleValues, PairedValues or CodedValues) of n samples; with
// inBag given, only the samples out of bag (inBag[i] == 0), the others' entries left as they
// are.
template <class Values>
void predictSamples(const Values &values, int n, const ClassTreeView &tree, int *treePrediction,
                    int *terminalNode, const int *inBag = nullptr) {
    const int *childMap = tree.childMap;
    int *flags = buildCategoryFlags(tree.nodeCount, tree.maxCategories, tree.nodeState,
                                    tree.splitValue, tree.splitVar, tree.catCount, -1,
                                    tree.flagScratch);
    for (int i = 0; i < n; ++i) {
        if (inBag && inBag[i] != 0) continue;
        const int k = terminalSlot([&values, i](int m) { return values(m, i); }, tree.nodeState,
                                   tree.splitVar, tree.splitValue, tree.catCount, flags,
                                   tree.maxCategories,
                                   [childMap](int slot, bool left) {
                                       return childMap[2 * slot + (left ? 0 : 1)];
                                   },
                                   0, tree.missingGoes);
        treePrediction[i] = tree.leafClass[k];
        terminalNode[i] = k + 1;
    }
    releaseCategoryFlags(flags, tree.flagScratch);
}

// createClass over values: every value of synthetic samples realCount..sampleCount-1 comes
// from an independently drawn real sample (one draw per value, samples then variables).
// copy(j, i, r) writes variable j of sample i from sample r.
template <class Copy>
void synthesizeBy(const Generator &rng, Copy copy, int realCount, int sampleCount, int varCount) {
    for (int i = realCount; i < sampleCount; ++i)
        for (int j = 0; j < varCount; ++j) {
            const int r = static_cast<int>(rng.uniform() * realCount);
            copy(j, i, r);
        }
}

template <class Values>
void synthesize(const Generator &rng, const Values &values, int realCount, int sampleCount,
                int varCount) {
    synthesizeBy(rng, [&values](int j, int i, int r) { values(j, i) = values(j, r); }, realCount,
                 sampleCount, varCount);
}

#endif
