// The forest entries' argument lists: the R interface's named list of a routine's .C()
// arguments read into the routine's record by its table (frame/arguments.h), every array
// checked against the sizes the call may touch, and the options only the R interface gives.
// Every function here raises R errors (they run on the calling thread before any engine work).
#ifndef QUORVEL_GLUE_LISTS_H
#define QUORVEL_GLUE_LISTS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>

#include "classforest/classrf.h"
#include "frame/generator.h"
#include "genotypes/codes.h"
#include "glue/options.h"
#include "regforest/regforest.h"

// The packed codes of handle (made by quorvelPrepare, src/glue/prepared.cpp) when they
// were made from genotypes itself (the same R object), columns columns of bytes bytes; an
// error otherwise (a handle saved or sent to another process comes back empty).
const unsigned char *preparedCodesFor(SEXP handle, SEXP genotypes, std::size_t columns,
                                      std::size_t bytes, const char *routine);

// Checks that a raw vector holds count codes 0..2 (packed: two 2-bit codes a byte; with
// missing the missing code 3 too), or (count 0) is empty or NULL.
const unsigned char *rawCodes(SEXP v, double count, bool packed, const char *what,
                              bool check, bool missing = false);

// The genotypes of a call as the R interface describes them once (R/native-source.R): a list
// of kind ("doubles", "codes" or "bed"), x, pairs, bed, covariates and packed.
// - doubles: x the autosomal values sample-major, pairs the X-linked pairs' rows (two per
//   SNP), doubles both (the .C() routines' matrices, passed without a copy);
// - codes: x a raw matrix of genotype codes (samples in rows), pairs the X-linked pairs packed
//   a byte per sample, covariates NULL or list(values, at) beside the SNP columns, packed NULL
//   or the codes of x packed once for every block of a forest (quorvelPrepare);
// - bed: a fileset's .bed read in place (bed as onFileset takes it), pairs as with codes, x
//   the codes of the variables after the .bed's SNPs (regression's X-linked counts).
struct SourceArgument {
    enum Kind { kDoubles, kCodes, kBed };
    Kind kind;
    SEXP x, pairs, bed, covariates, packed;
    bool coded() const { return kind != kDoubles; }
};

// The source v describes (what names it in errors); NULL (no samples given: every member
// NULL) takes the kind ifNull.
SourceArgument sourceArgument(SEXP v, const char *what, SourceArgument::Kind ifNull);

// The R interface's list of an entry's arguments, read by name: every element the entry's
// table (frame/arguments.h) names, of its type and with at least one element, copied into
// out (a new list of the table's arguments, in its order and with its names, which the entry
// returns as .C() returns its arguments); then every array checked against the length the
// call may touch. The list may hold more elements, options only the R interface gives (the
// table of frame/optiontable.h names them; read with option(), not copied).
struct ArgumentList {
    SEXP given, names, out, outNames;
    const char *routine;
    int taken;

    // Starts the copy of args, a list of count arguments and, withOptions, perhaps options
    // (frame/optiontable.h); out is protected (two PROTECTs).
    void start(SEXP args, int count, const char *what, bool withOptions);
    int at(const char *name) const;
    // The option named name, or R_NilValue.
    SEXP option(const char *name) const;
    // The copy of argument name, of type (INTSXP or REALSXP).
    void *take(const char *name, int type);
    // Refuses argument name when it holds fewer than length elements.
    void need(const char *name, double length) const;
};

// What the options' checks need of a call: its samples, and the node slots of its stored trees
// (an integer each for the sides of missing calls learned).
struct OptionSizes {
    double samples, cells;
};

// The options only the R interface gives, read into record by their table (frame/optiontable.h),
// each checked as its row says: threads from the entry's argument threads, the others from the
// list when given. missingGoes TRUE: room for the sides the call learns, an integer per node
// slot (zeros), returned as the attribute missingGoes of list.out.
void readInterfaceOptions(const ArgumentList &list, SEXP threads, const OptionSizes &sizes,
                          InterfaceOptions &record);

