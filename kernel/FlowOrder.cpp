// Flow ordering: every block gets a level by propagating readiness from the sources through
// the wiring, the blocks are sorted by level, the blocks with memory are ranked for their
// update, and the index ranges of the step's phases are fixed.
#include "kernel/Gallop.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

bool isStateful(std::int32_t id) { return (id >= 950 && id <= 959) || id == 151; }
bool isSink(std::int32_t id) { return id >= 800 && id <= 809; }

// Stable counting sort by ascending level: blocks of one level keep the order in which they
// were created. Levels are at most amntBlocks + 3 after assignLevels; an array whose levels run
// far beyond its length (set by hand) is sorted by comparison instead, with the same order.
// `levelOf` gives each block's level once, in order: the sort reads its own copy of them, and a
// large model's blocks once rather than at every step of the sort.
template <class LevelOf>
void stableSortByLevel(CBlkTemplate** blocks, std::uint32_t count, LevelOf levelOf) {
    if (count < 2) {
        if (count == 1) levelOf(blocks[0]);
        return;
    }
    std::vector<std::uint32_t> levels(count);
    std::uint32_t top = 0;
    for (std::uint32_t i = 0; i < count; ++i) top = std::max(top, levels[i] = levelOf(blocks[i]));
    std::vector<CBlkTemplate*> sorted(count);
    if (top > 4u * count + 16u) {
        std::vector<std::uint32_t> order(count);
        for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return levels[a] < levels[b]; });
        for (std::uint32_t i = 0; i < count; ++i) sorted[i] = blocks[order[i]];
    } else {
        std::vector<std::uint32_t> start(std::size_t{top} + 2, 0);
        for (std::uint32_t i = 0; i < count; ++i) ++start[levels[i] + 1];
        for (std::uint32_t level = 1; level <= top + 1; ++level) start[level] += start[level - 1];
        for (std::uint32_t i = 0; i < count; ++i) sorted[start[levels[i]]++] = blocks[i];
    }
    std::copy(sorted.begin(), sorted.end(), blocks);
}

// For every block of `blocks`, the unsettled blocks that read one of its outputs, as one
// array of rows (consumer rows of block i are first[i] .. first[i + 1]). Only unsettled
// producers get rows: a settled block's outputs never change while the levels are found.
struct Consumers {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> of;

    Consumers(CBlkTemplate* const* blocks, std::uint32_t count) : first(std::size_t{count} + 1, 0) {
        // The outputs of the unsettled blocks by address, to find the block behind an input.
        struct Range {
            std::uintptr_t begin;
            std::uint32_t block;
        };
        std::vector<Range> ranges;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!blocks[i]->levelFixed && blocks[i]->heldOut() != 0)
                ranges.push_back({reinterpret_cast<std::uintptr_t>(blocks[i]->outputs), i});
        sortRuns(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        // The inputs are looked up block by block in flow order: each lookup starts from where
        // the one before ended.
        auto hint = ranges.begin();
        const auto producerOf = [&](const double* source) -> std::int64_t {
            const auto at = reinterpret_cast<std::uintptr_t>(source);
            auto it = partitionPointFrom(ranges.begin(), ranges.end(), hint,
                                         [at](const Range& r) { return r.begin <= at; });
            hint = it;
            if (it == ranges.begin()) return -1;
            --it;
            const CBlkTemplate* b = blocks[it->block];
            return at < it->begin + std::uintptr_t{b->heldOut()} * sizeof(double) ? std::int64_t{it->block} : -1;
        };
        // Every input of an unsettled block behind which an unsettled block's output lies.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // (producer, consumer)
        for (std::uint32_t c = 0; c < count; ++c) {
            const CBlkTemplate* b = blocks[c];
            if (b->levelFixed) continue;
            for (unsigned k = 0; k < b->heldInp(); ++k) {
                const std::int64_t p = producerOf(b->inputs[k]);
                if (p >= 0) edges.push_back({static_cast<std::uint32_t>(p), c});
            }
        }
        for (const auto& e : edges) ++first[e.first + 1];
        for (std::uint32_t i = 0; i < count; ++i) first[i + 1] += first[i];
        of.resize(edges.size());
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (const auto& e : edges) of[fill[e.first]++] = e.second;
    }
};

