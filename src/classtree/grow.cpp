// Breadth-first growing of one classification tree on the presorted in-bag sample, and the
// stable partition of a node's cases into its two children.
#include <algorithm>

#include "classtree/classtree.h"
#include "frame/frame.h"
#include "quorvel.h"

namespace {

constexpr int kEmpty = 0, kSplit = 1, kTerminal = -1, kOpen = 2;

// Stable partition of positions rangeStart..rangeEnd (1-based) of row, cases with goesLeft 1
// first; the right-going cases wait in buffer (indexed by position). Branch-free: every case is
// written to both places and the side's counter advances (goesLeft holds 0 or 1); a left
// write lands on a position already read, and stray writes are overwritten before the end.
template <class Stride>
void partitionRow(int *row, Stride stride, int rangeStart, int rangeEnd, const int *goesLeft,
                  int *buffer) {
    int *base = row + static_cast<std::size_t>(rangeStart - 1) * stride;
    int *right = buffer + (rangeStart - 1);
    const int span = rangeEnd - rangeStart + 1;
    int write = 0, rightCount = 0;
    for (int i = 0; i < span; ++i) {
        const int k = base[i * stride];
        const int left = goesLeft[k - 1];
        base[write * stride] = k;
        right[rightCount] = k;
        write += left;
        rightCount += 1 - left;
    }
    for (int r = 0; r < rightCount; ++r) base[(write + r) * stride] = right[r];
}

// Marks the side of the node's cases (nodeCases at positions rangeStart..rangeEnd) under a
// categorical split whose left categories are the bit set; codeOf(k) is case k's category.
// Returns the last position of the left child.
template <class CodeOf>
int markCategorical(int bitSet, int rangeStart, int rangeEnd, const int *nodeCases,
                    int *goesLeft, CodeOf codeOf) {
    int flags[32];
    int count = 32, set = bitSet;
    unpack_(&count, &set, flags);
    int last = rangeStart - 1;
    for (int i = rangeStart; i <= rangeEnd; ++i) {
        const int k = nodeCases[i - 1];
        goesLeft[k - 1] = flags[codeOf(k) - 1] == 1 ? 1 : 0;
        last += goesLeft[k - 1];
    }
    return last;
}

}  // namespace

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
                   int *pRangeEnd, int *goesLeft, int *nodeCases, int *pBestVar, int *catCount,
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
    growTree(rows, classLabel, catCount, maxCategories, varCount, classCount, childMap, splitVar,
             splitLow, splitHigh, varGiniDecrease, nodeState, nodeSpan, nodeFirst,
             nodeClassTable, nodeClassWeight, catClassWeight, nodeCapacity, goesLeft,
             nodeSizeLimit, nodeCases, varsPerSplit, varInTree, leafClass, nodeCount, caseWeight,
             rightClassWeight, leftClassWeight, poolSize, inBagCount, candidatePool);
}

}  // extern "C"

