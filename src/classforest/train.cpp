// classRF: growing a classification forest on SNP data, with out-of-bag and test-set votes
// and error rates, the progress table, permutation importance and proximities.
#include <chrono>
#include <cmath>
#include <cstring>

#include "classforest/classforest.h"
#include "classforest/classrf.h"
#include "classforest/progress.h"
#include "classforest/sampling.h"
#include "classtree/classtree.h"
#include "classtree/lookahead.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "frame/permutation.h"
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
        // the column store checks its own factors (CodedTraining)
        if (levels == 1 || autoMatrix == nullptr) continue;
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

// True when every class that has samples carries a whole-number weight and the largest of
// them times the draws per tree is below 2^26: every case weight is then a whole number and
// every sum of them, and the square of every such sum, an integer below 2^52, exact in any
// order, so the split search may count coded columns (classtree.h).
bool wholeClassWeights(const double *classWeight, const int *classSize, int classCount,
                       double draws) {
    double largest = 0.0;
    for (int k = 0; k < classCount; ++k) {
        if (classSize[k] == 0) continue;
        const double w = classWeight[k];
        if (!(w == std::floor(w) && w >= 0.0)) return false;
        if (w > largest) largest = w;
    }
    return largest * draws < 67108864.0;
}

// The training samples of a double-valued call: the autosomal values in place (the synthetic
// half rewritten every tree and restored at the end), the X-linked members assembled per tree.
// With counting, the columns of few distinct values are coded once (X-linked members per tree).
struct DoubleTraining {
    // the columns are counted only where the sums of case weights are exact (the .C() results)
    static constexpr bool kCountsEveryWeight = false;
    DoubleSamples samples;
    int realCount;
    bool synthetic;
    double *syntheticBackup = nullptr, *savedColumn = nullptr;
    unsigned char *codes = nullptr, *pairCodes = nullptr, *codeCounts = nullptr;
    unsigned char *coins = nullptr;
    const unsigned char **codeColumn = nullptr;
    unsigned char **packedColumn = nullptr;   // none: the split search reads codeColumn

    PairedValues view() const { return samples.view(); }

    void setUp(bool counting, const int *catCount) {
        samples.setUp();
        const int autoCount = samples.autoCount, pairColumnCount = samples.pairColumnCount;
        const int varCount = autoCount + pairColumnCount / 2;
        double *autoMatrix = samples.autos;
        savedColumn = hostTransient<double>(samples.n);
        // every rewriting of the synthetic half draws from the real samples only: the
        // caller's values are kept for the end of the call
        if (synthetic && autoCount > 0) {
            syntheticBackup =
                hostTransient<double>(static_cast<std::size_t>(autoCount) * realCount);
            std::memcpy(syntheticBackup, autoMatrix + at(0, realCount, autoCount),
                        sizeof(double) * autoCount * realCount);
        }
        if (!counting) return;
        const std::size_t n = static_cast<std::size_t>(samples.n);
        codes = hostTransient<unsigned char>(static_cast<std::size_t>(varCount) * n);
        codeCounts = hostTransient<unsigned char>(varCount);
        unsigned char *numeric = hostTransient<unsigned char>(varCount);
        for (int v = 0; v < varCount; ++v) numeric[v] = catCount[v] == 1;
        // the synthetic samples take the real samples' values, and with them their codes
        codeColumns(autoMatrix, autoCount, realCount, 1, numeric, codes, n, codeCounts);
        codeColumn = hostTransient<const unsigned char *>(varCount);
        for (int v = 0; v < varCount; ++v) codeColumn[v] = codes + v * n;
        if (pairColumnCount > 0) {
            pairCodes = hostTransient<unsigned char>(static_cast<std::size_t>(pairColumnCount) * n);
            coins = hostTransient<unsigned char>(n);
            codeColumns(samples.pairMatrix, pairColumnCount, realCount, 2, numeric + autoCount,
                        pairCodes, n, codeCounts + autoCount);
        }
    }

    void assembleTree() {
        samples.assemble(coins);
        if (!pairCodes) return;
        const std::size_t n = static_cast<std::size_t>(samples.n);
        for (int s = 0; s < samples.pairColumnCount / 2; ++s) {
            const int m = samples.autoCount + s;
            if (codeCounts[m] == 0) continue;
            unsigned char *column = codes + m * n;
            const unsigned char *first = pairCodes + 2 * s * n, *second = first + n;
            for (int i = 0; i < realCount; ++i) column[i] = coins[i] ? second[i] : first[i];
        }
    }

    void synthesize(int varCount) {
        const PairedValues values = view();
        const std::size_t n = static_cast<std::size_t>(samples.n);
        synthesizeBy(
            [&](int j, int i, int r) {
                values(j, i) = values(j, r);
                if (codes && codeCounts[j]) {
                    unsigned char *column = codes + j * n;
                    column[i] = column[r];
                }
            },
            realCount, samples.n, varCount);
    }