// Update rank of a block with memory: registers first, then delays, then integrators, and
// the sample-and-hold blocks last (they are never in an update phase).
std::uint32_t updateRank(std::int32_t id) {
    switch (id) {
    case 950:
    case 955: return 1;
    case 952:
    case 958: return 2;
    case 151: return 4;
    default: return 3;
    }
}

}  // namespace

void CSimEngine::buildBlockArrays() {
    // The blocks in the order they were made: those of a flow built before, then the new ones.
    std::vector<CBlkTemplate*> blocks = flowBlocksMade ? blocksInCreationOrder() : std::move(madeBlocks);
    // The maps' places name the flow that goes.
    elementMap.unlocate();
    rlcMap.unlocate();
    delete[] flowBlocks;
    delete[] flowStateful;
    blockRuns.clear();
    statefulRuns.clear();
    earlyUpdates.clear();
    flowBlocks = amntBlocks ? new CBlkTemplate*[amntBlocks] : nullptr;
    flowStateful = amntStateful ? new CBlkTemplate*[amntStateful] : nullptr;
    std::uint32_t n = 0, s = 0;
    for (CBlkTemplate* b : blocks) {
        if (n < amntBlocks) flowBlocks[n++] = b;
        if (isStateful(b->ID_LIB) && s < amntStateful) flowStateful[s++] = b;
    }
    flowBlocksMade = n;
    std::vector<CBlkTemplate*>().swap(madeBlocks);
}

std::vector<CBlkTemplate*> CSimEngine::blocksInCreationOrder() const {
    std::vector<CBlkTemplate*> blocks(flowBlocks, flowBlocks + (flowBlocks ? flowBlocksMade : 0));
    std::sort(blocks.begin(), blocks.end(), [](const CBlkTemplate* a, const CBlkTemplate* b) { return a->idBlk < b->idBlk; });
    blocks.insert(blocks.end(), madeBlocks.begin(), madeBlocks.end());
    return blocks;
}

