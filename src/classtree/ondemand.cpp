// The view of the presorted index that leaves the rows as sorted (OnDemandRows, classtree.h):
// a node's cases read from the full rows on demand, the coded candidates tallied from their
// code columns, and a split marked case by case.
#include <algorithm>
#include <cstddef>

#include "classtree/classtree.h"
#include "classtree/partition.h"
#include "frame/frame.h"
#include "quorvel.h"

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

namespace {

// A tally by PLINK's four 2-bit codes (rows 0..3) folded into the codes the table gives them (whole numbers: exact in any order).
void foldCodes(const unsigned char *table, int classCount, CodeTally out) {
    for (int j = 0; j < classCount; ++j) {
        double byCode[4];
        for (int c = 0; c < 4; ++c) {
            byCode[c] = out.weight[c * classCount + j];
            out.weight[c * classCount + j] = 0.0;
        }
        for (int c = 0; c < 4; ++c) out.weight[table[c] * classCount + j] += byCode[c];
    }
    int cases[4];
    for (int c = 0; c < 4; ++c) {
        cases[c] = out.cases[c];
        out.cases[c] = 0;
    }
    for (int c = 0; c < 4; ++c) out.cases[table[c]] += cases[c];
}

}  // namespace

CodeTally OnDemandRows::tally(int m, int rangeStart, int rangeEnd, const int *classLabel,
                              int classCount) const {
    return tallyInto(m, rangeStart, rangeEnd, classLabel, classCount, scratch);
}

void OnDemandRows::fetch(int m, int rangeStart, int rangeEnd) const {
    const unsigned char *packed = packedColumn ? packedColumn[m] : nullptr;
    const unsigned char *column = packed ? packed : codeColumn[m];
    const int shift = packed ? 2 : 0;
    const int *row = packed && codeTable && codeTable[m] ? bedRow : nullptr;
    for (int i = rangeStart; i <= rangeEnd; ++i) {
        const int k = sampleOf(m, nodeCases[i - 1] - 1);
        prefetch(column + ((row ? row[k] : k) >> shift));
    }
}

CodeTally OnDemandRows::tallyInto(int m, int rangeStart, int rangeEnd, const int *classLabel,
                                  int classCount, CodeTally out) const {
    const double *caseDraws = counts.caseDraws;
    const int codeCount = codeCounts[m];
    const unsigned char *packed = packedColumn ? packedColumn[m] : nullptr;
    // a .bed column: PLINK's four codes counted, then folded into the variable's codes
    const unsigned char *table = packed && codeTable ? codeTable[m] : nullptr;
    // with missing calls kept, a column's missing cases have a slot of their own
    const int counted = table ? 4 : missingCalls ? missingSlot(codeCount) + 1 : codeCount;
    for (int c = 0; c < counted * classCount; ++c) out.weight[c] = 0.0;
    for (int c = 0; c < counted; ++c) out.cases[c] = 0;
    // a .bed column read through the view's row index
    const int *row = table ? bedRow : nullptr;
    if (packed && shadowOrder && m >= shadowFrom) {
        // a shadow: its case's draws and class, its shadow sample's code
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = nodeCases[i - 1] - 1;
            const int c = packedCode(packed, row ? row[shadowOrder[k]] : shadowOrder[k]);
            out.weight[c * classCount + classLabel[k] - 1] += caseDraws[k];
            ++out.cases[c];
        }
        if (table) foldCodes(table, classCount, out);
        return out;
    }
    if (row) {
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = nodeCases[i - 1] - 1;
            const int c = packedCode(packed, row[k]);
            out.weight[c * classCount + classLabel[k] - 1] += caseDraws[k];
            ++out.cases[c];
        }
        foldCodes(table, classCount, out);
        return out;
    }
    if (packed) {
        for (int i = rangeStart; i <= rangeEnd; ++i) {
            const int k = nodeCases[i - 1] - 1;
            const int c = packedCode(packed, k);
            out.weight[c * classCount + classLabel[k] - 1] += caseDraws[k];
            ++out.cases[c];
        }
        if (table) foldCodes(table, classCount, out);
        return out;
    }
    const unsigned char *column = codeColumn[m];
    for (int i = rangeStart; i <= rangeEnd; ++i) {
        const int k = nodeCases[i - 1] - 1;
        const int c = column[sampleOf(m, k)];
        out.weight[c * classCount + classLabel[k] - 1] += caseDraws[k];
        ++out.cases[c];
    }
    return out;
}

int OnDemandRows::splitCode(int m, int bestSplit, int rangeStart, int rangeEnd, int *low,
                            int *high) const {
    const int codeCount = codeCounts[m];
    int cases[kCodeSlots] = {0}, first[kCodeSlots] = {0};
    for (int i = rangeStart; i <= rangeEnd; ++i) {
        const int k = nodeCases[i - 1];
        const int c = caseCode(m, k - 1);
        if (cases[c]++ == 0) first[c] = k;
    }
    // the left side holds the first bestSplit - rangeStart + 1 cases in code order
    int c = 0, seen = cases[0];
    while (seen < bestSplit - rangeStart + 1) seen += cases[++c];
    int next = c + 1;
    while (next < codeCount - 1 && cases[next] == 0) ++next;
    *low = first[c];
    *high = next < codeCount && cases[next] > 0 ? first[next] : first[c];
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

void OnDemandRows::split(int bestVar, int bestSplit, int missingSide, int rangeStart,
                         int rangeEnd, int node, int *goesLeft, int *cases, const int *catCount,
                         int, int *leftEnd) {
    const int m = bestVar - 1;
    if (catCount[m] == 1 && codeCount(m) > 0) {
        // the codes up to the split's go left (the missing code to its side); each side keeps
        // the node's order
        int low, high;
        const int last = splitCode(m, bestSplit, rangeStart, rangeEnd, &low, &high);
        if (missingSide == 0) {
            for (int i = rangeStart; i <= rangeEnd; ++i) {
                const int k = cases[i - 1];
                goesLeft[k - 1] = caseCode(m, k - 1) <= last ? 1 : 0;
            }
            *leftEnd = bestSplit;
        } else {
            const int missingLeft = missingSide == kMissingLeft ? 1 : 0;
            const int missingCode = missingSlot(codeCount(m));
            int left = 0;
            for (int i = rangeStart; i <= rangeEnd; ++i) {
                const int k = cases[i - 1], code = caseCode(m, k - 1);
                goesLeft[k - 1] = code == missingCode ? missingLeft : code <= last ? 1 : 0;
                left += goesLeft[k - 1];
            }
            *leftEnd = rangeStart - 1 + left;
        }
        partitionRow(cases, std::size_t{1}, rangeStart, rangeEnd, goesLeft, partitionBuffer);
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
