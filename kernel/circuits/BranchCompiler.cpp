// The branch-network compiler: circuits recorded with createRLC as two-terminal branches
// between numbered nodes become a signal-flow graph along the branches. Every branch carries
// the potential from its node1 to its node2 (adding its own voltage) and the current back from
// its node2 side to its node1. Free variables and constraints appear only where that flow must
// be closed: at nodes with three branches and at the ground node. So the compiler splits every
// node with more than three branches, orients the branches so that every three-branch node has
// one or two incoming branches, and then expands branches and nodes into blocks.
//
// A branch list the compiler cannot turn into such a graph (bad node numbers, nodes with a
// single branch, a circuit in pieces, a node left with all branches in or all out, an
// algebraic loop left without a free variable) is reported and nothing is built: the run then
// computes nothing and every output reads NaN.
#include "kernel/KernelMessage.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Kinds of createRLC, with the flag that adds a control input for the value.
enum RLCEnum : std::uint8_t { ID_R = 1, ID_L = 2, ID_C = 3, ID_E = 4, ID_J = 5, ID_W = 6 };
constexpr std::uint8_t PCtrl = 128;

// RLCElement::flags
constexpr std::uint8_t kRecordedOrientation = 1;  // toggled at every swap of the nodes
constexpr std::uint8_t kSourceBranch = 128;       // ID_E and ID_J

void report(UINT textId) { KernelMessage(textId, ids::kCaptionModelBuilder, MB_OK | MB_ICONINFORMATION); }

std::uint8_t kindOf(std::uint8_t type) { return type & static_cast<std::uint8_t>(~PCtrl); }

// ---- branch expansions ------------------------------------------------------------------
//
// Blocks of one branch in creation order (#0 first); #0 receives the element's value. Every
// branch takes the potential P of its node1 side at potentialIn and gives P plus its own
// voltage at potentialOut; it takes the current i from its node2 side at currentIn and gives
// it back at currentOut. A follower f is a 107 with one input and two outputs whose output 2
// is the input with the sign of its parameter; it and the block created right after it carry
// the orientation signs, so that out1 and out2 keep meaning the current from the recorded
// node1 to node2 and the voltage between them.
//
// | kind | branch              | blocks | free var / constraint | control replaces #0 | out1     | out2     |
// |------|---------------------|--------|-----------------------|---------------------|----------|----------|
// | ID_R | resistance R        | 4      | 0 / 0                 | 102 i x ctrl        | ±i       | ±R i     |
// | ID_L | inductance L        | 9      | 1 / 1                 | 103 u / ctrl        | ±i       | ±u       |
// | ID_C | capacitance C       | 5      | 0 / 0                 | 103 i / ctrl        | ±i       | ±v       |
// | ID_E | voltage source E    | 3      | 0 / 0                 | 107 ctrl            | ∓i       | E        |
// | ID_J | current source J    | 8      | 1 / 1                 | 107 ctrl            | J        | ±u       |
// | ID_W | short (split nodes) | 2      | 0 / 0                 | none                | ±i       | P        |

struct ExpBlock {
    std::int32_t libId;
    std::uint8_t amntInp, amntOut, amntPrm;
    double prm1, prm2;
    bool takesValue;  // parameter 1 is the element's value
};

// Input `input` of block `to` reads output `output` of block `from` (indices into the blocks).
struct ExpWire {
    std::int8_t to, input, from, output;
};

// An output or an input slot of one of the blocks; block -1: none.
struct ExpPort {
    std::int8_t block, number;
};

struct BranchExpansion {
    std::uint8_t kind;
    std::uint8_t amntBlocks;
    ExpBlock blocks[9];
    ExpBlock controlled;  // replaces blocks[0] with PCtrl
    std::uint8_t amntWires;
    ExpWire wires[8];
    ExpPort potentialOut, currentOut, currentIn, potentialIn, out1, out2, control;
    std::int8_t orientation;  // the follower whose sign, and its successor's, follow the orientation
};

constexpr ExpBlock follower{107, 1, 2, 1, 1.0, 0.0, false};
constexpr ExpBlock summator{101, 2, 1, 2, 1.0, 1.0, false};
constexpr ExpBlock difference{101, 2, 1, 2, 1.0, -1.0, false};
constexpr ExpBlock zero{700, 0, 1, 1, 0.0, 0.0, false};
constexpr ExpBlock unknown{798, 1, 1, 1, 0.0, 0.0, false};
constexpr ExpBlock constraint{898, 1, 0, 0, 0.0, 0.0, false};
constexpr ExpBlock integrator{951, 1, 1, 1, 0.0, 0.0, false};
constexpr ExpBlock divisor{108, 1, 1, 1, 0.0, 0.0, true};
constexpr ExpBlock quotient{103, 2, 1, 0, 0.0, 0.0, false};
constexpr ExpBlock valueSource{700, 0, 1, 1, 0.0, 0.0, true};
constexpr ExpBlock controlPass{107, 1, 1, 0, 0.0, 0.0, false};
constexpr ExpPort none{-1, 0};

