/* Quorvel: random-forest routines for SNP genotype data, called from R through .C().
 *
 * Conventions shared by every routine below:
 *  - int is 32-bit, double is IEEE 754 binary64; no other element type crosses this interface.
 *  - Matrices are column-major (first index fastest). A predictor matrix holds one sample per
 *    column: variable v of sample i is at v + i * varCount (0-based).
 *  - Class labels, variable numbers and node numbers stored in arrays are 1-based.
 *  - The four entry points (classRF, classForest, regRF, regForest) and every routine whose
 *    name ends in an underscore take all arguments by address. All other routines take int
 *    scalars (and findBestSplit one double) by value and arrays by address.
 *  - Only pack returns a value.
 */
#ifndef QUORVEL_H
#define QUORVEL_H

#if defined(__GNUC__)
/* Default visibility keeps the symbol in the shared library's dynamic table even when the build
   hides symbols with -fvisibility=hidden. Other compilers get an empty macro, so there the export
   must come from the build. */
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- shared routines ------------------------------------------------------------------ */

QV_EXPORT void zeroInt(int *x, int count);
/* count is a 32-bit int passed by value, so one call covers at most 2147483647 cells. A 50000 x
   50000 matrix has 2.5e9 cells, and its size does not fit. */
QV_EXPORT void zeroDouble(double *x, int count);
/* The length comes by address, as for every name ending in an underscore, so a C caller needs a
   variable to point at and cannot pass a literal. */
QV_EXPORT void zerv_(int *x, int *count);
QV_EXPORT void zervr_(double *x, int *count);
/* Rows and columns stay separate arguments, so the caller never has to form their product in a
   32-bit int. */
QV_EXPORT void zerm_(int *x, int *rows, int *cols);
QV_EXPORT void zermd_(double *x, int *rows, int *cols);
QV_EXPORT void zermr_(double *x, int *rows, int *cols);

/* Category bit set: bit c-1 set when category c goes left. */
QV_EXPORT unsigned int pack(int count, int *flags);
/* Inverse of pack: with count 3, set 5 (binary 101) gives flags 1, 0, 1, so categories 1 and 3 go
   left. flags needs room for count ints, and the 32 bits of set limit count to 32. */
QV_EXPORT void unpack(int count, unsigned int set, int *flags);
/* Here the set is a signed int with the same bits. Category 32 occupies the sign bit, so a set
   holding only that category reads as -2147483648; a negative value is therefore a valid set, not
   an error mark. */
QV_EXPORT void unpack_(int *count, int *set, int *flags);

/* One uniform draw into *u. */
QV_EXPORT void rrand_(double *u);

/* Adds one tree's co-occurrences: proximity (double) and oobPairCount (int) are n x n,
 * terminalNode and inBag have n entries. inBag and oobPairCount are read only when
 * oobOnlyProximity is nonzero. */
QV_EXPORT void computeProximity(double *proximity, int oobOnlyProximity, int *terminalNode,
                                int *inBag, int *oobPairCount, int sampleCount);

/* Shuffles row varIndex (0-based) of x (varCount x sampleCount) among the samples with
 * inBag 0; one draw per out-of-bag sample. */
QV_EXPORT void permuteOOB(int varIndex, double *x, int *inBag, int sampleCount, int varCount);

/* ---- classification tree growing ------------------------------------------------------- */

QV_EXPORT void makeA(double *predictorMatrix, int varCount, int sampleCount, int *catCount,
                     int *sortIndex, int *tieRank);
/* sampleCount comes before varCount here, but makeA takes varCount first. Both are plain ints, so
   a swapped pair compiles without a warning and gives the matrix the wrong shape. */
QV_EXPORT void modA(int *sortIndex, int *inBagCount, int sampleCount, int varCount,
                    int *catCount, int maxCategories, int *nodeCases, int *inBag);
/* Prediction builds its category flags from splitValue, so this one array of doubles has to serve
   numeric and categorical splits alike. A double represents every 32-bit category set exactly, so
   no bit is lost in storing one. */
QV_EXPORT void Xtranslate(double *predictorMatrix, int varCount, int nodeCapacity,
                          int sampleCount, int *splitVar, int *splitLow, int *splitHigh,
                          double *splitValue, int *nodeState, int *catCount, int nodeCount);

/* k levels allow 2^(k-1) - 1 different two-way splits: 511 for 10 levels, but 2147483647 for 32.
   Each further level roughly doubles the cost of trying them all. */
QV_EXPORT void catmax_(double *nodeWeight, double *catClassWeight, double *nodeClassWeight,
                       int *classCount, int *levelCount, int *bestSplit, double *bestCrit,
                       int *improved, int *maxCategories, int *exhaustiveLimit,
                       int *randomSubsetCount);
/* The first eight arguments match catmax_ in order and type. The ninth is an array of doubles here
   and an int there, so the two routines cannot be called through one pointer type. */
