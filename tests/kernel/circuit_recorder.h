// Records a circuit into an engine the way a client of either wiring convention does: from
// 2107 on (the drawing) every connection is a wire from a node output to an element input,
// older clients wire an element output to a node input. One recorder call makes the same
// records in both conventions, so a test can build one circuit both ways. The circuits that
// tests and benchmarks share (the series RC, RL and RLC loops, the bridges) are built here
// once.
#pragma once

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace circuit {

inline constexpr std::int32_t kNodeDriven = 2107;
inline constexpr std::int32_t kElementDriven = 2106;

enum : std::int32_t {
    kNode = 1000, kR = 1001, kL = 1002, kC = 1003, kE = 1004, kJ = 1005, kW = 1006, kGround = 1007,
    k1B2W = 1011, k2B2W = 1012, kET = 1014,
    kVD0 = 1021, kVD = 1022, kVZ = 1023, k2VZ = 1024, kVS = 1025, kPVS = 1026, kNVS = 1027, k2VS = 1028,
};

class Recorder {
public:
    Recorder(CSimEngine& engine, std::int32_t version) : e_(engine), nodeDriven_(version >= kNodeDriven) {}

    int node() { return add(kNode, 0, 0, 0); }
    // A ground symbol. Older clients connect one wire into each, so every ground connection
    // gets a symbol of its own.
    int ground() { return add(kGround, 0, 0, 0); }
    // An element recorded with the counts its client gives it: node-driven, one input per
    // terminal (plus the control) and its two signal outputs; element-driven, one output per
    // terminal (at least two, for its signals) and the control as its only input.
    int element(std::int32_t libId, int terminals, bool withControl = false, int params = 1) {
        if (nodeDriven_) return add(libId, terminals + (withControl ? 1 : 0), 2, params);
        return add(libId, withControl ? 1 : 0, terminals > 2 ? terminals : 2, params);
    }
    // A two-terminal element with its value recorded as parameter 1.
    int passive(std::int32_t libId, double value) {
        const int id = element(libId, 2);
        e_.setBlkParam(id, 1, value);
        return id;
    }
    int block(std::int32_t libId, int in, int out, int prm) { return add(libId, in, out, prm); }

    // Terminal `terminal` of `element` at a node or a ground symbol.
    void connect(int nodeOrGround, int element, int terminal) {
        if (nodeDriven_) e_.createWire(nodeOrGround, 1, static_cast<std::int16_t>(terminal), element);
        else e_.createWire(element, static_cast<std::int16_t>(terminal), 1, nodeOrGround);
    }
    // A terminal at ground through a symbol of its own.
    void toGround(int element, int terminal) { connect(ground(), element, terminal); }
    void wire(int from, int out, int in, int to) {
        e_.createWire(from, static_cast<std::int16_t>(out), static_cast<std::int16_t>(in), to);
    }
    void param(int id, int index, double value) { e_.setBlkParam(id, static_cast<std::int16_t>(index), value); }

    // Terminal `terminal` of `element` at a node, or at ground through a symbol of its own
    // when nodeOrZero is 0.
    void at(int nodeOrZero, int element, int terminal) {
        if (nodeOrZero == 0) toGround(element, terminal);
        else connect(nodeOrZero, element, terminal);
    }
    // A two-terminal element of value `value` from a to b (0: ground).
    int between(std::int32_t libId, double value, int a, int b) {
        const int id = passive(libId, value);
        at(a, id, 1);
        at(b, id, 2);
        return id;
    }
    // A constant block (700) of the given value.
    int constant(double value) {
        const int c = block(700, 0, 1, 1);
        param(c, 1, value);
        return c;
    }
    // A sine block (708): amplitude sin(w t + phase), phase in degrees, w as the run's RadHz says.
    int sine(double phaseDegrees, double w, double amplitude) {
        const int s = block(708, 0, 1, 3);
        param(s, 1, phaseDegrees);
        param(s, 2, w);
        param(s, 3, amplitude);
        return s;
    }
    // A voltage source from `plus` to `minus` (0: ground) whose value follows output 1 of
    // `signal`.
    int drivenSource(int plus, int signal, int minus = 0) {
        const int src = element(kE, 2, true);
        at(plus, src, 1);
        at(minus, src, 2);
        wire(signal, 1, 3, src);
        return src;
    }
    // A sample-and-hold strobed by a constant 1: it shows output `out` of `element` as the
    // first stage of each step left it (the step's start under explicit and
    // first-stage-explicit methods, the solved first stage under implicit ones), so a run of
    // n explicit steps of dT samples t = 0, dT, ..., (n - 1) dT.
    int probe(int element, int out) {
        const int one = constant(1.0);
        const int hold = block(151, 2, 1, 2);
        wire(one, 1, 1, hold);
        wire(element, out, 2, hold);
        return hold;
    }

private:
    int add(std::int32_t libId, int in, int out, int prm) {
        e_.createBlock(libId, static_cast<std::int16_t>(in), static_cast<std::int16_t>(out),
                       static_cast<std::int16_t>(prm));
        return static_cast<int>(e_.lastIdBlk);
    }

    CSimEngine& e_;
    bool nodeDriven_;
};

// A step source E and two-terminal elements in series around one loop: the source from the
// first node to ground, each element from its node to the next, the last one to ground.
struct SeriesLoop {
    int source;
    std::vector<int> elements;  // in the order given
};
struct Part {
    std::int32_t libId;
    double value;
};
// The loop around a source that makeSource() records after the nodes.
template <class MakeSource>
SeriesLoop seriesLoopAround(Recorder& rec, std::initializer_list<Part> parts, MakeSource makeSource) {
    std::vector<int> nodes;
    for (std::size_t k = 0; k < parts.size(); ++k) nodes.push_back(rec.node());
    SeriesLoop loop{makeSource(), {}};
    for (const Part& p : parts) loop.elements.push_back(rec.passive(p.libId, p.value));
    rec.connect(nodes[0], loop.source, 1);
    rec.toGround(loop.source, 2);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        rec.connect(nodes[k], loop.elements[k], 1);
        if (k + 1 < parts.size()) rec.connect(nodes[k + 1], loop.elements[k], 2);
        else rec.toGround(loop.elements[k], 2);
    }
    return loop;
}
inline SeriesLoop seriesLoop(Recorder& rec, double E, std::initializer_list<Part> parts) {
    return seriesLoopAround(rec, parts, [&] { return rec.passive(kE, E); });
}
// The same loop around a voltage source whose value follows output 1 of `signal`.
inline SeriesLoop drivenSeriesLoop(Recorder& rec, int signal, std::initializer_list<Part> parts) {
    SeriesLoop loop = seriesLoopAround(rec, parts, [&] { return rec.element(kE, 2, true); });
    rec.wire(signal, 1, 3, loop.source);
    return loop;
}

