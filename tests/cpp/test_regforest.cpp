// Regression forest pieces: prediction of one tree, growing, the split search and the
// least-squares line of the bias correction.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "embedded_r.h"
#include "quorvel.h"

using IntVec = std::vector<int>;
using DblVec = std::vector<double>;

// Node tables are 1-based in their contents and 0-based in their storage: left[0] = 2 means that
// the root's left child sits at index 1. A state of -3 marks a split node and -1 a leaf, and
// splitVar is 1-based as well, with 0 in the leaves.
TEST(PredictRegTree, ThresholdHitGoesLeftAndNotANumberRight) {
    int left[] = {2, 0, 0}, right[] = {3, 0, 0}, state[] = {-3, -1, -1}, splitVar[] = {1, 0, 0};
    double splitValue[] = {1.5, 0, 0}, leafValue[] = {0, 10, 20};
    int numeric[] = {1};
    // 1.5 equals the threshold and goes left, so the rule is "not above the threshold". NAN fails
    // that comparison as it fails all ordered comparisons, and lands right with 1.6.
    DblVec x = {1.5, 1.6, NAN, -4};
    DblVec prediction(4);
    IntVec node(4);
    predictRegTree(x.data(), 4, 1, left, right, state, prediction.data(), splitValue, leafValue,
                   splitVar, 3, numeric, 1, node.data());
    EXPECT_EQ(prediction, (DblVec{10, 20, 20, 10}));
    EXPECT_EQ(node, (IntVec{2, 3, 3, 2}));

    // categories 1 and 3 left (bit set 5 stored as unsigned)
    double setValue[] = {5.0, 0, 0};
    int categorical[] = {4};
    // 5 is binary 101, so bit 0 (category 1) and bit 2 (category 3) are set. Codes 0 and 33 have
    // no bit in a 32-bit set; they must go right instead of being used as shift counts.
    DblVec codes = {1, 2, 3, 4, 0, 33};
    DblVec p6(6);
    IntVec n6(6);
    predictRegTree(codes.data(), 6, 1, left, right, state, p6.data(), setValue, leafValue,
                   splitVar, 3, categorical, 4, n6.data());
    EXPECT_EQ(n6, (IntVec{2, 3, 2, 3, 3, 3}));
}

// Grows one regression tree on all columns of x.
struct RegGrower {
    int varCount, sampleCount, capacity, nodeCount = 0;
    // x is stored sample by sample, with varCount values for each sample, so variable v of sample
    // i is x[i * varCount + v].
    DblVec x, y, splitValue, leafValue, rss;
    IntVec left, right, state, splitVar, catCount, inTree;
    // Members are initialised in the order of their declaration, so sampleCount reads
    // response.size() before response is moved into y. Declaring y ahead of sampleCount would make
    // it 0. The child, split value and split variable slots start at -9, so that an entry left
    // unwritten does not pass for a plausible 0.
    RegGrower(int vars, DblVec values, DblVec response, IntVec cats, int nodeCapacity)
        : varCount(vars), sampleCount(static_cast<int>(response.size())), capacity(nodeCapacity),
          x(std::move(values)), y(std::move(response)), splitValue(nodeCapacity, -9),
          leafValue(nodeCapacity), rss(vars), left(nodeCapacity, -9), right(nodeCapacity, -9),
          state(nodeCapacity), splitVar(nodeCapacity, -9), catCount(std::move(cats)), inTree(vars) {}
    // Growing draws from the shared random stream, so callers open it first, with rngBegin or
    // through drawsMadeBy. nodeCount is filled here and read later by predict.
    void grow(int varsPerSplit, int nodeSize) {
        regTree(x.data(), y.data(), varCount, sampleCount, left.data(), right.data(),
                splitValue.data(), leafValue.data(), state.data(), capacity, &nodeCount, nodeSize,
                varsPerSplit, splitVar.data(), catCount.data(), rss.data(), inTree.data());
    }
    // Runs the training samples down the tree, so grow must have come first: until then nodeCount
    // is 0. The node numbers handed back through nodes are 1-based; subtract 1 to index state or
    // leafValue.
    DblVec predict(IntVec *nodes = nullptr) {
        DblVec p(sampleCount);
        IntVec n(sampleCount);
        predictRegTree(x.data(), sampleCount, varCount, left.data(), right.data(), state.data(),
                       p.data(), splitValue.data(), leafValue.data(), splitVar.data(), nodeCount,
                       catCount.data(), 32, n.data());
        if (nodes) *nodes = n;
        return p;
    }
};

TEST(RegTree, NodesWithoutUsefulSplitsStillDraw) {
    RegGrower constant(2, {1, 5, 1, 5, 1, 5}, {1, 2, 3}, {1, 1}, 7);
    // One uniform is spent per candidate variable, even when the candidate turns out to have a
    // single value. Skipping that draw would shift the stream for whatever is grown afterwards.
    EXPECT_EQ(drawsMadeBy(4, [&] { constant.grow(2, 1); }), 2);   // root tried, both constant
    EXPECT_EQ(constant.nodeCount, 1);
    EXPECT_EQ(constant.state[0], -1);
    EXPECT_EQ(constant.leafValue[0], 2.0);

    // Here the predictor varies but the response does not, so no split lowers the squared error.
    // The root stays a leaf after the one draw for its one candidate.
    RegGrower equal(1, {1, 2, 3}, {4, 4, 4}, {1}, 7);
    EXPECT_EQ(drawsMadeBy(4, [&] { equal.grow(1, 1); }), 1);
    EXPECT_EQ(equal.nodeCount, 1);

    RegGrower single(1, {1}, {4}, {1}, 7);
    EXPECT_EQ(drawsMadeBy(4, [&] { single.grow(1, 5); }), 1);   // the root is always tried
    EXPECT_EQ(single.nodeCount, 1);
}

