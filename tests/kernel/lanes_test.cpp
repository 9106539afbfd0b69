// The lanes of a built model: the integrators' and the common summators' step fields leave the
// blocks for engine-owned arrays numbered in flow order. The same blocks outside lanes (wired
// by hand) must compute the same bits under every method; the lanes must follow the flow order
// of every build; every address that names a moved output must follow it; and the client's
// access to outputs and parameters must reach the lanes.
#include "bench/lag_chain.h"
#include "hand_model.h"
#include "edge_doubles.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/Algebraic.h"
#include "kernel/blocks/BlockArena.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/blocks/Sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using namespace BlocksLibrary;

namespace {

const int kAllMethods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46};

std::vector<double> stepAndRead(CSimEngine& e, const std::vector<int>& ids, int steps) {
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < steps; ++s) e.step(flags);
    std::vector<double> out;
    for (int id : ids) out.push_back(*e.getBlkState(id, 1));
    return out;
}

std::vector<int> chainIntegrators(int n) {
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) ids.push_back(2 + 2 * i);
    return ids;
}

// Every block of `cls` in flowBlocks, in flow order, lies in the lane after the one before.
template <class Cls>
void expectLanesInFlowOrder(const CSimEngine& e, std::uint32_t expected) {
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < e.amntBlocks; ++i)
        if (dynamic_cast<const Cls*>(e.flowBlocks[i])) {
            EXPECT_EQ(e.flowBlocks[i]->lane, next) << "flow position " << i;
            ++next;
        }
    EXPECT_EQ(next, expected);
}

}  // namespace

// A lag chain wired by hand keeps its blocks out of lanes; built from records, the same blocks
// are in lanes. Both compute the same bits under all twenty methods.
TEST(Lanes, BlocksInLanesComputeAsTheSameBlocksOutsideThemUnderEveryMethod) {
    constexpr int kStates = 6, kSteps = 12;
    for (const int method : kAllMethods) {
        SCOPED_TRACE(method);
        auto built = lagchain::build(kStates, kSteps);
        built->setSimProp(0, 1, lagchain::kDT, method, 0, 1, 0, 1, 3, 1e-9);
        const std::vector<double> fromLanes = stepAndRead(*built, chainIntegrators(kStates), kSteps);
        ASSERT_NE(built->flowBlocks[1]->lane, CBlkTemplate::kNoLane);

        hand::Model m;
        auto* one = m.add<CLibEl_700>(hand::Flow::StepSource, hand::Update::None, 0, 1, 1);
        *one->paramPtr(1) = 1.0;
        std::vector<CLibEl_951*> x;
        std::vector<CLibEl_101*> sums;
        for (int i = 0; i < kStates; ++i) x.push_back(m.add<CLibEl_951>(hand::Flow::Algebraic, hand::Update::Integrator, 1, 1, 2));
        for (int i = 0; i < kStates; ++i) sums.push_back(m.add<CLibEl_101>(hand::Flow::Algebraic, hand::Update::None, 2, 1, 2));
        for (int i = 0; i < kStates; ++i) {
            sums[i]->setInput(1, i == 0 ? one->outputPtr(1) : x[i - 1]->outputPtr(1));
            sums[i]->setInput(2, x[i]->outputPtr(1));
            *sums[i]->paramPtr(2) = -1.0;
            x[i]->setInput(1, sums[i]->outputPtr(1));
        }
        m.finish();
        m.engine.setSimProp(0, 1, lagchain::kDT, method, 0, 1, 0, 1, 3, 1e-9);
        m.steps(kSteps);
        for (int i = 0; i < kStates; ++i) {
            EXPECT_EQ(x[i]->lane, CBlkTemplate::kNoLane);
            EXPECT_EQ(*x[i]->outputPtr(1), fromLanes[i]) << "state " << i;
        }
    }
}

