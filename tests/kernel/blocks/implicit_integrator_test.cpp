// The integrators' implicit computations (EDIRK and DIRK families) against a one-unknown Newton
// iteration written here: evaluate at the current point with the residual counted, probe the
// unknown's column by probeDelta, update X -= F / J, and commit once converged. The blocks own
// the stage equations; this only plays the solver's part, so the stage arithmetic can be
// checked before the engine's own solver exists.
#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/RunMode.h"
#include "tests/kernel/hand_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using BlocksLibrary::CLibEl_951;

namespace {

class OneUnknown {
public:
    // x' = -x when decaying, else x' = 2; x(0) = 1.
    OneUnknown(int method, double dT, bool decaying) {
        engine.setSimProp(0, 1, dT, method, 0, 1, 0, 1, 3, 1e-12);
        SimContext& c = engine.context;
        c.newtonX = &X_;
        c.newtonF = &F_;
        c.newtonJ = rows_;
        x = std::make_unique<CLibEl_951>(&c, 1, 1, 1);
        *x->paramPtr(1) = 1;
        if (decaying) {
            gain = std::make_unique<hand::Gain>(&c, -1.0);
            gain->setInput(1, x->outputPtr(1));
            x->setInput(1, gain->outputPtr(1));
        } else {
            x->setInput(1, &two_);
        }
        c.reInit = 1;
        x->onStage(runmode::kStageFreshRun);
    }
    OneUnknown(const OneUnknown&) = delete;
    OneUnknown& operator=(const OneUnknown&) = delete;
    ~OneUnknown() {
        // The workspace is this object's, not the engine's.
        engine.context.newtonX = engine.context.newtonF = nullptr;
        engine.context.newtonJ = nullptr;
    }

    // One step; returns the output after stage 1 (the state at the step's start).
    double step() {
        SimContext& c = engine.context;
        double shown = 0;
        for (int s = 1; s <= engine.amntStages; ++s) {
            c.stage = static_cast<std::uint8_t>(s);
            c.lastStage = s == engine.amntStages;
            if (engine.explicitStage[s])
                evaluate();
            else
                solve();
            if (s == 1) shown = *x->outputPtr(1);
            c.commit = 1;
            c.phase = 0;
            x->calc();
            c.commit = 0;
        }
        c.reInit = 0;
        return shown;
    }

    CSimEngine engine;
    std::unique_ptr<CLibEl_951> x;
    std::unique_ptr<hand::Gain> gain;

private:
    void evaluate() {
        engine.context.phase = 1;
        x->calc();
        if (gain) gain->calc();
    }
    void solve() {
        SimContext& c = engine.context;
        for (int iteration = 0; iteration < 10; ++iteration) {
            c.probeColumn = 0;
            c.unconverged = 1;
            evaluate();
            c.phase = 0;
            x->calc();
            if (c.unconverged == 0) return;
            c.probeColumn = 1;
            evaluate();
            c.phase = 0;
            x->calc();
            c.probeColumn = 0;
            X_ -= F_ / row_[0];
        }
        ADD_FAILURE() << "no convergence";
    }

