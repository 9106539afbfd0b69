// The frequency-response sweep as the drawing editor drives it: twelve Analyze words, and the
// samples that arrive at oscilloscopes found by their Q7ID in the registry, compared with the
// closed-form responses of the models.
#include "circuit_recorder.h"
#include "message_log.h"

#include "bench/ngspice_run.h"
#include "kernel/IQ7_Numcore.h"
#include "kernel/Analysis.h"
#include "kernel/FrequencySweep.h"
#include "kernel/SimEngine.h"
#include "viz/SVRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

const std::string kMsg14 = "Не найден один из требуемых серверов визуализации.\n(осциллограф, шкальный или цифровой прибор, ...)";
const std::string kMsg19 = "Текущая версия Q7-ядра не поддерживает частотный анализ для MIMO-систем";

// An oscilloscope as the kernel sees it: it joins the registry, takes the Q7ID it is given and
// records what the sweep sends.
class FakeScope final : public CSV_OscillografDirect {
public:
    explicit FakeScope(std::int32_t id) {
        oscillJoin(this, nullptr);
        Q7ID = id;
    }
    ~FakeScope() {
        if (releaser.joinable()) releaser.join();
        else oscillLeave(this, nullptr);
    }
    void initBuffers(bool sharedX, std::uint8_t channels, std::uint32_t samples) override {
        inits.push_back({sharedX, channels, samples});
        points.clear();
    }
    void initTimeMode(std::uint8_t, std::uint32_t, double, double) override {}
    bool addSample(const double* sample) override {
        points.push_back({sample[0], sample[1]});
        if (points.size() == releaseAfter) {
            // The host releases the control while the kernel is inside this call: the slot is
            // cleared at once, the release itself waits until the call has returned.
            const int slot = oscillFindByQ7ID(Q7ID);
            releaser = std::thread([this] { oscillLeave(this, nullptr); });
            while (LPOSCILLARRAY[slot].load() == this) std::this_thread::yield();
        }
        return true;
    }
    std::size_t releaseAfter = 0;
    std::thread releaser;
    struct Init {
        bool sharedX;
        std::uint8_t channels;
        std::uint32_t samples;
    };
    std::vector<Init> inits;
    std::vector<std::pair<double, double>> points;
};

constexpr std::int32_t kMagId = 7101, kPhaseId = 7102;

struct Sweep {
    std::int32_t A = 0, P = 1, D = 1, flags = SweepLogGrid, offset = 0, selector = 0;
    std::int32_t first = kMagId, second = kPhaseId;
};
void sweep(CSimEngine& e, const Sweep& s) {
    for (std::int32_t w : {AnalyzeStart, AnalyzeFrequencyResponse, s.A, s.P, s.D, s.flags, s.offset, 1, s.selector,
                           s.first, s.second, AnalyzeExecute})
        e.analyze(w);
}

void runSteps(CSimEngine& e, int n) {
    std::atomic<std::uint8_t> flags{0};
    for (int i = 0; i < n; ++i) e.step(flags);
}

double degrees(Complex h) { return std::arg(h) * 180 / kPi; }

// ---- models -------------------------------------------------------------------------------

// x' = -x / tau + u / tau, y = x (and, with a second channel, y2 = k2 u): 1 / (1 + s tau).
void recordLag(CSimEngine& e, double tau, int channels = 1, double k2 = 2) {
    e.createBlock(199, 1, 1, 0);  // 1
    e.createBlock(951, 1, 1, 2);  // 2
    e.createBlock(101, 2, 1, 2);  // 3: u - x
    e.createBlock(100, 1, 1, 1);  // 4: / tau
    e.createBlock(899, static_cast<std::int16_t>(channels), 0, 0);  // 5
    e.createBlock(100, 1, 1, 1);  // 6: k2 u
    e.createWire(1, 1, 1, 3);
    e.createWire(2, 1, 2, 3);
    e.createWire(3, 1, 1, 4);
    e.createWire(4, 1, 1, 2);
    e.createWire(2, 1, 1, 5);
    e.createWire(1, 1, 1, 6);
    if (channels > 1) e.createWire(6, 1, 2, 5);
    e.setBlkParam(3, 2, -1.0);
    e.setBlkParam(4, 1, 1 / tau);
    e.setBlkParam(6, 1, k2);
    e.buildModel(2107);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 1);  // the analysis needs blocks that a run has started
}

