// Flow ordering: every block gets a level by propagating readiness from the sources through
// the wiring, the blocks are sorted by level, the blocks with memory are ranked for their
// update, and the index ranges of the step's phases are fixed.
#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <vector>

namespace {

bool isStateful(std::int32_t id) { return (id >= 950 && id <= 959) || id == 151; }
bool isSink(std::int32_t id) { return id >= 800 && id <= 809; }

// Stable bubble sort by ascending level: neighbours swap only when the first is strictly
// greater, so blocks of one level keep the order in which they were created.
void stableSortByLevel(CBlkTemplate** blocks, std::uint32_t count) {
    for (std::uint32_t end = count; end > 1; --end)
        for (std::uint32_t i = 0; i + 1 < end; ++i)
            if (blocks[i]->level > blocks[i + 1]->level) std::swap(blocks[i], blocks[i + 1]);
}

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
    delete[] flowBlocks;
    delete[] flowStateful;
    blockRuns.clear();
    statefulRuns.clear();
    flowBlocks = amntBlocks ? new CBlkTemplate*[amntBlocks] : nullptr;
    flowStateful = amntStateful ? new CBlkTemplate*[amntStateful] : nullptr;
    std::uint32_t n = 0, s = 0;
    for (CBlkTemplate* b = blockHead; b; b = b->next) {
        if (n < amntBlocks) flowBlocks[n++] = b;
        if (isStateful(b->ID_LIB) && s < amntStateful) flowStateful[s++] = b;
    }
}

void CSimEngine::assignLevels() {
    // A settled block holds 1.0 in every output, an unsettled one 0.0; inputsReady looks for
    // that marker behind every wired input.
    std::uint32_t settled = 0;
    for (std::uint32_t i = 0; i < amntBlocks; ++i) {
        CBlkTemplate* b = flowBlocks[i];
        const std::int32_t id = b->ID_LIB;
        b->levelPending = 0;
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
        if (fixed) ++settled;
        if (!isSink(id)) b->setAllOutputs(fixed ? 1.0 : 0.0);
    }

    // Each pass raises every unsettled block by one level; blocks that become ready expose
    // their marker only to the next pass, so a block first ready in pass k ends at 3 + k.
    // Blocks of a loop without a solver pair never become ready and keep the last level.
    maxLevel = 0;
    while (settled < amntBlocks) {
        const std::uint32_t before = settled;
        maxLevel = 0;
        for (std::uint32_t i = 0; i < amntBlocks; ++i) {
            CBlkTemplate* b = flowBlocks[i];
            if (b->levelFixed) continue;
            ++b->level;
            if (b->inputsReady()) {
                b->levelPending = 1;
                ++settled;
            }
            if (b->level > maxLevel) maxLevel = b->level;
        }
        if (settled == before) break;
        for (std::uint32_t i = 0; i < amntBlocks; ++i) {
            CBlkTemplate* b = flowBlocks[i];
            if (!b->levelPending) continue;
            b->levelPending = 0;
            b->levelFixed = 1;
            b->setAllOutputs(1.0);
        }
    }

    std::vector<std::uint32_t> width(maxLevel + 1, 0);
    for (std::uint32_t i = 0; i < amntBlocks; ++i)
        if (flowBlocks[i]->level <= maxLevel) ++width[flowBlocks[i]->level];
    maxLevelWidth = 0;
    for (std::uint32_t level = 1; level <= maxLevel; ++level)
        if (width[level] > maxLevelWidth) maxLevelWidth = width[level];
}

void CSimEngine::sortByLevel() { stableSortByLevel(flowBlocks, amntBlocks); }

void CSimEngine::orderFlow() {
    buildBlockArrays();
    assignLevels();
    sortByLevel();

    // The stored level of a block with memory becomes its update rank; flowBlocks keeps the
    // flow order found above.
    for (std::uint32_t i = 0; i < amntStateful; ++i) flowStateful[i]->level = updateRank(flowStateful[i]->ID_LIB);
    stableSortByLevel(flowStateful, amntStateful);

    sinkBegin = amntBlocks - amntSinks;
    algebraicBegin = amntStepSources + amntTimeSources;
    integratorEnd = amntStateful - amntSampleHold;
    integratorBegin = integratorEnd - amntIntegrators;
    buildRuns();
}

void CSimEngine::buildRuns() {
    blockRuns.build(flowBlocks, amntBlocks);
    statefulRuns.build(flowStateful, amntStateful);
}
