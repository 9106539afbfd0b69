// The lookup from a hint finds what std::partition_point finds, whatever the hint; the sort by
// runs gives what std::stable_sort gives, however many runs the table comes in.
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

TEST(Gallop, SortsByRunsAsTheStableSortDoes) {
    // Keys with repeats, each tagged with its place, so that the order of equal keys shows.
    struct Item {
        int key;
        int place;
        bool operator==(const Item&) const = default;
    };
    const auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
    std::mt19937 random(11);
    // Tables of `runs` ascending runs, from none to more than the sort merges; the last case
    // descends all the way, a run per element.
    for (const int runs : {0, 1, 2, 3, 5, 8, 64, 65, 300}) {
        for (const int length : {1, 4, 33}) {
            std::vector<Item> items;
            for (int r = 0; r < runs; ++r) {
                std::vector<int> keys(static_cast<std::size_t>(length));
                for (int& k : keys) k = static_cast<int>(random() % 40);
                std::sort(keys.begin(), keys.end());
                for (const int k : keys) items.push_back({k, static_cast<int>(items.size())});
            }
            std::vector<Item> expected = items;
            std::stable_sort(expected.begin(), expected.end(), byKey);
            sortRuns(items.begin(), items.end(), byKey);
            EXPECT_EQ(items, expected) << runs << " runs of " << length;
        }
    }
    std::vector<Item> falling;
    for (int k = 100; k > 0; --k) falling.push_back({k / 2, 100 - k});
    std::vector<Item> expected = falling;
    std::stable_sort(expected.begin(), expected.end(), byKey);
    sortRuns(falling.begin(), falling.end(), byKey);
    EXPECT_EQ(falling, expected);
}
