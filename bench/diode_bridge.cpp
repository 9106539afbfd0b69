// Single-phase full-wave bridges fed by 100 V, 50 Hz, run to steady state at a fixed step of
// 10 us, against ngspice on the same circuits with its diodes and thyristors written as
// behavioural current sources that follow the same piecewise lines:
//
//   diode bridge:     4 x VD (Ed 0.55 V, Rd 0.1 Ohm, Rdb 1e7 Ohm), 1 Ohm source resistance,
//                     1000 uF in parallel with 100 Ohm; 0.5 s (five time constants RC)
//   thyristor bridge: 4 x pVS (Ed 1.35 V, Rd 0.1 Ohm, Rdb 1e6 Ohm) fired at 90 deg by 1 A gate
//                     pulses one step long, 10 Ohm; 0.1 s
//
// The thyristor's latch becomes, for ngspice, a conduction window from the firing instant to
// the end of the half-wave in which the thyristor conducts while u > Ed: with a resistive load
// the current of a fired pair falls to zero before the half-wave ends, and no trigger comes
// in between, so the two describe the same switching.
//
// The kernel runs each bridge twice: with ERK44a (four stages, each a Newton solve) and with
// DIRK12, the implicit midpoint rule, whose one implicit stage solves the circuit and the
// capacitor's state together: one solve per step, as ngspice's trapezoidal rule makes.
//
// Printed for both bridges and both methods: the average and the ripple (max - min) of the load
// voltage over the last period from both simulators, the kernel's run time per step against
// ngspice's transient analysis time per time point, and the kernel's Newton updates per step at
// the first stage, where the junctions decide (each later stage of ERK44a keeps the decisions
// and makes the one update the solver always makes).
//
// Both are read at the instants the kernel's steps start from, t = k dT over the last period, and
// averaged over those samples: the kernel by the load voltage as each step's first stage solves
// it and an oscilloscope shows it, ngspice by its own waveform interpolated there. The value a
// step's last stage leaves lies at that stage's time with the first stage's junction decisions
// held, which is no sample of the waveform once a pair has stopped conducting inside the step.
// The kernel's gate pulse is on at its firing step's start, so ngspice's conduction window is
// fully open 1 ns before the firing instant: both conduct at that sample.
//
// The Newton tolerance is the kernel's default, 1e-5, unless the first argument gives another.
#include "ngspice_run.h"
#include "tests/kernel/circuit_recorder.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kF = 50, kPeriod = 1 / kF, kDT = 1e-5;
double tolerance = 1e-5;  // the first argument replaces it
constexpr int kNodeDriven = 2107;

// A sample-and-hold that adds 1 to itself at every evaluation of the current point at the
// first stage: the solver's first evaluation and one after each of its updates. The pair is a
// loop without a solver, so the flow ordering puts it last.
int firstStageCounter(circuit::Recorder& rec) {
    const int one = rec.constant(1.0);
    const int next = rec.block(101, 2, 1, 2);
    const int hold = rec.block(151, 2, 1, 2);
    rec.wire(one, 1, 1, hold);
    rec.wire(next, 1, 2, hold);
    rec.wire(hold, 1, 1, next);
    rec.wire(one, 1, 2, next);
    return hold;
}

struct Bridge {
    int reading = 0;  // the load voltage as each step's first stage left it
    int counter = 0;  // first-stage evaluation counter, 0 for none
};

// 100 V, 50 Hz through 1 Ohm into 1000 uF parallel to 100 Ohm.
Bridge diodeBridge(CSimEngine& e, bool count) {
    circuit::Recorder rec(e, kNodeDriven);
    Bridge r{rec.probe(circuit::diodeBridge(rec, kF, 100.0, 1.0, 1e-3, 100.0).load, 2)};
    if (count) r.counter = firstStageCounter(rec);
    e.buildModel(kNodeDriven);
    return r;
}

// 100 V, 50 Hz, fired at a quarter period, on 10 Ohm.
Bridge thyristorBridge(CSimEngine& e, bool count) {
    circuit::Recorder rec(e, kNodeDriven);
    Bridge r{rec.probe(circuit::thyristorBridge(rec, kF, 100.0, kPeriod / 4, 10.0).load, 2)};
    if (count) r.counter = firstStageCounter(rec);
    e.buildModel(kNodeDriven);
    return r;
}

