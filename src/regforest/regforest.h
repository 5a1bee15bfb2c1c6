// The regression grower over a predictor matrix in either orientation (not exported).
#ifndef QUORVEL_REGFOREST_H
#define QUORVEL_REGFOREST_H

#include <cstddef>

// Where value of variable v (0-based) of case c (1-based) lies: v * varStride +
// column(c) * caseStride, where column(c) is c - 1, or drawn[c - 1] when the cases are drawn
// from a larger matrix. regTree's interface matrix is variable-fastest (1, varCount, none);
// the training driver points into its whole predictor matrix through the list of draws.
struct PredictorLayout {
    std::size_t varStride, caseStride;
    const int *drawn;   // 0-based column of every case, or nullptr
    std::size_t operator()(int v, int c) const {
        const int column = drawn ? drawn[c - 1] : c - 1;
        return static_cast<std::size_t>(v) * varStride + static_cast<std::size_t>(column) * caseStride;
    }
};

// regTree with the predictor matrix in the given layout; every other argument as regTree's.
void growRegressionTree(const PredictorLayout &layout, double *predictorMatrix,
                        double *response, int varCount, int sampleCount, int *leftChild,
                        int *rightChild, double *splitValue, double *leafValue, int *nodeState,
                        int nodeCapacity, int *nodeCount, int nodeSizeLimit, int varsPerSplit,
                        int *splitVar, int *catCount, double *varRssDecrease, int *varInTree);

#endif
