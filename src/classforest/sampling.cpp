// Class weights, the synthetic class of the unsupervised mode, and the four in-bag sampling
// schemes of the classification driver.
#include "classforest/classforest.h"
#include "classforest/sampling.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

extern "C" {

// Rewrites classWeight (classCount) into the weight each sample of the class carries.
void normClassWt(int * /*classLabel*/, int sampleCount, int classCount, int weightsGiven,
                 double *classWeight, int *classSize) {
    // Given weights only count relative to each other: dividing by their sum turns 1 and 3 into
    // 0.25 and 0.75.
    if (weightsGiven) {
        double sum = 0.0;
        for (int k = 0; k < classCount; ++k) sum += classWeight[k];
        for (int k = 0; k < classCount; ++k) classWeight[k] /= sum;
    } else {
        // Without given weights each class takes its share of the samples, so the step below
        // brings every class that has samples to a weight of 1, up to rounding.
        for (int k = 0; k < classCount; ++k)
            classWeight[k] = static_cast<double>(classSize[k]) / sampleCount;
    }
    // Spreads a class's share over its samples. With sizes 30 and 10 and equal given weights, the
    // shares of 0.5 become 40 * 0.5 / 30 = 0.667 and 40 * 0.5 / 10 = 2 per sample, so both classes
    // total 20. A class without samples gets 0 instead of a division by zero.
    for (int k = 0; k < classCount; ++k)
        classWeight[k] = classSize[k] != 0 ? (sampleCount * classWeight[k]) / classSize[k] : 0.0;
}

// Overwrites columns realCount..sampleCount-1 of assembledMatrix (varCount x sampleCount):
// every value of a synthetic sample comes from an independently drawn real sample.
void createClass(double *assembledMatrix, int realCount, int sampleCount, int varCount) {
    synthesize(Generator{}, SampleValues{assembledMatrix, varCount}, realCount, sampleCount, varCount);
}

}  // extern "C"

namespace {

// Needs strata.offset already set. size is cleared and then serves as each stratum's write cursor,
// ending at the stratum's count again.
void fillStrata(const int *sampleStratum, int realCount, Strata &strata) {
    zeroInt(strata.size, strata.count);
    for (int i = 0; i < realCount; ++i) {
        const int s = sampleStratum[i] - 1;
        strata.members[strata.offset[s] + strata.size[s]++] = i;
    }
}

// Records one draw of sample i. Repeated draws add up in the weights and in caseDraws, while inBag
// stays a 0/1 flag.
inline void addDraw(const InBagScheme &scheme, int i, int *inBag, double *caseWeight,
                    double *nodeClassWeight) {
    const int c = scheme.classLabel[i] - 1;
    nodeClassWeight[c] += scheme.classWeight[c];
    caseWeight[i] += scheme.classWeight[c];
    inBag[i] = 1;
    if (scheme.caseDraws) scheme.caseDraws[i] += 1.0;
}

void clearSample(const InBagScheme &scheme, int *inBag, double *caseWeight,
                 double *nodeClassWeight) {
    zeroInt(inBag, scheme.sampleCount);
    zeroDouble(caseWeight, scheme.sampleCount);
    zeroDouble(nodeClassWeight, scheme.classCount);
    if (scheme.caseDraws) zeroDouble(scheme.caseDraws, scheme.sampleCount);
}

// The accepted sample's weights as draws x class weight: the draws per class are whole
// numbers, summed exactly in any order, and each weight is one product.
void weighByCount(const InBagScheme &scheme, double *caseWeight, double *nodeClassWeight) {
    // Leaves the weights added draw by draw as they are unless the scheme asks for products and
    // has the draw counts they need.
    if (!scheme.weightByCount || !scheme.caseDraws) return;
    zeroDouble(nodeClassWeight, scheme.classCount);
    for (int i = 0; i < scheme.sampleCount; ++i) {
        const int c = scheme.classLabel[i] - 1;
        caseWeight[i] = scheme.caseDraws[i] * scheme.classWeight[c];
        // Holds plain draw counts until the last loop multiplies each class's total by its weight.
        nodeClassWeight[c] += scheme.caseDraws[i];
    }
    for (int c = 0; c < scheme.classCount; ++c) nodeClassWeight[c] *= scheme.classWeight[c];
}

// Truncation maps a uniform value below 1 to 0..n-1: 0.73 with n = 10 gives 7.
inline int drawIndex(const Generator &rng, int n) { return static_cast<int>(rng.uniform() * n); }

// Weighted draws from the m samples members[0..m) (nullptr: all samples), with or
// without replacement.
void addWeightedDraws(const InBagScheme &scheme, const int *members, int m, int draws,
                      int *inBag, double *caseWeight, double *nodeClassWeight) {
    const double *cumulative = scheme.cumulativeWeights;
    if (!scheme.withReplacement) {
        weightedDrawsWithout(scheme.rng, cumulative, members, m, draws, scheme.weightKey, scheme.weightRank,
                             scheme.weightPicked);
        // The picks are sample numbers, not positions in members, so they go to addDraw as they
        // are.
        for (int d = 0; d < draws; ++d)
            addDraw(scheme, scheme.weightPicked[d], inBag, caseWeight, nodeClassWeight);
        return;
    }
    if (!members) {
        for (int d = 0; d < draws; ++d)
            addDraw(scheme, weightedDraw(scheme.rng, cumulative, m), inBag, caseWeight, nodeClassWeight);
        return;
    }
    // the stratum's own running sums, in member order
    double *sums = scheme.weightKey;
    // A member's own weight is the difference of neighbouring overall sums. With cumulative 2, 5,
    // 6, 10 and members 1 and 3, the weights are 3 and 4 and sums becomes 3, 7. weightKey is free
    // to hold them because the branch without replacement has already returned.
    for (int j = 0; j < m; ++j) {
        const int i = members[j];
        sums[j] = (j ? sums[j - 1] : 0.0) + (i ? cumulative[i] - cumulative[i - 1] : cumulative[0]);
    }
    for (int d = 0; d < draws; ++d)
        addDraw(scheme, members[weightedDraw(scheme.rng, sums, m)], inBag, caseWeight, nodeClassWeight);
}

}  // namespace

