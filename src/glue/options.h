// What every R entry shares of the options' checks (src/glue/options.cpp).
#ifndef QUORVEL_GLUE_OPTIONS_H
#define QUORVEL_GLUE_OPTIONS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

// The number of threads a call of routine is given, checked as the threads row of the
// options' table says (frame/optiontable.h), on every entry that takes threads: a whole number
// from 1 to kMaxThreads.
int threadArgument(SEXP threads, const char *routine);

#endif
