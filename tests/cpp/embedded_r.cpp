// Starts an embedded R for the tests and gives them R's random stream.
#include "embedded_r.h"

#include <gtest/gtest.h>

#include <cstdlib>

#define R_NO_REMAP
#include <R.h>
#include <Rembedded.h>
#include <Rinternals.h>

// Rf_eval may allocate, so the call object stays protected until set.seed has run. GetRNGstate
// comes last because it loads the state set.seed just stored.
void rngBegin(int seed) {
    SEXP call = PROTECT(Rf_lang2(Rf_install("set.seed"), Rf_ScalarInteger(seed)));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
    GetRNGstate();
}

void rngEnd() { PutRNGstate(); }

// R_ToplevelExec returns FALSE when fn jumps out, hence the negation.
bool leavesByError(void (*fn)(void *), void *data) { return !R_ToplevelExec(fn, data); }

double nextUniform() { return unif_rand(); }

std::vector<double> uniformsAfter(int seed, int count, int skip) {
    rngBegin(seed);
    for (int i = 0; i < skip; ++i) unif_rand();
    std::vector<double> u(count);
    for (double &x : u) x = unif_rand();
    rngEnd();
    return u;
}

// The exact comparison works because the same seed regenerates the same doubles; u at index 3
// means three draws came before it.
int streamPosition(int seed, double u, int limit) {
    const std::vector<double> stream = uniformsAfter(seed, limit);
    for (int i = 0; i < limit; ++i)
        if (stream[i] == u) return i;
    return -1;
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The final 0 keeps an R_HOME that is already set.
    setenv("R_HOME", QUORVEL_R_HOME, 0);
    char arg0[] = "R", arg1[] = "--vanilla", arg2[] = "--silent", arg3[] = "--no-echo";
    char *rArgs[] = {arg0, arg1, arg2, arg3};
    Rf_initEmbeddedR(4, rArgs);
    const int status = RUN_ALL_TESTS();
    Rf_endEmbeddedR(0);
    return status;
}
