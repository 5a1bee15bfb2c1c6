// Growing one regression tree by variance reduction, breadth first in node-number order.
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/frame.h"
#include "frame/host.h"
#include "frame/sort.h"
#include "quorvel.h"
#include "regforest/regforest.h"
#include "frame/threads.h"

namespace {

constexpr int kSplit = -3, kTerminal = -1, kOpen = -2, kEmpty = 0;
constexpr int kMaxCategories = 32;
constexpr std::size_t kPairsPerCandidate = 16;   // (sum, count) for up to 8 codes

// Mean of the responses of nodeCases[first..last] by the running recurrence
// m(i+1) = (m(i) * i + y(i)) / (i + 1); 0.0 for an empty range.
double runningMean(const double *response, const int *nodeCases, int first, int last) {
    double mean = 0.0;
    for (int p = first, i = 0; p <= last; ++p, ++i)
        mean = (mean * i + response[nodeCases[p] - 1]) / (i + 1);
    return mean;
}

// Working arrays of the split search, indexed by position in nodeCases (only the node's range
// is ever read, and always written first) or by variable.
struct CodedResult {
    double varBest;   // 0 when the candidate cannot split or provably cannot beat best
    double point;
};

// Bounds on a coded candidate's criterion (see critBounds).
struct CritBounds {
    double lower, upper;
};

struct SearchThreads;

// The candidate pool holds 0..varCount-1 between searches: each search undoes its draws'
// swaps (drawnAt) instead of refilling it.
struct SplitScratch {
    double *curValue, *curResponse, *bestValue, *sortedValue;
    int *sortPosition, *candidatePool, *drawnAt, *caseColumn, *threadOrder;
    unsigned char *sortedCode;
    double *reciprocal;   // reciprocal[k] = 1 / k, k = 1..sampleCount
    CodedResult *threadResults;
    CritBounds *bounds;
    bool *splits;
    int *rightCases;   // the partition's right side, waiting
    double *pairs;     // round one's sums by rows, kPairsPerCandidate per candidate

    SplitScratch(int sampleCount, int varCount) {
        const int slots = sampleCount > 0 ? sampleCount : 1;
        curValue = hostHeap<double>(slots);
        curResponse = hostHeap<double>(slots);
        bestValue = hostHeap<double>(slots);
        sortedValue = hostHeap<double>(slots);
        sortPosition = hostHeap<int>(slots);
        caseColumn = hostHeap<int>(slots);
        sortedCode = hostHeap<unsigned char>(slots);
        candidatePool = hostHeap<int>(varCount > 0 ? varCount : 1);
        drawnAt = hostHeap<int>(varCount > 0 ? varCount : 1);
        threadOrder = hostHeap<int>(varCount > 0 ? varCount : 1);
        threadResults = hostHeap<CodedResult>(varCount > 0 ? varCount : 1);
        bounds = hostHeap<CritBounds>(varCount > 0 ? varCount : 1);
        splits = hostHeap<bool>(varCount > 0 ? varCount : 1);
        rightCases = hostHeap<int>(slots);
        pairs = hostHeap<double>(static_cast<std::size_t>(varCount > 0 ? varCount : 1) *
                                 kPairsPerCandidate);
        for (int i = 0; i < varCount; ++i) candidatePool[i] = i;
        reciprocal = hostHeap<double>(static_cast<std::size_t>(slots) + 1);
        reciprocal[0] = 0.0;
        for (int k = 1; k <= slots; ++k) reciprocal[k] = 1.0 / k;
    }
    void release() const {
        hostHeapFree(reciprocal);
        hostHeapFree(pairs);
        hostHeapFree(rightCases);
        hostHeapFree(splits);
        hostHeapFree(bounds);
        hostHeapFree(threadResults);
        hostHeapFree(threadOrder);
        hostHeapFree(caseColumn);
        hostHeapFree(drawnAt);
        hostHeapFree(sortedCode);
        hostHeapFree(candidatePool);
        hostHeapFree(sortPosition);
        hostHeapFree(sortedValue);
        hostHeapFree(bestValue);
        hostHeapFree(curResponse);
        hostHeapFree(curValue);
    }
};

void searchSplit(const SplitScratch &scratch, const PredictorLayout &layout,
                 double *predictorMatrix, int *nodeCases, double *response, int varCount,
                 int rangeFirst, int rangeLast, int *bestVar, double *bestDecrease,
                 double *splitPoint, int *leftLast, int *noSplit, int varsPerSplit,
                 double nodeSum, int nodeCaseCount, int *catCount, SearchThreads *threads);

// The per-candidate and partition scratch of one node's search (the position-indexed arrays
// of SplitScratch serve every node: nodes searched at once hold disjoint positions).
struct NodeWork {
    int *order;   // the candidates in their order of trial
    CritBounds *bounds;
    bool *splits;
    CodedResult *results;
    int *rightCases;
    double *pairs;   // 16 per candidate
};

void drawCandidates(const SplitScratch &scratch, int varCount, int varsPerSplit, int *order);
void searchDrawn(const SplitScratch &scratch, const NodeWork &work, const PredictorLayout &layout,
                 double *predictorMatrix, int *nodeCases, double *response, int rangeFirst,
                 int rangeLast, int *bestVar, double *bestDecrease, double *splitPoint,
                 int *leftLast, int *noSplit, int varsPerSplit, double nodeSum,
                 int nodeCaseCount, int *catCount, SearchThreads *threads);

}  // namespace

