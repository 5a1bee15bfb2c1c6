// R entries of the classification routines: classRF and classForest run on double genotype
// matrices (as .C() would pass them, without copying them) or on genotype codes, one byte per
// genotype (allele counts 0, 1, 2) with X-linked allele-copy pairs packed a byte per sample;
// and the conversion of genotype matrices into codes. The arguments other than the genotypes
// come as a list in the order and with the types of the .C() call, and come back as a new
// list, as .C() returns them.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "classforest/classrf.h"
#include "frame/generator.h"
#include "frame/mapguard.h"
#include "genotypes/codes.h"
#include "glue/chunks.h"
#include "quorvel.h"
#include "regforest/regforest.h"

// The packed codes of handle (made by quorvelPrepareCodes, src/glue/prepared.cpp) when they
// were made from genotypes itself (the same R object), columns columns of bytes bytes; an
// error otherwise (a handle saved or sent to another process comes back empty).
const unsigned char *preparedCodesFor(SEXP handle, SEXP genotypes, std::size_t columns,
                                      std::size_t bytes, const char *routine);

namespace {

// The threads of a pass over a whole matrix (the threads argument).
int passThreads(SEXP threads) {
    const int wanted = Rf_asInteger(threads);
    if (wanted == NA_INTEGER || wanted < 1 || wanted > kMaxThreads)
        Rf_error("threads must lie in 1..%d.", kMaxThreads);
    return wanted;
}

// Values a chunk of such a pass takes at least.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Codes of x (integer, logical, double or raw) into out, on up to threads threads; false
// when some value is no code. With missing, a missing value (NA, NaN; raw 3) takes the
// missing code.
bool codes(SEXP x, unsigned char *out, std::size_t count, int threads, bool missing = false) {
    const auto into = [&](const auto *in) {
        return everyChunk(threads, count, kChunk, [in, out, missing](std::size_t from, std::size_t to) {
            return codeInto(in + from, out + from, to - from, missing);
        });
    };
    switch (TYPEOF(x)) {
    case INTSXP:
    case LGLSXP:
        return into(INTEGER(x));
    case REALSXP:
        return into(REAL(x));
    case RAWSXP: {
        const unsigned char *in = RAW(x);
        return everyChunk(threads, count, kChunk, [in, out, missing](std::size_t from, std::size_t to) {
            if (!allCodes(in + from, to - from, false, missing)) return false;
            std::memcpy(out + from, in + from, to - from);
            return true;
        });
    }
    default:
        return false;
    }
}

// Checks that a raw vector holds count codes 0..2 (packed: two 2-bit codes a byte; with
// missing the missing code 3 too), or (count 0) is empty or NULL.
const unsigned char *rawCodes(SEXP v, double count, bool packed, const char *what,
                              bool check, bool missing = false) {
    if (count == 0 && (Rf_isNull(v) || (TYPEOF(v) == RAWSXP && XLENGTH(v) == 0))) return nullptr;
    if (TYPEOF(v) != RAWSXP || static_cast<double>(XLENGTH(v)) != count)
        Rf_error("%s must be a raw vector of %.0f genotype codes.", what, count);
    if (check && !allCodes(RAW(v), static_cast<std::size_t>(XLENGTH(v)), packed, missing))
        Rf_error("%s hold a value other than the genotype codes 0, 1, 2%s.", what,
                 missing ? " and the missing code 3" : "");
    return RAW(v);
}


// The R interface's list of an entry's arguments, read by name: every element the entry's
// table (frame/arguments.h) names, of its type and with at least one element, copied into
// out (a new list of the table's arguments, in its order and with its names, which the entry
// returns as .C() returns its arguments); then every array checked against the length the
// call may touch. The list may hold more elements, options only the R interface gives (named
// in kOptions; read with option(), not copied).
constexpr const char *kOptions[] = {"heldOut", "movedDraws", "inBagCounts", "cumulativeWeights",
                                    "alwaysSplit", "covariates", "testCovariates", "maxDepth",
                                    "packedCodes", "shadows", "treeReport", "missingGoes"};

struct ArgumentList {
    SEXP given, names, out, outNames;
    const char *routine;
    int taken;

    // Starts the copy of args, a list of count arguments and, withOptions, perhaps options
    // (kOptions); out is protected (two PROTECTs).
    void start(SEXP args, int count, const char *what, bool withOptions) {
        routine = what;
        given = args;
        taken = 0;
        if (TYPEOF(args) != VECSXP) Rf_error("%s: a list of %d arguments is needed.", what, count);
        names = Rf_getAttrib(args, R_NamesSymbol);
        if (TYPEOF(names) != STRSXP) Rf_error("%s: the list of arguments has no names.", what);
        const int length = Rf_length(args);
        int options = 0;
        for (const char *name : kOptions) options += withOptions && at(name) >= 0;
        if (length != count + options)
            Rf_error("%s: a list of %d arguments is needed.", what, count);
        out = PROTECT(Rf_allocVector(VECSXP, count));
        outNames = PROTECT(Rf_allocVector(STRSXP, count));
        Rf_setAttrib(out, R_NamesSymbol, outNames);
    }
    int at(const char *name) const {
        const int count = Rf_length(names);
        for (int k = 0; k < count; ++k)
            if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return k;
        return -1;
    }
    // The option named name, or R_NilValue.
    SEXP option(const char *name) const {
        const int k = at(name);
        return k < 0 ? R_NilValue : VECTOR_ELT(given, k);
    }
    // The copy of argument name, of type (INTSXP or REALSXP).
    void *take(const char *name, int type) {
        const int k = at(name);
        if (k < 0) Rf_error("%s: the list of arguments has no `%s`.", routine, name);
        SEXP v = VECTOR_ELT(given, k);
        if (TYPEOF(v) != type || XLENGTH(v) < 1)
            Rf_error("%s: `%s` must be a non-empty %s vector.", routine, name,
                     type == INTSXP ? "integer" : "double");
        SEXP copy = Rf_duplicate(v);
        SET_VECTOR_ELT(out, taken, copy);
        SET_STRING_ELT(outNames, taken, STRING_ELT(names, k));
        ++taken;
        return type == INTSXP ? static_cast<void *>(INTEGER(copy)) : REAL(copy);
    }
    // Refuses argument name when it holds fewer than length elements.
    void need(const char *name, double length) const {
        const double have = static_cast<double>(XLENGTH(VECTOR_ELT(given, at(name))));
        if (have < length)
            Rf_error("%s: `%s` holds %.0f values, fewer than the %.0f the call needs.", routine,
                     name, have, length);
    }
};

// Held-out flags (the option heldOut: one integer 0 or 1 per sample), or nullptr when not
// given.
const int *heldOutFlags(const ArgumentList &list, double samples) {
    SEXP v = list.option("heldOut");
    if (Rf_isNull(v)) return nullptr;
    if (TYPEOF(v) != INTSXP || static_cast<double>(XLENGTH(v)) != samples)
        Rf_error("%s: heldOut must be an integer vector of %.0f flags.", list.routine, samples);
    const int *flags = INTEGER(v);
    for (R_xlen_t i = 0; i < XLENGTH(v); ++i)
        if (flags[i] != 0 && flags[i] != 1)
            Rf_error("%s: heldOut flags must be 0 or 1.", list.routine);
    return flags;
}

// Whether the option movedDraws is given as TRUE.
bool movedDrawsOption(const ArgumentList &list) {
    SEXP v = list.option("movedDraws");
    return !Rf_isNull(v) && Rf_asLogical(v) == TRUE;
}

// The option cumulativeWeights: n running sums of the samples' draw weights, non-decreasing,
// from at least 0 to a positive finite total; or nullptr when not given.
const double *cumulativeWeightsOption(const ArgumentList &list, int n) {
    SEXP v = list.option("cumulativeWeights");
    if (Rf_isNull(v)) return nullptr;
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != n || n < 1)
        Rf_error("%s: cumulativeWeights must hold one double per sample.", list.routine);
    const double *w = REAL(v);
    for (int i = 0; i < n; ++i)
        if (!(w[i] >= (i ? w[i - 1] : 0.0)) || !(w[i] < R_PosInf))
            Rf_error("%s: cumulativeWeights must be finite running sums of non-negative weights.",
                     list.routine);
    if (!(w[n - 1] > 0.0)) Rf_error("%s: cumulativeWeights must end above 0.", list.routine);
    return w;
}

