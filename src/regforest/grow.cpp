// Growing one regression tree by variance reduction, breadth first in node-number order.
//
// A tree is grown in steps over three records: its input (RegTreeInput: the cases' layout,
// responses, limits), its slots in the stored forest (RegTreeSlots, the result) and the
// workspace (RegGrowWorkspace, taken once per call and reused by every tree). A node's search
// reads a NodeSearch (the node and its drawn candidates), works in SearchScratch and NodeWork,
// and answers a VarianceSplit.
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/frame.h"
#include "frame/host.h"
#include "frame/sort.h"
#include "frame/nodes.h"
#include "frame/threads.h"
#include "quorvel.h"
#include "regforest/regforest.h"

namespace {

constexpr std::size_t kPairsPerCandidate = 16;   // (sum, count) for up to 8 codes

// Mean of the responses of nodeCases[first..last] by the running recurrence
// m(i+1) = (m(i) * i + y(i)) / (i + 1); 0.0 for an empty range.
double runningMean(const double *response, const int *nodeCases, int first, int last) {
    double mean = 0.0;
    for (int p = first, i = 0; p <= last; ++p, ++i)
        mean = (mean * i + response[nodeCases[p] - 1]) / (i + 1);
    return mean;
}

struct CodedResult {
    double varBest;   // 0 when the candidate cannot split or provably cannot beat best
    double point;
    // where the split sends the node's missing calls (kMissingLeft, kMissingRight), 0 when
    // the candidate has none at the node
    int missingSide;
};

// Bounds on a coded candidate's criterion (see critBounds).
struct CritBounds {
    double lower, upper;
};

}  // namespace

// Blocks of a workspace: per call (transient, which the host reclaims however the call ends)
// or from the host heap, held here until release().
struct BlockList {
    static constexpr int kMaxBlocks = 40;
    bool transient = true;
    int count = 0;
    void *held[kMaxBlocks] = {};

    template <class T> T *take(std::size_t n) {
        n = n > 0 ? n : 1;
        if (transient) return hostTransient<T>(n);
        T *block = hostHeap<T>(n);
        held[count++] = block;
        return block;
    }
    // n elements for each of the blocks named, in their order
    template <class... T> void takeEach(std::size_t n, T *&...blocks) { ((blocks = take<T>(n)), ...); }
    void release() {
        while (count > 0) hostHeapFree(held[--count]);
    }
};

namespace {

// Working arrays of the split search, indexed by position in nodeCases (only the node's range
// is ever read, and always written first) or by variable. The candidate pool holds
// 0..varCount-1 between searches: each search undoes its draws' swaps (drawnAt) instead of
// refilling it.
struct SearchScratch {
    double *curValue, *curResponse, *bestValue, *sortedValue;
    int *sortPosition, *candidatePool, *drawnAt, *caseColumn, *threadOrder;
    int *shadowCaseColumn;   // with shadows: where the shadows read each position's case
    // with a .bed whose samples are not the file's in order: the same in the file's samples
    int *fileCaseColumn, *fileShadowCaseColumn;
    unsigned char *sortedCode;
    double *reciprocal;   // reciprocal[k] = 1 / k, k = 1..sampleCount
    CodedResult *threadResults;
    CritBounds *bounds;
    bool *splits;
    int *rightCases;   // the partition's right side, waiting
    double *pairs;     // round one's sums by rows, kPairsPerCandidate per candidate