extern "C" {

// Best split of the node at positions rangeFirst..rangeLast (0-based, inclusive) of
// nodeCases, over varsPerSplit variables drawn without replacement (one draw each). A
// categorical variable is ordered by its category means in the node. On success the range is
// reordered with the left daughter first and leftLast marks its end; otherwise noSplit = 1.
// The point is kept on the side that the stored tree uses: value <= point goes left for a
// numeric variable, category mean < point for a categorical one.
void findBestSplit(double *predictorMatrix, int *nodeCases, double *response, int varCount,
                   int sampleCount, int rangeFirst, int rangeLast, int *bestVar,
                   double *bestDecrease, double *splitPoint, int *leftLast, int *noSplit,
                   int varsPerSplit, double nodeSum, int nodeCaseCount, int *catCount) {
    SplitScratch scratch(sampleCount, varCount);
    const PredictorLayout layout{1, static_cast<std::size_t>(varCount), nullptr};
    searchSplit(scratch, layout, predictorMatrix, nodeCases, response, varCount, rangeFirst, rangeLast,
                bestVar, bestDecrease, splitPoint, leftLast, noSplit, varsPerSplit, nodeSum,
                nodeCaseCount, catCount, nullptr);
    scratch.release();
}

}  // extern "C"

namespace {

// The node's responses per code of a coded candidate: sums (added in any order) and counts.
struct CodeSums {
    double sum[8];
    int count[8];
};

// The node's responses y[first..last] summed per code of a candidate (code of position p:
// column[caseColumn[p]]). The sums may add in any order (critBounds allows for it): a SNP's
// three codes are summed two cases a lane, each code in masked lanes of its own; more codes in
// two interleaved sets, so that consecutive cases of one code do not wait on each other.
inline CodeSums sumCodes(const unsigned char *column, const int *caseColumn, const double *y,
                         int first, int last, int codeCount) {
    CodeSums s = {{}, {}};
    int p = first;
#if defined(__SSE2__)
    if (codeCount <= 3) {
        // a code fills both 32-bit halves of its case's 64-bit lane, so that a 32-bit compare
        // masks the whole lane; a hit adds 1 to both halves of the lane's count
        const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, t0 = s0, t1 = s0, t2 = s0;
        __m128i n1 = _mm_setzero_si128(), n2 = n1;
        for (; p + 3 <= last; p += 4) {
            const int a = column[caseColumn[p]], b = column[caseColumn[p + 1]];
            const int c = column[caseColumn[p + 2]], d = column[caseColumn[p + 3]];
            const __m128i ab = _mm_set_epi32(b, b, a, a), cd = _mm_set_epi32(d, d, c, c);
            const __m128d yab = _mm_loadu_pd(y + p), ycd = _mm_loadu_pd(y + p + 2);
            const __m128i ab1 = _mm_cmpeq_epi32(ab, one), ab2 = _mm_cmpeq_epi32(ab, two);
            const __m128i cd1 = _mm_cmpeq_epi32(cd, one), cd2 = _mm_cmpeq_epi32(cd, two);
            s1 = _mm_add_pd(s1, _mm_and_pd(_mm_castsi128_pd(ab1), yab));
            s2 = _mm_add_pd(s2, _mm_and_pd(_mm_castsi128_pd(ab2), yab));
            s0 = _mm_add_pd(s0, _mm_andnot_pd(_mm_castsi128_pd(_mm_or_si128(ab1, ab2)), yab));
            t1 = _mm_add_pd(t1, _mm_and_pd(_mm_castsi128_pd(cd1), ycd));
            t2 = _mm_add_pd(t2, _mm_and_pd(_mm_castsi128_pd(cd2), ycd));
            t0 = _mm_add_pd(t0, _mm_andnot_pd(_mm_castsi128_pd(_mm_or_si128(cd1, cd2)), ycd));
            n1 = _mm_sub_epi32(n1, _mm_add_epi32(ab1, cd1));
            n2 = _mm_sub_epi32(n2, _mm_add_epi32(ab2, cd2));
        }
        double lanes[2];
        _mm_storeu_pd(lanes, _mm_add_pd(s0, t0));
        s.sum[0] = lanes[0] + lanes[1];
        _mm_storeu_pd(lanes, _mm_add_pd(s1, t1));
        s.sum[1] = lanes[0] + lanes[1];
        _mm_storeu_pd(lanes, _mm_add_pd(s2, t2));
        s.sum[2] = lanes[0] + lanes[1];
        int counts[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(counts), n1);
        s.count[1] = counts[0] + counts[2];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(counts), n2);
        s.count[2] = counts[0] + counts[2];
        s.count[0] = (p - first) - s.count[1] - s.count[2];
        for (; p <= last; ++p) {
            const int a = column[caseColumn[p]];
            s.sum[a] += y[p];
            ++s.count[a];
        }
        return s;
    }
#endif
    (void) codeCount;
    double other[8] = {};
    for (; p + 1 <= last; p += 2) {
        const int a = column[caseColumn[p]], b = column[caseColumn[p + 1]];
        s.sum[a] += y[p];
        other[b] += y[p + 1];
        ++s.count[a];
        ++s.count[b];
    }
    for (; p <= last; ++p) {
        const int a = column[caseColumn[p]];
        s.sum[a] += y[p];
        ++s.count[a];
    }
    for (int c = 0; c < 8; ++c) s.sum[c] += other[c];
    return s;
}

// What the bounds of a node's coded candidates share: the sums the sorted scan adds up case by
// case differ from the sums per code by rounding only, at most 2m unit roundoffs of the sum
// of magnitudes (two sums of m terms each); reciprocal[k] = 1 / k.
struct BoundTerms {
    double nodeSum, deltaLeft, deltaRight, parent, absParent;
    const double *reciprocal;
};

constexpr double kUnitRoundoff = 1.1102230246251565e-16;   // 2^-53

BoundTerms boundTerms(double magnitude, int nodeCaseCount, double nodeSum,
                      const double *reciprocal) {
    constexpr double u = kUnitRoundoff;
    const double m = static_cast<double>(nodeCaseCount + 1);
    const double gamma = 2.0 * m * u / (1.0 - m * u);
    const double total = magnitude * (1.0 + gamma) + (nodeSum < 0 ? -nodeSum : nodeSum);
    const double parent = nodeSum * nodeSum / nodeCaseCount;
    return {nodeSum, 2.0 * gamma * total, 4.0 * gamma * total, parent, parent < 0 ? -parent : parent,
            reciprocal};
}

