// Circuits recorded as branch lists with createRLC, compiled into blocks: node splitting,
// orientation, the blocks of branches and nodes, the map, the refusals, and closed-form
// results of small circuits run by the step driver.
#include "tests/kernel/circuit_recorder.h"
#include "tests/kernel/message_log.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

enum : std::uint8_t { R = 1, L = 2, C = 3, E = 4, J = 5, W = 6, PCtrl = 128 };

struct Branch {
    std::int32_t node1, node2;
    std::uint8_t type;
    double value;
};

const std::string kMalformedText =
    "Схема из ветвей не может быть построена:\nузлы нумеруются от 1 без пропусков и не выше числа ветвей,\n"
    "у каждого узла не меньше двух ветвей, у ветви - два разных узла,\nсхема связна, содержит узел земли и не "
    "больше 65535 ветвей.";
const std::string kLoopText =
    "Схема из ветвей не может быть построена:\nв ней остался алгебраический контур без свободной переменной.";

void record(CSimEngine& e, const std::vector<Branch>& branches) {
    for (const Branch& b : branches) e.createRLC(b.node1, b.node2, b.type, b.value);
}

std::vector<RLCElement*> elements(const CSimEngine& e) {
    std::vector<RLCElement*> list;
    for (RLCElement* r = e.rlcHead; r; r = r->next) list.push_back(r);
    return list;
}

// Library ids of the built blocks in creation order.
std::vector<std::int32_t> createdIds(const CSimEngine& e) {
    std::vector<std::int32_t> ids;
    for (CBlkTemplate* b : e.blocksInCreationOrder()) ids.push_back(b->ID_LIB);
    return ids;
}

int count(const MessageLog& log, const std::string& text) {
    int n = 0;
    for (const MessageBoxRequest& b : log.boxes) n += b.text == text;
    return n;
}

// The nodes as the branch was recorded: the compile toggles bit value 1 of flags at every swap.
std::pair<std::int32_t, std::int32_t> recordedEnds(const RLCElement& r) {
    return (r.flags & 1) ? std::pair{r.node1, r.node2} : std::pair{r.node2, r.node1};
}

// After the compile: every node has two or three branches; at a two-branch node one enters and
// one leaves, at a three-branch node one or two enter.
void expectOrientedNetwork(const CSimEngine& e) {
    std::map<std::int32_t, int> in, out;
    for (const RLCElement* r : elements(e)) {
        ++out[r->node1];
        ++in[r->node2];
    }
    for (std::int32_t n = 1; n <= e.amntRlcNodes; ++n) {
        SCOPED_TRACE(n);
        const int degree = in[n] + out[n];
        ASSERT_TRUE(degree == 2 || degree == 3) << degree;
        if (degree == 2) {
            EXPECT_EQ(in[n], 1);
        } else {
            EXPECT_TRUE(in[n] == 1 || in[n] == 2) << in[n];
        }
    }
}

}  // namespace

// ---- splitting --------------------------------------------------------------------------

