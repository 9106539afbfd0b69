/*
 * Checks the arithmetic blocks one at a time, without an engine. A bench supplies the context and
 * the doubles the inputs point at; a block is made by library id, its parameters are written, and
 * calc() turns the current inputs into outputs that are compared with hand-worked values. A table
 * covers the plain formulas, and the tests after it cover starting parameters, input defaults, the
 * exact sign rule of the summator and the moment a parameter takes effect.
 */
#include "block_bench.h"
#include "kernel/RunMode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>

namespace {

// The size of params is also the parameter count the block is asked for. expected may be shorter
// than amntOut, and outputs beyond it go unchecked. inputs must fit the bench's 16 values.
struct Case {
    const char* what;
    int id;
    unsigned amntInp;
    unsigned amntOut;
    std::vector<double> params;
    std::vector<double> inputs;
    std::vector<double> expected;  // outputs
};

void run(const Case& c) {
    SCOPED_TRACE(c.what);
    BlockBench bench;
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, c.id, static_cast<std::uint16_t>(c.amntInp),
                                                 static_cast<std::uint16_t>(c.amntOut),
                                                 static_cast<std::uint16_t>(c.params.size())));
    for (unsigned k = 0; k < c.params.size(); ++k) *block->paramPtr(k + 1) = c.params[k];
    for (unsigned i = 0; i < c.inputs.size(); ++i) {
        bench.values[i] = c.inputs[i];
        block->setInput(i + 1, &bench.values[i]);
    }
    // Comes after the parameters are written, because the divider takes its divisor here and
    // calc() then uses the one it took.
    block->onStage(runmode::kStageFreshRun);
    block->calc();
    for (unsigned k = 0; k < c.expected.size(); ++k)
        EXPECT_TRUE(sameDouble(*block->outputPtr(k + 1), c.expected[k]))
            << "output " << k + 1 << " = " << *block->outputPtr(k + 1) << ", expected " << c.expected[k];
}

}  // namespace

TEST(AlgebraicBlocks, ComputeTheirFormulas) {
    // A sign above zero adds its term, while -1, 0 and NaN subtract it: signs 1, -1, 0 on 1, 2, 4
    // give 1 - 2 - 4 = -5. With two inputs the power takes its exponent from input 1 and not from
    // the parameter, so 3 and 2 give 2 ^ 3 = 8.
    const Case cases[] = {
        {"gain: 3 * 2.5", 100, 1, 1, {2.5}, {3}, {7.5}},
        {"sum with signs + - 0: 1 - 2 - 4", 101, 3, 1, {1, -1, 0}, {1, 2, 4}, {-5}},
        {"sum, NaN first sign subtracts: -1 + 2 + 4", 101, 3, 1, {kNaN, 1, 1}, {1, 2, 4}, {5}},
        {"sum of three with two outputs, signs - + -: -1 + 2 - 4", 101, 3, 2, {-1, 1, -1}, {1, 2, 4}, {-3}},
        {"sum of two, signs + -: 5 - 3", 101, 2, 1, {1, -1}, {5, 3}, {2}},
        {"sum of two, signs 0 and NaN subtract: -5 - 3", 101, 2, 1, {0, kNaN}, {5, 3}, {-8}},
        {"sum of two with two outputs, signs - +: -5 + 3", 101, 2, 2, {-1, 1}, {5, 3}, {-2}},
        {"product 2 * 3", 102, 2, 1, {}, {2, 3}, {6}},
        {"quotient 1 / 4", 103, 2, 1, {}, {1, 4}, {0.25}},
        {"quotient by zero", 103, 2, 1, {}, {1, 0}, {kInf}},
        {"reciprocal 1 / 4", 104, 1, 1, {}, {4}, {0.25}},
        {"power, one input: 3 ^ 2", 105, 1, 1, {2}, {3}, {9}},
        {"power, two inputs: in2 ^ in1 = 2 ^ 3", 105, 2, 1, {2}, {3, 2}, {8}},
        {"root of 9", 106, 1, 1, {}, {9}, {3}},
        {"root of -1", 106, 1, 1, {}, {-1}, {kNaN}},
        {"follower, one output", 107, 1, 1, {}, {5}, {5}},
        {"follower, sign +1", 107, 1, 2, {1}, {5}, {5, 5}},
        {"follower, sign -1", 107, 1, 2, {-1}, {5}, {5, -5}},
        {"follower, sign 0 negates", 107, 1, 2, {0}, {5}, {5, -5}},
        {"divider 2 / 4", 108, 1, 1, {4}, {2}, {0.5}},
        {"divider by 0 uses the smallest normal double", 108, 1, 1, {0}, {1}, {1 / DBL_MIN}},
    };
    for (const Case& c : cases) run(c);
}

