// Out-of-bag and test-set classes and error rates from accumulated votes.
#include "classforest/votes.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

extern "C" {

// oobVotes: classCount x sampleCount, oobTimes: sampleCount. Samples that have been out of bag
// get a class (oobPrediction) and count into errorRates (overall, then per class).
void oob(int sampleCount, int classCount, int * /*inBag*/, int *classLabel,
         int * /*treePrediction*/, int *oobMisclassified, int *oobVotes, int *oobTimes,
         double *errorRates, int *oobPrediction, double *classCutoff) {
    // One entry is requested even when there are no classes, so the size asked for is never zero.
    int *classTally = hostTransient<int>(classCount > 0 ? classCount : 1);
    outOfBagClasses(Generator{}, sampleCount, classCount, classLabel, oobMisclassified, oobVotes,
                    oobTimes, errorRates, oobPrediction, classCutoff, classTally);
}

// Adds the current tree's test classes to testVotes (classCount x testCount), chooses every
// test sample's class and, with labels, writes the error rates.
void TestSetError(double *testVotes, int *treeTestPrediction, int *testLabel,
                  int *testPrediction, int testCount, int classCount, int treesSoFar,
                  double *errorRates, int testLabelled, int *testClassSize,
                  double *classCutoff) {
    testSetClasses(Generator{}, testVotes, treeTestPrediction, testLabel, testPrediction, testCount,
                   classCount, treesSoFar, errorRates, testLabelled, testClassSize, classCutoff);
}

}  // extern "C"

// Labels run from 1 to classCount: a label indexes errorRates directly, because slot 0 there holds
// the overall rate, but classTally only after subtracting 1.
void outOfBagClasses(const Generator &rng, int sampleCount, int classCount, const int *classLabel,
                     int *oobMisclassified, const int *oobVotes, const int *oobTimes,
                     double *errorRates, int *oobPrediction, const double *classCutoff,
                     int *classTally) {
    zeroInt(classTally, classCount);
    zeroInt(oobMisclassified, sampleCount);
    zeroDouble(errorRates, classCount + 1);
    int counted = 0;
    for (int i = 0; i < sampleCount; ++i) {
        // A sample that was never out of bag has no votes to divide. It keeps its incoming
        // oobPrediction, stays 0 in oobMisclassified and enters neither denominator below.
        if (oobTimes[i] == 0) continue;
        ++counted;
        ++classTally[classLabel[i] - 1];
        // Cutoffs can overturn a plain majority: votes 3 and 1 out of 4 with cutoffs 0.8 and 0.2
        // give 0.9375 and 1.25, so class 2 wins.
        oobPrediction[i] = chooseClass(rng, oobVotes + at(0, i, classCount),
                                       static_cast<double>(oobTimes[i]), classCutoff,
                                       classCount, oobPrediction[i]);
        if (oobPrediction[i] != classLabel[i]) {
            errorRates[classLabel[i]] += 1.0;
            errorRates[0] += 1.0;
            oobMisclassified[i] = 1;
        }
    }
    // Up to here the slots hold counts; 2 wrong out of 8 counted becomes 0.25. The division is in
    // double, so a class with no counted sample yields NaN.
    errorRates[0] /= counted;
    for (int k = 1; k <= classCount; ++k) errorRates[k] /= classTally[k - 1];
}

// Call this once per tree: each call adds one vote per test sample to testVotes, which is never
// cleared here, and treesSoFar is the divisor for those running totals.
void testSetClasses(const Generator &rng, double *testVotes, const int *treeTestPrediction,
                    const int *testLabel, int *testPrediction, int testCount, int classCount,
                    int treesSoFar, double *errorRates, int testLabelled,
                    const int *testClassSize, const double *classCutoff) {
    if (testCount >= 1) {
        for (int n = 0; n < testCount; ++n)
            testVotes[at(treeTestPrediction[n] - 1, n, classCount)] += 1.0;
        // Classes are chosen afresh from the totals on every call, labels or not, so a tied sample
        // draws again and its class may change between trees.
        for (int n = 0; n < testCount; ++n)
            testPrediction[n] = chooseClass(rng, testVotes + at(0, n, classCount),
                                            static_cast<double>(treesSoFar), classCutoff,
                                            classCount, testPrediction[n]);
        // Without labels errorRates is left untouched.
        if (!testLabelled) return;
        zeroDouble(errorRates, classCount + 1);
        for (int n = 0; n < testCount; ++n)
            if (testPrediction[n] != testLabel[n]) {
                errorRates[0] += 1.0;
                errorRates[testLabel[n]] += 1.0;
            }
    } else {
        if (!testLabelled) return;
        zeroDouble(errorRates, classCount + 1);
    }
    errorRates[0] /= testCount;
    // Class sizes come from the caller and are not counted here, so they must match testLabel.
    for (int k = 1; k <= classCount; ++k) errorRates[k] /= testClassSize[k - 1];
}
