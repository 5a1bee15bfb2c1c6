// The arguments of classRF and classForest, for the drivers that share their engine (not
// exported).
#ifndef QUORVEL_CLASSRF_H
#define QUORVEL_CLASSRF_H

#include "frame/arguments.h"
#include "frame/optiontable.h"
#include "genotypes/samples.h"

// classRF's arguments other than its genotype matrices, a member per argument of the
// exported routine (the table of frame/arguments.h; the matrices travel beside the record),
// the options of the R interface (frame/optiontable.h) and what its entries set beside them.
struct ClassRFArgs : InterfaceOptions {
    QV_CLASSRF_ARGUMENTS(QV_ARGUMENT_ARRAY)
    // the R interface's progress table: class names in place of numbers
    const char *const *classNames = nullptr;
    // with threadCount 1 or more, the coming candidates' tallies made ahead at every node,
    // whatever the data's size (for tests)
    bool aheadAlways = false;
    // the column store's SNP columns already packed four a byte ((n + 3) / 4 bytes a column,
    // in their order), read in place (the blocks of one forest share them), or none: packed by
    // the call; a supervised forest's only
    const unsigned char *packedCodes = nullptr;
    // with shadows (the column store only): room for the shadows' order of the real samples,
    // drawn before the first tree; a shadow per variable follows the variables as a
    // candidate, and the mean Gini decreases returned (without permutation importance) are
    // the variables' and then their shadows'
    int *shadowOrder = nullptr;
    // where every draw comes from (frame/generator.h): the host's stream unless the call has a
    // generator of its own
    Generator rng = {};
};

// classRF over the samples of train, a column store or a fileset's: Bytes, realCount codes
// 0..2 per autosomal SNP (a column each), its covariates the values of the other autosomal
// variables (numeric, or a factor's codes 1..k), or Bed, a supervised forest's autosomal SNPs
// read from a .bed in place (every variable before the X-linked pairs, no covariates: the
// forest of the codes the .bed's tables give); the X-linked pairs a byte per sample per SNP
// (the first allele copy in bits 0-1, the second in bits 2-3). The test set is test's (Bytes,
// its testCount samples). The sources' counts are args' (genotypeDims, testGenotypeDims), and
// train's prepared codes stand for a supervised forest's packed SNP columns. SNP columns are
// counted whatever the class weights: with whole-number case weights every result is the one
// classRF gives on the same values as doubles, otherwise they differ by rounding alone
// (DEVELOPING.md).
void classRFFrom(const GenotypeSource &train, const GenotypeSource &test,
                 const ClassRFArgs &args);
// The sources of a call's codes: its training samples (genotypes nullptr with bed, whose
// columns then hold the autosomal SNPs; args.packedCodes as the prepared codes) and its test
// samples (testCount of them, or none).
GenotypeSource classTrainingSource(const unsigned char *genotypes, const BedColumns *bed,
                                   const unsigned char *pairs, const ClassRFArgs &args,
                                   const Covariates &covariates);
GenotypeSource classTestSource(const unsigned char *testGenotypes,
                               const unsigned char *testPairs, const ClassRFArgs &args,
                               const Covariates &testCovariates);

// Blocks of trees of one forest grown at once: blocks calls of classRFFrom over the same
// samples train (tests: each block's test samples), each with its own arguments (its trees,
// its results and its own generator, ClassRFArgs::rng), grown on threads worker threads in
// one process, a block to the next thread free; the results of each are those of
// classRFFrom with its arguments alone. The calling thread tells report (a host function, or
// nullptr) of every tree grown and looks for interrupts meanwhile; the first block (in block
// order) with a tree it could not grow raises that error once all have stopped.
struct ClassBlocksSetting {
    int blocks, threads;
    const void *report;
};
void classBlocksFrom(const GenotypeSource &train, const GenotypeSource *tests,
                     const ClassRFArgs *args, const ClassBlocksSetting &setting);

// The same with the autosomal SNPs read from a .bed in place, as classRFFrom reads a Bed source, shared
// by every block.
void classBlocksBed(const BedColumns &bed, const unsigned char *pairs,
                    const unsigned char *testGenotypes, const unsigned char *testPairs,
                    const ClassRFArgs *args, const Covariates &testCovariates,
                    const ClassBlocksSetting &setting);

// classRF itself (the double matrices), with the arguments in one record.
void classRFDouble(double *autoMatrix, double *pairMatrix, double *testAutoMatrix,
                   double *testPairMatrix, const ClassRFArgs &args);

// classForest's arguments, a member per argument of the exported routine with its name (the
// table of frame/arguments.h; the spare one is never read).
struct ClassForestArgs {
    QV_CLASSFOREST_ARGUMENTS(QV_ARGUMENT_MEMBER)
};

// classForest over the samples of source (args' matrices are not read; its genotypeDims
// are the source's counts), on threadCount threads (the votes, classes, nodes and proximities
// of one thread).
// interruptible: a user interrupt is looked for between chunks of trees (the R interface's
// prediction; the .C() entry has none).
// missingGoes: nullptr, or the side of every split's missing values (a forest grown with
// missing calls learned; nodeCapacity per tree, 1 left), which the missing values (missing
// codes, not-a-number) then take.
void classForestFrom(const GenotypeSource &source, const ClassForestArgs &args,
                     int threadCount, bool interruptible, const int *missingGoes = nullptr);
#endif
