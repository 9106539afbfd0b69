// Lookups in a sorted table that start where the lookup before ended. The build looks up the
// blocks' addresses in tables sorted by address while it walks the blocks in flow order, and
// blocks made one after the other lie one after the other in memory: consecutive lookups then
// land close together, and a search that gallops from the last answer reads a few entries next
// to it where a binary search over a large table would read one far away at every halving.
#pragma once

#include <algorithm>
#include <iterator>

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
