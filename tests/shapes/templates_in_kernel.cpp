// The link templates as the kernel runs them, before the editor exists: each record is compiled
// here straight into an engine (kernel blocks in shape order, every wire into a kernel block
// traced back through terminals, wire positioners and local variables to the block that feeds
// it, parameter values by type), fed from test sources on the compound's inputs, and its
// outputs sampled at the start of every step. Expected values are closed forms or hand-worked
// sequences, each with its tolerance. Device models are compiled the same way inside a circuit
// the test records around them: their pins are the circuit's nodes, read inside through the
// rTmnlRef shapes, so a model and the kernel's own element of its kind can stand in the same
// circuit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/Analysis.h"
#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"
#include "shapes/templates/CmpCheck.h"
#include "shapes/templates/CmpTemplateMap.h"
#include "tests/kernel/circuit_recorder.h"
#include "tests/shapes/compiled_template.h"

namespace {

using namespace cmp_kernel;

}  // namespace

// Linear links under a unit step at dt = 1 ms (RK4), against their closed-form step responses;
// tolerance 2e-6 relative to max(1, |y|): RK4's global error on e^(-t/T) at dT/T = 0.1 is about
// (t/T) (dT/T)^4 / 120 = 8e-7 of the value at t = T.
TEST(TemplatesInKernel, LinearLinksFollowTheirStepResponses) {
    const double zeta = 0.2, w = 20, wd = w * std::sqrt(1 - zeta * zeta);
    struct Case { std::int32_t command; std::function<double(double)> y; };
    const Case cases[] = {
        {32914, [](double t) { return 1 - std::exp(-t / 0.01); }},
        {32915, [=](double t) { return 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t)); }},
        {32916, [](double t) { return t - 0.01 * (1 - std::exp(-t / 0.01)); }},
        {32917, [](double t) { return 0.1 / 0.01 * std::exp(-t / 0.01); }},
        {32918, [](double t) { return 10 + 100 * t; }},
        {32923, [](double t) { return 1 - (1 - 0.01 / 0.1) * std::exp(-t / 0.1); }},
        {32924, [](double t) { return 0.1 + 0.9 * std::exp(-t / 0.01); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Compiled m(c.command, {constant(1)});
        const auto y = m.run(1e-3, 201);
        for (int n : {1, 5, 10, 50, 100, 200})
            EXPECT_NEAR(y[0][n], c.y(n * 1e-3), 2e-6 * std::max(1.0, std::fabs(c.y(n * 1e-3)))) << n;
    }
}

