// A chain of N first-order lags, x_i' = x_(i-1) - x_i with x_0 = 1, integrated with ERK44a for a
// fixed number of steps: once by the kernel, built through its own recording interface (one
// integrator 951 and one summator 101 per state, a constant 700 at the head), and once by a
// hand-written RK4 loop over the same equations. The two results are compared to 1e-12, so
// neither loop can be optimised away. Prints nanoseconds per state per step for both and the
// kernel's ratio to the hand loop.
#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSteps = 200;
constexpr double kDT = 0.01;

// idBlk of state i (0-based): integrator 2 + 2i, summator 3 + 2i; the constant is 1.
std::unique_ptr<CSimEngine> buildChain(int n) {
    auto e = std::make_unique<CSimEngine>();
    e->createBlock(700, 0, 1, 1);
    e->setBlkParam(1, 1, 1.0);
    for (int i = 0; i < n; ++i) {
        const int x = 2 + 2 * i, sum = 3 + 2 * i;
        const int upstream = i == 0 ? 1 : x - 2;
        e->createBlock(951, 1, 1, 2);
        e->createBlock(101, 2, 1, 2);
        e->createWire(upstream, 1, 1, sum);  // + x_(i-1)
        e->createWire(x, 1, 2, sum);         // - x_i
        e->setBlkParam(sum, 2, -1.0);
        e->createWire(sum, 1, 1, x);
    }
    e->buildModel(2107);
    // t from 0 to (kSteps - 1) dT: exactly kSteps steps a run.
    e->setSimProp(0, (kSteps - 1) * kDT, kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    return e;
}

// Last-stage values of the integrators after kSteps steps (what their outputs show).
std::vector<double> runKernel(CSimEngine& e, int n) {
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < kSteps; ++s) e.step(flags);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = *e.getBlkState(2 + 2 * i, 1);
    return out;
}

// The same arithmetic by hand: stage values x0 + a k, the step x0 + sum b k, and the fourth
// stage value x0 + k3 that an integrator's output shows after the step.
std::vector<double> runHand(int n) {
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<double> x(m, 0.0), y(m), k1(m), k2(m), k3(m), k4(m), last(m);
    auto deriv = [&](const std::vector<double>& v, std::vector<double>& k) {
        double upstream = 1.0;
        for (std::size_t i = 0; i < m; ++i) {
            k[i] = (upstream - v[i]) * kDT;
            upstream = v[i];
        }
    };
    for (int s = 0; s < kSteps; ++s) {
        deriv(x, k1);
        for (std::size_t i = 0; i < m; ++i) y[i] = x[i] + 0.5 * k1[i];
        deriv(y, k2);
        for (std::size_t i = 0; i < m; ++i) y[i] = x[i] + 0.0 * k1[i] + 0.5 * k2[i];
        deriv(y, k3);
        for (std::size_t i = 0; i < m; ++i) y[i] = last[i] = x[i] + 0.0 * k1[i] + 0.0 * k2[i] + 1.0 * k3[i];
        deriv(y, k4);
        for (std::size_t i = 0; i < m; ++i)
            x[i] = x[i] + (1.0 / 6) * k1[i] + (1.0 / 3) * k2[i] + (1.0 / 3) * k3[i] + (1.0 / 6) * k4[i];
    }
    return last;
}

bool agree(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= 1e-12)) return false;
    return true;
}

void setRate(benchmark::State& state, int n) {
    state.counters["ns_per_state_step"] = benchmark::Counter(
        1e-9 * n * kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Kernel(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> reference = runHand(n);
    auto engine = buildChain(n);
    for (auto _ : state) {
        std::vector<double> out = runKernel(*engine, n);  // each pass is one fresh run
        benchmark::DoNotOptimize(out.data());
        if (!agree(out, reference)) {
            state.SkipWithError("kernel and hand loop disagree");
            break;
        }
    }
    setRate(state, n);
}

void BM_HandLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto engine = buildChain(n);
    const std::vector<double> reference = runKernel(*engine, n);
    for (auto _ : state) {
        std::vector<double> out = runHand(n);
        benchmark::DoNotOptimize(out.data());
        if (!agree(out, reference)) {
            state.SkipWithError("kernel and hand loop disagree");
            break;
        }
    }
    setRate(state, n);
}

BENCHMARK(BM_Kernel)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The kernel against the hand loop, run by run in alternation: on a shared machine the speed of
// the processor drifts within seconds, and a kernel run and the hand run next to it see the same
// speed. Gives the fastest run of each and the median of the per-pair ratios.
struct Paired {
    double kernelNs = 0;  // per state per step, fastest run
    double handNs = 0;
    double ratio = 0;     // median of kernel / hand over the pairs
};

Paired measurePaired(int n, int pairs) {
    using Clock = std::chrono::steady_clock;
    auto engine = buildChain(n);
    const std::vector<double> reference = runHand(n);
    std::vector<double> ratios;
    Paired p{1e300, 1e300, 0};
    for (int r = 0; r < pairs; ++r) {
        const auto t0 = Clock::now();
        const std::vector<double> k = runKernel(*engine, n);
        const auto t1 = Clock::now();
        const std::vector<double> h = runHand(n);
        const auto t2 = Clock::now();
        if (!agree(k, reference) || !agree(h, reference)) return Paired{};
        const double kn = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double hn = std::chrono::duration<double, std::nano>(t2 - t1).count();
        ratios.push_back(kn / hn);
        p.kernelNs = std::min(p.kernelNs, kn / (double(n) * kSteps));
        p.handNs = std::min(p.handNs, hn / (double(n) * kSteps));
    }
    std::sort(ratios.begin(), ratios.end());
    p.ratio = ratios[ratios.size() / 2];
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%6s %14s %14s %8s   (ns per state per step, ERK44a, %d steps; ratio: median of\n"
                "%6s %14s %14s %8s    kernel/hand over alternating runs)\n",
                "N", "kernel", "hand loop", "ratio", kSteps, "", "", "", "");
    double worst = 0;
    for (int n : {1, 10, 100, 1000}) {
        const Paired p = measurePaired(n, n >= 1000 ? 300 : 1000);
        if (p.ratio == 0) {
            std::printf("%6d   kernel and hand loop disagree\n", n);
            worst = 1e300;
            continue;
        }
        std::printf("%6d %14.2f %14.2f %8.2f\n", n, p.kernelNs, p.handNs, p.ratio);
        if (n >= 100) worst = std::max(worst, p.ratio);
    }
    std::printf("target: the kernel within 5x of the hand loop at N >= 100: %s (worst %.2f)\n",
                worst <= 5 ? "met" : "not met", worst);
    benchmark::Shutdown();
    return 0;
}
