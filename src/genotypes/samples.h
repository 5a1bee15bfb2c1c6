// The sources of samples the drivers read: doubles or genotype codes, with the X-linked
// members of classification's samples chosen anew for every tree (not exported).
#ifndef QUORVEL_GENOTYPES_SAMPLES_H
#define QUORVEL_GENOTYPES_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "genotypes/assemble.h"
#include "frame/host.h"
#include "genotypes/codes.h"
#include "genotypes/source.h"

// A set of samples as the trees read it, with the X-linked members chosen anew for every tree
// by one coin per sample (assemble; coins, when given, records them). setUp takes the
// per-call buffers; view() is what the trees read.
// DoubleSamples: the autosomal values in place (autoCount x n), the chosen members assembled
// from the pair matrix (two rows per X-linked SNP, one column per sample).
struct DoubleSamples {
    double *autos;
    int autoCount;
    const double *pairMatrix;
    int pairColumnCount;
    int n;
    double *xs = nullptr;
    Generator rng = {};   // the coins'

    void setUp() {
        xs = hostTransient<double>(cellCount(pairColumnCount / 2, n > 0 ? n : 1));
    }
    PairedValues view() const { return {autos, autoCount, xs, pairColumnCount / 2}; }
    void assemble(unsigned char *coins = nullptr) const {
        assembleSamples(rng, nullptr, pairMatrix, 0, pairColumnCount, n, xs, coins);
    }
};

// CodedSamples: the column store. Genotype codes 0..2, n per autosomal SNP, read in place,
// and the covariates' values beside them, read in place; the X-linked SNPs packed a byte per
// sample (n per SNP: the first member in bits 0-1, the second in bits 2-3), unpacked by the
// coins into columns of draws entries. Coins are drawn for draws samples (n or more:
// synthetic samples draw theirs too). autoCount counts the SNPs and the covariates. With bed
// (a supervised forest grown from a .bed in place, no covariates) the autosomal SNPs are read
// from it (CodedValues) and genotypes is not read.
struct CodedSamples {
    const unsigned char *genotypes;
    int autoCount;
    const unsigned char *pairs;
    int pairCount;
    int n, draws;
    Covariates covariates = {};
    const unsigned char **column = nullptr;   // per variable: codes (nullptr: a covariate)
    const double **value = nullptr;           // per variable: a covariate's values, or nullptr
    unsigned char *xCodes = nullptr, *coinBuffer = nullptr;   // coins, then coin masks
    // with shadows (frame/shadows.h): the shadows' order of the samples, set before setUp and
    // drawn before the first tree; variables varCount.. are the shadows, their entries their
    // columns'
    int *shadowOrder = nullptr;
    const BedColumns *bed = nullptr;
    Generator rng = {};   // the coins'

    void setUp() {
        const int varCount = autoCount + pairCount;
        const int slots = (shadowOrder ? 2 : 1) * (varCount > 0 ? varCount : 1);
        column = hostTransient<const unsigned char *>(slots);
        value = hostTransient<const double *>(slots);
        for (int v = 0, snp = 0, c = 0; v < autoCount; ++v) {
            if (c < covariates.count && covariates.at[c] == v) {
                value[v] = covariates.values + static_cast<std::size_t>(c++) * n;
                continue;
            }
            column[v] = bed ? nullptr : genotypes + static_cast<std::size_t>(snp++) * n;
        }
        // written for every sample before every tree reads them (assemble, the synthetic
        // samples' rewriting)
        xCodes = hostTransientUnfilled<unsigned char>(cellCount(pairCount, draws > 0 ? draws : 1));
        for (int s = 0; s < pairCount; ++s)
            column[autoCount + s] = xCodes + static_cast<std::size_t>(s) * draws;
        coinBuffer = hostTransient<unsigned char>(2 * static_cast<std::size_t>(draws) + 1);
        if (shadowOrder)
            for (int v = 0; v < varCount; ++v) {
                column[varCount + v] = column[v];
                value[varCount + v] = value[v];
            }
    }
    CodedValues view() const {
        return {column, value, shadowOrder, autoCount + pairCount, bed};
    }
    bool isCovariate(int v) const { return value[v] != nullptr; }
    void assemble(unsigned char *coins = nullptr) const {
        // the sizes in locals: the byte stores below may alias any member as far as the
        // compiler knows, which would reload them at every step
        const int n = this->n, draws = this->draws, pairCount = this->pairCount;
        const unsigned char *const pairs = this->pairs;
        unsigned char *const xCodes = this->xCodes;
        unsigned char *coin = coins ? coins : coinBuffer;
        for (int i = 0; i < draws; ++i) coin[i] = static_cast<unsigned char>(drawCoin(rng));
        if (pairCount == 0) return;
        // a byte mask per sample (0xff: the second copy), then eight samples at a time
        unsigned char *mask = coinBuffer + draws;
        for (int i = 0; i < n; ++i) mask[i] = static_cast<unsigned char>(coin[i] ? 0xff : 0);
        for (int s = 0; s < pairCount; ++s) {
            const unsigned char *packed = pairs + static_cast<std::size_t>(s) * n;
            unsigned char *out = xCodes + static_cast<std::size_t>(s) * draws;
            int i = 0;
            for (; i + 8 <= n; i += 8) {
                std::uint64_t w, m;
                std::memcpy(&w, packed + i, 8);
                std::memcpy(&m, mask + i, 8);
                const std::uint64_t picked = pickedCopies(w, m);
                std::memcpy(out + i, &picked, 8);
            }
            for (; i < n; ++i) out[i] = static_cast<unsigned char>(pickedCopy(packed[i], coin[i]));
        }
    }
};

// The column store of a source of a code kind (Bytes; Bed without covariates, its SNPs then
// read from the .bed: CodedTraining gives them as bed), with coins for draws samples.
inline CodedSamples codedSamples(const GenotypeSource &s, int draws) {
    return CodedSamples{s.kind == GenotypeKind::Bed ? nullptr : s.codes, s.autoCount, s.pairs,
                        s.pairCount, s.n, draws, s.covariates};
}

#endif