// u -> gain k -> output port: no state, H = k.
void recordGain(CSimEngine& e, double k) {
    e.createBlock(199, 1, 1, 0);
    e.createBlock(100, 1, 1, 1);
    e.createBlock(899, 1, 0, 0);
    e.createWire(1, 1, 1, 2);
    e.createWire(2, 1, 1, 3);
    e.setBlkParam(2, 1, k);
    e.buildModel(2107);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 1);  // the analysis needs blocks that a run has started
}

// Integrator chain in controllable form: y^(n) = b0 u - a[n-1] y^(n-1) - ... - a[0] y, so
// H(s) = b0 / (s^n + a[n-1] s^(n-1) + ... + a[0]).
void recordChain(CSimEngine& e, const std::vector<double>& a, double b0) {
    const int n = static_cast<int>(a.size());
    e.createBlock(199, 1, 1, 0);                                     // 1
    e.createBlock(101, static_cast<std::int16_t>(n + 1), 1, static_cast<std::int16_t>(n + 1));  // 2
    e.createBlock(100, 1, 1, 1);                                     // 3: b0 u
    e.createBlock(899, 1, 0, 0);                                     // 4
    e.createWire(1, 1, 1, 3);
    e.createWire(3, 1, 1, 2);
    // Integrators 5 .. 4 + n: integrator i gives y^(n-1-i); gains 5 + n .. 4 + 2n.
    for (int i = 0; i < n; ++i) e.createBlock(951, 1, 1, 2);
    for (int i = 0; i < n; ++i) e.createBlock(100, 1, 1, 1);
    e.createWire(2, 1, 1, 5);
    for (int i = 1; i < n; ++i) e.createWire(5 + i - 1, 1, 1, 5 + i);
    for (int i = 0; i < n; ++i) {
        // Integrator i outputs y^(n-1-i), weighted by a[n-1-i] into the sum with a minus sign.
        e.createWire(5 + i, 1, 1, 5 + n + i);
        e.setBlkParam(5 + n + i, 1, a[n - 1 - i]);
        e.createWire(5 + n + i, 1, static_cast<std::int16_t>(2 + i), 2);
        e.setBlkParam(2, static_cast<std::int16_t>(2 + i), -1.0);
    }
    e.createWire(4 + n, 1, 1, 4);
    e.setBlkParam(3, 1, b0);
    e.buildModel(2107);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 1);  // the analysis needs blocks that a run has started
}

// E(u) -> R -> C to ground, y = capacitor voltage.
void recordRcLowPass(CSimEngine& e, double R, double Cap) {
    circuit::Recorder rec(e, circuit::kNodeDriven);
    circuit::portedSeriesLoop(rec, {{circuit::kR, R}, {circuit::kC, Cap}});
    e.buildModel(circuit::kNodeDriven);
}

// E(u) -> R -> L -> C to ground, y = capacitor voltage.
void recordSeriesRlc(CSimEngine& e, double R, double L, double Cap) {
    circuit::Recorder rec(e, circuit::kNodeDriven);
    circuit::portedSeriesLoop(rec, {{circuit::kR, R}, {circuit::kL, L}, {circuit::kC, Cap}});
    e.buildModel(circuit::kNodeDriven);
}

