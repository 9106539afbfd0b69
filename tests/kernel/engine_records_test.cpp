#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"
#include "tests/kernel/kernel_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

using kerneltest::BoxRecorder;
using kerneltest::kMsg7;

std::uint32_t countBlocks(const CSimEngine& e) {
    return static_cast<std::uint32_t>(e.blocksInCreationOrder().size());
}

TEST(EngineConstruction, StartsWithTheDefaultSettingsAndNoModel) {
    CSimEngine e;
    const SimContext& c = e.context;
    EXPECT_EQ(c.timeStart, 0.0);
    EXPECT_EQ(c.timeEnd, 1.0);
    EXPECT_EQ(c.dT, 0.01);
    EXPECT_EQ(c.halfDT, 0.005);
    EXPECT_EQ(c.tHalf, 0.005);
    EXPECT_EQ(c.amntSteps, 100u);
    EXPECT_EQ(c.amntStepsMax, 100u);
    EXPECT_EQ(c.RandomSeed, 0);
    EXPECT_EQ(c.RadHz, 1);
    EXPECT_EQ(c.zeroSource, 0.0);
    EXPECT_EQ(c.oneSource, 1.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c.badOutput), 0x7FFFFFFFFFFFFFFFull);  // NaN, all bits but the sign
    EXPECT_EQ(e.settingsNotSet, 1);
    EXPECT_EQ(e.modelChanged, 1);
    EXPECT_EQ(e.groundNode, 1);
    EXPECT_EQ(e.lastIdBlk, 0u);
    EXPECT_TRUE(e.blocksInCreationOrder().empty());
    EXPECT_EQ(e.reader, &CSimEngine::readNothing);
}

TEST(EngineRecords, CreateBlockAndCreateRLCShareOneNumberingAndWiresTakeNone) {
    BoxRecorder boxes;
    CSimEngine e;
    e.createBlock(700, 0, 1, 1);
    e.createRLC(1, 2, ID_R, 10.0);
    e.createWire(1, 1, 1, 3);  // names a block not yet recorded: refused, numbering untouched
    e.createBlock(101, 2, 1, 0);
    e.createWire(1, 1, 1, 3);
    EXPECT_EQ(e.lastIdBlk, 3u);
    ASSERT_NE(e.blockRecordHead, nullptr);
    EXPECT_EQ(e.blockRecordHead->idBlk, 1u);
    EXPECT_EQ(e.blockRecordTail->idBlk, 3u);
    ASSERT_NE(e.rlcHead, nullptr);
    EXPECT_EQ(e.rlcHead->idBlk, 2u);
    EXPECT_EQ(e.rlcHead->flags, 1);
    EXPECT_EQ(e.rlcHead->type, ID_R);
    EXPECT_EQ(e.rlcHead->controlSlot, nullptr);
    EXPECT_EQ(e.amntRlc, 1);
    ASSERT_NE(e.wireRecordHead, nullptr);
    EXPECT_EQ(e.wireRecordHead, e.wireRecordTail);
    EXPECT_EQ(boxes.count(kMsg7), 1);
}

TEST(EngineRecords, CircuitTypesOtherThanElementsOnlyMarkTheModelChanged) {
    struct Case {
        std::int32_t node1, node2;
        std::uint8_t type;
        std::int32_t ground;
        bool recorded;
    };
    const Case cases[] = {
        {4, 4, 0, 4, false},     // type 0 with equal nodes names the ground node
        {4, 5, 0, 1, false},     // different nodes: dropped
        {1, 2, 7, 1, false},     // no such element
        {1, 2, 0x81, 1, true},   // ID_R with the control flag is an element
        {1, 2, 0x87, 1, false},
    };
    for (const Case& c : cases) {
        CSimEngine e;
        e.modelChanged = 0;
        e.createRLC(c.node1, c.node2, c.type, 1.0);
        EXPECT_EQ(e.modelChanged, 1) << int(c.type);
        EXPECT_EQ(e.groundNode, c.ground) << int(c.type);
        EXPECT_EQ(e.rlcHead != nullptr, c.recorded) << int(c.type);
        EXPECT_EQ(e.lastIdBlk, c.recorded ? 1u : 0u) << int(c.type);
    }
}

