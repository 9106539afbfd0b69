// A ladder of 50 RC sections (1 kOhm in series, 1 uF to ground, a 1 V step at its head) at a
// fixed step of 10 us: steps per second of the kernel (the ladder recorded as nodes, elements
// and wires, ERK44a, the Newton solver over 102 unknowns at every stage) against the time
// ngspice reports for its own transient analysis of the same ladder with the step limited to
// the same 10 us. The voltage of the fifth section's capacitor at the end of the kernel's run is
// printed from both, so the runs can be seen to agree.
#include "ngspice_run.h"
#include "tests/kernel/circuit_recorder.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSections = 50;
constexpr int kShown = 5;  // the section whose capacitor voltage is printed
constexpr double kDT = 1e-5;
constexpr int kKernelSteps = 400;     // 4 ms
constexpr int kSpiceSteps = 20000;    // 200 ms: long enough for ngspice's clock

// Returns the idBlk of the probe on the capacitor of section kShown.
int recordLadder(CSimEngine& e) {
    circuit::Recorder rec(e, circuit::kNodeDriven);
    int node = rec.node();
    const int src = rec.passive(circuit::kE, 1.0);
    rec.connect(node, src, 1);
    rec.toGround(src, 2);
    int shown = 0;
    for (int k = 0; k < kSections; ++k) {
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

std::string ladderNetlist() {
    std::ostringstream s;
    s << "RC ladder\nV1 n0 0 DC 1\n";
    for (int k = 1; k <= kSections; ++k) {
        s << 'R' << k << " n" << k - 1 << " n" << k << " 1k\n";
        s << 'C' << k << " n" << k << " 0 1u IC=0\n";
    }
    return s.str();
}

}  // namespace

int main() {
    CSimEngine e;
    const int shownProbe = recordLadder(e);
    double best = 1e300, vEnd = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        e.setSimProp(0, (kKernelSteps - 1) * kDT, kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
        std::atomic<std::uint8_t> flags{0};
        const auto t0 = std::chrono::steady_clock::now();
        int steps = 0;
        do {
            e.step(flags);
            ++steps;
        } while (flags.load() != 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, seconds / steps);
        vEnd = *e.getBlkState(shownProbe, 1);  // at the start of the last step
    }
    const double kernelRate = 1 / best;
    const double tShown = (kKernelSteps - 1) * kDT;
    std::printf("kernel : %d sections, %d unknowns / %d constraints, %.1f steps/s, v%d(%g s) = %.6e\n", kSections,
                e.amntUnknowns, e.amntConstraints, kernelRate, kShown, tShown, vEnd);

    const std::string tend = std::to_string(kSpiceSteps * kDT);
    const spice::Result s =
        spice::run(ladderNetlist(), "tran 10u " + tend + " 0 10u uic\nwrdata $DIR/out.txt v(n" +
                                        std::to_string(kShown) + ")");
    if (!s.ok || s.analysisSeconds <= 0) {
        std::printf("ngspice did not run or reported no analysis time\n");
        return 1;
    }
    const double spiceRate = static_cast<double>(s.timePoints) / s.analysisSeconds;
    // ngspice's own time points: the value at tShown by linear interpolation.
    const std::vector<double>& t = s.columns[0];
    const std::vector<double>& v = s.columns[1];
    double vShown = v.back();
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i] >= tShown) {
            vShown = v[i - 1] + (v[i] - v[i - 1]) * (tShown - t[i - 1]) / (t[i] - t[i - 1]);
            break;
        }
    std::printf("ngspice: %ld time points in %.3f s, %.1f steps/s, v%d(%g s) = %.6e\n", s.timePoints,
                s.analysisSeconds, spiceRate, kShown, tShown, vShown);
    std::printf("ratio ngspice / kernel steps per second: %.1f\n", spiceRate / kernelRate);
    return 0;
}
