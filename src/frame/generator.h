// Where a fit's random numbers come from (not exported). Every draw of a fit is made through
// the Generator record its call hands down: the host's own stream (R's unif_rand(), the generator
// the caller's set.seed() set, stored and loaded around the call by the driver), or a
// Mersenne twister of the fit's own, loaded from the state R's set.seed() gives under the
// default kinds, which draws exactly the numbers the host's would from that state and never
// touches the host (a block of trees grown on a worker thread). Nothing else draws.
#ifndef QUORVEL_FRAME_GENERATOR_H
#define QUORVEL_FRAME_GENERATOR_H

#include <cstdint>

#include "frame/host.h"
#include "frame/mersenne.h"

struct Generator {
    MersenneCopy *own = nullptr;   // nullptr: the host's stream

    // strictly inside (0, 1)
    double uniform() const { return own ? own->next() : hostUniform(); }
    // The generator's position and 624 words, for a copy to forecast its next numbers; false
    // where the host's generator is not the default kind.
    bool snapshot(unsigned int *state) const {
        if (!own) return hostRngSnapshot(state);
        state[0] = static_cast<unsigned int>(own->mti);
        for (int k = 0; k < MersenneCopy::kN; ++k) state[1 + k] = own->mt[k];
        return true;
    }
};

#endif
