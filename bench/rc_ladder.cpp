// Ladders of 10, 25, 50, 100 and 200 RC sections (1 kOhm in series, 1 uF to ground, a 1 V step
// at the head) at a fixed step of 10 us: the kernel's time per step (the ladder recorded as
// nodes, elements and wires, ERK44a, the Newton solver over 2N + 2 unknowns at every stage)
// against the time per time point that ngspice reports for its own transient analysis of the
// same ladder with the step limited to the same 10 us, both measured in this run. Printed per
// size: both times, their ratio, and for each the growth exponent from the size before
// (log(t2 / t1) / log(n2 / n1); n log n between these sizes is about 1.2). The voltage of the
// fifth section's capacitor at the end of the kernel's run is printed from both, so the runs
// can be seen to agree.
#include "ngspice_run.h"
#include "tests/kernel/circuit_recorder.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kSizes[] = {10, 25, 50, 100, 200};
constexpr int kShown = 5;  // the section whose capacitor voltage is printed
constexpr double kDT = 1e-5;
constexpr int kKernelSteps = 400;     // 4 ms
constexpr int kSpiceSteps = 20000;    // 200 ms: long enough for ngspice's clock

// Returns the idBlk of the probe on the capacitor of section kShown.
int recordLadder(CSimEngine& e, int sections) {
    circuit::Recorder rec(e, circuit::kNodeDriven);
    int node = rec.node();
    const int src = rec.passive(circuit::kE, 1.0);
    rec.connect(node, src, 1);
    rec.toGround(src, 2);
    int shown = 0;
    for (int k = 0; k < sections; ++k) {
        const int next = rec.node();
        const int r = rec.passive(circuit::kR, 1e3);
        const int cap = rec.passive(circuit::kC, 1e-6);
        if (k + 1 == kShown) shown = rec.probe(cap, 2);  // the voltage at the start of each step
        rec.connect(node, r, 1);
        rec.connect(next, r, 2);
        rec.connect(next, cap, 1);
        rec.toGround(cap, 2);
        node = next;
    }
    e.buildModel(circuit::kNodeDriven);
    return shown;
}

std::string ladderNetlist(int sections) {
    std::ostringstream s;
    s << "RC ladder\nV1 n0 0 DC 1\n";
    for (int k = 1; k <= sections; ++k) {
        s << 'R' << k << " n" << k - 1 << " n" << k << " 1k\n";
        s << 'C' << k << " n" << k << " 0 1u IC=0\n";
    }
    return s.str();
}


struct Measured {
    double kernelStep = 0, spiceStep = 0;  // seconds per step
    double vKernel = 0, vSpice = 0;
    int unknowns = 0;
};

// The best time per step of each over five runs, the kernel's and ngspice's alternating, so
// that both see the same load of the shared machine.
bool measure(int sections, Measured& m) {
    CSimEngine e;
    const int shownProbe = recordLadder(e, sections);
    const double tShown = (kKernelSteps - 1) * kDT;
    const std::string tend = std::to_string(kSpiceSteps * kDT);
    spice::Result s;
    m.kernelStep = m.spiceStep = 1e300;
    for (int repeat = 0; repeat < 5; ++repeat) {
        e.setSimProp(0, (kKernelSteps - 1) * kDT, kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
        std::atomic<std::uint8_t> flags{0};
        const auto t0 = std::chrono::steady_clock::now();
        int steps = 0;
        do {
            e.step(flags);
            ++steps;
        } while (flags.load() != 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        m.kernelStep = std::min(m.kernelStep, seconds / steps);
        m.vKernel = *e.getBlkState(shownProbe, 1);  // at the start of the last step

        s = spice::run(ladderNetlist(sections),
                       "tran 10u " + tend + " 0 10u uic\nwrdata $DIR/out.txt v(n" + std::to_string(kShown) + ")");
        if (!s.ok || s.analysisSeconds <= 0 || s.timePoints <= 0) return false;
        m.spiceStep = std::min(m.spiceStep, s.analysisSeconds / static_cast<double>(s.timePoints));
    }
    m.unknowns = e.amntUnknowns;

    // ngspice's own time points: the value at tShown by linear interpolation.
    const std::vector<double>& t = s.columns[0];
    const std::vector<double>& v = s.columns[1];
    m.vSpice = v.back();
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i] >= tShown) {
            m.vSpice = v[i - 1] + (v[i] - v[i - 1]) * (tShown - t[i - 1]) / (t[i] - t[i - 1]);
            break;
        }
    return true;
}

}  // namespace

int main() {
    std::printf("sections unknowns  kernel us/step  ngspice us/step  ratio  growth kernel  growth ngspice  v%d kernel    v%d ngspice\n",
                kShown, kShown);
    Measured first, last;
    int firstSize = 0, lastSize = 0;
    for (int sections : kSizes) {
        Measured m;
        if (!measure(sections, m)) {
            std::printf("ngspice did not run or reported no analysis time\n");
            return 1;
        }
        char growthK[16] = "", growthS[16] = "";
        if (lastSize) {
            const double span = std::log(static_cast<double>(sections) / lastSize);
            std::snprintf(growthK, sizeof growthK, "%.2f", std::log(m.kernelStep / last.kernelStep) / span);
            std::snprintf(growthS, sizeof growthS, "%.2f", std::log(m.spiceStep / last.spiceStep) / span);
        }
        std::printf("%8d %8d  %14.2f  %15.2f  %5.2f  %13s  %14s  %.6e  %.6e\n", sections, m.unknowns, m.kernelStep * 1e6,
                    m.spiceStep * 1e6, m.kernelStep / m.spiceStep, growthK, growthS, m.vKernel, m.vSpice);
        std::fflush(stdout);
        if (!firstSize) {
            first = m;
            firstSize = sections;
        }
        last = m;
        lastSize = sections;
    }
    // Over the whole span, which single sizes' noise on a shared machine disturbs less.
    const double span = std::log(static_cast<double>(lastSize) / firstSize);
    std::printf("growth %d -> %d sections: kernel %.2f, ngspice %.2f (n log n %.2f)\n", firstSize, lastSize,
                std::log(last.kernelStep / first.kernelStep) / span, std::log(last.spiceStep / first.spiceStep) / span,
                std::log(lastSize * std::log(lastSize) / (firstSize * std::log(firstSize))) / span);
    return 0;
}