    // variable m's out-of-bag values shuffled among themselves, until restore(m)
    void permute(int m, int *inBag) {
        const PairedValues values = view();
        for (int i = 0; i < samples.n; ++i) savedColumn[i] = values(m, i);
        if (m < values.autoCount) permuteOOB(m, values.autos, inBag, samples.n, values.autoCount);
        else permuteOOB(m - values.autoCount, values.xs, inBag, samples.n, values.xCount);
    }
    // variable m's values at the count samples moved[] taken from the samples donor[]
    void moveValues(int m, const int *moved, const int *donor, int count) {
        const PairedValues values = view();
        for (int i = 0; i < samples.n; ++i) savedColumn[i] = values(m, i);
        for (int j = 0; j < count; ++j) values(m, moved[j]) = savedColumn[donor[j]];
    }
    // while m is permuted: whether sample i kept its value (it then keeps its path)
    bool unchanged(int m, int i) const { return view()(m, i) == savedColumn[i]; }
    void restore(int m) {
        const PairedValues values = view();
        for (int i = 0; i < samples.n; ++i) values(m, i) = savedColumn[i];
    }

    void finish() {
        if (syntheticBackup)
            std::memcpy(samples.autos + at(0, realCount, samples.autoCount), syntheticBackup,
                        sizeof(double) * samples.autoCount * realCount);
    }
};

// The training samples as a column store (CodedSamples over realCount samples, coins for all
// sampleCount). Every SNP column is counted; a numeric covariate of at most kMaxCodes distinct
// values is coded and counted too, other covariates (many values, factors) keep a row of the
// presorted index, built from their values. With synthetic samples every autosomal column is
// copied into one of sampleCount entries that synthesize writes.
struct CodedTraining {
    // the R interface's engine: SNP columns are counted whatever the class weights, every
    // class total formed as draws x class weight (DrawCounts)
    static constexpr bool kCountsEveryWeight = true;
    CodedSamples samples;
    int realCount;
    bool synthetic;
    unsigned char **writable = nullptr;   // the code columns synthesize writes
    double **writableValues = nullptr;    // the covariate columns synthesize writes
    unsigned char *codeCounts = nullptr, *permuted = nullptr, *pool = nullptr;
    double *permutedValues = nullptr, *valuePool = nullptr;
    const unsigned char *held = nullptr;
    const double *heldValues = nullptr;
    const unsigned char **codeColumn = nullptr;
    unsigned char **packedColumn = nullptr;   // SNPs: the codes four a byte, for the search
    const unsigned char *packedCodes = nullptr;   // the SNP columns packed by the caller, or none

    CodedValues view() const { return samples.view(); }
    std::size_t packedBytes() const { return (static_cast<std::size_t>(samples.draws) + 3) / 4; }

    void setUp(bool /*counting: always*/, const int *catCount) {
        samples.setUp();
        const int autoCount = samples.autoCount;
        const int varCount = autoCount + samples.pairCount;
        const int sampleCount = samples.draws;
        const int slots = varCount > 0 ? varCount : 1;
        writable = hostTransient<unsigned char *>(slots);
        writableValues = hostTransient<double *>(slots);
        for (int s = 0; s < samples.pairCount; ++s)
            writable[autoCount + s] = samples.xCodes + static_cast<std::size_t>(s) * sampleCount;
        checkCovariates(catCount);
        if (synthetic) copyForSynthesis();
        permuted = hostTransient<unsigned char>(sampleCount);
        pool = hostTransient<unsigned char>(sampleCount);
        if (samples.covariates.count > 0) {
            permutedValues = hostTransient<double>(sampleCount);
            valuePool = hostTransient<double>(sampleCount);
        }
        codeCounts = hostTransient<unsigned char>(slots);
        codeColumn = hostTransient<const unsigned char *>(slots);
        packedColumn = hostTransient<unsigned char *>(slots);
        // given packed SNP columns, only the X-linked ones are packed here (every tree)
        const int ownPacked = packedCodes ? samples.pairCount : varCount;
        unsigned char *packed =
            hostTransient<unsigned char>(cellCount(ownPacked > 0 ? ownPacked : 1, packedBytes()));
        for (int v = 0, snp = 0; v < varCount; ++v) {
            if (samples.isCovariate(v)) {
                if (catCount[v] == 1) codeCovariate(v);
                continue;
            }
            codeCounts[v] = 3;
            codeColumn[v] = samples.column[v];
            if (packedCodes && v < autoCount) {
                // read only: synthesize, their one writer, runs with synthetic samples, which
                // are never given packed columns
                packedColumn[v] = const_cast<unsigned char *>(packedCodes) +
                                  static_cast<std::size_t>(snp++) * packedBytes();
                continue;
            }
            packedColumn[v] =
                packed + static_cast<std::size_t>(packedCodes ? v - autoCount : v) * packedBytes();
            // packing checks the codes too (the glue leaves that to this pass)
            if (v < autoCount && !packCodes(samples.column[v], realCount, packedColumn[v]))
                hostFail("classRF: the genotypes of SNP %d hold a value other than 0, 1, 2.",
                         v + 1);
        }
    }