// A split adds two children, so a table needs room for three nodes before the root can be divided.
// With less room the search is not entered at all: no draws are made and the root gets the overall
// mean, (1 + 2 + 3 + 4) / 4 = 2.5.
TEST(RegTree, CapacityTwoOrLessGivesTheRootAlone) {
    RegGrower tree(1, {1, 2, 3, 4}, {1, 2, 3, 4}, {1}, 2);
    EXPECT_EQ(drawsMadeBy(4, [&] { tree.grow(1, 1); }), 0);
    EXPECT_EQ(tree.nodeCount, 1);
    EXPECT_EQ(tree.state[0], -1);
    EXPECT_EQ(tree.leafValue[0], 2.5);
}

TEST(RegTree, FullTableLeavesOpenNodesTerminalWithTheirMeans) {
    // With a node size of 1 both children could be split further, but the root and its children
    // already fill the three slots. They must still be closed as leaves with a state of -1 and a
    // mean, or prediction would find unfinished nodes.
    RegGrower tree(1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 15, 16, 17, 18}, {1}, 3);
    rngBegin(3);
    tree.grow(1, 1);
    rngEnd();
    EXPECT_EQ(tree.nodeCount, 3);
    EXPECT_EQ(tree.state, (IntVec{-3, -1, -1}));
    // The largest gap in the response lies between samples 4 and 5, and the threshold is the
    // midpoint of their x values, (4 + 5) / 2. The child means follow: 10 / 4 = 2.5 and 66 / 4 =
    // 16.5.
    EXPECT_EQ(tree.splitValue[0], 4.5);
    EXPECT_EQ(tree.leafValue[1], 2.5);
    EXPECT_EQ(tree.leafValue[2], 16.5);
    EXPECT_EQ((IntVec{tree.left[0], tree.right[0]}), (IntVec{2, 3}));
}

TEST(RegTree, TiesGoToTheFirstPositionAndTheEarlierVariable) {
    // responses 0 0 1 1 2 2: splits after 2 and 4 tie; the first wins
    RegGrower tree(1, {1, 2, 3, 4, 5, 6}, {0, 0, 5, 5, 10, 10}, {1}, 3);
    rngBegin(1);
    tree.grow(1, 1);
    rngEnd();
    // Comparing sum²/count over both sides: after two samples 0/2 + 30²/4 = 225, after four 10²/4
    // + 20²/2 = 225, after three about 216.7. A later position must be strictly better to replace
    // an earlier one, so the threshold is (2 + 3) / 2.
    EXPECT_EQ(tree.splitValue[0], 2.5);

    // Both columns hold 1, 2, 3, 4, so their best splits are equal. "Earlier" means earlier in the
    // random order of candidates, not the lower column number, which is why several seeds are
    // tried.
    for (int seed = 1; seed <= 5; ++seed) {
        RegGrower twins(2, {1, 1, 2, 2, 3, 3, 4, 4}, {0, 0, 1, 1}, {1, 1}, 3);
        // Repeats the grower's first draw from the same seed: a uniform of 0.3 gives 1 + 0 =
        // variable 1, and 0.7 gives 1 + 1 = variable 2.
        const int firstDrawn = 1 + static_cast<int>(uniformsAfter(seed, 1)[0] * 2);
        rngBegin(seed);
        twins.grow(2, 1);
        rngEnd();
        EXPECT_EQ(twins.splitVar[0], firstDrawn);
    }
}

TEST(RegTree, RepeatedCasesCountOncePerDraw) {
    // case values 1, 1, 2: the duplicated first case weighs twice in the left mean
    RegGrower tree(1, {1, 1, 2}, {3, 3, 9}, {1}, 3);
    rngBegin(1);
    tree.grow(1, 1);
    rngEnd();
    // The root mean is (3 + 3 + 9) / 3 = 5. Counting the repeated case once would give 6.
    EXPECT_EQ(tree.leafValue[0], 5.0);
    EXPECT_EQ(tree.leafValue[1], 3.0);
    EXPECT_EQ(tree.leafValue[2], 9.0);
}