struct Figures {
    double average = 0, ripple = 0;
    double secondsPerStep = 0;
    double updatesPerStep = -1;
    long steps = 0;
};

// One run: the load voltage at the start of every step of the last period, the time per step,
// and with the counter the Newton updates per step.
Figures runKernel(Bridge (*build)(CSimEngine&, bool), int method, double tEnd, bool count) {
    Figures f;
    const int total = static_cast<int>(std::lround(tEnd / kDT));
    const int lastPeriod = static_cast<int>(std::lround(kPeriod / kDT));
    CSimEngine e;
    const Bridge bridge = build(e, count);
    e.setSimProp(0, (total - 1) * kDT, kDT, method, 0, 0, 0, 1, 20, tolerance);
    std::atomic<std::uint8_t> flags{0};
    double sum = 0, lo = 1e300, hi = -1e300;
    long steps = 0;
    const auto t0 = std::chrono::steady_clock::now();
    do {
        e.step(flags);
        ++steps;
        if (steps > total - lastPeriod) {
            const double v = *e.getBlkState(bridge.reading, 1);
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    } while (flags.load() != 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Every step evaluates once and once more per update.
    if (count) f.updatesPerStep = (*e.getBlkState(bridge.counter, 1) - static_cast<double>(steps)) / static_cast<double>(steps);
    f.secondsPerStep = seconds / static_cast<double>(steps);
    f.average = sum / lastPeriod;
    f.ripple = hi - lo;
    f.steps = steps;
    return f;
}

// A junction as a behavioural current source between nodes a and k.
std::string diodeLine(const std::string& name, const std::string& a, const std::string& k) {
    const std::string u = "V(" + a + "," + k + ")";
    return "B" + name + " " + a + " " + k + " I = " + u + " > 0.55 ? (" + u + "-0.55)/0.1 : " + u + "/1e7\n";
}

std::string thyristorLine(const std::string& name, const std::string& a, const std::string& k, const std::string& window) {
    const std::string u = "V(" + a + "," + k + ")";
    return "B" + name + " " + a + " " + k + " I = (V(" + window + ") > 0.5 && " + u + " > 1.35) ? (" + u +
           "-1.35)/0.1 : " + u + "/1e6\n";
}

std::string diodeNetlist() {
    std::ostringstream s;
    s << "diode bridge\n" << "V1 s n SIN(0 100 50)\nR1 s p 1\n";
    s << diodeLine("1", "p", "plus") << diodeLine("2", "n", "plus") << diodeLine("3", "0", "n")
      << diodeLine("4", "0", "p");
    s << "C1 plus 0 1000u IC=0\nRL plus 0 100\n";
    return s.str();
}

std::string thyristorNetlist() {
    std::ostringstream s;
    s << "thyristor bridge\nV1 p n SIN(0 100 50)\n";
    // Conduction windows: T1, T3 from 5 ms to 10 ms, T2, T4 from 15 ms to 20 ms of each period, each
    // fully open 1 ns before its firing instant.
    s << "VW1 w1 0 PULSE(0 1 4.999998m 1n 1n 4.999m 20m)\nVW2 w2 0 PULSE(0 1 14.999998m 1n 1n 4.999m 20m)\n";
    s << "RW1 w1 0 1k\nRW2 w2 0 1k\n";
    s << thyristorLine("1", "p", "plus", "w1") << thyristorLine("2", "n", "plus", "w2")
      << thyristorLine("3", "0", "n", "w1") << thyristorLine("4", "0", "p", "w2");
    s << "RL plus 0 10\n";
    return s.str();
}

struct SpiceFigures {
    bool ok = false;
    double average = 0, ripple = 0;
    double secondsPerPoint = 0;
    long points = 0;
};

// One run of ngspice: its load voltage resampled at the instants the kernel's steps start from over
// the last period, interpolated between its own time points.
SpiceFigures runSpice(const std::string& netlist, double tEnd) {
    SpiceFigures f;
    std::ostringstream control;
    control << "option reltol=1e-6 abstol=1e-12 vntol=1e-9\n"
            << "tran 10u " << tEnd << " 0 10u uic\nwrdata $DIR/out.txt v(plus)";
    const spice::Result r = spice::run(netlist, control.str());
    if (!r.ok || r.columns.size() < 2 || r.analysisSeconds <= 0 || r.timePoints <= 0) return f;
    const std::vector<double>& t = r.columns[0];
    const std::vector<double>& v = r.columns[1];
    const int lastPeriod = static_cast<int>(std::lround(kPeriod / kDT));
    const int total = static_cast<int>(std::lround(tEnd / kDT));
    double sum = 0, lo = 1e300, hi = -1e300;
    std::size_t i = 1;
    for (int k = total - lastPeriod; k < total; ++k) {
        const double tk = k * kDT;
        while (i + 1 < t.size() && t[i] < tk) ++i;
        const double x = v[i - 1] + (v[i] - v[i - 1]) * (tk - t[i - 1]) / (t[i] - t[i - 1]);
        sum += x;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    f.ok = true;
    f.average = sum / lastPeriod;
    f.ripple = hi - lo;
    f.points = r.timePoints;
    f.secondsPerPoint = r.analysisSeconds / static_cast<double>(r.timePoints);
    return f;
}

struct Method {
    int code;
    const char* name;
};
const Method kMethods[] = {{ERK44a, "ERK44a"}, {DIRK12, "DIRK12"}};
constexpr int kMethodCount = 2;

// The best time per step of each over five runs, the kernel's methods and ngspice alternating,
// so that all see the same load of the shared machine; then one run per method that counts the
// updates.
int report(const char* name, Bridge (*build)(CSimEngine&, bool), const std::string& netlist, double tEnd) {
    Figures k[kMethodCount];
    SpiceFigures s;
    for (Figures& f : k) f.secondsPerStep = 1e300;
    double spiceBest = 1e300;
    for (int repeat = 0; repeat < 5; ++repeat) {
        for (int m = 0; m < kMethodCount; ++m) {
            const Figures run = runKernel(build, kMethods[m].code, tEnd, false);
            if (run.secondsPerStep < k[m].secondsPerStep) k[m] = run;
        }
        s = runSpice(netlist, tEnd);
        if (!s.ok) break;
        spiceBest = std::min(spiceBest, s.secondsPerPoint);
    }
    s.secondsPerPoint = spiceBest;
    std::printf("%s, %g s at %g s:\n", name, tEnd, kDT);
    if (!s.ok) {
        std::printf("  ngspice did not run or reported no analysis time\n");
        return 1;
    }
    std::printf("  ngspice:         average %.4f V, ripple %.4f V, %ld time points, %.2f us/point\n", s.average, s.ripple,
                s.points, s.secondsPerPoint * 1e6);
    for (int m = 0; m < kMethodCount; ++m) {
        k[m].updatesPerStep = runKernel(build, kMethods[m].code, tEnd, true).updatesPerStep;
        std::printf("  kernel %-6s : average %.4f V, ripple %.4f V, %ld steps, %.2f us/step, %.3f Newton updates/step at stage 1\n",
                    kMethods[m].name, k[m].average, k[m].ripple, k[m].steps, k[m].secondsPerStep * 1e6, k[m].updatesPerStep);
        std::printf("    difference: average %+.4f V (%+.3f %%), ripple %+.4f V; time per step kernel / ngspice %.2f\n",
                    k[m].average - s.average, 100 * (k[m].average - s.average) / s.average, k[m].ripple - s.ripple,
                    k[m].secondsPerStep / s.secondsPerPoint);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) tolerance = std::atof(argv[1]);
    std::printf("Newton tolerance %g\n", tolerance);
    int failed = report("diode bridge, 1000 uF || 100 Ohm", diodeBridge, diodeNetlist(), 0.5);
    failed += report("thyristor bridge, alpha 90 deg, 10 Ohm", thyristorBridge, thyristorNetlist(), 0.1);
    return failed ? 1 : 0;
}