QV_EXPORT void catmaxb_(double *nodeWeight, double *catClassWeight, double *nodeClassWeight,
                        int *classCount, int *levelCount, int *bestSplit, double *bestCrit,
                        int *improved, double *catWeight);

/* This is the classification search; findBestSplit, which differs only in case and underscore, is
   the regression one with another argument list. C linkage puts no types in the symbol, so a
   definition that drifts from this prototype still links. */
QV_EXPORT void findbestsplit_(int *sortIndex, int *tieRank, int *classLabel, int *varCount,
                              int *sampleCount, int *classCount, int *catCount,
                              int *maxCategories, int *rangeStart, int *rangeEnd,
                              double *nodeClassWeight, double *catClassWeight, int *bestVar,
                              double *giniDecrease, int *bestSplit, int *nodeCases,
                              int *splitStatus, int *varsPerSplit, double *caseWeight,
                              double *rightClassWeight, double *leftClassWeight, int *poolSize,
                              int *candidatePool);

/* Prediction reads the children of 0-based slot k at childMap[2k] (left) and childMap[2k + 1]
   (right), so childMap needs twice nodeCapacity entries. Node 3 is slot 2, with its children at
   entries 4 and 5. */
QV_EXPORT void buildtree_(int *sortIndex, int *tieRank, int *classLabel, int *catCount,
                          int *maxCategories, int *varCount, int *sampleCount, int *classCount,
                          int *childMap, int *splitVar, int *splitLow, int *splitHigh,
                          double *varGiniDecrease, int *nodeState, int *nodeSpan,
                          int *nodeFirst, double *nodeClassTable, double *nodeClassWeight,
                          double *catClassWeight, int *partitionBuffer, int *nodeCapacity,
                          int *goesLeft, int *nodeSizeLimit, int *nodeCases, int *varsPerSplit,
                          int *varInTree, int *leafClass, int *nodeCount, double *caseWeight,
                          double *rightClassWeight, double *leftClassWeight, int *poolSize,
                          int *inBagCount, int *candidatePool);

QV_EXPORT void movedata_(int *sortIndex, int *partitionBuffer, int *varCount, int *sampleCount,
                         int *rangeStart, int *rangeEnd, int *goesLeft, int *nodeCases,
                         int *bestVar, int *catCount, int *bestSplit, int *leftEnd);

/* ---- classification forest ------------------------------------------------------------- */

QV_EXPORT void predictClassTree(double *x, int n, int varCount, int *childMap, int *nodeState,
                                double *splitValue, int *splitVar, int *leafClass,
                                int nodeCount, int *catCount, int classCount,
                                int *treePrediction, int *terminalNode, int maxCategories);

/* genotypeDims holds the autosomal SNP count, the X-linked row count (two per SNP) and the sample
   count: 100, 20, 50 means 110 variables. Tree t (0-based) starts at t * nodeCapacity in the node
   arrays and at twice that in childMap. One coin per tree and sample picks the allele copy for all
   X-linked SNPs; it is drawn even without such SNPs, so the random stream advances regardless.
   treePrediction and terminalNode need a column per tree when their keep flag is set; otherwise
   one column, which ends up holding the last tree. predictedClass is also read, so it must arrive
   initialised. */
QV_EXPORT void classForest(int *genotypeDims, double *autoMatrix, double *pairMatrix,
                           int *classCount, int *maxCategories, int *nodeCapacity, int *ntree,
                           double *splitValue, void *spareArgument, double *classCutoff,
                           double *classVotes, int *childMap, int *nodeState, int *catCount,
                           int *leafClass, int *treePrediction, int *predictedClass,
                           int *splitVar, int *terminalNode, int *nodeCount,
                           int *keepTreePrediction, int *withProximity, double *proximity,
                           int *keepTerminalNodes);

/* In a bootstrap a sample is out of bag with probability near 0.37, so after 5 trees about one in
   ten has never been out of bag and has no votes. Divisions by oobTimes must allow for zero. */
QV_EXPORT void oob(int sampleCount, int classCount, int *inBag, int *classLabel,
                   int *treePrediction, int *oobMisclassified, int *oobVotes, int *oobTimes,
                   double *errorRates, int *oobPrediction, double *classCutoff);

/* testVotes holds doubles while oob's oobVotes holds ints, so the two vote tables are not
   interchangeable. */
QV_EXPORT void TestSetError(double *testVotes, int *treeTestPrediction, int *testLabel,
                            int *testPrediction, int testCount, int classCount, int treesSoFar,
                            double *errorRates, int testLabelled, int *testClassSize,
                            double *classCutoff);

QV_EXPORT void normClassWt(int *classLabel, int sampleCount, int classCount, int weightsGiven,
                           double *classWeight, int *classSize);

