// classRF: growing a classification forest on SNP data, with out-of-bag and test-set votes
// and error rates, the progress table, permutation importance and proximities.
#include <cmath>
#include <cstring>

#include "classforest/classforest.h"
#include "classforest/progress.h"
#include "classforest/sampling.h"
#include "classtree/classtree.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "quorvel.h"

namespace {

// A tree whose root stays unsplit is grown again on a new sample; data that can be split
// practically never needs this many attempts in a row.
constexpr int kMaxGrowingAttempts = 10000;

// Nodes of more cases than this take a variable's order by filtering its full row; smaller
// ones sort their cases by position (the two give the same order; this only picks the faster).
inline int filterThreshold(int sampleCount) { return sampleCount / 24; }

// Input checks that keep the call inside its arrays; all run before the random state is
// fetched and before any heap block is taken.
void checkTrainingInput(const double *autoMatrix, const double *pairMatrix,
                        const int *genotypeDims, const int *classLabel, int classCount,
                        const int *catCount, int maxCategories, const int *sampleDraws,
                        const int *sampleStratum, const int *trainOptions, int varsPerSplit,
                        int nodeCapacity, int hasTestSet, const int *testGenotypeDims,
                        int testLabelled, const int *testLabel, int testCount) {
    checkGenotypeDims(genotypeDims, "classRF");
    const int autoCount = genotypeDims[0], pairColumnCount = genotypeDims[1];
    const int realCount = genotypeDims[2];
    const int varCount = autoCount + pairColumnCount / 2;
    const bool synthetic = trainOptions[0] != 0, withReplacement = trainOptions[7] != 0;
    const bool stratified = trainOptions[8] != 0;
    const int sampleCount = synthetic ? 2 * realCount : realCount;
    if (realCount < 1) hostFail("classRF: there are no training samples.");
    if (hasTestSet) {
        checkGenotypeDims(testGenotypeDims, "classRF test set");
        if (testGenotypeDims[0] + testGenotypeDims[1] / 2 != varCount)
            hostFail("classRF: the test set has %d variables but the training set %d.",
                     testGenotypeDims[0] + testGenotypeDims[1] / 2, varCount);
    }
    if (testLabelled)
        for (int n = 0; n < testCount; ++n)
            if (testLabel[n] < 1 || testLabel[n] > classCount)
                hostFail("classRF: test sample %d has class %d, outside 1..%d.", n + 1,
                         testLabel[n], classCount);
    if (synthetic && stratified)
        hostFail("classRF: stratified sampling cannot be combined with the synthetic class: the "
                 "strata hold only real samples, so no in-bag sample could hold two classes.");
    if (nodeCapacity < 3)
        hostFail("classRF: the node capacity must be at least 3 (got %d).", nodeCapacity);
    if (varsPerSplit < 1 || varsPerSplit > varCount)
        hostFail("classRF: the number of variables tried per split must be 1..%d (got %d).",
                 varCount, varsPerSplit);
    for (int i = 0; i < sampleCount; ++i)
        if (classLabel[i] < 1 || classLabel[i] > classCount)
            hostFail("classRF: sample %d has class %d, outside 1..%d.", i + 1, classLabel[i],
                     classCount);
    for (int v = 0; v < varCount; ++v) {
        const int levels = catCount[v];
        if (levels < 1 || levels > 32 || levels > maxCategories)
            hostFail("classRF: variable %d has %d categories; allowed are 1 (numeric) to "
                     "min(32, maxCategories = %d).", v + 1, levels, maxCategories);
        if (levels == 1) continue;
        // a categorical variable's codes must truncate to 1..levels
        for (int i = 0; i < sampleCount; ++i)
            for (int member = 0; member < (v < autoCount ? 1 : 2); ++member) {
                const double x = v < autoCount
                                     ? autoMatrix[at(v, i, autoCount)]
                                     : pairMatrix[at(2 * (v - autoCount) + member, i,
                                                     pairColumnCount)];
                if (!(x >= 1.0 && x < levels + 1.0))
                    hostFail("classRF: sample %d has value %g for categorical variable %d, "
                             "whose codes are 1..%d.", i + 1, x, v + 1, levels);
            }
    }
    if (stratified) {
        int stratumCount = 0;
        for (int i = 0; i < realCount; ++i) {
            if (sampleStratum[i] < 1)
                hostFail("classRF: sample %d has stratum %d; strata are numbered from 1.", i + 1,
                         sampleStratum[i]);
            if (sampleStratum[i] > stratumCount) stratumCount = sampleStratum[i];
        }
        for (int s = 1; s <= stratumCount; ++s) {
            int size = 0;
            for (int i = 0; i < realCount; ++i) size += sampleStratum[i] == s;
            const int draws = sampleDraws[s - 1];
            if ((withReplacement && draws > 0 && size == 0) || (!withReplacement && draws > size))
                hostFail("classRF: stratum %d has %d samples, too few for %d draws%s.", s, size,
                         draws, withReplacement ? "" : " without replacement");
        }
    } else if (!withReplacement && sampleDraws[0] > sampleCount) {
        hostFail("classRF: %d draws without replacement exceed the %d samples.", sampleDraws[0],
                 sampleCount);
    }
}

// True when some variable takes two distinct values over the samples, so that some in-bag
// sample can be split.
bool anyVariableVaries(int varCount, int sampleCount, const int *catCount,
                       const int *sortIndex, const int *tieRank, MappedRows idx,
                       const unsigned char *const *codeColumn) {
    for (int v = 0; v < varCount; ++v) {
        if (!idx.has(v)) {
            const unsigned char *column = codeColumn[v];
            for (int j = 1; j < sampleCount; ++j)
                if (column[j] != column[0]) return true;
            continue;
        }
        if (catCount[v] == 1) {
            const int last = sortIndex[idx(v, sampleCount)];
            if (tieRank[idx(v, last)] > 1) return true;
            continue;
        }
        for (int j = 2; j <= sampleCount; ++j)
            if (sortIndex[idx(v, j)] != sortIndex[idx(v, 1)]) return true;
    }
    return false;
}

// True when every class that has samples carries a whole-number weight: every case weight is
// then a whole number and the split search may count coded columns (classtree.h).
bool wholeClassWeights(const double *classWeight, const int *classSize, int classCount) {
    for (int k = 0; k < classCount; ++k)
        if (classSize[k] > 0 && !(classWeight[k] == std::floor(classWeight[k]) &&
                                  classWeight[k] >= 0.0 && classWeight[k] < 1.0e6))
            return false;
    return true;
}

}  // namespace

