// The schematic compiler's structure: which blocks nodes and elements become, in which order,
// how terminals meet node balances, the ground merge, both wiring conventions, the element map
// behind setBlkParam and getBlkState, and what it refuses to wire.
#include "tests/kernel/circuit_recorder.h"
#include "tests/kernel/message_log.h"

#include "kernel/circuits/Schematic.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace circuit;

namespace {

const std::string kZeroValueText =
    "Элемент цепи не построен: нулевое или неопределённое значение сопротивления,\nиндуктивности, ёмкости или "
    "коэффициента трансформации.\nЕго выводы остаются неподключёнными.";
const std::string kUnwiredControlText =
    "Управляющий вход сопротивления, индуктивности или ёмкости не подключён.\nДелитель принят равным 1.";

int countText(const MessageLog& log, const std::string& text) {
    int n = 0;
    for (const MessageBoxRequest& b : log.boxes) n += b.text == text;
    return n;
}

CBlkTemplate* mainBlock(const CSimEngine& e, int idBlk) { return e.elementMap[idBlk - 1].block; }
PhysElementRecord* recordOf(const CSimEngine& e, int idBlk) {
    return static_cast<PhysElementRecord*>(e.elementMap[idBlk - 1].element);
}
CBlkTemplate* nth(const CSimEngine& e, int position) {
    const std::vector<CBlkTemplate*> blocks = e.blocksInCreationOrder();
    return position >= 0 && static_cast<std::size_t>(position) < blocks.size() ? blocks[position] : nullptr;
}
// The block made right after b.
CBlkTemplate* madeAfter(const CSimEngine& e, const CBlkTemplate* b) {
    const std::vector<CBlkTemplate*> blocks = e.blocksInCreationOrder();
    const auto it = std::find(blocks.begin(), blocks.end(), b);
    return it == blocks.end() || it + 1 == blocks.end() ? nullptr : *(it + 1);
}

}  // namespace

// Each element alone: the blocks it becomes, in creation order, with and without its control
// input, in both conventions (the control is there when the record has two terminal inputs
// plus one, or, element-driven, one input).
TEST(Schematic, ElementsExpandIntoTheirBlocksInCreationOrder) {
    struct Case {
        std::int32_t libId;
        int terminals;
        bool control;
        std::vector<std::int32_t> blocks;
    } cases[] = {
        {kR, 2, false, {108, 101}},
        {kR, 2, true, {103, 101}},
        {kL, 2, false, {108, 101, 100, 951}},
        {kL, 2, true, {103, 101, 100, 951}},
        {kC, 2, false, {108, 101, 100, 951, 798, 898, 700}},
        {kC, 2, true, {103, 101, 100, 951, 798, 898, 700}},
        {kE, 2, false, {700, 101, 100, 101, 798, 898, 700}},
        {kE, 2, true, {107, 101, 100, 101, 798, 898, 700}},
        {kJ, 2, false, {700, 101}},
        {kJ, 2, true, {107, 101}},
        {kW, 2, false, {107, 101, 100, 798, 898, 700}},
        {k1B2W, 1, false, {107, 107}},
        {k2B2W, 2, false, {107, 107, 107}},
        {kET, 4, false, {713, 101, 898, 798, 101, 103, 103}},
    };
    for (std::int32_t version : {kNodeDriven, kElementDriven})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.libId) + (c.control ? " controlled, " : ", ") + std::to_string(version));
            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, version);
            const int id = rec.element(c.libId, c.terminals, c.control);
            if (c.control) rec.wire(rec.block(700, 0, 1, 1), 1, 3, id);
            e.buildModel(version);
            std::vector<std::int32_t> expected = c.blocks;
            if (c.control) expected.push_back(700);  // the constant that feeds the control
            EXPECT_EQ(blockIds(e), expected);
            ASSERT_NE(recordOf(e, id), nullptr);
            EXPECT_EQ(mainBlock(e, id), e.blocksInCreationOrder().front());
            const bool alwaysControlled = c.libId == k1B2W || c.libId == k2B2W;
            EXPECT_EQ(recordOf(e, id)->controlSlot != nullptr, c.control || alwaysControlled);
            EXPECT_TRUE(messages.boxes.empty());
        }
}