/* Fills columns realCount..sampleCount-1 in place, so the matrix must already have room for all
   sampleCount columns. Each value copies the same variable from a separately drawn real sample,
   (int)(u * realCount): u = 0.537 with 100 real samples picks sample 53. This keeps each
   variable's distribution but breaks the links between variables. The draws run variable by
   variable within a sample, and changing that order changes the result for a given seed. */
QV_EXPORT void createClass(double *assembledMatrix, int realCount, int sampleCount,
                           int varCount);

/* ClassRFArgs mirrors this list in the same order, minus the four genotype matrices, which
   classRFDouble takes separately. A changed argument has to be changed in both places. */
QV_EXPORT void classRF(double *autoMatrix, double *pairMatrix, int *genotypeDims,
                       int *classLabel, int *classCount, int *catCount, int *maxCategories,
                       int *sampleDraws, int *sampleStratum, int *trainOptions, int *ntree,
                       int *varsPerSplit, int *weightsGiven, double *classWeight,
                       double *classCutoff, int *nodeSizeLimit, int *oobPrediction,
                       int *oobVotes, double *proximity, double *importance,
                       double *importanceSE, double *casewiseImportance, int *nodeCapacity,
                       int *nodeCount, int *nodeState, int *splitVar, int *childMap,
                       int *leafClass, double *splitValue, double *oobErrorTrace,
                       int *hasTestSet, double *testAutoMatrix, double *testPairMatrix,
                       int *testGenotypeDims, int *testLabel, int *testCount,
                       double *testVotes, int *testPrediction, int *testLabelled,
                       double *testProximity, double *testErrorTrace, int *inBagRecord);

/* ---- regression forest ----------------------------------------------------------------- */

QV_EXPORT void predictRegTree(double *x, int n, int varCount, int *leftChild, int *rightChild,
                              int *nodeState, double *prediction, double *splitValue,
                              double *leafValue, int *splitVar, int nodeCount, int *catCount,
                              int maxCategories, int *terminalNode);

/* Regression trees keep left and right children in two arrays with one entry per node, unlike the
   interleaved childMap of the classification trees, so stored trees of one kind cannot be read as
   the other. */
QV_EXPORT void regForest(double *predictorMatrix, double *meanPrediction, int *varCount,
                         int *sampleCount, int *ntree, int *leftChild, int *rightChild,
                         int *nodeState, int *nodeCapacity, double *splitValue,
                         double *leafValue, int *splitVar, int *nodeCount, int *catCount,
                         int *maxCategories, int *keepTreePrediction,
                         double *perTreePrediction, int *withProximity, double *proximity,
                         int *keepTerminalNodes, int *terminalNode);

/* Each split adds two nodes, so a tree with L leaves has 2L - 1 nodes. With 100 cases and at least
   one per leaf, a nodeCapacity of 199 is never exceeded. */
QV_EXPORT void regTree(double *predictorMatrix, double *response, int varCount,
                       int sampleCount, int *leftChild, int *rightChild, double *splitValue,
                       double *leafValue, int *nodeState, int nodeCapacity, int *nodeCount,
                       int nodeSizeLimit, int varsPerSplit, int *splitVar, int *catCount,
                       double *varRssDecrease, int *varInTree);

/* nodeSum is a double between int scalars, so callers need this prototype in view for the value to
   be passed correctly. The results come back through pointers, each needing its own variable. */
QV_EXPORT void findBestSplit(double *predictorMatrix, int *nodeCases, double *response,
                             int varCount, int sampleCount, int rangeFirst, int rangeLast,
                             int *bestVar, double *bestDecrease, double *splitPoint,
                             int *leftLast, int *noSplit, int varsPerSplit, double nodeSum,
                             int nodeCaseCount, int *catCount);

QV_EXPORT void simpleLinReg(int sampleCount, double *predictedValue, double *observedValue,
                            double *lineCoef, double *meanSquaredResidual, int *useCase);

/* .C() matches arguments by position, not by these names, so the R call must follow this exact
   order and coerce each value to int or double first. */
QV_EXPORT void regRF(double *predictorMatrix, double *response, int *regDims,
                     int *sampleDraws, int *nodeSizeLimit, int *nodeCapacity, int *ntree,
                     int *varsPerSplit, int *importanceOptions, int *catCount,
                     int *maxCategories, int *traceInterval, int *withProximity,
                     int *oobOnlyProximity, int *biasCorrectionOn, double *oobPrediction,
                     double *importance, double *casewiseImportance, double *importanceSE,
                     double *proximity, int *nodeCount, int *nodeState, int *leftChild,
                     int *rightChild, double *leafValue, int *splitVar, double *splitValue,
                     double *oobMse, int *keepOptions, int *withReplacement, int *hasTestSet,
                     double *testPredictorMatrix, int *testCount, double *testResponse,
                     int *testLabelled, double *testPrediction, double *testProximity,
                     double *testSetMse, double *biasCoef, int *oobTimes, int *inBagRecord);

#ifdef __cplusplus
}
#endif

#endif