// A chain recorded from its tail: the blocks are made in the reverse of the flow order, and
// the lanes follow the flow. A rebuild with another wiring (a gain put in front of the head)
// numbers them again, and each build moves as a fresh engine with the same records.
TEST(Lanes, EveryBuildNumbersTheLanesInFlowOrder) {
    constexpr int kStates = 40;
    const auto recordReversed = [](CSimEngine& e, int n) {
        // idBlk: integrator of state i = 2 n - 2 i - 1, its summator 2 n - 2 i; the constant 2 n + 1.
        for (int i = n - 1; i >= 0; --i) {
            e.createBlock(951, 1, 1, 2);
            e.createBlock(101, 2, 1, 2);
        }
        e.createBlock(700, 0, 1, 1);
        e.setBlkParam(2 * n + 1, 1, 1.0);
        for (int i = 0; i < n; ++i) {
            const int x = 2 * n - 2 * i - 1, sum = x + 1, upstream = i == 0 ? 2 * n + 1 : x + 2;
            e.createWire(upstream, 1, 1, sum);
            e.createWire(x, 1, 2, sum);
            e.setBlkParam(sum, 2, -1.0);
            e.createWire(sum, 1, 1, x);
        }
    };
    std::vector<int> ids;
    for (int i = 0; i < kStates; ++i) ids.push_back(2 * kStates - 2 * i - 1);

    // Builds, checks the lanes and runs 11 steps.
    const auto buildAndRun = [&](CSimEngine& engine) {
        engine.buildModel(2107);
        expectLanesInFlowOrder<CIntegrator>(engine, kStates);
        expectLanesInFlowOrder<CLibEl_101>(engine, kStates);
        engine.setSimProp(0, 1, lagchain::kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
        return stepAndRead(engine, ids, 11);
    };

    CSimEngine e;
    recordReversed(e, kStates);
    const std::vector<double> reversed = buildAndRun(e);
    auto forward = lagchain::build(kStates, 11);
    EXPECT_EQ(reversed, stepAndRead(*forward, chainIntegrators(kStates), 11));
    EXPECT_TRUE(lagchain::agree(reversed, lagchain::runHand(kStates, 11)));

    // The head now reads 2 through a gain on the constant: x_1 -> 2 (1 - e^-t).
    const auto rewire = [](CSimEngine& engine, int n) {
        engine.createBlock(100, 1, 1, 1);
        const int gain = 2 * n + 2;
        engine.setBlkParam(gain, 1, 2.0);
        engine.createWire(2 * n + 1, 1, 1, gain);
        engine.createWire(gain, 1, 1, 2 * n);
    };
    rewire(e, kStates);
    const std::vector<double> rebuilt = buildAndRun(e);
    CSimEngine fresh;
    recordReversed(fresh, kStates);
    rewire(fresh, kStates);
    EXPECT_EQ(rebuilt, buildAndRun(fresh));
    // The head shows its fourth stage value x + k3 after 11 steps: within dT^2 of x(0.11).
    EXPECT_NEAR(rebuilt[0], 2 * (1 - std::exp(-0.11)), 2e-4);
    EXPECT_GT(rebuilt[0], 1.9 * reversed[0]);
}

// Ordering the flow again keeps lanes that are in flow order where they are. Once a block made
// since joins them, it moves them to fresh arrays: the states go with them, every reader
// follows, and a run goes on as if nothing had happened, on the early-update path too.
TEST(Lanes, OrderingAgainMovesTheLanesAndTheRunGoesOn) {
    constexpr int kStates = 3000, kSteps = 4;
    for (const std::uint8_t early : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(early));
        auto straight = lagchain::build(kStates, 3 * kSteps);
        straight->updateEarly = early;
        const std::vector<double> expected = stepAndRead(*straight, chainIntegrators(kStates), 3 * kSteps);

        auto e = lagchain::build(kStates, 3 * kSteps);
        e->updateEarly = early;
        std::atomic<std::uint8_t> flags{0};
        for (int s = 0; s < kSteps; ++s) e->step(flags);
        const double* before = e->getBlkState(2, 1);
        e->orderFlow();
        expectLanesInFlowOrder<CIntegrator>(*e, kStates);
        EXPECT_EQ(e->getBlkState(2, 1), before);
        for (int s = 0; s < kSteps; ++s) e->step(flags);

        // An integrator of nothing, made after the build: it integrates zero beside the chain.
        ASSERT_NE(e->makeBlock(951, 1, 1, 2), nullptr);
        e->orderFlow();
        expectLanesInFlowOrder<CIntegrator>(*e, kStates + 1);
        EXPECT_NE(e->getBlkState(2, 1), before);
        for (int s = 0; s < kSteps; ++s) e->step(flags);
        std::vector<double> after;
        for (int id : chainIntegrators(kStates)) after.push_back(*e->getBlkState(id, 1));
        EXPECT_EQ(after, expected);
    }
}

