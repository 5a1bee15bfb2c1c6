// The one transpose of the library: a column-major rows x cols matrix into its row-major copy
// (not exported).
#ifndef QUORVEL_GENOTYPES_TRANSPOSE_H
#define QUORVEL_GENOTYPES_TRANSPOSE_H

#include <cstddef>

// out[j + cols * i] = convert(in[i + rows * j], j), in square tiles so that both sides are read
// and written a cache line at a time. convert(value, column) gives the element out takes.
template <class In, class Out, class Convert>
void transposeTiles(const In *in, Out *out, std::size_t rows, std::size_t cols, Convert convert) {
    constexpr std::size_t kTile = 64;
    for (std::size_t i0 = 0; i0 < rows; i0 += kTile) {
        const std::size_t i1 = i0 + kTile < rows ? i0 + kTile : rows;
        for (std::size_t j0 = 0; j0 < cols; j0 += kTile) {
            const std::size_t j1 = j0 + kTile < cols ? j0 + kTile : cols;
            for (std::size_t i = i0; i < i1; ++i)
                for (std::size_t j = j0; j < j1; ++j)
                    out[j + cols * i] = convert(in[i + rows * j], j);
        }
    }
}

#endif
