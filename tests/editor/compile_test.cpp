// The compiler and the Simulation commands against a kernel that writes its calls down. The
// expected calls are worked by hand from the drawings: blocks are numbered in creation order
// over the levels (root first), wires follow the same order, parameters go as the kernel
// takes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "editor/Compile.h"
#include "editor_fixture.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/win/msgbox.h"
#include "recording_kernel.h"
#include "shapes/InstrumentShapes.h"

namespace {

using Calls = std::vector<std::string>;

// Puts a document and the recording kernel together for one test. Members are destroyed in reverse
// order, so doc goes before kernel; the destructor first takes the kernel's pointer out, and doc
// is torn down without one.
struct Drawing {
    RecordingKernel kernel;
    CModelSpace doc{makeWithStandIns};
    Drawing() { doc.m_pKernel = &kernel; }
    ~Drawing() { doc.m_pKernel = nullptr; }
    // Every shape lands on the same cell (2, 2), since these tests look at numbers and wires, not
    // at places. Shapes get the numbers 1, 2, 3... in the order of these calls, and wire() takes
    // those numbers.
    CShaTemplate* add(std::int32_t id, int placement = kPlacementNotGiven) {
        return doc.addShape(id, 2, 2, placement, kSizeNotGiven);
    }
    // Moves on to the next level of the creation chain.
    void enter() { doc.addShape(0, 0, 0, kPlacementNotGiven, kSizeNotGiven); }
    // Takes shape numbers, not block numbers; the two part as soon as a drawing holds a shape that
    // makes no block. A failed ASSERT here leaves only this helper, and the test itself runs on.
    void wire(int from, int output, int input, int to) {
        ASSERT_NE(doc.addWire(from, static_cast<std::int16_t>(output), static_cast<std::int16_t>(input), to, true),
                  nullptr);
    }
    // Calls the compiler directly, without the Simulation commands, so the record holds no
    // ReInitKernel, setSimProp or ReStart.
    Calls compile() {
        doc.buildKernelModel();
        return kernel.calls;
    }
};

// For the variable and node shapes: value 0 is the name, value 1 the visibility as a list index.
// strncpy fills the rest of its range with zeros after a short name, so nothing of an earlier name
// remains.
void setName(CShaTemplate* s, const char* name, int visibility) {
    std::strncpy(s->m_params.values[0].text, name, kParamTextSize - 1);
    s->m_params.values[1].index = static_cast<std::uint8_t>(visibility);
}

constexpr int kGlobal = 0, kHierarchical = 1, kLocal = 2;
// The placement word carries the input count from bit 8 and the output count from bit 16:
// inputsWord(3) is 0x300, and 2 << 16 asks for two outputs.
constexpr int inputsWord(int n) { return n << 8; }

}  // namespace

// Shows the form of the whole record: all blocks, then all wires, then all parameters. createBlock
// lists library id, inputs, outputs and parameter count, so the oscilloscope's 4 covers its three
// own parameters plus the server's id. createWire lists source block, output, input, target block.
TEST(CompileBlocks, ConstGainOscilloscopeInTheRoot) {
    Drawing d;
    d.add(700);
    d.add(100);
    auto* scope = dynamic_cast<CLibSha_805*>(d.add(805));
    ASSERT_NE(scope, nullptr);
    scope->m_serverId = 42;
    d.wire(1, 1, 1, 2);
    d.wire(2, 1, 1, 3);
    // const 1.0 and gain 2.7 are the catalogue's defaults; the oscilloscope's mode (index 0),
    // trigger (index 3) and decimation -800 go as 1, 4, -800, then the server's id.
    EXPECT_EQ(d.compile(), (Calls{"createBlock(700, 0, 1, 1)", "createBlock(100, 1, 1, 1)", "createBlock(805, 3, 0, 4)",
                                  "createWire(1, 1, 1, 2)", "createWire(2, 1, 1, 3)", "setBlkParam(1, 1, 1)",
                                  "setBlkParam(2, 1, 2.7)", "setBlkParam(3, 1, 1)", "setBlkParam(3, 2, 4)",
                                  "setBlkParam(3, 3, -800)", "setBlkParam(3, 4, 42)"}));
    // The build flag is what the Start and By Step commands look at later to decide whether to
    // compile again; the shape also keeps the block number it was given.
    EXPECT_TRUE(d.doc.m_bModelBuilt);
    EXPECT_EQ(scope->m_blockNumber, 3);
}

