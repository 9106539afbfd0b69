// The sources driven as the step driver drives them: onStage at the start of a run, then per step
// tHalf = start + dT/2, calc at stage 1 with t at the start of the step (and, for the
// time-function sources, at the later stages with their offsets), then t += dT and step + 1.
// Unless a case says otherwise: timeStart 0, timeEnd 1, dT 0.125 (a run of 9 steps, so a run
// covers 1.125 s), frequencies in Hz.
#include "kernel/IQ7_Numcore.h"
#include "kernel/blocks/Sources.h"

#include "kernel/SimEngine.h"
#include "kernel/RunMode.h"

#include "platform/thread/crtrand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace BlocksLibrary;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kR = 0.70710678118654752;  // sin(pi/4)

class SourcesTest : public ::testing::Test {
protected:
    SimContext c{};

    void SetUp() override {
        c.timeStart = 0.0;
        c.timeEnd = 1.0;
        c.dT = 0.125;
        c.halfDT = 0.0625;
        c.amntSteps = 9;
        c.RadHz = 0;
        c.runCount = 1;
        c.zeroSource = 0.0;
        c.oneSource = 1.0;
    }

    template <class Block>
    std::unique_ptr<Block> make(std::vector<double> prms, std::uint16_t amntOut = 1, std::uint16_t amntInp = 0) {
        auto b = std::make_unique<Block>(&c, amntInp, amntOut, static_cast<std::uint16_t>(prms.size()));
        for (unsigned i = 0; i < prms.size(); ++i) *b->paramPtr(i + 1) = prms[i];
        return b;
    }

    // A fresh run or a following one, by its stage code.
    void startRun(CBlkTemplate& b, int code, std::uint8_t reInit = 1) {
        c.t = c.timeStart;
        c.step = 0;
        c.stage = 1;
        c.reInit = reInit;
        b.onStage(code);
    }

    // One step; the offsets of the stages are in units of dT. Returns output 1 after each stage.
    std::vector<double> step(CBlkTemplate& b, const std::vector<double>& offsets = {0.0}) {
        std::vector<double> seen;
        double t0 = c.t;
        c.tHalf = t0 + c.halfDT;
        for (unsigned i = 0; i < offsets.size(); ++i) {
            c.stage = static_cast<std::uint8_t>(i + 1);
            c.t = t0 + offsets[i] * c.dT;
            b.calc();
            seen.push_back(b.amntOut > 0 ? b.outputs[0] : kNaN);
        }
        c.t = t0 + c.dT;
        ++c.step;
        return seen;
    }

    std::vector<double> steps(CBlkTemplate& b, int n) {
        std::vector<double> out;
        for (int i = 0; i < n; ++i) out.push_back(step(b)[0]);
        return out;
    }

    std::vector<double> run(CBlkTemplate& b, int n, int code = runmode::kStageFreshRun, std::uint8_t reInit = 1) {
        startRun(b, code, reInit);
        return steps(b, n);
    }
};

void expectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (unsigned i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << ", step " << i;
}

// ---- clock 150 ----

struct ClockCase {
    const char* what;
    double delay, period;
    std::vector<double> pulses;  // steps 0..9
};