// Voltage R i: P + R i forward, i back.
constexpr BranchExpansion kRBranch = {
    .kind = ID_R, .amntBlocks = 4,
    .blocks = {
        // block  in out prm  prm1 prm2 value
        {100,     1, 1, 1,    0.0, 0.0, true},     // #0 R i
        summator,                                  // #1 P + #0
        follower,                                  // #2 f: i, out2 ±i
        follower,                                  // #3 R i, out2 ±R i
    },
    .controlled = {102, 2, 1, 0, 0.0, 0.0, false},  // #0 i x ctrl
    .amntWires = 3,
    .wires = {
        // to in from out
        {1, 1, 0, 1},   // #1 takes R i
        {0, 1, 2, 1},   // #0 takes i
        {3, 1, 0, 1},   // #3 takes R i
    },
    .potentialOut = {1, 1}, .currentOut = {2, 1}, .currentIn = {2, 1}, .potentialIn = {1, 2},
    .out1 = {2, 2}, .out2 = {3, 2}, .control = {0, 2}, .orientation = 2,
};

// The voltage u is a free variable; i = integral u / L dt, constrained to the current through
// the branch.
constexpr BranchExpansion kLBranch = {
    .kind = ID_L, .amntBlocks = 9,
    .blocks = {
        divisor,        // #0 u / L
        zero,           // #1 0: flow input of #2
        unknown,        // #2 u
        integrator,     // #3 i = integral #0
        difference,     // #4 #7 - #3
        summator,       // #5 P + u
        constraint,     // #6 #4 = 0
        follower,       // #7 f: current through the branch, out2 ±
        follower,       // #8 u, out2 ±u
    },
    .controlled = quotient,  // #0 u / ctrl
    .amntWires = 8,
    .wires = {
        // to in from out
        {2, 1, 1, 1},   // #2 flows from 0
        {0, 1, 2, 1},   // #0 takes u
        {5, 1, 2, 1},   // #5 takes u
        {3, 1, 0, 1},   // #3 integrates u / L
        {4, 2, 3, 1},   // #4 subtracts i
        {4, 1, 7, 1},   // #4 takes the branch current
        {6, 1, 4, 1},   // #6 holds #4 at 0
        {8, 1, 2, 1},   // #8 takes u
    },
    .potentialOut = {5, 1}, .currentOut = {7, 1}, .currentIn = {7, 1}, .potentialIn = {5, 2},
    .out1 = {7, 2}, .out2 = {8, 2}, .control = {0, 2}, .orientation = 7,
};

// v = integral i / C dt from 0: P + v forward, i back.
constexpr BranchExpansion kCBranch = {
    .kind = ID_C, .amntBlocks = 5,
    .blocks = {
        divisor,        // #0 i / C
        integrator,     // #1 v = integral #0
        summator,       // #2 P + v
        follower,       // #3 f: i, out2 ±i
        follower,       // #4 v, out2 ±v
    },
    .controlled = quotient,  // #0 i / ctrl
    .amntWires = 4,
    .wires = {
        // to in from out
        {1, 1, 0, 1},   // #1 integrates i / C
        {2, 1, 1, 1},   // #2 takes v
        {0, 1, 3, 1},   // #0 takes i
        {4, 1, 1, 1},   // #4 takes v
    },
    .potentialOut = {2, 1}, .currentOut = {3, 1}, .currentIn = {3, 1}, .potentialIn = {2, 2},
    .out1 = {3, 2}, .out2 = {4, 2}, .control = {0, 2}, .orientation = 3,
};

// P + E forward, i back; out1 is the current delivered out of the positive terminal.
constexpr BranchExpansion kEBranch = {
    .kind = ID_E, .amntBlocks = 3,
    .blocks = {
        valueSource,                                // #0 E
        {107, 1, 2, 1, -1.0, 0.0, false},           // #1 f: i, out2 ∓i
        summator,                                   // #2 P + E (its E sign follows the orientation)
    },
    .controlled = controlPass,  // #0 ctrl
    .amntWires = 1,
    .wires = {
        // to in from out
        {2, 1, 0, 1},   // #2 takes E
    },
    .potentialOut = {2, 1}, .currentOut = {1, 1}, .currentIn = {1, 1}, .potentialIn = {2, 2},
    .out1 = {1, 2}, .out2 = {0, 1}, .control = {0, 1}, .orientation = 1,
};

// The potential at node2 is a free variable x; the current back is constrained to J.
constexpr BranchExpansion kJBranch = {
    .kind = ID_J, .amntBlocks = 8,
    .blocks = {
        valueSource,                                // #0 J
        zero,                                       // #1 0: flow input of #2
        unknown,                                    // #2 x, the potential at node2
        {107, 1, 1, 0, 0.0, 0.0, false},            // #3 the current back, passed on
        follower,                                   // #4 u, out2 ±u
        summator,                                   // #5 J + #3 (its J sign follows the orientation)
        difference,                                 // #6 u = x - P
        constraint,                                 // #7 #5 = 0
    },
    .controlled = controlPass,  // #0 ctrl
    .amntWires = 6,
    .wires = {
        // to in from out
        {5, 1, 0, 1},   // #5 takes J
        {5, 2, 3, 1},   // #5 takes the current back
        {7, 1, 5, 1},   // #7 holds #5 at 0
        {2, 1, 1, 1},   // #2 flows from 0
        {6, 1, 2, 1},   // #6 takes x
        {4, 1, 6, 1},   // #4 takes u
    },
    .potentialOut = {2, 1}, .currentOut = {3, 1}, .currentIn = {3, 1}, .potentialIn = {6, 2},
    .out1 = {0, 1}, .out2 = {4, 2}, .control = {0, 1}, .orientation = 4,
};

