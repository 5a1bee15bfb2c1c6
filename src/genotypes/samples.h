// The samples classification's trees read: a genotype source (doubles or genotype codes) with
// the X-linked members chosen anew for every tree (not exported).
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

// A set of samples as the trees read it: a genotype source (where its genotypes lie) and the
// state of one tree, the X-linked members chosen anew for every tree by one coin per sample
// (assemble; coins, when given, records them). setUp takes the per-call buffers; view() is
// what the trees read.
// DoubleSamples: a Doubles source, its autosomal values read in place (autoCount x n), the
// chosen members assembled from its pairs (two rows per X-linked SNP, one column per sample)
// into xs. The .C() call hands its matrices writable and its training rewrites autosomal
// values in place (the synthetic samples, a permuted variable), restoring them before it
// returns: autos() is the source's values as the trees read and write them.
struct DoubleSamples {
    GenotypeSource source;
    double *xs = nullptr;
    Generator rng = {};   // the coins'

    double *autos() const { return const_cast<double *>(source.autos); }
    void setUp() { xs = hostTransient<double>(cellCount(source.pairCount, source.n > 0 ? source.n : 1)); }
    PairedValues view() const { return {autos(), source.autoCount, xs, source.pairCount}; }
    void assemble(unsigned char *coins = nullptr) const {
        assembleSamples(rng, nullptr, source.pairValues, 0, 2 * source.pairCount, source.n, xs,
                        coins);
    }
};

// CodedSamples: the column store, a source of a code kind (Bytes; Bed without covariates, its
// autosomal SNPs then read from source.packed, and codes not read). Genotype codes 0..2, n per
// autosomal SNP, read in place, and the covariates' values beside them, read in place; the
// X-linked SNPs packed a byte per sample, unpacked by the coins into columns of draws
// entries. Coins are drawn for draws samples (n or more: synthetic samples draw theirs too).
// The tables column and value are what the trees read per variable (the training swaps or
// copies entries of them: a permuted variable, the synthetic samples).
struct CodedSamples {
    GenotypeSource source;
    int draws = 0;
    const unsigned char **column = nullptr;   // per variable: codes (nullptr: a covariate)
    const double **value = nullptr;           // per variable: a covariate's values, or nullptr
    unsigned char *xCodes = nullptr, *coinBuffer = nullptr;   // coins, then coin masks
    // with shadows (frame/shadows.h): the shadows' order of the samples, set before setUp and
    // drawn before the first tree; variables varCount.. are the shadows, their entries their
    // columns'
    int *shadowOrder = nullptr;
    Generator rng = {};   // the coins'

    const BedColumns *bed() const {
        return source.kind == GenotypeKind::Bed ? source.packed : nullptr;
    }
    void setUp() {
        const int autoCount = source.autoCount, pairCount = source.pairCount, n = source.n;
        const int varCount = autoCount + pairCount;
        const int slots = (shadowOrder ? 2 : 1) * (varCount > 0 ? varCount : 1);
        column = hostTransient<const unsigned char *>(slots);
        value = hostTransient<const double *>(slots);
        const Covariates &covariates = source.covariates;
        for (int v = 0, snp = 0, c = 0; v < autoCount; ++v) {
            if (c < covariates.count && covariates.at[c] == v) {
                value[v] = covariates.values + static_cast<std::size_t>(c++) * n;
                continue;
            }
            column[v] = bed() ? nullptr : source.codes + static_cast<std::size_t>(snp++) * n;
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
        return {column, value, shadowOrder, source.autoCount + source.pairCount, bed()};
    }
    bool isCovariate(int v) const { return value[v] != nullptr; }
    void assemble(unsigned char *coins = nullptr) const {
        // the sizes in locals: the byte stores below may alias any member as far as the
        // compiler knows, which would reload them at every step
        const int n = source.n, draws = this->draws, pairCount = source.pairCount;
        const unsigned char *const pairs = source.pairs;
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

// The values of a source read with each sample's coin: value(m, i) of variable m of sample i,
// an X-linked SNP taking the copy coin[i] picks (the trees' reading of a set of samples).
template <class Values> struct CoinValues {
    Values values;
    const unsigned char *coin;
    double operator()(int m, int i) const { return values(m, i, coin[i]); }
};

// A set of samples the trees only read (a training call's test set, of either family's kind
// K: Doubles for the .C() path, Bytes for the column store): read in place through the
// source's reader, with a coin per sample drawn anew for every tree (assemble: one draw per
// sample, in order, as the training samples draw theirs). Nothing is assembled: the reader
// picks a copy of an X-linked pair where it reads it.
template <GenotypeKind K> struct TestSamples {
    GenotypeSource source;
    unsigned char *coins = nullptr;
    Generator rng = {};   // the coins'

    void setUp() { coins = hostTransient<unsigned char>(source.n > 0 ? source.n : 1); }
    // on the calling thread, after setUp (the reader's tables come from the host)
    CoinValues<SourceValues<K>> view() const { return {sourceValues<K>(source), coins}; }
    void assemble() const {
        for (int i = 0; i < source.n; ++i) coins[i] = static_cast<unsigned char>(drawCoin(rng));
    }
};

#endif