    double X_ = 0, F_ = 0, row_[1] = {0}, two_ = 2;
    double* rows_[1] = {row_};
};

TEST(ImplicitIntegrator, BackwardEulerOfAConstantShowsTheEulerSequence) {
    // IC 1, input 2, dT 0.1: 1, 1.2, 1.4, ... the first being the forced first stage.
    OneUnknown run(42, 0.1, false);
    for (int n = 0; n < 5; ++n) EXPECT_NEAR(run.step(), 1 + 0.2 * n, 1e-12) << n;
}

TEST(ImplicitIntegrator, ImplicitMidpointShowsTheTrapezoidalRule) {
    // y(n+1) = y(n) + dT (f(n) + f(n+1)) / 2 with f = -y: y(n+1) = y(n) (1 - dT/2) / (1 + dT/2);
    // x0 carries y(n) + dT f(n) / 2.
    OneUnknown run(41, 0.1, true);
    double y = 1;
    for (int n = 0; n < 8; ++n) {
        EXPECT_NEAR(run.step(), y, 1e-12) << n;
        EXPECT_NEAR(run.x->x0(), y + 0.1 * -y / 2, 1e-12);
        y *= (1 - 0.05) / (1 + 0.05);
    }
}

TEST(ImplicitIntegrator, ConstantIntoAnIntegratorGivesNTimesDTUnderEveryImplicitMethod) {
    for (int method : {21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46}) {
        SCOPED_TRACE(method);
        OneUnknown run(method, 0.25, false);
        for (int n = 0; n < 6; ++n) EXPECT_NEAR(run.step(), 1 + 2 * 0.25 * n, 1e-11) << n;
    }
}

TEST(ImplicitIntegrator, DecayConvergesAtTheOrderOfEachMethod) {
    // Observed order log2(e(dT) / e(dT / 2)) on x' = -x at t = 1, against the orders of the
    // tableaux.
    struct Case {
        int method, order;
    } cases[] = {{21, 3}, {22, 2}, {23, 3}, {24, 3}, {25, 4}, {41, 2}, {42, 1}, {43, 2}, {44, 3}, {45, 3}, {46, 3}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.method);
        double error[2];
        for (int i = 0; i < 2; ++i) {
            const double dT = i == 0 ? 0.1 : 0.05;
            OneUnknown run(cs.method, dT, true);
            double y = 0;
            for (int n = 0; n <= static_cast<int>(std::lround(1 / dT)); ++n) y = run.step();
            error[i] = std::fabs(y - std::exp(-1.0));
        }
        EXPECT_NEAR(std::log2(error[0] / error[1]), cs.order, 0.15) << error[0] << " " << error[1];
    }
}

}  // namespace

namespace {

TEST(ImplicitIntegrator, ResettableIntegratorFollowsTheUsersMethodAfterTheSteadyStatePreStep) {
    // 956 runs the pre-step (method 99) with its implicit computation; afterwards, under the
    // user's forward Euler, it must integrate rather than keep showing its unknown.
    CSimEngine engine;
    engine.setSimProp(0, 1, 0.1, ERK11, 4, 1, 0, 1, 3, 1e-9);
    SimContext& c = engine.context;
    double X = 0, F = 0, row[1] = {0}, two = 2;
    double* rows[1] = {row};
    c.newtonX = &X;
    c.newtonF = &F;
    c.newtonJ = rows;
    c.IntMethod = 99;
    engine.setButcherTable();
    BlocksLibrary::CLibEl_956 x(&c, 3, 1, 1);
    x.setInput(1, &two);
    *x.paramPtr(1) = 1;
    c.reInit = 1;
    x.onStage(runmode::kStageFreshRun);

    // The pre-step: one implicit stage, its first value forced to IC.
    c.stage = 1;
    c.lastStage = 1;
    c.phase = 1;
    x.calc();
    c.phase = 0;
    c.unconverged = 1;
    x.calc();
    EXPECT_EQ(c.unconverged, 0);
    c.commit = 1;
    x.calc();
    c.commit = 0;

    c.IntMethod = c.userMethod;
    engine.setButcherTable();
    c.reInit = 0;
    std::vector<double> shown;
    for (int n = 0; n < 3; ++n) {
        c.phase = 1;
        x.calc();
        shown.push_back(*x.outputPtr(1));
        c.phase = 0;
        c.commit = 1;
        x.calc();
        c.commit = 0;
    }
    EXPECT_NEAR(shown[0], 1.0, 1e-15);
    EXPECT_NEAR(shown[1], 1.2, 1e-15);
    EXPECT_NEAR(shown[2], 1.4, 1e-15);
    c.newtonX = c.newtonF = nullptr;
    c.newtonJ = nullptr;
}

}  // namespace
