// Decoding and imputing PLINK genotypes.
#include "plink/bed.h"

int decodeAutosomal(const unsigned char *snpBytes, const int *keep, int keepCount, int *out) {
    int missing = 0;
    for (int k = 0; k < keepCount; ++k) {
        out[k] = a1Count(snpBytes, keep[k]);
        missing += out[k] == kMissingGenotype;
    }
    return missing;
}

int decodeXLinked(const unsigned char *snpBytes, const int *keep, const int *male, int keepCount,
                  int *copy1, int *copy2) {
    int missing = 0;
    for (int k = 0; k < keepCount; ++k) {
        const int count = a1Count(snpBytes, keep[k]);
        if (count == kMissingGenotype || (male[k] && count == 1)) {
            copy1[k] = copy2[k] = kMissingGenotype;
            ++missing;
        } else if (male[k]) {
            copy1[k] = copy2[k] = count / 2;
        } else {
            copy1[k] = count >= 1 ? 1 : 0;   // phase unknown: the A1 copy comes first
            copy2[k] = count == 2 ? 1 : 0;
        }
    }
    return missing;
}

namespace {

// Most frequent of genotype codes 0, 1, 2 among the observed ones (-1 if none).
int mode(const int tally[3]) {
    int best = -1;
    for (int g = 0; g < 3; ++g)
        if (tally[g] > 0 && (best < 0 || tally[g] > tally[best])) best = g;
    return best;
}

}  // namespace

bool imputeAutosomal(int *genotypes, int count) {
    int tally[3] = {0, 0, 0};
    bool anyMissing = false;
    for (int k = 0; k < count; ++k) {
        if (genotypes[k] == kMissingGenotype) anyMissing = true;
        else ++tally[genotypes[k]];
    }
    if (!anyMissing) return true;
    const int fill = mode(tally);
    if (fill < 0) return false;
    for (int k = 0; k < count; ++k)
        if (genotypes[k] == kMissingGenotype) genotypes[k] = fill;
    return true;
}

bool imputeXLinked(int *copy1, int *copy2, const int *male, int count) {
    int tally[2][3] = {{0, 0, 0}, {0, 0, 0}};
    bool missing[2] = {false, false};
    for (int k = 0; k < count; ++k) {
        const int sex = male[k] ? 1 : 0;
        if (copy1[k] == kMissingGenotype) missing[sex] = true;
        else ++tally[sex][copy1[k] + copy2[k]];
    }
    int fill[2];
    for (int sex = 0; sex < 2; ++sex) {
        fill[sex] = mode(tally[sex]);
        if (missing[sex] && fill[sex] < 0) return false;
    }
    for (int k = 0; k < count; ++k) {
        if (copy1[k] != kMissingGenotype) continue;
        const int g = fill[male[k] ? 1 : 0];
        copy1[k] = g >= 1 ? 1 : 0;
        copy2[k] = g == 2 ? 1 : 0;
    }
    return true;
}