// The option maxDepth: the most splits from a tree's root to a leaf, or 0 (no limit) when not
// given.
int maxDepthOption(const ArgumentList &list) {
    SEXP v = list.option("maxDepth");
    if (Rf_isNull(v)) return 0;
    if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1 || INTEGER(v)[0] == NA_INTEGER || INTEGER(v)[0] < 0)
        Rf_error("%s: maxDepth must be one integer, 0 (no limit) or more.", list.routine);
    return INTEGER(v)[0];
}

// Whether the option shadows is given as TRUE: a shadow per variable as a candidate, whose
// decreases follow the variables' in the node-impurity importance.
bool shadowsOption(const ArgumentList &list) {
    SEXP v = list.option("shadows");
    return !Rf_isNull(v) && Rf_asLogical(v) == TRUE;
}

// The option treeReport: a function called after every tree with the trees grown and the
// out-of-bag error, or nullptr when not given.
const void *treeReportOption(const ArgumentList &list) {
    SEXP v = list.option("treeReport");
    if (Rf_isNull(v)) return nullptr;
    if (!Rf_isFunction(v)) Rf_error("%s: treeReport must be a function.", list.routine);
    return v;
}

// Whether the option inBagCounts is given as TRUE: the in-bag record holds how often each
// sample was drawn, not only whether.
bool inBagCountsOption(const ArgumentList &list) {
    SEXP v = list.option("inBagCounts");
    return !Rf_isNull(v) && Rf_asLogical(v) == TRUE;
}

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

// The largest category count: the library splits on at most 32 categories, and a tree's
// category flags take node capacity x maxCategories cells.
void checkMaxCategories(int maxCategories, const char *entry) {
    if (maxCategories == NA_INTEGER || maxCategories < 1 || maxCategories > 32)
        Rf_error("%s: maxCategories must lie in 1..32, not %d.", entry, maxCategories);
}

// A count read from the list as a size: below zero counts as none.
double size(int count) { return count > 0 ? static_cast<double>(count) : 0.0; }

struct RegRFSizes {
    double n, p, trees, cells, test;
    bool importance, casewise, proximity, testLabelled, bias, inBag;
};

RegRFSizes regRFSizes(const RegRFArgs &a, const ArgumentList &list) {
    list.need("regDims", 2);
    list.need("importanceOptions", 3);
    list.need("keepOptions", 2);
    RegRFSizes s;
    s.n = size(a.regDims[0]);
    s.p = size(a.regDims[1]);
    s.trees = size(*a.ntree);
    s.cells = size(*a.nodeCapacity) * (a.keepOptions[0] != 0 ? s.trees : 1.0);
    s.test = *a.hasTestSet != 0 ? size(*a.testCount) : 0.0;
    s.importance = a.importanceOptions[0] != 0;
    s.casewise = s.importance && a.importanceOptions[1] != 0;
    s.proximity = *a.withProximity != 0;
    s.testLabelled = *a.testLabelled != 0;
    s.bias = *a.biasCorrectionOn != 0;
    s.inBag = a.keepOptions[1] != 0;
    return s;
}

struct RegForestSizes {
    double n, p, trees, cells;
    bool perTree, proximity, nodes;
};

RegForestSizes regForestSizes(const RegForestArgs &a) {
    RegForestSizes s;
    s.n = size(*a.sampleCount);
    s.p = size(*a.varCount);
    s.trees = size(*a.ntree);
    s.cells = size(*a.nodeCapacity) * s.trees;
    s.perTree = *a.keepTreePrediction != 0;
    s.proximity = *a.withProximity != 0;
    s.nodes = *a.keepTerminalNodes != 0;
    return s;
}

struct ClassRFSizes {
    double n, all, p, k, trees, cells, test, testLabels, strata;
    bool stratified, importance, casewise, proximity, inBag;
};

ClassRFSizes classRFSizes(const ClassRFArgs &a, const ArgumentList &list) {
    list.need("genotypeDims", 3);
    list.need("trainOptions", 10);
    list.need("testGenotypeDims", 2);
    const int *dims = a.genotypeDims, *options = a.trainOptions;
    if (dims[0] < 0 || dims[1] < 0 || dims[1] % 2 != 0 || dims[2] < 0 ||
        a.testGenotypeDims[0] < 0 || a.testGenotypeDims[1] < 0 || a.testGenotypeDims[1] % 2 != 0)
        Rf_error("classRF: invalid genotype dimensions.");
    ClassRFSizes s;
    s.n = dims[2];
    s.all = options[0] != 0 ? 2.0 * s.n : s.n;
    s.p = dims[0] + dims[1] / 2;
    s.k = size(*a.pClassCount);
    s.trees = size(*a.pNtree);
    s.cells = size(*a.pNodeCapacity) * (options[6] != 0 ? s.trees : 1.0);
    s.test = *a.pHasTestSet != 0 ? size(*a.pTestCount) : 0.0;
    s.testLabels = *a.pTestLabelled != 0 ? size(*a.pTestCount) : 0.0;
    s.stratified = options[8] != 0;
    s.importance = options[1] != 0;
    s.casewise = s.importance && options[2] != 0;
    s.proximity = options[3] != 0;
    s.inBag = options[9] != 0;
    // one draw count per stratum: as many as the largest stratum number (the strata first)
    s.strata = 1;
    if (s.stratified) {
        list.need("sampleStratum", s.n);
        for (int i = 0; i < dims[2]; ++i)
            if (a.sampleStratum[i] > s.strata) s.strata = a.sampleStratum[i];
    }
    return s;
}

// Weighted draws must be possible: each stratum drawn from (the one set of samples without
// strata) holds a sample of positive weight, and without replacement as many as its draws.
void checkWeightedDraws(const ClassRFArgs &a, const ClassRFSizes &s) {
    const double *w = a.cumulativeWeights;
    if (!w) return;
    const int n = static_cast<int>(s.n), strata = static_cast<int>(s.strata);
    int *positive = reinterpret_cast<int *>(R_alloc(strata, sizeof(int)));
    for (int k = 0; k < strata; ++k) positive[k] = 0;
    for (int i = 0; i < n; ++i) {
        // a stratum below 1 is refused by the engine
        const int k = s.stratified ? a.sampleStratum[i] - 1 : 0;
        if (k >= 0 && (i ? w[i] - w[i - 1] : w[0]) > 0.0) ++positive[k];
    }
    const bool replace = a.trainOptions[7] != 0;
    for (int k = 0; k < strata; ++k) {
        const int draws = a.sampleDraws[k];
        if (draws > 0 && (positive[k] == 0 || (!replace && draws > positive[k])))
            Rf_error("classRF: %d weighted draws%s from %s need %s sample%s of positive weight "
                     "(there %s %d).", draws, replace ? "" : " without replacement",
                     s.stratified ? "a stratum" : "the samples", replace ? "a" : "as many",
                     replace ? "" : "s", positive[k] == 1 ? "is" : "are", positive[k]);
    }
}

struct ClassForestSizes {
    double n, p, k, trees, cells;
    bool perTree, proximity, nodes;
};

