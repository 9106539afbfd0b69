/*
 * Checks the decisions of blocks 127 to 130 and how long each decision lasts. Single decisions are
 * table rows for runDecisionCases, and runHoldCases then changes the inputs and expects the old
 * result. Tests that need several evaluations or a restart drive a block by hand: build it, send
 * kStageFreshRun so that it takes in its settings, set the inputs, call calc and read output 1.
 */
#include "piecewise_cases.h"
#include "kernel/RunMode.h"

TEST(LogicBlocks, DecideByTheirTruthRules) {
    // A row holds a label, block id, parameters, inputs and expected output. For 128 the first
    // parameter picks the function (1 and, 2 or, 3 exclusive) and a second parameter of 0 inverts
    // the result. For 129 it picks the relation from 1 to 6, with 0 and NaN landing on !=.
    runDecisionCases({
        {"not 0", 127, {}, {0}, 1.0},
        {"not 1e-10 (within the tolerance)", 127, {}, {1e-10}, 1.0},
        {"not 2e-9", 127, {}, {2e-9}, 0.0},
        {"not -1", 127, {}, {-1}, 0.0},
        {"not NaN: NaN is false", 127, {}, {kNaN}, 1.0},
        {"and (1, 1)", 128, {1, 1}, {1, 1}, 1.0},
        {"and (1, 0)", 128, {1, 1}, {1, 0}, 0.0},
        {"and (1, NaN): NaN is false", 128, {1, 1}, {1, kNaN}, 0.0},
        {"or (0, 0)", 128, {2, 1}, {0, 0}, 0.0},
        {"or (0, -3)", 128, {2, 1}, {0, -3}, 1.0},
        {"or (NaN, 0)", 128, {2, 1}, {kNaN, 0}, 0.0},
        {"exclusive (1, 1)", 128, {3, 1}, {1, 1}, 0.0},
        {"exclusive (1, 0)", 128, {3, 1}, {1, 0}, 1.0},
        {"exclusive (0, 0)", 128, {3, 1}, {0, 0}, 0.0},
        {"NaN function is exclusive (1, 0)", 128, {kNaN, 1}, {1, 0}, 1.0},
        {"function 1.9 truncates to and (1, 1)", 128, {1.9, 1}, {1, 1}, 1.0},
        {"inverted and (1, 1)", 128, {1, 0}, {1, 1}, 0.0},
        {"inverted and (1, 0)", 128, {1, 0}, {1, 0}, 1.0},
        {"2 > 1", 129, {1}, {2, 1}, 1.0},
        {"1 > 1", 129, {1}, {1, 1}, 0.0},
        {"1 >= 1", 129, {2}, {1, 1}, 1.0},
        {"1 < 2", 129, {3}, {1, 2}, 1.0},
        {"2 <= 1", 129, {4}, {2, 1}, 0.0},
        {"1 == 1", 129, {5}, {1, 1}, 1.0},
        {"NaN == NaN", 129, {5}, {kNaN, kNaN}, 0.0},
        {"NaN != NaN", 129, {6}, {kNaN, kNaN}, 1.0},
        {"NaN > 1", 129, {1}, {kNaN, 1}, 0.0},
        {"relation 0 is !=: 1 != 2", 129, {0}, {1, 2}, 1.0},
        {"NaN relation is !=: 1 != 1", 129, {kNaN}, {1, 1}, 0.0},
    });
}

// Width 1 (h = 0.5), initial state 0, in2 = 0: the threshold is +0.5 while off, -0.5 while on.
TEST(LogicBlocks, HysteresisComparatorSwitchesAtThePlusAndMinusHalfWidth) {
    BlockBench bench;
    auto block = bench.build(130, 2, 1, {1, 0});
    block->onStage(runmode::kStageFreshRun);
    // The value 0.4 appears twice on purpose: it is below +0.5 while off, so the output stays 0,
    // but after 0.6 has switched the block on it is above -0.5, so the output stays 1.
    const double in1[] = {0.4, 0.6, 0.4, -0.6};
    const double expected[] = {0, 1, 1, 0};
    for (int k = 0; k < 4; ++k) {
        bench.set({in1[k], 0});
        block->calc();
        EXPECT_EQ(*block->outputPtr(1), expected[k]) << "in1 = " << in1[k];
    }
}

TEST(LogicBlocks, HysteresisComparatorStartsFromItsInitialStateOrCarriesItOver) {
    BlockBench bench;
    auto twoParams = bench.build(130, 2, 1, {1, 1});
    twoParams->onStage(runmode::kStageFreshRun);
    bench.set({0.4, 0});
    twoParams->calc();
    EXPECT_EQ(*twoParams->outputPtr(1), 1.0);  // on: threshold -0.5

    // With a single parameter there is no initial state to load, so the second fresh run below
    // starts on. Had it started off, 0.4 would not reach +0.5 and the output would be 0.
    auto oneParam = bench.build(130, 2, 1, {1});
    oneParam->onStage(runmode::kStageFreshRun);
    bench.set({0.6, 0});
    oneParam->calc();  // on
    oneParam->onStage(runmode::kStageFreshRun);
    bench.set({0.4, 0});
    oneParam->calc();
    EXPECT_EQ(*oneParam->outputPtr(1), 1.0);  // the state of the previous run carried over
}

// Function, polarity, relation and width are read at the start of a fresh run only.
TEST(LogicBlocks, SettingsTakeEffectAtTheNextFreshRun) {
    BlockBench bench;
    auto block = bench.build(129, 2, 1, {1});
    block->onStage(runmode::kStageFreshRun);
    *block->paramPtr(1) = 3;  // now "<", but not before code 1
    bench.set({2, 1});
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 1.0);  // still 2 > 1
    // A following run does not reread the relation: parameter 1 already holds 3, yet the result is
    // still that of 2 > 1.
    block->onStage(runmode::kStageNextRun);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 1.0);
    block->onStage(runmode::kStageFreshRun);
    block->calc();
    EXPECT_EQ(*block->outputPtr(1), 0.0);  // 2 < 1
}

TEST(LogicBlocks, HoldTheirDecisionForLaterStagesAndProbes) {
    // The second input list would reverse each decision if it were evaluated afresh; -5, for
    // instance, lies far below the -0.5 at which the hysteresis comparator switches off.
    runHoldCases({
        {"not", 127, {}, {0}, {1}, 1.0},
        {"or", 128, {2, 1}, {1}, {0}, 1.0},
        {"comparator", 129, {1}, {2, 1}, {0, 1}, 1.0},
        {"hysteresis comparator", 130, {1, 0}, {0.6, 0}, {-5, 0}, 1.0},
    });
}