// The loop driven from a linearization input port (199), the last element's voltage (out2)
// into an output port (899): the circuit a linearization or a frequency sweep reads.
inline SeriesLoop portedSeriesLoop(Recorder& rec, std::initializer_list<Part> parts) {
    const int in = rec.block(199, 1, 1, 0);
    SeriesLoop loop = drivenSeriesLoop(rec, in, parts);
    const int out = rec.block(899, 1, 0, 0);
    rec.wire(loop.elements.back(), 2, 1, out);
    return loop;
}

// Full-wave bridges fed by amplitude sin(2 pi f t) between the source's nodes, the negative
// rail at ground. Arms: anode -> cathode p -> plus, n -> plus, ground -> n, ground -> p.
struct Bridge {
    int load;  // the load resistor: out2 is the rectified voltage
};

// Diodes (VD with their defaults) behind a series resistance rs, a capacitor c parallel to the
// load r.
inline Bridge diodeBridge(Recorder& rec, double f, double amplitude, double rs, double c, double r) {
    const int s = rec.node(), p = rec.node(), n = rec.node(), plus = rec.node();
    const int sine = rec.sine(0.0, f, amplitude);
    rec.drivenSource(s, sine, n);
    rec.between(kR, rs, s, p);
    for (auto [anode, cathode] : {std::pair{p, plus}, std::pair{n, plus}, std::pair{0, n}, std::pair{0, p}}) {
        const int d = rec.element(kVD, 2, false, 0);
        rec.at(anode, d, 1);
        rec.at(cathode, d, 2);
    }
    rec.between(kC, c, plus, 0);
    return {rec.between(kR, r, plus, 0)};
}

