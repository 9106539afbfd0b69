// The saturating core and the operational amplifier compiled into circuits and run by the step
// driver, against the exact nodal solution, their transfer functions and the core's
// magnetising curve.
#include "tests/kernel/circuit_recorder.h"
#include "tests/kernel/message_log.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/Analysis.h"
#include "kernel/SimEngine.h"
#include "viz/SVRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

using namespace circuit;

namespace {

constexpr std::int32_t kCore = 1041;
constexpr std::int32_t kAmplifier = 1051;
// EDIRK32a below: L-stable, its time sources see each stage's own time and its last stage is
// the step's end value.
constexpr double kPi = std::numbers::pi;

// Amplifier parameter indices.
enum AmpPrm { kGain = 1, kW1, kW2, kW3, kPUs, kNUs, kRout, kRd, kRinp, kIpInp, kInInp, kEos };
// Core parameter indices.
enum CorePrm { kRm = 1, kCm, kCo, kC0, kC1, kC2, kFs };

// Every run's Newton tolerance is far below the nanoampere bias currents, so that the solved
// circuit is the exact one to rounding.
template <class F>
void simulate(CSimEngine& e, double timeEnd, double dT, int method, F sample) {
    run(e, timeEnd, dT, method, sample, {20, 1e-11});
}

// Complex amplitude P of y(t) = Re{P exp(j w t)} from the samples y[k] at t = t0 + k dT,
// k = first .. first + count - 1, which must span a whole number of periods.
std::complex<double> phasor(const std::vector<double>& y, std::size_t first, std::size_t count, double t0, double dT,
                            double w) {
    std::complex<double> sum = 0;
    for (std::size_t k = first; k < first + count; ++k)
        sum += y[k] * std::exp(std::complex<double>(0, -w * (t0 + static_cast<double>(k) * dT)));
    return 2.0 * sum / static_cast<double>(count);
}

// Solves A z = b by Gaussian elimination with partial pivoting.
template <std::size_t N>
std::array<double, N> solve(std::array<std::array<double, N>, N> A, std::array<double, N> b) {
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < N; ++i)
            if (std::fabs(A[i][k]) > std::fabs(A[p][k])) p = i;
        std::swap(A[k], A[p]);
        std::swap(b[k], b[p]);
        for (std::size_t i = k + 1; i < N; ++i) {
            const double f = A[i][k] / A[k][k];
            for (std::size_t j = k; j < N; ++j) A[i][j] -= f * A[k][j];
            b[i] -= f * b[k];
        }
    }
    std::array<double, N> z{};
    for (std::size_t k = N; k-- > 0;) {
        double s = b[k];
        for (std::size_t j = k + 1; j < N; ++j) s -= A[k][j] * z[j];
        z[k] = s / A[k][k];
    }
    return z;
}

// An oscilloscope as the sweep sees it: registered under a Q7ID, recording the points it gets.
class FakeScope final : public CSV_OscillografDirect {
public:
    explicit FakeScope(std::int32_t id) {
        oscillJoin(this, nullptr);
        Q7ID = id;
    }
    ~FakeScope() { oscillLeave(this, nullptr); }
    FakeScope(const FakeScope&) = delete;
    FakeScope& operator=(const FakeScope&) = delete;
    void initBuffers(bool, std::uint8_t, std::uint32_t) override { points.clear(); }
    void initTimeMode(std::uint8_t, std::uint32_t, double, double) override {}
    bool addSample(const double* sample) override {
        points.push_back({sample[0], sample[1]});
        return true;
    }
    std::vector<std::pair<double, double>> points;
};
constexpr std::int32_t kMagId = 7201, kPhaseId = 7202;

const std::string kNonFiniteText =
    "Решатель получил нечисловое значение (бесконечность или NaN)\nв невязке или в матрице Якоби.\nИтерация "
    "шага прекращена, расчет продолжается.";
const std::string kZeroValueText =
    "Элемент цепи не построен: нулевое или неопределённое значение сопротивления,\nиндуктивности, ёмкости или "
    "коэффициента трансформации.\nЕго выводы остаются неподключёнными.";

int countText(const MessageLog& log, const std::string& text) {
    int n = 0;
    for (const MessageBoxRequest& b : log.boxes) n += b.text == text;
    return n;
}

}  // namespace