// The parameter count in createBlock includes the server's id: the slider has six of its own and
// declares 7, the meter five and declares 6. List choices are sent one above their stored index.
TEST(CompileBlocks, MetersAndSlidersTakeTheirServersIdAfterTheirOwnParameters) {
    Drawing d;
    d.add(750);
    auto* meter = dynamic_cast<CLibSha_806*>(d.add(806));
    auto* slider = dynamic_cast<CLibSha_750*>(d.doc.shapeByNumber(1));
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(slider, nullptr);
    slider->m_serverId = 7;
    meter->m_serverId = 9;
    d.wire(1, 1, 1, 2);
    // Slider: mantissa index 1 -> 2, 1, 5, 0, 4, value 1, then id 7; meter: index 0 -> 1, 1,
    // 10, 0, 3, then id 9.
    EXPECT_EQ(d.compile(), (Calls{"createBlock(750, 0, 1, 7)", "createBlock(806, 2, 0, 6)", "createWire(1, 1, 1, 2)",
                                  "setBlkParam(1, 1, 2)", "setBlkParam(1, 2, 1)", "setBlkParam(1, 3, 5)",
                                  "setBlkParam(1, 4, 0)", "setBlkParam(1, 5, 4)", "setBlkParam(1, 6, 1)",
                                  "setBlkParam(1, 7, 7)", "setBlkParam(2, 1, 1)", "setBlkParam(2, 2, 1)",
                                  "setBlkParam(2, 3, 10)", "setBlkParam(2, 4, 0)", "setBlkParam(2, 5, 3)",
                                  "setBlkParam(2, 6, 9)"}));
}

// The positioner makes no block, so the gain, shape 3, is block 2. Pin numbers are passed on
// without being checked against the shape's counts: output 5 of the constant reaches the kernel as
// it stands.
TEST(CompileBlocks, PinsBeyondAShapesCountsGoToTheKernelAsDrawn) {
    Drawing d;
    d.add(700);
    d.add(551);
    d.add(100);
    d.wire(1, 5, 1, 3);  // an output the constant lacks, straight into the gain
    d.wire(1, 3, 4, 2);  // through a positioner's input 4, which its output 1 does not follow
    // The gain's input 9 asks for the positioner's output 1, but the only wire into the positioner
    // ends at input 4. The search finds nothing on the matching input, and no createWire is sent
    // for this wire.
    d.wire(2, 1, 9, 3);
    d.compile();
    // The kernel answers such wires with its own messages; the positioner's wire has no source.
    EXPECT_EQ(d.kernel.only("createWire"), (Calls{"createWire(1, 5, 1, 2)"}));
}

// Shape 714 has no block type of its own for the kernel: it is created as 700 with a single
// parameter, taken from value 0. Its library id never appears in the calls.
TEST(CompileBlocks, ANamedConstantIsAConstCarryingOnlyItsValue) {
    Drawing d;
    CShaTemplate* c = d.add(714);
    c->m_params.values[0].number = -3.25;
    d.add(100);
    d.wire(1, 1, 1, 2);
    EXPECT_EQ(d.compile(), (Calls{"createBlock(700, 0, 1, 1)", "createBlock(100, 1, 1, 1)", "createWire(1, 1, 1, 2)",
                                  "setBlkParam(1, 1, -3.25)", "setBlkParam(2, 1, 2.7)"}));
}

TEST(CompileBlocks, TheSummatorSendsEverySignAsADoubleAndSwitchesGoAsOneOrZero) {
    Drawing d;
    CShaTemplate* sum = d.add(101, inputsWord(3));
    // The placement word sets the number of signs along with the number of inputs; the three
    // values written below exist only if this holds.
    ASSERT_EQ(sum->m_params.count, 3);
    sum->m_params.values[0].number = 1;
    sum->m_params.values[1].number = -1;
    sum->m_params.values[2].number = 0.5;
    CShaTemplate* comparator = d.add(130);
    ASSERT_EQ(comparator->m_params.rows[1].type, ParamType::Switch);
    comparator->m_params.values[1].flag = 1;
    d.compile();
    // Parameters go block by block, so the first three entries belong to the summator, block 1,
    // and the comparator's follow them.
    const Calls params = d.kernel.only("setBlkParam");
    EXPECT_EQ(params[0], "setBlkParam(1, 1, 1)");
    EXPECT_EQ(params[1], "setBlkParam(1, 2, -1)");
    EXPECT_EQ(params[2], "setBlkParam(1, 3, 0.5)");
    EXPECT_EQ(d.kernel.only("createBlock(101")[0], "createBlock(101, 3, 1, 3)");
    // The comma at the end of the filter keeps parameter 2 apart from one numbered 20 or higher.
    const Calls second = d.kernel.only("setBlkParam(2, 2,");
    EXPECT_EQ(second, (Calls{"setBlkParam(2, 2, 1)"}));
}

