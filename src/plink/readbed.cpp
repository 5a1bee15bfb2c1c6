// R entry points of the PLINK reader: readPlink()'s streams the kept SNPs of a SNP-major .bed
// file into integer matrices (samples in rows), or into raw matrices of genotype codes (one
// byte per genotype, missing ones 3) that never exist as integers; a fileset's reads a view of
// the .bed into such raw matrices. The file is closed however the call ends, an interrupt
// included.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "plink/bed.h"

namespace {

enum Status { kOk = 0, kShortRead = 1 };

struct BedJob {
    std::FILE *file;
    int fileSamples, snpCount, keepCount;
    const int *snpIndex, *isX, *keep, *male;
    bool impute, progress;
    SEXP progressFunction;   // called with the SNPs read so far, or R_NilValue
    int *autoOut, *copy1Out, *copy2Out, *missing, *noCall;
    double *a1Frequency;   // per SNP, over the observed genotypes (before any imputation)
    Rbyte *autoRaw, *copy1Raw, *copy2Raw;   // raw output (the int outputs are then one column)
    int status, failedSnp;
};

// SNP s, X-linked, from the buffer into column xColumn: both allele copies (males' second
// one missing), its A1 frequency over the observed copies, imputed when asked, then as raw
// codes or with NA for the missing calls. Returns whether every missing call was imputed.
bool readXLinked(BedJob &job, const unsigned char *buffer, int s, int xColumn) {
    const std::size_t m = static_cast<std::size_t>(job.keepCount);
    const bool raw = job.autoRaw != nullptr;
    bool imputed = true;
    int *c1 = job.copy1Out + (raw ? 0 : m * xColumn), *c2 = job.copy2Out + (raw ? 0 : m * xColumn);
    job.missing[s] = decodeXLinked(buffer, job.keep, job.male, job.keepCount, c1, c2);
    double alleles = 0.0, chromosomes = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        if (c1[k] == kMissingGenotype) continue;
        alleles += job.male[k] ? c1[k] : c1[k] + c2[k];
        chromosomes += job.male[k] ? 1.0 : 2.0;
    }
    job.a1Frequency[s] = chromosomes > 0 ? alleles / chromosomes : NA_REAL;
    if (job.impute && job.missing[s]) imputed = imputeXLinked(c1, c2, job.male, job.keepCount);
    if (raw) {
        Rbyte *r1 = job.copy1Raw + m * xColumn, *r2 = job.copy2Raw + m * xColumn;
        for (std::size_t k = 0; k < m; ++k) {
            const bool lost = c1[k] == kMissingGenotype;
            r1[k] = static_cast<Rbyte>(lost ? 3 : c1[k]);
            r2[k] = static_cast<Rbyte>(lost ? 3 : c2[k]);
        }
    } else {
        for (std::size_t k = 0; k < m; ++k)
            if (c1[k] == kMissingGenotype) c1[k] = c2[k] = NA_INTEGER;
    }
    return imputed;
}

// SNP s, autosomal, into column autoColumn, likewise.
bool readAutosomal(BedJob &job, const unsigned char *buffer, int s, int autoColumn) {
    const std::size_t m = static_cast<std::size_t>(job.keepCount);
    const bool raw = job.autoRaw != nullptr;
    bool imputed = true;
    int *g = job.autoOut + (raw ? 0 : m * autoColumn);
    job.missing[s] = decodeAutosomal(buffer, job.keep, job.keepCount, g);
    double alleles = 0.0, observed = 0.0;
    for (std::size_t k = 0; k < m; ++k)
        if (g[k] != kMissingGenotype) {
            alleles += g[k];
            observed += 2.0;
        }
    job.a1Frequency[s] = observed > 0 ? alleles / observed : NA_REAL;
    if (job.impute && job.missing[s]) imputed = imputeAutosomal(g, job.keepCount);
    if (raw) {
        Rbyte *r = job.autoRaw + m * autoColumn;
        for (std::size_t k = 0; k < m; ++k)
            r[k] = static_cast<Rbyte>(g[k] == kMissingGenotype ? 3 : g[k]);
    } else {
        for (std::size_t k = 0; k < m; ++k)
            if (g[k] == kMissingGenotype) g[k] = NA_INTEGER;
    }
    return imputed;
}