// Node 1 has five branches; the first two that meet it move to new node 4 and the next two to
// new node 5, each new node tied to node 1 by a short that runs from node 1 when the moved
// branch started there and into node 1 when it ended there.
TEST(BranchNetworkSplit, NodeWithFiveBranchesGetsTwoShortsToTwoNewNodes) {
    struct Case {
        const char* name;
        std::vector<Branch> branches;
        std::pair<std::int32_t, std::int32_t> shortA, shortB;
    } cases[] = {
        {"branches leave node 1",
         {{1, 2, R, 1}, {1, 2, R, 2}, {1, 3, R, 3}, {1, 3, R, 4}, {1, 2, E, 5}},
         {1, 4}, {1, 5}},
        {"branches enter node 1",
         {{2, 1, R, 1}, {2, 1, R, 2}, {3, 1, R, 3}, {3, 1, R, 4}, {2, 1, E, 5}},
         {4, 1}, {5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimEngine e;
        record(e, c.branches);
        e.buildModel(0);
        EXPECT_EQ(e.amntRlc, 7);
        EXPECT_EQ(e.lastIdBlk, 7u);
        EXPECT_EQ(e.amntRlcNodes, 5);
        const std::vector<RLCElement*> list = elements(e);
        ASSERT_EQ(list.size(), 7u);
        for (int k : {5, 6}) {
            EXPECT_EQ(list[k]->type, W);
            EXPECT_EQ(list[k]->prmValue, 0.0);
            EXPECT_EQ(list[k]->idBlk, static_cast<std::uint32_t>(k + 1));
            EXPECT_EQ(list[k]->controlSlot, nullptr);
        }
        EXPECT_EQ(recordedEnds(*list[5]), c.shortA);
        EXPECT_EQ(recordedEnds(*list[6]), c.shortB);
        // The moved branches keep their far ends.
        const std::set<std::int32_t> movedTo[] = {{4, 2}, {4, 2}, {5, 3}, {5, 3}, {1, 2}};
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ((std::set<std::int32_t>{list[k]->node1, list[k]->node2}), movedTo[k]) << k;
        expectOrientedNetwork(e);
    }
}

// A hub with d spokes needs d - 3 shorts; every node ends with two or three branches with one
// or two of them entering, also when the shorts themselves move on to newer nodes, and wheels
// of any size compile without a message.
TEST(BranchNetworkSplit, HubOfAWheelIsSplitIntoNodesOfThreeBranches) {
    for (int d : {4, 6, 7, 8, 12, 40}) {
        SCOPED_TRACE(d);
        std::vector<Branch> branches;
        for (int k = 0; k < d; ++k) branches.push_back({1, 2 + k, k == 0 ? E : R, 1.0});
        for (int k = 0; k < d; ++k) branches.push_back({2 + k, 2 + (k + 1) % d, R, 1.0});
        MessageLog log;
        CSimEngine e;
        record(e, branches);
        e.buildModel(0);
        EXPECT_TRUE(log.boxes.empty());
        EXPECT_EQ(e.amntRlc, 2 * d + (d - 3));
        EXPECT_EQ(e.amntRlcNodes, 1 + d + (d - 3));
        expectOrientedNetwork(e);
    }
}

// ---- refusals ---------------------------------------------------------------------------

// A branch list outside what the compile can read is reported once and builds nothing: every
// output of the model reads NaN and the run steps over an empty model.
TEST(BranchNetworkRefusal, MalformedBranchListsGiveAMessageAndBuildNothing) {
    const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        std::vector<Branch> branches;
        std::int32_t ground;  // 0: the default node 1
    } cases[] = {
        {"a single branch", {{1, 2, R, 1}}, 0},
        {"a single branch on one node", {{1, 1, R, 1}}, 0},
        {"a branch on one node", {{1, 2, E, 1}, {2, 1, R, 1}, {2, 2, R, 1}}, 0},
        {"node number 0", {{0, 1, E, 1}, {1, 0, R, 1}}, 0},
        {"negative node number", {{-1, 1, E, 1}, {1, -1, R, 1}}, 0},
        {"huge node number", {{1, huge, E, 1}, {huge, 1, R, 1}}, 0},
        {"node number above the branch count", {{1, 3, E, 1}, {3, 1, R, 1}}, 0},
        {"a gap in the node numbers", {{1, 2, E, 1}, {2, 1, R, 1}, {1, 4, R, 1}, {4, 1, R, 1}}, 0},
        {"a node with one branch", {{1, 2, E, 1}, {2, 1, R, 1}, {2, 3, R, 1}}, 0},
        {"two separate loops", {{1, 2, E, 1}, {2, 1, R, 1}, {3, 4, E, 1}, {4, 3, R, 1}}, 0},
        {"ground outside the circuit", {{1, 2, E, 1}, {2, 1, R, 1}}, 3},
        {"negative ground", {{1, 2, E, 1}, {2, 1, R, 1}}, 0x9C40},  // low 16 bits read as -25536
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        CSimEngine e;
        e.createBlock(700, 0, 1, 1);
        record(e, c.branches);
        if (c.ground) e.createRLC(c.ground, c.ground, 0, 0.0);
        e.buildModel(0);
        EXPECT_EQ(count(log, kMalformedText), 1);
        EXPECT_EQ(log.boxes.size(), 1u);
        EXPECT_EQ(e.amntBlocks, 0u);
        EXPECT_TRUE(e.blocksInCreationOrder().empty());
        for (std::uint32_t id = 1; id <= e.lastIdBlk; ++id) {
            EXPECT_TRUE(std::isnan(*e.getBlkState(static_cast<std::int32_t>(id), 1))) << id;
            EXPECT_TRUE(std::isnan(*e.getBlkState(static_cast<std::int32_t>(id), 2))) << id;
        }
        e.setSimProp(0, 0.05, 0.01, 1, 0, 1, 0, 1, 3, 1e-5);
        std::atomic<std::uint8_t> flags{0};
        for (int k = 0; k < 10; ++k) e.step(flags);
    }
}

// An element whose control input is its own voltage closes a loop that no free variable
// breaks; it is reported rather than computed from the previous values.
TEST(BranchNetworkRefusal, LoopWithoutFreeVariableIsReportedAndNotBuilt) {
    MessageLog log;
    CSimEngine e;
    record(e, {{1, 2, E | PCtrl, 0}, {2, 1, R, 1}});
    e.createWire(1, 2, 1, 1);  // out2 of the source (its voltage) into its own control input
    e.buildModel(0);
    EXPECT_EQ(count(log, kLoopText), 1);
    EXPECT_EQ(e.amntBlocks, 0u);
    EXPECT_TRUE(std::isnan(*e.getBlkState(1, 1)));
    EXPECT_TRUE(std::isnan(*e.getBlkState(2, 2)));
}

// ---- blocks and map ----------------------------------------------------------------------

// Each kind expands into its blocks in a fixed order, the control input replacing the first;
// the loop with a resistor behind it starts with them.
TEST(BranchNetworkBlocks, EachKindCreatesItsBlocksInOrder) {
    struct Case {
        std::uint8_t type;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {R, {100, 101, 107, 107}},
        {R | PCtrl, {102, 101, 107, 107}},
        {L, {108, 700, 798, 951, 101, 101, 898, 107, 107}},
        {L | PCtrl, {103, 700, 798, 951, 101, 101, 898, 107, 107}},
        {C, {108, 951, 101, 107, 107}},
        {C | PCtrl, {103, 951, 101, 107, 107}},
        {E, {700, 107, 101}},
        {E | PCtrl, {107, 107, 101}},
        {J, {700, 700, 798, 107, 107, 101, 101, 898}},
        {J | PCtrl, {107, 700, 798, 107, 107, 101, 101, 898}},
        {W, {107, 107}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        CSimEngine e;
        record(e, {{1, 2, c.type, 2.0}, {2, 1, R, 1.0}});
        e.buildModel(0);
        const std::vector<std::int32_t> ids = createdIds(e);
        ASSERT_GE(ids.size(), c.ids.size() + 4);
        EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + static_cast<long>(c.ids.size())), c.ids);
        // The resistor follows; the ground closes the single loop with a free variable.
        EXPECT_EQ(std::vector<std::int32_t>(ids.begin() + static_cast<long>(c.ids.size()),
                                            ids.begin() + static_cast<long>(c.ids.size()) + 4),
                  (std::vector<std::int32_t>{100, 101, 107, 107}));
        EXPECT_EQ(std::vector<std::int32_t>(ids.end() - 3, ids.end()), (std::vector<std::int32_t>{700, 798, 898}));
        // The element's entry names its first block and the element.
        const ElementMapEntry& entry = e.rlcMap[0];
        ASSERT_NE(entry.element, nullptr);
        EXPECT_EQ(entry.block, e.blocksInCreationOrder().front());
        EXPECT_EQ(static_cast<RLCElement*>(entry.element)->idBlk, 1u);
    }
}

