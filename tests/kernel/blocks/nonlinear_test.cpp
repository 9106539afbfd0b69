/*
 * Checks the piecewise blocks 131 to 140: which branch an input selects, and what survives until
 * the next decision. Tables cover one decision per row, then a change of input at a later stage or
 * under a probe. The hand-driven tests change a parameter or the context's step between calls, so
 * their order of onStage, assignments and calc is part of what they check.
 */
#include "piecewise_cases.h"
#include "kernel/RunMode.h"

TEST(NonlinearBlocks, DecideByTheirRules) {
    // Bands and widths are total widths, so half counts on each side: relay band 1 switches
    // strictly beyond 0.5, and dead band 2 subtracts 1. The mux rounds its address and counts from
    // input 2, so 0.4 becomes 0 and gives input 2, while 0.5 becomes 1 and gives input 3. A NaN
    // address gives input 1, the address itself, hence the NaN output.
    runDecisionCases({
        {"sign 3", 131, {}, {3}, 1.0},
        {"sign -2", 131, {}, {-2}, -1.0},
        {"sign +0", 131, {}, {0.0}, 1.0},
        {"sign -0", 131, {}, {-0.0}, -1.0},
        {"abs 2", 132, {}, {2}, 2.0},
        {"abs -3", 132, {}, {-3}, 3.0},
        {"abs 0 takes the negative branch", 132, {}, {0.0}, -0.0},
        {"limit above", 133, {1, -1}, {2}, 1.0},
        {"limit below", 133, {1, -1}, {-2}, -1.0},
        {"limit inside", 133, {1, -1}, {0.5}, 0.5},
        {"limit, upper tested first when the limits cross", 133, {-1, 1}, {0}, -1.0},
        {"relay 0.6, band 1", 134, {1}, {0.6}, 1.0},
        {"relay -0.6", 134, {1}, {-0.6}, -1.0},
        {"relay 0.5 at the band edge", 134, {1}, {0.5}, 0.0},
        {"dead band 0.5 inside width 2", 135, {2}, {0.5}, 0.0},
        {"dead band 3: 3 - 1", 135, {2}, {3}, 2.0},
        {"dead band -3: -(3 - 1)", 135, {2}, {-3}, -2.0},
        {"quantize 2.5 by 1", 136, {1}, {2.5}, 2.0},
        {"quantize -2.5 by 1: -2 - 1", 136, {1}, {-2.5}, -3.0},
        {"quantize -2.0 by 1: exact negative multiple gives in1 - q", 136, {1}, {-2.0}, -3.0},
        {"quantize 0 by 1", 136, {1}, {0.0}, 0.0},
        {"quantize 2.5 by -1: 2 - (-1)", 136, {-1}, {2.5}, 3.0},
        {"quantize -2.5 by -1: -1 * 2", 136, {-1}, {-2.5}, -2.0},
        {"quantize 1.3 by 0.5", 136, {0.5}, {1.3}, 1.0},
        {"max (1, 3, 3, 2)", 138, {}, {1, 3, 3, 2}, 3.0},
        {"min (2, -1, -1, 0)", 139, {}, {2, -1, -1, 0}, -1.0},
        {"mux address 0.4 selects input 2", 140, {}, {0.4, 20, 30, 40}, 20.0},
        {"mux address 0.5 selects input 3", 140, {}, {0.5, 20, 30, 40}, 30.0},
        {"mux address -0.4 selects input 2", 140, {}, {-0.4, 20, 30, 40}, 20.0},
        {"mux address 7 selects the last input", 140, {}, {7, 20, 30, 40}, 40.0},
        {"mux address 1e300 selects the last input", 140, {}, {1e300, 20, 30, 40}, 40.0},
        {"mux infinite address selects the last input", 140, {}, {kInf, 20, 30, 40}, 40.0},
        {"mux NaN address selects input 1", 140, {}, {kNaN, 20, 30, 40}, kNaN},
    });
}

// Held blocks keep their output; the others keep their branch and apply it to the live input.
TEST(NonlinearBlocks, HoldOrFollowTheirDecisionForLaterStagesAndProbes) {
    // Later inputs are chosen so that a new decision would give another result. For max, (1, 3)
    // selects input 2; with (5, 4) the block still reads input 2 and gives 4, although 5 is
    // larger. The mux likewise ignores its new address 5 and reads the live value 9 of input 2.
    runHoldCases({
        {"sign holds", 131, {}, {3}, {-3}, 1.0},
        {"abs positive branch follows: out = in1", 132, {}, {2}, {-1}, -1.0},
        {"abs negative branch follows: out = -in1", 132, {}, {-2}, {1}, -1.0},
        {"limit on the input follows it past the limit", 133, {1, -1}, {0.5}, {3}, 3.0},
        {"limit on the upper value stays there", 133, {1, -1}, {2}, {0}, 1.0},
        {"relay holds", 134, {1}, {0.6}, {0}, 1.0},
        {"dead band inside stays 0", 135, {2}, {0.5}, {5}, 0.0},
        {"dead band outside follows: 4 - 1", 135, {2}, {3}, {4}, 3.0},
        {"dead band outside follows into the band: 0.5 - 1", 135, {2}, {3}, {0.5}, -0.5},
        {"quantize holds", 136, {1}, {2.5}, {3.7}, 2.0},
        {"crossing detector holds", 137, {0.5}, {1}, {5}, 0.0},
        {"max keeps its index", 138, {}, {1, 3}, {5, 4}, 4.0},
        {"min keeps its index", 139, {}, {1, 3}, {5, 4}, 5.0},
        {"mux keeps its selection", 140, {}, {0, 7, 8}, {5, 9, 10}, 9.0},
    });
}