ClassForestSizes classForestSizes(const ClassForestArgs &a, const ArgumentList &list) {
    list.need("genotypeDims", 3);
    const int *dims = a.genotypeDims;
    if (dims[0] < 0 || dims[1] < 0 || dims[1] % 2 != 0 || dims[2] < 0)
        Rf_error("classForest: invalid genotype dimensions.");
    ClassForestSizes s;
    s.n = dims[2];
    s.p = dims[0] + dims[1] / 2;
    s.k = size(*a.classCount);
    s.trees = size(*a.ntree);
    s.cells = size(*a.nodeCapacity) * s.trees;
    s.perTree = *a.keepTreePrediction != 0;
    s.proximity = *a.withProximity != 0;
    s.nodes = *a.keepTerminalNodes != 0;
    return s;
}

// Genotypes as the call reads them: raw codes (coded; packed pairs) checked to hold only
// 0..2, or doubles (sample-major, two rows per X-linked SNP) that the call may rewrite while
// it runs and restores before it returns, so the caller passes a vector of its own.
const void *genotypeArgument(SEXP v, double rows, double columns, bool coded, bool packed,
                             const char *what, bool missing = false) {
    const double count = rows * columns;
    if (!coded) {
        if (count == 0 && Rf_isNull(v)) return nullptr;
        if (TYPEOF(v) != REALSXP || static_cast<double>(XLENGTH(v)) != count)
            Rf_error("%s must be a double vector of %.0f values.", what, count);
        return REAL(v);
    }
    return rawCodes(v, packed ? rows / 2 * columns : count, packed, what, true, missing);
}

// A double matrix genotypeArgument returned, as the call takes it (writable: see above).
double *writable(const void *v) { return static_cast<double *>(const_cast<void *>(v)); }

// The covariates of a column store: NULL (none) or list(values, at), values a double matrix
// of n rows and a column per covariate, at their 1-based positions among the autoCount
// autosomal variables (ascending). The values are read in place, never written. missing: a
// forest that learns missing values, whose covariates may hold not-a-number.
Covariates covariateArgument(SEXP v, int autoCount, double n, const char *what,
                             bool missing = false) {
    if (Rf_isNull(v)) return {};
    if (TYPEOF(v) != VECSXP || Rf_length(v) != 2 || TYPEOF(VECTOR_ELT(v, 0)) != REALSXP ||
        TYPEOF(VECTOR_ELT(v, 1)) != INTSXP)
        Rf_error("%s must be NULL or a list of a double matrix and integer positions.", what);
    SEXP values = VECTOR_ELT(v, 0), at = VECTOR_ELT(v, 1);
    const int count = Rf_length(at);
    if (static_cast<double>(XLENGTH(values)) != n * count)
        Rf_error("%s must hold %.0f values.", what, n * count);
    int *where = reinterpret_cast<int *>(R_alloc(count > 0 ? count : 1, sizeof(int)));
    for (int c = 0; c < count; ++c) {
        const int k = INTEGER(at)[c];
        if (k == NA_INTEGER || k < 1 || k > autoCount || (c > 0 && k <= INTEGER(at)[c - 1]))
            Rf_error("%s: the positions must ascend within 1..%d.", what, autoCount);
        where[c] = k - 1;
    }
    const double *x = REAL(values);
    for (R_xlen_t i = 0; i < XLENGTH(values); ++i)
        if (!std::isfinite(x[i]) && !(missing && std::isnan(x[i])))
            Rf_error("%s hold a value that is not finite.", what);
    return Covariates{x, where, count};
}

// The list arguments of a table, counted.
#define QV_LISTED_I +1
#define QV_LISTED_D +1
#define QV_LISTED_M
#define QV_LISTED_A
#define QV_LISTED(kind, name, field, length) QV_LISTED_##kind

// The number of threads a call is given: a whole number from 1 to 64.
int threadArgument(SEXP threads, const char *routine) {
    const int count = Rf_asInteger(threads);
    if (count == NA_INTEGER || count < 1 || count > 64)
        Rf_error("%s: the number of threads must be a whole number from 1 to 64.", routine);
    return count;
}

// The options of a classRF call beyond the .C() arguments: the class names of the R
// interface's progress table, the threads, and the options only the R interface gives.
void classRFOptions(ClassRFArgs &record, const ArgumentList &list, const ClassRFSizes &s,
                    SEXP labels, SEXP threads) {
    // the R interface's progress table names the classes and tells the time
    if (TYPEOF(labels) == STRSXP) {
        const int k = Rf_length(labels);
        const char **names = reinterpret_cast<const char **>(R_alloc(k > 0 ? k : 1, sizeof(char *)));
        for (int j = 0; j < k; ++j) names[j] = CHAR(STRING_ELT(labels, j));
        if (k >= (*record.pClassCount == 1 ? 2 : *record.pClassCount)) record.classNames = names;
        record.showTime = true;
    }
    record.threadCount = threadArgument(threads, "classRF");
    // a second element 1: the tallies made ahead at every node, on any data (the tests' switch)
    record.aheadAlways =
        TYPEOF(threads) == INTSXP && XLENGTH(threads) > 1 && INTEGER(threads)[1] == 1;
    record.heldOut = heldOutFlags(list, s.n);
    record.movedDraws = movedDrawsOption(list);
    record.inBagCounts = inBagCountsOption(list);
    record.cumulativeWeights = cumulativeWeightsOption(list, static_cast<int>(s.n));
    record.treeReport = treeReportOption(list);
    record.maxDepth = maxDepthOption(list);
}

// The record of a classRF call from its list (started, list.out protected), every length
// checked, the options read; the genotypes are not.
ClassRFSizes classRFRecord(ArgumentList &list, ClassRFArgs &record, SEXP args, SEXP labels,
                           SEXP threads, bool coded) {
    list.start(args, 0 QV_CLASSRF_ARGUMENTS(QV_LISTED), "classRF", true);
    const SEXP forced = list.option("alwaysSplit");
    QV_CLASSRF_ARGUMENTS(QV_TAKE)
    const ClassRFSizes s = classRFSizes(record, list);
    QV_CLASSRF_ARGUMENTS(QV_NEED)
    checkMaxCategories(*record.pMaxCategories, "classRF");
    classRFOptions(record, list, s, labels, threads);
    checkWeightedDraws(record, s);
    if (record.heldOut && record.trainOptions[0] != 0)
        Rf_error("classRF: heldOut needs a supervised forest.");
    if (shadowsOption(list)) {
        if (!coded) Rf_error("classRF: shadow variables need the column store.");
        list.need("importance", 2 * s.p);
        record.shadowOrder = reinterpret_cast<int *>(R_alloc(static_cast<std::size_t>(s.n > 0 ? s.n : 1), sizeof(int)));
    }
    // the columns searched at every node (checked by the engine)
    if (!Rf_isNull(forced)) {
        if (TYPEOF(forced) != INTSXP) Rf_error("classRF: the forced columns must be integers.");
        record.forced = INTEGER(forced);
        record.forcedCount = Rf_length(forced);
    }
    return s;
}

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

BlockInputs blockInputs(SEXP argsList, SEXP states, SEXP threads, SEXP report) {
    if (TYPEOF(argsList) != VECSXP || Rf_length(argsList) < 1)
        Rf_error("blocks: a list of the blocks' argument lists is needed.");
    const int count = Rf_length(argsList);
    if (TYPEOF(states) != INTSXP || XLENGTH(states) != static_cast<R_xlen_t>(count) * 625)
        Rf_error("blocks: the generators' states must be %d integer columns of 625.", count);
    if (!Rf_isNull(report) && !Rf_isFunction(report))
        Rf_error("blocks: the report must be a function or NULL.");
    MersenneCopy *twisters = reinterpret_cast<MersenneCopy *>(R_alloc(count, sizeof(MersenneCopy)));
    for (int b = 0; b < count; ++b) {
        const int *state = INTEGER(states) + static_cast<std::size_t>(b) * 625;
        if (state[0] < 1 || state[0] > 624)
            Rf_error("blocks: state %d is not a Mersenne twister's (position %d).", b + 1, state[0]);
        std::uint32_t words[625];
        for (int k = 0; k < 625; ++k) words[k] = static_cast<std::uint32_t>(state[k]);
        twisters[b] = MersenneCopy{};
        twisters[b].load(words);
    }
    return BlockInputs{count, threadArgument(threads, "blocks"), twisters,
                       Rf_isNull(report) ? nullptr : static_cast<const void *>(report)};
}