    // Only covariates may be factors; a factor's values must truncate to its codes 1..k.
    void checkCovariates(const int *catCount) const {
        for (int v = 0; v < samples.autoCount + samples.pairCount; ++v) {
            const int levels = catCount[v];
            if (levels == 1) continue;
            if (!samples.isCovariate(v))
                hostFail("classRF: variable %d is categorical, which genotype codes cannot "
                         "hold.", v + 1);
            for (int i = 0; i < realCount; ++i) {
                const double x = samples.value[v][i];
                if (!(x >= 1.0 && x < levels + 1.0))
                    hostFail("classRF: sample %d has value %g for categorical variable %d, "
                             "whose codes are 1..%d.", i + 1, x, v + 1, levels);
            }
        }
    }

    // The codes of a numeric covariate of few distinct values (ranks of its values, as
    // codeColumns gives them), or none: it keeps its row of the index.
    void codeCovariate(int v) {
        unsigned char *codes = writable[v] ? writable[v] : hostTransient<unsigned char>(samples.draws);
        const unsigned char use = 1;
        codeColumns(samples.value[v], 1, realCount, 1, &use, codes, samples.draws,
                    codeCounts + v);
        if (codeCounts[v] == 0) return;
        writable[v] = codes;
        codeColumn[v] = codes;
    }

    void copyForSynthesis() {
        const int sampleCount = samples.draws;
        for (int v = 0; v < samples.autoCount; ++v) {
            if (samples.isCovariate(v)) {
                writableValues[v] = hostTransient<double>(sampleCount);
                std::memcpy(writableValues[v], samples.value[v], sizeof(double) * realCount);
                samples.value[v] = writableValues[v];
                writable[v] = hostTransient<unsigned char>(sampleCount);   // codes, if any
                continue;
            }
            writable[v] = hostTransient<unsigned char>(sampleCount);
            std::memcpy(writable[v], samples.column[v], realCount);
            samples.column[v] = writable[v];
        }
    }

    void assembleTree() {
        samples.assemble();
        for (int s = 0; s < samples.pairCount; ++s) {
            const int m = samples.autoCount + s;
            codeColumn[m] = samples.column[m];
            packCodes(samples.column[m], realCount, packedColumn[m]);
        }
    }

    void synthesize(int varCount) {
        synthesizeBy(
            [this](int j, int i, int r) {
                if (writableValues[j]) writableValues[j][i] = writableValues[j][r];
                if (!codeColumn[j]) return;
                const unsigned char code = writable[j][r];
                writable[j][i] = code;
                if (!packedColumn[j]) return;
                unsigned char &byte = packedColumn[j][i >> 2];
                const int shift = 2 * (i & 3);
                byte = static_cast<unsigned char>((byte & ~(3 << shift)) | (code << shift));
            },
            realCount, samples.draws, varCount);
    }

    // the trees read a covariate's values and a SNP's codes: the column they read is permuted
    void permute(int m, int *inBag) {
        if (samples.isCovariate(m)) {
            heldValues = samples.value[m];
            std::memcpy(permutedValues, heldValues, sizeof(double) * samples.draws);
            permuteOutOfBag(permutedValues, 1, inBag, samples.draws, valuePool);
            samples.value[m] = permutedValues;
            return;
        }
        held = samples.column[m];
        std::memcpy(permuted, held, samples.draws);
        permuteOutOfBag(permuted, 1, inBag, samples.draws, pool);
        samples.column[m] = permuted;
    }
    // only the moved samples' entries are written: no other sample reads the column until
    // restore(m)
    void moveValues(int m, const int *moved, const int *donor, int count) {
        if (samples.isCovariate(m)) {
            heldValues = samples.value[m];
            std::memcpy(permutedValues, heldValues, sizeof(double) * samples.draws);
            for (int j = 0; j < count; ++j) permutedValues[moved[j]] = heldValues[donor[j]];
            samples.value[m] = permutedValues;
            return;
        }
        held = samples.column[m];
        for (int j = 0; j < count; ++j) permuted[moved[j]] = held[donor[j]];
        samples.column[m] = permuted;
    }
    // while m is permuted: whether sample i kept its value (it then keeps its path)
    bool unchanged(int m, int i) const {
        return samples.isCovariate(m) ? samples.value[m][i] == heldValues[i]
                                      : samples.column[m][i] == held[i];
    }
    void restore(int m) {
        if (samples.isCovariate(m)) samples.value[m] = heldValues;
        else samples.column[m] = held;
    }

