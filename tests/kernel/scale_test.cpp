// Models beyond 16-bit counts: every block of a kind is counted and computed, and a model that
// the 16-bit Newton system cannot hold is refused with nothing built.
#include "message_log.h"

#include "bench/lag_chain.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/Algebraic.h"
#include "kernel/blocks/BlkTemplate.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/blocks/Sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace BlocksLibrary;

namespace {

constexpr double kDT = 0.01;

// The chain of n first-order lags the benchmarks use, x_i' = x_(i-1) - x_i, x_0 = 1: a constant
// (idBlk 1), then per state an integrator (2 + 2i) and a summator (3 + 2i), built for ERK44a.
std::unique_ptr<CSimEngine> lagChain(int n) {
    auto e = std::make_unique<CSimEngine>();
    lagchain::record(*e, n);
    e->buildModel(2107);
    e->setSimProp(0, 1, kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    return e;
}

// The first `shown` states after `steps` steps.
std::vector<double> statesAfter(CSimEngine& e, int steps, int shown) {
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < steps; ++s) e.step(flags);
    std::vector<double> x;
    for (int i = 0; i < shown; ++i) x.push_back(*e.getBlkState(2 + 2 * i, 1));
    return x;
}

}  // namespace

// With a 16-bit integrator count, 65,537 integrators counted as 1 and only the last one was
// integrated. Now all are: the head of the long chain moves exactly as the head of a short one
// (the front has not travelled 50 states in 11 steps), and x1 follows 1 - e^-t.
TEST(Scale, ChainOf65537LagsIntegratesEveryStateAsAShortChainDoes) {
    constexpr int kLong = 65537, kShort = 1000, kSteps = 11, kShown = 50;
    auto longChain = lagChain(kLong);
    ASSERT_EQ(longChain->amntIntegrators, std::uint32_t{kLong});
    EXPECT_EQ(longChain->getStatistic(3), kLong);
    EXPECT_EQ(longChain->getStatistic(1), 2 * kLong + 1);
    EXPECT_EQ(longChain->integratorEnd - longChain->integratorBegin, std::uint32_t{kLong});
    auto shortChain = lagChain(kShort);
    const std::vector<double> head = statesAfter(*longChain, kSteps, kShown);
    EXPECT_EQ(head, statesAfter(*shortChain, kSteps, kShown));
    // The integrator shows its last stage value, at the end of the eleventh step: t = 0.11.
    EXPECT_NEAR(head[0], 1 - std::exp(-0.11), 1e-6);
}

// The Newton system's slots are 16 bits: 65,534 free variables are a model, 65,535 are not.
// The refused model has no blocks, its outputs read NaN, and the message says why.
TEST(Scale, MoreFreeVariablesOrConstraintsThanTheSolverHoldsAreRefusedWithNothingBuilt) {
    struct Case {
        std::int32_t libId;
        int count;
        bool built;
    };
    for (const Case c : {Case{798, 65534, true}, Case{798, 65535, false}, Case{898, 65535, false}}) {
        CSimEngine engine;
        for (int i = 0; i < c.count; ++i) engine.createBlock(c.libId, 1, 1, 1);
        MessageLog messages;
        engine.buildModel(2107);
        const double* out = engine.getBlkState(1, 1);
        if (c.built) {
            EXPECT_TRUE(messages.boxes.empty()) << c.libId << " x " << c.count;
            EXPECT_EQ(engine.amntBlocks, std::uint32_t(c.count));
            EXPECT_FALSE(std::isnan(*out));
        } else {
            ASSERT_EQ(messages.boxes.size(), 1u) << c.libId << " x " << c.count;
            EXPECT_NE(messages.boxes[0].text.find("65534"), std::string::npos);
            EXPECT_EQ(engine.amntBlocks, 0u);
            EXPECT_TRUE(engine.blocksInCreationOrder().empty());
            EXPECT_EQ(engine.getStatistic(5) + engine.getStatistic(6), 0);
            EXPECT_TRUE(std::isnan(*out));
            std::atomic<std::uint8_t> flags{0};
            engine.setSimProp(0, 1, kDT, 1, 0, 1, 0, 1, 3, 1e-5);
            engine.step(flags);  // a run of nothing
        }
    }
}

// The blocks of a build are placed one after the other in the engine's arena, in the order the
// compiler made them, with no gap but the alignment of each class; a rebuild after more
// recording gives the first build's blocks back and places its own.
TEST(Scale, BlocksOfABuildLieOneAfterAnotherInCreationOrder) {
    auto e = lagChain(300);
    const auto check = [](const CSimEngine& engine, std::uint32_t blocks) {
        // Size and alignment of the classes of the chain and the block added below.
        const auto layout = [](const CBlkTemplate* b) -> std::pair<std::size_t, std::size_t> {
            switch (b->ID_LIB) {
                case 951: return {sizeof(CLibEl_951), alignof(CLibEl_951)};
                case 101: return {sizeof(CLibEl_101), alignof(CLibEl_101)};
                case 100: return {sizeof(CLibEl_100), alignof(CLibEl_100)};
                default: return {sizeof(CLibEl_700), alignof(CLibEl_700)};
            }
        };
        std::uint32_t count = 0, adjacent = 0;
        const CBlkTemplate* previous = nullptr;
        for (const CBlkTemplate* b : engine.blocksInCreationOrder()) {
            ++count;
            EXPECT_EQ(b->inArena, 1);
            if (previous) {
                const auto gap = reinterpret_cast<const char*>(b) - reinterpret_cast<const char*>(previous);
                const std::size_t align = layout(b).second;
                const std::size_t expected = (layout(previous).first + align - 1) / align * align;
                if (gap >= 0 && static_cast<std::size_t>(gap) == expected) ++adjacent;
            }
            previous = b;
        }
        EXPECT_EQ(count, blocks);
        // Only where a chunk ends does a block start elsewhere: a handful of chunks for these.
        EXPECT_GE(adjacent + 8, count - 1);
        EXPECT_GE(engine.blockArena.capacity(), std::size_t{blocks} * sizeof(CLibEl_101));
    };
    check(*e, 601);
    e->createBlock(100, 1, 1, 1);
    e->createWire(2, 1, 1, 602);
    e->buildModel(2107);
    check(*e, 602);
    EXPECT_EQ(statesAfter(*e, 1, 1), statesAfter(*lagChain(300), 1, 1));
}
