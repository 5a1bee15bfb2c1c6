// Our sort with index leaves exactly the permutation the host's sort leaves, on inputs full
// of ties, on sub-ranges, and on keys that are small integer ranks of the values.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "embedded_r.h"
#include "frame/host.h"
#include "frame/sort.h"

TEST(SortWithIndex, LeavesTheHostsPermutationAmongTies) {
    std::mt19937 gen(20261222);
    for (int n : {0, 1, 2, 3, 5, 11, 12, 13, 40, 97, 300, 2000}) {
        for (int distinct : {1, 2, 3, 4, 7, 50, 1000000}) {
            for (int repeat = 0; repeat < 20; ++repeat) {
                std::uniform_int_distribution<int> pick(0, distinct - 1);
                const int offset = repeat % 3;   // sort a range that does not start at 1
                std::vector<double> host(n + offset + 2, -1.0);
                for (int p = 0; p < n; ++p) host[offset + p] = 0.5 * pick(gen) - 3.0;
                std::vector<double> ours = host;
                std::vector<unsigned char> ranks(host.size());
                for (std::size_t p = 0; p < host.size(); ++p)
                    ranks[p] = static_cast<unsigned char>(distinct <= 200 ? (host[p] + 3.0) * 2 + 1 : 0);
                std::vector<int> hostIndex(host.size()), ourIndex(host.size()), rankIndex(host.size());
                for (std::size_t p = 0; p < host.size(); ++p)
                    hostIndex[p] = ourIndex[p] = rankIndex[p] = static_cast<int>(p) + 1;
                if (n > 0) {
                    hostSortWithIndex(host.data(), hostIndex.data(), offset + 1, offset + n);
                    sortWithIndex(ours.data(), ourIndex.data(), offset + 1, offset + n);
                    if (distinct <= 200) {
                        sortWithIndex(ranks.data(), rankIndex.data(), offset + 1, offset + n);
                    }
                }
                ASSERT_EQ(ours, host) << "n " << n << " distinct " << distinct;
                ASSERT_EQ(ourIndex, hostIndex) << "n " << n << " distinct " << distinct;
                if (distinct <= 200) {
                    ASSERT_EQ(rankIndex, hostIndex) << "ranks, n " << n;
                }
            }
        }
    }
}
