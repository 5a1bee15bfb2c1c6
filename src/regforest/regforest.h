// The regression grower over a predictor matrix in either orientation (not exported).
#ifndef QUORVEL_REGFOREST_H
#define QUORVEL_REGFOREST_H

#include <cstddef>

#include "frame/arguments.h"
#include "frame/optiontable.h"
#include "frame/threads.h"
#include "genotypes/samples.h"
#include "genotypes/source.h"

// The arguments of regRF and regForest, a member per argument of the exported routine with
// its name (the tables of frame/arguments.h).
struct RegRFArgs {
    QV_REGRF_ARGUMENTS(QV_ARGUMENT_MEMBER)
};
struct RegForestArgs {
    QV_REGFOREST_ARGUMENTS(QV_ARGUMENT_MEMBER)
};

// Where value of variable v (0-based) of case c (1-based) lies: v * varStride +
// column(c) * caseStride, where column(c) is c - 1, or drawn[c - 1] when the cases are drawn
// from a larger matrix. regTree's interface matrix is variable-fastest (1, varCount, none);
// the training driver points into its whole predictor matrix through the list of draws.
// With codes, the variables of few distinct values (codeCount[v] > 0) also have a byte per
// sample, the codes the split search sorts: the ranks among the variable's distinct values
// (ranks, variable-major, codeStride per variable), which order and tie exactly as the values
// do; or with genotypes (the call's source, every variable coded) the genotype codes 0, 1, 2
// themselves, which are the values (no predictor matrix is read), from the source's columns
// (a .bed's SNPs, variables 0..packedCount() - 1, from its packed columns).
struct PredictorLayout {
    std::size_t varStride, caseStride;
    const int *drawn;   // 0-based column of every case, or nullptr
    const unsigned char *ranks = nullptr;
    const unsigned char *codeCount = nullptr;
    std::size_t codeStride = 0;
    // the codes sample-major (rowStride per sample), or nullptr
    const unsigned char *rowCodes = nullptr;
    std::size_t rowStride = 0;
    // With shadows (frame/shadows.h): variables realCount..2 realCount - 1 are the shadows,
    // variable realCount + v being column v read at case c's shadow column shadowDrawn[c - 1]
    // (where the shadows' order puts the case's draw); codeCount (and the grower's category
    // counts) then hold an entry per variable, the shadows' those of their columns.
    const int *shadowDrawn = nullptr;
    int realCount = 0;
    const GenotypeSource *genotypes = nullptr;
    // with genotypes, missing calls learned (snpForest(missing = "learn")): a variable
    // whose codes hold the missing code (kMissingCall, the value 3 here) has codeCount 4, and
    // its search also tries the node's missing calls on the left of each boundary
    bool missingCalls = false;
    int column(int c) const { return drawn ? drawn[c - 1] : c - 1; }
    int shadowColumn(int c) const { return shadowDrawn[c - 1]; }
    bool shadow(int v) const { return shadowDrawn != nullptr && v >= realCount; }
    // the column variable v reads, and where it reads case c there
    int base(int v) const { return shadow(v) ? v - realCount : v; }
    int columnOf(int v, int c) const { return shadow(v) ? shadowColumn(c) : column(c); }
    std::size_t operator()(int v, int c) const {
        return static_cast<std::size_t>(base(v)) * varStride +
               static_cast<std::size_t>(columnOf(v, c)) * caseStride;
    }
    int packedCount() const { return genotypes ? genotypes->packedCount() : 0; }
    bool hasCodes() const { return ranks != nullptr || genotypes != nullptr; }
    bool coded(int v) const { return hasCodes() && codeCount[v] != 0; }
    // true when variable v reads its codes from a packed column
    bool packedColumn(int v) const { return base(v) < packedCount(); }
    // the packed column of variable v (packedColumn(v)), by the file's samples
    TabledColumn packedCodes(int v) const {
        const BedColumns &packed = *genotypes->packed;
        return {packed.snp[base(v)], packed.table + 4 * base(v)};
    }
    // where the packed columns read the view's samples: the file sample of each, or nullptr
    // (the file's samples in order)
    const int *fileRows() const { return genotypes ? genotypes->fileRows() : nullptr; }
    // the byte column of coded variable v (not a packed one)
    const unsigned char *codeColumn(int v) const {
        return genotypes ? genotypes->byteColumn(base(v))
                         : ranks + static_cast<std::size_t>(base(v)) * codeStride;
    }
    // with genotypes: the genotype code of variable v of case c
    unsigned char code(int v, int c) const {
        return static_cast<unsigned char>(genotypes->code(base(v), columnOf(v, c)));
    }
    // value of coded variable v of case c
    double codedValue(const double *matrix, int v, int c) const {
        return genotypes ? static_cast<double>(code(v, c)) : matrix[(*this)(v, c)];
    }
};

// One tree as the grower reads it: the layout of its cases' predictors (the matrix, or codes
// that are the values), their responses (one per case, in case order), the variables'
// category counts, and the limits (maxDepth: the most splits from the root to a leaf, 0 for
// no limit).
struct RegTreeInput {
    const PredictorLayout *layout;
    double *predictorMatrix;
    double *response;
    const int *catCount;
    int varCount, sampleCount, nodeCapacity, nodeSizeLimit, varsPerSplit;
    int maxDepth = 0;
    Generator rng = {};   // the candidates' draws
};

