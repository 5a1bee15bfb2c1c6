// The R entries of the forest routines (.Call): classRF and classForest run on double genotype
// matrices (as .C() would pass them, without copying them), on genotype codes, one byte per
// genotype (allele counts 0, 1, 2) with X-linked allele-copy pairs packed a byte per sample,
// or on a fileset's .bed read in place; regRF and regForest likewise; and blocks of one forest
// grown at once. The arguments other than the genotypes come as a list in the order and with
// the types of the .C() call (read by glue/lists.h), and come back as a new list, as .C()
// returns them.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <cstring>

#include "classforest/classrf.h"
#include "frame/generator.h"
#include "genotypes/codes.h"
#include "glue/lists.h"
#include "plink/mapped.h"
#include "quorvel.h"
#include "regforest/regforest.h"

namespace {

// The predictors of a regRF call, codes or doubles (with bed, the variables after the
// fileset's SNPs), and its test predictors, doubles (nullptr without a test set), read and
// checked; missing: missing calls learned, the missing code 3 among the codes.
struct RegInputs {
    const void *predictors;
    double *testPredictors;
};

RegInputs regInputs(const SourceArgument &source, const SourceArgument &test, const RegRFSizes &s,
                    const BedColumns *bed, bool missing) {
    if (bed && (bed->samples != s.n || bed->count > s.p))
        Rf_error("regRF: the fileset holds %d SNPs of %d samples, the call %.0f variables "
                 "of %.0f.", bed->count, bed->samples, s.p, s.n);
    const bool coded = source.coded();
    const void *given = genotypeArgument(source.x, s.n, bed ? s.p - bed->count : s.p, coded,
                                         false, coded ? "the genotypes" : "the predictors",
                                         missing);
    return RegInputs{given, writable(genotypeArgument(test.x, s.test, s.p, false, false,
                                                      "the test predictors"))};
}

// The samples of a regression forest from codes: p variables of n samples, the fileset's SNPs
// (bed) read from it in place and codes holding the others, or codes alone.
GenotypeSource regCodedSource(const BedColumns *bed, const unsigned char *codes, int p, int n) {
    return bed ? packedSource(*bed, true, codes, p, nullptr, 0)
               : byteSource(codes, p, nullptr, 0, n);
}

// A regRF call's record and run given its inputs: the predictors as the run's source (codes)
// or the record's matrix (doubles), the test predictors (spare without a test set), and the
// importance's room for the shadow variables checked.
void takeRegInputs(RegRFArgs &record, RegRFRun &run, const ArgumentList &list,
                   const RegRFSizes &s, const RegInputs &in, bool coded, const BedColumns *bed,
                   double *spare) {
    const auto *codes = coded ? static_cast<const unsigned char *>(in.predictors) : nullptr;
    run.source = coded ? regCodedSource(bed, codes, static_cast<int>(s.p), static_cast<int>(s.n))
                       : GenotypeSource{};
    record.predictorMatrix = coded ? nullptr : writable(in.predictors);
    record.testPredictorMatrix = in.testPredictors ? in.testPredictors : spare;
    if (run.shadows) list.need("importance", 2 * s.p);
    run.showTime = true;
}

// The side of every split's missing values of a forest grown with missing calls learned (the
// option missingGoes, an integer per node slot of cells), or nullptr.
const int *storedSides(const ArgumentList &list, double cells) {
    const SEXP goes = list.option("missingGoes");
    if (Rf_isNull(goes)) return nullptr;
    if (TYPEOF(goes) != INTSXP || static_cast<double>(XLENGTH(goes)) != cells)
        Rf_error("%s: missingGoes must hold an integer per node slot.", list.routine);
    return INTEGER(goes);
}

// classRF on the samples of source (test: the test set's, of the same kind), the tallies of
// coming candidates made ahead on threads threads; args as .C() would take them without the
// matrices, named as in the table. With bed (a fileset's .bed mapped for the call) the
// autosomal SNPs are read from it in place.
SEXP classRFCall(const SourceArgument &source, const SourceArgument &test, SEXP args,
                 SEXP labels, SEXP threads, const BedColumns *bed) {
    const bool coded = source.coded();
    ArgumentList list;
    ClassRFArgs record{};
    const ClassRFSizes s = classRFRecord(list, record, args, labels, threads, coded);
    // missing calls learned (the column store): each node's side for them, returned as the
    // attribute missingGoes of the result (readInterfaceOptions())
    if (record.missingGoes && !coded)
        Rf_error("classRF: missing calls are learned on the column store only.");
    const int *dims = record.genotypeDims, *testDims = record.testGenotypeDims;
    if (coded) {
        const ClassCallInputs in = classCodedInputs(record, s, source, test);
        if (bed && (in.covariates.count != 0 || !Rf_isNull(source.packed) ||
                    bed->count != dims[0] || bed->samples != s.n))
            Rf_error("classRF: the fileset holds %d SNPs of %d samples, the call %d SNPs of %.0f.",
                     bed->count, bed->samples, dims[0] - in.covariates.count, s.n);
        classRFFrom(classTrainingSource(in.genotypes, bed, in.pairs, record, in.covariates),
                    classTestSource(in.testGenotypes, in.testPairs, record, in.testCovariates),
                    record);
    } else {
        // doubles come without covariates and prepared codes (sourceArgument()), and their
        // matrices hold room for the synthetic samples
        const void *g = genotypeArgument(source.x, dims[0], s.all, false, false, "the genotypes");
        const void *x = genotypeArgument(source.pairs, dims[1], s.all, false, true,
                                         "the X-linked pairs");
        const void *tg = genotypeArgument(test.x, testDims[0], s.test, false, false,
                                          "the test genotypes");
        const void *tx = genotypeArgument(test.pairs, testDims[1], s.test, false, true,
                                          "the test X-linked pairs");
        // classRF rewrites the synthetic half and permuted columns in place, restoring both
        classRFDouble(writable(g), writable(x), writable(tg), writable(tx), record);
    }
    UNPROTECT(2);
    return list.out;
}

// classForest on the samples of source and threads threads; args as .C() would take them
// without the matrices and the spare argument, named as in the table. With bed (a fileset's
// .bed mapped for the call) the autosomal SNPs are read from it in place.
SEXP classForestCall(const SourceArgument &source, SEXP args, SEXP threads,
                     const BedColumns *bed) {
    const bool coded = source.coded();
    const SEXP genotypes = source.x, pairs = source.pairs, covariates = source.covariates;
    ArgumentList list;
    ClassForestArgs record{};
    const PredictionSizes s = classForestRecord(list, record, args);
    const int *dims = record.genotypeDims;
    // a forest grown with missing calls learned: the side of every split's missing values
    const int *missingGoes = storedSides(list, s.cells);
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
    }
    const auto *gc = static_cast<const unsigned char *>(g);
    const auto *xc = static_cast<const unsigned char *>(x);
    const GenotypeSource samples =
        bed     ? packedSource(*bed, true, nullptr, dims[0], xc, dims[1] / 2)
        : coded ? byteSource(gc, dims[0], xc, dims[1] / 2, dims[2], cov)
                : doubleSource(writable(g), dims[0], writable(x), dims[1], dims[2]);
    classForestFrom(samples, record, threadCount, true, missingGoes);
    UNPROTECT(2);
    return list.out;
}