// Checks growing and prediction against each other without fixing a particular tree: whatever
// splits are chosen, a sample's prediction must equal the mean response of the samples that end in
// the same leaf.
TEST(RegTree, EveryTrainingCaseLandsInALeafHoldingItsCasesMean) {
    const int n = 40;
    DblVec x(2 * n), y(n);
    rngBegin(77);
    for (int i = 0; i < n; ++i) {
        x[2 * i] = std::floor(nextUniform() * 50);
        // Truncation gives 0 to 5 and the added 1 moves it to 1 to 6, the range that the category
        // count of 6 below requires. Category codes start at 1 because code c uses bit c - 1 of a
        // split's set.
        x[2 * i + 1] = 1 + static_cast<int>(nextUniform() * 6);
        // Quarters are exact in binary, so sums of these responses carry no rounding error.
        y[i] = std::floor(nextUniform() * 100) / 4;
    }
    rngEnd();
    // A binary tree whose leaves each hold at least one of n samples has at most 2n - 1 nodes, so
    // 2n + 1 slots cannot run out and no leaf is forced by a full table.
    RegGrower tree(2, x, y, {1, 6}, 2 * n + 1);
    rngBegin(8);
    tree.grow(2, 3);
    rngEnd();
    IntVec nodes;
    const DblVec p = tree.predict(&nodes);
    for (int i = 0; i < n; ++i) {
        double mean = 0;
        int count = 0;
        // Builds the leaf mean as a running average over the samples with the same node number. It
        // rounds differently from one sum divided by a count, hence the comparison below that
        // tolerates a few units in the last place.
        for (int j = 0; j < n; ++j)
            if (nodes[j] == nodes[i]) mean = (mean * count + y[j]) / (count + 1), ++count;
        EXPECT_EQ(tree.state[nodes[i] - 1], -1);
        EXPECT_DOUBLE_EQ(p[i], mean);
    }
}

TEST(RegSplitSearch, NumericMidpointRoundingOntoTheUpperValue) {
    // These are 1 + 2^-52 and 1 + 2^-51, neighbouring doubles with nothing between them. Their sum
    // needs one bit too many, and rounding to even makes the computed midpoint equal to b.
    const double a = std::nextafter(1.0, 2.0), b = std::nextafter(a, 2.0);
    ASSERT_EQ((a + b) * 0.5, b);
    RegGrower tree(1, {a, b, a, b}, {0, 10, 0, 10}, {1}, 3);
    rngBegin(1);
    tree.grow(1, 1);
    rngEnd();
    // Samples equal to the threshold go left, so a threshold of b would send all four samples left
    // and leave the right child empty. Falling back to the lower value keeps the two groups apart.
    EXPECT_EQ(tree.splitValue[0], a);
    EXPECT_EQ(tree.predict(), (DblVec{0, 10, 0, 10}));
}

TEST(RegSplitSearch, CategoricalMidpointRoundingOntoTheLowerMean) {
    // category means 1 + 2^-51 and its successor: their midpoint rounds onto the lower mean
    const double a = 1.0 + std::ldexp(1.0, -51), b = std::nextafter(a, 2.0);
    // An assertion that stops the test, because the case below exists only if the midpoint really
    // rounds this way. Categories are divided by comparing their means with this point, so the
    // lower mean being equal to it must still count as left, or the left side would be empty.
    ASSERT_EQ((a + b) * 0.5, a);
    RegGrower tree(1, {1, 1, 2, 2, 2}, {a, a, b, b, b}, {2}, 3);
    rngBegin(1);
    tree.grow(1, 1);
    rngEnd();
    ASSERT_EQ(tree.nodeCount, 3);
    EXPECT_EQ(tree.splitValue[0], 1.0);   // bit set {category 1}
    EXPECT_EQ(tree.leafValue[1], a);
    EXPECT_EQ(tree.leafValue[2], b);
    EXPECT_EQ(tree.predict(), (DblVec{a, a, b, b, b}));
}

TEST(RegSplitSearch, AbsentCategoryGoesLeftWhenThePointIsPositive) {
    // The means are 2 for category 1 and 8 for category 3, which puts the dividing point at 5. The
    // absent category 2 has mean 0, below 5, so its bit joins the left set: 1 + 2 = 3. A new
    // sample of category 2 would follow that side.
    RegGrower tree(1, {1, 3, 1, 3}, {2, 8, 2, 8}, {3}, 3);
    rngBegin(1);
    tree.grow(1, 1);
    rngEnd();
    EXPECT_EQ(tree.splitValue[0], 3.0);   // categories 1 and 2 (absent, mean 0) left
}

TEST(SimpleLinReg, LineThroughTheUsedCases) {
    // The first three points lie on y = 1 + 2x, with the intercept in coef[0] and the slope in
    // coef[1]. The fourth is far off the line, so a fit that ignored its use flag of 0 would miss
    // both.
    double x[] = {1, 2, 3, 100}, y[] = {3, 5, 7, -1}, coef[2], msr;
    int use[] = {1, 1, 1, 0};
    simpleLinReg(4, x, y, coef, &msr, use);
    EXPECT_DOUBLE_EQ(coef[1], 2.0);
    EXPECT_DOUBLE_EQ(coef[0], 1.0);
    EXPECT_NEAR(msr, 0.0, 1e-24);

    // With no usable case there is no mean to divide out, and the results are NaN, not 0. The same
    // holds for a sample count of 0, so callers can tell "no line" from a flat line.
    int none[] = {0, 0, 0, 0};
    simpleLinReg(4, x, y, coef, &msr, none);
    EXPECT_TRUE(std::isnan(coef[0]) && std::isnan(coef[1]) && std::isnan(msr));
    simpleLinReg(0, x, y, coef, &msr, none);
    EXPECT_TRUE(std::isnan(coef[0]) && std::isnan(msr));
}

#include <algorithm>
#include <cstring>
#include <random>

