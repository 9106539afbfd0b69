// The lookup from a hint finds what std::partition_point finds, whatever the hint.
#include "kernel/Gallop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

TEST(Gallop, FindsThePartitionPointFromEveryHint) {
    std::mt19937 random(7);
    for (const int size : {0, 1, 2, 3, 7, 64, 1000}) {
        std::vector<int> values(static_cast<std::size_t>(size));
        for (int& v : values) v = static_cast<int>(random() % 50);  // repeats, to test equal runs
        std::sort(values.begin(), values.end());
        for (int key = -1; key <= 51; ++key) {
            const auto below = [key](int v) { return v < key; };
            const auto expected = std::partition_point(values.begin(), values.end(), below);
            for (auto hint = values.begin();; ++hint) {
                ASSERT_EQ(partitionPointFrom(values.begin(), values.end(), hint, below), expected)
                    << "size " << size << " key " << key << " hint " << (hint - values.begin());
                if (hint == values.end()) break;
            }
        }
    }
}
