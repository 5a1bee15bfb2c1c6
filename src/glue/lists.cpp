// The forest entries' argument lists read and checked (lists.h): the named list taken into a
// routine's record by its table, the sizes the call may touch, the R interface's options.
#include "glue/lists.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/optiontable.h"
#include "quorvel.h"

namespace {

// The options only the R interface gives, beside a routine's .C() arguments (threads among
// them, which is the entries' own argument, never an element of the list).
#define QV_OPTION_LISTED(name, type, value, check, member) #name,
constexpr const char *kOptions[] = {QV_INTERFACE_OPTIONS(QV_OPTION_LISTED)};
#undef QV_OPTION_LISTED

// The members of a source list, in their order.
constexpr const char *kSourceMembers[] = {"kind", "x", "pairs", "bed", "covariates", "packed"};

// A count read from the list as a size: below zero counts as none.
double size(int count) { return count > 0 ? static_cast<double>(count) : 0.0; }


// The options of a classRF call beyond the .C() arguments: the class names of the R
// interface's progress table, the options only the R interface gives (the threads among them)
// and the tests' switch beside the threads.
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
    readInterfaceOptions(list, threads, OptionSizes{s.n, s.cells}, record);
    // a second element 1: the tallies made ahead at every node, on any data (the tests' switch)
    record.aheadAlways =
        TYPEOF(threads) == INTSXP && XLENGTH(threads) > 1 && INTEGER(threads)[1] == 1;
}

}  // namespace

const unsigned char *rawCodes(SEXP v, double count, bool packed, const char *what,
                              bool check, bool missing) {
    if (count == 0 && (Rf_isNull(v) || (TYPEOF(v) == RAWSXP && XLENGTH(v) == 0))) return nullptr;
    if (TYPEOF(v) != RAWSXP || static_cast<double>(XLENGTH(v)) != count)
        Rf_error("%s must be a raw vector of %.0f genotype codes.", what, count);
    if (check && !allCodes(RAW(v), static_cast<std::size_t>(XLENGTH(v)), packed, missing))
        Rf_error("%s hold a value other than the genotype codes 0, 1, 2%s.", what,
                 missing ? " and the missing code 3" : "");
    return RAW(v);
}

void ArgumentList::start(SEXP args, int count, const char *what, bool withOptions) {
    routine = what;
    given = args;
    taken = 0;
    if (TYPEOF(args) != VECSXP) Rf_error("%s: a list of %d arguments is needed.", what, count);
    names = Rf_getAttrib(args, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) Rf_error("%s: the list of arguments has no names.", what);
    const int length = Rf_length(args);
    int options = 0;
    for (const char *name : kOptions)
        options += withOptions && std::strcmp(name, "threads") != 0 && at(name) >= 0;
    if (length != count + options)
        Rf_error("%s: a list of %d arguments is needed.", what, count);
    out = PROTECT(Rf_allocVector(VECSXP, count));
    outNames = PROTECT(Rf_allocVector(STRSXP, count));
    Rf_setAttrib(out, R_NamesSymbol, outNames);
}

int ArgumentList::at(const char *name) const {
    const int count = Rf_length(names);
    for (int k = 0; k < count; ++k)
        if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return k;
    return -1;
}

SEXP ArgumentList::option(const char *name) const {
    const int k = at(name);
    return k < 0 ? R_NilValue : VECTOR_ELT(given, k);
}

