// What the blocks of a large model take: an explicit integrator carries no implicit-method
// state, an implicit run makes it for every integrator and keeps it, and the two blocks of a
// first-order lag stay within their cache lines.
#include "bench/lag_chain.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/Algebraic.h"
#include "kernel/blocks/Dynamic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace BlocksLibrary;

namespace {

std::vector<const CIntegrator*> integrators(const CSimEngine& e) {
    std::vector<const CIntegrator*> found;
    for (const CBlkTemplate* b : e.blocksInCreationOrder())
        if (const auto* x = dynamic_cast<const CIntegrator*>(b)) found.push_back(x);
    return found;
}

void runSteps(CSimEngine& e, int method, int steps) {
    e.setSimProp(0, 1, lagchain::kDT, method, 0, 1, 0, 1, 3, 1e-5);
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < steps; ++s) e.step(flags);
}

}  // namespace

TEST(BlockMemory, OnlyARunWithAnImplicitStageMakesTheIntegratorsImplicitState) {
    CSimEngine e;
    lagchain::record(e, 20);
    e.buildModel(2107);
    runSteps(e, ERK44a, 5);
    ASSERT_EQ(integrators(e).size(), 20u);
    for (const CIntegrator* x : integrators(e)) EXPECT_EQ(x->implicitState(), nullptr);

    // EDIRK: stage 1 explicit, the others solved; then back to an explicit method, which keeps
    // the state made (its converged increment stays for a later implicit run).
    for (const int method : {23, 42, 7}) {
        SCOPED_TRACE(method);
        runSteps(e, method, 5);
        for (const CIntegrator* x : integrators(e)) {
            ASSERT_NE(x->implicitState(), nullptr);
            // Bound to the block's own slot of the workspace while an implicit method runs.
            if (method != 7) {
                EXPECT_EQ(x->implicitState()->X - e.context.newtonX + 1, x->unknownSlot);
            }
        }
    }
}

// The steady-state pre-step solves the states too.
TEST(BlockMemory, TheSteadyStatePreStepMakesTheImplicitStateAndTheChainSettles) {
    CSimEngine e;
    lagchain::record(e, 5);
    e.buildModel(2107);
    e.setSimProp(0, 1, lagchain::kDT, ERK44a, 4, 1, 0, 1, 3, 1e-9);
    std::atomic<std::uint8_t> flags{0};
    e.step(flags);
    for (const CIntegrator* x : integrators(e)) {
        ASSERT_NE(x->implicitState(), nullptr);
        // x_i = x_(i-1) = 1 at rest: the explicit step after the pre-step starts there.
        EXPECT_NEAR(*x->outputs, 1.0, 1e-6);
    }
}

// A lag is one integrator and one summator; what an explicit step reads and writes of the
// integrator lives outside the block, in a lane of its own until the model is built and in
// the model's lanes after.
TEST(BlockMemory, TheIntegratorKeepsItsStepFieldsInALane) {
    EXPECT_LE(sizeof(CLibEl_951) + sizeof(IntegratorLane), 256u);
    EXPECT_LE(sizeof(CLibEl_101), 128u);
    SimContext context{};
    CLibEl_951 x(&context, 1, 1, 2);
    EXPECT_EQ(x.lane, CBlkTemplate::kNoLane);
    EXPECT_EQ(x.outputs, &x.outValue());
    EXPECT_EQ(&x.Y(), &x.x0() + 1);
    // The lane of the block's own holds an increment for every method.
    EXPECT_EQ(&x.k(kMostStages - 1), &x.k(0) + kMostStages - 1);
    const auto* block = reinterpret_cast<const char*>(&x);
    for (const double* p : {&x.x0(), &x.k(0)}) {
        const auto* field = reinterpret_cast<const char*>(p);
        EXPECT_TRUE(field < block || field >= block + sizeof x);
    }
}