#include "frame/threads.h"
#include "genotypes/codes.h"
#include "regforest/regforest.h"

namespace {

// One tree on `threads` threads, with a workspace of its own.
void growOn(int threads, const RegTreeInput &in, const RegTreeSlots &out) {
    // The workspace is sized from the same input that is then grown, and for the same number of
    // threads as the pool; a workspace taken for smaller dimensions would not fit. The random
    // stream is left to the caller, who must have opened it.
    withThreads(threads, [&in, &out, threads](ThreadPool *pool) {
        RegGrowWorkspace *ws = takeGrowWorkspace(in.sampleCount, in.varCount, in.nodeCapacity,
                                                 in.varsPerSplit, threads, false);
        growRegressionTree(in, out, ws, pool);
        releaseGrowWorkspace(ws);
    });
}

// A PLINK .bed's SNP-major bytes (no header) for the first `count` code columns of `codes` (n
// bytes each, codes 0..2) as file samples row[i] (or i) of fileSamples, and the tables that
// read them back: PLINK's 00, 10, 11 as 2, 1, 0, and the missing code 01 as the SNP's imputed
// code (v % 3), which the samples of that code take now and then. The other file samples hold
// codes drawn at random.
struct FakeBed {
    // snp holds pointers into the heap block of bytes. Moving a FakeBed keeps them valid, since
    // the block moves with it, but a copy's pointers would still refer to the original's bytes.
    std::vector<unsigned char> bytes, table;
    std::vector<const unsigned char *> snp;
    // The result borrows the pointers, the tables and row, so this object and the row array must
    // outlive it.
    BedColumns columns(const int *row, int samples) const {
        return BedColumns{snp.data(), table.data(), row, static_cast<int>(snp.size()), samples};
    }
};

FakeBed fakeBed(const unsigned char *codes, int count, int n, const int *row, int fileSamples,
                std::mt19937 &gen) {
    FakeBed bed;
    // Four samples share a byte, rounded up: 7 file samples take (7 + 3) / 4 = 2 bytes.
    const std::size_t perSnp = (static_cast<std::size_t>(fileSamples) + 3) / 4;
    // Sized once for all SNPs, because the column pointers saved below would dangle if the vector
    // grew. The zeros matter too: samples are packed in with |=.
    bed.bytes.assign(perSnp * count, 0);
    std::uniform_int_distribution<int> any(0, 3), coin(0, 1);
    for (int v = 0; v < count; ++v) {
        const int imputed = v % 3;
        // Indexed by the two stored bits: 0 reads as 2, 1 as the imputed code, 2 as 1 and 3 as 0.
        // Each SNP adds four entries, so the table of SNP v starts at 4 * v.
        const unsigned char table[4] = {2, static_cast<unsigned char>(imputed), 1, 0};
        bed.table.insert(bed.table.end(), table, table + 4);
        unsigned char *column = bed.bytes.data() + perSnp * v;
        std::vector<int> plink(fileSamples);
        // Fills the whole file first; the samples of the view then overwrite their own places.
        // What remains is random, so a reader that picks the wrong file sample gets wrong codes.
        for (int r = 0; r < fileSamples; ++r) plink[r] = any(gen);
        for (int i = 0; i < n; ++i) {
            const int g = codes[static_cast<std::size_t>(v) * n + i];
            // The inverse of the table. For v = 1 the imputed code is 1, so a sample with code 1
            // is stored as 1 or as 2, by the coin, and both read back as 1.
            plink[row ? row[i] : i] = g == imputed && coin(gen) ? 1 : g == 2 ? 0 : g == 1 ? 2 : 3;
        }
        // The first sample of a byte takes its lowest bits: file sample 5 goes to byte 1, shifted
        // left by 2.
        for (int r = 0; r < fileSamples; ++r) column[r / 4] |= static_cast<unsigned char>(plink[r] << (2 * (r % 4)));
        bed.snp.push_back(column);
    }
    return bed;
}

}  // namespace

