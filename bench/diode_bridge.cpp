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
// Printed for both bridges: the average and the ripple (max - min) of the load voltage over
// the last period from both simulators, the kernel's run time per step against ngspice's
// transient analysis time per time point, and the kernel's Newton updates per step at the
// first stage, where the junctions decide (each later stage of ERK44a keeps the decisions and
// makes the one update the solver always makes).
//
// The Newton tolerance is 1e-9 unless the first argument gives another: the solver takes pivots
// below its tolerance as zero, so at the default 1e-5 a node that only blocking junctions hold
// (1 uS for Rdb = 1e6) is solved by bounded steps rather than by its own conductance, which
// costs iterations.
#include "ngspice_run.h"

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
double tolerance = 1e-9;  // the first argument replaces it
constexpr int kNodeDriven = 2107;

enum : std::int32_t { kNode = 1000, kR = 1001, kC = 1003, kE = 1004, kGround = 1007, k2B2W = 1012, kVD = 1022, kPVS = 1026 };

class Builder {
public:
    explicit Builder(CSimEngine& e) : e_(e) {}
    int add(std::int32_t libId, int in, int out, int prm) {
        e_.createBlock(libId, static_cast<std::int16_t>(in), static_cast<std::int16_t>(out), static_cast<std::int16_t>(prm));
        return static_cast<int>(e_.lastIdBlk);
    }
    int node() { return add(kNode, 0, 0, 0); }
    int element(std::int32_t libId, int terminals, bool control = false) { return add(libId, terminals + (control ? 1 : 0), 2, 1); }
    int passive(std::int32_t libId, double value) {
        const int id = element(libId, 2);
        e_.setBlkParam(id, 1, value);
        return id;
    }
    // Node 0 stands for the ground.
    void at(int node, int element, int terminal) {
        e_.createWire(node ? node : add(kGround, 0, 0, 0), 1, static_cast<std::int16_t>(terminal), element);
    }
    void wire(int from, int out, int in, int to) {
        e_.createWire(from, static_cast<std::int16_t>(out), static_cast<std::int16_t>(in), to);
    }
    void param(int id, int k, double v) { e_.setBlkParam(id, static_cast<std::int16_t>(k), v); }

    // 100 V, 50 Hz between p and n.
    void sineSource(int p, int n) {
        const int sine = add(708, 0, 1, 3);
        param(sine, 1, 0.0);
        param(sine, 2, kF);
        param(sine, 3, 100.0);
        const int src = element(kE, 2, true);
        at(p, src, 1);
        at(n, src, 2);
        wire(sine, 1, 3, src);
    }

    // A sample-and-hold that adds 1 to itself at every evaluation of the current point at the
    // first stage: the solver's first evaluation and one after each of its updates. The pair
    // is a loop without a solver, so the flow ordering puts it last.
    int firstStageCounter() {
        const int one = add(700, 0, 1, 1);
        param(one, 1, 1.0);
        const int next = add(101, 2, 1, 2);
        const int hold = add(151, 2, 1, 2);
        wire(one, 1, 1, hold);
        wire(next, 1, 2, hold);
        wire(hold, 1, 1, next);
        wire(one, 1, 2, next);
        return hold;
    }

private:
    CSimEngine& e_;
};

struct Bridge {
    int load = 0;     // element whose out2 is the load voltage
    int counter = 0;  // first-stage evaluation counter, 0 for none
};

// Bridge arms: T1 p -> plus, T2 n -> plus, T3 ground -> n, T4 ground -> p.
struct Arm {
    int anode, cathode;
    double firing;  // pVS: first gate pulse
};

Bridge diodeBridge(CSimEngine& e, bool count) {
    Builder b(e);
    const int s = b.node(), p = b.node(), n = b.node(), plus = b.node();
    b.sineSource(s, n);
    const int rs = b.passive(kR, 1.0);
    b.at(s, rs, 1);
    b.at(p, rs, 2);
    for (Arm arm : {Arm{p, plus, 0}, Arm{n, plus, 0}, Arm{0, n, 0}, Arm{0, p, 0}}) {
        const int d = b.element(kVD, 2);
        b.at(arm.anode, d, 1);
        b.at(arm.cathode, d, 2);
    }
    const int cap = b.passive(kC, 1e-3);
    b.at(plus, cap, 1);
    b.at(0, cap, 2);
    Bridge r;
    r.load = b.passive(kR, 100.0);
    b.at(plus, r.load, 1);
    b.at(0, r.load, 2);
    if (count) r.counter = b.firstStageCounter();
    e.buildModel(kNodeDriven);
    return r;
}

