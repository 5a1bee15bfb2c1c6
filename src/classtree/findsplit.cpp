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
    const TreeInput in{classLabel, caseWeight, catCount, *maxCategories, *varCount,
                       *classCount, 0, 0, *varsPerSplit, *poolSize, 0};
    const TreeScratch scratch{nodeCases, nullptr, nullptr, nullptr, nullptr, nodeClassWeight,
                              catClassWeight, leftClassWeight, rightClassWeight,
                              candidatePool};
    GiniSplit choice{*bestVar, *bestSplit, *giniDecrease, *splitStatus};
    searchNode(rows, in, NodeRange{0, *rangeStart, *rangeEnd}, scratch, choice);
    *bestVar = choice.bestVar;
    *bestSplit = choice.bestSplit;
    *giniDecrease = choice.giniDecrease;
    *splitStatus = choice.status;
}

}  // extern "C"

namespace {

// One node's search under way: the node's totals, the best split so far and the candidates
// still in the pool. A candidate's best split is offered; a larger criterion is kept, an
// equal one replaces the kept split with probability tieAcceptance(tieCount) (one draw per
// tie).
template <class Rows> struct NodeSearch {
    const Rows &rows;
    const TreeInput &in;
    const NodeRange &range;
    const TreeScratch &scratch;
    GiniSplit &choice;
    // with it, the coming candidates' tallies are made ahead; it sees every number drawn here
    TallyAhead *ahead;
    double nodeWeight, nodeNum, bestCrit;
    int remaining;

    void offer(double crit, int i, int v, int &tieCount, int missingSide = 0) {
        if (crit > bestCrit) {
            bestCrit = crit;
            choice.bestSplit = i;
            choice.bestVar = v;
            choice.missingSide = missingSide;
            tieCount = 1;
        }
        if (crit == bestCrit) {
            const double u = in.rng.uniform();
            if (ahead) ahead->drew(u);
            if (tieAcceptance(tieCount) > u) {
                bestCrit = crit;
                choice.bestSplit = i;
                choice.bestVar = v;
                choice.missingSide = missingSide;
            }
            ++tieCount;
        }
    }

    // The criterion of a counted split whose left side holds leftDraws (per class) and, with
    // missingLeft, the missing calls' draws missing too; 0 and false when a side is too light.
    double countedCrit(const double *leftDraws, const double *missing, bool missingLeft,
                       const double *nodeDraws, const double *classWeight, bool *admissible) const {
        double leftWeight = 0.0, rightWeight = 0.0, leftNum = 0.0, rightNum = 0.0;
        for (int j = 0; j < in.classCount; ++j) {
            const double drawn = missingLeft ? leftDraws[j] + missing[j] : leftDraws[j];
            const double l = drawn * classWeight[j];
            const double r = (nodeDraws[j] - drawn) * classWeight[j];
            leftWeight += l;
            rightWeight += r;
            leftNum += l * l;
            rightNum += r * r;
        }
        *admissible = leftWeight > kMinSideWeight && rightWeight > kMinSideWeight;
        return *admissible ? leftNum / leftWeight + rightNum / rightWeight : 0.0;
    }

    // A counted candidate whose node holds missing calls (in the tally's slot missing): at each boundary
    // between the codes present, in code order, the split with the missing calls on the left,
    // then with them on the right; after the last code, the missing calls alone against every
    // call. The position offered counts the cases of the genotypes sent left.
    void countedWithMissing(int v, const CodeTally &tally, int lastCode, int slot,
                            const double *nodeDraws) {
        const int classCount = in.classCount;
        const double *classWeight = rows.drawCounts()->classWeight;
        const double *missing = tally.weight + static_cast<std::size_t>(slot) * classCount;
        double *leftDraws = scratch.leftClassWeight;
        for (int j = 0; j < classCount; ++j) leftDraws[j] = 0.0;
        int leftCases = 0, tieCount = 1;
        for (int c = 0; c <= lastCode; ++c) {
            if (tally.cases[c] == 0) continue;
            leftCases += tally.cases[c];
            const double *add = tally.weight + static_cast<std::size_t>(c) * classCount;
            for (int j = 0; j < classCount; ++j) leftDraws[j] += add[j];
            const int at = range.rangeStart - 1 + leftCases;
            bool admissible;
            if (c < lastCode) {
                const double crit = countedCrit(leftDraws, missing, true, nodeDraws, classWeight,
                                                &admissible);
                if (admissible) offer(crit, at, v, tieCount, kMissingLeft);
            }
            const double crit = countedCrit(leftDraws, missing, false, nodeDraws, classWeight,
                                            &admissible);
            if (admissible) offer(crit, at, v, tieCount, kMissingRight);
        }
    }

    // A counted candidate: the boundaries after each code but the last present, in code
    // order, with the exact whole-number sums the scan would reach there; a side's class
    // totals are its draws per class (exact) times the class weight. drawsLeft >= 0 for a
    // drawn candidate (its tally may come from the tallies made ahead), -1 for a forced one.
    void counted(int v, int drawsLeft) {
        const int m = v - 1, classCount = in.classCount, rangeStart = range.rangeStart;
        const int codeCount = rows.codeCount(m);
        const DrawCounts &counts = *rows.drawCounts();
        const double *nodeDraws = counts.nodeDraws + at(0, range.node - 1, classCount);
        const CodeTally tally =
            ahead && drawsLeft >= 0
                ? ahead->tally(range.node, rangeStart, range.rangeEnd, v, scratch.candidatePool,
                               remaining, drawsLeft)
                : rows.tally(m, rangeStart, range.rangeEnd, in.classLabel, classCount);
        int lastCode = codeCount - 1;
        while (lastCode > 0 && tally.cases[lastCode] == 0) --lastCode;
        if (rows.learnsMissing() && tally.cases[missingSlot(codeCount)] > 0) {
            countedWithMissing(v, tally, lastCode, missingSlot(codeCount), nodeDraws);
            return;
        }
        double *leftDraws = scratch.leftClassWeight;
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
    }

    // A numeric candidate with a row of the index: the node's cases in its order, each
    // boundary between distinct values offered.
    void scanned(int v) {
        const int m = v - 1, classCount = in.classCount;
        const int rangeStart = range.rangeStart, rangeEnd = range.rangeEnd;
        double *left = scratch.leftClassWeight, *right = scratch.rightClassWeight;
        for (int j = 0; j < classCount; ++j) {
            left[j] = 0.0;
            right[j] = scratch.nodeClassWeight[j];
        }
        double leftWeight = 0.0, rightWeight = nodeWeight;
        double leftNum = 0.0, rightNum = nodeNum;
        int tieCount = 1;
        // the node's cases in the variable's order: position i is seg[i - rangeStart]
        const auto seg = rows.segment(m, rangeStart, rangeEnd, range.node);
        for (int i = rangeStart; i <= rangeEnd - 1; ++i) {
            const int k = seg[i - rangeStart];
            const double w = in.caseWeight[k - 1];
            const int c = in.classLabel[k - 1] - 1;
            leftWeight += w;
            rightWeight -= w;
            leftNum += (2.0 * left[c] + w) * w;
            rightNum += (w - 2.0 * right[c]) * w;
            left[c] += w;
            right[c] -= w;
            const int next = seg[i + 1 - rangeStart];
            if (!(rows.rank(m, k) < rows.rank(m, next)) || !(leftWeight > kMinSideWeight) ||
                !(rightWeight > kMinSideWeight))
                continue;
            offer(leftNum / leftWeight + rightNum / rightWeight, i, v, tieCount);
        }
    }

    // A categorical candidate: its class weights per category, grouped by catmax_/catmaxb_.
    void categorical(int v) {
        const int m = v - 1;
        int classCount = in.classCount, levelCount = in.catCount[m];
        double *catClassWeight = scratch.catClassWeight;
        int tableRows = classCount, tableCols = 32;
        zermr_(catClassWeight, &tableRows, &tableCols);
        for (int i = range.rangeStart; i <= range.rangeEnd; ++i) {
            const int k = scratch.nodeCases[i - 1];
            const int code = rows.code(m, k);
            catClassWeight[at(in.classLabel[k - 1] - 1, code - 1, classCount)] +=
                in.caseWeight[k - 1];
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
            catmaxb_(&nodeWeight, catClassWeight, scratch.nodeClassWeight, &classCount,
                     &levelCount, &choice.bestSplit, &bestCrit, &improved, catWeight);
        } else {
            groupCategories(in.rng, nodeWeight, catClassWeight, scratch.nodeClassWeight,
                            classCount, levelCount, &choice.bestSplit, &bestCrit, &improved,
                            10, 512, scratch.leftClassWeight);
        }
        if (improved == 1) {
            choice.bestVar = v;
            choice.missingSide = 0;
        }
    }

    void examine(int v, int drawsLeft) {
        const int m = v - 1;
        if (in.catCount[m] == 1 && rows.codeCount(m) > 0) counted(v, drawsLeft);
        else if (in.catCount[m] == 1) scanned(v);
        else categorical(v);
    }
};

}  // namespace