// ---- operational amplifier ------------------------------------------------------------------

// Inverting amplifier: E drives node a; Rin from a to the inverting input n, Rf from n to the
// output o, Rp from the non-inverting input p to ground, RL from o to ground; the reference
// terminal is tied to ground by the compiler. At rest s1 = s2 = Vd and s3 = k Vd, so the
// circuit is linear in (V1, V2, V3, x), x the current the output delivers into o:
//   p:   -IpInp - V1/Rinp - (V1 - V2)/Rd - V1/Rp              = 0
//   n:   (V1 - V2)/Rd - V2/Rinp - InInp + (E - V2)/Rin + (V3 - V2)/Rf = 0
//   o:   x + (V2 - V3)/Rf - V3/RL                              = 0
//   out: V3 = k (V1 - V2) - Rout x
// With the defaults the result is the familiar -Rf/Rin E to within 2e-5 plus the bias currents'
// offset; the second set makes the finite gain, the input resistances and both bias currents
// each move V3 by millivolts to volts. Recording Eos changes nothing.
TEST(OpAmp, InvertingAmplifierMeetsTheExactNodalSolution) {
    struct Params {
        double k = 5e5, Rout = 10, Rd = 2e7, Rinp = 1e7, Ip = 5e-9, In = 5e-9;
    };
    struct Case {
        const char* name;
        double E, Rin, Rf, Rp, RL;
        Params p;
        bool recordParams;
        double Eos;  // recorded when not 0
    } cases[] = {
        {"defaults", 1.0, 1e3, 1e4, 1e3, 2e3, {}, false, 0.0},
        {"weak amplifier", -0.5, 1e3, 4.7e3, 1e4, 1e3, {100, 50, 1e4, 1e5, 1e-6, 3e-6}, true, 0.0},
        {"weak amplifier with Eos", -0.5, 1e3, 4.7e3, 1e4, 1e3, {100, 50, 1e4, 1e5, 1e-6, 3e-6}, true, 0.25},
    };
    for (std::int32_t version : {kNodeDriven, kElementDriven})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            const Params& p = c.p;
            const std::array<double, 4> z = solve<4>(
                {{{-(1 / p.Rinp + 1 / p.Rd + 1 / c.Rp), 1 / p.Rd, 0, 0},
                  {1 / p.Rd, -(1 / p.Rd + 1 / p.Rinp + 1 / c.Rin + 1 / c.Rf), 1 / c.Rf, 0},
                  {0, 1 / c.Rf, -(1 / c.Rf + 1 / c.RL), 1},
                  {p.k, -p.k, -1, -p.Rout}}},
                {p.Ip, p.In - c.E / c.Rin, 0, 0});
            const double V1 = z[0], V2 = z[1], V3 = z[2];

            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, version);
            const int a = rec.node(), n = rec.node(), pn = rec.node(), o = rec.node();
            const int src = rec.passive(kE, c.E);
            const int rin = rec.passive(kR, c.Rin);
            const int rf = rec.passive(kR, c.Rf);
            const int rp = rec.passive(kR, c.Rp);
            const int rl = rec.passive(kR, c.RL);
            const int amp = rec.element(kAmplifier, 3, false, 13);
            if (c.recordParams) {
                rec.param(amp, kGain, p.k);
                rec.param(amp, kRout, p.Rout);
                rec.param(amp, kRd, p.Rd);
                rec.param(amp, kRinp, p.Rinp);
                rec.param(amp, kIpInp, p.Ip);
                rec.param(amp, kInInp, p.In);
            }
            if (c.Eos != 0) rec.param(amp, kEos, c.Eos);
            rec.connect(a, src, 1);
            rec.toGround(src, 2);
            rec.connect(a, rin, 1);
            rec.connect(n, rin, 2);
            rec.connect(n, rf, 1);
            rec.connect(o, rf, 2);
            rec.connect(pn, rp, 1);
            rec.toGround(rp, 2);
            rec.connect(o, rl, 1);
            rec.toGround(rl, 2);
            rec.connect(pn, amp, 1);
            rec.connect(n, amp, 2);
            rec.connect(o, amp, 3);
            e.buildModel(version);
            simulate(e, 0.2, 1e-3, DIRK11, [] {});
            const double tol = 1e-9;
            EXPECT_NEAR(state(e, rl, 2), V3, tol * std::fabs(V3));
            EXPECT_NEAR(state(e, rin, 2), c.E - V2, tol * std::fabs(c.E));
            EXPECT_NEAR(state(e, rp, 2), V1, 1e-12 + tol * std::fabs(V1));
            EXPECT_NEAR(state(e, rf, 1), (V2 - V3) / c.Rf, tol * std::fabs(V3 / c.Rf));
            // The source supplies what flows through Rin.
            EXPECT_NEAR(state(e, src, 1), (c.E - V2) / c.Rin, tol * std::fabs(c.E / c.Rin));
            // The merged ground node is the last record, so its current sum is the last block: with
            // the reference terminal returning what the amplifier draws, the ground's balance closes.
            EXPECT_NEAR(*e.blocksInCreationOrder().back()->outputPtr(1), 0.0, 1e-12);
            if (!c.recordParams) {
                EXPECT_NEAR(V3, -c.Rf / c.Rin * c.E, 1e-3);  // the ideal amplifier, bias offsets aside
            }
            EXPECT_TRUE(messages.boxes.empty());
        }
}