// A short that ties a split node to its origin: P forward, i back.
constexpr BranchExpansion kWBranch = {
    .kind = ID_W, .amntBlocks = 2,
    .blocks = {
        follower,       // #0 f: i, out2 ±i
        follower,       // #1 P
    },
    .controlled = follower,
    .amntWires = 0,
    .wires = {},
    .potentialOut = {1, 1}, .currentOut = {0, 1}, .currentIn = {0, 1}, .potentialIn = {1, 1},
    .out1 = {0, 2}, .out2 = {1, 1}, .control = none, .orientation = 0,
};

constexpr BranchExpansion kExpansions[] = {kRBranch, kLBranch, kCBranch, kEBranch, kJBranch, kWBranch};

// Every wire and port names a block of its expansion and an input or output that block has,
// and the orientation follower has a successor.
constexpr bool expansionIsWired(const BranchExpansion& x) {
    auto hasBlock = [&](int b) { return b >= 0 && b < x.amntBlocks; };
    auto hasOutput = [&](ExpPort p) { return hasBlock(p.block) && p.number >= 1 && p.number <= x.blocks[p.block].amntOut; };
    auto hasInput = [&](ExpPort p) { return hasBlock(p.block) && p.number >= 1 && p.number <= x.blocks[p.block].amntInp; };
    for (int w = 0; w < x.amntWires; ++w)
        if (!hasInput({x.wires[w].to, x.wires[w].input}) || !hasOutput({x.wires[w].from, x.wires[w].output}))
            return false;
    const bool controlOk = x.control.block < 0 || (x.control.block == 0 && x.control.number <= x.controlled.amntInp);
    return hasOutput(x.potentialOut) && hasOutput(x.currentOut) && hasInput(x.currentIn) &&
           hasInput(x.potentialIn) && hasOutput(x.out1) && hasOutput(x.out2) && controlOk &&
           x.blocks[x.orientation].libId == 107 && hasBlock(x.orientation + 1);
}
static_assert(expansionIsWired(kRBranch) && expansionIsWired(kLBranch) && expansionIsWired(kCBranch) &&
              expansionIsWired(kEBranch) && expansionIsWired(kJBranch) && expansionIsWired(kWBranch));

const BranchExpansion* expansionOf(std::uint8_t type) {
    for (const BranchExpansion& x : kExpansions)
        if (x.kind == kindOf(type)) return &x;
    return nullptr;
}

void swapNodes(RLCElement* e) {
    std::swap(e->node1, e->node2);
    e->flags ^= kRecordedOrientation;
}

// ---- the node table -----------------------------------------------------------------------

struct RlcNode {
    RLCElement* branch[3] = {};
    std::int32_t neighbour[3] = {};  // three-branch node reached through the slot's chain
    std::int8_t balance = 0;         // outgoing minus incoming branches
    std::uint8_t amntBranches = 0;
};

class BranchNetwork {
public:
    BranchNetwork(RLCElement* head, std::int32_t highestNode) : head_(head), nodes_(highestNode + 1) {
        for (RLCElement* e = head_; e; e = e->next) {
            ++amntElements_;
            attach(e->node1, e);
            attach(e->node2, e);
        }
        for (const RlcNode& n : nodes_)
            if (n.amntBranches == 3) ++amntJunctions_;
    }

    // Orientation and both balancing passes; false when a three-branch node is left with all
    // its branches in or all out.
    bool orient() {
        if (amntJunctions_ == 0) {
            orientLoop();
            return true;
        }
        orientTowardsJunctions();
        linkChains();
        for (RLCElement* e = head_; e; e = e->next) {
            ++nodes_[e->node1].balance;
            --nodes_[e->node2].balance;
        }
        balanceAllInOrOut();
        balanceAlongPaths();
        balanceSeriesPairs();
        for (const RlcNode& n : nodes_)
            if (n.amntBranches == 3 && n.balance != 1 && n.balance != -1) return false;
        return true;
    }

    bool hasJunctions() const { return amntJunctions_ != 0; }

private:
    void attach(std::int32_t number, RLCElement* e) {
        RlcNode& n = nodes_[number];
        n.branch[n.amntBranches < 3 ? n.amntBranches++ : 2] = e;
    }
    bool junction(std::int32_t number) const { return nodes_[number].amntBranches == 3; }
    int slotOf(std::int32_t number, const RLCElement* e) const {
        for (int k = 0; k < 3; ++k)
            if (nodes_[number].branch[k] == e) return k;
        return 0;
    }
    // The branch of a two-branch node that is not `e`.
    RLCElement* otherBranch(std::int32_t number, const RLCElement* e) const {
        const RlcNode& n = nodes_[number];
        return n.branch[0] == e ? n.branch[1] : n.branch[0];
    }

    // A circuit without three-branch nodes is one loop (it is connected and every node has two
    // branches): orient it all the same way round, starting with the first branch.
    void orientLoop() {
        RLCElement* e = head_;
        std::int32_t at = e->node2;
        for (std::size_t walked = 0; walked < amntElements_; ++walked) {
            RLCElement* next = otherBranch(at, e);
            if (next == head_ || !next) break;
            if (next->node1 != at) swapNodes(next);
            e = next;
            at = e->node2;
        }
    }

