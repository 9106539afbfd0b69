// The kernel-port and visualization-link blocks driven as the step driver drives its sinks: one
// calc per step after the stage-1 update, with t the start of the step and tHalf = t + dT/2.
// The links feed fake servers that join the real registries, so binding, slot guards and
// message 14 are the kernel's own. Unless a case says otherwise a run goes from 0 to 0.93 with
// dT 0.1: ceil((0.93 + 0.05) / 0.1) = ceil(9.8) = 10 steps, the end time off the step grid so
// that no time-spaced sample falls on a step boundary.
#include "kernel/IQ7_Numcore.h"
#include "kernel/blocks/KernelPorts.h"

#include "kernel/SimEngine.h"
#include "kernel/RunMode.h"
#include "tests/kernel/blocks/block_bench.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/kernel/message_log.h"
#include "tests/viz/plot_pixels.h"
#include "viz/Meter.h"
#include "viz/Oscillograf.h"
#include "viz/SVRegistry.h"

#include "platform/text/codepage.h"
#include "platform/win/axhost.h"
#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace BlocksLibrary;

const std::string kMsg14 =
    "Не найден один из требуемых серверов визуализации.\n(осциллограф, шкальный или цифровой прибор, ...)";

// ---- fake servers ----

// An oscilloscope that keeps what the kernel asks of it. Like the real one it clamps the channel
// count to 1..8, reads from a sample only the values its layout needs, and refuses samples once
// it holds as many as it was sized for.
class FakeOscilloscope final : public CSV_OscillografDirect {
public:
    struct Init {
        bool timeMode;
        bool sharedX;
        int channels;
        std::uint32_t samples;
        double tStart, tEnd;
    };

    FakeOscilloscope() { oscillJoin(this, nullptr); }
    ~FakeOscilloscope() { leave(); }
    void leave() {
        if (joined_) oscillLeave(this, nullptr);
        joined_ = false;
    }

    void initBuffers(bool sharedX, std::uint8_t channels, std::uint32_t samples) override {
        start({false, sharedX, channels, samples, 0, 0});
    }
    void initTimeMode(std::uint8_t channels, std::uint32_t samples, double tStart, double tEnd) override {
        start({true, true, channels, samples, tStart, tEnd});
    }
    bool addSample(const double* sample) override {
        ++offers;
        if (inits.empty()) return false;
        const Init& in = inits.back();
        const int need = in.sharedX ? 1 + in.channels : 2 * in.channels;
        lastOffered.assign(sample, sample + need);
        lastRow.assign(sample, sample + CLibEl_805::kRowSize);
        lastPlot = inits.size();
        if (stored.size() >= in.samples) return false;
        stored.push_back(lastOffered);
        return true;
    }

    std::vector<Init> inits;
    std::vector<std::vector<double>> stored;  // since the last init
    std::vector<double> lastOffered;          // the values of the last sample the layout reads
    std::vector<double> lastRow;              // the whole row the block offered
    std::size_t lastPlot = 0;                 // inits seen when the last sample was offered
    unsigned offers = 0;

private:
    void start(Init in) {
        in.channels = std::clamp(in.channels, 1, 8);
        inits.push_back(in);
        stored.clear();
    }
    bool joined_ = true;
};

struct ScaleCall {
    int mantissa, exp, amnt, shift, perPx;
    bool operator==(const ScaleCall&) const = default;
};

class FakeMeter final : public CSV_MeterDirect {
public:
    FakeMeter() { metersJoin(this, nullptr); }
    ~FakeMeter() { leave(); }
    void leave() {
        if (joined_) metersLeave(this, nullptr);
        joined_ = false;
    }

    HRESULT SetScale(SHORT m, SHORT e, SHORT a, LONG s, SHORT p) override {
        scales.push_back({m, e, a, static_cast<int>(s), p});
        return S_OK;
    }
    HRESULT get_value(double* v) override {
        *v = value;
        return S_OK;
    }
    HRESULT put_SliderMode(VARIANT_BOOL on) override {
        sliderModes.push_back(on);
        return S_OK;
    }
    HRESULT showValue(double v) override {
        shown.push_back(v);
        value = v;
        if (duringShow) duringShow();
        return S_OK;
    }

    double value = 0;
    std::vector<ScaleCall> scales;
    std::vector<VARIANT_BOOL> sliderModes;
    std::vector<double> shown;
    std::function<void()> duringShow;

private:
    bool joined_ = true;
};

// ---- the bench ----

struct Sent {
    unsigned step;
    std::vector<double> values;  // as the server read them
    std::size_t plot;            // inits the server had seen: 1 for the first plot of a run
};

class PortsBench : public BlockBench {
public:
    PortsBench() { settings(0, 0.93, 0.1); }

    void settings(double t0, double t1, double dT) {
        context.timeStart = t0, context.timeEnd = t1, context.dT = dT, context.halfDT = dT / 2;
        context.amntSteps = context.amntStepsMax = static_cast<std::uint32_t>(std::ceil((t1 - t0 + dT / 2) / dT));
        at(0);
    }
    void at(unsigned k) {
        context.step = k;
        context.t = context.timeStart + k * context.dT;
        context.tHalf = context.t + context.halfDT;
    }
    // Steps from..to-1 of a run: `inputs(k)` sets the bench values, then the block computes.
    // Returns the samples the oscilloscope was offered, with their steps.
    std::vector<Sent> run(CBlkTemplate& block, FakeOscilloscope* osc, unsigned from, unsigned to,
                          const std::function<void(unsigned)>& inputs = {}) {
        std::vector<Sent> sent;
        for (unsigned k = from; k < to; ++k) {
            at(k);
            if (inputs) inputs(k);
            unsigned before = osc ? osc->offers : 0;
            block.calc();
            if (osc && osc->offers > before) sent.push_back({k, osc->lastOffered, osc->lastPlot});
        }
        return sent;
    }
};

std::vector<unsigned> stepsOf(const std::vector<Sent>& sent) {
    std::vector<unsigned> s;
    for (const Sent& x : sent) s.push_back(x.step);
    return s;
}

int count14(const MessageLog& log) {
    return static_cast<int>(std::count_if(log.boxes.begin(), log.boxes.end(), [](const MessageBoxRequest& b) {
        return b.text == kMsg14 && b.caption == "Q7.Vantrel" && b.type == (MB_OK | MB_ICONINFORMATION);
    }));
}

constexpr double kLayoutT = 1, kLayoutXYYY = 2, kLayoutXYXY = 3;
constexpr double kExternal = 1, kChanel1 = 2, kChanel2 = 3, kFirstSimStep = 4, kShifted = 5;

// ---- 805: configuration ----

