// Class choice from votes, shared by prediction, out-of-bag and test-set tallies (not exported).
#ifndef QUORVEL_VOTES_H
#define QUORVEL_VOTES_H

#include "frame/generator.h"

// The class with the largest (votes / divisor) / cutoff; classes tied with the running best
// draw once each, in class order, and replace the choice with probability 1 / ties. A share
// that is not a number neither leads nor ties. current is returned when no class qualifies.
template <class Vote>
inline int chooseClass(const Generator &rng, const Vote *votes, double divisor, const double *cutoff, int classCount,
                       int current) {
    double best = 0.0;
    int ties = 1, choice = current;
    for (int k = 0; k < classCount; ++k) {
        const double share = (static_cast<double>(votes[k]) / divisor) / cutoff[k];
        if (share > best) {
            choice = k + 1;
            best = share;
            ties = 1;
        }
        if (share == best) {
            if (1.0 / ties > rng.uniform()) choice = k + 1;
            ++ties;
        }
    }
    return choice;
}

// The out-of-bag classes and error rates (the exported oob), classTally classCount entries
// of scratch.
void outOfBagClasses(const Generator &rng, int sampleCount, int classCount, const int *classLabel,
                     int *oobMisclassified, const int *oobVotes, const int *oobTimes,
                     double *errorRates, int *oobPrediction, const double *classCutoff,
                     int *classTally);

// The test set's votes, classes and error rates after treesSoFar trees (the exported
// TestSetError).
void testSetClasses(const Generator &rng, double *testVotes, const int *treeTestPrediction,
                    const int *testLabel, int *testPrediction, int testCount, int classCount,
                    int treesSoFar, double *errorRates, int testLabelled,
                    const int *testClassSize, const double *classCutoff);

#endif