void CSimEngine::assignLevels() {
    // A settled block holds 1.0 in every output, an unsettled one 0.0; inputsReady looks for
    // that marker behind every wired input.
    std::uint32_t settled = 0;
    // Blocks settled by their kind at levels 1 to 3, for the widths; the unsettled ones.
    std::uint32_t fixedAt[4] = {};
    std::vector<std::uint32_t> candidates, ready;
    for (std::uint32_t i = 0; i < amntBlocks; ++i) {
        CBlkTemplate* b = flowBlocks[i];
        const std::int32_t id = b->ID_LIB;
        std::uint32_t level = 3;
        bool fixed = false;
        if ((id >= 700 && id <= 702) || id == 706 || (id >= 710 && id <= 713) || id == 750 || id == 950 ||
            id == 952 || (id == 150 && b->amntInp == 0)) {
            level = 1;
            fixed = true;
        } else if ((id >= 703 && id <= 705) || (id >= 707 && id <= 709)) {
            level = 2;
            fixed = true;
        } else if (id == 951) {
            fixed = true;
        } else if (isSink(id)) {
            level = amntBlocks + 3;
            fixed = true;
        }
        b->level = level;
        b->levelFixed = fixed ? 1 : 0;
        if (fixed) {
            ++settled;
            if (level <= 3) ++fixedAt[level];
        } else {
            candidates.push_back(i);
        }
        if (!isSink(id)) b->setAllOutputs(fixed ? 1.0 : 0.0);
    }

    // Each pass raises every unsettled block by one level; blocks that become ready expose
    // their marker only to the next pass, so a block first ready in pass k ends at 3 + k.
    // Blocks of a loop without a solver pair never become ready and keep the last level.
    // A block's readiness depends only on the values behind its inputs, which change only when
    // their block settles; so after the first pass, which tests every unsettled block, a pass
    // tests only the readers of the blocks the pass before settled. The levels are those of
    // testing every unsettled block in every pass, found in O(blocks + wires).
    maxLevel = 0;
    maxLevelWidth = 0;
    if (settled == amntBlocks) return;
    std::uint32_t pass = 0;
    std::vector<std::uint32_t> settledIn;  // [k - 1]: the blocks pass k settled
    // The readers are needed only for a pass after the first: where the first settles every
    // block left, as in a model whose algebraic blocks all read sources and states, the levels
    // do without them. They are found before the first pass's blocks are marked, when every
    // block they are found for is still unsettled.
    std::optional<Consumers> consumers;
    std::vector<std::uint32_t> testedIn;
    while (settled < amntBlocks) {
        ++pass;
        ready.clear();
        for (const std::uint32_t i : candidates)
            if (flowBlocks[i]->inputsReady()) ready.push_back(i);
        if (ready.empty()) break;
        if (!consumers && settled + ready.size() < amntBlocks) {
            consumers.emplace(flowBlocks, amntBlocks);
            testedIn.assign(amntBlocks, 0);
        }
        settled += static_cast<std::uint32_t>(ready.size());
        settledIn.push_back(static_cast<std::uint32_t>(ready.size()));
        for (const std::uint32_t i : ready) {
            CBlkTemplate* b = flowBlocks[i];
            b->levelFixed = 1;
            b->level = 3 + pass;
            b->setAllOutputs(1.0);
        }
        candidates.clear();
        if (settled == amntBlocks) break;
        for (const std::uint32_t i : ready)
            for (std::uint32_t r = consumers->first[i]; r < consumers->first[i + 1]; ++r) {
                const std::uint32_t c = consumers->of[r];
                if (flowBlocks[c]->levelFixed || testedIn[c] == pass) continue;
                testedIn[c] = pass;
                candidates.push_back(c);
            }
    }
    const std::uint32_t left = amntBlocks - settled;
    if (left != 0)
        for (std::uint32_t i = 0; i < amntBlocks; ++i)
            if (!flowBlocks[i]->levelFixed) flowBlocks[i]->level = 3 + pass;
    maxLevel = 3 + pass;

    // The widths of the levels up to maxLevel, from the counts above (a sink's level lies
    // beyond it: there are fewer passes than blocks that are not sinks).
    const auto width = [&](std::uint32_t level) -> std::uint32_t {
        if (level <= 3) return fixedAt[level];
        const std::uint32_t k = level - 3;
        return (k <= settledIn.size() ? settledIn[k - 1] : 0) + (k == pass ? left : 0);
    };
    for (std::uint32_t level = 1; level <= maxLevel; ++level) maxLevelWidth = std::max(maxLevelWidth, width(level));
}

void CSimEngine::sortByLevel() {
    stableSortByLevel(flowBlocks, amntBlocks, [](const CBlkTemplate* b) { return b->level; });
}

void CSimEngine::orderFlow() {
    buildBlockArrays();
    assignLevels();
    sortByLevel();

    // The stored level of a block with memory becomes its update rank; flowBlocks keeps the
    // flow order found above.
    stableSortByLevel(flowStateful, amntStateful, [](CBlkTemplate* b) { return b->level = updateRank(b->ID_LIB); });

    sinkBegin = amntBlocks - amntSinks;
    algebraicBegin = amntStepSources + amntTimeSources;
    integratorEnd = amntStateful - amntSampleHold;
    integratorBegin = integratorEnd - amntIntegrators;
    assignLanes();
    // The lanes made ready for the build are taken: a block made from here on keeps its own.
    context.integratorLanesTaken = context.integratorLanes;
    context.summatorLanesMaking = nullptr;
    // Once the lanes hold everything the blocks kept in the lane arena, it goes.
    if (context.laneArenaHeld == 0) laneArena.release();
    buildRuns();
    // The maps keep their blocks by place from here on.
    elementMap.locate(flowBlocks, flowBlocksMade);
    rlcMap.locate(flowBlocks, flowBlocksMade);
}

void CSimEngine::buildRuns() {
    blockRuns.build(flowBlocks, amntBlocks);
    statefulRuns.build(flowStateful, amntStateful);
    earlyUpdates.build(*this);
}