// The progress after done SNPs (the caller's bar, or a line of text); the user may stop here.
void reportRead(const BedJob &job, int done) {
    if (job.progressFunction != R_NilValue) {
        // the caller's bar; an error there leaves through the cleanup, which closes the file
        SEXP count = PROTECT(Rf_ScalarInteger(done));
        SEXP call = PROTECT(Rf_lang2(job.progressFunction, count));
        Rf_eval(call, R_GlobalEnv);
        UNPROTECT(2);
    } else if (job.progress) {
        Rprintf("\rReading genotypes: %3d%%", static_cast<int>(100.0 * done / job.snpCount));
        R_FlushConsole();
    }
    R_CheckUserInterrupt();
}

SEXP readSnps(void *data) {
    BedJob &job = *static_cast<BedJob *>(data);
    const std::size_t bytes = bedBytesPerSnp(job.fileSamples);
    unsigned char *buffer = reinterpret_cast<unsigned char *>(R_alloc(bytes > 0 ? bytes : 1, 1));
    long next = -1;   // file SNP the stream stands at
    int autoColumn = 0, xColumn = 0;
    const int step = job.snpCount / 20 > 0 ? job.snpCount / 20 : 1;
    for (int s = 0; s < job.snpCount; ++s) {
        const long index = job.snpIndex[s];
        if ((index != next &&
             std::fseek(job.file, 3L + index * static_cast<long>(bytes), SEEK_SET) != 0) ||
            std::fread(buffer, 1, bytes, job.file) != bytes) {
            job.status = kShortRead;
            job.failedSnp = s;
            return R_NilValue;
        }
        next = index + 1;
        const bool imputed = job.isX[s] ? readXLinked(job, buffer, s, xColumn++)
                                        : readAutosomal(job, buffer, s, autoColumn++);
        // a SNP that cannot be imputed (a group with no call) is read as it is and marked
        job.noCall[s] = !imputed;
        if ((s + 1) % step == 0) reportRead(job, s + 1);
    }
    if (job.progress && job.progressFunction == R_NilValue) Rprintf("\n");
    return R_NilValue;
}

void closeFile(void *data) {
    BedJob &job = *static_cast<BedJob *>(data);
    if (job.file) std::fclose(job.file);
    job.file = nullptr;
}

// 0-based indices below limit (no NA): entry names the reader and name the argument in the
// error.
void checkIndices(SEXP v, const char *entry, const char *name, int limit) {
    if (TYPEOF(v) != INTSXP) Rf_error("%s: `%s` must be an integer vector.", entry, name);
    for (R_xlen_t k = 0; k < XLENGTH(v); ++k) {
        const int at = INTEGER(v)[k];
        if (at == NA_INTEGER || at < 0 || at >= limit)
            Rf_error("%s: `%s` holds %s at %lld; it takes 0-based indices in 0..%d.", entry, name,
                     at == NA_INTEGER ? "NA" : "an index out of range", static_cast<long long>(k) + 1,
                     limit - 1);
    }
}

void checkFlags(SEXP v, const char *entry, const char *name, R_xlen_t count) {
    if (TYPEOF(v) != INTSXP || XLENGTH(v) != count)
        Rf_error("%s: `%s` must be an integer vector of %lld flags (one per %s), not %s of %lld.",
                 entry, name, static_cast<long long>(count),
                 name[0] == 'i' ? "SNP" : "kept sample", Rf_type2char(TYPEOF(v)),
                 static_cast<long long>(XLENGTH(v)));
}

