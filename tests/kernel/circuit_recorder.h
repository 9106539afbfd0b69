// Records a circuit into an engine the way a client of either wiring convention does: from
// 2107 on (the drawing) every connection is a wire from a node output to an element input,
// older clients wire an element output to a node input. One recorder call makes the same
// records in both conventions, so a test can build one circuit both ways.
#pragma once

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace circuit {

inline constexpr std::int32_t kNodeDriven = 2107;
inline constexpr std::int32_t kElementDriven = 2106;

enum : std::int32_t {
    kNode = 1000, kR = 1001, kL = 1002, kC = 1003, kE = 1004, kJ = 1005, kW = 1006, kGround = 1007,
    k1B2W = 1011, k2B2W = 1012, kET = 1014,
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

private:
    int add(std::int32_t libId, int in, int out, int prm) {
        e_.createBlock(libId, static_cast<std::int16_t>(in), static_cast<std::int16_t>(out),
                       static_cast<std::int16_t>(prm));
        return static_cast<int>(e_.lastIdBlk);
    }

    CSimEngine& e_;
    bool nodeDriven_;
};

// The built blocks in creation order: id, counts, parameters and where every input reads, by
// block position and output number, so that two builds can be compared whole.
inline std::vector<std::string> describeBlocks(CSimEngine& e) {
    std::map<const double*, std::string> names;
    int position = 0;
    for (CBlkTemplate* b = e.blockHead; b; b = b->next, ++position)
        for (unsigned o = 1; o <= b->amntOut; ++o)
            names[b->outputPtr(o)] = "#" + std::to_string(position) + "." + std::to_string(o);
    names[&e.context.zeroSource] = "zero";
    names[&e.context.oneSource] = "one";
    names[&e.context.badOutput] = "bad";
    std::vector<std::string> out;
    for (CBlkTemplate* b = e.blockHead; b; b = b->next) {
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
    for (CBlkTemplate* b = e.blockHead; b; b = b->next) ids.push_back(b->ID_LIB);
    return ids;
}

// Steps a run to its end (or `steps` steps), calling `sample` after every step.
template <class F>
void run(CSimEngine& e, double timeEnd, double dT, int method, F sample) {
    e.setSimProp(0, timeEnd, dT, method, 0, 1, 0, 1, 3, 1e-5);
    std::atomic<std::uint8_t> flags{0};
    int guard = 0;
    do {
        e.step(flags);
        sample();
    } while (flags.load() != 0 && ++guard < 1000000);
}

}  // namespace circuit
