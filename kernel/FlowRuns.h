// The runs of a flow array: one entry per row of neighbours that answer the same runner, with
// the index where the row begins. A walk over any range of the array then makes one call per
// row instead of one per block, and a large model of few classes keeps a handful of entries
// instead of one per block.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class FlowRuns {
public:
    // Asks every block for its runner; a row also ends where the blocks' lanes stop following
    // one another. Called whenever the array is (re)ordered; a failed
    // allocation leaves no runs, and the walks then call each block's calc.
    void build(CBlkTemplate* const* blocks, std::uint32_t count) {
        clear();
        if (!blocks || count == 0) return;
        try {
            BlockRunner last = nullptr;
            for (std::uint32_t i = 0; i < count; ++i) {
                const BlockRunner run = blocks[i]->runner();
                // A row's blocks in lanes are in neighbouring lanes, so its runner can walk them.
                if (i != 0 && run == last && CBlkTemplate::lanesFollow(blocks[i - 1], blocks[i])) continue;
                begin_.push_back(i);
                runner_.push_back(run);
                last = run;
            }
            begin_.shrink_to_fit();
            runner_.shrink_to_fit();
        } catch (...) {
            clear();
            return;
        }
        count_ = count;
    }

    void clear() {
        runner_.clear();
        begin_.clear();
        count_ = 0;
        forgetRows();
    }

    // Rows the array was cut into; 0 without runs.
    std::uint32_t rows() const { return static_cast<std::uint32_t>(begin_.size()); }

    // calc of blocks [begin, end) in order, clamped to count so that ranges that were never
    // ordered cannot lead past the array.
    void walk(CBlkTemplate* const* blocks, std::uint32_t count, std::uint32_t begin, std::uint32_t end) const {
        if (!blocks) return;
        if (end > count) end = count;
        if (begin >= end) return;
        if (count_ != count || begin_.empty()) {
            for (std::uint32_t i = begin; i < end; ++i) blocks[i]->calc();
            return;
        }
        std::size_t r = rowHolding(begin);
        const std::size_t rows = begin_.size();
        for (std::uint32_t i = begin; i < end; ++r) {
            const std::uint32_t stop = r + 1 < rows ? std::min(begin_[r + 1], end) : end;
            const BlockRunner run = runner_[r];
            if (run == &CBlkTemplate::runVirtual) {
                // Blocks without a runner of their own: the virtual call, not a call to a loop
                // that makes it.
                for (; i < stop; ++i) blocks[i]->calc();
            } else {
                run(blocks + i, stop - i);
                i = stop;
            }
        }
    }

private:
    std::vector<BlockRunner> runner_;
    std::vector<std::uint32_t> begin_;
    std::uint32_t count_ = 0;

    // The row holding `begin`: the last that starts at or before it. A stage walks the same few
    // ranges again and again, so the rows of the last few beginnings are kept: the search's
    // branches go the other way at each of them and cost more than the walk of a small model.
    std::size_t rowHolding(std::uint32_t begin) const {
        for (const Found& f : found_)
            if (f.begin == begin) return f.row;
        const std::size_t r =
            static_cast<std::size_t>(std::upper_bound(begin_.begin(), begin_.end(), begin) - begin_.begin()) - 1;
        found_[nextFound_] = {begin, static_cast<std::uint32_t>(r)};
        nextFound_ = (nextFound_ + 1) % kFound;
        return r;
    }
    void forgetRows() {
        for (Found& f : found_) f = {};
        nextFound_ = 0;
    }
    struct Found {
        std::uint32_t begin = kNone, row = 0;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr unsigned kFound = 4;
    // Written by the walks, which an engine makes from one thread at a time.
    mutable Found found_[kFound];
    mutable unsigned nextFound_ = 0;
};