// The coded search (byte ranks, and candidates skipped when they provably cannot win), on
// one thread or several, grows the tree the search over the values grows, bit for bit: on
// duplicated SNP columns (exact ties between candidates), on responses with a large offset
// (sums that round), on a column of one value and on a numeric column with many values (whose
// nodes stay on one thread). The same with the codes the values (genotypes), the SNP columns
// read from a .bed through their tables, the view the file's samples in order or some of them
// shuffled.
TEST(GrowRegressionTree, CodedSearchGrowsTheSameTreeAsTheValues) {
    std::mt19937 gen(7);
    for (int trial = 0; trial < 12; ++trial) {
        const int n = 100 + 300 * trial, vars = 9;   // the largest nodes are searched on threads
        DblVec x(static_cast<std::size_t>(n) * vars), y(n);
        std::uniform_int_distribution<int> snp(0, 2);
        std::normal_distribution<double> noise(0.0, 1.0);
        for (int i = 0; i < n; ++i) {
            for (int v = 0; v < 5; ++v) x[i * vars + v] = snp(gen);
            x[i * vars + 5] = x[i * vars + 1];                  // a duplicate of column 1
            x[i * vars + 6] = 1.0;                              // one value
            x[i * vars + 7] = trial % 2 ? snp(gen) : noise(gen);   // many values, or few
            x[i * vars + 8] = snp(gen) - 1.0;                   // codes of -1, 0, 1
            const double offset = trial % 3 == 0 ? 1e4 : trial % 3 == 1 ? 0.0 : -1e6;
            y[i] = offset + x[i * vars + 1] + 0.5 * x[i * vars + 8] + noise(gen) * (trial % 2 ? 0.1 : 1.0);
        }
        IntVec catCount(vars, 1);
        std::vector<unsigned char> codes(static_cast<std::size_t>(n) * vars), counts(vars), numeric(vars, 1);
        codeColumns(x.data(), vars, n, 1, numeric.data(), codes.data(), n, counts.data());
        ASSERT_EQ(counts[7], trial % 2 ? 3 : 0);   // a many-valued column keeps the values
        ASSERT_EQ(counts[1], 3);
        const int capacity = 2 * n + 1;
        struct Tree {
            IntVec left, right, state, splitVar, inTree;
            DblVec splitValue, leafValue, decrease;
            int nodes = 0;
        };
        auto grow = [&](const PredictorLayout &layout, int threads, DblVec &matrix) {
            Tree t{IntVec(capacity), IntVec(capacity), IntVec(capacity), IntVec(capacity),
                   IntVec(vars), DblVec(capacity), DblVec(capacity), DblVec(vars)};
            DblVec response = y;
            rngBegin(100 + trial);
            growOn(threads,
                   RegTreeInput{&layout, matrix.data(), response.data(), catCount.data(), vars, n,
                                capacity, 2, 7},
                   RegTreeSlots{t.left.data(), t.right.data(), t.state.data(), t.splitVar.data(),
                                t.splitValue.data(), t.leafValue.data(), &t.nodes,
                                t.decrease.data(), t.inTree.data()});
            rngEnd();
            return t;
        };
        const PredictorLayout values{1, static_cast<std::size_t>(vars), nullptr};
        const Tree plain = grow(values, 1, x);
        const PredictorLayout codedLayout{1, static_cast<std::size_t>(vars), nullptr,
                                          codes.data(), counts.data(),
                                          static_cast<std::size_t>(n)};
        // the same codes sample-major: the first round of a node's search by rows
        std::vector<unsigned char> rows(codes.size());
        for (int i = 0; i < n; ++i)
            for (int v = 0; v < vars; ++v)
                rows[static_cast<std::size_t>(i) * vars + v] = counts[v] ? codes[static_cast<std::size_t>(v) * n + i] : 0;
        PredictorLayout rowLayout = codedLayout;
        rowLayout.rowCodes = rows.data();
        rowLayout.rowStride = static_cast<std::size_t>(vars);
        // the codes as the values (the matrix read only for a column not coded): columns 0..5
        // (three codes or one) from a .bed, the others from their bytes
        DblVec ranked = x;
        for (int i = 0; i < n; ++i)
            for (int v = 0; v < vars; ++v)
                if (counts[v]) ranked[static_cast<std::size_t>(i) * vars + v] = codes[static_cast<std::size_t>(v) * n + i];
        const Tree plainRanked = grow(values, 1, ranked);
        std::vector<int> row(n);
        for (int i = 0; i < n; ++i) row[i] = i + 3;
        std::shuffle(row.begin(), row.end(), gen);
        const FakeBed inOrder = fakeBed(codes.data(), 6, n, nullptr, n, gen);
        const FakeBed shuffled = fakeBed(codes.data(), 6, n, row.data(), n + 7, gen);
        const BedColumns bedColumns[] = {inOrder.columns(nullptr, n), shuffled.columns(row.data(), n)};
        const unsigned char *others = codes.data() + static_cast<std::size_t>(6) * n;
        const GenotypeSource bedSources[] = {packedSource(bedColumns[0], true, others, vars, nullptr, 0),
                                             packedSource(bedColumns[1], true, others, vars, nullptr, 0)};
        PredictorLayout bedLayouts[4];
        for (int b = 0; b < 4; ++b) {
            bedLayouts[b] = b % 2 ? rowLayout : codedLayout;
            bedLayouts[b].ranks = nullptr;
            bedLayouts[b].genotypes = &bedSources[b / 2];
        }
        const PredictorLayout *layouts[] = {&codedLayout, &rowLayout, bedLayouts, bedLayouts + 1,
                                            bedLayouts + 2, bedLayouts + 3};
        ASSERT_GT(plain.nodes, 3);
        // one thread, and several (the coded candidates of big nodes searched in parallel)
        for (const int threads : {1, 2, 5})
            for (std::size_t l = 0; l < sizeof layouts / sizeof layouts[0]; ++l) {
                const bool genotypes = layouts[l]->genotypes != nullptr;
                const Tree &want = genotypes ? plainRanked : plain;
                const Tree coded = grow(*layouts[l], threads, genotypes ? ranked : x);
                EXPECT_EQ(coded.nodes, want.nodes) << threads << " threads, layout " << l;
                EXPECT_EQ(coded.splitVar, want.splitVar);
                EXPECT_EQ(coded.state, want.state);
                EXPECT_EQ(coded.left, want.left);
                EXPECT_EQ(0, std::memcmp(coded.splitValue.data(), want.splitValue.data(), sizeof(double) * capacity));
                EXPECT_EQ(0, std::memcmp(coded.leafValue.data(), want.leafValue.data(), sizeof(double) * capacity));
                EXPECT_EQ(0, std::memcmp(coded.decrease.data(), want.decrease.data(), sizeof(double) * vars));
            }
    }
}

