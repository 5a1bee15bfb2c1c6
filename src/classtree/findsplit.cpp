// The Gini split search of one node of a classification tree.
#include "classtree/classtree.h"
#include "frame/frame.h"
#include "quorvel.h"

extern "C" {

// Draws varsPerSplit candidate variables without replacement and keeps the split with the
// largest criterion sum L(j)^2/Lw + sum R(j)^2/Rw. Numeric candidates scan the node's
// positions rangeStart..rangeEnd (1-based) of their presorted row; exact ties among numeric
// splits are broken by a running draw. Categorical candidates go to catmax_ / catmaxb_.
// Outputs: bestVar, bestSplit (last position sent left, or the left bit set), giniDecrease,
// splitStatus (0 found, -1 none).
void findbestsplit_(int *sortIndex, int *tieRank, int *classLabel, int *varCount,
                    int *sampleCount, int *classCount, int *catCount, int *maxCategories,
                    int *rangeStart, int *rangeEnd, double *nodeClassWeight,
                    double *catClassWeight, int *bestVar, double *giniDecrease, int *bestSplit,
                    int *nodeCases, int *splitStatus, int *varsPerSplit, double *caseWeight,
                    double *rightClassWeight, double *leftClassWeight, int *poolSize,
                    int *candidatePool) {
    searchNode(sortIndex, tieRank, classLabel, varCount, sampleCount, classCount, catCount,
               maxCategories, rangeStart, rangeEnd, nodeClassWeight, catClassWeight, bestVar,
               giniDecrease, bestSplit, nodeCases, splitStatus, varsPerSplit, caseWeight,
               rightClassWeight, leftClassWeight, poolSize, candidatePool,
               SampleMajor{static_cast<std::size_t>(*varCount)});
}

}  // extern "C"

template <class Layout>
void searchNode(int *sortIndex, int *tieRank, int *classLabel, int * /*varCount*/,
                int * /*sampleCount*/, int *pClassCount, int *catCount, int *maxCategories,
                int *pRangeStart, int *pRangeEnd, double *nodeClassWeight,
                double *catClassWeight, int *bestVar, double *giniDecrease, int *bestSplit,
                int *nodeCases, int *splitStatus, int *pVarsPerSplit, double *caseWeight,
                double *rightClassWeight, double *leftClassWeight, int *pPoolSize,
                int *candidatePool, Layout idx) {
    const int classCount = *pClassCount;
    const int rangeStart = *pRangeStart, rangeEnd = *pRangeEnd;
    const int varsPerSplit = *pVarsPerSplit, poolSize = *pPoolSize;

    double nodeWeight = 0.0, nodeNum = 0.0;
    for (int j = 0; j < classCount; ++j) {
        nodeWeight += nodeClassWeight[j];
        nodeNum += nodeClassWeight[j] * nodeClassWeight[j];
    }
    const double nodeCrit = nodeNum / nodeWeight;
    double bestCrit = kNoCriterion;
    *splitStatus = 0;
    for (int p = 0; p < poolSize; ++p) candidatePool[p] = p + 1;
    int remaining = poolSize;

    for (int draw = 0; draw < varsPerSplit; ++draw) {
        double u;
        rrand_(&u);
        const int p = static_cast<int>(remaining * u);
        const int v = candidatePool[p];
        candidatePool[p] = candidatePool[remaining - 1];
        candidatePool[remaining - 1] = v;
        --remaining;
        const int m = v - 1;

        if (catCount[m] == 1) {
            for (int j = 0; j < classCount; ++j) {
                leftClassWeight[j] = 0.0;
                rightClassWeight[j] = nodeClassWeight[j];
            }
            double leftWeight = 0.0, rightWeight = nodeWeight;
            double leftNum = 0.0, rightNum = nodeNum;
            int tieCount = 1;
            const int *row = sortIndex + idx(m, 1);
            const int *ranks = tieRank + idx(m, 1);
            for (int i = rangeStart; i <= rangeEnd - 1; ++i) {
                const int k = row[(i - 1) * idx.step()];
                const double w = caseWeight[k - 1];
                const int c = classLabel[k - 1] - 1;
                leftWeight += w;
                rightWeight -= w;
                leftNum += (2.0 * leftClassWeight[c] + w) * w;
                rightNum += (w - 2.0 * rightClassWeight[c]) * w;
                leftClassWeight[c] += w;
                rightClassWeight[c] -= w;
                const int next = row[i * idx.step()];
                if (!(ranks[(k - 1) * idx.step()] < ranks[(next - 1) * idx.step()]) ||
                    !(leftWeight > kMinSideWeight) || !(rightWeight > kMinSideWeight))
                    continue;
                const double crit = leftNum / leftWeight + rightNum / rightWeight;
                if (crit > bestCrit) {
                    bestCrit = crit;
                    *bestSplit = i;
                    *bestVar = v;
                    tieCount = 1;
                }
                if (crit == bestCrit) {
                    rrand_(&u);
                    if (tieAcceptance(tieCount) > u) {
                        bestCrit = crit;
                        *bestSplit = i;
                        *bestVar = v;
                    }
                    ++tieCount;
                }
            }
            continue;
        }

        int levelCount = catCount[m];
        int rows = classCount, cols = 32;
        zermr_(catClassWeight, &rows, &cols);
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = nodeCases[i - 1];
            const int code = sortIndex[idx(m, k)];
            catClassWeight[at(classLabel[k - 1] - 1, code - 1, classCount)] += caseWeight[k - 1];
        }
        double catWeight[32];
        int weighted = 0;
        for (int c = 0; c < levelCount; ++c) {
            double sum = 0.0;
            for (int j = 0; j < classCount; ++j) sum += catClassWeight[at(j, c, classCount)];
            catWeight[c] = sum;
            if (sum > 0.0) ++weighted;
        }
        int improved = 0;
        if (weighted < 2) continue;
        if (classCount == 2 && levelCount > 10) {
            catmaxb_(&nodeWeight, catClassWeight, nodeClassWeight, pClassCount, &levelCount,
                     bestSplit, &bestCrit, &improved, catWeight);
        } else {
            int exhaustiveLimit = 10, randomSubsetCount = 512;
            catmax_(&nodeWeight, catClassWeight, nodeClassWeight, pClassCount, &levelCount,
                    bestSplit, &bestCrit, &improved, maxCategories, &exhaustiveLimit,
                    &randomSubsetCount);
        }
        if (improved == 1) *bestVar = v;
    }

    if (bestCrit < -1.0e10 || *bestVar == 0) *splitStatus = -1;
    *giniDecrease = bestCrit - nodeCrit;
}

template void searchNode<SampleMajor>(int *, int *, int *, int *, int *, int *, int *, int *,
                                      int *, int *, double *, double *, int *, double *, int *,
                                      int *, int *, int *, double *, double *, double *, int *,
                                      int *, SampleMajor);
template void searchNode<VariableMajor>(int *, int *, int *, int *, int *, int *, int *, int *,
                                        int *, int *, double *, double *, int *, double *, int *,
                                        int *, int *, int *, double *, double *, double *, int *,
                                        int *, VariableMajor);
