// regRF: growing a regression forest with out-of-bag predictions and errors, bias
// correction, a test set, permutation and node-impurity importance, and proximities.
//
// regRFThreaded is a shell over steps: the settings read once (RegSettings), one workspace
// taken once (RegWorkspace), then per tree the draws, the grower, the run of every sample
// down the tree, the out-of-bag and test errors, progress, proximity and importance, all on
// one pool of threads started once; then the forest's means.
#include <cstring>

#include "frame/driver.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "frame/permutation.h"
#include "frame/shadows.h"
#include "frame/threads.h"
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
                          const int *catCount, int maxCategories) {
    if (sampleCount < 1 || varCount < 1)
        hostFail("regRF: need at least one sample and one variable (got %d and %d).",
                 sampleCount, varCount);
    if (sampleDraws < 1 || (!withReplacement && sampleDraws > sampleCount))
        hostFail("regRF: %d draws per tree are not possible from %d samples%s.", sampleDraws,
                 sampleCount, withReplacement ? "" : " without replacement");
    if (nodeCapacity < 1)
        hostFail("regRF: the node capacity must be at least 1 (got %d).", nodeCapacity);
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

namespace {

// What a call of regRF is asked to do, read once from its arguments.
struct RegSettings {
    int sampleCount, varCount, sampleDraws, nodeCapacity, ntree, varsPerSplit, maxCategories;
    int nodeSizeLimit, permRepeats, testCount, trace, drawCount, threadCount, maxDepth;
    bool withImportance, withCasewise, storeForest, storeInBag, inBagCounts, withProximity,
        oobOnlyProximity;
    const double *cumulativeWeights;   // or nullptr
    const void *treeReport;            // or nullptr
    bool biasCorrection, withReplacement, hasTestSet, testLabelled, testColumns, showTime;
    // the samples as the trees read them: genotype codes (coded(): they are the values), or
    // the predictor matrix
    GenotypeSource source;
    const int *heldOut;                   // or nullptr
    // permutation importance draws a permuted variable's values only for the samples it moves
    bool movedDraws;
    // a shadow per variable (frame/shadows.h): candidateCount = 2 varCount candidates
    bool shadows;
    int candidateCount;
    Generator rng;   // where every draw comes from (frame/generator.h)
    int *missingGoes;   // missing calls learned: each node's side (RegRFRun), or nullptr
};

// The call's samples in the settings, checked against its sizes (before any block); a
// Doubles source reads the predictor matrix.
void takeSource(RegSettings &s, const RegRFArgs &a, const GenotypeSource &source) {
    s.source = source;
    if (source.kind == GenotypeKind::Packed)
        hostFail("regRF: packed genotype columns are read from a .bed only.");
    if (source.coded() && (source.n != s.sampleCount || source.autoCount != s.varCount))
        hostFail("regRF: the genotypes hold %d variables of %d samples, not the call's %d of %d.",
                 source.autoCount, source.n, s.varCount, s.sampleCount);
    const BedColumns *bed = source.kind == GenotypeKind::Bed ? source.packed : nullptr;
    if (bed && (bed->samples != s.sampleCount || bed->count < 0 || bed->count > s.varCount ||
                (bed->count < s.varCount && !source.codes)))
        hostFail("regRF: the .bed gives %d of the %d variables for %d samples, not the call's "
                 "%d (with the codes of the others).", bed->count, s.varCount, bed->samples,
                 s.sampleCount);
    if (!source.coded()) s.source = doubleSource(a.predictorMatrix, s.varCount, nullptr, 0, s.sampleCount);
}

// The settings, and the checks that keep the call inside its arrays (before any block).
RegSettings readSettings(const RegRFArgs &a, const RegRFRun &run) {
    RegSettings s;
    s.sampleCount = a.regDims[0];
    s.varCount = a.regDims[1];
    s.sampleDraws = *a.sampleDraws;
    s.nodeCapacity = *a.nodeCapacity;
    s.ntree = *a.ntree;
    s.varsPerSplit = *a.varsPerSplit;
    s.maxCategories = *a.maxCategories;
    s.nodeSizeLimit = *a.nodeSizeLimit;
    const RegImportanceOptions importance = regImportanceOptions(a.importanceOptions);
    const RegKeepOptions keep = regKeepOptions(a.keepOptions);
    s.withImportance = importance.importance != 0;
    s.withCasewise = s.withImportance && importance.casewise != 0;
    s.permRepeats = importance.permutations;
    s.storeForest = keep.keepForest != 0;
    s.storeInBag = keep.keepInBag != 0;

    s.withProximity = *a.withProximity != 0;
    s.oobOnlyProximity = *a.oobOnlyProximity != 0;
    s.biasCorrection = *a.biasCorrectionOn != 0;
    s.withReplacement = *a.withReplacement != 0;
    s.hasTestSet = *a.hasTestSet != 0;
    s.testLabelled = *a.testLabelled != 0;
    s.testColumns = *a.testLabelled == 1;
    s.testCount = *a.testCount;
    s.threadCount = run.threadCount;
    s.showTime = run.showTime;
    takeSource(s, a, run.source);
    s.heldOut = run.heldOut;
    s.movedDraws = run.movedDraws || s.heldOut != nullptr;
    s.inBagCounts = run.inBagCounts;   // how often each case was drawn
    s.cumulativeWeights = run.cumulativeWeights;
    s.maxDepth = run.maxDepth;
    s.treeReport = run.treeReport;
    if (s.maxDepth < 0) hostFail("regRF: the depth limit must be 0 (none) or more, not %d.", s.maxDepth);
    s.shadows = run.shadows;
    s.rng = run.rng;
    s.missingGoes = run.missingGoes;
    if (s.missingGoes && !s.source.coded()) hostFail("regRF: missing calls are learned from genotype codes only.");
    s.candidateCount = s.shadows ? 2 * s.varCount : s.varCount;
    if (s.shadows && (s.withImportance || s.hasTestSet))
        hostFail("regRF: shadow variables go without permutation importance and a test set.");
    if (s.source.coded())
        for (int v = 0; v < s.varCount; ++v)
            if (a.catCount[v] != 1)
                hostFail("regRF: genotype codes are numeric, but variable %d is categorical.", v + 1);
    // the draws come from the samples not held out
    s.drawCount = s.sampleCount;
    if (s.heldOut) {
        s.drawCount = 0;
        for (int i = 0; i < s.sampleCount; ++i) s.drawCount += s.heldOut[i] == 0;
    }
    checkRegressionInput(a.predictorMatrix, s.sampleCount, s.varCount, s.sampleDraws,
                         s.withReplacement, s.nodeCapacity, a.catCount, s.maxCategories);
    if (s.varsPerSplit < 1 || s.varsPerSplit > s.candidateCount)
        hostFail("regRF: the number of variables tried per split must be 1..%d (got %d).",
                 s.candidateCount, s.varsPerSplit);
    if (s.drawCount < 1 || (!s.withReplacement && s.sampleDraws > s.drawCount))
        hostFail("regRF: %d draws per tree are not possible from the %d samples not held out.",
                 s.sampleDraws, s.drawCount);
    if (s.cumulativeWeights && !s.withReplacement) {
        const int positive = positiveWeights(s.cumulativeWeights, nullptr, s.sampleCount);
        if (s.heldOut || s.sampleDraws > positive)
            hostFail("regRF: %d weighted draws without replacement need as many samples of "
                     "positive weight (there are %d) and none held out.", s.sampleDraws, positive);
    }
    if (*a.traceInterval == 0) *a.traceInterval = s.ntree + 1;
    s.trace = *a.traceInterval;
    return s;
}

// Every block the trees of one call use, taken once.
struct RegWorkspace {
    double *bagResponse, *treePrediction, *oobResidual, *treeTestPrediction;
    int *drawnCase, *inBag, *terminalNode, *varInTree, *drawPool, *drawFrom, *testTerminalNode;
    double *rssDecrease;   // node-impurity importance: a row of the importance array
    // per candidate: its category count (the variables', then with shadows their columns')
    const int *catCount;
    // with shadows: the shadows' order, and per draw the column its shadows read
    int *shadowOrder, *shadowDrawn;
    double *drawKey;       // weighted draws without replacement: a key per sample, or nullptr
    // the codes the split search sorts, sample-major (rowCodes, or nullptr); from the predictor
    // matrix the ranks of the variables of few distinct values, a column per variable (the
    // genotype codes are the source's)
    const unsigned char *ranks, *rowCodes;
    unsigned char *codeCount;
    // permutation importance: with genotype codes a variable's permuted codes, the draws' pool
    // and a packed column's codes decoded (its original codes); from the predictor matrix a
    // variable's values saved and the pool of its out-of-bag values; the predictions; with
    // movedDraws the samples a variable moves and the pool of out-of-bag samples
    unsigned char *permutedCodes, *codePool, *originalCodes;
    double *savedColumn, *valuePool;
    int *movedSample, *donorPool;
    double *permutedPrediction;
    PermutationPlan plan;
    ProximityRecord proximity;
    RegGrowWorkspace *grow;
    double responseVariance, testResponseVariance;
};

// The source's genotype codes sample-major, rows[i * p + v] the code of variable v of sample
// i, 64 columns at a time (their codes, packed columns' decoded), in tiles of 64 x 64 so
// that the rows are written a cache line at a time.
void transposeSource(const GenotypeSource &source, int p, int n, unsigned char *rows) {
    constexpr int kTile = 64;
    const std::size_t stride = static_cast<std::size_t>(p);
    unsigned char *decoded = hostTransient<unsigned char>(cellCount(kTile, n));
    const unsigned char *column[kTile];
    for (int v0 = 0; v0 < p; v0 += kTile) {
        const int v1 = v0 + kTile < p ? v0 + kTile : p;
        for (int v = v0; v < v1; ++v)
            column[v - v0] = source.columnCodes(v, decoded + at(0, v - v0, n));
        for (int i0 = 0; i0 < n; i0 += kTile) {
            const int i1 = i0 + kTile < n ? i0 + kTile : n;
            for (int v = v0; v < v1; ++v)
                for (int i = i0; i < i1; ++i)
                    rows[static_cast<std::size_t>(i) * stride + v] = column[v - v0][i];
        }
    }
}

// The codes the split search sorts in place of the values (the same order, ties included):
// the genotype codes themselves (0, 1, 2 order and tie as the values, gaps do no harm; read
// from the .bed in place, or R's raw matrix), or the ranks of the numeric variables of few
// distinct values; and the same sample-major, a row per sample (round one of a node's search
// reads its cases' rows), up to kRowBudget bytes.
void takeCodes(const RegSettings &s, const RegRFArgs &a, RegWorkspace &w) {
    const int p = s.varCount, n = s.sampleCount;
    const std::size_t bytes = static_cast<std::size_t>(n);
    w.codeCount = hostTransient<unsigned char>(s.candidateCount > 0 ? s.candidateCount : 1);
    w.ranks = nullptr;
    if (s.source.coded()) {
        for (int v = 0; v < p; ++v) w.codeCount[v] = 3;
        // missing calls learned: a variable holding the missing code counts it as a fourth
        unsigned char *decoded = s.missingGoes ? hostTransient<unsigned char>(bytes) : nullptr;
        for (int v = 0; decoded && v < p; ++v)
            if (std::memchr(s.source.columnCodes(v, decoded), kMissingCall, bytes))
                w.codeCount[v] = 4;
    } else {
        unsigned char *ranks = hostTransient<unsigned char>(cellCount(p, n));
        unsigned char *numeric = hostTransient<unsigned char>(p > 0 ? p : 1);
        for (int v = 0; v < p; ++v) numeric[v] = a.catCount[v] == 1;
        codeColumns(a.predictorMatrix, p, n, 1, numeric, ranks, bytes, w.codeCount);
        w.ranks = ranks;
    }
    for (int v = p; v < s.candidateCount; ++v) w.codeCount[v] = w.codeCount[v - p];
    const std::size_t rowBytes = cellCount(p, n);
    unsigned char *rows = rowBytes <= kRowBudget ? hostTransient<unsigned char>(rowBytes) : nullptr;
    if (rows && s.source.coded()) transposeSource(s.source, p, n, rows);
    else if (rows) transposeCodes(w.ranks, w.codeCount, p, n, rows);
    w.rowCodes = rows;
}

// The call's blocks; with shared (the workspace of another block of the same samples) its
// codes and their sample-major copy are read, not made again.
RegWorkspace takeWorkspace(const RegSettings &s, const RegRFArgs &a,
                           const RegWorkspace *shared = nullptr) {
    RegWorkspace w{};
    const int n = s.sampleCount, p = s.varCount;
    w.bagResponse = hostTransient<double>(s.sampleDraws);
    w.drawnCase = hostTransient<int>(s.sampleDraws);
    w.treePrediction = hostTransient<double>(n);
    w.oobResidual = hostTransient<double>(n);
    w.inBag = hostTransient<int>(n);
    w.terminalNode = hostTransient<int>(n);
    w.varInTree = hostTransient<int>(s.candidateCount);
    w.catCount = candidateCategories(a.catCount, s.varCount, s.shadows);
    if (s.shadows) {
        w.shadowOrder = hostTransient<int>(n);
        w.shadowDrawn = hostTransient<int>(s.sampleDraws);
    }
    w.drawPool = s.withReplacement ? nullptr : hostTransient<int>(n);
    w.drawKey = !s.withReplacement && s.cumulativeWeights ? hostTransient<double>(n) : nullptr;
    if (s.heldOut) {
        w.drawFrom = hostTransient<int>(s.drawCount);
        for (int i = 0, k = 0; i < n; ++i)
            if (s.heldOut[i] == 0) w.drawFrom[k++] = i;
    }
    const int testSlots = s.testCount > 0 ? s.testCount : 1;
    w.treeTestPrediction = s.hasTestSet ? hostTransient<double>(testSlots) : nullptr;
    w.testTerminalNode = s.hasTestSet ? hostTransient<int>(testSlots) : nullptr;
    int *oobPairCount = s.withProximity && s.oobOnlyProximity
                            ? hostTransient<int>(static_cast<std::size_t>(n) * n)
                            : nullptr;
    w.proximity = ProximityRecord{a.proximity, s.oobOnlyProximity, oobPairCount, n,
                                  s.hasTestSet ? a.testProximity : nullptr, s.testCount};
    w.rssDecrease = s.withImportance ? a.importance + p : a.importance;
    if (shared) {
        w.ranks = shared->ranks;
        w.rowCodes = shared->rowCodes;
        w.codeCount = shared->codeCount;
    } else {
        takeCodes(s, a, w);
    }
    if (s.withImportance) {
        if (s.source.coded()) {
            w.permutedCodes = hostTransient<unsigned char>(n);
            w.codePool = hostTransient<unsigned char>(n);
            w.originalCodes = hostTransient<unsigned char>(n);
        } else {
            w.savedColumn = hostTransient<double>(n);
            w.valuePool = hostTransient<double>(n > 0 ? n : 1);
        }
        w.plan.take(s.nodeCapacity, n, p);
        w.permutedPrediction = hostTransient<double>(n);
        if (s.movedDraws) {
            w.movedSample = hostTransient<int>(n);
            w.donorPool = hostTransient<int>(n);
        }
    }
    w.grow = takeGrowWorkspace(s.sampleDraws, s.candidateCount, s.nodeCapacity, s.varsPerSplit,
                               s.threadCount, true);
    w.responseVariance = runningVariance(a.response, n);
    w.testResponseVariance = s.hasTestSet ? runningVariance(a.testResponse, s.testCount) : 0.0;
    return w;
}

// The results the trees add to start from zero.
void startResults(const RegSettings &s, const RegRFArgs &a) {
    const int n = s.sampleCount, p = s.varCount;
    zeroDouble(a.oobPrediction, n);
    zeroInt(a.oobTimes, n);
    if (s.withProximity) {
        clearDoubles(a.proximity, cellCount(n, n));
        if (s.hasTestSet) clearDoubles(a.testProximity, cellCount(s.testCount, n + s.testCount));
    }
    if (s.withImportance) {
        zeroDouble(a.importance, 2 * p);
        zeroDouble(a.importanceSE, p);
        if (s.withCasewise) clearDoubles(a.casewiseImportance, cellCount(p, n));
    } else {
        // with shadows the shadows' decreases follow the variables'
        zeroDouble(a.importance, s.candidateCount);
    }
    // the running test mean starts from zero whether or not the test set is labelled
    if (s.hasTestSet) zeroDouble(a.testPrediction, s.testCount);
}

// The progress table's header.
void printRegProgressHeader(bool hasTestSet) {
    hostPrintf("     |      Out-of-bag   ");
    if (hasTestSet) hostPrintf("|       Test set    ");
    hostPrintf("|\n");
    hostPrintf("Tree |      MSE  %%Var(y) ");
    if (hasTestSet) hostPrintf("|      MSE  %%Var(y) ");
    hostPrintf("|\n");
}

// What one tree's steps hand on: its slots, its out-of-bag error, the forest's after it and
// the test set's.
struct RegTree;

struct RegForestRun;
void drawBag(const RegForestRun &f, int j);

// One call's forest as its trees see it, and the family's parts as the skeleton drives them
// (frame/driver.h): the steps below.
struct RegForestRun {
    using Tree = RegTree;
    // the test error is taken after the out-of-bag update, on the line bias correction fits
    static constexpr bool kTestFirst = false;
    const RegSettings *s;
    const RegRFArgs *a;
    RegWorkspace *w;

    int trees() const { return s->ntree; }
    Generator rng() const { return s->rng; }
    void beforeTrees() const {
        if (s->shadows) drawShadowOrder(s->rng, w->shadowOrder, s->sampleCount);
    }
    int traceInterval() const { return s->trace; }
    bool showTime() const { return s->showTime; }
    void progressHeader() const { printRegProgressHeader(s->hasTestSet); }
    // a mapped .bed must still be whole (no heap block is held between trees)
    void checkSource() const {
        s->source.checkMapped();
    }
    const void *report() const { return s->treeReport; }
    double figure(int t) const { return a->oobMse[t - 1]; }
    // a regression tree is always grown
    const char *failure() const { return nullptr; }
    void finish() const;

    Tree slots(int t) const;
    bool sample(Tree &, int t) const {
        drawBag(*this, t - 1);
        return true;
    }
    bool grow(Tree &tree, int t, ThreadPool *pool) const;
    void run(Tree &tree, int t, ThreadPool *pool) const;
    void testSet(Tree &tree, int t) const;
    void outOfBag(Tree &tree, int t) const;
    void progress(const Tree &tree, int t, double elapsed) const;
    bool withProximity() const { return s->withProximity; }
    void proximity() const {
        addTreeProximity(w->proximity, w->terminalNode, w->inBag, w->testTerminalNode);
    }
    bool withImportance() const { return s->withImportance && s->varCount > 0; }
    void importance(const Tree &tree) const;
};

// Tree j's slots in the stored forest (all trees share one block unless the forest is kept).
RegTreeSlots treeSlots(const RegForestRun &f, int j) {
    const RegRFArgs &a = *f.a;
    const std::size_t o = f.s->storeForest ? static_cast<std::size_t>(j) * f.s->nodeCapacity : 0;
    return {a.leftChild + o, a.rightChild + o, a.nodeState + o, a.splitVar + o,
            a.splitValue + o, a.leafValue + o, a.nodeCount + j, f.w->rssDecrease,
            f.w->varInTree, f.s->missingGoes ? f.s->missingGoes + o : nullptr};
}

// The call's samples as prediction reads them (source: the call's, or a copy with a variable
// replaced), and tree slots as a stored tree.
RegSamples samples(const RegForestRun &f, const GenotypeSource &source) {
    return {source, f.s->shadows ? f.w->shadowOrder : nullptr};
}
RegTreeView view(const RegForestRun &f, const RegTreeSlots &t) {
    return {t.leftChild, t.rightChild, t.nodeState, t.splitVar, t.splitValue, t.leafValue,
            *t.nodeCount, f.w->catCount, f.s->maxCategories, t.missingGoes};
}

// The tree's cases, one draw each, copied in draw order (the tree reads the drawn columns
// where they are).
void drawBag(const RegForestRun &f, int j) {
    const RegSettings &s = *f.s;
    RegWorkspace &w = *f.w;
    const int n = s.sampleCount, from = s.drawCount;
    zeroInt(w.inBag, n);
    zeroInt(w.varInTree, s.candidateCount);
    if (w.drawKey)   // weighted without replacement: the draws at once, in sample order
        weightedDrawsWithout(s.rng, s.cumulativeWeights, w.drawFrom, from, s.sampleDraws, w.drawKey,
                             w.drawPool, w.drawnCase);
    else if (!s.withReplacement)
        for (int i = 0; i < from; ++i) w.drawPool[i] = w.drawFrom ? w.drawFrom[i] : i;
    for (int d = 0; d < s.sampleDraws; ++d) {
        int c;
        if (w.drawKey) {
            c = w.drawnCase[d];
        } else if (s.withReplacement && s.cumulativeWeights) {
            c = weightedDraw(s.rng, s.cumulativeWeights, n);
        } else if (s.withReplacement) {
            c = static_cast<int>(s.rng.uniform() * from);
            if (w.drawFrom) c = w.drawFrom[c];
        } else {
            const int k = static_cast<int>(s.rng.uniform() * (from - d));
            c = w.drawPool[k];
            w.drawPool[k] = w.drawPool[from - 1 - d];
            w.drawPool[from - 1 - d] = c;
        }
        w.inBag[c] = 1;
        w.bagResponse[d] = f.a->response[c];
        w.drawnCase[d] = c;
    }
    if (s.shadows)
        for (int d = 0; d < s.sampleDraws; ++d) w.shadowDrawn[d] = w.shadowOrder[w.drawnCase[d]];
    if (s.storeInBag && s.inBagCounts) {
        int *record = f.a->inBagRecord + at(0, j, n);
        zeroInt(record, n);
        for (int d = 0; d < s.sampleDraws; ++d) ++record[w.drawnCase[d]];
    } else if (s.storeInBag) {
        std::memcpy(f.a->inBagRecord + at(0, j, n), w.inBag, sizeof(int) * n);
    }
}

// The tree grown on its drawn cases.
void growTree(const RegForestRun &f, const RegTreeSlots &tree, ThreadPool *pool) {
    const RegSettings &s = *f.s;
    const RegWorkspace &w = *f.w;
    const std::size_t p = static_cast<std::size_t>(s.varCount);
    const PredictorLayout layout{1, p, w.drawnCase, w.ranks, w.codeCount,
                                 static_cast<std::size_t>(s.sampleCount), w.rowCodes, p,
                                 s.shadows ? w.shadowDrawn : nullptr, s.varCount,
                                 s.source.coded() ? &s.source : nullptr, s.missingGoes != nullptr};
    if (tree.missingGoes) zeroInt(tree.missingGoes, s.nodeCapacity);
    const RegTreeInput in{&layout, f.a->predictorMatrix, w.bagResponse, w.catCount,
                          s.candidateCount, s.sampleDraws, s.nodeCapacity, s.nodeSizeLimit,
                          s.varsPerSplit, s.maxDepth, s.rng};
    growRegressionTree(in, tree, w.grow, pool);
}

// Every sample run down the tree (held-out samples count as in bag from here on).
void runTree(const RegForestRun &f, const RegTreeSlots &tree, ThreadPool *pool) {
    const RegSettings &s = *f.s;
    RegWorkspace &w = *f.w;
    if (s.heldOut)
        for (int i = 0; i < s.sampleCount; ++i)
            if (s.heldOut[i] == 0) w.inBag[i] = 1;
    predictRegTreeThreaded(pool, samples(f, s.source), view(f, tree),
                           w.treePrediction, w.terminalNode);
}

// The tree's out-of-bag samples: its squared error and their count.
struct TreeError {
    double sse;
    int count;
};

// Out-of-bag update: running means, then the forest's error over every sample seen (mse).
TreeError outOfBagMeans(const RegForestRun &f, double *mse) {
    const RegSettings &s = *f.s;
    const RegRFArgs &a = *f.a;
    RegWorkspace &w = *f.w;
    TreeError e{0.0, 0};
    double errSum = 0.0;
    int seen = 0;
    for (int i = 0; i < s.sampleCount; ++i) {
        if (w.inBag[i] == 0) {
            const int t = a.oobTimes[i];
            a.oobTimes[i] = t + 1;
            a.oobPrediction[i] = (t * a.oobPrediction[i] + w.treePrediction[i]) / (t + 1);
            w.oobResidual[i] = w.treePrediction[i] - a.response[i];
            e.sse += w.oobResidual[i] * w.oobResidual[i];
            ++e.count;
        }
        if (a.oobTimes[i] != 0) {
            const double d = a.response[i] - a.oobPrediction[i];
            errSum += d * d;
            ++seen;
        }
    }
    *mse = errSum / seen;
    if (s.biasCorrection)
        simpleLinReg(s.sampleCount, a.oobPrediction, a.response, a.biasCoef, mse, a.oobTimes);
    return e;
}

// The test set run down tree j: the running mean, and with labels its error.
double testSetMeans(const RegForestRun &f, const RegTreeSlots &tree, int j) {
    const RegSettings &s = *f.s;
    const RegRFArgs &a = *f.a;
    RegWorkspace &w = *f.w;
    if (!s.hasTestSet) return 0.0;
    // (a missing call, not-a-number, goes where the tree learned to send it)
    const GenotypeSource test =
        doubleSource(a.testPredictorMatrix, s.varCount, nullptr, 0, s.testCount);
    predictRegTreeThreaded(nullptr, RegSamples{test}, view(f, tree), w.treeTestPrediction,
                           w.testTerminalNode);
    for (int i = 0; i < s.testCount; ++i)
        a.testPrediction[i] = (a.testPrediction[i] * j + w.treeTestPrediction[i]) / (j + 1);
    if (!s.testLabelled) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < s.testCount; ++i) {
        const double p = s.biasCorrection ? a.biasCoef[1] * a.testPrediction[i] + a.biasCoef[0]
                                          : a.testPrediction[i];
        const double d = a.testResponse[i] - p;
        sum += d * d;
    }
    return sum / s.testCount;
}

// Permutation importance of one tree, scored by the out-of-bag squared error: a variable's
// out-of-bag values permuted (its codes in a copy, or its doubles in place and restored),
// the samples they can move run again from its topmost nodes. With movedDraws only those
// samples get values, drawn from the tree's out-of-bag samples (drawDonors: donors of them,
// the law a full shuffle gives those samples).
struct RegScorer {
    const RegForestRun *f;
    const RegTreeSlots *tree;
    const int *flags;
    TreeError plain;
    double permutedSse;
    GenotypeSource permuted;   // the call's samples, the variable's codes in a copy
    // with genotype codes the variable's (permuted in a copy); nullptr: its values are
    // permuted in place and restored
    const unsigned char *original;
    int donors, moved;   // movedDraws: the pool's size, the samples the variable moves

    void begin(int v) {
        const RegSettings &s = *f->s;
        const RegWorkspace &w = *f->w;
        const int n = s.sampleCount;
        permuted = s.source;
        if (s.source.coded()) {
            original = s.source.columnCodes(v, w.originalCodes);
            std::memcpy(w.permutedCodes, original, static_cast<std::size_t>(n));
            permuted.replacedVar = v;
            permuted.replacement = w.permutedCodes;
        } else {
            original = nullptr;
            for (int c = 0; c < n; ++c) w.savedColumn[c] = f->a->predictorMatrix[at(v, c, s.varCount)];
        }
        permutedSse = 0.0;
        if (s.movedDraws) moved = w.plan.movable(v, w.movedSample);
    }
    void permute(int v) {
        const RegSettings &s = *f->s;
        const RegWorkspace &w = *f->w;
        if (s.movedDraws) {
            drawDonors(s.rng, w.donorPool, donors, moved);
            for (int j = 0; j < moved; ++j) {
                const int c = w.movedSample[j], d = w.donorPool[j];
                if (original) w.permutedCodes[c] = original[d];
                else f->a->predictorMatrix[at(v, c, s.varCount)] = w.savedColumn[d];
            }
        } else if (original)
            permuteOutOfBag(s.rng, w.permutedCodes, 1, w.inBag, s.sampleCount, w.codePool);
        else
            permuteOutOfBag(s.rng, f->a->predictorMatrix + v,
                            static_cast<std::size_t>(s.varCount), w.inBag, s.sampleCount,
                            w.valuePool);
    }
    void rerun(int k, const int *list, int from, int to) {
        predictRegSubtree(samples(*f, permuted), view(*f, *tree),
                          flags, k, list, from, to, f->w->permutedPrediction);
    }
    void score(int v) {
        const RegSettings &s = *f->s;
        const RegRFArgs &a = *f->a;
        const RegWorkspace &w = *f->w;
        for (int c = 0; c < s.sampleCount; ++c) {
            if (w.inBag[c] != 0) continue;
            const double d = w.permutedPrediction[c] - a.response[c];
            permutedSse += d * d;
            if (s.withCasewise)
                a.casewiseImportance[at(v, c, s.varCount)] +=
                    (d * d - w.oobResidual[c] * w.oobResidual[c]) / s.permRepeats;
        }
    }
    void end(int v) {
        const RegSettings &s = *f->s;
        const RegRFArgs &a = *f->a;
        const double delta = (permutedSse / s.permRepeats - plain.sse) / plain.count;
        a.importance[v] += delta;
        a.importanceSE[v] += delta * delta;
        if (!original)
            for (int c = 0; c < s.sampleCount; ++c)
                a.predictorMatrix[at(v, c, s.varCount)] = f->w->savedColumn[c];
    }
};

void treeImportance(const RegForestRun &f, const RegTreeSlots &tree, const TreeError &plain) {
    const RegSettings &s = *f.s;
    RegWorkspace &w = *f.w;
    const int nodes = *tree.nodeCount;
    int *flags = buildCategoryFlags(nodes, s.maxCategories, tree.nodeState, tree.splitValue,
                                    tree.splitVar, f.a->catCount, -1);
    const int *left = tree.leftChild, *right = tree.rightChild;
    w.plan.build([left, right](int k, bool goLeft) { return goLeft ? left[k] : right[k]; },
                 tree.nodeState, tree.splitVar, nodes, w.terminalNode, w.inBag, s.sampleCount,
                 s.varCount);
    std::memcpy(w.permutedPrediction, w.treePrediction, sizeof(double) * s.sampleCount);
    RegScorer scorer{&f, &tree, flags, plain, 0.0, GenotypeSource{}, nullptr, 0, 0};
    if (s.movedDraws) scorer.donors = outOfBagSamples(w.inBag, s.sampleCount, w.donorPool);
    permutationImportance(w.plan, scorer, w.varInTree, s.varCount, s.permRepeats,
                          w.permutedPrediction, w.treePrediction);
    if (flags) hostHeapFree(flags);
}

struct RegTree {
    RegTreeSlots slots;
    TreeError plain;
    double mse, testError;
};

// The steps of a tree (frame/driver.h's growForestTree gives their order: the draws, the
// grower, every sample down the tree, the out-of-bag update, the test set, progress,
// proximity, importance); t is 1-based, the tree's slots and records j = t - 1.
RegTree RegForestRun::slots(int t) const { return RegTree{treeSlots(*this, t - 1), {0.0, 0}, 0.0, 0.0}; }
bool RegForestRun::grow(Tree &tree, int, ThreadPool *pool) const {
    growTree(*this, tree.slots, pool);
    return true;
}
void RegForestRun::run(Tree &tree, int, ThreadPool *pool) const { runTree(*this, tree.slots, pool); }
void RegForestRun::outOfBag(Tree &tree, int t) const {
    tree.plain = outOfBagMeans(*this, &tree.mse);
    a->oobMse[t - 1] = tree.mse;
}
void RegForestRun::testSet(Tree &tree, int t) const {
    tree.testError = testSetMeans(*this, tree.slots, t - 1);
    if (s->testLabelled) a->testSetMse[t - 1] = tree.testError;
}
void RegForestRun::progress(const Tree &tree, int t, double elapsed) const {
    double test[2] = {tree.testError, 0.0};
    if (s->testColumns) test[1] = tree.testError * 100 / w->testResponseVariance;
    printRegProgressLine(t, tree.mse, tree.mse * 100 / w->responseVariance,
                         s->testColumns ? test : nullptr, elapsed, s->ntree);
}
void RegForestRun::importance(const Tree &tree) const {
    const RegTreeSlots slots = tree.slots;   // const: the loops may keep its fields in registers
    treeImportance(*this, slots, tree.plain);
}

// The forest's means: bias correction, proximities and importance over the trees.
void finishResults(const RegSettings &s, const RegRFArgs &a, const RegWorkspace &w) {
    const int n = s.sampleCount, p = s.varCount;
    if (s.biasCorrection) {
        for (int i = 0; i < n; ++i)
            if (a.oobTimes[i] != 0) a.oobPrediction[i] = a.biasCoef[1] * a.oobPrediction[i] + a.biasCoef[0];
        if (s.hasTestSet)
            for (int i = 0; i < s.testCount; ++i)
                a.testPrediction[i] = a.biasCoef[1] * a.testPrediction[i] + a.biasCoef[0];
    }
    const double trees = static_cast<double>(s.ntree);
    if (s.withProximity) finishProximity(w.proximity, s.ntree);
    if (s.withImportance) {
        for (int v = 0; v < p; ++v) {
            meanAndStandardError(a.importance[v], a.importanceSE[v], trees);
            if (s.withCasewise)
                for (int c = 0; c < n; ++c) a.casewiseImportance[at(v, c, p)] /= a.oobTimes[c];
        }
    }
    for (int v = 0; v < s.candidateCount; ++v) w.rssDecrease[v] /= trees;
}

void RegForestRun::finish() const { finishResults(*s, *a, *w); }

// A forest's settings and workspace, taken on the calling thread before any tree (a block's
// before the threads start).
struct RegCall {
    RegSettings s;
    RegWorkspace w;
};

// The forest of one call or block set up in call: its settings read and checked (a block's
// also against what blocks grown at once need), its workspace taken (shared: another block's
// of the same samples, whose codes it reads), its results cleared.
RegForestRun setUpForest(RegCall &call, const RegRFArgs &a, const RegRFRun &run, bool block,
                         const RegWorkspace *shared = nullptr) {
    call.s = readSettings(a, run);
    if (block && (!call.s.source.coded() || call.s.maxCategories > 1 || call.s.biasCorrection))
        hostFail("regRF: blocks grown at once need genotype codes and no bias correction.");
    call.w = takeWorkspace(call.s, a, shared);
    startResults(call.s, a);
    return RegForestRun{&call.s, &a, &call.w};
}

}  // namespace

void regRFThreaded(const RegRFArgs &args, const RegRFRun &run) {
    RegCall call;
    RegForestRun forest = setUpForest(call, args, run, false);
    growForest(forest, call.s.threadCount);
}

void regBlocksThreaded(const RegRFArgs *args, const RegRFRun *runs, const RegBlocksSetting &setting) {
    const int count = setting.blocks;
    RegCall *blocks = hostTransient<RegCall>(count > 0 ? count : 1);
    RegForestRun *forests = hostTransient<RegForestRun>(count > 0 ? count : 1);
    for (int b = 0; b < count; ++b)
        forests[b] = setUpForest(blocks[b], args[b], runs[b], true, b > 0 ? &blocks[0].w : nullptr);
    growForestBlocks(forests, count, setting.threads, setting.report);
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
    RegRFRun run;
    run.threadCount = 1;
    regRFThreaded(RegRFArgs{QV_REGRF_ARGUMENTS(QV_ARGUMENT_NAME)}, run);
}

}  // extern "C"
