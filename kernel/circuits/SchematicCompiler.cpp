// The schematic compiler: turns the recorded block, wire and parameter lists into wired,
// parameterised blocks in flow order, expanding nodes and circuit elements on the way, and
// fills elementMap (entry idBlk - 1 -> main block and element record).
//
// A circuit becomes nodal analysis made of blocks: every node owns a potential (a free
// variable, or the constant 0 of the ground node) and a current balance (a summator of the
// currents its element terminals deliver, driven to zero by a constraint); every element reads
// the potentials at its terminals and computes its terminal currents from its own blocks
// (Schematic.h, Elements*.cpp beside this file). The ground node's balance has no potential of its
// own, so a circuit has one constraint more than free variables.
//
// Wiring conventions, chosen by the client's declared version: from 2107 on the client records
// every connection as a wire from a node output to an element input (indexInp = terminal);
// older clients record it from an element output (indexOut = terminal) to a node input. The
// compiler numbers the connections of each node itself, so the node-side index of a recorded
// connection is ignored.
#include "kernel/KernelMessage.h"
#include "kernel/circuits/Schematic.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr std::int32_t kNode = 1000;
constexpr std::int32_t kGroundSymbol = 1007;
constexpr std::int32_t kOneTerminalConverter = 1011;
constexpr std::int32_t kNodeDrivenVersion = 2107;

void report(UINT textId) { KernelMessage(textId, ids::kCaptionModelBuilder, MB_OK | MB_ICONINFORMATION); }

// Circuit ids the compiler expands, the size of their terminal arrays, and the terminals whose
// current a node takes with -1 (bit j - 1 for terminal j), so that every summand of a node's
// balance is the current flowing from the element into the node. The node itself has none.
struct CircuitRow {
    std::int32_t libId;
    std::uint8_t terminals;
    std::uint8_t negated;
};

// id   | terminal arrays | terminals taken with -1
constexpr CircuitRow kCircuitIds[] = {
    {1000, 0, 0},                                                        // node
    {1001, 2, 0b0001}, {1002, 2, 0}, {1003, 2, 0}, {1004, 2, 0},         // R L C E
    {1005, 2, 0b0010}, {1006, 2, 0},                                     // J W
    {1011, 2, 0}, {1012, 2, 0b0001}, {1014, 4, 0b0110},                  // 1B2W 2B2W ET
    {1021, 2, 0b0001}, {1022, 2, 0b0001}, {1023, 2, 0b0001}, {1024, 2, 0b0001},  // diodes
    {1025, 2, 0b0001}, {1026, 3, 0b0001}, {1027, 3, 0b0100}, {1028, 3, 0b0001},  // thyristors
    {1031, 3, 0}, {1032, 3, 0}, {1033, 3, 0}, {1034, 3, 0}, {1035, 3, 0}, {1036, 3, 0},  // transistors
    {1041, 2, 0b0001},                                                   // magnetic core
    {1051, 4, 0},                                                        // operational amplifier
};

const CircuitRow* circuitRow(std::int32_t libId) {
    for (const CircuitRow& c : kCircuitIds)
        if (c.libId == libId) return &c;
    return nullptr;
}

// The blocks of a node model, kept for the wires.
struct NodeBlocks {
    CBlkTemplate* potential = nullptr;
    CBlkTemplate* sum = nullptr;
};

// What a wire end names.
enum class End { Missing, GroundSymbol, Plain, Node, Element };

class Compiler {
public:
    Compiler(CSimEngine& engine, std::int32_t declaredVersion)
        : e_(engine), nodeDriven_(declaredVersion >= kNodeDrivenVersion), circuit_(engine.circuitRecords != 0) {}
    // A compile cut short by an exception still leaves its element records in the engine's
    // map, where clear frees them.
    ~Compiler() {
        if (map_.empty()) return;
        try {
            e_.elementMap.assign(map_.data(), static_cast<std::uint32_t>(map_.size()));
        } catch (...) {
        }
    }
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    void run() {
        if (circuit_) {
            nodePass();
            tieToGround();
        } else {
            e_.groundNode = 0;
        }
        buildBlocks();
        resolveWires();
        applyParameters();
        if (circuit_) checkDivisorControls();
        // The engine keeps the map compact: the element records only where there are any.
        e_.elementMap.assign(map_.data(), entries_);
        map_ = {};
        e_.orderFlow();
        e_.modelChanged = 0;
    }

private:
    // An element of ids 1001-1005 has a control input when it was recorded with as many inputs
    // as the convention gives it: two terminals and the control, or the control alone.
    std::int16_t controlCount() const { return nodeDriven_ ? 3 : 1; }