// A comparator: V1 is driven to +A until T and to -A after it, V2 is grounded, RL loads the
// output. Overdriven, s3 sits at pUs (or nUs) and no further, so the output is that source behind
// Rout: V3 = pUs RL / (RL + Rout). The limited integrator does not wind up while it is held: 20 us
// after the input turns the output already stands at the other limit (s3 slews at
// w1 k s2 = 30 * 5e5 * 1 V/s = 1.5e7 V/s, 24 V in 1.6 us), where a free integrator would
// first have to unwind what it gathered while held: 3e4 V in 2 ms, 1.5e3 V in the 0.1 ms of the
// explicit runs, each taking as long to come back as it took to gather. The first sample of a run is the
// output stage's start, 0 V under every method (the implicit ones force their first stage to it).
TEST(OpAmp, OverdriveHoldsTheOutputAtTheSupplyLimitAndReleasesItAtOnce) {
    struct Case {
        int method;
        double dT, T;
        double A;               // differential drive before T
        double pUs, nUs;        // 0, 0: the defaults 12 and -12
        double RL;
    } cases[] = {
        {DIRK11, 1e-6, 2e-3, 1.0, 0, 0, 100},
        {DIRK11, 1e-6, 2e-3, -0.5, 5.0, -3.0, 1e3},
        {EDIRK32a, 1e-6, 2e-3, 1.0, 0, 0, 100},
        {DIRK22a, 1e-6, 2e-3, -1.0, 5.0, -3.0, 1e3},
        {ERK44a, 1e-8, 1e-4, 1.0, 0, 0, 100},
        {ERK44a, 1e-8, 1e-4, -1.0, 5.0, -3.0, 1e3},
    };
    constexpr double Rout = 10, after = 20e-6;
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", A " + std::to_string(c.A));
        const double pUs = c.pUs != 0 ? c.pUs : 12.0, nUs = c.nUs != 0 ? c.nUs : -12.0;
        const double before = (c.A > 0 ? pUs : nUs) * c.RL / (c.RL + Rout);
        const double turned = (c.A > 0 ? nUs : pUs) * c.RL / (c.RL + Rout);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int p = rec.node(), o = rec.node();
        // +A, then +A - 2A from T on.
        const int level = rec.block(700, 0, 1, 1);
        rec.param(level, 1, c.A);
        const int flip = rec.block(702, 0, 1, 2);
        rec.param(flip, 1, c.T);
        rec.param(flip, 2, -2 * c.A);
        const int drive = rec.block(101, 2, 1, 2);
        rec.wire(level, 1, 1, drive);
        rec.wire(flip, 1, 2, drive);
        rec.drivenSource(p, drive);
        const int amp = rec.element(kAmplifier, 3, false, 13);
        if (c.pUs != 0) {
            rec.param(amp, kPUs, c.pUs);
            rec.param(amp, kNUs, c.nUs);
        }
        const int rl = rec.passive(kR, c.RL);
        rec.connect(p, amp, 1);
        rec.toGround(amp, 2);
        rec.connect(o, amp, 3);
        rec.connect(o, rl, 1);
        rec.toGround(rl, 2);
        const int v3 = rec.probe(rl, 2);
        e.buildModel(kNodeDriven);
        std::vector<double> vs, again;
        simulate(e, c.T + after, c.dT, c.method, [&] { vs.push_back(state(e, v3, 1)); });
        // Every run starts its output stage afresh at 0 V, not at the limit the last one ended on.
        simulate(e, c.T + after, c.dT, c.method, [&] { again.push_back(state(e, v3, 1)); });
        EXPECT_EQ(again, vs);
        ASSERT_FALSE(vs.empty());
        EXPECT_NEAR(vs[0], 0.0, 1e-12);
        const auto at = [&](double t) { return vs[static_cast<std::size_t>(std::lround(t / c.dT))]; };
        ASSERT_GE(vs.size(), static_cast<std::size_t>(std::lround((c.T + after) / c.dT)));
        double highest = -1e300, lowest = 1e300;
        for (double v : vs) {
            highest = std::max(highest, v);
            lowest = std::min(lowest, v);
        }
        EXPECT_NEAR(at(c.T / 2), before, 1e-9);
        EXPECT_NEAR(at(c.T - 2 * c.dT), before, 1e-9);
        EXPECT_NEAR(at(c.T + after - c.dT), turned, 1e-9);
        EXPECT_LE(highest, pUs * c.RL / (c.RL + Rout) + 1e-9);
        EXPECT_GE(lowest, nUs * c.RL / (c.RL + Rout) - 1e-9);
        EXPECT_TRUE(messages.boxes.empty());
    }
}

