// Compiles a compound template straight into a kernel engine, for tests that run the templates
// before the editor exists (see templates_in_kernel.cpp for how shapes, wires and parameters map
// onto kernel blocks), and the small helpers those tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"
#include "platform/text/codepage.h"
#include "shapes/templates/CmpCheck.h"
#include "shapes/templates/CmpTemplateMap.h"
#include "tests/kernel/circuit_recorder.h"

namespace cmp_kernel {

using cmp_check::Layout;

constexpr std::int32_t kWirePositioner = 551, kWUserVar = 555, kRUserVar = 556, kLinearInput = 199,
                       kLinearOutput = 899, kTmnlRef = 559, kNodeMinus = 1008;

inline bool isKernelBlock(std::int32_t id) {
    return id != cmp_check::kLabel && id != kWirePositioner && id != cmp_check::kCompound &&
           id != cmp_check::kSTerminal && id != cmp_check::kDTerminal && id != kWUserVar &&
           id != kRUserVar && id != kTmnlRef && id != kNodeMinus && !cmp_check::isContainer(id);
}

// A source on one of the compound's inputs: a kernel block of its own (libId, parameters).
struct Input {
    std::int32_t libId;
    std::vector<double> params;
};

class Compiled {
public:
    // linearPorts: the compound's outputs go into ABCDOut blocks instead of the sampling ones.
    Compiled(std::int32_t command, const std::vector<Input>& inputs, bool linearPorts = false)
        : t_(*buildCompoundTemplate(command)) {
        EXPECT_TRUE(cmp_check::layOut(t_, l_).ok());
        for (const Input& in : inputs) {
            e.createBlock(in.libId, in.libId == kLinearInput ? 1 : 0, 1, static_cast<std::int16_t>(in.params.size()));
            inputBlocks_.push_back(++blocks_);
            for (std::size_t i = 0; i < in.params.size(); ++i)
                e.setBlkParam(blocks_, static_cast<std::int16_t>(i + 1), in.params[i]);
        }
        compile(command, linearPorts, true);
    }

    // A device model inside a circuit: `around` records the circuit (node-driven) and returns
    // what feeds the model's inputs, its pins (nodes, or 0 for ground) first, then its signal
    // inputs; `after` records what reads the model's outputs, given the blocks that give them.
    // `dialog` sets parameters of the compound dialog by name, as a user would.
    using Around = std::function<std::vector<int>(circuit::Recorder&)>;
    using After = std::function<void(circuit::Recorder&, const std::vector<std::pair<std::int32_t, std::int16_t>>&)>;
    // `watch` names variables written inside the model: each gets a sample-and-hold on what its
    // first writer (in shape order) takes, read back by watched(name).
    Compiled(std::int32_t command, const Around& around, const After& after = {},
             const std::map<std::string, double>& dialog = {}, const std::vector<std::string>& watch = {})
        : t_(*buildCompoundTemplate(command)), rec_(e, circuit::kNodeDriven) {
        EXPECT_TRUE(cmp_check::layOut(t_, l_).ok());
        // The names as the records hold them.
        for (const auto& [name, v] : dialog) dialog_[text::Utf8ToCp1251(name)] = v;
        for (int in : around(rec_)) inputBlocks_.push_back(in == 0 ? rec_.ground() : in);
        blocks_ = static_cast<std::int32_t>(e.lastIdBlk);
        compile(command, false, false);
        std::vector<std::pair<std::int32_t, std::int16_t>> outputs;
        for (int p = 1; p <= l_.shapes[0].outputs; ++p) outputs.push_back(resolveOutput(p));
        if (after) after(rec_, outputs);
        for (const auto& [name, v] : dialog)
            EXPECT_TRUE(foundNames_.count(text::Utf8ToCp1251(name))) << "no dialog parameter " << name << " in " << command;
        for (const std::string& name : watch) {
            const auto [block, out] = writtenTo(name);
            EXPECT_NE(block, 0) << "no variable " << name << " in " << command;
            if (block != 0) watched_[name] = rec_.probe(block, out);
        }
        e.buildModel(circuit::kNodeDriven);
    }

