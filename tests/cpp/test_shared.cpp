// Shared routines: bit sets, clearing, proximity counting, the out-of-bag permutation, the
// by-address draw and the per-pass assembly of SNP predictors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "embedded_r.h"
#include "frame/frame.h"
#include "frame/generator.h"
#include "genotypes/assemble.h"
#include "quorvel.h"

TEST(BitSet, PackAndUnpack) {
    int flags[] = {1, 0, 1};
    EXPECT_EQ(pack(3, flags), 5u);
    EXPECT_EQ(pack(0, flags), 0u);

    int out[34];
    unpack(4, 5u, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 0, 1, 0}));
    unpack(34, 0x80000000u, out);
    EXPECT_EQ(out[31], 1);
    EXPECT_EQ(out[32], 0);
    EXPECT_EQ(out[33], 0);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(out[i], 0);

    int count = 4, set = 5;
    unpack_(&count, &set, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 0, 1, 0}));
}

TEST(BitSet, Bit31SurvivesBothStoredForms) {
    const unsigned int set = 0x80000005u;
    const double signedForm = static_cast<double>(static_cast<int>(set));   // negative
    const double unsignedForm = static_cast<double>(set);
    ASSERT_LT(signedForm, 0.0);
    EXPECT_EQ(bitSetFromDouble(signedForm), set);
    EXPECT_EQ(bitSetFromDouble(unsignedForm), set);
    EXPECT_EQ(bitSetFromDouble(std::nan("")), 0u);
}

TEST(Clearing, MatricesOfDoublesAndInts) {
    std::vector<double> d(7, 3.5);
    int rows = 2, cols = 3;
    zermr_(d.data(), &rows, &cols);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], 0.0);
    EXPECT_EQ(d[6], 3.5);   // exactly 48 bytes cleared

    std::vector<int> m(6, 7);
    int zero = 0, negative = -1;
    zerm_(m.data(), &zero, &cols);
    zerm_(m.data(), &rows, &negative);
    EXPECT_EQ(m, std::vector<int>(6, 7));
    zerm_(m.data(), &rows, &cols);
    EXPECT_EQ(m, std::vector<int>(6, 0));
}

