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

// What an entry over a fileset gives its call beside the columns of the mapped .bed.
struct FilesetCall {
    SEXP genotypes, pairs, args, threads;
    SEXP testGenotypes, testPairs, labels;
};

SEXP classForestOnBed(const BedColumns &columns, void *data) {
    const FilesetCall &c = *static_cast<const FilesetCall *>(data);
    return classForestCall(R_NilValue, c.pairs, c.args, c.threads, true, &columns);
}

SEXP regForestOnBed(const BedColumns &columns, void *data) {
    const FilesetCall &c = *static_cast<const FilesetCall *>(data);
    return regForestCall(c.genotypes, c.args, c.threads, &columns);
}

SEXP classRFOnBed(const BedColumns &columns, void *data) {
    const FilesetCall &c = *static_cast<const FilesetCall *>(data);
    return classRFCall(R_NilValue, c.pairs, c.testGenotypes, c.testPairs, c.args, c.labels,
                       c.threads, true, &columns);
}

SEXP regRFOnBed(const BedColumns &columns, void *data) {
    const FilesetCall &c = *static_cast<const FilesetCall *>(data);
    return regRFCall(c.genotypes, c.testGenotypes, c.args, c.threads, &columns);
}

}  // namespace

extern "C" {

// regForest on threads threads, from a raw matrix of genotype codes (samples in rows, read in
// place) or from sample-major doubles; args as .C() would take them without the predictor
// matrix, named as in the table.
SEXP quorvelRegForest(SEXP predictors, SEXP args, SEXP threads) {
    return regForestCall(predictors, args, threads, nullptr);
}

SEXP quorvelRegRF(SEXP predictors, SEXP testPredictors, SEXP args, SEXP threads) {
    return regRFCall(predictors, testPredictors, args, threads);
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
// in place (mapped for the call; bed as onFileset takes it): the X-linked pairs packed as
// quorvelClassForestCoded's, or the X-linked counts as the raw matrix of regression's
// variables after the autosomal ones.
SEXP quorvelClassForestBed(SEXP bed, SEXP pairs, SEXP args, SEXP threads) {
    FilesetCall call{R_NilValue, pairs, args, threads, R_NilValue, R_NilValue, R_NilValue};
    return onFileset(bed, false, classForestOnBed, &call);
}

SEXP quorvelRegForestBed(SEXP bed, SEXP counts, SEXP args, SEXP threads) {
    FilesetCall call{counts, R_NilValue, args, threads, R_NilValue, R_NilValue, R_NilValue};
    return onFileset(bed, false, regForestOnBed, &call);
}

// classRF over a fileset's samples (a supervised forest without covariates), the autosomal
// SNPs read from the .bed in place (mapped for the call, bed as onFileset takes it; the size
// checked again before every tree), the X-linked pairs packed and the test set as
// quorvelClassRFCoded's.
SEXP quorvelClassRFBed(SEXP bed, SEXP pairs, SEXP testGenotypes, SEXP testPairs, SEXP args,
                       SEXP labels, SEXP threads) {
    FilesetCall call{R_NilValue, pairs, args, threads, testGenotypes, testPairs, labels};
    return onFileset(bed, true, classRFOnBed, &call);
}

// regRF over a fileset's samples, the autosomal SNPs read from the .bed in place (mapped for
// the call, bed as onFileset takes it; the size checked again before every tree), the
// X-linked counts (a raw matrix, samples in rows; raw(0) for none) and the test set (doubles)
// as quorvelRegRF's.
SEXP quorvelRegRFBed(SEXP bed, SEXP counts, SEXP testPredictors, SEXP args, SEXP threads) {
    FilesetCall call{counts, R_NilValue, args, threads, testPredictors, R_NilValue, R_NilValue};
    return onFileset(bed, true, regRFOnBed, &call);
}

}  // extern "C"
