// The presorted index of the classification grower: sort every numeric variable once per tree
// (makeA), restrict the order to the in-bag sample (modA), and turn the recorded neighbouring
// cases of each numeric split back into a threshold (Xtranslate).
#include "classtree/classtree.h"
#include "frame/host.h"
#include "frame/sort.h"
#include "quorvel.h"

extern "C" {

// sortIndex, tieRank: varCount x sampleCount. A numeric row of sortIndex lists the 1-based
// cases by ascending value (ties in the host sort's order) and its tieRank row gives each case
// the rank of its value among the distinct values; a categorical row of sortIndex holds each
// case's category code (tieRank is not written there).
void makeA(double *predictorMatrix, int varCount, int sampleCount, int *catCount,
           int *sortIndex, int *tieRank) {
    presortVariables(SampleValues{predictorMatrix, varCount}, varCount, sampleCount, catCount,
                     sortIndex, tieRank, 0, SampleMajor{static_cast<std::size_t>(varCount)});
}

}  // extern "C"

template <class Layout, class Values>
void presortVariables(const Values &x, int varCount, int sampleCount, const int *catCount,
                      int *sortIndex, int *tieRank, int firstVar, Layout idx,
                      SortScratch scratch) {
    const bool own = scratch.values != nullptr;
    double *values = own ? scratch.values : hostHeap<double>(sampleCount > 0 ? sampleCount : 1);
    int *cases = own ? scratch.cases : hostHeap<int>(sampleCount > 0 ? sampleCount : 1);
    for (int m = firstVar; m < varCount; ++m) {
        if (!idx.has(m)) continue;
        if (catCount[m] != 1) {
            for (int j = 1; j <= sampleCount; ++j)
                sortIndex[idx(m, j)] = static_cast<int>(x(m, j - 1));
            continue;
        }
        for (int j = 1; j <= sampleCount; ++j) {
            values[j - 1] = x(m, j - 1);
            cases[j - 1] = j;
        }
        if (own) sortWithIndex(values, cases, 1, sampleCount);
        else hostSortWithIndex(values, cases, 1, sampleCount);
        for (int p = 1; p <= sampleCount - 1; ++p) {
            sortIndex[idx(m, p)] = cases[p - 1];
            if (p == 1) tieRank[idx(m, cases[0])] = 1;
            const int rank = tieRank[idx(m, cases[p - 1])];
            tieRank[idx(m, cases[p])] = values[p] > values[p - 1] ? rank + 1 : rank;
        }
        if (sampleCount >= 1) sortIndex[idx(m, sampleCount)] = cases[sampleCount - 1];
    }
    if (own) return;
    hostHeapFree(cases);
    hostHeapFree(values);
}

extern "C" {

// Compacts every numeric row of sortIndex to its in-bag cases, keeping their order, and lists
// the in-bag cases ascending in nodeCases when some variable is categorical.
void modA(int *sortIndex, int *inBagCount, int sampleCount, int varCount, int *catCount,
          int maxCategories, int *nodeCases, int *inBag) {
    restrictToBag(sortIndex, inBagCount, sampleCount, varCount, catCount, maxCategories,
                  nodeCases, inBag, SampleMajor{static_cast<std::size_t>(varCount)});
}

}  // extern "C"

template <class Layout>
void restrictToBag(int *sortIndex, int *inBagCount, int sampleCount, int varCount,
                   const int *catCount, int maxCategories, int *nodeCases, const int *inBag,
                   Layout idx) {
    int count = 0;
    for (int j = 0; j < sampleCount; ++j)
        if (inBag[j] != 0) ++count;
    *inBagCount = count;
    for (int m = 0; m < varCount; ++m) {
        if (catCount[m] != 1) continue;
        // branch-free compaction: a case is written at the next free position, which only an
        // in-bag case claims; positions from count on are never written
        int *row = sortIndex + idx(m, 1);
        int w = 0;
        for (int r = 0; r < sampleCount && w < count; ++r) {
            const int k = row[r * idx.step()];
            row[w * idx.step()] = k;
            w += inBag[k - 1] != 0;
        }
    }
    if (maxCategories > 1) {
        int w = 0;
        for (int j = 0; j < sampleCount; ++j)
            if (inBag[j] != 0) nodeCases[w++] = j + 1;
    }
}

