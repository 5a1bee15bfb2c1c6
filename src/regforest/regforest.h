// The regression grower over a predictor matrix in either orientation (not exported).
#ifndef QUORVEL_REGFOREST_H
#define QUORVEL_REGFOREST_H

#include <cstddef>

// Where value of variable v (0-based) of case c (1-based) lies: v * varStride +
// (c - 1) * caseStride. regTree's interface matrix is variable-fastest (1, varCount); the
// training driver hands its drawn cases over case-fastest (drawCount, 1).
struct PredictorLayout {
    std::size_t varStride, caseStride;
    std::size_t operator()(int v, int c) const {
        return static_cast<std::size_t>(v) * varStride + static_cast<std::size_t>(c - 1) * caseStride;
    }
};

// regTree with the predictor matrix in the given layout; every other argument as regTree's.
void growRegressionTree(const PredictorLayout &layout, double *predictorMatrix,
                        double *response, int varCount, int sampleCount, int *leftChild,
                        int *rightChild, double *splitValue, double *leafValue, int *nodeState,
                        int nodeCapacity, int *nodeCount, int nodeSizeLimit, int varsPerSplit,
                        int *splitVar, int *catCount, double *varRssDecrease, int *varInTree);

#endif