template <class Rows>
void growTree(Rows &rows, int *classLabel, int *catCount, int *maxCategories, int *pVarCount,
              int *pClassCount, int *childMap, int *splitVar, int *splitLow, int *splitHigh,
              double *varGiniDecrease, int *nodeState, int *nodeSpan, int *nodeFirst,
              double *nodeClassTable, double *nodeClassWeight, double *catClassWeight,
              int *pNodeCapacity, int *goesLeft, int *pNodeSizeLimit, int *nodeCases,
              int *varsPerSplit, int *varInTree, int *leafClass, int *nodeCount,
              double *caseWeight, double *rightClassWeight, double *leftClassWeight,
              int *poolSize, int *inBagCount, int *candidatePool) {
    const int classCount = *pClassCount;
    const int nodeCapacity = *pNodeCapacity, nodeSizeLimit = *pNodeSizeLimit;
    if (nodeCapacity < 1) {
        *nodeCount = 0;
        return;
    }

    int bestVar = 0, bestSplit = 0, splitStatus = 0, leftEnd = 0;
    double giniDecrease = 0.0;
    zeroInt(nodeState, nodeCapacity);
    zeroInt(nodeSpan, nodeCapacity);
    zeroInt(nodeFirst, nodeCapacity);
    int tableRows = classCount, tableCols = nodeCapacity;
    zermr_(nodeClassTable, &tableRows, &tableCols);
    for (int j = 0; j < classCount; ++j) nodeClassTable[j] = nodeClassWeight[j];
    const DrawCounts *counts = rows.drawCounts();
    if (counts) {
        clearDoubles(counts->nodeDraws, cellCount(classCount, nodeCapacity));
        for (int i = 1; i <= *inBagCount; ++i) {
            const int k = nodeCases[i - 1];
            counts->nodeDraws[classLabel[k - 1] - 1] += counts->caseDraws[k - 1];
        }
    }

    nodeState[0] = kOpen;
    nodeFirst[0] = 1;
    nodeSpan[0] = *inBagCount;
    int created = 1;

    for (int t = 1;; ++t) {
        if (nodeState[t - 1] == kOpen) {
            // a split needs two free slots; without them the node stays open (and ends terminal)
            if (created + 2 > nodeCapacity) break;
            int rangeStart = nodeFirst[t - 1];
            int rangeEnd = nodeFirst[t - 1] + nodeSpan[t - 1] - 1;
            for (int j = 0; j < classCount; ++j)
                nodeClassWeight[j] = nodeClassTable[at(j, t - 1, classCount)];
            splitStatus = 0;
            searchNode(rows, t, classLabel, pClassCount, catCount, maxCategories, &rangeStart,
                       &rangeEnd, nodeClassWeight, catClassWeight, &bestVar, &giniDecrease,
                       &bestSplit, nodeCases, &splitStatus, varsPerSplit, caseWeight,
                       rightClassWeight, leftClassWeight, poolSize, candidatePool);
            if (splitStatus == -1) {
                nodeState[t - 1] = kTerminal;
            } else {
                const int m = bestVar - 1;
                splitVar[t - 1] = bestVar;
                varInTree[m] = 1;
                if (giniDecrease < 0.0) giniDecrease = 0.0;
                varGiniDecrease[m] += giniDecrease;
                if (catCount[m] == 1) {
                    rows.boundaryCases(m, bestSplit, rangeStart, rangeEnd, t, splitLow + (t - 1),
                                       splitHigh + (t - 1));
                } else {
                    splitLow[t - 1] = bestSplit;
                    splitHigh[t - 1] = 0;
                }
                rows.split(bestVar, bestSplit, rangeStart, rangeEnd, t, goesLeft, nodeCases,
                           catCount, *pVarCount, &leftEnd);

                const int left = created + 1, right = created + 2;
                nodeSpan[left - 1] = leftEnd - rangeStart + 1;
                nodeFirst[left - 1] = rangeStart;
                nodeSpan[right - 1] = rangeEnd - leftEnd;
                nodeFirst[right - 1] = leftEnd + 1;
                for (int i = rangeStart; i <= rangeEnd; ++i) {
                    const int k = nodeCases[i - 1];
                    const int child = i <= leftEnd ? left : right;
                    nodeClassTable[at(classLabel[k - 1] - 1, child - 1, classCount)] +=
                        caseWeight[k - 1];
                    if (counts)
                        counts->nodeDraws[at(classLabel[k - 1] - 1, child - 1, classCount)] +=
                            counts->caseDraws[k - 1];
                }
                if (counts && counts->byCount)
                    for (int child = left; child <= right; ++child)
                        for (int j = 0; j < classCount; ++j)
                            nodeClassTable[at(j, child - 1, classCount)] =
                                counts->nodeDraws[at(j, child - 1, classCount)] *
                                counts->classWeight[j];
                for (int child = left; child <= right; ++child) {
                    nodeState[child - 1] = kOpen;
                    if (nodeSpan[child - 1] <= nodeSizeLimit) nodeState[child - 1] = kTerminal;
                    const double *table = nodeClassTable + at(0, child - 1, classCount);
                    double total = 0.0;
                    for (int j = 0; j < classCount; ++j) total += table[j];
                    for (int j = 0; j < classCount; ++j)
                        if (total == table[j]) nodeState[child - 1] = kTerminal;
                }
                rows.assign(nodeCases, rangeStart, leftEnd, rangeEnd, left, right);
                childMap[2 * (t - 1)] = left;
                childMap[2 * (t - 1) + 1] = right;
                nodeState[t - 1] = kSplit;
                created += 2;
                if (created >= nodeCapacity) break;
            }
        }
        if (t + 1 > created || t == nodeCapacity) break;
    }

    int count = nodeCapacity;
    for (int t = nodeCapacity; t >= 1; --t) {
        if (nodeState[t - 1] == kEmpty) --count;
        else if (nodeState[t - 1] == kOpen) nodeState[t - 1] = kTerminal;
    }
    *nodeCount = count;

    // terminal classes, drawn among the classes of largest weight
    for (int t = 1; t <= count; ++t) {
        if (nodeState[t - 1] != kTerminal) continue;
        double best = 0.0;
        int tieCount = 1;
        for (int j = 1; j <= classCount; ++j) {
            const double w = nodeClassTable[at(j - 1, t - 1, classCount)];
            if (w > best) {
                leafClass[t - 1] = j;
                best = w;
                tieCount = 1;
            }
            if (w == best) {
                double u;
                rrand_(&u);
                if (tieAcceptance(tieCount) > u) leafClass[t - 1] = j;
                ++tieCount;
            }
        }
    }
}

