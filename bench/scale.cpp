// The kernel at the sizes users reach: a chain of N first-order lags (2N + 1 blocks), recorded
// and built, then stepped with ERK44a. Prints, for N = 1k, 10k, 50k and 100k, the time to record
// and to build, the time of one step, and the heap the model holds per state: in all (records,
// blocks, flow arrays), what the build adds to the records, and the blocks' arena alone; checks
// that the head of every chain moves as that of the 1k chain; and compares the step with
// Boost.Odeint's runge_kutta4 on the same equations at N = 100, 1k, 10k and 40k, run by run in
// alternation in this process, as built here and, where the processor has AVX2 (which the
// kernel's rows then use), built for it. Boost.Odeint is a reference here only.
#include "bench/lag_chain.h"

#include <boost/numeric/odeint.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Bytes the heap holds in use (small chunks and mapped ones).
double heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Peak resident set of the process so far, in MB.
double peakResidentMB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024;
}

struct BuildFigures {
    double recordS = 0, buildS = 0, stepMs = 0, bytesPerState = 0, builtBytesPerState = 0, blockBytesPerState = 0;
    std::vector<double> head;  // the first states after 11 steps
};

BuildFigures measureBuild(int n) {
    constexpr int kHeadSteps = 11, kHeadStates = 8;
    BuildFigures f;
    const double before = heapInUse();
    auto e = std::make_unique<CSimEngine>();
    const auto t0 = Clock::now();
    lagchain::record(*e, n);
    const auto t1 = Clock::now();
    const double recorded = heapInUse();
    e->buildModel(2107);
    const auto t2 = Clock::now();
    f.recordS = seconds(t0, t1);
    f.buildS = seconds(t1, t2);
    e->setSimProp(0, 1, lagchain::kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    // The first run sizes what a run needs; what the model then holds is counted.
    f.head = lagchain::runKernel(*e, kHeadStates, kHeadSteps);
    f.bytesPerState = (heapInUse() - before) / n;
    f.builtBytesPerState = (heapInUse() - recorded) / n;
    f.blockBytesPerState = static_cast<double>(e->blockArena.capacity()) / n;
    // The build's time is the fastest of five: one build of a small chain takes a few
    // milliseconds, which the shared machine's load moves by half, and the first builds of a
    // size take the pages they touch from the system.
    for (int again = 0; again < 4; ++again) {
        auto other = std::make_unique<CSimEngine>();
        lagchain::record(*other, n);
        const auto b0 = Clock::now();
        other->buildModel(2107);
        f.buildS = std::min(f.buildS, seconds(b0, Clock::now()));
    }
    // Steps of a run already under way, fastest of three batches.
    std::atomic<std::uint8_t> flags{0};
    const int steps = std::max(5, 2000000 / n);
    f.stepMs = 1e300;
    for (int batch = 0; batch < 3; ++batch) {
        e->setSimProp(0, (steps + 1) * lagchain::kDT, lagchain::kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
        e->step(flags);
        const auto s0 = Clock::now();
        for (int s = 0; s < steps; ++s) e->step(flags);
        f.stepMs = std::min(f.stepMs, 1e3 * seconds(s0, Clock::now()) / steps);
        flags = 0;
    }
    return f;
}

// ---- Boost.Odeint on the same chain ----

struct Chain {
    void operator()(const std::vector<double>& x, std::vector<double>& dxdt, double) const {
        double upstream = 1.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            dxdt[i] = upstream - x[i];
            upstream = x[i];
        }
    }
};

std::vector<double> runOdeint(int n, int steps) {
    boost::numeric::odeint::runge_kutta4<std::vector<double>> stepper;
    std::vector<double> x(static_cast<std::size_t>(n), 0.0);
    double t = 0;
    for (int s = 0; s < steps; ++s, t += lagchain::kDT) stepper.do_step(Chain{}, x, t, lagchain::kDT);
    return x;
}

// The same with every call in it built for AVX2, which the kernel's rows use where the processor
// has it: the reference at its best too. Everything is inlined into this one function, so that
// nothing built for AVX2 is shared with runOdeint, which must run on any processor.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kWideOdeint = true;
__attribute__((target("avx2"), flatten)) std::vector<double> runOdeintWide(int n, int steps) {
    return runOdeint(n, steps);
}
bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#else
constexpr bool kWideOdeint = false;
std::vector<double> runOdeintWide(int n, int steps) { return runOdeint(n, steps); }
bool processorHasAvx2() { return false; }
#endif

struct Paired {
    double kernelNs = 1e300, odeintNs = 1e300;  // per state per step, fastest run
    double wideNs = 0;                          // the same of the AVX2 build, where it runs
    double ratio = 0;                           // median kernel / Odeint over alternating runs
    double wideRatio = 0;                       // median kernel / Odeint's AVX2 build, where it runs
    double odeintBytesPerState = 0;
};

// Kernel and reference run by run in alternation; the reference's own figures and the median
// of the kernel's ratio to it. False where a result disagrees with the hand loop.
struct Alternation {
    double kernelNs = 1e300, referenceNs = 1e300, ratio = 0;
};

template <class Reference>
bool alternate(CSimEngine& e, int n, int steps, int pairs, Reference reference, Alternation& a) {
    std::vector<double> handState;
    const std::vector<double> handLast = lagchain::runHand(n, steps, &handState);
    std::vector<double> ratios;
    for (int r = 0; r < pairs; ++r) {
        const auto t0 = Clock::now();
        const std::vector<double> k = lagchain::runKernel(e, n, steps);
        const auto t1 = Clock::now();
        const std::vector<double> o = reference(n, steps);
        const auto t2 = Clock::now();
        // The kernel shows the last stage value x + k3, Odeint gives x: each against the hand loop.
        if (!lagchain::agree(k, handLast) || !lagchain::agree(o, handState, 1e-11)) return false;
        const double kn = 1e9 * seconds(t0, t1) / (double(n) * steps);
        const double on = 1e9 * seconds(t1, t2) / (double(n) * steps);
        ratios.push_back(kn / on);
        a.kernelNs = std::min(a.kernelNs, kn);
        a.referenceNs = std::min(a.referenceNs, on);
    }
    std::sort(ratios.begin(), ratios.end());
    a.ratio = ratios[ratios.size() / 2];
    return true;
}

// Each build of Odeint in an alternation of its own: run in one alternation, the build for AVX2
// slowed the other by a fifth to a half on this machine.
Paired measurePaired(int n) {
    const int steps = std::max(20, 4000000 / n);
    const int pairs = n >= 10000 ? 15 : 60;
    auto e = lagchain::build(n, steps);
    Paired p;
    Alternation plain, wide;
    if (!alternate(*e, n, steps, pairs, runOdeint, plain)) return p;
    if (kWideOdeint && processorHasAvx2() && !alternate(*e, n, steps, pairs, runOdeintWide, wide)) return p;
    p.kernelNs = std::min(plain.kernelNs, wide.kernelNs);
    p.odeintNs = plain.referenceNs;
    p.ratio = plain.ratio;
    if (wide.ratio > 0) {
        p.wideNs = wide.referenceNs;
        p.wideRatio = wide.ratio;
    }
    // runge_kutta4 keeps the state and four derivatives and one stage vector.
    p.odeintBytesPerState = 7 * sizeof(double);
    return p;
}

}  // namespace

