// Frequency-response sweep of a chain of N first-order lags, x_i' = x_(i-1) - x_i with x_0 the
// input port, y = x_N, so H(jw) = (1 + jw)^-N. The whole command (linearization, solver and 401
// points drawn into an oscilloscope that joins the registry and keeps the samples) is timed for
// N = 4, 40 and 200, and every sweep is checked against the closed form. Then the solver alone,
// on the same linear model: its Hessenberg solve against inverting jw I - A at every point, in
// alternating runs. Prints microseconds per frequency point and the same-run ratio.
#include "kernel/IQ7_Numcore.h"
#include "kernel/Analysis.h"
#include "kernel/FrequencySweep.h"
#include "kernel/SimEngine.h"
#include "viz/SVRegistry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t kPointsPerDecade = 100, kDecades = 4, kFirstExponent = -2;
constexpr int kPoints = kPointsPerDecade * kDecades + 1;
constexpr std::int32_t kScopeId = 9101, kPhaseScopeId = 9102;

class KeepingScope final : public CSV_OscillografDirect {
public:
    explicit KeepingScope(std::int32_t id) {
        oscillJoin(this, nullptr);
        Q7ID = id;
    }
    ~KeepingScope() { oscillLeave(this, nullptr); }
    void initBuffers(bool, std::uint8_t, std::uint32_t samples) override {
        points.clear();
        points.reserve(samples);
    }
    void initTimeMode(std::uint8_t, std::uint32_t, double, double) override {}
    bool addSample(const double* s) override {
        points.push_back({s[0], s[1]});
        return true;
    }
    std::vector<std::pair<double, double>> points;
};

// idBlk: port 1, output 2; state i (0-based) integrator 3 + 2i, summator 4 + 2i.
std::unique_ptr<CSimEngine> buildChain(int n) {
    auto e = std::make_unique<CSimEngine>();
    e->createBlock(199, 1, 1, 0);
    e->createBlock(899, 1, 0, 0);
    for (int i = 0; i < n; ++i) {
        const int x = 3 + 2 * i, sum = 4 + 2 * i;
        e->createBlock(951, 1, 1, 2);
        e->createBlock(101, 2, 1, 2);
        e->createWire(i == 0 ? 1 : x - 2, 1, 1, sum);
        e->createWire(x, 1, 2, sum);
        e->setBlkParam(sum, 2, -1.0);
        e->createWire(sum, 1, 1, x);
    }
    e->createWire(1 + 2 * n, 1, 1, 2);
    e->buildModel(2107);
    e->setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    // The analysis needs blocks that a run has started.
    std::atomic<std::uint8_t> flags{0};
    e->step(flags);
    return e;
}

void sweep(CSimEngine& e) {
    for (std::int32_t w : {AnalyzeStart, AnalyzeFrequencyResponse, kFirstExponent, kPointsPerDecade, kDecades,
                           SweepLogGrid, 0, 1, 0, kScopeId, kPhaseScopeId, AnalyzeExecute})
        e.analyze(w);
}

// |H(j w)| = (1 + w^2)^(-N/2) at the first point (w = 10^-2) and the middle one (w = 1).
bool agreesWithClosedForm(const KeepingScope& mag, int n) {
    if (mag.points.size() != kPoints) return false;
    const double first = std::pow(1.0001, -n / 2.0), middle = std::pow(2.0, -n / 2.0);
    return std::fabs(mag.points.front().second / first - 1) < 1e-9 &&
           std::fabs(mag.points[kPoints / 2].second / middle - 1) < 1e-9;
}

void BM_Sweep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto e = buildChain(n);
    KeepingScope mag(kScopeId), phase(kPhaseScopeId);
    for (auto _ : state) {
        sweep(*e);
        benchmark::DoNotOptimize(mag.points.data());
    }
    if (!agreesWithClosedForm(mag, n)) {
        state.SkipWithError("sweep disagrees with (1 + jw)^-N");
        return;
    }
    state.counters["us_per_point"] = benchmark::Counter(
        1e-6 * kPoints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Sweep)->Arg(4)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

