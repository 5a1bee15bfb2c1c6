// Constants and index helpers of the classification grower (not exported).
#ifndef QUORVEL_CLASSTREE_H
#define QUORVEL_CLASSTREE_H

#include <cstddef>
#include <type_traits>

#include "frame/frame.h"
#include "genotypes/source.h"

// Single-precision constants of the split search, widened to double.
constexpr double kNoCriterion = static_cast<double>(-1.0e25f);  // -9.999999562023526e+24
constexpr double kMinSideWeight = static_cast<double>(1.0e-5f); // 9.999999747378752e-06

// 1 / tieCount in single precision, widened: the acceptance level of a running tie-break.
inline double tieAcceptance(int tieCount) {
    return static_cast<double>(1.0f / static_cast<float>(tieCount));
}

// Layouts of the presorted index (sortIndex, tieRank): idx(m, j) is the offset of variable m
// (0-based) at position or case j (1-based); step() the distance between neighbouring
// positions of one variable. The exported routines use the sample-major layout of their
// interface (variables fastest); the training driver keeps each variable's row contiguous.
struct SampleMajor {
    std::size_t varCount;
    std::size_t operator()(int m, int j) const {
        return static_cast<std::size_t>(j - 1) * varCount + static_cast<std::size_t>(m);
    }
    std::size_t step() const { return varCount; }
    static constexpr bool has(int) { return true; }
};

struct VariableMajor {
    std::size_t sampleCount;
    std::size_t operator()(int m, int j) const {
        return static_cast<std::size_t>(m) * sampleCount + static_cast<std::size_t>(j - 1);
    }
    static constexpr std::integral_constant<std::size_t, 1> step() { return {}; }
    static constexpr bool has(int) { return true; }
};

// Variable-major rows for some variables only: variable m has row slot rowOf[m], or none when
// rowOf[m] < 0 (a coded column).
struct MappedRows {
    std::size_t sampleCount;
    const int *rowOf;
    std::size_t operator()(int m, int j) const {
        return static_cast<std::size_t>(rowOf[m]) * sampleCount + static_cast<std::size_t>(j - 1);
    }
    static constexpr std::integral_constant<std::size_t, 1> step() { return {}; }
    bool has(int m) const { return rowOf[m] >= 0; }
};

// makeA over predictor values (SampleValues or PairedValues) for variables
// firstVar..varCount-1 (0-based) only; rows of earlier variables are left as they are. With
// scratch (sampleCount values and cases, a driver's) nothing is taken from the host and the
// rows are sorted by the host's algorithm as our own (frame/sort.h: the same order).
struct SortScratch {
    double *values = nullptr;
    int *cases = nullptr;
};
template <class Layout, class Values>
void presortVariables(const Values &values, int varCount, int sampleCount, const int *catCount,
                      int *sortIndex, int *tieRank, int firstVar, Layout idx,
                      SortScratch scratch = {});

// Xtranslate over predictor values.
template <class Values>
void translateSplits(const Values &values, const int *splitVar, const int *splitLow,
                     const int *splitHigh, double *splitValue, const int *nodeState,
                     const int *catCount, int nodeCount);

// Position of every case in each numeric row of a variable-major presorted index:
// position[m * sampleCount + case - 1] = 0-based position (rows firstVar.. only).
void rankPositions(const int *sortIndex, int varCount, int sampleCount, const int *catCount,
                   int *position, int firstVar, const int *rowOf = nullptr);

// modA over a presorted index in either layout (the arguments of the exported routine).
template <class Layout>
void restrictToBag(int *sortIndex, int *inBagCount, int sampleCount, int varCount,
                   const int *catCount, int maxCategories, int *nodeCases, const int *inBag,
                   Layout idx);

// movedata_ over a presorted index in either layout.
template <class Layout>
void partitionNode(int *sortIndex, int *partitionBuffer, int *varCount, int *rangeStart,
                   int *rangeEnd, int *goesLeft, int *nodeCases, int *bestVar, const int *catCount,
                   int *bestSplit, int *leftEnd, Layout idx);

// A node's cases in one variable's order: seg[i - rangeStart] is the case at position i.
template <class Stride> struct Segment {
    const int *first;
    Stride stride;
    int operator[](int offset) const { return first[static_cast<std::size_t>(offset) * stride]; }
};

