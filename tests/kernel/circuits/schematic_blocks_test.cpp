#include "tests/kernel/message_log.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

namespace {

CBlkTemplate* blockOf(const CSimEngine& e, int idBlk) { return e.elementMap[idBlk - 1].block; }

}  // namespace

TEST(SchematicBlocks, WiresOutputsToInputsAndAppliesParametersInRecordingOrder) {
    CSimEngine engine;
    engine.createBlock(700, 0, 1, 1);  // 1
    engine.createBlock(107, 1, 2, 1);  // 2: follower with two outputs
    engine.createBlock(101, 2, 1, 2);  // 3
    engine.createWire(1, 1, 1, 2);
    engine.createWire(2, 2, 2, 3);     // output 2 of the follower into input 2 of the sum
    engine.setBlkParam(3, 2, 5.0);
    engine.setBlkParam(3, 2, -1.0);    // the later record wins
    engine.buildModel(0);
    CBlkTemplate* follower = blockOf(engine, 2);
    CBlkTemplate* sum = blockOf(engine, 3);
    ASSERT_NE(follower, nullptr);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(*follower->inputSlot(1), blockOf(engine, 1)->outputPtr(1));
    EXPECT_EQ(*sum->inputSlot(2), follower->outputPtr(2));
    EXPECT_EQ(*sum->inputSlot(1), &engine.context.zeroSource);
    EXPECT_EQ(*sum->paramPtr(2), -1.0);
    EXPECT_EQ(engine.elementMap[1].element, nullptr);
    EXPECT_EQ(engine.modelChanged, 0);
}

// The event block's parameter 1 is the argument of its ModelIn event.
TEST(SchematicBlocks, EventBlockGetsItsIdBlkAsParameterOneUnlessARecordFollows) {
    {
        CSimEngine engine;
        engine.createBlock(700, 0, 1, 1);
        engine.createBlock(807, 2, 0, 0);
        engine.buildModel(0);
        EXPECT_EQ(*blockOf(engine, 2)->paramPtr(1), 2.0);
        EXPECT_EQ(blockOf(engine, 2)->amntOut, 2);
    }
    {
        CSimEngine engine;
        engine.createBlock(807, 1, 1, 1);
        engine.setBlkParam(1, 1, 42.0);
        engine.buildModel(0);
        EXPECT_EQ(*blockOf(engine, 1)->paramPtr(1), 42.0);
    }
}

// A refused id leaves its entry empty and the rest of the model built; a circuit id the kernel
// does not model produces nothing, without a message.
TEST(SchematicBlocks, RefusedAndCircuitIdsLeaveTheirEntriesEmpty) {
    MessageLog messages;
    CSimEngine engine;
    engine.createBlock(700, 0, 1, 1);  // 1
    engine.createBlock(800, 1, 1, 1);  // 2: refused
    engine.createBlock(1099, 2, 2, 1); // 3: a circuit id the kernel does not model
    engine.createBlock(959, 1, 1, 0);  // 4: refused
    engine.createBlock(100, 1, 1, 1);  // 5
    engine.createWire(1, 1, 1, 2);
    engine.createWire(2, 1, 1, 5);
    engine.buildModel(0);
    ASSERT_EQ(messages.boxes.size(), 2u);
    for (const MessageBoxRequest& box : messages.boxes) EXPECT_EQ(box.text, kUnknownIdText);
    EXPECT_EQ(blockOf(engine, 2), nullptr);
    EXPECT_EQ(blockOf(engine, 3), nullptr);
    EXPECT_EQ(engine.elementMap[2].element, nullptr);
    EXPECT_EQ(blockOf(engine, 4), nullptr);
    ASSERT_NE(blockOf(engine, 5), nullptr);
    EXPECT_EQ(*blockOf(engine, 5)->inputSlot(1), &engine.context.zeroSource);
    EXPECT_EQ(engine.amntBlocks, 2u);
}

// Records that name an idBlk nobody was given are reported with message 7 and skipped; records
// at numbers that exist but name an input, output or parameter the block lacks connect nothing.
TEST(SchematicBlocks, BadRecordsAreReportedOrSkippedWithoutTouchingTheModel) {
    MessageLog messages;
    CSimEngine engine;
    engine.createBlock(700, 0, 1, 1);  // 1
    engine.createBlock(100, 1, 1, 1);  // 2
    // Records as a client might have left them, appended behind the recording checks.
    auto addWire = [&](std::int32_t from, std::int16_t out, std::int16_t inp, std::int32_t to) {
        auto* w = new WireRecord{from, out, inp, to, nullptr};
        (engine.wireRecordTail ? engine.wireRecordTail->next : engine.wireRecordHead) = w;
        engine.wireRecordTail = w;
    };
    auto addParam = [&](std::int32_t idBlk, std::int16_t index, double value) {
        auto* p = new ParamRecord{idBlk, index, value, nullptr};
        (engine.paramRecordTail ? engine.paramRecordTail->next : engine.paramRecordHead) = p;
        engine.paramRecordTail = p;
    };
    addWire(1, 1, 1, 3);   // destination one above lastIdBlk: message 7
    addWire(0, 1, 1, 2);   // source 0: message 7
    addWire(1, 2, 1, 2);   // no output 2
    addWire(1, 1, 2, 2);   // no input 2
    addWire(1, 0, 0, 2);   // numbers 0
    addParam(9, 1, 3.0);   // message 7
    addParam(2, 2, 3.0);   // no parameter 2
    addParam(2, 0, 3.0);
    addParam(2, 1, 4.0);   // the one good record
    engine.compileSchematic(0);
    ASSERT_EQ(messages.boxes.size(), 3u);
    for (const MessageBoxRequest& box : messages.boxes) {
        EXPECT_EQ(box.text, kUnregisteredIdText);
        EXPECT_EQ(box.caption, "Q7.Murvex");
        EXPECT_EQ(box.type, MB_OK | MB_ICONINFORMATION);
    }
    CBlkTemplate* gain = blockOf(engine, 2);
    EXPECT_EQ(*gain->inputSlot(1), &engine.context.zeroSource);
    EXPECT_EQ(*gain->paramPtr(1), 4.0);
    EXPECT_EQ(engine.amntBlocks, 2u);
}