// Open loop, lightly loaded, swept from the input port that drives V1 (V2 at ground) to the
// output port that reads V3 across RL:
//   H(jw) = k RL / (RL + Rout) / ((1 + jw/w1) (1 + jw/w2) (1 + jw/w3)).
// The linear grid from 1 to 101 rad/s in steps of 1 holds the first corner w1 = 30 rad/s, where
// the gain is 3.0103 dB below its low-frequency value and the phase -45.0003 degrees (the two
// upper poles add atan(30/6e6) + atan(30/9e7) = 5.3e-6 rad).
TEST(OpAmp, OpenLoopGainHasItsFirstCornerAtW1) {
    constexpr double k = 5e5, w1 = 30, w2 = 6e6, w3 = 9e7, Rout = 10, RL = 1e4;
    const double dc = 20 * std::log10(k * RL / (RL + Rout));
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int p = rec.node(), o = rec.node();
    const int in = rec.block(199, 1, 1, 0);
    rec.drivenSource(p, in);
    const int amp = rec.element(kAmplifier, 3, false, 13);
    const int rl = rec.passive(kR, RL);
    const int out = rec.block(899, 1, 0, 0);
    rec.connect(p, amp, 1);
    rec.toGround(amp, 2);
    rec.connect(o, amp, 3);
    rec.connect(o, rl, 1);
    rec.toGround(rl, 2);
    rec.wire(rl, 2, 1, out);
    e.buildModel(kNodeDriven);
    simulate(e, 1e-6, 1e-6, DIRK11, [] {});
    FakeScope mag(kMagId), phase(kPhaseId);
    MessageLog messages;
    // Words: start, command, A = 0, P = 50, D = 2 (linear grid 1, 2, ..., 101), decibels,
    // offset 0, one input, selector 0, the two scopes, execute.
    for (std::int32_t w : {AnalyzeStart, AnalyzeFrequencyResponse, 0, 50, 2, SweepDecibels, 0, 1, 0, kMagId, kPhaseId,
                           AnalyzeExecute})
        e.analyze(w);
    ASSERT_EQ(mag.points.size(), 101u);
    ASSERT_EQ(phase.points.size(), 101u);
    const std::complex<double> j(0, 1);
    for (std::size_t n = 0; n < mag.points.size(); ++n) {
        const double w = mag.points[n].first;
        ASSERT_NEAR(w, static_cast<double>(n + 1), 1e-9);
        const std::complex<double> H = k * RL / (RL + Rout) / ((1.0 + j * w / w1) * (1.0 + j * w / w2) * (1.0 + j * w / w3));
        EXPECT_NEAR(mag.points[n].second, 20 * std::log10(std::abs(H)), 1e-6) << w;
        EXPECT_NEAR(phase.points[n].second, std::arg(H) * 180 / kPi, 1e-5) << w;
    }
    EXPECT_NEAR(mag.points[29].second - dc, -3.0103, 1e-4);  // w = 30
    EXPECT_NEAR(phase.points[29].second, -45.0003, 1e-4);
    EXPECT_NEAR(mag.points[0].second - dc, -10 * std::log10(1 + 1.0 / 900), 1e-6);  // w = 1: -0.0048 dB
    EXPECT_TRUE(messages.boxes.empty());
}