// Genotype codes taken as the values grow the tree the doubles grow (no predictor matrix is
// read), and the samples run down it alike from every kind of source, on one thread or
// several, with one variable's column replaced as permutation importance replaces it.
TEST(PredictRegTree, GenotypeCodesAndThreadsRunTheSameSamples) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> snp(0, 2);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int n = 1500, vars = 6, capacity = 2 * n + 1;
    DblVec x(static_cast<std::size_t>(n) * vars), y(n);
    std::vector<unsigned char> codes(x.size()), replacement(n);
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < vars; ++v) {
            const int g = v == 3 ? 2 * (snp(gen) == 2) : snp(gen);   // codes 0 and 2 only
            x[static_cast<std::size_t>(i) * vars + v] = g;
            codes[static_cast<std::size_t>(v) * n + i] = static_cast<unsigned char>(g);
        }
        y[i] = x[static_cast<std::size_t>(i) * vars] - x[static_cast<std::size_t>(i) * vars + 3] + noise(gen);
        replacement[i] = static_cast<unsigned char>(snp(gen));
    }
    IntVec catCount(vars, 1);
    std::vector<unsigned char> counts(vars, 3);
    struct Tree {
        IntVec left, right, state, splitVar, inTree;
        DblVec splitValue, leafValue, decrease;
        int nodes = 0;
    };
    auto grow = [&](const PredictorLayout &layout, double *matrix) {
        Tree t{IntVec(capacity), IntVec(capacity), IntVec(capacity), IntVec(capacity),
               IntVec(vars), DblVec(capacity), DblVec(capacity), DblVec(vars)};
        DblVec response = y;
        rngBegin(5);
        growOn(3,
               RegTreeInput{&layout, matrix, response.data(), catCount.data(), vars, n, capacity,
                            1, 3},
               RegTreeSlots{t.left.data(), t.right.data(), t.state.data(), t.splitVar.data(),
                            t.splitValue.data(), t.leafValue.data(), &t.nodes, t.decrease.data(),
                            t.inTree.data()});
        rngEnd();
        return t;
    };
    Tree plain = grow(PredictorLayout{1, static_cast<std::size_t>(vars), nullptr}, x.data());
    const GenotypeSource byteCodes = byteSource(codes.data(), vars, nullptr, 0, n);
    PredictorLayout coded{1, static_cast<std::size_t>(vars), nullptr};
    coded.codeCount = counts.data();
    coded.genotypes = &byteCodes;
    const Tree fromCodes = grow(coded, nullptr);
    ASSERT_GT(plain.nodes, 100);
    EXPECT_EQ(fromCodes.nodes, plain.nodes);
    EXPECT_EQ(fromCodes.splitVar, plain.splitVar);
    EXPECT_EQ(0, std::memcmp(fromCodes.splitValue.data(), plain.splitValue.data(), sizeof(double) * capacity));
    EXPECT_EQ(0, std::memcmp(fromCodes.decrease.data(), plain.decrease.data(), sizeof(double) * vars));

    auto run = [&](int threads, const GenotypeSource &samples) {
        std::pair<DblVec, IntVec> out{DblVec(n), IntVec(n)};
        withThreads(threads, [&](ThreadPool *pool) {
            predictRegTreeThreaded(pool, RegSamples{samples},
                                   RegTreeView{plain.left.data(), plain.right.data(),
                                               plain.state.data(), plain.splitVar.data(),
                                               plain.splitValue.data(), plain.leafValue.data(),
                                               plain.nodes, catCount.data(), 1},
                                   out.first.data(), out.second.data());
        });
        return out;
    };
    // every kind of source: the doubles, the byte codes, and the first four variables packed
    // four codes a byte (prepared codes in sample order; a .bed's PLINK codes through their
    // tables, the samples a view's shuffled rows), the others from their byte columns
    const int packedVars = 4;
    const std::size_t perSnp = (static_cast<std::size_t>(n) + 3) / 4;
    std::vector<unsigned char> packed(perSnp * packedVars);
    std::vector<const unsigned char *> packedSnp;
    for (int v = 0; v < packedVars; ++v) {
        ASSERT_TRUE(packCodes(codes.data() + static_cast<std::size_t>(v) * n, n,
                              packed.data() + perSnp * v));
        packedSnp.push_back(packed.data() + perSnp * v);
    }
    const BedColumns prepared{packedSnp.data(), nullptr, nullptr, packedVars, n};
    std::vector<int> row(n);
    for (int i = 0; i < n; ++i) row[i] = 2 * i + 1;
    std::shuffle(row.begin(), row.end(), gen);
    const FakeBed file = fakeBed(codes.data(), packedVars, n, row.data(), 2 * n + 3, gen);
    const BedColumns bed = file.columns(row.data(), n);
    const unsigned char *others = codes.data() + static_cast<std::size_t>(packedVars) * n;
    const GenotypeSource sources[] = {doubleSource(x.data(), vars, nullptr, 0, n),
                                      byteSource(codes.data(), vars, nullptr, 0, n),
                                      packedSource(prepared, false, others, vars, nullptr, 0),
                                      packedSource(bed, true, others, vars, nullptr, 0)};
    const auto reference = run(1, sources[0]);
    for (const GenotypeSource &source : sources)
        for (const int threads : {1, 4})
            EXPECT_EQ(run(threads, source), reference)
                << "kind " << static_cast<int>(source.kind) << ", " << threads << " threads";
    // a packed variable and a byte one replaced, as permutation importance replaces them
    for (const int v : {2, 5}) {
        DblVec swapped = x;
        for (int i = 0; i < n; ++i) swapped[static_cast<std::size_t>(i) * vars + v] = replacement[i];
        const auto permuted = run(1, doubleSource(swapped.data(), vars, nullptr, 0, n));
        EXPECT_NE(permuted.second, reference.second);
        for (std::size_t k = 1; k < sizeof sources / sizeof sources[0]; ++k) {
            GenotypeSource replaced = sources[k];
            replaced.replacedVar = v;
            replaced.replacement = replacement.data();
            EXPECT_EQ(run(4, replaced), permuted) << "kind " << k << ", variable " << v;
        }
    }
}