// The samples of a classRF call on the column store, read and checked (its record's packed
// codes too).
struct ClassCallInputs {
    const unsigned char *genotypes, *pairs, *testGenotypes, *testPairs;
    Covariates covariates, testCovariates;
    const unsigned char *packedCodes;
};

ClassCallInputs classCodedInputs(const ArgumentList &list, ClassRFArgs &record,
                                 const ClassRFSizes &s, SEXP genotypes, SEXP pairs,
                                 SEXP testGenotypes, SEXP testPairs) {
    const int *dims = record.genotypeDims, *testDims = record.testGenotypeDims;
    const bool missing = record.missingGoes != nullptr;
    const Covariates cov = covariateArgument(list.option("covariates"), dims[0], s.n,
                                             "the covariates", missing);
    const Covariates testCov = covariateArgument(list.option("testCovariates"), testDims[0],
                                                 s.test, "the test covariates", missing);
    const void *g = rawCodes(genotypes, (dims[0] - cov.count) * s.n, false, "the genotypes",
                             false);
    const SEXP prepared = list.option("packedCodes");
    if (!Rf_isNull(prepared)) {
        if (record.trainOptions[0] != 0)
            Rf_error("classRF: prepared codes go with the genotype codes of a supervised forest.");
        record.packedCodes =
            preparedCodesFor(prepared, genotypes, static_cast<std::size_t>(dims[0] - cov.count),
                             (static_cast<std::size_t>(dims[2]) + 3) / 4, "classRF");
    }
    const void *x = genotypeArgument(pairs, dims[1], s.n, true, true, "the X-linked pairs");
    const void *tg = genotypeArgument(testGenotypes, testDims[0] - testCov.count, s.test, true,
                                      false, "the test genotypes");
    const void *tx = genotypeArgument(testPairs, testDims[1], s.test, true, true,
                                      "the test X-linked pairs");
    return ClassCallInputs{static_cast<const unsigned char *>(g),
                           static_cast<const unsigned char *>(x),
                           static_cast<const unsigned char *>(tg),
                           static_cast<const unsigned char *>(tx), cov, testCov,
                           record.packedCodes};
}

// classRF on genotypes of either kind, the tallies of coming candidates made ahead on threads
// threads; args as .C() would take them without the matrices, named as in the table.
// With bed (a fileset's .bed mapped for the call) the autosomal SNPs are read from it in
// place and genotypes is not read.
SEXP classRFCall(SEXP genotypes, SEXP pairs, SEXP testGenotypes, SEXP testPairs, SEXP args,
                 SEXP labels, SEXP threads, bool coded, const BedColumns *bed = nullptr) {
    ArgumentList list;
    ClassRFArgs record{};
    const ClassRFSizes s = classRFRecord(list, record, args, labels, threads, coded);
    // missing calls learned (the column store): each node's side for them, returned as the
    // attribute missingGoes of the result
    SEXP learned = R_NilValue;
    if (Rf_asLogical(list.option("missingGoes")) == TRUE) {
        if (!coded) Rf_error("classRF: missing calls are learned on the column store only.");
        learned = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(s.cells)));
        record.missingGoes = INTEGER(learned);
        std::memset(record.missingGoes, 0, sizeof(int) * static_cast<std::size_t>(s.cells));
    }
    const SEXP covariates = list.option("covariates");
    const SEXP testCovariates = list.option("testCovariates");
    const int *dims = record.genotypeDims, *testDims = record.testGenotypeDims;
    // a column store's covariates may be factors (the engine checks that no SNP is one)
    const bool missing = record.missingGoes != nullptr;
    const Covariates cov = covariateArgument(covariates, dims[0], s.n, "the covariates", missing);
    const Covariates testCov = covariateArgument(testCovariates, testDims[0], s.test,
                                                 "the test covariates", missing);
    // the double matrices hold room for the synthetic samples; codes only the real ones
    const double rows = coded ? s.n : s.all;
    // the training genotypes' codes are checked by the engine as it packs them
    const void *g = bed ? nullptr : coded ? rawCodes(genotypes, (dims[0] - cov.count) * rows, false,
                                     "the genotypes", false)
                          : genotypeArgument(genotypes, dims[0], rows, coded, false,
                                             "the genotypes");
    // codes packed once for all blocks of a forest (the option packedCodes), checked as they
    // were packed from these very genotypes; the engine reads them in place
    const SEXP prepared = list.option("packedCodes");
    if (!Rf_isNull(prepared)) {
        if (!coded || record.trainOptions[0] != 0)
            Rf_error("classRF: prepared codes go with the genotype codes of a supervised forest.");
        record.packedCodes =
            preparedCodesFor(prepared, genotypes, static_cast<std::size_t>(dims[0] - cov.count),
                             (static_cast<std::size_t>(dims[2]) + 3) / 4, "classRF");
    }
    const void *x = genotypeArgument(pairs, dims[1], rows, coded, true, "the X-linked pairs",
                                     missing);
    const void *tg = genotypeArgument(testGenotypes, testDims[0] - testCov.count, s.test, coded,
                                      false, "the test genotypes", missing);
    const void *tx = genotypeArgument(testPairs, testDims[1], s.test, coded, true,
                                      "the test X-linked pairs", missing);
    if (bed) {
        if (cov.count != 0 || !Rf_isNull(prepared) || bed->count != dims[0] || bed->samples != s.n)
            Rf_error("classRF: the fileset holds %d SNPs of %d samples, the call %d SNPs of %.0f.",
                     bed->count, bed->samples, dims[0] - cov.count, s.n);
        classRFBed(*bed, static_cast<const unsigned char *>(x),
                   static_cast<const unsigned char *>(tg), static_cast<const unsigned char *>(tx),
                   record, testCov);
    } else if (coded) {
        classRFCoded(static_cast<const unsigned char *>(g), static_cast<const unsigned char *>(x),
                     static_cast<const unsigned char *>(tg),
                     static_cast<const unsigned char *>(tx), record, cov, testCov);
    } else {
        // classRF rewrites the synthetic half and permuted columns in place, restoring both
        classRFDouble(writable(g), writable(x), writable(tg), writable(tx), record);
    }
    if (learned != R_NilValue) {
        Rf_setAttrib(list.out, Rf_install("missingGoes"), learned);
        UNPROTECT(1);
    }
    UNPROTECT(2);
    return list.out;
}