    // The value a watched variable had at the start of the last step.
    double watched(const std::string& name) { return circuit::state(e, watched_.at(name), 1); }

    // The record's blocks and wires; `held` adds a sample-and-hold per output and builds.
    void compile(std::int32_t command, bool linearPorts, bool held) {
        for (int k = 1; k <= l_.count; ++k) {
            const auto& s = l_.shapes[k];
            if (!isKernelBlock(s.desc->libId)) continue;
            const bool constant = s.desc->libId == cmp_check::kDlgConst;
            e.createBlock(constant ? 700 : s.desc->libId, static_cast<std::int16_t>(s.inputs),
                          static_cast<std::int16_t>(s.outputs), static_cast<std::int16_t>(constant ? 1 : s.params));
            number_[k] = ++blocks_;
        }
        for (int w = 0; w < t_.nWires; ++w) {
            auto dst = number_.find(t_.pIShaIX[w]);
            if (dst == number_.end()) continue;
            const auto [block, out] = resolve(t_.pOShpIX[w], t_.pOutIX[w]);
            EXPECT_NE(block, 0) << "wire " << w + 1 << " of " << command << " has no source";
            if (block != 0) e.createWire(block, out, t_.pInpIX[w], dst->second);
        }
        for (const auto& [k, block] : number_) sendParams(k, block);
        if (!held) return;
        if (linearPorts) {
            for (int p = 1; p <= l_.shapes[0].outputs; ++p) {
                const auto [block, out] = resolveOutput(p);
                e.createBlock(kLinearOutput, 1, 0, 0);
                ++blocks_;
                if (block != 0) e.createWire(block, out, 1, blocks_);
            }
            e.buildModel(2107);
            return;
        }
        // One sample-and-hold per compound output, strobed by a constant 1.
        e.createBlock(700, 0, 1, 1);
        const std::int32_t one = ++blocks_;
        e.setBlkParam(one, 1, 1.0);
        for (int p = 1; p <= l_.shapes[0].outputs; ++p) {
            const auto [block, out] = resolveOutput(p);
            EXPECT_NE(block, 0) << "output " << p << " of " << command << " has no source";
            e.createBlock(151, 2, 1, 2);
            held_.push_back(++blocks_);
            e.createWire(one, 1, 1, blocks_);
            if (block != 0) e.createWire(block, out, 2, blocks_);
        }
        e.buildModel(2107);
    }

    // The kernel blocks created for the record's shapes of kind `libId`, in shape order.
    std::vector<std::int32_t> blocksOf(std::int32_t libId) const {
        std::vector<std::int32_t> found;
        for (const auto& [k, block] : number_)
            if (l_.shapes[k].desc->libId == libId) found.push_back(block);
        return found;
    }

    // Samples of every output at the start of each step, steps 0 .. n - 1.
    std::vector<std::vector<double>> run(double dt, int n, int method = ERK44a) {
        e.setSimProp(0, dt * (n - 1) + dt / 2, dt, method, 0, 1, 0, 1, 3, 1e-9);
        std::atomic<std::uint8_t> flags{0};
        std::vector<std::vector<double>> samples(held_.size());
        for (int i = 0; i < n; ++i) {
            e.step(flags);
            for (std::size_t p = 0; p < held_.size(); ++p) samples[p].push_back(*e.getBlkState(held_[p], 1));
        }
        return samples;
    }