    // Branches at a three-branch node leave it, unless both their ends have three branches.
    void orientTowardsJunctions() {
        for (RLCElement* e = head_; e; e = e->next)
            if (!junction(e->node1) && junction(e->node2)) swapNodes(e);
    }

    // Every chain of two-branch nodes between two three-branch nodes is oriented from the end
    // whose branch comes first in the list; its end nodes become each other's neighbours.
    void linkChains() {
        for (RLCElement* c = head_; c; c = c->next) {
            if (!junction(c->node1)) continue;
            RLCElement* last = c;
            std::int32_t at = c->node2;
            for (std::size_t walked = 0; !junction(at) && walked < amntElements_; ++walked) {
                RLCElement* next = otherBranch(at, last);
                if (next->node1 != at) swapNodes(next);
                last = next;
                at = next->node2;
            }
            nodes_[c->node1].neighbour[slotOf(c->node1, c)] = at;
            nodes_[at].neighbour[slotOf(at, last)] = c->node1;
        }
    }

    // Reverses the chain that leaves or enters three-branch node `from` through `e`; returns
    // the three-branch node at its far end.
    std::int32_t reverseChain(std::int32_t from, RLCElement* e) {
        std::int32_t at = e->node1 == from ? e->node2 : e->node1;
        swapNodes(e);
        for (std::size_t walked = 0; !junction(at) && walked < amntElements_; ++walked) {
            RLCElement* next = otherBranch(at, e);
            const std::int32_t beyond = next->node1 == at ? next->node2 : next->node1;
            swapNodes(next);
            e = next;
            at = beyond;
        }
        return at;
    }

    // Passes are bounded: a node pushed from one neighbour to the next can otherwise circle
    // for ever. Any pass that makes progress lowers the sum of |balance| by at least 2.
    std::size_t passLimit() const { return 4 * amntJunctions_ + 4; }

    // First kind: a node with all branches out (in) reverses one chain, towards a neighbour
    // with all branches in (out) if there is one, else towards one with two in (out).
    void balanceAllInOrOut() {
        for (std::size_t pass = 0; pass < passLimit(); ++pass) {
            bool changed = false;
            for (std::size_t d = 1; d < nodes_.size(); ++d) {
                RlcNode& n = nodes_[d];
                if (n.amntBranches != 3 || (n.balance != 3 && n.balance != -3)) continue;
                const int sign = n.balance > 0 ? 1 : -1;
                int slot = -1;
                for (int wanted : {-3 * sign, -1 * sign}) {
                    for (int k = 0; k < 3; ++k)
                        if (nodes_[n.neighbour[k]].balance == wanted) slot = k;
                    if (slot >= 0) break;
                }
                if (slot < 0) slot = 2;
                const std::int32_t far = reverseChain(static_cast<std::int32_t>(d), n.branch[slot]);
                n.balance = static_cast<std::int8_t>(n.balance - 2 * sign);
                nodes_[far].balance = static_cast<std::int8_t>(nodes_[far].balance + 2 * sign);
                changed = true;
            }
            if (!changed) return;
        }
    }

    // What the first kind leaves (it can push a node with all branches out back and forth
    // between two neighbours for ever) is settled along a path: from a node with all branches
    // out, the chains leaving it lead to a node with more branches in than out (the nodes
    // reachable that way cannot all have more out than in); reversing the chains of the
    // shortest such path turns one branch at each end and none at the nodes between.
    void balanceAlongPaths() {
        for (std::size_t d = 1; d < nodes_.size(); ++d) {
            RlcNode& n = nodes_[d];
            if (n.amntBranches != 3 || (n.balance != 3 && n.balance != -3)) continue;
            const int sign = n.balance > 0 ? 1 : -1;
            // Breadth first over the chains in their direction (against it for all in).
            std::vector<std::int32_t> via(nodes_.size(), 0);
            std::vector<std::int8_t> viaSlot(nodes_.size(), -1);
            std::vector<std::int32_t> queue{static_cast<std::int32_t>(d)};
            via[d] = static_cast<std::int32_t>(d);
            std::int32_t found = 0;
            for (std::size_t q = 0; q < queue.size() && !found; ++q) {
                const std::int32_t at = queue[q];
                const RlcNode& a = nodes_[at];
                for (int k = 0; k < 3 && !found; ++k) {
                    const std::int32_t next = a.neighbour[k];
                    const bool along = sign > 0 ? a.branch[k]->node1 == at : a.branch[k]->node2 == at;
                    if (!along || !next || via[next]) continue;
                    via[next] = at;
                    viaSlot[next] = static_cast<std::int8_t>(k);
                    if (nodes_[next].balance * sign < 0) found = next;
                    else queue.push_back(next);
                }
            }
            if (!found) continue;
            for (std::int32_t at = found; at != static_cast<std::int32_t>(d); at = via[at])
                reverseChain(via[at], nodes_[via[at]].branch[viaSlot[at]]);
            n.balance = static_cast<std::int8_t>(n.balance - 2 * sign);
            nodes_[found].balance = static_cast<std::int8_t>(nodes_[found].balance + 2 * sign);
        }
    }