TEST(RegProgress, TheLineAndTheTimeOfLongRuns) {
    const double test[] = {0.5, 12.25};
    // Text still buffered from earlier output would otherwise end up in the capture. The flush
    // before reading is needed for the same buffer, to push the four lines out.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    printRegProgressLine(10, 1.339, 86.1, nullptr, -1.0, 30);   // the .C() entry: no time
    printRegProgressLine(20, 1.093, 70.28, test, 1.9, 30);      // short so far: no time
    // 12 s for 10 of 100 trees is 1.2 s a tree, so the 90 remaining need 108 s, printed as 1 min
    // 48 s.
    printRegProgressLine(10, 1.339, 86.1, nullptr, 12.0, 100);
    // 4000 s is 1 h 6 min 40 s; the seconds are dropped at this length. All trees are done, so no
    // remaining time is printed.
    printRegProgressLine(100, 1.0, 50.0, test, 4000.0, 100);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  10 |    1.339    86.10 |\n"
              "  20 |    1.093    70.28 |      0.5    12.25 |\n"
              "  10 |    1.339    86.10 |  12 s, about 1 min 48 s left\n"
              " 100 |        1    50.00 |      0.5    12.25 |  1 h 06 min\n");
}

namespace {

// The arrays of one regRF call on n samples and p genotype variables, trees trees kept with
// their in-bag counts, and its record.
struct RegCall {
    // capacity is the number of node slots of one tree. The node arrays hold trees blocks of that
    // size one after another.
    int n, p, trees, capacity;
    IntVec dims, draws, nodeSize, nodeCapacity, ntree, tries, importanceOptions, catCount,
        maxCategories, trace, proximity, oobOnly, bias, nodeCount, nodeState, left, right,
        splitVar, keep, replace, hasTest, testCount, testLabelled, oobTimes, inBag;
    DblVec response, oobPrediction, importance, casewise, importanceSE, proximities, leafValue,
        splitValue, oobMse, spare, testResponse, testPrediction, testProximity, testMse, biasCoef;

    // Braces and parentheses differ here: nodeSize{3} is one element of value 3, while
    // nodeCount(trees) is trees zeros. The braces read n and capacity, which works because those
    // members are declared first. Switched-off features, such as proximity and the test set, get
    // one-element arrays so that their pointers are valid.
    RegCall(const DblVec &y, int p, int trees, bool importance, bool shadows)
        : n(static_cast<int>(y.size())), p(p), trees(trees), capacity(2 * n + 1),
          dims{n, p}, draws{n}, nodeSize{3}, nodeCapacity{capacity}, ntree{trees},
          tries{shadows ? 5 : 3}, importanceOptions{importance, importance, 1}, catCount(p, 1),
          maxCategories{1}, trace{0}, proximity{0}, oobOnly{0}, bias{0}, nodeCount(trees),
          nodeState(capacity * trees), left(capacity * trees), right(capacity * trees),
          splitVar(capacity * trees), keep{1, 1}, replace{1}, hasTest{0}, testCount{0},
          testLabelled{0}, oobTimes(n), inBag(n * trees), response(y), oobPrediction(n),
          importance(2 * p), casewise(importance ? p * n : 1), importanceSE(p), proximities(1),
          leafValue(capacity * trees), splitValue(capacity * trees), oobMse(trees), spare(1),
          testResponse(1), testPrediction(1), testProximity(1), testMse(trees), biasCoef(2) {}