    void finish() {}
};

}  // namespace

int progressColumnWidth(int classCount, const char *const *classNames) {
    int width = 7;
    for (int k = 0; classNames && k < classCount; ++k) {
        const int length = static_cast<int>(std::strlen(classNames[k])) + 1;
        if (length > width) width = length < 32 ? length : 32;
    }
    return width;
}

void printClassProgressHeader(int classCount, bool testLabelled, const char *const *classNames) {
    const int width = progressColumnWidth(classCount, classNames);
    auto classes = [&]() {
        for (int k = 1; k <= classCount; ++k) {
            if (classNames) hostPrintf("%*.*s", width, width - 1, classNames[k - 1]);
            else hostPrintf("%7i", k);
        }
    };
    hostPrintf("ntree%*s", width + 2, "OOB");
    classes();
    if (testLabelled) {
        hostPrintf("|%*s", width + 1, "Test");
        classes();
    }
    hostPrintf("\n");
}

void printClassProgressLine(int t, int classCount, const double *oobRates,
                             const double *testRates, double elapsed, int ntree, int width) {
    const int w = width - 1;
    hostPrintf("%5i: %*.2f%%", t, w, 100.0 * oobRates[0]);
    for (int k = 1; k <= classCount; ++k) hostPrintf("%*.2f%%", w, 100.0 * oobRates[k]);
    if (testRates) {
        hostPrintf("| ");
        for (int k = 0; k <= classCount; ++k) hostPrintf("%*.2f%%", w, 100.0 * testRates[k]);
    }
    printTimeLeft(elapsed, t, ntree);
    hostPrintf("\n");
}

