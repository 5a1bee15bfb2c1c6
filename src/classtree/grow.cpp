// Breadth-first growing of one classification tree on the presorted in-bag sample, and the
// partition of a node's cases into its two children on the presorted index.
#include <algorithm>

#include "classtree/classtree.h"
#include "classtree/partition.h"
#include "frame/frame.h"
#include "frame/nodes.h"
#include "quorvel.h"

extern "C" {

// Partitions the node at positions rangeStart..rangeEnd by the split (bestVar, bestSplit):
// every numeric row of sortIndex and nodeCases get the left child's cases first, each side in
// its present order, so every child's segment stays sorted. Writes goesLeft for the node's
// cases and leftEnd, the last position of the left child.
void movedata_(int *sortIndex, int *partitionBuffer, int *varCount, int * /*sampleCount*/,
               int *rangeStart, int *rangeEnd, int *goesLeft, int *nodeCases, int *bestVar,
               int *catCount, int *bestSplit, int *leftEnd) {
    partitionNode(sortIndex, partitionBuffer, varCount, rangeStart, rangeEnd, goesLeft, nodeCases,
                  bestVar, catCount, bestSplit, leftEnd,
                  SampleMajor{static_cast<std::size_t>(*varCount)});
}

}  // extern "C"

template <class Layout>
void partitionNode(int *sortIndex, int *partitionBuffer, int *pVarCount, int *pRangeStart,
                   int *pRangeEnd, int *goesLeft, int *nodeCases, int *pBestVar, const int *catCount,
                   int *pBestSplit, int *leftEnd, Layout idx) {
    const int varCount = *pVarCount, rangeStart = *pRangeStart, rangeEnd = *pRangeEnd;
    const int m = *pBestVar - 1, bestSplit = *pBestSplit;
    const bool numericSplit = catCount[m] == 1;

    if (numericSplit) {
        for (int i = rangeStart; i <= rangeEnd; ++i)
            goesLeft[sortIndex[idx(m, i)] - 1] = i <= bestSplit ? 1 : 0;
        *leftEnd = bestSplit;
    } else {
        *leftEnd = markCategorical(bestSplit, rangeStart, rangeEnd, nodeCases, goesLeft,
                                   [&](int k) { return sortIndex[idx(m, k)]; });
    }

    for (int v = 0; v < varCount; ++v)
        if (catCount[v] == 1)
            partitionRow(sortIndex + idx(v, 1), idx.step(), rangeStart, rangeEnd, goesLeft,
                         partitionBuffer);

    if (numericSplit) {
        for (int i = rangeStart; i <= rangeEnd; ++i)
            nodeCases[i - 1] = sortIndex[idx(m, i)];
    } else {
        partitionRow(nodeCases, std::size_t{1}, rangeStart, rangeEnd, goesLeft, partitionBuffer);
    }
}

extern "C" {

// Grows one tree breadth first: node t is searched when it is open, split into nodes
// created + 1 and created + 2, and growing stops when the node table is full. Every terminal
// node then gets the class of largest weight, ties drawn. The tree is written in the stored
// layout (nodeState 1 split, -1 terminal, 0 empty; childMap 2 x nodeCapacity) and nodeCount
// receives the number of nodes.
void buildtree_(int *sortIndex, int *tieRank, int *classLabel, int *catCount,
                int *maxCategories, int *varCount, int * /*sampleCount*/, int *classCount,
                int *childMap, int *splitVar, int *splitLow, int *splitHigh,
                double *varGiniDecrease, int *nodeState, int *nodeSpan, int *nodeFirst,
                double *nodeClassTable, double *nodeClassWeight, double *catClassWeight,
                int *partitionBuffer, int *nodeCapacity, int *goesLeft, int *nodeSizeLimit,
                int *nodeCases, int *varsPerSplit, int *varInTree, int *leafClass,
                int *nodeCount, double *caseWeight, double *rightClassWeight,
                double *leftClassWeight, int *poolSize, int *inBagCount, int *candidatePool) {
    PartitionedRows<SampleMajor> rows{sortIndex, tieRank, partitionBuffer,
                                      SampleMajor{static_cast<std::size_t>(*varCount)}};
    const TreeInput in{classLabel, caseWeight, catCount, *maxCategories, *varCount,
                       *classCount, *nodeCapacity, *nodeSizeLimit, *varsPerSplit, *poolSize,
                       *inBagCount};
    const TreeScratch scratch{nodeCases, goesLeft, nodeSpan, nodeFirst, nodeClassTable,
                              nodeClassWeight, catClassWeight, leftClassWeight,
                              rightClassWeight, candidatePool};
    TreeResult out{childMap, splitVar, splitLow, splitHigh, nodeState, leafClass,
                   varGiniDecrease, varInTree, 0};
    growTree(rows, in, scratch, out);
    *nodeCount = out.nodeCount;
}

}  // extern "C"

