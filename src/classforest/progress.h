// The progress table of the classification driver (not exported).
#ifndef QUORVEL_PROGRESS_H
#define QUORVEL_PROGRESS_H

// "ntree      OOB", the class numbers (or, given, the class names in the same 7 columns), and
// with a labelled test set "|    Test" and the classes again.
void printClassProgressHeader(int classCount, bool testLabelled,
                              const char *const *classNames = nullptr);

// The width of the table's columns: 7, or wider for long class names (at most 32).
int progressColumnWidth(int classCount, const char *const *classNames);

// The line after tree t: oobRates and testRates (nullptr without labelled test set) hold the
// overall rate and then one rate per class, in columns of width. With elapsed of 2 seconds or
// more (since the first tree began), the time so far and an estimate of the time left.
void printClassProgressLine(int t, int classCount, const double *oobRates,
                            const double *testRates, double elapsed = -1.0, int ntree = 0,
                            int width = 7);

#endif