// Thyristors (pVS with their defaults) on the load r, each fired once a period by a gate
// current pulse of 1 A from its cathode into its gate: T1 and T3 at `firing` into the period,
// T2 and T4 half a period later.
inline Bridge thyristorBridge(Recorder& rec, double f, double amplitude, double firing, double r) {
    const double period = 1 / f;
    const int p = rec.node(), n = rec.node(), plus = rec.node();
    const int sine = rec.sine(0.0, f, amplitude);
    rec.drivenSource(p, sine, n);
    struct Arm {
        int anode, cathode;
        double delay;
    };
    for (const Arm& arm : {Arm{p, plus, firing}, Arm{n, plus, firing + period / 2}, Arm{0, n, firing},
                           Arm{0, p, firing + period / 2}}) {
        const int t = rec.element(kPVS, 3, false, 0);
        const int gate = rec.node();
        rec.at(arm.anode, t, 1);
        rec.at(arm.cathode, t, 2);
        rec.connect(gate, t, 3);
        const int clock = rec.block(150, 0, 1, 2);
        rec.param(clock, 1, arm.delay);
        rec.param(clock, 2, period);
        const int drive = rec.element(k2B2W, 2);
        rec.at(arm.cathode, drive, 1);
        rec.connect(gate, drive, 2);
        rec.wire(clock, 1, 3, drive);
    }
    return {rec.between(kR, r, plus, 0)};
}

inline double state(CSimEngine& e, int idBlk, int out) { return *e.getBlkState(idBlk, static_cast<std::int16_t>(out)); }

// The built blocks in creation order: id, counts, parameters and where every input reads, by
// block position and output number, so that two builds can be compared whole.
inline std::vector<std::string> describeBlocks(CSimEngine& e) {
    std::map<const double*, std::string> names;
    int position = 0;
    const std::vector<CBlkTemplate*> blocks = e.blocksInCreationOrder();
    for (CBlkTemplate* b : blocks) {
        ++position;
        for (unsigned o = 1; o <= b->amntOut; ++o)
            names[b->outputPtr(o)] = "#" + std::to_string(position - 1) + "." + std::to_string(o);
    }
    names[&e.context.zeroSource] = "zero";
    names[&e.context.oneSource] = "one";
    names[&e.context.badOutput] = "bad";
    std::vector<std::string> out;
    for (CBlkTemplate* b : blocks) {
        std::string s = std::to_string(b->ID_LIB) + " " + std::to_string(b->amntInp) + "/" +
                        std::to_string(b->amntOut) + "/" + std::to_string(b->amntPrm) + " prm";
        for (unsigned k = 1; k <= b->amntPrm; ++k) s += " " + std::to_string(*b->paramPtr(k));
        s += " in";
        for (unsigned i = 1; i <= b->amntInp; ++i) {
            auto it = names.find(*b->inputSlot(i));
            s += " " + (it == names.end() ? std::string("?") : it->second);
        }
        out.push_back(s);
    }
    return out;
}

inline std::vector<std::int32_t> blockIds(const CSimEngine& e) {
    std::vector<std::int32_t> ids;
    for (CBlkTemplate* b : e.blocksInCreationOrder()) ids.push_back(b->ID_LIB);
    return ids;
}

// The Newton settings of a run: at most maxFlowIter updates per stage, down to `tolerance`.
struct NewtonSettings {
    std::int16_t maxFlowIter = 3;
    double tolerance = 1e-5;
};

// Steps a run to its end, calling `sample` after every step.
template <class F>
void run(CSimEngine& e, double timeEnd, double dT, int method, F sample, NewtonSettings newton = {}) {
    e.setSimProp(0, timeEnd, dT, method, 0, 1, 0, 1, newton.maxFlowIter, newton.tolerance);
    std::atomic<std::uint8_t> flags{0};
    int guard = 0;
    do {
        e.step(flags);
        sample();
    } while (flags.load() != 0 && ++guard < 10000000);
}

// Runs `steps` steps of dT from t = 0 with the generator seeded by `seed`, calling sample(k)
// after step k (from 1). The first step of a run holds every integrator at its initial value
// and solves the circuit around it, so step k shows t = (k - 1) dT.
template <class F>
void runSteps(CSimEngine& e, int steps, double dT, int method, std::int16_t seed, F sample, NewtonSettings newton = {}) {
    e.setSimProp(0, steps * dT, dT, method, 0, 1, seed, 1, newton.maxFlowIter, newton.tolerance);
    std::atomic<std::uint8_t> flags{0};
    int k = 0;
    do {
        e.step(flags);
        sample(++k);
    } while (flags.load() != 0 && k < steps);
}

}  // namespace circuit