    bool registered(std::int32_t idBlk) const {
        return idBlk >= 1 && static_cast<std::uint32_t>(idBlk) <= entries_;
    }

    // ---- node pass ------------------------------------------------------------------------

    // Numbers the connections of a node in wire-list order and sizes it by their count. A count
    // beyond the 16-bit index leaves the further wires without a number; they are reported when
    // wired.
    void numberConnections(BlockRecord& node) {
        constexpr std::int32_t kMax = std::numeric_limits<std::int16_t>::max();
        const auto id = static_cast<std::int32_t>(node.idBlk);
        std::int32_t count = 0;
        for (WireRecord* w = e_.wireRecordHead; w; w = w->next) {
            if ((nodeDriven_ ? w->O_idBlk : w->I_idBlk) != id) continue;
            ++count;
            const auto number = static_cast<std::int16_t>(count <= kMax ? count : 0);
            (nodeDriven_ ? w->indexOut : w->indexInp) = number;
        }
        node.amntInp = static_cast<std::int16_t>(count <= kMax ? count : kMax);
        if (nodeDriven_) node.amntOut = node.amntInp;
    }

    // The merged ground node, appended at the first ground connection so that a single one
    // works as well as many.
    std::int32_t mergedGround() {
        if (!mergedGround_) {
            e_.createBlock(kNode, 0, 0, 0);
            mergedGround_ = e_.blockRecordTail;
            e_.groundNode = static_cast<std::int32_t>(mergedGround_->idBlk);
        }
        return static_cast<std::int32_t>(mergedGround_->idBlk);
    }

    // Node-driven, a ground symbol's connections are all wires leaving it; element-driven, the
    // first wire entering it. Each is re-pointed to the merged ground node, to be numbered when
    // that node is visited.
    void mergeGroundSymbol(const BlockRecord& symbol) {
        const auto id = static_cast<std::int32_t>(symbol.idBlk);
        for (WireRecord* w = e_.wireRecordHead; w; w = w->next) {
            if (nodeDriven_ && w->O_idBlk == id) {
                w->O_idBlk = mergedGround();
                w->indexOut = 0;
            } else if (!nodeDriven_ && w->I_idBlk == id) {
                w->I_idBlk = mergedGround();
                w->indexInp = 0;
                return;
            }
        }
    }

    // Records appended during the pass (the merged ground node) are visited too. Without a
    // ground symbol the first node is the ground.
    void nodePass() {
        e_.groundNode = 0;
        for (BlockRecord* r = e_.blockRecordHead; r; r = r->next) {
            if (r->libId == kNode) {
                if (e_.groundNode == 0) e_.groundNode = static_cast<std::int32_t>(r->idBlk);
                numberConnections(*r);
            } else if (r->libId == kGroundSymbol) {
                mergeGroundSymbol(*r);
            }
        }
        for (BlockRecord* r = e_.blockRecordHead; r; r = r->next)
            if (r->libId == kNode && static_cast<std::int32_t>(r->idBlk) == e_.groundNode) groundRecord_ = r;
    }

    // Elements with a terminal tied to ground get one more ground connection each, counted
    // before the ground node's balance is built so that it has an input for every tie.
    void tieToGround() {
        if (!groundRecord_) return;
        const auto ground = static_cast<std::int32_t>(groundRecord_->idBlk);
        for (BlockRecord* r = e_.blockRecordHead; r; r = r->next) {
            const Schematic::Expansion* x = Schematic::findExpansion(r->libId);
            if (!x || x->groundTie == 0 || groundRecord_->amntInp == std::numeric_limits<std::int16_t>::max())
                continue;
            const auto k = static_cast<std::int16_t>(groundRecord_->amntInp + 1);
            groundRecord_->amntInp = k;
            const auto id = static_cast<std::int32_t>(r->idBlk);
            if (nodeDriven_) {
                groundRecord_->amntOut = k;
                e_.createWire(ground, k, x->groundTie, id);
            } else {
                e_.createWire(id, x->groundTie, k, ground);
            }
        }
    }

    // ---- blocks ---------------------------------------------------------------------------

