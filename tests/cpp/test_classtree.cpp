// The classification grower: presorted index, category search, split search and tree growing.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "classtree/classtree.h"
#include "embedded_r.h"
#include "quorvel.h"

using IntVec = std::vector<int>;
using DblVec = std::vector<double>;

TEST(MakeA, SortsNumericRowsAndRanksTies) {
    DblVec x = {0.5, 2.0, 0.5, 1.0, 2.0};
    int numeric[] = {1};
    IntVec sortIndex(5), tieRank(5);
    makeA(x.data(), 1, 5, numeric, sortIndex.data(), tieRank.data());
    EXPECT_EQ(tieRank, (IntVec{1, 3, 1, 2, 3}));
    EXPECT_TRUE((sortIndex[0] == 1 && sortIndex[1] == 3) || (sortIndex[0] == 3 && sortIndex[1] == 1));
    EXPECT_EQ(sortIndex[2], 4);
    EXPECT_TRUE((sortIndex[3] == 2 && sortIndex[4] == 5) || (sortIndex[3] == 5 && sortIndex[4] == 2));

    // A constant variable gets a single rank, which leaves no boundary between ranks where a split
    // could fall.
    DblVec flat = {3, 3, 3};
    IntVec s3(3), r3(3);
    makeA(flat.data(), 1, 3, numeric, s3.data(), r3.data());
    EXPECT_EQ(r3, (IntVec{1, 1, 1}));
}

TEST(MakeA, CategoricalRowsHoldTruncatedCodesInCaseOrder) {
    DblVec x = {2.9, 1.0, 3.0};
    // A category count above 1 marks the variable as categorical. Its row then holds codes in case
    // order instead of sorted case numbers, with 2.9 cut to 2, and its ranks are not written, as
    // the -7 filler shows.
    int categorical[] = {3};
    IntVec sortIndex(3), tieRank(3, -7);
    makeA(x.data(), 1, 3, categorical, sortIndex.data(), tieRank.data());
    EXPECT_EQ(sortIndex, (IntVec{2, 1, 3}));
    EXPECT_EQ(tieRank, IntVec(3, -7));
}

TEST(ModA, CompactsNumericRowsToTheInBagCases) {
    IntVec row = {4, 2, 5, 1, 3};
    // Cases 1, 3 and 5 are in the bag. The row keeps its sorted order while cases 4 and 2 drop
    // out, giving 5, 1, 3; the last two slots still hold their old entries, so only the first
    // inBagCount slots count afterwards. A case drawn twice, like case 3, appears once.
    int inBag[] = {1, 0, 2, 0, 1};
    int numeric[] = {1};
    int inBagCount = 0;
    IntVec nodeCases(5, 0);
    modA(row.data(), &inBagCount, 5, 1, numeric, 2, nodeCases.data(), inBag);
    EXPECT_EQ(inBagCount, 3);
    EXPECT_EQ(row, (IntVec{5, 1, 3, 1, 3}));
    EXPECT_EQ(IntVec(nodeCases.begin(), nodeCases.begin() + 3), (IntVec{1, 3, 5}));

    IntVec untouched(5, -1), row2 = {4, 2, 5, 1, 3};
    int all[] = {1, 1, 1, 1, 1};
    // With every case in the bag the row stays as it was and the count from the previous call is
    // replaced by 5. The largest category count is 1 here, and nodeCases is then not filled.
    modA(row2.data(), &inBagCount, 5, 1, numeric, 1, untouched.data(), all);
    EXPECT_EQ(inBagCount, 5);
    EXPECT_EQ(row2, (IntVec{4, 2, 5, 1, 3}));
    EXPECT_EQ(untouched, IntVec(5, -1));
}

// Node 1 splits between case 1 with value 1.0 and case 2 with value 2.0, giving 1.5. Node 2 is
// categorical, so its low entry 5 is the bit set itself and is copied as a number. Node 3 is
// terminal and keeps the 42 it held.
TEST(Xtranslate, MidpointThresholdsAndBitSets) {
    DblVec x = {1.0, 7.0, 2.0, 3.0};   // two variables, two cases
    int splitVar[] = {1, 2, 1}, low[] = {1, 5, 1}, high[] = {2, 0, 2}, state[] = {1, 1, -1};
    int catCount[] = {1, 4};
    DblVec value = {0, 0, 42};
    Xtranslate(x.data(), 2, 3, 2, splitVar, low, high, value.data(), state, catCount, 3);
    EXPECT_EQ(value, (DblVec{1.5, 5.0, 42}));
}