// Without a ground symbol the first node is the ground: a constant 0 potential. A resistor's
// current leaves node 1 (taken with -1) and enters node 2; the resistor reads both potentials.
TEST(Schematic, ResistorBetweenTwoNodesWithoutGroundUsesTheFirstNodeAsGround) {
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int n1 = rec.node(), n2 = rec.node();
    const int r = rec.passive(kR, 1000.0);
    rec.connect(n1, r, 1);
    rec.connect(n2, r, 2);
    e.buildModel(kNodeDriven);

    EXPECT_EQ(blockIds(e), (std::vector<std::int32_t>{700, 898, 101, 798, 898, 101, 108, 101}));
    EXPECT_EQ(e.groundNode, n1);
    CBlkTemplate* sum1 = nth(e, 2);
    CBlkTemplate* sum2 = nth(e, 5);
    CBlkTemplate* current = nth(e, 6);
    CBlkTemplate* voltage = nth(e, 7);
    ASSERT_EQ(sum1->amntInp, 1);
    ASSERT_EQ(sum2->amntInp, 1);
    EXPECT_EQ(*sum1->inputSlot(1), current->outputPtr(1));
    EXPECT_EQ(*sum1->paramPtr(1), -1.0);
    EXPECT_EQ(*sum2->inputSlot(1), current->outputPtr(1));
    EXPECT_EQ(*sum2->paramPtr(1), 1.0);
    EXPECT_EQ(*voltage->inputSlot(1), nth(e, 0)->outputPtr(1));
    EXPECT_EQ(*voltage->inputSlot(2), nth(e, 3)->outputPtr(1));
    EXPECT_EQ(*nth(e, 1)->inputSlot(1), sum1->outputPtr(1));  // balance of node 1
    EXPECT_EQ(*current->paramPtr(1), 1000.0);
    // One constraint more than free variables: the ground's balance.
    EXPECT_EQ(e.amntUnknowns, 1);
    EXPECT_EQ(e.amntConstraints, 2);
}

// Every terminal current enters its node with the sign that makes it a current into the node:
// one element of each kind between node a (terminal 1) and node b (terminal 2), and the
// transformer's four terminals at four nodes.
TEST(Schematic, TerminalCurrentsEnterNodeBalancesWithTheElementsSigns) {
    struct Case {
        std::int32_t libId;
        int terminals;
        std::vector<double> signs;  // parameter of the node sum per terminal
    } cases[] = {
        {kR, 2, {-1, 1}}, {kL, 2, {1, 1}}, {kC, 2, {1, 1}}, {kE, 2, {1, 1}}, {kJ, 2, {1, -1}},
        {kW, 2, {1, 1}}, {k1B2W, 1, {1}}, {k2B2W, 2, {-1, 1}}, {kET, 4, {1, -1, -1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libId);
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int gnd = rec.node();
        std::vector<int> nodes;
        for (int j = 0; j < c.terminals; ++j) nodes.push_back(rec.node());
        const int id = rec.element(c.libId, c.terminals);
        for (int j = 0; j < c.terminals; ++j) rec.connect(nodes[j], id, j + 1);
        (void)gnd;
        e.buildModel(kNodeDriven);
        const PhysElementRecord* r = recordOf(e, id);
        for (int j = 0; j < c.terminals; ++j) {
            // Node j's blocks follow the ground's three: potential, balance, sum.
            CBlkTemplate* potential = nth(e, 3 + 3 * j);
            CBlkTemplate* sum = nth(e, 5 + 3 * j);
            ASSERT_EQ(sum->amntInp, 1);
            EXPECT_EQ(*sum->inputSlot(1), r->terminalCurrent[j]) << j;
            EXPECT_EQ(*sum->paramPtr(1), c.signs[j]) << j;
            EXPECT_EQ(*r->terminalPotential[j], potential->outputPtr(1)) << j;
        }
    }
}

// All ground symbols become one node appended after the records (the next idBlk), whatever
// their number, and a single ground connection works like many; the first node then is an
// ordinary node with a free variable.
TEST(Schematic, GroundConnectionsMergeIntoOneAppendedGroundNode) {
    for (std::int32_t version : {kNodeDriven, kElementDriven})
        for (int grounds : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(grounds) + " grounds, version " + std::to_string(version));
            CSimEngine e;
            Recorder rec(e, version);
            const int a = rec.node();
            std::vector<int> resistors;
            for (int k = 0; k < grounds; ++k) {
                resistors.push_back(rec.passive(kR, 100.0));
                rec.connect(a, resistors.back(), 1);
                rec.toGround(resistors.back(), 2);
            }
            const auto recorded = static_cast<int>(e.lastIdBlk);
            e.buildModel(version);
            EXPECT_EQ(e.groundNode, recorded + 1);
            EXPECT_EQ(e.lastIdBlk, static_cast<std::uint32_t>(recorded + 1));
            ASSERT_NE(recordOf(e, recorded + 1), nullptr);
            EXPECT_EQ(mainBlock(e, recorded + 1)->ID_LIB, 700);
            EXPECT_EQ(mainBlock(e, a)->ID_LIB, 798);
            // The ground node's sum holds every ground connection, each a resistor's terminal 2.
            CBlkTemplate* groundSum = e.blocksInCreationOrder().back();
            ASSERT_EQ(groundSum->amntInp, grounds);
            for (int k = 0; k < grounds; ++k) {
                EXPECT_EQ(*groundSum->inputSlot(k + 1), recordOf(e, resistors[k])->terminalCurrent[1]);
                EXPECT_EQ(*recordOf(e, resistors[k])->terminalPotential[1], mainBlock(e, recorded + 1)->outputPtr(1));
            }
        }
}

