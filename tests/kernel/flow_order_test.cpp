#include "message_log.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The idBlk each flowBlocks (or flowStateful) position holds, as the client numbered them.
std::vector<std::int32_t> order(CBlkTemplate** blocks, std::uint32_t n) {
    std::vector<std::int32_t> ids;
    for (std::uint32_t i = 0; i < n; ++i) ids.push_back(blocks[i]->idBlk);
    return ids;
}

std::vector<std::uint32_t> levels(const CSimEngine& e) {
    std::vector<std::uint32_t> l;
    for (std::uint32_t i = 0; i < e.amntBlocks; ++i) l.push_back(e.flowBlocks[i]->level);
    return l;
}

struct Ranges {
    std::uint32_t algebraicBegin, sinkBegin, integratorBegin, integratorEnd, maxLevel, maxLevelWidth;
    bool operator==(const Ranges&) const = default;
};

Ranges rangesOf(const CSimEngine& e) {
    return {e.algebraicBegin, e.sinkBegin, e.integratorBegin, e.integratorEnd, e.maxLevel, e.maxLevelWidth};
}

void wire(CSimEngine& e, int from, int to, int indexInp = 1) { e.createWire(from, 1, static_cast<std::int16_t>(indexInp), to); }

}  // namespace

// A constant is settled at level 1 and the oscilloscope at amntBlocks + 3 = 5; no pass runs.
TEST(FlowOrder, SourceIntoSinkNeedsNoPass) {
    CSimEngine engine;
    engine.createBlock(700, 0, 1, 1);  // 1
    engine.createBlock(805, 1, 0, 0);  // 2
    wire(engine, 1, 2);
    engine.buildModel(0);
    EXPECT_EQ(order(engine.flowBlocks, 2), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(levels(engine), (std::vector<std::uint32_t>{1, 5}));
    //                     alg snk ib ie max width
    EXPECT_EQ(rangesOf(engine), (Ranges{1, 1, 0, 0, 0, 0}));
}

// 708 -> 100 -> 100 -> 805: the first gain is ready in pass 1 (level 4), the second in pass 2
// (level 5). Histogram over levels 1..5: one block at 2, 4 and 5; the sink (level 7) is not
// counted.
TEST(FlowOrder, TimeSourceThroughTwoGains) {
    CSimEngine engine;
    engine.createBlock(805, 1, 0, 0);  // 1, created first: the sort still puts it last
    engine.createBlock(100, 1, 1, 1);  // 2
    engine.createBlock(100, 1, 1, 1);  // 3
    engine.createBlock(708, 0, 1, 3);  // 4
    wire(engine, 4, 3);
    wire(engine, 3, 2);
    wire(engine, 2, 1);
    engine.buildModel(0);
    EXPECT_EQ(order(engine.flowBlocks, 4), (std::vector<std::int32_t>{4, 3, 2, 1}));
    EXPECT_EQ(levels(engine), (std::vector<std::uint32_t>{2, 4, 5, 7}));
    EXPECT_EQ(rangesOf(engine), (Ranges{1, 3, 0, 0, 5, 1}));
}

// Neither gain of a loop ever becomes ready: one pass without progress leaves both at level 4,
// in creation order, after the blocks that did settle.
TEST(FlowOrder, LoopWithoutSolverPairStaysAtTheLastPassInCreationOrder) {
    CSimEngine engine;
    engine.createBlock(100, 1, 1, 1);  // 1
    engine.createBlock(100, 1, 1, 1);  // 2
    wire(engine, 1, 2);
    wire(engine, 2, 1);
    MessageLog messages;
    engine.buildModel(0);
    EXPECT_EQ(order(engine.flowBlocks, 2), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(levels(engine), (std::vector<std::uint32_t>{4, 4}));
    EXPECT_EQ(rangesOf(engine), (Ranges{0, 2, 0, 0, 4, 2}));
    EXPECT_TRUE(messages.boxes.empty());
}

// The plain integrator is settled from the start, so a gain it feeds is ready in pass 1. A
// strobed register waits for its strobe only; a resettable integrator whose reset and limit
// inputs are unwired never becomes ready and ends after everything that settled.
TEST(FlowOrder, BlocksWithMemoryWaitForTheInputsTheirTestNames) {
    CSimEngine engine;
    engine.createBlock(956, 3, 1, 2);  // 1: never ready
    engine.createBlock(951, 1, 1, 1);  // 2: settled, level 3
    engine.createBlock(100, 1, 1, 1);  // 3: fed by 2, level 4
    engine.createBlock(955, 2, 1, 1);  // 4: strobe from 3, level 5; data from 1 not tested
    engine.createBlock(100, 1, 1, 1);  // 5: fed by 4, level 6
    wire(engine, 2, 3);
    wire(engine, 3, 4, 1);
    wire(engine, 1, 4, 2);
    wire(engine, 4, 5);
    engine.buildModel(0);
    // Passes: 1 settles 3; 2 settles 4; 3 settles 5; 4 settles nothing, leaving 956 at level 7.
    EXPECT_EQ(order(engine.flowBlocks, 5), (std::vector<std::int32_t>{2, 3, 4, 5, 1}));
    EXPECT_EQ(engine.maxLevel, 7u);
    EXPECT_EQ(engine.flowBlocks[1]->level, 4u);
    EXPECT_EQ(engine.flowBlocks[3]->level, 6u);
    // Level widths 1..7: 951 at 3, gains at 4 and 6, 955 at 5 (its flow level before the
    // update rank replaced it), 956 at 7.
    EXPECT_EQ(engine.maxLevelWidth, 1u);
}

TEST(FlowOrder, PulseTrainIsAStepSourceOnlyWithoutInputs) {
    {
        CSimEngine engine;
        engine.createBlock(100, 1, 1, 1);  // 1
        engine.createBlock(150, 0, 1, 2);  // 2
        wire(engine, 2, 1);
        engine.buildModel(0);
        EXPECT_EQ(order(engine.flowBlocks, 2), (std::vector<std::int32_t>{2, 1}));
        EXPECT_EQ(levels(engine), (std::vector<std::uint32_t>{1, 4}));
        EXPECT_EQ(engine.amntStepSources, 1u);
        EXPECT_EQ(engine.algebraicBegin, 1u);
    }
    {
        CSimEngine engine;
        engine.createBlock(150, 1, 1, 2);  // 1: driven by the sine
        engine.createBlock(708, 0, 1, 3);  // 2
        wire(engine, 2, 1);
        engine.buildModel(0);
        EXPECT_EQ(order(engine.flowBlocks, 2), (std::vector<std::int32_t>{2, 1}));
        EXPECT_EQ(levels(engine), (std::vector<std::uint32_t>{2, 4}));
        EXPECT_EQ(engine.amntStepSources, 0u);
        EXPECT_EQ(engine.algebraicBegin, 1u);
    }
}

// Step sources keep creation order within level 1, then the time sources, then the algebraic
// blocks, then the sinks; blocks with memory are ranked registers, delays, integrators,
// sample-and-hold, each group in creation order.
TEST(FlowOrder, SortIsStableAndStatefulBlocksTakeTheirUpdateRanks) {
    CSimEngine engine;
    const int ids[] = {951, 952, 150, 700, 151, 958, 805, 955, 703, 957, 950, 956, 100};
    for (int id : ids) engine.createBlock(id, id == 150 ? 0 : 3, 1, 2);
    engine.buildModel(0);
    // idBlk by position: 952(2), 700(4), 950(11) at level 1 and 150 without inputs (3) too.
    EXPECT_EQ(order(engine.flowBlocks, 4), (std::vector<std::int32_t>{2, 3, 4, 11}));
    EXPECT_EQ(engine.flowBlocks[4]->idBlk, 9);    // 703, level 2
    EXPECT_EQ(engine.flowBlocks[5]->idBlk, 1);    // 951, level 3
    EXPECT_EQ(engine.flowBlocks[12]->idBlk, 7);   // 805 last
    EXPECT_EQ(order(engine.flowStateful, engine.amntStateful),
              (std::vector<std::int32_t>{8, 11, 2, 6, 1, 10, 12, 5}));  // 955 950 | 952 958 | 951 957 956 | 151
    EXPECT_EQ(engine.amntStateful, 8u);
    EXPECT_EQ(engine.amntStepSources, 4u);
    EXPECT_EQ(engine.amntTimeSources, 1u);
    EXPECT_EQ(engine.algebraicBegin, 5u);
    EXPECT_EQ(engine.sinkBegin, 12u);
    EXPECT_EQ(engine.integratorEnd, 7u);    // 8 stateful - 1 sample-and-hold
    EXPECT_EQ(engine.integratorBegin, 4u);  // 7 - 3 integrators
    EXPECT_EQ(engine.flowStateful[0]->level, 1u);
    EXPECT_EQ(engine.flowStateful[3]->level, 2u);
    EXPECT_EQ(engine.flowStateful[4]->level, 3u);
    EXPECT_EQ(engine.flowStateful[7]->level, 4u);
}