void *ArgumentList::take(const char *name, int type) {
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

void ArgumentList::need(const char *name, double length) const {
    const double have = static_cast<double>(XLENGTH(VECTOR_ELT(given, at(name))));
    if (have < length)
        Rf_error("%s: `%s` holds %.0f values, fewer than the %.0f the call needs.", routine,
                 name, have, length);
}

namespace {

// The checks of the options' rows (frame/optiontable.h): each refuses a value given (not NULL)
// that is not what option name of the entry routine holds.
void checkOption_none(SEXP, const char *, const char *, const OptionSizes &) {}

void checkOption_threads(SEXP v, const char *, const char *routine, const OptionSizes &) {
    threadArgument(v, routine);
}

// An integer 0 or 1 per sample.
void checkOption_sampleFlags(SEXP v, const char *name, const char *routine,
                             const OptionSizes &sizes) {
    if (TYPEOF(v) != INTSXP || static_cast<double>(XLENGTH(v)) != sizes.samples)
        Rf_error("%s: %s must be an integer vector of %.0f flags.", routine, name, sizes.samples);
    const int *flags = INTEGER(v);
    for (R_xlen_t i = 0; i < XLENGTH(v); ++i)
        if (flags[i] != 0 && flags[i] != 1) Rf_error("%s: %s flags must be 0 or 1.", routine, name);
}

// Running sums of the samples' weights, a double per sample: non-decreasing, from at least 0
// to a positive finite total.
void checkOption_runningSums(SEXP v, const char *name, const char *routine,
                             const OptionSizes &sizes) {
    const double n = sizes.samples;
    if (TYPEOF(v) != REALSXP || static_cast<double>(XLENGTH(v)) != n || n < 1)
        Rf_error("%s: %s must hold one double per sample.", routine, name);
    const double *w = REAL(v);
    for (R_xlen_t i = 0; i < XLENGTH(v); ++i)
        if (!(w[i] >= (i ? w[i - 1] : 0.0)) || !(w[i] < R_PosInf))
            Rf_error("%s: %s must be finite running sums of non-negative weights.", routine, name);
    if (!(w[XLENGTH(v) - 1] > 0.0)) Rf_error("%s: %s must end above 0.", routine, name);
}

// One integer, 0 (no limit) or more.
void checkOption_depth(SEXP v, const char *name, const char *routine, const OptionSizes &) {
    if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1 || INTEGER(v)[0] == NA_INTEGER || INTEGER(v)[0] < 0)
        Rf_error("%s: %s must be one integer, 0 (no limit) or more.", routine, name);
}

void checkOption_function(SEXP v, const char *name, const char *routine, const OptionSizes &) {
    if (!Rf_isFunction(v)) Rf_error("%s: %s must be a function.", routine, name);
}

// Integers, the columns searched at every node (their range checked by the engine).
void checkOption_forcedColumns(SEXP v, const char *, const char *routine, const OptionSizes &) {
    if (TYPEOF(v) != INTSXP) Rf_error("%s: the forced columns must be integers.", routine);
}

// Room for the side of every node slot's missing calls, zeros, held by list.out as its
// attribute missingGoes (returned with it).
int *learnedSides(const ArgumentList &list, double cells) {
    SEXP learned = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(cells)));
    std::memset(INTEGER(learned), 0, sizeof(int) * static_cast<std::size_t>(cells));
    Rf_setAttrib(list.out, Rf_install("missingGoes"), learned);
    UNPROTECT(1);
    return INTEGER(learned);
}

// How a checked value of each type becomes its member (v in scope).
#define QV_OPTION_SET_flag(member) record.member = Rf_asLogical(v) == TRUE;
#define QV_OPTION_SET_count(member) record.member = Rf_asInteger(v);
#define QV_OPTION_SET_flags(member) record.member = INTEGER(v);
#define QV_OPTION_SET_sums(member) record.member = REAL(v);
#define QV_OPTION_SET_columns(member) \
    record.member = INTEGER(v);       \
    record.member##Count = Rf_length(v);
#define QV_OPTION_SET_function(member) record.member = v;
#define QV_OPTION_SET_sides(member) \
    if (Rf_asLogical(v) == TRUE) record.member = learnedSides(list, sizes.cells);