TEST(Xtranslate, MidpointRoundingOntoTheUpperValueStoresTheLowerOne) {
    // a and b are neighbouring doubles, so their midpoint cannot be represented and rounds to b.
    // Prediction sends x <= value to the left, so a threshold of b would put b's cases on the
    // wrong side; storing a keeps the two apart.
    const double a = std::nextafter(1.0, 2.0), b = std::nextafter(a, 2.0);
    ASSERT_EQ((a + b) * 0.5, b);   // the plain midpoint would send b's cases left
    DblVec x = {a, b};
    int splitVar[] = {1}, low[] = {1}, high[] = {2}, state[] = {1}, numeric[] = {1};
    double value = 0;
    Xtranslate(x.data(), 1, 1, 2, splitVar, low, high, &value, state, numeric, 1);
    EXPECT_EQ(value, a);
    EXPECT_TRUE(a <= value && !(b <= value));

    // a midpoint strictly between the values is kept
    DblVec y = {1.0, 1.0 + 4 * std::ldexp(1.0, -52)};
    // Here the midpoint is 1 + 2 * 2^-52, which a double holds exactly and which lies below the
    // upper value, so no fallback is needed.
    Xtranslate(y.data(), 1, 1, 2, splitVar, low, high, &value, state, numeric, 1);
    EXPECT_EQ(value, (y[0] + y[1]) * 0.5);
}

TEST(Constants, SinglePrecisionWidened) {
    // The expected digits are the single-precision values of -1e25, 1e-5 and 1/3 converted to
    // double. Writing the constants as double literals would shift them slightly and could change
    // which splits are accepted.
    EXPECT_EQ(kNoCriterion, -9.999999562023526e+24);
    EXPECT_EQ(kMinSideWeight, 9.999999747378752e-06);
    EXPECT_EQ(tieAcceptance(3), static_cast<double>(1.0f / 3.0f));
}

// One node over all cases of a small problem, ready for findbestsplit_.
struct Node {
    int varCount, sampleCount, classCount;
    DblVec x;
    IntVec catCount, labels, sortIndex, tieRank, nodeCases, pool;
    // catClassWeight has room for 32 categories of each class, whatever the variable's real number
    // of categories.
    DblVec weight, classWeight, catClassWeight, left, right;
    int bestVar = 0, bestSplit = 0, status = 0, maxCategories;
    double giniDecrease = 0;

    // Members are initialised in the order of their declaration, not of this list. x is declared
    // before the index vectors, so x.size() is already valid when they are sized, and sampleCount
    // reads classLabels before the vector is moved away.
    Node(int vars, int classes, DblVec values, IntVec cats, IntVec classLabels, DblVec weights = {})
        : varCount(vars), sampleCount(static_cast<int>(classLabels.size())), classCount(classes),
          x(std::move(values)), catCount(std::move(cats)), labels(std::move(classLabels)),
          sortIndex(x.size()), tieRank(x.size()), nodeCases(sampleCount), pool(vars),
          weight(std::move(weights)), classWeight(classes), catClassWeight(classes * 32),
          left(classes), right(classes) {
        if (weight.empty()) weight.assign(sampleCount, 1.0);
        maxCategories = *std::max_element(catCount.begin(), catCount.end());
        makeA(x.data(), varCount, sampleCount, catCount.data(), sortIndex.data(), tieRank.data());
        std::iota(nodeCases.begin(), nodeCases.end(), 1);
        // Labels count from 1 and the vector from 0. The sums must be complete before search,
        // which takes them as the class weights of the whole node.
        for (int i = 0; i < sampleCount; ++i) classWeight[labels[i] - 1] += weight[i];
    }
    void search(int varsPerSplit) {
        // Positions count from 1 and end is inclusive, so the node covers all the cases. The
        // results stay in the members for the test to read.
        int start = 1, end = sampleCount;
        findbestsplit_(sortIndex.data(), tieRank.data(), labels.data(), &varCount, &sampleCount,
                       &classCount, catCount.data(), &maxCategories, &start, &end,
                       classWeight.data(), catClassWeight.data(), &bestVar, &giniDecrease,
                       &bestSplit, nodeCases.data(), &status, &varsPerSplit, weight.data(),
                       right.data(), left.data(), &varCount, pool.data());
    }
};

TEST(FindBestSplit, FourCaseNode) {
    // The criterion sums squared class weights over the side's weight. A cut after case 1 gives 1
    // + 5/3, after case 2 it gives 2 + 2 = 4, and after case 3 again 8/3. The first two are new
    // bests, hence two draws on top of the candidate's. The node itself has (4 + 4) / 4 = 2, so
    // the decrease is 4 - 2 = 2.
    Node node(1, 2, {1, 2, 3, 4}, {1}, {1, 1, 2, 2});
    EXPECT_EQ(drawsMadeBy(9, [&] { node.search(1); }), 3);   // candidate + one per new best
    EXPECT_EQ(node.status, 0);
    EXPECT_EQ(node.bestVar, 1);
    EXPECT_EQ(node.bestSplit, 2);
    EXPECT_EQ(node.giniDecrease, 2.0);
}

TEST(FindBestSplit, EqualValuesAreNeverSplitApart) {
    // Three cases share the value 1, so the one possible cut is after position 3, even though a
    // cut after position 1 would separate the classes perfectly.
    Node node(1, 2, {1, 1, 1, 2}, {1}, {1, 2, 2, 2});
    rngBegin(4);
    node.search(1);
    rngEnd();
    EXPECT_EQ(node.bestSplit, 3);

    // No cut exists between equal values: the candidate's draw is the only one and status -1
    // reports that no split was found.
    Node flat(1, 2, {5, 5, 5, 5}, {1}, {1, 2, 1, 2});
    EXPECT_EQ(drawsMadeBy(4, [&] { flat.search(1); }), 1);
    EXPECT_EQ(flat.status, -1);
}

