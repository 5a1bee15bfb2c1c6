// Classification forest pieces: prediction of one tree, class choice with cutoffs and ties,
// out-of-bag and test-set error rates, class weights and the synthetic class.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "embedded_r.h"
#include "quorvel.h"

using IntVec = std::vector<int>;
using DblVec = std::vector<double>;

// childMap holds two children per node, so node 1 leads to 2 and 3 and node 2 to 4 and 5. Sample 3
// is (2.5, 2): 2.5 <= 2.5 sends it to node 2, category 2 is not in the left set, and it ends in
// node 5 with class 2. NaN fails the <= test and goes right, as sample 5 does at the root.
TEST(PredictClassTree, ThresholdsCategoriesAndNotANumber) {
    // node 1 splits numeric variable 1 at 2.5; node 2 splits categorical variable 2 {1, 3} left
    int childMap[] = {2, 3, 4, 5, 0, 0, 0, 0, 0, 0};
    int state[] = {1, 1, -1, -1, -1};
    // For the categorical node the value is a bit set: 5 = 1 + 4 has bits 0 and 2 set, which are
    // categories 1 and 3.
    double splitValue[] = {2.5, 5.0, 0, 0, 0};
    int splitVar[] = {1, 2, 0, 0, 0}, leafClass[] = {0, 0, 3, 1, 2}, catCount[] = {1, 4};
    DblVec x = {2.5, 1, 2.5, 3, 2.5, 2, 2.6, 1, NAN, 1, 1.0, 4, 1.0, 9, 1.0, NAN};
    IntVec cls(8), node(8);
    predictClassTree(x.data(), 8, 2, childMap, state, splitValue, splitVar, leafClass, 5,
                     catCount, 3, cls.data(), node.data(), 4);
    // equal to threshold goes left; category 1 and 3 left, 2 and 4 right; out-of-range codes right
    EXPECT_EQ(node, (IntVec{4, 4, 5, 3, 3, 5, 5, 5}));
    EXPECT_EQ(cls, (IntVec{1, 1, 2, 3, 3, 2, 2, 2}));

    // A root that is already terminal sends all eight samples to node 1 and its class, whatever
    // their values, NaN included.
    int single[] = {-1}, singleClass[] = {2};
    predictClassTree(x.data(), 8, 2, childMap, single, splitValue, splitVar, singleClass, 1,
                     catCount, 3, cls.data(), node.data(), 1);
    EXPECT_EQ(cls, IntVec(8, 2));
    EXPECT_EQ(node, IntVec(8, 1));
}

TEST(ClassChoice, TiesDrawInClassOrder) {
    // votes 0, 3, 3 with equal cutoffs: three draws, class 2 or 3
    int votes[] = {0, 3, 3}, times[] = {6}, label[] = {2}, miss[1], prediction[] = {0};
    double cutoff[] = {1.0 / 3, 1.0 / 3, 1.0 / 3}, rates[4];
    const int seed = 17;
    EXPECT_EQ(drawsMadeBy(seed, [&] {
                  oob(1, 3, nullptr, label, nullptr, miss, votes, times, rates, prediction, cutoff);
              }),
              3);
    // The third draw settles the tie between classes 2 and 3: below 0.5 the later class takes
    // over, otherwise class 2 stays.
    const double u3 = uniformsAfter(seed, 3)[2];
    EXPECT_EQ(prediction[0], u3 < 0.5 ? 3 : 2);
}

TEST(ClassChoice, CutoffsScaleTheShares) {
    // Shares are divided by the cutoffs: 0.4 / 0.3 is about 1.33 and 0.6 / 0.6 is 1, so class 1
    // wins with fewer votes. Class 2 falls short of the best and costs no draw.
    int votes[] = {4, 6}, times[] = {10}, label[] = {1}, miss[1], prediction[] = {0};
    double cutoff[] = {0.3, 0.6}, rates[3];
    EXPECT_EQ(drawsMadeBy(3, [&] {
                  oob(1, 2, nullptr, label, nullptr, miss, votes, times, rates, prediction, cutoff);
              }),
              1);
    EXPECT_EQ(prediction[0], 1);

    // Now both ratios are 1, so class 2 ties with class 1 and a second draw decides between them.
    double tied[] = {0.4, 0.6};
    EXPECT_EQ(drawsMadeBy(3, [&] {
                  oob(1, 2, nullptr, label, nullptr, miss, votes, times, rates, prediction, tied);
              }),
              2);
    EXPECT_EQ(prediction[0], uniformsAfter(3, 2)[1] < 0.5 ? 2 : 1);
}

TEST(Oob, SkipsSamplesNeverOutOfBag) {
    // Sample 1 was out of bag zero times: its prediction keeps the 7 while its miss flag is reset
    // from 9 to 0. Sample 2 has shares 2/3 and 1/3 and is rightly given class 1.
    int votes[] = {0, 0, 2, 1}, times[] = {0, 3}, label[] = {1, 1}, miss[] = {9, 9};
    int prediction[] = {7, 0};
    double cutoff[] = {0.5, 0.5}, rates[3];
    rngBegin(1);
    oob(2, 2, nullptr, label, nullptr, miss, votes, times, rates, prediction, cutoff);
    rngEnd();
    EXPECT_EQ(prediction[0], 7);
    EXPECT_EQ(miss[0], 0);
    EXPECT_EQ(prediction[1], 1);
    EXPECT_EQ(rates[0], 0.0);
    EXPECT_EQ(rates[1], 0.0);
    EXPECT_TRUE(std::isnan(rates[2]));   // no sample of class 2 out of bag yet

    int never[] = {0, 0};
    oob(2, 2, nullptr, label, nullptr, miss, votes, never, rates, prediction, cutoff);
    EXPECT_TRUE(std::isnan(rates[0]));
}