    void buildBlocks() {
        entries_ = e_.lastIdBlk;
        e_.elementMap.reset();
        map_.assign(entries_, ElementMapEntry{nullptr, nullptr});
        // A block for every record as a rule (an element makes a few): room for them at once,
        // or, without the memory, for each as it is made.
        try {
            e_.madeBlocks.reserve(e_.madeBlocks.size() + entries_);
        } catch (const std::bad_alloc&) {
        }
        // What only nodes, elements and ground symbols need, by idBlk.
        if (circuit_) {
            records_.assign(entries_, nullptr);
            nodes_.assign(entries_, NodeBlocks{});
            lastValue_.assign(entries_, nullptr);
            // The last record of parameter 1 of each idBlk: the value an element will have.
            for (ParamRecord* p = e_.paramRecordHead; p; p = p->next)
                if (p->indexPrm == 1 && registered(p->idBlk)) lastValue_[p->idBlk - 1] = p;
        }

        for (BlockRecord* r = e_.blockRecordHead; r; r = r->next) {
            if (r->idBlk < 1 || r->idBlk > entries_) continue;
            if (circuit_) records_[r->idBlk - 1] = r;
            ElementMapEntry& entry = map_[r->idBlk - 1];
            if (r->libId == kNode) {
                buildNode(*r, entry);
            } else if (const CircuitRow* c = circuitRow(r->libId)) {
                if (const Schematic::Expansion* x = Schematic::findExpansion(r->libId)) buildElement(*r, *c, *x, entry);
            } else if (r->libId <= 999) {
                CBlkTemplate* block = e_.makeBlock(r->libId, r->amntInp, r->amntOut, r->amntPrm);
                entry.block = block;
                // An event block reports its own idBlk through parameter 1; a later record may
                // overwrite it.
                if (block && r->libId == 807)
                    if (double* p = block->paramPtr(1)) *p = static_cast<double>(r->idBlk);
            }
            // Ground symbols and circuit ids the kernel does not model produce nothing.
        }
    }

    static PhysElementRecord* newRecord(BlockRecord& source, std::uint8_t terminals) {
        auto* rec = new PhysElementRecord{&source, nullptr, nullptr, nullptr, nullptr, nullptr, terminals};
        if (terminals) {
            rec->terminalCurrent = static_cast<double**>(std::calloc(terminals, sizeof(double*)));
            rec->terminalPotential = static_cast<double***>(std::calloc(terminals, sizeof(double**)));
            if (!rec->terminalCurrent || !rec->terminalPotential) rec->terminals = 0;
        }
        return rec;
    }

    // Potential (free variable, or the ground's constant 0), balance constraint, current sum.
    void buildNode(BlockRecord& r, ElementMapEntry& entry) {
        const bool ground = static_cast<std::int32_t>(r.idBlk) == e_.groundNode;
        const int n = r.amntInp;
        CBlkTemplate* potential = ground ? e_.makeBlock(700, 0, 1, 1) : e_.makeBlock(798, 1, 1, 1);
        CBlkTemplate* balance = e_.makeBlock(898, 1, 0, 0);
        CBlkTemplate* sum = e_.makeBlock(101, n, 1, n);
        if (!potential || !balance || !sum) return;  // out of memory: the factory reported it
        *potential->paramPtr(1) = 0.0;
        balance->setInput(1, sum->outputPtr(1));
        nodes_[r.idBlk - 1] = {potential, sum};
        entry = {potential, newRecord(r, 0)};
    }

    void buildElement(BlockRecord& r, const CircuitRow& c, const Schematic::Expansion& x, ElementMapEntry& entry) {
        using Schematic::Src;
        const bool controlled = x.controlled && r.amntInp == controlCount();
        if (x.valueDivides && !controlled) {
            // A zero value would be divided by and poison every node the element touches.
            const ParamRecord* p = lastValue_[r.idBlk - 1];
            const double value = p ? p->value : x.blocks[0].prm[0];
            if (value == 0 || std::isnan(value)) {
                report(ids::kMsgZeroElementValue);
                return;
            }
        }
        std::vector<CBlkTemplate*> blocks(x.blocks.size(), nullptr);
        for (std::size_t k = 0; k < x.blocks.size(); ++k) {
            const Schematic::BlockRow& row = (k == 0 && controlled) ? *x.controlled : x.blocks[k];
            blocks[k] = e_.makeBlock(row.libId, row.amntInp, row.amntOut, row.amntPrm);
            if (!blocks[k]) return;  // out of memory: the factory reported it
            for (std::size_t i = 0; i < row.amntPrm && i < Schematic::kRowParams; ++i)
                if (!std::isnan(row.prm[i]))
                    if (double* prm = blocks[k]->paramPtr(static_cast<unsigned>(i + 1))) *prm = row.prm[i];
        }
        PhysElementRecord* rec = newRecord(r, c.terminals);
        if (rec->terminals < x.terminals) {  // out of memory for the terminal arrays
            std::free(rec->terminalCurrent);
            std::free(rec->terminalPotential);
            delete rec;
            return;
        }
        auto signal = [&](Schematic::Signal s) -> double* {
            return s.block ? blocks[s.block - 1]->outputPtr(s.output) : nullptr;
        };
        for (std::size_t k = 0; k < x.blocks.size(); ++k) {
            const Schematic::BlockRow& row = (k == 0 && controlled) ? *x.controlled : x.blocks[k];
            for (unsigned i = 1; i <= row.amntInp && i <= Schematic::kRowInputs; ++i) {
                const Schematic::Input& in = row.inp[i - 1];
                switch (in.kind) {
                    case Src::Zero: break;
                    case Src::Block: blocks[k]->setInput(i, blocks[in.index - 1]->outputPtr(in.output)); break;
                    case Src::Terminal: rec->terminalPotential[in.index - 1] = blocks[k]->inputSlot(i); break;
                    case Src::Control: rec->controlSlot = blocks[k]->inputSlot(i); break;
                }
            }
        }
        for (std::size_t j = 0; j < x.terminals; ++j) rec->terminalCurrent[j] = signal(x.current[j]);
        rec->out1 = signal(x.out1);
        rec->out2 = signal(x.out2);
        entry = {blocks[0], rec};
    }

