// Registration of the routines that .C() can call (the four entry points and the by-address
// routines) and of the R glue's .Call() entries (the PLINK reader, the conversions of R values
// into codes and doubles, growing and predicting from a genotype source). Every exported
// routine also stays resolvable by its plain name.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cstddef>

#include "frame/arguments.h"
#include "quorvel.h"

extern "C" SEXP plinkReadBed(SEXP path, SEXP fileSamples, SEXP snpIndex, SEXP isX, SEXP keep,
                             SEXP male, SEXP impute, SEXP progress, SEXP raw);
extern "C" SEXP plinkReadView(SEXP path, SEXP fileSamples, SEXP snpIndex, SEXP isX, SEXP keep,
                              SEXP male, SEXP impute, SEXP pairs);
extern "C" SEXP quorvelTransposeToDouble(SEXP x);
extern "C" SEXP quorvelChecksum(SEXP x);
extern "C" SEXP quorvelGenotypeCodes(SEXP x, SEXP threads, SEXP keepMissing);
extern "C" SEXP quorvelColumnCodes(SEXP columns, SEXP rows, SEXP threads);
extern "C" SEXP quorvelColumnModes(SEXP x, SEXP threads);
extern "C" SEXP quorvelPackPairs(SEXP first, SEXP second, SEXP threads, SEXP keepMissing);
extern "C" SEXP quorvelOnlyCopies(SEXP x, SEXP threads);
extern "C" SEXP quorvelPrepare(SEXP source, SEXP samples, SEXP threads, SEXP huge);
extern "C" SEXP quorvelGrow(SEXP args, SEXP family, SEXP source, SEXP test, SEXP labels,
                            SEXP threads, SEXP blocks);
extern "C" SEXP quorvelPredict(SEXP args, SEXP family, SEXP source, SEXP threads);
extern "C" SEXP quorvelSnpStatsCodes(SEXP x, SEXP diploid);
extern "C" SEXP quorvelOptionTable();