// A divider recorded by a client of each convention compiles to the same blocks, wired alike.
TEST(Schematic, BothConventionsCompileTheSameCircuitToIdenticalBlocks) {
    auto build = [](std::int32_t version) {
        CSimEngine e;
        Recorder rec(e, version);
        const int a = rec.node(), b = rec.node();
        const int src = rec.passive(kE, 10.0);
        const int r1 = rec.passive(kR, 1000.0);
        const int r2 = rec.passive(kR, 1000.0);
        const int c = rec.passive(kC, 1e-6);
        const int sensor = rec.element(kW, 2);
        const int m = rec.node();
        rec.connect(a, src, 1);
        rec.toGround(src, 2);
        rec.connect(a, r1, 1);
        rec.connect(b, r1, 2);
        rec.connect(b, sensor, 1);
        rec.connect(m, sensor, 2);
        rec.connect(m, r2, 1);
        rec.toGround(r2, 2);
        rec.connect(b, c, 1);
        rec.toGround(c, 2);
        const int hold = rec.block(107, 1, 1, 1);
        rec.wire(sensor, 1, 1, hold);  // the sensor's current into a plain block
        e.buildModel(version);
        return describeBlocks(e);
    };
    const std::vector<std::string> nodeDriven = build(kNodeDriven);
    const std::vector<std::string> elementDriven = build(kElementDriven);
    EXPECT_EQ(nodeDriven, elementDriven);
    EXPECT_EQ(nodeDriven.size(), 3u * 4 + 7 + 2 + 2 + 7 + 6 + 1);
}

// The map: a node's parameter is its start potential, an element's parameter goes to its main
// block, a controlled element ignores its parameter before and after the build, and getBlkState
// reads an element's two signals (a node has none).
TEST(Schematic, ElementMapCarriesParametersAndSignals) {
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int gnd = rec.node();
    const int a = rec.node();
    const int r = rec.passive(kR, 470.0);
    const int src = rec.element(kE, 2, true);
    const int control = rec.block(700, 0, 1, 1);
    const int plain = rec.block(100, 1, 1, 1);
    rec.connect(a, r, 1);
    rec.connect(gnd, r, 2);
    rec.connect(a, src, 1);
    rec.connect(gnd, src, 2);
    rec.wire(control, 1, 3, src);
    rec.param(a, 1, 2.5);
    rec.param(src, 1, 99.0);  // ignored: the control input gives the voltage
    rec.param(plain, 1, 3.0);
    e.buildModel(kNodeDriven);

    EXPECT_EQ(*mainBlock(e, a)->paramPtr(1), 2.5);
    EXPECT_EQ(*mainBlock(e, r)->paramPtr(1), 470.0);
    EXPECT_EQ(mainBlock(e, src)->ID_LIB, 107);
    EXPECT_EQ(*mainBlock(e, src)->inputSlot(1), mainBlock(e, control)->outputPtr(1));
    EXPECT_EQ(*mainBlock(e, plain)->paramPtr(1), 3.0);

    const double before = *mainBlock(e, src)->paramPtr(1);
    e.setBlkParam(src, 1, 42.0);
    EXPECT_EQ(*mainBlock(e, src)->paramPtr(1), before);
    e.setBlkParam(r, 1, 220.0);
    EXPECT_EQ(*mainBlock(e, r)->paramPtr(1), 220.0);

    // R: out1 is its current (#1), out2 its voltage (#2); E: out1 its current (#5).
    EXPECT_EQ(e.getBlkState(r, 1), mainBlock(e, r)->outputPtr(1));
    EXPECT_EQ(e.getBlkState(r, 2), madeAfter(e, mainBlock(e, r))->outputPtr(1));
    EXPECT_EQ(e.getBlkState(r, 4), madeAfter(e, mainBlock(e, r))->outputPtr(1));
    EXPECT_EQ(e.getBlkState(src, 1), nth(e, 12)->outputPtr(1));  // after the nodes' 6 and R's 2
    EXPECT_EQ(e.getBlkState(a, 1), &e.context.badOutput);
    EXPECT_TRUE(std::isnan(*e.getBlkState(a, 2)));
}