// getBlkState gives the lane's output and setBlkParam writes the lane's sign, before a run and
// between runs: one lag with its sign turned runs away as x' = 1 + x, x = e^t - 1.
TEST(Lanes, OutputsAndParametersOfLaneBlocksAreTheClientsBeforeAndAfterARun) {
    auto e = lagchain::build(1, 11);
    const double* x = e->getBlkState(2, 1);
    const double* sum = e->getBlkState(3, 1);
    const auto* integrator = dynamic_cast<const CLibEl_951*>(e->flowBlocks[1]);
    ASSERT_NE(integrator, nullptr);
    EXPECT_EQ(x, &integrator->outValue());
    EXPECT_EQ(sum, e->summatorLanes.outputs());

    e->setBlkParam(3, 2, 1.0);
    EXPECT_EQ(e->summatorLanes.signs()[1], 1.0);
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < 11; ++s) e->step(flags);
    EXPECT_EQ(e->getBlkState(2, 1), x);
    // Fourth stage value after 11 steps: x(0.10) + dT * (1 + x(0.105)) nearly.
    EXPECT_NEAR(*x, std::exp(0.11) - 1, 1e-4);
    EXPECT_GT(*x, 0.11);

    // Back to a lag for the next run, and a start value of 1 for the integrator: it stays at 1.
    e->setBlkParam(3, 2, -1.0);
    e->setBlkParam(2, 1, 1.0);
    flags = 0;
    for (int s = 0; s < 11; ++s) e->step(flags);
    EXPECT_EQ(*x, 1.0);
    EXPECT_EQ(*sum, 0.0);
}

// Lane blocks and blocks outside lanes read each other: a gain (no lane) feeds a lane
// summator, a three-input summator (no lane) reads a lane integrator twice and feeds an
// integrator with reset (in the lanes, with a runner of its own). x1' = k - x1 and
// x2' = 2 x1 + 1 from 0: x1 = k (1 - e^-t), x2 = 2 k (t - 1 + e^-t) + t.
TEST(Lanes, LaneAndOtherBlocksReadEachOther) {
    constexpr double kK = 3.0;
    const auto record = [&](CSimEngine& e) {
        e.createBlock(700, 0, 1, 1);  // 1: the constant 1
        e.setBlkParam(1, 1, 1.0);
        e.createBlock(100, 1, 1, 1);  // 2: gain k
        e.setBlkParam(2, 1, kK);
        e.createWire(1, 1, 1, 2);
        e.createBlock(101, 2, 1, 2);  // 3: k - x1
        e.setBlkParam(3, 2, -1.0);
        e.createWire(2, 1, 1, 3);
        e.createBlock(951, 1, 1, 2);  // 4: x1
        e.createWire(3, 1, 1, 4);
        e.createWire(4, 1, 2, 3);
        e.createBlock(101, 3, 1, 3);  // 5: x1 + x1 + 1
        e.createWire(4, 1, 1, 5);
        e.createWire(4, 1, 2, 5);
        e.createWire(1, 1, 3, 5);
        e.createBlock(956, 3, 1, 1);  // 6: x2, never reset
        e.createWire(5, 1, 1, 6);
    };
    for (const std::uint8_t early : {0, 2}) {
        SCOPED_TRACE(static_cast<int>(early));
        CSimEngine e;
        e.updateEarly = early;
        record(e);
        e.buildModel(2107);
        std::uint32_t inLanes = 0;
        for (std::uint32_t i = 0; i < e.amntBlocks; ++i) inLanes += e.flowBlocks[i]->lane != CBlkTemplate::kNoLane;
        EXPECT_EQ(inLanes, 3u);  // the two-input summator and both integrators
        e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
        const std::vector<double> out = stepAndRead(e, {4, 6}, 101);
        // After 101 steps the outputs show the fourth stage of the step from t = 1.00.
        const double t = 1.01;
        EXPECT_NEAR(out[0], kK * (1 - std::exp(-t)), 1e-5);
        EXPECT_NEAR(out[1], 2 * kK * (t - 1 + std::exp(-t)) + t, 1e-4);
    }
}

