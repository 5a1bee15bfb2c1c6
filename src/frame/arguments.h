// The argument lists of the four entry points, one table each (not exported). A row per
// argument of the .C() routine, in the routine's order:
//   X(kind, name, field, length)
//   kind    I an int array, D a double array: both are elements of the R interface's list,
//           found there by name; M a double matrix that the .Call() entries take on its own
//           (raw genotype codes or doubles); A an argument of any type that is never read.
//   name    the argument's name in the list and in the exported routine's definition.
//   field   its member in the record the engine reads, generated from the table (classRF's
//           record holds no M row: its matrices travel beside it), and classRF's parameter.
//   length  the elements the routine may read or write there: an expression over the sizes
//           `s` of the call (src/glue/lists.cpp works them out from the list's scalars and
//           checks every array against them); M and A rows are checked elsewhere (0).
// The registration types of the .C() routines (src/init.cpp), the records, the exported
// routines' conversion into them and the .Call() entries' reading and checks all expand
// these tables, so an argument is added or changed in one place (and in the R interface's
// list, which names it).
#ifndef QUORVEL_FRAME_ARGUMENTS_H
#define QUORVEL_FRAME_ARGUMENTS_H

// s: n samples, p variables, trees, cells (node capacity x stored trees), test samples (0
// without a test set), and the options that decide whether an array is used.
#define QV_REGRF_ARGUMENTS(X)                                                          \
    X(M, predictorMatrix, predictorMatrix, 0)                                          \
    X(D, response, response, s.n)                                                      \
    X(I, regDims, regDims, 2)                                                          \
    X(I, sampleDraws, sampleDraws, 1)                                                  \
    X(I, nodeSizeLimit, nodeSizeLimit, 1)                                              \
    X(I, nodeCapacity, nodeCapacity, 1)                                                \
    X(I, ntree, ntree, 1)                                                              \
    X(I, varsPerSplit, varsPerSplit, 1)                                                \
    X(I, importanceOptions, importanceOptions, 3)                                      \
    X(I, catCount, catCount, s.p)                                                      \
    X(I, maxCategories, maxCategories, 1)                                              \
    X(I, traceInterval, traceInterval, 1)                                              \
    X(I, withProximity, withProximity, 1)                                              \
    X(I, oobOnlyProximity, oobOnlyProximity, 1)                                        \
    X(I, biasCorrectionOn, biasCorrectionOn, 1)                                        \
    X(D, oobPrediction, oobPrediction, s.n)                                            \
    X(D, importance, importance, s.importance ? 2 * s.p : s.p)                         \
    X(D, casewiseImportance, casewiseImportance, s.casewise ? s.p * s.n : 0)           \
    X(D, importanceSE, importanceSE, s.importance ? s.p : 0)                           \
    X(D, proximity, proximity, s.proximity ? s.n * s.n : 0)                            \
    X(I, nodeCount, nodeCount, s.trees)                                                \
    X(I, nodeState, nodeState, s.cells)                                                \
    X(I, leftChild, leftChild, s.cells)                                                \
    X(I, rightChild, rightChild, s.cells)                                              \
    X(D, leafValue, leafValue, s.cells)                                                \
    X(I, splitVar, splitVar, s.cells)                                                  \
    X(D, splitValue, splitValue, s.cells)                                              \
    X(D, oobMse, oobMse, s.trees)                                                      \
    X(I, keepOptions, keepOptions, 2)                                                  \
    X(I, withReplacement, withReplacement, 1)                                          \
    X(I, hasTestSet, hasTestSet, 1)                                                    \
    X(M, testPredictorMatrix, testPredictorMatrix, 0)                                  \
    X(I, testCount, testCount, 1)                                                      \
    X(D, testResponse, testResponse, s.test)                                           \
    X(I, testLabelled, testLabelled, 1)                                                \
    X(D, testPrediction, testPrediction, s.test)                                       \
    X(D, testProximity, testProximity, s.proximity ? s.test * (s.test + s.n) : 0)      \
    X(D, testSetMse, testSetMse, s.testLabelled ? s.trees : 0)                         \
    X(D, biasCoef, biasCoef, s.bias ? 2 : 0)                                           \
    X(I, oobTimes, oobTimes, s.n)                                                      \
    X(I, inBagRecord, inBagRecord, s.inBag ? s.n * s.trees : 0)