    // The pointers borrow from this object's vectors, so it must outlive the call that uses them,
    // and a copy of it would need an args() of its own. Results appear in the vectors directly.
    RegRFArgs args() {
        RegRFArgs a{};
        // There is no matrix of doubles in these tests; the predictors come through the codes and
        // the .bed columns of RegRFRun.
        a.predictorMatrix = nullptr;
        a.response = response.data();
        a.regDims = dims.data();
        a.sampleDraws = draws.data();
        a.nodeSizeLimit = nodeSize.data();
        a.nodeCapacity = nodeCapacity.data();
        a.ntree = ntree.data();
        a.varsPerSplit = tries.data();
        a.importanceOptions = importanceOptions.data();
        a.catCount = catCount.data();
        a.maxCategories = maxCategories.data();
        a.traceInterval = trace.data();
        a.withProximity = proximity.data();
        a.oobOnlyProximity = oobOnly.data();
        a.biasCorrectionOn = bias.data();
        a.oobPrediction = oobPrediction.data();
        a.importance = importance.data();
        a.casewiseImportance = casewise.data();
        a.importanceSE = importanceSE.data();
        a.proximity = proximities.data();
        a.nodeCount = nodeCount.data();
        a.nodeState = nodeState.data();
        a.leftChild = left.data();
        a.rightChild = right.data();
        a.leafValue = leafValue.data();
        a.splitVar = splitVar.data();
        a.splitValue = splitValue.data();
        a.oobMse = oobMse.data();
        a.keepOptions = keep.data();
        a.withReplacement = replace.data();
        a.hasTestSet = hasTest.data();
        a.testPredictorMatrix = spare.data();
        a.testCount = testCount.data();
        a.testResponse = testResponse.data();
        a.testLabelled = testLabelled.data();
        a.testPrediction = testPrediction.data();
        a.testProximity = testProximity.data();
        a.testSetMse = testMse.data();
        a.biasCoef = biasCoef.data();
        a.oobTimes = oobTimes.data();
        a.inBagRecord = inBag.data();
        return a;
    }
};

bool sameBits(const DblVec &a, const DblVec &b) {
    // The size test comes first so that memcmp does not read past the shorter vector. Unlike ==,
    // equal NaN bits count as equal.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

// A forest grown with its SNPs read from a .bed through their tables (the view's samples some
// of the file's, shuffled; two more variables from byte columns, as the X-linked counts) is
// the forest of the same codes in R's raw matrix, bit for bit, with the random state after:
// with permutation importance (all out-of-bag samples permuted, or only those moved, with
// held-out samples), with shadows, on one thread and on three.
TEST(RegRF, ForestFromABedIsTheForestFromRawCodes) {
    std::mt19937 gen(23);
    std::uniform_int_distribution<int> snp(0, 2);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int n = 700, snps = 10, others = 2, p = snps + others;
    std::vector<unsigned char> codes(static_cast<std::size_t>(n) * p);
    DblVec y(n);
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < p; ++v) codes[static_cast<std::size_t>(v) * n + i] = static_cast<unsigned char>(snp(gen));
        y[i] = codes[i] + 0.7 * codes[static_cast<std::size_t>(4) * n + i] -
               0.5 * codes[static_cast<std::size_t>(snps) * n + i] + noise(gen);
    }
    std::vector<int> row(n), heldOut(n);
    for (int i = 0; i < n; ++i) row[i] = 2 * i + 1;
    std::shuffle(row.begin(), row.end(), gen);
    for (int i = 0; i < n; ++i) heldOut[i] = i % 5 == 0;
    const FakeBed file = fakeBed(codes.data(), snps, n, row.data(), 2 * n + 3, gen);
    const BedColumns bed = file.columns(row.data(), n);
    const unsigned char *counts = codes.data() + static_cast<std::size_t>(snps) * n;

    struct Case {
        const char *name;
        bool importance, held, shadows;
    };
    const Case cases[] = {{"importance", true, false, false},
                          {"moved draws, held out", true, true, false},
                          {"shadows", false, false, true}};
    for (const Case &c : cases)
        for (const int threads : {1, 3}) {
            auto grow = [&](bool fromBed) {
                RegCall call(y, p, 6, c.importance, c.shadows);
                RegRFRun run;
                run.threadCount = threads;
                run.source = fromBed ? packedSource(bed, true, counts, p, nullptr, 0)
                                     : byteSource(codes.data(), p, nullptr, 0, n);
                run.heldOut = c.held ? heldOut.data() : nullptr;
                run.movedDraws = c.held;
                run.inBagCounts = true;
                run.shadows = c.shadows;
                rngBegin(31);
                regRFThreaded(call.args(), run);
                const double next = nextUniform();
                rngEnd();
                return std::make_pair(call, next);
            };
            const auto raw = grow(false), mapped = grow(true);
            const RegCall &a = raw.first, &b = mapped.first;
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            EXPECT_EQ(raw.second, mapped.second);
            EXPECT_EQ(a.nodeCount, b.nodeCount);
            EXPECT_EQ(a.splitVar, b.splitVar);
            EXPECT_EQ(a.left, b.left);
            EXPECT_EQ(a.inBag, b.inBag);
            EXPECT_EQ(a.oobTimes, b.oobTimes);
            EXPECT_TRUE(sameBits(a.splitValue, b.splitValue));
            EXPECT_TRUE(sameBits(a.leafValue, b.leafValue));
            EXPECT_TRUE(sameBits(a.oobPrediction, b.oobPrediction));
            EXPECT_TRUE(sameBits(a.oobMse, b.oobMse));
            EXPECT_TRUE(sameBits(a.importance, b.importance));
            EXPECT_TRUE(sameBits(a.importanceSE, b.importanceSE));
            EXPECT_TRUE(sameBits(a.casewise, b.casewise));
            // the importance measured something: permutations moved the error
            if (c.importance) {
                EXPECT_GT(b.importance[0], 0.0);
            }
        }
}