// A plain diagram's build makes its lanes ready from the records; the blocks take them in the
// order they are made, a summator's output, signs and sources and an integrator's output land
// there at once, and the lane arena stays unused. A block made past them takes the lane arena.
TEST(Lanes, ThePlainDiagramsBlocksTakeTheLanesMadeReadyAsTheyAreMade) {
    CSimEngine e;
    lagchain::record(e, 2);
    e.prepareLanes();
    ASSERT_EQ(e.integratorLanes.count(), 2u);
    ASSERT_EQ(e.summatorLanes.count(), 2u);
    std::vector<CBlkTemplate*> x, sum;
    for (int i = 0; i < 3; ++i) {
        x.push_back(e.makeBlock(951, 1, 1, 2));
        sum.push_back(e.makeBlock(101, 2, 1, 2));
        ASSERT_NE(x.back(), nullptr);
        ASSERT_NE(sum.back(), nullptr);
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(x[i]->lane, i);
        EXPECT_EQ(x[i]->outputs, e.integratorLanes.values() + IntegratorLanes::kOutputField * 2 + i);
        EXPECT_EQ(sum[i]->lane, i);
        EXPECT_EQ(sum[i]->outputs, e.summatorLanes.outputs() + i);
        EXPECT_EQ(sum[i]->params, e.summatorLanes.signs() + 2 * i);
        EXPECT_EQ(sum[i]->inputs, e.summatorLanes.sources() + 2 * i);
        EXPECT_EQ(sum[i]->params[0], 1.0);
        EXPECT_EQ(sum[i]->params[1], 1.0);
    }
    EXPECT_EQ(x[2]->lane, CBlkTemplate::kNoLane);
    EXPECT_EQ(sum[2]->lane, CBlkTemplate::kNoLane);
    EXPECT_EQ(e.context.laneArenaHeld, 2u);
}

// Lanes taken in the order of making that is not the flow's move once the flow is ordered, and
// whatever read them follows. Summators made from the head of a ladder that each read the next
// one are ordered from its tail; the integrator behind the head stays in its lane and reads the
// head where it went. s_i = s_(i+1) + 1 from s_(n-1) = 1 + 1: s_i = n + 1 - i, x' = s_0.
TEST(Lanes, LanesTakenOutOfFlowOrderMoveAndTheirReadersFollow) {
    constexpr int kSums = 30;
    CSimEngine e;
    e.createBlock(700, 0, 1, 1);  // 1: the constant 1
    e.setBlkParam(1, 1, 1.0);
    for (int i = 0; i < kSums; ++i) e.createBlock(101, 2, 1, 2);  // 2 + i: s_i
    e.createBlock(951, 1, 1, 2);                                  // 2 + kSums: x
    for (int i = 0; i < kSums; ++i) {
        e.createWire(i + 1 < kSums ? 3 + i : 1, 1, 1, 2 + i);
        e.createWire(1, 1, 2, 2 + i);
    }
    e.createWire(2, 1, 1, 2 + kSums);
    e.buildModel(2107);
    expectLanesInFlowOrder<CLibEl_101>(e, kSums);
    expectLanesInFlowOrder<CIntegrator>(e, 1);
    ASSERT_EQ(e.summatorLanes.count(), static_cast<std::uint32_t>(kSums));
    // The head, made first, is ordered last.
    EXPECT_EQ(e.getBlkState(2, 1), e.summatorLanes.outputs() + kSums - 1);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    std::vector<int> ids{2 + kSums};
    for (int i = 0; i < kSums; ++i) ids.push_back(2 + i);
    const std::vector<double> out = stepAndRead(e, ids, 10);
    EXPECT_NEAR(out[0], (kSums + 1) * 0.1, 1e-12);
    for (int i = 0; i < kSums; ++i) EXPECT_EQ(out[1 + i], kSums + 1 - i) << i;
}