// E(u) -> R1 100 -> b; C1 10 uF b-0; L1 10 mH b-c; R2 50 and C2 2 uF c-0; y = v(c).
void recordLadder(CSimEngine& e) {
    circuit::Recorder rec(e, circuit::kNodeDriven);
    const int a = rec.node(), b = rec.node(), c = rec.node();
    const int in = rec.block(199, 1, 1, 0);
    const int src = rec.element(circuit::kE, 2, true);
    const int r1 = rec.passive(circuit::kR, 100.0);
    const int c1 = rec.passive(circuit::kC, 10e-6);
    const int l1 = rec.passive(circuit::kL, 10e-3);
    const int r2 = rec.passive(circuit::kR, 50.0);
    const int c2 = rec.passive(circuit::kC, 2e-6);
    const int out = rec.block(899, 1, 0, 0);
    rec.connect(a, src, 1);
    rec.toGround(src, 2);
    rec.connect(a, r1, 1);
    rec.connect(b, r1, 2);
    rec.connect(b, c1, 1);
    rec.toGround(c1, 2);
    rec.connect(b, l1, 1);
    rec.connect(c, l1, 2);
    rec.connect(c, r2, 1);
    rec.toGround(r2, 2);
    rec.connect(c, c2, 1);
    rec.toGround(c2, 2);
    rec.wire(in, 1, 3, src);
    rec.wire(c2, 2, 1, out);
    e.buildModel(circuit::kNodeDriven);
}

Complex chainResponse(const std::vector<double>& a, double b0, double w) {
    const Complex s(0, w);
    Complex den = 1;
    for (std::size_t i = a.size(); i-- > 0;) den = den * s + a[i];
    return b0 / den;
}

}  // namespace

TEST(FrequencySweep, FirstOrderLagInDecibelsAtOneAndTen) {
    // 1 / (1 + j w): at w = 1, 20 log10(1 / sqrt 2) = -3.0103 dB and -45 degrees; at w = 10,
    // 20 log10(1 / sqrt 101) = -20.0432 dB and -atan(10) = -84.2894 degrees.
    CSimEngine e;
    recordLag(e, 1.0);
    FakeScope mag(kMagId), phase(kPhaseId);
    MessageLog messages;
    sweep(e, {.A = 0, .P = 1, .D = 1, .flags = SweepLogGrid | SweepDecibels});
    ASSERT_EQ(mag.inits.size(), 1u);
    EXPECT_FALSE(mag.inits[0].sharedX);
    EXPECT_EQ(mag.inits[0].channels, 1);
    EXPECT_EQ(mag.inits[0].samples, 2u);
    ASSERT_EQ(mag.points.size(), 2u);
    ASSERT_EQ(phase.points.size(), 2u);
    EXPECT_EQ(mag.points[0].first, 0.0);  // the decade exponent
    EXPECT_EQ(mag.points[1].first, 1.0);
    EXPECT_NEAR(mag.points[0].second, -3.0103, 5e-5);
    EXPECT_NEAR(phase.points[0].second, -45.0, 1e-6);
    EXPECT_NEAR(mag.points[1].second, -20.0432, 5e-5);
    EXPECT_NEAR(phase.points[1].second, -84.2894, 5e-5);
    EXPECT_TRUE(messages.boxes.empty());
}

TEST(FrequencySweep, LogAndLinearGridsPlaceThePointsAsTheWordsSay) {
    // A = 1, P = 1, D = 3: w = 10, 100, 1000, 10000 at x = 1..4 on the log grid; on the linear
    // grid steps of 10^3 * 10 / 3 from 10, with x = w.
    struct Case {
        bool log;
        std::vector<double> x, w;
    } cases[] = {
        {true, {1, 2, 3, 4}, {10, 100, 1000, 10000}},
        {false, {10, 10 + 10000.0 / 3, 10 + 20000.0 / 3, 10010}, {10, 10 + 10000.0 / 3, 10 + 20000.0 / 3, 10010}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        CSimEngine e;
        recordLag(e, 0.01);
        FakeScope mag(kMagId), phase(kPhaseId);
        sweep(e, {.A = 1, .P = 1, .D = 3, .flags = c.log ? SweepLogGrid : 0});
        ASSERT_EQ(mag.points.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            const Complex h = 1.0 / Complex(1, 0.01 * c.w[k]);
            EXPECT_NEAR(mag.points[k].first, c.x[k], 1e-9 * c.x[k]);
            EXPECT_NEAR(mag.points[k].second, std::abs(h), 1e-9);
            EXPECT_NEAR(phase.points[k].second, degrees(h), 1e-7);
        }
    }
}

TEST(FrequencySweep, RcLowPassCircuitFollowsOneOverOnePlusJwRC) {
    constexpr double R = 1000.0, Cap = 1e-3, rc = R * Cap;
    CSimEngine e;
    recordRcLowPass(e, R, Cap);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 2);
    FakeScope mag(kMagId), phase(kPhaseId);
    sweep(e, {.A = -2, .P = 10, .D = 4, .flags = SweepLogGrid});
    ASSERT_EQ(mag.points.size(), 41u);
    for (int k = 0; k < 41; ++k) {
        const double w = std::pow(10.0, -2 + k / 10.0);
        const Complex h = 1.0 / Complex(1, w * rc);
        EXPECT_NEAR(mag.points[k].second, std::abs(h), 1e-8 * std::abs(h)) << w;
        EXPECT_NEAR(phase.points[k].second, degrees(h), 1e-6) << w;
    }
}