// Bounds on a coded candidate's criterion at the boundaries between its codes, from the sums
// per code. lower: some boundary's criterion as the scan computes it is at least this; upper:
// no boundary's exceeds this. The sums' deviations are carried through the squares and
// quotients (2 a delta / n); the scan's own rounding and this estimate's (products by
// reciprocals: at most 9 unit roundoffs of the terms together) are allowed 16; all doubled.
CritBounds critBounds(const CodeSums &s, int codeCount, int nodeCaseCount, const BoundTerms &b) {
    constexpr double u = kUnitRoundoff;
    const double kInf = std::numeric_limits<double>::infinity();
    CritBounds out{-kInf, -kInf};
    double sumLeft = 0.0;
    int nLeft = 0;
    for (int c = 0; c < codeCount - 1; ++c) {
        sumLeft += s.sum[c];
        nLeft += s.count[c];
        if (s.count[c] == 0 || nLeft == nodeCaseCount) continue;
        const int nRight = nodeCaseCount - nLeft;
        const double rL = b.reciprocal[nLeft], rR = b.reciprocal[nRight];
        const double sumRight = b.nodeSum - sumLeft;
        const double aL = (sumLeft < 0 ? -sumLeft : sumLeft) + b.deltaLeft;
        const double aR = (sumRight < 0 ? -sumRight : sumRight) + b.deltaRight;
        const double crit = sumRight * sumRight * rR + sumLeft * sumLeft * rL - b.parent;
        const double bound = 2.0 * (b.deltaRight * (2.0 * aR) * rR + b.deltaLeft * (2.0 * aL) * rL +
                                    16.0 * u * (aR * aR * rR + aL * aL * rL + b.absParent)) +
                             1e-300;
        const double low = crit - bound, high = crit + bound;
        if (low > out.lower) out.lower = low;            // not a number: no claim
        if (!(high <= out.upper)) out.upper = high == high ? high : kInf;
    }
    return out;
}

// A node as every coded candidate's search reads it, and one searcher's scratch.
struct CodedNode {
    const PredictorLayout *layout;
    const double *predictorMatrix;
    const int *nodeCases;
    const double *response;     // the node's responses by position
    const int *caseColumn;      // the node's cases' places in a code column, by position
    int rangeFirst, rangeLast;
    double nodeSum;
    int nodeCaseCount;
    BoundTerms terms;
};

struct CodedWork {
    unsigned char *sortedCode;
    int *sortPosition;
};

const unsigned char *codeColumn(const PredictorLayout &layout, int v) {
    return layout.codes + static_cast<std::size_t>(v) * layout.codeStride;
}

// Coded candidate v's sums per code at the node, and whether it takes two codes or more.
CodeSums candidateSums(const CodedNode &node, int v, bool *splits) {
    const PredictorLayout &layout = *node.layout;
    const CodeSums sums = sumCodes(codeColumn(layout, v), node.caseColumn, node.response,
                                   node.rangeFirst, node.rangeLast, layout.codeCount[v]);
    int present = 0;
    for (int c = 0; c < layout.codeCount[v]; ++c) present += sums.count[c] != 0;
    *splits = present >= 2;
    return sums;
}

// Round one by rows: the sums per code of candidates[from..to) at the node in one pass over
// the node's cases, each case's row of codes read once (a small node's cases are far apart
// in a code column, but each row is one short run of bytes). Pairs (sum, count) per code,
// `stride` codes per candidate, in pairs[2 * (t * stride + code)]; counts add as doubles
// (exact), the sums in case order.
void sumRows(const CodedNode &node, const int *candidates, int from, int to, int stride,
             double *pairs) {
    const PredictorLayout &layout = *node.layout;
    for (std::size_t i = 2 * static_cast<std::size_t>(from) * stride,
                     e = 2 * static_cast<std::size_t>(to) * stride;
         i < e; ++i)
        pairs[i] = 0.0;
    const unsigned char *rows = layout.rowCodes;
    const std::size_t rowStride = layout.rowStride;
    int p = node.rangeFirst;
    // two cases a step: each candidate's index read once for both
    for (; p + 1 <= node.rangeLast; p += 2) {
        const unsigned char *a = rows + static_cast<std::size_t>(node.caseColumn[p]) * rowStride;
        const unsigned char *b = rows + static_cast<std::size_t>(node.caseColumn[p + 1]) * rowStride;
#if defined(__SSE2__)
        const __m128d addA = _mm_set_pd(1.0, node.response[p]);
        const __m128d addB = _mm_set_pd(1.0, node.response[p + 1]);
        for (int t = from; t < to; ++t) {
            const int v = candidates[t];
            double *pair = pairs + 2 * (t * stride + a[v]);
            _mm_storeu_pd(pair, _mm_add_pd(_mm_loadu_pd(pair), addA));
            pair = pairs + 2 * (t * stride + b[v]);
            _mm_storeu_pd(pair, _mm_add_pd(_mm_loadu_pd(pair), addB));
        }
#else
        const double yA = node.response[p], yB = node.response[p + 1];
        for (int t = from; t < to; ++t) {
            const int v = candidates[t];
            double *pair = pairs + 2 * (t * stride + a[v]);
            pair[0] += yA;
            pair[1] += 1.0;
            pair = pairs + 2 * (t * stride + b[v]);
            pair[0] += yB;
            pair[1] += 1.0;
        }
#endif
    }
    for (; p <= node.rangeLast; ++p) {
        const unsigned char *a = rows + static_cast<std::size_t>(node.caseColumn[p]) * rowStride;
        const double y = node.response[p];
        for (int t = from; t < to; ++t) {
            double *pair = pairs + 2 * (t * stride + a[candidates[t]]);
            pair[0] += y;
            pair[1] += 1.0;
        }
    }
}