    CSimEngine e;

private:
    // The block and output that feed shape k's output p, or {0, 0}.
    std::pair<std::int32_t, std::int16_t> resolve(int k, int p) {
        for (int guard = 0; guard < 4 * cmp_check::kMaxShapes; ++guard) {
            if (k == 0) return {inputBlocks_.at(p - 1), 1};  // the compound's input p, from outside
            if (auto it = number_.find(k); it != number_.end()) return {it->second, static_cast<std::int16_t>(p)};
            const std::int32_t id = l_.shapes[k].desc->libId;
            int level = l_.shapes[k].level;
            if (cmp_check::isContainer(id)) {
                level = levelOf(k);
                k = firstOf(level, cmp_check::kDTerminal);
            } else if (id == cmp_check::kSTerminal || id == kTmnlRef) {
                // A signal input counts after the container's pins; a pin reference names its pin.
                const int owner = l_.owner[level];
                p = id == kTmnlRef ? pinOf(k) : p + cmp_check::customPins(l_.shapes[owner].desc->libId).inputs;
                k = owner;
                if (k == 0) return {inputBlocks_.at(p - 1), 1};
                level = l_.shapes[k].level;
            } else if (id == kNodeMinus) {
                p += 1;  // its output 1 is the node its input 2 is wired to
            } else if (id == kRUserVar) {
                k = writerOf(k);
                p = 1;
                if (k > 0) level = l_.shapes[k].level;
            }
            if (k < 0) return {0, 0};
            if (!followWire(level, k, p)) return {0, 0};
        }
        return {0, 0};
    }
    std::pair<std::int32_t, std::int16_t> resolveOutput(int p) {
        int k = firstOf(0, cmp_check::kDTerminal);
        if (k < 0 || !followWire(0, k, p)) return {0, 0};
        return resolve(k, p);
    }
    // The block and output that the first writer of variable `name` takes, or {0, 0}.
    std::pair<std::int32_t, std::int16_t> writtenTo(const std::string& name) {
        for (int k = 1; k <= l_.count; ++k) {
            if (l_.shapes[k].desc->libId != kWUserVar || name != cmp_check::textOf(t_, l_, k, 1)) continue;
            int from = k, p = 1;
            if (!followWire(l_.shapes[k].level, from, p)) return {0, 0};
            return resolve(from, p);
        }
        return {0, 0};
    }
    // k, p become the source of the wire of `level` into input p of shape k.
    bool followWire(int level, int& k, int& p) {
        for (int w = 0; w < t_.nWires; ++w) {
            if (t_.pIShaIX[w] == k && t_.pInpIX[w] == p && l_.shapes[k].level == level) {
                k = t_.pOShpIX[w];
                p = t_.pOutIX[w];
                return true;
            }
        }
        return false;
    }
    int pinOf(int ref) const {
        const CmpValue* v = cmp_check::overrideOf(t_, ref, 1);
        return v != nullptr ? v->integer : 1;
    }
    int levelOf(int container) const {
        for (int n = 1; n < l_.levels; ++n)
            if (l_.owner[n] == container) return n;
        return -1;
    }
    int firstOf(int level, std::int32_t id) const {
        for (int k = 1; k <= l_.count; ++k)
            if (l_.shapes[k].level == level && l_.shapes[k].desc->libId == id) return k;
        return -1;
    }
    // The writer of a reader's name: in the reader's level for a local variable, and up the
    // levels to the root for a hierarchical one, the first level with a match winning.
    int writerOf(int reader) const {
        const char* name = cmp_check::textOf(t_, l_, reader, 1);
        const CmpValue* v = cmp_check::overrideOf(t_, reader, 2);
        const bool hierarchical = v != nullptr && v->integer == 1;
        for (int level = l_.shapes[reader].level;;) {
            for (int k = 1; k <= l_.count; ++k)
                if (l_.shapes[k].desc->libId == kWUserVar && l_.shapes[k].level == level &&
                    std::strcmp(cmp_check::textOf(t_, l_, k, 1), name) == 0)
                    return k;
            if (!hierarchical || level == 0) return -1;
            level = l_.shapes[l_.owner[level]].level;
        }
    }
    void sendParams(int k, std::int32_t block) {
        const auto& s = l_.shapes[k];
        const bool summator = s.desc->libId == cmp_check::kSummator;
        if (s.desc->libId == cmp_check::kDlgConst) {
            if (auto it = dialog_.find(cmp_check::textOf(t_, l_, k, 2)); it != dialog_.end()) {
                e.setBlkParam(block, 1, it->second);
                foundNames_.insert(it->first);
                return;
            }
        }
        for (int i = 1; i <= (s.desc->libId == cmp_check::kDlgConst ? 1 : s.params); ++i) {
            const CmpValue* v = cmp_check::overrideOf(t_, k, i);
            if (summator) {
                e.setBlkParam(block, static_cast<std::int16_t>(i), v ? v->number : (i == 2 ? -1.0 : 1.0));
                continue;
            }
            const CLibParamDesc& row = s.desc->params[i - 1];
            const ParamDefault& d = *row.defaultValue;
            double x = 0;
            switch (row.type) {
            case ParamType::Text: continue;
            case ParamType::Choice: x = (v ? v->integer : d.integer) + 1; break;
            case ParamType::Number: x = v ? v->number : d.number; break;
            case ParamType::Switch: x = (v ? v->integer : d.integer) != 0 ? 1.0 : 0.0; break;
            case ParamType::Integer: x = v ? v->integer : d.integer; break;
            }
            e.setBlkParam(block, static_cast<std::int16_t>(i), x);
        }
    }

