// Circuit elements as tables of ordinary blocks. An element's expansion is the list of blocks the
// schematic compiler creates for it, in creation order (that order fixes the element's Newton
// slots, its place within a flow level and its rows of a linearized model), with the source of
// every input, the outputs that carry its terminal currents and its two signals. Block numbers
// in a row are 1-based positions in that list (#1 is the element's main block, which receives
// the element's parameters).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace Schematic {

// What an input of an expansion block reads.
enum class Src : std::uint8_t {
    Zero,      // zeroSource: nothing is wired
    Block,     // output `output` of block #index of the same element
    Terminal,  // the potential of the node at terminal `index`, wired by the compiler later
    Control,   // the element's control input, wired by the compiler later
};

struct Input {
    Src kind = Src::Zero;
    std::uint8_t index = 0;
    std::uint8_t output = 1;
};

constexpr Input zero() { return {}; }
constexpr Input blk(std::uint8_t k, std::uint8_t output = 1) { return {Src::Block, k, output}; }
constexpr Input V(std::uint8_t terminal) { return {Src::Terminal, terminal, 1}; }
constexpr Input control() { return {Src::Control, 0, 1}; }

// Output `output` of block #block; block 0 is "no signal".
struct Signal {
    std::uint8_t block = 0;
    std::uint8_t output = 1;
};

constexpr Signal sig(std::uint8_t k, std::uint8_t output = 1) { return {k, output}; }
constexpr Signal none() { return {}; }

// Wide enough for the amplifier's fifth-input current sum and its 13-value parameter holder.
inline constexpr std::size_t kRowInputs = 5;
inline constexpr std::size_t kRowParams = 13;
inline constexpr std::size_t kMaxTerminals = 4;
// A parameter the compiler leaves at the block's own default.
inline constexpr double kKeep = std::numeric_limits<double>::quiet_NaN();

// One block of an expansion: the counts handed to the factory, the parameters the compiler
// writes (the first amntPrm of them; kKeep leaves one alone) and the source of each input.
struct BlockRow {
    std::int32_t libId;
    std::uint8_t amntInp, amntOut, amntPrm;
    std::array<double, kRowParams> prm;
    std::array<Input, kRowInputs> inp;
};

struct Expansion {
    std::int32_t libId;
    std::uint8_t terminals;                 // terminals the element really has
    std::span<const BlockRow> blocks;
    // Block #1 of an element whose control input is optional, for the case that it has one;
    // null when the element never has one or always has one (a Control input in its rows).
    const BlockRow* controlled;
    std::array<Signal, kMaxTerminals> current;  // current the element delivers at terminal j
    Signal out1, out2;
    bool valueDivides;    // parameter 1 of the main block is divided by: zero is refused
    bool controlDivides;  // the optional control input is divided by: it must be wired
    std::uint8_t groundTie;  // terminal the compiler ties to the ground node, 0 for none
};

// The expansion of a circuit element id, or null when the kernel does not model it. It looks
// through every family's table (SchematicCompiler.cpp lists them).
const Expansion* findExpansion(std::int32_t libId);

// The tables of the element families, one per Elements*.cpp.
std::span<const Expansion> passiveExpansions();  // R L C E J W 1B2W 2B2W ET
std::span<const Expansion> diodeExpansions();    // VD0 VD VZ 2VZ VS pVS nVS 2VS
std::span<const Expansion> coreOpAmpExpansions();  // Fe, operational amplifier
std::span<const Expansion> transistorExpansions();  // NPN PNP nFET1 pFET1 nFET2 pFET2

// A table is sound when every terminal's potential feeds exactly one input, every block
// reference names an earlier or later block of the same element and an output it has, every
// terminal has a current, and a control input appears at most once.
constexpr bool rowsConsistent(const Expansion& x) {
    auto checkRow = [&](const BlockRow& r, int* terminalUses, int& controls) {
        if (r.amntInp > kRowInputs) return false;
        for (std::size_t i = 0; i < kRowInputs; ++i) {
            const Input& in = r.inp[i];
            if (i >= r.amntInp) {
                if (in.kind != Src::Zero) return false;
                continue;
            }
            switch (in.kind) {
                case Src::Zero: break;
                case Src::Block:
                    if (in.index < 1 || in.index > x.blocks.size() || in.output < 1 ||
                        in.output > x.blocks[in.index - 1].amntOut)
                        return false;
                    break;
                case Src::Terminal:
                    if (in.index < 1 || in.index > x.terminals) return false;
                    ++terminalUses[in.index - 1];
                    break;
                case Src::Control: ++controls; break;
            }
        }
        return true;
    };
    auto signalOk = [&](Signal s) {
        return s.block == 0 || (s.block <= x.blocks.size() && s.output >= 1 && s.output <= x.blocks[s.block - 1].amntOut);
    };
    if (x.blocks.empty() || x.terminals > kMaxTerminals) return false;
    int uses[kMaxTerminals] = {};
    int controls = 0;
    for (const BlockRow& r : x.blocks)
        if (!checkRow(r, uses, controls)) return false;
    if (controls > 1 || (x.controlled && controls != 0)) return false;
    if (x.controlled) {
        int ignored[kMaxTerminals] = {};
        int controlled = 0;
        if (!checkRow(*x.controlled, ignored, controlled) || controlled != 1) return false;
        for (std::size_t j = 0; j < kMaxTerminals; ++j)
            if (ignored[j] != 0) return false;  // block #1 never reads a terminal
    }
    for (std::size_t j = 0; j < kMaxTerminals; ++j) {
        const bool isTerminal = j < x.terminals;
        if ((uses[j] == 1) != isTerminal) return false;
        if ((x.current[j].block != 0) != isTerminal || !signalOk(x.current[j])) return false;
    }
    return signalOk(x.out1) && signalOk(x.out2) && x.groundTie <= x.terminals;
}

}  // namespace Schematic