extern "C" {

// splitValue of every split node: the midpoint of the largest value sent left (a) and the
// smallest sent right (b) for a numeric variable, the packed left categories otherwise. When
// a < b and the midpoint rounds outside [a, b) (onto b), a is stored instead, so that
// prediction (value <= threshold goes left) sends every case where the grower sent it.
void Xtranslate(double *predictorMatrix, int varCount, int /*nodeCapacity*/,
                int /*sampleCount*/, int *splitVar, int *splitLow, int *splitHigh,
                double *splitValue, int *nodeState, int *catCount, int nodeCount) {
    translateSplits(SampleValues{predictorMatrix, varCount}, splitVar, splitLow, splitHigh,
                    splitValue, nodeState, catCount, nodeCount);
}

}  // extern "C"

template void presortVariables<SampleMajor, SampleValues>(const SampleValues &, int, int,
                                                          const int *, int *, int *, int,
                                                          SampleMajor, SortScratch);
template void presortVariables<VariableMajor, SampleValues>(const SampleValues &, int, int,
                                                            const int *, int *, int *, int,
                                                            VariableMajor, SortScratch);
template void presortVariables<VariableMajor, PairedValues>(const PairedValues &, int, int,
                                                            const int *, int *, int *, int,
                                                            VariableMajor, SortScratch);
template void presortVariables<MappedRows, PairedValues>(const PairedValues &, int, int,
                                                         const int *, int *, int *, int,
                                                         MappedRows, SortScratch);
template void presortVariables<MappedRows, CodedValues>(const CodedValues &, int, int,
                                                        const int *, int *, int *, int,
                                                        MappedRows, SortScratch);
template void restrictToBag<SampleMajor>(int *, int *, int, int, const int *, int, int *,
                                         const int *, SampleMajor);
template void restrictToBag<VariableMajor>(int *, int *, int, int, const int *, int, int *,
                                           const int *, VariableMajor);

void rankPositions(const int *sortIndex, int varCount, int sampleCount, const int *catCount,
                   int *position, int firstVar, const int *rowOf) {
    for (int m = firstVar; m < varCount; ++m) {
        if (catCount[m] != 1 || (rowOf && rowOf[m] < 0)) continue;
        const std::size_t row = static_cast<std::size_t>(rowOf ? rowOf[m] : m) * sampleCount;
        int *where = position + row;
        const int *cases = sortIndex + row;
        for (int p = 0; p < sampleCount; ++p) where[cases[p] - 1] = p;
    }
}

template <class Values>
void translateSplits(const Values &x, const int *splitVar, const int *splitLow,
                     const int *splitHigh, double *splitValue, const int *nodeState,
                     const int *catCount, int nodeCount) {
    for (int t = 0; t < nodeCount; ++t) {
        if (nodeState[t] != 1) continue;
        const int m = splitVar[t] - 1;
        if (catCount[m] == 1) {
            const double a = x(m, splitLow[t] - 1), b = x(m, splitHigh[t] - 1);
            const double mid = (a + b) * 0.5;
            splitValue[t] = (a < b && !(mid >= a && mid < b)) ? a : mid;
        } else {
            splitValue[t] = static_cast<double>(splitLow[t]);
        }
    }
}

template void translateSplits<SampleValues>(const SampleValues &, const int *, const int *,
                                            const int *, double *, const int *, const int *, int);
template void translateSplits<PairedValues>(const PairedValues &, const int *, const int *,
                                            const int *, double *, const int *, const int *, int);
template void translateSplits<CodedValues>(const CodedValues &, const int *, const int *,
                                           const int *, double *, const int *, const int *, int);