    // Second kind: a node whose two series neighbours share its balance and whose third
    // neighbour has the opposite one exchanges its balance with that third neighbour.
    void balanceSeriesPairs() {
        static constexpr int kPairs[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
        std::int32_t recorded[4] = {};
        unsigned repetitions = 0;
        for (std::size_t pass = 1; pass <= passLimit(); ++pass) {
            bool changed = false;
            unsigned reversal = 0;
            for (std::size_t d = 1; d < nodes_.size(); ++d) {
                RlcNode& n = nodes_[d];
                if (n.amntBranches != 3) continue;
                const int* candidate = nullptr;
                for (const int* pair : kPairs)
                    if (nodes_[n.neighbour[pair[0]]].balance == n.balance &&
                        nodes_[n.neighbour[pair[1]]].balance == n.balance)
                        candidate = pair;
                if (!candidate) continue;
                const RLCElement* a = n.branch[candidate[0]];
                const RLCElement* b = n.branch[candidate[1]];
                const bool inSeries = a->node1 == b->node2 || a->node2 == b->node1;
                RlcNode& third = nodes_[n.neighbour[candidate[2]]];
                if (!inSeries || third.balance != -n.balance) continue;
                const std::int32_t node = static_cast<std::int32_t>(d);
                const std::int32_t far = reverseChain(node, n.branch[candidate[2]]);
                n.balance = static_cast<std::int8_t>(-n.balance);
                nodes_[far].balance = static_cast<std::int8_t>(-nodes_[far].balance);
                changed = true;
                // The same nodes reversing in the same order pass after pass mean the passes
                // go round in a circle.
                if (reversal <= 3) {
                    if (recorded[reversal] == node) ++repetitions;
                    else recorded[reversal] = node;
                }
                ++reversal;
            }
            if (!changed || repetitions > 3) return;
        }
    }

    RLCElement* head_;
    std::vector<RlcNode> nodes_;
    std::size_t amntElements_ = 0;
    std::size_t amntJunctions_ = 0;
};

}  // namespace

// ---- the compile ----------------------------------------------------------------------------

namespace {

// The checks a branch list must pass before the compile reads node numbers as table indices.
// Gives the highest node number, or 0 when the list cannot be compiled.
std::int32_t checkBranchList(const RLCElement* head, std::int32_t groundNode) {
    std::size_t amntElements = 0;
    for (const RLCElement* e = head; e; e = e->next) ++amntElements;
    if (amntElements == 0 || amntElements > std::numeric_limits<std::uint16_t>::max()) return 0;
    // Every node has two branches at least, so no node number can exceed the branch count.
    const auto limit = static_cast<std::int32_t>(amntElements);
    std::int32_t highest = 0;
    for (const RLCElement* e = head; e; e = e->next) {
        if (e->node1 < 1 || e->node1 > limit || e->node2 < 1 || e->node2 > limit || e->node1 == e->node2) return 0;
        highest = std::max({highest, e->node1, e->node2});
    }
    std::vector<std::uint32_t> degree(static_cast<std::size_t>(highest) + 1, 0);
    for (const RLCElement* e = head; e; e = e->next) {
        ++degree[e->node1];
        ++degree[e->node2];
    }
    std::size_t added = 0;  // ID_W branches the split will add: one per branch above three
    for (std::int32_t n = 1; n <= highest; ++n) {
        if (degree[n] < 2) return 0;
        if (degree[n] > 3) added += degree[n] - 3;
    }
    if (amntElements + added > std::numeric_limits<std::uint16_t>::max()) return 0;
    if (groundNode < 1 || groundNode > highest) return 0;
    // Connected: every node reachable from the ground node.
    std::vector<std::uint8_t> reached(degree.size(), 0);
    reached[groundNode] = 1;
    for (bool grew = true; grew;) {
        grew = false;
        for (const RLCElement* e = head; e; e = e->next)
            if (reached[e->node1] != reached[e->node2]) {
                reached[e->node1] = reached[e->node2] = 1;
                grew = true;
            }
    }
    for (std::int32_t n = 1; n <= highest; ++n)
        if (!reached[n]) return 0;
    return highest;
}

// One compile of the recorded branches, phase by phase. A phase that finds the model cannot
// be built returns false; the compile then builds nothing.
class BranchCompilation {
public:
    explicit BranchCompilation(CSimEngine& engine) : e_(engine) {}
    void run();

private:
    // Nothing of a model that cannot be computed is built; its outputs read NaN. textId 0:
    // the factory has already said why.
    void buildNothing(UINT textId);
    // A node with more than three branches hands branches over to new nodes, each tied to it
    // by an ID_W branch (a short that also measures the current), two branches per new node,
    // until three are left.
    bool splitNodes(std::int32_t highest);
    bool orientBranches();
    // Every branch becomes the blocks of its expansion, with its ports noted in the element.
    bool expandBranches();
    void buildOrdinaryBlocks();
    void connectWires();
    void applyParameters();
    // Every node closes the flow of its two or three branches.
    bool expandNodes();
    void joinPassThrough(RLCElement* out, RLCElement* in, bool ground);
    bool joinFork(RLCElement* out0, RLCElement* out1, RLCElement* in, bool ground);
    bool joinMerge(RLCElement* out, RLCElement* in0, RLCElement* in1, bool ground);
    bool closeSingleLoopAtGround(RLCElement* out, RLCElement* in);
    // A circuit block that never became ready sits on an algebraic loop that no free
    // variable breaks: it would compute from the values of the previous evaluation.
    bool everyCircuitBlockOrdered() const;

