// An integrator in its model's lanes keeps no address of its fields: it finds them from its
// lane number and the context. What it held in the lane of its own, its record of the rare
// fields included, comes with it into the lanes, and the increments it finds follow the lanes'
// when they grow.
#include "bench/lag_chain.h"

#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/blocks/Lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace BlocksLibrary;

// The block's own lane moves into lane 1 of three: each field, each increment and the source
// land a lane count apart in the arrays, the single output follows, and the record made while
// the block was outside (by an implicit run's start) is the one it keeps.
TEST(IntegratorLanes, ABlockPlacedInLanesTakesItsFieldsAndItsRecordThere) {
    constexpr std::uint32_t kCount = 3, kLane = 1;
    SimContext context{};
    context.IntMethod = 41;  // implicit: the start of a run makes the record
    IntegratorLanes lanes;
    lanes.allocate(kCount, kMostStages);
    CLibEl_951 x(&context, 1, 1, 2);
    double source = 0.25;
    x.setInput(1, &source);
    x.onStage(runmode::kStageFreshRun);
    const CIntegrator::Implicit* const record = x.implicitState();
    ASSERT_NE(record, nullptr);
    const double fields[] = {1.5, -2.0, 3.25, 0x1p-1060};
    x.x0() = fields[0];
    x.Y() = fields[1];
    x.outValue() = fields[2];
    x.linValue() = fields[3];
    for (int j = 0; j < kMostStages; ++j) x.k(j) = 10.0 + j;

    x.placeInLane(lanes, kLane);
    EXPECT_EQ(x.outputs, lanes.values() + IntegratorLanes::kOutputField * kCount + kLane);
    context.integratorLanes = kCount;
    context.integratorValues = lanes.values();
    context.integratorIncrements = lanes.increments();

    EXPECT_EQ(x.lane, kLane);
    EXPECT_EQ(x.implicitState(), record);
    for (unsigned f = 0; f < IntegratorLanes::kFields; ++f)
        EXPECT_EQ(lanes.values()[f * kCount + kLane], fields[f]) << f;
    EXPECT_EQ(&x.x0(), lanes.values() + kLane);
    EXPECT_EQ(&x.linValue(), lanes.values() + IntegratorLanes::kLinearizationField * kCount + kLane);
    EXPECT_EQ(x.outputs, &x.outValue());
    for (int j = 0; j < kMostStages; ++j) {
        EXPECT_EQ(&x.k(j), lanes.increments() + j * kCount + kLane) << j;
        EXPECT_EQ(x.k(j), 10.0 + j) << j;
    }
    // The other lanes stay zero.
    for (std::uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(lanes.values()[i], i == kLane ? fields[0] : 0.0) << i;
}

// A chain built for a one-stage method, then run with ERK44b: the lanes' increments grow and
// move, and every integrator's increments are the lanes' new ones; the chain's head then moves
// as the lag's closed form says: x1 = 1 - exp(-t), within what the output shows of it, the last
// stage's value x0 + k1 - k2 + k3 (an estimate of the state at the step's end).
TEST(IntegratorLanes, TheIncrementsFollowTheLanesWhenTheyGrow) {
    constexpr int kStates = 4;
    CSimEngine e;
    lagchain::record(e, kStates);
    e.setSimProp(0, 1, lagchain::kDT, 1, 0, 1, 0, 1, 3, 1e-9);
    e.buildModel(2107);
    ASSERT_EQ(e.integratorLanes.count(), std::uint32_t{kStates});
    ASSERT_EQ(e.integratorLanes.incrementFields(), 1u);
    e.setSimProp(0, 1, lagchain::kDT, ERK44b, 0, 1, 0, 1, 3, 1e-9);
    std::atomic<std::uint8_t> flags{0};
    constexpr int kSteps = 10;
    for (int s = 0; s < kSteps; ++s) e.step(flags);
    ASSERT_EQ(e.integratorLanes.incrementFields(), 4u);
    EXPECT_EQ(e.context.integratorIncrements, e.integratorLanes.increments());
    EXPECT_EQ(e.context.integratorValues, e.integratorLanes.values());
    for (std::uint32_t j = 0; j < e.integratorLanes.count(); ++j) {
        const auto* x = dynamic_cast<const CIntegrator*>(e.flowStateful[j]);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(x->lane, CBlkTemplate::kNoLane);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(&x->k(i), e.integratorLanes.increments() + i * kStates + x->lane);
    }
    const double t = e.context.t;
    EXPECT_NEAR(*e.getBlkState(2, 1), 1.0 - std::exp(-t), 1e-4);
}
