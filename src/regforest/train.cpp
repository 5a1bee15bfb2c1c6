// regRF: growing a regression forest with out-of-bag predictions and errors, bias
// correction, a test set, permutation and node-impurity importance, and proximities.
#include <chrono>
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "frame/host.h"
#include "frame/permutation.h"
#include "genotypes/codes.h"
#include "quorvel.h"
#include "regforest/regforest.h"

namespace {

// Variance with divisor n by the running recurrence over y[0..n-1].
double runningVariance(const double *y, int n) {
    double mean = 0.0, sumSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = y[i] - mean;
        sumSquares += d * (i * d) / (i + 1.0);
        mean = (mean * i + y[i]) / (i + 1.0);
    }
    return sumSquares / n;
}

// Input checks that keep the call inside its arrays; all run before any draw or heap block.
void checkRegressionInput(const double *predictorMatrix, int sampleCount, int varCount,
                          int sampleDraws, int withReplacement, int nodeCapacity,
                          int varsPerSplit, const int *catCount, int maxCategories) {
    if (sampleCount < 1 || varCount < 1)
        hostFail("regRF: need at least one sample and one variable (got %d and %d).",
                 sampleCount, varCount);
    if (sampleDraws < 1 || (!withReplacement && sampleDraws > sampleCount))
        hostFail("regRF: %d draws per tree are not possible from %d samples%s.", sampleDraws,
                 sampleCount, withReplacement ? "" : " without replacement");
    if (nodeCapacity < 1)
        hostFail("regRF: the node capacity must be at least 1 (got %d).", nodeCapacity);
    if (varsPerSplit < 1 || varsPerSplit > varCount)
        hostFail("regRF: the number of variables tried per split must be 1..%d (got %d).",
                 varCount, varsPerSplit);
    for (int v = 0; v < varCount; ++v) {
        const int levels = catCount[v];
        if (levels < 1 || levels > 32 || levels > maxCategories)
            hostFail("regRF: variable %d has %d categories; allowed are 1 (numeric) to "
                     "min(32, maxCategories = %d).", v + 1, levels, maxCategories);
        if (levels == 1) continue;
        for (int i = 0; i < sampleCount; ++i) {
            const double x = predictorMatrix[at(v, i, varCount)];
            if (!(x >= 1.0 && x < levels + 1.0))
                hostFail("regRF: sample %d has value %g for categorical variable %d, whose "
                         "codes are 1..%d.", i + 1, x, v + 1, levels);
        }
    }
}

// The most bytes the sample-major copy of the codes may take (genome-wide data keep one copy).
constexpr std::size_t kRowBudget = std::size_t(1) << 29;

}  // namespace

void printRegProgressLine(int t, double mse, double percentVar, const double *test,
                          double elapsed, int ntree) {
    hostPrintf("%4d |", t);
    hostPrintf(" %8.4g %8.2f ", mse, percentVar);
    if (test) hostPrintf("| %8.4g %8.2f ", test[0], test[1]);
    hostPrintf("|");
    printTimeLeft(elapsed, t, ntree);
    hostPrintf("\n");
}

