// The embedded R host of the C++ tests.
#ifndef QUORVEL_TEST_EMBEDDED_R_H
#define QUORVEL_TEST_EMBEDDED_R_H

#include <vector>

// set.seed(seed), then GetRNGstate(): the library's routines may draw until rngEnd().
void rngBegin(int seed);
void rngEnd();           // PutRNGstate()
double nextUniform();    // one draw of R's stream (between rngBegin and rngEnd)

// The first `count` uniforms of R's stream after set.seed(seed), skipping `skip` of them.
std::vector<double> uniformsAfter(int seed, int count, int skip = 0);

// Position in the stream after set.seed(seed) of the uniform u (-1 if not among the first
// `limit`): the number of draws made before u was drawn.
int streamPosition(int seed, double u, int limit = 100000);

// Number of uniforms fn draws when run after set.seed(seed).
template <class F> int drawsMadeBy(int seed, F fn) {
    rngBegin(seed);
    fn();
    const double next = nextUniform();
    rngEnd();
    return streamPosition(seed, next);
}

// Runs fn(data) as R runs a top-level call: true when it left by an error (a long jump).
bool leavesByError(void (*fn)(void *), void *data);
template <class F> bool leavesByError(F fn) {
    return leavesByError([](void *data) { (*static_cast<F *>(data))(); }, &fn);
}

#endif