// The arguments both readers share, checked before anything is read or allocated: the errors
// name the reader and the argument. Returns the file's samples.
int checkReadArguments(const char *entry, SEXP path, SEXP fileSamples, SEXP snpIndex, SEXP isX,
                       SEXP keep, SEXP male) {
    if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
        Rf_error("%s: `path` must be one file name.", entry);
    const int samples = TYPEOF(fileSamples) == INTSXP && XLENGTH(fileSamples) == 1
                            ? INTEGER(fileSamples)[0] : NA_INTEGER;
    if (samples == NA_INTEGER || samples < 0)
        Rf_error("%s: `fileSamples` must be one whole number, 0 or more.", entry);
    checkIndices(snpIndex, entry, "snpIndex", INT_MAX);
    checkFlags(isX, entry, "isX", XLENGTH(snpIndex));
    checkIndices(keep, entry, "keep", samples);
    checkFlags(male, entry, "male", XLENGTH(keep));
    return samples;
}

}  // namespace

// path: the .bed file; fileSamples: samples in the file; snpIndex: 0-based file SNPs to read,
// ascending; isX: 1 for X-linked SNPs; keep: 0-based samples to keep; male: per kept sample;
// raw: raw matrices of codes instead of integer ones; progress: TRUE for a line of text, or a
// function called with the number of SNPs read at every twentieth of them.
// Returns list(genotypes, copy1, copy2, missing per SNP, status, failed SNP (1-based), no call
// per SNP (a group to impute had no observed genotype), A1 frequency per SNP).
extern "C" SEXP plinkReadBed(SEXP path, SEXP fileSamples, SEXP snpIndex, SEXP isX, SEXP keep,
                             SEXP male, SEXP impute, SEXP progress, SEXP raw) {
    const int fileSampleCount =
        checkReadArguments("plinkReadBed", path, fileSamples, snpIndex, isX, keep, male);
    const int snpCount = Rf_length(snpIndex), keepCount = Rf_length(keep);
    int xCount = 0;
    for (int s = 0; s < snpCount; ++s) xCount += INTEGER(isX)[s] != 0;
    const bool asRaw = Rf_asLogical(raw) == TRUE;
    const SEXPTYPE type = asRaw ? RAWSXP : INTSXP;
    SEXP genotypes = PROTECT(Rf_allocMatrix(type, keepCount, snpCount - xCount));
    SEXP copy1 = PROTECT(Rf_allocMatrix(type, keepCount, xCount));
    SEXP copy2 = PROTECT(Rf_allocMatrix(type, keepCount, xCount));
    SEXP missing = PROTECT(Rf_allocVector(INTSXP, snpCount));
    SEXP noCall = PROTECT(Rf_allocVector(LGLSXP, snpCount));
    SEXP a1Frequency = PROTECT(Rf_allocVector(REALSXP, snpCount));
    // raw output decodes each SNP into one integer column first
    int *column = nullptr, *columnX = nullptr;
    if (asRaw) {
        column = reinterpret_cast<int *>(R_alloc(keepCount > 0 ? keepCount : 1, sizeof(int)));
        columnX = reinterpret_cast<int *>(R_alloc(keepCount > 0 ? keepCount : 1, sizeof(int)));
    }

    BedJob job{nullptr, fileSampleCount, snpCount, keepCount, INTEGER(snpIndex),
               INTEGER(isX), INTEGER(keep), INTEGER(male), Rf_asLogical(impute) == TRUE,
               Rf_isFunction(progress) || Rf_asLogical(progress) == TRUE,
               Rf_isFunction(progress) ? progress : R_NilValue,
               asRaw ? column : INTEGER(genotypes), asRaw ? column : INTEGER(copy1),
               asRaw ? columnX : INTEGER(copy2), INTEGER(missing), LOGICAL(noCall),
               REAL(a1Frequency), asRaw ? RAW(genotypes) : nullptr,
               asRaw ? RAW(copy1) : nullptr, asRaw ? RAW(copy2) : nullptr, kOk, 0};
    for (int s = 0; s < snpCount; ++s) LOGICAL(noCall)[s] = FALSE;
    job.file = std::fopen(Rf_translateChar(STRING_ELT(path, 0)), "rb");
    if (job.file == nullptr) {
        UNPROTECT(6);
        Rf_error("cannot open '%s' for reading.", Rf_translateChar(STRING_ELT(path, 0)));
    }
    R_ExecWithCleanup(readSnps, &job, closeFile, &job);

    SEXP result = PROTECT(Rf_allocVector(VECSXP, 8));
    SET_VECTOR_ELT(result, 0, genotypes);
    SET_VECTOR_ELT(result, 1, copy1);
    SET_VECTOR_ELT(result, 2, copy2);
    SET_VECTOR_ELT(result, 3, missing);
    SET_VECTOR_ELT(result, 4, Rf_ScalarInteger(job.status));
    SET_VECTOR_ELT(result, 5, Rf_ScalarInteger(job.failedSnp + 1));
    SET_VECTOR_ELT(result, 6, noCall);
    SET_VECTOR_ELT(result, 7, a1Frequency);
    UNPROTECT(7);
    return result;
}