namespace {

// the four entry points' types, from their tables
#define QV_SEXP_I INTSXP,
#define QV_SEXP_D REALSXP,
#define QV_SEXP_M REALSXP,
#define QV_SEXP_A ANYSXP,
#define QV_SEXP(kind, name, field, length) QV_SEXP_##kind
R_NativePrimitiveArgType classRFTypes[] = {QV_CLASSRF_ARGUMENTS(QV_SEXP)};
R_NativePrimitiveArgType regRFTypes[] = {QV_REGRF_ARGUMENTS(QV_SEXP)};
R_NativePrimitiveArgType regForestTypes[] = {QV_REGFOREST_ARGUMENTS(QV_SEXP)};
#undef QV_SEXP

#define I INTSXP
#define D REALSXP

R_NativePrimitiveArgType buildtreeTypes[] = {I, I, I, I, I, I, I, I, I, I, I, I,
                                             D, I, I, I, D, D, D, I, I, I, I, I,
                                             I, I, I, I, D, D, D, I, I, I};
R_NativePrimitiveArgType findbestsplitTypes[] = {I, I, I, I, I, I, I, I, I, I, D, D,
                                                 I, D, I, I, I, I, D, D, D, I, I};
R_NativePrimitiveArgType movedataTypes[] = {I, I, I, I, I, I, I, I, I, I, I, I};
R_NativePrimitiveArgType catmaxTypes[] = {D, D, D, I, I, I, D, I, I, I, I};
R_NativePrimitiveArgType catmaxbTypes[] = {D, D, D, I, I, I, D, I, D};
R_NativePrimitiveArgType intVectorTypes[] = {I, I};
R_NativePrimitiveArgType doubleVectorTypes[] = {D, I};
R_NativePrimitiveArgType intMatrixTypes[] = {I, I, I};
R_NativePrimitiveArgType doubleMatrixTypes[] = {D, I, I};
R_NativePrimitiveArgType unpackTypes[] = {I, I, I};
R_NativePrimitiveArgType rrandTypes[] = {D};

#undef I
#undef D

// routines of any signature are registered as DL_FUNC through void (*)(void), the type that
// stands for every function type
#define AS_DL_FUNC(name) reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name))

// A routine's argument count, from its parameters: as many as its registered types (a routine
// registered without types: unchecked).
template <class... Parameters, std::size_t N>
constexpr int argumentCount(void (*)(Parameters...), R_NativePrimitiveArgType (&)[N]) {
    static_assert(N == sizeof...(Parameters), "a type for every parameter of the routine");
    return static_cast<int>(N);
}
template <class... Parameters>
constexpr int argumentCount(void (*)(Parameters...), std::nullptr_t) {
    return static_cast<int>(sizeof...(Parameters));
}
#define ENTRY(name, types) {#name, AS_DL_FUNC(name), argumentCount(&name, types), types}

// the entry points' tables list every parameter, in classForest's too (registered untyped)
static_assert(argumentCount(&classForest, nullptr) == 0 QV_CLASSFOREST_ARGUMENTS(QV_ARGUMENT_ONE),
              "classForest's table lists its parameters");

const R_CMethodDef cMethods[] = {
    ENTRY(classRF, classRFTypes),
    // the ninth argument of classForest may be of any type (.C() has no way to say so), so its
    // types go unchecked here; predict() checks every array of a stored forest before the call
    ENTRY(classForest, nullptr),
    ENTRY(regRF, regRFTypes),
    ENTRY(regForest, regForestTypes),
    ENTRY(buildtree_, buildtreeTypes),
    ENTRY(findbestsplit_, findbestsplitTypes),
    ENTRY(movedata_, movedataTypes),
    ENTRY(catmax_, catmaxTypes),
    ENTRY(catmaxb_, catmaxbTypes),
    ENTRY(unpack_, unpackTypes),
    ENTRY(rrand_, rrandTypes),
    ENTRY(zerv_, intVectorTypes),
    ENTRY(zervr_, doubleVectorTypes),
    ENTRY(zerm_, intMatrixTypes),
    ENTRY(zermd_, doubleMatrixTypes),
    ENTRY(zermr_, doubleMatrixTypes),
    {nullptr, nullptr, 0, nullptr}};

#undef ENTRY

const R_CallMethodDef callMethods[] = {
    {"plinkReadBed", AS_DL_FUNC(plinkReadBed), 9},
    {"plinkReadView", AS_DL_FUNC(plinkReadView), 8},
    {"quorvelChecksum", AS_DL_FUNC(quorvelChecksum), 1},
    {"quorvelTransposeToDouble", AS_DL_FUNC(quorvelTransposeToDouble), 1},
    {"quorvelGenotypeCodes", AS_DL_FUNC(quorvelGenotypeCodes), 3},
    {"quorvelColumnCodes", AS_DL_FUNC(quorvelColumnCodes), 3},
    {"quorvelColumnModes", AS_DL_FUNC(quorvelColumnModes), 2},
    {"quorvelPackPairs", AS_DL_FUNC(quorvelPackPairs), 4},
    {"quorvelOnlyCopies", AS_DL_FUNC(quorvelOnlyCopies), 2},
    {"quorvelPrepare", AS_DL_FUNC(quorvelPrepare), 4},
    {"quorvelGrow", AS_DL_FUNC(quorvelGrow), 7},
    {"quorvelPredict", AS_DL_FUNC(quorvelPredict), 4},
    {"quorvelSnpStatsCodes", AS_DL_FUNC(quorvelSnpStatsCodes), 2},
    {"quorvelOptionTable", AS_DL_FUNC(quorvelOptionTable), 0},
    {nullptr, nullptr, 0}};

}  // namespace

// R calls this when it loads the shared library and finds it by name: R_init_ followed by the
// library's name. Renaming the library without renaming this function would leave the tables
// unregistered.
extern "C" QV_EXPORT void R_init_quorvel(DllInfo *dll) {
    // The two null tables are those for .Fortran() and .External(), which have no entries.
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    // With FALSE, a name that is missing from the tables would no longer be found by a search of
    // the library's exported symbols.
    R_useDynamicSymbols(dll, TRUE);
}