Segment<OnDemandRows::One> OnDemandRows::segment(int m, int rangeStart, int rangeEnd,
                                                 int node) const {
    const int count = rangeEnd - rangeStart + 1;
    const int *row = sortIndex + rowStart(m);
    if (count > filterAbove) {
        // keep the node's cases of the full row, in its order
        int w = 0;
        for (int r = 0; r < sampleCount && w < count; ++r) {
            const int k = row[r];
            sequence[w] = k;
            w += nodeOf[k - 1] == node;
        }
    } else {
        // sort the node's cases by their (distinct) positions in the row
        const int *where = position + rowStart(m);
        for (int i = 0; i < count; ++i) keys[i] = where[nodeCases[rangeStart - 1 + i] - 1];
        std::sort(keys, keys + count);
        for (int i = 0; i < count; ++i) sequence[i] = row[keys[i]];
    }
    return {sequence, One{}};
}

CodeTally OnDemandRows::tally(int m, int rangeStart, int rangeEnd, const int *classLabel,
                              int classCount) const {
    return tallyInto(m, rangeStart, rangeEnd, classLabel, classCount, scratch);
}

void OnDemandRows::fetch(int m, int rangeStart, int rangeEnd) const {
    const unsigned char *packed = packedColumn ? packedColumn[m] : nullptr;
    const unsigned char *column = packed ? packed : codeColumn[m];
    const int shift = packed ? 2 : 0;
    for (int i = rangeStart; i <= rangeEnd; ++i) prefetch(column + ((nodeCases[i - 1] - 1) >> shift));
}

CodeTally OnDemandRows::tallyInto(int m, int rangeStart, int rangeEnd, const int *classLabel,
                                  int classCount, CodeTally out) const {
    const double *caseDraws = counts.caseDraws;
    const int codeCount = codeCounts[m];
    for (int c = 0; c < codeCount * classCount; ++c) out.weight[c] = 0.0;
    for (int c = 0; c < codeCount; ++c) out.cases[c] = 0;
    const unsigned char *packed = packedColumn ? packedColumn[m] : nullptr;
    if (packed) {
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = nodeCases[i - 1] - 1;
            const int c = packedCode(packed, k);
            out.weight[c * classCount + classLabel[k] - 1] += caseDraws[k];
            ++out.cases[c];
        }
        return out;
    }
    const unsigned char *column = codeColumn[m];
    for (int i = rangeStart; i <= rangeEnd; ++i) {
        const int k = nodeCases[i - 1] - 1;
        const int c = column[k];
        out.weight[c * classCount + classLabel[k] - 1] += caseDraws[k];
        ++out.cases[c];
    }
    return out;
}

