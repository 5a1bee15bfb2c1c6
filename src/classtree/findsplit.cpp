// The Gini split search of one node of a classification tree.
#include "classtree/classtree.h"
#include "classtree/lookahead.h"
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
                    int * /*sampleCount*/, int *classCount, int *catCount, int *maxCategories,
                    int *rangeStart, int *rangeEnd, double *nodeClassWeight,
                    double *catClassWeight, int *bestVar, double *giniDecrease, int *bestSplit,
                    int *nodeCases, int *splitStatus, int *varsPerSplit, double *caseWeight,
                    double *rightClassWeight, double *leftClassWeight, int *poolSize,
                    int *candidatePool) {
    const PartitionedRows<SampleMajor> rows{sortIndex, tieRank, nullptr,
                                            SampleMajor{static_cast<std::size_t>(*varCount)}};
    searchNode(rows, 0, classLabel, classCount, catCount, maxCategories, rangeStart, rangeEnd,
               nodeClassWeight, catClassWeight, bestVar, giniDecrease, bestSplit, nodeCases,
               splitStatus, varsPerSplit, caseWeight, rightClassWeight, leftClassWeight,
               poolSize, candidatePool);
}

}  // extern "C"

template <class Rows>
void searchNode(const Rows &rows, int node, int *classLabel, int *pClassCount, int *catCount,
                int *maxCategories, int *pRangeStart, int *pRangeEnd, double *nodeClassWeight,
                double *catClassWeight, int *bestVar, double *giniDecrease, int *bestSplit,
                int *nodeCases, int *splitStatus, int *pVarsPerSplit, double *caseWeight,
                double *rightClassWeight, double *leftClassWeight, int *pPoolSize,
                int *candidatePool) {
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
    // the pool starts as 1..poolSize: set here, or (rows keeping a record of the draws) left
    // so by the previous search, which undoes its swaps at the end
    int *const drawnAt = rows.poolRecord();
    if (!drawnAt)
        for (int p = 0; p < poolSize; ++p) candidatePool[p] = p + 1;
    int remaining = poolSize;
    // with it, the coming candidates' tallies are made ahead; it sees every number drawn here
    TallyAhead *const ahead = rows.lookahead();
    // a split of variable v after position i: a larger criterion is kept, an equal one replaces
    // the kept split with probability tieAcceptance(tieCount) (one draw per tie)
    auto offer = [&](double crit, int i, int v, int &tieCount) {
        if (crit > bestCrit) {
            bestCrit = crit;
            *bestSplit = i;
            *bestVar = v;
            tieCount = 1;
        }
        if (crit == bestCrit) {
            double u;
            rrand_(&u);
            if (ahead) ahead->drew(u);
            if (tieAcceptance(tieCount) > u) {
                bestCrit = crit;
                *bestSplit = i;
                *bestVar = v;
            }
            ++tieCount;
        }
    };

    // one candidate variable v (1-based): its best split offered; drawsLeft >= 0 for a drawn
    // one (its tally may come from the tallies made ahead), -1 for a forced one
    auto examine = [&](int v, int drawsLeft) {
        const int m = v - 1;

        if (catCount[m] == 1 && rows.codeCount(m) > 0) {
            // counted: the boundaries after each code but the last present, in code order,
            // with the exact whole-number sums the scan below would reach there
            // class totals of a side: its draws per class (exact) times the class weight
            const int codeCount = rows.codeCount(m);
            const DrawCounts &counts = *rows.drawCounts();
            const double *nodeDraws = counts.nodeDraws + at(0, node - 1, classCount);
            const CodeTally tally =
                ahead && drawsLeft >= 0
                    ? ahead->tally(node, rangeStart, rangeEnd, v, candidatePool, remaining,
                                   drawsLeft)
                    : rows.tally(m, rangeStart, rangeEnd, classLabel, classCount);
            int lastCode = codeCount - 1;
            while (lastCode > 0 && tally.cases[lastCode] == 0) --lastCode;
            double *leftDraws = leftClassWeight;
            for (int j = 0; j < classCount; ++j) leftDraws[j] = 0.0;
            int leftCases = 0, tieCount = 1;
            for (int c = 0; c < lastCode; ++c) {
                if (tally.cases[c] == 0) continue;
                leftCases += tally.cases[c];
                const double *add = tally.weight + static_cast<std::size_t>(c) * classCount;
                double leftWeight = 0.0, rightWeight = 0.0, leftNum = 0.0, rightNum = 0.0;
                for (int j = 0; j < classCount; ++j) {
                    leftDraws[j] += add[j];
                    const double l = leftDraws[j] * counts.classWeight[j];
                    const double r = (nodeDraws[j] - leftDraws[j]) * counts.classWeight[j];
                    leftWeight += l;
                    rightWeight += r;
                    leftNum += l * l;
                    rightNum += r * r;
                }
                if (!(leftWeight > kMinSideWeight) || !(rightWeight > kMinSideWeight)) continue;
                const double crit = leftNum / leftWeight + rightNum / rightWeight;
                offer(crit, rangeStart - 1 + leftCases, v, tieCount);
            }
            return;
        }

        if (catCount[m] == 1) {
            for (int j = 0; j < classCount; ++j) {
                leftClassWeight[j] = 0.0;
                rightClassWeight[j] = nodeClassWeight[j];
            }
            double leftWeight = 0.0, rightWeight = nodeWeight;
            double leftNum = 0.0, rightNum = nodeNum;
            int tieCount = 1;
            // the node's cases in the variable's order: position i is seg[i - rangeStart]
            const auto seg = rows.segment(m, rangeStart, rangeEnd, node);
            for (int i = rangeStart; i <= rangeEnd - 1; ++i) {
                const int k = seg[i - rangeStart];
                const double w = caseWeight[k - 1];
                const int c = classLabel[k - 1] - 1;
                leftWeight += w;
                rightWeight -= w;
                leftNum += (2.0 * leftClassWeight[c] + w) * w;
                rightNum += (w - 2.0 * rightClassWeight[c]) * w;
                leftClassWeight[c] += w;
                rightClassWeight[c] -= w;
                const int next = seg[i + 1 - rangeStart];
                if (!(rows.rank(m, k) < rows.rank(m, next)) ||
                    !(leftWeight > kMinSideWeight) || !(rightWeight > kMinSideWeight))
                    continue;
                offer(leftNum / leftWeight + rightNum / rightWeight, i, v, tieCount);
            }
            return;
        }

        int levelCount = catCount[m];
        int tableRows = classCount, tableCols = 32;
        zermr_(catClassWeight, &tableRows, &tableCols);
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = nodeCases[i - 1];
            const int code = rows.code(m, k);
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
        if (weighted < 2) return;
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
    };

    for (int draw = 0; draw < varsPerSplit; ++draw) {
        double u;
        rrand_(&u);
        if (ahead) ahead->drew(u);
        const int p = static_cast<int>(remaining * u);
        if (drawnAt) drawnAt[draw] = p;
        const int v = candidatePool[p];
        candidatePool[p] = candidatePool[remaining - 1];
        candidatePool[remaining - 1] = v;
        --remaining;
        examine(v, varsPerSplit - 1 - draw);
    }
    // the columns searched at every node, after the drawn ones, in column order (no draw;
    // the driver makes no tallies ahead with them)
    const int *forced = rows.forcedColumns();
    for (int f = 0; forced && forced[f] != 0; ++f) examine(forced[f], -1);

    if (ahead) ahead->endNode();
    if (drawnAt)
        for (int draw = varsPerSplit - 1; draw >= 0; --draw) {
            const int p = drawnAt[draw], last = poolSize - 1 - draw;
            const int v = candidatePool[p];
            candidatePool[p] = candidatePool[last];
            candidatePool[last] = v;
        }
    if (bestCrit < -1.0e10 || *bestVar == 0) *splitStatus = -1;
    *giniDecrease = bestCrit - nodeCrit;
}

#define QV_SEARCH_NODE(Rows)                                                                  \
    template void searchNode<Rows>(const Rows &, int, int *, int *, int *, int *, int *, int *,  \
                                   double *, double *, int *, double *, int *, int *, int *,     \
                                   int *, double *, double *, double *, int *, int *)
QV_SEARCH_NODE(PartitionedRows<SampleMajor>);
QV_SEARCH_NODE(PartitionedRows<VariableMajor>);
QV_SEARCH_NODE(OnDemandRows);
#undef QV_SEARCH_NODE