// sampleCount must be set before this call, as it sizes the scratch. With nullptr the scheme stays
// unweighted and takes none.
void useCaseWeights(InBagScheme &scheme, const double *cumulative) {
    scheme.cumulativeWeights = cumulative;
    if (!cumulative) return;
    const int slots = scheme.sampleCount > 0 ? scheme.sampleCount : 1;
    scheme.weightKey = hostTransient<double>(slots);
    scheme.weightRank = hostTransient<int>(slots);
    scheme.weightPicked = hostTransient<int>(slots);
}

// A number below the largest that no sample carries still gets a stratum, of size 0.
Strata makeStrata(const int *sampleStratum, int realCount) {
    Strata strata{0, nullptr, nullptr, nullptr};
    for (int i = 0; i < realCount; ++i)
        if (sampleStratum[i] > strata.count) strata.count = sampleStratum[i];
    const int slots = strata.count > 0 ? strata.count : 1;
    strata.size = hostTransient<int>(slots);
    strata.offset = hostTransient<int>(slots);
    strata.members = hostTransient<int>(realCount > 0 ? realCount : 1);
    // Nothing sets size or offset[0] beforehand, so both rely on the blocks starting out as zeros.
    for (int i = 0; i < realCount; ++i) ++strata.size[sampleStratum[i] - 1];
    // Running totals of the sizes: 3, 0, 2 give offsets 0, 3, 3.
    for (int s = 1; s < strata.count; ++s)
        strata.offset[s] = strata.offset[s - 1] + strata.size[s - 1];
    fillStrata(sampleStratum, realCount, strata);
    return strata;
}

// A stratified sample is drawn once and accepted whatever classes it holds; only plain sampling
// checks the classes and tries again.
bool drawInBag(const InBagScheme &scheme, int *inBag, double *caseWeight,
               double *nodeClassWeight) {
    const int n = scheme.sampleCount, classCount = scheme.classCount;
    if (scheme.stratified) {
        clearSample(scheme, inBag, caseWeight, nodeClassWeight);
        Strata strata = scheme.strata;
        // The copy of strata shares the scheme's arrays, so the swaps below outlast the call.
        // Refilling restores ascending members, and the draws do not depend on earlier trees.
        // Drawing with replacement never reorders them.
        if (!scheme.withReplacement) fillStrata(scheme.sampleStratum, scheme.realCount, strata);
        for (int s = 0; s < strata.count; ++s) {
            int *members = strata.members + strata.offset[s];
            const int m = strata.size[s];
            if (scheme.cumulativeWeights) {
                addWeightedDraws(scheme, members, m, scheme.sampleDraws[s], inBag, caseWeight,
                                 nodeClassWeight);
                continue;
            }
            for (int d = 0; d < scheme.sampleDraws[s]; ++d) {
                if (scheme.withReplacement) {
                    addDraw(scheme, members[drawIndex(scheme.rng, m)], inBag, caseWeight, nodeClassWeight);
                } else {
                    // Picks among the first m - d members and swaps the pick behind them, so it
                    // cannot come again. With members 0, 1, 2, 3 and k = 1 at d = 0, the list
                    // becomes 0, 3, 2, 1 and the next draw sees only 0, 3, 2. The draws must not
                    // exceed m.
                    const int k = drawIndex(scheme.rng, m - d);
                    const int i = members[k];
                    members[k] = members[m - 1 - d];
                    members[m - 1 - d] = i;
                    addDraw(scheme, i, inBag, caseWeight, nodeClassWeight);
                }
            }
        }
        weighByCount(scheme, caseWeight, nodeClassWeight);
        return true;
    }
    for (int attemptsLeft = 31;;) {
        clearSample(scheme, inBag, caseWeight, nodeClassWeight);
        const int draws = scheme.sampleDraws[0];
        if (scheme.cumulativeWeights) {
            addWeightedDraws(scheme, nullptr, n, draws, inBag, caseWeight, nodeClassWeight);
        } else if (scheme.withReplacement) {
            for (int d = 0; d < draws; ++d)
                addDraw(scheme, drawIndex(scheme.rng, n), inBag, caseWeight, nodeClassWeight);
        } else {
            int *pool = scheme.drawPool;
            // Every attempt starts again from the identity order, undoing the swaps of the one
            // before.
            for (int p = 0; p < n; ++p) pool[p] = p;
            for (int d = 0; d < draws; ++d) {
                const int k = drawIndex(scheme.rng, n - d);
                const int i = pool[k];
                pool[k] = pool[n - 1 - d];
                pool[n - 1 - d] = i;
                addDraw(scheme, i, inBag, caseWeight, nodeClassWeight);
            }
        }
        // A class counts as empty when its summed weight is 0, so one whose class weight is 0 does
        // so even if its samples were drawn.
        int empty = 0;
        for (int k = 0; k < classCount; ++k)
            if (nodeClassWeight[k] == 0.0) ++empty;
        if (classCount - empty > 1) {
            // Only the accepted sample is reweighed; the class check above works on the sums
            // addDraw built.
            weighByCount(scheme, caseWeight, nodeClassWeight);
            return true;
        }
        // The 31st rejected sample ends the loop, and the arrays still hold that sample when false
        // is returned.
        if (--attemptsLeft == 0) return false;
    }
}
