// Constants and index helpers of the classification grower (not exported).
#ifndef QUORVEL_CLASSTREE_H
#define QUORVEL_CLASSTREE_H

#include <cstddef>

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

#endif