TEST(TestSetError, LabelledAndUnlabelled) {
    double votes[] = {0, 0, 0, 0}, cutoff[] = {0.5, 0.5}, rates[] = {-1, -1, -1};
    int tree[] = {1, 2}, labels[] = {1, 1}, prediction[] = {0, 0}, sizes[] = {2, 0};
    rngBegin(8);
    TestSetError(votes, tree, labels, prediction, 2, 2, 1, rates, 0, sizes, cutoff);
    rngEnd();
    EXPECT_EQ((DblVec{votes[0], votes[1], votes[2], votes[3]}), (DblVec{1, 0, 0, 1}));
    EXPECT_EQ((IntVec{prediction[0], prediction[1]}), (IntVec{1, 2}));
    EXPECT_EQ(rates[0], -1.0);   // untouched without labels

    rngBegin(8);
    // The votes carry over from the first call, so two trees now give 2, 0, 0, 2. Both labels are
    // 1 and sample 2 is predicted as 2: one miss in two samples overall and in class 1, while
    // class 2 has size 0 and no defined rate.
    TestSetError(votes, tree, labels, prediction, 2, 2, 2, rates, 1, sizes, cutoff);
    rngEnd();
    EXPECT_EQ(rates[0], 0.5);
    EXPECT_EQ(rates[1], 0.5);
    EXPECT_TRUE(std::isnan(rates[2]));

    int someSizes[] = {2, 3};
    // With zero samples the overall rate is undefined, but the class rates divide by the given
    // sizes 2 and 3 and come out as 0.
    TestSetError(votes, tree, labels, prediction, 0, 2, 2, rates, 1, someSizes, cutoff);
    EXPECT_TRUE(std::isnan(rates[0]));
    EXPECT_EQ(rates[1], 0.0);
    EXPECT_EQ(rates[2], 0.0);
}

TEST(NormClassWt, WeightsPerSample) {
    double w[] = {0, 0, 9};
    int sizes[] = {3, 7, 0};
    // With the flag at 0 the weights come from the class sizes and the old contents are
    // overwritten: 3/10 * 10/3 = 1. The empty class gets 0 rather than a division by zero.
    normClassWt(nullptr, 10, 3, 0, w, sizes);
    EXPECT_EQ((DblVec{w[0], w[1], w[2]}), (DblVec{1.0, 1.0, 0.0}));

    int sizes25[] = {7, 18};
    double w25[] = {0, 0};
    normClassWt(nullptr, 25, 2, 0, w25, sizes25);
    // Exact arithmetic would give 1; the expected value is one rounding step above it, so
    // reordering the operations can break this check.
    EXPECT_EQ(w25[0], 1.0000000000000002);

    double given[] = {1, 3};
    int fives[] = {5, 5};
    normClassWt(nullptr, 10, 2, 1, given, fives);
    // Given weights are first scaled to shares 0.25 and 0.75, then multiplied by 10/5. Summed over
    // the five samples of each class they give 2.5 + 7.5 = 10.
    EXPECT_EQ((DblVec{given[0], given[1]}), (DblVec{0.5, 1.5}));
}

TEST(CreateClass, SyntheticValuesComeFromDrawnRealSamples) {
    DblVec x = {1, 2, 3, 4, 0, 0, 0, 0};   // two variables, two real and two synthetic samples
    const int seed = 21;
    EXPECT_EQ(drawsMadeBy(seed, [&] { createClass(x.data(), 2, 4, 2); }), 4);
    const DblVec u = uniformsAfter(seed, 4);
    for (int d = 0; d < 4; ++d) {
        // Draws run sample by sample and, within a sample, variable by variable: d = 3 is variable
        // 1 of sample 3, counted from 0. Each value has its own draw, so one synthetic sample can
        // mix values of both real ones.
        const int i = 2 + d / 2, j = d % 2, r = static_cast<int>(u[d] * 2);
        EXPECT_EQ(x[j + 2 * i], x[j + 2 * r]);
    }
    DblVec one = {5, 6, 0, 0, 0, 0};
    EXPECT_EQ(drawsMadeBy(seed, [&] { createClass(one.data(), 1, 3, 2); }), 4);
    EXPECT_EQ(one, (DblVec{5, 6, 5, 6, 5, 6}));
}

#include <cstdio>

#include "classforest/progress.h"

TEST(ClassProgress, TheTwoLinesOfTheWorkedExample) {
    const double oobRates[] = {0.125, 0.10, 0.15}, testRates[] = {0.13, 0.20, 0.06};
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    printClassProgressHeader(2, true);
    printClassProgressLine(100, 2, oobRates, testRates);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ntree      OOB      1      2|    Test      1      2\n"
              "  100:  12.50% 10.00% 15.00%|  13.00% 20.00%  6.00%\n");

    // A rate of 100.00% fills its column, so it touches the column before it. A null pointer for
    // the test rates goes with a header without the test part.
    const double threeClasses[] = {0.5, 1.0, 0.2, 1.0};
    testing::internal::CaptureStdout();
    printClassProgressHeader(3, false);
    printClassProgressLine(7, 3, threeClasses, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ntree      OOB      1      2      3\n"
              "    7:  50.00%100.00% 20.00%100.00%\n");
}