// Elements without a recorded value start at the palette's defaults; the transformer at k = 1.
TEST(Schematic, ElementsWithoutAValueRecordStartAtTheirDefaults) {
    struct Case {
        std::int32_t libId;
        int terminals;
        int parameter;
        double value;
    } cases[] = {{kR, 2, 1, 150}, {kL, 2, 1, 0.001}, {kC, 2, 1, 1e-4}, {kE, 2, 1, 10},
                 {kJ, 2, 1, 1},   {kET, 4, 1, 1.0}, {kET, 4, 2, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libId);
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int id = rec.element(c.libId, c.terminals, false, 2);
        e.buildModel(kNodeDriven);
        EXPECT_EQ(*mainBlock(e, id)->paramPtr(c.parameter), c.value);
    }
}

// A zero (or undefined) resistance, inductance, capacitance or transformer ratio would be
// divided by and flood every node it touches with infinities: the element is refused with a
// message and the rest of the circuit is built.
TEST(Schematic, ZeroDivisorValuesRefuseTheElementWithAMessage) {
    struct Case {
        std::int32_t libId;
        int terminals;
        double value;
    } cases[] = {{kR, 2, 0.0}, {kL, 2, 0.0}, {kC, 2, -0.0}, {kET, 4, 0.0},
                 {kR, 2, std::numeric_limits<double>::quiet_NaN()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libId);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int gnd = rec.node();
        const int a = rec.node();
        const int bad = rec.element(c.libId, c.terminals);
        rec.param(bad, 1, 5.0);
        rec.param(bad, 1, c.value);  // the last record is the value
        const int good = rec.passive(kR, 10.0);
        rec.connect(a, bad, 1);
        rec.connect(gnd, bad, 2);
        rec.connect(a, good, 1);
        rec.connect(gnd, good, 2);
        e.buildModel(kNodeDriven);
        EXPECT_EQ(countText(messages, kZeroValueText), 1);
        EXPECT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(mainBlock(e, bad), nullptr);
        EXPECT_EQ(recordOf(e, bad), nullptr);
        EXPECT_EQ(blockIds(e), (std::vector<std::int32_t>{700, 898, 101, 798, 898, 101, 108, 101}));
        EXPECT_TRUE(std::isnan(*e.getBlkState(bad, 1)));
    }
}

// A resistance, inductance or capacitance taken from a control input that nothing feeds would
// divide by zero: it divides by one, with a message. Voltage and current sources follow an
// unwired control as 0 without a word.
TEST(Schematic, UnwiredDividingControlInputsReadOneWithAMessage) {
    for (std::int32_t libId : {kR, kL, kC, kE, kJ}) {
        SCOPED_TRACE(libId);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kElementDriven);
        const int id = rec.element(libId, 2, true);
        e.buildModel(kElementDriven);
        const bool divides = libId == kR || libId == kL || libId == kC;
        EXPECT_EQ(countText(messages, kUnwiredControlText), divides ? 1 : 0);
        EXPECT_EQ(*recordOf(e, id)->controlSlot, divides ? &e.context.oneSource : &e.context.zeroSource);
    }
}