    CCmpTemplate t_;
    circuit::Recorder rec_{e, circuit::kNodeDriven};
    std::map<std::string, double> dialog_;  // by the name's bytes in the record
    std::set<std::string> foundNames_;             // the names found in a dlgConst
    Layout l_;
    std::map<int, std::int32_t> number_;  // shape number -> kernel block
    std::map<std::string, int> watched_;  // variable name -> its sample-and-hold
    std::vector<std::int32_t> inputBlocks_, held_;
    std::int32_t blocks_ = 0;
};

inline Input constant(double v) { return {700, {v}}; }
inline Input ramp(double velocity) { return {703, {0, velocity}}; }
// ampl * sin(omega t + phase), omega in rad/s (the runs use rad/s), phase in degrees.
inline Input sine(double ampl, double omega, double phaseDegrees = 0) { return {708, {phaseDegrees, omega, ampl}}; }

// The sample index at which a sampled signal first changes after `from`, or -1.
inline int nextChange(const std::vector<double>& y, int from) {
    for (int n = from + 1; n < static_cast<int>(y.size()); ++n)
        if (y[n] != y[n - 1]) return n;
    return -1;
}

using circuit::Recorder;

// The value of output `out` of a kernel block.
inline double value(CSimEngine& e, std::int32_t block, int out) { return circuit::state(e, block, out); }

// Runs n steps of dt, calling sample(k) after step k (from 1).
template <class F>
void steps(CSimEngine& e, int n, double dt, F sample, int method = ERK44a) {
    circuit::runSteps(e, n, dt, method, 0, sample, circuit::NewtonSettings{20, 1e-10});
}

// The FET switch around a MOS model and, in a copy of the circuit, the kernel's FET of its kind:
// Vdd 10 V through 10 Ohm to the drain, the gate driven from vg through rg, the source at ground;
// every source turned round for the p-channel ones (sign -1). Each load's output 2 is its drop.
struct FetSwitches {
    std::unique_ptr<Compiled> m;
    int modelLoad = 0, kernelLoad = 0;
};

inline FetSwitches fetSwitches(std::int32_t command, std::int32_t kernelId, double sign, double vg, double rg) {
    FetSwitches f;
    const auto stage = [&](Recorder& rec, int& load) {
        const int vdd = rec.node(), source = rec.node(), gate = rec.node(), drain = rec.node();
        rec.between(circuit::kE, sign * 10.0, vdd, 0);
        rec.between(circuit::kE, sign * vg, source, 0);
        load = rec.between(circuit::kR, 10.0, vdd, drain);
        rec.between(circuit::kR, rg, source, gate);
        return std::pair{drain, gate};
    };
    f.m = std::make_unique<Compiled>(command, [&](Recorder& rec) {
        const auto [drain, gate] = stage(rec, f.modelLoad);
        const auto [kd, kg] = stage(rec, f.kernelLoad);
        const int fet = rec.element(kernelId, 3, false, 8);
        rec.connect(kd, fet, 1);
        rec.connect(kg, fet, 2);
        rec.toGround(fet, 3);
        return std::vector<int>{drain, gate, 0};
    });
    return f;
}

}  // namespace cmp_kernel