int OnDemandRows::splitCode(int m, int bestSplit, int rangeStart, int rangeEnd, int *low,
                            int *high) const {
    const int codeCount = codeCounts[m];
    int cases[kMaxCodes] = {0}, first[kMaxCodes] = {0};
    const unsigned char *column = codeColumn[m];
    for (int i = rangeStart; i <= rangeEnd; ++i) {
        const int k = nodeCases[i - 1];
        const int c = column[k - 1];
        if (cases[c]++ == 0) first[c] = k;
    }
    // the left side holds the first bestSplit - rangeStart + 1 cases in code order
    int c = 0, seen = cases[0];
    while (seen < bestSplit - rangeStart + 1) seen += cases[++c];
    int next = c + 1;
    while (next < codeCount - 1 && cases[next] == 0) ++next;
    *low = first[c];
    *high = first[next];
    return c;
}

void OnDemandRows::boundaryCases(int m, int bestSplit, int rangeStart, int rangeEnd, int node,
                                 int *low, int *high) const {
    if (codeCount(m) > 0) {
        splitCode(m, bestSplit, rangeStart, rangeEnd, low, high);
        return;
    }
    const auto seg = segment(m, rangeStart, rangeEnd, node);
    *low = seg[bestSplit - rangeStart];
    *high = seg[bestSplit + 1 - rangeStart];
}

void OnDemandRows::split(int bestVar, int bestSplit, int rangeStart, int rangeEnd, int node,
                         int *goesLeft, int *cases, int *catCount, int, int *leftEnd) {
    const int m = bestVar - 1;
    if (catCount[m] == 1 && codeCount(m) > 0) {
        // the codes up to the split's go left; each side keeps the node's order
        int low, high;
        const int last = splitCode(m, bestSplit, rangeStart, rangeEnd, &low, &high);
        const unsigned char *column = codeColumn[m];
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = cases[i - 1];
            goesLeft[k - 1] = column[k - 1] <= last ? 1 : 0;
        }
        partitionRow(cases, std::size_t{1}, rangeStart, rangeEnd, goesLeft, partitionBuffer);
        *leftEnd = bestSplit;
        return;
    }
    if (catCount[m] == 1) {
        // the left cases are the first ones in the split variable's order
        const auto seg = segment(m, rangeStart, rangeEnd, node);
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = seg[i - rangeStart];
            goesLeft[k - 1] = i <= bestSplit ? 1 : 0;
            cases[i - 1] = k;
        }
        *leftEnd = bestSplit;
        return;
    }
    *leftEnd = markCategorical(bestSplit, rangeStart, rangeEnd, cases, goesLeft,
                               [&](int k) { return code(m, k); });
    partitionRow(cases, std::size_t{1}, rangeStart, rangeEnd, goesLeft, partitionBuffer);
}

#define QV_GROW_TREE(Rows)                                                                    \
    template void growTree<Rows>(Rows &, int *, int *, int *, int *, int *, int *, int *, int *, \
                                 int *, double *, int *, int *, int *, double *, double *,       \
                                 double *, int *, int *, int *, int *, int *, int *, int *,      \
                                 int *, double *, double *, double *, int *, int *, int *)
QV_GROW_TREE(PartitionedRows<SampleMajor>);
QV_GROW_TREE(PartitionedRows<VariableMajor>);
QV_GROW_TREE(OnDemandRows);
#undef QV_GROW_TREE