TEST(FrequencySweep, SeriesRlcPeaksAtItsResonanceWithGainQ) {
    // E(u) -> R -> L -> C to ground, y = capacitor voltage: H = 1 / (1 - w^2 LC + j w RC). With
    // L = 1, C = 1, R = 0.1: w0 = 1 and |H(j w0)| = Q = sqrt(L / C) / R = 10 (20 dB), -90 degrees.
    constexpr double R = 0.1, L = 1.0, Cap = 1.0;
    CSimEngine e;
    recordSeriesRlc(e, R, L, Cap);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 1);  // the elements take their values at the start of a run
    FakeScope mag(kMagId), phase(kPhaseId);
    sweep(e, {.A = -1, .P = 20, .D = 2, .flags = SweepLogGrid | SweepDecibels});
    ASSERT_EQ(mag.points.size(), 41u);
    std::size_t peak = 0;
    for (std::size_t k = 0; k < mag.points.size(); ++k) {
        const double w = std::pow(10.0, mag.points[k].first);
        const Complex h = 1.0 / Complex(1 - w * w * L * Cap, w * R * Cap);
        EXPECT_NEAR(mag.points[k].second, 20 * std::log10(std::abs(h)), 1e-7) << w;
        EXPECT_NEAR(phase.points[k].second, degrees(h), 1e-6) << w;
        if (mag.points[k].second > mag.points[peak].second) peak = k;
    }
    EXPECT_EQ(peak, 20u);  // w = 1
    EXPECT_NEAR(mag.points[peak].second, 20.0, 1e-7);
    EXPECT_NEAR(phase.points[peak].second, -90.0, 1e-6);
}

TEST(FrequencySweep, DelayLoopMatchesItsResponseOnTheUnitCircle) {
    // x[k+1] = u[k] + 0.5 x[k], y = x, sampled every 3 steps of 0.01 (T = 0.03):
    // H = 1 / (e^{j w T} - 0.5).
    constexpr double T = 0.03;
    CSimEngine e;
    e.createBlock(199, 1, 1, 0);  // 1
    e.createBlock(950, 1, 1, 3);  // 2
    e.createBlock(101, 2, 1, 2);  // 3: u + 0.5 x
    e.createBlock(100, 1, 1, 1);  // 4
    e.createBlock(899, 1, 0, 0);  // 5
    e.createWire(1, 1, 1, 3);
    e.createWire(2, 1, 1, 4);
    e.createWire(4, 1, 2, 3);
    e.createWire(3, 1, 1, 2);
    e.createWire(2, 1, 1, 5);
    e.setBlkParam(4, 1, 0.5);
    e.setBlkParam(2, 3, T);
    e.buildModel(2107);
    e.setSimProp(0, 1, 0.01, ERK11, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 4);
    FakeScope mag(kMagId), phase(kPhaseId);
    sweep(e, {.A = 1, .P = 5, .D = 2, .flags = 0});  // 10 .. 1010 rad/s, past the Nyquist rate
    ASSERT_EQ(mag.points.size(), 11u);
    for (std::size_t k = 0; k < mag.points.size(); ++k) {
        const double w = mag.points[k].first;
        const Complex h = 1.0 / (std::polar(1.0, w * T) - 0.5);
        EXPECT_NEAR(mag.points[k].second, std::abs(h), 1e-9) << w;
        EXPECT_NEAR(phase.points[k].second, degrees(h), 1e-7) << w;
    }
}