// Compounds take shape numbers but make no block, so shapes 2, 4 and 5 become blocks 1, 2 and 3.
// Each enter() goes one level further along the chain: first into A, then into B, which was
// created inside A.
TEST(CompileBlocks, BlocksInsideNestedCompoundsAreNumberedRootFirstThenInCreationOrder) {
    Drawing d;
    d.add(552);  // 1: compound A
    d.add(700);  // 2
    d.enter();
    d.add(552);  // 3: compound B inside A
    d.add(100);  // 4
    d.enter();
    d.add(708);  // 5 inside B
    d.compile();
    EXPECT_EQ(d.kernel.only("createBlock"),
              (Calls{"createBlock(700, 0, 1, 1)", "createBlock(100, 1, 1, 1)", "createBlock(708, 0, 1, 3)"}));
    EXPECT_EQ(d.doc.shapeByNumber(2)->m_blockNumber, 1);
    EXPECT_EQ(d.doc.shapeByNumber(4)->m_blockNumber, 2);
    EXPECT_EQ(d.doc.shapeByNumber(5)->m_blockNumber, 3);
}

// ---- resolution of sources ----

struct Resolution {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything; everything
    // they need comes through the Drawing.
    void (*draw)(Drawing&);
    Calls wires;  // createWire calls expected
};

