// Two-way groupings of a categorical variable's categories for the Gini split search:
// exhaustive or random groupings (catmax_), or the cuts of the categories ordered by their
// first-class share for two classes (catmaxb_).
#include <cmath>

#include "classtree/classtree.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "frame/nodes.h"
#include "quorvel.h"

// catmax_ with its draws from rng and its scratch left (classCount entries).
void groupCategories(const Generator &rng, double nodeWeight, const double *catClassWeight,
                     const double *nodeClassWeight, int classCount, int levelCount,
                     int *bestSplit, double *bestCrit, int *improved, int exhaustiveLimit,
                     int randomSubsetCount, double *left) {
    *improved = 0;
    const bool randomMode = levelCount > exhaustiveLimit;
    const int groupings = randomMode
                              ? randomSubsetCount
                              : static_cast<int>(std::pow(2.0, levelCount - 1.0)) - 1;
    int flags[kMaxCategories];
    for (int n = 1; n <= groupings; ++n) {
        for (int c = 0; c < kMaxCategories; ++c) flags[c] = 0;
        if (randomMode) {
            // levelCount draws per grouping, in category order, skipped or not
            for (int c = 0; c < levelCount; ++c) flags[c] = rng.uniform() > 0.5 ? 1 : 0;
        } else {
            unpack(levelCount, static_cast<unsigned int>(n), flags);
        }
        for (int j = 0; j < classCount; ++j) {
            double sum = 0.0;
            for (int c = 0; c < levelCount; ++c)
                if (flags[c]) sum += catClassWeight[at(j, c, classCount)];
            left[j] = sum;
        }
        double leftWeight = 0.0, leftNum = 0.0;
        for (int j = 0; j < classCount; ++j) {
            leftWeight += left[j];
            leftNum += left[j] * left[j];
        }
        if (leftWeight <= 1e-8 || nodeWeight - leftWeight <= 1e-5) continue;
        double rightNum = 0.0;
        for (int j = 0; j < classCount; ++j) {
            const double right = nodeClassWeight[j] - left[j];
            rightNum += right * right;
        }
        const double crit = rightNum / (nodeWeight - leftWeight) + leftNum / leftWeight;
        if (crit > *bestCrit) {
            *bestCrit = crit;
            *improved = 1;
            *bestSplit = static_cast<int>(randomMode ? pack(levelCount, flags)
                                                     : static_cast<unsigned int>(n));
        }
    }
}

extern "C" {

// catClassWeight: classCount x 32, entry (j, c) the weight of class j in category c.
// Raises *bestCrit and writes *bestSplit (bit set of the left categories) on a strict
// improvement; *improved tells whether it did. Random groupings draw from the host's stream.
void catmax_(double *pNodeWeight, double *catClassWeight, double *nodeClassWeight,
             int *pClassCount, int *pLevelCount, int *bestSplit, double *bestCrit,
             int *improved, int * /*maxCategories*/, int *pExhaustiveLimit,
             int *pRandomSubsetCount) {
    const int classCount = *pClassCount;
    double *left = hostHeap<double>(classCount > 0 ? classCount : 1);
    groupCategories(Generator{}, *pNodeWeight, catClassWeight, nodeClassWeight, classCount,
                    *pLevelCount, bestSplit, bestCrit, improved, *pExhaustiveLimit,
                    *pRandomSubsetCount, left);
    hostHeapFree(left);
}

// Two classes: order the categories by their share of class 1 and try each cut of that order
// between distinct shares. catWeight: total weight per category. Draws nothing.
void catmaxb_(double *pNodeWeight, double *catClassWeight, double *nodeClassWeight,
              int *pClassCount, int *pLevelCount, int *bestSplit, double *bestCrit,
              int *improved, double *catWeight) {
    const double nodeWeight = *pNodeWeight;
    const int classCount = *pClassCount, levelCount = *pLevelCount;
    double share[kMaxCategories], left[kMaxCategories], right[kMaxCategories];
    int order[kMaxCategories], flags[kMaxCategories];
    *improved = 0;
    for (int c = 0; c < levelCount; ++c) {
        share[c] = catWeight[c] != 0.0 ? catClassWeight[at(0, c, classCount)] / catWeight[c] : 0.0;
        order[c] = c + 1;
    }
    hostSortWithIndex(share, order, 1, levelCount);
    for (int j = 0; j < classCount; ++j) {
        left[j] = 0.0;
        right[j] = nodeClassWeight[j];
    }
    double leftWeight = 0.0, rightWeight = nodeWeight, cut = 0.0;
    for (int i = 0; i < levelCount - 1; ++i) {
        const int c = order[i] - 1;
        leftWeight += catWeight[c];
        rightWeight -= catWeight[c];
        double leftNum = 0.0, rightNum = 0.0;
        for (int j = 0; j < classCount; ++j) {
            left[j] += catClassWeight[at(j, c, classCount)];
            right[j] -= catClassWeight[at(j, c, classCount)];
            leftNum += left[j] * left[j];
            rightNum += right[j] * right[j];
        }
        if (!(rightWeight > 1e-5 && leftWeight > 1e-5 && share[i + 1] > share[i])) continue;
        const double crit = rightNum / rightWeight + leftNum / leftWeight;
        if (crit > *bestCrit) {
            *bestCrit = crit;
            *improved = 1;
            cut = (share[i + 1] + share[i]) * 0.5;
        }
    }
    if (*improved != 1) return;
    for (int c = 0; c < levelCount; ++c) {
        const double s =
            catWeight[c] != 0.0 ? catClassWeight[at(0, c, classCount)] / catWeight[c] : 0.0;
        flags[c] = cut > s ? 1 : 0;
    }
    *bestSplit = static_cast<int>(pack(levelCount, flags));
}

}  // extern "C"
