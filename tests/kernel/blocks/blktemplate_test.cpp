#include "block_bench.h"
#include "kernel/RunMode.h"

#include <gtest/gtest.h>

TEST(BlkTemplate, NewBlockReadsZeroSourceHasZeroOutputsAndTakesTheNextSerial) {
    BlockBench bench;
    bench.context.blockSerial = 41;
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 101, 3, 1, 0));
    EXPECT_EQ(block->idBlk, 42);
    EXPECT_EQ(bench.context.blockSerial, 42u);
    EXPECT_EQ(block->ID_LIB, 101);
    for (unsigned i = 1; i <= 3; ++i) EXPECT_EQ(*block->inputSlot(i), &bench.context.zeroSource);
    EXPECT_EQ(*block->outputPtr(1), 0.0);
}

TEST(BlkTemplate, AccessorsReturnNullOutsideTheirRange) {
    BlockBench bench;
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 103, 2, 1, 0));
    EXPECT_EQ(block->inputSlot(0), nullptr);
    EXPECT_EQ(block->inputSlot(3), nullptr);
    EXPECT_EQ(block->outputPtr(0), nullptr);
    EXPECT_EQ(block->outputPtr(2), nullptr);
    EXPECT_EQ(block->paramPtr(0), nullptr);
    EXPECT_EQ(block->paramPtr(1), nullptr);
    EXPECT_NE(block->inputSlot(2), nullptr);
    EXPECT_NE(block->outputPtr(1), nullptr);
}

TEST(BlkTemplate, SetInputIgnoresBadNumbersAndNeverTiesToNull) {
    BlockBench bench;
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 100, 1, 1, 1));
    double v = 5.0;
    block->setInput(0, &v);
    block->setInput(2, &v);
    EXPECT_EQ(block->amntInp, 1);
    EXPECT_EQ(*block->inputSlot(1), &bench.context.zeroSource);
    block->setInput(1, &v);
    EXPECT_EQ(*block->inputSlot(1), &v);
    block->setInput(1, nullptr);
    EXPECT_EQ(*block->inputSlot(1), &bench.context.zeroSource);
}

// Blocks asked for fewer inputs or parameters than their formula reads keep the asked counts
// (which bound the wiring) and read zeroSource or 0.0 for the rest.
TEST(BlkTemplate, ShortBlocksKeepTheirCountsAndComputeFromZeros) {
    struct Case {
        int id;
        double expected;  // formula with every missing value 0.0
    };
    const Case cases[] = {
        {100, 0.0},   // 0 * 0
        {101, 0.0},   // +0
        {103, kNaN},  // 0 / 0
        {105, 1.0},   // 0 ^ 0
        {123, 1.0},   // J_0(0)
        {138, 0.0}, {139, 0.0}, {140, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        BlockBench bench;
        std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, c.id, 0, 1, 0));
        EXPECT_EQ(block->amntInp, 0);
        EXPECT_EQ(block->amntPrm, 0);
        EXPECT_EQ(block->inputSlot(1), nullptr);
        block->onStage(runmode::kStageFreshRun);
        block->calc();
        EXPECT_TRUE(sameDouble(*block->outputPtr(1), c.expected)) << *block->outputPtr(1);
    }
}

TEST(BlkTemplate, SetAllOutputsWritesEveryOutput) {
    BlockBench bench;
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 107, 1, 2, 1));
    block->setAllOutputs(1.0);
    EXPECT_EQ(*block->outputPtr(1), 1.0);
    EXPECT_EQ(*block->outputPtr(2), 1.0);
}

// A wired input is available when what it reads lies within 1e-9 of the marker 1.0; inputs on
// zeroSource or oneSource do not count, except the reset and limit inputs of 956 and 957.
TEST(BlkTemplate, InputsReadyFollowsTheMarkerRules) {
    constexpr double kAbsent = -7.0;  // input left unwired
    struct Case {
        int id;
        std::vector<double> inputs;  // value each input reads, kAbsent for unwired
        bool ready;
    };
    const Case cases[] = {
        {100, {kAbsent}, true},
        {100, {1.0}, true},
        {100, {1.0 + 5e-10}, true},
        {100, {1.0 + 2e-9}, false},
        {100, {0.0}, false},
        {103, {1.0, 0.0}, false},
        {102, {kAbsent, 1.0}, true},  // unwired inputs of the multiplier read oneSource
        {101, {}, true},
        {700, {}, true},
        {950, {0.0}, true},
        {952, {0.0}, true},
        {955, {1.0, 0.0}, true},  // strobe marked; data not tested
        {955, {0.0, 1.0}, false},
        {956, {0.0, kAbsent, kAbsent}, false},  // unwired reset and limit read 0.0
        {956, {0.0, 1.0, 1.0}, true},
        {957, {1.0, 1.0, 0.0}, false},
        {951, {0.0}, true},   // the plain integrator outputs its state
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        BlockBench bench;
        std::unique_ptr<CBlkTemplate> block(
            newBlock(&bench.context, c.id, static_cast<std::uint16_t>(c.inputs.size()), 1, 0));
        for (unsigned i = 0; i < c.inputs.size(); ++i) {
            bench.values[i] = c.inputs[i];
            if (c.inputs[i] != kAbsent) block->setInput(i + 1, &bench.values[i]);
        }
        EXPECT_EQ(block->inputsReady(), c.ready);
    }
}

TEST(BlkTemplate, TruncToIntClampsAndMapsNaN) {
    EXPECT_EQ(truncToInt(2.9, 0), 2);
    EXPECT_EQ(truncToInt(-2.9, 0), -2);
    EXPECT_EQ(truncToInt(1e300, 0), 2147483647);
    EXPECT_EQ(truncToInt(-kInf, 0), -2147483647 - 1);
    EXPECT_EQ(truncToInt(kNaN, 5), 5);
}

namespace {

// Keeps the arrays it is told to in the object.
class HomedBlock final : public CBlkTemplate {
public:
    HomedBlock(SimContext* c, bool all) : CBlkTemplate(c, 9201, 2, 1, 2) {
        outputs[0] = 3;
        params[0] = 4;
        params[1] = 5;
        moveArrays(&out, all ? prm : nullptr, all ? in : nullptr);
    }
    void calc() override { outputs[0] = *inputs[0] + params[1]; }
    double out = 0;
    double prm[2] = {};
    double* in[2] = {};
};

}  // namespace

// The moved arrays keep their values and serve the accessors from their new home; the others
// stay where they were.
TEST(BlkTemplate, MovedArraysKeepTheirValuesAndServeTheAccessors) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        BlockBench bench;
        HomedBlock block(&bench.context, all);
        EXPECT_EQ(block.outputPtr(1), &block.out);
        EXPECT_EQ(block.out, 3.0);
        EXPECT_EQ(block.paramPtr(1) == &block.prm[0], all);
        EXPECT_EQ(*block.paramPtr(1), 4.0);
        EXPECT_EQ(*block.paramPtr(2), 5.0);
        EXPECT_EQ(block.inputSlot(1) == &block.in[0], all);
        EXPECT_EQ(*block.inputSlot(2), &bench.context.zeroSource);
        double v = 2;
        block.setInput(1, &v);
        block.calc();
        EXPECT_EQ(block.out, 7.0);
    }
}
