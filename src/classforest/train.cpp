// classRF: growing a classification forest on SNP data, with out-of-bag and test-set votes
// and error rates, the progress table, permutation importance and proximities.
//
// growClassForest is a shell over steps: the settings read and checked once (ClassSettings),
// one workspace taken once (ClassWorkspace), then per tree the coins and the index, the
// in-bag draws, the grower, the test set and every sample down the tree, the out-of-bag
// votes, progress, proximity and importance, all on one pool of threads started once; then
// the forest's means.
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <utility>

#include "classforest/classforest.h"
#include "classforest/classrf.h"
#include "classforest/progress.h"
#include "classforest/sampling.h"
#include "classforest/votes.h"
#include "classtree/classtree.h"
#include "classtree/lookahead.h"
#include "frame/driver.h"
#include "frame/frame.h"
#include "frame/host.h"
#include "frame/permutation.h"
#include "frame/shadows.h"
#include "frame/threads.h"
#include "genotypes/assemble.h"
#include "quorvel.h"

namespace {

// A forest of this many trees or more, grown in place from a view of a .bed that leaves out or
// reorders samples, packs the view's codes once (a quarter byte per genotype) rather than read
// the file's columns through the view's rows: the copy costs about as much as the rows cost
// over this many trees (bench/fileset.R; DEVELOPING.md).
constexpr int kPackedViewTrees = 20;

// A tree whose root stays unsplit is grown again on a new sample; data that can be split
// practically never needs this many attempts in a row.
constexpr int kMaxGrowingAttempts = 10000;

// Nodes of more cases than this take a variable's order by filtering its full row; smaller
// ones sort their cases by position (the two give the same order; this only picks the faster).
inline int filterThreshold(int sampleCount) { return sampleCount / 24; }

// Input checks that keep the call inside its arrays; all run before the random state is
// fetched and before any heap block is taken. Every variable's categories, and a
// categorical variable's codes in the double matrices (the column store checks its own
// factors, CodedTraining).
void checkCategories(const ClassRFArgs &a, int sampleCount, const double *autoMatrix,
                     const double *pairMatrix) {
    const int autoCount = a.genotypeDims[0], pairColumnCount = a.genotypeDims[1];
    const int varCount = autoCount + pairColumnCount / 2, maxCategories = *a.pMaxCategories;
    for (int v = 0; v < varCount; ++v) {
        const int levels = a.catCount[v];
        if (levels < 1 || levels > 32 || levels > maxCategories)
            hostFail("classRF: variable %d has %d categories; allowed are 1 (numeric) to "
                     "min(32, maxCategories = %d).", v + 1, levels, maxCategories);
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
}

// The strata's numbers and sizes against their draws, or the draws against the samples.
void checkDraws(const ClassRFArgs &a, int sampleCount) {
    const int realCount = a.genotypeDims[2];
    const ClassTrainOptions options = classTrainOptions(a.trainOptions);
    const bool withReplacement = options.replace != 0, stratified = options.stratified != 0;
    if (!stratified) {
        if (!withReplacement && a.sampleDraws[0] > sampleCount)
            hostFail("classRF: %d draws without replacement exceed the %d samples.",
                     a.sampleDraws[0], sampleCount);
        return;
    }
    int stratumCount = 0;
    for (int i = 0; i < realCount; ++i) {
        if (a.sampleStratum[i] < 1)
            hostFail("classRF: sample %d has stratum %d; strata are numbered from 1.", i + 1,
                     a.sampleStratum[i]);
        if (a.sampleStratum[i] > stratumCount) stratumCount = a.sampleStratum[i];
    }
    for (int s = 1; s <= stratumCount; ++s) {
        int size = 0;
        for (int i = 0; i < realCount; ++i) size += a.sampleStratum[i] == s;
        const int draws = a.sampleDraws[s - 1];
        if ((withReplacement && draws > 0 && size == 0) || (!withReplacement && draws > size))
            hostFail("classRF: stratum %d has %d samples, too few for %d draws%s.", s, size,
                     draws, withReplacement ? "" : " without replacement");
    }
}

// The dimensions, the classes of the training and test samples, the options, the sizes, then
// the categories and the draws. classCount: the classes the forest votes on.
void checkTrainingInput(const ClassRFArgs &a, int classCount, const double *autoMatrix,
                        const double *pairMatrix) {
    const int *genotypeDims = a.genotypeDims, *testGenotypeDims = a.testGenotypeDims;
    checkGenotypeDims(genotypeDims, "classRF");
    const int realCount = genotypeDims[2];
    const int varCount = genotypeDims[0] + genotypeDims[1] / 2;
    const ClassTrainOptions options = classTrainOptions(a.trainOptions);
    const bool synthetic = options.unsupervised != 0, stratified = options.stratified != 0;
    const int sampleCount = synthetic ? 2 * realCount : realCount;
    const int nodeCapacity = *a.pNodeCapacity, varsPerSplit = *a.pVarsPerSplit;
    if (realCount < 1) hostFail("classRF: there are no training samples.");
    if (*a.pHasTestSet) {
        checkGenotypeDims(testGenotypeDims, "classRF test set");
        if (testGenotypeDims[0] + testGenotypeDims[1] / 2 != varCount)
            hostFail("classRF: the test set has %d variables but the training set %d.",
                     testGenotypeDims[0] + testGenotypeDims[1] / 2, varCount);
    }
    if (*a.pTestLabelled)
        for (int n = 0; n < *a.pTestCount; ++n)
            if (a.testLabel[n] < 1 || a.testLabel[n] > classCount)
                hostFail("classRF: test sample %d has class %d, outside 1..%d.", n + 1,
                         a.testLabel[n], classCount);
    if (synthetic && stratified)
        hostFail("classRF: stratified sampling cannot be combined with the synthetic class: the "
                 "strata hold only real samples, so no in-bag sample could hold two classes.");
    if (nodeCapacity < 3)
        hostFail("classRF: the node capacity must be at least 3 (got %d).", nodeCapacity);
    // with shadows the candidates are the variables and their shadows
    const int candidates = a.shadowOrder ? 2 * varCount : varCount;
    if (varsPerSplit < 1 || varsPerSplit > candidates)
        hostFail("classRF: the number of variables tried per split must be 1..%d (got %d).",
                 candidates, varsPerSplit);
    for (int i = 0; i < sampleCount; ++i)
        if (a.classLabel[i] < 1 || a.classLabel[i] > classCount)
            hostFail("classRF: sample %d has class %d, outside 1..%d.", i + 1, a.classLabel[i],
                     classCount);
    checkCategories(a, sampleCount, autoMatrix, pairMatrix);
    checkDraws(a, sampleCount);
}

// True when some variable takes two distinct values over the samples, so that some in-bag
// sample can be split.
template <class Training>
bool anyVariableVaries(int varCount, int sampleCount, const int *catCount,
                       const int *sortIndex, const int *tieRank, MappedRows idx,
                       const Training &train) {
    for (int v = 0; v < varCount; ++v) {
        if (!idx.has(v)) {
            const int first = train.codeAt(v, 0);
            for (int j = 1; j < sampleCount; ++j)
                if (train.codeAt(v, j) != first) return true;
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
    double *syntheticBackup = nullptr, *savedColumn = nullptr, *permutePool = nullptr;
    unsigned char *codes = nullptr, *pairCodes = nullptr, *codeCounts = nullptr;
    unsigned char *coins = nullptr;
    const unsigned char **codeColumn = nullptr;
    unsigned char **packedColumn = nullptr;   // none: the split search reads codeColumn
    const unsigned char *const *codeTable = nullptr;   // none: every code is its own
    const int *bedRow() const { return nullptr; }

    PairedValues view() const { return samples.view(); }
    // the code of counted variable v for sample i
    int codeAt(int v, int i) const { return codeColumn[v][i]; }
    void checkTree() const {}

    void setUp(bool counting, const int *catCount) {
        samples.setUp();
        const GenotypeSource &source = samples.source;
        const int autoCount = source.autoCount, pairColumnCount = 2 * source.pairCount;
        const int varCount = autoCount + source.pairCount;
        double *autoMatrix = samples.autos();
        savedColumn = hostTransient<double>(source.n);
        permutePool = hostTransient<double>(source.n > 0 ? source.n : 1);
        // every rewriting of the synthetic half draws from the real samples only: the
        // caller's values are kept for the end of the call
        if (synthetic && autoCount > 0) {
            syntheticBackup =
                hostTransient<double>(static_cast<std::size_t>(autoCount) * realCount);
            std::memcpy(syntheticBackup, autoMatrix + at(0, realCount, autoCount),
                        sizeof(double) * autoCount * realCount);
        }
        if (!counting) return;
        const std::size_t n = static_cast<std::size_t>(source.n);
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
            codeColumns(source.pairValues, pairColumnCount, realCount, 2, numeric + autoCount,
                        pairCodes, n, codeCounts + autoCount);
        }
    }

    void assembleTree() {
        samples.assemble(coins);
        if (!pairCodes) return;
        const int n = samples.source.n, autoCount = samples.source.autoCount;
        for (int s = 0; s < samples.source.pairCount; ++s) {
            const int m = autoCount + s;
            if (codeCounts[m] == 0) continue;
            unsigned char *column = codes + at(0, m, n);
            for (int i = 0; i < realCount; ++i) column[i] = pickedCopy(pairCodes, n, s, i, coins[i]);
        }
    }

    void synthesize(int varCount) {
        const PairedValues values = view();
        const std::size_t n = static_cast<std::size_t>(samples.source.n);
        synthesizeBy(
            samples.rng, [&](int j, int i, int r) {
                values(j, i) = values(j, r);
                if (codes && codeCounts[j]) {
                    unsigned char *column = codes + j * n;
                    column[i] = column[r];
                }
            },
            realCount, samples.source.n, varCount);
    }

    // variable m's out-of-bag values shuffled among themselves, until restore(m)
    void permute(int m, int *inBag) {
        const PairedValues values = view();
        for (int i = 0; i < samples.source.n; ++i) savedColumn[i] = values(m, i);
        if (m < values.autoCount)
            permuteOutOfBag(samples.rng, values.autos + m,
                            static_cast<std::size_t>(values.autoCount), inBag, samples.source.n,
                            permutePool);
        else
            permuteOutOfBag(samples.rng, values.xs + (m - values.autoCount),
                            static_cast<std::size_t>(values.xCount), inBag, samples.source.n,
                            permutePool);
    }
    // variable m's values at the count samples moved[] taken from the samples donor[]
    void moveValues(int m, const int *moved, const int *donor, int count) {
        const PairedValues values = view();
        for (int i = 0; i < samples.source.n; ++i) savedColumn[i] = values(m, i);
        for (int j = 0; j < count; ++j) values(m, moved[j]) = savedColumn[donor[j]];
    }
    // while m is permuted: whether sample i kept its value (it then keeps its path)
    bool unchanged(int m, int i) const { return view()(m, i) == savedColumn[i]; }
    void restore(int m) {
        const PairedValues values = view();
        for (int i = 0; i < samples.source.n; ++i) values(m, i) = savedColumn[i];
    }

    void finish() {
        const int autoCount = samples.source.autoCount;
        if (syntheticBackup)
            std::memcpy(samples.autos() + at(0, realCount, autoCount), syntheticBackup,
                        sizeof(double) * autoCount * realCount);
    }
};

// The training samples as a column store (CodedSamples over realCount samples, coins for all
// sampleCount). Every SNP column is counted; a numeric covariate of at most kMaxCodes distinct
// values is coded and counted too, other covariates (many values, factors) keep a row of the
// presorted index, built from their values. With synthetic samples every autosomal column is
// copied into one of sampleCount entries that synthesize writes; without them the SNP columns
// the caller packed (the source's prepared ones) are read in place. Grown from a .bed in place
// (bed set: no covariates, no synthetic samples, no packed codes given), the autosomal SNPs
// have no byte column: the search counts their packed columns, PLINK's codes folded through
// each SNP's table (codeTable), and the trees read them through columns (CodedValues); the
// packed columns are the file's own when the view is every sample of the file in order, else a
// copy of the view packed here (a quarter byte per genotype).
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
    const BedColumns *bed = nullptr;              // the .bed's view, or none
    BedColumns columns = {};                      // what the trees read of it (row nullptr)
    const unsigned char **codeTable = nullptr;    // per variable: a .bed SNP's table, or none
    int trees = 0, threads = 1;                   // the forest's (with bed), the call's
    bool missing = false;                         // the codes may hold the missing code

    CodedValues view() const { return samples.view(); }
    // the file sample of each sample where the .bed's columns are read through the view's rows
    const int *bedRow() const { return columns.row; }
    // the code of counted variable v for sample i (a shadow: its column's, in sample order)
    int codeAt(int v, int i) const {
        const int varCount = samples.source.autoCount + samples.source.pairCount;
        const int base = v >= varCount ? v - varCount : v;
        return codeColumn[v] ? codeColumn[v][i] : columns.code(base, i);
    }
    // between trees: a .bed changed since it was mapped is an error here (not a fault later)
    void checkTree() const {
        if (bed && bed->check) bed->check(bed->checkContext);
    }
    // the .bed's columns as the search and the trees read them: in place (through the view's
    // row index when it leaves out or reorders samples), or, for a forest of kPackedViewTrees
    // trees or more from such a view, packed from the view's samples once
    void useBed(int trees) {
        const int count = bed->count;
        columns = *bed;
        if (!bed->row || trees < kPackedViewTrees) return;
        unsigned char *copy =
            hostTransientHuge<unsigned char>(cellCount(count > 0 ? count : 1, packedBytes()));
        const unsigned char **snp = hostTransient<const unsigned char *>(count > 0 ? count : 1);
        for (int v = 0; v < count; ++v)
            snp[v] = copy + static_cast<std::size_t>(v) * packedBytes();
        // the SNPs in chunks, on the call's threads (each writes its own columns)
        struct Gather {
            const BedColumns *bed;
            const unsigned char **snp;
            int n;
        } gather{bed, snp, samples.source.n};
        constexpr int kChunk = 256;
        const PoolTask task = [](void *context, int chunk, int) {
            const Gather &g = *static_cast<const Gather *>(context);
            const int end = (chunk + 1) * kChunk < g.bed->count ? (chunk + 1) * kChunk : g.bed->count;
            for (int v = chunk * kChunk; v < end; ++v)
                gatherBedCodes(g.bed->snp[v], g.bed->row, g.n,
                               const_cast<unsigned char *>(g.snp[v]));
        };
        withThreads(threads, [&](ThreadPool *pool) {
            runTasks(pool, (count + kChunk - 1) / kChunk, task, &gather);
        });
        columns.snp = snp;
        columns.row = nullptr;
    }
    std::size_t packedBytes() const { return (static_cast<std::size_t>(samples.draws) + 3) / 4; }

    void setUp(bool /*counting: always*/, const int *catCount) {
        if (bed) {
            useBed(trees);
            samples.source.packed = &columns;
        }
        samples.setUp();
        const int autoCount = samples.source.autoCount;
        const int varCount = autoCount + samples.source.pairCount;
        const int sampleCount = samples.draws;
        // with shadows their entries follow, the same as their columns'
        const int slots = (samples.shadowOrder ? 2 : 1) * (varCount > 0 ? varCount : 1);
        writable = hostTransient<unsigned char *>(slots);
        writableValues = hostTransient<double *>(slots);
        for (int s = 0; s < samples.source.pairCount; ++s)
            writable[autoCount + s] = samples.xCodes + static_cast<std::size_t>(s) * sampleCount;
        checkCovariates(catCount);
        if (synthetic) copyForSynthesis();
        permuted = hostTransient<unsigned char>(sampleCount);
        pool = hostTransient<unsigned char>(sampleCount);
        if (samples.source.covariates.count > 0) {
            permutedValues = hostTransient<double>(sampleCount);
            valuePool = hostTransient<double>(sampleCount);
        }
        codeCounts = hostTransient<unsigned char>(slots);
        codeColumn = hostTransient<const unsigned char *>(slots);
        packedColumn = hostTransient<unsigned char *>(slots);
        codeTable = hostTransient<const unsigned char *>(slots);
        // given packed SNP columns or a .bed, only the X-linked ones are packed here (every tree)
        const unsigned char *packedCodes = samples.source.prepared;
        const bool ownAutos = !packedCodes && !bed;
        const int ownPacked = ownAutos ? varCount : samples.source.pairCount;
        unsigned char *packed =
            hostTransient<unsigned char>(cellCount(ownPacked > 0 ? ownPacked : 1, packedBytes()));
        for (int v = 0, snp = 0; v < varCount; ++v) {
            if (samples.isCovariate(v)) {
                if (catCount[v] == 1) codeCovariate(v);
                continue;
            }
            codeCounts[v] = 3;
            codeColumn[v] = samples.column[v];
            if (bed && v < autoCount) {
                // read only, as given packed columns are (no synthetic samples)
                packedColumn[v] = const_cast<unsigned char *>(columns.snp[v]);
                codeTable[v] = columns.table + 4 * static_cast<std::size_t>(v);
                continue;
            }
            if (packedCodes && v < autoCount) {
                // read only: synthesize, their one writer, runs with synthetic samples, which
                // are never given packed columns
                packedColumn[v] = const_cast<unsigned char *>(packedCodes) +
                                  static_cast<std::size_t>(snp++) * packedBytes();
                continue;
            }
            packedColumn[v] =
                packed + static_cast<std::size_t>(ownAutos ? v : v - autoCount) * packedBytes();
            // packing checks the codes too (the glue leaves that to this pass)
            if (v < autoCount &&
                !packCodes(samples.column[v], realCount, packedColumn[v], missing))
                hostFail("classRF: the genotypes of SNP %d hold a value other than 0, 1, 2%s.",
                         v + 1, missing ? " or the missing code 3" : "");
        }
        if (samples.shadowOrder)
            for (int v = 0; v < varCount; ++v) {
                codeCounts[varCount + v] = codeCounts[v];
                codeColumn[varCount + v] = codeColumn[v];
                packedColumn[varCount + v] = packedColumn[v];
                codeTable[varCount + v] = codeTable[v];
            }
    }

    // Only covariates may be factors; a factor's values must truncate to its codes 1..k.
    void checkCovariates(const int *catCount) const {
        for (int v = 0; v < samples.source.autoCount + samples.source.pairCount; ++v) {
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
    // With missing values kept, a covariate holding them must be coded: its missing cases are
    // counted in a slot of their own.
    void codeCovariate(int v) {
        unsigned char *codes = writable[v] ? writable[v] : hostTransient<unsigned char>(samples.draws);
        const unsigned char use = 1;
        const double *values = samples.value[v];
        bool holdsMissing = false;
        for (int i = 0; missing && !holdsMissing && i < realCount; ++i)
            holdsMissing = values[i] != values[i];
        if (holdsMissing) {
            codeKeepingMissing(values, realCount, codes, codeCounts + v);
            if (codeCounts[v] == 0)
                hostFail("classRF: covariate %d holds missing values and is not coded (more than "
                         "%d distinct values, or none).", v + 1, kMaxCodes);
        } else {
            codeColumns(values, 1, realCount, 1, &use, codes, samples.draws, codeCounts + v);
        }
        if (codeCounts[v] == 0) return;
        writable[v] = codes;
        codeColumn[v] = codes;
    }

    void copyForSynthesis() {
        const int sampleCount = samples.draws;
        for (int v = 0; v < samples.source.autoCount; ++v) {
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
        const int varCount = samples.source.autoCount + samples.source.pairCount;
        for (int s = 0; s < samples.source.pairCount; ++s) {
            const int m = samples.source.autoCount + s;
            codeColumn[m] = samples.column[m];
            if (samples.shadowOrder) codeColumn[varCount + m] = codeColumn[m];
            packCodes(samples.column[m], realCount, packedColumn[m]);
        }
    }

    void synthesize(int varCount) {
        synthesizeBy(
            samples.rng, [this](int j, int i, int r) {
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
            permuteOutOfBag(samples.rng, permutedValues, 1, inBag, samples.draws, valuePool);
            samples.value[m] = permutedValues;
            return;
        }
        held = samples.column[m];   // nullptr: a .bed column, decoded here
        if (held) std::memcpy(permuted, held, samples.draws);
        else for (int i = 0; i < samples.draws; ++i) permuted[i] = static_cast<unsigned char>(columns.code(m, i));
        permuteOutOfBag(samples.rng, permuted, 1, inBag, samples.draws, pool);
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
        for (int j = 0; j < count; ++j)
            permuted[moved[j]] = static_cast<unsigned char>(held ? held[donor[j]] : columns.code(m, donor[j]));
        samples.column[m] = permuted;
    }
    // while m is permuted: whether sample i kept its value (it then keeps its path)
    bool unchanged(int m, int i) const {
        if (samples.isCovariate(m)) return samples.value[m][i] == heldValues[i];
        return samples.column[m][i] == (held ? held[i] : columns.code(m, i));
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

// What a call of classRF is asked to do, read once from its arguments.
struct ClassSettings {
    // varCount: the candidates, the columnCount variables and with shadows theirs after them
    // (frame/shadows.h); catCount: the category count of each
    int autoCount, pairColumnCount, realCount, columnCount, varCount, sampleCount, classCount;
    const int *catCount;
    int maxCategories, ntree, nodeCapacity, varsPerSplit, nodeSizeLimit, testCount;
    int traceInterval, resultRows;
    bool syntheticClass, withImportance, withCasewise, withProximity, oobOnlyProximity;
    bool storeForest, withReplacement, stratified, storeInBag, inBagCounts;
    bool hasTestSet, testLabelled;
};

ClassSettings readSettings(const ClassRFArgs &a) {
    const int *dims = a.genotypeDims;
    const ClassTrainOptions options = classTrainOptions(a.trainOptions);
    ClassSettings s;
    s.autoCount = dims[0];
    s.pairColumnCount = dims[1];
    s.realCount = dims[2];
    s.columnCount = s.autoCount + s.pairColumnCount / 2;
    s.varCount = a.shadowOrder ? 2 * s.columnCount : s.columnCount;
    s.catCount = candidateCategories(a.catCount, s.columnCount, a.shadowOrder != nullptr);
    s.syntheticClass = options.unsupervised != 0;
    s.withImportance = options.importance != 0;
    s.withCasewise = s.withImportance && options.casewise != 0;
    s.withProximity = options.proximity != 0;
    s.oobOnlyProximity = options.oobProximity != 0;
    s.storeForest = options.keepForest != 0;
    s.withReplacement = options.replace != 0;
    s.stratified = options.stratified != 0;
    s.storeInBag = options.keepInBag != 0;
    s.inBagCounts = a.inBagCounts;
    s.sampleCount = s.syntheticClass ? 2 * s.realCount : s.realCount;
    s.classCount = *a.pClassCount == 1 ? 2 : *a.pClassCount;
    s.maxCategories = *a.pMaxCategories;
    s.ntree = *a.pNtree;
    s.nodeCapacity = *a.pNodeCapacity;
    s.varsPerSplit = *a.pVarsPerSplit;
    s.nodeSizeLimit = *a.pNodeSizeLimit;
    s.hasTestSet = *a.pHasTestSet != 0;
    s.testLabelled = *a.pTestLabelled != 0;
    s.testCount = *a.pTestCount;
    s.traceInterval = options.traceInterval != 0 ? options.traceInterval : s.ntree + 1;
    s.resultRows = s.classCount + 1;
    return s;
}

// The forced columns' checks, then the input's (before any block is taken).
void checkSettings(const ClassSettings &s, const ClassRFArgs &a, const double *autoMatrix,
                   const double *pairMatrix) {
    for (int f = 0; f < a.forcedCount; ++f)
        if (a.forced[f] < 1 || a.forced[f] > s.varCount ||
            (f > 0 && a.forced[f] <= a.forced[f - 1]))
            hostFail("classRF: the columns searched at every node must ascend within 1..%d.",
                     s.varCount);
    if (a.forcedCount > 0 && s.varsPerSplit > s.varCount - a.forcedCount)
        hostFail("classRF: %d variables tried per split, but only %d are not searched at every "
                 "node.", s.varsPerSplit, s.varCount - a.forcedCount);
    if (a.shadowOrder && (s.syntheticClass || s.withImportance || s.hasTestSet || a.forcedCount > 0))
        hostFail("classRF: shadow variables need a supervised forest without permutation "
                 "importance, test set or forced columns.");
    checkTrainingInput(a, s.classCount, autoMatrix, pairMatrix);
}

// Every block the trees of one call use, taken once.
struct ClassWorkspace {
    TreeScratch tree;   // the grower's blocks
    double *varGiniDecrease, *caseWeight;
    int *splitLow, *splitHigh, *varInTree, *inBag, *oobTimes, *oobMisclassified;
    int *treePrediction, *terminalNode, *permutedPrediction, *treeTestPrediction,
        *testTerminalNode;
    int *classSize, *oobClassCount, *oobCorrectByClass, *permCorrectByClass, *testClassSize;
    int *classTally;    // scratch of the out-of-bag error rates
    SortScratch sortScratch;   // the presorting's
    int *categoryFlags;        // nodeCapacity x maxCategories, or none: a tree's split flags
    // permutation importance runs again only the samples a permutation can move; with
    // held-out samples (or movedDraws) a permuted variable's values are drawn only for the
    // samples it moves, from all out-of-bag ones of the tree (drawDonors: the law of a full
    // shuffle at those samples)
    PermutationPlan plan;
    int *movedSample, *donorPool;
    ProximityRecord proximity;
    // the in-bag draws, and with counted columns the draws per class and node
    InBagScheme scheme;
    DrawCounts drawCounts;
    // the presorted index, a contiguous row per variable that is not counted (rowOf), and
    // the view the grower reads it through
    int *rowOf, *sortIndex, *tieRank, *position;
    MappedRows index;
    int *nodeOf, *sequence, *sortKeys, *partitionBuffer, *drawnAt;
    double *tallyWeight;
    int *tallyCases;
    int *forced;    // the columns searched at every node, 0 after the last
    int poolSize;   // the variables drawn from, ascending (forced ones are not)
    // the tallies made ahead (the R interface's calls): their slots, and where they pay
    double *slotWeight;
    int *slotCases;
    bool withTallyAhead, fetchAhead;
    int searchThreads, shareCases;
};

// The blocks every tree needs, whatever the samples.
void takeTreeBlocks(const ClassSettings &s, const ClassRFArgs &a, ClassWorkspace &w) {
    const int n = s.sampleCount, p = s.varCount, classes = s.classCount;
    const int capacity = s.nodeCapacity, testSlots = s.testCount > 0 ? s.testCount : 1;
    w.varGiniDecrease = hostTransient<double>(p);
    w.tree.nodeClassWeight = hostTransient<double>(classes);
    w.tree.leftClassWeight = hostTransient<double>(classes);
    w.tree.rightClassWeight = hostTransient<double>(classes);
    w.tree.nodeClassTable = hostTransient<double>(static_cast<std::size_t>(classes) * capacity);
    w.tree.catClassWeight = hostTransient<double>(static_cast<std::size_t>(classes) * 32);
    w.caseWeight = hostTransient<double>(n);
    w.inBag = hostTransient<int>(n);
    w.oobTimes = hostTransient<int>(n);
    w.oobMisclassified = hostTransient<int>(n);
    w.treePrediction = hostTransient<int>(n);
    w.terminalNode = hostTransient<int>(n);
    w.permutedPrediction = hostTransient<int>(n);
    if (s.withImportance) w.plan.take(capacity, n, p);
    if (s.withImportance && (a.heldOut || a.movedDraws)) {
        w.movedSample = hostTransient<int>(n);
        w.donorPool = hostTransient<int>(n);
    }
    w.treeTestPrediction = hostTransient<int>(testSlots);
    w.testTerminalNode = hostTransient<int>(testSlots);
    w.splitLow = hostTransient<int>(capacity);
    w.splitHigh = hostTransient<int>(capacity);
    w.tree.nodeSpan = hostTransient<int>(capacity);
    w.tree.nodeFirst = hostTransient<int>(capacity);
    w.sortScratch = SortScratch{hostTransient<double>(n), hostTransient<int>(n)};
    w.categoryFlags = s.maxCategories > 1
                          ? hostTransient<int>(cellCount(capacity, s.maxCategories))
                          : nullptr;
    if (a.maxDepth > 0) w.tree.nodeDepth = hostTransient<int>(capacity);
    w.partitionBuffer = hostTransient<int>(n);
    w.tree.goesLeft = hostTransient<int>(n);
    w.tree.nodeCases = hostTransient<int>(n);
    w.nodeOf = hostTransient<int>(n);
    w.sequence = hostTransient<int>(n);
    w.sortKeys = hostTransient<int>(n);
    w.varInTree = hostTransient<int>(p);
    w.tree.candidatePool = hostTransient<int>(p);
    w.drawnAt = hostTransient<int>(p);
    w.forced = hostTransient<int>(a.forcedCount + 1);
    w.poolSize = 0;
    for (int v = 1, f = 0; v <= p; ++v) {
        if (f < a.forcedCount && a.forced[f] == v) w.forced[f++] = v;
        else w.tree.candidatePool[w.poolSize++] = v;
    }
    w.forced[a.forcedCount] = 0;
    w.classSize = hostTransient<int>(classes);
    w.oobClassCount = hostTransient<int>(classes);
    w.classTally = hostTransient<int>(classes);
    w.oobCorrectByClass = hostTransient<int>(classes);
    w.permCorrectByClass = hostTransient<int>(classes);
    const int proximityDim = s.withProximity ? s.realCount : 1;
    int *oobPairCount = s.oobOnlyProximity ? hostTransient<int>(cellCount(proximityDim, proximityDim))
                                           : nullptr;
    w.testClassSize = hostTransient<int>(classes);
    w.proximity = ProximityRecord{a.proximity, s.oobOnlyProximity, oobPairCount, s.realCount,
                                  s.hasTestSet ? a.testProximity : nullptr, s.testCount};
}

// The class weights (held-out samples are not the forest's: the weights come from the
// others' classes) and the in-bag sampling scheme.
void takeSampling(const ClassSettings &s, const ClassRFArgs &a, ClassWorkspace &w) {
    int weighed = 0;
    for (int i = 0; i < s.sampleCount; ++i)
        if (!a.heldOut || a.heldOut[i] == 0) {
            ++w.classSize[a.classLabel[i] - 1];
            ++weighed;
        }
    normClassWt(a.classLabel, weighed, s.classCount, *a.pWeightsGiven, a.classWeight,
                w.classSize);
    w.scheme = InBagScheme{s.sampleCount, s.classCount, a.classLabel, a.classWeight,
                           a.sampleDraws, s.withReplacement, s.stratified, s.realCount,
                           a.sampleStratum, Strata{0, nullptr, nullptr, nullptr}, nullptr};
    w.scheme.rng = a.rng;
    useCaseWeights(w.scheme, a.cumulativeWeights);
    if (s.stratified) w.scheme.strata = makeStrata(a.sampleStratum, s.realCount);
    else if (!s.withReplacement) w.scheme.drawPool = hostTransient<int>(s.sampleCount);
}

// Columns of few distinct values are coded and counted when every case weight is a whole
// number (always with the column store), their draws per class and node kept; the samples'
// own set-up.
template <class Training, class Test>
void takeSamples(const ClassSettings &s, const ClassRFArgs &a, ClassWorkspace &w,
                 Training &train, Test &test) {
    double draws = 0.0;
    for (int k = 0; k < (s.stratified ? w.scheme.strata.count : 1); ++k) draws += a.sampleDraws[k];
    const bool counting = Training::kCountsEveryWeight ||
                          wholeClassWeights(a.classWeight, w.classSize, s.classCount, draws);
    train.setUp(counting, a.catCount);
    w.drawCounts = DrawCounts{};
    if (counting) {
        w.scheme.caseDraws = hostTransient<double>(s.sampleCount);
        w.scheme.weightByCount = Training::kCountsEveryWeight;
        w.drawCounts = DrawCounts{w.scheme.caseDraws, a.classWeight,
                                  hostTransient<double>(cellCount(s.classCount, s.nodeCapacity)),
                                  Training::kCountsEveryWeight};
    }
    if (s.storeInBag && s.inBagCounts && !w.scheme.caseDraws)
        w.scheme.caseDraws = hostTransient<double>(s.sampleCount);   // counted, never weighed by
    test.setUp();
}

// The presorted index (a row per variable not counted), the tallies' blocks and the tallies
// made ahead's.
void takeIndex(const ClassSettings &s, const ClassRFArgs &a, ClassWorkspace &w,
               const unsigned char *codeCounts) {
    const int n = s.sampleCount, p = s.varCount;
    w.rowOf = hostTransient<int>(p);
    int indexRows = 0;
    for (int v = 0; v < p; ++v)
        w.rowOf[v] = codeCounts != nullptr && codeCounts[v] != 0 ? -1 : indexRows++;
    w.index = MappedRows{static_cast<std::size_t>(n), w.rowOf};
    const std::size_t cells = static_cast<std::size_t>(indexRows > 0 ? indexRows : 1) * n;
    w.sortIndex = hostTransient<int>(cells);
    w.tieRank = hostTransient<int>(cells);
    w.position = hostTransient<int>(cells);
    w.tallyWeight = hostTransient<double>(static_cast<std::size_t>(kCodeSlots) * s.classCount);
    w.tallyCases = hostTransient<int>(kCodeSlots);
    const int threadCount = a.threadCount;
    const std::size_t slots = TallyAhead::kSlots;
    w.slotWeight = threadCount > 0 ? hostTransient<double>(slots * kCodeSlots * s.classCount)
                                   : nullptr;
    w.slotCases = threadCount > 0 ? hostTransient<int>(slots * kCodeSlots) : nullptr;
    // codes fetched ahead pay when the packed codes (a quarter byte per genotype) exceed the
    // cache (below that the other threads' tallies reach the search no sooner than its own:
    // they are left out); args.aheadAlways, for tests: at every node, on any data. Forced
    // columns are searched without them.
    w.fetchAhead = a.aheadAlways || cellCount(n, p) / 4 > (std::size_t{16} << 20);
    w.searchThreads = w.fetchAhead ? threadCount : 1;
    w.shareCases = a.aheadAlways ? 0 : 64;
    w.withTallyAhead = threadCount > 0 && a.forcedCount == 0;
}

// The results the trees add to start from zero.
void startResults(const ClassSettings &s, const ClassRFArgs &a, const ClassWorkspace &w) {
    const int classes = s.classCount, n = s.sampleCount, p = s.varCount;
    if (s.hasTestSet) clearDoubles(a.testVotes, cellCount(classes, s.testCount));
    clearInts(a.oobVotes, cellCount(classes, n));
    clearDoubles(a.oobErrorTrace, cellCount(s.resultRows, s.ntree));
    if (s.testLabelled) {
        for (int k = 0; k < s.testCount; ++k) ++w.testClassSize[a.testLabel[k] - 1];
        clearDoubles(a.testErrorTrace, cellCount(s.resultRows, s.ntree));
    }
    if (s.withImportance) {
        clearDoubles(a.importance, cellCount(classes + 2, p));
        clearDoubles(a.importanceSE, cellCount(s.resultRows, p));
        if (s.withCasewise) clearDoubles(a.casewiseImportance, cellCount(n, p));
    }
    if (s.withProximity) {
        clearDoubles(a.proximity, cellCount(s.realCount, s.realCount));
        if (s.hasTestSet)
            clearDoubles(a.testProximity, cellCount(s.testCount, s.testCount + s.realCount));
    }
}

// What one tree's steps hand on: its slots, the tree as the samples run down it, and its
// out-of-bag samples' count.
struct ClassTree;

// One call's forest as its trees see it (the samples and the views the trees read), and the
// family's parts as the skeleton drives them (frame/driver.h): the steps below.
template <class Training, class Test> struct ClassForestRun {
    using Values = decltype(std::declval<const Training &>().view());
    using TestValues = decltype(std::declval<const Test &>().view());
    using Tree = ClassTree;
    // the test set's votes break their ties by draws made before the out-of-bag ones
    static constexpr bool kTestFirst = true;
    const ClassSettings *s;
    const ClassRFArgs *a;
    ClassWorkspace *w;
    Training *train;
    Test *test;
    Values values;
    TestValues testValues;
    // a block grown on a worker thread: where a tree that cannot be grown leaves its message
    // (kFailureSize bytes), the host being the caller's to call; nullptr: the host's error
    char *message;

    int trees() const { return s->ntree; }
    Generator rng() const { return a->rng; }
    void beforeTrees() const {
        if (a->shadowOrder) drawShadowOrder(a->rng, a->shadowOrder, s->realCount);
    }
    int traceInterval() const { return s->traceInterval; }
    bool showTime() const { return a->showTime; }
    void progressHeader() const {
        printClassProgressHeader(s->classCount, s->testLabelled, a->classNames);
    }
    void checkSource() const { train->checkTree(); }
    const void *report() const { return a->treeReport; }
    double figure(int t) const { return a->oobErrorTrace[at(0, t - 1, s->resultRows)]; }
    const char *failure() const { return message && message[0] != '\0' ? message : nullptr; }
    void finish() const;

    Tree slots(int t) const;
    bool sample(Tree &, int t) const { return prepareTree(*this, t); }
    bool grow(Tree &tree, int t, ThreadPool *pool) const;
    void run(Tree &tree, int t, ThreadPool *) const;
    void testSet(Tree &tree, int t) const;
    void outOfBag(Tree &tree, int t) const;
    void progress(const Tree &, int t, double elapsed) const;
    bool withProximity() const { return s->withProximity; }
    void proximity() const {
        addTreeProximity(w->proximity, w->terminalNode, w->inBag, w->testTerminalNode);
    }
    bool withImportance() const { return s->withImportance; }
    void importance(const Tree &tree) const;
};

// A tree that cannot be grown: the host's error, or on a worker thread the block's message
// (raised by the caller once the threads are done); false.
template <class Run> bool treeFails(const Run &f, const char *format, ...) {
    char message[kFailureSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(f.message ? f.message : message, kFailureSize, format, args);
    va_end(args);
    if (!f.message) hostFail("%s", message);
    return false;
}

// Tree t's slots in the stored forest (all trees share one block unless it is kept) and in
// the in-bag record.
struct ClassTreeSlots {
    int *childMap, *nodeState, *splitVar, *leafClass;
    double *splitValue;
    int *nodeCount;
    int *inBagRecord;   // realCount entries, or nullptr
    int *missingGoes;   // with missing calls learned, or nullptr
};

template <class Run> ClassTreeSlots treeSlots(const Run &f, int t) {
    const ClassSettings &s = *f.s;
    const ClassRFArgs &a = *f.a;
    const std::size_t o = s.storeForest ? static_cast<std::size_t>(t - 1) * s.nodeCapacity : 0;
    const std::size_t bag = s.storeInBag ? static_cast<std::size_t>(t - 1) * s.realCount : 0;
    return {a.childMap + 2 * o, a.nodeState + o, a.splitVar + o, a.leafClass + o,
            a.splitValue + o, a.nodeCount + (t - 1), s.storeInBag ? a.inBagRecord + bag : nullptr,
            a.missingGoes ? a.missingGoes + o : nullptr};
}

// This tree's view of the samples: one coin per sample, training then test, picking the
// X-linked members (the training's assembled, the test set's read where they lie; the
// autosomal values are read where they are); the synthetic samples,
// written before the index is made so that the tree is grown on the values its thresholds and
// votes see; then the index. Autosomal values of real samples are the same in every tree, so
// without synthetic samples only the X-linked rows are sorted anew.
template <class Run> bool prepareTree(const Run &f, int t) {
    const ClassSettings &s = *f.s;
    const ClassWorkspace &w = *f.w;
    f.train->assembleTree();
    if (s.hasTestSet && s.testCount > 0) f.test->assemble();
    if (s.syntheticClass) f.train->synthesize(s.varCount);
    const int firstSorted = t == 1 || s.syntheticClass ? 0 : s.autoCount;
    presortVariables(f.values, s.varCount, s.sampleCount, s.catCount, w.sortIndex, w.tieRank,
                     firstSorted, w.index, w.sortScratch);
    rankPositions(w.sortIndex, s.varCount, s.sampleCount, s.catCount, w.position, firstSorted,
                  w.rowOf);
    if (!anyVariableVaries(s.varCount, s.sampleCount, s.catCount, w.sortIndex, w.tieRank,
                           w.index, *f.train))
        return treeFails(f, "classRF: tree %d cannot be grown: every predictor takes a single "
                         "value over all samples.", t);
    return true;
}

// A fresh in-bag sample for the tree (its slots cleared, its record kept); the root holds
// the in-bag cases, ascending. Returns their count, or -1 when no sample of two classes came.
template <class Run> int drawTreeBag(const Run &f, const ClassTreeSlots &tree) {
    const ClassSettings &s = *f.s;
    const ClassWorkspace &w = *f.w;
    zeroInt(tree.nodeState, s.nodeCapacity);
    zeroDouble(tree.splitValue, s.nodeCapacity);
    zeroInt(tree.leafClass, s.nodeCapacity);
    if (tree.missingGoes) zeroInt(tree.missingGoes, s.nodeCapacity);
    clearInts(tree.childMap, cellCount(2, s.nodeCapacity));
    zeroInt(w.varInTree, s.varCount);
    if (!drawInBag(w.scheme, w.inBag, w.caseWeight, w.tree.nodeClassWeight)) {
        treeFails(f, "Still have fewer than two classes in the in-bag sample after 30 attempts.");
        return -1;
    }
    if (tree.inBagRecord && s.inBagCounts)
        for (int i = 0; i < s.realCount; ++i)
            tree.inBagRecord[i] = static_cast<int>(w.scheme.caseDraws[i]);
    else if (tree.inBagRecord)
        std::memcpy(tree.inBagRecord, w.inBag, sizeof(int) * s.realCount);
    int inBagCount = 0;
    for (int i = 0; i < s.sampleCount; ++i) {
        w.nodeOf[i] = w.inBag[i] != 0 ? 1 : 0;
        if (w.inBag[i] != 0) w.tree.nodeCases[inBagCount++] = i + 1;
    }
    return inBagCount;
}

// The tree grown on its in-bag cases, with the tallies made ahead where they are used.
template <class Run>
void growOnBag(const Run &f, const ClassTreeSlots &tree, int inBagCount, ThreadPool *pool) {
    const ClassSettings &s = *f.s;
    const ClassRFArgs &a = *f.a;
    const ClassWorkspace &w = *f.w;
    const int n = s.sampleCount;
    OnDemandRows rows{w.sortIndex, w.tieRank, w.position, w.nodeOf, w.sequence, w.sortKeys,
                      w.partitionBuffer, w.tree.nodeCases, n, filterThreshold(n), w.rowOf,
                      f.train->codeColumn, f.train->codeCounts, CodeTally{w.tallyWeight, w.tallyCases},
                      f.train->packedColumn, w.drawnAt, w.drawCounts};
    rows.forced = a.forcedCount > 0 ? w.forced : nullptr;
    rows.codeTable = f.train->codeTable;
    rows.bedRow = f.train->bedRow();
    rows.shadowOrder = a.shadowOrder;
    rows.shadowFrom = s.columnCount;
    rows.missingCalls = a.missingGoes != nullptr;
    const TreeInput in{a.classLabel, w.caseWeight, s.catCount, s.maxCategories, s.varCount,
                       s.classCount, s.nodeCapacity, s.nodeSizeLimit, s.varsPerSplit,
                       w.poolSize, inBagCount, a.maxDepth, a.rng};
    TreeResult out{tree.childMap, tree.splitVar, w.splitLow, w.splitHigh, tree.nodeState,
                   tree.leafClass, w.varGiniDecrease, w.varInTree, 0, tree.missingGoes};
    auto grow = [&]() { growTree(rows, in, w.tree, out); };
    if (w.withTallyAhead) {
        const TallyAheadSetting ahead{w.fetchAhead, w.shareCases, a.classLabel, s.catCount,
                                      s.classCount, w.slotWeight, w.slotCases, a.rng};
        growWithTallyAhead(w.searchThreads > 1 ? pool : nullptr, ahead, rows, grow);
    } else {
        grow();
    }
    *tree.nodeCount = out.nodeCount;
}

// The tree grown until its root splits, each attempt on a fresh in-bag sample; false when it
// could not be (on a worker thread).
template <class Run> bool growUntilSplit(const Run &f, const ClassTreeSlots &tree, int t,
                                         ThreadPool *pool) {
    for (int attempt = 1;; ++attempt) {
        const int inBagCount = drawTreeBag(f, tree);
        if (inBagCount < 0) return false;
        growOnBag(f, tree, inBagCount, pool);
        if (*tree.nodeCount != 1) return true;
        if (attempt == kMaxGrowingAttempts)
            return treeFails(f, "classRF: the root of tree %d could not be split in %d in-bag "
                             "samples in a row; too few variables vary within the samples drawn.",
                             t, kMaxGrowingAttempts);
        if (!f.message) hostCheckInterrupt();
    }
}

// The tree's split values and the training samples down the tree (held-out samples count as
// in bag from here on; the in-bag samples' predictions are read by nothing but the
// proximities).
template <class Run> ClassTreeView runTree(const Run &f, const ClassTreeSlots &tree) {
    const ClassSettings &s = *f.s;
    const ClassRFArgs &a = *f.a;
    const ClassWorkspace &w = *f.w;
    const int treeNodes = *tree.nodeCount;
    if (a.heldOut)
        for (int i = 0; i < s.realCount; ++i)
            if (a.heldOut[i] == 0) w.inBag[i] = 1;
    translateSplits(f.values, tree.splitVar, w.splitLow, w.splitHigh, tree.splitValue,
                    tree.nodeState, s.catCount, treeNodes);
    const ClassTreeView view{tree.childMap,  tree.nodeState, tree.splitVar,
                             tree.leafClass, tree.splitValue, treeNodes,
                             s.catCount,     s.maxCategories, w.categoryFlags,
                             tree.missingGoes};
    predictSamples(f.values, s.sampleCount, view, w.treePrediction, w.terminalNode,
                   s.withProximity ? nullptr : w.inBag);
    return view;
}

// The test set's votes and error rates after tree t.
template <class Run> void testSetVotes(const Run &f, const ClassTreeView &view, int t) {
    const ClassSettings &s = *f.s;
    const ClassRFArgs &a = *f.a;
    const ClassWorkspace &w = *f.w;
    if (!s.hasTestSet) return;
    predictSamples(f.testValues, s.testCount, view, w.treeTestPrediction, w.testTerminalNode);
    testSetClasses(a.rng, a.testVotes, w.treeTestPrediction, a.testLabel, a.testPrediction,
                   s.testCount, s.classCount, t, a.testErrorTrace + at(0, t - 1, s.resultRows),
                   *a.pTestLabelled, w.testClassSize, a.classCutoff);
}

// The out-of-bag votes and error rates after tree t; returns the out-of-bag samples' count.
template <class Run> int outOfBagVotes(const Run &f, int t) {
    const ClassSettings &s = *f.s;
    const ClassRFArgs &a = *f.a;
    const ClassWorkspace &w = *f.w;
    zeroInt(w.oobClassCount, s.classCount);
    int oobCount = 0;
    for (int i = 0; i < s.sampleCount; ++i) {
        if (w.inBag[i] != 0) continue;
        ++a.oobVotes[at(w.treePrediction[i] - 1, i, s.classCount)];
        ++w.oobTimes[i];
        ++w.oobClassCount[a.classLabel[i] - 1];
        ++oobCount;
    }
    outOfBagClasses(a.rng, s.sampleCount, s.classCount, a.classLabel, w.oobMisclassified,
                    a.oobVotes, w.oobTimes, a.oobErrorTrace + at(0, t - 1, s.resultRows),
                    a.oobPrediction, a.classCutoff, w.classTally);
    return oobCount;
}

// Permutation importance of one classification tree (permutationImportance, one
// permutation per variable), scored by the out-of-bag samples it classes right, per class and
// overall: the variable's values permuted among the out-of-bag samples (train.permute), or
// with donorPool drawn only for the samples it moves, from the tree's out-of-bag samples
// (drawDonors); those samples run again from its topmost nodes (a sample that kept its value
// keeps its path: not run again), the values restored before the count. Only the samples run
// again can change their vote (whole counts: exact).
template <class Run, class Child> struct ClassScorer {
    const Run &f;
    const ClassTreeView &tree;
    Child child;
    const int *flags;
    int oobCorrect, oobCount;    // the plain run's
    int permCorrect;
    int donors, moved;           // donorPool: the pool's size, the samples the variable moves
    int variable;                // the variable permuted

    void begin(int m) {
        const ClassWorkspace &w = *f.w;
        variable = m;
        if (w.donorPool) moved = w.plan.movable(m, w.movedSample);
    }
    void permute(int m) {
        const ClassWorkspace &w = *f.w;
        if (w.donorPool) {
            drawDonors(f.a->rng, w.donorPool, donors, moved);
            f.train->moveValues(m, w.movedSample, w.donorPool, moved);
        } else {
            f.train->permute(m, w.inBag);
        }
    }
    void rerun(int k, const int *list, int from, int to) {
        const ClassWorkspace &w = *f.w;
        const auto &values = f.values;
        int *permuted = w.permutedPrediction;
        for (int q = from; q < to; ++q) {
            const int i = list[q];
            if (f.train->unchanged(variable, i)) {   // its path, so the plain run's leaf
                permuted[i] = w.treePrediction[i];
                continue;
            }
            permuted[i] = tree.leafClass[terminalSlot(
                [&values, i](int m) { return values(m, i); }, tree.nodeState, tree.splitVar,
                tree.splitValue, tree.catCount, flags, tree.maxCategories, child, k,
                tree.missingGoes)];
        }
    }
    void score(int m) {
        const ClassWorkspace &w = *f.w;
        const int *classLabel = f.a->classLabel;
        double *casewise = f.s->withCasewise ? f.a->casewiseImportance : nullptr;
        f.train->restore(m);
        std::memcpy(w.permCorrectByClass, w.oobCorrectByClass, sizeof(int) * f.s->classCount);
        permCorrect = oobCorrect;
        for (int u = w.plan.topStart[m]; u < w.plan.topStart[m + 1]; ++u) {
            const int k = w.plan.topNodes[u];
            for (int q = w.plan.first(k); q < w.plan.end(k); ++q) {
                const int n = w.plan.samples[q];
                const int p = w.permutedPrediction[n], before = w.treePrediction[n];
                if (p == before) continue;
                if (before == classLabel[n]) {
                    --w.permCorrectByClass[before - 1];
                    --permCorrect;
                } else if (p == classLabel[n]) {
                    ++w.permCorrectByClass[p - 1];
                    ++permCorrect;
                }
                if (casewise) casewise[at(m, n, f.s->varCount)] += p == classLabel[n] ? -1.0 : 1.0;
            }
        }
    }
    void end(int m) {
        const ClassWorkspace &w = *f.w;
        const int classCount = f.s->classCount, varCount = f.s->varCount;
        double *importance = f.a->importance, *importanceSE = f.a->importanceSE;
        for (int k = 0; k < classCount; ++k) {
            if (w.oobClassCount[k] <= 0) continue;
            const double delta =
                static_cast<double>(w.oobCorrectByClass[k] - w.permCorrectByClass[k]) /
                w.oobClassCount[k];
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

// Tree t's permutation importance: the plain run's right votes, the samples each variable
// can move, then the shared loop with the scorer above.
template <class Run> void treeImportance(const Run &f, const ClassTreeView &tree, int oobCount) {
    const ClassSettings &s = *f.s;
    const int *classLabel = f.a->classLabel;
    ClassWorkspace &w = *f.w;
    zeroInt(w.oobCorrectByClass, s.classCount);
    int oobCorrect = 0;
    for (int n = 0; n < s.sampleCount; ++n)
        if (w.inBag[n] == 0 && w.treePrediction[n] == classLabel[n]) {
            ++w.oobCorrectByClass[w.treePrediction[n] - 1];
            ++oobCorrect;
        }
    int *flags = buildCategoryFlags(tree.nodeCount, s.maxCategories, tree.nodeState,
                                    tree.splitValue, tree.splitVar, tree.catCount, -1,
                                    w.categoryFlags);
    const int *childMap = tree.childMap;
    const auto child = [childMap](int slot, bool left) {
        return childMap[2 * slot + (left ? 0 : 1)];
    };
    w.plan.build(child, tree.nodeState, tree.splitVar, tree.nodeCount, w.terminalNode, w.inBag,
                 s.sampleCount, s.varCount);
    std::memcpy(w.permutedPrediction, w.treePrediction, sizeof(int) * s.sampleCount);
    ClassScorer<Run, decltype(child)> scorer{f, tree, child, flags, oobCorrect, oobCount,
                                             0, 0, 0, 0};
    if (w.donorPool) scorer.donors = outOfBagSamples(w.inBag, s.sampleCount, w.donorPool);
    permutationImportance(w.plan, scorer, w.varInTree, s.varCount, 1, w.permutedPrediction,
                          w.treePrediction);
    releaseCategoryFlags(flags, w.categoryFlags);
}

struct ClassTree {
    ClassTreeSlots slots;
    ClassTreeView view;
    int oobCount;
};

// The steps of a tree (frame/driver.h's growForestTree gives their order: the coins and the
// index, the in-bag draws and the grower until the root splits, the training samples down the
// tree, the test set, the out-of-bag votes, progress, proximity, importance).
template <class Training, class Test>
ClassTree ClassForestRun<Training, Test>::slots(int t) const {
    return ClassTree{treeSlots(*this, t), ClassTreeView{}, 0};
}
template <class Training, class Test>
bool ClassForestRun<Training, Test>::grow(Tree &tree, int t, ThreadPool *pool) const {
    return growUntilSplit(*this, tree.slots, t, pool);
}
template <class Training, class Test>
void ClassForestRun<Training, Test>::run(Tree &tree, int, ThreadPool *) const {
    tree.view = runTree(*this, tree.slots);
}
template <class Training, class Test>
void ClassForestRun<Training, Test>::testSet(Tree &tree, int t) const {
    const ClassTreeView view = tree.view;   // const: the loops may keep its fields in registers
    testSetVotes(*this, view, t);
}
template <class Training, class Test>
void ClassForestRun<Training, Test>::outOfBag(Tree &tree, int t) const {
    tree.oobCount = outOfBagVotes(*this, t);
}
template <class Training, class Test>
void ClassForestRun<Training, Test>::progress(const Tree &, int t, double elapsed) const {
    printClassProgressLine(t, s->classCount, a->oobErrorTrace + at(0, t - 1, s->resultRows),
                           s->testLabelled ? a->testErrorTrace + at(0, t - 1, s->resultRows)
                                           : nullptr,
                           elapsed, s->ntree, progressColumnWidth(s->classCount, a->classNames));
}
template <class Training, class Test>
void ClassForestRun<Training, Test>::importance(const Tree &tree) const {
    const ClassTreeView view = tree.view;   // const: the loops may keep its fields in registers
    treeImportance(*this, view, tree.oobCount);
}

// The forest's means: Gini decreases, importance and its standard errors, proximities.
void finishResults(const ClassSettings &s, const ClassRFArgs &a, const ClassWorkspace &w) {
    const int p = s.varCount, n = s.sampleCount, classes = s.classCount;
    const double trees = static_cast<double>(s.ntree);
    for (int m = 0; m < p; ++m) w.varGiniDecrease[m] /= trees;
    if (!s.withImportance) {
        for (int m = 0; m < p; ++m) a.importance[m] = w.varGiniDecrease[m];
    } else {
        for (int m = 0; m < p; ++m) {
            if (s.withCasewise)
                for (int k = 0; k < n; ++k) a.casewiseImportance[at(m, k, p)] /= w.oobTimes[k];
            for (int k = 0; k <= classes; ++k)
                meanAndStandardError(a.importance[at(m, k, p)], a.importanceSE[at(m, k, p)], trees);
            a.importance[at(m, classes + 1, p)] = w.varGiniDecrease[m];
        }
    }
    if (s.withProximity) finishProximity(w.proximity, s.ntree);
}

// the caller's matrices as they came, then the means
template <class Training, class Test> void ClassForestRun<Training, Test>::finish() const {
    train->finish();
    finishResults(*s, *a, *w);
}

// Everything before the trees, on the calling thread: the settings and their checks (before
// any block is taken), one workspace, the samples' set-up, the results cleared; the forest as
// its trees see it. autoMatrix and pairMatrix are the double-valued call's (nullptr for
// codes), read by the input checks only; message: a block's room for a tree's failure, or
// nullptr.
template <class Training, class Test>
ClassForestRun<Training, Test> setUpForest(ClassSettings &s, ClassWorkspace &w, Training &train,
                                           Test &test, const double *autoMatrix,
                                           const double *pairMatrix, const ClassRFArgs &args,
                                           char *message) {
    s = readSettings(args);
    checkSettings(s, args, autoMatrix, pairMatrix);
    train.samples.rng = args.rng;
    test.rng = args.rng;
    w = ClassWorkspace{};
    takeTreeBlocks(s, args, w);
    takeSampling(s, args, w);
    takeSamples(s, args, w, train, test);
    takeIndex(s, args, w, train.codeCounts);
    startResults(s, args, w);
    return ClassForestRun<Training, Test>{&s, &args, &w, &train, &test, train.view(),
                                          test.view(), message};
}

// The forest over either kind of training and test samples, on one pool of threads for the
// call when the tallies made ahead share nodes (they wait between a tree's nodes and between
// trees).
template <class Training, class Test>
void growClassForest(Training &train, Test &test, const double *autoMatrix,
                     const double *pairMatrix, const ClassRFArgs &args) {
    ClassSettings s;
    ClassWorkspace w;
    ClassForestRun<Training, Test> forest =
        setUpForest(s, w, train, test, autoMatrix, pairMatrix, args, nullptr);
    growForest(forest, w.withTallyAhead ? w.searchThreads : 1);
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
    const ClassRFArgs args{{}, QV_CLASSRF_ARGUMENTS(QV_ARGUMENT_ARRAY_FIELD)};
    classRFDouble(autoMatrix, pairMatrix, testAutoMatrix, testPairMatrix, args);
}

}  // extern "C"

void classRFDouble(double *autoMatrix, double *pairMatrix, double *testAutoMatrix,
                   double *testPairMatrix, const ClassRFArgs &args) {
    if (args.shadowOrder) hostFail("classRF: shadow variables need the column store.");
    if (args.missingGoes) hostFail("classRF: missing calls are learned on the column store only.");
    // the dimensions are read only once the input checks have passed them (setUp)
    const int *genotypeDims = args.genotypeDims, *testGenotypeDims = args.testGenotypeDims;
    const int realCount = genotypeDims[2];
    const bool synthetic = classTrainOptions(args.trainOptions).unsupervised != 0;
    DoubleTraining train{DoubleSamples{doubleSource(autoMatrix, genotypeDims[0], pairMatrix,
                                                    genotypeDims[1],
                                                    synthetic ? 2 * realCount : realCount)},
                         realCount, synthetic};
    TestSamples<GenotypeKind::Doubles> test{
        doubleSource(testAutoMatrix, testGenotypeDims[0], testPairMatrix, testGenotypeDims[1],
                     *args.pHasTestSet ? *args.pTestCount : 0)};
    growClassForest(train, test, autoMatrix, pairMatrix, args);
}

namespace {

// The column store's training samples of a call, from a source of the call's counts (Bytes,
// or Bed: a supervised forest's SNPs read from the .bed in place).
CodedTraining codedTraining(const GenotypeSource &source, const ClassRFArgs &args) {
    const int *dims = args.genotypeDims;
    const int realCount = dims[2];
    const bool synthetic = classTrainOptions(args.trainOptions).unsupervised != 0;
    const bool bed = source.kind == GenotypeKind::Bed;
    if (bed && (synthetic || source.prepared || source.packed->count != dims[0] ||
                source.packed->samples != realCount))
        hostFail("classRF: a .bed read in place holds the SNPs of a supervised forest.");
    CodedTraining train{CodedSamples{source, synthetic ? 2 * realCount : realCount}, realCount,
                        synthetic};
    // the synthetic samples rewrite the SNP columns the search counts: none is read in place
    if (synthetic) train.samples.source.prepared = nullptr;
    if (bed) {
        train.bed = source.packed;
        train.trees = *args.pNtree;
        train.threads = args.threadCount > 1 ? args.threadCount : 1;
    }
    train.samples.shadowOrder = args.shadowOrder;
    train.missing = args.missingGoes != nullptr;
    return train;
}

// A test set of the column store: its byte columns (and covariates), as classTestSource
// gives them.
const GenotypeSource &testSource(const GenotypeSource &test) {
    if (test.kind != GenotypeKind::Bytes)
        hostFail("classRF: a test set is read from byte columns of genotype codes.");
    return test;
}

// One block of a forest grown with the others on the call's threads: its settings, workspace
// and samples, all taken on the calling thread before the threads start, and the message of
// a tree it could not grow. Its arguments (its own results and generator) are the caller's.
struct ClassBlock {
    ClassSettings s;
    ClassWorkspace w;
    CodedTraining train;
    TestSamples<GenotypeKind::Bytes> test;
    char failure[kFailureSize];
};

// The blocks set up (each from its training and test samples), grown at once on threads
// workers and finished in block order; the first block that failed raises its message.
void growClassBlocks(ClassBlock *blocks, const ClassRFArgs *args, int count,
                     const ClassBlocksSetting &setting) {
    using Run = ClassForestRun<CodedTraining, TestSamples<GenotypeKind::Bytes>>;
    Run *forests = hostTransient<Run>(count > 0 ? count : 1);
    for (int b = 0; b < count; ++b) {
        ClassBlock &k = blocks[b];
        k.failure[0] = '\0';
        forests[b] = setUpForest(k.s, k.w, k.train, k.test, nullptr, nullptr, args[b], k.failure);
    }
    growForestBlocks(forests, count, setting.threads, setting.report);
}

}  // namespace

void classRFFrom(const GenotypeSource &train, const GenotypeSource &test,
                 const ClassRFArgs &args) {
    CodedTraining training = codedTraining(train, args);
    TestSamples<GenotypeKind::Bytes> testSamples{testSource(test)};
    growClassForest(training, testSamples, nullptr, nullptr, args);
}

void classBlocksFrom(const GenotypeSource &train, const GenotypeSource *tests,
                     const ClassRFArgs *args, const ClassBlocksSetting &setting) {
    const int count = setting.blocks;
    ClassBlock *blocks = hostTransient<ClassBlock>(count > 0 ? count : 1);
    for (int b = 0; b < count; ++b) {
        blocks[b].train = codedTraining(train, args[b]);
        blocks[b].test = {testSource(tests[b])};
    }
    growClassBlocks(blocks, args, count, setting);
}

GenotypeSource classTrainingSource(const unsigned char *genotypes, const BedColumns *bed,
                                   const unsigned char *pairs, const ClassRFArgs &args,
                                   const Covariates &covariates) {
    const int *dims = args.genotypeDims;
    GenotypeSource source = bed ? packedSource(*bed, true, nullptr, dims[0], pairs, dims[1] / 2)
                                : byteSource(genotypes, dims[0], pairs, dims[1] / 2, dims[2],
                                             covariates);
    source.prepared = args.packedCodes;
    return source;
}

namespace {

// The training samples of blocks grown from a .bed in place (classBlocksBed), packing a copy of
// a view that leaves out or reorders samples for a forest of trees trees or more.
CodedTraining bedTraining(const BedColumns &bed, const unsigned char *pairs,
                          const ClassRFArgs &args, int trees) {
    CodedTraining train = codedTraining(classTrainingSource(nullptr, &bed, pairs, args, {}), args);
    train.trees = trees;
    return train;
}

}  // namespace

GenotypeSource classTestSource(const unsigned char *testGenotypes,
                               const unsigned char *testPairs, const ClassRFArgs &args,
                               const Covariates &testCovariates) {
    const int *testDims = args.testGenotypeDims;
    const int testCount = *args.pHasTestSet ? *args.pTestCount : 0;
    return byteSource(testGenotypes, testDims[0], testPairs, testDims[1] / 2, testCount,
                      testCovariates);
}

void classBlocksBed(const BedColumns &bed, const unsigned char *pairs,
                    const unsigned char *testGenotypes, const unsigned char *testPairs,
                    const ClassRFArgs *args, const Covariates &testCovariates,
                    const ClassBlocksSetting &setting) {
    const int count = setting.blocks;
    ClassBlock *blocks = hostTransient<ClassBlock>(count > 0 ? count : 1);
    // every block reads the view in place (through its rows): a packed copy per block would
    // multiply the memory by the blocks in flight
    for (int b = 0; b < count; ++b) {
        blocks[b].train = bedTraining(bed, pairs, args[b], 0);
        blocks[b].test = {classTestSource(testGenotypes, testPairs, args[b], testCovariates)};
    }
    growClassBlocks(blocks, args, count, setting);
}
