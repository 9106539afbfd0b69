// Frequency-response sweep of a chain of N first-order lags, x_i' = x_(i-1) - x_i with x_0 the
// input port, y = x_N, so H(jw) = (1 + jw)^-N. The whole command (linearization, solver and 401
// points drawn into an oscilloscope that joins the registry and keeps the samples) is timed for
// N = 4 and 40, and every sweep's last point is checked against the closed form. Prints
// microseconds per frequency point.
#include "kernel/IQ7_Numcore.h"
#include "kernel/Analysis.h"
#include "kernel/SimEngine.h"
#include "viz/SVRegistry.h"

#include <benchmark/benchmark.h>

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
    return e;
}

void sweep(CSimEngine& e) {
    for (std::int32_t w : {AnalyzeStart, AnalyzeFrequencyResponse, kFirstExponent, kPointsPerDecade, kDecades,
                           SweepLogGrid, 0, 1, 0, kScopeId, kPhaseScopeId, AnalyzeExecute})
        e.analyze(w);
}

void BM_Sweep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto e = buildChain(n);
    KeepingScope mag(kScopeId), phase(kPhaseScopeId);
    for (auto _ : state) {
        sweep(*e);
        benchmark::DoNotOptimize(mag.points.data());
    }
    // The last point, w = 100: |H| = 10001^(-N/2).
    const double expected = std::pow(10001.0, -n / 2.0);
    if (mag.points.size() != kPoints || std::fabs(mag.points.back().second / expected - 1) > 1e-6) {
        state.SkipWithError("sweep disagrees with (1 + jw)^-N");
        return;
    }
    state.counters["us_per_point"] = benchmark::Counter(
        1e-6 * kPoints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Sweep)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