    // Blocks the compile adds for the circuit, kept for the loop check.
    CBlkTemplate* make(std::int32_t libId, unsigned inp, unsigned out, unsigned prm);
    CBlkTemplate* zeroConstant();
    CBlkTemplate* freeVariable(CBlkTemplate* from);
    void constrain(double* value);
    double* sum(std::initializer_list<std::pair<double*, double>> terms);
    static void connect(double** slot, double* source) {
        if (slot && source) *slot = source;
    }
    bool registered(std::int32_t idBlk) const {
        return idBlk >= 1 && static_cast<std::uint32_t>(idBlk) <= e_.lastIdBlk;
    }

    CSimEngine& e_;
    std::int32_t top_ = 0;      // highest node number after the split
    bool singleLoop_ = false;   // no node has three branches
    std::vector<CBlkTemplate*> circuitBlocks_;
    std::vector<ElementMapEntry> map_;  // per idBlk while compiling: first block, element record
    // The engine keeps the map compact: the element records only where there are any.
    void keepMap() {
        e_.rlcMap.assign(map_.data(), static_cast<std::uint32_t>(map_.size()));
        map_ = {};
    }
};

void BranchCompilation::run() {
    e_.rlcMap.reset();
    e_.amntRlcNodes = 0;

    const std::int32_t highest = checkBranchList(e_.rlcHead, e_.groundNode);
    if (highest == 0 || !splitNodes(highest)) return buildNothing(ids::kMsgMalformedBranchList);
    if (!orientBranches()) return buildNothing(ids::kMsgUnorientableBranches);
    map_.assign(e_.lastIdBlk, ElementMapEntry{nullptr, nullptr});
    if (!expandBranches()) return buildNothing(0);
    buildOrdinaryBlocks();
    connectWires();
    applyParameters();
    if (!expandNodes()) return buildNothing(0);
    keepMap();
    e_.orderFlow();
    if (!everyCircuitBlockOrdered()) return buildNothing(ids::kMsgLoopWithoutUnknown);
    e_.modelChanged = 0;
}

void BranchCompilation::buildNothing(UINT textId) {
    if (textId) report(textId);
    e_.dropBuiltModel();
    map_.assign(e_.lastIdBlk, ElementMapEntry{nullptr, nullptr});
    keepMap();
    e_.orderFlow();
    e_.modelChanged = 0;
}

bool BranchCompilation::splitNodes(std::int32_t highest) {
    std::vector<std::uint32_t> degree(static_cast<std::size_t>(highest) + 1, 0);
    for (const RLCElement* e = e_.rlcHead; e; e = e->next) {
        ++degree[e->node1];
        ++degree[e->node2];
    }
    std::int32_t top = highest;
    for (std::int32_t b = 1; b <= highest; ++b) {
        std::int32_t fresh = 0;
        unsigned room = 0;
        auto makeRoom = [&](bool fromB) {
            if (room) return;
            fresh = ++top;
            degree.push_back(1);
            ++degree[b];
            room = 2;
            if (fromB) e_.createRLC(b, fresh, ID_W, 0.0);
            else e_.createRLC(fresh, b, ID_W, 0.0);
        };
        for (RLCElement* e = e_.rlcHead; e && degree[b] > 3; e = e->next) {
            std::int32_t* end = e->node1 == b ? &e->node1 : e->node2 == b ? &e->node2 : nullptr;
            if (!end) continue;
            makeRoom(end == &e->node1);
            *end = fresh;
            --degree[b];
            ++degree[fresh];
            --room;
        }
    }
    top_ = top;
    e_.amntRlcNodes = static_cast<std::uint16_t>(top);
    for (std::size_t n = 1; n < degree.size(); ++n)
        if (degree[n] > 3) return false;
    return true;
}

bool BranchCompilation::orientBranches() {
    BranchNetwork network(e_.rlcHead, top_);
    if (!network.orient()) return false;
    singleLoop_ = !network.hasJunctions();
    return true;
}

CBlkTemplate* BranchCompilation::make(std::int32_t libId, unsigned inp, unsigned out, unsigned prm) {
    CBlkTemplate* b = e_.makeBlock(libId, inp, out, prm);
    if (b) circuitBlocks_.push_back(b);
    return b;
}

bool BranchCompilation::expandBranches() {
    for (RLCElement* e = e_.rlcHead; e; e = e->next) {
        const BranchExpansion* x = expansionOf(e->type);
        const bool controlled = (e->type & PCtrl) != 0 && x->control.block >= 0;
        CBlkTemplate* blocks[9] = {};
        bool complete = true;
        for (int i = 0; i < x->amntBlocks; ++i) {
            const ExpBlock& row = i == 0 && controlled ? x->controlled : x->blocks[i];
            CBlkTemplate* b = make(row.libId, row.amntInp, row.amntOut, row.amntPrm);
            if (!b) {
                complete = false;
                continue;
            }
            if (double* p = b->paramPtr(1); p && row.amntPrm >= 1) *p = row.takesValue ? e->prmValue : row.prm1;
            if (double* p = b->paramPtr(2); p && row.amntPrm >= 2) *p = row.prm2;
            blocks[i] = b;
        }
        if (!complete) return false;
        for (int w = 0; w < x->amntWires; ++w) {
            const ExpWire& wire = x->wires[w];
            blocks[wire.to]->setInput(static_cast<unsigned>(wire.input),
                                      blocks[wire.from]->outputPtr(static_cast<unsigned>(wire.output)));
        }
        auto output = [&](ExpPort p) { return p.block < 0 ? nullptr : blocks[p.block]->outputPtr(p.number); };
        auto input = [&](ExpPort p) { return p.block < 0 ? nullptr : blocks[p.block]->inputSlot(p.number); };
        e->potentialOut = output(x->potentialOut);
        e->currentOut = output(x->currentOut);
        e->currentIn = input(x->currentIn);
        e->potentialIn = input(x->potentialIn);
        e->out1 = output(x->out1);
        e->out2 = output(x->out2);
        e->controlSlot = controlled ? input(x->control) : nullptr;
        e->orientationBlock = blocks[x->orientation];
        if (kindOf(e->type) == ID_E || kindOf(e->type) == ID_J) e->flags |= kSourceBranch;
        // In the recorded orientation the signs of the follower and of the block after it turn
        // round, so out1 and out2 always mean the current from the recorded node1 to node2 and
        // the voltage between them, however the compile turned the branch.
        if (e->flags & kRecordedOrientation)
            for (CBlkTemplate* b : {blocks[x->orientation], blocks[x->orientation + 1]})
                if (double* p = b->paramPtr(1)) *p = *p >= 0 ? -1.0 : 1.0;
        if (e->idBlk >= 1 && e->idBlk <= e_.lastIdBlk) map_[e->idBlk - 1] = {blocks[0], e};
    }
    return true;
}

void BranchCompilation::buildOrdinaryBlocks() {
    for (BlockRecord* r = e_.blockRecordHead; r; r = r->next) {
        CBlkTemplate* b = e_.makeBlock(r->libId, r->amntInp, r->amntOut, r->amntPrm);
        if (r->idBlk >= 1 && r->idBlk <= e_.lastIdBlk) map_[r->idBlk - 1] = {b, nullptr};
        // An event block reports its own idBlk with its ModelIn event; a parameter record may
        // still overwrite it.
        if (b && r->libId == 807)
            if (double* p = b->paramPtr(1)) *p = static_cast<double>(r->idBlk);
    }
}

void BranchCompilation::connectWires() {
    // An element offers out1 as output 1 and out2 as output 2; any other number connects
    // nothing, as does a wire into an element without a control input.
    auto sourceOf = [this](const WireRecord& w) -> double* {
        const ElementMapEntry& from = map_[w.O_idBlk - 1];
        if (auto* e = static_cast<RLCElement*>(from.element))
            return w.indexOut == 1 ? e->out1 : w.indexOut == 2 ? e->out2 : nullptr;
        return from.block && w.indexOut >= 1 ? from.block->outputPtr(static_cast<unsigned>(w.indexOut)) : nullptr;
    };
    for (WireRecord* w = e_.wireRecordHead; w; w = w->next) {
        if (!registered(w->O_idBlk) || !registered(w->I_idBlk)) {
            report(ids::kMsgUnregisteredIdBlk);
            continue;
        }
        double* source = sourceOf(*w);
        if (!source) continue;
        const ElementMapEntry& to = map_[w->I_idBlk - 1];
        if (auto* e = static_cast<RLCElement*>(to.element)) connect(e->controlSlot, source);
        else if (to.block && w->indexInp >= 1) to.block->setInput(static_cast<unsigned>(w->indexInp), source);
    }
}

void BranchCompilation::applyParameters() {
    // In recording order, so the later of two records for one parameter wins. An element with
    // a control input takes its value from that input.
    for (ParamRecord* p = e_.paramRecordHead; p; p = p->next) {
        if (!registered(p->idBlk)) {
            report(ids::kMsgUnregisteredIdBlk);
            continue;
        }
        const ElementMapEntry& entry = map_[p->idBlk - 1];
        if (entry.element && static_cast<RLCElement*>(entry.element)->controlSlot) continue;
        if (!entry.block || p->indexPrm < 1 || p->indexPrm > entry.block->amntPrm) continue;
        *entry.block->paramPtr(static_cast<unsigned>(p->indexPrm)) = p->value;
    }
}

CBlkTemplate* BranchCompilation::zeroConstant() {
    CBlkTemplate* b = make(700, 0, 1, 1);
    if (b) *b->paramPtr(1) = 0.0;
    return b;
}

CBlkTemplate* BranchCompilation::freeVariable(CBlkTemplate* from) {
    CBlkTemplate* b = make(798, 1, 1, 1);
    if (b) {
        *b->paramPtr(1) = 0.0;
        b->setInput(1, from->outputPtr(1));
    }
    return b;
}

void BranchCompilation::constrain(double* value) {
    if (CBlkTemplate* b = make(898, 1, 0, 0)) b->setInput(1, value);
}

double* BranchCompilation::sum(std::initializer_list<std::pair<double*, double>> terms) {
    CBlkTemplate* b = make(101, static_cast<unsigned>(terms.size()), 1, static_cast<unsigned>(terms.size()));
    if (!b) return nullptr;
    unsigned k = 1;
    for (const auto& [value, sign] : terms) {
        b->setInput(k, value);
        *b->paramPtr(k) = sign;
        ++k;
    }
    return b->outputPtr(1);
}

bool BranchCompilation::expandNodes() {
    struct Ends {
        RLCElement* out[3];
        RLCElement* in[3];
        unsigned amntOut = 0, amntIn = 0;
    };
    std::vector<Ends> ends(static_cast<std::size_t>(top_) + 1);
    for (RLCElement* e = e_.rlcHead; e; e = e->next) {
        Ends& from = ends[e->node1];
        Ends& to = ends[e->node2];
        if (from.amntOut < 3) from.out[from.amntOut++] = e;
        if (to.amntIn < 3) to.in[to.amntIn++] = e;
    }
    for (std::int32_t d = 1; d <= top_; ++d) {
        const Ends& n = ends[d];
        const bool ground = d == e_.groundNode;
        bool built = true;
        if (n.amntOut == 1 && n.amntIn == 1) {
            if (ground && singleLoop_) built = closeSingleLoopAtGround(n.out[0], n.in[0]);
            else joinPassThrough(n.out[0], n.in[0], ground);
        } else if (n.amntOut == 2 && n.amntIn == 1) {
            built = joinFork(n.out[0], n.out[1], n.in[0], ground);
        } else if (n.amntOut == 1 && n.amntIn == 2) {
            built = joinMerge(n.out[0], n.in[0], n.in[1], ground);
        }
        if (!built) return false;
    }
    return true;
}

// A single loop has no three-branch node to close it: the ground closes it with the loop
// current as the free variable and the potential the loop computes back at the ground as the
// constraint.
bool BranchCompilation::closeSingleLoopAtGround(RLCElement* o, RLCElement* i) {
    CBlkTemplate* k = zeroConstant();
    CBlkTemplate* x = k ? freeVariable(k) : nullptr;
    if (!x) return false;
    connect(o->potentialIn, k->outputPtr(1));
    connect(i->currentIn, x->outputPtr(1));
    constrain(i->potentialOut);
    return true;
}

// A node between two branches passes the potential on and the current back.
void BranchCompilation::joinPassThrough(RLCElement* o, RLCElement* i, bool ground) {
    connect(o->potentialIn, i->potentialOut);
    connect(i->currentIn, o->currentOut);
    if (ground) constrain(i->potentialOut);
}

// One node potential P for both outgoing branches; the incoming branch must arrive at P and
// carries the sum of the outgoing currents.
bool BranchCompilation::joinFork(RLCElement* o0, RLCElement* o1, RLCElement* i, bool ground) {
    CBlkTemplate* k = zeroConstant();
    CBlkTemplate* p = k ? freeVariable(k) : nullptr;
    if (!p) return false;
    double* potential = p->outputPtr(1);
    constrain(sum({{potential, 1.0}, {i->potentialOut, -1.0}}));
    double* current = sum({{o0->currentOut, 1.0}, {o1->currentOut, 1.0}});
    if (ground) constrain(potential);
    connect(o0->potentialIn, potential);
    connect(o1->potentialIn, potential);
    connect(i->currentIn, current);
    return true;
}

// The two incoming currents X1, X2 are free; they must add up to the outgoing current, and the
// two incoming branches must arrive at one potential, from whose mean the outgoing branch
// starts.
bool BranchCompilation::joinMerge(RLCElement* o, RLCElement* i0, RLCElement* i1, bool ground) {
    CBlkTemplate* balance = make(101, 3, 1, 3);
    CBlkTemplate* difference = make(101, 2, 1, 2);
    CBlkTemplate* both = make(101, 2, 1, 2);
    CBlkTemplate* half = make(100, 1, 1, 1);
    CBlkTemplate* k = zeroConstant();
    CBlkTemplate* x1 = k ? freeVariable(k) : nullptr;
    CBlkTemplate* x2 = k ? freeVariable(k) : nullptr;
    if (!balance || !difference || !both || !half || !x1 || !x2) return false;
    constrain(balance->outputPtr(1));
    constrain(difference->outputPtr(1));
    CBlkTemplate* u1 = make(107, 1, 1, 0);
    CBlkTemplate* u2 = make(107, 1, 1, 0);
    if (!u1 || !u2) return false;
    u1->setInput(1, i0->potentialOut);
    u2->setInput(1, i1->potentialOut);
    if (ground) constrain(u1->outputPtr(1));
    balance->setInput(1, o->currentOut);
    balance->setInput(2, x2->outputPtr(1));
    balance->setInput(3, x1->outputPtr(1));
    *balance->paramPtr(2) = *balance->paramPtr(3) = -1.0;
    difference->setInput(1, u1->outputPtr(1));
    difference->setInput(2, u2->outputPtr(1));
    *difference->paramPtr(2) = -1.0;
    both->setInput(1, u1->outputPtr(1));
    both->setInput(2, u2->outputPtr(1));
    half->setInput(1, both->outputPtr(1));
    *half->paramPtr(1) = 0.5;
    connect(i0->currentIn, x1->outputPtr(1));
    connect(i1->currentIn, x2->outputPtr(1));
    connect(o->potentialIn, half->outputPtr(1));
    return true;
}

bool BranchCompilation::everyCircuitBlockOrdered() const {
    for (const CBlkTemplate* b : circuitBlocks_)
        if (!b->levelFixed) return false;
    return true;
}

}  // namespace

void CSimEngine::compileBranchNetwork() { BranchCompilation(*this).run(); }
