// The runs of a flow array: for each index the runner of its block and the index where the row
// of neighbours sharing that runner ends. A walk over any range of the array then makes one
// call per row instead of one per block.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class FlowRuns {
public:
    // Asks every block for its runner. Called whenever the array is (re)ordered; a failed
    // allocation leaves no runs, and the walks then call each block's calc.
    void build(CBlkTemplate* const* blocks, std::uint32_t count) {
        clear();
        if (!blocks || count == 0) return;
        try {
            runner_.resize(count);
            end_.resize(count);
        } catch (...) {
            clear();
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i) runner_[i] = blocks[i]->runner();
        for (std::uint32_t i = count; i-- > 0;)
            end_[i] = i + 1 < count && runner_[i + 1] == runner_[i] ? end_[i + 1] : i + 1;
    }

    void clear() {
        runner_.clear();
        end_.clear();
    }

    // calc of blocks [begin, end) in order, clamped to count so that ranges that were never
    // ordered cannot lead past the array.
    void walk(CBlkTemplate* const* blocks, std::uint32_t count, std::uint32_t begin, std::uint32_t end) const {
        if (!blocks) return;
        if (end > count) end = count;
        if (end_.size() != count) {
            for (std::uint32_t i = begin; i < end; ++i) blocks[i]->calc();
            return;
        }
        for (std::uint32_t i = begin; i < end;) {
            const std::uint32_t stop = std::min(end_[i], end);
            const BlockRunner run = runner_[i];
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
    std::vector<std::uint32_t> end_;
};