// Wires the compiler cannot carry out are skipped with message 7, once each, and leave the
// rest of the circuit wired: a terminal the element lacks, a signal into an element without a
// control input, a signal an element does not have, wires between nodes and plain blocks, a
// connection in the other convention, and further wires at a ground symbol.
TEST(Schematic, WiresThatCannotBeCarriedOutGiveMessageSevenOnce) {
    enum Bad {
        TerminalBeyondElement, UnusedConverterTerminal, SignalIntoElementWithoutControl, MissingElementSignal,
        OutputNumberWithoutSignal, NodeIntoPlainBlock, PlainBlockIntoNode, OtherConvention, IntoGroundSymbol,
        SecondWireIntoGroundSymbol, UnknownDestination,
    };
    struct Case {
        Bad bad;
        std::int32_t version;
    } cases[] = {
        {TerminalBeyondElement, kNodeDriven},         {TerminalBeyondElement, kElementDriven},
        {UnusedConverterTerminal, kNodeDriven},       {SignalIntoElementWithoutControl, kNodeDriven},
        {SignalIntoElementWithoutControl, kElementDriven}, {MissingElementSignal, kNodeDriven},
        {OutputNumberWithoutSignal, kNodeDriven},     {NodeIntoPlainBlock, kNodeDriven},
        {PlainBlockIntoNode, kElementDriven},         {OtherConvention, kNodeDriven},
        {OtherConvention, kElementDriven},            {IntoGroundSymbol, kNodeDriven},
        {SecondWireIntoGroundSymbol, kElementDriven}, {UnknownDestination, kNodeDriven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bad) + ", version " + std::to_string(c.version));
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, c.version);
        const int a = rec.node();
        const int r = rec.passive(kR, 100.0);
        const int sensor = rec.element(kW, 2);
        const int transformer = rec.element(kET, 4);
        const int converter = rec.element(k1B2W, 1);
        const int constant = rec.block(700, 0, 1, 1);
        const int gain = rec.block(100, 1, 1, 1);
        const int g = rec.ground();
        rec.connect(a, r, 1);
        rec.connect(g, r, 2);
        rec.connect(a, sensor, 1);
        rec.connect(a, converter, 1);
        rec.wire(r, 1, 1, gain);
        switch (c.bad) {
            case TerminalBeyondElement: rec.connect(a, r, 3); break;
            case UnusedConverterTerminal: rec.connect(a, converter, 2); break;
            case SignalIntoElementWithoutControl: rec.wire(constant, 1, 1, sensor); break;
            case MissingElementSignal: rec.wire(transformer, 1, 1, gain); break;
            case OutputNumberWithoutSignal: rec.wire(r, 5, 1, gain); break;
            case NodeIntoPlainBlock: e.createWire(a, 1, 1, gain); break;
            case PlainBlockIntoNode: e.createWire(constant, 1, 1, a); break;
            case OtherConvention:
                if (c.version >= kNodeDriven) e.createWire(sensor, 2, 1, a);
                else e.createWire(a, 1, 2, sensor);
                break;
            case IntoGroundSymbol: e.createWire(constant, 1, 1, g); break;
            case SecondWireIntoGroundSymbol: rec.connect(g, sensor, 2); break;
            case UnknownDestination: e.createWire(constant, 1, 1, static_cast<std::int32_t>(e.lastIdBlk) + 1); break;
        }
        e.buildModel(c.version);
        EXPECT_EQ(messages.boxes.size(), 1u);
        if (!messages.boxes.empty()) {
            EXPECT_EQ(messages.boxes[0].text, kUnregisteredIdText);
        }
        // The rest stands: the resistor between a and the merged ground, its current into the gain.
        const PhysElementRecord* rr = recordOf(e, r);
        EXPECT_EQ(*rr->terminalPotential[0], mainBlock(e, a)->outputPtr(1));
        EXPECT_EQ(*rr->terminalPotential[1], mainBlock(e, e.groundNode)->outputPtr(1));
        EXPECT_EQ(*mainBlock(e, gain)->inputSlot(1), rr->out1);
    }
}

// Older clients number the one-terminal converter's output freely: every wire from it into a
// plain block takes its potential. The drawing's numbers 1 and 3 do, 2 and 4 name no signal.
TEST(Schematic, OneTerminalConverterGivesItsPotentialToPlainBlocks) {
    struct Case {
        std::int32_t version;
        int indexOut;
        bool connected;
    } cases[] = {{kElementDriven, 1, true}, {kElementDriven, 2, true}, {kElementDriven, 7, true},
                 {kNodeDriven, 1, true},    {kNodeDriven, 3, true},    {kNodeDriven, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " out " + std::to_string(c.indexOut));
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, c.version);
        const int converter = rec.element(k1B2W, 1);
        const int gain = rec.block(100, 1, 1, 1);
        rec.wire(converter, c.indexOut, 1, gain);
        e.buildModel(c.version);
        const double* expected = c.connected ? recordOf(e, converter)->out1 : &e.context.zeroSource;
        EXPECT_EQ(*mainBlock(e, gain)->inputSlot(1), expected);
        EXPECT_EQ(messages.boxes.size(), c.connected ? 0u : 1u);
    }
}