TEST(EngineRecords, BadWiresAreRefusedAndNegativeCountsMeanNone) {
    BoxRecorder boxes;
    CSimEngine e;
    e.createBlock(101, 2, 1, 0);   // 1: two inputs, one output
    e.createBlock(700, -3, 1, -1); // 2: negative counts are taken as none, the number stays
    e.createBlock(1003, 0, 0, 1);  // 3: a circuit element, wired by terminal
    EXPECT_EQ(e.blockRecordTail->idBlk, 3u);
    EXPECT_EQ(e.blockRecordHead->next->amntInp, 0);
    EXPECT_EQ(e.blockRecordHead->next->amntPrm, 0);
    struct Case {
        std::int32_t from;
        std::int16_t out, in;
        std::int32_t to;
        bool recorded;
        int message7;
    };
    const Case cases[] = {
        {2, 1, 1, 1, true, 0},   // fine
        {2, 1, 2, 1, true, 0},   // fine
        {2, 1, 3, 1, false, 0},  // block 1 has two inputs
        {2, 2, 1, 1, false, 0},  // block 2 has one output
        {2, 0, 1, 1, false, 0},  // numbers start at 1
        {2, 1, -1, 1, false, 0},
        {0, 1, 1, 1, false, 1},  // never handed out
        {2, 1, 1, 4, false, 1},
        {-7, 1, 1, 1, false, 1},
        {1, 1, 5, 3, true, 0},   // element terminals are judged by the circuit compiler
    };
    for (const Case& c : cases) {
        WireRecord* before = e.wireRecordTail;
        int shown = boxes.count(kMsg7);
        e.createWire(c.from, c.out, c.in, c.to);
        EXPECT_EQ(e.wireRecordTail != before, c.recorded) << c.from << "." << c.out << " -> " << c.to << "." << c.in;
        EXPECT_EQ(boxes.count(kMsg7) - shown, c.message7) << c.from << " -> " << c.to;
    }
}

TEST(EngineRecords, ParametersBeforeTheBuildAreRecordedInOrderAndTheLaterWins) {
    BoxRecorder boxes;
    CSimEngine e;
    e.createBlock(700, 0, 1, 1);
    e.setBlkParam(1, 1, 2.0);
    e.setBlkParam(1, 1, 5.0);
    e.setBlkParam(1, 2, 9.0);  // beyond the block's one parameter: ignored at the build
    e.setBlkParam(2, 1, 9.0);  // no block 2 yet: recorded, reported by the build
    ASSERT_NE(e.paramRecordHead, nullptr);
    EXPECT_EQ(e.paramRecordHead->value, 2.0);
    ASSERT_NE(e.paramRecordHead->next, nullptr);
    EXPECT_EQ(e.paramRecordHead->next->value, 5.0);
    EXPECT_EQ(e.paramRecordTail->idBlk, 2);
    EXPECT_EQ(boxes.count(kMsg7), 0);
    e.buildModel(2107);
    EXPECT_EQ(boxes.count(kMsg7), 1);  // block 2 never came
    EXPECT_EQ(e.modelChanged, 0);
    ASSERT_NE(e.elementMap, nullptr);
    ASSERT_NE(e.elementMap[0].block, nullptr);
    EXPECT_EQ(*e.elementMap[0].block->paramPtr(1), 5.0);
}

// A script may give a parameter before it records the block: the value is a record like any
// other and reaches the block at the build.
TEST(EngineRecords, AParameterGivenBeforeItsBlockIsRecordedReachesTheBlock) {
    BoxRecorder boxes;
    CSimEngine e;
    e.setBlkParam(1, 2, 1.0);
    e.setBlkParam(0, 1, 1.0);  // can never name a block: recorded, reported by the build
    e.createBlock(703, 0, 1, 2);
    EXPECT_EQ(boxes.count(kMsg7), 0);
    e.buildModel(2107);
    EXPECT_EQ(boxes.count(kMsg7), 1);
    ASSERT_NE(e.elementMap, nullptr);
    ASSERT_NE(e.elementMap[0].block, nullptr);
    EXPECT_EQ(*e.elementMap[0].block->paramPtr(2), 1.0);
}

TEST(EngineAccess, AfterTheBuildParametersGoToTheBlockAndBadIdsShowMessage7) {
    BoxRecorder boxes;
    CSimEngine e;
    e.createBlock(700, 0, 1, 1);
    e.buildModel(2107);
    CBlkTemplate* b = e.elementMap[0].block;
    ASSERT_NE(b, nullptr);
    e.setBlkParam(1, 1, 7.0);
    EXPECT_EQ(b->params[0], 7.0);
    EXPECT_EQ(e.paramRecordHead, nullptr);  // written to the block only
    e.setBlkParam(1, 2, 8.0);               // no second parameter: nothing written
    e.setBlkParam(1, 0, 8.0);
    EXPECT_EQ(b->params[0], 7.0);
    EXPECT_EQ(boxes.boxes().size(), 0u);
    e.setBlkParam(2, 1, 8.0);  // lastIdBlk + 1
    e.setBlkParam(0, 1, 8.0);
    EXPECT_EQ(boxes.count(kMsg7), 2);
    for (const MessageBoxRequest& m : boxes.boxes()) {
        EXPECT_EQ(m.caption, "Q7.Murvex");
        EXPECT_EQ(m.type, MB_OK | MB_ICONINFORMATION);
    }
}

