// The integrators of an explicit stage update during the algebraic walk, as soon as what they
// read is computed: the results must be those of the walks in their order, to the bit, for
// every method and whatever the integrators read (a summator, another integrator, themselves
// through a gain, a constant, a register), with the other blocks with memory among them.
#include "bench/lag_chain.h"

#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kMethods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46};

// Records `segments` copies of a small model, each reading the one before, so that the
// algebraic range may span several tiles. Returns the number of blocks.
int recordMix(CSimEngine& e, int segments, bool foreign) {
    int id = 0;
    const auto block = [&](std::int32_t libId, std::int16_t in, std::int16_t prms) {
        e.createBlock(libId, in, 1, prms);
        return ++id;
    };
    const int one = block(700, 0, 1);
    e.setBlkParam(one, 1, 1.0);
    const int upper = block(700, 0, 1);
    e.setBlkParam(upper, 1, 0.4);
    const int lower = block(700, 0, 1);
    e.setBlkParam(lower, 1, -0.4);
    const int noReset = block(700, 0, 1);
    e.setBlkParam(noReset, 1, 0.0);
    int upstream = one;
    for (int s = 0; s < segments; ++s) {
        const int lag = block(951, 1, 2);       // x' = upstream - x
        const int sum = block(101, 2, 2);
        e.setBlkParam(sum, 2, -1.0);
        e.createWire(upstream, 1, 1, sum);
        e.createWire(lag, 1, 2, sum);
        e.createWire(sum, 1, 1, lag);
        e.setBlkParam(lag, 1, 0.01 * s);
        const int chained = block(951, 1, 2);   // reads the lag directly
        e.createWire(lag, 1, 1, chained);
        const int decay = block(951, 1, 2);     // x' = -0.5 x through a gain
        const int gain = block(100, 1, 1);
        e.setBlkParam(gain, 1, -0.5);
        e.createWire(decay, 1, 1, gain);
        e.createWire(gain, 1, 1, decay);
        e.setBlkParam(decay, 1, 1.0 + s);
        const int ramp = block(951, 1, 2);      // reads a constant
        e.createWire(one, 1, 1, ramp);
        const int limited = block(957, 3, 2);   // the lag's derivative, held within +-0.4
        e.createWire(sum, 1, 1, limited);
        e.createWire(upper, 1, 2, limited);
        e.createWire(lower, 1, 3, limited);
        const int reg = block(950, 1, 2);       // the chained state, one step late
        e.createWire(chained, 1, 1, reg);
        const int reset = block(956, 3, 2);     // integrates the decay
        e.createWire(decay, 1, 1, reset);
        e.createWire(noReset, 1, 2, reset);
        e.createWire(one, 1, 3, reset);
        const int late = block(951, 1, 2);      // reads the register
        e.createWire(reg, 1, 1, late);
        if (foreign && s == 0) {
            // A block of another family in the walk: the integrators' outputs stay in place.
            const int f = block(110, 1, 0);
            e.createWire(lag, 1, 1, f);
            const int after = block(951, 1, 2);
            e.createWire(f, 1, 1, after);
        }
        upstream = lag;
    }
    return id;
}

// Every block's first output after `steps` steps, as bits. Models that the Newton iteration
// solves (implicit methods, the steady-state pre-step) are kept small: the tests also run on
// the dense solver.
enum Model { kChain, kMix, kMixWithAnotherFamily };

std::vector<std::uint64_t> run(int updateEarly, int method, std::uint8_t mode, Model model) {
    CSimEngine e;
    const bool large = method < 21 && mode == 0;
    const int lags = large ? 300 : 12;
    const int blocks = model == kChain ? 2 * lags + 1 : recordMix(e, large ? 40 : 3, model == kMixWithAnotherFamily);
    if (model == kChain) lagchain::record(e, lags);
    e.buildModel(2107);
    e.updateEarly = static_cast<std::uint8_t>(updateEarly);
    e.setSimProp(0, 1, 0.02, method, mode, 1, 0, 1, 3, 1e-6);
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < 30; ++s) e.step(flags);
    std::vector<std::uint64_t> bits;
    for (int id = 1; id <= blocks; ++id) {
        const double* v = e.getBlkState(id, 1);
        std::uint64_t b = 0;
        if (v) std::memcpy(&b, v, sizeof b);
        bits.push_back(b);
    }
    return bits;
}

}  // namespace

TEST(EarlyUpdates, GiveTheResultsOfTheWalksInOrderToTheBit) {
    for (const Model model : {kChain, kMix, kMixWithAnotherFamily})
        for (const int method : kMethods)
            for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{4}}) {
                SCOPED_TRACE(::testing::Message() << "model " << model << " method " << method << " mode " << int(mode));
                const std::vector<std::uint64_t> ordered = run(0, method, mode, model);
                EXPECT_EQ(run(2, method, mode, model), ordered);
                EXPECT_EQ(run(1, method, mode, model), ordered);
            }
}

// The chain moves as the hand loop says, with the updates made early (the comparison above
// would also pass if both ways went wrong together).
TEST(EarlyUpdates, TheLagChainFollowsTheHandLoop) {
    constexpr int n = 400, steps = 25;
    auto e = lagchain::build(n, steps);
    e->updateEarly = 2;
    EXPECT_TRUE(lagchain::agree(lagchain::runKernel(*e, n, steps), lagchain::runHand(n, steps)));
}

// On its own the engine updates early only where the blocks leave the second-level cache
// between the walks; the results are the same either way.
TEST(EarlyUpdates, TheEngineChoosesThemForLargeModelsOnly) {
    for (const int n : {300, 2100}) {
        SCOPED_TRACE(n);
        std::vector<double> result[2];
        for (const int updateEarly : {0, 1}) {
            auto e = lagchain::build(n, 12);
            e->updateEarly = static_cast<std::uint8_t>(updateEarly);
            EXPECT_EQ(e->stageUpdatesEarly(), updateEarly == 1 && n == 2100);
            result[updateEarly] = lagchain::runKernel(*e, n, 12);
        }
        EXPECT_EQ(result[1], result[0]);
    }
}

// A chain of like stages plans as a few runs of neighbours, not one entry per integrator: the
// plan of a large model fits in a few cache lines whatever its size.
TEST(EarlyUpdates, AChainPlansAsAFewRuns) {
    for (const int n : {300, 5000}) {
        SCOPED_TRACE(n);
        auto e = lagchain::build(n, 5);
        EXPECT_GT(e->earlyUpdates.planEntries(), 0u);
        EXPECT_LE(e->earlyUpdates.planEntries(), 4u);
    }
}