// regRF on threadCount threads; args as .C() would take them without the two predictor
// matrices (passed as they are: the call permutes and restores columns while it runs), named
// as in the table. The predictors (source) are doubles, sample-major, or a raw matrix of
// genotype codes (samples in rows, read in place and never written); the test predictors
// (test) doubles. With bed (a fileset's .bed mapped for the call) its SNPs are the first
// bed->count variables, read from it in place, and the source's x holds the other variables'
// codes (the X-linked allele counts, raw(0) when there are none).
SEXP regRFCall(const SourceArgument &source, const SourceArgument &test, SEXP args,
               SEXP threads, const BedColumns *bed) {
    ArgumentList list;
    RegRFArgs record{};
    const RegRFSizes s = regRFRecord(list, record, args);
    RegRFRun run;
    readInterfaceOptions(list, threads, OptionSizes{s.n, s.cells}, run);
    const bool coded = source.coded();
    // missing calls learned (genotype codes): each node's side for them, returned as the
    // attribute missingGoes of the result (readInterfaceOptions())
    if (run.missingGoes && !coded)
        Rf_error("regRF: missing calls are learned from genotype codes only.");
    const RegInputs in = regInputs(source, test, s, bed, run.missingGoes != nullptr);
    double spare = 0.0;
    takeRegInputs(record, run, list, s, in, coded, bed, &spare);
    regRFThreaded(record, run);
    UNPROTECT(2);
    return list.out;
}