TEST(FindBestSplit, SideWeightGuard) {
    // A side must weigh strictly more than this limit. The first node's left side equals it and is
    // refused; the double 1.0e-5 is slightly larger than the widened single-precision value and
    // passes.
    const double guard = 9.999999747378752e-06;
    Node refused(1, 2, {1, 2}, {1}, {1, 2}, {guard, 1.0});
    rngBegin(2);
    refused.search(1);
    rngEnd();
    EXPECT_EQ(refused.status, -1);

    Node accepted(1, 2, {1, 2}, {1}, {1, 2}, {1.0e-5, 1.0});
    rngBegin(2);
    accepted.search(1);
    rngEnd();
    EXPECT_EQ(accepted.status, 0);
}

TEST(FindBestSplit, EqualNumericSplitOfALaterVariableReplacesTheBest) {
    for (int seed = 1; seed <= 6; ++seed) {
        // Both variables hold the same values, so their best cuts tie. The variable searched
        // second takes over, and 3 - firstDrawn names it: if 1 was drawn first, 2 is expected.
        Node node(2, 2, {1, 1, 2, 2, 3, 3, 4, 4}, {1, 1}, {1, 1, 2, 2});
        const int firstDrawn = 1 + static_cast<int>(uniformsAfter(seed, 1)[0] * 2);
        rngBegin(seed);
        node.search(2);
        rngEnd();
        EXPECT_EQ(node.bestVar, 3 - firstDrawn) << "seed " << seed;
    }
}

TEST(FindBestSplit, EqualCategoricalGroupingDoesNotReplaceTheBest) {
    bool numericFirstSeen = false;
    for (int seed = 1; seed <= 8; ++seed) {
        // variable 1 numeric, variable 2 categorical with the same grouping
        Node node(2, 2, {1, 1, 1, 1, 2, 2, 2, 2}, {1, 2}, {1, 1, 2, 2});
        // Variable 1 must win in either order: searched second, it replaces the equal categorical
        // grouping; searched first, it is not replaced by it. The flag records that at least one
        // seed covers the second situation, without which the rule in the test's name would go
        // untested.
        numericFirstSeen |= static_cast<int>(uniformsAfter(seed, 1)[0] * 2) == 0;
        rngBegin(seed);
        node.search(2);
        rngEnd();
        EXPECT_EQ(node.bestVar, 1) << "seed " << seed;
    }
    EXPECT_TRUE(numericFirstSeen);
}

// A categorical variable with `levels` categories over two cases per category.
static Node categoricalNode(int levels, int classes) {
    DblVec x;
    IntVec labels;
    for (int c = 1; c <= levels; ++c)
        for (int k = 0; k < 2; ++k) {
            // The two cases of a category get neighbouring class numbers, so with two or more
            // classes no category is pure. For c = 1 and three classes the labels are 2 and 3.
            x.push_back(c);
            labels.push_back(1 + (c + k) % classes);
        }
    return Node(1, classes, x, {levels}, labels);
}

TEST(FindBestSplit, CategorySearchPathsAndTheirDraws) {
    // The number of draws reveals the path taken. Ten categories are searched exhaustively and
    // eleven with two classes are ordered by class share; neither path draws beyond the candidate.
    // Eleven categories with three classes use 512 random groupings with one draw per category,
    // 5632 draws plus the candidate's.
    Node exhaustive = categoricalNode(10, 3);
    EXPECT_EQ(drawsMadeBy(1, [&] { exhaustive.search(1); }), 1);
    Node sorted = categoricalNode(11, 2);
    EXPECT_EQ(drawsMadeBy(1, [&] { sorted.search(1); }), 1);
    Node random = categoricalNode(11, 3);
    EXPECT_EQ(drawsMadeBy(1, [&] { random.search(1); }), 1 + 11 * 512);
    EXPECT_EQ(random.status, 0);

    // The variable allows four categories but the node holds only category 3, so there is nothing
    // to separate and the search ends without a split.
    Node single(1, 2, {3, 3, 3}, {4}, {1, 2, 1});
    EXPECT_EQ(drawsMadeBy(1, [&] { single.search(1); }), 1);
    EXPECT_EQ(single.status, -1);
}

TEST(FindBestSplit, NoCandidatesNoDraws) {
    Node node(1, 2, {1, 2, 3, 4}, {1}, {1, 1, 2, 2});
    // With zero variables per split the search does not touch R's stream and reports status -1.
    EXPECT_EQ(drawsMadeBy(1, [&] { node.search(0); }), 0);
    EXPECT_EQ(node.status, -1);
}

