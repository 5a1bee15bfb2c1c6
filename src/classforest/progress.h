// The progress table of the classification driver (not exported).
#ifndef QUORVEL_PROGRESS_H
#define QUORVEL_PROGRESS_H

// "ntree      OOB", the class numbers, and with a labelled test set "|    Test" and the class
// numbers again.
void printClassProgressHeader(int classCount, bool testLabelled);

// The line after tree t: oobRates and testRates (nullptr without labelled test set) hold the
// overall rate and then one rate per class.
void printClassProgressLine(int t, int classCount, const double *oobRates,
                            const double *testRates);

#endif