// classForest on genotypes of either kind and threads threads; args as .C() would take them
// without the matrices and the spare argument, named as in the table.
// With bed (a fileset's .bed mapped for the call) the autosomal SNPs are read from it in
// place and genotypes is not read.
SEXP classForestCall(SEXP genotypes, SEXP pairs, SEXP args, SEXP threads, bool coded,
                     const BedColumns *bed = nullptr) {
    ArgumentList list;
    list.start(args, 0 QV_CLASSFOREST_ARGUMENTS(QV_LISTED), "classForest", true);
    const SEXP covariates = list.option("covariates");
    if (!coded && !Rf_isNull(covariates)) Rf_error("classForest: covariates go with genotype codes.");
    ClassForestArgs record{};
    QV_CLASSFOREST_ARGUMENTS(QV_TAKE)
    const ClassForestSizes s = classForestSizes(record, list);
    QV_CLASSFOREST_ARGUMENTS(QV_NEED)
    checkMaxCategories(*record.maxCategories, "classForest");
    const int *dims = record.genotypeDims;
    // a forest grown with missing calls learned: the side of every split's missing values
    const SEXP goes = list.option("missingGoes");
    const int *missingGoes = nullptr;
    if (!Rf_isNull(goes)) {
        if (TYPEOF(goes) != INTSXP || static_cast<double>(XLENGTH(goes)) != s.cells)
            Rf_error("classForest: missingGoes must hold an integer per node slot.");
        missingGoes = INTEGER(goes);
    }
    const Covariates cov = covariateArgument(covariates, dims[0], s.n, "the covariates",
                                             missingGoes != nullptr);
    const bool missing = missingGoes != nullptr;
    const void *g = bed ? nullptr
                        : genotypeArgument(genotypes, dims[0] - cov.count, s.n, coded, false,
                                           "the genotypes", missing);
    const void *x = genotypeArgument(pairs, dims[1], s.n, coded, true, "the X-linked pairs",
                                     missing);
    const int threadCount = threadArgument(threads, "classForest");
    double spare = 0.0;
    record.spareArgument = &spare;
    if (bed) {
        if (bed->samples != s.n) Rf_error("classForest: the fileset holds %d samples, not %.0f.", bed->samples, s.n);
        if (cov.count != 0 || bed->count != dims[0])
            Rf_error("classForest: the fileset holds %d SNPs, but the genotypes are %d.",
                     bed->count, dims[0]);
        classForestBed(*bed, static_cast<const unsigned char *>(x), record, threadCount, true,
                       missingGoes);
    } else if (coded) {
        classForestCoded(static_cast<const unsigned char *>(g),
                         static_cast<const unsigned char *>(x), cov, record, threadCount,
                         true, missingGoes);
    } else {
        record.autoMatrix = writable(g);
        record.pairMatrix = writable(x);
        classForestDoubles(record, threadCount, true, missingGoes);
    }
    UNPROTECT(2);
    return list.out;
}

// regRF on threadCount threads; args as .C() would take them without the two predictor
// matrices (passed as they are: the call permutes and restores columns while it runs), named
// as in the table. The predictors are doubles, sample-major, or a raw matrix of genotype codes
// (samples in rows, read in place and never written). With bed (a fileset's .bed mapped for
// the call) its SNPs are the first bed->count variables, read from it in place, and predictors
// holds the other variables' codes (the X-linked allele counts, raw(0) when there are none).
SEXP regRFCall(SEXP predictors, SEXP testPredictors, SEXP args, SEXP threads,
               const BedColumns *bed = nullptr) {
    ArgumentList list;
    list.start(args, 0 QV_REGRF_ARGUMENTS(QV_LISTED), "regRF", true);
    RegRFArgs record{};
    QV_REGRF_ARGUMENTS(QV_TAKE)
    const RegRFSizes s = regRFSizes(record, list);
    QV_REGRF_ARGUMENTS(QV_NEED)
    if (record.regDims[0] < 0 || record.regDims[1] < 0) Rf_error("regRF: invalid dimensions.");
    checkMaxCategories(*record.maxCategories, "regRF");
    const int threadCount = Rf_asInteger(threads);
    if (threadCount == NA_INTEGER || threadCount < 1)
        Rf_error("regRF: the number of threads must be a positive whole number.");
    const bool coded = bed || TYPEOF(predictors) == RAWSXP;
    if (bed && (bed->samples != s.n || bed->count > s.p))
        Rf_error("regRF: the fileset holds %d SNPs of %d samples, the call %.0f variables of %.0f.",
                 bed->count, bed->samples, s.p, s.n);
    // missing calls learned (genotype codes): each node's side for them, returned as the
    // attribute missingGoes of the result
    SEXP learned = R_NilValue;
    if (Rf_asLogical(list.option("missingGoes")) == TRUE) {
        if (!coded) Rf_error("regRF: missing calls are learned from genotype codes only.");
        learned = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(s.cells)));
        std::memset(INTEGER(learned), 0, sizeof(int) * static_cast<std::size_t>(s.cells));
    }
    const bool missing = learned != R_NilValue;
    const void *given = genotypeArgument(predictors, s.n, bed ? s.p - bed->count : s.p, coded,
                                         false, coded ? "the genotypes" : "the predictors",
                                         missing);
    const unsigned char *codes = coded ? static_cast<const unsigned char *>(given) : nullptr;
    record.predictorMatrix = coded ? nullptr : writable(given);
    double *testX = writable(
        genotypeArgument(testPredictors, s.test, s.p, false, false, "the test predictors"));
    double spare = 0.0;
    record.testPredictorMatrix = testX ? testX : &spare;
    const bool shadows = shadowsOption(list);
    if (shadows) list.need("importance", 2 * s.p);
    RegRFRun run{threadCount, codes, true, heldOutFlags(list, s.n), movedDrawsOption(list),
                 inBagCountsOption(list), cumulativeWeightsOption(list, static_cast<int>(s.n)),
                 maxDepthOption(list), shadows, treeReportOption(list), bed};
    run.missingGoes = missing ? INTEGER(learned) : nullptr;
    regRFThreaded(record, run);
    if (missing) {
        Rf_setAttrib(list.out, Rf_install("missingGoes"), learned);
        UNPROTECT(1);
    }
    UNPROTECT(2);
    return list.out;
}

// Blocks of one regression forest grown at once on threads (regBlocksThreaded): predictors
// the genotype codes (a raw matrix, samples in rows) and the test predictors of every block,
// read and checked once; argsList, states, threads and report as quorvelClassBlocksCoded's.
// Returns the blocks' result lists.
SEXP regBlocksCall(SEXP predictors, SEXP testPredictors, SEXP argsList, SEXP states,
                   SEXP threads, SEXP report) {
    const BlockInputs in = blockInputs(argsList, states, threads, report);
    if (TYPEOF(predictors) != RAWSXP) Rf_error("regRF: blocks grown at once need genotype codes.");
    SEXP outs = PROTECT(Rf_allocVector(VECSXP, in.count));
    RegRFArgs *records = reinterpret_cast<RegRFArgs *>(R_alloc(in.count, sizeof(RegRFArgs)));
    RegRFRun *runs = reinterpret_cast<RegRFRun *>(R_alloc(in.count, sizeof(RegRFRun)));
    double *spare = reinterpret_cast<double *>(R_alloc(1, sizeof(double)));
    const unsigned char *codes = nullptr;
    double *testX = nullptr;
    for (int b = 0; b < in.count; ++b) {
        ArgumentList list;
        list.start(VECTOR_ELT(argsList, b), 0 QV_REGRF_ARGUMENTS(QV_LISTED), "regRF", true);
        records[b] = RegRFArgs{};
        RegRFArgs &record = records[b];
        QV_REGRF_ARGUMENTS(QV_TAKE)
        const RegRFSizes s = regRFSizes(record, list);
        QV_REGRF_ARGUMENTS(QV_NEED)
        if (record.regDims[0] < 0 || record.regDims[1] < 0) Rf_error("regRF: invalid dimensions.");
        checkMaxCategories(*record.maxCategories, "regRF");
        // the samples are the same in every block: read and checked once
        if (b == 0) {
            codes = static_cast<const unsigned char *>(
                genotypeArgument(predictors, s.n, s.p, true, false, "the genotypes"));
            testX = writable(genotypeArgument(testPredictors, s.test, s.p, false, false,
                                              "the test predictors"));
        }
        record.predictorMatrix = nullptr;
        record.testPredictorMatrix = testX ? testX : spare;
        const bool shadows = shadowsOption(list);
        if (shadows) list.need("importance", 2 * s.p);
        runs[b] = RegRFRun{1, codes, true, heldOutFlags(list, s.n), movedDrawsOption(list),
                           inBagCountsOption(list),
                           cumulativeWeightsOption(list, static_cast<int>(s.n)),
                           maxDepthOption(list), shadows, nullptr, nullptr};
        runs[b].rng = Generator{in.twisters + b};
        SET_VECTOR_ELT(outs, b, list.out);
        UNPROTECT(2);
    }
    regBlocksThreaded(records, runs, RegBlocksSetting{in.count, in.workers, in.report});
    UNPROTECT(1);
    return outs;
}