TEST(CatmaxB, SharesOrderTheCategories) {
    // class-1 shares 0.1, 0.4, 0.9; the best cut lies between 0.4 and 0.9
    DblVec table = {1, 9, 4, 6, 9, 1};
    table.resize(2 * 32, 0.0);
    DblVec classWeight = {14, 16}, catWeight = {10, 10, 10};
    double nodeWeight = 30, bestCrit = kNoCriterion;
    int classes = 2, levels = 3, bestSplit = 0, improved = 0;
    // Cutting after the second category puts class sums 5 and 15 on the left and 9 and 1 on the
    // right: 250/20 + 82/10 = 20.7. Cutting after the first gives 82/10 + 218/20 = 19.1. The
    // winning set is categories 1 and 2, bits 1 + 2 = 3.
    catmaxb_(&nodeWeight, table.data(), classWeight.data(), &classes, &levels, &bestSplit,
             &bestCrit, &improved, catWeight.data());
    EXPECT_EQ(improved, 1);
    EXPECT_EQ(bestSplit, 3);
    EXPECT_DOUBLE_EQ(bestCrit, 250.0 / 20 + 82.0 / 10);
}

TEST(Catmax, TwoLevelsTryOneGroupingAndEqualCriteriaDoNotImprove) {
    DblVec table = {3, 0, 0, 2};
    table.resize(2 * 32, 0.0);
    DblVec classWeight = {3, 2};
    double nodeWeight = 5, bestCrit = kNoCriterion;
    int classes = 2, levels = 2, bestSplit = 0, improved = 0, maxCat = 2, limit = 10, subsets = 512;
    // Two categories allow one grouping: category 1 left, bit set 1. It scores 9/3 + 4/2 = 5.
    catmax_(&nodeWeight, table.data(), classWeight.data(), &classes, &levels, &bestSplit,
            &bestCrit, &improved, &maxCat, &limit, &subsets);
    EXPECT_EQ(improved, 1);
    EXPECT_EQ(bestSplit, 1);
    EXPECT_EQ(bestCrit, 5.0);
    // bestCrit is both input and output. It still holds 5 from the first call, and the same
    // grouping reaches 5 again without exceeding it, so improved goes back to 0.
    catmax_(&nodeWeight, table.data(), classWeight.data(), &classes, &levels, &bestSplit,
            &bestCrit, &improved, &maxCat, &limit, &subsets);
    EXPECT_EQ(improved, 0);
}