// Weight per code and class of the node's cases (codeCount x classCount, code-major) and the
// number of cases per code.
struct CodeTally {
    double *weight;   // the draws per code and class (whole numbers)
    int *cases;
};

// The in-bag draws by which the counted search weighs a node's cases: a case of class j drawn
// d times weighs d x classWeight[j], so the class totals of a side of a split are its draws
// per class (whole numbers, summed exactly in any order) times the class weights. With
// byCount every node's class totals are formed so as well (the in-bag sample's weights come
// so from drawInBag); otherwise they are the sums of the case weights in node order, which
// equal them exactly when every case weight is a whole number (DEVELOPING.md).
struct TallyAhead;

struct DrawCounts {
    const double *caseDraws = nullptr;    // per case, its in-bag draws; nullptr: none
    const double *classWeight = nullptr;  // per class
    double *nodeDraws = nullptr;          // classCount x nodeCapacity: draws per class and node
    bool byCount = false;
};

// How the grower sees the presorted index. PartitionedRows is the classic scheme of the
// exported routines: every numeric row is partitioned at every split, so each node's cases
// stand in sorted order at the node's positions. OnDemandRows leaves the rows as sorted and
// derives a node's order of a variable only when the variable is drawn there: from the full
// row, keeping the node's cases (large nodes), or by sorting the node's cases by their
// positions in the row (small nodes). Positions are distinct, so both give exactly the order
// the partitions would have left, and the grower's results are the same either way. Coded
// columns (OnDemandRows only) have no row: they are counted.
template <class Layout> struct PartitionedRows {
    int *sortIndex;
    const int *tieRank;
    int *partitionBuffer;
    Layout idx;

    Segment<decltype(Layout{}.step())> segment(int m, int rangeStart, int, int) const {
        return {sortIndex + idx(m, rangeStart), idx.step()};
    }
    int rank(int m, int k) const { return tieRank[idx(m, k)]; }
    int code(int m, int k) const { return sortIndex[idx(m, k)]; }
    int codeCount(int) const { return 0; }
    CodeTally tally(int, int, int, const int *, int) const { return {}; }
    int *poolRecord() const { return nullptr; }
    const DrawCounts *drawCounts() const { return nullptr; }
    TallyAhead *lookahead() const { return nullptr; }
    const int *forcedColumns() const { return nullptr; }
    void boundaryCases(int m, int bestSplit, int rangeStart, int rangeEnd, int node, int *low,
                       int *high) const {
        const auto seg = segment(m, rangeStart, rangeEnd, node);
        *low = seg[bestSplit - rangeStart];
        *high = seg[bestSplit + 1 - rangeStart];
    }
    static constexpr bool learnsMissing() { return false; }
    void split(int bestVar, int bestSplit, int, int rangeStart, int rangeEnd, int,
               int *goesLeft, int *nodeCases, const int *catCount, int varCount, int *leftEnd) {
        partitionNode(sortIndex, partitionBuffer, &varCount, &rangeStart, &rangeEnd, goesLeft,
                      nodeCases, &bestVar, catCount, &bestSplit, leftEnd, idx);
    }
    void assign(const int *, int, int, int, int, int) {}
};