TEST(ComputeProximity, CountsOffDiagonalPairsOnly) {
    double one[] = {5.0};
    int node1[] = {1};
    computeProximity(one, 0, node1, nullptr, nullptr, 1);
    EXPECT_EQ(one[0], 5.0);

    std::vector<double> prox(9, 0.5);
    int sameNode[] = {4, 4, 4};
    computeProximity(prox.data(), 0, sameNode, nullptr, nullptr, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(prox[i + 3 * j], i == j ? 0.5 : 1.5);

    std::vector<double> oobProx(9, 0.0);
    std::vector<int> pairs(9, 0);
    int allInBag[] = {1, 2, 1};
    computeProximity(oobProx.data(), 1, sameNode, allInBag, pairs.data(), 3);
    EXPECT_EQ(oobProx, std::vector<double>(9, 0.0));
    EXPECT_EQ(pairs, std::vector<int>(9, 0));

    int someOut[] = {0, 1, 0};
    int nodes[] = {2, 2, 3};
    computeProximity(oobProx.data(), 1, nodes, someOut, pairs.data(), 3);
    EXPECT_EQ(pairs[0 + 3 * 2], 1);   // samples 0 and 2 out of bag together, different nodes
    EXPECT_EQ(pairs[2 + 3 * 0], 1);
    EXPECT_EQ(pairs[0 + 3 * 1], 0);
    EXPECT_EQ(oobProx, std::vector<double>(9, 0.0));
}

TEST(PermuteOOB, ShufflesOutOfBagValuesWithOneDrawEach) {
    // two variables, five samples; row 1 is permuted among samples 0, 2, 3
    std::vector<double> x = {0, 10, 1, 11, 2, 12, 3, 13, 4, 14};
    int inBag[] = {0, 1, 0, 0, 2};
    const int seed = 11;
    std::vector<double> permuted = x;
    EXPECT_EQ(drawsMadeBy(seed, [&] { permuteOOB(1, permuted.data(), inBag, 5, 2); }), 3);

    // the same shuffle by hand: swap position last-1 with (int)(u * last)
    std::vector<double> pool = {10, 12, 13};
    const std::vector<double> u = uniformsAfter(seed, 3);
    for (int last = 3, d = 0; last >= 1; --last, ++d)
        std::swap(pool[last - 1], pool[static_cast<int>(u[d] * last)]);
    EXPECT_EQ(permuted[1], pool[0]);
    EXPECT_EQ(permuted[5], pool[1]);
    EXPECT_EQ(permuted[7], pool[2]);
    EXPECT_EQ(permuted[3], 11);   // in bag: never moves
    EXPECT_EQ(permuted[9], 14);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(permuted[2 * i], x[2 * i]);   // other variable

    int noneOut[] = {1, 1, 1, 1, 1};
    std::vector<double> y = x;
    EXPECT_EQ(drawsMadeBy(seed, [&] { permuteOOB(0, y.data(), noneOut, 5, 2); }), 0);
    EXPECT_EQ(y, x);
    int oneOut[] = {1, 1, 0, 1, 1};
    EXPECT_EQ(drawsMadeBy(seed, [&] { permuteOOB(0, y.data(), oneOut, 5, 2); }), 1);
    EXPECT_EQ(y, x);
}

TEST(Rrand, ConsumesExactlyOneDraw) {
    double u = 0.0;
    EXPECT_EQ(drawsMadeBy(5, [&] { rrand_(&u); }), 1);
    EXPECT_EQ(u, uniformsAfter(5, 1)[0]);
}

// A generator of a call's own, loaded from R's state after set.seed(), draws R's stream itself
// (past the regeneration of the 624 words, twice), and never moves R's: the stream after the
// copy's draws starts where it stood.
TEST(Generator, OwnTwisterDrawsTheHostsStream) {
    for (int seed : {1, 42, 2027}) {
        const std::vector<double> host = uniformsAfter(seed, 1500);
        rngBegin(seed);
        unsigned int state[1 + MersenneCopy::kN];
        ASSERT_TRUE(Generator{}.snapshot(state));
        MersenneCopy copy;
        copy.load(state);
        const Generator own{&copy};
        for (int k = 0; k < 1500; ++k) ASSERT_EQ(own.uniform(), host[k]) << "draw " << k;
        EXPECT_EQ(nextUniform(), host[0]);
        rngEnd();
        // its own snapshot goes on from where it stands
        unsigned int again[1 + MersenneCopy::kN];
        ASSERT_TRUE(own.snapshot(again));
        MersenneCopy second;
        second.load(again);
        EXPECT_EQ(second.next(), copy.next());
    }
}

TEST(Assembly, CoinPicksOneMemberOfEveryPair) {
    // two samples, one autosomal value, two X-linked SNPs (columns a b c d per sample)
    const double autos[] = {7, 8};
    const double pairs[] = {1, 2, 3, 4, 5, 6, 7, 8};
    double assembled[6];
    const int seed = 3;
    EXPECT_EQ(drawsMadeBy(seed, [&] { assembleSamples(Generator{}, autos, pairs, 1, 4, 2, assembled); }), 2);
    const std::vector<double> u = uniformsAfter(seed, 2);
    for (int i = 0; i < 2; ++i) {
        const int coin = static_cast<int>(u[i] * 10.0) % 2;
        EXPECT_EQ(assembled[3 * i], autos[i]);
        EXPECT_EQ(assembled[3 * i + 1], pairs[4 * i + coin]);
        EXPECT_EQ(assembled[3 * i + 2], pairs[4 * i + 2 + coin]);
    }

    // no pairs: a copy of the autosomal rows, still one draw per sample
    double copy[2];
    EXPECT_EQ(drawsMadeBy(seed, [&] { assembleSamples(Generator{}, autos, pairs, 1, 0, 2, copy); }), 2);
    EXPECT_EQ(copy[0], 7);
    EXPECT_EQ(copy[1], 8);

    // no autosomal variables: the chosen members start the row
    double xOnly[4];
    assembleSamples(Generator{}, autos, pairs, 0, 4, 2, xOnly);
    EXPECT_TRUE(xOnly[0] == 1 || xOnly[0] == 2);
    EXPECT_EQ(xOnly[1], xOnly[0] + 2);
}

TEST(Assembly, CoinFollowsTheFirstDecimalDigit) {
    // find seeds whose first uniform has each digit parity and check the member chosen
    bool seen[2] = {false, false};
    for (int seed = 1; seed <= 40 && !(seen[0] && seen[1]); ++seed) {
        const double u = uniformsAfter(seed, 1)[0];
        const int digit = static_cast<int>(u * 10.0);
        const double pairs[] = {100, 200};
        double out = 0;
        rngBegin(seed);
        assembleSamples(Generator{}, nullptr, pairs, 0, 2, 1, &out);
        rngEnd();
        EXPECT_EQ(out, digit % 2 == 0 ? 100 : 200) << "u = " << u;
        seen[digit % 2] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}