// regForest on threads threads; with bed (a fileset's .bed mapped for the call) its first
// bed->count variables are read from it in place and predictors holds the other variables'
// codes (the X-linked allele counts).
SEXP regForestCall(SEXP predictors, SEXP args, SEXP threads, const BedColumns *bed) {
    ArgumentList list;
    list.start(args, 0 QV_REGFOREST_ARGUMENTS(QV_LISTED), "regForest", true);
    RegForestArgs record{};
    QV_REGFOREST_ARGUMENTS(QV_TAKE)
    const RegForestSizes s = regForestSizes(record);
    QV_REGFOREST_ARGUMENTS(QV_NEED)
    if (*record.varCount < 0 || *record.sampleCount < 0) Rf_error("regForest: invalid dimensions.");
    checkMaxCategories(*record.maxCategories, "regForest");
    const int threadCount = threadArgument(threads, "regForest");
    const bool isCoded = bed || TYPEOF(predictors) == RAWSXP;
    if (bed && bed->samples != s.n)
        Rf_error("regForest: the fileset holds %d samples, not %.0f.", bed->samples, s.n);
    if (bed && (bed->count > s.p || (bed->count < s.p && TYPEOF(predictors) != RAWSXP)))
        Rf_error("regForest: the fileset holds %d SNPs of the %.0f variables.", bed->count, s.p);
    // a forest grown with missing calls learned: the side of every split's missing values
    const SEXP goes = list.option("missingGoes");
    if (!Rf_isNull(goes) && (TYPEOF(goes) != INTSXP || static_cast<double>(XLENGTH(goes)) != s.cells))
        Rf_error("regForest: missingGoes must hold an integer per node slot.");
    const int *missingGoes = Rf_isNull(goes) ? nullptr : INTEGER(goes);
    const void *given = genotypeArgument(predictors, s.n, bed ? s.p - bed->count : s.p, isCoded,
                                         false, isCoded ? "the genotypes" : "the predictors",
                                         missingGoes != nullptr);
    const GenotypeColumns coded{static_cast<const unsigned char *>(given), -1, nullptr, bed};
    double spare = 0.0;
    record.predictorMatrix = isCoded ? &spare : writable(given);
    regForestFrom(record, isCoded ? &coded : nullptr, threadCount, true, missingGoes);
    UNPROTECT(2);
    return list.out;
}

// A fileset's .bed mapped read-only for one call of an entry, the columns read from it, and
// the call. The size is checked (fstat) right before the mapping: a file changed since the
// fileset was made is refused. A file shortened by another process while the call runs would
// fault on a page past its new end: the mapping is guarded for the call (frame/mapguard.h),
// so such a read reads zeros and the call ends in an error once it is back on the calling
// thread (runMapped), its results never returned. Growing checks the size and the guard again
// before every tree (checkMapped), so a change stops it within a tree.
struct MappedCall {
    enum Kind { kClassForest, kRegForest, kClassRF, kRegRF };
    int descriptor;
    void *map;
    std::size_t length;
    BedColumns columns;
    SEXP genotypes, pairs, args, threads;
    Kind kind;
    SEXP testGenotypes = R_NilValue, testPairs = R_NilValue, labels = R_NilValue;
    const char *name = nullptr;
    int guard = -1;   // the mapping's guard (frame/mapguard.h)
};

// The error of a mapped file that another process changed: a read past its new end (faulted),
// or a size that differs between two trees.
[[noreturn]] void mappedFileChanged(const MappedCall &c, bool faulted) {
    if (faulted)
        Rf_error("'%s' was shortened while it was read in place (by another process?); nothing "
                 "was returned. Once the file is whole again, make the fileset again "
                 "(plinkFileset()).", c.name);
    Rf_error("'%s' changed size while a forest was grown from it (by another process?); "
             "nothing was returned. Once the file is whole again, make the fileset again "
             "(plinkFileset()).", c.name);
}

// Between two trees: the mapped file must still have the size it had when it was mapped.
void checkMapped(const void *data) {
    const MappedCall &c = *static_cast<const MappedCall *>(data);
    struct stat info;
    const bool faulted = mappingFaulted(c.guard);
    if (faulted || fstat(c.descriptor, &info) != 0 ||
        static_cast<std::size_t>(info.st_size) != c.length)
        mappedFileChanged(c, faulted);
}