int main() {
    std::printf("Chain of N first-order lags (2N + 1 blocks), ERK44a, dT = 0.01\n\n");
    std::printf("%8s %9s %11s %11s %11s %13s %14s %14s   x1 after 11 steps\n", "N", "blocks", "record s", "build s",
                "step ms", "heap B/state", "built B/state", "blocks B/state");
    const std::vector<int> sizes = {1000, 10000, 50000, 100000};
    std::vector<BuildFigures> built;
    for (int n : sizes) {
        built.push_back(measureBuild(n));
        const BuildFigures& f = built.back();
        std::printf("%8d %9d %11.4f %11.4f %11.4f %13.0f %14.0f %14.0f   %.9f\n", n, 2 * n + 1, f.recordS, f.buildS,
                    f.stepMs, f.bytesPerState, f.builtBytesPerState, f.blockBytesPerState, f.head[0]);
    }
    bool sameHead = true;
    for (const BuildFigures& f : built) sameHead = sameHead && f.head == built[0].head;
    const double growth = built[3].buildS / built[1].buildS;
    const double nLogN = 10.0 * std::log(100000.0) / std::log(10000.0);
    std::printf("\nbuild of 100k lags under 1 s: %s (%.3f s)\n", built[3].buildS < 1 ? "met" : "not met",
                built[3].buildS);
    std::printf("build from 10k to 100k grows %.1fx, n log n allows %.1fx: %s\n", growth, nLogN,
                growth <= nLogN ? "met" : "not met");
    std::printf("the head of every chain moves as that of the 1k chain: %s\n", sameHead ? "met" : "not met");
    // The target is read against what the build adds: the blocks, the flow arrays and what a
    // run needs. The records are the client's description of the model, kept for rebuilds and
    // never read by a step.
    std::printf("memory the build adds per state under 300 B at 100k: %s (%.0f B; with the records %.0f B)\n",
                built[3].builtBytesPerState < 300 ? "met" : "not met", built[3].builtBytesPerState,
                built[3].bytesPerState);

    std::printf("\n%8s %14s %14s %8s %14s %8s   (ns per state per step; ratio: median kernel/Odeint\n"
                "%8s %14s %14s %8s %14s %8s    over alternating runs in this process)\n",
                "N", "kernel", "Odeint rk4", "ratio", "Odeint AVX2", "ratio", "", "", "", "", "", "");
    bool stepMet = true, wideMet = true;
    for (int n : {100, 1000, 10000, 40000}) {
        const Paired p = measurePaired(n);
        if (p.ratio == 0) {
            std::printf("%8d   the kernel, Odeint and the hand loop disagree\n", n);
            return 1;
        }
        const double target = n <= 1000 ? 2 : 3;
        stepMet = stepMet && p.ratio <= target;
        wideMet = wideMet && p.wideRatio <= target;
        char wideNs[32] = "-", wideRatio[32] = "-";
        if (p.wideNs > 0) {
            std::snprintf(wideNs, sizeof wideNs, "%.2f", p.wideNs);
            std::snprintf(wideRatio, sizeof wideRatio, "%.2f", p.wideRatio);
        }
        std::printf("%8d %14.2f %14.2f %8.2f %14s %8s   target %.0fx\n", n, p.kernelNs, p.odeintNs, p.ratio, wideNs,
                    wideRatio, target);
    }
    std::printf("step within 2x of Odeint at N <= 1000 and 3x at 10k and 40k: %s\n", stepMet ? "met" : "not met");
    if (kWideOdeint && processorHasAvx2())
        std::printf("the same against Odeint built for AVX2, as the kernel's rows run here: %s\n",
                    wideMet ? "met" : "not met");
    std::printf("peak resident memory of this program: %.0f MB\n", peakResidentMB());
    return 0;
}