namespace {

// Permutation importance of one classification tree (permutationImportance, one
// permutation per variable), scored by the out-of-bag samples it classes right, per class and
// overall: the variable's values permuted among the out-of-bag samples (train.permute), or
// with donorPool drawn only for the samples it moves, from the tree's out-of-bag samples
// (drawDonors); those samples run again from its topmost nodes (a sample that kept its value
// keeps its path: not run again), the values restored before the count. Only the samples run
// again can change their vote (whole counts: exact).
template <class Training, class Values, class Child> struct ClassScorer {
    Training &train;
    const Values &values;
    Child child;
    const PermutationPlan &plan;
    const int *state, *splitVar;
    const double *splitValue;
    const int *catCount, *flags;
    int maxCategories;
    const int *leafClass;
    int *inBag;   // as the training source's permute takes it (read only)
    const int *classLabel, *treePrediction;
    int *permuted;
    int classCount, varCount;
    const int *oobClassCount, *oobCorrectByClass;
    int oobCorrect, oobCount;
    int *permCorrectByClass;
    int permCorrect;
    double *importance, *importanceSE, *casewise;   // casewise: nullptr without
    int *movedSample, *donorPool;                    // donorPool: nullptr for a full permutation
    int donors, moved;
    int variable;   // the variable permuted

    void begin(int m) {
        variable = m;
        if (!donorPool) return;
        moved = 0;
        for (int u = plan.topStart[m]; u < plan.topStart[m + 1]; ++u) {
            const int k = plan.topNodes[u];
            for (int q = plan.first(k); q < plan.end(k); ++q) movedSample[moved++] = plan.samples[q];
        }
    }
    void permute(int m) {
        if (donorPool) {
            drawDonors(donorPool, donors, moved);
            train.moveValues(m, movedSample, donorPool, moved);
        } else {
            train.permute(m, inBag);
        }
    }
    void rerun(int k, const int *list, int from, int to) {
        for (int q = from; q < to; ++q) {
            const int i = list[q];
            if (train.unchanged(variable, i)) {   // its path, so the plain run's leaf
                permuted[i] = treePrediction[i];
                continue;
            }
            const Values &v = values;
            permuted[i] = leafClass[terminalSlot([&v, i](int m) { return v(m, i); }, state,
                                                 splitVar, splitValue, catCount, flags,
                                                 maxCategories, child, k)];
        }
    }
    void score(int m) {
        train.restore(m);
        std::memcpy(permCorrectByClass, oobCorrectByClass, sizeof(int) * classCount);
        permCorrect = oobCorrect;
        for (int u = plan.topStart[m]; u < plan.topStart[m + 1]; ++u) {
            const int k = plan.topNodes[u];
            for (int q = plan.first(k); q < plan.end(k); ++q) {
                const int n = plan.samples[q];
                const int p = permuted[n], before = treePrediction[n];
                if (p == before) continue;
                if (before == classLabel[n]) {
                    --permCorrectByClass[before - 1];
                    --permCorrect;
                } else if (p == classLabel[n]) {
                    ++permCorrectByClass[p - 1];
                    ++permCorrect;
                }
                if (casewise) casewise[at(m, n, varCount)] += p == classLabel[n] ? -1.0 : 1.0;
            }
        }
    }
    void end(int m) {
        for (int k = 0; k < classCount; ++k) {
            if (oobClassCount[k] <= 0) continue;
            const double delta =
                static_cast<double>(oobCorrectByClass[k] - permCorrectByClass[k]) / oobClassCount[k];
            importance[at(m, k, varCount)] += delta;
            importanceSE[at(m, k, varCount)] += delta * delta;
        }
        if (oobCount != 0) {
            const double delta = static_cast<double>(oobCorrect - permCorrect) / oobCount;
            importance[at(m, classCount, varCount)] += delta;
            importanceSE[at(m, classCount, varCount)] += delta * delta;
        }
    }
};

// The forest over either kind of training and test samples; autoMatrix and pairMatrix are the
// double-valued call's (nullptr for codes), read by the input checks only.
template <class Training, class Test>
void growClassForest(Training &train, Test &test, const double *autoMatrix,
                     const double *pairMatrix, const ClassRFArgs &args) {
    int *const genotypeDims = args.genotypeDims;
    int *const classLabel = args.classLabel;
    int *const pClassCount = args.pClassCount;
    int *const catCount = args.catCount;
    int *const pMaxCategories = args.pMaxCategories;
    int *const sampleDraws = args.sampleDraws;
    int *const sampleStratum = args.sampleStratum;
    int *const trainOptions = args.trainOptions;
    int *const pNtree = args.pNtree;
    int *const pVarsPerSplit = args.pVarsPerSplit;
    int *const pWeightsGiven = args.pWeightsGiven;
    double *const classWeight = args.classWeight;
    double *const classCutoff = args.classCutoff;
    int *const pNodeSizeLimit = args.pNodeSizeLimit;
    int *const oobPrediction = args.oobPrediction;
    int *const oobVotes = args.oobVotes;
    double *const proximity = args.proximity;
    double *const importance = args.importance;
    double *const importanceSE = args.importanceSE;
    double *const casewiseImportance = args.casewiseImportance;
    int *const pNodeCapacity = args.pNodeCapacity;
    int *const nodeCount = args.nodeCount;
    int *const nodeState = args.nodeState;
    int *const splitVar = args.splitVar;
    int *const childMap = args.childMap;
    int *const leafClass = args.leafClass;
    double *const splitValue = args.splitValue;
    double *const oobErrorTrace = args.oobErrorTrace;
    int *const pHasTestSet = args.pHasTestSet;
    int *const testGenotypeDims = args.testGenotypeDims;
    int *const testLabel = args.testLabel;
    int *const pTestCount = args.pTestCount;
    double *const testVotes = args.testVotes;
    int *const testPrediction = args.testPrediction;
    int *const pTestLabelled = args.pTestLabelled;
    double *const testProximity = args.testProximity;
    double *const testErrorTrace = args.testErrorTrace;
    int *const inBagRecord = args.inBagRecord;
    // ---- dimensions and options
    const int autoCount = genotypeDims[0], pairColumnCount = genotypeDims[1];
    const int realCount = genotypeDims[2];
    const int varCount = autoCount + pairColumnCount / 2;
    const bool syntheticClass = trainOptions[0] != 0, withImportance = trainOptions[1] != 0;
    const bool withCasewise = withImportance && trainOptions[2] != 0;
    const bool withProximity = trainOptions[3] != 0, oobOnlyProximity = trainOptions[4] != 0;
    const bool storeForest = trainOptions[6] != 0, withReplacement = trainOptions[7] != 0;
    const bool stratified = trainOptions[8] != 0, storeInBag = trainOptions[9] != 0;
    const bool inBagCounts = args.inBagCounts;
    const int sampleCount = syntheticClass ? 2 * realCount : realCount;
    const int classCount = *pClassCount == 1 ? 2 : *pClassCount;
    const int maxCategories = *pMaxCategories, ntree = *pNtree;
    const int nodeCapacity = *pNodeCapacity, varsPerSplit = *pVarsPerSplit;
    const bool hasTestSet = *pHasTestSet != 0, testLabelled = *pTestLabelled != 0;
    const int testCount = *pTestCount;
    const int traceInterval = trainOptions[5] != 0 ? trainOptions[5] : ntree + 1;
    const int proximityDim = withProximity ? realCount : 1;
    const int resultRows = classCount + 1;

    for (int f = 0; f < args.forcedCount; ++f)
        if (args.forced[f] < 1 || args.forced[f] > varCount ||
            (f > 0 && args.forced[f] <= args.forced[f - 1]))
            hostFail("classRF: the columns searched at every node must ascend within 1..%d.",
                     varCount);
    if (args.forcedCount > 0 && varsPerSplit > varCount - args.forcedCount)
        hostFail("classRF: %d variables tried per split, but only %d are not searched at every "
                 "node.", varsPerSplit, varCount - args.forcedCount);
    checkTrainingInput(autoMatrix, pairMatrix, genotypeDims, classLabel, classCount, catCount,
                       maxCategories, sampleDraws, sampleStratum, trainOptions, varsPerSplit,
                       nodeCapacity, *pHasTestSet, testGenotypeDims, *pTestLabelled, testLabel,
                       testCount);

    // ---- per-call scratch; the presorted index keeps every variable's row contiguous
    const int testSlots = testCount > 0 ? testCount : 1;
    double *varGiniDecrease = hostTransient<double>(varCount);
    double *nodeClassWeight = hostTransient<double>(classCount);
    double *leftClassWeight = hostTransient<double>(classCount);
    double *rightClassWeight = hostTransient<double>(classCount);
    double *nodeClassTable =
        hostTransient<double>(static_cast<std::size_t>(classCount) * nodeCapacity);
    double *catClassWeight = hostTransient<double>(static_cast<std::size_t>(classCount) * 32);
    double *caseWeight = hostTransient<double>(sampleCount);
    int *inBag = hostTransient<int>(sampleCount);
    int *oobTimes = hostTransient<int>(sampleCount);
    int *oobMisclassified = hostTransient<int>(sampleCount);
    int *treePrediction = hostTransient<int>(sampleCount);
    int *terminalNode = hostTransient<int>(sampleCount);
    int *permutedPrediction = hostTransient<int>(sampleCount);
    // permutation importance runs again only the samples a permutation can move
    PermutationPlan plan{};
    if (withImportance) plan.take(nodeCapacity, sampleCount, varCount);
    // with held-out samples (or movedDraws), a permuted variable's values are drawn only for
    // the samples it moves, from all out-of-bag ones of the tree (drawDonors: the law of a full
    // shuffle at those samples)
    int *movedSample = nullptr, *donorPool = nullptr;
    if (withImportance && (args.heldOut || args.movedDraws)) {
        movedSample = hostTransient<int>(sampleCount);
        donorPool = hostTransient<int>(sampleCount);
    }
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
    int *drawnAt = hostTransient<int>(varCount);
    // the variables drawn from, ascending (and so after every search); forced ones are not
    int *forced = hostTransient<int>(args.forcedCount + 1);   // 0 after the last
    int poolSize = 0;
    for (int v = 1, f = 0; v <= varCount; ++v) {
        if (f < args.forcedCount && args.forced[f] == v) forced[f++] = v;
        else candidatePool[poolSize++] = v;
    }
    int *classSize = hostTransient<int>(classCount);
    int *oobClassCount = hostTransient<int>(classCount);
    int *oobCorrectByClass = hostTransient<int>(classCount);
    int *permCorrectByClass = hostTransient<int>(classCount);
    int *oobPairCount =
        oobOnlyProximity ? hostTransient<int>(static_cast<std::size_t>(proximityDim) * proximityDim)
                         : nullptr;
    int *testClassSize = hostTransient<int>(classCount);

    // ---- class weights and the sampling scheme
    // held-out samples are not the forest's: the weights come from the others' classes
    int weighed = 0;
    for (int i = 0; i < sampleCount; ++i)
        if (!args.heldOut || args.heldOut[i] == 0) {
            ++classSize[classLabel[i] - 1];
            ++weighed;
        }
    normClassWt(classLabel, weighed, classCount, *pWeightsGiven, classWeight, classSize);
    InBagScheme scheme{sampleCount, classCount, classLabel, classWeight, sampleDraws,
                       withReplacement, stratified, realCount, sampleStratum,
                       Strata{0, nullptr, nullptr, nullptr}, nullptr};
    scheme.cumulativeWeights = args.cumulativeWeights;
    if (stratified) scheme.strata = makeStrata(sampleStratum, realCount);
    else if (!withReplacement) scheme.drawPool = hostTransient<int>(sampleCount);

    // ---- columns of few distinct values are coded and counted when every case weight is a
    // whole number; the others keep a row of the presorted index (variable-major)
    double draws = 0.0;
    for (int s = 0; s < (stratified ? scheme.strata.count : 1); ++s) draws += sampleDraws[s];
    const bool counting = Training::kCountsEveryWeight ||
                          wholeClassWeights(classWeight, classSize, classCount, draws);
    train.setUp(counting, catCount);
    DrawCounts drawCounts{};
    if (counting) {
        scheme.caseDraws = hostTransient<double>(sampleCount);
        scheme.weightByCount = Training::kCountsEveryWeight;
        drawCounts = DrawCounts{scheme.caseDraws, classWeight,
                                hostTransient<double>(cellCount(classCount, nodeCapacity)),
                                Training::kCountsEveryWeight};
    }
    if (storeInBag && inBagCounts && !scheme.caseDraws)
        scheme.caseDraws = hostTransient<double>(sampleCount);   // counted, never weighed by
    test.setUp();
    const auto assembled = train.view();
    const auto testAssembled = test.view();
    const unsigned char *const codeCounts = train.codeCounts;
    const unsigned char *const *const codeColumn = train.codeColumn;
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
    // the tallies made ahead (the R interface's calls)
    const int threadCount = args.threadCount;
    double *slotWeight = threadCount > 0 ? hostTransient<double>(static_cast<std::size_t>(TallyAhead::kSlots) * kMaxCodes * classCount) : nullptr;
    int *slotCases = threadCount > 0 ? hostTransient<int>(static_cast<std::size_t>(TallyAhead::kSlots) * kMaxCodes) : nullptr;
    // codes fetched ahead pay when the packed codes (a quarter byte per genotype) exceed the
    // cache
    // (below that the other threads' tallies reach the search no sooner than its own: they
    // are left out)
    // (args.aheadAlways, for tests: at every node, on any data)
    const bool fetchAhead = args.aheadAlways ||
                            cellCount(sampleCount, varCount) / 4 > (std::size_t{16} << 20);
    const int searchThreads = fetchAhead ? threadCount : 1;
    const int shareCases = args.aheadAlways ? 0 : 64;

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
    if (traceInterval <= ntree) printClassProgressHeader(classCount, testLabelled, args.classNames);
    const auto started = std::chrono::steady_clock::now();

    std::size_t nodeOffset = 0, inBagOffset = 0;
    for (int t = 1; t <= ntree; ++t) {
        const std::size_t o = nodeOffset;
        int *treeState = nodeState + o, *treeChildren = childMap + 2 * o;
        int *treeSplitVar = splitVar + o, *treeLeafClass = leafClass + o;
        double *treeSplitValue = splitValue + o;

        // this tree's view of the samples: one coin per sample, training then test, picking
        // the X-linked members (the autosomal values are read where they are)
        train.assembleTree();
        if (hasTestSet && testCount > 0) test.assemble();
        // the synthetic samples are written before the index is made, so that the tree is
        // grown on the values its thresholds and votes see
        if (syntheticClass) train.synthesize(varCount);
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
            if (storeInBag && inBagCounts)
                for (int i = 0; i < realCount; ++i)
                    inBagRecord[inBagOffset + i] = static_cast<int>(scheme.caseDraws[i]);
            else if (storeInBag)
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
                              CodeTally{tallyWeight, tallyCases}, train.packedColumn,
                              drawnAt, drawCounts};
            rows.forced = args.forcedCount > 0 ? forced : nullptr;
            const TreeInput treeIn{classLabel, caseWeight, catCount, maxCategories, varCount,
                                   classCount, nodeCapacity, *pNodeSizeLimit, varsPerSplit,
                                   poolSize, inBagCount};
            const TreeScratch treeScratch{nodeCases, goesLeft, nodeSpan, nodeFirst,
                                          nodeClassTable, nodeClassWeight, catClassWeight,
                                          leftClassWeight, rightClassWeight, candidatePool};
            TreeResult treeOut{treeChildren, treeSplitVar, splitLow, splitHigh, treeState,
                               treeLeafClass, varGiniDecrease, varInTree, 0};
            auto grow = [&]() {
                growTree(rows, treeIn, treeScratch, treeOut);
                nodeCount[t - 1] = treeOut.nodeCount;
            };
            // forced columns are searched without the tallies made ahead
            if (threadCount > 0 && args.forcedCount == 0)
                growWithTallyAhead(searchThreads, fetchAhead, shareCases, rows, classLabel, catCount,
                                   classCount, slotWeight, slotCases, grow);
            else
                grow();
            if (nodeCount[t - 1] != 1) break;
            if (attempt == kMaxGrowingAttempts)
                hostFail("classRF: the root of tree %d could not be split in %d in-bag samples "
                         "in a row; too few variables vary within the samples drawn.",
                         t, kMaxGrowingAttempts);
            hostCheckInterrupt();
        }
        const int treeNodes = nodeCount[t - 1];
        if (args.heldOut)
            for (int i = 0; i < realCount; ++i)
                if (args.heldOut[i] == 0) inBag[i] = 1;
        translateSplits(assembled, treeSplitVar, splitLow, splitHigh, treeSplitValue, treeState,
                        catCount, treeNodes);
        const ClassTreeView treeView{treeChildren, treeState, treeSplitVar, treeLeafClass,
                                     treeSplitValue, treeNodes, catCount, maxCategories};

