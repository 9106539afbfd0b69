// The base block keeps its floor in a few bits beside its flags and computes what its arrays
// hold from the floor and the asked counts: the counts keep all 16 bits, the held counts are
// right at both ends of either range, and the flags and the floor never write over each other.
#include "block_bench.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr unsigned kMost = 0xFFFF;

// Every array the block holds is as long as its held count, the wiring is bounded by the
// asked counts, and the three arrays do not overlap.
void expectArrays(CBlkTemplate& b, SimContext& context) {
    if (b.amntInp != 0) {
        EXPECT_EQ(*b.inputSlot(b.amntInp), &context.zeroSource);
    }
    EXPECT_EQ(b.inputSlot(unsigned{b.amntInp} + 1), nullptr);
    if (b.amntOut != 0) {
        EXPECT_NE(b.outputPtr(b.amntOut), nullptr);
    }
    EXPECT_EQ(b.outputPtr(unsigned{b.amntOut} + 1), nullptr);
    if (b.heldPrm() != 0) {
        EXPECT_NE(b.paramPtr(b.heldPrm()), nullptr);
    }
    EXPECT_EQ(b.paramPtr(unsigned{b.heldPrm()} + 1), nullptr);
    for (unsigned i = 0; i < b.heldPrm(); ++i) b.params[i] = 3.0;
    b.setAllOutputs(2.0);
    for (unsigned i = 0; i < b.heldInp(); ++i) ASSERT_EQ(b.inputs[i], &context.zeroSource) << i;
    for (unsigned i = 0; i < b.heldPrm(); ++i) ASSERT_EQ(b.params[i], 3.0) << i;
    for (unsigned i = 0; i < b.heldOut(); ++i) ASSERT_EQ(b.outputs[i], 2.0) << i;
}

// A block of the largest floor the base keeps.
class Floored final : public CBlkTemplate {
public:
    Floored(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
        : CBlkTemplate(c, 9301, i, o, p, BlockFloor{BlockFloor::kMax, 0, BlockFloor::kMax}) {}
    void calc() override {}
    void moveOutputs() { moveArrays(home_, nullptr, nullptr); }

private:
    double home_[8] = {};
};

}  // namespace

TEST(BlockLayout, TheLargestCountsAreHeldWholeAndBoundTheArrays) {
    struct Case {
        int id;
        unsigned in, out, prm;        // asked
        unsigned heldIn, heldOut, heldPrm;
    };
    const Case cases[] = {
        {100, kMost, kMost, kMost, kMost, kMost, kMost},
        {101, kMost, kMost, 0, kMost, kMost, kMost},  // one sign per input
        {807, kMost, 0, kMost, kMost, kMost, kMost},  // one output per input
        {750, 0, 0, 0, 0, 1, 6},                      // the slider's floor alone
        {750, kMost, kMost, kMost, kMost, kMost, kMost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        BlockBench bench;
        std::unique_ptr<CBlkTemplate> b(newBlock(&bench.context, c.id, static_cast<std::uint16_t>(c.in),
                                                 static_cast<std::uint16_t>(c.out), static_cast<std::uint16_t>(c.prm)));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->heldInp(), c.heldIn);
        EXPECT_EQ(b->heldOut(), c.heldOut);
        EXPECT_EQ(b->heldPrm(), c.heldPrm);
        expectArrays(*b, bench.context);
    }
}

// Counts beyond 16 bits from a compiler are held at the largest, never wrapped (70000 would
// wrap to 4464 and 65536 to 0), and the arena's flag leaves them as they are.
TEST(BlockLayout, TheEngineHoldsCountsBeyondSixteenBitsAtTheLargest) {
    CSimEngine e;
    CBlkTemplate* b = e.makeBlock(100, 70000, 65536, 1 << 20);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->inArena, 1);
    EXPECT_EQ(b->amntInp, kMost);
    EXPECT_EQ(b->amntOut, kMost);
    EXPECT_EQ(b->amntPrm, kMost);
    EXPECT_EQ(b->heldInp(), kMost);
    EXPECT_EQ(b->heldOut(), kMost);
    EXPECT_EQ(b->heldPrm(), kMost);
    expectArrays(*b, e.context);
}

TEST(BlockLayout, TheLargestFloorAndTheFlagsKeepEachOther) {
    struct Case {
        std::uint16_t asked;  // inputs and parameters; outputs asked as many, with no floor
        unsigned held;
    };
    const Case cases[] = {{0, 7}, {1, 7}, {6, 7}, {7, 7}, {8, 8}, {kMost - 1, kMost - 1}, {kMost, kMost}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        SimContext context{};
        Floored b(&context, c.asked, c.asked, c.asked);
        const auto expectKept = [&](unsigned flags) {
            EXPECT_EQ(b.amntInp, c.asked);
            EXPECT_EQ(b.heldInp(), c.held);
            EXPECT_EQ(b.heldOut(), c.asked);
            EXPECT_EQ(b.heldPrm(), c.held);
            EXPECT_EQ(b.levelFixed, flags);
            EXPECT_EQ(b.inArena, flags);
            expectArrays(b, context);
        };
        expectKept(0);
        // Every flag set, the outputs moved home where they fit: the floor stays, and the
        // flags stay as set.
        b.levelFixed = 1;
        b.inArena = 1;
        if (c.asked <= 8) b.moveOutputs();
        expectKept(1);
        b.inArena = 0;  // the block is destroyed here, not in an arena
        EXPECT_EQ(b.levelFixed, 1);
        EXPECT_EQ(b.heldPrm(), c.held);
    }
}