Bridge thyristorBridge(CSimEngine& e, bool count) {
    Builder b(e);
    const int p = b.node(), n = b.node(), plus = b.node();
    b.sineSource(p, n);
    for (Arm arm : {Arm{p, plus, kPeriod / 4}, Arm{n, plus, 3 * kPeriod / 4}, Arm{0, n, kPeriod / 4},
                    Arm{0, p, 3 * kPeriod / 4}}) {
        const int t = b.element(kPVS, 3);
        const int gate = b.node();
        b.at(arm.anode, t, 1);
        b.at(arm.cathode, t, 2);
        b.at(gate, t, 3);
        const int clock = b.add(150, 0, 1, 2);
        b.param(clock, 1, arm.firing);
        b.param(clock, 2, kPeriod);
        const int drive = b.element(k2B2W, 2);  // 1 A out of the cathode into the gate
        b.at(arm.cathode, drive, 1);
        b.at(gate, drive, 2);
        b.wire(clock, 1, 3, drive);
    }
    Bridge r;
    r.load = b.passive(kR, 10.0);
    b.at(plus, r.load, 1);
    b.at(0, r.load, 2);
    if (count) r.counter = b.firstStageCounter();
    e.buildModel(kNodeDriven);
    return r;
}

struct Figures {
    double average = 0, ripple = 0;
    double secondsPerStep = 0;
    double updatesPerStep = -1;
    long steps = 0;
};

// The load voltage after every step of the last period (at the end of the step).
Figures runKernel(Bridge (*build)(CSimEngine&, bool), double tEnd) {
    Figures f;
    const int total = static_cast<int>(std::lround(tEnd / kDT));
    const int lastPeriod = static_cast<int>(std::lround(kPeriod / kDT));
    for (bool count : {false, true}) {
        CSimEngine e;
        const Bridge bridge = build(e, count);
        e.setSimProp(0, (total - 1) * kDT, kDT, ERK44a, 0, 0, 0, 1, 20, tolerance);
        std::atomic<std::uint8_t> flags{0};
        double sum = 0, lo = 1e300, hi = -1e300;
        long steps = 0;
        const auto t0 = std::chrono::steady_clock::now();
        do {
            e.step(flags);
            ++steps;
            if (steps > total - lastPeriod) {
                const double v = *e.getBlkState(bridge.load, 2);
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        } while (flags.load() != 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (count) {
            // Every step evaluates once and once more per update.
            f.updatesPerStep = (*e.getBlkState(bridge.counter, 1) - static_cast<double>(steps)) / static_cast<double>(steps);
        } else {
            f.secondsPerStep = seconds / static_cast<double>(steps);
            f.average = sum / lastPeriod;
            f.ripple = hi - lo;
            f.steps = steps;
        }
    }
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
    // Conduction windows: T1, T3 from 5 ms to 10 ms, T2, T4 from 15 ms to 20 ms of each period.
    s << "VW1 w1 0 PULSE(0 1 5m 1n 1n 4.999m 20m)\nVW2 w2 0 PULSE(0 1 15m 1n 1n 4.999m 20m)\n";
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

// ngspice's load voltage resampled at the kernel's step over the last period.
SpiceFigures runSpice(const std::string& netlist, double tEnd) {
    SpiceFigures f;
    std::ostringstream control;
    control << "option reltol=1e-6 abstol=1e-12 vntol=1e-9\n"
            << "tran 10u " << tEnd << " 0 10u uic\nwrdata $DIR/out.txt v(plus)";
    const spice::Result r = spice::run(netlist, control.str());
    if (!r.ok || r.columns.size() < 2 || r.analysisSeconds <= 0) return f;
    const std::vector<double>& t = r.columns[0];
    const std::vector<double>& v = r.columns[1];
    const int lastPeriod = static_cast<int>(std::lround(kPeriod / kDT));
    double sum = 0, lo = 1e300, hi = -1e300;
    std::size_t i = 1;
    for (int k = 1; k <= lastPeriod; ++k) {
        const double tk = tEnd - kPeriod + k * kDT;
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

int report(const char* name, Bridge (*build)(CSimEngine&, bool), const std::string& netlist, double tEnd) {
    const Figures k = runKernel(build, tEnd);
    const SpiceFigures s = runSpice(netlist, tEnd);
    std::printf("%s, %g s at %g s:\n", name, tEnd, kDT);
    std::printf("  kernel : average %.4f V, ripple %.4f V, %ld steps, %.2f us/step, %.3f Newton updates/step at stage 1\n",
                k.average, k.ripple, k.steps, k.secondsPerStep * 1e6, k.updatesPerStep);
    if (!s.ok) {
        std::printf("  ngspice did not run or reported no analysis time\n");
        return 1;
    }
    std::printf("  ngspice: average %.4f V, ripple %.4f V, %ld time points, %.2f us/point\n", s.average, s.ripple,
                s.points, s.secondsPerPoint * 1e6);
    std::printf("  difference: average %+.4f V (%+.3f %%), ripple %+.4f V; time per step kernel / ngspice %.2f\n",
                k.average - s.average, 100 * (k.average - s.average) / s.average, k.ripple - s.ripple,
                k.secondsPerStep / s.secondsPerPoint);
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