// s: n samples, p variables, trees, cells (node capacity x trees), and the options.
#define QV_REGFOREST_ARGUMENTS(X)                                                      \
    X(M, predictorMatrix, predictorMatrix, 0)                                          \
    X(D, meanPrediction, meanPrediction, s.n)                                          \
    X(I, varCount, varCount, 1)                                                        \
    X(I, sampleCount, sampleCount, 1)                                                  \
    X(I, ntree, ntree, 1)                                                              \
    X(I, leftChild, leftChild, s.cells)                                                \
    X(I, rightChild, rightChild, s.cells)                                              \
    X(I, nodeState, nodeState, s.cells)                                                \
    X(I, nodeCapacity, nodeCapacity, 1)                                                \
    X(D, splitValue, splitValue, s.cells)                                              \
    X(D, leafValue, leafValue, s.cells)                                                \
    X(I, splitVar, splitVar, s.cells)                                                  \
    X(I, nodeCount, nodeCount, s.trees)                                                \
    X(I, catCount, catCount, s.p)                                                      \
    X(I, maxCategories, maxCategories, 1)                                              \
    X(I, keepTreePrediction, keepTreePrediction, 1)                                    \
    X(D, perTreePrediction, perTreePrediction, s.perTree ? s.n * s.trees : 0)          \
    X(I, withProximity, withProximity, 1)                                              \
    X(D, proximity, proximity, s.proximity ? s.n * s.n : 0)                            \
    X(I, keepTerminalNodes, keepTerminalNodes, 1)                                      \
    X(I, terminalNode, terminalNode, s.nodes ? s.n * s.trees : s.n)

// s: n real samples, all samples (2n with synthetic ones), p variables, k classes, trees,
// cells (node capacity x stored trees), test samples (0 without a test set), test labels
// (the test count when labelled), strata.
#define QV_CLASSRF_ARGUMENTS(X)                                                        \
    X(M, autoMatrix, autoMatrix, 0)                                                    \
    X(M, pairMatrix, pairMatrix, 0)                                                    \
    X(I, genotypeDims, genotypeDims, 3)                                                \
    X(I, classLabel, classLabel, s.all)                                                \
    X(I, classCount, pClassCount, 1)                                                   \
    X(I, catCount, catCount, s.p)                                                      \
    X(I, maxCategories, pMaxCategories, 1)                                             \
    X(I, sampleDraws, sampleDraws, s.strata)                                           \
    X(I, sampleStratum, sampleStratum, s.stratified ? s.n : 0)                         \
    X(I, trainOptions, trainOptions, 10)                                               \
    X(I, ntree, pNtree, 1)                                                             \
    X(I, varsPerSplit, pVarsPerSplit, 1)                                               \
    X(I, weightsGiven, pWeightsGiven, 1)                                               \
    X(D, classWeight, classWeight, s.k)                                                \
    X(D, classCutoff, classCutoff, s.k)                                                \
    X(I, nodeSizeLimit, pNodeSizeLimit, 1)                                             \
    X(I, oobPrediction, oobPrediction, s.all)                                          \
    X(I, oobVotes, oobVotes, s.k * s.all)                                              \
    X(D, proximity, proximity, s.proximity ? s.n * s.n : 0)                            \
    X(D, importance, importance, s.importance ? s.p * (s.k + 2) : s.p)                 \
    X(D, importanceSE, importanceSE, s.importance ? s.p * (s.k + 1) : 0)               \
    X(D, casewiseImportance, casewiseImportance, s.casewise ? s.p * s.all : 0)         \
    X(I, nodeCapacity, pNodeCapacity, 1)                                               \
    X(I, nodeCount, nodeCount, s.trees)                                                \
    X(I, nodeState, nodeState, s.cells)                                                \
    X(I, splitVar, splitVar, s.cells)                                                  \
    X(I, childMap, childMap, 2 * s.cells)                                              \
    X(I, leafClass, leafClass, s.cells)                                                \
    X(D, splitValue, splitValue, s.cells)                                              \
    X(D, oobErrorTrace, oobErrorTrace, (s.k + 1) * s.trees)                            \
    X(I, hasTestSet, pHasTestSet, 1)                                                   \
    X(M, testAutoMatrix, testAutoMatrix, 0)                                            \
    X(M, testPairMatrix, testPairMatrix, 0)                                            \
    X(I, testGenotypeDims, testGenotypeDims, 2)                                        \
    X(I, testLabel, testLabel, s.testLabels)                                           \
    X(I, testCount, pTestCount, 1)                                                     \
    X(D, testVotes, testVotes, s.k * s.test)                                           \
    X(I, testPrediction, testPrediction, s.test)                                       \
    X(I, testLabelled, pTestLabelled, 1)                                               \
    X(D, testProximity, testProximity, s.proximity ? s.test * (s.test + s.n) : 0)      \
    X(D, testErrorTrace, testErrorTrace, (s.k + 1) * s.trees)                           \
    X(I, inBagRecord, inBagRecord, s.inBag ? s.n * s.trees : 0)

