// SNP assembly of the double genotype matrices: the dimensions checked, and each sample's
// values with one copy of every X-linked pair, picked by the sample's coin.
#include "genotypes/assemble.h"

#include <cstring>

#include "frame/frame.h"
#include "frame/host.h"
#include "genotypes/source.h"

void checkGenotypeDims(const int *genotypeDims, const char *what) {
    if (genotypeDims[0] < 0 || genotypeDims[1] < 0)
        hostFail("%s: the autosomal and X-linked column counts must not be negative (got %d and %d).",
                 what, genotypeDims[0], genotypeDims[1]);
    if (genotypeDims[1] % 2 != 0)
        hostFail("%s: the X-linked matrix must hold two columns per SNP, but it has an odd number "
                 "of columns (%d).", what, genotypeDims[1]);
}

void assembleSamples(const Generator &rng, const double *autoMatrix, const double *pairMatrix,
                     int autoCount, int pairColumnCount, int sampleCount, double *assembled,
                     unsigned char *coins) {
    const int pairCount = pairColumnCount / 2;
    const int varCount = autoCount + pairCount;
    for (int i = 0; i < sampleCount; ++i) {
        double *row = assembled + at(0, i, varCount);
        if (autoCount > 0)
            std::memcpy(row, autoMatrix + at(0, i, autoCount), sizeof(double) * autoCount);
        const int coin = drawCoin(rng);   // one per sample, with or without pairs
        if (coins) coins[i] = static_cast<unsigned char>(coin);
        if (pairCount == 0) continue;
        for (int s = 0; s < pairCount; ++s)
            row[autoCount + s] = pickedCopy(pairMatrix, pairColumnCount, s, i, coin);
    }
}