// Each case draws with shape numbers and expects block numbers. The compiler starts at a block's
// input and walks back through compounds, terminals, positioners and references until it meets a
// real block. Wires that end at such a pass-through shape give no createWire of their own; a walk
// that meets no block leaves the wire out.
const Resolution kResolutions[] = {
    {"out of a compound through its drain terminal",
     [](Drawing& d) {
         d.add(552);  // 1
         d.add(100);  // 2: gain, block 1
         d.enter();
         d.add(700);  // 3: const, block 2
         d.add(554);  // 4: dTerminal
         d.wire(3, 1, 1, 4);
         // The walk back: gain input 1, compound output 1, drain terminal input 1, then the
         // constant. The constant is shape 3 but block 2, as the root's gain was numbered first,
         // hence createWire(2, 1, 1, 1).
         d.wire(1, 1, 1, 2);
     },
     {"createWire(2, 1, 1, 1)"}},
    {"out of a compound's second output",
     [](Drawing& d) {
         d.add(552, 2 << 16);  // 1: two outputs
         d.add(100);           // 2: block 1
         d.enter();
         d.add(700);  // 3: block 2
         d.add(708);  // 4: block 3
         d.add(554, inputsWord(2));
         d.wire(3, 1, 1, 5);
         d.wire(4, 1, 2, 5);
         // The compound's output number picks the drain terminal's input of the same number:
         // output 2 leads to input 2, where shape 4, block 3, is wired, and not to shape 3 on
         // input 1.
         d.wire(1, 2, 1, 2);
     },
     {"createWire(3, 1, 1, 1)"}},
    {"into a compound through its source terminal",
     [](Drawing& d) {
         d.add(700);  // 1: block 1
         d.add(552);  // 2
         d.enter();
         d.add(553);  // 3: sTerminal
         d.add(100);  // 4: block 2
         d.wire(1, 1, 1, 2);
         // Here the walk goes outward: the source terminal's output 1 stands for input 1 of the
         // compound that owns the level, and the root wire into that input leads to block 1.
         d.wire(3, 1, 1, 4);
     },
     {"createWire(1, 1, 1, 2)"}},
    {"into a compound with a custom pin: the terminal's output 1 is the compound's input 2",
     [](Drawing& d) {
         d.add(700);  // 1: block 1
         d.add(708);  // 2: block 2
         // The cast is not checked at run time: it holds only while the factory passed to the
         // document makes 552 a StandInShape.
         auto* compound = static_cast<StandInShape*>(d.add(552));  // 3
         compound->setPin(0, 1, 4);
         d.enter();
         d.add(553);  // 4
         d.add(100);  // 5: block 3
         d.wire(1, 1, 1, 3);
         d.wire(2, 1, 2, 3);
         d.wire(4, 1, 1, 5);
     },
     {"createWire(2, 1, 1, 3)"}},
    {"an open compound input leaves the wire out",
     [](Drawing& d) {
         d.add(552);
         d.enter();
         d.add(553);
         d.add(100);
         d.wire(2, 1, 1, 3);
     },
     {}},
    {"a source terminal in the root has no owner and no source",
     [](Drawing& d) {
         d.add(553);
         d.add(100);
         d.wire(1, 1, 1, 2);
     },
     {}},
    {"a terminal reference in the root has no owner and no source",
     [](Drawing& d) {
         d.add(559);
         d.add(100);
         d.wire(1, 1, 1, 2);
     },
     {}},
    {"a terminal reference reads the owner's input of its pin number",
     [](Drawing& d) {
         d.add(700);  // 1: block 1
         d.add(708);  // 2: block 2
         d.add(552, inputsWord(2));  // 3
         d.enter();
         CShaTemplate* ref = d.add(559);  // 4
         // The pin number comes from the parameter, not from the output that is wired: output 1 of
         // the reference reads the compound's input 2, so the source is block 2 and not block 1.
         ref->m_params.values[0].integer = 2;
         d.add(100);  // 5: block 3
         d.wire(1, 1, 1, 3);
         d.wire(2, 1, 2, 3);
         d.wire(4, 1, 1, 5);
     },
     {"createWire(2, 1, 1, 3)"}},
    {"two wire positioners in a row",
     [](Drawing& d) {
         d.add(700);  // block 1
         d.add(551);
         d.add(551);
         d.add(100);  // block 2
         d.wire(1, 1, 1, 2);
         d.wire(2, 1, 1, 3);
         d.wire(3, 1, 1, 4);
     },
     {"createWire(1, 1, 1, 2)"}},
    {"Node- reads the pin after the one it names",
     [](Drawing& d) {
         d.add(700);   // 1: block 1
         d.add(708);   // 2: block 2
         d.add(1008);  // 3
         d.add(100);   // 4: block 3
         d.wire(1, 1, 1, 3);
         d.wire(2, 1, 2, 3);
         // The wire leaves output 1, yet the source is looked up on input 2, so block 2 is found
         // and the constant on input 1 is passed over.
         d.wire(3, 1, 1, 4);
     },
     {"createWire(2, 1, 1, 3)"}},
    {"a node reference finds its writer",
     [](Drawing& d) {
         d.add(700);  // 1: block 1
         // Writer and reader are joined by name alone, with no wire between shapes 2 and 3. The
         // walk goes from the reference 558 to the writer 557 of the same name, then along the
         // wire into it.
         setName(d.add(557), "N7", kLocal);
         setName(d.add(558), "N7", kLocal);
         d.add(100);  // 4: block 2
         d.wire(1, 1, 1, 2);
         d.wire(3, 1, 1, 4);
     },
     {"createWire(1, 1, 1, 2)"}},
    {"a node reference does not read a user variable of the same name",
     [](Drawing& d) {
         d.add(700);
         // Name and visibility agree here, so the shape's kind alone decides: 558 looks for a 557
         // and passes over the 555.
         setName(d.add(555), "N7", kLocal);
         setName(d.add(558), "N7", kLocal);
         d.add(100);
         d.wire(1, 1, 1, 2);
         d.wire(3, 1, 1, 4);
     },
     {}},
    {"a wire-positioner loop ends without a source",
     [](Drawing& d) {
         d.add(551);  // 1
         d.add(551);  // 2
         d.add(100);  // 3
         d.wire(1, 1, 1, 2);
         d.wire(2, 1, 1, 1);
         // The one wire that ends at a block. Its walk goes from 2 to 1 and back to 2 without end,
         // so the compiler must notice the circle, or compile() would never return.
         d.wire(2, 1, 1, 3);
     },
     {}},
    {"references whose writers feed each other end without a source",
     [](Drawing& d) {
         setName(d.add(556), "a", kLocal);  // 1
         setName(d.add(555), "b", kLocal);  // 2
         setName(d.add(556), "b", kLocal);  // 3
         setName(d.add(555), "a", kLocal);  // 4
         d.add(100);                        // 5
         d.wire(1, 1, 1, 2);
         d.wire(3, 1, 1, 4);
         // The walk from the gain runs reader a (1), writer a (4), reader b (3), writer b (2) and
         // again reader a (1). This circle closes through names as well as wires, so watching
         // wires alone would not end it.
         d.wire(1, 1, 1, 5);
     },
     {}},
    {"a visibility outside the list finds no writer",
     [](Drawing& d) {
         d.add(700);
         // The list has the indexes 0 to 2. Writer and reader agree on 3, but equal values are not
         // enough: an index without a search rule matches nothing.
         setName(d.add(555), "x", 3);
         setName(d.add(556), "x", 3);
         d.add(100);
         d.wire(1, 1, 1, 2);
         d.wire(3, 1, 1, 4);
     },
     {}},
};