TEST(Movedata, ChildrenSegmentsStaySorted) {
    // variable 1 splits, variable 2 is reordered; six cases
    DblVec x = {1, 6, 2, 5, 3, 4, 4, 3, 5, 2, 6, 1};
    int catCount[] = {1, 1};
    IntVec sortIndex(12), tieRank(12), goesLeft(6), nodeCases(6), buffer(6);
    makeA(x.data(), 2, 6, catCount, sortIndex.data(), tieRank.data());
    // Entries of variable 1 lie two apart because the index stores the variables of one position
    // side by side. The copy is taken before movedata_ changes the index in place.
    const IntVec splitRow = {sortIndex[0], sortIndex[2], sortIndex[4], sortIndex[6], sortIndex[8], sortIndex[10]};
    // bestSplit is a position in variable 1's sorted row, so cases 1 to 3 go left and leftEnd
    // returns the last left position. nodeCases and goesLeft start as zeros and are filled by the
    // call.
    int vars = 2, samples = 6, start = 1, end = 6, bestVar = 1, bestSplit = 3, leftEnd = 0;
    movedata_(sortIndex.data(), buffer.data(), &vars, &samples, &start, &end, goesLeft.data(),
              nodeCases.data(), &bestVar, catCount, &bestSplit, &leftEnd);
    EXPECT_EQ(leftEnd, 3);
    for (int p = 0; p < 6; ++p) EXPECT_EQ(sortIndex[2 * p], splitRow[p]);
    EXPECT_EQ((IntVec{sortIndex[1], sortIndex[3], sortIndex[5]}), (IntVec{3, 2, 1}));
    EXPECT_EQ((IntVec{sortIndex[7], sortIndex[9], sortIndex[11]}), (IntVec{6, 5, 4}));
    EXPECT_EQ(nodeCases, (IntVec{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(goesLeft, (IntVec{1, 1, 1, 0, 0, 0}));
}

// Grows one tree on all cases with the grower's own scratch.
struct Grower {
    int varCount, sampleCount, classCount, nodeCapacity, maxCategories, nodeCount = 0;
    IntVec catCount, labels, sortIndex, tieRank, childMap, splitVar, low, high, state, span,
        first, buffer, goesLeft, nodeCases, varInTree, leafClass, pool;
    // x is declared after the index vectors, so the constructor sizes those from values, which has
    // not been moved into x yet. Moving x ahead of them would leave values.size() reading a
    // moved-from vector.
    DblVec x, gini, table, classWeight, catClassWeight, weight, left, right, splitValue;

    Grower(int vars, int classes, DblVec values, IntVec cats, IntVec classLabels, int capacity)
        : varCount(vars), sampleCount(static_cast<int>(classLabels.size())), classCount(classes),
          nodeCapacity(capacity), catCount(std::move(cats)), labels(std::move(classLabels)),
          sortIndex(values.size()), tieRank(values.size()), childMap(2 * capacity),
          splitVar(capacity), low(capacity), high(capacity), state(capacity), span(capacity),
          first(capacity), buffer(sampleCount), goesLeft(sampleCount), nodeCases(sampleCount),
          varInTree(vars), leafClass(capacity), pool(vars), x(std::move(values)), gini(vars),
          table(classes * capacity), classWeight(classes), catClassWeight(classes * 32),
          weight(sampleCount, 1.0), left(classes), right(classes), splitValue(capacity) {
        maxCategories = *std::max_element(catCount.begin(), catCount.end());
        makeA(x.data(), varCount, sampleCount, catCount.data(), sortIndex.data(), tieRank.data());
        std::iota(nodeCases.begin(), nodeCases.end(), 1);
        for (int i = 0; i < sampleCount; ++i) classWeight[labels[i] - 1] += 1.0;
    }
    void grow(int varsPerSplit, int nodeSize) {
        // The index, the class weights and the case list are working storage that the constructor
        // prepares for the root. Growing partitions them in place, so a Grower is meant for one
        // tree.
        buildtree_(sortIndex.data(), tieRank.data(), labels.data(), catCount.data(),
                   &maxCategories, &varCount, &sampleCount, &classCount, childMap.data(),
                   splitVar.data(), low.data(), high.data(), gini.data(), state.data(),
                   span.data(), first.data(), table.data(), classWeight.data(),
                   catClassWeight.data(), buffer.data(), &nodeCapacity, goesLeft.data(),
                   &nodeSize, nodeCases.data(), &varsPerSplit, varInTree.data(),
                   leafClass.data(), &nodeCount, weight.data(), right.data(), left.data(),
                   &varCount, &sampleCount, pool.data());
        // The grower records splits as neighbouring case numbers or bit sets. This turns them into
        // the thresholds that predictClassTree compares with, and must wait until nodeCount is
        // known.
        Xtranslate(x.data(), varCount, nodeCapacity, sampleCount, splitVar.data(), low.data(),
                   high.data(), splitValue.data(), state.data(), catCount.data(), nodeCount);
    }
};

TEST(Buildtree, TerminalClassesDrawnAmongTheLargestWeights) {
    // a constant variable: the root cannot split and its class is drawn
    Grower onlyTwo(1, 2, {1, 1, 1, 1, 1}, {1}, {2, 2, 2, 2, 2}, 3);
    // One draw picks the candidate variable. The rest fit a scan in class order that draws
    // whenever a weight reaches the largest so far, starting from zero: weights (0, 5) cost two
    // draws, while (5, 0) below cost one, since 0 falls short of 5.
    EXPECT_EQ(drawsMadeBy(6, [&] { onlyTwo.grow(1, 1); }), 1 + 2);   // weights (0, 5)
    EXPECT_EQ(onlyTwo.nodeCount, 1);
    EXPECT_EQ(onlyTwo.state[0], -1);
    EXPECT_EQ(onlyTwo.leafClass[0], 2);
    // A tree that never splits marks no variable as used and adds nothing to its Gini decrease.
    EXPECT_EQ(onlyTwo.varInTree[0], 0);
    EXPECT_EQ(onlyTwo.gini[0], 0.0);

    Grower onlyOne(1, 2, {1, 1, 1, 1, 1}, {1}, {1, 1, 1, 1, 1}, 3);
    EXPECT_EQ(drawsMadeBy(6, [&] { onlyOne.grow(1, 1); }), 1 + 1);   // weights (5, 0)
    EXPECT_EQ(onlyOne.leafClass[0], 1);

    // Slot 0 stays unused because classes count from 1. Both classes weigh 2, so over 40 seeds
    // each should be chosen well over five times; a rule that kept the first or last class would
    // fail.
    int counts[3] = {0, 0, 0};
    for (int seed = 1; seed <= 40; ++seed) {
        Grower tie(1, 2, {1, 1, 1, 1}, {1}, {1, 2, 1, 2}, 3);
        rngBegin(seed);
        tie.grow(1, 1);
        rngEnd();
        ++counts[tie.leafClass[0]];
    }
    EXPECT_GT(counts[1], 5);
    EXPECT_GT(counts[2], 5);
}

TEST(Buildtree, ChildrenOfTheRootAndTheCapacityLimit) {
    // The classes change between values 3 and 4, so the root splits at 3.5. Node 2 takes positions
    // 1 to 3 and node 3 positions 4 to 5. Both are pure and therefore terminal.
    Grower small(1, 2, {1, 2, 3, 4, 5}, {1}, {1, 1, 1, 2, 2}, 3);
    rngBegin(2);
    small.grow(1, 1);
    rngEnd();
    EXPECT_EQ(small.nodeCount, 3);
    EXPECT_EQ((IntVec{small.childMap[0], small.childMap[1]}), (IntVec{2, 3}));
    EXPECT_EQ((IntVec{small.first[1], small.span[1], small.first[2], small.span[2]}),
              (IntVec{1, 3, 4, 2}));
    EXPECT_EQ(small.state, (IntVec{1, -1, -1}));
    EXPECT_EQ(small.splitValue[0], 3.5);

    // an even capacity never writes past its slots: growth stops one split early
    Grower even(1, 2, {1, 2, 3, 4, 5, 6}, {1}, {1, 2, 1, 2, 1, 2}, 4);
    // A split adds two nodes. After the root's split three slots are in use, and another would
    // need five with only four available, so both children become terminal and the fourth slot
    // keeps state 0.
    rngBegin(2);
    even.grow(1, 1);
    rngEnd();
    EXPECT_EQ(even.nodeCount, 3);
    EXPECT_EQ(even.state[3], 0);
}

TEST(Buildtree, GrownToPurityEveryCaseLandsInALeafOfItsClass) {
    // 30 cases, three numeric variables and one categorical, three classes
    const int n = 30, vars = 4;
    // Values are stored sample by sample: variable v of case i is at v + vars * i.
    DblVec x(vars * n);
    IntVec labels(n);
    rngBegin(123);
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < 3; ++v) x[v + vars * i] = std::floor(nextUniform() * 1000) / 10;
        x[3 + vars * i] = 1 + static_cast<int>(nextUniform() * 5);
        labels[i] = 1 + static_cast<int>(nextUniform() * 3);
    }
    rngEnd();
    // A binary tree with at most n leaves has at most 2n - 1 nodes, here 59, so the 61 slots never
    // stop the growth.
    const int capacity = 2 * n + 1;
    Grower tree(vars, 3, x, {1, 1, 1, 5}, labels, capacity);
    rngBegin(5);
    // All variables are candidates at each node and the node size is 1, so growth goes on as long
    // as a node can still be split.
    tree.grow(vars, 1);
    rngEnd();

    ASSERT_GE(tree.nodeCount, 3);
    for (int k = 0; k < tree.nodeCount; ++k) {
        ASSERT_TRUE(tree.state[k] == 1 || tree.state[k] == -1);
        if (tree.state[k] == 1) {
            // Children are numbered after their parent. That is what lets a walk down the tree
            // end: node numbers rise at each step.
            EXPECT_GT(tree.childMap[2 * k], k + 1);
            EXPECT_LE(tree.childMap[2 * k + 1], tree.nodeCount);
            EXPECT_GE(tree.splitVar[k], 1);
            EXPECT_LE(tree.splitVar[k], vars);
        } else {
            EXPECT_GE(tree.leafClass[k], 1);
            EXPECT_LE(tree.leafClass[k], 3);
        }
    }
    for (int k = tree.nodeCount; k < capacity; ++k) EXPECT_EQ(tree.state[k], 0);

    IntVec predicted(n), terminal(n);
    predictClassTree(x.data(), n, vars, tree.childMap.data(), tree.state.data(),
                     tree.splitValue.data(), tree.splitVar.data(), tree.leafClass.data(),
                     tree.nodeCount, tree.catCount.data(), 3, predicted.data(), terminal.data(), 5);
    // This ties growing, threshold translation and prediction together: a threshold that put a
    // case on another side than the grower did could lead it to a leaf of another class.
    EXPECT_EQ(predicted, labels);
}

TEST(Layouts, EveryViewOfTheIndexGrowsTheSameTree) {
    // 60 cases, five numeric variables with many ties and one categorical, three classes
    const int n = 60, vars = 6, classes = 3, capacity = 2 * n + 1;
    DblVec x(vars * n);
    IntVec labels(n), inBag(n);
    rngBegin(31);
    for (int i = 0; i < n; ++i) {
        // Only the values 0, 1 and 2 occur, so with 60 cases ties are plentiful and any difference
        // in how the views treat them can show.
        for (int v = 0; v < 5; ++v) x[v + vars * i] = std::floor(nextUniform() * 3);
        x[5 + vars * i] = 1 + static_cast<int>(nextUniform() * 12);
        labels[i] = 1 + static_cast<int>(nextUniform() * classes);
        // About three cases in ten get 0 and stay out of the bag; the others count once or twice.
        inBag[i] = nextUniform() < 0.7 ? 1 + static_cast<int>(nextUniform() * 2) : 0;
    }
    rngEnd();
    IntVec catCount = {1, 1, 1, 1, 1, 12};
    int maxCategories = 12;

    struct Result {
        IntVec state, childMap, splitVar, low, high, leafClass, inTree;
        DblVec gini;
        int nodeCount, nextDraw;
    };
    // 0, 1: partitioned index in either layout; 2: on demand, always filtering; 3: always
    // sorting; 4: numeric variables coded and counted (the case weights are whole numbers)
    auto grow = [&](int view) {
        IntVec sortIndex(vars * n), tieRank(vars * n), nodeCases(n), buffer(n), goesLeft(n);
        IntVec pool(vars), span(capacity), first(capacity), position(vars * n), nodeOf(n),
            sequence(n), keys(n);
        Result r{IntVec(capacity), IntVec(2 * capacity), IntVec(capacity), IntVec(capacity),
                 IntVec(capacity), IntVec(capacity), IntVec(vars), DblVec(vars), 0, 0};
        DblVec table(classes * capacity), nodeWeight(classes), catWeight(classes * 32),
            weight(n), left(classes), right(classes);
        for (int i = 0; i < n; ++i) {
            // The weight of a case is its number of draws, so cases outside the bag add nothing to
            // the root's class weights.
            weight[i] = inBag[i];
            nodeWeight[labels[i] - 1] += inBag[i];
        }
        int varCount = vars, classCount = classes, cap = capacity, nodeSize = 1, mtry = 3;
        int inBagCount = 0;
        rngBegin(99);
        auto run = [&](auto &rows) {
            // The input is built inside the lambda because inBagCount is only set by the
            // preparation of each view. It is captured by reference, so run must be called after
            // that step.
            const TreeInput in{labels.data(), weight.data(), catCount.data(), maxCategories,
                               varCount, classCount, cap, nodeSize, mtry, varCount,
                               inBagCount};
            const TreeScratch scratch{nodeCases.data(), goesLeft.data(), span.data(),
                                      first.data(), table.data(), nodeWeight.data(),
                                      catWeight.data(), left.data(), right.data(), pool.data()};
            TreeResult out{r.childMap.data(), r.splitVar.data(), r.low.data(), r.high.data(),
                           r.state.data(), r.leafClass.data(), r.gini.data(), r.inTree.data(),
                           0};
            growTree(rows, in, scratch, out);
            r.nodeCount = out.nodeCount;
        };
        if (view == 0) {
            // The stride tells the index type how the array is laid out: here the entries of all
            // variables at one position lie together. View 1 passes n instead and keeps each
            // variable's positions together.
            const SampleMajor idx{static_cast<std::size_t>(vars)};
            presortVariables(SampleValues{x.data(), vars}, vars, n, catCount.data(),
                             sortIndex.data(), tieRank.data(), 0, idx);
            restrictToBag(sortIndex.data(), &inBagCount, n, vars, catCount.data(), maxCategories,
                          nodeCases.data(), inBag.data(), idx);
            PartitionedRows<SampleMajor> rows{sortIndex.data(), tieRank.data(), buffer.data(), idx};
            run(rows);
        } else if (view == 1) {
            const VariableMajor idx{static_cast<std::size_t>(n)};
            presortVariables(SampleValues{x.data(), vars}, vars, n, catCount.data(),
                             sortIndex.data(), tieRank.data(), 0, idx);
            restrictToBag(sortIndex.data(), &inBagCount, n, vars, catCount.data(), maxCategories,
                          nodeCases.data(), inBag.data(), idx);
            PartitionedRows<VariableMajor> rows{sortIndex.data(), tieRank.data(), buffer.data(),
                                                idx};
            run(rows);
        } else if (view == 4) {
            // A count of 0 from codeColumns marks a variable without codes. The numeric variables
            // take three distinct values and are coded; the categorical one is excluded by its
            // flag.
            std::vector<unsigned char> codes(vars * n), counts(vars), numeric(vars);
            for (int v = 0; v < vars; ++v) numeric[v] = catCount[v] == 1;
            codeColumns(x.data(), vars, n, 1, numeric.data(), codes.data(), n, counts.data());
            IntVec rowOf(vars);
            int rowsUsed = 0;
            // Coded variables get -1, since they need no sorted row, and the others are numbered
            // from 0. Here variable 6 gets row 0, and presorting and ranking must use this same
            // map.
            for (int v = 0; v < vars; ++v) rowOf[v] = counts[v] != 0 ? -1 : rowsUsed++;
            EXPECT_EQ(rowsUsed, 1);   // the categorical variable keeps its row
            std::vector<const unsigned char *> codeColumn(vars);
            for (int v = 0; v < vars; ++v) codeColumn[v] = codes.data() + v * n;
            const MappedRows idx{static_cast<std::size_t>(n), rowOf.data()};
            presortVariables(PairedValues{x.data(), vars, nullptr, 0}, vars, n, catCount.data(),
                             sortIndex.data(), tieRank.data(), 0, idx);
            rankPositions(sortIndex.data(), vars, n, catCount.data(), position.data(), 0,
                          rowOf.data());
            for (int i = 0; i < n; ++i) {
                // In-bag cases start in node 1, the root, and the others are marked 0. This view
                // filters by membership instead of compacting the rows, so nodeCases and
                // inBagCount are filled by hand, in case order.
                nodeOf[i] = inBag[i] != 0;
                if (inBag[i] != 0) nodeCases[inBagCount++] = i + 1;
            }
            DblVec tallyWeight(kMaxCodes * classes);
            IntVec tallyCases(kMaxCodes);
            OnDemandRows rows{sortIndex.data(), tieRank.data(), position.data(), nodeOf.data(),
                              sequence.data(), keys.data(), buffer.data(), nodeCases.data(), n,
                              n / 4, rowOf.data(), codeColumn.data(), counts.data(),
                              CodeTally{tallyWeight.data(), tallyCases.data()}};
            // the pool kept as 1..vars between searches (each undoes its swaps)
            IntVec drawnAt(vars);
            // The pool must hold the variable numbers before the first search here; in the other
            // views it is passed in as zeros.
            for (int v = 0; v < vars; ++v) pool[v] = v + 1;
            rows.drawnAt = drawnAt.data();
            // counted by draws (class weights 1: the case weights are the draws)
            DblVec draws(inBag.begin(), inBag.end()), ones(classes, 1.0),
                nodeDraws(classes * capacity);
            rows.counts = DrawCounts{draws.data(), ones.data(), nodeDraws.data(), false};
            run(rows);
        } else {
            const VariableMajor idx{static_cast<std::size_t>(n)};
            presortVariables(SampleValues{x.data(), vars}, vars, n, catCount.data(),
                             sortIndex.data(), tieRank.data(), 0, idx);
            rankPositions(sortIndex.data(), vars, n, catCount.data(), position.data(), 0);
            for (int i = 0; i < n; ++i) {
                nodeOf[i] = inBag[i] != 0;
                if (inBag[i] != 0) nodeCases[inBagCount++] = i + 1;
            }
            // The last argument selects the method: 0 makes the view filter in all nodes and n
            // makes it sort in all nodes, so both paths are compared over the whole tree. The
            // coded view uses n / 4 = 15.
            OnDemandRows rows{sortIndex.data(), tieRank.data(), position.data(), nodeOf.data(),
                              sequence.data(), keys.data(), buffer.data(), nodeCases.data(), n,
                              view == 2 ? 0 : n};
            run(rows);
        }
        // One more draw is taken before the stream is closed. It agrees between views only if they
        // left the stream at the same place, so a view with an extra or missing draw is caught
        // even when the trees match.
        r.nextDraw = static_cast<int>(nextUniform() * 1e9);
        rngEnd();
        return r;
    };
    const Result a = grow(0);
    // A tree that stopped at the root would make the comparisons below nearly empty.
    ASSERT_GT(a.nodeCount, 5);
    // the value a split's neighbouring cases hold (a counted split names a case of each value)
    auto valueAt = [&](const Result &r, const IntVec &cases, int k) {
        // For a numeric split the case number is turned into the value it stands for, as different
        // cases can hold the same value. Bit sets and the entries of terminal nodes are compared
        // as they are.
        return r.state[k] == 1 && catCount[r.splitVar[k] - 1] == 1
                   ? x[(r.splitVar[k] - 1) + vars * (cases[k] - 1)]
                   : static_cast<double>(cases[k]);
    };
    for (int view = 1; view <= 4; ++view) {
        const Result b = grow(view);
        EXPECT_EQ(a.nodeCount, b.nodeCount) << "view " << view;
        EXPECT_EQ(a.state, b.state) << "view " << view;
        EXPECT_EQ(a.childMap, b.childMap) << "view " << view;
        EXPECT_EQ(a.splitVar, b.splitVar) << "view " << view;
        for (int k = 0; k < a.nodeCount; ++k) {
            EXPECT_EQ(valueAt(a, a.low, k), valueAt(b, b.low, k)) << "view " << view;
            EXPECT_EQ(valueAt(a, a.high, k), valueAt(b, b.high, k)) << "view " << view;
        }
        // Views 1 to 3 work from sorted cases and must name the very same neighbours; the counted
        // view is held to the values only.
        if (view < 4) {
            EXPECT_EQ(a.low, b.low) << "view " << view;
            EXPECT_EQ(a.high, b.high) << "view " << view;
        }
        EXPECT_EQ(a.leafClass, b.leafClass) << "view " << view;
        EXPECT_EQ(a.inTree, b.inTree) << "view " << view;
        EXPECT_EQ(a.gini, b.gini) << "view " << view;       // bit for bit
        EXPECT_EQ(a.nextDraw, b.nextDraw) << "view " << view;  // the same draws
    }
}

TEST(PackCodes, FourCodesAByteReadBackAndBadCodesFlagged) {
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> code(0, 2);
    for (int n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 100, 1001}) {
        // The size rounds up to whole bytes and adds one: n = 9 gives 12 / 4 = 3, plus 1. The
        // filler has bits set in each byte, so packing that merely adds bits to old contents would
        // read back wrong codes.
        std::vector<unsigned char> codes(n), packed((n + 3) / 4 + 1, 0xAA);
        for (auto &c : codes) c = static_cast<unsigned char>(code(gen));
        ASSERT_TRUE(packCodes(codes.data(), n, packed.data())) << n;
        // The lengths lie around multiples of four and include 0, so a last byte that is only
        // partly used is read back too.
        for (int k = 0; k < n; ++k) ASSERT_EQ(packedCode(packed.data(), k), codes[k]) << n << " " << k;
        // Valid codes are 0 to 2. The value 3 would still fit in two bits but must be refused, as
        // must 4 and 200, which would spill over or be cut.
        for (int bad : {3, 4, 200}) {
            if (n == 0) continue;
            std::vector<unsigned char> wrong = codes;
            // One bad code in the middle must be enough to fail the whole call. Length 0 is
            // skipped above because it has no element to change.
            wrong[n / 2] = static_cast<unsigned char>(bad);
            EXPECT_FALSE(packCodes(wrong.data(), n, packed.data())) << n << " " << bad;
        }
    }
}