TEST(OscilloscopeLink, PointsParameterGivesPointsDecimationModeAndInterval) {
    // A run of 1000 steps: 0 .. 9.99 by 0.01, ceil((9.99 + 0.005) / 0.01) = ceil(999.5).
    struct Case {
        double p3;
        std::uint32_t points, decimation;
        int mode;
        double interval;  // checked in mode 2 only
    } cases[] = {
        {0, 1000, 1, 0, 0},
        {128, 128, 7, 1, 0},        // 1000 / 128 = 7.8 -> 7
        {128.9, 128, 7, 1, 0},      // truncated
        {500, 500, 2, 1, 0},
        {999, 999, 1, 0, 0},        // 1000 / 999 = 1: every step
        {1000, 1000, 1, 0, 0},      // not fewer than the steps
        {2048, 1000, 1, 0, 0},
        {1, 1, 1000, 1, 0},
        {0.5, 1000, 1, 0, 0},       // truncates to 0 points: every step, no division by 0
        {1e-17, 1000, 1, 0, 0},     // within epsilon of 0
        {1e300, 1000, 1, 0, 0},
        {-200, 200, 1, 2, 0.050175879396984925},  // (9.99 - 0.005) / 199 = 9.985 / 199
        {-2, 2, 1, 2, 9.985},                     // 9.985 / 1
        {-1, 1, 1, 2, kInf},                      // the one sample at timeStart; no division by 0
        {-0.5, 1000, 1, 0, 0},                    // truncates to 0 points: every step
        {-1000, 1000, 1, 0, 0},
        {-1e300, 1000, 1, 0, 0},
        {kNaN, 1000, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p3);
        FakeOscilloscope osc;
        PortsBench bench;
        bench.settings(0, 9.99, 0.01);
        ASSERT_EQ(bench.context.amntSteps, 1000u);
        auto block = bench.build(805, 1, 0, {kLayoutT, kFirstSimStep, c.p3});
        block->onStage(runmode::kStageFreshRun);
        auto& b = static_cast<CLibEl_805&>(*block);
        EXPECT_EQ(b.points, c.points);
        EXPECT_EQ(b.decimation, c.decimation);
        EXPECT_EQ(b.samplingMode, c.mode);
        if (c.mode == 2) {
            EXPECT_DOUBLE_EQ(b.sampleInterval, c.interval);
        }
        ASSERT_EQ(osc.inits.size(), 1u);
        EXPECT_EQ(osc.inits[0].samples, c.points);
    }
}

TEST(OscilloscopeLink, TwoHundredTimeSpacedSamplesOverARunFrom0To10) {
    // 0 .. 10 by 0.01 is ceil(10.005 / 0.01) = ceil(1000.5) = 1001 steps; the interval is
    // (10 - 0.005) / 199 = 9.995 / 199, and the run takes all 200 samples.
    FakeOscilloscope osc;
    PortsBench bench;
    bench.settings(0, 10, 0.01);
    ASSERT_EQ(bench.context.amntSteps, 1001u);
    auto block = bench.build(805, 1, 0, {kLayoutT, kFirstSimStep, -200});
    block->onStage(runmode::kStageFreshRun);
    EXPECT_DOUBLE_EQ(static_cast<CLibEl_805&>(*block).sampleInterval, 0.050226130653266333);
    bench.run(*block, &osc, 0, 1001);
    ASSERT_EQ(osc.stored.size(), 200u);
    EXPECT_EQ(osc.stored[0][0], 0.0);
    EXPECT_NEAR(osc.stored[1][0], 0.05, 1e-12);  // 0.0502 is passed by tHalf 0.055 of step 5
}

TEST(OscilloscopeLink, DecimatedSamplesFallEveryDecimationStepsUntilTheBufferIsFull) {
    // 128 points in 1000 steps: decimation 7, samples at steps 0, 7, ..., 7 * 127 = 889; the
    // offer at step 896 is refused.
    FakeOscilloscope osc;
    PortsBench bench;
    bench.settings(0, 9.99, 0.01);
    auto block = bench.build(805, 1, 0, {kLayoutT, kFirstSimStep, 128});
    block->onStage(runmode::kStageFreshRun);
    std::vector<Sent> sent = bench.run(*block, &osc, 0, 1000);
    ASSERT_EQ(sent.size(), 143u);  // steps 0, 7, ..., 994
    EXPECT_EQ(sent[1].step, 7u);
    EXPECT_EQ(sent[127].step, 889u);
    EXPECT_EQ(osc.stored.size(), 128u);
    EXPECT_NEAR(osc.stored.back()[0], 8.89, 1e-9);
}

// ---- 805: layouts and triggers ----

