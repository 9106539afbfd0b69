// Tables sorted by address, as the build makes and reads them: a sort that takes the ascending
// runs a table comes in, and lookups that start where the lookup before ended. The build looks
// up the blocks' addresses in tables sorted by address while it walks the blocks in flow order,
// and blocks made one after the other lie one after the other in memory: consecutive lookups
// then land close together, and a search that gallops from the last answer reads a few entries
// next to it where a binary search over a large table would read one far away at every halving.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

// Sorts [first, last) by comp, stably, merging its ascending runs: r runs take about n log2(r)
// comparisons. A table of the blocks' addresses in the order they were made comes in as many
// runs as the arena has chunks whose addresses fall (a chunk the heap maps lies below the one
// before it), a few on a large model, where a general sort would compare n log2(n) times. A
// table of many runs gets the general sort.
template <class It, class Comp>
void sortRuns(It first, It last, Comp comp) {
    constexpr std::size_t kMostRuns = 64;
    std::vector<It> bounds{first};
    for (It at = first; at != last && bounds.size() <= kMostRuns;)
        bounds.push_back(at = std::is_sorted_until(at, last, comp));
    if (bounds.back() != last) {
        std::stable_sort(first, last, comp);
        return;
    }
    // Neighbouring runs pairwise, until one is left.
    while (bounds.size() > 2) {
        std::vector<It> merged{bounds.front()};
        std::size_t k = 0;
        for (; k + 2 < bounds.size(); k += 2) {
            std::inplace_merge(bounds[k], bounds[k + 1], bounds[k + 2], comp);
            merged.push_back(bounds[k + 2]);
        }
        if (k + 1 < bounds.size()) merged.push_back(bounds[k + 1]);
        bounds.swap(merged);
    }
}

// The first element of [first, last) for which pred is false, as std::partition_point (pred true
// before it and false from it on), found from `hint`, any position in [first, last]: the search
// widens from there by doubling steps, then halves within the last step. A lookup d elements
// from its hint takes about 2 log2(d) comparisons.
template <class It, class Pred>
It partitionPointFrom(It first, It last, It hint, Pred pred) {
    using Distance = typename std::iterator_traits<It>::difference_type;
    if (hint != last && pred(*hint)) {
        // The answer lies after hint.
        It lo = std::next(hint);
        for (Distance step = 1;; step *= 2) {
            const Distance left = std::distance(lo, last);
            if (left <= step) return std::partition_point(lo, last, pred);
            const It probe = std::next(lo, step);
            if (!pred(*probe)) return std::partition_point(lo, probe, pred);
            lo = std::next(probe);
        }
    }
    // The answer lies at hint or before it.
    It hi = hint;
    for (Distance step = 1;; step *= 2) {
        if (std::distance(first, hi) <= step) return std::partition_point(first, hi, pred);
        const It probe = std::prev(hi, step);
        if (pred(*probe)) return std::partition_point(std::next(probe), hi, pred);
        hi = probe;
    }
}