TEST(AlgebraicBlocks, SummatorTakesOneSignPerInputAllPlus) {
    BlockBench bench;
    auto block = bench.build(101, 3, 1);
    EXPECT_EQ(block->amntPrm, 3);
    for (unsigned k = 1; k <= 3; ++k) EXPECT_EQ(*block->paramPtr(k), 1.0);
    bench.set({1, 2, 4});
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 7.0);
}

// The two-input summator too: all plus at creation, unwired inputs read zero.
TEST(AlgebraicBlocks, SummatorOfTwoStartsAllPlusAndReadsZeroUntilWired) {
    BlockBench bench;
    auto block = bench.build(101, 2, 1);
    EXPECT_EQ(*block->paramPtr(1), 1.0);
    EXPECT_EQ(*block->paramPtr(2), 1.0);
    EXPECT_EQ(block->paramPtr(3), nullptr);
    // Input 1 still reads the bench's 0.0, so the output is 0 + 4, then 0 - 4 once the second sign
    // is -1. calc() reads the sign itself; no stage call is needed in between.
    double v = 4;
    block->setInput(2, &v);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 4.0);
    *block->paramPtr(2) = -1;
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), -4.0);
}

// The summator of three inputs keeps its arrays in the object when it has one output and the
// general arrays with more: both turn each term as the rule says, to the bit, for signed zeros,
// infinities, subnormals and every sign that is not positive.
TEST(AlgebraicBlocks, SummatorOfThreeTurnsEveryTermToTheBit) {
    const double values[] = {1.0, -1.0, 0.0, -0.0, 2.5, kInf, -kInf, -1e-310};
    const double signs[] = {1.0, -1.0, 0.0, kNaN};
    // Comparing bits tells 0.0 from -0.0, which == does not, and lets the NaN of inf - inf be
    // compared, which == never finds equal.
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    const auto turn = [](double sign, double sum, double x) { return sign > 0 ? sum + x : sum - x; };
    for (unsigned outputs : {1u, 2u}) {
        BlockBench bench;
        auto block = bench.build(101, 3, outputs);
        // Mismatches are counted, so the 4^3 * 8^3 = 32768 combinations report at most one failure
        // per output count.
        int wrong = 0;
        for (double s1 : signs)
            for (double s2 : signs)
                for (double s3 : signs)
                    for (double a : values)
                        for (double b : values)
                            for (double d : values) {
                                *block->paramPtr(1) = s1;
                                *block->paramPtr(2) = s2;
                                *block->paramPtr(3) = s3;
                                bench.set({a, b, d});
                                block->calc();
                                // The first term starts as a or -a rather than being added to 0,
                                // since 0 + -0.0 is +0.0 and would lose the sign.
                                const double rule = turn(s3, turn(s2, s1 > 0 ? a : -a, b), d);
                                wrong += bits(*block->outputPtr(1)) != bits(rule);
                            }
        EXPECT_EQ(wrong, 0) << outputs << " outputs";
    }
}

TEST(AlgebraicBlocks, MultiplierInputsReadOneUntilWired) {
    BlockBench bench;
    // Made through newBlock, as bench.build would tie the inputs to values holding 0.0. One is
    // neutral in a product, so 4 on input 2 alone gives 1 * 4 * 1 = 4.
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 102, 3, 1, 0));
    for (unsigned i = 1; i <= 3; ++i) EXPECT_EQ(**block->inputSlot(i), 1.0);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 1.0);
    double v = 4;
    block->setInput(2, &v);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 4.0);
}

TEST(AlgebraicBlocks, FollowerParametersStartAtOne) {
    BlockBench bench;
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 107, 1, 2, 1));
    EXPECT_EQ(*block->paramPtr(1), 1.0);
}

// The divisor is taken at the start of a run (codes 1 and 2); a new parameter waits for it.
TEST(AlgebraicBlocks, DividerLatchesItsDivisorAtRunStarts) {
    BlockBench bench;
    auto block = bench.build(108, 1, 1, {4});
    bench.set({2});
    // Takes 4 as the divisor. The 8 written next has no effect through the linearization stage,
    // until the next run starts.
    block->onStage(runmode::kStageFreshRun);
    *block->paramPtr(1) = 8;
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 0.5);  // 2 / 4
    block->onStage(runmode::kStageLinearizeStart);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 0.5);
    block->onStage(runmode::kStageNextRun);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 0.25);  // 2 / 8
}

// The arithmetic blocks compute at every call, whatever the stage or probe.
TEST(AlgebraicBlocks, FollowTheirInputsAtEveryEvaluation) {
    BlockBench bench;
    auto block = bench.build(100, 1, 1, {2});
    bench.set({1});
    block->calc();
    // A block that held its first result would still show 2 after this, instead of 2 * 3 = 6.
    bench.atLaterStage();
    bench.set({3});
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 6.0);
    bench.atProbe();
    bench.set({5});
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 10.0);
}
