/*
 * Runs the blocks that carry state from step to step (registers, integrators, delays,
 * sample-and-hold) in small hand-made models on a real engine. Sources compute signals from the
 * step index, the block under test reads them through its input pointers, and a sink records what
 * its output shows, so a test can compare whole sequences. The order matters: add and wire the
 * blocks, write their parameters, call finish(), then setProps(), then step. Inputs point at
 * doubles owned by the test, by other blocks or by the context, which must outlive the steps. One
 * test drives the linearization stages by hand through the engine's context.
 */
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/RunMode.h"
#include "tests/kernel/hand_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace BlocksLibrary;
using hand::Flow;
using hand::Update;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// With the default method 1 a state gains dT times its input per step, as the Euler test shows; 7
// selects the four-stage ERK44a. The default t1 of 10 covers 100 steps of 0.1, so a longer run has
// to pass a larger one.
void setProps(CSimEngine& e, double dT, int method = 1, double t1 = 10) {
    e.setSimProp(0, t1, dT, method, 0, 1, 0, 1, 3, 1e-5);
}

// A source of the step index (0 at the first step of a run), computed at the start of a step.
hand::Source* stepIndex(hand::Model& m) {
    return m.add<hand::Source>(Flow::StepSource, Update::None,
                               [](const SimContext& c) { return static_cast<double>(c.step); });
}

// A source that reads f(step index), computed at every stage.
template <class Fn>
hand::Source* perStep(hand::Model& m, Fn f) {
    // f is captured by value, since callers pass temporaries and the source calls it long after
    // perStep has returned.
    return m.add<hand::Source>(Flow::TimeSource, Update::None,
                               [f](const SimContext& c) { return f(static_cast<int>(c.step)); });
}

// The sink reads through the address of output 1, so b must have been made with at least one
// output.
hand::Sink* watch(hand::Model& m, CBlkTemplate* b) {
    auto* sink = m.add<hand::Sink>(Flow::Sink, Update::None);
    sink->setInput(1, b->outputPtr(1));
    return sink;
}

// ---------------------------------------------------------------------------------------------
// Registers

TEST(Register950, SamplesAtItsPeriodRoundedToWholeSteps) {
    // A block made with two parameters is given no period and samples at every step. 3.4 rounds to
    // 3 steps: the inputs at indices 0 and 3 are sampled there and show at indices 3 and 6, one
    // period later, with the IC before that. 0.2 would round to 0 and is raised to one step.
    struct Case {
        int params;
        double period;              // prm3 in units of dT
        std::vector<double> seen;   // input u = step index, IC = -1
    } cases[] = {
        {2, 0, {-1, 0, 1, 2, 3, 4, 5}},          // every step: out(n) = u(n - 1)
        {3, 3.4, {-1, -1, -1, 0, 0, 0, 3}},      // every 3 steps
        {3, 0.2, {-1, 0, 1, 2, 3, 4, 5}},        // below one step: every step
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.period);
        hand::Model m;
        auto* u = stepIndex(m);
        auto* reg = m.add<CLibEl_950>(Flow::StepSource, Update::Register, 1, 1, cs.params);
        reg->setInput(1, u->outputPtr(1));
        *reg->paramPtr(1) = -1;
        // The parameter is in units of time, so 3.4 steps of 0.1 are written as 0.34.
        if (cs.params == 3) *reg->paramPtr(3) = cs.period * 0.1;
        auto* sink = watch(m, reg);
        m.finish();
        setProps(m.engine, 0.1);
        m.steps(7);
        EXPECT_EQ(sink->seen, cs.seen);
    }
}

TEST(Register955, StrobeStepShowsThePreviousCaptureAndCapturesTheInput) {
    // Strobes at steps 2 and 5 (indices 1 and 4) with u = 10 * index: IC up to step 4, u2 = 10
    // from step 5.
    hand::Model m;
    auto* strobe = perStep(m, [](int n) { return n == 1 || n == 4 ? 1.0 : 0.0; });
    auto* u = perStep(m, [](int n) { return 10.0 * n; });
    auto* reg = m.add<CLibEl_955>(Flow::Algebraic, Update::Register, 2, 1, 2);
    reg->setInput(1, strobe->outputPtr(1));
    reg->setInput(2, u->outputPtr(1));
    *reg->paramPtr(1) = 7;
    auto* sink = watch(m, reg);
    m.finish();
    setProps(m.engine, 0.1);
    // Eight steps hold two strobes. The 10 captured at index 1 appears at index 4, with the next
    // strobe; the 40 captured there stays unseen, as no third strobe follows.
    m.steps(8);
    EXPECT_EQ(sink->seen, (std::vector<double>{7, 7, 7, 7, 10, 10, 10, 10}));
}