TEST(OscilloscopeLink, LayoutAndTriggerChooseTheServerCallAndTheValuesSent) {
    // Input i reads 10 + i; the first step is at t = 0.
    struct Case {
        const char* name;
        double layout, trigger;
        unsigned inputs;
        std::vector<unsigned> unconnected;
        bool init, timeMode, sharedX;
        int channels;                 // as the server holds them (clamped to 1..8)
        std::vector<double> offered;  // what the server read of the first sample
    } cases[] = {
        {"TYYY chanel1 3 inputs", kLayoutT, kChanel1, 3, {}, true, true, true, 2, {0, 11, 12}},
        {"TYYY none 3 inputs", kLayoutT, kFirstSimStep, 3, {}, true, true, true, 3, {0, 11, 12, 13}},
        {"XYYY none 3 inputs", kLayoutXYYY, kFirstSimStep, 3, {}, true, false, true, 2, {11, 12, 13}},
        {"XYYY chanel2 3 inputs", kLayoutXYYY, kChanel2, 3, {}, true, false, true, 1, {11, 12}},
        {"XYXY none 4 inputs", kLayoutXYXY, kFirstSimStep, 4, {}, true, false, false, 2, {11, 12, 13, 14}},
        {"XYXY chanel1 5 inputs", kLayoutXYXY, kChanel1, 5, {}, true, false, false, 2, {11, 12, 13, 14}},
        {"XYXY none 3 inputs", kLayoutXYXY, kFirstSimStep, 3, {}, true, false, false, 1, {11, 12}},
        {"TYYY input 2 unwired", kLayoutT, kFirstSimStep, 4, {2}, true, true, true, 3, {0, 11, 13, 14}},
        // Degenerate counts: no input gives -1 used inputs, held at 0 (the server makes it 1)
        // and a row of zeros; twelve inputs give eight channels, the row holding t and the
        // first eight.
        {"TYYY no input", kLayoutT, kChanel1, 0, {}, true, true, true, 1, {0, 0}},
        {"TYYY all inputs unwired", kLayoutT, kChanel1, 2, {1, 2}, true, true, true, 1, {0, 0}},
        {"TYYY twelve inputs", kLayoutT, kFirstSimStep, 12, {}, true, true, true, 8,
         {0, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"XYYY twelve inputs", kLayoutXYYY, kFirstSimStep, 12, {}, true, false, true, 7,
         {11, 12, 13, 14, 15, 16, 17, 18}},
        {"XYYY one input", kLayoutXYYY, kChanel1, 1, {}, true, false, true, 1, {11, 0}},
        {"unknown layout", 7, kFirstSimStep, 2, {}, false, false, false, 0, {}},
        {"layout 0", 0, kFirstSimStep, 2, {}, false, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOscilloscope osc;
        PortsBench bench;
        for (unsigned i = 0; i < 16; ++i) bench.values[i] = 11 + i;
        auto block = bench.build(805, c.inputs, 0, {c.layout, c.trigger, 0});
        for (unsigned i : c.unconnected) block->setInput(i, nullptr);
        block->onStage(runmode::kStageFreshRun);
        bench.run(*block, &osc, 0, 1);
        ASSERT_EQ(osc.inits.size(), c.init ? 1u : 0u);
        if (!c.init) {
            EXPECT_TRUE(osc.stored.empty());
            continue;
        }
        const FakeOscilloscope::Init& in = osc.inits[0];
        EXPECT_EQ(in.timeMode, c.timeMode);
        EXPECT_EQ(in.sharedX, c.sharedX);
        EXPECT_EQ(in.channels, c.channels);
        EXPECT_EQ(in.samples, 10u);
        if (c.timeMode) {
            EXPECT_EQ(in.tStart, 0.0);
            EXPECT_EQ(in.tEnd, 0.93);
        }
        EXPECT_EQ(osc.lastOffered, c.offered);
    }
}

TEST(OscilloscopeLink, SamplingModesSendInTheseSteps) {
    // Ten steps of 0.1 to 0.93. Time-spaced: -3 points give the interval (0.93 - 0.05) / 2 =
    // 0.44, samples due at 0, 0.44, 0.88, each sent in the first step whose tHalf = 0.1 k +
    // 0.05 passes it: steps 0, 4, 9. -4 points: interval 0.88 / 3, due at 0, 0.293, 0.587,
    // 0.88: steps 0, 3, 6, 9. The gate is the last input; NaN counts as raised.
    const std::vector<double> gate = {0, 1, 0, 0, 1, 1, 0, kNaN, 0, -1};
    struct Case {
        const char* name;
        double trigger, p3;
        std::vector<unsigned> steps;  // offered
        std::size_t stored;
    } cases[] = {
        {"every step", kChanel1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
        {"4 points: decimation 2", kChanel1, 4, {0, 2, 4, 6, 8}, 4},
        {"3 points: decimation 3", kChanel1, 3, {0, 3, 6, 9}, 3},
        {"-3 points", kChanel1, -3, {0, 4, 9}, 3},
        {"-4 points", kChanel1, -4, {0, 3, 6, 9}, 4},
        {"-1 point", kChanel1, -1, {0}, 1},
        {"gated", kExternal, 0, {1, 4, 5, 7, 9}, 5},
        {"gated over decimation", kExternal, 4, {1, 4, 5, 7, 9}, 4},
        {"sweeps wait for the trigger", kShifted, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOscilloscope osc;
        PortsBench bench;
        bench.values[0] = 11;
        auto block = bench.build(805, 2, 0, {kLayoutT, c.trigger, c.p3});
        block->onStage(runmode::kStageFreshRun);
        std::vector<Sent> sent = bench.run(*block, &osc, 0, 10, [&](unsigned k) { bench.values[1] = gate[k]; });
        EXPECT_EQ(stepsOf(sent), c.steps);
        EXPECT_EQ(osc.stored.size(), c.stored);
    }
}

TEST(OscilloscopeLink, GateInputIsSentButIsNoChannel) {
    FakeOscilloscope osc;
    PortsBench bench;
    bench.set({11, 0});
    auto block = bench.build(805, 2, 0, {kLayoutT, kExternal, 0});
    block->onStage(runmode::kStageFreshRun);
    bench.run(*block, &osc, 0, 2, [&](unsigned k) { bench.values[1] = k == 1 ? 3.0 : 0.0; });
    ASSERT_EQ(osc.inits.size(), 1u);
    EXPECT_EQ(osc.inits[0].channels, 1);
    EXPECT_EQ(osc.lastRow, (std::vector<double>{0.1, 11, 3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(osc.lastOffered, (std::vector<double>{0.1, 11}));
}

// ---- 805: sweeps ----

TEST(OscilloscopeLink, SweepsStartAtTheTriggerShowTimeSinceItAndClearThePlotWhenFull) {
    // Trigger 5; input 1 reads 100 + k in step k, input 2 is the trigger.
    //  6 points (decimation 10 / 6 = 1): a sweep from step 2 takes steps 2..7 with X = 0 ..
    //    0.5, then the plot is cleared; the trigger of step 9 starts the next sweep at X = 0.
    //  3 points (decimation 3): the counter stands at 2 at the trigger, so step 1 sends, then
    //    steps 4 and 7, with X = 0, 0.3, 0.6 (the sweep time grows in the steps between).
    //  -3 points (interval 0.44): a sample is due while its time is below the sweep time, and
    //    at the trigger both are 0, so the first sample falls one step later: steps 1, 5, 9
    //    with X = 0.1, 0.5, 0.9 (due at 0, 0.44, 0.88).
    struct Expect {
        unsigned step;
        double x;
        std::size_t plot;
    };
    struct Case {
        const char* name;
        double p3;
        std::vector<double> trigger;
        std::vector<Expect> sent;
        std::size_t plots;  // inits at the end
    } cases[] = {
        {"every step", 6, {0, 0, 1, 0, 0, 0, 0, 0, 0, 1},
         {{2, 0, 1}, {3, 0.1, 1}, {4, 0.2, 1}, {5, 0.3, 1}, {6, 0.4, 1}, {7, 0.5, 1}, {9, 0, 2}}, 2},
        {"decimated", 3, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {{1, 0, 1}, {4, 0.3, 1}, {7, 0.6, 1}}, 2},
        {"timed", -3, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{1, 0.1, 1}, {5, 0.5, 1}, {9, 0.9, 1}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOscilloscope osc;
        PortsBench bench;
        auto block = bench.build(805, 2, 0, {kLayoutT, kShifted, c.p3});
        block->onStage(runmode::kStageFreshRun);
        std::vector<Sent> sent = bench.run(*block, &osc, 0, 10, [&](unsigned k) {
            bench.values[0] = 100 + k;
            bench.values[1] = c.trigger[k];
        });
        ASSERT_EQ(sent.size(), c.sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i].step, c.sent[i].step);
            ASSERT_EQ(sent[i].values.size(), 2u);
            EXPECT_NEAR(sent[i].values[0], c.sent[i].x, 1e-12);
            EXPECT_EQ(sent[i].values[1], 100.0 + c.sent[i].step);
            EXPECT_EQ(sent[i].plot, c.sent[i].plot);
        }
        EXPECT_EQ(osc.inits.size(), c.plots);
    }
}

TEST(OscilloscopeLink, FollowingRunClearsThePlotExceptForSweeps) {
    for (double trigger : {kChanel1, kShifted}) {
        SCOPED_TRACE(trigger);
        FakeOscilloscope osc;
        PortsBench bench;
        bench.set({5, 1});
        auto block = bench.build(805, 2, 0, {kLayoutT, trigger, 6});
        block->onStage(runmode::kStageFreshRun);
        bench.run(*block, &osc, 0, 3);
        block->onStage(runmode::kStageNextRun);
        std::vector<Sent> sent = bench.run(*block, &osc, 0, 1);
        if (trigger == kShifted) {
            // The sweep begun at step 0 goes on: its fourth sample, X = 0.3, in the first plot.
            EXPECT_EQ(osc.inits.size(), 1u);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NEAR(sent[0].values[0], 0.3, 1e-12);
        } else {
            EXPECT_EQ(osc.inits.size(), 2u);
            EXPECT_EQ(osc.stored.size(), 1u);
        }
    }
}

// ---- binding ----

TEST(LinkBinding, OscilloscopeLinkWithItsFullParameterCountBindsByQ7ID) {
    MessageLog log;
    FakeOscilloscope a, b, c;  // Q7ID 1, 2, 3 in slots 0, 1, 2
    b.Q7ID = 42;
    PortsBench bench;
    auto block = bench.build(805, 1, 0, {kLayoutT, kFirstSimStep, 0, 42.7});
    block->onStage(runmode::kStageFreshRun);
    bench.run(*block, nullptr, 0, 2);
    EXPECT_EQ(b.stored.size(), 2u);
    EXPECT_TRUE(a.inits.empty() && c.inits.empty());
    EXPECT_EQ(static_cast<CLibEl_805&>(*block).slot, 1);
    EXPECT_EQ(count14(log), 0);
}

TEST(LinkBinding, LinksWithoutQ7IDBindByCreationOrderWhateverTheSlots) {
    MessageLog log;
    FakeOscilloscope a;                           // 1, slot 0
    auto b = std::make_unique<FakeOscilloscope>();  // 2, slot 1
    FakeOscilloscope c;                           // 3, slot 2
    b.reset();
    FakeOscilloscope d;                           // 4, slot 1
    PortsBench bench;
    std::vector<std::unique_ptr<CBlkTemplate>> links;
    for (int i = 0; i < 4; ++i) links.push_back(bench.build(805, 1, 0, {kLayoutT, kFirstSimStep, 0}));
    for (auto& l : links) l->onStage(runmode::kStageFreshRun);
    std::vector<int> slots;
    for (auto& l : links) slots.push_back(static_cast<CLibEl_805&>(*l).slot);
    EXPECT_EQ(slots, (std::vector<int>{0, kUnboundSlot, 2, 1}));  // the second link's oscilloscope is gone
    EXPECT_EQ(count14(log), 1);
    EXPECT_EQ(a.inits.size() + c.inits.size() + d.inits.size(), 3u);
}

TEST(LinkBinding, MeterAndSliderLinksShareOneCountOverTheMeters) {
    MessageLog log;
    FakeMeter m1, m2, m3;
    PortsBench bench;
    auto meterA = bench.build(806, 1, 0, {});
    auto slider = bench.build(750, 0, 1, {});
    auto meterB = bench.build(806, 1, 0, {});
    for (CBlkTemplate* b : {meterA.get(), slider.get(), meterB.get()}) b->onStage(runmode::kStageFreshRun);
    EXPECT_EQ(m1.scales.size(), 1u);
    EXPECT_EQ(m2.sliderModes, (std::vector<VARIANT_BOOL>{VARIANT_TRUE}));
    EXPECT_TRUE(m1.sliderModes.empty() && m3.sliderModes.empty());
    EXPECT_EQ(m3.scales.size(), 1u);
    EXPECT_EQ(count14(log), 0);
}

TEST(LinkBinding, NoServerFoundShowsMessage14AndLeavesTheLinkSilent) {
    // Q7ID 0 (or NaN, which truncates to 0) would match the empty slot 1 in the registry's
    // lookup; a link never binds to it. A creation number of 0 (the 256th link) neither.
    struct Case {
        const char* name;
        int libId;
        std::vector<double> params;
        std::uint8_t presetCounter;
    } cases[] = {
        {"805 Q7ID not there", 805, {kLayoutT, kFirstSimStep, 0, 99}, 0},
        {"805 Q7ID 0", 805, {kLayoutT, kFirstSimStep, 0, 0}, 0},
        {"805 Q7ID NaN", 805, {kLayoutT, kFirstSimStep, 0, kNaN}, 0},
        {"805 third by order", 805, {kLayoutT, kFirstSimStep, 0}, 2},
        {"805 wrapped counter", 805, {kLayoutT, kFirstSimStep, 0}, 255},
        {"806 Q7ID not there", 806, {1, 1, 10, -5, 4, 99}, 0},
        {"806 Q7ID 0", 806, {1, 1, 10, -5, 4, 0}, 0},
        {"806 wrapped counter", 806, {}, 255},
        {"750 Q7ID not there", 750, {1, 1, 10, -5, 4, 0.5, 99}, 0},
        {"750 third by order", 750, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        FakeOscilloscope osc1;
        auto gone = std::make_unique<FakeOscilloscope>();
        FakeMeter meter1;
        auto goneMeter = std::make_unique<FakeMeter>();
        FakeMeter meter3;
        gone.reset();       // oscilloscope slot 1 is empty
        goneMeter.reset();  // meter slot 1 is empty
        meter3.leave();     // and no third meter
        (c.libId == 805 ? oscillLinkCounter : meterLinkCounter).store(c.presetCounter);
        PortsBench bench;
        bench.values[0] = 1;
        std::unique_ptr<CBlkTemplate> block;
        {
            std::vector<double> p = c.params;
            block.reset(newBlock(&bench.context, c.libId, c.libId == 750 ? 0 : 1, c.libId == 750 ? 1 : 0,
                                 static_cast<std::uint16_t>(p.size())));
            for (unsigned i = 1; i <= p.size(); ++i) *block->paramPtr(i) = p[i - 1];
            if (c.libId != 750) block->setInput(1, &bench.values[0]);
        }
        block->onStage(runmode::kStageFreshRun);
        EXPECT_EQ(count14(log), 1);
        bench.run(*block, nullptr, 0, 150);
        EXPECT_TRUE(osc1.inits.empty() && osc1.offers == 0);
        EXPECT_TRUE(meter1.scales.empty() && meter1.shown.empty() && meter1.sliderModes.empty());
    }
}

TEST(LinkBinding, EveryFreshRunBindsAgainAndTheMeterLinkAlsoAtAFollowingRun) {
    MessageLog log;
    PortsBench bench;
    bench.values[0] = 7;
    auto scope = bench.build(805, 1, 0, {kLayoutT, kFirstSimStep, 0});
    auto meter = bench.build(806, 1, 0, {});
    scope->onStage(runmode::kStageFreshRun);
    meter->onStage(runmode::kStageFreshRun);
    EXPECT_EQ(count14(log), 2);
    FakeOscilloscope osc;
    FakeMeter m;
    scope->onStage(runmode::kStageNextRun);  // an oscilloscope link binds only at a fresh run
    meter->onStage(runmode::kStageNextRun);
    bench.run(*scope, &osc, 0, 1);
    bench.run(*meter, nullptr, 0, 1);
    EXPECT_EQ(osc.offers, 0u);
    EXPECT_EQ(m.shown, (std::vector<double>{7}));
    EXPECT_EQ(count14(log), 2);
    scope->onStage(runmode::kStageFreshRun);
    bench.run(*scope, &osc, 0, 1);
    EXPECT_EQ(osc.stored.size(), 1u);
}

TEST(LinkBinding, ServerReleasedDuringARunIsNotCalledAgain) {
    MessageLog log;
    PortsBench bench;
    bench.values[0] = 3;
    auto osc = std::make_unique<FakeOscilloscope>();
    auto meter = std::make_unique<FakeMeter>();
    auto scope = bench.build(805, 1, 0, {kLayoutT, kFirstSimStep, 0});
    auto show = bench.build(806, 2, 0, {});
    auto slider = bench.build(750, 0, 1, {1, 1, 10, -5, 4, 0, 1});  // the same meter, by its Q7ID
    for (CBlkTemplate* b : {scope.get(), show.get(), slider.get()}) b->onStage(runmode::kStageFreshRun);
    bench.values[1] = 1;
    meter->value = 2.5;
    for (CBlkTemplate* b : {scope.get(), show.get(), slider.get()}) b->calc();
    EXPECT_EQ(osc->stored.size(), 1u);
    EXPECT_EQ(meter->shown, (std::vector<double>{0, 3}));  // the slider's initial value, then in1
    EXPECT_EQ(slider->outputs[0], 3.0);                      // the meter's value, set by showValue
    osc.reset();
    meter.reset();
    for (CBlkTemplate* b : {scope.get(), show.get(), slider.get()}) b->calc();
    EXPECT_EQ(slider->outputs[0], 3.0);  // left as it was
    EXPECT_EQ(count14(log), 0);
}

TEST(LinkBinding, MeterReleasedWhileTheLinkCallsItWaitsForTheCall) {
    // The release clears the slot and then waits for the kernel's call to end, so the meter is
    // never used after it is freed.
    PortsBench bench;
    bench.values[0] = 4;
    auto meter = std::make_unique<FakeMeter>();
    auto link = bench.build(806, 1, 0, {});
    link->onStage(runmode::kStageFreshRun);
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, letGo = false;
    std::vector<std::string> order;
    meter->duringShow = [&] {
        std::unique_lock<std::mutex> g(lock);
        entered = true;
        changed.notify_all();
        changed.wait(g, [&] { return letGo; });
        order.push_back("call ended");
    };
    std::thread worker([&] { link->calc(); });
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return entered; });
    }
    std::thread releaser([&] {
        meter->leave();
        std::lock_guard<std::mutex> g(lock);
        order.push_back("released");
    });
    while (LPMETERSARRAY[0].load() != nullptr) std::this_thread::yield();  // the release has begun
    {
        std::lock_guard<std::mutex> g(lock);
        letGo = true;
    }
    changed.notify_all();
    worker.join();
    releaser.join();
    EXPECT_EQ(order, (std::vector<std::string>{"call ended", "released"}));
    meter.reset();
    link->calc();
    for (int i = 0; i < 99; ++i) link->calc();  // the hundredth shows: nothing is there
}

// ---- creation counters ----

TEST(LinkCounters, CountPerKindAndRestartAfterAnyLinkOfTheKindIsDestroyed) {
    PortsBench bench;
    auto s1 = bench.build(805, 1, 0, {});
    auto s2 = bench.build(805, 1, 0, {});
    auto m1 = bench.build(806, 1, 0, {});
    auto k1 = bench.build(750, 0, 1, {});
    auto m2 = bench.build(806, 1, 0, {});
    EXPECT_EQ(static_cast<CLibEl_805&>(*s2).creationNo, 2);
    EXPECT_EQ(static_cast<CLibEl_806&>(*m1).creationNo, 1);
    EXPECT_EQ(static_cast<CLibEl_750&>(*k1).creationNo, 2);
    EXPECT_EQ(static_cast<CLibEl_806&>(*m2).creationNo, 3);
    s1.reset();
    k1.reset();
    EXPECT_EQ(static_cast<CLibEl_805&>(*bench.build(805, 1, 0, {})).creationNo, 1);
    EXPECT_EQ(static_cast<CLibEl_806&>(*bench.build(806, 1, 0, {})).creationNo, 1);
}

TEST(LinkCounters, BuildsOnTwoThreadsAtOnceNeverShareANumber) {
    // Two kernels building at the same time: 2 x 100 oscilloscope links get 1..200.
    std::vector<std::unique_ptr<CBlkTemplate>> built[2];
    std::thread threads[2];
    PortsBench benches[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            for (int n = 0; n < 100; ++n) built[i].push_back(benches[i].build(805, 1, 0, {}));
        });
    for (std::thread& t : threads) t.join();
    std::set<int> numbers;
    for (auto& list : built)
        for (auto& b : list) numbers.insert(static_cast<CLibEl_805&>(*b).creationNo);
    EXPECT_EQ(numbers.size(), 200u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 200);
}

// ---- 803 time change ----

TEST(TimeChange, AcceptsChangesOutsideTheBandThatCanRunAndIgnoresTheRest) {
    // Run 0 .. 1 by 0.01: ceil(1.005 / 0.01) = 101 steps, also the upper bound. k = 2 (0.5 is
    // taken as its reciprocal): the time step's band is [0.005, 0.02], the end time's [0.5, 2].
    struct Case {
        const char* name;
        std::vector<double> params;
        double x;
        double dT, timeEnd;
        std::uint32_t steps;
        int changed;
    } cases[] = {
        {"step within band", {1, 2}, 0.01, 0.01, 1, 101, 0},
        {"step at lower bound", {1, 2}, 0.005, 0.01, 1, 101, 0},
        {"step at upper bound", {1, 2}, 0.02, 0.01, 1, 101, 0},
        {"step tripled", {1, 2}, 0.03, 0.03, 1, 34, 1},          // ceil(1.015 / 0.03) = ceil(33.8)
        {"step to 0.004: count held at 101", {1, 2}, 0.004, 0.004, 1, 101, 1},  // ceil(250.5) = 251
        {"negative step", {1, 2}, -0.03, 0.01, 1, 101, 0},
        {"zero step", {1, 2}, 0, 0.01, 1, 101, 0},
        {"infinite step", {1, 2}, kInf, 0.01, 1, 101, 0},
        {"NaN step", {1, 2}, kNaN, 0.01, 1, 101, 0},
        {"step, count kept", {1, 2, 1}, 0.03, 0.03, 3.03, 101, 1},   // 0 + 0.03 * 101
        {"step, third parameter 0", {1, 2, 0}, 0.03, 0.03, 1, 34, 1},
        {"step, four parameters", {1, 2, 1, 0}, 0.03, 0.03, 1, 34, 1},
        {"mode within epsilon of 1", {1 + DBL_EPSILON, 2}, 0.03, 0.03, 1, 34, 1},
        {"end within band", {2, 0.5}, 1.5, 0.01, 1, 101, 0},
        {"end earlier", {2, 0.5}, 0.4, 0.01, 0.4, 41, 0},           // ceil(0.405 / 0.01) = ceil(40.5)
        {"end later: count held at 101", {2, 0.5}, 3, 0.01, 3, 101, 0},
        {"end at the start", {2, 0.5}, 0, 0.01, 0, 1, 0},            // ceil(0.005 / 0.01)
        {"end before the start", {2, 0.5}, -1, 0.01, 1, 101, 0},
        {"infinite end", {2, 0.5}, kInf, 0.01, 1, 101, 0},
        {"NaN end", {2, 0.5}, kNaN, 0.01, 1, 101, 0},
        {"end, count kept", {2, 0.5, 1}, 0.4, 0.0039603960396039604, 0.4, 101, 1},  // 0.4 / 101
        {"end at the start, count kept", {2, 0.5, 1}, 0, 0.01, 1, 101, 0},           // dT would be 0
        {"mode 1.001 is the end time", {1.001, 2}, 0.03, 0.01, 0.03, 4, 0},          // ceil(3.5)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortsBench bench;
        bench.settings(0, 1, 0.01);
        ASSERT_EQ(bench.context.amntSteps, 101u);
        std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 803, 1, 0,
                                                     static_cast<std::uint16_t>(c.params.size())));
        for (unsigned i = 1; i <= c.params.size(); ++i) *block->paramPtr(i) = c.params[i - 1];
        block->setInput(1, &bench.values[0]);
        block->onStage(runmode::kStageFreshRun);
        bench.values[0] = c.x;
        block->calc();
        const SimContext& s = bench.context;
        EXPECT_DOUBLE_EQ(s.dT, c.dT);
        EXPECT_DOUBLE_EQ(s.halfDT, c.dT / 2);
        EXPECT_DOUBLE_EQ(s.timeEnd, c.timeEnd);
        EXPECT_EQ(s.amntSteps, c.steps);
        EXPECT_EQ(s.timeChanged, c.changed);
        EXPECT_EQ(s.timeStart, 0.0);
    }
}

TEST(TimeChange, BandFactorIsAtLeastOneAndIsWrittenBack) {
    // dT 0.01: the band is [0.01 / k, 0.01 k].
    struct Case {
        double p2, k;
    } cases[] = {{2, 2}, {-3, 3}, {0.5, 2}, {-0.25, 4}, {1, 1}, {0, 1}, {kNaN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p2);
        PortsBench bench;
        bench.settings(0, 1, 0.01);
        auto block = bench.build(803, 1, 0, {1, c.p2});
        block->onStage(runmode::kStageFreshRun);
        auto& b = static_cast<CLibEl_803&>(*block);
        EXPECT_EQ(*block->paramPtr(2), c.k);
        EXPECT_DOUBLE_EQ(b.lowerBound, 0.01 / c.k);
        EXPECT_DOUBLE_EQ(b.upperBound, 0.01 * c.k);
    }
}

TEST(TimeChange, BandFollowsTheLastAcceptedValueAcrossRuns) {
    PortsBench bench;
    bench.settings(0, 1, 0.01);
    auto block = bench.build(803, 1, 0, {1, 2});
    block->onStage(runmode::kStageFreshRun);
    bench.values[0] = 0.03;  // accepted: band [0.015, 0.06]
    block->calc();
    block->onStage(runmode::kStageNextRun);
    bench.context.timeChanged = 0;
    bench.values[0] = 0.05;  // outside the first band, inside the new one
    block->calc();
    EXPECT_EQ(bench.context.dT, 0.03);
    EXPECT_EQ(bench.context.timeChanged, 0);
}

TEST(TimeChange, NegativeEndTimeHasABandToo) {
    // A run from -10 to -5 with k = 2: the band around -5 is [-10, -2.5]; -4 lies inside it.
    PortsBench bench;
    bench.settings(-10, -5, 0.5);
    auto block = bench.build(803, 1, 0, {2, 2});
    block->onStage(runmode::kStageFreshRun);
    bench.values[0] = -4;
    block->calc();
    EXPECT_EQ(bench.context.timeEnd, -5.0);
    bench.values[0] = -1;
    block->calc();
    EXPECT_EQ(bench.context.timeEnd, -1.0);
}

// Counts the steps of one run of a recorded model; t after each step.
std::vector<double> runOnce(CSimEngine& e) {
    std::atomic<std::uint8_t> flags{0};
    std::vector<double> times;
    do {
        e.step(flags);
        times.push_back(e.context.t);
    } while (flags.load() != 0 && times.size() < 1000);
    return times;
}

TEST(TimeChange, ChangesTheRunItIsPartOf) {
    // Run 0 .. 1 by 0.1 (11 steps) with a constant into 803. A time step of 0.25 (band [0.05,
    // 0.2]) is taken in step 0, which ends at 0.25; ceil((1 + 0.125) / 0.25) = 5 steps. An end
    // time of 0.3 (band [0.5, 2]): ceil((0.3 + 0.05) / 0.1) = 4 steps of 0.1.
    struct Case {
        double mode, value;
        std::vector<double> times;
    } cases[] = {{1, 0.25, {0.25, 0.5, 0.75, 1.0, 1.25}}, {2, 0.3, {0.1, 0.2, 0.3, 0.4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        MessageLog log;
        CSimEngine e;
        e.createBlock(700, 0, 1, 1);
        e.createBlock(803, 1, 0, 2);
        e.createWire(1, 1, 1, 2);
        e.setBlkParam(1, 1, c.value);
        e.setBlkParam(2, 1, c.mode);
        e.setBlkParam(2, 2, 2);
        e.buildModel(2107);
        e.setSimProp(0, 1, 0.1, ERK11, 0, 1, 0, 1, 3, 1e-5);
        std::vector<double> times = runOnce(e);
        ASSERT_EQ(times.size(), c.times.size());
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-12);
        EXPECT_TRUE(log.boxes.empty());
    }
}

// ---- 804 stop ----

TEST(Stop, InputChoosesBetweenNothingTheNextRunAndTheEnd) {
    struct Case {
        double x;
        int flag;
    } cases[] = {{0.999, 0}, {-5, 0}, {kNaN, 0}, {1, 1}, {1.5, 1}, {1.999, 1}, {2, 2}, {7, 2}, {kInf, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        PortsBench bench;
        auto block = bench.build(804, 1, 0, {});
        bench.values[0] = c.x;
        block->calc();
        EXPECT_EQ(bench.context.stopFlag, c.flag);
    }
}

TEST(Stop, SecondStopBlockDoesNotTurnTheEndIntoANextRun) {
    PortsBench bench;
    auto end = bench.build(804, 1, 0, {});
    auto next = bench.build(804, 1, 0, {});
    next->setInput(1, &bench.values[1]);
    bench.set({2, 1.5});
    end->calc();
    next->calc();
    EXPECT_EQ(bench.context.stopFlag, 2);
}

// ---- 806 meter link ----

TEST(MeterLink, ShowsAtTheFirstStepAndEveryHundredthOrWhileTheGateIsRaised) {
    // The value is the step index, so the values shown name the steps.
    FakeMeter meter;
    PortsBench bench;
    struct Case {
        unsigned inputs;
        std::vector<double> shown;
    } cases[] = {{1, {0, 100, 200}}, {3, {0, 100, 200}}, {2, {1, 3, 4, 200}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        meter.shown.clear();
        auto block = bench.build(806, c.inputs, 0, {});
        block->onStage(runmode::kStageFreshRun);
        bench.run(*block, nullptr, 0, 250, [&](unsigned k) {
            bench.values[0] = k;
            bench.values[1] = k == 1 ? 1 : k == 3 ? kNaN : k == 4 ? -2 : k == 200 ? 1e-300 : 0;
        });
        EXPECT_EQ(meter.shown, c.shown);
    }
}

TEST(MeterLink, FollowingRunStartsTheCountAgain) {
    FakeMeter meter;
    PortsBench bench;
    auto block = bench.build(806, 1, 0, {});
    block->onStage(runmode::kStageFreshRun);
    bench.run(*block, nullptr, 0, 150, [&](unsigned k) { bench.values[0] = k; });
    block->onStage(runmode::kStageNextRun);
    bench.run(*block, nullptr, 0, 1, [&](unsigned) { bench.values[0] = -1; });
    EXPECT_EQ(meter.shown, (std::vector<double>{0, 100, -1}));
}

TEST(MeterLink, ScaleParametersAreTruncatedOnEveryBinding) {
    struct Case {
        std::vector<double> params;
        ScaleCall scale;
    } cases[] = {
        {{}, {1, 1, 10, -5, 4}},                    // the constructor's defaults
        {{2.7, -3.2, 8, -5.9, 4, 1}, {2, -3, 8, -5, 4}},
        {{1e9, -1e9, kNaN, 1e12, 3}, {32767, -32768, 0, 2147483647, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.size());
        FakeMeter meter;
        PortsBench bench;
        std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, 806, 1, 0,
                                                     static_cast<std::uint16_t>(c.params.size())));
        for (unsigned i = 1; i <= c.params.size(); ++i) *block->paramPtr(i) = c.params[i - 1];
        block->onStage(runmode::kStageFreshRun);
        block->onStage(runmode::kStageNextRun);
        EXPECT_EQ(meter.scales, (std::vector<ScaleCall>{c.scale, c.scale}));
    }
}

// ---- 750 slider link ----

TEST(SliderLink, SetsSliderModeAndScaleAtEveryFreshRunAndTheInitialValueOnce) {
    FakeMeter meter;
    PortsBench bench;
    auto block = bench.build(750, 0, 1, {2, 1, 10, -5, 4, 0.75, 1});
    block->onStage(runmode::kStageFreshRun);
    EXPECT_EQ(meter.sliderModes, (std::vector<VARIANT_BOOL>{VARIANT_TRUE}));
    EXPECT_EQ(meter.scales, (std::vector<ScaleCall>{{2, 1, 10, -5, 4}}));
    EXPECT_EQ(meter.shown, (std::vector<double>{0.75}));
    block->calc();
    EXPECT_EQ(block->outputs[0], 0.75);
    meter.value = -3;  // the user drags the knob
    block->calc();
    EXPECT_EQ(block->outputs[0], -3.0);
    block->onStage(runmode::kStageNextRun);  // a following run: nothing
    block->onStage(runmode::kStageFreshRun);  // a fresh run: mode and scale again, the user's value kept
    EXPECT_EQ(meter.sliderModes.size(), 2u);
    EXPECT_EQ(meter.scales.size(), 2u);
    EXPECT_EQ(meter.shown.size(), 1u);
    block->calc();
    EXPECT_EQ(block->outputs[0], -3.0);
}

TEST(SliderLink, InitialValueWaitsForTheFirstRunThatFindsTheMeter) {
    MessageLog log;
    PortsBench bench;
    auto block = bench.build(750, 0, 1, {1, 1, 10, -5, 4, 0.5});
    block->onStage(runmode::kStageFreshRun);
    EXPECT_EQ(count14(log), 1);
    block->calc();
    EXPECT_EQ(block->outputs[0], 0.0);
    FakeMeter meter;  // creation number 1, as the link's
    block->onStage(runmode::kStageFreshRun);
    EXPECT_EQ(meter.shown, (std::vector<double>{0.5}));
}

// ---- 807 event ----

// The idBlk of every ModelIn so far.
std::vector<LONG> modelIn(const kerneltest::EventLog& log) {
    std::vector<LONG> ids;
    for (const kerneltest::Event& e : log.events())
        if (e.id == DISPID_ModelIn) ids.push_back(e.args.at(0));
    return ids;
}

TEST(EventBlock, FiresModelInAtEveryStepItsFirstInputIsNonZero) {
    // Inputs (in1, in2) per step; the outputs copy them when it fires and hold otherwise.
    kerneltest::EventLog events;
    kerneltest::Kernel kernel(&events);
    PortsBench bench;
    bench.context.owner = kernel.object;
    auto block = bench.build(807, 2, 2, {17.9});
    ASSERT_EQ(block->amntOut, 2);
    block->onStage(runmode::kStageFreshRun);
    struct Step {
        double in1, in2;
        bool fires;
        double out1, out2;
    } steps[] = {{0, 5, false, 0, 0}, {1, 6, true, 1, 6}, {0, 7, false, 1, 6},
                 {kNaN, 8, true, kNaN, 8}, {-2, 9, true, -2, 9}, {0, 10, false, -2, 9}};
    std::size_t fired = 0;
    for (const Step& s : steps) {
        bench.set({s.in1, s.in2});
        block->calc();
        fired += s.fires;
        ASSERT_EQ(modelIn(events).size(), fired);
        EXPECT_TRUE(sameDouble(block->outputs[0], s.out1));
        EXPECT_EQ(block->outputs[1], s.out2);
    }
    EXPECT_EQ(modelIn(events), (std::vector<LONG>(3, 17)));
}

TEST(EventBlock, WithoutAnOwnerCopiesItsInputsOnly) {
    PortsBench bench;
    auto block = bench.build(807, 1, 1, {3});
    block->onStage(runmode::kStageFreshRun);
    bench.set({4});
    block->calc();
    EXPECT_EQ(block->outputs[0], 4.0);
    auto bare = bench.build(807, 0, 0, {});  // no input: never fires
    bare->onStage(runmode::kStageFreshRun);
    bare->calc();
}

TEST(EventBlock, ReportsItsIdBlkInARunUntilAStopBlockEndsTheSimulation) {
    // A step of 5 at t = 0.42 into a Stop block: the step is taken in the first step whose tHalf
    // passes 0.42, step 4 (tHalf 0.45), so the simulation ends after steps 0..4 and the event
    // block, fed a constant 1, fires five times with its idBlk, 4.
    kerneltest::BoxRecorder boxes;
    kerneltest::EventLog events;
    kerneltest::Kernel kernel(&events);
    IQ7_Numcore* k = kernel.object;
    k->createBlock(static_cast<LibBlocksEnum>(702), 0, 1, 2);
    k->createBlock(static_cast<LibBlocksEnum>(804), 1, 0, 0);
    k->createBlock(static_cast<LibBlocksEnum>(700), 0, 1, 1);
    k->createBlock(static_cast<LibBlocksEnum>(807), 1, 1, 1);
    k->createWire(1, 1, 1, 2);
    k->createWire(3, 1, 1, 4);
    k->setBlkParam(1, 1, 0.42);
    k->setBlkParam(1, 2, 5);
    k->setBlkParam(3, 1, 1);
    k->setSimProp(0, 1, 0.1, ERK11, 0, VARIANT_TRUE, 0, Newton, 3, 1e-5);
    k->ReStart();
    ASSERT_TRUE(events.waitForStages(2));
    EXPECT_EQ(events.stages(), (std::vector<LONG>{2, 6}));
    EXPECT_EQ(modelIn(events), (std::vector<LONG>(5, 4)));
    EXPECT_TRUE(boxes.boxes().empty());
}

// ---- with the real servers ----

// Pictures for a person to look at, beside the build's lib folder.
std::string pictureFolder() {
    std::filesystem::path folder = std::filesystem::path(TOLMARO2_PATH).parent_path().parent_path() / "kernel-test-output";
    std::filesystem::create_directories(folder);
    return folder.string();
}

// Pumps this thread's messages until `done` holds; false after `limit` (a guard against a
// hang, not a timing check).
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpMessages();
        std::this_thread::yield();
    }
    return true;
}

TEST(RealServers, SineAndCosineThroughAnOscilloscopeBlockAreShownInItsWindow) {
    // Two sources of 1 Hz (2 pi rad/s), phases 0 and 90 degrees, into an oscilloscope block in
    // the time layout without a trigger: 0 .. 2 by 0.01 is ceil(200.5) = 201 samples of two
    // channels over the fixed X axis [0, 2].
    static const bool factory = [] {
        RegisterControlFactory(CLSID_SV_Oscillograf, [](REFIID riid, void** ppv) {
            return CSV_Oscillograf::CreateInstance(nullptr, riid, ppv);
        });
        return AtlAxWinInit();
    }();
    ASSERT_TRUE(factory);
    HWND host = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, 436, 300, nullptr, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(host, nullptr);
    std::u16string name = text::Utf8ToUtf16(GuidToString(CLSID_SV_Oscillograf));
    IUnknown* unk = nullptr;
    ASSERT_EQ(AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), host, nullptr, nullptr, &unk), S_OK);
    void* p = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_ISV_Oscillograf, &p), S_OK);
    unk->Release();
    auto* iface = static_cast<ISV_Oscillograf*>(p);
    CSV_Oscillograf* osc = static_cast<CSV_Oscillograf*>(iface);
    PumpMessages();
    LONG id = 0;
    iface->get_Q7ID(&id);

    kerneltest::BoxRecorder boxes;
    kerneltest::EventLog events;
    {
        kerneltest::Kernel kernel(&events);
        IQ7_Numcore* k = kernel.object;
        k->createBlock(static_cast<LibBlocksEnum>(708), 0, 1, 3);
        k->createBlock(static_cast<LibBlocksEnum>(708), 0, 1, 3);
        k->createBlock(static_cast<LibBlocksEnum>(805), 2, 0, 4);
        k->createWire(1, 1, 1, 3);
        k->createWire(2, 1, 2, 3);
        const double twoPi = 6.283185307179586;
        for (LONG b : {1, 2}) {
            k->setBlkParam(b, 1, b == 1 ? 0 : 90);
            k->setBlkParam(b, 2, twoPi);
            k->setBlkParam(b, 3, 1);
        }
        const double osc805[] = {kLayoutT, kFirstSimStep, 0, static_cast<double>(id)};
        for (SHORT i = 1; i <= 4; ++i) k->setBlkParam(3, i, osc805[i - 1]);
        k->setSimProp(0, 2, 0.01, ERK11, 0, VARIANT_TRUE, 0, Newton, 3, 1e-5);
        k->ReStart();
        ASSERT_TRUE(pumpUntil([&] { return events.stages().size() >= 2; }));
        EXPECT_EQ(events.stages(), (std::vector<LONG>{2, 6}));
    }
    EXPECT_TRUE(boxes.boxes().empty());
    PumpMessages();  // the remaps the last autoscale steps posted
    EXPECT_EQ(osc->buffers.count, 201u);
    InvalidateRect(osc->m_hWnd, nullptr, TRUE);
    UpdateWindow(osc->m_hWnd);
    std::string path = pictureFolder() + "/oscilloscope_block_sine.png";
    EXPECT_TRUE(SaveWindowPng(host, path.c_str()));
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    // The two sines in their channels' colours where their samples lie, background elsewhere.
    RECT client;
    GetClientRect(osc->m_hWnd, &client);
    plotpixels::ExpectCurvesDrawn(plotpixels::read(osc->m_hWnd), client, osc->axes,
                                  plotpixels::curvesOf(osc->buffers, osc->axes.sharedX != 0, CSV_Oscillograf::kPenColors),
                                  RGB(255, 255, 255), plotpixels::markBoxes(client, osc->axes, osc->ticksX, osc->ticksY));
    DestroyWindow(host);
    iface->Release();
    PumpMessages();
}