// Draws varsPerSplit candidates without replacement from the pool (then the forced columns,
// undrawn) and keeps the best of their splits.
template <class Rows>
void searchNode(const Rows &rows, const TreeInput &in, const NodeRange &range,
                const TreeScratch &scratch, GiniSplit &choice) {
    const int classCount = in.classCount, varsPerSplit = in.varsPerSplit;
    const int poolSize = in.poolSize;
    int *const candidatePool = scratch.candidatePool;
    NodeSearch<Rows> search{rows, in, range, scratch, choice, rows.lookahead(),
                            0.0, 0.0, kNoCriterion, poolSize};
    for (int j = 0; j < classCount; ++j) {
        search.nodeWeight += scratch.nodeClassWeight[j];
        search.nodeNum += scratch.nodeClassWeight[j] * scratch.nodeClassWeight[j];
    }
    const double nodeCrit = search.nodeNum / search.nodeWeight;
    choice.status = 0;
    // the pool starts as 1..poolSize: set here, or (rows keeping a record of the draws) left
    // so by the previous search, which undoes its swaps at the end
    int *const drawnAt = rows.poolRecord();
    if (!drawnAt)
        for (int p = 0; p < poolSize; ++p) candidatePool[p] = p + 1;
    TallyAhead *const ahead = search.ahead;
    for (int draw = 0; draw < varsPerSplit; ++draw) {
        const double u = in.rng.uniform();
        if (ahead) ahead->drew(u);
        int &remaining = search.remaining;
        const int p = static_cast<int>(remaining * u);
        if (drawnAt) drawnAt[draw] = p;
        const int v = candidatePool[p];
        candidatePool[p] = candidatePool[remaining - 1];
        candidatePool[remaining - 1] = v;
        --remaining;
        search.examine(v, varsPerSplit - 1 - draw);
    }
    // the columns searched at every node, after the drawn ones, in column order (no draw;
    // the driver makes no tallies ahead with them)
    const int *forced = rows.forcedColumns();
    for (int f = 0; forced && forced[f] != 0; ++f) search.examine(forced[f], -1);

    if (ahead) ahead->endNode();
    if (drawnAt)
        for (int draw = varsPerSplit - 1; draw >= 0; --draw) {
            const int p = drawnAt[draw], last = poolSize - 1 - draw;
            const int v = candidatePool[p];
            candidatePool[p] = candidatePool[last];
            candidatePool[last] = v;
        }
    if (search.bestCrit < -1.0e10 || choice.bestVar == 0) choice.status = -1;
    choice.giniDecrease = search.bestCrit - nodeCrit;
}

#define QV_SEARCH_NODE(Rows)                                                                  \
    template void searchNode<Rows>(const Rows &, const TreeInput &, const NodeRange &,         \
                                   const TreeScratch &, GiniSplit &)
QV_SEARCH_NODE(PartitionedRows<SampleMajor>);
QV_SEARCH_NODE(PartitionedRows<VariableMajor>);
QV_SEARCH_NODE(OnDemandRows);
#undef QV_SEARCH_NODE