// ---------------------------------------------------------------------------------------------
// Integrators under explicit methods

TEST(Integrator951, EulerAccumulatesTheInputFromIC) {
    hand::Model m;
    double two = 2;
    auto* x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
    x->setInput(1, &two);
    *x->paramPtr(1) = 1;
    auto* sink = watch(m, x);
    m.finish();
    setProps(m.engine, 0.1);
    m.steps(4);
    // Each step adds 2 * 0.1, and the sink sees the state before the step's own gain, so the first
    // value is the IC itself.
    const std::vector<double> expected{1, 1.2, 1.4, 1.6};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sink->seen[i], expected[i], 1e-15);
}

TEST(Integrator951, OutputAfterAStepShowsTheLastStageValue) {
    // ERK44a on x' = 1 from 0, dT 0.1: the fourth stage value is x0 + a43 k3 = 0.1.
    hand::Model m;
    auto* x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
    x->setInput(1, &m.engine.context.oneSource);
    m.finish();
    setProps(m.engine, 0.1, 7);
    m.step();
    // With a constant input the fourth stage value and the advanced state coincide, so the output
    // and x0() agree after the step.
    EXPECT_NEAR(*x->outputPtr(1), 0.1, 1e-16);
    EXPECT_NEAR(x->x0(), 0.1, 1e-16);
    m.step();
    EXPECT_NEAR(*x->outputPtr(1), 0.2, 1e-16);
}

TEST(Integrator956, ResetStepStartsFromTheResetValue) {
    hand::Model m;
    auto* reset = perStep(m, [](int n) { return n == 3 ? 1.0 : 0.0; });
    double resetValue = -5;
    auto* x = m.add<CLibEl_956>(Flow::Algebraic, Update::Integrator, 3, 1, 2);
    x->setInput(1, &m.engine.context.oneSource);
    x->setInput(2, reset->outputPtr(1));
    x->setInput(3, &resetValue);
    auto* sink = watch(m, x);
    m.finish();
    setProps(m.engine, 0.5);
    m.steps(6);
    // Running freely, the state would be 1.5 at index 3. The reset value shows in that same step,
    // and integration goes on from it: -5 + 0.5 = -4.5.
    EXPECT_EQ(sink->seen, (std::vector<double>{0, 0.5, 1, -5, -4.5, -4}));
}

TEST(Integrator956, RunStartClearsTheResetSignalButNotASharedConstant) {
    hand::Model m;
    // The run start writes 0 through the pointer of input 2, so a variable tied there is changed.
    // oneSource has to be spared, because clearing it would turn the other inputs that read it
    // from 1 to 0.
    double signal = 1;
    auto* a = m.add<CLibEl_956>(Flow::Algebraic, Update::Integrator, 3, 1, 2);
    a->setInput(2, &signal);
    auto* b = m.add<CLibEl_956>(Flow::Algebraic, Update::Integrator, 3, 1, 2);
    b->setInput(2, &m.engine.context.oneSource);
    m.finish();
    setProps(m.engine, 0.1);
    m.step();
    EXPECT_EQ(signal, 0.0);
    EXPECT_EQ(m.engine.context.oneSource, 1.0);
}

TEST(Integrator957, ClampsTheStateIntoItsLimitsAtEachStepStart) {
    // IC 5 with limits 1 and -1: 1 at the first step; x' = -1 then runs freely down to -1.
    hand::Model m;
    double upper = 1, lower = -1, slope = -1;
    auto* x = m.add<CLibEl_957>(Flow::Algebraic, Update::Integrator, 3, 1, 2);
    x->setInput(1, &slope);
    x->setInput(2, &upper);
    x->setInput(3, &lower);
    *x->paramPtr(1) = 5;
    auto* sink = watch(m, x);
    m.finish();
    setProps(m.engine, 0.5);
    m.steps(7);
    // The IC 5 is cut to 1 before the first output. After the fifth step the state would stand at
    // -1.5; it is lifted to -1 at the start of the next step, so the output stays there.
    EXPECT_EQ(sink->seen, (std::vector<double>{1, 0.5, 0, -0.5, -1, -1, -1}));
}

