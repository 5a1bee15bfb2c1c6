// SNP assembly of the double genotype matrices (not exported).
#ifndef QUORVEL_GENOTYPES_ASSEMBLE_H
#define QUORVEL_GENOTYPES_ASSEMBLE_H

#include "frame/generator.h"

// SNP genotype record: autoCount, pairColumnCount (two columns per X-linked SNP), samples.
// Raises an error for negative counts or an odd pairColumnCount (call before any heap block).
void checkGenotypeDims(const int *genotypeDims, const char *what);

// One assembly pass over sampleCount samples: each sample's autosomal values, then one member
// of each X-linked pair chosen by a coin drawn for the sample (one draw per sample, in order).
// The training and prediction drivers pass autoCount 0 and keep the autosomal values where
// they are (PairedValues), assembling only the X-linked members.
// With coins given, the coin of each sample is recorded there.
void assembleSamples(const Generator &rng, const double *autoMatrix, const double *pairMatrix,
                     int autoCount, int pairColumnCount, int sampleCount, double *assembled,
                     unsigned char *coins = nullptr);

#endif