namespace {

// The empty node table with the root open, holding every in-bag case and the root's class
// weights (and with counted columns its draws per class).
template <class Rows>
void startTree(const Rows &rows, const TreeInput &in, const TreeScratch &scratch,
               TreeResult &out) {
    const int classCount = in.classCount, nodeCapacity = in.nodeCapacity;
    zeroInt(out.nodeState, nodeCapacity);
    zeroInt(scratch.nodeSpan, nodeCapacity);
    zeroInt(scratch.nodeFirst, nodeCapacity);
    int tableRows = classCount, tableCols = nodeCapacity;
    zermr_(scratch.nodeClassTable, &tableRows, &tableCols);
    for (int j = 0; j < classCount; ++j) scratch.nodeClassTable[j] = scratch.nodeClassWeight[j];
    const DrawCounts *counts = rows.drawCounts();
    if (counts) {
        clearDoubles(counts->nodeDraws, cellCount(classCount, nodeCapacity));
        for (int i = 1; i <= in.inBagCount; ++i) {
            const int k = scratch.nodeCases[i - 1];
            counts->nodeDraws[in.classLabel[k - 1] - 1] += counts->caseDraws[k - 1];
        }
    }
    out.nodeState[0] = kClassOpenNode;
    if (scratch.nodeDepth) scratch.nodeDepth[0] = 0;
    scratch.nodeFirst[0] = 1;
    scratch.nodeSpan[0] = in.inBagCount;
}

// The class weights of the two children left and right of a node split at leftEnd (and with
// counted columns their draws), then whether each is open: more cases than the size limit
// and more than one class.
template <class Rows>
void settleChildren(const Rows &rows, const TreeInput &in, const TreeScratch &scratch,
                    TreeResult &out, const NodeRange &range, int leftEnd, int left) {
    const int classCount = in.classCount, right = left + 1;
    const DrawCounts *counts = rows.drawCounts();
    for (int i = range.rangeStart; i <= range.rangeEnd; ++i) {
        const int k = scratch.nodeCases[i - 1];
        const int child = i <= leftEnd ? left : right;
        scratch.nodeClassTable[at(in.classLabel[k - 1] - 1, child - 1, classCount)] +=
            in.caseWeight[k - 1];
        if (counts)
            counts->nodeDraws[at(in.classLabel[k - 1] - 1, child - 1, classCount)] +=
                counts->caseDraws[k - 1];
    }
    if (counts && counts->byCount)
        for (int child = left; child <= right; ++child)
            for (int j = 0; j < classCount; ++j)
                scratch.nodeClassTable[at(j, child - 1, classCount)] =
                    counts->nodeDraws[at(j, child - 1, classCount)] * counts->classWeight[j];
    for (int child = left; child <= right; ++child) {
        out.nodeState[child - 1] = kClassOpenNode;
        if (scratch.nodeSpan[child - 1] <= in.nodeSizeLimit) out.nodeState[child - 1] = kTerminalNode;
        const double *table = scratch.nodeClassTable + at(0, child - 1, classCount);
        double total = 0.0;
        for (int j = 0; j < classCount; ++j) total += table[j];
        for (int j = 0; j < classCount; ++j)
            if (total == table[j]) out.nodeState[child - 1] = kTerminalNode;
        // children at the depth limit are leaves
        if (scratch.nodeDepth) {
            scratch.nodeDepth[child - 1] = scratch.nodeDepth[range.node - 1] + 1;
            if (scratch.nodeDepth[child - 1] >= in.maxDepth) out.nodeState[child - 1] = kTerminalNode;
        }
    }
}

// Node t split by the search's choice into nodes left and left + 1: the split recorded,
// the node's cases partitioned, the children settled.
template <class Rows>
void splitNode(Rows &rows, const TreeInput &in, const TreeScratch &scratch, TreeResult &out,
               const NodeRange &range, GiniSplit &choice, int left) {
    const int t = range.node, m = choice.bestVar - 1;
    const int rangeStart = range.rangeStart, rangeEnd = range.rangeEnd;
    out.splitVar[t - 1] = choice.bestVar;
    out.varInTree[m] = 1;
    if (choice.giniDecrease < 0.0) choice.giniDecrease = 0.0;
    out.varGiniDecrease[m] += choice.giniDecrease;
    if (in.catCount[m] == 1) {
        rows.boundaryCases(m, choice.bestSplit, rangeStart, rangeEnd, t, out.splitLow + (t - 1),
                           out.splitHigh + (t - 1));
    } else {
        out.splitLow[t - 1] = choice.bestSplit;
        out.splitHigh[t - 1] = 0;
    }
    int leftEnd = 0;
    rows.split(choice.bestVar, choice.bestSplit, choice.missingSide, rangeStart, rangeEnd, t,
               scratch.goesLeft, scratch.nodeCases, in.catCount, in.varCount, &leftEnd);
    const int right = left + 1;
    scratch.nodeSpan[left - 1] = leftEnd - rangeStart + 1;
    scratch.nodeFirst[left - 1] = rangeStart;
    scratch.nodeSpan[right - 1] = rangeEnd - leftEnd;
    scratch.nodeFirst[right - 1] = leftEnd + 1;
    // the side the search chose for the missing calls, or the child of more in-bag cases
    // (the left on a tie) where the node's cases had none in the split variable
    if (out.missingGoes)
        out.missingGoes[t - 1] = choice.missingSide != 0 ? choice.missingSide
                                 : scratch.nodeSpan[left - 1] >= scratch.nodeSpan[right - 1]
                                     ? kMissingLeft
                                     : kMissingRight;
    settleChildren(rows, in, scratch, out, range, leftEnd, left);
    rows.assign(scratch.nodeCases, rangeStart, leftEnd, rangeEnd, left, right);
    out.childMap[2 * (t - 1)] = left;
    out.childMap[2 * (t - 1) + 1] = right;
    out.nodeState[t - 1] = kClassSplitNode;
}

// The nodes counted (open ones become terminal), then every terminal node's class, drawn
// among the classes of largest weight.
void finishTree(const TreeInput &in, const TreeScratch &scratch, TreeResult &out) {
    const int classCount = in.classCount;
    int count = in.nodeCapacity;
    for (int t = in.nodeCapacity; t >= 1; --t) {
        if (out.nodeState[t - 1] == kEmptyNode) --count;
        else if (out.nodeState[t - 1] == kClassOpenNode) out.nodeState[t - 1] = kTerminalNode;
    }
    out.nodeCount = count;
    for (int t = 1; t <= count; ++t) {
        if (out.nodeState[t - 1] != kTerminalNode) continue;
        double best = 0.0;
        int tieCount = 1;
        for (int j = 1; j <= classCount; ++j) {
            const double w = scratch.nodeClassTable[at(j - 1, t - 1, classCount)];
            if (w > best) {
                out.leafClass[t - 1] = j;
                best = w;
                tieCount = 1;
            }
            if (w == best) {
                const double u = in.rng.uniform();
                if (tieAcceptance(tieCount) > u) out.leafClass[t - 1] = j;
                ++tieCount;
            }
        }
    }
}

}  // namespace