struct OnDemandRows {
    const int *sortIndex;   // variable-major rows (slot rowOf[m]): cases by value, codes by case
    const int *tieRank;     // variable-major, same slots
    const int *position;    // from rankPositions, same slots
    int *nodeOf;            // per case, the node holding it; 0 out of bag
    int *sequence, *keys;   // scratch, sampleCount entries each
    int *partitionBuffer;   // scratch, sampleCount entries
    const int *nodeCases;   // the grower's node-ordered cases
    int sampleCount;
    int filterAbove;        // nodes of more cases than this filter the full row
    const int *rowOf = nullptr;               // index slot per variable (nullptr: slot m)
    const unsigned char *const *codeColumn = nullptr;  // per coded variable, a code per case
    const unsigned char *codeCounts = nullptr;  // per variable: distinct values, 0 not coded
    CodeTally scratch = {nullptr, nullptr};  // kMaxCodes x classCount and kMaxCodes entries
    // per variable, nullptr or its codes (0..3) packed four cases a byte (case k in bits
    // 2 (k % 4) of byte k / 4): the same codes as codeColumn in a quarter of the cache
    const unsigned char *const *packedColumn = nullptr;
    // varCount entries: with it, the candidate pool must hold 1..varCount before the first
    // search of a tree; every search then leaves it so (it undoes its draws' swaps)
    int *drawnAt = nullptr;
    DrawCounts counts = {};   // caseDraws set: the counted search weighs by draws
    // with it, the tallies of the coming candidates are made ahead (classtree/lookahead.h)
    TallyAhead *ahead = nullptr;
    // nullptr, or the variables (1-based, ascending, 0 after the last) every node searches
    // after its drawn candidates; the pool then holds the other variables only
    const int *forced = nullptr;
    // with shadows (frame/shadows.h): variables shadowFrom.. read their columns' codes (their
    // entries of codeColumn and packedColumn are the columns') at sample shadowOrder[k]
    const int *shadowOrder = nullptr;
    int shadowFrom = 0;
    // per variable, nullptr or four entries: its packed codes are PLINK's (a .bed column, read
    // in place) and code c stands for codeTable[m][c]; its codeColumn entry may be nullptr.
    // The tally counts the four codes and folds them through the table after the loop (the
    // draws are whole numbers: the sums are the same in any order).
    const unsigned char *const *codeTable = nullptr;
    // with codeTable: nullptr, or the file sample of each case, where the .bed's columns are
    // read through the view's row index (a view that leaves out or reorders samples)
    const int *bedRow = nullptr;
    // snpForest(missing = "learn"): a counted column's cases of the missing code (kMissingCall,
    // tallied in its own slot) go to the side of a split that the search learns
    bool missingCalls = false;
    bool learnsMissing() const { return missingCalls; }
    // where variable m reads case k (0-based)
    int sampleOf(int m, int k) const { return shadowOrder && m >= shadowFrom ? shadowOrder[k] : k; }
    // the code variable m holds for case k (0-based)
    int caseCode(int m, int k) const {
        const int i = sampleOf(m, k);
        const unsigned char *column = codeColumn[m];
        return column ? column[i]
                      : codeTable[m][packedCode(packedColumn[m], bedRow ? bedRow[i] : i)];
    }
    int *poolRecord() const { return drawnAt; }
    TallyAhead *lookahead() const { return ahead; }
    const int *forcedColumns() const { return forced; }
    const DrawCounts *drawCounts() const { return counts.caseDraws ? &counts : nullptr; }

    using One = std::integral_constant<std::size_t, 1>;
    std::size_t rowStart(int m) const {
        return static_cast<std::size_t>(rowOf ? rowOf[m] : m) * sampleCount;
    }
    Segment<One> segment(int m, int rangeStart, int rangeEnd, int node) const;
    int rank(int m, int k) const { return tieRank[rowStart(m) + (k - 1)]; }
    int code(int m, int k) const { return sortIndex[rowStart(m) + (k - 1)]; }
    int codeCount(int m) const { return codeCounts ? codeCounts[m] : 0; }
    // The node's cases (nodeCases at positions rangeStart..rangeEnd) tallied by code of the
    // coded variable m, in the scratch tally: their draws per code and class, and cases.
    CodeTally tally(int m, int rangeStart, int rangeEnd, const int *classLabel,
                    int classCount) const;
    // The same into out (any thread may tally into a tally of its own).
    CodeTally tallyInto(int m, int rangeStart, int rangeEnd, const int *classLabel,
                        int classCount, CodeTally out) const;
    // Asks the cache for the codes of the node's cases in the coded variable m.
    void fetch(int m, int rangeStart, int rangeEnd) const;
    void boundaryCases(int m, int bestSplit, int rangeStart, int rangeEnd, int node, int *low,
                       int *high) const;
    // missingSide: where a counted split sends the missing code's cases (GiniSplit)
    void split(int bestVar, int bestSplit, int missingSide, int rangeStart, int rangeEnd,
               int node, int *goesLeft, int *nodeCases, const int *catCount, int varCount,
               int *leftEnd);
    // The largest code sent left by a split after position bestSplit of the coded variable m
    // (the position counting the cases of the genotypes only), the first case of the node
    // holding it and the first holding the next code present (the same case when none follows:
    // the split of the missing calls alone against every call).
    int splitCode(int m, int bestSplit, int rangeStart, int rangeEnd, int *low, int *high) const;
    void assign(const int *cases, int rangeStart, int leftEnd, int rangeEnd, int left,
                int right) {
        for (int i = rangeStart; i <= leftEnd; ++i) nodeOf[cases[i - 1] - 1] = left;
        for (int i = leftEnd + 1; i <= rangeEnd; ++i) nodeOf[cases[i - 1] - 1] = right;
    }
};