// ---- magnetic core --------------------------------------------------------------------------

// For small flux the core is linear: Co in series with Cm in parallel with 1/Rm, so across a
// source a cos(wt) its current is Re{a / Z(jw) exp(jwt)} with
//   Z(jw) = jw Co + jw Cm / (1 + jw Rm Cm)
// (defaults: Co 0.1, Cm 10, Rm 1e-4, Rm Cm = 1 ms). The current has no pole at 0, and the one at
// -(Co + Cm) / (Co Rm Cm) = -1.01e5 /s dies away within the first period. The amplitude keeps
// |c0 q2| below 1e-6, the bend's effect on Ce. The source delivers the same current.
TEST(Core, SmallSignalImpedanceIsCoInSeriesWithCmBesideOneOverRm) {
    constexpr double Rm = 1e-4, Cm = 10, Co = 0.1, a = 1e-4;
    for (double w : {100.0, 1000.0, 10000.0}) {
        SCOPED_TRACE(w);
        const std::complex<double> j(0, 1);
        const std::complex<double> Z = j * w * Co + j * w * Cm / (1.0 + j * w * Rm * Cm);
        constexpr int perPeriod = 4000;
        const double period = 2 * kPi / w, dT = period / perPeriod;
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kElementDriven);
        const int n = rec.node();
        const int src = rec.drivenSource(n, rec.sine(90.0, w, a));
        const int core = rec.element(kCore, 2, false, 7);
        rec.connect(n, core, 1);
        rec.toGround(core, 2);
        e.buildModel(kElementDriven);
        std::vector<double> is, sourced;
        simulate(e, 2 * period, dT, EDIRK32a, [&] {
            is.push_back(state(e, core, 2));
            sourced.push_back(state(e, src, 1));
        });
        ASSERT_GE(is.size(), 2u * perPeriod);
        const std::complex<double> I = phasor(is, perPeriod, perPeriod, dT, dT, w);
        const std::complex<double> expected = a / Z;
        EXPECT_NEAR(std::abs(I) / std::abs(expected), 1.0, 1e-4);
        EXPECT_NEAR(std::arg(I), std::arg(expected), 1e-4);
        for (std::size_t k = perPeriod; k < is.size(); ++k)
            ASSERT_NEAR(sourced[k], is[k], 1e-9 * std::abs(expected)) << k;
        EXPECT_TRUE(messages.boxes.empty());
    }
}