// What is kept is the branch, not the number: input 2 exceeds the limit 1, so the upper branch is
// chosen, and the next call reads parameter 1 again and gives 1.5.
TEST(NonlinearBlocks, LimitFollowsALimitChangedWithinTheStep) {
    BlockBench bench;
    auto block = bench.build(133, 1, 1, {1, -1});
    bench.set({2});
    block->calc();
    *block->paramPtr(1) = 1.5;
    // Moving to a later stage matters, because a new decision would also give 1.5 (2 > 1.5) and
    // the test could not tell the two apart.
    bench.atLaterStage();
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 1.5);
}

// The sign of the quantum is taken at code 1; the quantum itself at every call.
TEST(NonlinearBlocks, QuantizerLatchesOnlyTheSignOfItsQuantum) {
    BlockBench bench;
    auto block = bench.build(136, 1, 1, {1});
    // The fresh run has to come before the parameter changes, so that the block has latched a
    // positive sign when the quantum turns negative.
    block->onStage(runmode::kStageFreshRun);
    *block->paramPtr(1) = -1;
    bench.set({2.5});
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 2.0);  // -1 * trunc(-2.5) with c = 0: the old sign
    // Now the negative sign is latched as well, so the same input and quantum take the other
    // formula: the truncated value 2 minus the quantum -1.
    block->onStage(runmode::kStageFreshRun);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 3.0);  // 2 - (-1)
}

// Level 0.5. Each row is one step (the context's step) and the input at its decision.
TEST(NonlinearBlocks, CrossingDetectorReportsCrossingsSinceThePreviousStep) {
    BlockBench bench;
    auto block = bench.build(137, 1, 1, {0.5});
    block->onStage(runmode::kStageFreshRun);
    struct Row {
        std::uint32_t step;
        double in1;
        double expected;
    };
    // Rows depend on each other and must stay in this order. The repeated step 2 replaces the last
    // value seen with 0.2 but not the value it is compared with; 0.2 becomes the previous value
    // once step 3 begins.
    const Row rows[] = {
        {0, 1.0, 0.0},   // first step after arming compares with itself
        {1, 0.0, -1.0},  // 0 <= 0.5 < 1: falling
        {2, 1.0, 1.0},   // 0 < 0.5 <= 1: rising
        {2, 0.2, 0.0},   // a second evaluation of step 2 still compares with step 1's 0.0
        {3, 0.5, 1.0},   // previous is the last value seen, 0.2; 0.2 < 0.5 <= 0.5
        {4, 0.5, 0.0},
    };
    for (const Row& r : rows) {
        // The step number is how the block tells a new step from a repeated evaluation, so it has
        // to be set before calc.
        bench.context.step = r.step;
        bench.set({r.in1});
        block->calc();
        EXPECT_EQ(*block->outputPtr(1), r.expected) << "step " << r.step << " in1 " << r.in1;
    }
}

TEST(NonlinearBlocks, CrossingDetectorRearmsOnAFollowingRunOnlyWithReInit) {
    // Each setting gets its own bench and block, so no remembered input leaks from one pass into
    // the other.
    for (std::uint8_t reInit : {0, 1}) {
        SCOPED_TRACE(int(reInit));
        BlockBench bench;
        auto block = bench.build(137, 1, 1, {0.5});
        block->onStage(runmode::kStageFreshRun);
        bench.context.step = 0;
        bench.set({0.0});
        block->calc();
        // The flag is set before kStageNextRun because the block decides there whether to rearm.
        bench.context.reInit = reInit;
        block->onStage(runmode::kStageNextRun);
        // Advancing the step makes 0.0 the previous value. Without rearming, 0.0 < 0.5 <= 1.0 is
        // then a rising crossing and gives 1.
        bench.context.step = 1;
        bench.set({1.0});
        block->calc();
        // Rearmed, the first step compares 1.0 with itself; otherwise with 0.0 of step 0.
        EXPECT_EQ(*block->outputPtr(1), reInit ? 0.0 : 1.0);
    }
}