// The exact scan of coded candidate v, which takes two codes or more at the node: the same
// sort and the same sums in the same order as for its values.
CodedResult scanCoded(const CodedNode &node, const CodedWork &work, int v) {
    const PredictorLayout &layout = *node.layout;
    const int rangeFirst = node.rangeFirst, rangeLast = node.rangeLast;
    const int nodeCaseCount = node.nodeCaseCount;
    const double nodeSum = node.nodeSum;
    unsigned char *sortedCode = work.sortedCode;
    int *sortPosition = work.sortPosition;
    const unsigned char *column = codeColumn(layout, v);
    for (int p = rangeFirst; p <= rangeLast; ++p) sortedCode[p] = column[node.caseColumn[p]];
    for (int p = rangeFirst; p <= rangeLast; ++p) sortPosition[p] = p + 1;
    sortWithIndex(sortedCode, sortPosition, rangeFirst + 1, rangeLast + 1);
    const double parent = nodeSum * nodeSum / nodeCaseCount;
    double sumLeft = 0.0, sumRight = nodeSum, varBest = 0.0, point = 0.0;
    for (int j2 = 0; j2 <= rangeLast - rangeFirst - 1; ++j2) {
        const double y = node.response[sortPosition[rangeFirst + j2] - 1];
        sumLeft += y;
        sumRight -= y;
        if (!(sortedCode[rangeFirst + j2 + 1] > sortedCode[rangeFirst + j2])) continue;
        const int nLeft = j2 + 1, nRight = nodeCaseCount - nLeft;
        const double crit = (sumRight * sumRight / nRight + sumLeft * sumLeft / nLeft) - parent;
        if (crit > varBest) {
            varBest = crit;
            const int low = node.nodeCases[sortPosition[rangeFirst + j2] - 1];
            const int high = node.nodeCases[sortPosition[rangeFirst + j2 + 1] - 1];
            const double a = layout.codedValue(node.predictorMatrix, v, low);
            const double b = layout.codedValue(node.predictorMatrix, v, high);
            const double mid = (a + b) * 0.5;
            point = (mid >= a && mid < b) ? mid : a;
        }
    }
    return {varBest, point};
}

// Coded candidate v's exact scan, unless all its values are equal at the node or it provably
// cannot beat best (such a candidate would be scanned without changing anything).
CodedResult searchCoded(const CodedNode &node, const CodedWork &work, int v, double best) {
    bool splits = false;
    const CodeSums sums = candidateSums(node, v, &splits);
    if (!splits ||
        critBounds(sums, node.layout->codeCount[v], node.nodeCaseCount, node.terms).upper < best)
        return {0.0, 0.0};
    return scanCoded(node, work, v);
}

// The tree's threads, and each one's scratch for the exact scans.
struct SearchThreads : TaskThreads {
    CodedWork work[kMaxThreads];
};

// One node's coded candidates in their order of trial, searched in two rounds: first every
// candidate's bounds from its sums per code, then the exact scan of those that may reach the
// largest lower bound (the others provably fall short of some candidate, so none of them is
// the first of the largest reduction that one thread scanning them all in order would choose).
struct CodedRound {
    const CodedNode *node;
    const int *candidates;
    CritBounds *bounds;
    bool *splits;
    CodedResult *results;
    double floor;   // the largest lower bound, for the second round
    const CodedWork *work;   // per thread
    // round one by rows: candidates in chunks of `chunk`, their sums in pairs (see sumRows)
    double *pairs;
    int stride, chunk, count;
};

// Round one by rows for the candidates of chunk `task`.
void boundChunk(void *context, int task, int) {
    CodedRound &r = *static_cast<CodedRound *>(context);
    const CodedNode &node = *r.node;
    const int from = task * r.chunk, to = from + r.chunk < r.count ? from + r.chunk : r.count;
    sumRows(node, r.candidates, from, to, r.stride, r.pairs);
    for (int t = from; t < to; ++t) {
        const int codeCount = node.layout->codeCount[r.candidates[t]];
        const double *pair = r.pairs + 2 * static_cast<std::size_t>(t) * r.stride;
        CodeSums sums = {{}, {}};
        int present = 0;
        for (int c = 0; c < codeCount; ++c) {
            sums.sum[c] = pair[2 * c];
            sums.count[c] = static_cast<int>(pair[2 * c + 1]);
            present += sums.count[c] != 0;
        }
        r.splits[t] = present >= 2;
        r.bounds[t] = critBounds(sums, codeCount, node.nodeCaseCount, node.terms);
    }
}

// Round one for candidate t: its sums per code and its bounds.
void boundCandidate(void *context, int t, int) {
    CodedRound &r = *static_cast<CodedRound *>(context);
    const CodedNode &node = *r.node;
    const int v = r.candidates[t];
    const CodeSums sums = candidateSums(node, v, r.splits + t);
    r.bounds[t] = critBounds(sums, node.layout->codeCount[v], node.nodeCaseCount, node.terms);
}

// Round two for candidate t: the exact scan, when it may reach the largest lower bound.
void scanCandidate(void *context, int t, int id) {
    CodedRound &r = *static_cast<CodedRound *>(context);
    r.results[t] = r.splits[t] && !(r.bounds[t].upper < r.floor)
                       ? scanCoded(*r.node, r.work[id], r.candidates[t])
                       : CodedResult{0.0, 0.0};
}

// Open nodes searched at once, one per thread (their candidates drawn before, in order).
struct NodeBatch {
    int capacity = 0, count = 0;
    int *nodes = nullptr, *orders = nullptr;   // orders: varsPerSplit per node
    int *byWork = nullptr;   // the order in which the nodes are handed out
    int *bestVar = nullptr, *leftLast = nullptr, *noSplit = nullptr;
    double *bestDecrease = nullptr, *splitPoint = nullptr;
    double *leftMean = nullptr, *rightMean = nullptr;   // the daughters' means, once split
    // per thread
    CritBounds *bounds = nullptr;
    bool *splits = nullptr;
    CodedResult *results = nullptr;
    int *rightCases = nullptr;
    double *pairs = nullptr;
    // the tree
    const SplitScratch *scratch = nullptr;
    const PredictorLayout *layout = nullptr;
    double *predictorMatrix = nullptr, *response = nullptr, *leafValue = nullptr;
    int *nodeCases = nullptr, *nodeBegin = nullptr, *nodeCaseCount = nullptr, *catCount = nullptr;
    int varCount = 0, varsPerSplit = 0;
    std::size_t slots = 0;
};