// A model with a free variable keeps its two-input summator out of the lanes (the solver's
// passes take such blocks one by one) and its integrator in them. The free variable x solves
// 2 x - 6 = 0 at every step, and the integrator takes x' = x - y from y = 0: y = 3 (1 - e^-t).
TEST(Lanes, AModelWithFreeVariablesKeepsItsSummatorsWithTheBlocks) {
    CSimEngine e;
    e.createBlock(798, 1, 1, 1);  // 1: x
    e.createBlock(100, 1, 1, 1);  // 2: 2 x
    e.setBlkParam(2, 1, 2.0);
    e.createBlock(700, 0, 2, 1);  // 3: the constant 6 (output 2 is -6)
    e.setBlkParam(3, 1, 6.0);
    e.createBlock(101, 2, 1, 2);  // 4: 2 x - 6
    e.createBlock(898, 1, 0, 0);  // 5: -> 0
    e.createBlock(101, 2, 1, 2);  // 6: x - y
    e.setBlkParam(6, 2, -1.0);
    e.createBlock(951, 1, 1, 2);  // 7: y
    e.createWire(1, 1, 1, 2);
    e.createWire(2, 1, 1, 4);
    e.createWire(3, 2, 2, 4);
    e.createWire(4, 1, 1, 5);
    e.createWire(1, 1, 1, 6);
    e.createWire(7, 1, 2, 6);
    e.createWire(6, 1, 1, 7);
    e.buildModel(2107);
    for (std::uint32_t i = 0; i < e.amntBlocks; ++i) {
        const CBlkTemplate* b = e.flowBlocks[i];
        if (b->ID_LIB == 101) {
            EXPECT_EQ(b->lane, CBlkTemplate::kNoLane);
        }
        if (b->ID_LIB == 951) {
            EXPECT_EQ(b->lane, 0u);
        }
    }
    // Both summators keep their arrays in the lane arena, which stays for them.
    EXPECT_EQ(e.context.laneArenaHeld, 2u);
    EXPECT_GT(e.laneArena.capacity(), 0u);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    const std::vector<double> out = stepAndRead(e, {1, 7}, 101);
    EXPECT_NEAR(out[0], 3.0, 1e-9);
    EXPECT_NEAR(out[1], 3.0 * (1 - std::exp(-1.01)), 1e-5);
}

// The room the arena's chunk in use has left is handed out without another chunk: aligned,
// after what was allocated, and never beyond the chunk.
TEST(Lanes, TheArenasRoomIsTakenWithoutAnotherChunk) {
    BlockArena arena;
    EXPECT_EQ(arena.allocateInPlace(8, 8), nullptr);  // no chunk yet
    auto* first = static_cast<unsigned char*>(arena.allocate(24, 8));
    const std::size_t capacity = arena.capacity();
    auto* room = static_cast<unsigned char*>(arena.allocateInPlace(100, 64));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room) % 64, 0u);
    EXPECT_GE(room, first + 24);
    EXPECT_EQ(arena.allocateInPlace(capacity, 8), nullptr);
    EXPECT_EQ(arena.capacity(), capacity);
    // What is left is still there for the blocks.
    auto* next = static_cast<unsigned char*>(arena.allocate(16, 8));
    EXPECT_GE(next, room + 100);
    EXPECT_EQ(arena.capacity(), capacity);
}

// The last bytes handed out can be given back and are handed out again; earlier ones stay. The
// arena tells its own bytes from others.
TEST(Lanes, TheArenaTakesBackOnlyItsLastBytes) {
    BlockArena arena;
    auto* first = static_cast<unsigned char*>(arena.allocate(24, 8));
    auto* second = static_cast<unsigned char*>(arena.allocate(40, 8));
    arena.giveBack(first, 24);  // not the last: stays taken
    EXPECT_EQ(arena.allocate(8, 8), second + 40);
    auto* third = static_cast<unsigned char*>(arena.allocate(32, 8));
    arena.giveBack(third, 32);
    EXPECT_EQ(arena.allocate(16, 8), third);
    // What it handed out it holds, from any hint; what it did not, it does not.
    std::size_t hint = 7;
    EXPECT_TRUE(arena.holds(second, hint));
    EXPECT_EQ(hint, 0u);
    const double elsewhere = 0;
    EXPECT_FALSE(arena.holds(&elsewhere, hint));
    auto* large = arena.allocate(1 << 20, 8);  // a chunk of its own
    EXPECT_TRUE(arena.holds(large, hint));
    EXPECT_EQ(hint, 1u);
}