class CompileResolution : public testing::TestWithParam<Resolution> {};

TEST_P(CompileResolution, CreatesTheWireFromTheBlockFound) {
    Drawing d;
    GetParam().draw(d);
    d.compile();
    // The whole list is compared, so an extra wire fails a case as much as a missing one, and an
    // empty list states that the wire was dropped.
    EXPECT_EQ(d.kernel.only("createWire"), GetParam().wires) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CompileResolution, testing::ValuesIn(kResolutions));

// A user variable written in the root (or in a sibling compound) and read inside compound A,
// by visibility: local finds only its own level, hierarchical its enclosing levels, global
// every level.
struct VariableCase {
    int visibility;
    int writerPlace;  // 0 the reader's level, 1 the root, 2 a sibling compound
    bool found;
};

class CompileUserVariable : public testing::TestWithParam<VariableCase> {};

TEST_P(CompileUserVariable, FindsItsWriterAsTheVisibilitySays) {
    const VariableCase c = GetParam();
    Drawing d;
    // Root: const (1, block 1), compound A (2), compound S (3); A: const (4, block 2),
    // reader (5), gain (6, block 3), writer when local (7); S: writer when sibling.
    d.add(700);
    d.add(552);
    d.add(552);
    // The order of these calls fixes the shape numbers. A writer in the root is created before
    // anything inside A and takes number 4, which moves the shapes in A up by one.
    CShaTemplate* writerRoot = c.writerPlace == 1 ? d.add(555) : nullptr;
    d.enter();
    d.add(700);
    CShaTemplate* reader = d.add(556);
    d.add(100);
    CShaTemplate* writerHere = c.writerPlace == 0 ? d.add(555) : nullptr;
    // Goes on to S, the compound created second. This step is taken in every case, though a shape
    // is added there only for the sibling writer.
    d.enter();
    CShaTemplate* writerSibling = c.writerPlace == 2 ? d.add(555) : nullptr;
    setName(reader, "speed", c.visibility);
    // With a root writer the constant in A is 5, the reader 6 and the gain 7; otherwise they are
    // 4, 5 and 6. A writer in A or in S comes after them all, so it is gainNumber + 1, which is 7.
    const int readerNumber = writerRoot ? 6 : 5;
    const int gainNumber = readerNumber + 1;
    if (writerRoot) {
        setName(writerRoot, "speed", c.visibility);
        d.wire(1, 1, 1, 4);
    }
    if (writerHere) {
        setName(writerHere, "speed", c.visibility);
        d.wire(readerNumber - 1, 1, 1, gainNumber + 1);
    }
    if (writerSibling) {
        setName(writerSibling, "speed", c.visibility);
        d.wire(1, 1, 1, gainNumber + 1);
    }
    d.wire(readerNumber, 1, 1, gainNumber);
    d.compile();
    // Writers and readers make no blocks, so the block numbers do not move with the writer: root
    // constant 1, constant in A 2, gain 3. A writer on the reader's level is fed by block 2, one
    // elsewhere by block 1.
    const Calls expected = !c.found ? Calls{} : Calls{c.writerPlace == 0 ? "createWire(2, 1, 1, 3)" : "createWire(1, 1, 1, 3)"};
    EXPECT_EQ(d.kernel.only("createWire"), expected)
        << "visibility " << c.visibility << ", writer place " << c.writerPlace;
}

