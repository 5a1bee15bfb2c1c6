// In-bag sampling of the classification driver (not exported).
#ifndef QUORVEL_SAMPLING_H
#define QUORVEL_SAMPLING_H

#include "frame/generator.h"

// Stratum lists of the real samples: members[offset[s] .. offset[s] + size[s] - 1] are the
// 0-based samples of stratum s + 1, ascending after fillStrata. Arrays are per-call scratch.
struct Strata {
    int count;    // largest stratum number (0 if none is positive)
    int *size;    // samples per stratum
    int *offset;  // first entry of each stratum in members
    int *members;
};

// Builds the lists; sampleStratum entries must be 1..count (checked by the driver).
Strata makeStrata(const int *sampleStratum, int realCount);

// What one tree's in-bag sample is drawn from and how.
struct InBagScheme {
    int sampleCount, classCount;
    const int *classLabel;
    const double *classWeight;   // per class, as normalised
    const int *sampleDraws;      // one entry, or one per stratum
    bool withReplacement, stratified;
    int realCount;
    const int *sampleStratum;
    Strata strata;               // when stratified
    int *drawPool;               // sampleCount entries, plain sampling without replacement
    double *caseDraws = nullptr; // sampleCount entries or none: the draws of every sample
    // with caseDraws: the weights as draws x class weight (caseWeight[i] = caseDraws[i] x the
    // weight of i's class, nodeClassWeight[c] = the draws of class c x its weight), which no
    // order of the draws changes; otherwise the class weight added at every draw
    bool weightByCount = false;
    // sampleCount running sums of the samples' draw weights, or none (every sample alike):
    // each draw then picks a sample in proportion to its weight (among those not yet drawn
    // without replacement; within its stratum with strata); set by useCaseWeights
    const double *cumulativeWeights = nullptr;
    double *weightKey = nullptr;              // sampleCount entries of scratch
    int *weightRank = nullptr, *weightPicked = nullptr;
    Generator rng = {};                         // every draw of the sample
};

// Draws in proportion to the samples' weights (running sums cumulative, or nullptr for none),
// with the scratch they need.
void useCaseWeights(InBagScheme &scheme, const double *cumulative);

// Draws one in-bag sample into inBag (flags), caseWeight and nodeClassWeight (and caseDraws).
// Plain sampling repeats until two classes have weight and gives up after 31 tries: false.
bool drawInBag(const InBagScheme &scheme, int *inBag, double *caseWeight,
               double *nodeClassWeight);

#endif