// Blocks of one regression forest grown at once on threads (regBlocksThreaded): source the
// genotype codes (a raw matrix, samples in rows) and test the test predictors of every block,
// read and checked once; argsList, states, threads and report as classBlocksCall's.
// Returns the blocks' result lists.
SEXP regBlocksCall(const SourceArgument &source, const SourceArgument &test, SEXP argsList,
                   SEXP states, SEXP threads, SEXP report, const BedColumns *bed) {
    const BlockInputs in = blockInputs(argsList, states, threads, report);
    if (!source.coded() || TYPEOF(source.x) != RAWSXP)
        Rf_error("regRF: blocks grown at once need genotype codes.");
    SEXP outs = PROTECT(Rf_allocVector(VECSXP, in.count));
    SEXP one = PROTECT(Rf_ScalarInteger(1));   // each block's own threads
    RegRFArgs *records = reinterpret_cast<RegRFArgs *>(R_alloc(in.count, sizeof(RegRFArgs)));
    RegRFRun *runs = reinterpret_cast<RegRFRun *>(R_alloc(in.count, sizeof(RegRFRun)));
    double *spare = reinterpret_cast<double *>(R_alloc(1, sizeof(double)));
    RegInputs shared{};
    for (int b = 0; b < in.count; ++b) {
        ArgumentList list;
        records[b] = RegRFArgs{};
        RegRFArgs &record = records[b];
        const RegRFSizes s = regRFRecord(list, record, VECTOR_ELT(argsList, b));
        runs[b] = RegRFRun{};
        RegRFRun &run = runs[b];
        readInterfaceOptions(list, one, OptionSizes{s.n, s.cells}, run);
        // the samples are the same in every block: read and checked once (with missing calls
        // learned, the missing code 3 among them)
        if (b == 0) shared = regInputs(source, test, s, bed, run.missingGoes != nullptr);
        takeRegInputs(record, run, list, s, shared, true, bed, spare);
        run.treeReport = nullptr;   // the calling thread tells the blocks' trees
        run.rng = Generator{in.twisters + b};
        SET_VECTOR_ELT(outs, b, list.out);
        UNPROTECT(2);
    }
    regBlocksThreaded(records, runs, RegBlocksSetting{in.count, in.workers, in.report});
    UNPROTECT(2);
    return outs;
}