// ---- closed forms ----------------------------------------------------------------------

namespace {

// Runs the built model from 0 to `end` with Euler steps of dT; calls `sample` after every
// step with the number of steps done before it. Outputs read after a step were computed at its
// start, from the states after that many steps.
template <class F>
void run(CSimEngine& e, double end, double dT, F sample) {
    e.setSimProp(0, end, dT, 1, 0, 1, 0, 1, 3, 1e-9);
    std::atomic<std::uint8_t> flags{0};
    int steps = 0;
    do {
        e.step(flags);
        sample(steps++);
    } while (flags.load() != 0 && steps < 100000);
}

}  // namespace

// Source U between nodes 2 (+) and 1 (ground), R1 from 2 to 3, R2 from 3 to 1: the current
// U / (R1 + R2) and the voltage U R2 / (R1 + R2) across R2, whether the loop is one loop of
// two-branch nodes or R2 is made of two resistors 2 R2 in parallel.
TEST(BranchNetworkClosedForm, DividerGivesItsCurrentAndVoltage) {
    const double U = 10, R1 = 1000, R2 = 3000;
    const double I = U / (R1 + R2), V = U * R2 / (R1 + R2);  // 2.5 mA, 7.5 V
    struct Case {
        const char* name;
        std::vector<Branch> branches;
    } cases[] = {
        {"single loop", {{2, 1, E, U}, {2, 3, R, R1}, {3, 1, R, R2}}},
        {"single loop recorded the other way round", {{2, 1, E, U}, {3, 2, R, R1}, {1, 3, R, R2}}},
        {"R2 as two in parallel", {{2, 1, E, U}, {2, 3, R, R1}, {3, 1, R, 2 * R2}, {3, 1, R, 2 * R2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        CSimEngine e;
        record(e, c.branches);
        e.buildModel(0);
        EXPECT_TRUE(log.boxes.empty());
        run(e, 0.02, 0.01, [](int) {});
        const RLCElement& r1 = *elements(e)[1];
        const double sign = recordedEnds(r1) == std::pair{2, 3} ? 1.0 : -1.0;  // out1 runs from node1 to node2
        EXPECT_NEAR(*e.getBlkState(2, 1), sign * I, 1e-9);
        EXPECT_NEAR(*e.getBlkState(2, 2), sign * (U - V), 1e-6);
        if (c.branches.size() == 3) {
            const double sign2 = c.branches[2].node1 == 3 ? 1.0 : -1.0;
            EXPECT_NEAR(*e.getBlkState(3, 1), sign2 * I, 1e-9);
            EXPECT_NEAR(*e.getBlkState(3, 2), sign2 * V, 1e-6);
        } else {
            EXPECT_NEAR(*e.getBlkState(3, 1), I / 2, 1e-9);
            EXPECT_NEAR(*e.getBlkState(4, 2), V, 1e-6);
        }
        // The source delivers the loop current at its + terminal, and shows its own voltage.
        EXPECT_NEAR(*e.getBlkState(1, 1), I, 1e-9);
        EXPECT_NEAR(*e.getBlkState(1, 2), U, 1e-12);
    }
}

// Source U (2 +, 1), R from 2 to 3, C from 3 to 1 with the bleed resistor Rb beside it:
// dvC/dt = (Vend - vC) / tau, Vend = U Rb / (R + Rb), tau = C R Rb / (R + Rb); after n Euler
// steps of h, vC = Vend (1 - (1 - h/tau)^n), the capacitor current C (Vend - vC) / tau and the
// bleed current vC / Rb, with the ground at either end of the source.
TEST(BranchNetworkClosedForm, RcWithBleedResistorChargesToTheDividedVoltage) {
    const double U = 10, Rs = 1000, Rb = 1000, Cap = 1e-3, h = 0.01;
    const double Vend = U * Rb / (Rs + Rb), tau = Cap * Rs * Rb / (Rs + Rb);  // 5 V, 0.5 s
    for (std::int32_t ground : {1, 2}) {
        SCOPED_TRACE(ground);
        MessageLog log;
        CSimEngine e;
        record(e, {{2, 1, E, U}, {2, 3, R, Rs}, {3, 1, C, Cap}, {3, 1, R, Rb}});
        e.createRLC(ground, ground, 0, 0.0);
        e.buildModel(0);
        EXPECT_TRUE(log.boxes.empty());
        EXPECT_EQ(e.getStatistic(5), 3);  // two incoming currents at node 1, the potential of node 3
        EXPECT_EQ(e.getStatistic(6), 4);  // their balances and one for the ground
        int samples = 0;
        run(e, 1.0, h, [&](int n) {
            const double v = Vend * (1 - std::pow(1 - h / tau, n));
            EXPECT_NEAR(*e.getBlkState(3, 2), v, 1e-9) << n;
            EXPECT_NEAR(*e.getBlkState(3, 1), Cap * (Vend - v) / tau, 1e-11) << n;
            EXPECT_NEAR(*e.getBlkState(4, 1), v / Rb, 1e-11) << n;
            ++samples;
        });
        EXPECT_EQ(samples, 101);
    }
}

// Single loops of a source and a second element, closed at the ground by the loop current:
// R-L: di/dt = (U - R i) / L, after n Euler steps i = U/R (1 - (1 - h R/L)^n); a current
// source into R: the voltage J R across it.
TEST(BranchNetworkClosedForm, SingleLoopsFollowTheirClosedForms) {
    {
        const double U = 2, Rs = 4, Lh = 2, h = 0.01;
        CSimEngine e;
        record(e, {{2, 1, E, U}, {2, 3, R, Rs}, {3, 1, L, Lh}});
        e.buildModel(0);
        EXPECT_EQ(e.getStatistic(5), 2);  // the inductor voltage and the loop current
        EXPECT_EQ(e.getStatistic(6), 2);  // the inductor current and the ground
        run(e, 1.0, h, [&](int n) {
            const double i = U / Rs * (1 - std::pow(1 - h * Rs / Lh, n));
            EXPECT_NEAR(*e.getBlkState(3, 1), i, 1e-9) << n;
            EXPECT_NEAR(*e.getBlkState(2, 2), Rs * i, 1e-8) << n;
            EXPECT_NEAR(*e.getBlkState(3, 2), U - Rs * i, 1e-8) << n;
        });
    }
    {
        const double JA = 0.003, Rs = 2000;
        CSimEngine e;
        record(e, {{1, 2, J, JA}, {2, 1, R, Rs}});
        e.buildModel(0);
        run(e, 0.03, 0.01, [](int) {});
        // Like the voltage source, it delivers its current at its node1: it flows on from
        // node 1 through R to node 2.
        EXPECT_NEAR(*e.getBlkState(1, 1), JA, 1e-12);       // its own value
        EXPECT_NEAR(*e.getBlkState(2, 1), -JA, 1e-9);       // R: from its node1 (2) to node 1
        EXPECT_NEAR(*e.getBlkState(2, 2), -JA * Rs, 1e-6);  // R: V2 - V1
        EXPECT_NEAR(*e.getBlkState(1, 2), JA * Rs, 1e-6);   // the source: V1 - V2
    }
}

// Four resistors in parallel across one source: nodes 1 and 2 both carry five branches and are
// split by shorts; each resistor carries U / Ri, the source their sum, and every short the
// current of the branches it ties on.
TEST(BranchNetworkClosedForm, ParallelBankOverSplitNodesSharesTheCurrent) {
    const double U = 12, Rs[] = {1000, 2000, 3000, 4000};
    CSimEngine e;
    record(e, {{2, 1, E, U}, {2, 1, R, Rs[0]}, {2, 1, R, Rs[1]}, {2, 1, R, Rs[2]}, {2, 1, R, Rs[3]}});
    e.buildModel(0);
    EXPECT_EQ(e.amntRlc, 9);
    run(e, 0.02, 0.01, [](int) {});
    double total = 0;
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(*e.getBlkState(2 + k, 1), U / Rs[k], 1e-9) << k;
        EXPECT_NEAR(*e.getBlkState(2 + k, 2), U, 1e-6) << k;
        total += U / Rs[k];
    }
    EXPECT_NEAR(*e.getBlkState(1, 1), total, 1e-9);
}

// A resistor with a control input takes its resistance from the wire: setBlkParam on it,
// before or after the build, changes nothing; on a plain resistor it changes the current.
TEST(BranchNetworkClosedForm, ControlledResistorIgnoresSetBlkParam) {
    const double U = 10, Rc = 2000, Rp = 500;
    CSimEngine e;
    record(e, {{2, 1, E, U}, {2, 3, R | PCtrl, 1.0}, {3, 1, R, Rp}});
    e.createBlock(700, 0, 1, 1);  // idBlk 4
    e.setBlkParam(4, 1, Rc);
    e.createWire(4, 1, 1, 2);
    e.setBlkParam(2, 1, 99.0);
    e.buildModel(0);
    const auto* r = static_cast<const RLCElement*>(e.rlcMap[1].element);
    ASSERT_NE(r->controlSlot, nullptr);
    EXPECT_EQ(*r->controlSlot, e.getBlkState(4, 1));
    run(e, 0.02, 0.01, [](int) {});
    EXPECT_NEAR(*e.getBlkState(2, 1), U / (Rc + Rp), 1e-9);
    e.setBlkParam(2, 1, 99.0);
    e.setBlkParam(3, 1, 2 * Rp);  // the plain resistor
    run(e, 0.02, 0.01, [](int) {});
    EXPECT_NEAR(*e.getBlkState(2, 1), U / (Rc + 2 * Rp), 1e-9);
}

// ---- against the schematic compiler ----------------------------------------------------------

// The same circuits drawn as schematics (nodes, a ground, elements with terminal 1 at the
// branch's node1) give the same currents and voltages at every step: the two compilers build
// different equations for one network.
TEST(BranchNetworkVersusSchematic, SameCircuitsGiveTheSameResultsAtEveryStep) {
    struct Case {
        const char* name;
        std::vector<Branch> branches;  // node 1 is the ground
    } cases[] = {
        {"divider", {{2, 1, E, 10}, {2, 3, R, 1000}, {3, 1, R, 3000}}},
        {"RC with bleed resistor", {{2, 1, E, 10}, {2, 3, R, 1000}, {3, 1, C, 1e-3}, {3, 1, R, 1000}}},
        {"RL", {{2, 1, E, 2}, {2, 3, R, 4}, {3, 1, L, 2}}},
        {"current source into a divider", {{1, 2, J, 0.003}, {2, 3, R, 1000}, {3, 1, R, 500}, {2, 1, R, 2000}}},
        {"parallel bank", {{2, 1, E, 12}, {2, 1, R, 1000}, {2, 1, R, 2000}, {2, 1, R, 3000}, {2, 1, R, 4000}}},
        // Its hub has eight spokes; the first balancing sends all-outgoing nodes back and forth
        // and the chains are turned along a path instead.
        {"wheel of eight spokes", [] {
             std::vector<Branch> b;
             for (int k = 0; k < 8; ++k) b.push_back({1, 2 + k, k == 0 ? E : R, k == 0 ? 5.0 : 100.0 * k});
             for (int k = 0; k < 8; ++k) b.push_back({2 + k, 2 + (k + 1) % 8, R, 50.0 + 10 * k});
             return b;
         }()},
        // Meshes whose three-branch nodes the second balancing turns over.
        {"mesh of six nodes",
         {{1, 2, E, 3}, {3, 2, R, 10}, {3, 4, R, 20}, {4, 5, R, 30}, {5, 6, C, 1e-2}, {6, 1, R, 40}, {3, 2, R, 50},
          {2, 4, L, 0.5}, {5, 6, R, 60}, {5, 2, R, 70}}},
        {"mesh of four nodes",
         {{2, 1, E, 3}, {3, 2, R, 10}, {4, 3, R, 20}, {4, 1, R, 30}, {1, 2, R, 40}, {4, 1, C, 1e-2}, {2, 4, R, 50},
          {1, 3, J, 0.1}}},
    };
    const std::int32_t schematicId[] = {0, circuit::kR, circuit::kL, circuit::kC, circuit::kE, circuit::kJ};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        CSimEngine branch;
        record(branch, c.branches);
        branch.buildModel(0);

        CSimEngine drawn;
        circuit::Recorder rec(drawn, circuit::kNodeDriven);
        std::map<std::int32_t, int> nodes;
        std::vector<int> ids;
        for (const Branch& b : c.branches) {
            ids.push_back(rec.passive(schematicId[b.type], b.value));
            for (int terminal : {1, 2}) {
                const std::int32_t n = terminal == 1 ? b.node1 : b.node2;
                if (n == 1) {
                    rec.toGround(ids.back(), terminal);
                    continue;
                }
                if (!nodes.count(n)) nodes[n] = rec.node();
                rec.connect(nodes[n], ids.back(), terminal);
            }
        }
        drawn.buildModel(circuit::kNodeDriven);
        EXPECT_TRUE(log.boxes.empty());

        branch.setSimProp(0, 0.5, 0.01, 1, 0, 1, 0, 1, 3, 1e-9);
        drawn.setSimProp(0, 0.5, 0.01, 1, 0, 1, 0, 1, 3, 1e-9);
        std::atomic<std::uint8_t> flagsB{0}, flagsD{0};
        int steps = 0;
        do {
            branch.step(flagsB);
            drawn.step(flagsD);
            for (std::size_t k = 0; k < ids.size(); ++k)
                for (std::int16_t out : {1, 2}) {
                    // Each solves its loops to the solver's tolerance, in its own unknowns.
                    const double expected = *drawn.getBlkState(ids[k], out);
                    ASSERT_NEAR(*branch.getBlkState(static_cast<std::int32_t>(k + 1), out), expected,
                                1e-8 * (1 + std::fabs(expected)))
                        << "step " << steps << ", element " << k + 1 << ", output " << out;
                }
            ++steps;
        } while (flagsB.load() != 0 && steps < 1000);
        EXPECT_EQ(steps, 51);
    }
}

// ---- wires and parameters ----------------------------------------------------------------

// Wires between elements and blocks: an element offers its current as output 1 and its voltage
// as output 2 and nothing else; a wire into an element without a control input, or from an
// output it does not have, connects nothing. An event block carries its own idBlk.
TEST(BranchNetworkWires, ElementsOfferTwoSignalsAndOnlyControlledOnesTakeOne) {
    const double U = 6, Rs = 3;
    MessageLog log;
    CSimEngine e;
    record(e, {{2, 1, E, U}, {2, 3, R, Rs}, {3, 1, W, 0}});  // 1, 2, 3: the short measures the current
    e.createBlock(100, 1, 1, 1);                                // 4: the resistor's current
    e.createBlock(100, 1, 1, 1);                                // 5: its voltage
    e.createBlock(100, 1, 1, 1);                                // 6: from an output it lacks
    e.createBlock(807, 1, 1, 1);                                // 7: an event block
    e.createWire(2, 1, 1, 4);
    e.createWire(2, 2, 1, 5);
    e.createWire(2, 3, 1, 6);
    e.createWire(4, 1, 1, 3);  // into the short, which has no control input
    for (std::int32_t gain : {4, 5, 6}) e.setBlkParam(gain, 1, 1.0);
    e.buildModel(0);
    EXPECT_TRUE(log.boxes.empty());
    EXPECT_EQ(*e.rlcMap[6].block->paramPtr(1), 7.0);
    EXPECT_EQ(*e.rlcMap[5].block->inputSlot(1), &e.context.zeroSource);
    run(e, 0.02, 0.01, [](int) {});
    EXPECT_NEAR(*e.getBlkState(4, 1), U / Rs, 1e-9);
    EXPECT_NEAR(*e.getBlkState(5, 1), U, 1e-9);
    EXPECT_EQ(*e.getBlkState(6, 1), 0.0);
    EXPECT_NEAR(*e.getBlkState(3, 1), U / Rs, 1e-9);  // the short's current
    EXPECT_NEAR(*e.getBlkState(3, 2), 0.0, 1e-9);     // the potential at its node1, tied to ground
    EXPECT_TRUE(std::isnan(*e.getBlkState(6, 2)));    // the gain has one output
}