TEST(RealServers, ClickOnTheSliderChangesTheOutputOfARunningModel) {
    // A slider block (initial value 0.5, bound by the meter's Q7ID) into a gain of 2, run without
    // end. The meter's default scale has minor divisions of 0.1; a click right of the knob
    // steps the value to the next one, 0.6, and the model's output follows: 1.0, then 1.2.
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "PortsTestParent";
        return RegisterClassExA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    ISV_Meter* iface = nullptr;
    ASSERT_EQ(CSV_Meter::CreateInstance(nullptr, IID_ISV_Meter, reinterpret_cast<void**>(&iface)), S_OK);
    CSV_Meter* meter = static_cast<CSV_Meter*>(iface);
    HWND parent = CreateWindowExA(0, "PortsTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 40, nullptr, nullptr,
                                  nullptr, nullptr);
    RECT rc{0, 0, 300, 40};
    HWND window = nullptr;
    ASSERT_EQ(meter->CreateControlWindow(parent, &rc, &window), S_OK);
    LONG id = 0;
    iface->get_Q7ID(&id);

    kerneltest::BoxRecorder boxes;
    kerneltest::EventLog events;
    {
        kerneltest::Kernel kernel(&events);
        IQ7_Numcore* k = kernel.object;
        k->createBlock(static_cast<LibBlocksEnum>(750), 0, 1, 7);
        k->createBlock(static_cast<LibBlocksEnum>(100), 1, 1, 1);
        k->createWire(1, 1, 1, 2);
        const double slider[] = {1, 1, 10, -5, 4, 0.5, static_cast<double>(id)};
        for (SHORT i = 1; i <= 7; ++i) k->setBlkParam(1, i, slider[i - 1]);
        k->setBlkParam(2, 1, 2);
        k->setSimProp(0, 1e9, 1, ERK11, 0, VARIANT_TRUE, 0, Newton, 3, 1e-5);
        k->ReStart();
        auto output = [&] {
            double v = 0;
            k->get_getBlkState(2, 1, &v);
            return v;
        };
        ASSERT_TRUE(pumpUntil([&] { return output() == 1.0; }));
        VARIANT_BOOL sliderMode = VARIANT_FALSE;
        iface->get_SliderMode(&sliderMode);
        EXPECT_EQ(sliderMode, VARIANT_TRUE);
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(295, 10));
        SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(295, 10));
        double value = 0;
        iface->get_value(&value);
        EXPECT_NEAR(value, 0.6, 1e-12);
        EXPECT_TRUE(pumpUntil([&] { return std::fabs(output() - 1.2) < 1e-12; }));
        k->Break();
        ASSERT_TRUE(pumpUntil([&] { return kernel.object->workerParked(); }));
    }
    EXPECT_TRUE(boxes.boxes().empty());
    DestroyWindow(parent);
    PumpMessages();
    iface->Release();
    PumpMessages();
}

}  // namespace