extern "C" {

// Least-squares line of observedValue on predictedValue over the cases with useCase != 0:
// lineCoef = (intercept, slope), meanSquaredResidual its residual mean square.
void simpleLinReg(int sampleCount, double *predictedValue, double *observedValue,
                  double *lineCoef, double *meanSquaredResidual, int *useCase) {
    if (sampleCount <= 0) {
        // 0/0 evaluated at run time, as every other undefined result of the library
        volatile double zero = 0.0;
        lineCoef[1] = lineCoef[0] = *meanSquaredResidual = zero / zero;
        return;
    }
    int m = 0;
    double sumX = 0.0, sumY = 0.0;
    for (int i = 0; i < sampleCount; ++i)
        if (useCase[i] != 0) {
            ++m;
            sumX += predictedValue[i];
            sumY += observedValue[i];
        }
    const double meanX = sumX / m, meanY = sumY / m;
    double sxx = 0.0, sxy = 0.0;
    for (int i = 0; i < sampleCount; ++i)
        if (useCase[i] != 0) {
            const double dx = predictedValue[i] - meanX;
            sxx += dx * dx;
            sxy += (observedValue[i] - meanY) * dx;
        }
    const double slope = sxy / sxx, intercept = meanY - slope * meanX;
    lineCoef[1] = slope;
    lineCoef[0] = intercept;
    double residual = 0.0;
    for (int i = 0; i < sampleCount; ++i)
        if (useCase[i] != 0) {
            const double e = observedValue[i] - (slope * predictedValue[i] + intercept);
            residual += e * e;
        }
    *meanSquaredResidual = residual / m;
}

}  // extern "C"