// What one tree is grown from: the cases' classes and weights, the variables' kinds and the
// sizes. The in-bag cases stand at the scratch's nodeCases[0..inBagCount-1] on entry.
struct TreeInput {
    const int *classLabel;      // per case, its class 1..classCount
    const double *caseWeight;   // per case, its weight in this tree
    const int *catCount;        // per variable: 1 numeric, else its categories
    int maxCategories;
    int varCount, classCount;
    int nodeCapacity, nodeSizeLimit;
    int varsPerSplit;           // candidates drawn per node ...
    int poolSize;               // ... from the pool's first poolSize entries
    int inBagCount;
    int maxDepth = 0;           // the most splits from the root to a leaf, 0 for no limit
    Generator rng = {};           // every tie break and candidate draw
};

// The grower's and the search's working blocks, taken by the caller (once per call in the
// drivers); nodeClassWeight holds the root's class weights on entry.
struct TreeScratch {
    int *nodeCases;             // sampleCount: the cases, node by node
    int *goesLeft;              // sampleCount: the side of a split's cases
    int *nodeSpan, *nodeFirst;  // nodeCapacity: each node's cases in nodeCases
    double *nodeClassTable;     // classCount x nodeCapacity: class weights per node
    double *nodeClassWeight;    // classCount: the node searched
    double *catClassWeight;     // classCount x 32: a categorical candidate's weights
    double *leftClassWeight, *rightClassWeight;   // classCount: a scan's two sides
    int *candidatePool;         // the variables drawn from (see OnDemandRows::drawnAt)
    int *nodeDepth = nullptr;   // nodeCapacity with a depth limit: each node's splits from the root
};

// The tree grown, in the stored layout (nodeState 1 split, -1 terminal, 0 empty; childMap
// 2 x nodeCapacity), and what it adds to the forest's records.
struct TreeResult {
    int *childMap, *splitVar, *splitLow, *splitHigh, *nodeState, *leafClass;
    double *varGiniDecrease;    // per variable, each split's decrease added
    int *varInTree;             // per variable, 1 once the tree splits on it
    int nodeCount;
    // nullptr, or per node where its missing calls go: the side the search chose where the
    // split variable had missing calls among the node's cases, else the child of more cases
    int *missingGoes = nullptr;
};

// The node a search looks at: its number (1-based; 0 for the exported search, which keeps no
// node numbers) and its cases' positions rangeStart..rangeEnd (1-based) in nodeCases.
struct NodeRange {
    int node, rangeStart, rangeEnd;
};

// A node's best split: its variable (1-based) and split (the last position sent left, or the
// left categories' bit set), kept from before when nothing beats the search's start; the
// Gini decrease and status 0 (found) or -1 (none).
// missingSide: kMissingLeft or kMissingRight where the split variable had missing calls among
// the node's cases (the search chose their side), 0 where it had none.
struct GiniSplit {
    int bestVar = 0, bestSplit = 0;
    double giniDecrease = 0.0;
    int status = 0;
    int missingSide = 0;
};

// The exported catmax_ (exhaustive or random groupings of a categorical candidate's
// categories), its random groupings drawn from rng, left (classCount entries) its scratch.
void groupCategories(const Generator &rng, double nodeWeight, const double *catClassWeight,
                     const double *nodeClassWeight, int classCount, int levelCount,
                     int *bestSplit, double *bestCrit, int *improved, int exhaustiveLimit,
                     int randomSubsetCount, double *left);

// findbestsplit_ and buildtree_ over either view of the index.
template <class Rows>
void searchNode(const Rows &rows, const TreeInput &in, const NodeRange &range,
                const TreeScratch &scratch, GiniSplit &choice);

template <class Rows>
void growTree(Rows &rows, const TreeInput &in, const TreeScratch &scratch, TreeResult &out);

#endif