        if (hasTestSet) {
            predictSamples(testAssembled, testCount, treeView, treeTestPrediction,
                           testTerminalNode);
            TestSetError(testVotes, treeTestPrediction, testLabel, testPrediction, testCount,
                         classCount, t, testErrorTrace + at(0, t - 1, resultRows),
                         *pTestLabelled, testClassSize, classCutoff);
        }
        // the in-bag samples' predictions are read by nothing but the proximities
        predictSamples(assembled, sampleCount, treeView, treePrediction, terminalNode,
                       withProximity ? nullptr : inBag);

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
            const double elapsed =
                args.showTime ? std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                              started).count()
                              : -1.0;
            printClassProgressLine(t, classCount, oobErrorTrace + at(0, t - 1, resultRows),
                          testLabelled ? testErrorTrace + at(0, t - 1, resultRows) : nullptr,
                          elapsed, ntree, progressColumnWidth(classCount, args.classNames));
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
            int *flags = buildCategoryFlags(treeNodes, maxCategories, treeState, treeSplitValue,
                                            treeSplitVar, catCount, -1);
            const auto child = [treeChildren](int slot, bool left) {
                return treeChildren[2 * slot + (left ? 0 : 1)];
            };
            plan.build(child, treeState, treeSplitVar, treeNodes, terminalNode, inBag, sampleCount,
                       varCount);
            std::memcpy(permutedPrediction, treePrediction, sizeof(int) * sampleCount);
            ClassScorer<Training, decltype(assembled), decltype(child)> scorer{
                train, assembled, child, plan, treeState, treeSplitVar, treeSplitValue,
                catCount, flags, maxCategories, treeLeafClass, inBag, classLabel,
                treePrediction, permutedPrediction, classCount, varCount, oobClassCount,
                oobCorrectByClass, oobCorrect, oobCount, permCorrectByClass, 0, importance,
                importanceSE, withCasewise ? casewiseImportance : nullptr, movedSample,
                donorPool, 0, 0, 0};
            if (donorPool)
                for (int i = 0; i < sampleCount; ++i)
                    if (inBag[i] == 0) donorPool[scorer.donors++] = i;
            permutationImportance(plan, scorer, varInTree, varCount, 1, permutedPrediction,
                                  treePrediction);
            if (flags) hostHeapFree(flags);
        }

        hostCheckInterrupt();
        hostProcessEvents();
        if (storeForest) nodeOffset += nodeCapacity;
        if (storeInBag) inBagOffset += realCount;
    }

    // ---- finish: the caller's matrices as they came
    hostRngStore();
    train.finish();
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

}  // namespace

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
    const ClassRFArgs args{genotypeDims, classLabel, pClassCount, catCount, pMaxCategories,
                           sampleDraws, sampleStratum, trainOptions, pNtree, pVarsPerSplit,
                           pWeightsGiven, classWeight, classCutoff, pNodeSizeLimit,
                           oobPrediction, oobVotes, proximity, importance, importanceSE,
                           casewiseImportance, pNodeCapacity, nodeCount, nodeState, splitVar,
                           childMap, leafClass, splitValue, oobErrorTrace, pHasTestSet,
                           testGenotypeDims, testLabel, pTestCount, testVotes, testPrediction,
                           pTestLabelled, testProximity, testErrorTrace, inBagRecord};
    classRFDouble(autoMatrix, pairMatrix, testAutoMatrix, testPairMatrix, args);
}

}  // extern "C"