template <class Rows>
void growTree(Rows &rows, const TreeInput &in, const TreeScratch &scratch, TreeResult &out) {
    const int classCount = in.classCount, nodeCapacity = in.nodeCapacity;
    if (nodeCapacity < 1) {
        out.nodeCount = 0;
        return;
    }
    startTree(rows, in, scratch, out);
    // the choice carries from node to node: a search that finds nothing leaves it
    GiniSplit choice;
    int created = 1;
    for (int t = 1;; ++t) {
        if (out.nodeState[t - 1] == kClassOpenNode) {
            // a split needs two free slots; without them the node stays open (and ends terminal)
            if (created + 2 > nodeCapacity) break;
            const NodeRange range{t, scratch.nodeFirst[t - 1],
                                  scratch.nodeFirst[t - 1] + scratch.nodeSpan[t - 1] - 1};
            for (int j = 0; j < classCount; ++j)
                scratch.nodeClassWeight[j] = scratch.nodeClassTable[at(j, t - 1, classCount)];
            choice.status = 0;
            searchNode(rows, in, range, scratch, choice);
            if (choice.status == -1) {
                out.nodeState[t - 1] = kTerminalNode;
            } else {
                splitNode(rows, in, scratch, out, range, choice, created + 1);
                created += 2;
                if (created >= nodeCapacity) break;
            }
        }
        if (t + 1 > created || t == nodeCapacity) break;
    }
    finishTree(in, scratch, out);
}

#define QV_GROW_TREE(Rows)                                                                    \
    template void growTree<Rows>(Rows &, const TreeInput &, const TreeScratch &, TreeResult &)
QV_GROW_TREE(PartitionedRows<SampleMajor>);
QV_GROW_TREE(PartitionedRows<VariableMajor>);
QV_GROW_TREE(OnDemandRows);
#undef QV_GROW_TREE
