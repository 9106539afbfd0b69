#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"
#include "platform/thread/crtrand.h"
#include "platform/win/msgbox.h"
#include "tests/kernel/hand_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using BlocksLibrary::CLibEl_951;
using hand::Flow;
using hand::Update;

namespace {

// Collects the message boxes shown while it lives.
class MessageLog {
public:
    MessageLog() {
        previous_ = SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
    }
    ~MessageLog() { SetMessageBoxPresenter(previous_); }
    std::vector<MessageBoxRequest> boxes;

private:
    MessageBoxPresenter previous_;
};

void setProps(CSimEngine& e, double t0, double t1, double dT, int method = 1, int mode = 0) {
    e.setSimProp(t0, t1, dT, method, static_cast<std::uint8_t>(mode), 1, 0, 1, 3, 1e-5);
}

// x' = u through one integrator (IC from prm1), watched by a sink at every step start.
struct IntegratorModel {
    explicit IntegratorModel(double ic, double* input = nullptr) {
        x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
        *x->paramPtr(1) = ic;
        if (input) x->setInput(1, input);
        sink = m.add<hand::Sink>(Flow::Sink, Update::None);
        sink->setInput(1, x->outputPtr(1));
        m.finish();
    }
    hand::Model m;
    CLibEl_951* x;
    hand::Sink* sink;
};

// ---------------------------------------------------------------------------------------------
// Settings

struct StepCountCase {
    double t0, t1, dT;
    std::uint32_t steps;
};

TEST(SetSimProp, StepCountCoversTheEndTime) {
    // N = ceil((t1 - t0 + dT/2) / dT)
    const StepCountCase cases[] = {
        {0, 1, 0.01, 101},  // the last step begins at the end time
        {0, 1, 0.3, 4},     // ceil(3.8333)
        {0, 2, 0.5, 5},     // ceil(4.5)
        {0, 0, 0.1, 1},     // ceil(0.5)
        {-1, 1, 0.5, 5},    // ceil(4.5)
    };
    for (const auto& c : cases) {
        CSimEngine e;
        setProps(e, c.t0, c.t1, c.dT);
        EXPECT_EQ(e.context.amntSteps, c.steps) << c.t0 << " .. " << c.t1 << " by " << c.dT;
        EXPECT_EQ(e.context.amntStepsMax, c.steps);
        EXPECT_EQ(e.context.t, c.t0);
        EXPECT_EQ(e.context.halfDT, c.dT / 2);
        EXPECT_EQ(e.settingsNotSet, 0);
    }
}

TEST(SetSimProp, KeepsTheLowBitsOfItsIntegerSettings) {
    CSimEngine e;
    e.setSimProp(0, 1, 0.1, 256 + 7, 3, 5, 0x1FFFF, 2, 300, 1e-4);
    EXPECT_EQ(e.context.IntMethod, 7);
    EXPECT_EQ(e.context.userMethod, 7);
    EXPECT_EQ(e.MaxFlowIter, 44);          // 300 & 0xFF
    EXPECT_EQ(e.context.RandomSeed, -1);   // 0xFFFF sign-extended
    EXPECT_EQ(e.context.RadHz, 1);
    EXPECT_EQ(e.context.mode, 3);
    EXPECT_DOUBLE_EQ(e.context.probeDelta, 1e-2);
    EXPECT_EQ(e.workspaceStale, 1);
    EXPECT_EQ(e.amntStages, 4);
}

TEST(SetSimProp, RefusesSettingsARunCannotFollowAndKeepsThePreviousOnes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Bad {
        double t0, t1, dT, tol;
    } cases[] = {
        {0, 1, 0, 1e-5},       {0, 1, -0.1, 1e-5}, {0, 1, nan, 1e-5},   {0, 1, inf, 1e-5},
        {1, 0, 0.1, 1e-5},     {0, nan, 0.1, 1e-5}, {-inf, 1, 0.1, 1e-5}, {0, 1e300, 1e-300, 1e-5},
        {0, 1, 0.1, 0},        {0, 1, 0.1, -1e-5}, {0, 1, 0.1, nan},
        // Tolerances the solver cannot honour: residuals never get below 1e-16 in double
        // precision (the lag came out 2.66, or -2398 at 1e-20, instead of 0.99326), and at 1e300
        // the probe step swamps everything (-2e152).
        {0, 1, 0.1, 1e-16},    {0, 1, 0.1, 1e-20}, {0, 1, 0.1, 9e-15}, {0, 1, 0.1, 0.2}, {0, 1, 0.1, 1e300},
        {0, 1, 0.1, inf},
    };
    for (const Bad& b : cases) {
        CSimEngine e;
        setProps(e, 0, 2, 0.5, 7);
        MessageLog log;
        e.setSimProp(b.t0, b.t1, b.dT, ERK11, 0, 1, 0, 1, 3, b.tol);
        ASSERT_EQ(log.boxes.size(), 1u) << b.t0 << " " << b.t1 << " " << b.dT << " " << b.tol;
        EXPECT_EQ(log.boxes[0].caption, "Q7.Dashtor");
        EXPECT_NE(log.boxes[0].text.find("Свойства симуляции не приняты"), std::string::npos);
        EXPECT_EQ(e.context.dT, 0.5);
        EXPECT_EQ(e.context.timeEnd, 2);
        EXPECT_EQ(e.context.amntSteps, 5u);
        EXPECT_EQ(e.context.IntMethod, 7);
        EXPECT_EQ(e.context.ImplSolvErr, 1e-5);
    }
}

TEST(StepDriver, RunWithoutSettingsShowsMessage12AndUsesTheDefaults) {
    IntegratorModel im(0, nullptr);
    MessageLog log;
    im.m.step();
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_EQ(log.boxes[0].caption, "Q7.Dashtor");
    EXPECT_EQ(log.boxes[0].text,
              "Вы забыли установить свойства симмуляции.\nРасчет выполняется с настройками по умолчанию:\n0, "
              "0.01 .. 1; Euler; ...");
    EXPECT_EQ(log.boxes[0].type, MB_OK | MB_ICONINFORMATION);
    const SimContext& c = im.m.engine.context;
    EXPECT_EQ(c.timeStart, 0);
    EXPECT_EQ(c.timeEnd, 1);
    EXPECT_EQ(c.dT, 0.01);
    EXPECT_EQ(c.IntMethod, 1);
    EXPECT_EQ(c.RandomSeed, -1);
    EXPECT_EQ(im.m.engine.MaxFlowIter, 3);
    EXPECT_EQ(c.amntSteps, 101u);
    EXPECT_EQ(im.m.runToEnd() + 1, 101);
    EXPECT_EQ(log.boxes.size(), 1u);  // once
}

// ---------------------------------------------------------------------------------------------
// Runs and run modes

// x' = 1 from 0, dT 0.25, t 0 .. 0.5: three steps a run, the sink sees 0, 0.25, 0.5.
struct ModeCase {
    int mode;
    std::uint8_t flagsAtRunEnd;
    std::vector<int> codes;          // stage codes after the first step of the next call
    double valueAtNextRunStart;      // what the sink sees at the first step of the next run
};

TEST(StepDriver, RunModesDecideWhatFollowsTheLastStep) {
    const ModeCase cases[] = {
        {0, 0, {1, 1}, 0.0},    // one run; the next call starts afresh
        {1, 1, {1, 2}, 0.0},    // repeat from the initial states
        {2, 3, {1, 2}, 0.75},   // pause, then continue with the states kept
        {3, 1, {1, 2}, 0.75},   // repeat with the states kept
    };
    for (const ModeCase& mc : cases) {
        SCOPED_TRACE(mc.mode);
        hand::Model m;
        auto* x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
        x->setInput(1, &m.engine.context.oneSource);
        auto* sink = m.add<hand::Sink>(Flow::Sink, Update::None);
        sink->setInput(1, x->outputPtr(1));
        m.finish();
        setProps(m.engine, 0, 0.5, 0.25, 1, mc.mode);
        m.steps(3);
        EXPECT_EQ(m.flags.load(), mc.flagsAtRunEnd);
        EXPECT_EQ(sink->seen, (std::vector<double>{0, 0.25, 0.5}));
        EXPECT_EQ(m.engine.context.runCount, 1u);
        if (m.flags.load() & 2) m.flags.store(1);  // the worker pauses and clears the bit
        m.step();
        EXPECT_EQ(sink->codes, mc.codes);
        EXPECT_EQ(sink->seen.back(), mc.valueAtNextRunStart);
        EXPECT_EQ(m.engine.context.runCount, mc.mode == 0 ? 1u : 2u);
        EXPECT_EQ(m.engine.context.step, 1u);
    }
}

TEST(StepDriver, SteadyStatePreStepMakesTheFirstCallTwoSteps) {
    hand::Model m;
    std::vector<int> methods;
    auto* probe = m.add<hand::Source>(Flow::TimeSource, Update::None, [&](const SimContext& c) {
        methods.push_back(c.IntMethod);
        return 0.0;
    });
    m.finish();
    setProps(m.engine, 0, 1, 0.1, 7, 4);
    m.step();
    EXPECT_EQ(m.engine.context.step, 2u);
    EXPECT_DOUBLE_EQ(m.engine.context.t, 0.2);
    EXPECT_EQ(m.engine.context.IntMethod, 7);
    // The pre-step has one stage at t0; then the four stages of ERK44a from t0 + dT.
    EXPECT_EQ(methods, (std::vector<int>{99, 7, 7, 7, 7}));
    EXPECT_EQ(probe->calls.front(), (std::pair<int, double>{1, 0.0}));
    EXPECT_EQ(probe->calls[1], (std::pair<int, double>{1, 0.1}));
    EXPECT_EQ(m.engine.context.reInit, 0);
    m.step();
    EXPECT_EQ(m.engine.context.step, 3u);  // later calls make one step each
}

TEST(StepDriver, StopBlockEndsTheRunOrTheSimulation) {
    struct StopCase {
        double stopValue;
        int stopAt;           // step (1-based) whose sink sets stopFlag
        std::uint8_t flags;   // after that step
        std::uint32_t runCountAfterNextCall;
    } cases[] = {
        {1, 3, 1, 2},  // next run at once, even in mode 0
        {2, 3, 0, 1},  // the simulation ends; the next call is a fresh run
    };
    for (const StopCase& sc : cases) {
        SCOPED_TRACE(sc.stopValue);
        hand::Model m;
        int calls = 0;
        auto* sink = m.add<hand::Sink>(Flow::Sink, Update::None, [&](SimContext& c) {
            if (++calls == sc.stopAt) c.stopFlag = static_cast<std::uint8_t>(sc.stopValue);
        });
        m.finish();
        setProps(m.engine, 0, 1, 0.1);
        m.steps(sc.stopAt);
        EXPECT_EQ(m.flags.load(), sc.flags);
        m.step();
        EXPECT_EQ(m.engine.context.runCount, sc.runCountAfterNextCall);
        EXPECT_EQ(m.engine.context.step, 1u);
        EXPECT_EQ(m.engine.context.stopFlag, 0);
        EXPECT_EQ(sink->codes.back(), sc.stopValue == 1 ? 2 : 1);
    }
}

TEST(StepDriver, FreshRunSeedsTheGeneratorOfTheSteppingThread) {
    hand::Model m;
    m.finish();
    m.engine.setSimProp(0, 1, 0.1, ERK11, 0, 1, 7, 1, 3, 1e-5);
    CrtSrand(12345);
    m.step();
    // state = 7 * 214013 + 2531011 = 4029102; bits 16..30 give 61.
    EXPECT_EQ(CrtRand(), 61);
}

// ---------------------------------------------------------------------------------------------
// Stage times

TEST(StepDriver, StagesRunAtTheOffsetsOfTheirMethod) {
    const double g = (3 - std::sqrt(3.0)) / 6;
    struct Case {
        int method;
        std::vector<double> offsets;  // in units of dT
    } cases[] = {
        {7, {0, 0.5, 0.5, 1}},
        {41, {0}},                        // implicit midpoint: its one stage at the step start
        {43, {0, 0.7071067811865476}},
        {46, {0, 1 - 2 * g}},
        {10, {0}},                        // unknown codes: forward Euler
        {47, {0}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.method);
        hand::Model m;
        auto* probe = m.add<hand::Source>(Flow::TimeSource, Update::None, [](const SimContext&) { return 0.0; });
        m.finish();
        setProps(m.engine, 1, 2, 0.1, cs.method);
        m.steps(2);
        ASSERT_EQ(probe->calls.size(), 2 * cs.offsets.size());
        for (std::size_t i = 0; i < cs.offsets.size(); ++i) {
            EXPECT_EQ(probe->calls[i].first, static_cast<int>(i + 1));
            EXPECT_NEAR(probe->calls[i].second, 1 + cs.offsets[i] * 0.1, 1e-15);
            EXPECT_NEAR(probe->calls[cs.offsets.size() + i].second, 1.1 + cs.offsets[i] * 0.1, 1e-15);
        }
    }
}

TEST(StepDriver, UnknownMethodCodesRunAsForwardEuler) {
    for (int method : {10, 47}) {
        SCOPED_TRACE(method);
        IntegratorModel im(1);
        hand::Gain* gain = im.m.add<hand::Gain>(Flow::Algebraic, Update::None, -1.0);  // x' = -x
        gain->setInput(1, im.x->outputPtr(1));
        im.x->setInput(1, gain->outputPtr(1));
        im.m.finish();
        setProps(im.m.engine, 0, 1, 0.1, method);
        EXPECT_EQ(im.m.engine.amntStages, 1);
        for (int i = 1; i <= 9; ++i) EXPECT_EQ(im.m.engine.explicitStage[i], 1);
        im.m.runToEnd();
        double x = 1;
        for (double seen : im.sink->seen) {
            EXPECT_DOUBLE_EQ(seen, x);
            x -= 0.1 * x;
        }
    }
}

TEST(StepDriver, TimeChangeInStageOneMovesTheLaterStagesAndTheStepEnd) {
    hand::Model m;
    auto* probe = m.add<hand::Source>(Flow::TimeSource, Update::None, [](const SimContext&) { return 0.0; });
    int calls = 0;
    m.add<hand::Sink>(Flow::Sink, Update::None, [&](SimContext& c) {
        if (++calls != 1) return;
        c.dT *= 2;  // as a time-change block does
        c.halfDT = c.dT / 2;
        c.timeChanged = 1;
    });
    m.finish();
    setProps(m.engine, 0, 1, 0.1, 7);
    m.step();
    // Stage 1 at 0; stages 2..4 at 1/2, 1/2 and 1 of the new dT = 0.2.
    const std::vector<std::pair<int, double>> expected{{1, 0.0}, {2, 0.1}, {3, 0.1}, {4, 0.2}};
    ASSERT_EQ(probe->calls.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(probe->calls[i].second, expected[i].second, 1e-15);
    EXPECT_DOUBLE_EQ(m.engine.context.t, 0.2);
    EXPECT_EQ(m.engine.context.timeChanged, 0);
    m.step();  // the new dT stays: 0.2, 0.3, 0.3, 0.4
    ASSERT_EQ(probe->calls.size(), 8u);
    EXPECT_NEAR(probe->calls[4].second, 0.2, 1e-15);
    EXPECT_NEAR(probe->calls[7].second, 0.4, 1e-15);
}

// ---------------------------------------------------------------------------------------------
// Accuracy of the explicit methods

struct OrderCase {
    int method;
    int order;
    double leading;  // |R(z) - e^z| ~ leading * |z|^(p+1) on x' = lambda x
};

// For a p-stage method of order p, R(z) is the Taylor polynomial of e^z, so the leading term is
// 1/(p+1)!. ERK32a has three stages and order 2 with b3 a32 a21 = 1/8, so 1/6 - 1/8 = 1/24;
// ERK65a has b^T A^5 1 = 0 (a65 = 0), so 1/720.
const OrderCase kExplicitMethods[] = {
    {1, 1, 1.0 / 2},  {2, 2, 1.0 / 6},  {3, 2, 1.0 / 6},    {4, 2, 1.0 / 24},   {5, 3, 1.0 / 24},
    {6, 3, 1.0 / 24}, {7, 4, 1.0 / 120}, {8, 4, 1.0 / 120}, {9, 5, 1.0 / 720},
};

TEST(Accuracy, DecayMatchesExpMinusOneWithTheErrorItsOrderPredicts) {
    // x' = -x, x(0) = 1, dT = 0.1: after 10 steps the global error is about
    // t e^-t leading dT^p at t = 1.
    for (const OrderCase& oc : kExplicitMethods) {
        SCOPED_TRACE(oc.method);
        IntegratorModel im(1);
        auto* gain = im.m.add<hand::Gain>(Flow::Algebraic, Update::None, -1.0);
        gain->setInput(1, im.x->outputPtr(1));
        im.x->setInput(1, gain->outputPtr(1));
        im.m.finish();
        setProps(im.m.engine, 0, 1, 0.1, oc.method);
        im.m.runToEnd();
        ASSERT_EQ(im.sink->seen.size(), 11u);
        const double error = std::fabs(im.sink->seen[10] - std::exp(-1.0));
        const double predicted = std::exp(-1.0) * oc.leading * std::pow(0.1, oc.order);
        EXPECT_NEAR(error / predicted, 1.0, 0.12) << "error " << error;
    }
}

TEST(Accuracy, ConstantIntoAnIntegratorGivesNTimesDT) {
    std::vector<int> methods{10, 47};
    for (const OrderCase& oc : kExplicitMethods) methods.push_back(oc.method);
    for (int method : methods) {
        SCOPED_TRACE(method);
        double two = 2;
        IntegratorModel im(0, &two);
        setProps(im.m.engine, 0, 1, 0.1, method);
        im.m.runToEnd();
        ASSERT_EQ(im.sink->seen.size(), 11u);
        for (std::size_t n = 0; n < im.sink->seen.size(); ++n)
            EXPECT_NEAR(im.sink->seen[n], 2 * 0.1 * n, 1e-14) << "step " << n;
    }
}

TEST(Accuracy, SineIntoAnIntegratorFollowsOneMinusCosine) {
    // On x' = sin t a method is the composite quadrature rule of its stage offsets and weights,
    // so its error depends on the stage times being right. Bounds: the rules' errors over
    // [0, 1] at dT = 0.1 (Euler 4.2e-2, trapezoid 3.8e-4, midpoint 1.9e-4, Simpson 1.6e-8,
    // Radau-like 3.9e-6, 3/8 rule 7.1e-9, ERK65a's rule 1.6e-10), with some room.
    struct Case {
        int method;
        double tolerance;
    } cases[] = {{1, 5e-2}, {2, 5e-4}, {3, 2.5e-4}, {5, 2e-8}, {6, 5e-6}, {7, 2e-8}, {8, 1e-8}, {9, 2e-10}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.method);
        hand::Model m;
        auto* sine = m.add<hand::Source>(Flow::TimeSource, Update::None, [](const SimContext& c) { return std::sin(c.t); });
        auto* x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
        x->setInput(1, sine->outputPtr(1));
        auto* sink = m.add<hand::Sink>(Flow::Sink, Update::None);
        sink->setInput(1, x->outputPtr(1));
        m.finish();
        setProps(m.engine, 0, 1, 0.1, cs.method);
        m.runToEnd();
        ASSERT_EQ(sink->seen.size(), 11u);
        double worst = 0;
        for (std::size_t n = 0; n < sink->seen.size(); ++n)
            worst = std::max(worst, std::fabs(sink->seen[n] - (1 - std::cos(0.1 * n))));
        EXPECT_LT(worst, cs.tolerance);
    }
}

}  // namespace