// bed: list(path, size (the fileset's), fileSamples, snps (0-based file SNP per variable),
// tables (raw, four entries 0..2 per variable), rows (0-based file sample per sample, or NULL
// for every sample of the file in order)).
void mapFileset(SEXP bed, MappedCall *call) {
    if (TYPEOF(bed) != VECSXP || Rf_length(bed) != 6)
        Rf_error("the fileset: `bed` must be list(path, size, fileSamples, snps, tables, rows).");
    const SEXP path = VECTOR_ELT(bed, 0), snps = VECTOR_ELT(bed, 3);
    const SEXP tables = VECTOR_ELT(bed, 4), rows = VECTOR_ELT(bed, 5);
    const double size = Rf_asReal(VECTOR_ELT(bed, 1));
    const int fileSamples = Rf_asInteger(VECTOR_ELT(bed, 2));
    if (TYPEOF(path) != STRSXP || Rf_length(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("the fileset: `bed$path` must be one file name.");
    if (!(size >= 3)) Rf_error("the fileset: `bed$size` must be a file size of 3 bytes or more.");
    if (fileSamples == NA_INTEGER || fileSamples < 0)
        Rf_error("the fileset: `bed$fileSamples` must be one whole number, 0 or more.");
    if (TYPEOF(snps) != INTSXP) Rf_error("the fileset: `bed$snps` must be an integer vector.");
    if (TYPEOF(tables) != RAWSXP || XLENGTH(tables) != 4 * XLENGTH(snps))
        Rf_error("the fileset: `bed$tables` must be a raw vector of four entries per SNP.");
    if (!Rf_isNull(rows) && TYPEOF(rows) != INTSXP)
        Rf_error("the fileset: `bed$rows` must be NULL or an integer vector.");
    const std::size_t bytes = (static_cast<std::size_t>(fileSamples) + 3) / 4;
    // whole SNPs only: a last SNP the file holds in part is not in it
    const double snpCount = std::floor((size - 3) / static_cast<double>(bytes > 0 ? bytes : 1));
    const int count = Rf_length(snps);
    for (int v = 0; v < count; ++v)
        if (INTEGER(snps)[v] < 0 || INTEGER(snps)[v] >= snpCount)
            Rf_error("the fileset: invalid SNP index.");
    // a table's entries are genotype codes, or the missing code where missing calls are kept
    for (R_xlen_t e = 0; e < XLENGTH(tables); ++e)
        if (RAW(tables)[e] > 3) Rf_error("the fileset: invalid table of codes.");
    if (!Rf_isNull(rows))
        for (R_xlen_t i = 0; i < XLENGTH(rows); ++i)
            if (INTEGER(rows)[i] < 0 || INTEGER(rows)[i] >= fileSamples)
                Rf_error("the fileset: invalid sample index.");
    const char *name = Rf_translateChar(STRING_ELT(path, 0));
    call->name = name;
    const unsigned char **snp =
        reinterpret_cast<const unsigned char **>(R_alloc(count > 0 ? count : 1, sizeof(void *)));
    call->descriptor = open(name, O_RDONLY);
    if (call->descriptor < 0)
        Rf_error("cannot open '%s' for reading.", name);
    struct stat info;
    if (fstat(call->descriptor, &info) != 0 || static_cast<double>(info.st_size) != size) {
        close(call->descriptor);
        Rf_error("'%s' has changed since plinkFileset() read its .bim and .fam; make the "
                 "fileset again.", name);
    }
    call->length = static_cast<std::size_t>(info.st_size);
    call->map = mmap(nullptr, call->length, PROT_READ, MAP_SHARED, call->descriptor, 0);
    if (call->map == MAP_FAILED) {
        close(call->descriptor);
        Rf_error("cannot map '%s' into memory.", name);
    }
    call->guard = guardMapping(call->map, call->length);
    if (call->guard < 0) {
        munmap(call->map, call->length);
        close(call->descriptor);
        Rf_error("cannot guard the mapping of '%s' (too many files mapped at once).", name);
    }
    const unsigned char *first = static_cast<const unsigned char *>(call->map) + 3;
    for (int v = 0; v < count; ++v)
        snp[v] = first + static_cast<std::size_t>(INTEGER(snps)[v]) * bytes;
    call->columns = BedColumns{snp, RAW(tables), Rf_isNull(rows) ? nullptr : INTEGER(rows), count,
                               Rf_isNull(rows) ? fileSamples : Rf_length(rows)};
    if (call->kind == MappedCall::kClassRF || call->kind == MappedCall::kRegRF) {
        call->columns.check = checkMapped;
        call->columns.checkContext = call;
    }
}

SEXP callMapped(const MappedCall &c) {
    switch (c.kind) {
    case MappedCall::kRegForest:
        return regForestCall(c.genotypes, c.args, c.threads, &c.columns);
    case MappedCall::kRegRF:
        return regRFCall(c.genotypes, c.testGenotypes, c.args, c.threads, &c.columns);
    case MappedCall::kClassRF:
        return classRFCall(R_NilValue, c.pairs, c.testGenotypes, c.testPairs, c.args, c.labels,
                           c.threads, true, &c.columns);
    default:
        return classForestCall(R_NilValue, c.pairs, c.args, c.threads, true, &c.columns);
    }
}

// The call, its threads joined: a read that faulted read zeros, so its results are dropped.
SEXP runMapped(void *data) {
    const MappedCall &c = *static_cast<const MappedCall *>(data);
    SEXP result = callMapped(c);
    if (mappingFaulted(c.guard)) mappedFileChanged(c, true);
    return result;
}

void unmapCall(void *data) {
    MappedCall &c = *static_cast<MappedCall *>(data);
    releaseMapping(c.guard);
    c.guard = -1;
    if (c.map != MAP_FAILED) munmap(c.map, c.length);
    if (c.descriptor >= 0) close(c.descriptor);
    c.map = MAP_FAILED;
    c.descriptor = -1;
}

// An entry over a fileset: the .bed mapped, the call run, the mapping released however the
// call ends (an error or an interrupt included).
SEXP onFileset(SEXP bed, MappedCall call) {
    mapFileset(bed, &call);
    return R_ExecWithCleanup(runMapped, &call, unmapCall, &call);
}

}  // namespace

extern "C" {

// A snpStats genotype matrix (raw: 0 missing, 1 AA, 2 AB, 3 BB) as genotype codes counting
// allele B, missing as 255. With diploid (a logical per sample, an X chromosome), the two
// allele copies instead (list of two raw matrices): a haploid sample's 1 or 3 gives equal
// copies and its 2 is missing; a diploid one's 2 gives (1, 0).
SEXP quorvelSnpStatsCodes(SEXP x, SEXP diploid) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != RAWSXP || Rf_length(dim) != 2) Rf_error("a raw genotype matrix is needed.");
    const std::size_t rows = static_cast<std::size_t>(INTEGER(dim)[0]);
    const std::size_t count = static_cast<std::size_t>(XLENGTH(x));
    const Rbyte *in = RAW(x);
    constexpr Rbyte kMissing = 255;
    if (Rf_isNull(diploid)) {
        SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
        Rbyte *codes = RAW(out);
        for (std::size_t i = 0; i < count; ++i)
            codes[i] = in[i] >= 1 && in[i] <= 3 ? static_cast<Rbyte>(in[i] - 1) : kMissing;
        Rf_setAttrib(out, R_DimSymbol, dim);
        UNPROTECT(1);
        return out;
    }
    if (TYPEOF(diploid) != LGLSXP || static_cast<std::size_t>(XLENGTH(diploid)) != rows)
        Rf_error("one diploid flag per sample is needed.");
    SEXP first = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    SEXP second = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    Rbyte *a = RAW(first), *b = RAW(second);
    const int *two = LOGICAL(diploid);
    for (std::size_t i = 0; i < count; ++i) {
        const int code = in[i];
        const bool female = two[rows ? i % rows : 0] == TRUE;
        if (code < 1 || code > 3 || (!female && code == 2)) {
            a[i] = b[i] = kMissing;
        } else {
            a[i] = code >= 2 ? 1 : 0;   // phase unknown: the B copy first
            b[i] = code == 3 ? 1 : 0;
        }
    }
    Rf_setAttrib(first, R_DimSymbol, dim);
    Rf_setAttrib(second, R_DimSymbol, dim);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, first);
    SET_VECTOR_ELT(out, 1, second);
    UNPROTECT(3);
    return out;
}

// regForest on threads threads, from a raw matrix of genotype codes (samples in rows, read in
// place) or from sample-major doubles; args as .C() would take them without the predictor
// matrix, named as in the table.
SEXP quorvelRegForest(SEXP predictors, SEXP args, SEXP threads) {
    return regForestCall(predictors, args, threads, nullptr);
}

SEXP quorvelRegRF(SEXP predictors, SEXP testPredictors, SEXP args, SEXP threads) {
    return regRFCall(predictors, testPredictors, args, threads);
}


// x (a matrix of integer, logical, double or raw values) as a raw matrix of genotype codes, or
// NULL when some value is not 0, 1 or 2 (with missing TRUE: nor missing, which takes the
// missing code 3). A raw matrix of codes is returned as it is.
SEXP quorvelGenotypeCodes(SEXP x, SEXP threads, SEXP keepMissing) {
    const int wanted = passThreads(threads);
    const bool missing = Rf_asLogical(keepMissing) == TRUE;
    const std::size_t count = static_cast<std::size_t>(XLENGTH(x));
    if (TYPEOF(x) == RAWSXP) {
        const unsigned char *in = RAW(x);
        return everyChunk(wanted, count, kChunk, [in, missing](std::size_t from, std::size_t to) {
                   return allCodes(in + from, to - from, false, missing);
               })
                   ? x
                   : R_NilValue;
    }
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    if (!codes(x, RAW(out), count, wanted, missing)) {
        UNPROTECT(1);
        return R_NilValue;
    }
    Rf_setAttrib(out, R_DimSymbol, Rf_getAttrib(x, R_DimSymbol));
    UNPROTECT(1);
    return out;
}

// The columns of a list (vectors of rows values: integer, logical, double or raw) that hold only
// 0, 1 and 2, as genotype codes one column after the other: list(a raw vector of the rows x m
// codes of the m such columns, a logical per column saying which).
// A data frame's SNP columns become codes this way without a matrix of their values.
SEXP quorvelColumnCodes(SEXP columns, SEXP rows, SEXP threads) {
    const int wanted = passThreads(threads);
    if (TYPEOF(columns) != VECSXP) Rf_error("a list of columns is needed.");
    const std::size_t n = static_cast<std::size_t>(Rf_asInteger(rows));
    const R_xlen_t count = XLENGTH(columns);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP codesOut = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(n) * count);
    SET_VECTOR_ELT(out, 0, codesOut);
    SEXP coded = Rf_allocVector(LGLSXP, count);
    SET_VECTOR_ELT(out, 1, coded);
    unsigned char *to = RAW(codesOut);
    int *flags = LOGICAL(coded);
    for (R_xlen_t j = 0; j < count; ++j) {
        SEXP column = VECTOR_ELT(columns, j);
        // a column that is not all codes leaves its place to the next one
        bool ok = static_cast<std::size_t>(XLENGTH(column)) == n;
        if (ok && (TYPEOF(column) == INTSXP || TYPEOF(column) == LGLSXP))
            ok = codeInto(INTEGER(column), to, n);
        else if (ok && TYPEOF(column) == REALSXP)
            ok = codeInto(REAL(column), to, n);
        else if (ok)
            ok = codes(column, to, n, wanted);
        flags[j] = ok ? TRUE : FALSE;
        if (ok) to += n;
    }
    const std::size_t filled = static_cast<std::size_t>(to - RAW(codesOut));
    if (filled < n * static_cast<std::size_t>(count)) {
        // the codes alone, without the room of the columns that were not
        SEXP exact = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(filled));
        if (filled) std::memcpy(RAW(exact), RAW(codesOut), filled);
        SET_VECTOR_ELT(out, 0, exact);
    }
    UNPROTECT(1);
    return out;
}