TEST(EngineAccess, BlockStatePointsAtTheOutputOrAtBadOutput) {
    BoxRecorder boxes;
    CSimEngine e;
    e.createBlock(700, 0, 1, 1);
    EXPECT_EQ(e.getBlkState(1, 1), &e.context.badOutput);  // before any build: no message
    EXPECT_EQ(boxes.boxes().size(), 0u);
    e.buildModel(2107);
    CBlkTemplate* b = e.elementMap[0].block;
    EXPECT_EQ(e.getBlkState(1, 1), b->outputPtr(1));
    EXPECT_EQ(e.getBlkState(1, 2), &e.context.badOutput);
    EXPECT_EQ(e.getBlkState(1, 0), &e.context.badOutput);
    EXPECT_EQ(boxes.boxes().size(), 0u);
    EXPECT_EQ(e.getBlkState(0, 1), &e.context.badOutput);
    EXPECT_EQ(e.getBlkState(2, 1), &e.context.badOutput);
    EXPECT_EQ(boxes.count(kMsg7), 2);
    EXPECT_TRUE(std::isnan(*e.getBlkState(-1, 1)));
}

TEST(EngineStatistics, AreZeroBeforeABuildAndUnknownSelectorsGive123456789) {
    CSimEngine e;
    e.createBlock(951, 1, 1, 1);
    for (int s = 1; s <= 9; ++s) EXPECT_EQ(e.getStatistic(s), 0) << s;
    for (int s : {0, 10, -1, 1000}) EXPECT_EQ(e.getStatistic(s), 123456789) << s;
}

TEST(EngineStatistics, CountTheBlocksByKind) {
    CSimEngine e;
    e.amntBlocks = 12;
    e.amntStateful = 7;
    e.amntSampleHold = 2;
    e.amntIntegrators = 3;
    e.amntUnknowns = 4;
    e.amntConstraints = 5;
    e.newtonMax = 5;
    e.maxLevel = 6;
    e.maxLevelWidth = 8;
    // 12 blocks; 7 - 2 = 5 with memory; 3 integrators; 5 - 3 = 2 registers and delays.
    const int expected[] = {12, 5, 3, 2, 4, 5, 5, 6, 8};
    for (int s = 1; s <= 9; ++s) EXPECT_EQ(e.getStatistic(s), expected[s - 1]) << s;
}

TEST(EngineBuild, ARebuildAfterMoreRecordingBuildsEachRecordOnce) {
    BoxRecorder boxes;
    CSimEngine e;
    e.createBlock(700, 0, 1, 1);
    e.setBlkParam(1, 1, 3.0);
    e.buildModel(2107);
    EXPECT_EQ(countBlocks(e), 1u);
    EXPECT_EQ(e.amntBlocks, 1u);

    // The compile rewrote a record (as the node pass does); the rebuild starts from the call.
    e.blockRecordHead->amntOut = 9;
    e.createBlock(700, 0, 1, 1);
    EXPECT_EQ(e.blockRecordTail->idBlk, 2u);
    e.setBlkParam(2, 1, 4.0);
    e.buildModel(2107);
    EXPECT_EQ(countBlocks(e), 2u);
    EXPECT_EQ(e.amntBlocks, 2u);
    EXPECT_EQ(e.lastIdBlk, 2u);
    EXPECT_EQ(e.blockRecordHead->amntOut, 1);
    EXPECT_EQ(*e.getBlkState(1, 1), *e.elementMap[0].block->outputPtr(1));
    EXPECT_EQ(*e.elementMap[0].block->paramPtr(1), 3.0);
    EXPECT_EQ(*e.elementMap[1].block->paramPtr(1), 4.0);
    EXPECT_EQ(boxes.boxes().size(), 0u);
}

TEST(EngineBuild, ClearFreesRecordsAndModelButKeepsTheCounters) {
    CSimEngine e;
    e.createBlock(700, 0, 1, 1);
    e.createBlock(700, 0, 1, 1);
    e.createWire(1, 1, 1, 2);
    e.buildModel(2107);
    const std::uint32_t blocks = e.amntBlocks;
    e.clear();
    EXPECT_EQ(e.blockRecordHead, nullptr);
    EXPECT_EQ(e.wireRecordHead, nullptr);
    EXPECT_EQ(e.elementMap, nullptr);
    EXPECT_TRUE(e.blocksInCreationOrder().empty());
    EXPECT_EQ(e.flowBlocks, nullptr);
    EXPECT_EQ(e.amntBlocks, blocks);
}

}  // namespace