TEST_F(SourcesTest, FreeClockPulsesInTheStepsNearestItsPulseTimes) {
    const ClockCase cases[] = {
        {"delay 0, period 3 dT: pulse times 0, 0.375, 0.75, 1.125", 0.0, 0.375, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
        // (fmod(-1/3, 1) + 1) * 0.375 = 0.25: the delay brought into one period is 2 dT
        {"delay -dT, period 3 dT", -0.125, 0.375, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},
        {"a negative period counts as its absolute value", 0.25, -0.375, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},
        // 0.0625 is halfway between steps 0 and 1, 0.5625 between 4 and 5: the later step takes it
        {"pulse times exactly halfway go to the later step", 0.0625, 0.5, {0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"period 0 keeps the pulse time: every step from the delay on", 0.25, 0.0, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"period 0 with a negative delay pulses from the first step", -0.25, 0.0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"a NaN period pulses once and then never", 0.0, kNaN, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        auto clock = make<CLibEl_150>({k.delay, k.period});
        EXPECT_EQ(run(*clock, 10), k.pulses) << k.what;
    }
}

TEST_F(SourcesTest, FreeClockRewritesANegativePeriodAndRestartsEachRun) {
    auto clock = make<CLibEl_150>({0.0, -0.375});
    const std::vector<double> pulses{1, 0, 0, 1, 0, 0, 1, 0, 0};
    EXPECT_EQ(run(*clock, 9), pulses);
    EXPECT_EQ(clock->params[1], 0.375);
    EXPECT_EQ(run(*clock, 9, 2, 0), pulses) << "a following run starts the grid at timeStart again";
}

struct DrivenCase {
    const char* what;
    double period;                 // parameter 2
    std::uint16_t amntInp;
    std::vector<double> in1, in2;  // per step; in2 unused with one input
    std::vector<double> pulses;
};

TEST_F(SourcesTest, DrivenClockTakesItsShiftFromInput1AndItsPeriodFromInput2) {
    const std::vector<double> zeros(10, 0.0);
    const DrivenCase cases[] = {
        // d = -dT into one period |in2| = 3 dT: 2 dT; then 0.25 + 0.375 + 0 = 0.625, 1.0
        {"shift -dT, period input 3 dT", 99.0, 2, std::vector<double>(10, -0.125), std::vector<double>(10, 0.375),
         {0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},
        // pulse at 0, next 0.5; in1 moves to 0.125 before step 4: next = 0.5 + 0.5 + 0.125 = 1.125
        {"a change of input 1 moves the grid", 0.5, 1, {0, 0, 0, 0, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125}, zeros,
         {1, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // the period input changes from 0.25 to 0.5 at step 2: pulse times 0, 0.25, 0.75
        {"input 2 modulates the period at each pulse", 9.0, 2, zeros,
         {0.25, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {1, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"period input 0 with a negative shift pulses at every step", 1.0, 2, std::vector<double>(10, -0.25), zeros,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& k : cases) {
        double in1 = 0.0, in2 = 0.0;
        auto clock = make<CLibEl_150>({0.0, k.period}, 1, k.amntInp);
        clock->setInput(1, &in1);
        if (k.amntInp == 2) clock->setInput(2, &in2);
        startRun(*clock, runmode::kStageFreshRun);
        std::vector<double> pulses;
        for (unsigned i = 0; i < k.pulses.size(); ++i) {
            in1 = k.in1[i];
            in2 = k.in2[i];
            // Computed with the algebraic blocks at every stage, it decides once per step.
            auto seen = step(*clock, {0.0, 0.5, 0.5, 1.0});
            for (double s : seen) EXPECT_EQ(s, seen[0]) << k.what << ", step " << i;
            pulses.push_back(seen[0]);
        }
        EXPECT_EQ(pulses, k.pulses) << k.what;
    }
}

// ---- constant, pulse, step, ramps ----

TEST_F(SourcesTest, ConstantGivesItsValueAndItsNegation) {
    auto two = make<CLibEl_700>({3.0}, 2);
    two->calc();
    EXPECT_EQ(two->outputs[0], 3.0);
    EXPECT_EQ(two->outputs[1], -3.0);
    auto one = make<CLibEl_700>({-1.5}, 1);
    one->calc();
    EXPECT_EQ(one->outputs[0], -1.5);
}

struct PulseCase {
    const char* what;
    double delay, area;
    std::vector<double> out;  // steps 0..5
};

TEST_F(SourcesTest, DiracPulseHasItsAreaInOneStep) {
    const PulseCase cases[] = {
        {"delay -2 counts steps: pulse time 0.25, height 1 / 0.125", -2.0, 1.0, {0, 0, 8, 0, 0, 0}},
        {"delay 0.25, area 0.5", 0.25, 0.5, {0, 0, 4, 0, 0, 0}},
        {"delay 0 pulses at the first step", 0.0, 1.0, {8, 0, 0, 0, 0, 0}},
        {"delay 0.0625, halfway, goes to step 1", 0.0625, 1.0, {0, 8, 0, 0, 0, 0}},
        {"a NaN delay never comes", kNaN, 1.0, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        auto pulse = make<CLibEl_701>({k.delay, k.area});
        EXPECT_EQ(run(*pulse, 6), k.out) << k.what;
    }
    c.dT = 0.1;  // pulse time 0.2, inside step 2 (tHalf 0.25); height 1 / 0.1
    c.halfDT = 0.05;
    auto pulse = make<CLibEl_701>({-2.0, 1.0});
    EXPECT_EQ(run(*pulse, 4), (std::vector<double>{0, 0, 10, 0}));
}

TEST_F(SourcesTest, DiracPulseFiresAgainInAFollowingRunAtTheSameTime) {
    auto pulse = make<CLibEl_701>({-2.0, 1.0});
    const std::vector<double> out{0, 0, 8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(run(*pulse, 9), out);
    *pulse->paramPtr(1) = -4.0;  // taken at a fresh run only
    EXPECT_EQ(run(*pulse, 9, 2, 0), out);
}

TEST_F(SourcesTest, StepSwitchesToItsHeightWhenTheSwitchTimeComes) {
    auto fromStart = make<CLibEl_702>({0.0, 2.0});
    EXPECT_EQ(run(*fromStart, 4), (std::vector<double>{2, 2, 2, 2}));
    auto later = make<CLibEl_702>({0.3, -1.0});  // tHalf of step 2 is 0.3125
    EXPECT_EQ(run(*later, 4), (std::vector<double>{0, 0, -1, -1}));
    c.timeStart = 1.0;  // the switch time follows timeStart
    EXPECT_EQ(run(*later, 4), (std::vector<double>{0, 0, -1, -1}));
}

TEST_F(SourcesTest, RampsFollowTheStageTime) {
    auto ramp = make<CLibEl_703>({1.0, 2.0});   // (t - 1) * 2
    auto parab = make<CLibEl_704>({0.25, 4.0}); // 4 (t - 0.25)^2 / 2
    startRun(*ramp, runmode::kStageFreshRun);
    // stages at t = 0, 0.0625, 0.125 of step 0, then step 1 at 0.125 ...
    EXPECT_EQ(step(*ramp, {0.0, 0.5, 1.0}), (std::vector<double>{-2.0, -1.875, -1.75}));
    EXPECT_EQ(steps(*ramp, 3), (std::vector<double>{-1.75, -1.5, -1.25}));
    startRun(*parab, runmode::kStageFreshRun);
    EXPECT_EQ(step(*parab, {0.0, 0.5, 1.0}), (std::vector<double>{0.125, 0.0703125, 0.03125}));
    EXPECT_EQ(steps(*parab, 3), (std::vector<double>{0.03125, 0.0, 0.03125}));
}

// ---- periodic waves ----

struct WaveCase {
    const char* what;
    double phase, freq, ampl;
    std::vector<double> out;  // steps 0..9
    double dT = 0.125;
    std::uint8_t RadHz = 0;
};

TEST_F(SourcesTest, SawtoothRisesFromZeroToTheAmplitudeInEachPeriod) {
    const WaveCase cases[] = {
        {"1 Hz", 0, 1, 1, {0, .125, .25, .375, .5, .625, .75, .875, 1, .125}},
        {"2 pi rad/s is 1 Hz", 0, 2 * std::numbers::pi, 1, {0, .125, .25, .375, .5, .625, .75, .875, 1, .125},
         0.125, 1},
        {"phase 90: starts at a quarter", 90, 1, 1, {.25, .375, .5, .625, .75, .875, 1, .125, .25, .375}},
        {"phase -90: starts at three quarters", -90, 1, 1, {.75, .875, 1, .125, .25, .375, .5, .625, .75, .875}},
        {"phase -360 starts as phase 0", -360, 1, 1, {0, .125, .25, .375, .5, .625, .75, .875, 1, .125}},
        {"2 Hz, amplitude 2", 0, 2, 2, {0, .5, 1, 1.5, 2, .5, 1, 1.5, 2, .5}},
        // x / T = 1.5 k: the period passes more than once per step
        {"dT 0.375 longer than the period 0.25", 0, 4, 1, {0, .5, 1, .5, 1, .5, 1, .5, 1, .5}, 0.375},
        // runs backwards: value = frac(0.25 - t), a boundary belonging to the period that ends
        {"-1 Hz, phase 90 falls", 90, -1, 1, {.25, .125, 0, .875, .75, .625, .5, .375, .25, .125}},
    };
    for (const auto& k : cases) {
        c.dT = k.dT;
        c.halfDT = k.dT / 2;
        c.RadHz = k.RadHz;
        auto saw = make<CLibEl_705>({k.phase, k.freq, k.ampl});
        expectNear(run(*saw, 10), k.out, k.what);
    }
}

TEST_F(SourcesTest, TriangleRisesToTheAmplitudeAndFallsBackInEachPeriod) {
    const WaveCase cases[] = {
        {"1 Hz", 0, 1, 1, {0, .25, .5, .75, 1, .75, .5, .25, 0, .25}},
        {"phase 90", 90, 1, 1, {.5, .75, 1, .75, .5, .25, 0, .25, .5, .75}},
        {"phase 720 as phase 0, amplitude -2", 720, 1, -2, {0, -.5, -1, -1.5, -2, -1.5, -1, -.5, 0, -.5}},
        {"dT 0.375 longer than the period 0.25", 0, 4, 1, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 0.375},
        // symmetric: the same wave as +1 Hz with phase -90
        {"-1 Hz, phase 90", 90, -1, 1, {.5, .25, 0, .25, .5, .75, 1, .75, .5, .25}},
    };
    for (const auto& k : cases) {
        c.dT = k.dT;
        c.halfDT = k.dT / 2;
        auto tri = make<CLibEl_707>({k.phase, k.freq, k.ampl});
        expectNear(run(*tri, 10), k.out, k.what);
    }
}

TEST_F(SourcesTest, SquareWaveChangesSignEveryHalfPeriod) {
    const WaveCase cases[] = {
        {"1 Hz: +A up to T/2, then -A", 0, 1, 1, {1, 1, 1, 1, 1, -1, -1, -1, -1, 1}},
        {"phase 270 starts at -A and flips after T/4", 270, 1, 1, {-1, -1, -1, 1, 1, 1, 1, -1, -1, -1}},
        {"phase -90 as phase 270, amplitude 3", -90, 1, 3, {-3, -3, -3, 3, 3, 3, 3, -3, -3, -3}},
        // x / H = 1.5 k: the sign of half period ceil(1.5 k) - 1
        {"dT 0.375 longer than the half period 0.25", 0, 2, 1, {1, -1, 1, 1, -1, -1, 1, 1, -1, -1}, 0.375},
        // runs backwards: +A while frac(0.25 - t) lies in [0, 1/2)
        {"-1 Hz, phase 90", 90, -1, 1, {1, 1, 1, -1, -1, -1, -1, 1, 1, 1}},
    };
    for (const auto& k : cases) {
        c.dT = k.dT;
        c.halfDT = k.dT / 2;
        auto sq = make<CLibEl_706>({k.phase, k.freq, k.ampl});
        expectNear(run(*sq, 10), k.out, k.what);
    }
}

TEST_F(SourcesTest, SineWaveFollowsTheStageTime) {
    auto hz = make<CLibEl_708>({0, 1, 2});  // 2 sin(2 pi t)
    expectNear(run(*hz, 10), {0, 2 * kR, 2, 2 * kR, 0, -2 * kR, -2, -2 * kR, 0, 2 * kR}, "1 Hz");
    c.RadHz = 1;
    auto rad = make<CLibEl_708>({90, std::numbers::pi, 1});  // sin(pi t + pi/2) = cos(pi t)
    startRun(*rad, runmode::kStageFreshRun);
    expectNear(step(*rad, {0.0, 0.5, 1.0}), {1, std::cos(std::numbers::pi / 16), std::cos(std::numbers::pi / 8)},
               "stages of step 0");
}

TEST_F(SourcesTest, SawtoothAndTriangleStayWithinTheirAmplitudeAtLaterStages) {
    // Classical Runge-Kutta offsets; with phase 90 the period of 1 s ends at t = 0.75, the start of
    // step 6, and the later stages of that step look beyond it.
    const std::vector<double> rk4{0.0, 0.5, 0.5, 1.0};
    auto saw = make<CLibEl_705>({90, 1, 1});
    auto tri = make<CLibEl_707>({90, 1, 1});
    startRun(*saw, runmode::kStageFreshRun);
    startRun(*tri, runmode::kStageFreshRun);
    std::vector<std::vector<double>> sawSeen, triSeen;
    for (int k = 0; k < 8; ++k) {
        double t0 = c.t;
        sawSeen.push_back(step(*saw, rk4));
        c.t = t0;
        --c.step;
        triSeen.push_back(step(*tri, rk4));
    }
    expectNear(sawSeen[6], {1.0, 0.0625, 0.0625, 0.125}, "sawtooth, step 6");
    expectNear(sawSeen[7], {0.125, 0.1875, 0.1875, 0.25}, "sawtooth, step 7");
    expectNear(triSeen[6], {0.0, 0.125, 0.125, 0.25}, "triangle, step 6");
    // A later stage that lies before an earlier one (offsets 0, 1/6, 0, 1/2) reads the same wave.
    auto again = make<CLibEl_705>({90, 1, 1});
    startRun(*again, runmode::kStageFreshRun);
    for (int k = 0; k < 6; ++k) step(*again);
    expectNear(step(*again, {0.0, 1.0, 0.0, 0.5}), {1.0, 0.125, 1.0, 0.0625}, "non-monotone stages");
}

TEST_F(SourcesTest, WavesStayBoundedOverLongRuns) {
    struct Case {
        const char* what;
        double freq, dT;
    };
    const Case cases[] = {{"negative frequency", -3.0, 0.125}, {"step much longer than the period", 7.0, 1.3},
                          {"frequency near the step rate", 8.000001, 0.125}};
    for (const auto& k : cases) {
        c.dT = k.dT;
        c.halfDT = k.dT / 2;
        auto saw = make<CLibEl_705>({30, k.freq, 1});
        auto tri = make<CLibEl_707>({30, k.freq, 1});
        startRun(*saw, runmode::kStageFreshRun);
        startRun(*tri, runmode::kStageFreshRun);
        for (int i = 0; i < 2000; ++i) {
            double t0 = c.t;
            double s = step(*saw)[0];
            c.t = t0;
            --c.step;
            double r = step(*tri)[0];
            ASSERT_TRUE(s >= 0.0 && s <= 1.0) << k.what << ", step " << i << ": " << s;
            ASSERT_TRUE(r >= 0.0 && r <= 1.0) << k.what << ", step " << i << ": " << r;
        }
    }
}

// ---- phase carried across a series of runs ----

struct SeriesCase {
    const char* what;
    std::unique_ptr<CBlkTemplate> block;
    std::vector<double> run1, run2;  // 9 steps each; run 2 continues at 1.125 s
};

TEST_F(SourcesTest, WavesContinueTheirPhaseInAFollowingRun) {
    std::vector<SeriesCase> cases;
    cases.push_back({"sine 1 Hz", make<CLibEl_708>({0, 1, 1}),
                     {0, kR, 1, kR, 0, -kR, -1, -kR, 0}, {kR, 1, kR, 0, -kR, -1, -kR, 0, kR}});
    // sin(-2 pi t): the carried turns -1.125 are taken modulo 1 as 0.875, not as 0.125
    cases.push_back({"sine -1 Hz", make<CLibEl_708>({0, -1, 1}),
                     {0, -kR, -1, -kR, 0, kR, 1, kR, 0}, {-kR, -1, -kR, 0, kR, 1, kR, 0, -kR}});
    cases.push_back({"sine phase -90", make<CLibEl_708>({-90, 1, 1}),
                     {-1, -kR, 0, kR, 1, kR, 0, -kR, -1}, {-kR, 0, kR, 1, kR, 0, -kR, -1, -kR}});
    cases.push_back({"sawtooth 1 Hz", make<CLibEl_705>({0, 1, 1}),
                     {0, .125, .25, .375, .5, .625, .75, .875, 1}, {.125, .25, .375, .5, .625, .75, .875, 1, .125}});
    cases.push_back({"square 1 Hz", make<CLibEl_706>({0, 1, 1}),
                     {1, 1, 1, 1, 1, -1, -1, -1, -1}, {1, 1, 1, 1, -1, -1, -1, -1, 1}});
    cases.push_back({"triangle 1 Hz", make<CLibEl_707>({0, 1, 1}),
                     {0, .25, .5, .75, 1, .75, .5, .25, 0}, {.25, .5, .75, 1, .75, .5, .25, 0, .25}});
    for (auto& k : cases) {
        expectNear(run(*k.block, 9), k.run1, k.what);
        expectNear(run(*k.block, 9, 2, 0), k.run2, k.what);
        // A series of runs with re-initialised states starts each run as at timeStart.
        expectNear(run(*k.block, 9, 1), k.run1, k.what);
        expectNear(run(*k.block, 9, 2, 1), k.run1, k.what);
    }
}

// ---- kernel variable port ----

TEST_F(SourcesTest, KernelVariablePortGivesTheSelectedCounterOrSetting) {
    c.timeStart = 0.5;
    c.timeEnd = 1.5;
    c.firstStep = 1;
    c.runCount = 2;
    c.step = 3;
    c.tHalf = 0.5 + 3 * 0.125 + 0.0625;
    struct Case {
        double selector, value;
    };
    const Case cases[] = {
        {1, 1},        // firstPass
        {2, 0},        // lastPass: step 3 + 1 is not 9
        {3, 2},        // runCount
        {4, 0.5},      // timeStart
        {5, 1.5},      // timeEnd
        {6, 0.125},    // timeStep
        {7, 0.875},    // simTime: tHalf - dT/2
        {8, 3},        // stepIndex
        {9, 4},        // stepCount
        {10, 2.220446049250313e-16},
        {11, std::numbers::pi},
        {12, 3}, {0, 3}, {-1, 3}, {kNaN, 3}, {1e300, 3},  // any other: the step index
        {2.9, 0}, {11.7, std::numbers::pi},             // truncated toward zero
    };
    for (const auto& k : cases) {
        auto port = make<CLibEl_709>({k.selector});
        port->onStage(runmode::kStageFreshRun);
        port->calc();
        EXPECT_EQ(port->outputs[0], k.value) << "selector " << k.selector;
    }
}

TEST_F(SourcesTest, KernelVariablePortCountersAreUnsigned32Bit) {
    auto last = make<CLibEl_709>({2});
    last->onStage(runmode::kStageFreshRun);
    for (std::uint32_t s : {0u, 7u, 8u}) {
        c.step = s;
        last->calc();
        EXPECT_EQ(last->outputs[0], s == 8 ? 1.0 : 0.0) << "lastPass at step " << s;
    }
    c.step = 0xFFFFFFFFu;
    auto index = make<CLibEl_709>({8});
    auto count = make<CLibEl_709>({9});
    index->onStage(runmode::kStageFreshRun);
    count->onStage(runmode::kStageFreshRun);
    index->calc();
    count->calc();
    EXPECT_EQ(index->outputs[0], 4294967295.0);
    EXPECT_EQ(count->outputs[0], 0.0);
}

// ---- random sources ----
// Seed 1 gives the draws 41, 18467, 6334, 26500, 19169, 15724, ...

TEST_F(SourcesTest, RandomSourcesDrawTheSeededSequence) {
    struct Case {
        const char* what;
        std::unique_ptr<CBlkTemplate> block;
        std::vector<double> out;
    };
    std::vector<Case> cases;
    cases.push_back({"bits: draw & 1", make<CLibEl_710>({0.125}), {1, 1, 0, 0, 1}});
    cases.push_back({"bits every 2 dT hold between draws", make<CLibEl_710>({0.25}), {1, 1, 1, 1, 0}});
    cases.push_back({"a period shorter than dT draws once per step", make<CLibEl_710>({0.0625}), {1, 1, 0, 0, 1}});
    cases.push_back({"a period of 0 draws once per step", make<CLibEl_710>({0.0}), {1, 1, 0, 0, 1}});
    cases.push_back({"uniform: draw / 32767", make<CLibEl_711>({0.125}),
                     {41 / 32767.0, 18467 / 32767.0, 6334 / 32767.0, 26500 / 32767.0, 19169 / 32767.0}});
    cases.push_back({"uniform every 3 dT", make<CLibEl_711>({0.375}),
                     {41 / 32767.0, 41 / 32767.0, 41 / 32767.0, 18467 / 32767.0, 18467 / 32767.0}});
    // (41, 18467): u = -0.99750, v = 0.12720, s = 1.0112, rejected; (6334, 26500): u = -0.61338,
    // v = 0.61753, s = 0.75758, u sqrt(-2 ln s / s) = -0.52512464; (19169, 15724): s = 0.030532,
    // 2.57059213; (11478, 29358): -0.28851774
    cases.push_back({"normal, mean 0, deviation 1", make<CLibEl_712>({0.125, 0.0, 1.0}),
                     {-0.5251246402386881, 2.5705921279591566, -0.2885177377620988}});
    cases.push_back({"normal, mean 2, deviation 0.5", make<CLibEl_712>({0.125, 2.0, 0.5}),
                     {2 - 0.5 * 0.5251246402386881, 2 + 0.5 * 2.5705921279591566, 2 - 0.5 * 0.2885177377620988}});
    for (auto& k : cases) {
        CrtSrand(1);
        expectNear(run(*k.block, static_cast<int>(k.out.size())), k.out, k.what);
    }
}

TEST_F(SourcesTest, RandomSourcesRestartTheirDrawTimesInAFollowingRun) {
    auto bits = make<CLibEl_710>({0.25});
    CrtSrand(1);
    EXPECT_EQ(run(*bits, 9), (std::vector<double>{1, 1, 1, 1, 0, 0, 0, 0, 1}));  // draws at steps 0, 2, 4, 6, 8
    // The generator goes on (15724, 11478, ...); the draw times start from timeStart again.
    EXPECT_EQ(run(*bits, 3, 2, 0), (std::vector<double>{0, 0, 0}));
}

// ---- parameter holder ----

TEST_F(SourcesTest, ParameterHolderCopiesItsParameters) {
    auto holder = std::make_unique<CLibEl_713>(&c, 0, 3, 3);
    holder->calc();
    EXPECT_EQ(std::vector<double>(holder->outputs, holder->outputs + 3), (std::vector<double>{0, 0, 0}));
    *holder->paramPtr(2) = 4.5;
    holder->calc();
    EXPECT_EQ(std::vector<double>(holder->outputs, holder->outputs + 3), (std::vector<double>{0, 4.5, 0}));
}

// ---- bad input ----

TEST_F(SourcesTest, SourcesWithMissingParametersOrOutputsDoNotReachOutOfBounds) {
    std::vector<std::unique_ptr<CBlkTemplate>> blocks;
    for (std::uint16_t outs : {0, 1}) {
        blocks.push_back(std::make_unique<CLibEl_150>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_150>(&c, 1, outs, 1));
        blocks.push_back(std::make_unique<CLibEl_700>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_701>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_702>(&c, 0, outs, 1));
        blocks.push_back(std::make_unique<CLibEl_703>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_704>(&c, 0, outs, 1));
        blocks.push_back(std::make_unique<CLibEl_705>(&c, 0, outs, 2));
        blocks.push_back(std::make_unique<CLibEl_706>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_707>(&c, 0, outs, 1));
        blocks.push_back(std::make_unique<CLibEl_708>(&c, 0, outs, 2));
        blocks.push_back(std::make_unique<CLibEl_709>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_710>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_711>(&c, 0, outs, 0));
        blocks.push_back(std::make_unique<CLibEl_712>(&c, 0, outs, 1));
        blocks.push_back(std::make_unique<CLibEl_713>(&c, 0, outs, 3));
        blocks.push_back(std::make_unique<CLibEl_713>(&c, 0, 3, outs));
    }
    for (auto& b : blocks) {
        for (std::uint16_t i = 1; i <= b->amntPrm; ++i) *b->paramPtr(i) = 1.0;
        for (int code : {runmode::kStageFreshRun, runmode::kStageNextRun}) {
            startRun(*b, code);
            step(*b, {0.0, 0.5, 1.0});
        }
    }
    SUCCEED() << "all blocks ran with fewer parameters and outputs than they read";
}

TEST_F(SourcesTest, WavesAndClockSurviveNaNZeroAndHugeParameters) {
    const double bad[] = {kNaN, 0.0, 1e308, -1e308, std::numeric_limits<double>::infinity(), 1e-308};
    for (double x : bad) {
        for (double y : bad) {
            std::vector<std::unique_ptr<CBlkTemplate>> blocks;
            blocks.push_back(make<CLibEl_150>({x, y}));
            blocks.push_back(make<CLibEl_705>({x, y, 1.0}));
            blocks.push_back(make<CLibEl_706>({x, y, 1.0}));
            blocks.push_back(make<CLibEl_707>({x, y, 1.0}));
            blocks.push_back(make<CLibEl_708>({x, y, 1.0}));
            blocks.push_back(make<CLibEl_710>({x}));
            blocks.push_back(make<CLibEl_712>({x, y, 1.0}));
            for (auto& b : blocks) {
                startRun(*b, runmode::kStageFreshRun);
                for (int i = 0; i < 3; ++i) step(*b, {0.0, 0.5});
                startRun(*b, runmode::kStageNextRun, 0);
                double v = step(*b)[0];
                if (b->ID_LIB == 705 || b->ID_LIB == 707) {
                    EXPECT_TRUE(std::isnan(v) || (v >= 0.0 && v <= 1.0)) << b->ID_LIB << " " << x << " " << y;
                }
            }
        }
    }
}

// ---- through the engine ----
// Models of one source, stepped by the step driver with forward Euler; the output read after
// each step is the value at the start of that step.

struct EngineRun {
    CSimEngine engine;
    std::atomic<std::uint8_t> stepFlags{0};

    EngineRun(std::int32_t libId, std::vector<double> prms, std::uint8_t mode, std::int32_t seed) {
        engine.createBlock(libId, 0, 1, static_cast<std::int16_t>(prms.size()));
        for (unsigned i = 0; i < prms.size(); ++i) engine.setBlkParam(1, static_cast<std::int16_t>(i + 1), prms[i]);
        engine.buildModel(2107);
        engine.setSimProp(0.0, 1.0, 0.125, ERK11, mode, 0, seed, 1, 3, 1e-05);
    }

    std::vector<double> steps(int n) {
        std::vector<double> out;
        for (int i = 0; i < n; ++i) {
            engine.step(stepFlags);
            out.push_back(*engine.getBlkState(1, 1));
        }
        return out;
    }
};

TEST(SourcesInTheEngine, SineContinuesItsPhaseAcrossRepeatedRunsThatKeepTheirStates) {
    // Two runs of 9 steps; with the states kept (mode 3) the second run goes on at 1.125 s, so the
    // 18 values are sin(2 pi 0.125 k); re-initialised (mode 1) it starts again at 0.
    const std::vector<double> run1{0, kR, 1, kR, 0, -kR, -1, -kR, 0};
    const std::vector<double> run2{kR, 1, kR, 0, -kR, -1, -kR, 0, kR};
    EngineRun kept(708, {0, 1, 1}, 3, 1);
    expectNear(kept.steps(9), run1, "run 1");
    expectNear(kept.steps(9), run2, "run 2, states kept");
    EngineRun again(708, {0, 1, 1}, 1, 1);
    expectNear(again.steps(9), run1, "run 1");
    expectNear(again.steps(9), run1, "run 2, re-initialised");
}

TEST(SourcesInTheEngine, NoiseFollowsTheSeedOnTheSteppingThread) {
    // The step driver seeds the generator of the thread that steps, at every fresh run.
    auto noiseOnAThread = [](std::int32_t seed) {
        std::vector<double> out;
        std::thread([&] {
            CrtSrand(12345);  // whatever the thread drew before, the run starts from the seed
            EngineRun r(711, {0.125}, 0, seed);
            out = r.steps(9);
            r.stepFlags = 0;  // a fresh run of the same model seeds again
            auto second = r.steps(9);
            EXPECT_EQ(second, out);
        }).join();
        return out;
    };
    const std::vector<double> seed1 = noiseOnAThread(1);
    ASSERT_EQ(seed1.size(), 9u);
    EXPECT_EQ(seed1[0], 41 / 32767.0);
    EXPECT_EQ(seed1[1], 18467 / 32767.0);
    EXPECT_EQ(seed1[4], 19169 / 32767.0);
    EXPECT_EQ(noiseOnAThread(1), seed1);
    EXPECT_NE(noiseOnAThread(-1), seed1) << "a negative seed seeds from the clock";
}

}  // namespace