// Two allele-copy matrices of one shape as one raw matrix, a byte per sample and SNP (the first
// copy in bits 0-1, the second in bits 2-3), or NULL when some value is not 0, 1 or 2; on up
// to threads threads.
SEXP quorvelPackPairs(SEXP first, SEXP second, SEXP threads, SEXP keepMissing) {
    const int wanted = passThreads(threads);
    const bool missing = Rf_asLogical(keepMissing) == TRUE;
    const std::size_t count = static_cast<std::size_t>(XLENGTH(first));
    if (static_cast<std::size_t>(XLENGTH(second)) != count)
        Rf_error("the two allele-copy matrices differ in size.");
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    SEXP other = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(count)));
    const bool ok = codes(first, RAW(out), count, wanted, missing) &&
                    codes(second, RAW(other), count, wanted, missing);
    if (ok) {
        Rbyte *packed = RAW(out);
        const Rbyte *high = RAW(other);
        everyChunk(wanted, count, kChunk, [packed, high](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                packed[i] = static_cast<Rbyte>(packed[i] | (high[i] << 2));
            return true;
        });
    }
    UNPROTECT(2);
    return ok ? out : R_NilValue;
}

// TRUE when every value of x (raw, integer, logical or double) is an allele copy 0 or 1 (no
// missing value), FALSE otherwise; on up to threads threads.
SEXP quorvelOnlyCopies(SEXP x, SEXP threads) {
    const int wanted = passThreads(threads);
    const std::size_t count = static_cast<std::size_t>(XLENGTH(x));
    const auto only = [&](const auto *values) {
        return everyChunk(wanted, count, kChunk, [values](std::size_t from, std::size_t to) {
            bool ok = true;
            for (std::size_t i = from; i < to; ++i) ok &= values[i] == 0 || values[i] == 1;
            return ok;
        });
    };
    bool ok = false;
    switch (TYPEOF(x)) {
    case RAWSXP:
        ok = only(RAW(x));
        break;
    case INTSXP:
    case LGLSXP:
        ok = only(INTEGER(x));
        break;
    case REALSXP:
        ok = only(REAL(x));
        break;
    default:
        break;
    }
    return Rf_ScalarLogical(ok);
}

SEXP quorvelClassRFCoded(SEXP genotypes, SEXP pairs, SEXP testGenotypes, SEXP testPairs,
                         SEXP args, SEXP labels, SEXP threads) {
    return classRFCall(genotypes, pairs, testGenotypes, testPairs, args, labels, threads, true);
}

SEXP quorvelRegBlocks(SEXP predictors, SEXP testPredictors, SEXP argsList, SEXP states,
                      SEXP threads, SEXP report) {
    return regBlocksCall(predictors, testPredictors, argsList, states, threads, report);
}

SEXP quorvelClassBlocksCoded(SEXP genotypes, SEXP pairs, SEXP testGenotypes, SEXP testPairs,
                             SEXP argsList, SEXP labels, SEXP states, SEXP threads,
                             SEXP report) {
    const BlockInputs in = blockInputs(argsList, states, threads, report);
    SEXP outs = PROTECT(Rf_allocVector(VECSXP, in.count));
    SEXP one = PROTECT(Rf_ScalarInteger(1));
    ClassRFArgs *records = reinterpret_cast<ClassRFArgs *>(R_alloc(in.count, sizeof(ClassRFArgs)));
    ClassCallInputs shared{};
    for (int b = 0; b < in.count; ++b) {
        ArgumentList list;
        records[b] = ClassRFArgs{};
        ClassRFArgs &record = records[b];
        const ClassRFSizes s =
            classRFRecord(list, record, VECTOR_ELT(argsList, b), labels, one, true);
        // the samples are the same in every block: read and checked once
        if (b == 0) shared = classCodedInputs(list, record, s, genotypes, pairs, testGenotypes,
                                              testPairs);
        if (record.trainOptions[0] == 0) record.packedCodes = shared.packedCodes;
        record.treeReport = nullptr;
        record.rng = Generator{in.twisters + b};
        SET_VECTOR_ELT(outs, b, list.out);
        UNPROTECT(2);
    }
    classBlocksCoded(shared.genotypes, shared.pairs, shared.testGenotypes, shared.testPairs,
                     records, shared.covariates, shared.testCovariates,
                     ClassBlocksSetting{in.count, in.workers, in.report});
    UNPROTECT(2);
    return outs;
}

SEXP quorvelClassRF(SEXP autoMatrix, SEXP pairMatrix, SEXP testAutoMatrix,
                    SEXP testPairMatrix, SEXP args, SEXP labels, SEXP threads) {
    return classRFCall(autoMatrix, pairMatrix, testAutoMatrix, testPairMatrix, args, labels,
                       threads, false);
}

SEXP quorvelClassForestCoded(SEXP genotypes, SEXP pairs, SEXP args, SEXP threads) {
    return classForestCall(genotypes, pairs, args, threads, true);
}

SEXP quorvelClassForest(SEXP autoMatrix, SEXP pairMatrix, SEXP args, SEXP threads) {
    return classForestCall(autoMatrix, pairMatrix, args, threads, false);
}

// classForest and regForest over a fileset's samples, the autosomal SNPs read from the .bed
// in place (mapped for the call; bed as mapFileset takes it): the X-linked pairs packed as
// quorvelClassForestCoded's, or the X-linked counts as the raw matrix of regression's
// variables after the autosomal ones.
SEXP quorvelClassForestBed(SEXP bed, SEXP pairs, SEXP args, SEXP threads) {
    return onFileset(bed, MappedCall{-1, MAP_FAILED, 0, {}, R_NilValue, pairs, args, threads,
                                     MappedCall::kClassForest});
}

SEXP quorvelRegForestBed(SEXP bed, SEXP counts, SEXP args, SEXP threads) {
    return onFileset(bed, MappedCall{-1, MAP_FAILED, 0, {}, counts, R_NilValue, args, threads,
                                     MappedCall::kRegForest});
}

// classRF over a fileset's samples (a supervised forest without covariates), the autosomal
// SNPs read from the .bed in place (mapped for the call, bed as mapFileset takes it; the size
// checked again before every tree), the X-linked pairs packed and the test set as
// quorvelClassRFCoded's.
SEXP quorvelClassRFBed(SEXP bed, SEXP pairs, SEXP testGenotypes, SEXP testPairs, SEXP args,
                       SEXP labels, SEXP threads) {
    MappedCall call{-1, MAP_FAILED, 0, {}, R_NilValue, pairs, args, threads, MappedCall::kClassRF};
    call.testGenotypes = testGenotypes;
    call.testPairs = testPairs;
    call.labels = labels;
    return onFileset(bed, call);
}

// regRF over a fileset's samples, the autosomal SNPs read from the .bed in place (mapped for
// the call, bed as mapFileset takes it; the size checked again before every tree), the
// X-linked counts (a raw matrix, samples in rows; raw(0) for none) and the test set (doubles)
// as quorvelRegRF's.
SEXP quorvelRegRFBed(SEXP bed, SEXP counts, SEXP testPredictors, SEXP args, SEXP threads) {
    MappedCall call{-1, MAP_FAILED, 0, {}, counts, R_NilValue, args, threads, MappedCall::kRegRF};
    call.testGenotypes = testPredictors;
    return onFileset(bed, call);
}

}  // extern "C"