// One tree's slots in the stored forest (nodeCapacity each), its node count, and the sums the
// grower adds to: each split's reduction to rssDecrease of its variable, and varInTree set
// to 1 for every variable it splits on.
struct RegTreeSlots {
    int *leftChild, *rightChild, *nodeState, *splitVar;
    double *splitValue, *leafValue;
    int *nodeCount;
    double *rssDecrease;
    int *varInTree;
    // with missing calls learned: per node where they go (kMissingLeft, kMissingRight; 0 no
    // split), the side the search chose where the split variable had missing calls among the
    // node's draws, else the child of more draws (the left on a tie)
    int *missingGoes = nullptr;
};

// The grower's blocks, taken once and reused by every tree of a call: per call (perCall:
// reclaimed by the host however the call ends) or from the host heap (released by
// releaseGrowWorkspace), for trees of up to sampleCount cases on up to threads threads.
struct RegGrowWorkspace;
RegGrowWorkspace *takeGrowWorkspace(int sampleCount, int varCount, int nodeCapacity,
                                    int varsPerSplit, int threads, bool perCall);
void releaseGrowWorkspace(RegGrowWorkspace *workspace);

// regTree with the predictor matrix in the given layout. With a pool of more than one thread,
// open nodes are searched at once and a node's coded candidates shared among the threads
// (the same tree, bit for bit).
void growRegressionTree(const RegTreeInput &in, const RegTreeSlots &out,
                        RegGrowWorkspace *workspace, ThreadPool *pool);

// Samples as prediction reads them: source's n samples of its autoCount variables (no
// X-linked pairs).
struct RegSamples {
    GenotypeSource source;
    // with shadows: sample i's shadow variables (autoCount + v) read column v of sample
    // shadowOrder[i], never a replaced column (frame/shadows.h)
    const int *shadowOrder = nullptr;
};

// One stored tree as prediction reads it: its slots, node count and the variables' category
// counts.
struct RegTreeView {
    const int *leftChild, *rightChild, *nodeState, *splitVar;
    const double *splitValue, *leafValue;
    int nodeCount;
    const int *catCount;
    int maxCategories;
    const int *missingGoes = nullptr;   // per slot, where missing values go (1 left), or none
};

// predictRegTree with the samples run down the tree on the pool's threads (the same results).
void predictRegTreeThreaded(ThreadPool *pool, const RegSamples &samples, const RegTreeView &tree,
                            double *prediction, int *terminalNode);

// The samples list[from..to) run down the tree from slot start (0-based), which their paths
// reach: prediction[list[s]] gets the value of the leaf each reaches. flags: the tree's
// category flags (buildCategoryFlags), or nullptr.
void predictRegSubtree(const RegSamples &samples, const RegTreeView &tree, const int *flags,
                       int start, const int *list, int from, int to, double *prediction);

// regForest over the samples of source (varCount autosomal variables; args.predictorMatrix
// is read only as a Doubles source's values), on threadCount threads (the results of one).
// interruptible: a user interrupt is looked for between chunks of trees (the R interface's
// prediction; the .C() entry has none).
// missingGoes (nullptr, or nodeCapacity per tree): the side of each split's missing values
// (a missing code, not-a-number), where the forest learned it.
void regForestFrom(const RegForestArgs &args, const GenotypeSource &source, int threadCount,
                   bool interruptible, const int *missingGoes = nullptr);

// The progress line after tree t: out-of-bag MSE and % of the variance, with a labelled test
// set (test: MSE and %) the same for it; on long runs the time so far and what is left.
void printRegProgressLine(int t, double mse, double percentVar, const double *test,
                          double elapsed, int ntree);

// How a call of regRF runs beyond its arguments: the options of the R interface
// (frame/optiontable.h: its threads, held-out samples, draw weights and the others), from the
// samples of source. The exported regRF runs on one thread with every other default.
struct RegRFRun : InterfaceOptions {
    // varCount variables of sampleCount samples: Doubles (the default), the predictor matrix
    // (the arguments' predictorMatrix, which the call permutes and restores; the source's
    // values are not read); Bytes, genotype codes 0, 1, 2 (R's raw matrix of samples in rows;
    // the predictor matrix is then not read and may be nullptr); Bed, a fileset's .bed read in
    // place, its SNPs the first variables, the others' codes (the X-linked allele counts) the
    // source's byte columns
    GenotypeSource source;
    // where every draw comes from (frame/generator.h): the host's stream unless the call has a
    // generator of its own
    Generator rng = {};
};

void regRFThreaded(const RegRFArgs &args, const RegRFRun &run);

// Blocks of trees of one forest grown at once: blocks calls of regRFThreaded over the same
// genotype codes, each with its own arguments and run (its trees, its results and its own
// generator, RegRFRun::rng), grown on threads worker threads in one process, a block to the
// next thread free; the results of each are those of regRFThreaded with its arguments alone.
// The calling thread tells report (a host function, or nullptr) of every tree grown and looks
// for interrupts meanwhile.
struct RegBlocksSetting {
    int blocks, threads;
    const void *report;
};
void regBlocksThreaded(const RegRFArgs *args, const RegRFRun *runs, const RegBlocksSetting &setting);

#endif