    // ---- wires ----------------------------------------------------------------------------

    End kindOf(std::int32_t idBlk) const {
        const ElementMapEntry& entry = map_[idBlk - 1];
        if (entry.element) {
            const auto* rec = static_cast<const PhysElementRecord*>(entry.element);
            return rec->source->libId == kNode ? End::Node : End::Element;
        }
        if (entry.block) return End::Plain;
        if (!circuit_) return End::Missing;
        const BlockRecord* r = records_[idBlk - 1];
        return r && r->libId == kGroundSymbol ? End::GroundSymbol : End::Missing;
    }

    PhysElementRecord* recordOf(std::int32_t idBlk) const {
        return static_cast<PhysElementRecord*>(map_[idBlk - 1].element);
    }

    // Output numbers 1 and 3 name out1, 2 and 4 out2; any other names no signal.
    static double* elementSignal(const PhysElementRecord& rec, std::int16_t indexOut) {
        if (indexOut == 1 || indexOut == 3) return rec.out1;
        if (indexOut == 2 || indexOut == 4) return rec.out2;
        return nullptr;
    }

    // Terminal j of an element meets connection k of a node: the element reads the node's
    // potential and the node's balance takes the terminal's current, signed so that it counts
    // what flows into the node.
    bool connect(std::int32_t nodeId, std::int16_t k, std::int32_t elementId, std::int16_t j) {
        const NodeBlocks& node = nodes_[nodeId - 1];
        PhysElementRecord& rec = *recordOf(elementId);
        if (!node.sum || j < 1 || j > rec.terminals || k < 1 || k > node.sum->amntInp) return false;
        double** slot = rec.terminalPotential[j - 1];
        double* current = rec.terminalCurrent[j - 1];
        if (!slot || !current) return false;
        *slot = node.potential->outputPtr(1);
        node.sum->setInput(static_cast<unsigned>(k), current);
        const CircuitRow* c = circuitRow(rec.source->libId);
        if (c && (c->negated >> (j - 1) & 1u)) *node.sum->paramPtr(static_cast<unsigned>(k)) = -1.0;
        return true;
    }