// A block made by the engine has its arrays right behind it; an integrator, which moves them
// into itself, leaves no room unused before the next block. What the lanes take waits in the lane
// arena, which goes once they hold all of it, and comes back for the next build.
TEST(Lanes, BlocksKeepTheirArraysBehindThemAndTheLaneArenaGoesOnceEmptied) {
    constexpr int kStates = 50;
    auto e = lagchain::build(kStates, 11);
    EXPECT_EQ(e->context.laneArenaHeld, 0u);
    EXPECT_EQ(e->laneArena.capacity(), 0u);
    const auto bytes = [](const void* p) { return reinterpret_cast<const unsigned char*>(p); };
    std::vector<const CBlkTemplate*> made(e->flowBlocks, e->flowBlocks + e->amntBlocks);
    std::sort(made.begin(), made.end(),
              [](const CBlkTemplate* a, const CBlkTemplate* b) { return a->idBlk < b->idBlk; });
    ASSERT_EQ(made.front()->ID_LIB, 700);
    EXPECT_EQ(bytes(made.front()->outputs), bytes(made.front()) + sizeof(CLibEl_700));
    for (std::size_t i = 1; i + 1 < made.size(); ++i)
        if (made[i]->ID_LIB == 951 && made[i + 1]->ID_LIB == 101) {
            EXPECT_EQ(bytes(made[i + 1]), bytes(made[i]) + sizeof(CLibEl_951)) << i;
        }
    e->buildModel(2107);
    EXPECT_EQ(e->context.laneArenaHeld, 0u);
    EXPECT_EQ(e->laneArena.capacity(), 0u);
    EXPECT_TRUE(lagchain::agree(lagchain::runKernel(*e, kStates, 11), lagchain::runHand(kStates, 11)));
}