// A current sensor wired into plain blocks: output numbers 1 and 3 give its current, 2 and 4 the
// potential of its terminal 1; any other number names no signal (message 7).
TEST(Schematic, SensorOutputNumbersSelectCurrentOrPotential) {
    struct Case {
        int indexOut;
        bool current, potential;
    } cases[] = {{1, true, false}, {2, false, true}, {3, true, false}, {4, false, true}, {5, false, false}};
    for (std::int32_t version : {kNodeDriven, kElementDriven})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.indexOut) + ", version " + std::to_string(version));
            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, version);
            const int sensor = rec.element(kW, 2);
            const int gain = rec.block(100, 1, 1, 1);
            rec.wire(sensor, c.indexOut, 1, gain);
            e.buildModel(version);
            const PhysElementRecord* r = recordOf(e, sensor);
            const double* expected = c.current ? r->out1 : c.potential ? r->out2 : &e.context.zeroSource;
            EXPECT_EQ(*mainBlock(e, gain)->inputSlot(1), expected);
            EXPECT_EQ(r->out1, nth(e, 3)->outputPtr(1));  // the branch current, a free variable
            EXPECT_EQ(r->out2, nth(e, 0)->outputPtr(1));  // V1, as its follower passes it on
            EXPECT_EQ(messages.boxes.size(), (c.current || c.potential) ? 0u : 1u);
        }
}

// Building a circuit again compiles the records as they were made, not as the first compile
// rewrote them: the same blocks, the same ground node.
TEST(Schematic, BuildingAgainCompilesTheSameBlocks) {
    MessageLog messages;
    CSimEngine e;
    Recorder rec(e, kElementDriven);
    const int a = rec.node(), b = rec.node();
    const int src = rec.passive(kE, 3.0);
    const int r = rec.passive(kR, 10.0);
    const int cap = rec.passive(kC, 1e-3);
    rec.connect(a, src, 1);
    rec.toGround(src, 2);
    rec.connect(a, r, 1);
    rec.connect(b, r, 2);
    rec.connect(b, cap, 1);
    rec.toGround(cap, 2);
    e.buildModel(kElementDriven);
    const std::vector<std::string> first = describeBlocks(e);
    const std::int32_t ground = e.groundNode;
    e.buildModel(kElementDriven);
    EXPECT_EQ(describeBlocks(e), first);
    EXPECT_EQ(e.groundNode, ground);
    EXPECT_TRUE(messages.boxes.empty());
}

// An element with a terminal tied to ground (the operational amplifier's fourth) gets that
// connection from the compiler: counted with the ground node's own, so the ground's balance is
// built with an input for it, in both conventions. Without any node there is nothing to tie to.
TEST(Schematic, GroundTiedTerminalsJoinTheGroundNodesBalance) {
    constexpr std::int32_t kAmplifier = 1051;
    const Schematic::Expansion* x = Schematic::findExpansion(kAmplifier);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->groundTie, 4);
    for (std::int32_t version : {kNodeDriven, kElementDriven}) {
        SCOPED_TRACE(version);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, version);
        const int a = rec.node();
        const int r = rec.passive(kR, 100.0);
        const int amp = rec.element(kAmplifier, 3, false, 0);
        rec.connect(a, r, 1);
        rec.toGround(r, 2);
        for (int j = 1; j <= 3; ++j) rec.connect(a, amp, j);
        e.buildModel(version);
        CBlkTemplate* groundSum = e.blocksInCreationOrder().back();
        ASSERT_EQ(groundSum->amntInp, 2);  // the resistor and the tie
        const PhysElementRecord* tied = recordOf(e, amp);
        ASSERT_NE(tied, nullptr);
        EXPECT_EQ(*groundSum->inputSlot(2), tied->terminalCurrent[3]);
        EXPECT_EQ(*tied->terminalPotential[3], mainBlock(e, e.groundNode)->outputPtr(1));
        EXPECT_EQ(countText(messages, kUnregisteredIdText), 0);
    }
    CSimEngine alone;
    alone.createBlock(kAmplifier, 3, 2, 0);
    alone.buildModel(kNodeDriven);
    EXPECT_EQ(alone.groundNode, 0);
}
