/*
 * Calls makeBlock directly on fresh engines, with no recording and no build, and checks what each
 * call leaves behind. A known id must yield a block, raise the matching engine counters and add
 * the block to the engine's list. An unknown id must yield null and one message box, with the
 * counters and the list untouched. The engine's counters are copied into one comparable struct, so
 * a single comparison covers the expected increases and any stray one.
 */
#include "message_log.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Rows of the table below fill this by position, so field order is part of the test data. The
// defaulted comparison checks every field.
struct Counters {
    std::uint32_t blocks, stateful, sinks, stepSources, timeSources;
    std::uint32_t unknowns, constraints, integrators, sampleHold, abcdInputs, abcdOutputs, abcdChannels;
    bool operator==(const Counters&) const = default;
};

// The order must follow the fields of Counters: all are the same integer type, so two swapped
// entries would still compile and compare the wrong kinds.
Counters countersOf(const CSimEngine& e) {
    return {e.amntBlocks,       e.amntStateful,    e.amntSinks,       e.amntStepSources, e.amntTimeSources,
            e.amntUnknowns,     e.amntConstraints, e.amntIntegrators, e.amntSampleHold,  e.amntAbcdInputs,
            e.amntAbcdOutputs,  e.amntAbcdChannels};
}

}  // namespace

// Each block grows amntBlocks and the counters of its kind once.
TEST(BlockFactory, CountsEachBlockOnceInItsKinds) {
    // Output and parameter counts are fixed at 1 and 2 in the loop; only the input count varies,
    // because it can change the result. Id 150 is a step source with 0 inputs but not with 1, and
    // 899 with 3 inputs adds one to aout and 3 to ach.
    struct Case {
        int id;
        int amntInp;
        Counters expected;
    };
    //                       blk stf snk stp tim unk con int s&h ain aout ach
    const Case cases[] = {
        {100, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {140, 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {150, 0, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {150, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {151, 2, {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {199, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {700, 0, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {713, 0, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {703, 0, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {709, 0, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {750, 0, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {798, 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {803, 1, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {807, 2, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {898, 1, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {899, 3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3}},
        {950, 1, {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {952, 1, {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {951, 1, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {956, 3, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {957, 3, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {955, 2, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {958, 2, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MessageLog messages;
        // A new engine per row starts the counters at zero, so the expected values are absolute.
        CSimEngine engine;
        CBlkTemplate* block = engine.makeBlock(c.id, c.amntInp, 1, 2);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->ID_LIB, c.id);
        EXPECT_EQ(countersOf(engine), c.expected);
        EXPECT_TRUE(messages.boxes.empty());
    }
}

TEST(BlockFactory, RefusesUnknownIdsWithMessageSixAndNoCounter) {
    // Several of these sit in gaps beside accepted ids: 953 and 954 fall between 952 and 955, and
    // 141 follows 140.
    for (int id : {0, 99, 109, 124, 126, 141, 800, 953, 954, 959, 960, 999, 1000, 1051}) {
        SCOPED_TRACE(id);
        MessageLog messages;
        CSimEngine engine;
        EXPECT_EQ(engine.makeBlock(id, 1, 1, 1), nullptr);
        // An empty initializer zeroes every field, so even amntBlocks must not have moved.
        EXPECT_EQ(countersOf(engine), Counters{});
        EXPECT_TRUE(engine.blocksInCreationOrder().empty());
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text, kUnknownIdText);
        EXPECT_EQ(messages.boxes[0].caption, "Q7.Murvex");
        EXPECT_EQ(messages.boxes[0].type, MB_OK | MB_ICONINFORMATION);
        EXPECT_EQ(messages.boxes[0].owner, nullptr);
    }
}

TEST(BlockFactory, AppendsBlocksToTheListInCreationOrder) {
    CSimEngine engine;
    CBlkTemplate* a = engine.makeBlock(100, 1, 1, 1);
    CBlkTemplate* b = engine.makeBlock(700, 0, 1, 1);
    CBlkTemplate* c = engine.makeBlock(805, 1, 0, 0);
    EXPECT_EQ(engine.madeBlocks, (std::vector<CBlkTemplate*>{a, b, c}));
    EXPECT_EQ(engine.blocksInCreationOrder(), (std::vector<CBlkTemplate*>{a, b, c}));
    // Only the ordering of the ids is required here, not their exact values.
    EXPECT_LT(a->idBlk, b->idBlk);
}

TEST(BlockFactory, EventBlockGetsOneOutputPerInput) {
    CSimEngine engine;
    // Zero outputs are requested, yet three inputs give three outputs; outputPtr counts from 1, so
    // 3 is the last valid number and 4 gives null.
    CBlkTemplate* block = engine.makeBlock(807, 3, 0, 1);
    EXPECT_EQ(block->amntOut, 3);
    EXPECT_NE(block->outputPtr(3), nullptr);
    EXPECT_EQ(block->outputPtr(4), nullptr);
}

TEST(BlockFactory, NegativeCountsBuildABlockWithoutThem) {
    CSimEngine engine;
    CBlkTemplate* block = engine.makeBlock(101, -1, -5, -2);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->amntInp, 0);
    EXPECT_EQ(block->amntOut, 0);
    EXPECT_EQ(block->amntPrm, 0);
}