void printClassProgressHeader(int classCount, bool testLabelled) {
    hostPrintf("ntree      OOB");
    for (int k = 1; k <= classCount; ++k) hostPrintf("%7i", k);
    if (testLabelled) {
        hostPrintf("|    Test");
        for (int k = 1; k <= classCount; ++k) hostPrintf("%7i", k);
    }
    hostPrintf("\n");
}

void printClassProgressLine(int t, int classCount, const double *oobRates,
                             const double *testRates) {
    hostPrintf("%5i: %6.2f%%", t, 100.0 * oobRates[0]);
    for (int k = 1; k <= classCount; ++k) hostPrintf("%6.2f%%", 100.0 * oobRates[k]);
    if (testRates) {
        hostPrintf("| ");
        for (int k = 0; k <= classCount; ++k) hostPrintf("%6.2f%%", 100.0 * testRates[k]);
    }
    hostPrintf("\n");
}

extern "C" {

void classRF(double *autoMatrix, double *pairMatrix, int *genotypeDims, int *classLabel,
             int *pClassCount, int *catCount, int *pMaxCategories, int *sampleDraws,
             int *sampleStratum, int *trainOptions, int *pNtree, int *pVarsPerSplit,
             int *pWeightsGiven, double *classWeight, double *classCutoff, int *pNodeSizeLimit,
             int *oobPrediction, int *oobVotes, double *proximity, double *importance,
             double *importanceSE, double *casewiseImportance, int *pNodeCapacity,
             int *nodeCount, int *nodeState, int *splitVar, int *childMap, int *leafClass,
             double *splitValue, double *oobErrorTrace, int *pHasTestSet,
             double *testAutoMatrix, double *testPairMatrix, int *testGenotypeDims,
             int *testLabel, int *pTestCount, double *testVotes, int *testPrediction,
             int *pTestLabelled, double *testProximity, double *testErrorTrace,
             int *inBagRecord) {
    // ---- dimensions and options
    const int autoCount = genotypeDims[0], pairColumnCount = genotypeDims[1];
    const int realCount = genotypeDims[2];
    const int varCount = autoCount + pairColumnCount / 2;
    const bool syntheticClass = trainOptions[0] != 0, withImportance = trainOptions[1] != 0;
    const bool withCasewise = withImportance && trainOptions[2] != 0;
    const bool withProximity = trainOptions[3] != 0, oobOnlyProximity = trainOptions[4] != 0;
    const bool storeForest = trainOptions[6] != 0, withReplacement = trainOptions[7] != 0;
    const bool stratified = trainOptions[8] != 0, storeInBag = trainOptions[9] != 0;
    const int sampleCount = syntheticClass ? 2 * realCount : realCount;
    const int classCount = *pClassCount == 1 ? 2 : *pClassCount;
    const int maxCategories = *pMaxCategories, ntree = *pNtree;
    const int nodeCapacity = *pNodeCapacity, varsPerSplit = *pVarsPerSplit;
    const bool hasTestSet = *pHasTestSet != 0, testLabelled = *pTestLabelled != 0;
    const int testCount = *pTestCount;
    const int testAutoCount = testGenotypeDims[0], testPairColumnCount = testGenotypeDims[1];
    const int traceInterval = trainOptions[5] != 0 ? trainOptions[5] : ntree + 1;
    const int proximityDim = withProximity ? realCount : 1;
    const int resultRows = classCount + 1;

    checkTrainingInput(autoMatrix, pairMatrix, genotypeDims, classLabel, classCount, catCount,
                       maxCategories, sampleDraws, sampleStratum, trainOptions, varsPerSplit,
                       nodeCapacity, *pHasTestSet, testGenotypeDims, *pTestLabelled, testLabel,
                       testCount);

    // ---- per-call scratch; the presorted index keeps every variable's row contiguous
    const int testSlots = testCount > 0 ? testCount : 1;
    // the trees read the autosomal values in place; only the chosen X-linked members are
    // assembled, for the training and the test samples
    const int pairCount = pairColumnCount / 2, testPairCount = testPairColumnCount / 2;
    double *assembledX = hostTransient<double>(static_cast<std::size_t>(pairCount) * sampleCount);
    double *testAssembledX =
        hostTransient<double>(static_cast<std::size_t>(testPairCount) * testSlots);
    const PairedValues assembled{autoMatrix, autoCount, assembledX, pairCount};
    const PairedValues testAssembled{testAutoMatrix, testAutoCount, testAssembledX, testPairCount};
    // the synthetic samples' autosomal values are rewritten in place (every rewriting draws
    // from the real samples only): the caller's are kept for the end of the call
    double *syntheticBackup =
        syntheticClass ? hostTransient<double>(static_cast<std::size_t>(autoCount) * realCount)
                       : nullptr;
    if (syntheticClass && autoCount > 0)
        std::memcpy(syntheticBackup, autoMatrix + at(0, realCount, autoCount),
                    sizeof(double) * autoCount * realCount);
    double *varGiniDecrease = hostTransient<double>(varCount);
    double *nodeClassWeight = hostTransient<double>(classCount);
    double *leftClassWeight = hostTransient<double>(classCount);
    double *rightClassWeight = hostTransient<double>(classCount);
    double *nodeClassTable =
        hostTransient<double>(static_cast<std::size_t>(classCount) * nodeCapacity);
    double *catClassWeight = hostTransient<double>(static_cast<std::size_t>(classCount) * 32);
    double *caseWeight = hostTransient<double>(sampleCount);
    double *savedColumn = hostTransient<double>(sampleCount);
    int *inBag = hostTransient<int>(sampleCount);
    int *oobTimes = hostTransient<int>(sampleCount);
    int *oobMisclassified = hostTransient<int>(sampleCount);
    int *treePrediction = hostTransient<int>(sampleCount);
    int *terminalNode = hostTransient<int>(sampleCount);
    int *permutedPrediction = hostTransient<int>(sampleCount);
    int *treeTestPrediction = hostTransient<int>(testSlots);
    int *testTerminalNode = hostTransient<int>(testSlots);
    int *splitLow = hostTransient<int>(nodeCapacity);
    int *splitHigh = hostTransient<int>(nodeCapacity);
    int *nodeSpan = hostTransient<int>(nodeCapacity);
    int *nodeFirst = hostTransient<int>(nodeCapacity);
    int *partitionBuffer = hostTransient<int>(sampleCount);
    int *goesLeft = hostTransient<int>(sampleCount);
    int *nodeCases = hostTransient<int>(sampleCount);
    int *nodeOf = hostTransient<int>(sampleCount);
    int *sequence = hostTransient<int>(sampleCount);
    int *sortKeys = hostTransient<int>(sampleCount);
    int *varInTree = hostTransient<int>(varCount);
    int *candidatePool = hostTransient<int>(varCount);
    int *classSize = hostTransient<int>(classCount);
    int *oobClassCount = hostTransient<int>(classCount);
    int *oobCorrectByClass = hostTransient<int>(classCount);
    int *permCorrectByClass = hostTransient<int>(classCount);
    int *oobPairCount =
        oobOnlyProximity ? hostTransient<int>(static_cast<std::size_t>(proximityDim) * proximityDim)
                         : nullptr;
    int *testClassSize = hostTransient<int>(classCount);

    // ---- class weights and the sampling scheme
    for (int i = 0; i < sampleCount; ++i) ++classSize[classLabel[i] - 1];
    normClassWt(classLabel, sampleCount, classCount, *pWeightsGiven, classWeight, classSize);
    InBagScheme scheme{sampleCount, classCount, classLabel, classWeight, sampleDraws,
                       withReplacement, stratified, realCount, sampleStratum,
                       Strata{0, nullptr, nullptr, nullptr}, nullptr};
    if (stratified) scheme.strata = makeStrata(sampleStratum, realCount);
    else if (!withReplacement) scheme.drawPool = hostTransient<int>(sampleCount);

    // ---- columns of few distinct values are coded and counted when every case weight is a
    // whole number; the others keep a row of the presorted index (variable-major)
    unsigned char *codes = nullptr, *pairCodes = nullptr, *codeCounts = nullptr;
    unsigned char *coins = nullptr;
    const unsigned char **codeColumn = nullptr;
    if (wholeClassWeights(classWeight, classSize, classCount)) {
        const std::size_t n = static_cast<std::size_t>(sampleCount);
        codes = hostTransient<unsigned char>(static_cast<std::size_t>(varCount) * n);
        codeCounts = hostTransient<unsigned char>(varCount);
        unsigned char *numeric = hostTransient<unsigned char>(varCount);
        for (int v = 0; v < varCount; ++v) numeric[v] = catCount[v] == 1;
        // the synthetic samples take the real samples' values, and with them their codes
        codeColumns(autoMatrix, autoCount, realCount, 1, numeric, codes, n, codeCounts);
        codeColumn = hostTransient<const unsigned char *>(varCount);
        for (int v = 0; v < varCount; ++v) codeColumn[v] = codes + v * n;
        if (pairCount > 0) {
            pairCodes = hostTransient<unsigned char>(static_cast<std::size_t>(pairColumnCount) * n);
            coins = hostTransient<unsigned char>(n);
            codeColumns(pairMatrix, pairColumnCount, realCount, 2, numeric + autoCount, pairCodes,
                        n, codeCounts + autoCount);
        }
    }
    int *rowOf = hostTransient<int>(varCount);
    int indexRows = 0;
    for (int v = 0; v < varCount; ++v)
        rowOf[v] = codeCounts != nullptr && codeCounts[v] != 0 ? -1 : indexRows++;
    const MappedRows index{static_cast<std::size_t>(sampleCount), rowOf};
    const std::size_t cells = static_cast<std::size_t>(indexRows > 0 ? indexRows : 1) * sampleCount;
    int *sortIndex = hostTransient<int>(cells);
    int *tieRank = hostTransient<int>(cells);
    int *position = hostTransient<int>(cells);
    double *tallyWeight = hostTransient<double>(static_cast<std::size_t>(kMaxCodes) * classCount);
    int *tallyCases = hostTransient<int>(kMaxCodes);

    // ---- clearing of accumulating outputs
    if (hasTestSet) clearDoubles(testVotes, cellCount(classCount, testCount));
    clearInts(oobVotes, cellCount(classCount, sampleCount));
    clearDoubles(oobErrorTrace, cellCount(resultRows, ntree));
    if (testLabelled) {
        for (int n = 0; n < testCount; ++n) ++testClassSize[testLabel[n] - 1];
        clearDoubles(testErrorTrace, cellCount(resultRows, ntree));
    }
    if (withImportance) {
        clearDoubles(importance, cellCount(classCount + 2, varCount));
        clearDoubles(importanceSE, cellCount(resultRows, varCount));
        if (withCasewise) clearDoubles(casewiseImportance, cellCount(sampleCount, varCount));
    }
    if (withProximity) {
        clearDoubles(proximity, cellCount(realCount, realCount));
        if (hasTestSet) clearDoubles(testProximity, cellCount(testCount, testCount + realCount));
    }

    const ProximityRecord proximityRecord{proximity, oobOnlyProximity, oobPairCount, realCount,
                                          hasTestSet ? testProximity : nullptr, testCount};

    hostCheckInterrupt();
    hostRngLoad();
    if (traceInterval <= ntree) printClassProgressHeader(classCount, testLabelled);

    std::size_t nodeOffset = 0, inBagOffset = 0;
    for (int t = 1; t <= ntree; ++t) {
        const std::size_t o = nodeOffset;
        int *treeState = nodeState + o, *treeChildren = childMap + 2 * o;
        int *treeSplitVar = splitVar + o, *treeLeafClass = leafClass + o;
        double *treeSplitValue = splitValue + o;

        // this tree's view of the samples: one coin per sample, training then test, picking
        // the X-linked members (the autosomal values are read where they are)
        assembleSamples(nullptr, pairMatrix, 0, pairColumnCount, sampleCount, assembledX, coins);
        if (pairCodes)
            for (int s = 0; s < pairCount; ++s) {
                const std::size_t n = static_cast<std::size_t>(sampleCount);
                if (codeCounts[autoCount + s] == 0) continue;
                unsigned char *column = codes + (autoCount + s) * n;
                const unsigned char *first = pairCodes + 2 * s * n, *second = first + n;
                for (int i = 0; i < realCount; ++i) column[i] = coins[i] ? second[i] : first[i];
            }
        if (hasTestSet && testCount > 0)
            assembleSamples(nullptr, testPairMatrix, 0, testPairColumnCount, testCount,
                            testAssembledX);
        // the synthetic samples are written before the index is made, so that the tree is
        // grown on the values its thresholds and votes see
        if (syntheticClass)
            synthesizeBy(
                [&](int j, int i, int r) {
                    assembled(j, i) = assembled(j, r);
                    if (codes && codeCounts[j]) {
                        unsigned char *column = codes + static_cast<std::size_t>(j) * sampleCount;
                        column[i] = column[r];
                    }
                },
                realCount, sampleCount, varCount);
        // autosomal values of real samples are the same in every tree, so without synthetic
        // samples only the X-linked rows are sorted anew
        const int firstSorted = t == 1 || syntheticClass ? 0 : autoCount;
        presortVariables(assembled, varCount, sampleCount, catCount, sortIndex, tieRank,
                         firstSorted, index);
        rankPositions(sortIndex, varCount, sampleCount, catCount, position, firstSorted, rowOf);
        if (!anyVariableVaries(varCount, sampleCount, catCount, sortIndex, tieRank, index, codeColumn))
            hostFail("classRF: tree %d cannot be grown: every predictor takes a single value "
                     "over all samples.", t);

        // grow until the root splits, each attempt on a fresh in-bag sample
        for (int attempt = 1;; ++attempt) {
            zeroInt(treeState, nodeCapacity);
            zeroDouble(treeSplitValue, nodeCapacity);
            zeroInt(treeLeafClass, nodeCapacity);
            clearInts(treeChildren, cellCount(2, nodeCapacity));
            zeroInt(varInTree, varCount);
            drawInBag(scheme, inBag, caseWeight, nodeClassWeight);
            if (storeInBag)
                std::memcpy(inBagRecord + inBagOffset, inBag, sizeof(int) * realCount);
            // the root holds the in-bag cases, ascending
            int inBagCount = 0;
            for (int i = 0; i < sampleCount; ++i) {
                nodeOf[i] = inBag[i] != 0 ? 1 : 0;
                if (inBag[i] != 0) nodeCases[inBagCount++] = i + 1;
            }
            OnDemandRows rows{sortIndex, tieRank, position, nodeOf, sequence, sortKeys,
                              partitionBuffer, nodeCases, sampleCount,
                              filterThreshold(sampleCount), rowOf, codeColumn, codeCounts,
                              CodeTally{tallyWeight, tallyCases}};
            int classes = classCount, vars = varCount;
            growTree(rows, classLabel, catCount, pMaxCategories, &vars, &classes, treeChildren,
                     treeSplitVar, splitLow, splitHigh, varGiniDecrease, treeState, nodeSpan,
                     nodeFirst, nodeClassTable, nodeClassWeight, catClassWeight, pNodeCapacity,
                     goesLeft, pNodeSizeLimit, nodeCases, pVarsPerSplit, varInTree,
                     treeLeafClass, nodeCount + (t - 1), caseWeight, rightClassWeight,
                     leftClassWeight, &vars, &inBagCount, candidatePool);
            if (nodeCount[t - 1] != 1) break;
            if (attempt == kMaxGrowingAttempts)
                hostFail("classRF: the root of tree %d could not be split in %d in-bag samples "
                         "in a row; too few variables vary within the samples drawn.",
                         t, kMaxGrowingAttempts);
            hostCheckInterrupt();
        }
        const int treeNodes = nodeCount[t - 1];
        translateSplits(assembled, treeSplitVar, splitLow, splitHigh, treeSplitValue, treeState,
                        catCount, treeNodes);

        if (hasTestSet) {
            predictSamples(testAssembled, testCount, treeChildren, treeState, treeSplitValue,
                           treeSplitVar, treeLeafClass, treeNodes, catCount, treeTestPrediction,
                           testTerminalNode, maxCategories);
            TestSetError(testVotes, treeTestPrediction, testLabel, testPrediction, testCount,
                         classCount, t, testErrorTrace + at(0, t - 1, resultRows),
                         *pTestLabelled, testClassSize, classCutoff);
        }
        predictSamples(assembled, sampleCount, treeChildren, treeState, treeSplitValue,
                       treeSplitVar, treeLeafClass, treeNodes, catCount, treePrediction,
                       terminalNode, maxCategories);

        // out-of-bag tally
        zeroInt(oobClassCount, classCount);
        int oobCount = 0;
        for (int i = 0; i < sampleCount; ++i) {
            if (inBag[i] != 0) continue;
            ++oobVotes[at(treePrediction[i] - 1, i, classCount)];
            ++oobTimes[i];
            ++oobClassCount[classLabel[i] - 1];
            ++oobCount;
        }
        oob(sampleCount, classCount, inBag, classLabel, treePrediction, oobMisclassified,
            oobVotes, oobTimes, oobErrorTrace + at(0, t - 1, resultRows), oobPrediction,
            classCutoff);

        if (t % traceInterval == 0) {
            printClassProgressLine(t, classCount, oobErrorTrace + at(0, t - 1, resultRows),
                          testLabelled ? testErrorTrace + at(0, t - 1, resultRows) : nullptr);
            hostFlushConsole();
            hostProcessEvents();
            hostCheckInterrupt();
        }

        if (withProximity) addTreeProximity(proximityRecord, terminalNode, inBag, testTerminalNode);

        if (withImportance) {
            zeroInt(oobCorrectByClass, classCount);
            int oobCorrect = 0;
            for (int n = 0; n < sampleCount; ++n)
                if (inBag[n] == 0 && treePrediction[n] == classLabel[n]) {
                    ++oobCorrectByClass[treePrediction[n] - 1];
                    ++oobCorrect;
                }
            for (int m = 0; m < varCount; ++m) {
                if (varInTree[m] == 0) continue;
                zeroInt(permCorrectByClass, classCount);
                int permCorrect = 0;
                for (int n = 0; n < sampleCount; ++n) savedColumn[n] = assembled(m, n);
                if (m < autoCount) permuteOOB(m, autoMatrix, inBag, sampleCount, autoCount);
                else permuteOOB(m - autoCount, assembledX, inBag, sampleCount, pairCount);
                predictSamples(assembled, sampleCount, treeChildren, treeState, treeSplitValue,
                               treeSplitVar, treeLeafClass, treeNodes, catCount,
                               permutedPrediction, terminalNode, maxCategories);
                for (int n = 0; n < sampleCount; ++n) {
                    assembled(m, n) = savedColumn[n];
                    if (inBag[n] != 0) continue;
                    const int p = permutedPrediction[n];
                    if (p == classLabel[n]) {
                        ++permCorrectByClass[p - 1];
                        ++permCorrect;
                    }
                    if (withCasewise && p != treePrediction[n])
                        casewiseImportance[at(m, n, varCount)] += p == classLabel[n] ? -1.0 : 1.0;
                }
                for (int k = 0; k < classCount; ++k) {
                    if (oobClassCount[k] <= 0) continue;
                    const double delta =
                        static_cast<double>(oobCorrectByClass[k] - permCorrectByClass[k]) /
                        oobClassCount[k];
                    importance[at(m, k, varCount)] += delta;
                    importanceSE[at(m, k, varCount)] += delta * delta;
                }
                if (oobCount != 0) {
                    const double delta = static_cast<double>(oobCorrect - permCorrect) / oobCount;
                    importance[at(m, classCount, varCount)] += delta;
                    importanceSE[at(m, classCount, varCount)] += delta * delta;
                }
            }
        }

        hostCheckInterrupt();
        hostProcessEvents();
        if (storeForest) nodeOffset += nodeCapacity;
        if (storeInBag) inBagOffset += realCount;
    }

    // ---- finish: the caller's matrices as they came
    hostRngStore();
    if (syntheticClass && autoCount > 0)
        std::memcpy(autoMatrix + at(0, realCount, autoCount), syntheticBackup,
                    sizeof(double) * autoCount * realCount);
    const double trees = static_cast<double>(ntree);
    for (int m = 0; m < varCount; ++m) varGiniDecrease[m] /= trees;
    if (!withImportance) {
        for (int m = 0; m < varCount; ++m) importance[m] = varGiniDecrease[m];
    } else {
        for (int m = 0; m < varCount; ++m) {
            if (withCasewise)
                for (int n = 0; n < sampleCount; ++n)
                    casewiseImportance[at(m, n, varCount)] /= oobTimes[n];
            for (int k = 0; k <= classCount; ++k) {
                const double mean = importance[at(m, k, varCount)] / trees;
                const double v = (importanceSE[at(m, k, varCount)] / trees - mean * mean) / trees;
                importanceSE[at(m, k, varCount)] = std::sqrt(v);
                importance[at(m, k, varCount)] = mean;
            }
            importance[at(m, classCount + 1, varCount)] = varGiniDecrease[m];
        }
    }
    if (withProximity) finishProximity(proximityRecord, ntree);
}

}  // extern "C"
