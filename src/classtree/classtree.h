// Constants and index helpers of the classification grower (not exported).
#ifndef QUORVEL_CLASSTREE_H
#define QUORVEL_CLASSTREE_H

#include <cstddef>
#include <type_traits>

// Single-precision constants of the split search, widened to double.
constexpr double kNoCriterion = static_cast<double>(-1.0e25f);  // -9.999999562023526e+24
constexpr double kMinSideWeight = static_cast<double>(1.0e-5f); // 9.999999747378752e-06

// 1 / tieCount in single precision, widened: the acceptance level of a running tie-break.
inline double tieAcceptance(int tieCount) {
    return static_cast<double>(1.0f / static_cast<float>(tieCount));
}

// Element (row m, column j) of a varCount-row int matrix, m 0-based, j 1-based (a position or
// a case number, as the presorted index stores them).
inline std::size_t cell(int m, int j, int varCount) {
    return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(varCount) +
           static_cast<std::size_t>(m);
}

// Layouts of the presorted index (sortIndex, tieRank): idx(m, j) is the offset of variable m
// (0-based) at position or case j (1-based); step() the distance between neighbouring
// positions of one variable. The exported routines use the sample-major layout of their
// interface (variables fastest); the training driver keeps each variable's row contiguous.
struct SampleMajor {
    std::size_t varCount;
    std::size_t operator()(int m, int j) const {
        return static_cast<std::size_t>(j - 1) * varCount + static_cast<std::size_t>(m);
    }
    std::size_t step() const { return varCount; }
};

struct VariableMajor {
    std::size_t sampleCount;
    std::size_t operator()(int m, int j) const {
        return static_cast<std::size_t>(m) * sampleCount + static_cast<std::size_t>(j - 1);
    }
    static constexpr std::integral_constant<std::size_t, 1> step() { return {}; }
};

// makeA for variables firstVar..varCount-1 (0-based) only; rows of earlier variables are left
// as they are.
template <class Layout>
void presortVariables(const double *predictorMatrix, int varCount, int sampleCount,
                      const int *catCount, int *sortIndex, int *tieRank, int firstVar,
                      Layout idx);

// modA, findbestsplit_, movedata_ and buildtree_ over a presorted index in either layout; the
// arguments are those of the exported routines.
template <class Layout>
void restrictToBag(int *sortIndex, int *inBagCount, int sampleCount, int varCount,
                   const int *catCount, int maxCategories, int *nodeCases, const int *inBag,
                   Layout idx);

template <class Layout>
void searchNode(int *sortIndex, int *tieRank, int *classLabel, int *varCount, int *sampleCount,
                int *classCount, int *catCount, int *maxCategories, int *rangeStart,
                int *rangeEnd, double *nodeClassWeight, double *catClassWeight, int *bestVar,
                double *giniDecrease, int *bestSplit, int *nodeCases, int *splitStatus,
                int *varsPerSplit, double *caseWeight, double *rightClassWeight,
                double *leftClassWeight, int *poolSize, int *candidatePool, Layout idx);

template <class Layout>
void partitionNode(int *sortIndex, int *partitionBuffer, int *varCount, int *rangeStart,
                   int *rangeEnd, int *goesLeft, int *nodeCases, int *bestVar, int *catCount,
                   int *bestSplit, int *leftEnd, Layout idx);

template <class Layout>
void growTree(int *sortIndex, int *tieRank, int *classLabel, int *catCount, int *maxCategories,
              int *varCount, int *sampleCount, int *classCount, int *childMap, int *splitVar,
              int *splitLow, int *splitHigh, double *varGiniDecrease, int *nodeState,
              int *nodeSpan, int *nodeFirst, double *nodeClassTable, double *nodeClassWeight,
              double *catClassWeight, int *partitionBuffer, int *nodeCapacity, int *goesLeft,
              int *nodeSizeLimit, int *nodeCases, int *varsPerSplit, int *varInTree,
              int *leafClass, int *nodeCount, double *caseWeight, double *rightClassWeight,
              double *leftClassWeight, int *poolSize, int *inBagCount, int *candidatePool,
              Layout idx);

#endif