TEST(Integrator957, CrossedLimitsGiveTheLowerAndMissingLimitsNothing) {
    // A limit beyond the input count is not wired: the third case carries lower = 0, yet -5 passes
    // unchanged. NaN limits do not hold the state either, so 3 stays 3.
    struct Case {
        unsigned inputs;
        double upper, lower, ic, first;
    } cases[] = {
        {3, -1, 1, 0, 1},    // crossed: the lower limit wins
        {1, 0, 0, 5, 5},     // no limit inputs
        {2, 2, 0, -5, -5},   // upper only: nothing holds it from below
        {3, kNaN, kNaN, 3, 3},
    };
    // Taken by reference, so the inputs point at the limits in the table itself, which live
    // through the step.
    for (Case& cs : cases) {
        hand::Model m;
        auto* x = m.add<CLibEl_957>(Flow::Algebraic, Update::Integrator, static_cast<std::uint16_t>(cs.inputs), 1, 1);
        if (cs.inputs >= 2) x->setInput(2, &cs.upper);
        if (cs.inputs >= 3) x->setInput(3, &cs.lower);
        *x->paramPtr(1) = cs.ic;
        auto* sink = watch(m, x);
        m.finish();
        setProps(m.engine, 0.1);
        m.step();
        EXPECT_EQ(sink->seen.at(0), cs.first) << cs.inputs << " inputs";
    }
}

// ---------------------------------------------------------------------------------------------
// Delays

TEST(Delay952, DelaysByTheDelayRoundedToWholeStepsAtLeastOne) {
    struct Case {
        double tau;  // units of dT
        int steps;
    } cases[] = {{2.5, 3}, {0.4, 1}, {-3, 1}, {kNaN, 1}, {4, 4}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.tau);
        hand::Model m;
        auto* u = stepIndex(m);
        auto* d = m.add<CLibEl_952>(Flow::StepSource, Update::Register, 1, 1, 2);
        d->setInput(1, u->outputPtr(1));
        *d->paramPtr(1) = -1;
        *d->paramPtr(2) = cs.tau * 0.1;
        auto* sink = watch(m, d);
        m.finish();
        setProps(m.engine, 0.1);
        m.steps(10);
        // For 2.5 steps, rounded to 3, the IC shows at steps 0 to 2 and u = 0 arrives at step 3.
        for (int n = 0; n < 10; ++n) EXPECT_EQ(sink->seen[n], n < cs.steps ? -1 : n - cs.steps) << "step " << n;
    }
}