// Searches the task-th node handed out of the batch on thread id.
void searchBatchNode(void *context, int task, int id) {
    NodeBatch &b = *static_cast<NodeBatch *>(context);
    const int t = b.byWork[task];
    const int j = b.nodes[t];
    const int first = b.nodeBegin[j], n = b.nodeCaseCount[j];
    const std::size_t v = static_cast<std::size_t>(b.varCount);
    const NodeWork work{b.orders + static_cast<std::size_t>(t) * b.varsPerSplit,
                        b.bounds + id * v, b.splits + id * v, b.results + id * v,
                        b.rightCases + id * b.slots, b.pairs + id * v * kPairsPerCandidate};
    searchDrawn(*b.scratch, work, *b.layout, b.predictorMatrix, b.nodeCases, b.response, first,
                first + n - 1, b.bestVar + t, b.bestDecrease + t, b.splitPoint + t,
                b.leftLast + t, b.noSplit + t, b.varsPerSplit,
                static_cast<double>(n) * b.leafValue[j], n, b.catCount, nullptr);
    if (b.noSplit[t] != 1) {
        b.leftMean[t] = runningMean(b.response, b.nodeCases, first, b.leftLast[t]);
        b.rightMean[t] = runningMean(b.response, b.nodeCases, b.leftLast[t] + 1, first + n - 1);
    }
}

// Draws the candidates of node t of the batch (the batch's nodes are drawn in order).
void drawBatchNode(void *context, int t) {
    NodeBatch &b = *static_cast<NodeBatch *>(context);
    drawCandidates(*b.scratch, b.varCount, b.varsPerSplit,
                   b.orders + static_cast<std::size_t>(t) * b.varsPerSplit);
}

// Nodes with less work than this (cases times candidates) are searched on one thread: the
// hand-over would cost more than it saves.
constexpr long kThreadedWork = 16384;

void searchSplit(const SplitScratch &scratch, const PredictorLayout &layout,
                 double *predictorMatrix, int *nodeCases, double *response, int varCount,
                 int rangeFirst, int rangeLast, int *bestVar, double *bestDecrease,
                 double *splitPoint, int *leftLast, int *noSplit, int varsPerSplit,
                 double nodeSum, int nodeCaseCount, int *catCount, SearchThreads *threads) {
    const NodeWork work{scratch.threadOrder, scratch.bounds, scratch.splits,
                        scratch.threadResults, scratch.rightCases, scratch.pairs};
    drawCandidates(scratch, varCount, varsPerSplit, work.order);
    searchDrawn(scratch, work, layout, predictorMatrix, nodeCases, response, rangeFirst,
                rangeLast, bestVar, bestDecrease, splitPoint, leftLast, noSplit, varsPerSplit,
                nodeSum, nodeCaseCount, catCount, threads);
}

// The tries draw nothing else, so all candidates are drawn first, one draw each: try t
// examines the variable that moves to position varCount - 1 - t; the pool is then restored.
void drawCandidates(const SplitScratch &scratch, int varCount, int varsPerSplit, int *order) {
    int *candidatePool = scratch.candidatePool;
    for (int t = 0; t < varsPerSplit; ++t) {
        const int r = varCount - t;
        const int j = static_cast<int>(hostUniform() * r);
        scratch.drawnAt[t] = j;
        const int v = candidatePool[j];
        candidatePool[j] = candidatePool[r - 1];
        candidatePool[r - 1] = v;
    }
    for (int t = 0; t < varsPerSplit; ++t) order[t] = candidatePool[varCount - 1 - t];
    for (int t = varsPerSplit - 1; t >= 0; --t) {
        const int j = scratch.drawnAt[t], last = varCount - 1 - t;
        const int v = candidatePool[j];
        candidatePool[j] = candidatePool[last];
        candidatePool[last] = v;
    }
}