// All nine pairs of visibility and writer's place. Each wider visibility keeps what the narrower
// one finds: local has one hit, hierarchical two, global three.
INSTANTIATE_TEST_SUITE_P(Cases, CompileUserVariable,
                         testing::Values(VariableCase{kLocal, 0, true}, VariableCase{kLocal, 1, false},
                                         VariableCase{kLocal, 2, false}, VariableCase{kHierarchical, 0, true},
                                         VariableCase{kHierarchical, 1, true}, VariableCase{kHierarchical, 2, false},
                                         VariableCase{kGlobal, 0, true}, VariableCase{kGlobal, 1, true},
                                         VariableCase{kGlobal, 2, true}));

// Both shapes lie in the root under one name, where either visibility would find a writer of its
// own kind; only the difference stops the match. A plain TEST may share the class's name because
// the parameterized cases run under the Cases/ prefix.
TEST(CompileUserVariable, AVisibilityDifferentFromTheReadersIsNoMatch) {
    Drawing d;
    d.add(700);
    setName(d.add(555), "v", kGlobal);
    setName(d.add(556), "v", kLocal);
    d.add(100);
    d.wire(1, 1, 1, 2);
    d.wire(3, 1, 1, 4);
    d.compile();
    EXPECT_TRUE(d.kernel.only("createWire").empty());
}

// ---- settings ----

TEST(CompileSettings, TheDefaultSettingsGoInTheKernelsOrder) {
    // The arguments do not follow the order of the settings: start, end and step come from
    // settings 2, 3 and 1. Then come method code, mode bits, radians flag, seed, a 1, iterations
    // and tolerance.
    Drawing d;
    d.doc.sendSimProp();
    EXPECT_EQ(d.kernel.calls, (Calls{"setSimProp(0, 1, 0.01, 1, 0, VARIANT_FALSE, 0, 1, 3, 1e-07)"}));
    EXPECT_TRUE(d.doc.m_bSimPropSent);
}

struct SettingsCase {
    const char* name;
    void (*change)(ParamValue* v);  // v[0] is setting 1
    const char* call;
};

// Each row changes a few settings and leaves the rest at their defaults. The switches v[3], v[4]
// and v[5] add 1, 2 and 4 to the mode bits, so the first and last together give 5. The solver
// choice v[7] does not show in the call. Seed and iterations are cut to a short with limits, as a
// plain C++ conversion of NaN or an out-of-range double is undefined.
const SettingsCase kSettings[] = {
    {"times and step", [](ParamValue* v) { v[0].number = 1e-4; v[1].number = 2; v[2].number = 5; },
     "setSimProp(2, 5, 1e-04, 1, 0, VARIANT_FALSE, 0, 1, 3, 1e-07)"},
    {"mode bits", [](ParamValue* v) { v[3].flag = 1; v[5].flag = 1; },
     "setSimProp(0, 1, 0.01, 1, 5, VARIANT_FALSE, 0, 1, 3, 1e-07)"},
    {"keep states only", [](ParamValue* v) { v[4].flag = 1; },
     "setSimProp(0, 1, 0.01, 1, 2, VARIANT_FALSE, 0, 1, 3, 1e-07)"},
    {"last method, any solver choice", [](ParamValue* v) { v[6].index = 19; v[7].index = 2; },
     "setSimProp(0, 1, 0.01, 46, 0, VARIANT_FALSE, 0, 1, 3, 1e-07)"},
    {"first implicit-start method", [](ParamValue* v) { v[6].index = 9; },
     "setSimProp(0, 1, 0.01, 21, 0, VARIANT_FALSE, 0, 1, 3, 1e-07)"},
    {"radians", [](ParamValue* v) { v[10].index = 1; }, "setSimProp(0, 1, 0.01, 1, 0, VARIANT_TRUE, 0, 1, 3, 1e-07)"},
    {"tolerance and iterations truncated", [](ParamValue* v) { v[8].number = 1e-9; v[9].number = 19.9; },
     "setSimProp(0, 1, 0.01, 1, 0, VARIANT_FALSE, 0, 1, 19, 1e-09)"},
    {"seed truncated toward zero", [](ParamValue* v) { v[11].number = -1.7; },
     "setSimProp(0, 1, 0.01, 1, 0, VARIANT_FALSE, -1, 1, 3, 1e-07)"},
    {"seed beyond the short saturates", [](ParamValue* v) { v[11].number = 40000; },
     "setSimProp(0, 1, 0.01, 1, 0, VARIANT_FALSE, 32767, 1, 3, 1e-07)"},
    {"seed far below saturates", [](ParamValue* v) { v[11].number = -1e12; },
     "setSimProp(0, 1, 0.01, 1, 0, VARIANT_FALSE, -32768, 1, 3, 1e-07)"},
    {"NaN seed and iterations are 0",
     [](ParamValue* v) { v[11].number = v[9].number = std::numeric_limits<double>::quiet_NaN(); },
     "setSimProp(0, 1, 0.01, 1, 0, VARIANT_FALSE, 0, 1, 0, 1e-07)"},
    {"iterations saturate", [](ParamValue* v) { v[9].number = 1e6; },
     "setSimProp(0, 1, 0.01, 1, 0, VARIANT_FALSE, 0, 1, 32767, 1e-07)"},
};