void classRFDouble(double *autoMatrix, double *pairMatrix, double *testAutoMatrix,
                   double *testPairMatrix, const ClassRFArgs &args) {
    // the dimensions are read only once the input checks have passed them (setUp)
    const int *genotypeDims = args.genotypeDims, *testGenotypeDims = args.testGenotypeDims;
    const int realCount = genotypeDims[2];
    const bool synthetic = args.trainOptions[0] != 0;
    DoubleTraining train{DoubleSamples{autoMatrix, genotypeDims[0], pairMatrix, genotypeDims[1],
                                       synthetic ? 2 * realCount : realCount},
                         realCount, synthetic};
    DoubleSamples test{testAutoMatrix, testGenotypeDims[0], testPairMatrix, testGenotypeDims[1],
                       *args.pHasTestSet ? *args.pTestCount : 0};
    growClassForest(train, test, autoMatrix, pairMatrix, args);
}

void classRFCoded(const unsigned char *genotypes, const unsigned char *pairs,
                  const unsigned char *testGenotypes, const unsigned char *testPairs,
                  const ClassRFArgs &args, const Covariates &covariates,
                  const Covariates &testCovariates) {
    const int *dims = args.genotypeDims, *testDims = args.testGenotypeDims;
    const int realCount = dims[2];
    const bool synthetic = args.trainOptions[0] != 0;
    const int testCount = *args.pHasTestSet ? *args.pTestCount : 0;
    CodedTraining train{CodedSamples{genotypes, dims[0], pairs, dims[1] / 2, realCount,
                                     synthetic ? 2 * realCount : realCount, covariates},
                        realCount, synthetic};
    if (!synthetic) train.packedCodes = args.packedCodes;
    CodedSamples test{testGenotypes, testDims[0], testPairs, testDims[1] / 2, testCount,
                      testCount, testCovariates};
    growClassForest(train, test, nullptr, nullptr, args);
}
