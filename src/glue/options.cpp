// The growers' tables of options (frame/optiontable.h) on the R side: the entry that tells the R
// interface the names and types of the options it alone gives and the names of the packed
// arrays' elements in their positions, so that R writes its lists from them; and the threads
// check every entry shares (glue/options.h).
#include "glue/options.h"

#include "frame/optiontable.h"
#include "frame/threads.h"

namespace {

// The names (and types) of a table's rows, in the table's order.
#define QV_OPTION_NAME(name, type, value, check, member) #name,
#define QV_OPTION_TYPE_NAME(name, type, value, check, member) #type,
#define QV_PACKED_NAME(position, name) #name,

constexpr const char *kOptionNames[] = {QV_INTERFACE_OPTIONS(QV_OPTION_NAME)};
constexpr const char *kOptionTypes[] = {QV_INTERFACE_OPTIONS(QV_OPTION_TYPE_NAME)};
constexpr const char *kTrainOptionNames[] = {QV_CLASSRF_TRAIN_OPTIONS(QV_PACKED_NAME)};
constexpr const char *kImportanceOptionNames[] = {
    QV_REGRF_IMPORTANCE_OPTIONS(QV_PACKED_NAME)};
constexpr const char *kKeepOptionNames[] = {QV_REGRF_KEEP_OPTIONS(QV_PACKED_NAME)};

#undef QV_OPTION_NAME
#undef QV_OPTION_TYPE_NAME
#undef QV_PACKED_NAME

template <int count>
SEXP strings(const char *const (&values)[count]) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, count));
    for (int k = 0; k < count; ++k) SET_STRING_ELT(out, k, Rf_mkChar(values[k]));
    UNPROTECT(1);
    return out;
}

// A new list of count values with their names (not protected).
SEXP named(SEXP values[], const char *const *names, int count) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP outNames = PROTECT(Rf_allocVector(STRSXP, count));
    for (int k = 0; k < count; ++k) {
        SET_VECTOR_ELT(out, k, values[k]);
        SET_STRING_ELT(outNames, k, Rf_mkChar(names[k]));
    }
    Rf_setAttrib(out, R_NamesSymbol, outNames);
    UNPROTECT(2);
    return out;
}

}  // namespace

int threadArgument(SEXP threads, const char *routine) {
    const int count = Rf_asInteger(threads);
    if (count == NA_INTEGER || count < 1 || count > kMaxThreads)
        Rf_error("%s: the number of threads must be a whole number from 1 to %d.", routine,
                 kMaxThreads);
    return count;
}

extern "C" {

// list(interface = list(name, type), packed = list(trainOptions, importanceOptions,
// keepOptions)): the options only the R interface gives, each an element of its lists but
// threads (the entries' own argument), and the names of the packed arrays' elements by
// position.
SEXP quorvelOptionTable() {
    const char *const interfaceNames[] = {"name", "type"};
    const char *const packedNames[] = {"trainOptions", "importanceOptions", "keepOptions"};
    const char *const names[] = {"interface", "packed"};
    SEXP interfaceParts[] = {PROTECT(strings(kOptionNames)), PROTECT(strings(kOptionTypes))};
    SEXP table = PROTECT(named(interfaceParts, interfaceNames, 2));
    SEXP packed[] = {PROTECT(strings(kTrainOptionNames)), PROTECT(strings(kImportanceOptionNames)),
                     PROTECT(strings(kKeepOptionNames))};
    SEXP packedTable = PROTECT(named(packed, packedNames, 3));
    SEXP parts[] = {table, packedTable};
    SEXP out = named(parts, names, 2);
    UNPROTECT(7);
    return out;
}

}  // extern "C"