// A row of summators in lanes turns each term as the block's own computation does: every sign
// that is not greater than zero (either zero, NaN, minus infinity) subtracts, and the terms keep
// their bits through it, NaN payloads and signalling NaNs included. One summator per pair of
// signs and pair of inputs, each against its own calc and against the rule written out.
TEST(Lanes, SummatorRowsTurnEveryTermAsTheBlockDoes) {
    const auto& special = kSpecialValues;
    constexpr int kValues = kSpecialCount;
    CSimEngine e;
    for (int v = 0; v < kValues; ++v) e.createBlock(700, 0, 1, 1);  // idBlk v + 1
    struct Case {
        int id, s1, s2, a, b;
    };
    std::vector<Case> cases;
    int id = kValues;
    for (int s1 = 0; s1 < kValues; ++s1)
        for (int s2 = 0; s2 < kValues; ++s2)
            for (int a = 0; a < kValues; ++a)
                for (int b = 0; b < kValues; ++b) {
                    e.createBlock(101, 2, 1, 2);
                    e.createWire(a + 1, 1, 1, ++id);
                    e.createWire(b + 1, 1, 2, id);
                    cases.push_back({id, s1, s2, a, b});
                }
    e.buildModel(2107);
    ASSERT_EQ(e.summatorLanes.count(), cases.size());
    // Written after the build, so that they reach the lanes unchanged.
    for (int v = 0; v < kValues; ++v) e.setBlkParam(v + 1, 1, special[v]);
    for (const Case& c : cases) {
        e.setBlkParam(c.id, 1, special[c.s1]);
        e.setBlkParam(c.id, 2, special[c.s2]);
    }
    e.setSimProp(0, 1, 0.01, 1, 0, 1, 0, 1, 3, 1e-5);
    std::atomic<std::uint8_t> flags{0};
    e.step(flags);

    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    const auto turned = [](double sign, double x) { return sign > 0 ? x : -x; };
    constexpr std::uint64_t kQuiet = std::uint64_t{1} << 51;
    // Of two NaN terms the language leaves open whose payload the sum keeps, and the compiler
    // chooses differently by optimisation: either term's, made quiet, and nothing else.
    const auto same = [&](std::uint64_t sum, double a, double b, std::uint64_t reference) {
        if (!std::isnan(a) || !std::isnan(b)) return sum == reference;
        return sum == (bits(a) | kQuiet) || sum == (bits(b) | kQuiet);
    };
    std::vector<std::uint64_t> fromRows;
    for (const Case& c : cases) fromRows.push_back(bits(*e.getBlkState(c.id, 1)));
    for (std::uint32_t i = 0; i < e.amntBlocks; ++i)
        if (e.flowBlocks[i]->lane != CBlkTemplate::kNoLane) e.flowBlocks[i]->calc();
    int wrong = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const double a = turned(special[c.s1], special[c.a]), b = turned(special[c.s2], special[c.b]);
        const double alone = *e.getBlkState(c.id, 1);
        if (!same(fromRows[k], a, b, bits(alone)) || !same(bits(alone), a, b, bits(a + b))) {
            if (++wrong <= 10)
                ADD_FAILURE() << "signs " << special[c.s1] << ", " << special[c.s2] << " inputs " << special[c.a]
                              << ", " << special[c.b] << ": row " << std::hex << fromRows[k] << ", block "
                              << bits(alone) << ", rule " << bits(a + b);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The context counts the common integrators in lanes whose explicit computation is not in
// effect, and the rows skip asking each lane only while there are none. A run under an
// implicit method, a linearization and a rebuild change the count; each explicit run that
// follows computes the bits of a fresh engine.
TEST(Lanes, TheCountOfIntegratorsAsideFollowsEveryChangeOfComputation) {
    constexpr int kStates = 30, kSteps = 12;
    const std::vector<int> ids = chainIntegrators(kStates);
    auto fresh = lagchain::build(kStates, kSteps);
    const std::vector<double> expected = stepAndRead(*fresh, ids, kSteps);

    auto e = lagchain::build(kStates, kSteps);
    // Built, before any run: no integrator has taken its source yet.
    EXPECT_EQ(e->context.lanesAside, static_cast<std::uint32_t>(kStates));
    EXPECT_EQ(stepAndRead(*e, ids, kSteps), expected);
    EXPECT_EQ(e->context.lanesAside, 0u);

    for (const int method : {41, 23}) {  // DIRK12, EDIRK43a
        SCOPED_TRACE(method);
        e->setSimProp(0, 1, lagchain::kDT, method, 0, 1, 0, 1, 3, 1e-9);
        stepAndRead(*e, ids, 3);
        EXPECT_EQ(e->context.lanesAside, static_cast<std::uint32_t>(kStates));
        e->setSimProp(0, (kSteps - 1) * lagchain::kDT, lagchain::kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
        EXPECT_EQ(stepAndRead(*e, ids, kSteps), expected);
        EXPECT_EQ(e->context.lanesAside, 0u);
    }

    ASSERT_TRUE(e->provideAbcdWorkspace());
    e->linearize();
    EXPECT_EQ(e->context.lanesAside, 0u);  // the explicit computation is taken again at its end
    EXPECT_EQ(stepAndRead(*e, ids, kSteps), expected);

    // A rebuild in the middle of an implicit run gives its blocks back, which leave the count,
    // and makes new ones, counted anew.
    e->setSimProp(0, 1, lagchain::kDT, 41, 0, 1, 0, 1, 3, 1e-9);
    stepAndRead(*e, ids, 3);
    e->buildModel(2107);
    EXPECT_EQ(e->context.lanesAside, static_cast<std::uint32_t>(kStates));
    e->setSimProp(0, (kSteps - 1) * lagchain::kDT, lagchain::kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    EXPECT_EQ(stepAndRead(*e, ids, kSteps), expected);
    EXPECT_EQ(e->context.lanesAside, 0u);
}