// The genotypes of a view of a fileset, from the .bed read a run of SNPs at a time (pread into
// one buffer) and decoded through a per-SNP table from PLINK's 2-bit codes
// (decodeAutosomalCodes and decodeXLinkedCodes). path, fileSamples, snpIndex (0-based, any
// order), isX, keep, male and impute as plinkReadBed's. Returns list(genotypes, copy1, copy2:
// raw matrices, samples in rows, missing codes 3; missing per SNP; no call per SNP; code
// tallies). impute NA: only the codes of every SNP are counted (no X-linked ones; the matrices
// are empty and nothing else is set): the missing calls, and the code tallies (an integer
// matrix, PLINK's four codes 00, 01, 10, 11 in rows, a column per SNP; empty otherwise), as
// growing and prediction reading the .bed in place need them. pairs NULL, or
// list(fill, counts): the X-linked SNPs come back as one raw matrix in copy1's place (copy2
// NULL), the two copies packed a byte per sample (the first in bits 0-1) or, with counts
// TRUE, added, a missing copy taking the SNP's entries of fill (two per X-linked SNP, 0 or 1;
// NULL: the copies stay 3). The file
// is never mapped: a mapping faults (SIGBUS, the end of the R session) when another process
// shortens the file while it is read, where a read that comes back short is an error here.
// The file is closed however the call ends, an interrupt included.
namespace {

struct ViewRead {
    int descriptor;
    const char *name;
    int fileSamples, snpCount, keepCount;
    const int *snpIndex, *isX, *keep, *male;
    bool impute, inOrder;   // inOrder: keep is every sample of the file in order
    unsigned char *buffer;
    std::size_t bufferSnps;   // SNPs the buffer holds
    Rbyte *autos, *copy1, *copy2;
    int *missing, *noCall;
    int *codeTally;   // count-only: four per SNP
    // X-linked SNPs as one byte per sample into pairs (copy1 and copy2 are then one column of
    // scratch each): the copies packed (the first in bits 0-1, the second in bits 2-3) or,
    // with counts, added; a missing copy takes fill[2 x] and fill[2 x + 1] of X-linked SNP x
    // (fill nullptr: both stay 3)
    Rbyte *pairs = nullptr;
    const double *fill = nullptr;
    bool counts = false;
};

// X-linked SNP x's copies (scratch, missing as kMissingCode) into its column of pairs.
void packCopies(const ViewRead &v, std::size_t x) {
    const std::size_t m = static_cast<std::size_t>(v.keepCount);
    const Rbyte fill1 = v.fill ? static_cast<Rbyte>(v.fill[2 * x]) : kMissingCode;
    const Rbyte fill2 = v.fill ? static_cast<Rbyte>(v.fill[2 * x + 1]) : kMissingCode;
    Rbyte *out = v.pairs + m * x;
    for (std::size_t k = 0; k < m; ++k) {
        const bool lost = v.copy1[k] == kMissingCode;
        const Rbyte a = lost ? fill1 : v.copy1[k], b = lost ? fill2 : v.copy2[k];
        out[k] = static_cast<Rbyte>(v.counts ? a + b : a | (b << 2));
    }
}

// Reads count whole SNPs from file SNP first on into the buffer; false on a short read.
// Reads SNPs first..first+count-1 of the file into the buffer: 0 when they were all read, -1
// when the file ended before them, else the errno of the failed read. A read interrupted by a
// signal before it read anything is tried again.
int readRun(const ViewRead &v, int first, int count) {
    const std::size_t bytes = bedBytesPerSnp(v.fileSamples);
    std::size_t want = bytes * static_cast<std::size_t>(count), done = 0;
    const off_t at = static_cast<off_t>(3 + bytes * static_cast<std::size_t>(first));
    while (done < want) {
        const ssize_t got = pread(v.descriptor, v.buffer + done, want - done,
                                  at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

SEXP decodeView(void *data) {
    ViewRead &v = *static_cast<ViewRead *>(data);
    const std::size_t bytes = bedBytesPerSnp(v.fileSamples);
    const std::size_t m = static_cast<std::size_t>(v.keepCount);
    std::size_t autoColumn = 0, xColumn = 0;
    int checked = 0;
    for (int s = 0; s < v.snpCount;) {
        // a run of SNPs that follow each other in the file, read at once
        int run = 1;
        while (s + run < v.snpCount && static_cast<std::size_t>(run) < v.bufferSnps &&
               v.snpIndex[s + run] == v.snpIndex[s] + run)
            ++run;
        const int failed = readRun(v, v.snpIndex[s], run);
        if (failed > 0)
            Rf_error("'%s' could not be read at SNP %d of the file: %s.", v.name,
                     v.snpIndex[s] + 1, std::strerror(failed));
        if (failed < 0)
            Rf_error("'%s' was shortened while it was read (by another process?): SNP %d of "
                     "the file is no longer in it. Nothing was read; once the file is whole "
                     "again, make the fileset again (plinkFileset()).",
                     v.name, v.snpIndex[s] + 1);
        for (int r = 0; r < run; ++r, ++s) {
            const unsigned char *snp = v.buffer + static_cast<std::size_t>(r) * bytes;
            bool noCall = false;
            if (!v.autos) {
                int *tally = v.codeTally + 4 * static_cast<std::size_t>(s);
                countCodes(snp, v.inOrder ? nullptr : v.keep, v.keepCount, tally);
                v.missing[s] = tally[1];
            } else if (v.isX[s]) {
                const std::size_t at = v.pairs ? 0 : m * xColumn;
                v.missing[s] = decodeXLinkedCodes(snp, v.keep, v.male, v.keepCount, v.impute,
                                                  v.copy1 + at, v.copy2 + at, &noCall);
                if (v.pairs) packCopies(v, xColumn);
                ++xColumn;
            } else {
                v.missing[s] = decodeAutosomalCodes(snp, v.inOrder ? nullptr : v.keep,
                                                    v.keepCount, v.impute,
                                                    v.autos + m * autoColumn, &noCall);
                ++autoColumn;
            }
            v.noCall[s] = noCall;
        }
        if (s - checked >= 256) {
            checked = s;
            R_CheckUserInterrupt();
        }
    }
    return R_NilValue;
}

void closeView(void *data) {
    ViewRead &v = *static_cast<ViewRead *>(data);
    if (v.descriptor >= 0) close(v.descriptor);
    v.descriptor = -1;
}

}  // namespace

extern "C" SEXP plinkReadView(SEXP path, SEXP fileSamples, SEXP snpIndex, SEXP isX, SEXP keep,
                              SEXP male, SEXP impute, SEXP pairs) {
    const int samples =
        checkReadArguments("plinkReadView", path, fileSamples, snpIndex, isX, keep, male);
    const int snpCount = Rf_length(snpIndex), keepCount = Rf_length(keep);
    if (!Rf_isNull(pairs) && (TYPEOF(pairs) != VECSXP || Rf_length(pairs) != 2))
        Rf_error("plinkReadView: `pairs` must be NULL or list(fill, counts).");
    const std::size_t bytes = bedBytesPerSnp(samples);
    int xCount = 0, largest = -1;
    for (int s = 0; s < snpCount; ++s) {
        xCount += INTEGER(isX)[s] != 0;
        if (INTEGER(snpIndex)[s] > largest) largest = INTEGER(snpIndex)[s];
    }
    bool inOrder = keepCount == samples;
    for (int k = 0; k < keepCount; ++k) inOrder = inOrder && INTEGER(keep)[k] == k;
    const char *name = Rf_translateChar(STRING_ELT(path, 0));
    const bool countOnly = Rf_asLogical(impute) == NA_LOGICAL;
    if (countOnly && xCount > 0) Rf_error("plinkReadView: X-linked SNPs are decoded, not counted.");
    const int rows = countOnly ? 0 : keepCount;
    const bool packed = !Rf_isNull(pairs);
    const SEXP fill = packed ? VECTOR_ELT(pairs, 0) : R_NilValue;
    if (packed && !Rf_isNull(fill) && (TYPEOF(fill) != REALSXP || Rf_length(fill) != 2 * xCount))
        Rf_error("plinkReadView: `pairs$fill` must be NULL or a double vector of %d values "
                 "(two per X-linked SNP).", 2 * xCount);
    if (packed)
        for (int e = 0; e < Rf_length(fill); ++e)
            if (!(REAL(fill)[e] == 0.0 || REAL(fill)[e] == 1.0))
                Rf_error("plinkReadView: `pairs$fill` holds a value other than 0 or 1 at %d.",
                         e + 1);
    // packed: the pairs in copy1's place, copy1 and copy2 one column of scratch each
    SEXP genotypes = PROTECT(Rf_allocMatrix(RAWSXP, rows, snpCount - xCount));
    SEXP copy1 = PROTECT(Rf_allocMatrix(RAWSXP, rows, packed ? xCount > 0 : xCount));
    SEXP copy2 = PROTECT(Rf_allocMatrix(RAWSXP, rows, packed ? xCount > 0 : xCount));
    SEXP joined = PROTECT(Rf_allocMatrix(RAWSXP, packed ? rows : 0, xCount));
    SEXP missing = PROTECT(Rf_allocVector(INTSXP, snpCount));
    SEXP noCall = PROTECT(Rf_allocVector(LGLSXP, snpCount));
    SEXP tallies = PROTECT(Rf_allocMatrix(INTSXP, 4, countOnly ? snpCount : 0));
    // runs of up to about a megabyte, at least one SNP
    constexpr std::size_t kRunBytes = std::size_t{1} << 20;
    const std::size_t bufferSnps = bytes > 0 && bytes < kRunBytes ? kRunBytes / bytes : 1;
    unsigned char *buffer = reinterpret_cast<unsigned char *>(
        R_alloc(bufferSnps * (bytes > 0 ? bytes : 1), 1));
    ViewRead view{-1, name, samples, snpCount, keepCount, INTEGER(snpIndex), INTEGER(isX),
                  INTEGER(keep), INTEGER(male), Rf_asLogical(impute) == TRUE, inOrder, buffer,
                  bufferSnps, RAW(genotypes), RAW(copy1), RAW(copy2), INTEGER(missing),
                  LOGICAL(noCall), INTEGER(tallies)};
    if (packed) {
        view.pairs = RAW(joined);
        view.fill = Rf_isNull(fill) ? nullptr : REAL(fill);
        view.counts = Rf_asLogical(VECTOR_ELT(pairs, 1)) == TRUE;
    }
    view.descriptor = open(name, O_RDONLY);
    if (view.descriptor < 0) {
        UNPROTECT(7);
        Rf_error("cannot open '%s' for reading.", name);
    }
    struct stat info;
    const double needed = 3.0 + (largest + 1.0) * static_cast<double>(bytes);
    if (fstat(view.descriptor, &info) != 0 || static_cast<double>(info.st_size) < needed) {
        close(view.descriptor);
        UNPROTECT(7);
        Rf_error("'%s' is shorter than its .bim and .fam say: it is truncated.", name);
    }
    if (countOnly) view.autos = nullptr;   // the missing calls per SNP, nothing decoded
    R_ExecWithCleanup(decodeView, &view, closeView, &view);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 6));
    SET_VECTOR_ELT(result, 0, genotypes);
    SET_VECTOR_ELT(result, 1, packed ? joined : copy1);
    SET_VECTOR_ELT(result, 2, packed ? R_NilValue : copy2);
    SET_VECTOR_ELT(result, 3, missing);
    SET_VECTOR_ELT(result, 4, noCall);
    SET_VECTOR_ELT(result, 5, tallies);
    UNPROTECT(8);
    return result;
}