TEST(FrequencySweep, FourthOrderChainAgreesWithTheClosedFormToOnePartInABillion) {
    // (s^2 + 0.4 s + 1)(s^2 + 3 s + 25) = s^4 + 3.4 s^3 + 27.2 s^2 + 13 s + 25, b0 = 25.
    const std::vector<double> a = {25, 13, 27.2, 3.4};
    constexpr double b0 = 25;
    CSimEngine e;
    recordChain(e, a, b0);
    ASSERT_EQ(e.amntStateful, 4u);
    FakeScope mag(kMagId), phase(kPhaseId);
    sweep(e, {.A = -2, .P = 25, .D = 4, .flags = SweepLogGrid});
    ASSERT_EQ(mag.points.size(), 101u);
    for (std::size_t k = 0; k < mag.points.size(); ++k) {
        const double w = std::pow(10.0, mag.points[k].first);
        const Complex h = chainResponse(a, b0, w);
        EXPECT_NEAR(mag.points[k].second / std::abs(h), 1.0, 1e-9) << w;
        EXPECT_NEAR(phase.points[k].second, degrees(h), 1e-9 * 180) << w;
    }
}

TEST(FrequencySweep, SelectorDividesOneOutputChannelByAnother) {
    // Channel 0 is the lag 1 / (1 + j w), channel 1 is 2 u; each nibble is taken modulo 2.
    struct Case {
        std::int32_t selector;
        Complex (*h)(double);
    } cases[] = {
        {0x00, [](double w) { return 1.0 / Complex(1, w); }},
        {0x10, [](double w) { return 2.0 * Complex(1, w); }},
        {0x21, [](double w) { return 0.5 / Complex(1, w); }},
        {0x11, [](double) { return Complex(2, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        CSimEngine e;
        recordLag(e, 1.0, 2, 2.0);
        FakeScope mag(kMagId), phase(kPhaseId);
        sweep(e, {.A = -1, .P = 2, .D = 2, .flags = SweepLogGrid, .selector = c.selector});
        ASSERT_EQ(mag.points.size(), 5u);
        for (std::size_t k = 0; k < 5; ++k) {
            const Complex h = c.h(std::pow(10.0, mag.points[k].first));
            EXPECT_NEAR(mag.points[k].second, std::abs(h), 1e-9);
            EXPECT_NEAR(phase.points[k].second, degrees(h), 1e-7);
        }
    }
}

TEST(FrequencySweep, ComplexPlanePointsPlainCompressedAndInDecibels) {
    // A static gain k: H = k at every frequency; one oscilloscope gets (x, y) pairs.
    struct Case {
        double k;
        std::int32_t flags, offset;
        double x;
    } cases[] = {
        {0.5, SweepComplexPlane, 0, 0.5},
        {-1.5, SweepComplexPlane | SweepCompressed, 0, -1.5},        // below 2: as it is
        {20, SweepComplexPlane | SweepCompressed, 0, 3},             // 2 + log10(20 / 2)
        {-200, SweepComplexPlane | SweepCompressed, 0, -4},          // 2 + log10(100), pointing left
        {10, SweepComplexPlane | SweepDecibels, 0, 20},              // 20 dB at angle 0
        {-10, SweepComplexPlane | SweepDecibels, 5, -25},            // 25 dB at 180 degrees
        {0.1, SweepComplexPlane | SweepDecibels, 0, 1e-9},           // -20 dB is raised to 1e-9
        {0.1, SweepComplexPlane | SweepDecibels, 30, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        CSimEngine e;
        recordGain(e, c.k);
        FakeScope plane(kMagId);
        sweep(e, {.A = 0, .P = 2, .D = 1, .flags = c.flags | SweepLogGrid, .offset = c.offset, .second = 0});
        ASSERT_EQ(plane.inits.size(), 1u);
        EXPECT_EQ(plane.inits[0].samples, 3u);
        ASSERT_EQ(plane.points.size(), 3u);
        for (const auto& p : plane.points) {
            EXPECT_NEAR(p.first, c.x, 1e-9 * std::max(1.0, std::fabs(c.x)));
            EXPECT_NEAR(p.second, 0.0, 1e-9 * std::max(1.0, std::fabs(c.x)));
        }
    }
}

TEST(FrequencySweep, ResponseThatIgnoresTheInputSitsOnANoiseFloorNearMinusHundredDecibels) {
    // The output port reads a constant: H is exactly 0 and is drawn between -101.5 and -98.5 dB.
    CSimEngine e;
    e.createBlock(199, 1, 1, 0);
    e.createBlock(700, 0, 1, 1);
    e.createBlock(899, 1, 0, 0);
    e.createWire(2, 1, 1, 3);
    e.setBlkParam(2, 1, 4.0);
    e.buildModel(2107);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 1);
    FakeScope mag(kMagId), phase(kPhaseId);
    sweep(e, {.A = 0, .P = 10, .D = 2, .flags = SweepLogGrid | SweepDecibels});
    ASSERT_EQ(mag.points.size(), 21u);
    for (std::size_t k = 0; k < mag.points.size(); ++k) {
        EXPECT_GE(mag.points[k].second, -101.5);
        EXPECT_LE(mag.points[k].second, -98.5);
        EXPECT_GT(phase.points[k].second, -180.0);
        EXPECT_LE(phase.points[k].second, 180.0);
    }
}

TEST(FrequencySweep, ModelsWithoutExactlyOnePortOfEachKindAreNotSwept) {
    struct Case {
        const char* name;
        int inputs, outputs;
        bool mimoMessage;
    } cases[] = {
        {"TwoInputs", 2, 1, true},
        {"TwoOutputBlocks", 1, 2, true},
        {"NoInput", 0, 1, false},
        {"NoOutput", 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimEngine e;
        e.createBlock(951, 1, 1, 2);  // 1
        for (int i = 0; i < c.inputs; ++i) {
            e.createBlock(199, 1, 1, 0);
            e.createWire(static_cast<std::int32_t>(e.lastIdBlk), 1, 1, 1);
        }
        for (int i = 0; i < c.outputs; ++i) {
            e.createBlock(899, 1, 0, 0);
            e.createWire(1, 1, 1, static_cast<std::int32_t>(e.lastIdBlk));
        }
        e.buildModel(2107);
        FakeScope mag(kMagId), phase(kPhaseId);
        MessageLog messages;
        sweep(e, {});
        EXPECT_TRUE(mag.inits.empty());
        EXPECT_TRUE(phase.inits.empty());
        ASSERT_EQ(messages.boxes.size(), c.mimoMessage ? 1u : 0u);
        if (c.mimoMessage) {
            EXPECT_EQ(messages.boxes[0].text, kMsg19);
            EXPECT_EQ(messages.boxes[0].caption, "Q7.Dashtor");
            EXPECT_EQ(messages.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
        }
    }
}

TEST(FrequencySweep, EveryOscilloscopeNotRegisteredIsReportedAndNothingIsDrawn) {
    struct Case {
        const char* name;
        std::int32_t flags, first, second;
        int messages;
    } cases[] = {
        {"PhaseMissing", SweepLogGrid, kMagId, 7999, 1},
        {"BothMissing", SweepLogGrid, 7998, 7999, 2},
        {"PlaneMissing", SweepLogGrid | SweepComplexPlane, 7998, kPhaseId, 1},
        {"PlaneIgnoresTheSecondWord", SweepLogGrid | SweepComplexPlane, kMagId, 7999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimEngine e;
        recordLag(e, 1.0);
        FakeScope mag(kMagId), phase(kPhaseId);
        MessageLog messages;
        sweep(e, {.flags = c.flags, .first = c.first, .second = c.second});
        ASSERT_EQ(messages.boxes.size(), static_cast<std::size_t>(c.messages));
        for (const MessageBoxRequest& b : messages.boxes) {
            EXPECT_EQ(b.text, kMsg14);
            EXPECT_EQ(b.caption, "Q7.Vantrel");
        }
        EXPECT_EQ(mag.inits.empty(), c.messages > 0);
        EXPECT_TRUE(phase.inits.empty());
    }
}

TEST(FrequencySweep, GridWithoutPointsPerDecadeOrDecadesIsRefused) {
    struct Case {
        std::int32_t P, D;
    } cases[] = {{0, 3}, {10, 0}, {-1, 2}, {5, -4}, {1 << 16, 1 << 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.P) + " x " + std::to_string(c.D));
        CSimEngine e;
        recordLag(e, 1.0);
        FakeScope mag(kMagId), phase(kPhaseId);
        MessageLog messages;
        sweep(e, {.P = c.P, .D = c.D, .flags = SweepLogGrid});
        EXPECT_TRUE(mag.inits.empty());
        EXPECT_TRUE(mag.points.empty());
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].caption, "Q7.Dashtor");
    }
}

TEST(FrequencySweep, SweepLeavesTheLinearModelReaderAsItWas) {
    CSimEngine e;
    recordLag(e, 0.5);
    FakeScope mag(kMagId), phase(kPhaseId);
    sweep(e, {});
    EXPECT_EQ(e.analyze(AnalyzeRead), 0.0);  // still the reader of no result
    for (std::int32_t w : {AnalyzeStart, AnalyzeLinearize, AnalyzeExecute}) e.analyze(w);
    sweep(e, {});
    EXPECT_EQ(e.analyze(AnalyzeRead), 2.0);  // cols of the linearization, where it stood
    EXPECT_EQ(e.analyze(AnalyzeRead), 2.0);
    EXPECT_NEAR(e.analyze(AnalyzeRead), -2.0, 1e-9);
}

TEST(FrequencySweep, LadderCircuitAgreesWithNgspiceAcAnalysis) {
    // E(u) -> R1 100 -> b; C1 10 uF b-0; L1 10 mH b-c; R2 50 and C2 2 uF c-0; y = v(c). The
    // reference is ngspice's small-signal analysis of the same netlist, on the same grid: our
    // w = 10^(2 + k/10) rad/s is its f = 100 / (2 pi) Hz times 10^(k/10).
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
    const spice::Result ref = spice::run(
        "ladder\nV1 a 0 DC 0 AC 1\nR1 a b 100\nC1 b 0 10u\nL1 b c 10m\nR2 c 0 50\nC2 c 0 2u",
        "ac dec 10 15.915494309189533 159154.94309189533\nwrdata $DIR/out.txt v(c)");
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.columns.size(), 3u);  // f, Re, Im
    ASSERT_EQ(ref.columns[0].size(), 41u);

    CSimEngine e;
    recordLadder(e);
    e.setSimProp(0, 1e-3, 1e-6, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 1);
    FakeScope mag(kMagId), phase(kPhaseId);
    sweep(e, {.A = 2, .P = 10, .D = 4, .flags = SweepLogGrid});
    ASSERT_EQ(mag.points.size(), 41u);
    for (std::size_t k = 0; k < 41; ++k) {
        const Complex h(ref.columns[1][k], ref.columns[2][k]);  // ngspice prints 9 digits
        EXPECT_NEAR(mag.points[k].second / std::abs(h), 1.0, 1e-6) << ref.columns[0][k];
        EXPECT_NEAR(phase.points[k].second, degrees(h), 1e-4) << ref.columns[0][k];
    }
}

TEST(FrequencySweep, OscilloscopeReleasedDuringTheSweepEndsItAtTheNextPoint) {
    for (bool plane : {true, false}) {
        SCOPED_TRACE(plane);
        CSimEngine e;
        recordLag(e, 1.0);
        FakeScope mag(kMagId), phase(kPhaseId);
        (plane ? mag : phase).releaseAfter = 3;
        sweep(e, {.A = 0, .P = 5, .D = 2, .flags = SweepLogGrid | (plane ? SweepComplexPlane : 0)});
        EXPECT_EQ(mag.inits.at(0).samples, 11u);
        EXPECT_EQ(mag.points.size(), 3u);
        if (!plane) {
            EXPECT_EQ(phase.points.size(), 3u);
        }
    }
}

namespace {

// The model as the sweep linearizes it, given to a solver of its own: the largest relative gap,
// over the sweep's grid, between the solver's answer and inverting D(jw) - A at each point.
double gapToInversion(CSimEngine& e, const Sweep& s, bool& hessenberg) {
    const std::uint32_t n = e.amntStateful + std::max(e.amntUnknowns, e.amntConstraints);
    if (!e.provideAbcdWorkspace()) return 1e300;
    e.linearize();
    std::vector<const double*> rows(n + e.amntAbcdChannels);
    for (std::uint32_t r = 0; r < rows.size(); ++r) rows[r] = e.context.abcdMatrix[r + 1] + 1;
    CFreqResponseSolver solver(rows.data(), e.context.abcdRowIds + 1, e.context.abcdRowPeriods + 1,
                               static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(e.amntAbcdChannels),
                               static_cast<std::uint8_t>(s.selector));
    hessenberg = solver.usesHessenberg();
    double worst = 0;
    for (std::int32_t k = 0; k <= s.P * s.D; ++k) {
        const double w = std::pow(10.0, s.A + static_cast<double>(k) / s.P);
        const Complex inverted = solver.evaluateByInversion(w);
        worst = std::max(worst, std::abs(solver.evaluate(w) - inverted) / std::abs(inverted));
    }
    return worst;
}

}  // namespace

// The models above, whose states are integrators (and, in the circuits, free variables), are
// swept by Hessenberg solves; on each of them these agree with inverting D(jw) - A to one part
// in 10^12.
TEST(FrequencySweep, HessenbergSolvesAgreeWithInversionOnTheSweptModels) {
    struct Case {
        const char* name;
        void (*record)(CSimEngine&);
        int steps;
        Sweep sweep;
    } cases[] = {
        {"lag", [](CSimEngine& e) { recordLag(e, 1.0); }, 0, {.A = -1, .P = 10, .D = 3}},
        {"fast lag", [](CSimEngine& e) { recordLag(e, 0.01); }, 0, {.A = 1, .P = 10, .D = 3}},
        {"lag over gain", [](CSimEngine& e) { recordLag(e, 1.0, 2, 2.0); }, 0, {.A = -1, .P = 10, .D = 2, .selector = 0x01}},
        {"fourth-order chain", [](CSimEngine& e) { recordChain(e, {25, 13, 27.2, 3.4}, 25); }, 0, {.A = -2, .P = 25, .D = 4}},
        {"RC low pass", [](CSimEngine& e) {
             recordRcLowPass(e, 1000.0, 1e-3);
             e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
         }, 2, {.A = -2, .P = 10, .D = 4}},
        {"series RLC", [](CSimEngine& e) {
             recordSeriesRlc(e, 0.1, 1.0, 1.0);
             e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
         }, 1, {.A = -1, .P = 20, .D = 2}},
        {"ladder", [](CSimEngine& e) {
             recordLadder(e);
             e.setSimProp(0, 1e-3, 1e-6, ERK44a, 0, 1, 0, 1, 3, 1e-5);
         }, 1, {.A = 2, .P = 10, .D = 4}},
    };
    int swept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimEngine e;
        MessageLog messages;
        c.record(e);
        runSteps(e, c.steps);
        bool hessenberg = false;
        EXPECT_LT(gapToInversion(e, c.sweep, hessenberg), 1e-12);
        swept += hessenberg ? 1 : 0;
    }
    EXPECT_EQ(swept, 7);  // all of them: integrators, and in the circuits free variables too
}