void regRFThreaded(const RegRFArgs &args, const RegRFRun &run) {
    const int threadCount = run.threadCount;
    const unsigned char *const genotypeCodes = run.genotypeCodes;
    const bool showTime = run.showTime;
    const int *const heldOut = run.heldOut;
    double *const predictorMatrix = args.predictorMatrix, *const response = args.response;
    const int *const regDims = args.regDims, *const importanceOptions = args.importanceOptions;
    int *const catCount = args.catCount, *const traceInterval = args.traceInterval;
    const int *const keepOptions = args.keepOptions;
    double *const oobPrediction = args.oobPrediction, *const importance = args.importance;
    double *const casewiseImportance = args.casewiseImportance;
    double *const importanceSE = args.importanceSE, *const proximity = args.proximity;
    int *const nodeCount = args.nodeCount, *const nodeState = args.nodeState;
    int *const leftChild = args.leftChild, *const rightChild = args.rightChild;
    double *const leafValue = args.leafValue, *const splitValue = args.splitValue;
    int *const splitVar = args.splitVar;
    double *const oobMse = args.oobMse, *const testPredictorMatrix = args.testPredictorMatrix;
    double *const testResponse = args.testResponse, *const testPrediction = args.testPrediction;
    double *const testProximity = args.testProximity, *const testSetMse = args.testSetMse;
    double *const biasCoef = args.biasCoef;
    int *const oobTimes = args.oobTimes, *const inBagRecord = args.inBagRecord;
    // ---- dimensions and options
    const int sampleCount = regDims[0], varCount = regDims[1];
    const int sampleDraws = *args.sampleDraws, nodeCapacity = *args.nodeCapacity, ntree = *args.ntree;
    const int varsPerSplit = *args.varsPerSplit, maxCategories = *args.maxCategories;
    const bool withImportance = importanceOptions[0] != 0;
    const bool withCasewise = withImportance && importanceOptions[1] != 0;
    const int permRepeats = importanceOptions[2];
    const bool storeForest = keepOptions[0] != 0, storeInBag = keepOptions[1] != 0;
    const bool withProximity = *args.withProximity != 0, oobOnlyProximity = *args.oobOnlyProximity != 0;
    const bool biasCorrection = *args.biasCorrectionOn != 0, withReplacement = *args.withReplacement != 0;
    const bool hasTestSet = *args.hasTestSet != 0, testLabelled = *args.testLabelled != 0;
    const bool testColumns = *args.testLabelled == 1;
    const int testCount = *args.testCount;
    if (genotypeCodes)
        for (int v = 0; v < varCount; ++v)
            if (catCount[v] != 1)
                hostFail("regRF: genotype codes are numeric, but variable %d is categorical.", v + 1);
    // the draws come from the samples not held out
    int drawCount = sampleCount;
    if (heldOut) {
        drawCount = 0;
        for (int i = 0; i < sampleCount; ++i) drawCount += heldOut[i] == 0;
    }
    checkRegressionInput(predictorMatrix, sampleCount, varCount, sampleDraws, withReplacement,
                         nodeCapacity, varsPerSplit, catCount, maxCategories);
    if (drawCount < 1 || (!withReplacement && sampleDraws > drawCount))
        hostFail("regRF: %d draws per tree are not possible from the %d samples not held out.",
                 sampleDraws, drawCount);
    if (*traceInterval == 0) *traceInterval = ntree + 1;
    const int trace = *traceInterval;

    // ---- per-call scratch
    const int testSlots = testCount > 0 ? testCount : 1;
    double *bagResponse = hostTransient<double>(sampleDraws);
    int *drawnCase = hostTransient<int>(sampleDraws);
    double *treePrediction = hostTransient<double>(sampleCount);
    double *savedColumn = genotypeCodes ? nullptr : hostTransient<double>(sampleCount);
    double *oobResidual = hostTransient<double>(sampleCount);
    int *inBag = hostTransient<int>(sampleCount);
    int *terminalNode = hostTransient<int>(sampleCount);
    int *varInTree = hostTransient<int>(varCount);
    int *drawPool = withReplacement ? nullptr : hostTransient<int>(sampleCount);
    int *drawFrom = nullptr;
    if (heldOut) {
        drawFrom = hostTransient<int>(drawCount);
        for (int i = 0, k = 0; i < sampleCount; ++i)
            if (heldOut[i] == 0) drawFrom[k++] = i;
    }
    double *treeTestPrediction = hasTestSet ? hostTransient<double>(testSlots) : nullptr;
    int *testTerminalNode = hasTestSet ? hostTransient<int>(testSlots) : nullptr;
    int *oobPairCount =
        withProximity && oobOnlyProximity
            ? hostTransient<int>(static_cast<std::size_t>(sampleCount) * sampleCount)
            : nullptr;
    double *rssDecrease = withImportance ? importance + varCount : importance;
    // the numeric variables of few distinct values are also held as codes (their ranks), which
    // the split search sorts in place of the values: the same order, ties included; genotype
    // codes are such codes already (0, 1, 2 order and tie as the values, gaps do no harm)
    unsigned char *codeCount = hostTransient<unsigned char>(varCount > 0 ? varCount : 1);
    const unsigned char *codes = genotypeCodes;
    if (genotypeCodes) {
        for (int v = 0; v < varCount; ++v) codeCount[v] = 3;
    } else {
        unsigned char *ranks = hostTransient<unsigned char>(cellCount(varCount, sampleCount));
        unsigned char *numeric = hostTransient<unsigned char>(varCount > 0 ? varCount : 1);
        for (int v = 0; v < varCount; ++v) numeric[v] = catCount[v] == 1;
        codeColumns(predictorMatrix, varCount, sampleCount, 1, numeric, ranks,
                    static_cast<std::size_t>(sampleCount), codeCount);
        codes = ranks;
    }
    // with genotype codes, permutation importance permutes a copy of one variable's codes
    unsigned char *permutedCodes =
        genotypeCodes && withImportance ? hostTransient<unsigned char>(sampleCount) : nullptr;
    unsigned char *codePool =
        genotypeCodes && withImportance ? hostTransient<unsigned char>(sampleCount) : nullptr;
    const GenotypeColumns coded{genotypeCodes, -1, nullptr};
    // permutation importance runs again only the samples a permutation can move
    PermutationPlan plan{};
    double *permutedPrediction = nullptr;
    if (withImportance) {
        plan.take(nodeCapacity, sampleCount, varCount);
        permutedPrediction = hostTransient<double>(sampleCount);
    }
    // and sample-major, a row of codes per sample (the first round of a node's search reads
    // the rows of the node's cases), up to kRowBudget bytes; beyond, it reads the columns
    const std::size_t rowBytes = cellCount(varCount, sampleCount);
    unsigned char *rowCodes =
        rowBytes <= kRowBudget ? hostTransient<unsigned char>(rowBytes) : nullptr;
    if (rowCodes) transposeCodes(codes, codeCount, varCount, sampleCount, rowCodes);

    zeroDouble(oobPrediction, sampleCount);
    zeroInt(oobTimes, sampleCount);
    const double responseVariance = runningVariance(response, sampleCount);
    const double testResponseVariance = hasTestSet ? runningVariance(testResponse, testCount) : 0.0;
    if (withProximity) {
        clearDoubles(proximity, cellCount(sampleCount, sampleCount));
        if (hasTestSet) clearDoubles(testProximity, cellCount(testCount, sampleCount + testCount));
    }
    if (withImportance) {
        zeroDouble(importance, 2 * varCount);
        zeroDouble(importanceSE, varCount);
        if (withCasewise) clearDoubles(casewiseImportance, cellCount(varCount, sampleCount));
    } else {
        zeroDouble(importance, varCount);
    }
    // the running test mean starts from zero whether or not the test set is labelled
    if (hasTestSet) zeroDouble(testPrediction, testCount);

    if (trace <= ntree) {
        hostPrintf("     |      Out-of-bag   ");
        if (hasTestSet) hostPrintf("|       Test set    ");
        hostPrintf("|\n");
        hostPrintf("Tree |      MSE  %%Var(y) ");
        if (hasTestSet) hostPrintf("|      MSE  %%Var(y) ");
        hostPrintf("|\n");
    }

    const ProximityRecord proximityRecord{proximity, oobOnlyProximity, oobPairCount, sampleCount,
                                          hasTestSet ? testProximity : nullptr, testCount};

    hostRngLoad();
    const auto started = std::chrono::steady_clock::now();
    for (int j = 0; j < ntree; ++j) {
        const std::size_t o = storeForest ? static_cast<std::size_t>(j) * nodeCapacity : 0;
        int *treeLeft = leftChild + o, *treeRight = rightChild + o, *treeState = nodeState + o;
        int *treeSplitVar = splitVar + o;
        double *treeSplitValue = splitValue + o, *treeLeafValue = leafValue + o;

        // the tree's cases, one draw each, copied in draw order
        zeroInt(inBag, sampleCount);
        zeroInt(varInTree, varCount);
        if (!withReplacement)
            for (int i = 0; i < drawCount; ++i) drawPool[i] = drawFrom ? drawFrom[i] : i;
        for (int s = 0; s < sampleDraws; ++s) {
            int c;
            if (withReplacement) {
                c = static_cast<int>(hostUniform() * drawCount);
                if (drawFrom) c = drawFrom[c];
            } else {
                const int k = static_cast<int>(hostUniform() * (drawCount - s));
                c = drawPool[k];
                drawPool[k] = drawPool[drawCount - 1 - s];
                drawPool[drawCount - 1 - s] = c;
            }
            inBag[c] = 1;
            bagResponse[s] = response[c];
            drawnCase[s] = c;   // the tree reads the drawn columns where they are
        }
        if (storeInBag)
            std::memcpy(inBagRecord + at(0, j, sampleCount), inBag, sizeof(int) * sampleCount);

        growRegressionTree(PredictorLayout{1, static_cast<std::size_t>(varCount), drawnCase,
                                           codes, codeCount,
                                           static_cast<std::size_t>(sampleCount), rowCodes,
                                           static_cast<std::size_t>(varCount),
                                           genotypeCodes != nullptr},
                           predictorMatrix,
                           bagResponse, varCount, sampleDraws, treeLeft, treeRight,
                           treeSplitValue, treeLeafValue, treeState, nodeCapacity, nodeCount + j,
                           *args.nodeSizeLimit, varsPerSplit, treeSplitVar, catCount, rssDecrease,
                           varInTree, threadCount);
        const int treeNodes = nodeCount[j];
        if (heldOut)
            for (int i = 0; i < sampleCount; ++i)
                if (heldOut[i] == 0) inBag[i] = 1;
        predictRegTreeThreaded(threadCount, predictorMatrix, sampleCount, varCount, treeLeft,
                               treeRight, treeState, treePrediction, treeSplitValue,
                               treeLeafValue, treeSplitVar, treeNodes, catCount, maxCategories,
                               terminalNode, genotypeCodes ? &coded : nullptr);

        // out-of-bag update: running means, then the forest's error over every sample seen
        double treeOobSse = 0.0, errSum = 0.0;
        int oobCount = 0, seen = 0;
        for (int i = 0; i < sampleCount; ++i) {
            if (inBag[i] == 0) {
                const int t = oobTimes[i];
                oobTimes[i] = t + 1;
                oobPrediction[i] = (t * oobPrediction[i] + treePrediction[i]) / (t + 1);
                oobResidual[i] = treePrediction[i] - response[i];
                treeOobSse += oobResidual[i] * oobResidual[i];
                ++oobCount;
            }
            if (oobTimes[i] != 0) {
                const double d = response[i] - oobPrediction[i];
                errSum += d * d;
                ++seen;
            }
        }
        double mse = errSum / seen;
        if (biasCorrection)
            simpleLinReg(sampleCount, oobPrediction, response, biasCoef, &mse, oobTimes);

        double testError = 0.0;
        if (hasTestSet) {
            predictRegTree(testPredictorMatrix, testCount, varCount, treeLeft, treeRight,
                           treeState, treeTestPrediction, treeSplitValue, treeLeafValue,
                           treeSplitVar, treeNodes, catCount, maxCategories, testTerminalNode);
            for (int i = 0; i < testCount; ++i)
                testPrediction[i] = (testPrediction[i] * j + treeTestPrediction[i]) / (j + 1);
            if (testLabelled) {
                double sum = 0.0;
                for (int i = 0; i < testCount; ++i) {
                    const double p = biasCorrection
                                         ? biasCoef[1] * testPrediction[i] + biasCoef[0]
                                         : testPrediction[i];
                    const double d = testResponse[i] - p;
                    sum += d * d;
                }
                testError = sum / testCount;
            }
        }

        if ((j + 1) % trace == 0) {
            const double elapsed =
                showTime ? std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                               .count()
                         : -1.0;
            double test[2] = {testError, 0.0};
            if (testColumns) test[1] = testError * 100 / testResponseVariance;
            printRegProgressLine(j + 1, mse, mse * 100 / responseVariance,
                                 testColumns ? test : nullptr, elapsed, ntree);
        }
        oobMse[j] = mse;
        if (testLabelled) testSetMse[j] = testError;

        if (withProximity) addTreeProximity(proximityRecord, terminalNode, inBag, testTerminalNode);

        if (withImportance && varCount > 0) {
            int *flags = buildCategoryFlags(treeNodes, maxCategories, treeState, treeSplitValue,
                                            treeSplitVar, catCount, -1);
            plan.build(
                [treeLeft, treeRight](int k, bool left) { return left ? treeLeft[k] : treeRight[k]; },
                treeState, treeSplitVar, treeNodes, terminalNode, inBag, sampleCount, varCount);
            std::memcpy(permutedPrediction, treePrediction, sizeof(double) * sampleCount);
            for (int v = 0; v < varCount; ++v) {
                if (varInTree[v] == 0) continue;
                if (genotypeCodes)
                    std::memcpy(permutedCodes, genotypeCodes + static_cast<std::size_t>(v) * sampleCount,
                                static_cast<std::size_t>(sampleCount));
                else
                    for (int c = 0; c < sampleCount; ++c) savedColumn[c] = predictorMatrix[at(v, c, varCount)];
                const GenotypeColumns permuted{genotypeCodes, v, permutedCodes};
                double permutedSse = 0.0;
                for (int rep = 0; rep < permRepeats; ++rep) {
                    if (genotypeCodes)
                        permuteOutOfBag(permutedCodes, 1, inBag, sampleCount, codePool);
                    else
                        permuteOOB(v, predictorMatrix, inBag, sampleCount, varCount);
                    for (int t = plan.topStart[v]; t < plan.topStart[v + 1]; ++t) {
                        const int k = plan.topNodes[t];
                        predictRegSubtree(predictorMatrix, genotypeCodes ? &permuted : nullptr,
                                          sampleCount, varCount, treeLeft, treeRight, treeState,
                                          treeSplitValue, treeLeafValue, treeSplitVar, catCount,
                                          flags, maxCategories, k, plan.samples, plan.first(k),
                                          plan.end(k), permutedPrediction);
                    }
                    for (int c = 0; c < sampleCount; ++c) {
                        if (inBag[c] != 0) continue;
                        const double d = permutedPrediction[c] - response[c];
                        permutedSse += d * d;
                        if (withCasewise)
                            casewiseImportance[at(v, c, varCount)] +=
                                (d * d - oobResidual[c] * oobResidual[c]) / permRepeats;
                    }
                }
                const double delta = (permutedSse / permRepeats - treeOobSse) / oobCount;
                importance[v] += delta;
                importanceSE[v] += delta * delta;
                if (!genotypeCodes)
                    for (int c = 0; c < sampleCount; ++c) predictorMatrix[at(v, c, varCount)] = savedColumn[c];
                for (int t = plan.topStart[v]; t < plan.topStart[v + 1]; ++t) {
                    const int k = plan.topNodes[t];
                    for (int q = plan.first(k); q < plan.end(k); ++q)
                        permutedPrediction[plan.samples[q]] = treePrediction[plan.samples[q]];
                }
            }
            if (flags) hostHeapFree(flags);
        }
        // between trees no heap block is held, so the user may stop the call here
        hostCheckInterrupt();
    }
    hostRngStore();

    if (biasCorrection) {
        for (int i = 0; i < sampleCount; ++i)
            if (oobTimes[i] != 0) oobPrediction[i] = biasCoef[1] * oobPrediction[i] + biasCoef[0];
        if (hasTestSet)
            for (int i = 0; i < testCount; ++i)
                testPrediction[i] = biasCoef[1] * testPrediction[i] + biasCoef[0];
    }

    const double trees = static_cast<double>(ntree);
    if (withProximity) finishProximity(proximityRecord, ntree);
    if (withImportance) {
        for (int v = 0; v < varCount; ++v) {
            importance[v] /= trees;
            importanceSE[v] =
                std::sqrt((importanceSE[v] / trees - importance[v] * importance[v]) / trees);
            if (withCasewise)
                for (int c = 0; c < sampleCount; ++c)
                    casewiseImportance[at(v, c, varCount)] /= oobTimes[c];
        }
    }
    for (int v = 0; v < varCount; ++v) rssDecrease[v] /= trees;
}

extern "C" {

void regRF(double *predictorMatrix, double *response, int *regDims, int *sampleDraws,
           int *nodeSizeLimit, int *nodeCapacity, int *ntree, int *varsPerSplit,
           int *importanceOptions, int *catCount, int *maxCategories, int *traceInterval,
           int *withProximity, int *oobOnlyProximity, int *biasCorrectionOn,
           double *oobPrediction, double *importance, double *casewiseImportance,
           double *importanceSE, double *proximity, int *nodeCount, int *nodeState,
           int *leftChild, int *rightChild, double *leafValue, int *splitVar,
           double *splitValue, double *oobMse, int *keepOptions, int *withReplacement,
           int *hasTestSet, double *testPredictorMatrix, int *testCount,
           double *testResponse, int *testLabelled, double *testPrediction,
           double *testProximity, double *testSetMse, double *biasCoef, int *oobTimes,
           int *inBagRecord) {
    regRFThreaded(RegRFArgs{QV_REGRF_ARGUMENTS(QV_ARGUMENT_NAME)}, RegRFRun{1, nullptr, false, nullptr});
}

}  // extern "C"