// The expansions of a table's rows: take every list argument into its record member, then
// check every array against its length (an expression over the sizes s in scope).
#define QV_TAKE_I(name, field) record.field = static_cast<int *>(list.take(#name, INTSXP));
#define QV_TAKE_D(name, field) record.field = static_cast<double *>(list.take(#name, REALSXP));
#define QV_TAKE_M(name, field)
#define QV_TAKE_A(name, field)
#define QV_TAKE(kind, name, field, length) QV_TAKE_##kind(name, field)
#define QV_NEED_I(name, length) list.need(#name, (length));
#define QV_NEED_D(name, length) list.need(#name, (length));
#define QV_NEED_M(name, length)
#define QV_NEED_A(name, length)
#define QV_NEED(kind, name, field, length) QV_NEED_##kind(name, length)

// The list arguments of a table, counted.
#define QV_LISTED_I +1
#define QV_LISTED_D +1
#define QV_LISTED_M
#define QV_LISTED_A
#define QV_LISTED(kind, name, field, length) QV_LISTED_##kind

// The largest category count: the library splits on at most 32 categories, and a tree's
// category flags take node capacity x maxCategories cells.
void checkMaxCategories(int maxCategories, const char *entry);

// The sizes of a call's arrays, read from its record (counts below zero count as none).
struct RegRFSizes {
    double n, p, trees, cells, test;
    bool importance, casewise, proximity, testLabelled, bias, inBag;
};

RegRFSizes regRFSizes(const RegRFArgs &a, const ArgumentList &list);

// A prediction's: samples, variables, classes (0 for regression), trees, node slots, and
// whether per-tree predictions, proximities and terminal nodes are kept.
struct PredictionSizes {
    double n, p, k, trees, cells;
    bool perTree, proximity, nodes;
};

struct ClassRFSizes {
    double n, all, p, k, trees, cells, test, testLabels, strata;
    bool stratified, importance, casewise, proximity, inBag;
};

ClassRFSizes classRFSizes(const ClassRFArgs &a, const ArgumentList &list);

// Weighted draws must be possible: each stratum drawn from (the one set of samples without
// strata) holds a sample of positive weight, and without replacement as many as its draws.
void checkWeightedDraws(const ClassRFArgs &a, const ClassRFSizes &s);


// Genotypes as the call reads them: raw codes (coded; packed pairs) checked to hold only
// 0..2, or doubles (sample-major, two rows per X-linked SNP) that the call may rewrite while
// it runs and restores before it returns, so the caller passes a vector of its own.
const void *genotypeArgument(SEXP v, double rows, double columns, bool coded, bool packed,
                             const char *what, bool missing = false);

// A double matrix genotypeArgument returned, as the call takes it (writable: see above).
inline double *writable(const void *v) { return static_cast<double *>(const_cast<void *>(v)); }

// The covariates of a column store: NULL (none) or list(values, at), values a double matrix
// of n rows and a column per covariate, at their 1-based positions among the autoCount
// autosomal variables (ascending). The values are read in place, never written. missing: a
// forest that learns missing values, whose covariates may hold not-a-number.
Covariates covariateArgument(SEXP v, int autoCount, double n, const char *what,
                             bool missing = false);

// The records of the routines from their lists (started, list.out protected), every length
// checked; the genotypes are not. classRF's reads its options too.
RegRFSizes regRFRecord(ArgumentList &list, RegRFArgs &record, SEXP args);
PredictionSizes classForestRecord(ArgumentList &list, ClassForestArgs &record, SEXP args);
PredictionSizes regForestRecord(ArgumentList &list, RegForestArgs &record, SEXP args);
ClassRFSizes classRFRecord(ArgumentList &list, ClassRFArgs &record, SEXP args, SEXP labels,
                           SEXP threads, bool coded);

// What blocks grown at once on threads are given beside their argument lists: argsList a
// list of them, states an integer matrix of 625 rows, a block's column its generator's state
// (R's .Random.seed after set.seed() for the block's seed, the kind left out: the position and
// the 624 words of the Mersenne twister), threads the workers, report a function told of every
// tree grown or NULL.
struct BlockInputs {
    int count, workers;
    MersenneCopy *twisters;
    const void *report;
};

BlockInputs blockInputs(SEXP argsList, SEXP states, SEXP threads, SEXP report);

// The samples of a classRF call on the column store, read and checked (its record's packed
// codes too).
struct ClassCallInputs {
    const unsigned char *genotypes, *pairs, *testGenotypes, *testPairs;
    Covariates covariates, testCovariates;
    const unsigned char *packedCodes;
};

ClassCallInputs classCodedInputs(ClassRFArgs &record, const ClassRFSizes &s,
                                 const SourceArgument &source, const SourceArgument &test);

#endif