    // A recorded wire: a connection of the convention, a signal into a control input, a signal
    // out of an element, or a plain signal wire. Anything else cannot be carried out and is
    // reported rather than guessed at.
    void resolveWire(const WireRecord& w) {
        const End from = kindOf(w.O_idBlk);
        const End to = kindOf(w.I_idBlk);
        if (from == End::Missing || to == End::Missing) return;  // the factory has reported it
        bool done = false;
        if (from == End::Plain && to == End::Plain) {
            CBlkTemplate* source = map_[w.O_idBlk - 1].block;
            CBlkTemplate* target = map_[w.I_idBlk - 1].block;
            if (w.indexOut < 1 || w.indexInp < 1) return;
            // A plain wire at an input or output the block lacks connects nothing, as for any
            // block wiring.
            if (double* output = source->outputPtr(static_cast<unsigned>(w.indexOut)))
                target->setInput(static_cast<unsigned>(w.indexInp), output);
            return;
        }
        if (from == End::Node && to == End::Element && nodeDriven_) {
            done = connect(w.O_idBlk, w.indexOut, w.I_idBlk, w.indexInp);
        } else if (from == End::Element && to == End::Node && !nodeDriven_) {
            done = connect(w.I_idBlk, w.indexInp, w.O_idBlk, w.indexOut);
        } else if ((from == End::Plain || from == End::Element) && to == End::Element) {
            double** slot = recordOf(w.I_idBlk)->controlSlot;
            double* signal = from == End::Plain
                                 ? (w.indexOut >= 1 ? map_[w.O_idBlk - 1].block->outputPtr(
                                                          static_cast<unsigned>(w.indexOut))
                                                    : nullptr)
                                 : elementSignal(*recordOf(w.O_idBlk), w.indexOut);
            if (slot && signal) {
                *slot = signal;
                done = true;
            }
        } else if (from == End::Element && to == End::Plain) {
            const PhysElementRecord& rec = *recordOf(w.O_idBlk);
            // Older clients number the single output of the one-terminal converter freely.
            double* signal = (!nodeDriven_ && rec.source->libId == kOneTerminalConverter)
                                 ? rec.out1
                                 : elementSignal(rec, w.indexOut);
            CBlkTemplate* target = map_[w.I_idBlk - 1].block;
            if (signal && w.indexInp >= 1 && target->inputSlot(static_cast<unsigned>(w.indexInp))) {
                target->setInput(static_cast<unsigned>(w.indexInp), signal);
                done = true;
            }
        }
        if (!done) report(ids::kMsgUnregisteredIdBlk);
    }

    void resolveWires() {
        for (WireRecord* w = e_.wireRecordHead; w; w = w->next) {
            if (!registered(w->O_idBlk) || !registered(w->I_idBlk)) {
                report(ids::kMsgUnregisteredIdBlk);
                continue;
            }
            resolveWire(*w);
        }
    }

    // ---- parameters -----------------------------------------------------------------------

    // In recording order, so the later of two records for one parameter wins. An element with
    // a control input takes that value from the input.
    void applyParameters() {
        for (ParamRecord* p = e_.paramRecordHead; p; p = p->next) {
            if (!registered(p->idBlk)) {
                report(ids::kMsgUnregisteredIdBlk);
                continue;
            }
            const ElementMapEntry& entry = map_[p->idBlk - 1];
            if (entry.element && static_cast<const PhysElementRecord*>(entry.element)->controlSlot) continue;
            CBlkTemplate* block = entry.block;
            if (!block || p->indexPrm < 1 || p->indexPrm > block->amntPrm) continue;
            *block->paramPtr(static_cast<unsigned>(p->indexPrm)) = p->value;
        }
    }

    // A resistance, inductance or capacitance given by an unwired control input would divide
    // by zero at every evaluation; it divides by one instead, with a word to the user.
    void checkDivisorControls() {
        for (std::uint32_t i = 0; i < entries_; ++i) {
            auto* rec = static_cast<PhysElementRecord*>(map_[i].element);
            if (!rec || !rec->controlSlot || *rec->controlSlot != &e_.context.zeroSource) continue;
            const Schematic::Expansion* x = Schematic::findExpansion(rec->source->libId);
            if (!x || !x->controlDivides) continue;
            *rec->controlSlot = &e_.context.oneSource;
            report(ids::kMsgUnwiredDivisorControl);
        }
    }

    CSimEngine& e_;
    const bool nodeDriven_;
    const bool circuit_;  // any node, element or ground symbol among the records
    std::uint32_t entries_ = 0;
    std::vector<ElementMapEntry> map_;            // per idBlk while compiling: main block, element record
    BlockRecord* mergedGround_ = nullptr;
    BlockRecord* groundRecord_ = nullptr;
    std::vector<BlockRecord*> records_;           // per idBlk: its record
    std::vector<NodeBlocks> nodes_;               // per idBlk: a node's blocks
    std::vector<const ParamRecord*> lastValue_;   // per idBlk: last record of parameter 1
};

}  // namespace

namespace Schematic {

const Expansion* findExpansion(std::int32_t libId) {
    using Family = std::span<const Expansion> (*)();
    static constexpr Family kFamilies[] = {passiveExpansions, diodeExpansions, coreOpAmpExpansions,
                                            transistorExpansions};
    for (Family family : kFamilies)
        for (const Expansion& x : family())
            if (x.libId == libId) return &x;
    return nullptr;
}

}  // namespace Schematic

void CSimEngine::compileSchematic(std::int32_t declaredVersion) { Compiler(*this, declaredVersion).run(); }