// regForest on the samples of source and threads threads; with bed (a fileset's .bed mapped
// for the call) its first bed->count variables are read from it in place and the source's x
// holds the other variables' codes (the X-linked allele counts).
SEXP regForestCall(const SourceArgument &source, SEXP args, SEXP threads,
                   const BedColumns *bed) {
    const SEXP predictors = source.x;
    ArgumentList list;
    RegForestArgs record{};
    const PredictionSizes s = regForestRecord(list, record, args);
    const int threadCount = threadArgument(threads, "regForest");
    const bool isCoded = source.coded();
    if (bed && bed->samples != s.n)
        Rf_error("regForest: the fileset holds %d samples, not %.0f.", bed->samples, s.n);
    if (bed && (bed->count > s.p || (bed->count < s.p && TYPEOF(predictors) != RAWSXP)))
        Rf_error("regForest: the fileset holds %d SNPs of the %.0f variables.", bed->count, s.p);
    // a forest grown with missing calls learned: the side of every split's missing values
    const int *missingGoes = storedSides(list, s.cells);
    const void *given = genotypeArgument(predictors, s.n, bed ? s.p - bed->count : s.p, isCoded,
                                         false, isCoded ? "the genotypes" : "the predictors",
                                         missingGoes != nullptr);
    const auto *codes = static_cast<const unsigned char *>(given);
    const int p = *record.varCount, n = *record.sampleCount;
    double spare = 0.0;
    record.predictorMatrix = isCoded ? &spare : writable(given);
    const GenotypeSource samples = isCoded ? regCodedSource(bed, codes, p, n)
                                           : doubleSource(writable(given), p, nullptr, 0, n);
    regForestFrom(record, samples, threadCount, true, missingGoes);
    UNPROTECT(2);
    return list.out;
}

// Blocks of one classification forest grown at once on threads (classBlocksFrom): source
// and test the genotype codes of every block, read and checked once; argsList a list of the
// blocks' argument lists, states an integer matrix of 625 rows (blockInputs), threads the
// workers, report a function told of every tree grown or NULL. Returns the blocks' result
// lists.
SEXP classBlocksCall(const SourceArgument &source, const SourceArgument &test, SEXP argsList,
                     SEXP labels, SEXP states, SEXP threads, SEXP report, const BedColumns *bed) {
    const BlockInputs in = blockInputs(argsList, states, threads, report);
    if (!source.coded())
        Rf_error("classRF: blocks grown at once need genotype codes.");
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
        if (b == 0) shared = classCodedInputs(record, s, source, test);
        if (bed && (record.genotypeDims[0] != bed->count || shared.covariates.count != 0 ||
                    !Rf_isNull(source.packed)))
            Rf_error("classRF: the fileset holds %d SNPs, the call %d variables.", bed->count,
                     record.genotypeDims[0]);
        if (classTrainOptions(record.trainOptions).unsupervised == 0)
            record.packedCodes = shared.packedCodes;
        record.treeReport = nullptr;
        record.rng = Generator{in.twisters + b};
        SET_VECTOR_ELT(outs, b, list.out);
        UNPROTECT(2);
    }
    const ClassBlocksSetting setting{in.count, in.workers, in.report};
    if (bed) {
        classBlocksBed(*bed, shared.pairs, shared.testGenotypes, shared.testPairs, records,
                       shared.testCovariates, setting);
    } else {
        GenotypeSource *tests =
            reinterpret_cast<GenotypeSource *>(R_alloc(in.count, sizeof(GenotypeSource)));
        for (int b = 0; b < in.count; ++b)
            tests[b] = classTestSource(shared.testGenotypes, shared.testPairs, records[b],
                                       shared.testCovariates);
        classBlocksFrom(classTrainingSource(shared.genotypes, nullptr, shared.pairs, records[0],
                                            shared.covariates),
                        tests, records, setting);
    }
    UNPROTECT(2);
    return outs;
}

// What the one growing and the one predicting entry hand their job: the family, the samples
// and the test set's (R/native-source.R), and the rest of the entry's arguments.
struct Job {
    bool regression;
    SourceArgument source, test;
    SEXP args, labels, threads, blocks;
};

// The family an entry is given: "classification" or "regression".
bool regressionFamily(SEXP family, const char *entry) {
    const char *name = TYPEOF(family) == STRSXP && Rf_length(family) == 1 &&
                               STRING_ELT(family, 0) != NA_STRING
                           ? CHAR(STRING_ELT(family, 0)) : "";
    if (std::strcmp(name, "regression") == 0) return true;
    if (std::strcmp(name, "classification") != 0)
        Rf_error("%s: the family must be \"classification\" or \"regression\".", entry);
    return false;
}