TEST(Delay958, ConstantDelayAndSingleChangesFollowTheIndexRules) {
    // L = 10, u = step number (1-based). Growing 3 -> 5 at step 8 holds the sample of the change
    // for two more steps; shrinking 5 -> 3 at step 10 skips to the new delay at once.
    struct Case {
        // A longer delay takes hold once the sample written at the change has come out: 8 shows at
        // step 11 under the old delay of 3, again at 12 and 13, and 9 follows at 14. In the
        // shrinking case step 10 still shows 5 and step 11 shows 8, so 6 and 7 are never put out.
        // A delay of 7 with length 4 acts as 4.
        int length;
        int before, after, changeAt;  // delays in steps; change from step changeAt on
        std::vector<double> seen;     // steps 1..16
    } cases[] = {
        {10, 3, 3, 1, {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {10, 3, 5, 8, {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 9, 10, 11}},
        {10, 5, 3, 10, {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}},
        {4, 7, 7, 1, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},  // longer than L: L
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(::testing::Message() << cs.before << " -> " << cs.after << " at " << cs.changeAt);
        hand::Model m;
        // n counts from 0 and changeAt from 1, hence n + 1; the factor 0.1 turns steps into time.
        auto* tau = perStep(m, [cs](int n) { return (n + 1 < cs.changeAt ? cs.before : cs.after) * 0.1; });
        auto* u = perStep(m, [](int n) { return n + 1.0; });
        auto* d = m.add<CLibEl_958>(Flow::Algebraic, Update::Register, 2, 1, 2);
        d->setInput(1, tau->outputPtr(1));
        d->setInput(2, u->outputPtr(1));
        *d->paramPtr(2) = cs.length;
        auto* sink = watch(m, d);
        m.finish();
        setProps(m.engine, 0.1);
        m.steps(16);
        EXPECT_EQ(sink->seen, cs.seen);
    }
}

TEST(Delay958, IndicesStayInsideTheBufferWhateverTheDelayDoes) {
    // Delays jumping about faster than the output can catch up, wrapping a short buffer.
    hand::Model m;
    // 7919 leaves 2 modulo 13, so the term walks 0, 2, 4 up to 12, then 1, 3 and so on. The delays
    // range from -2 to 10 steps, past both ends of what a length of 6 allows.
    auto* tau = perStep(m, [](int n) { return ((n * 7919) % 13) * 0.1 - 0.2; });
    auto* u = perStep(m, [](int n) { return n + 1.0; });
    auto* d = m.add<CLibEl_958>(Flow::Algebraic, Update::Register, 2, 1, 2);
    d->setInput(1, tau->outputPtr(1));
    d->setInput(2, u->outputPtr(1));
    *d->paramPtr(2) = 6;
    auto* sink = watch(m, d);
    m.finish();
    // 500 steps of 0.1 take 50 units of time, more than the default t1 of 10.
    setProps(m.engine, 0.1, 1, 100);
    for (int i = 0; i < 500; ++i) {
        // The ranges are checked after each step rather than at the end, since a value that
        // strayed could be back in range by then.
        m.step();
        ASSERT_GE(d->R, 0);
        ASSERT_LT(d->R, d->L);
        ASSERT_GE(d->W, 0);
        ASSERT_LT(d->W, d->L);
    }
    for (double v : sink->seen) EXPECT_TRUE(v >= 0 && v <= 500);  // a written sample or IC
}

TEST(DelaySteps, AreBoundedAndAtLeastOne) {
    EXPECT_EQ(delayStepsOf(0.25, 0.1, 100), 3u);    // 2.5 steps round up
    // In doubles 0.15 / 0.1 falls just below 1.5, so rounding the plain quotient would give 1; the
    // half step must still count as a whole one.
    EXPECT_EQ(delayStepsOf(0.15, 0.1, 100), 2u);    // 1.5 steps round up
    EXPECT_EQ(delayStepsOf(0.04, 0.1, 100), 1u);
    EXPECT_EQ(delayStepsOf(-1, 0.1, 100), 1u);
    EXPECT_EQ(delayStepsOf(kNaN, 0.1, 100), 1u);
    // The bound has to apply before the conversion to an integer, which is undefined for a double
    // this large.
    EXPECT_EQ(delayStepsOf(1e300, 0.1, 100), 100u);
    EXPECT_EQ(delayStepsOf(std::numeric_limits<double>::infinity(), 0.1, kMaxDelayValues), kMaxDelayValues);
}

// ---------------------------------------------------------------------------------------------
// Sample-and-hold

TEST(SampleHold151, HoldsICUntilTheFirstSampleThenTheSampledValue) {
    hand::Model m;
    auto* strobe = perStep(m, [](int n) { return n == 2 ? 1.0 : n == 5 ? kNaN : 0.0; });
    auto* u = perStep(m, [](int n) { return 10.0 * n; });
    auto* sh = m.add<CLibEl_151>(Flow::Algebraic, Update::SampleHold, 2, 1, 2);
    sh->setInput(1, strobe->outputPtr(1));
    sh->setInput(2, u->outputPtr(1));
    *sh->paramPtr(1) = 3;
    auto* sink = watch(m, sh);
    m.finish();
    setProps(m.engine, 0.1);
    m.steps(7);
    // A sample shows in the step that takes it: index 2 gives 20 at once, where register 955 would
    // still show its IC.
    EXPECT_EQ(sink->seen, (std::vector<double>{3, 3, 20, 20, 20, 50, 50}));  // a NaN strobe samples
    // The samples at indices 2 and 5 lie 3 * 0.1 apart.
    EXPECT_NEAR(sh->sampleInterval, 0.3, 1e-15);
}

TEST(SampleHold151, StrobedByAConstantShowsTheIntegratorStateAtEachStepStart) {
    // x' = 1 under ERK44a: the integrator's own output after a step is its last stage value,
    // the held value is the state at the step's start.
    hand::Model m;
    auto* x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
    x->setInput(1, &m.engine.context.oneSource);
    auto* sh = m.add<CLibEl_151>(Flow::Algebraic, Update::SampleHold, 2, 1, 1);
    sh->setInput(1, &m.engine.context.oneSource);
    sh->setInput(2, x->outputPtr(1));
    m.finish();
    setProps(m.engine, 0.25, 7);
    m.steps(3);
    // The third step starts at 2 * 0.25 = 0.5, while its last stage value is 0.75. Reading 0.5
    // shows that the later stages did not sample again.
    EXPECT_NEAR(*sh->outputPtr(1), 0.5, 1e-15);
}

// ---------------------------------------------------------------------------------------------
// Linearization

TEST(Linearization, EachBlockTakesARowAndDifferencesItsWatchedInput) {
    hand::Model m;
    double input = 2;
    auto* x = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 1, 1, 1);
    x->setInput(1, &input);
    auto* reg = m.add<CLibEl_950>(Flow::StepSource, Update::Register, 1, 1, 2);
    reg->setInput(1, &input);
    m.finish();
    setProps(m.engine, 0.1);
    m.step();

    SimContext& c = m.engine.context;
    // Rows and columns count from 1 and entry 0 stays unused, so two blocks need arrays of three.
    double rows[3][3] = {};
    double* matrix[3] = {rows[0], rows[1], rows[2]};
    std::int32_t ids[3] = {};
    double periods[3] = {};
    c.abcdMatrix = matrix;
    c.abcdRowIds = ids;
    c.abcdRowPeriods = periods;
    // Each block takes the next row from this count at its start stage, so the order of the two
    // calls below gives the integrator row 1 and the register row 2.
    c.abcdRows = 0;
    x->onStage(runmode::kStageLinearizeStart);
    reg->onStage(runmode::kStageLinearizeStart);
    // The integrator keeps its row in the record a linearization makes.
    ASSERT_NE(x->implicitState(), nullptr);
    EXPECT_EQ(x->implicitState()->row, 1);
    EXPECT_EQ(reg->row, 2);
    EXPECT_EQ(ids[1], 951);
    EXPECT_EQ(ids[2], 950);
    EXPECT_EQ(periods[1], 0.0);   // integrators write no period
    EXPECT_EQ(periods[2], 0.1);   // the register's sample period

    // In phase 0 the call at column 0 keeps the input as the base. The call at column 1 writes the
    // change over probeDelta into that column: (2.003 - 2) / 0.001 = 3.
    c.probeDelta = 1e-3;
    c.phase = 0;
    c.probeColumn = 0;
    x->calc();                    // base = 2
    input = 2.003;
    c.probeColumn = 1;
    x->calc();
    EXPECT_NEAR(rows[1][1], 3.0, 1e-9);
    // In phase 1 the block puts out its linValue(), and adds probeDelta while the probed column
    // equals its own row, 1. At column 2, the register's, the value comes out plain.
    c.phase = 1;
    x->calc();
    EXPECT_NEAR(*x->outputPtr(1), x->linValue() + 1e-3, 1e-15);  // its own column is probed
    c.probeColumn = 2;
    x->calc();
    EXPECT_EQ(*x->outputPtr(1), x->linValue());

    x->onStage(runmode::kStageLinearizeEnd);
    reg->onStage(runmode::kStageLinearizeEnd);
    // The arrays are destroyed before the model, which was declared first, so the context must not
    // keep pointing at them. probeColumn also goes back to 0 before the next ordinary step.
    c.abcdMatrix = nullptr;
    c.abcdRowIds = nullptr;
    c.abcdRowPeriods = nullptr;
    c.probeColumn = 0;
    // With the input back at 2, one step of method 1 must add 2 * 0.1 = 0.2 to the state read just
    // before it.
    input = 2;
    const double before = x->x0();
    m.step();
    EXPECT_NEAR(x->x0(), before + 0.2, 1e-15);  // back to integrating
}

// ---------------------------------------------------------------------------------------------
// Blocks built with fewer inputs, outputs or parameters than they read

TEST(DynamicBlocks, BuiltWithNothingTheyStillRunOnZeros) {
    hand::Model m;
    auto* reg = m.add<CLibEl_950>(Flow::StepSource, Update::Register, 0, 0, 0);
    auto* delay = m.add<CLibEl_952>(Flow::StepSource, Update::Register, 0, 0, 0);
    auto* strobed = m.add<CLibEl_955>(Flow::Algebraic, Update::Register, 0, 0, 0);
    auto* vdelay = m.add<CLibEl_958>(Flow::Algebraic, Update::Register, 0, 0, 0);
    auto* x1 = m.add<CLibEl_951>(Flow::Algebraic, Update::Integrator, 0, 0, 0);
    auto* x2 = m.add<CLibEl_956>(Flow::Algebraic, Update::Integrator, 1, 0, 0);
    auto* x3 = m.add<CLibEl_957>(Flow::Algebraic, Update::Integrator, 0, 0, 0);
    auto* sh = m.add<CLibEl_151>(Flow::Algebraic, Update::SampleHold, 0, 0, 0);
    m.finish();
    setProps(m.engine, 0.1, 7);
    m.steps(5);
    // The output is read from the array itself, because outputPtr is bounded by the asked count,
    // here 0, and would return null for output 1.
    for (CBlkTemplate* b : std::initializer_list<CBlkTemplate*>{reg, delay, strobed, vdelay, x1, x2, x3, sh})
        EXPECT_EQ(b->outputs[0], 0.0) << b->ID_LIB;
}

}  // namespace
