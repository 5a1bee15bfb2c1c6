// The growers' tables of options (frame/options.h) on the R side: the entry that tells the R
// interface the names and types of the options it alone gives and the names of classRF's
// trainOptions in their positions, so that R writes its lists from them; and the threads
// check every entry shares (glue/options.h).
#include "glue/options.h"

#include "frame/options.h"
#include "frame/threads.h"

namespace {

// The names (and types) of a table's rows as character vectors, in the table's order.
#define QV_OPTION_NAME(name, type, value, check, member) #name,
#define QV_OPTION_TYPE_NAME(name, type, value, check, member) #type,
#define QV_TRAIN_OPTION_NAME(position, name) #name,

constexpr const char *kOptionNames[] = {QV_INTERFACE_OPTIONS(QV_OPTION_NAME)};
constexpr const char *kOptionTypes[] = {QV_INTERFACE_OPTIONS(QV_OPTION_TYPE_NAME)};
constexpr const char *kTrainOptionNames[] = {QV_CLASSRF_TRAIN_OPTIONS(QV_TRAIN_OPTION_NAME)};

#undef QV_OPTION_NAME
#undef QV_OPTION_TYPE_NAME
#undef QV_TRAIN_OPTION_NAME

template <int count>
SEXP strings(const char *const (&values)[count]) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, count));
    for (int k = 0; k < count; ++k) SET_STRING_ELT(out, k, Rf_mkChar(values[k]));
    UNPROTECT(1);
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

// list(interface = list(name, type), trainOptions): the options only the R interface gives,
// each an element of its lists but threads (the entries' own argument), and the names of
// classRF's trainOptions by position.
SEXP quorvelOptionTable() {
    SEXP interface = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(interface, 0, strings(kOptionNames));
    SET_VECTOR_ELT(interface, 1, strings(kOptionTypes));
    SEXP interfaceNames = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(interfaceNames, 0, Rf_mkChar("name"));
    SET_STRING_ELT(interfaceNames, 1, Rf_mkChar("type"));
    Rf_setAttrib(interface, R_NamesSymbol, interfaceNames);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, interface);
    SET_VECTOR_ELT(out, 1, strings(kTrainOptionNames));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("interface"));
    SET_STRING_ELT(names, 1, Rf_mkChar("trainOptions"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(4);
    return out;
}

}  // extern "C"