// The search of a node over its drawn candidates (order); draws nothing and calls nothing of
// the host, so nodes may be searched on several threads at once.
void searchDrawn(const SplitScratch &scratch, const NodeWork &work, const PredictorLayout &layout,
                 double *predictorMatrix, int *nodeCases, double *response, int rangeFirst,
                 int rangeLast, int *bestVar, double *bestDecrease, double *splitPoint,
                 int *leftLast, int *noSplit, int varsPerSplit, double nodeSum,
                 int nodeCaseCount, int *catCount, SearchThreads *threads) {
    double *curValue = scratch.curValue, *curResponse = scratch.curResponse;
    double *bestValue = scratch.bestValue, *sortedValue = scratch.sortedValue;
    int *sortPosition = scratch.sortPosition;
    const int *order = work.order;
    int catCases[kMaxCategories];
    double catSum[kMaxCategories], catMean[kMaxCategories] = {}, bestCatMean[kMaxCategories] = {};

    *bestVar = -1;
    *bestDecrease = 0.0;
    *noSplit = 0;
    double best = 0.0;
    int bestCoded = -1;   // the best variable when it was searched by its codes
    // where each of the node's cases stands in a code column, its response (the same for
    // every coded candidate) and the sum of their magnitudes
    int *caseColumn = scratch.caseColumn;
    double magnitude = 0.0;
    if (layout.codes)
        for (int p = rangeFirst; p <= rangeLast; ++p) {
            caseColumn[p] = layout.column(nodeCases[p]);
            const double y = response[nodeCases[p] - 1];
            curResponse[p] = y;
            magnitude += y < 0 ? -y : y;
        }
    const CodedNode codedNode{&layout, predictorMatrix, nodeCases, curResponse, caseColumn,
                              rangeFirst, rangeLast, nodeSum, nodeCaseCount,
                              boundTerms(magnitude, nodeCaseCount, nodeSum, scratch.reciprocal)};
    bool allCoded = layout.codes != nullptr;
    int mostCodes = 0;
    for (int t = 0; allCoded && t < varsPerSplit; ++t) {
        allCoded = catCount[order[t]] == 1 && layout.coded(order[t]);
        if (allCoded && layout.codeCount[order[t]] > mostCodes) mostCodes = layout.codeCount[order[t]];
    }
    if (allCoded) {
        const CodedWork own{scratch.sortedCode, sortPosition};
        CodedRound round{&codedNode, order, work.bounds, work.splits, work.results, 0.0, &own,
                         work.pairs, mostCodes <= 4 ? 4 : 8, varsPerSplit, varsPerSplit};
        const bool parallel = threads != nullptr && threads->count > 1 &&
                              static_cast<long>(nodeCaseCount) * varsPerSplit >= kThreadedWork;
        if (parallel) round.work = threads->work;
        if (layout.rowCodes && parallel) {
            const int tasks = 2 * threads->count;
            round.chunk = (varsPerSplit + tasks - 1) / tasks;
            threads->run((varsPerSplit + round.chunk - 1) / round.chunk, &boundChunk, &round);
        } else if (layout.rowCodes) {
            boundChunk(&round, 0, 0);
        } else if (parallel) {
            threads->run(varsPerSplit, &boundCandidate, &round);
        } else {
            for (int t = 0; t < varsPerSplit; ++t) boundCandidate(&round, t, 0);
        }
        for (int t = 0; t < varsPerSplit; ++t)
            if (round.splits[t] && round.bounds[t].lower > round.floor)
                round.floor = round.bounds[t].lower;
        int toScan = 0;   // usually one or two: not worth a hand-over
        for (int t = 0; t < varsPerSplit; ++t)
            toScan += round.splits[t] && !(round.bounds[t].upper < round.floor);
        if (parallel && toScan > 2) {
            threads->run(varsPerSplit, &scanCandidate, &round);
        } else {
            round.work = &own;
            for (int t = 0; t < varsPerSplit; ++t) scanCandidate(&round, t, 0);
        }
        for (int t = 0; t < varsPerSplit; ++t) {
            const CodedResult &r = round.results[t];
            if (r.varBest > best) {
                best = r.varBest;
                *splitPoint = r.point;
                *bestVar = order[t] + 1;
                bestCoded = order[t];
            }
        }
    }
    const int prefetchCount = rangeLast - rangeFirst + 1 < 48 ? rangeLast - rangeFirst + 1 : 48;
    for (int t = 0; !allCoded && t < varsPerSplit; ++t) {
        const int v = order[t];
        if (t + 1 < varsPerSplit) {
            // start fetching the next candidate's values while this one is examined
            const int next = order[t + 1];
            for (int p = rangeFirst; p < rangeFirst + prefetchCount; ++p)
                prefetch(predictorMatrix + layout(next, nodeCases[p]));
        }
        const bool categorical = catCount[v] != 1;

        if (!categorical && layout.coded(v)) {
            // its codes order and tie as its values do: the same sort permutation on bytes
            const CodedResult r = searchCoded(
                codedNode, CodedWork{scratch.sortedCode, sortPosition}, v, best);
            if (r.varBest > best) {
                best = r.varBest;
                *splitPoint = r.point;
                *bestVar = v + 1;
                bestCoded = v;
            }
            continue;
        }

        if (!categorical) {
            for (int p = rangeFirst; p <= rangeLast; ++p)
                curValue[p] = predictorMatrix[layout(v, nodeCases[p])];
        } else {
            for (int g = 0; g < kMaxCategories; ++g) {
                catCases[g] = 0;
                catSum[g] = 0.0;
            }
            for (int p = rangeFirst; p <= rangeLast; ++p) {
                const int c = nodeCases[p];
                const int g = static_cast<int>(predictorMatrix[layout(v, c)]) - 1;
                catSum[g] += response[c - 1];
                ++catCases[g];
            }
            for (int g = 0; g < catCount[v]; ++g)
                catMean[g] = catCases[g] != 0 ? catSum[g] / catCases[g] : 0.0;
            for (int p = rangeFirst; p <= rangeLast; ++p)
                curValue[p] =
                    catMean[static_cast<int>(predictorMatrix[layout(v, nodeCases[p])]) - 1];
        }
        // a variable whose values are all equal (and numbers) is passed over without sorting,
        // exactly as the sorted check below would pass it over
        bool constant = true;
        for (int p = rangeFirst; p <= rangeLast; ++p) constant &= curValue[p] == curValue[rangeFirst];
        if (constant) continue;
        for (int p = rangeFirst; p <= rangeLast; ++p) curResponse[p] = response[nodeCases[p] - 1];

        for (int p = rangeFirst; p <= rangeLast; ++p) sortedValue[p] = curValue[p];
        for (int p = rangeFirst; p <= rangeLast; ++p) sortPosition[p] = p + 1;
        sortWithIndex(sortedValue, sortPosition, rangeFirst + 1, rangeLast + 1);
        if (sortedValue[rangeFirst] >= sortedValue[rangeLast]) continue;

        const double parent = nodeSum * nodeSum / nodeCaseCount;
        double sumLeft = 0.0, sumRight = nodeSum, varBest = 0.0, point = 0.0;
        for (int j2 = 0; j2 <= rangeLast - rangeFirst - 1; ++j2) {
            const double y = curResponse[sortPosition[rangeFirst + j2] - 1];
            sumLeft += y;
            sumRight -= y;
            const int nLeft = j2 + 1, nRight = nodeCaseCount - nLeft;
            const double a = sortedValue[rangeFirst + j2], b = sortedValue[rangeFirst + j2 + 1];
            if (!(b > a)) continue;
            const double crit = (sumRight * sumRight / nRight + sumLeft * sumLeft / nLeft) - parent;
            if (crit > varBest) {
                varBest = crit;
                const double mid = (a + b) * 0.5;
                if (!categorical) point = (mid >= a && mid < b) ? mid : a;
                else point = (mid > a && mid <= b) ? mid : b;
            }
        }
        if (varBest > best) {
            best = varBest;
            *splitPoint = point;
            *bestVar = v + 1;
            bestCoded = -1;
            for (int p = rangeFirst; p <= rangeLast; ++p) bestValue[p] = curValue[p];
            if (categorical)
                for (int g = 0; g < catCount[v]; ++g) bestCatMean[g] = catMean[g];
        }
    }

    if (bestCoded >= 0)
        for (int p = rangeFirst; p <= rangeLast; ++p)
            bestValue[p] = layout.codedValue(predictorMatrix, bestCoded, nodeCases[p]);

    *bestDecrease = best;
    if (*bestVar == -1) {
        *noSplit = 1;
    } else {
        const int m = *bestVar - 1;
        const bool categorical = catCount[m] != 1;
        const double point = *splitPoint;
        // stable partition of the range; right-going cases wait in rightCases
        int *rightCases = work.rightCases;
        int write = rangeFirst, rightCount = 0;
        for (int p = rangeFirst; p <= rangeLast; ++p) {
            const bool left = categorical ? bestValue[p] < point : bestValue[p] <= point;
            if (left) nodeCases[write++] = nodeCases[p];
            else rightCases[rightCount++] = nodeCases[p];
        }
        for (int q = 0; q < rightCount; ++q) nodeCases[write + q] = rightCases[q];
        int last = write - 1 > rangeFirst ? write - 1 : rangeFirst;
        if (last >= rangeLast) last = rangeLast - 1;
        *leftLast = last;
        if (categorical) {
            int flags[kMaxCategories] = {};
            for (int g = 0; g < catCount[m]; ++g) flags[g] = point > bestCatMean[g] ? 1 : 0;
            *splitPoint = static_cast<double>(pack(catCount[m], flags));
        }
    }
}

}  // namespace