// The samples and the test set of a job: the test set of a forest grown on a fileset comes as
// codes, regression's as doubles, classification's as the training samples come.
Job jobArguments(SEXP args, SEXP family, SEXP source, SEXP test, const char *entry) {
    Job job{regressionFamily(family, entry), {}, {}, args, R_NilValue, R_NilValue, R_NilValue};
    job.source = sourceArgument(source, "the genotype source", SourceArgument::kDoubles);
    const SourceArgument::Kind testKind =
        job.regression ? SourceArgument::kDoubles
        : job.source.kind == SourceArgument::kBed ? SourceArgument::kCodes : job.source.kind;
    job.test = sourceArgument(test, "the test set's source", testKind);
    if (job.test.kind != testKind || !Rf_isNull(job.test.packed))
        Rf_error("%s: the test set's source must be of the kind \"%s\".", entry,
                 testKind == SourceArgument::kDoubles ? "doubles" : "codes");
    return job;
}

SEXP grow(const Job &job, const BedColumns *bed) {
    if (!Rf_isNull(job.blocks)) {
        const SEXP states = VECTOR_ELT(job.blocks, 0), report = VECTOR_ELT(job.blocks, 1);
        return job.regression
                   ? regBlocksCall(job.source, job.test, job.args, states, job.threads, report,
                                   bed)
                   : classBlocksCall(job.source, job.test, job.args, job.labels, states,
                                     job.threads, report, bed);
    }
    return job.regression ? regRFCall(job.source, job.test, job.args, job.threads, bed)
                          : classRFCall(job.source, job.test, job.args, job.labels, job.threads,
                                        bed);
}

SEXP predict(const Job &job, const BedColumns *bed) {
    return job.regression ? regForestCall(job.source, job.args, job.threads, bed)
                          : classForestCall(job.source, job.args, job.threads, bed);
}

SEXP growOnBed(const BedColumns &columns, void *job) {
    return grow(*static_cast<const Job *>(job), &columns);
}

SEXP predictOnBed(const BedColumns &columns, void *job) {
    return predict(*static_cast<const Job *>(job), &columns);
}

}  // namespace

extern "C" {

// Grows a forest of the family ("classification" or "regression") on threads threads from
// the samples source describes (R/native-source.R: doubles, genotype codes, or a fileset's
// .bed mapped for the call and read in place, its size checked again before every tree), with
// the test set test (NULL: none); args as the family's .C() routine would take them without
// the matrices, named as in its table, and labels the class names of classification's
// progress table (NULL for none). With blocks, list(states, report), args is a list of the
// argument lists of blocks of one forest grown at once on codes (states: a block's generator
// state per column; report: a function told of every tree grown, or NULL), and the result the
// list of the blocks' results. Returns args' copy, as .C() returns its arguments.
SEXP quorvelGrow(SEXP args, SEXP family, SEXP source, SEXP test, SEXP labels, SEXP threads,
                 SEXP blocks) {
    Job job = jobArguments(args, family, source, test, "quorvelGrow");
    job.labels = labels;
    job.threads = threads;
    if (!Rf_isNull(blocks)) {
        if (TYPEOF(blocks) != VECSXP || Rf_length(blocks) != 2)
            Rf_error("quorvelGrow: blocks must be NULL or list(states, report).");
        job.blocks = blocks;
    }
    // blocks of a fileset share its mapping; the calling thread checks it between their trees
    if (job.source.kind == SourceArgument::kBed) return onFileset(job.source.bed, true, growOnBed, &job);
    return grow(job, nullptr);
}

// Runs every sample source describes down the stored forest of the family on threads
// threads; args as the family's .C() routine would take them without the matrices (and
// classification's spare argument), named as in its table.
SEXP quorvelPredict(SEXP args, SEXP family, SEXP source, SEXP threads) {
    Job job = jobArguments(args, family, source, R_NilValue, "quorvelPredict");
    job.threads = threads;
    if (job.source.kind == SourceArgument::kBed)
        return onFileset(job.source.bed, false, predictOnBed, &job);
    return predict(job, nullptr);
}

}  // extern "C"