// A row read: threads from the entry's argument (always), the others from the list when given.
#define QV_READ_OPTION(name, type, value, check, member)                              \
    {                                                                                 \
        const bool argument = std::strcmp(#name, "threads") == 0;                     \
        const SEXP v = argument ? threads : list.option(#name);                       \
        if (argument || !Rf_isNull(v)) {                                              \
            checkOption_##check(v, #name, list.routine, sizes);                       \
            QV_OPTION_SET_##type(member)                                              \
        }                                                                             \
    }

}  // namespace

void readInterfaceOptions(const ArgumentList &list, SEXP threads, const OptionSizes &sizes,
                          InterfaceOptions &record) {
    QV_INTERFACE_OPTIONS(QV_READ_OPTION)
}

// The largest category count: the library splits on at most 32 categories, and a tree's
// category flags take node capacity x maxCategories cells.
void checkMaxCategories(int maxCategories, const char *entry) {
    if (maxCategories == NA_INTEGER || maxCategories < 1 || maxCategories > 32)
        Rf_error("%s: maxCategories must lie in 1..32, not %d.", entry, maxCategories);
}

RegRFSizes regRFSizes(const RegRFArgs &a, const ArgumentList &list) {
    list.need("regDims", 2);
    list.need("importanceOptions", kRegImportanceOptions);
    list.need("keepOptions", kRegKeepOptions);
    const RegImportanceOptions importance = regImportanceOptions(a.importanceOptions);
    const RegKeepOptions keep = regKeepOptions(a.keepOptions);
    RegRFSizes s;
    s.n = size(a.regDims[0]);
    s.p = size(a.regDims[1]);
    s.trees = size(*a.ntree);
    s.cells = size(*a.nodeCapacity) * (keep.keepForest != 0 ? s.trees : 1.0);
    s.test = *a.hasTestSet != 0 ? size(*a.testCount) : 0.0;
    s.importance = importance.importance != 0;
    s.casewise = s.importance && importance.casewise != 0;
    s.proximity = *a.withProximity != 0;
    s.testLabelled = *a.testLabelled != 0;
    s.bias = *a.biasCorrectionOn != 0;
    s.inBag = keep.keepInBag != 0;
    return s;
}

ClassRFSizes classRFSizes(const ClassRFArgs &a, const ArgumentList &list) {
    list.need("genotypeDims", 3);
    list.need("trainOptions", kClassTrainOptions);
    list.need("testGenotypeDims", 2);
    const int *dims = a.genotypeDims;
    const ClassTrainOptions options = classTrainOptions(a.trainOptions);
    if (dims[0] < 0 || dims[1] < 0 || dims[1] % 2 != 0 || dims[2] < 0 ||
        a.testGenotypeDims[0] < 0 || a.testGenotypeDims[1] < 0 || a.testGenotypeDims[1] % 2 != 0)
        Rf_error("classRF: invalid genotype dimensions.");
    ClassRFSizes s;
    s.n = dims[2];
    s.all = options.unsupervised != 0 ? 2.0 * s.n : s.n;
    s.p = dims[0] + dims[1] / 2;
    s.k = size(*a.pClassCount);
    s.trees = size(*a.pNtree);
    s.cells = size(*a.pNodeCapacity) * (options.keepForest != 0 ? s.trees : 1.0);
    s.test = *a.pHasTestSet != 0 ? size(*a.pTestCount) : 0.0;
    s.testLabels = *a.pTestLabelled != 0 ? size(*a.pTestCount) : 0.0;
    s.stratified = options.stratified != 0;
    s.importance = options.importance != 0;
    s.casewise = s.importance && options.casewise != 0;
    s.proximity = options.proximity != 0;
    s.inBag = options.keepInBag != 0;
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
    const bool replace = classTrainOptions(a.trainOptions).replace != 0;
    for (int k = 0; k < strata; ++k) {
        const int draws = a.sampleDraws[k];
        if (draws > 0 && (positive[k] == 0 || (!replace && draws > positive[k])))
            Rf_error("classRF: %d weighted draws%s from %s need %s sample%s of positive weight "
                     "(there %s %d).", draws, replace ? "" : " without replacement",
                     s.stratified ? "a stratum" : "the samples", replace ? "a" : "as many",
                     replace ? "" : "s", positive[k] == 1 ? "is" : "are", positive[k]);
    }
}

namespace {

// The trees, node slots and kept results of a prediction's sizes from its record.
PredictionSizes predictionSizes(double n, double p, double k, int ntree, int nodeCapacity,
                                int keepTreePrediction, int withProximity, int keepTerminalNodes) {
    PredictionSizes s;
    s.n = n;
    s.p = p;
    s.k = k;
    s.trees = size(ntree);
    s.cells = size(nodeCapacity) * s.trees;
    s.perTree = keepTreePrediction != 0;
    s.proximity = withProximity != 0;
    s.nodes = keepTerminalNodes != 0;
    return s;
}

PredictionSizes classForestSizes(const ClassForestArgs &a, const ArgumentList &list) {
    list.need("genotypeDims", 3);
    const int *dims = a.genotypeDims;
    if (dims[0] < 0 || dims[1] < 0 || dims[1] % 2 != 0 || dims[2] < 0)
        Rf_error("classForest: invalid genotype dimensions.");
    return predictionSizes(dims[2], dims[0] + dims[1] / 2, size(*a.classCount), *a.ntree,
                           *a.nodeCapacity, *a.keepTreePrediction, *a.withProximity,
                           *a.keepTerminalNodes);
}

PredictionSizes regForestSizes(const RegForestArgs &a, const ArgumentList &) {
    return predictionSizes(size(*a.sampleCount), size(*a.varCount), 0.0, *a.ntree,
                           *a.nodeCapacity, *a.keepTreePrediction, *a.withProximity,
                           *a.keepTerminalNodes);
}

// A routine's table as a type: the routine's name (for its errors), its list arguments
// counted, every argument taken into the record, every array checked against the sizes s.
#define QV_LIST_TABLE(Table, TABLE, name, Args)                                          \
    struct Table {                                                                       \
        using Record = Args;                                                             \
        const char *routine = name;                                                      \
        int listed = 0 TABLE(QV_LISTED);                                                 \
        void take(ArgumentList &list, Record &record) const { TABLE(QV_TAKE) }           \
        template <class Sizes>                                                           \
        void need(const ArgumentList &list, const Sizes &s) const { TABLE(QV_NEED) }     \
    };
QV_LIST_TABLE(ClassRFTable, QV_CLASSRF_ARGUMENTS, "classRF", ClassRFArgs)
QV_LIST_TABLE(RegRFTable, QV_REGRF_ARGUMENTS, "regRF", RegRFArgs)
QV_LIST_TABLE(ClassForestTable, QV_CLASSFOREST_ARGUMENTS, "classForest", ClassForestArgs)
QV_LIST_TABLE(RegForestTable, QV_REGFOREST_ARGUMENTS, "regForest", RegForestArgs)
#undef QV_LIST_TABLE

// A record from its list by its table (list.out protected): the list started, every argument
// taken, the call's sizes worked out from them (sizesOf) and every array checked against them.
template <class Table, class Sizes>
Sizes tableRecord(const Table &table, ArgumentList &list, typename Table::Record &record,
                  SEXP args,
                  Sizes (*sizesOf)(const typename Table::Record &, const ArgumentList &)) {
    list.start(args, table.listed, table.routine, true);
    table.take(list, record);
    const Sizes s = sizesOf(record, list);
    table.need(list, s);
    return s;
}

}  // namespace

// Genotypes as the call reads them: raw codes (coded; packed pairs) checked to hold only
// 0..2, or doubles (sample-major, two rows per X-linked SNP) that the call may rewrite while
// it runs and restores before it returns, so the caller passes a vector of its own.
const void *genotypeArgument(SEXP v, double rows, double columns, bool coded, bool packed,
                             const char *what, bool missing) {
    const double count = rows * columns;
    if (!coded) {
        if (count == 0 && Rf_isNull(v)) return nullptr;
        if (TYPEOF(v) != REALSXP || static_cast<double>(XLENGTH(v)) != count)
            Rf_error("%s must be a double vector of %.0f values.", what, count);
        return REAL(v);
    }
    return rawCodes(v, packed ? rows / 2 * columns : count, packed, what, true, missing);
}

// The covariates of a column store: NULL (none) or list(values, at), values a double matrix
// of n rows and a column per covariate, at their 1-based positions among the autoCount
// autosomal variables (ascending). The values are read in place, never written. missing: a
// forest that learns missing values, whose covariates may hold not-a-number.
Covariates covariateArgument(SEXP v, int autoCount, double n, const char *what,
                             bool missing) {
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

// The record of a classRF call from its list (started, list.out protected), every length
// checked, the options read; the genotypes are not.
ClassRFSizes classRFRecord(ArgumentList &list, ClassRFArgs &record, SEXP args, SEXP labels,
                           SEXP threads, bool coded) {
    const ClassRFSizes s = tableRecord(ClassRFTable{}, list, record, args, classRFSizes);
    checkMaxCategories(*record.pMaxCategories, "classRF");
    classRFOptions(record, list, s, labels, threads);
    checkWeightedDraws(record, s);
    if (record.heldOut && classTrainOptions(record.trainOptions).unsupervised != 0)
        Rf_error("classRF: heldOut needs a supervised forest.");
    if (record.shadows) {
        if (!coded) Rf_error("classRF: shadow variables need the column store.");
        list.need("importance", 2 * s.p);
        record.shadowOrder = reinterpret_cast<int *>(R_alloc(static_cast<std::size_t>(s.n > 0 ? s.n : 1), sizeof(int)));
    }
    return s;
}

// What blocks grown at once on threads are given beside their argument lists: argsList a
// list of them, states an integer matrix of 625 rows, a block's column its generator's state
// (R's .Random.seed after set.seed() for the block's seed, the kind left out: the position and
// the 624 words of the Mersenne twister), threads the workers, report a function told of every
// tree grown or NULL.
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
ClassCallInputs classCodedInputs(ClassRFArgs &record, const ClassRFSizes &s,
                                 const SourceArgument &source, const SourceArgument &test) {
    const int *dims = record.genotypeDims, *testDims = record.testGenotypeDims;
    const bool missing = record.missingGoes != nullptr;
    const SEXP genotypes = source.x, pairs = source.pairs;
    const SEXP testGenotypes = test.x, testPairs = test.pairs;
    // the covariates may be factors (the engine checks that no SNP is one)
    const Covariates cov = covariateArgument(source.covariates, dims[0], s.n,
                                             "the covariates", missing);
    const Covariates testCov = covariateArgument(test.covariates, testDims[0],
                                                 s.test, "the test covariates", missing);
    // a fileset's SNPs are read from its mapped .bed, not from codes; the codes are checked by
    // the engine as it packs them
    const void *g = source.kind == SourceArgument::kBed
                        ? nullptr
                        : rawCodes(genotypes, (dims[0] - cov.count) * s.n, false,
                                   "the genotypes", false);
    // codes packed once for all blocks of a forest (the source's packed), checked as they were
    // packed from these very genotypes; the engine reads them in place
    const SEXP prepared = source.packed;
    if (!Rf_isNull(prepared)) {
        if (classTrainOptions(record.trainOptions).unsupervised != 0)
            Rf_error("classRF: prepared codes go with the genotype codes of a supervised forest.");
        record.packedCodes =
            preparedCodesFor(prepared, genotypes, static_cast<std::size_t>(dims[0] - cov.count),
                             (static_cast<std::size_t>(dims[2]) + 3) / 4, "classRF");
    }
    // (missing calls learned: the missing code 3 among them)
    const void *x = genotypeArgument(pairs, dims[1], s.n, true, true, "the X-linked pairs",
                                     missing);
    const void *tg = genotypeArgument(testGenotypes, testDims[0] - testCov.count, s.test, true,
                                      false, "the test genotypes", missing);
    const void *tx = genotypeArgument(testPairs, testDims[1], s.test, true, true,
                                      "the test X-linked pairs", missing);
    return ClassCallInputs{static_cast<const unsigned char *>(g),
                           static_cast<const unsigned char *>(x),
                           static_cast<const unsigned char *>(tg),
                           static_cast<const unsigned char *>(tx), cov, testCov,
                           record.packedCodes};
}

SourceArgument sourceArgument(SEXP v, const char *what, SourceArgument::Kind ifNull) {
    if (Rf_isNull(v))
        return SourceArgument{ifNull, R_NilValue, R_NilValue, R_NilValue, R_NilValue, R_NilValue};
    constexpr int count = sizeof kSourceMembers / sizeof kSourceMembers[0];
    const SEXP names = Rf_getAttrib(v, R_NamesSymbol);
    bool ok = TYPEOF(v) == VECSXP && Rf_length(v) == count && TYPEOF(names) == STRSXP;
    for (int k = 0; ok && k < count; ++k)
        ok = std::strcmp(CHAR(STRING_ELT(names, k)), kSourceMembers[k]) == 0;
    if (!ok)
        Rf_error("%s must be list(kind, x, pairs, bed, covariates, packed).", what);
    const SEXP kind = VECTOR_ELT(v, 0);
    const char *name = TYPEOF(kind) == STRSXP && Rf_length(kind) == 1 && STRING_ELT(kind, 0) != NA_STRING
                           ? CHAR(STRING_ELT(kind, 0)) : "";
    SourceArgument s{SourceArgument::kDoubles, VECTOR_ELT(v, 1), VECTOR_ELT(v, 2),
                     VECTOR_ELT(v, 3), VECTOR_ELT(v, 4), VECTOR_ELT(v, 5)};
    if (std::strcmp(name, "codes") == 0) s.kind = SourceArgument::kCodes;
    else if (std::strcmp(name, "bed") == 0) s.kind = SourceArgument::kBed;
    else if (std::strcmp(name, "doubles") != 0)
        Rf_error("%s: the kind must be \"doubles\", \"codes\" or \"bed\".", what);
    if (s.kind != SourceArgument::kBed && !Rf_isNull(s.bed))
        Rf_error("%s: a .bed goes with the kind \"bed\".", what);
    if (s.kind == SourceArgument::kBed && Rf_isNull(s.bed))
        Rf_error("%s: the kind \"bed\" needs the .bed.", what);
    if (s.kind == SourceArgument::kDoubles && (!Rf_isNull(s.covariates) || !Rf_isNull(s.packed)))
        Rf_error("%s: covariates and packed codes go with genotype codes.", what);
    return s;
}

RegRFSizes regRFRecord(ArgumentList &list, RegRFArgs &record, SEXP args) {
    const RegRFSizes s = tableRecord(RegRFTable{}, list, record, args, regRFSizes);
    if (record.regDims[0] < 0 || record.regDims[1] < 0) Rf_error("regRF: invalid dimensions.");
    checkMaxCategories(*record.maxCategories, "regRF");
    return s;
}

PredictionSizes classForestRecord(ArgumentList &list, ClassForestArgs &record, SEXP args) {
    const PredictionSizes s =
        tableRecord(ClassForestTable{}, list, record, args, classForestSizes);
    checkMaxCategories(*record.maxCategories, "classForest");
    return s;
}

PredictionSizes regForestRecord(ArgumentList &list, RegForestArgs &record, SEXP args) {
    const PredictionSizes s = tableRecord(RegForestTable{}, list, record, args, regForestSizes);
    if (*record.varCount < 0 || *record.sampleCount < 0) Rf_error("regForest: invalid dimensions.");
    checkMaxCategories(*record.maxCategories, "regForest");
    return s;
}