extern "C" {

// Grows one tree on the sampleCount cases of predictorMatrix (varCount x sampleCount) and
// writes it into one block of the stored regression forest.
void regTree(double *predictorMatrix, double *response, int varCount, int sampleCount,
             int *leftChild, int *rightChild, double *splitValue, double *leafValue,
             int *nodeState, int nodeCapacity, int *nodeCount, int nodeSizeLimit,
             int varsPerSplit, int *splitVar, int *catCount, double *varRssDecrease,
             int *varInTree) {
    growRegressionTree(PredictorLayout{1, static_cast<std::size_t>(varCount), nullptr}, predictorMatrix,
                       response, varCount, sampleCount, leftChild, rightChild, splitValue,
                       leafValue, nodeState, nodeCapacity, nodeCount, nodeSizeLimit,
                       varsPerSplit, splitVar, catCount, varRssDecrease, varInTree, 1);
}

}  // extern "C"

void growRegressionTree(const PredictorLayout &layout, double *predictorMatrix,
                        double *response, int varCount, int sampleCount, int *leftChild,
                        int *rightChild, double *splitValue, double *leafValue, int *nodeState,
                        int nodeCapacity, int *nodeCount, int nodeSizeLimit, int varsPerSplit,
                        int *splitVar, int *catCount, double *varRssDecrease, int *varInTree,
                        int threadCount) {
    if (nodeCapacity < 1) {
        *nodeCount = 0;
        return;
    }
    zeroInt(nodeState, nodeCapacity);
    zeroDouble(leafValue, nodeCapacity);
    int *nodeBegin = hostHeap<int>(nodeCapacity);
    int *nodeCaseCount = hostHeap<int>(nodeCapacity);
    int *nodeCases = hostHeap<int>(sampleCount > 0 ? sampleCount : 1);
    const SplitScratch scratch(sampleCount, varCount);
    for (int i = 0; i < sampleCount; ++i) nodeCases[i] = i + 1;
    // every searcher's scratch is taken before any thread starts
    const int wanted = threadCount < 1 ? 1 : threadCount > kMaxThreads ? kMaxThreads : threadCount;
    const std::size_t slots = static_cast<std::size_t>(sampleCount > 0 ? sampleCount : 1);
    unsigned char *threadBytes = wanted > 1 ? hostHeap<unsigned char>(slots * wanted) : nullptr;
    int *threadPositions = wanted > 1 ? hostHeap<int>(slots * wanted) : nullptr;
    NodeBatch batch;
    if (wanted > 1) {
        const std::size_t v = static_cast<std::size_t>(varCount > 0 ? varCount : 1);
        batch.capacity = nodeCapacity < 256 ? nodeCapacity : 256;
        const std::size_t c = static_cast<std::size_t>(batch.capacity);
        batch.nodes = hostHeap<int>(c);
        batch.byWork = hostHeap<int>(c);
        batch.orders = hostHeap<int>(c * (varsPerSplit > 0 ? varsPerSplit : 1));
        batch.bestVar = hostHeap<int>(c);
        batch.leftLast = hostHeap<int>(c);
        batch.noSplit = hostHeap<int>(c);
        batch.bestDecrease = hostHeap<double>(c);
        batch.splitPoint = hostHeap<double>(c);
        batch.leftMean = hostHeap<double>(c);
        batch.rightMean = hostHeap<double>(c);
        batch.bounds = hostHeap<CritBounds>(v * wanted);
        batch.splits = hostHeap<bool>(v * wanted);
        batch.results = hostHeap<CodedResult>(v * wanted);
        batch.rightCases = hostHeap<int>(slots * wanted);
        batch.pairs = hostHeap<double>(v * kPairsPerCandidate * wanted);
        batch.scratch = &scratch;
        batch.layout = &layout;
        batch.predictorMatrix = predictorMatrix;
        batch.response = response;
        batch.leafValue = leafValue;
        batch.nodeCases = nodeCases;
        batch.nodeBegin = nodeBegin;
        batch.nodeCaseCount = nodeCaseCount;
        batch.catCount = catCount;
        batch.varCount = varCount;
        batch.varsPerSplit = varsPerSplit;
        batch.slots = slots;
    }

    // applies node k's search: a terminal node, or a split with its two children
    int top = 0;
    auto apply = [&](int k, int bestVar, double bestDecrease, double splitPoint, int leftLast,
                     int noSplit, double leftMean, double rightMean) {
        if (noSplit == 1) {
            nodeState[k] = kTerminal;
            return;
        }
        const int first = nodeBegin[k], end = first + nodeCaseCount[k] - 1;
        splitVar[k] = bestVar;
        varInTree[bestVar - 1] = 1;
        splitValue[k] = splitPoint;
        varRssDecrease[bestVar - 1] += bestDecrease;
        nodeState[k] = kSplit;
        const int left = top + 1, right = top + 2;
        nodeBegin[left] = first;
        nodeCaseCount[left] = leftLast - first + 1;
        leafValue[left] = leftMean;
        nodeBegin[right] = leftLast + 1;
        nodeCaseCount[right] = end - leftLast;
        leafValue[right] = rightMean;
        nodeState[left] = nodeCaseCount[left] <= nodeSizeLimit ? kTerminal : kOpen;
        nodeState[right] = nodeCaseCount[right] <= nodeSizeLimit ? kTerminal : kOpen;
        leftChild[k] = top + 2;
        rightChild[k] = top + 3;
        top += 2;
    };
    auto growNodes = [&](SearchThreads *threads) {
    nodeBegin[0] = 0;
    nodeCaseCount[0] = sampleCount;
    nodeState[0] = kOpen;
    leafValue[0] = runningMean(response, nodeCases, 0, sampleCount - 1);

    int k = 0;
    while (k < nodeCapacity - 2) {
        if (k > top || top >= nodeCapacity - 2) break;
        if (nodeState[k] != kOpen) {
            ++k;
            continue;
        }
        if (threads != nullptr && threads->count > 1) {
            // the open nodes that exist now are searched in this order whatever their splits
            // (children come after them), so their candidates can all be drawn now, in that
            // order, and the nodes searched at once; only nodes certain to be searched (the
            // node table cannot fill before them) are taken
            int count = 0;
            long work = 0;
            for (int j = k; j <= top && count < batch.capacity; ++j) {
                if (j >= nodeCapacity - 2 || top + 2 * count >= nodeCapacity - 2) break;
                if (nodeState[j] != kOpen) continue;
                batch.nodes[count++] = j;
                work += nodeCaseCount[j];
            }
            // fewer nodes than threads: one at a time, each sharing its candidates
            if (count >= threads->count && work * varsPerSplit >= kThreadedWork) {
                batch.count = count;
                // the biggest nodes are handed out first, so that no thread ends long after
                // the others
                for (int t = 0; t < count; ++t) {
                    int u = t;
                    for (; u > 0 && nodeCaseCount[batch.nodes[batch.byWork[u - 1]]] <
                                        nodeCaseCount[batch.nodes[t]];
                         --u)
                        batch.byWork[u] = batch.byWork[u - 1];
                    batch.byWork[u] = t;
                }
                // the candidates are drawn in node order while the threads search the nodes
                // drawn so far
                threads->run(count, &searchBatchNode, &batch, batch.byWork, count, &drawBatchNode);
                for (int t = 0; t < count; ++t)
                    apply(batch.nodes[t], batch.bestVar[t], batch.bestDecrease[t],
                          batch.splitPoint[t], batch.leftLast[t], batch.noSplit[t],
                          batch.leftMean[t], batch.rightMean[t]);
                k = batch.nodes[count - 1] + 1;
                continue;
            }
        }
        const int first = nodeBegin[k], n = nodeCaseCount[k], end = first + n - 1;
        int bestVar = -1, leftLast = 0, noSplit = 0;
        double bestDecrease = 0.0, splitPoint = 0.0;
        searchSplit(scratch, layout, predictorMatrix, nodeCases, response, varCount, first, end,
                    &bestVar, &bestDecrease, &splitPoint, &leftLast, &noSplit, varsPerSplit,
                    static_cast<double>(n) * leafValue[k], n, catCount, threads);
        double leftMean = 0.0, rightMean = 0.0;
        if (noSplit != 1) {
            leftMean = runningMean(response, nodeCases, first, leftLast);
            rightMean = runningMean(response, nodeCases, leftLast + 1, end);
        }
        apply(k, bestVar, bestDecrease, splitPoint, leftLast, noSplit, leftMean, rightMean);
        ++k;
    }
    };
    if (wanted > 1) {
        // the threads live only while the nodes are grown, where nothing calls the host but
        // for draws, made on this thread
        SearchThreads threads;
        for (int id = 0; id < wanted; ++id)
            threads.work[id] = CodedWork{threadBytes + id * slots, threadPositions + id * slots};
        threads.start(wanted);
        growNodes(&threads);
        threads.finish();
    } else {
        growNodes(nullptr);
    }

    int count = nodeCapacity;
    for (int k = 0; k < nodeCapacity; ++k) {
        if (nodeState[k] == kEmpty) --count;
        else if (nodeState[k] == kOpen) nodeState[k] = kTerminal;
    }
    *nodeCount = count;

    if (wanted > 1) {
        hostHeapFree(batch.pairs);
        hostHeapFree(batch.rightCases);
        hostHeapFree(batch.results);
        hostHeapFree(batch.splits);
        hostHeapFree(batch.bounds);
        hostHeapFree(batch.rightMean);
        hostHeapFree(batch.leftMean);
        hostHeapFree(batch.splitPoint);
        hostHeapFree(batch.bestDecrease);
        hostHeapFree(batch.noSplit);
        hostHeapFree(batch.leftLast);
        hostHeapFree(batch.bestVar);
        hostHeapFree(batch.orders);
        hostHeapFree(batch.byWork);
        hostHeapFree(batch.nodes);
    }
    if (threadPositions) hostHeapFree(threadPositions);
    if (threadBytes) hostHeapFree(threadBytes);
    scratch.release();
    hostHeapFree(nodeCases);
    hostHeapFree(nodeCaseCount);
    hostHeapFree(nodeBegin);
}