struct Figures {
    double sweepUs = 1e300;      // whole command, per point, fastest run
    double hessenbergUs = 1e300;  // solver alone, per point, fastest run
    double inversionUs = 1e300;
    double ratio = 0;            // median of inversion / Hessenberg over alternating runs
    bool ok = false;
};

Figures measure(int n, int runs) {
    Figures f;
    auto e = buildChain(n);
    KeepingScope mag(kScopeId), phase(kPhaseScopeId);
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        sweep(*e);
        f.sweepUs = std::min(f.sweepUs, microseconds(t0, Clock::now()) / kPoints);
    }
    f.ok = agreesWithClosedForm(mag, n);

    // The solver on the model as the sweep linearizes it.
    const std::uint32_t states = e->amntStateful;
    if (!e->provideAbcdWorkspace()) return Figures{};
    e->linearize();
    std::vector<const double*> rows(states + e->amntAbcdChannels);
    for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = e->context.abcdMatrix[i + 1] + 1;
    CFreqResponseSolver solver(rows.data(), e->context.abcdRowIds + 1, e->context.abcdRowPeriods + 1,
                               static_cast<std::uint16_t>(states), 1, 0);
    if (!solver.ready() || !solver.usesHessenberg()) return Figures{};
    std::vector<double> ratios;
    double sink = 0;
    const int inversionPoints = n >= 200 ? 5 : 50;  // a 200-state inversion takes milliseconds
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kPoints; ++k) sink += std::abs(solver.evaluate(std::pow(10.0, -2 + k / 100.0)));
        const auto t1 = Clock::now();
        for (int k = 0; k < inversionPoints; ++k)
            sink += std::abs(solver.evaluateByInversion(std::pow(10.0, -2 + k * 4.0 / inversionPoints)));
        const auto t2 = Clock::now();
        const double h = microseconds(t0, t1) / kPoints, inv = microseconds(t1, t2) / inversionPoints;
        f.hessenbergUs = std::min(f.hessenbergUs, h);
        f.inversionUs = std::min(f.inversionUs, inv);
        ratios.push_back(inv / h);
    }
    benchmark::DoNotOptimize(sink);
    std::sort(ratios.begin(), ratios.end());
    f.ratio = ratios[ratios.size() / 2];
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%6s %12s %12s %12s %10s   (microseconds per frequency point; sweep: the whole\n"
                "%6s %12s %12s %12s %10s    command; solver: Hessenberg solve and inversion of jw I - A;\n"
                "%6s %12s %12s %12s %10s    ratio: median inversion / Hessenberg, alternating runs)\n",
                "N", "sweep", "Hessenberg", "inversion", "ratio", "", "", "", "", "", "", "", "", "", "");
    std::vector<std::pair<int, Figures>> rows;
    for (int n : {4, 40, 200}) {
        const Figures f = measure(n, n >= 200 ? 10 : 40);
        if (!f.ok) {
            std::printf("%6d   sweep disagrees with (1 + jw)^-N\n", n);
            return 1;
        }
        std::printf("%6d %12.2f %12.2f %12.2f %10.1f\n", n, f.sweepUs, f.hessenbergUs, f.inversionUs, f.ratio);
        rows.push_back({n, f});
    }
    const double at40 = rows[1].second.sweepUs, at200 = rows[2].second.sweepUs;
    const double growth = std::log(at200 / at40) / std::log(200.0 / 40.0);
    std::printf("target: under 20 us per point at N = 40: %s (%.2f); growth from 40 to 200 no faster\n"
                "than n^2: %s (n^%.2f)\n",
                at40 < 20 ? "met" : "not met", at40, growth <= 2 ? "met" : "not met", growth);
    benchmark::Shutdown();
    return 0;
}
