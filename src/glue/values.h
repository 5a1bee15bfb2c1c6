// The values of an R vector by their C type, for the glue's entries that take raw, logical,
// integer or double vectors alike.
#ifndef QUORVEL_GLUE_VALUES_H
#define QUORVEL_GLUE_VALUES_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

// Calls f with the values of x as a pointer of their C type: raw as unsigned char, logical and
// integer as int, double as double. False, f not called, for a vector of any other type.
template <class F>
bool withValues(SEXP x, F f) {
    switch (TYPEOF(x)) {
    case RAWSXP:
        f(static_cast<const unsigned char *>(RAW(x)));
        return true;
    case LGLSXP:
    case INTSXP:
        f(static_cast<const int *>(INTEGER(x)));
        return true;
    case REALSXP:
        f(static_cast<const double *>(REAL(x)));
        return true;
    default:
        return false;
    }
}

#endif