// Driven slowly by a constant voltage V, the flux q2 sweeps through the whole curve while the
// coupling flow f = dq2/dt stays below V, so the terminal current i = q2 / Ce(q2) + Rm f lies on
// the magnetising curve
//   i(q2) = q2 (1 + c0 |q2| + c1 max(|q2| - 0.9 Fs, 0) + c2 max(|q2| - Fs, 0)) / Cm
// to within Rm V, plus one step's lag where a knee is crossed within a step (the knee blocks
// decide at a step's first evaluation): (c1 + c2) V dT |q2| / Cm. Each coefficient alone shows
// where it acts: c0 everywhere, c1 only beyond 0.9 Fs, c2 only beyond Fs; at q2 = 0.7 the
// defaults give i = 0.7 (1 + 0.49 + 5 * 0.115 + 50 * 0.05) / 10 = 0.31955.
TEST(Core, MagnetisingCurveBendsEverywhereKneesAtNinetyPercentAndSaturatesBeyondFs) {
    struct Case {
        const char* name;
        double c0, c1, c2, V;
    } cases[] = {
        {"defaults", 0.7, 5, 50, 0.01},
        {"defaults, negative flux", 0.7, 5, 50, -0.01},
        {"bend alone", 0.7, 0, 0, 0.01},
        {"knee alone", 0, 5, 0, 0.01},
        {"saturation alone", 0, 0, 50, 0.01},
    };
    constexpr double Rm = 1e-4, Cm = 10, Fs = 0.65, dT = 1e-3, timeEnd = 80;
    auto curve = [&](const Case& c, double q) {
        const double m = std::fabs(q);
        return q * (1 + c.c0 * m + c.c1 * std::max(m - 0.9 * Fs, 0.0) + c.c2 * std::max(m - Fs, 0.0)) / Cm;
    };
    EXPECT_NEAR(curve(cases[0], 0.7), 0.31955, 1e-12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int n = rec.node();
        const int src = rec.passive(kE, c.V);
        const int core = rec.element(kCore, 2, false, 7);
        rec.param(core, kC0, c.c0);
        rec.param(core, kC1, c.c1);
        rec.param(core, kC2, c.c2);
        rec.connect(n, src, 1);
        rec.toGround(src, 2);
        rec.connect(n, core, 1);
        rec.toGround(core, 2);
        e.buildModel(kNodeDriven);
        double largestFlux = 0, worst = 0;  // worst: the largest error in units of its bound
        int samples = 0;
        simulate(e, timeEnd, dT, DIRK11, [&] {
            const double q2 = state(e, core, 1), i = state(e, core, 2);
            const double bound = Rm * std::fabs(c.V) + (c.c1 + c.c2) * std::fabs(c.V) * dT * std::fabs(q2) / Cm;
            largestFlux = std::max(largestFlux, std::fabs(q2));
            worst = std::max(worst, std::fabs(i - curve(c, q2)) / bound);
            ++samples;
        });
        EXPECT_GT(samples, 70000);
        EXPECT_GT(largestFlux, Fs + 0.05);  // every zone was crossed
        EXPECT_LT(worst, 1.0);
        // The current has the sign of the flux and of the drive.
        EXPECT_GT(state(e, core, 2) * c.V, 0);
        EXPECT_NEAR(state(e, src, 1), state(e, core, 2), 1e-12);
        EXPECT_TRUE(messages.boxes.empty());
    }
}

// ---- bad values -----------------------------------------------------------------------------

// A zero Rm, the core's parameter 1, would be divided by in every evaluation: the compile does
// not build the core and says so once, and the rest of the circuit (1 V over 1 kOhm) runs. The other divisors (Co, Cm,
// Rd, Rinp) reach the solver as non-finite residuals at the first step, which it reports once
// and survives to the end of the run.
TEST(CoreOpAmp, ZeroDivisorsAreReportedOnceAndNothingBreaks) {
    struct Case {
        std::int32_t element;
        int parameter;
        const std::string* message;
        bool built;
    } cases[] = {
        {kCore, kRm, &kZeroValueText, false},
        {kCore, kCo, &kNonFiniteText, true},
        {kCore, kCm, &kNonFiniteText, true},
        {kAmplifier, kRd, &kNonFiniteText, true},
        {kAmplifier, kRinp, &kNonFiniteText, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.element) + " parameter " + std::to_string(c.parameter));
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int n = rec.node();
        const int src = rec.passive(kE, 1.0);
        const int r = rec.passive(kR, 1e3);
        const int x = rec.element(c.element, c.element == kCore ? 2 : 3, false, 13);
        rec.param(x, c.parameter, 0.0);
        rec.connect(n, src, 1);
        rec.toGround(src, 2);
        rec.connect(n, r, 1);
        rec.toGround(r, 2);
        rec.connect(n, x, 1);
        rec.toGround(x, 2);
        if (c.element == kAmplifier) {
            const int o = rec.node(), load = rec.passive(kR, 1e3);
            rec.connect(o, x, 3);
            rec.connect(o, load, 1);
            rec.toGround(load, 2);
        }
        e.buildModel(kNodeDriven);
        EXPECT_EQ(e.elementMap[x - 1].block != nullptr, c.built);
        simulate(e, 1e-3, 1e-4, DIRK11, [] {});
        EXPECT_EQ(countText(messages, *c.message), 1);
        EXPECT_EQ(messages.boxes.size(), 1u);
        if (!c.built) {
            EXPECT_NEAR(state(e, r, 1), 1e-3, 1e-12);
        }
    }
}