// The rows' transfer functions at DC: W(s) = (s^2 + 3s + 5)/(s^3 + 2s^2 + 4s + 6) gives 5/6;
// W(z) gives sum(b)/(c0 + sum(a)) = 0.003946543143457 / 0.003946543143464 (both hand-summed);
// the lag-lead network gives 1. Tolerance 1e-6 after the transients (slowest poles: 32921 -0.145 +- 1.86j
// 1/s, at 150 s; 32922 |z| = 0.957 at 2000 steps; 32925 -0.1 1/s at 200 s).
TEST(TemplatesInKernel, CanonicalFormsAndTheLagLeadNetworkSettleAtTheirDcGains) {
    struct Case { std::int32_t command; double dt; int steps; double gain; };
    const Case cases[] = {
        {32921, 1e-2, 15001, 5.0 / 6},
        {32922, 1e-2, 2001, 0.00394654314345688 / (1.04443293935206 - 1.99605345685654 + 0.955567060647944)},
        {32925, 1e-2, 20001, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Compiled m(c.command, {constant(1)});
        EXPECT_NEAR(m.run(c.dt, c.steps)[0].back(), c.gain, 1e-6);
    }
}

// s-PID under a ramp u = t: Kp t + Ki t^2 / 2 + Kd, the derivative's lag of one step gone after
// 100 steps (e^-100); tolerance 1e-9 at dt = 10 ms.
TEST(TemplatesInKernel, SPidUnderARampGivesItsThreeChannels) {
    Compiled m(32919, {ramp(1)});
    const auto y = m.run(1e-2, 201);
    for (int n : {100, 150, 200}) {
        const double t = n * 1e-2;
        EXPECT_NEAR(y[0][n], 10 * t + 100 * t * t / 2 + 0.1, 1e-9) << n;
    }
}

// The rotator at theta = 0 and pi/2 with x = 3, y = 5: (x, -y) and (y, x); tolerance 1e-12.
TEST(TemplatesInKernel, RotatorGivesItsRowsOutputs) {
    struct Case { double theta, out1, out2; };
    for (const Case& c : {Case{0, 3, -5}, Case{std::numbers::pi / 2, 5, 3}}) {
        Compiled m(32938, {constant(c.theta), constant(3), constant(5)});
        const auto y = m.run(1e-2, 3);
        EXPECT_NEAR(y[0][2], c.out1, 1e-12) << c.theta;
        EXPECT_NEAR(y[1][2], c.out2, 1e-12) << c.theta;
    }
}

// The angle integrator with u = 10 rad/s at dt = 10 ms: its register shows theta_n = (0.1 n)
// mod 2 pi at the start of step n, always in [0, 2 pi); tolerance 1e-9.
TEST(TemplatesInKernel, AngleIntegratorStaysWithinOneTurn) {
    Compiled m(32937, {constant(10)});
    const auto y = m.run(1e-2, 400);
    for (int n = 1; n < 400; ++n) {
        ASSERT_GE(y[0][n], 0.0) << n;
        ASSERT_LT(y[0][n], 2 * std::numbers::pi) << n;
        EXPECT_NEAR(y[0][n], std::fmod(0.1 * n, 2 * std::numbers::pi), 1e-9) << n;
    }
}

// Discrete links, sample by sample at dt = 10 ms (exact in binary arithmetic up to 1e-12):
//   z-PID, unit step: b0 = 1010.5, then b0 + b1 + y = 12, then + b0 + b1 + b2 = 1.5 a step;
//   trapezoidal integrator, unit step: T (n + 1/2);
//   backward difference of u = t: (u_n - u_(n-1)) / dT = 1 after the first sample;
//   moving average of five samples of u = t: (0.01 / 5) (sum of the last five n);
//   z moving average over 20 samples of u = t: 0.01 (n - 9.5) once the window is full.
TEST(TemplatesInKernel, DiscreteLinksGiveTheirHandWorkedSequences) {
    struct Case { std::int32_t command; Input in; std::function<double(int)> y; int from; };
    const Case cases[] = {
        {32920, constant(1), [](int n) { return n == 0 ? 1010.5 : 12 + 1.5 * (n - 1); }, 0},
        {32927, constant(1), [](int n) { return 0.01 * (n + 0.5); }, 0},
        {32913, ramp(1), [](int n) { return n == 0 ? 0.0 : 1.0; }, 0},
        {32930, ramp(1), [](int n) { return 0.002 * (5 * n - 10); }, 5},
        {32929, ramp(1), [](int n) { return 0.01 * (n - 9.5); }, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Compiled m(c.command, {c.in});
        const auto y = m.run(1e-2, 60);
        for (int n = c.from; n < 60; ++n) EXPECT_NEAR(y[0][n], c.y(n), 1e-9) << n;
    }
}

// Continuous links with memory at dt = 1 ms, tolerance 1e-6 (RK4 error at dT/tau <= 0.1 is far
// below): the derivative of u = t through its one-step lag, 1 - 0.375^n under RK4 at dT/tau = 1,
// is 1 after 30 steps; the s-approximated moving average of a unit step over HoldTime = 10 ms
// rises as t / HoldTime and holds 1; the all-pass delay approximation (1 - Ts/2)/(1 + Ts/2)
// of T = 0.1 answers a unit step with 1 - 2 e^(-2t/T).
TEST(TemplatesInKernel, ContinuousLinksWithMemoryFollowTheirClosedForms) {
    {
        Compiled m(32912, {ramp(1)});
        const auto y = m.run(1e-3, 40);
        for (int n : {1, 2, 3}) EXPECT_NEAR(y[0][n], 1 - std::pow(0.375, n), 1e-12) << n;
        EXPECT_NEAR(y[0][39], 1.0, 1e-6);
    }
    {
        Compiled m(32928, {constant(1)});
        const auto y = m.run(1e-3, 40);
        for (int n = 0; n < 40; ++n) EXPECT_NEAR(y[0][n], std::min(n / 10.0, 1.0), 1e-9) << n;
    }
    {
        Compiled m(32926, {constant(1)});
        const auto y = m.run(1e-3, 301);
        for (int n : {0, 10, 50, 100, 300}) EXPECT_NEAR(y[0][n], 1 - 2 * std::exp(-2 * n * 1e-3 / 0.1), 1e-6) << n;
    }
}

// The Fourier filter on 3 sin(2 pi 50 t + 30 deg) at dt = 1 ms: 20 samples span one period, so
// the averaged products are exactly 1.5 cos 30 deg and 1.5 sin 30 deg once the window is full:
// amplitude 3, phase 30 degrees; tolerance 1e-9.
TEST(TemplatesInKernel, FourierFilterReturnsAmplitudeAndPhase) {
    Compiled m(32931, {sine(3, 2 * std::numbers::pi * 50, 30)});
    const auto y = m.run(1e-3, 100);
    for (int n : {40, 70, 99}) {
        EXPECT_NEAR(y[0][n], 3.0, 1e-9) << n;
        EXPECT_NEAR(y[1][n], 30.0, 1e-9) << n;
    }
}

// Relays on sin(2 pi t) (rad/s input, dt = 1 ms): the value shown after each of the first two
// switchings after `from` and when it comes, within two steps of the crossing.
//   positive hysteresis, C = 0.05 on amplitude 0.2: to -1 where the falling sine passes -C
//     (t = 0.5 + asin(0.25)/(2 pi) = 0.54021), to +1 where the rising one passes +C (1.04021);
//   negative hysteresis, C = -0.5: the input's direction is taken up only once the input has
//     come back past -C: to -1 where the falling sine passes +0.5 (t = 5/12), to +1 where the
//     rising one passes -0.5 (11/12);
//   sign relay, C = -0.25, B = 2: starts at B and flips once per falling pass below C
//     (t = 0.5 + asin(0.25)/(2 pi), then a period later).
TEST(TemplatesInKernel, RelaysSwitchAtTheirLevels) {
    const double crossing = std::asin(0.25) / (2 * std::numbers::pi);  // 0.040215
    struct Switch { double value, time; };
    struct Case { std::int32_t command; double amplitude; int from; double before; Switch first, second; };
    const Case cases[] = {
        {32933, 0.2, 300, 1.0, {-1.0, 0.5 + crossing}, {1.0, 1 + crossing}},
        {32934, 1.0, 200, 1.0, {-1.0, 5.0 / 12}, {1.0, 11.0 / 12}},
        {32932, 1.0, 1, 2.0, {-2.0, 0.5 + crossing}, {2.0, 1.5 + crossing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Compiled m(c.command, {sine(c.amplitude, 2 * std::numbers::pi)});
        const auto y = m.run(1e-3, 2000);
        EXPECT_EQ(y[0][c.from], c.before);
        int n = c.from;
        for (const Switch& sw : {c.first, c.second}) {
            n = nextChange(y[0], n);
            ASSERT_GT(n, 0);
            EXPECT_EQ(y[0][n], sw.value);
            EXPECT_NEAR(n * 1e-3, sw.time, 2e-3);
        }
    }
}

// Backlash of width C = 0.3 on sin(2 pi t): the output trails the input by C/2 while it drives
// it and holds inside the gap: 0.85 at the peak, still 0.85 at t = 0.3 (input 0.809), then
// 0.15 above the falling input (t = 0.4: 0.5878 + 0.15); tolerance 1e-3 (the sampling).
// The end stops at +-C = 0.5 clamp u = t: min(t, 0.5).
TEST(TemplatesInKernel, BacklashAndEndStopsHoldTheirBands) {
    {
        Compiled m(32935, {sine(1, 2 * std::numbers::pi)});
        const auto y = m.run(1e-3, 500);
        EXPECT_NEAR(y[0][250], 0.85, 1e-3);
        EXPECT_NEAR(y[0][300], 0.85, 1e-3);
        EXPECT_NEAR(y[0][400], std::sin(0.8 * std::numbers::pi) + 0.15, 1e-3);
    }
    {
        Compiled m(32936, {ramp(1)});
        const auto y = m.run(1e-2, 100);
        for (int n = 0; n < 100; ++n) EXPECT_NEAR(y[0][n], std::min(n * 1e-2, 0.5), 1e-12) << n;
    }
}

namespace {

using Complex = std::complex<double>;

// The kernel's linear model of a compiled template: x' = A x + B u, y = C x + D u.
struct Linear {
    int nx = 0, nu = 0, ny = 0;
    std::vector<std::vector<double>> rows;  // [A B] then [C D]
    double a(int r, int c) const { return rows[r][c]; }
    // H(jw) = C (jw I - A)^-1 B + D for input 0 and output 0, by elimination.
    Complex response(double w) const {
        std::vector<std::vector<Complex>> m(nx, std::vector<Complex>(nx + 1));
        for (int r = 0; r < nx; ++r) {
            for (int c = 0; c < nx; ++c) m[r][c] = (r == c ? Complex(0, w) : Complex(0)) - a(r, c);
            m[r][nx] = a(r, nx);
        }
        for (int k = 0; k < nx; ++k) {
            int pivot = k;
            for (int r = k + 1; r < nx; ++r)
                if (std::abs(m[r][k]) > std::abs(m[pivot][k])) pivot = r;
            std::swap(m[k], m[pivot]);
            for (int r = 0; r < nx; ++r) {
                if (r == k) continue;
                const Complex f = m[r][k] / m[k][k];
                for (int c = k; c <= nx; ++c) m[r][c] -= f * m[k][c];
            }
        }
        Complex h = a(nx, nx);
        for (int c = 0; c < nx; ++c) h += a(nx, c) * m[c][nx] / m[c][c];
        return h;
    }
};

Linear linearize(std::int32_t command) {
    Compiled m(command, {{kLinearInput, {}}}, true);
    m.e.setSimProp(0, 1, 1e-3, ERK44a, 0, 1, 0, 1, 3, 1e-9);
    // The blocks take their parameters when a run starts them: one step before the analysis.
    std::atomic<std::uint8_t> flags{0};
    m.e.step(flags);
    m.e.analyze(AnalyzeStart);
    m.e.analyze(AnalyzeLinearize);
    m.e.analyze(AnalyzeExecute);
    Linear lm;
    const int cols = static_cast<int>(m.e.analyze(AnalyzeRead));
    const int rows = static_cast<int>(m.e.analyze(AnalyzeRead));
    for (int r = 0; r < rows; ++r) {
        lm.rows.emplace_back();
        for (int c = 0; c < cols; ++c) lm.rows.back().push_back(m.e.analyze(AnalyzeRead));
        const int id = static_cast<int>(m.e.analyze(AnalyzeRead));
        if (id == kLinearOutput) ++lm.ny; else ++lm.nx;
    }
    lm.nu = cols - lm.nx;
    return lm;
}

}  // namespace

// Linear links between ABCDInp and ABCDOut, linearized by the kernel (Analyze command 1),
// against their rows' transfer functions at chosen frequencies; tolerance 1e-6 relative (the
// probes are exact up to rounding). The all-pass approximation is checked in time only: its
// unknown/constraint pair is resolved by the Newton solver, which the linear model leaves out.
TEST(TemplatesInKernel, LinearizedLinksMatchTheirTransferFunctions) {
    const auto s = [](double w) { return Complex(0, w); };
    struct Case { std::int32_t command; std::function<Complex(double)> h; std::vector<double> w; };
    const Case cases[] = {
        {32914, [&](double w) { return 1.0 / (1.0 + 0.01 * s(w)); }, {1, 100, 1000}},
        {32915, [&](double w) { return 400.0 / (400.0 + 2 * 0.2 * 20 * s(w) + s(w) * s(w)); }, {1, 20, 100}},
        {32916, [&](double w) { return 1.0 / (s(w) * (1.0 + 0.01 * s(w))); }, {1, 100}},
        {32917, [&](double w) { return 0.1 * s(w) / (1.0 + 0.01 * s(w)); }, {1, 100}},
        {32918, [&](double w) { return 10.0 + 100.0 / s(w); }, {1, 10}},
        {32923, [&](double w) { return (1.0 + 0.01 * s(w)) / (1.0 + 0.1 * s(w)); }, {1, 31.6, 1000}},
        {32924, [&](double w) { return 0.1 * (1.0 + 0.1 * s(w)) / (1.0 + 0.01 * s(w)); }, {1, 31.6, 1000}},
        // lag-lead: (1 + K T1 s)(1 + (T4/K) s) / ((1 + T1 s)(1 + T4 s)), K = 0.1, T1 = 10, T4 = 0.01
        {32925, [&](double w) { return (1.0 + 1.0 * s(w)) * (1.0 + 0.1 * s(w)) / ((1.0 + 10.0 * s(w)) * (1.0 + 0.01 * s(w))); }, {0.01, 3, 1000}},
        {32921, [&](double w) { return (s(w) * s(w) + 3.0 * s(w) + 5.0) / (s(w) * s(w) * s(w) + 2.0 * s(w) * s(w) + 4.0 * s(w) + 6.0); }, {0.1, 2, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Linear lm = linearize(c.command);
        ASSERT_EQ(lm.nu, 1);
        ASSERT_EQ(lm.ny, 1);
        for (double w : c.w) {
            const Complex got = lm.response(w), want = c.h(w);
            EXPECT_NEAR(std::abs(got - want), 0.0, 1e-6 * std::abs(want)) << "w = " << w << ": " << got << " vs " << want;
        }
    }
    // The lag at w = 1/T: magnitude 1/sqrt 2, phase -45 degrees.
    const Complex lag = linearize(32914).response(100);
    EXPECT_NEAR(std::abs(lag), 1 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(std::arg(lag) * 180 / std::numbers::pi, -45.0, 1e-7);
    // The oscillatory link's poles -z w +- j w sqrt(1 - z^2) = -4 +- 19.596j: trace -8, det 400.
    const Linear osc = linearize(32915);
    ASSERT_EQ(osc.nx, 2);
    EXPECT_NEAR(osc.a(0, 0) + osc.a(1, 1), -8.0, 1e-6);
    EXPECT_NEAR(osc.a(0, 0) * osc.a(1, 1) - osc.a(0, 1) * osc.a(1, 0), 400.0, 1e-4);
    // PI: D = Kp, and one integrator whose input gain times its output gain is Ki.
    const Linear pi = linearize(32918);
    ASSERT_EQ(pi.nx, 1);
    EXPECT_NEAR(pi.a(1, 1), 10.0, 1e-9);
    EXPECT_NEAR(pi.a(0, 0), 0.0, 1e-9);
    EXPECT_NEAR(pi.a(0, 1) * pi.a(1, 0), 100.0, 1e-7);
}

// W(z) sample by sample against its difference equation, computed here from the row's
// coefficients: w_n = (u_n - a1 w_(n-1) - a2 w_(n-2) - a3 w_(n-3)) / c0 and
// y_n = b0 w_n + b1 w_(n-1) + b2 w_(n-2) + b3 w_(n-3), for a unit step; tolerance 1e-12.
TEST(TemplatesInKernel, DiscreteTransferFunctionFollowsItsDifferenceEquation) {
    const double c0 = 1.04443293935206, a[] = {-1.99605345685654, 0.955567060647944, 0};
    const double b[] = {0.000986635785864221, 0.00197327157172844, 0.000986635785864221, 0};
    std::vector<double> w, want;
    for (int n = 0; n < 50; ++n) {
        const auto past = [&](int k) { return n - k >= 0 ? w[n - k] : 0.0; };
        w.push_back((1.0 - a[0] * past(1) - a[1] * past(2) - a[2] * past(3)) / c0);
        want.push_back(b[0] * w[n] + b[1] * past(1) + b[2] * past(2) + b[3] * past(3));
    }
    Compiled m(32922, {constant(1)});
    const auto y = m.run(1e-2, 50);
    for (int n = 0; n < 50; ++n) EXPECT_NEAR(y[0][n], want[n], 1e-12) << n;
}

namespace {

// A two-terminal model and the kernel's own element of its kind, each from node a to node b of a
// copy of the same circuit: `place(rec, a, b)` records what surrounds the pair and returns the
// block whose output 2 shows the circuit's answer (a load's voltage). `element` records the
// kernel's element with its values; `signals` the model's signal inputs (its value as a
// constant, a control input).
using Place = std::function<int(Recorder&, int, int)>;
struct Twin {
    std::unique_ptr<Compiled> m;
    int modelLoad = 0, kernelLoad = 0, kernelElement = 0;
    std::vector<std::pair<std::int32_t, std::int16_t>> modelOut;
    double model(int out) { return value(m->e, modelOut.at(out - 1).first, modelOut.at(out - 1).second); }
    double kernel(int out) { return value(m->e, kernelElement, out); }
};

Twin twin(std::int32_t command, const std::function<int(Recorder&)>& element,
          const std::function<std::vector<int>(Recorder&)>& signals, const Place& place) {
    Twin t;
    t.m = std::make_unique<Compiled>(
        command,
        [&](Recorder& rec) {
            const int a = rec.node(), b = rec.node();
            t.modelLoad = place(rec, a, b);
            const int ka = rec.node(), kb = rec.node();
            t.kernelLoad = place(rec, ka, kb);
            t.kernelElement = element(rec);
            rec.connect(ka, t.kernelElement, 1);
            rec.connect(kb, t.kernelElement, 2);
            std::vector<int> in{a, b};
            for (int s : signals(rec)) in.push_back(s);
            return in;
        },
        [&](Recorder&, const auto& outputs) { t.modelOut = outputs; });
    return t;
}

// The common case: the model takes value v on its signal input, the element as its parameter.
Twin twin(std::int32_t command, std::int32_t kernelId, double v, const Place& place) {
    return twin(command, [=](Recorder& rec) { return rec.passive(kernelId, v); },
                [=](Recorder& rec) { return std::vector<int>{rec.constant(v)}; }, place);
}

// Source E from node a to ground, the pair from a to b, a load R from b to ground.
Place seriesWith(double E, double load) {
    return [=](Recorder& rec, int a, int b) {
        rec.between(circuit::kE, E, a, 0);
        return rec.between(circuit::kR, load, b, 0);
    };
}

// A load R from each pin to ground; the answer is the load at pin 1.
Place loadsOnBothPins(double load) {
    return [=](Recorder& rec, int a, int b) {
        rec.between(circuit::kR, load, b, 0);
        return rec.between(circuit::kR, load, a, 0);
    };
}

// A sine source of amplitude A and angular frequency w at node a, the pair from a to b, a load
// R from b to ground.
Place sineInto(double A, double w, double load) {
    return [=](Recorder& rec, int a, int b) {
        rec.drivenSource(a, rec.sine(0.0, w, A));
        return rec.between(circuit::kR, load, b, 0);
    };
}

}  // namespace

// Passive models and sources against the kernel's R, L, C, E and J in the same circuit, at
// dt = 0.1 ms (RK4):
//   divider, 10 V over the pair (1 kOhm) and 1 kOhm: 5 V, 5 mA; tolerance 1e-9 V, 1e-12 A;
//   RL, 10 V over the pair (L = 0.1 H) and 10 Ohm (tau = 10 ms): the load follows
//   10 (1 - e^(-t/tau)); RC, 10 V over the pair (C = 10 uF) and 1 kOhm (tau = 10 ms): the
//   load follows 10 e^(-t/tau); model and element agree within 1e-6 V, both meet the closed
//   form within 1e-4 V (RK4 at dt/tau = 0.01 is far closer; the margin is the solver's);
//   E = 10 V between two 1 kOhm loads to ground: +5 V and -5 V, 5 mA;
//   J = 2 mA between two 5 kOhm loads: +10 V on pin 1, 2 mA.
// The models divide by their signal input (R, L, C) or take it as the source's value (E, J):
// with it unconnected (an open input reads 0) the catalogue's limits still let the model
// compile; R, L and C would then divide by zero, so here it is always wired.
TEST(DeviceModelsInKernel, PassiveModelsAndSourcesAgreeWithTheKernelsElements) {
    {
        Twin t = twin(32941, circuit::kR, 1000.0, seriesWith(10.0, 1000.0));
        steps(t.m->e, 3, 1e-4, [](int) {});
        EXPECT_NEAR(value(t.m->e, t.kernelLoad, 2), 5.0, 1e-9);
        EXPECT_NEAR(value(t.m->e, t.modelLoad, 2), 5.0, 1e-9);
        EXPECT_NEAR(t.model(1), 5e-3, 1e-12);
        EXPECT_NEAR(t.model(2), 5.0, 1e-9);
        EXPECT_NEAR(t.kernel(1), 5e-3, 1e-12);
    }
    struct Transient { std::int32_t command, kernelId; double v, load; std::function<double(double)> y; };
    const Transient transients[] = {
        {32942, circuit::kL, 0.1, 10.0, [](double t) { return 10 * (1 - std::exp(-t / 0.01)); }},
        {32943, circuit::kC, 1e-5, 1000.0, [](double t) { return 10 * std::exp(-t / 0.01); }},
    };
    for (const Transient& c : transients) {
        SCOPED_TRACE(c.command);
        Twin t = twin(c.command, c.kernelId, c.v, seriesWith(10.0, c.load));
        int checked = 0;
        steps(t.m->e, 301, 1e-4, [&](int k) {
            if (k % 50 != 1) return;
            const double time = k * 1e-4;  // the circuit as step k left it
            ++checked;
            const double model = value(t.m->e, t.modelLoad, 2), kernel = value(t.m->e, t.kernelLoad, 2);
            EXPECT_NEAR(model, kernel, 1e-6) << time;
            EXPECT_NEAR(model, c.y(time), 1e-4) << time;
            EXPECT_NEAR(t.model(1), t.kernel(1), 1e-8) << time;  // the current
        });
        EXPECT_EQ(checked, 7);
    }
    {
        Twin t = twin(32944, circuit::kE, 10.0, loadsOnBothPins(1000.0));
        steps(t.m->e, 3, 1e-4, [](int) {});
        EXPECT_NEAR(value(t.m->e, t.modelLoad, 2), 5.0, 1e-9);
        EXPECT_NEAR(value(t.m->e, t.kernelLoad, 2), 5.0, 1e-9);
        EXPECT_NEAR(t.model(1), t.kernel(1), 1e-12);
        EXPECT_NEAR(t.model(1), 5e-3, 1e-12);
        EXPECT_NEAR(t.model(2), 10.0, 1e-9);
    }
    {
        Twin t = twin(32945, circuit::kJ, 2e-3, loadsOnBothPins(5000.0));
        steps(t.m->e, 3, 1e-4, [](int) {});
        EXPECT_NEAR(value(t.m->e, t.modelLoad, 2), 10.0, 1e-9);
        EXPECT_NEAR(value(t.m->e, t.kernelLoad, 2), 10.0, 1e-9);
        EXPECT_NEAR(t.model(1), 2e-3, 1e-15);
        EXPECT_NEAR(t.model(2), 20.0, 1e-9);
    }
}

// Half-wave rectifiers, 10 sin(2 pi 50 t) over the diode and 1 kOhm, at dt = 20 us (Euler,
// as the kernel's diode tests run): the solver's diode against the kernel's parametric diode
// with the same Rd = 0.01 and Rdb = 1e7; the controlled diode, its control input held at 1,
// against the kernel's VD with Ed 0.55, Rd 0.1, Rdb 1e6. Both pairs switch at the same steps
// (the same comparator decisions), so the loads agree within 1e-9 V at every step; on the
// positive crest the load shows 10 - 0.55 - 0.1 i for VD (closed form within 1e-3 V: the
// sample lies 20 us past the crest), on the negative one -10 V divided by Rdb and the load
// (within 1e-6 V).
TEST(DeviceModelsInKernel, DiodesRectifyAsTheKernelsDiodes) {
    const double w = 2 * std::numbers::pi * 50;
    struct Case { std::int32_t command; std::function<int(Recorder&)> element; std::vector<double> control; double crest, rdb; };
    const Case cases[] = {
        {32947, [](Recorder& rec) {
             const int d = rec.element(circuit::kVD0, 2, false, 2);
             rec.param(d, 1, 1e7);
             rec.param(d, 2, 0.01);
             return d;
         }, {}, 10.0 * 1000 / 1000.01, 1e7},
        {32951, [](Recorder& rec) {
             const int d = rec.element(circuit::kVD, 2, false, 3);
             rec.param(d, 1, 0.55);
             rec.param(d, 2, 0.1);
             rec.param(d, 3, 1e6);
             return d;
         }, {1.0}, (10.0 - 0.55) * 1000 / 1000.1, 1e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Twin t = twin(c.command, c.element, [&](Recorder& rec) {
            std::vector<int> in;
            for (double v : c.control) in.push_back(rec.constant(v));
            return in;
        }, sineInto(10.0, w, 1000.0));
        double worst = 0, crest = 0, trough = 0;
        steps(t.m->e, 2001, 2e-5, [&](int k) {
            const double model = value(t.m->e, t.modelLoad, 2);
            worst = std::max(worst, std::fabs(model - value(t.m->e, t.kernelLoad, 2)));
            if (k == 1 + 250 + 1000) crest = model;    // t = 25 ms: the crest
            if (k == 1 + 750 + 1000) trough = model;   // t = 35 ms: the negative crest
        }, ERK11);
        EXPECT_LT(worst, 1e-9);
        EXPECT_NEAR(crest, c.crest, 1e-3);
        EXPECT_NEAR(trough, -10.0 * 1000 / (c.rdb + 1000), 1e-6);  // blocking: Rdb and the load divide
    }
}

// The MOS models in the kernel's FET switch, beside the kernel's own nFET2 and pFET2 (the same
// capacitances, channel, body diode and Rds (on)) in a copy of the same circuit: Vdd = 10 V
// through RL = 10 Ohm to the drain, the gate through 100 Ohm from Vg, the source at ground;
// backward Euler at 2 us, 100 steps, as the kernel's FET tests run. Model and element agree
// within 1e-6 V on the drain; the closed forms (from the kernel's tests):
//   off (Vg 0): the body diode leaks Vdd / (RL + 1e7 + Rds) = 1e-6 A: RL drops 9.99999e-6 V;
//   on (Vg 5): I = Vdd / (RL + Rds), RL drops 9.99001 V;
//   partly on (Vg 2): I = S (0.3 - 0.01 I)^2 + leak = 0.436986 A, RL drops 4.36986 V;
// within 1e-6 V. The p-channel models run the circuit with the sources turned round. Each
// command of a pair inserts the same sub-diagram, so "on" and "off" give the same drain.
TEST(DeviceModelsInKernel, MosModelsSwitchAsTheKernelsFets) {
    struct Case { const char* state; double vg, drop; };
    const Case cases[] = {{"off", 0.0, 9.99998999001e-06}, {"on", 5.0, 9.99000999001}, {"partly on", 2.0, 4.36986447723}};
    struct Device { std::int32_t command, kernelId; double sign; };
    const Device devices[] = {{32960, 1035, 1}, {32962, 1035, 1}, {32961, 1036, -1}, {32963, 1036, -1}};
    for (const Device& d : devices)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.state) + ", command " + std::to_string(d.command));
            FetSwitches f = fetSwitches(d.command, d.kernelId, d.sign, c.vg, 100.0);
            circuit::runSteps(f.m->e, 100, 2e-6, DIRK11, 1, [](int) {}, circuit::NewtonSettings{3, 1e-5});
            EXPECT_NEAR(value(f.m->e, f.modelLoad, 2), value(f.m->e, f.kernelLoad, 2), 1e-6);
            EXPECT_NEAR(value(f.m->e, f.modelLoad, 2), d.sign * c.drop, 1e-6);
        }
}

// The energy transformer with K = 2 between 10 V and a 5 Ohm load, beside the kernel's ET with
// k = 2 in a copy of the circuit: the secondary shows 5 V and carries 1 A, the primary draws
// 0.5 A from the source: 5 W in, 5 W out (tolerance 1e-9).
TEST(DeviceModelsInKernel, EnergyTransformerLosesNoPower) {
    int modelLoad = 0, kernelLoad = 0, modelSource = 0, kernelSource = 0;
    Compiled m(32950, [&](Recorder& rec) {
        const int a = rec.node(), b = rec.node(), ka = rec.node(), kb = rec.node();
        modelSource = rec.between(circuit::kE, 10.0, a, 0);
        modelLoad = rec.between(circuit::kR, 5.0, b, 0);
        kernelSource = rec.between(circuit::kE, 10.0, ka, 0);
        kernelLoad = rec.between(circuit::kR, 5.0, kb, 0);
        const int et = rec.element(circuit::kET, 4, false, 2);
        rec.param(et, 1, 2.0);
        rec.connect(ka, et, 1);
        rec.toGround(et, 2);
        rec.connect(kb, et, 3);
        rec.toGround(et, 4);
        return std::vector<int>{a, 0, b, 0};
    }, {}, {{"K", 2.0}});
    steps(m.e, 3, 1e-3, [](int) {});
    for (auto [source, load] : {std::pair{modelSource, modelLoad}, std::pair{kernelSource, kernelLoad}}) {
        EXPECT_NEAR(value(m.e, load, 2), 5.0, 1e-9);
        EXPECT_NEAR(value(m.e, load, 1), 1.0, 1e-9);
        EXPECT_NEAR(value(m.e, source, 1), 0.5, 1e-9);
        EXPECT_NEAR(value(m.e, source, 1) * value(m.e, source, 2), value(m.e, load, 1) * value(m.e, load, 2), 1e-9);
    }
}

// Zener models clamping E over 1 kOhm, beside the kernel's VZ and 2VZ (given the models'
// values: Ez 4.7 and 7.5) in a copy of the circuit; the closed forms of the kernel's tests:
// regulating u = (E + 1000 Ez) / 1001, forward u = (E - 550) / 1001 (VZ), reverse
// u = (E - 1000 Ez) / 1001 (2-VZ), blocking u = E / 1.001; tolerance 1e-9 V.
TEST(DeviceModelsInKernel, ZenerModelsClampAsTheKernelsZeners) {
    struct Case { std::int32_t command, kernelId; double ez, E, u; };
    const Case cases[] = {
        {32952, circuit::kVZ, 4.7, 12.0, (12.0 + 4700) / 1001}, {32952, circuit::kVZ, 4.7, -12.0, (-12.0 - 550) / 1001},
        {32952, circuit::kVZ, 4.7, 3.0, 3.0 / 1.001},           {32953, circuit::k2VZ, 7.5, 12.0, (12.0 + 7500) / 1001},
        {32953, circuit::k2VZ, 7.5, -12.0, (-12.0 - 7500) / 1001}, {32953, circuit::k2VZ, 7.5, -3.0, -3.0 / 1.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " E " + std::to_string(c.E));
        Twin t = twin(c.command, [&](Recorder& rec) {
            const int z = rec.element(c.kernelId, 2, false, 1);
            rec.param(z, 1, c.ez);
            return z;
        }, [](Recorder&) { return std::vector<int>{}; }, [&](Recorder& rec, int a, int b) {
            const int s = rec.node();
            rec.between(circuit::kE, c.E, s, 0);
            rec.between(circuit::kE, 0.0, b, 0);  // pin 2 held at 0 V
            return rec.between(circuit::kR, 1000.0, s, a);
        });
        steps(t.m->e, 5, 1e-4, [](int) {}, ERK11);
        EXPECT_NEAR(t.model(2), c.u, 1e-9);
        EXPECT_NEAR(t.kernel(2), c.u, 1e-9);
        EXPECT_NEAR(value(t.m->e, t.modelLoad, 1), value(t.m->e, t.kernelLoad, 1), 1e-12);
    }
}

// The DC machine on 220 V with its field fed at Rш Iш.н = 69.3 V (so If = Iш.н, the field
// ratio 1), the shaft loaded by a torque T drawn from it and watched through 1e15 Ohm; RK4 at
// 1 ms for 20 s, past 20 field time constants (Tш 0.895 s) and 45 mechanical ones
// (J Rя / (Cе Фн Cм Фн) = 0.444 s). At rest: no-load speed U / (Cе Фн) = 314.286 rad/s, and under
// T = 20 N m a drop of T Rя / (Cе Фн Cм Фн) = 29.592 rad/s, tolerance 1e-6 rad/s; the armature
// current T / (Cм Фн) within 1e-6 A, and the power U Ia = Rя Ia^2 + T w within 1e-6 relative
// plus 1e-4 W (at no load the solver leaves some 1e-7 A in the armature: 2e-5 W).
TEST(DeviceModelsInKernel, DcMachineRunsAtItsSpeedAndDropsUnderLoad) {
    const double U = 220, Ce = 0.7, Cm = 0.7, Ra = 0.725;
    for (double T : {0.0, 20.0}) {
        SCOPED_TRACE(T);
        int probe = 0, supply = 0;
        Compiled m(32966, [&](Recorder& rec) {
            const int w = rec.node(), a = rec.node(), f = rec.node();
            supply = rec.between(circuit::kE, U, a, 0);
            rec.between(circuit::kE, 110 * 0.63, f, 0);
            if (T != 0) rec.between(circuit::kJ, T, 0, w);
            probe = rec.between(circuit::kR, 1e15, w, 0);
            return std::vector<int>{w, a, 0, f, 0};
        });
        steps(m.e, 20000, 1e-3, [](int) {});
        const double w = value(m.e, probe, 2), ia = value(m.e, supply, 1);
        EXPECT_NEAR(w, U / Ce - T * Ra / (Ce * Cm), 1e-6);
        EXPECT_NEAR(ia, T / Cm, 1e-6 * std::max(1.0, T / Cm));
        EXPECT_NEAR(U * ia, Ra * ia * ia + T * w, 1e-4 + 1e-6 * U * ia);
    }
}

// Dinistor breakover on a ramp of 1000 V/s through 100 Ohm, beside the kernel's VS given the
// model's values (Ed 0.55, Rd 0.1, Rdb 1e6, Ez 65, dv/dt 1e8) in a copy of the circuit; Euler at
// 0.1 ms for 0.1 s. Both block, then break over within two steps of t = 65 ms (u reaches Ez),
// on the same step; on, the current is (E - 0.55) / 100.1. Model and element agree within
// 1e-9 A at every step; the closed form within 1e-6 A at the last step (t = 99.9 ms).
TEST(DeviceModelsInKernel, DinistorBreaksOverAtEz) {
    Twin t = twin(32954, [](Recorder& rec) {
        const int d = rec.element(circuit::kVS, 2, false, 5);
        for (auto [i, v] : {std::pair{1, 0.55}, {2, 0.1}, {3, 1e6}, {4, 65.0}, {5, 1e8}}) rec.param(d, i, v);
        return d;
    }, [](Recorder&) { return std::vector<int>{}; }, [](Recorder& rec, int a, int b) {
        const int s = rec.node();
        const int ramp = rec.block(703, 0, 1, 2);
        rec.param(ramp, 1, 0.0);
        rec.param(ramp, 2, 1000.0);
        rec.drivenSource(s, ramp);
        rec.between(circuit::kE, 0.0, b, 0);
        return rec.between(circuit::kR, 100.0, s, a);
    });
    double worst = 0;
    int onModel = 0, onKernel = 0;
    steps(t.m->e, 1000, 1e-4, [&](int k) {
        const double im = value(t.m->e, t.modelLoad, 1), ik = value(t.m->e, t.kernelLoad, 1);
        worst = std::max(worst, std::fabs(im - ik));
        if (onModel == 0 && im > 0.01) onModel = k;
        if (onKernel == 0 && ik > 0.01) onKernel = k;
    }, ERK11);
    EXPECT_LT(worst, 1e-9);
    EXPECT_EQ(onModel, onKernel);
    EXPECT_NEAR((onModel - 1) * 1e-4, 0.065, 2e-4);  // Euler's step k shows t = (k - 1) dt
    EXPECT_NEAR(t.model(1), (99.9 - 0.55) / 100.1, 1e-6);
}

// Common-emitter stages, Vcc 10 V through 1 kOhm to the collector, 5 V through Rs to the base,
// the emitter at ground, beside the kernel's NPN (noise off: ND 0, as the model's default) in a
// copy of the circuit; backward Euler at 1 us for 200 steps. Model and element agree within
// 1e-9 V on the collector. Active (Rs 100 kOhm): Ic / Ib = h21 within 2% (Icbb and the reverse
// base-collector current make the rest); saturated (Rs 10 kOhm, h21 Ib = 31 mA > 10 mA): the
// collector-emitter voltage near Us = 0.45 V (within 0.1 V). The PNP runs the same stage with
// every source turned round.
TEST(DeviceModelsInKernel, BipolarModelsBiasAsTheKernelsTransistors) {
    struct Device { std::int32_t command, kernelId; double sign; };
    for (const Device& d : {Device{32958, 1031, 1}, Device{32959, 1032, -1}})
        for (double rs : {100e3, 10e3}) {
            SCOPED_TRACE(std::to_string(d.command) + " Rs " + std::to_string(rs));
            int modelRc = 0, kernelRc = 0, modelRs = 0, kernelRs = 0;
            const auto stage = [&](Recorder& rec, int& rc, int& rb) {
                const int vcc = rec.node(), vs = rec.node(), c = rec.node(), b = rec.node();
                rec.between(circuit::kE, d.sign * 10.0, vcc, 0);
                rec.between(circuit::kE, d.sign * 5.0, vs, 0);
                rc = rec.between(circuit::kR, 1000.0, vcc, c);
                rb = rec.between(circuit::kR, rs, vs, b);
                return std::pair{c, b};
            };
            Compiled m(d.command, [&](Recorder& rec) {
                const auto [c, b] = stage(rec, modelRc, modelRs);
                const auto [kc, kb] = stage(rec, kernelRc, kernelRs);
                const int q = rec.element(d.kernelId, 3, false, 11);
                rec.param(q, 9, 0.0);
                rec.connect(kc, q, 1);
                rec.connect(kb, q, 2);
                rec.toGround(q, 3);
                return std::vector<int>{c, b, 0};
            });
            circuit::runSteps(m.e, 200, 1e-6, DIRK11, 1, [](int) {}, circuit::NewtonSettings{3, 1e-9});
            const double vce = d.sign * (d.sign * 10.0 - value(m.e, modelRc, 2));  // Vc, PNP turned round
            EXPECT_NEAR(value(m.e, modelRc, 2), value(m.e, kernelRc, 2), 1e-9);
            const double ic = d.sign * value(m.e, modelRc, 1), ib = d.sign * value(m.e, modelRs, 1);
            if (rs > 50e3) {
                EXPECT_NEAR(ic / ib, 70.0, 0.02 * 70);
            } else {
                EXPECT_NEAR(vce, 0.45, 0.1);
            }
        }
}

// Thyristor gate firing: 100 V through 10 Ohm to the anode, the cathode at ground, a gate pulse
// of 1 A for one step at 5 ms (a clock through a signal-to-current converter, from the cathode
// into the gate; out of the gate into the anode for the anode-referred one), beside the kernel's pVS and nVS
// with their defaults, which are the models' (Ed 1.35, Rd 0.1, Rdb 1e6, Ecd 0.55, Rcd 1,
// Rcdb 50, dv/dt 1e8), in a copy of the circuit; Euler at 10 us for 10 ms. Blocking before the
// pulse (100 / (10 + 1e6) A), then latched on after it, (100 - 1.35) / 10.1 A; model and element
// agree within 1e-9 A at every step and fire on the same step.
TEST(DeviceModelsInKernel, ThyristorsFireOnTheirGatePulseAndLatch) {
    struct Device { std::int32_t command, kernelId; bool gateAtAnode; };
    for (const Device& d : {Device{32955, circuit::kPVS, false}, Device{32956, circuit::kNVS, true}}) {
        SCOPED_TRACE(d.command);
        int modelR = 0, kernelR = 0;
        const auto stage = [&](Recorder& rec, int& r) {
            const int s = rec.node(), a = rec.node(), g = rec.node();
            rec.between(circuit::kE, 100.0, s, 0);
            r = rec.between(circuit::kR, 10.0, s, a);
            const int clock = rec.block(150, 0, 1, 2);
            rec.param(clock, 1, 5e-3);
            rec.param(clock, 2, 1.0);
            const int drive = rec.element(circuit::k2B2W, 2);
            if (d.gateAtAnode) {  // drawn out of the gate, so the anode-gate junction conducts
                rec.connect(g, drive, 1);
                rec.connect(a, drive, 2);
            } else {
                rec.toGround(drive, 1);
                rec.connect(g, drive, 2);
            }
            rec.wire(clock, 1, 3, drive);
            return std::pair{a, g};
        };
        Compiled m(d.command, [&](Recorder& rec) {
            const auto [a, g] = stage(rec, modelR);
            const auto [ka, kg] = stage(rec, kernelR);
            const int t = rec.element(d.kernelId, 3, false, 0);
            rec.connect(ka, t, 1);
            rec.toGround(t, 2);
            rec.connect(kg, t, 3);
            return std::vector<int>{a, 0, g};
        });
        double worst = 0;
        int onModel = 0, onKernel = 0;
        steps(m.e, 1000, 1e-5, [&](int k) {
            const double im = value(m.e, modelR, 1), ik = value(m.e, kernelR, 1);
            worst = std::max(worst, std::fabs(im - ik));
            if (onModel == 0 && im > 1) onModel = k;
            if (onKernel == 0 && ik > 1) onKernel = k;
            if (k == 400) {
                EXPECT_NEAR(im, 100.0 / (10 + 1e6), 1e-9);
            }
        }, ERK11);
        EXPECT_LT(worst, 1e-9);
        EXPECT_EQ(onModel, onKernel);
        EXPECT_NEAR((onModel - 1) * 1e-5, 5e-3, 3e-5);
        EXPECT_NEAR(value(m.e, modelR, 1), (100.0 - 1.35) / 10.1, 1e-9);
    }
}

// The two-phase machines fed 100 V at 50 Hz on their stator windings (D the sine, Q a quarter
// period ahead), the rotor windings shorted (on pins 4 and 5 of the wound-rotor machine, inside
// the DQ machine), no load on the shaft (watched through 1e15 Ohm); RK4 at 0.1 ms. From
// standstill the torque is positive (the shaft gains speed within 0.1 s), with the two phases
// swapped it is negative; left to run for 20 s the shaft settles just below the synchronous
// speed 2 pi f / p = 157.0796 rad/s (within 5e-3 rad/s, from below).
TEST(DeviceModelsInKernel, TwoPhaseMachinesRunUpToTheirSynchronousSpeed) {
    const double w = 2 * std::numbers::pi * 50;
    for (std::int32_t command : {32969, 32968})
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::to_string(command) + (swapped ? " swapped" : ""));
            int probe = 0;
            Compiled m(command, [&](Recorder& rec) {
                const int shaft = rec.node(), d = rec.node(), q = rec.node();
                rec.drivenSource(d, rec.sine(swapped ? 90.0 : 0.0, w, 100.0));
                rec.drivenSource(q, rec.sine(swapped ? 0.0 : 90.0, w, 100.0));
                probe = rec.between(circuit::kR, 1e15, shaft, 0);
                std::vector<int> pins{shaft, d, q};
                if (command == 32969) pins.insert(pins.end(), {0, 0});
                return pins;
            });
            const int n = swapped ? 1000 : 200000;
            steps(m.e, n, 1e-4, [](int) {});
            const double speed = value(m.e, probe, 2);
            if (swapped) {
                EXPECT_LT(speed, -0.5);
            } else {
                EXPECT_NEAR(speed, w / 2, 5e-3);
                EXPECT_LT(speed, w / 2);
            }
        }
}

// The op-amp model as an inverting amplifier: Vin through R1 = 1 kOhm to the inverting input,
// R2 = 10 kOhm back from the output, the other input at ground; backward Euler at 1 us for 2 ms
// (the closed loop settles within microseconds; the poles up to 9e7 rad/s need an L-stable
// method). Vin = 0.5 V: the output -R2/R1 Vin = -5 V, within 1e-3 V (the finite gain 5e5 and
// the input currents move it by 1e-4 V); Vin = +-2 V: the output saturates, the EMF held at
// -+12 V behind Rвых = 10 Ohm: -+12 + -+10 (14 / 11010) = -+11.98728 V, within 1e-2 V.
TEST(DeviceModelsInKernel, OpAmpInvertsWithItsGainAndSaturates) {
    struct Case { double vin, vout, tolerance; };
    for (const Case& c : {Case{0.5, -5.0, 1e-3}, Case{2.0, -11.98728, 1e-2}, Case{-2.0, 11.98728, 1e-2}}) {
        SCOPED_TRACE(c.vin);
        int r2 = 0;
        Compiled m(32964, [&](Recorder& rec) {
            const int s = rec.node(), n = rec.node(), out = rec.node();
            rec.between(circuit::kE, c.vin, s, 0);
            rec.between(circuit::kR, 1000.0, s, n);
            r2 = rec.between(circuit::kR, 10000.0, out, n);
            return std::vector<int>{0, n, out};
        });
        circuit::runSteps(m.e, 2000, 1e-6, DIRK11, 1, [](int) {}, circuit::NewtonSettings{5, 1e-10});
        // R2 from the output to the inverting input shows Vout - V(-) and carries the current that
        // R1 brings: V(-) = Vin + R1 i(R2) (a virtual ground only while the loop holds).
        const double vout = value(m.e, r2, 2) + c.vin + 1000.0 * value(m.e, r2, 1);
        EXPECT_NEAR(vout, c.vout, c.tolerance);
    }
}

// The triac on 100 sin(2 pi 50 t) through 10 Ohm, fired 2 ms into every half period by a gate
// pulse of 1 A for one step (from the cathode side into the gate), beside the kernel's 2VS with
// its defaults, which are the model's (Ed 1.75, Rd 0.1, Rdb 1e6, Ecd 0.55, Rcd 1, Rcdb 50),
// in a copy of the circuit; Euler at 10 us for 40 ms. Model and element agree within 1e-9 A
// at every step; the triac conducts both ways: at the crests (5 ms and 15 ms into a period) the
// current is +-(100 - 1.75) / 10.1 A, within 1e-3 A (the sample lies 10 us past the crest).
TEST(DeviceModelsInKernel, TriacConductsBothWaysOnceFired) {
    const double w = 2 * std::numbers::pi * 50;
    int modelR = 0, kernelR = 0;
    const auto stage = [&](Recorder& rec, int& r) {
        const int s = rec.node(), a = rec.node(), g = rec.node();
        rec.drivenSource(s, rec.sine(0.0, w, 100.0));
        r = rec.between(circuit::kR, 10.0, s, a);
        const int clock = rec.block(150, 0, 1, 2);
        rec.param(clock, 1, 2e-3);
        rec.param(clock, 2, 10e-3);
        const int drive = rec.element(circuit::k2B2W, 2);
        rec.toGround(drive, 1);
        rec.connect(g, drive, 2);
        rec.wire(clock, 1, 3, drive);
        return std::pair{a, g};
    };
    Compiled m(32957, [&](Recorder& rec) {
        const auto [a, g] = stage(rec, modelR);
        const auto [ka, kg] = stage(rec, kernelR);
        const int t = rec.element(circuit::k2VS, 3, false, 0);
        rec.connect(ka, t, 1);
        rec.toGround(t, 2);
        rec.connect(kg, t, 3);
        return std::vector<int>{a, 0, g};
    });
    double worst = 0, crest = 0, trough = 0;
    steps(m.e, 4001, 1e-5, [&](int k) {
        const double im = value(m.e, modelR, 1);
        worst = std::max(worst, std::fabs(im - value(m.e, kernelR, 1)));
        if (k == 2501) crest = im;   // t = 25 ms
        if (k == 3501) trough = im;  // t = 35 ms
    }, ERK11);
    EXPECT_LT(worst, 1e-9);
    EXPECT_NEAR(crest, (100 - 1.75) / 10.1, 1e-3);
    EXPECT_NEAR(trough, -(100 - 1.75) / 10.1, 1e-3);
}

// The core model on 10 sin(2 pi 50 t) through 1 Ohm, beside the kernel's Fe with its defaults
// (the model's: Rm 1e-4, Cm 10, Co 0.1, K0 0.7, K1 5, Q7 50, Fs 0.65) in a copy of the circuit;
// RK4 at 10 us for 60 ms. Model and element agree on the current within 1e-6 relative to its
// peak at every step; over the third period the core takes energy (its loop encloses an area:
// the integral of u i dt is positive) and the model's flux output q2 stays within 1.2 Fs.
TEST(DeviceModelsInKernel, CoreFollowsTheKernelsHysteresisLoop) {
    const double w = 2 * std::numbers::pi * 50;
    Twin t = twin(32965, [](Recorder& rec) { return rec.element(1041, 2, false, 0); },
                  [](Recorder&) { return std::vector<int>{}; }, [&](Recorder& rec, int a, int b) {
        const int s = rec.node();
        rec.drivenSource(s, rec.sine(0.0, w, 10.0));
        rec.between(circuit::kE, 0.0, b, 0);
        return rec.between(circuit::kR, 1.0, s, a);
    });
    double worst = 0, peak = 0, energy = 0, flux = 0;
    steps(t.m->e, 6000, 1e-5, [&](int k) {
        const double im = value(t.m->e, t.modelLoad, 1), ik = value(t.m->e, t.kernelLoad, 1);
        worst = std::max(worst, std::fabs(im - ik));
        peak = std::max(peak, std::fabs(ik));
        flux = std::max(flux, std::fabs(t.model(1)));
        if (k > 4000) energy += (10.0 * std::sin(w * k * 1e-5) - im) * im * 1e-5;
    });
    ASSERT_GT(peak, 0.0);
    EXPECT_LT(worst, 1e-6 * peak);
    EXPECT_GT(energy, 0.0);
    EXPECT_LT(flux, 1.2 * 0.65);
}

namespace {

// The one-phase motor model's defaults: r1 (= r2'), x1 (= x2'), r0, x0 at 50 Hz, Kem, J.
constexpr double kR1 = 1.6, kX1 = 3.2, kR0 = 2000, kX0 = 100, kKem = 0.0063662, kJ = 0.1;
constexpr double kW50 = 2 * std::numbers::pi * 50;

// The mean torque of the T-shaped equivalent circuit at slip s on a 50 Hz supply of peak V,
// worked out in phasors: Kem (r2'/s) |I2|^2 / 2.
double acMotorTorque(double V, double s) {
    using C = std::complex<double>;
    const C z1(kR1, kX1), zm = kR0 * C(0, kX0) / (kR0 + C(0, kX0)), z2(kR1 / s, kX1);
    const C i1 = V / (z1 + zm * z2 / (zm + z2));
    const C i2 = (V - i1 * z1) / z2;
    return kKem * kR1 / s * std::norm(i2) / 2;
}

// The motor on V sin(100 pi t) between c1 and ground (c2 grounded), its shaft held at `held`
// rad/s by a speed source through 1 mOhm, or free and loaded by the torque `load`.
struct AcMotorRig {
    std::unique_ptr<Compiled> m;
    int supply = 0, line = 0, shaft = 0, drive = 0;
    std::vector<std::int32_t> inductors;  // the currents of L1, L0 and L2'
    double speed() { return value(m->e, shaft, 2); }
};
AcMotorRig acMotor(double V, std::optional<double> held, double load = 0) {
    AcMotorRig r;
    r.m = std::make_unique<Compiled>(32967, [&](Recorder& rec) {
        const int w = rec.node(), c1 = rec.node();
        r.supply = rec.drivenSource(c1, rec.sine(0.0, kW50, V));
        r.line = rec.between(circuit::kR, 1e15, c1, 0);
        if (held) {
            const int d = rec.node();
            r.drive = rec.between(circuit::kE, *held, d, 0);
            rec.between(circuit::kR, 1e-3, d, w);
        }
        if (load != 0) rec.between(circuit::kJ, load, 0, w);
        r.shaft = rec.between(circuit::kR, 1e15, w, 0);
        return std::vector<int>{w, c1, 0};
    });
    const std::vector<std::int32_t> integrators = r.m->blocksOf(951);  // L1, L0, L2', then C's
    r.inductors.assign(integrators.begin(), integrators.begin() + 3);
    return r;
}

}  // namespace

// The one-phase motor with its shaft held at a speed, on 311 sin(100 pi t) (220 V), against
// its equivalent circuit in phasors: DIRK22a (L-stable: the core's r0 behind L1 and the rotor's
// r2'/s behind L2' are fast) at 50 us for 0.4 s, the torque (the speed source's current)
// averaged over the last period, at the slip the mean speed gives (the drive's 1 mOhm lets the
// shaft lag the source by T mOhm). Held still, the torque is positive (9.313 N m); between
// standstill and 1/Kem it is the motor's, below zero speed (s > 1) it still pulls forward, a
// brake. Tolerance 1e-3 relative: the second-order method's phase error at 400 steps per
// period and the average over one period leave some 5e-4.
TEST(DeviceModelsInKernel, AcMotorTorqueFollowsItsEquivalentCircuit) {
    for (double held : {0.0, 100.0, 150.0, -50.0}) {
        SCOPED_TRACE(held);
        AcMotorRig r = acMotor(311.0, held);
        double torque = 0, speed = 0;
        const int n = 8000, last = 400;
        steps(r.m->e, n, 5e-5, [&](int k) {
            if (k <= n - last) return;
            torque -= value(r.m->e, r.drive, 1) / last;
            speed += r.speed() / last;
        }, DIRK22a);
        const double want = acMotorTorque(311.0, 1 - kKem * speed);
        EXPECT_GT(torque, 0);
        EXPECT_NEAR(torque, want, 1e-3 * want);
    }
    EXPECT_NEAR(acMotorTorque(311.0, 1.0), 9.313, 1e-3);
}

// The free motor from standstill, DIRK22a at 50 us for 3 s, unloaded and under 5 N m:
// - it starts forward (0.5 rad/s or more after 50 ms);
// - unloaded it runs up to 1/Kem = 157.07958 rad/s, its mean speed over the last period within
//   1e-5 rad/s (the rotor branch opens as the slip vanishes; held at a slip of 1e-9, it leaves
//   a pull of some 2e-7 N m);
// - under 5 N m its mean speed over the last period is where the equivalent circuit's torque is
//   5 N m (152.4185 rad/s), within 0.02 rad/s (the torque of one phase pulses at 100 Hz; the
//   shaft ripples by about 0.08 rad/s);
// - the energy that the source gave equals the losses in r1, r0 and the rotor's r2' (its share
//   s of the air-gap power), the work of the load torque, and what the inductances and the
//   inertia hold at the end: within 2e-5 of the source's energy (some 3e-6 seen: trapezoid sums
//   over 60000 steps of a second-order method).
TEST(DeviceModelsInKernel, AcMotorRunsUpToItsSynchronousSpeedWithItsEnergyBalanced) {
    const double L1 = kX1 / kW50, L0 = kX0 / kW50;
    for (double load : {0.0, 5.0}) {
        SCOPED_TRACE(load);
        AcMotorRig r = acMotor(311.0, std::nullopt, load);
        const int n = 60000, last = 400;
        const double dt = 5e-5;
        double source = 0, losses = 0, work = 0, speed = 0, early = 0;
        double pSource = 0, pLosses = 0, pWork = 0;  // the last step's powers, for the trapezoids
        auto stored = [&] {
            const double i1 = value(r.m->e, r.inductors[0], 1), i0 = value(r.m->e, r.inductors[1], 1),
                         i2 = value(r.m->e, r.inductors[2], 1), w = r.speed();
            return (L1 * i1 * i1 + L0 * i0 * i0 + L1 * i2 * i2 + kJ * w * w) / 2;
        };
        steps(r.m->e, n, dt, [&](int k) {
            const double i1 = value(r.m->e, r.inductors[0], 1), i0 = value(r.m->e, r.inductors[1], 1),
                         i2 = value(r.m->e, r.inductors[2], 1), w = r.speed();
            const double p = value(r.m->e, r.line, 2) * value(r.m->e, r.supply, 1);
            const double iR0 = i1 - i0 - i2;
            const double loss = kR1 * i1 * i1 + kR0 * iR0 * iR0 + kR1 * i2 * i2;
            source += (p + pSource) * dt / 2;
            losses += (loss + pLosses) * dt / 2;
            work += (load * w + pWork) * dt / 2;
            pSource = p, pLosses = loss, pWork = load * w;
            if (k == 1000) early = w;
            if (k > n - last) speed += w / last;
        }, DIRK22a);
        EXPECT_GT(early, 0.5);
        if (load == 0) {
            EXPECT_NEAR(speed, 1 / kKem, 1e-5);
        } else {
            double lo = 1e-4, hi = 0.5;  // the slip of 5 N m, by bisection
            for (int i = 0; i < 60; ++i) (acMotorTorque(311.0, (lo + hi) / 2) < load ? lo : hi) = (lo + hi) / 2;
            EXPECT_NEAR(speed, (1 - lo) / kKem, 0.02);
        }
        EXPECT_NEAR(source, losses + work + stored(), 2e-5 * source);
    }
}

namespace {

// The synchronous machine model on a three-phase supply V sin(2 pi f t - (k - 1) 120 deg) into
// c1, c2, c3, its field fed from `fieldVolts` between +ОВ and -ОВ (grounded); the shaft driven
// by the torque `drive` against a friction of 1/friction N m s (a resistor to ground, through
// which the speed is read). `p` is set in the compound dialog.
struct SMachineRig {
    std::unique_ptr<Compiled> m;
    int field = 0, shaft = 0;
    int sources[3] = {}, lines[3] = {};
    std::vector<std::int32_t> integrators;  // the currents of the three phases and the field, then C's
    double speed() { return value(m->e, shaft, 2); }
};
SMachineRig sMachine(double V, double f, double p, double fieldVolts, double drive, double friction) {
    SMachineRig r;
    r.m = std::make_unique<Compiled>(32971, [&](Recorder& rec) {
        const int w = rec.node(), f1 = rec.node();
        std::vector<int> pins{w};
        for (int k = 0; k < 3; ++k) {
            const int c = rec.node();
            r.sources[k] = rec.drivenSource(c, rec.sine(-120.0 * k, 2 * std::numbers::pi * f, V));
            r.lines[k] = rec.between(circuit::kR, 1e15, c, 0);
            pins.push_back(c);
        }
        r.field = rec.between(circuit::kE, fieldVolts, f1, 0);
        if (drive != 0) rec.between(circuit::kJ, drive, w, 0);
        r.shaft = rec.between(circuit::kR, friction, w, 0);
        pins.insert(pins.end(), {f1, 0});
        return pins;
    }, Compiled::After{}, std::map<std::string, double>{{"p", p}});
    r.integrators = r.m->blocksOf(951);
    return r;
}

}  // namespace

// The field winding alone (no supply on the phases: 0 V), fed at Rов Iов.н = 69.3 V: its current
// follows Iов.н (1 - e^(-t/Tов)) with Tов = 0.895 s, within 1e-7 A at every 0.5 s up to 5 s
// (RK4 at 0.1 ms); the shaft, held by friction alone, stays at rest (the EMFs are zero at zero
// speed and so is the torque without phase currents), within 1e-12 rad/s.
TEST(DeviceModelsInKernel, SynchronousMachineFieldSettlesWithItsTimeConstant) {
    SMachineRig r = sMachine(0.0, 50.0, 2.0, 110 * 0.63, 0.0, 10.0);
    int checked = 0;
    steps(r.m->e, 50000, 1e-4, [&](int k) {
        if (k % 5000 != 0) return;
        ++checked;
        const double t = k * 1e-4;
        EXPECT_NEAR(value(r.m->e, r.field, 1), 0.63 * (1 - std::exp(-t / 0.895)), 1e-7) << t;
        EXPECT_NEAR(r.speed(), 0.0, 1e-12) << t;
    });
    EXPECT_EQ(checked, 10);
}

// The synchronous machine on 311 V at f with its rated field (69.3 V over Rов: Iов.н), its shaft
// driven by a torque that, against a friction of 30 N m at 2 pi f / p, would alone run it 2 %
// faster (generating) or slower (motoring) than that; from rest, RK4 at 0.1 ms for 10 s. The
// field builds up with Tов while the drive brings the shaft near its speed; the machine then
// pulls it into step and holds it there:
// - over the last 4 s the electrical angle between the rotor and the supply, the integral of
//   p w - 2 pi f, stays within a band of 0.2 rad (some 0.06 seen; at the free-run speed it
//   would turn by 25 rad or more), so the mean speed there is 2 pi f / p within 0.02 rad/s (some
//   2e-3 seen; the free run is 2.5 rad/s or more away); the phases have no resistance, so the
//   current offsets of switching on stay and ripple the speed at f, but never slip a pole;
// - the energy that the supply, the field source and the drive gave equals the friction's and
//   the field resistance's losses and what the phase and field inductances and the inertia hold
//   at the end, within 1e-5 of the energy exchanged (some 3e-6 seen; trapezoid sums over 1e5
//   steps).
TEST(DeviceModelsInKernel, SynchronousMachineLocksToTheSupplyWithItsEnergyBalanced) {
    struct Case { double f, p, ratio; };
    for (const Case& c : {Case{50, 2, 1.02}, Case{50, 2, 0.98}, Case{60, 3, 1.02}}) {
        SCOPED_TRACE(std::to_string(c.f) + " Hz, p " + std::to_string(c.p) + ", " + std::to_string(c.ratio));
        const double w0 = 2 * std::numbers::pi * c.f / c.p, friction = w0 / 30, drive = c.ratio * w0 / friction;
        const double Uf = 110 * 0.63, Ld = 0.1, Lf = 110 * 0.895;
        SMachineRig r = sMachine(311.0, c.f, c.p, Uf, drive, friction);
        const int n = 100000, from = 60000;
        const double dt = 1e-4;
        double angle = 0, lo = 1e9, hi = -1e9, speed = 0;
        double given = 0, lost = 0, pGiven = 0, pLost = 0, exchanged = 0;
        auto power = [&](double& in, double& out) {
            in = value(r.m->e, r.field, 1) * Uf + drive * r.speed();
            for (int k = 0; k < 3; ++k) in += value(r.m->e, r.lines[k], 2) * value(r.m->e, r.sources[k], 1);
            const double i = value(r.m->e, r.field, 1);
            out = r.speed() * r.speed() / friction + 110 * i * i;
        };
        steps(r.m->e, n, dt, [&](int k) {
            double in = 0, out = 0;
            power(in, out);
            given += (in + pGiven) * dt / 2;
            lost += (out + pLost) * dt / 2;
            exchanged += (std::abs(in) + std::abs(pGiven)) * dt / 2;
            pGiven = in, pLost = out;
            angle += (c.p * r.speed() - 2 * std::numbers::pi * c.f) * dt;
            if (k <= from) return;
            lo = std::min(lo, angle), hi = std::max(hi, angle);
            speed += r.speed() / (n - from);
        });
        EXPECT_LT(hi - lo, 0.2);
        EXPECT_NEAR(speed, w0, 0.02);
        double stored = Lf * std::pow(value(r.m->e, r.field, 1), 2) + 0.1 * r.speed() * r.speed();
        for (int k = 0; k < 3; ++k) stored += Ld * std::pow(value(r.m->e, r.integrators[k], 1), 2);
        stored /= 2;
        EXPECT_NEAR(given, lost + stored, 1e-5 * exchanged);
    }
}