class CompileSettingsCase : public testing::TestWithParam<SettingsCase> {};

TEST_P(CompileSettingsCase, SendsWhatTheKernelTakes) {
    Drawing d;
    GetParam().change(d.doc.m_pSimParams->values);
    d.doc.sendSimProp();
    // Comparing the full record also proves that sending the settings makes exactly one call and
    // touches no blocks.
    EXPECT_EQ(d.kernel.calls, (Calls{GetParam().call})) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CompileSettingsCase, testing::ValuesIn(kSettings));

TEST(CompileSettings, TheMethodTableHoldsTheKernelsCodes) {
    // The codes run in three groups with gaps: indexes 0 to 8 give 1 to 9, 9 to 13 give 21 to 25,
    // and 14 to 19 give 41 to 46. The code therefore can't be computed as index + 1, and the order
    // of the table matters.
    const std::int32_t expected[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(g_intMethodCodes[i], expected[i]) << i;
}

// ---- the Simulation commands ----

namespace {

// The call names only, without their arguments.
Calls names(const Calls& calls) {
    Calls out;
    for (const std::string& c : calls) {
        // A call recorded without a bracket stays whole, since find then gives npos and substr
        // takes the entire string.
        const std::string n = c.substr(0, c.find('('));
        // Only neighbours collapse. Two createBlock calls in a row become one entry, but a
        // createBlock after a createWire would show up again, so the order of the phases is still
        // tested.
        if (out.empty() || out.back() != n) out.push_back(n);  // runs of one call collapse
    }
    return out;
}

// Collects message boxes instead of showing them and answers OK, so a command can't wait for a
// user. The presenter holds this object's address: the watch must stay where it was built, and its
// destructor puts the previous presenter back before that address goes stale.
struct BoxWatch {
    std::vector<MessageBoxRequest> boxes;
    MessageBoxPresenter previous;
    BoxWatch() {
        previous = SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
    }
    ~BoxWatch() { SetMessageBoxPresenter(previous); }
};

}  // namespace

struct RunCase {
    const char* name;
    bool built, sent;
    std::uint8_t menuState;
    unsigned command;
    Calls calls;
};

// Start and By Step choose by the two flags. An unbuilt model means a full compile, settings
// included even if already sent. A built model with unsent settings gets setSimProp alone in state
// 0x03, while Start in the suspended state 0x17 compiles in full. Resume sends only itself.
const RunCase kRuns[] = {
    {"Start on a new drawing", false, false, 0x03, cmd::SimStart,
     {"ReInitKernel", "setSimProp", "createBlock", "createWire", "setBlkParam", "ReStart"}},
    {"Start after a parameter change compiles everything again", false, true, 0x03, cmd::SimStart,
     {"ReInitKernel", "setSimProp", "createBlock", "createWire", "setBlkParam", "ReStart"}},
    {"Start after a settings change with the run ended sends only the settings", true, false, 0x03, cmd::SimStart,
     {"setSimProp", "ReStart"}},
    {"the same while suspended compiles everything again", true, false, 0x17, cmd::SimStart,
     {"ReInitKernel", "setSimProp", "createBlock", "createWire", "setBlkParam", "ReStart"}},
    {"Start with nothing changed only restarts", true, true, 0x17, cmd::SimStart, {"ReStart"}},
    {"By Step on a new drawing", false, false, 0x03, cmd::SimByStep,
     {"ReInitKernel", "setSimProp", "createBlock", "createWire", "setBlkParam", "ByStep"}},
    {"By Step after a settings change", true, false, 0x03, cmd::SimByStep, {"setSimProp", "ByStep"}},
    {"By Step with nothing changed", true, true, 0x03, cmd::SimByStep, {"ByStep"}},
    {"Resume after a change resumes the old model", false, true, 0x17, cmd::SimResume, {"Resume"}},
    {"Resume after a settings change", true, false, 0x17, cmd::SimResume, {"Resume"}},
    {"Resume with nothing changed", true, true, 0x17, cmd::SimResume, {"Resume"}},
};

class CompileRun : public testing::TestWithParam<RunCase> {};

TEST_P(CompileRun, SendsAsMuchAsChanged) {
    const RunCase c = GetParam();
    Drawing d;
    // The smallest drawing that gives every kind of call: two blocks, one wire and their
    // parameters.
    d.add(700);
    d.add(100);
    d.wire(1, 1, 1, 2);
    // Set after the drawing is complete, so that the case's flags are the last word before the
    // command runs.
    d.doc.m_bModelBuilt = c.built;
    d.doc.m_bSimPropSent = c.sent;
    BoxWatch watch;
    runSimulationCommand(d.doc, c.command, c.menuState, nullptr);
    EXPECT_EQ(names(d.kernel.calls), c.calls) << c.name;
    const bool changed = !c.built || !c.sent;
    if (c.command == cmd::SimResume) {
        // Resume never sends anything but itself; the flags stay as they were.
        EXPECT_EQ(d.doc.m_bModelBuilt, c.built);
        EXPECT_EQ(d.doc.m_bSimPropSent, c.sent);
        // An ASSERT, because the lines below read boxes[0], which does not exist if no box came
        // up.
        ASSERT_EQ(watch.boxes.size(), changed ? 1u : 0u) << c.name;
        if (changed) {
            EXPECT_EQ(watch.boxes[0].text,
                      "Либо модель, либо свойства симуляции изменены вами.\nИзменения вступят в силу при перезапуске "
                      "симуляции.");
            EXPECT_EQ(watch.boxes[0].caption, "Blockpad");
            // The type also holds the button bits; the mask leaves the icon for comparison.
            EXPECT_EQ(watch.boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
        }
    } else {
        EXPECT_TRUE(watch.boxes.empty());
        // Whatever the flags were before, Start and By Step leave both set, so the next command
        // without a change sends nothing but the run call.
        EXPECT_TRUE(d.doc.m_bModelBuilt);
        EXPECT_TRUE(d.doc.m_bSimPropSent);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CompileRun, testing::ValuesIn(kRuns));

TEST(CompileRun, WithoutAKernelTheCommandsDoNothing) {
    // Built without Drawing, which would attach a kernel.
    CModelSpace doc{makeWithStandIns};
    doc.addShape(700, 1, 1, kPlacementNotGiven, kSizeNotGiven);
    BoxWatch watch;
    for (unsigned id : {cmd::SimStart, cmd::SimByStep, cmd::SimResume}) runSimulationCommand(doc, id, 0x17, nullptr);
    doc.breakSimulation();
    // The flags stay down although Start was asked for: the model counts as built only when a
    // kernel has received it.
    EXPECT_FALSE(doc.m_bModelBuilt);
    EXPECT_FALSE(doc.m_bSimPropSent);
    EXPECT_TRUE(watch.boxes.empty());
}

TEST(CompileRun, ASecondCompileAfterReInitNumbersTheBlocksFromOneAgain) {
    Drawing d;
    d.add(700);
    d.add(100);
    d.wire(1, 1, 1, 2);
    runSimulationCommand(d.doc, cmd::SimStart, 0x03, nullptr);
    // Drops the first run's calls, so the check below sees only the second compile.
    d.kernel.calls.clear();
    // Stands for an edit of the drawing: Start now compiles in full. If numbering went on from the
    // first run, the blocks would be 3 and 4 and the wire createWire(3, 1, 1, 4).
    d.doc.m_bModelBuilt = false;
    runSimulationCommand(d.doc, cmd::SimStart, 0x03, nullptr);
    EXPECT_EQ(d.kernel.only("createWire"), (Calls{"createWire(1, 1, 1, 2)"}));
}