// s: n samples, p variables, k classes, trees, cells (node capacity x trees), the options.
#define QV_CLASSFOREST_ARGUMENTS(X)                                                    \
    X(I, genotypeDims, genotypeDims, 3)                                                \
    X(M, autoMatrix, autoMatrix, 0)                                                    \
    X(M, pairMatrix, pairMatrix, 0)                                                    \
    X(I, classCount, classCount, 1)                                                    \
    X(I, maxCategories, maxCategories, 1)                                              \
    X(I, nodeCapacity, nodeCapacity, 1)                                                \
    X(I, ntree, ntree, 1)                                                              \
    X(D, splitValue, splitValue, s.cells)                                              \
    X(A, spareArgument, spareArgument, 0)                                              \
    X(D, classCutoff, classCutoff, s.k)                                                \
    X(D, classVotes, classVotes, s.k * s.n)                                            \
    X(I, childMap, childMap, 2 * s.cells)                                              \
    X(I, nodeState, nodeState, s.cells)                                                \
    X(I, catCount, catCount, s.p)                                                      \
    X(I, leafClass, leafClass, s.cells)                                                \
    X(I, treePrediction, treePrediction, s.perTree ? s.n * s.trees : s.n)              \
    X(I, predictedClass, predictedClass, s.n)                                          \
    X(I, splitVar, splitVar, s.cells)                                                  \
    X(I, terminalNode, terminalNode, s.nodes ? s.n * s.trees : s.n)                    \
    X(I, nodeCount, nodeCount, s.trees)                                                \
    X(I, keepTreePrediction, keepTreePrediction, 1)                                    \
    X(I, withProximity, withProximity, 1)                                              \
    X(D, proximity, proximity, s.proximity ? s.n * s.n : 0)                            \
    X(I, keepTerminalNodes, keepTerminalNodes, 1)

// Helpers that expand a row: the C++ type of a kind, a record member, a member for the
// arrays alone (M rows none), a routine's parameter name followed by a comma, the same with
// the routine's parameters named by field (classRF) for the arrays alone, and one for
// counting rows.
#define QV_ARGUMENT_TYPE_I int
#define QV_ARGUMENT_TYPE_D double
#define QV_ARGUMENT_TYPE_M double
#define QV_ARGUMENT_TYPE_A void
#define QV_ARGUMENT_MEMBER(kind, name, field, length) QV_ARGUMENT_TYPE_##kind *field;
#define QV_ARGUMENT_ARRAY_I(field) int *field = nullptr;
#define QV_ARGUMENT_ARRAY_D(field) double *field = nullptr;
#define QV_ARGUMENT_ARRAY_M(field)
#define QV_ARGUMENT_ARRAY_A(field) void *field = nullptr;
#define QV_ARGUMENT_ARRAY(kind, name, field, length) QV_ARGUMENT_ARRAY_##kind(field)
#define QV_ARGUMENT_NAME(kind, name, field, length) name,
#define QV_ARGUMENT_FIELD_I(field) field,
#define QV_ARGUMENT_FIELD_D(field) field,
#define QV_ARGUMENT_FIELD_M(field)
#define QV_ARGUMENT_FIELD_A(field) field,
#define QV_ARGUMENT_ARRAY_FIELD(kind, name, field, length) QV_ARGUMENT_FIELD_##kind(field)
#define QV_ARGUMENT_ONE(kind, name, field, length) +1

#endif
