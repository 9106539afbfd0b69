// Ladders of 10, 25, 50, 100 and 200 RC sections (1 kOhm in series, 1 uF to ground, a 1 V step
// at the head) at a fixed step of 10 us: the kernel's time per step (the ladder recorded as
// nodes, elements and wires) against the time per time point that ngspice reports for its own
// transient analysis of the same ladder with the step limited to the same 10 us, all measured
// in this run. The kernel runs twice per size:
//
//   ERK44a  four explicit stages, each a Newton solve over the 2N + 2 unknowns of the circuit;
//   DIRK12  the implicit midpoint rule, one implicit stage: one Newton solve over those unknowns
//           and the N capacitor states. For a linear circuit its step is the trapezoidal rule's,
//           the rule ngspice integrates with, so this is the like-for-like pair: one solve per
//           step against one.
//
// Printed per size: the three times, each method's ratio to ngspice, and for each the growth
// exponent from the size before (log(t2 / t1) / log(n2 / n1); n log n between these sizes is
// about 1.2). The voltage of the fifth section's capacitor at the start of the kernel's last
// step is printed from both methods and from ngspice, so the runs can be seen to agree.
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


enum Method { kErk, kDirk, kMethods };
const int kMethodCodes[kMethods] = {ERK44a, DIRK12};
const char* const kMethodNames[kMethods] = {"ERK44a", "DIRK12"};

struct Measured {
    double kernelStep[kMethods] = {}, spiceStep = 0;  // seconds per step
    double vKernel[kMethods] = {}, vSpice = 0;
    int unknowns[kMethods] = {};  // of the Newton system
};

// One run of the ladder with the given method: seconds per step, and the shown voltage.
double runKernel(CSimEngine& e, int method, int shownProbe, double& v) {
    e.setSimProp(0, (kKernelSteps - 1) * kDT, kDT, method, 0, 1, 0, 1, 3, 1e-5);
    std::atomic<std::uint8_t> flags{0};
    const auto t0 = std::chrono::steady_clock::now();
    int steps = 0;
    do {
        e.step(flags);
        ++steps;
    } while (flags.load() != 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    v = *e.getBlkState(shownProbe, 1);  // at the start of the last step
    return seconds / steps;
}

// The best time per step of each over five runs, the kernel's two methods and ngspice
// alternating, so that all three see the same load of the shared machine.
bool measure(int sections, Measured& m) {
    CSimEngine e;
    const int shownProbe = recordLadder(e, sections);
    const double tShown = (kKernelSteps - 1) * kDT;
    const std::string tend = std::to_string(kSpiceSteps * kDT);
    spice::Result s;
    m.spiceStep = 1e300;
    for (double& t : m.kernelStep) t = 1e300;
    for (int repeat = 0; repeat < 5; ++repeat) {
        for (int k = 0; k < kMethods; ++k) {
            m.kernelStep[k] = std::min(m.kernelStep[k], runKernel(e, kMethodCodes[k], shownProbe, m.vKernel[k]));
            m.unknowns[k] = e.newtonMax;
        }
        s = spice::run(ladderNetlist(sections),
                       "tran 10u " + tend + " 0 10u uic\nwrdata $DIR/out.txt v(n" + std::to_string(kShown) + ")");
        if (!s.ok || s.analysisSeconds <= 0 || s.timePoints <= 0) return false;
        m.spiceStep = std::min(m.spiceStep, s.analysisSeconds / static_cast<double>(s.timePoints));
    }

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

double growth(double t2, double t1, double span) { return std::log(t2 / t1) / span; }

}  // namespace

int main() {
    std::printf("sections  unknowns ERK/DIRK  us/step ERK44a  DIRK12  ngspice   ratio ERK44a  DIRK12"
                "   growth ERK44a  DIRK12  ngspice   v%d ERK44a    v%d DIRK12    v%d ngspice\n",
                kShown, kShown, kShown);
    Measured first, last;
    int firstSize = 0, lastSize = 0;
    for (int sections : kSizes) {
        Measured m;
        if (!measure(sections, m)) {
            std::printf("ngspice did not run or reported no analysis time\n");
            return 1;
        }
        char growths[64] = "";
        if (lastSize) {
            const double span = std::log(static_cast<double>(sections) / lastSize);
            std::snprintf(growths, sizeof growths, "%13.2f  %6.2f  %7.2f", growth(m.kernelStep[kErk], last.kernelStep[kErk], span),
                          growth(m.kernelStep[kDirk], last.kernelStep[kDirk], span), growth(m.spiceStep, last.spiceStep, span));
        }
        std::printf("%8d  %8d %4d  %14.2f  %6.2f  %7.2f  %12.2f  %6.2f  %-30s  %.6e  %.6e  %.6e\n", sections,
                    m.unknowns[kErk], m.unknowns[kDirk], m.kernelStep[kErk] * 1e6, m.kernelStep[kDirk] * 1e6,
                    m.spiceStep * 1e6, m.kernelStep[kErk] / m.spiceStep, m.kernelStep[kDirk] / m.spiceStep, growths,
                    m.vKernel[kErk], m.vKernel[kDirk], m.vSpice);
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
    std::printf("growth %d -> %d sections:", firstSize, lastSize);
    for (int k = 0; k < kMethods; ++k)
        std::printf(" %s %.2f,", kMethodNames[k], growth(last.kernelStep[k], first.kernelStep[k], span));
    std::printf(" ngspice %.2f (n log n %.2f)\n", growth(last.spiceStep, first.spiceStep, span),
                std::log(lastSize * std::log(lastSize) / (firstSize * std::log(firstSize))) / span);
    return 0;
}