    void take(BlockList &blocks, int sampleCount, int varCount) {
        const std::size_t slots = sampleCount > 0 ? sampleCount : 1;
        const std::size_t vars = varCount > 0 ? varCount : 1;
        blocks.takeEach(slots, curValue, curResponse, bestValue, sortedValue, sortPosition,
                        caseColumn, shadowCaseColumn, fileCaseColumn, fileShadowCaseColumn,
                        sortedCode, rightCases);
        blocks.takeEach(vars, candidatePool, drawnAt, threadOrder, threadResults, bounds, splits);
        pairs = blocks.take<double>(vars * kPairsPerCandidate);
        for (int i = 0; i < varCount; ++i) candidatePool[i] = i;
        reciprocal = blocks.take<double>(slots + 1);
        reciprocal[0] = 0.0;
        for (std::size_t k = 1; k <= slots; ++k) reciprocal[k] = 1.0 / static_cast<double>(k);
    }
};

// The per-candidate and partition scratch of one node's search (the position-indexed arrays
// of SearchScratch serve every node: nodes searched at once hold disjoint positions).
struct NodeWork {
    int *order;   // the candidates in their order of trial
    CritBounds *bounds;
    bool *splits;
    CodedResult *results;
    int *rightCases;
    double *pairs;   // 16 per candidate
};

// One searcher's scratch for the exact scans of coded candidates.
struct CodedWork {
    unsigned char *sortedCode;
    int *sortPosition;
};

// A node as its search reads it: positions rangeFirst..rangeLast (0-based, inclusive) of
// nodeCases, and its candidates drawn (order, varsPerSplit of them).
struct NodeSearch {
    const PredictorLayout *layout;
    double *predictorMatrix;
    int *nodeCases;
    const double *response;
    const int *catCount;
    const int *order;
    int rangeFirst, rangeLast, varsPerSplit, nodeCaseCount;
    double nodeSum;
};

// A node's best split: the variable (1-based; -1: none, noSplit = 1), its reduction and point
// (a numeric threshold, or a categorical split's packed set), and the end of the left
// daughter's range once the range is partitioned.
struct VarianceSplit {
    int bestVar = -1;
    double bestDecrease = 0.0, splitPoint = 0.0;
    int leftLast = 0, noSplit = 0;
    int missingSide = 0;   // as CodedResult's, of the best split
};

// Open nodes searched at once, one per thread (their candidates drawn before, in order).
struct NodeBatch {
    int capacity = 0, count = 0;
    int *nodes = nullptr, *orders = nullptr;   // orders: varsPerSplit per node
    int *byWork = nullptr;   // the order in which the nodes are handed out
    VarianceSplit *choices = nullptr;
    double *leftMean = nullptr, *rightMean = nullptr;   // the daughters' means, once split
    // per thread
    CritBounds *bounds = nullptr;
    bool *splits = nullptr;
    CodedResult *results = nullptr;
    int *rightCases = nullptr;
    double *pairs = nullptr;
    void take(BlockList &blocks, int sampleCount, int varCount, int nodeCapacity,
              int varsPerSplit, int threads) {
        const std::size_t v = static_cast<std::size_t>(varCount > 0 ? varCount : 1);
        const std::size_t slots = static_cast<std::size_t>(sampleCount > 0 ? sampleCount : 1);
        capacity = nodeCapacity < 256 ? nodeCapacity : 256;
        const std::size_t c = static_cast<std::size_t>(capacity);
        blocks.takeEach(c, nodes, byWork, choices, leftMean, rightMean);
        orders = blocks.take<int>(c * (varsPerSplit > 0 ? varsPerSplit : 1));
        blocks.takeEach(v * threads, bounds, splits, results);
        rightCases = blocks.take<int>(slots * threads);
        pairs = blocks.take<double>(v * kPairsPerCandidate * threads);
    }
};

void drawCandidates(const Generator &rng, const SearchScratch &scratch, int varCount,
                    int varsPerSplit, int *order);
void searchDrawn(const NodeSearch &node, const SearchScratch &scratch, const NodeWork &work,
                 ThreadPool *pool, const CodedWork *threadWork, VarianceSplit *choice);

}  // namespace

// The grower's blocks, taken once for every tree of a call.
struct RegGrowWorkspace {
    BlockList blocks;
    int sampleCount, varCount, nodeCapacity, varsPerSplit, threads;
    int *nodeBegin, *nodeCaseCount, *nodeCases;
    int *nodeDepth;   // splits from the root to each node
    SearchScratch scratch;
    CodedWork work[kMaxThreads];   // per thread
    NodeBatch batch;               // with threads
};

RegGrowWorkspace *takeGrowWorkspace(int sampleCount, int varCount, int nodeCapacity,
                                    int varsPerSplit, int threads, bool perCall) {
    RegGrowWorkspace *ws =
        perCall ? hostTransient<RegGrowWorkspace>(1) : hostHeap<RegGrowWorkspace>(1);
    ws->blocks.transient = perCall;
    const int wanted = threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads;
    ws->sampleCount = sampleCount;
    ws->varCount = varCount;
    ws->nodeCapacity = nodeCapacity;
    ws->varsPerSplit = varsPerSplit;
    ws->threads = wanted;
    const std::size_t slots = static_cast<std::size_t>(sampleCount > 0 ? sampleCount : 1);
    BlockList &blocks = ws->blocks;
    blocks.takeEach(nodeCapacity, ws->nodeBegin, ws->nodeCaseCount, ws->nodeDepth);
    ws->nodeCases = blocks.take<int>(slots);
    ws->scratch.take(blocks, sampleCount, varCount);
    ws->work[0] = CodedWork{ws->scratch.sortedCode, ws->scratch.sortPosition};
    if (wanted > 1) {
        unsigned char *bytes = blocks.take<unsigned char>(slots * wanted);
        int *positions = blocks.take<int>(slots * wanted);
        for (int id = 0; id < wanted; ++id)
            ws->work[id] = CodedWork{bytes + id * slots, positions + id * slots};
        ws->batch.take(blocks, sampleCount, varCount, nodeCapacity, varsPerSplit, wanted);
    }
    return ws;
}

void releaseGrowWorkspace(RegGrowWorkspace *ws) {
    if (ws->blocks.transient) return;
    ws->blocks.release();
    hostHeapFree(ws);
}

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
    BlockList blocks;
    blocks.transient = false;
    SearchScratch scratch;
    scratch.take(blocks, sampleCount, varCount);
    const PredictorLayout layout{1, static_cast<std::size_t>(varCount), nullptr};
    const NodeWork work{scratch.threadOrder, scratch.bounds, scratch.splits,
                        scratch.threadResults, scratch.rightCases, scratch.pairs};
    drawCandidates(Generator{}, scratch, varCount, varsPerSplit, work.order);
    const NodeSearch node{&layout, predictorMatrix, nodeCases, response, catCount, work.order,
                          rangeFirst, rangeLast, varsPerSplit, nodeCaseCount, nodeSum};
    const CodedWork own{scratch.sortedCode, scratch.sortPosition};
    VarianceSplit choice;
    choice.splitPoint = *splitPoint;
    searchDrawn(node, scratch, work, nullptr, &own, &choice);
    *bestVar = choice.bestVar;
    *bestDecrease = choice.bestDecrease;
    *splitPoint = choice.splitPoint;
    if (choice.noSplit != 1) *leftLast = choice.leftLast;
    *noSplit = choice.noSplit;
    blocks.release();
}

}  // extern "C"