// A double integrator of a constant, x1' = x2, x2' = 1, the second read by the first directly:
// x1 = t^2 / 2 and x2 = t, which every method of order two or more meets exactly. The first
// integrator's update reads the second's output in the same update phase, so it must see the
// stage value there, not the value the second has just advanced to.
TEST(Accuracy, AnIntegratorReadingAnotherIntegratorSeesItsStageValue) {
    for (const OrderCase& oc : kExplicitMethods) {
        if (oc.order < 2) continue;
        SCOPED_TRACE(oc.method);
        hand::Model m;
        double one = 1;
        auto* x2 = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
        auto* x1 = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
        x2->setInput(1, &one);
        x1->setInput(1, x2->outputPtr(1));
        auto* sink1 = m.add<hand::Sink>(Flow::Sink, Update::None);
        auto* sink2 = m.add<hand::Sink>(Flow::Sink, Update::None);
        sink1->setInput(1, x1->outputPtr(1));
        sink2->setInput(1, x2->outputPtr(1));
        m.finish();
        setProps(m.engine, 0, 1, 0.1, oc.method);
        m.runToEnd();
        ASSERT_EQ(sink1->seen.size(), 11u);
        for (std::size_t n = 0; n < sink1->seen.size(); ++n) {
            const double t = 0.1 * n;
            EXPECT_NEAR(sink1->seen[n], t * t / 2, 1e-14) << "step " << n;
            EXPECT_NEAR(sink2->seen[n], t, 1e-14) << "step " << n;
        }
    }
}

// An integrator asked for two outputs keeps them in its arrays (the second stays 0) and
// integrates as the one-output integrator does.
TEST(Accuracy, AnIntegratorWithTwoOutputsIntegratesAsOneWithOne) {
    std::vector<double> seen[2];
    for (int outputs = 1; outputs <= 2; ++outputs) {
        hand::Model m;
        auto* x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, static_cast<std::uint16_t>(outputs), 1);
        *x->paramPtr(1) = 1;
        auto* gain = m.add<hand::Gain>(Flow::Algebraic, Update::None, -1.0);
        gain->setInput(1, x->outputPtr(1));
        x->setInput(1, gain->outputPtr(1));
        auto* sink = m.add<hand::Sink>(Flow::Sink, Update::None);
        sink->setInput(1, x->outputPtr(1));
        m.finish();
        setProps(m.engine, 0, 1, 0.1, 7);
        m.runToEnd();
        seen[outputs - 1] = sink->seen;
        if (outputs == 2) {
            EXPECT_EQ(*x->outputPtr(2), 0.0);
        }
    }
    ASSERT_EQ(seen[0].size(), 11u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NEAR(seen[0][10], std::exp(-1.0), 1e-6);
}