namespace {

// The node's responses per code of a coded candidate: sums (added in any order) and counts.
struct CodeSums {
    double sum[8];
    int count[8];
};

// The node's responses y[first..last] summed per code of a candidate (code of position p:
// column[caseColumn[p]], column a byte column or a TabledColumn). The sums may add in any order
// (critBounds allows for it): a SNP's three codes are summed two cases a lane, each code in
// masked lanes of its own; more codes in two interleaved sets, so that consecutive cases of
// one code do not wait on each other.
template <class Column>
inline CodeSums sumCodes(const Column &column, const int *caseColumn, const double *y,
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
    // the boundaries in code order (a variable of 4 codes: its missing calls on the right,
    // the last one the missing calls alone), then with its missing calls on the left
    const bool missing = codeCount == 4 && s.count[kMissingCall] > 0;
    for (int pass = 0; pass < (missing ? 2 : 1); ++pass) {
    double sumLeft = pass ? s.sum[kMissingCall] : 0.0;
    int nLeft = pass ? s.count[kMissingCall] : 0;
    for (int c = 0; c < (pass ? kMissingCall : codeCount - 1); ++c) {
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
    const int *shadowCaseColumn;   // the same for the shadows (with shadows)
    // the same in the .bed's samples (the arrays above when the view is the file's samples)
    const int *fileCaseColumn, *fileShadowCaseColumn;
    int rangeFirst, rangeLast;
    double nodeSum;
    int nodeCaseCount;
    BoundTerms terms;
};

// Calls read(column, caseColumn) with coded candidate v's codes: its byte column and where the
// node's cases lie in it (by position), or its packed SNP column (a .bed's) and the cases'
// file samples.
template <class Read> auto withCodes(const CodedNode &node, int v, Read read) {
    const PredictorLayout &layout = *node.layout;
    const bool shadow = layout.shadow(v);
    if (layout.packedColumn(v))
        return read(layout.packedCodes(v), shadow ? node.fileShadowCaseColumn : node.fileCaseColumn);
    return read(layout.codeColumn(v), shadow ? node.shadowCaseColumn : node.caseColumn);
}

// Coded candidate v's sums per code at the node, and whether it takes two codes or more.
CodeSums candidateSums(const CodedNode &node, int v, bool *splits) {
    const PredictorLayout &layout = *node.layout;
    const CodeSums sums = withCodes(node, v, [&node, &layout, v](const auto &column, const int *cases) {
        return sumCodes(column, cases, node.response, node.rangeFirst, node.rangeLast,
                        layout.codeCount[v]);
    });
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
    if (layout.shadowDrawn) {
        // a case's columns in its row, its shadows' in the row of its shadow sample
        const int real = layout.realCount;
        for (int p = node.rangeFirst; p <= node.rangeLast; ++p) {
            const unsigned char *a = rows + static_cast<std::size_t>(node.caseColumn[p]) * rowStride;
            const unsigned char *b =
                rows + static_cast<std::size_t>(node.shadowCaseColumn[p]) * rowStride;
            const double y = node.response[p];
            for (int t = from; t < to; ++t) {
                const int v = candidates[t];
                double *pair = pairs + 2 * (t * stride + (v < real ? a[v] : b[v - real]));
                pair[0] += y;
                pair[1] += 1.0;
            }
        }
        return;
    }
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


// The exact scan of a node's cases sorted by a candidate's keys (codes or values): the
// responses (by position) added case by case in the sorted order, the criterion at every
// boundary between two distinct keys, and point(j) at the best, the boundary after sorted
// position j. Every candidate of every node is judged by this one scan.
// from: the boundaries before sorted position first + from are passed over (their cases are
// still added, in the same order).
template <class Key, class Point>
CodedResult scanSorted(const Key *sorted, const int *sortPosition, const double *response,
                       int first, int last, double nodeSum, int nodeCaseCount, Point point,
                       int from = 0) {
    const double parent = nodeSum * nodeSum / nodeCaseCount;
    double sumLeft = 0.0, sumRight = nodeSum, varBest = 0.0, at = 0.0;
    for (int j2 = 0; j2 < from; ++j2) {
        const double y = response[sortPosition[first + j2] - 1];
        sumLeft += y;
        sumRight -= y;
    }
    for (int j2 = from; j2 <= last - first - 1; ++j2) {
        const double y = response[sortPosition[first + j2] - 1];
        sumLeft += y;
        sumRight -= y;
        if (!(sorted[first + j2 + 1] > sorted[first + j2])) continue;
        const int nLeft = j2 + 1, nRight = nodeCaseCount - nLeft;
        const double crit = (sumRight * sumRight / nRight + sumLeft * sumLeft / nLeft) - parent;
        if (crit > varBest) {
            varBest = crit;
            at = point(first + j2);
        }
    }
    return {varBest, at, 0};
}

// The threshold between two values a < b: their midpoint, or a where it rounds outside.
inline double numericPoint(double a, double b) {
    const double mid = (a + b) * 0.5;
    return (mid >= a && mid < b) ? mid : a;
}

// The exact scan of coded candidate v, which takes two codes or more at the node: the same
// sort and the same sums in the same order as for its values.
// The node's cases sorted by candidate v's codes, each code c taken as (c + shift) & 3 (shift
// 1: the missing code first; 0: the codes themselves).
void sortCodes(const CodedNode &node, const CodedWork &work, int v, int shift) {
    const int rangeFirst = node.rangeFirst, rangeLast = node.rangeLast;
    unsigned char *sortedCode = work.sortedCode;
    int *sortPosition = work.sortPosition;
    withCodes(node, v, [rangeFirst, rangeLast, sortedCode, shift](const auto &column, const int *cases) {
        if (shift == 0)
            for (int p = rangeFirst; p <= rangeLast; ++p)
                sortedCode[p] = static_cast<unsigned char>(column[cases[p]]);
        else
            for (int p = rangeFirst; p <= rangeLast; ++p)
                sortedCode[p] = static_cast<unsigned char>((column[cases[p]] + shift) & 3);
        return 0;
    });
    for (int p = rangeFirst; p <= rangeLast; ++p) sortPosition[p] = p + 1;
    sortWithIndex(sortedCode, sortPosition, rangeFirst + 1, rangeLast + 1);
}

// The exact scan of coded candidate v, which takes two codes or more at the node: the same
// sort and the same sums in the same order as for its values. With missing calls learned and
// some at the node, the scan in code order (the missing calls right, and alone last) and then
// the one with the missing calls first, from its first boundary between two calls; the second
// is taken when it is larger.
CodedResult scanCoded(const CodedNode &node, const CodedWork &work, int v) {
    const int rangeFirst = node.rangeFirst, rangeLast = node.rangeLast;
    unsigned char *sortedCode = work.sortedCode;
    int *sortPosition = work.sortPosition;
    const auto point = [&node, sortPosition, v](int j) {
        const PredictorLayout &l = *node.layout;
        const int low = node.nodeCases[sortPosition[j] - 1];
        const int high = node.nodeCases[sortPosition[j + 1] - 1];
        return numericPoint(l.codedValue(node.predictorMatrix, v, low),
                            l.codedValue(node.predictorMatrix, v, high));
    };
    sortCodes(node, work, v, 0);
    CodedResult right = scanSorted(sortedCode, sortPosition, node.response, rangeFirst,
                                   rangeLast, node.nodeSum, node.nodeCaseCount, point);
    if (!node.layout->missingCalls || node.layout->codeCount[v] != 4 ||
        sortedCode[rangeLast] != kMissingCall)
        return right;
    right.missingSide = kMissingRight;
    sortCodes(node, work, v, 1);
    int missing = 0;
    while (rangeFirst + missing <= rangeLast && sortedCode[rangeFirst + missing] == 0) ++missing;
    const CodedResult left = scanSorted(sortedCode, sortPosition, node.response, rangeFirst,
                                        rangeLast, node.nodeSum, node.nodeCaseCount, point,
                                        missing);
    return left.varBest > right.varBest ? CodedResult{left.varBest, left.point, kMissingLeft}
                                        : right;
}

// Coded candidate v's exact scan, unless all its values are equal at the node or it provably
// cannot beat best (such a candidate would be scanned without changing anything).
CodedResult searchCoded(const CodedNode &node, const CodedWork &work, int v, double best) {
    bool splits = false;
    const CodeSums sums = candidateSums(node, v, &splits);
    if (!splits ||
        critBounds(sums, node.layout->codeCount[v], node.nodeCaseCount, node.terms).upper < best)
        return {0.0, 0.0, 0};
    return scanCoded(node, work, v);
}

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
                       : CodedResult{0.0, 0.0, 0};
}

// Nodes with less work than this (cases times candidates) are searched on one thread: the
// hand-over would cost more than it saves.
constexpr long kThreadedWork = 16384;

// The tries draw nothing else, so all candidates are drawn first, one draw each: try t
// examines the variable that moves to position varCount - 1 - t; the pool is then restored.
void drawCandidates(const Generator &rng, const SearchScratch &scratch, int varCount,
                    int varsPerSplit, int *order) {
    int *candidatePool = scratch.candidatePool;
    for (int t = 0; t < varsPerSplit; ++t) {
        const int r = varCount - t;
        const int j = static_cast<int>(rng.uniform() * r);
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

// The best of a node's search so far: its criterion and, when it was searched by its codes,
// the variable (0-based; -1 when by its values).
struct Best {
    double value = 0.0;
    int coded = -1;
};

// Takes candidate v's result when it beats the best so far.
inline bool offer(Best &best, VarianceSplit &choice, const CodedResult &r, int v, bool coded) {
    if (!(r.varBest > best.value)) return false;
    best.value = r.varBest;
    choice.splitPoint = r.point;
    choice.missingSide = r.missingSide;
    choice.bestVar = v + 1;
    best.coded = coded ? v : -1;
    return true;
}

// The node as its coded candidates read it: each case's place in a code column, its response
// by position (the same for every coded candidate) and the sum of their magnitudes.
CodedNode codedNode(const NodeSearch &s, const SearchScratch &scratch) {
    const PredictorLayout &layout = *s.layout;
    double magnitude = 0.0;
    if (layout.hasCodes())
        for (int p = s.rangeFirst; p <= s.rangeLast; ++p) {
            scratch.caseColumn[p] = layout.column(s.nodeCases[p]);
            const double y = s.response[s.nodeCases[p] - 1];
            scratch.curResponse[p] = y;
            magnitude += y < 0 ? -y : y;
        }
    if (layout.hasCodes() && layout.shadowDrawn)
        for (int p = s.rangeFirst; p <= s.rangeLast; ++p)
            scratch.shadowCaseColumn[p] = layout.shadowColumn(s.nodeCases[p]);
    // a view of the .bed's samples in another order: where each case lies in the file
    const int *row = layout.fileRows();
    if (row) {
        for (int p = s.rangeFirst; p <= s.rangeLast; ++p)
            scratch.fileCaseColumn[p] = row[scratch.caseColumn[p]];
        if (layout.shadowDrawn)
            for (int p = s.rangeFirst; p <= s.rangeLast; ++p)
                scratch.fileShadowCaseColumn[p] = row[scratch.shadowCaseColumn[p]];
    }
    return {&layout, s.predictorMatrix, s.nodeCases, scratch.curResponse, scratch.caseColumn,
            scratch.shadowCaseColumn, row ? scratch.fileCaseColumn : scratch.caseColumn,
            row ? scratch.fileShadowCaseColumn : scratch.shadowCaseColumn, s.rangeFirst,
            s.rangeLast, s.nodeSum, s.nodeCaseCount,
            boundTerms(magnitude, s.nodeCaseCount, s.nodeSum, scratch.reciprocal)};
}

// True when every candidate is numeric and coded; mostCodes: the most codes of one.
bool allCoded(const NodeSearch &s, int *mostCodes) {
    const PredictorLayout &layout = *s.layout;
    bool coded = layout.hasCodes();
    *mostCodes = 0;
    for (int t = 0; coded && t < s.varsPerSplit; ++t) {
        const int v = s.order[t];
        coded = s.catCount[v] == 1 && layout.coded(v);
        if (coded && layout.codeCount[v] > *mostCodes) *mostCodes = layout.codeCount[v];
    }
    return coded;
}

// Every candidate coded: the two rounds (CodedRound), shared among the pool's threads when
// the node is big enough, the choice made afterwards in candidate order.
void searchRounds(const CodedNode &node, const NodeSearch &s, const NodeWork &work,
                  ThreadPool *pool, const CodedWork *threadWork, int mostCodes, Best &best,
                  VarianceSplit &choice) {
    const int k = s.varsPerSplit;
    CodedRound round{&node, s.order, work.bounds, work.splits, work.results, 0.0, threadWork,
                     work.pairs, mostCodes <= 4 ? 4 : 8, k, k};
    const int threads = poolThreads(pool);
    const bool parallel = threads > 1 && static_cast<long>(s.nodeCaseCount) * k >= kThreadedWork;
    if (s.layout->rowCodes && parallel) {
        const int tasks = 2 * threads;
        round.chunk = (k + tasks - 1) / tasks;
        runTasks(pool, (k + round.chunk - 1) / round.chunk, &boundChunk, &round);
    } else if (s.layout->rowCodes) {
        boundChunk(&round, 0, 0);
    } else if (parallel) {
        runTasks(pool, k, &boundCandidate, &round);
    } else {
        for (int t = 0; t < k; ++t) boundCandidate(&round, t, 0);
    }
    for (int t = 0; t < k; ++t)
        if (round.splits[t] && round.bounds[t].lower > round.floor)
            round.floor = round.bounds[t].lower;
    int toScan = 0;   // usually one or two: not worth a hand-over
    for (int t = 0; t < k; ++t) toScan += round.splits[t] && !(round.bounds[t].upper < round.floor);
    if (parallel && toScan > 2) {
        runTasks(pool, k, &scanCandidate, &round);
    } else {
        for (int t = 0; t < k; ++t) scanCandidate(&round, t, 0);
    }
    for (int t = 0; t < k; ++t) offer(best, choice, round.results[t], s.order[t], true);
}

// Candidate v by its values at the node: curValue gets them (a categorical variable's cases
// get their category's mean response in the node, catMean); then the exact scan, unless they
// are all equal.
CodedResult scanValues(const NodeSearch &s, const SearchScratch &scratch, int v, double *catMean) {
    const PredictorLayout &layout = *s.layout;
    const int first = s.rangeFirst, last = s.rangeLast;
    const bool categorical = s.catCount[v] != 1;
    double *curValue = scratch.curValue, *curResponse = scratch.curResponse;
    if (!categorical) {
        for (int p = first; p <= last; ++p) curValue[p] = s.predictorMatrix[layout(v, s.nodeCases[p])];
    } else {
        int catCases[kMaxCategories] = {};
        double catSum[kMaxCategories] = {};
        for (int p = first; p <= last; ++p) {
            const int c = s.nodeCases[p];
            const int g = static_cast<int>(s.predictorMatrix[layout(v, c)]) - 1;
            catSum[g] += s.response[c - 1];
            ++catCases[g];
        }
        for (int g = 0; g < s.catCount[v]; ++g)
            catMean[g] = catCases[g] != 0 ? catSum[g] / catCases[g] : 0.0;
        for (int p = first; p <= last; ++p)
            curValue[p] = catMean[static_cast<int>(s.predictorMatrix[layout(v, s.nodeCases[p])]) - 1];
    }
    // a variable whose values are all equal (and numbers) is passed over without sorting,
    // exactly as the sorted check below would pass it over
    bool constant = true;
    for (int p = first; p <= last; ++p) constant &= curValue[p] == curValue[first];
    if (constant) return {0.0, 0.0, 0};
    for (int p = first; p <= last; ++p) curResponse[p] = s.response[s.nodeCases[p] - 1];
    double *sortedValue = scratch.sortedValue;
    int *sortPosition = scratch.sortPosition;
    for (int p = first; p <= last; ++p) sortedValue[p] = curValue[p];
    for (int p = first; p <= last; ++p) sortPosition[p] = p + 1;
    sortWithIndex(sortedValue, sortPosition, first + 1, last + 1);
    if (sortedValue[first] >= sortedValue[last]) return {0.0, 0.0, 0};
    return scanSorted(sortedValue, sortPosition, curResponse, first, last, s.nodeSum,
                      s.nodeCaseCount, [sortedValue, categorical](int j) {
                          const double a = sortedValue[j], b = sortedValue[j + 1];
                          if (!categorical) return numericPoint(a, b);
                          const double mid = (a + b) * 0.5;
                          return (mid > a && mid <= b) ? mid : b;
                      });
}

// Some candidate not coded: the candidates one by one in their order, the coded ones by their
// codes (passed over when they provably cannot beat the best so far), the others by their
// values; the best one's values (bestValue) and category means (bestCatMean) are kept.
void searchEach(const CodedNode &node, const NodeSearch &s, const SearchScratch &scratch,
                Best &best, VarianceSplit &choice, double *bestCatMean) {
    const int prefetchCount = s.rangeLast - s.rangeFirst + 1 < 48 ? s.rangeLast - s.rangeFirst + 1 : 48;
    double catMean[kMaxCategories] = {};
    for (int t = 0; t < s.varsPerSplit; ++t) {
        const int v = s.order[t];
        if (t + 1 < s.varsPerSplit) {
            // start fetching the next candidate's values while this one is examined
            const int next = s.order[t + 1];
            for (int p = s.rangeFirst; p < s.rangeFirst + prefetchCount; ++p)
                prefetch(s.predictorMatrix + (*s.layout)(next, s.nodeCases[p]));
        }
        if (s.catCount[v] == 1 && s.layout->coded(v)) {
            // its codes order and tie as its values do: the same sort permutation on bytes
            const CodedWork own{scratch.sortedCode, scratch.sortPosition};
            offer(best, choice, searchCoded(node, own, v, best.value), v, true);
            continue;
        }
        if (!offer(best, choice, scanValues(s, scratch, v, catMean), v, false)) continue;
        for (int p = s.rangeFirst; p <= s.rangeLast; ++p) scratch.bestValue[p] = scratch.curValue[p];
        if (s.catCount[v] != 1)
            for (int g = 0; g < s.catCount[v]; ++g) bestCatMean[g] = catMean[g];
    }
}

// Stable partition of the node's range by the chosen split (the right side waits in
// rightCases); a categorical split's point becomes its packed set of left categories.
void partition(const NodeSearch &s, const SearchScratch &scratch, const NodeWork &work,
               const double *bestCatMean, VarianceSplit &choice) {
    const int m = choice.bestVar - 1;
    const bool categorical = s.catCount[m] != 1;
    const double point = choice.splitPoint;
    const double *bestValue = scratch.bestValue;
    int *nodeCases = s.nodeCases, *rightCases = work.rightCases;
    int write = s.rangeFirst, rightCount = 0;
    for (int p = s.rangeFirst; p <= s.rangeLast; ++p) {
        const bool left = categorical ? bestValue[p] < point : bestValue[p] <= point;
        if (left) nodeCases[write++] = nodeCases[p];
        else rightCases[rightCount++] = nodeCases[p];
    }
    for (int q = 0; q < rightCount; ++q) nodeCases[write + q] = rightCases[q];
    int last = write - 1 > s.rangeFirst ? write - 1 : s.rangeFirst;
    if (last >= s.rangeLast) last = s.rangeLast - 1;
    choice.leftLast = last;
    if (categorical) {
        int flags[kMaxCategories] = {};
        for (int g = 0; g < s.catCount[m]; ++g) flags[g] = point > bestCatMean[g] ? 1 : 0;
        choice.splitPoint = static_cast<double>(pack(s.catCount[m], flags));
    }
}

// The search of a node over its drawn candidates; draws nothing and calls nothing of the
// host, so nodes may be searched on several threads at once (pool: the threads its coded
// candidates may share, threadWork: their scratch).
void searchDrawn(const NodeSearch &s, const SearchScratch &scratch, const NodeWork &work,
                 ThreadPool *pool, const CodedWork *threadWork, VarianceSplit *choice) {
    choice->bestVar = -1;
    choice->bestDecrease = 0.0;
    choice->noSplit = 0;
    choice->missingSide = 0;
    Best best;
    double bestCatMean[kMaxCategories] = {};
    const CodedNode node = codedNode(s, scratch);
    int mostCodes = 0;
    if (allCoded(s, &mostCodes))
        searchRounds(node, s, work, pool, threadWork, mostCodes, best, *choice);
    else
        searchEach(node, s, scratch, best, *choice, bestCatMean);
    if (best.coded >= 0)
        for (int p = s.rangeFirst; p <= s.rangeLast; ++p)
            scratch.bestValue[p] = s.layout->codedValue(s.predictorMatrix, best.coded, s.nodeCases[p]);
    // missing calls sent left: below every threshold (on the right they are 3, above it)
    if (best.coded >= 0 && choice->missingSide == kMissingLeft)
        for (int p = s.rangeFirst; p <= s.rangeLast; ++p)
            if (s.layout->code(best.coded, s.nodeCases[p]) == kMissingCall)
                scratch.bestValue[p] = -std::numeric_limits<double>::infinity();
    choice->bestDecrease = best.value;
    if (choice->bestVar == -1) choice->noSplit = 1;
    else partition(s, scratch, work, bestCatMean, *choice);
}

// One tree as it grows: its input, slots and workspace, the pool, and the last slot used.
struct Growth {
    const RegTreeInput *in;
    const RegTreeSlots *out;
    RegGrowWorkspace *ws;
    ThreadPool *pool;
    int top;
};

// The search of open node k (candidates drawn in order), with the daughters' means once split.
NodeSearch nodeSearch(const Growth &g, int k, const int *order) {
    const RegGrowWorkspace &ws = *g.ws;
    const int first = ws.nodeBegin[k], n = ws.nodeCaseCount[k];
    return {g.in->layout, g.in->predictorMatrix, ws.nodeCases, g.in->response, g.in->catCount,
            order, first, first + n - 1, g.in->varsPerSplit, n,
            static_cast<double>(n) * g.out->leafValue[k]};
}

void daughterMeans(const NodeSearch &s, const VarianceSplit &c, double *left, double *right) {
    *left = *right = 0.0;
    if (c.noSplit == 1) return;
    *left = runningMean(s.response, s.nodeCases, s.rangeFirst, c.leftLast);
    *right = runningMean(s.response, s.nodeCases, c.leftLast + 1, s.rangeLast);
}

// Applies node k's search: a terminal node, or a split with its two children.
void apply(Growth &g, int k, const VarianceSplit &c, double leftMean, double rightMean) {
    const RegTreeSlots &out = *g.out;
    RegGrowWorkspace &ws = *g.ws;
    if (c.noSplit == 1) {
        out.nodeState[k] = kTerminalNode;
        return;
    }
    const int first = ws.nodeBegin[k], end = first + ws.nodeCaseCount[k] - 1;
    out.splitVar[k] = c.bestVar;
    out.varInTree[c.bestVar - 1] = 1;
    out.splitValue[k] = c.splitPoint;
    out.rssDecrease[c.bestVar - 1] += c.bestDecrease;
    out.nodeState[k] = kRegSplitNode;
    const int left = g.top + 1, right = g.top + 2, limit = g.in->nodeSizeLimit;
    ws.nodeBegin[left] = first;
    ws.nodeCaseCount[left] = c.leftLast - first + 1;
    out.leafValue[left] = leftMean;
    ws.nodeBegin[right] = c.leftLast + 1;
    ws.nodeCaseCount[right] = end - c.leftLast;
    out.leafValue[right] = rightMean;
    // children at the depth limit (maxDepth splits from the root; 0: none) are leaves
    const int depth = ws.nodeDepth[k] + 1, maxDepth = g.in->maxDepth;
    const bool deepest = maxDepth > 0 && depth >= maxDepth;
    ws.nodeDepth[left] = ws.nodeDepth[right] = depth;
    out.nodeState[left] = deepest || ws.nodeCaseCount[left] <= limit ? kTerminalNode : kRegOpenNode;
    out.nodeState[right] = deepest || ws.nodeCaseCount[right] <= limit ? kTerminalNode : kRegOpenNode;
    if (out.missingGoes)
        out.missingGoes[k] = c.missingSide != 0 ? c.missingSide
                             : ws.nodeCaseCount[left] >= ws.nodeCaseCount[right] ? kMissingLeft
                                                                                 : kMissingRight;
    out.leftChild[k] = g.top + 2;
    out.rightChild[k] = g.top + 3;
    g.top += 2;
}

// Searches the task-th node handed out of the batch on thread id.
void searchBatchNode(void *context, int task, int id) {
    const Growth &g = *static_cast<const Growth *>(context);
    NodeBatch &b = g.ws->batch;
    const int t = b.byWork[task];
    const std::size_t v = static_cast<std::size_t>(g.ws->varCount > 0 ? g.ws->varCount : 1);
    const std::size_t slots = static_cast<std::size_t>(g.ws->sampleCount > 0 ? g.ws->sampleCount : 1);
    const NodeWork work{b.orders + static_cast<std::size_t>(t) * g.in->varsPerSplit,
                        b.bounds + id * v, b.splits + id * v, b.results + id * v,
                        b.rightCases + id * slots, b.pairs + id * v * kPairsPerCandidate};
    const NodeSearch s = nodeSearch(g, b.nodes[t], work.order);
    searchDrawn(s, g.ws->scratch, work, nullptr, g.ws->work, b.choices + t);
    daughterMeans(s, b.choices[t], b.leftMean + t, b.rightMean + t);
}

// Draws the candidates of node t of the batch (the batch's nodes are drawn in order).
void drawBatchNode(void *context, int t) {
    const Growth &g = *static_cast<const Growth *>(context);
    drawCandidates(g.in->rng, g.ws->scratch, g.in->varCount, g.in->varsPerSplit,
                   g.ws->batch.orders + static_cast<std::size_t>(t) * g.in->varsPerSplit);
}

// The open nodes that exist now, from node k on, are searched in this order whatever their
// splits (children come after them), so their candidates can all be drawn now, in that order,
// and the nodes searched at once. Only nodes certain to be searched (the node table cannot
// fill before them) are taken; with fewer nodes than threads, or too little work, none is
// (they are searched one at a time, each sharing its candidates). Returns the node after the
// batch, or k when no batch was searched.
int searchBatch(Growth &g, int k) {
    RegGrowWorkspace &ws = *g.ws;
    NodeBatch &batch = ws.batch;
    const int capacity = g.in->nodeCapacity;
    int count = 0;
    long work = 0;
    for (int j = k; j <= g.top && count < batch.capacity; ++j) {
        if (j >= capacity - 2 || g.top + 2 * count >= capacity - 2) break;
        if (g.out->nodeState[j] != kRegOpenNode) continue;
        batch.nodes[count++] = j;
        work += ws.nodeCaseCount[j];
    }
    if (count < poolThreads(g.pool) || work * g.in->varsPerSplit < kThreadedWork) return k;
    batch.count = count;
    // the biggest nodes are handed out first, so that no thread ends long after the others
    for (int t = 0; t < count; ++t) {
        int u = t;
        for (; u > 0 && ws.nodeCaseCount[batch.nodes[batch.byWork[u - 1]]] <
                            ws.nodeCaseCount[batch.nodes[t]];
             --u)
            batch.byWork[u] = batch.byWork[u - 1];
        batch.byWork[u] = t;
    }
    // the candidates are drawn in node order while the threads search the nodes drawn so far
    runTasks(g.pool, count, &searchBatchNode, &g, batch.byWork, count, &drawBatchNode);
    for (int t = 0; t < count; ++t)
        apply(g, batch.nodes[t], batch.choices[t], batch.leftMean[t], batch.rightMean[t]);
    return batch.nodes[count - 1] + 1;
}

// Searches open node k alone, its coded candidates shared among the threads.
void searchOne(Growth &g, int k) {
    const SearchScratch &scratch = g.ws->scratch;
    const NodeWork work{scratch.threadOrder, scratch.bounds, scratch.splits,
                        scratch.threadResults, scratch.rightCases, scratch.pairs};
    drawCandidates(g.in->rng, scratch, g.in->varCount, g.in->varsPerSplit, work.order);
    const NodeSearch s = nodeSearch(g, k, work.order);
    VarianceSplit choice;
    searchDrawn(s, scratch, work, g.pool, g.ws->work, &choice);
    double leftMean, rightMean;
    daughterMeans(s, choice, &leftMean, &rightMean);
    apply(g, k, choice, leftMean, rightMean);
}

}  // namespace

void growRegressionTree(const RegTreeInput &in, const RegTreeSlots &out, RegGrowWorkspace *ws,
                        ThreadPool *pool) {
    const int capacity = in.nodeCapacity, n = in.sampleCount;
    if (capacity < 1) {
        *out.nodeCount = 0;
        return;
    }
    zeroInt(out.nodeState, capacity);
    zeroDouble(out.leafValue, capacity);
    for (int i = 0; i < n; ++i) ws->nodeCases[i] = i + 1;
    ws->nodeBegin[0] = 0;
    ws->nodeCaseCount[0] = n;
    ws->nodeDepth[0] = 0;
    out.nodeState[0] = kRegOpenNode;
    out.leafValue[0] = runningMean(in.response, ws->nodeCases, 0, n - 1);

    Growth g{&in, &out, ws, poolThreads(pool) > 1 ? pool : nullptr, 0};
    int k = 0;
    while (k < capacity - 2) {
        if (k > g.top || g.top >= capacity - 2) break;
        if (out.nodeState[k] != kRegOpenNode) {
            ++k;
            continue;
        }
        if (g.pool) {
            const int after = searchBatch(g, k);
            if (after != k) {
                k = after;
                continue;
            }
        }
        searchOne(g, k);
        ++k;
    }

    int count = capacity;
    for (int j = 0; j < capacity; ++j) {
        if (out.nodeState[j] == kEmptyNode) --count;
        else if (out.nodeState[j] == kRegOpenNode) out.nodeState[j] = kTerminalNode;
    }
    *out.nodeCount = count;
}

extern "C" {

// Grows one tree on the sampleCount cases of predictorMatrix (varCount x sampleCount) and
// writes it into one block of the stored regression forest.
void regTree(double *predictorMatrix, double *response, int varCount, int sampleCount,
             int *leftChild, int *rightChild, double *splitValue, double *leafValue,
             int *nodeState, int nodeCapacity, int *nodeCount, int nodeSizeLimit,
             int varsPerSplit, int *splitVar, int *catCount, double *varRssDecrease,
             int *varInTree) {
    const PredictorLayout layout{1, static_cast<std::size_t>(varCount), nullptr};
    const RegTreeInput in{&layout, predictorMatrix, response, catCount, varCount, sampleCount,
                          nodeCapacity, nodeSizeLimit, varsPerSplit};
    const RegTreeSlots out{leftChild, rightChild, nodeState, splitVar, splitValue,
                           leafValue, nodeCount, varRssDecrease, varInTree};
    if (nodeCapacity < 1) {
        *nodeCount = 0;
        return;
    }
    RegGrowWorkspace *ws = takeGrowWorkspace(sampleCount, varCount, nodeCapacity, varsPerSplit, 1, false);
    growRegressionTree(in, out, ws, nullptr);
    releaseGrowWorkspace(ws);
}

}  // extern "C"
