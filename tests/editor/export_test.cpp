// The export stream of the editor control (events to its sinks, replayed through addShape,
// addWire and setShpParam) and the frequency-response command with a recording kernel.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "fake_kernel.h"
#include "modules/Tolmaro3/menus.h"
#include "pad_fixture.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/text/codepage.h"
#include "platform/win/dialog.h"
#include "platform/win/msgbox.h"
#include "shapes/InstrumentShapes.h"
#include "viz/SVRegistry.h"
#include "shapes/ShaTemplate.h"
#include "export_fixture.h"

using namespace exporttest;

namespace {

// The settings of a new document as the stream carries them: 12 simulation settings (the
// method as its code, ERK11 being 1) and 9 frequency-response settings.
std::vector<std::string> defaultSettings() {
    // Whole streams are compared with this list, so order and number spelling both count. Doubles
    // are printed with 17 digits, which is why 0.1 appears as 0.10000000000000001. The numbering
    // jumps from 12 to 21 because a frequency-response setting n is numbered 20 + n.
    return {
        "param(I4:0,I2:1,R8:0.01)",  "param(I4:0,I2:2,R8:0)",    "param(I4:0,I2:3,R8:1)",
        "param(I4:0,I2:4,I4:0)",     "param(I4:0,I2:5,I4:0)",    "param(I4:0,I2:6,I4:0)",
        "param(I4:0,I2:7,I4:1)",     "param(I4:0,I2:8,I4:0)",    "param(I4:0,I2:9,R8:9.9999999999999995e-08)",
        "param(I4:0,I2:10,R8:3)",    "param(I4:0,I2:11,I4:0)",   "param(I4:0,I2:12,R8:0)",
        "param(I4:0,I2:21,I4:0)",    "param(I4:0,I2:22,I4:1)",   "param(I4:0,I2:23,I4:1)",
        "param(I4:0,I2:24,R8:0.10000000000000001)", "param(I4:0,I2:25,I4:4)", "param(I4:0,I2:26,R8:20)",
        "param(I4:0,I2:27,I4:0)",    "param(I4:0,I2:28,I4:0)",   "param(I4:0,I2:29,R8:0)",
    };
}

// Joins the parts in the order given, so an expected stream can be written as frame, settings,
// frame.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Places a shape in the level the document shows, with neither placement word nor size given.
// Going through the document hands back the shape's pointer, which the tests need to open its
// level or write its parameters.
CShaTemplate* add(CModelSpace& doc, std::int32_t id, int c, int r) {
    return doc.addShape(id, c, r, kPlacementNotGiven, kSizeNotGiven);
}

}  // namespace

// ---- the stream ----

TEST(ExportStream, AnEmptyDrawingSendsTheFramesAndTheSettingsOnly) {
    // The registration comes before the control because it redirects the registry that the control
    // searches for a kernel. Being declared first, it is also destroyed last, after the control
    // has gone.
    FakeKernelRegistration reg(testName(), false);
    Ctl c;
    EXPECT_EQ(c.exportStream(),
              concat({{"cmd(I4:1,I4:0,I4:0)"}, defaultSettings(), {"cmd(I4:2,I4:0,I4:0)"}}));
}

TEST(ExportStream, ShapesGoLevelByLevelWithTheirExportNumbersAndWiresNameThem) {
    FakeKernelRegistration reg(testName(), false);
    Ctl c;
    CModelSpace& doc = c.doc();
    add(doc, 700, 2, 3);
    CShaTemplate* compound = add(doc, 552, 10, 4);
    // Shapes go into the shown level, so the compound's own level has to be shown before the 100
    // is added. The numbers then are 1 for the 700, 2 for the compound and 3 for the 100 inside
    // it.
    doc.showLevel(doc.levelOf(compound));
    add(doc, 100, 5, 6);
    // This inner wire is made before the root's wire but is expected after it in the stream: wires
    // follow the order of the levels, not the order of creation.
    doc.addWire(3, 1, 1, 3, true);
    doc.showLevel(doc.m_pRootLevel);
    doc.addWire(1, 1, 1, 2, true);
    // The compound's two placement words are read back from the shape, so the expected line does
    // not depend on the size a compound gets by default.
    int id, col, row, a, b;
    compound->getPlacement(id, col, row, a, b);
    const std::vector<std::string> stream = c.exportStream();
    // Seven events come before the settings: the start frame, three shapes with one separator
    // among them, and two wires. The tail below skips these 7 and the 21 settings.
    const std::vector<std::string> head(stream.begin(), stream.begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "cmd(I4:1,I4:0,I4:0)",
                        "shape(I4:700,I4:2,I4:3,I4:0,I4:0)",
                        "shape(I4:552,I4:10,I4:4,I4:" + std::to_string(a) + ",I4:" + std::to_string(b) + ")",
                        "shape(I4:0,I4:0,I4:0,I4:0,I4:0)",
                        "shape(I4:100,I4:5,I4:6,I4:0,I4:0)",
                        "wire(I4:1,I2:1,I2:1,I4:2)",
                        "wire(I4:3,I2:1,I2:1,I4:3)",
                    }));
    // Then the settings, then each shape's parameters by its number, then the end frame.
    const std::vector<std::string> tail(stream.begin() + 7 + 21, stream.end());
    EXPECT_EQ(tail.front(), "param(I4:1,I2:1,R8:1)");  // the constant's value
    // The last argument of the end frame counts the shapes: 3 here, with the separator left out.
    EXPECT_EQ(tail.back(), "cmd(I4:2,I4:0,I4:3)");
    EXPECT_NE(std::find(tail.begin(), tail.end(), "param(I4:2,I2:1,BSTR:субМодель)"), tail.end());
    EXPECT_NE(std::find(tail.begin(), tail.end(), "param(I4:3,I2:1,R8:2.7000000000000002)"), tail.end());
}

// Every level after the root is opened by a separator, an empty one too: the replay's
// separator moves one level on in creation order.
TEST(ExportStream, AnEmptyCompoundKeepsItsSeparatorSoTheReplayPutsTheGainWhereItWas) {
    FakeKernelRegistration reg(testName(), false);
    Ctl a;
    CModelSpace& doc = a.doc();
    add(doc, 552, 2, 2);
    // The empty compound comes first on purpose. If its separator were left out of the stream, the
    // replay's single separator would open that first compound and the 100 would land there
    // instead of in the second one.
    CShaTemplate* full = add(doc, 552, 12, 2);
    doc.showLevel(doc.levelOf(full));
    add(doc, 100, 4, 4);
    doc.showLevel(doc.m_pRootLevel);

    Recorder r(a.unknown());
    a.command(cmd::ComExport);
    const std::vector<std::string> stream = r.stream();
    // The five events after the start frame are the two compounds, one separator for each of their
    // levels, and the 100.
    const std::vector<std::string> shapes(stream.begin() + 1, stream.begin() + 6);
    EXPECT_EQ(shapes[2], "shape(I4:0,I4:0,I4:0,I4:0,I4:0)");
    EXPECT_EQ(shapes[3], "shape(I4:0,I4:0,I4:0,I4:0,I4:0)");
    EXPECT_EQ(shapes[4], "shape(I4:100,I4:4,I4:4,I4:0,I4:0)");

    Ctl b;
    // The replay takes the recorded events with their typed arguments, not the printed strings, so
    // the value types reach the second control as they were sent.
    b.replay(r.events);
    const std::vector<CShaTemplate*> root = shapesOf(b.doc().m_pRootLevel);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_TRUE(shapesOf(b.doc().levelOf(root[0])).empty());
    const std::vector<CShaTemplate*> inside = shapesOf(b.doc().levelOf(root[1]));
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0]->m_pDesc->libId, 100);
}

// The stream a replay made before separators were sent for empty levels still replays:
// the separator walks the creation chain as it always did.
TEST(ExportStream, AStreamWithoutTheEmptyLevelsSeparatorReplaysAsBefore) {
    FakeKernelRegistration reg(testName(), false);
    Ctl b;
    // Id 0 is the separator. After the 700 and the 552 it leads from the root into the compound's
    // level, so the last shape, the 100, must be found there.
    for (auto [id, c] : std::vector<std::pair<LONG, LONG>>{{700, 2}, {552, 10}, {0, 0}, {100, 4}})
        b.pad()->addShape(id, c, 2, kAddShapeWord1Default, kAddShapeWord2Default);
    const std::vector<CShaTemplate*> root = shapesOf(b.doc().m_pRootLevel);
    ASSERT_EQ(root.size(), 2u);
    ASSERT_EQ(shapesOf(b.doc().levelOf(root[1])).size(), 1u);
}

TEST(ExportStream, EachParameterTypeHasItsValueType) {
    FakeKernelRegistration reg(testName(), false);
    Ctl c;
    CModelSpace& doc = c.doc();
    CShaTemplate* func = add(doc, 128, 2, 2);    // choice, switch
    CShaTemplate* scope = add(doc, 805, 2, 10);  // choice, choice, integer
    // The input count sits in the bits from 8 up of the first placement word: 3 << 8 is 768 and
    // gives three inputs, hence the three parameters asserted below.
    CShaTemplate* sum = doc.addShape(101, 20, 2, 3 << 8, kSizeNotGiven);  // three inputs: raw numbers
    CShaTemplate* label = add(doc, 550, 20, 20);                      // text
    // The values are written straight into the parameter rows, without setShpParam, so what is
    // checked is the export's own conversion: index, flag and integer go as I4, numbers as R8 and
    // texts as BSTR.
    func->m_params.values[0].index = 1;
    func->m_params.values[1].flag = 1;
    scope->m_params.values[2].integer = -1200;
    // Shape texts are stored in code page 1251, hence the conversion. The doubled backslash in the
    // source puts a backslash and the letter n into the text, two characters and no line feed, and
    // the stream must carry both unchanged.
    std::snprintf(label->m_params.values[0].text, kParamTextSize, "%s", text::Utf8ToCp1251("Ток\\nя").c_str());
    ASSERT_EQ(sum->m_params.count, 3);
    sum->m_params.values[2].number = -1;
    const std::vector<std::string> s = c.exportStream();
    auto has = [&](const std::string& e) { return std::find(s.begin(), s.end(), e) != s.end(); };
    EXPECT_TRUE(has("param(I4:1,I2:1,I4:1)"));
    EXPECT_TRUE(has("param(I4:1,I2:2,I4:1)"));
    EXPECT_TRUE(has("param(I4:2,I2:2,I4:3)"));
    EXPECT_TRUE(has("param(I4:2,I2:3,I4:-1200)"));
    EXPECT_TRUE(has("param(I4:3,I2:1,R8:1)"));
    EXPECT_TRUE(has("param(I4:3,I2:2,R8:-1)"));
    EXPECT_TRUE(has("param(I4:3,I2:3,R8:-1)"));
    EXPECT_TRUE(has("param(I4:4,I2:1,BSTR:Ток\\nя)"));
    EXPECT_EQ(s.back(), "cmd(I4:2,I4:0,I4:4)");
}

TEST(ExportStream, DirkTwelveGoesAsItsMethodCodeAndTheReplaySelectsItAgain) {
    FakeKernelRegistration reg(testName(), false);
    Ctl a, b;
    // Setting 7 is stored in values[6] as an index into the list of methods, while scripts and the
    // stream use the method's code. Code 41 is index 14, so a stream that carried the bare index
    // would not select the same method again.
    a.pad()->setShpParam(0, 7, vI4(41));
    EXPECT_EQ(a.doc().m_pSimParams->values[6].index, 14);
    Recorder r(a.unknown());
    a.command(cmd::ComExport);
    const std::vector<std::string> s = r.stream();
    EXPECT_NE(std::find(s.begin(), s.end(), "param(I4:0,I2:7,I4:41)"), s.end());
    b.replay(r.events);
    EXPECT_EQ(b.doc().m_pSimParams->values[6].index, 14);
}

TEST(ExportStream, AFailingSinkAndOneThatLeavesDoNotStopTheOthers) {
    FakeKernelRegistration reg(testName(), false);
    Ctl c;
    add(c.doc(), 700, 2, 2);
    add(c.doc(), 100, 10, 2);
    // Three sinks listen to one export, and the one with no handler of its own serves as the
    // reference for the others.
    Recorder failing(c.unknown()), leaving(c.unknown()), steady(c.unknown());
    failing.onEvent = [](const Event&) { return E_FAIL; };
    leaving.onEvent = [&](const Event& e) {
        // The sink disconnects from inside the event it is handling, so the control's list of
        // sinks changes while an event is being sent. The recorder stores an event before it calls
        // the handler, so this first shape still counts among the two.
        if (e.id == DISPID_BlockpadEvents_onSinkShape) leaving.unadvise();
        return S_OK;
    };
    c.command(cmd::ComExport);
    EXPECT_EQ(failing.stream(), steady.stream());
    EXPECT_EQ(leaving.events.size(), 2u);  // the start and the first shape
    EXPECT_EQ(steady.stream().back(), "cmd(I4:2,I4:0,I4:2)");
}

TEST(ExportStream, TextsOutsideTheCodePageComeBackAsQuestionMarks) {
    FakeKernelRegistration reg(testName(), false);
    Ctl c;
    add(c.doc(), 550, 2, 2);
    VARIANT v = vText("a中b");
    c.pad()->setShpParam(1, 1, v);
    VariantClear(&v);
    const std::vector<std::string> s = c.exportStream();
    // The letter 中 has no place in code page 1251, and that one character becomes one question
    // mark, with its neighbours kept.
    EXPECT_NE(std::find(s.begin(), s.end(), "param(I4:1,I2:1,BSTR:a?b)"), s.end());
}

// ---- the round trip ----

namespace {

// The tree as the export walks it: per level its owner's and its shapes' library ids and its
// wire count, so that shapes that landed in another level show.
std::vector<std::string> treeOf(CModelSpace& doc) {
    // The order has to be laid down first, because the walk below follows m_pNextExported.
    doc.orderSubspacesForExport();
    std::vector<std::string> out;
    for (CSubspace* l = doc.m_pRootLevel; l != nullptr; l = l->m_pNextExported) {
        // The root has no owner and is shown as 0. A root holding a 700 and a 552 joined by one
        // wire gives "0: 700 552 / 1".
        std::string line = std::to_string(l->m_pOwner != nullptr ? l->m_pOwner->m_pDesc->libId : 0) + ":";
        for (CShaTemplate* s : shapesOf(l)) line += " " + std::to_string(s->m_pDesc->libId);
        out.push_back(line + " / " + std::to_string(wiresOf(l).size()));
    }
    return out;
}

}  // namespace

TEST(ExportRoundTrip, ARandomDiagramReplayedIntoAFreshControlExportsTheSameStream) {
    FakeKernelRegistration reg(testName(), false);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The generator's sequence is fixed for a given seed, so a failure reported for a seed can
        // be repeated with that seed alone.
        std::mt19937 rng(seed);
        Ctl a;
        buildRandom(a, rng);
        Recorder first(a.unknown());
        a.command(cmd::ComExport);
        // Disconnecting here keeps the later export of the same control out of this recording.
        first.unadvise();
        Ctl b;
        b.replay(first.events);
        const std::vector<std::string> again = b.exportStream();
        // Equal streams are compared first, and a difference ends the test at that seed. The trees
        // are compared as well, since they show in which level the shapes and wires really landed.
        ASSERT_EQ(again, first.stream());
        EXPECT_EQ(treeOf(b.doc()), treeOf(a.doc()));
        // Stable: a second export of the original gives the same stream too.
        EXPECT_EQ(a.exportStream(), again);
    }
}

// ---- the frequency-response command ----

namespace {

// The real library's classes (the oscilloscope the plots host) with the recording kernel kept
// under the kernel's ProgID; nothing when the test wants no kernel.
struct WithPlotServers {
    // The library is registered first and the recording kernel after it, because the later
    // registration is the one that holds the kernel's ProgID. In the other order the control would
    // find the library's kernel, and the cast in run() would be wrong.
    explicit WithPlotServers(bool kernel) {
        if (!kernel) return;
        EXPECT_TRUE(registerLibrary(TOLMARO2_PATH));
        FakeKernelRegistration::registerProgId();
    }
};

// Members are built in the order they are declared: the private registry, then the classes in it,
// then the control that looks them up. Moving c above the other two would let the control search
// before anything is registered.
struct FreqFixture {
    explicit FreqFixture(bool kernel = true) : reg(testName(), kernel), servers(kernel) {
        c.doc().m_currentPoint = {50, 40};  // cell (5, 4)
    }
    // Settings 1 to 9 here are numbers 21 to 29 of shape 0, and setting n is values[n - 1] of the
    // document's frequency parameters. Setting 4, the start frequency, is thus number 24 and
    // values[3].
    void set(SHORT setting, VARIANT v) { c.pad()->setShpParam(0, static_cast<SHORT>(20 + setting), v); }
    // Runs the command with the dialog answered by `button`; the words the kernel got.
    std::vector<LONG> run(int button = IDOK, UINT command = cmd::FrequencyResponse) {
        // Both presenters capture this call's locals or the fixture by reference, so they are
        // taken off again before run() returns. SendMessage returns only after the command has
        // been handled, so no dialog or box of it is left for later.
        SetDialogPresenter([&](DialogSession& s) {
            ++dialogs;
            s.click(button);
        });
        SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        c.command(command);
        SetDialogPresenter(nullptr);
        SetMessageBoxPresenter(nullptr);
        IQ7_Numcore* kernel = c.doc().m_pKernel;  // the recording one whenever there is one
        // The kernel gathers words over its whole life, so a second run on one fixture would
        // return the words of both. The tests make a new fixture for each run.
        return kernel != nullptr ? static_cast<FakeKernel*>(kernel)->analyzeWords() : std::vector<LONG>{};
    }
    // Returns the oscilloscopes of the shown level in the level's own order, skipping other
    // shapes. The plots the command places have library id 3001 and pass this cast too.
    std::vector<CLibSha_805*> plots() {
        std::vector<CLibSha_805*> out;
        for (CShaTemplate* s : shapesOf(c.doc().m_pShownLevel))
            if (auto* p = dynamic_cast<CLibSha_805*>(s)) out.push_back(p);
        return out;
    }
    FakeKernelRegistration reg;
    WithPlotServers servers;
    Ctl c;
    int dialogs = 0;
    std::vector<MessageBoxRequest> boxes;
};

}  // namespace

TEST(FrequencyResponse, BodeSendsTheTwelveWordsAndPlacesTwoPlotsTwentyFiveRowsApart) {
    FreqFixture f;
    f.set(2, vI4(0));  // linear magnitude
    f.set(3, vI4(0));  // linear frequency
    f.set(5, vI4(5));
    f.set(6, vR8(12.9));
    f.set(7, vI4(2));
    f.set(8, vI4(3));
    f.set(9, vR8(-6.7));
    const std::vector<LONG> words = f.run();
    EXPECT_EQ(f.dialogs, 1);
    const std::vector<CLibSha_805*> plots = f.plots();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0]->m_pDesc->libId, 3001);
    EXPECT_EQ(plots[0]->m_column, 5);
    EXPECT_EQ(plots[0]->m_row, 4);
    EXPECT_EQ(plots[1]->m_column, 5);
    EXPECT_EQ(plots[1]->m_row, 29);
    const LONG n = plots[0]->m_serverId;
    EXPECT_NE(n, 0);
    EXPECT_EQ(plots[1]->m_serverId, n + 1);
    // Reals are cut toward zero, 12.9 to 12 and -6.7 to -6. The -1 is the decade of the default
    // start frequency 0.1, and settings 7 and 8 share one word, 2 * 16 + 3 = 35. The plots' server
    // ids come just before the closing word.
    EXPECT_EQ(words, (std::vector<LONG>{898989898, 2, -1, 12, 5, 0, -6, 1, 2 * 16 + 3, n, n + 1, 989898989}));
}

TEST(FrequencyResponse, TheStartFrequencyGivesTheRoundedDecadeExponent) {
    // The word is the decimal logarithm rounded to the nearest integer: 0.05 gives -1.3 and so -1,
    // while 3.2 gives 0.505 and so 1.
    for (auto [freq, exponent] : std::vector<std::pair<double, LONG>>{{0.05, -1}, {1.0, 0}, {3.2, 1}, {0.1, -1}, {1e6, 6}}) {
        SCOPED_TRACE(freq);
        FreqFixture f;
        f.set(4, vR8(freq));
        const std::vector<LONG> words = f.run();
        ASSERT_EQ(words.size(), 12u);
        EXPECT_EQ(words[2], exponent);
    }
}

TEST(FrequencyResponse, TheFlagsWordFollowsTheTypeAndTheScales) {
    struct Case { LONG type, scaleK, scaleFreq, flags; std::size_t plots; };
    // The frequency scale adds 1 and the magnitude scale adds 2. Type 1 adds 4 and type 2 adds 12,
    // so type 1 with only the frequency scale set gives 5. Type 0 adds nothing and is the one with
    // two plots.
    for (const Case& k : std::vector<Case>{{0, 0, 0, 0, 2}, {0, 1, 1, 3, 2}, {1, 1, 1, 7, 1}, {2, 0, 0, 12, 1}, {1, 0, 1, 5, 1}}) {
        SCOPED_TRACE(k.flags);
        FreqFixture f;
        f.set(1, vI4(k.type));
        f.set(2, vI4(k.scaleK));
        f.set(3, vI4(k.scaleFreq));
        const std::vector<LONG> words = f.run();
        ASSERT_EQ(words.size(), 12u);
        EXPECT_EQ(words[5], k.flags);
        const std::vector<CLibSha_805*> plots = f.plots();
        ASSERT_EQ(plots.size(), k.plots);
        EXPECT_EQ(words[9], plots[0]->m_serverId);
        if (k.plots == 2) {
            EXPECT_EQ(words[10], plots[1]->m_serverId);
        }
    }
}

TEST(FrequencyResponse, TruncatedWordsSaturateToThirtyTwoBits) {
    FreqFixture f;
    // The logarithm of infinity is infinity, and 1e12 is beyond the 32-bit range. Converting such
    // a double straight to an integer is undefined in C++, so the limits have to be applied before
    // the conversion.
    f.set(4, vR8(std::numeric_limits<double>::infinity()));
    f.set(6, vR8(1e12));
    f.set(9, vR8(-1e12));
    const std::vector<LONG> words = f.run();
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(words[2], INT32_MAX);
    EXPECT_EQ(words[3], INT32_MAX);
    EXPECT_EQ(words[6], INT32_MIN);
}

// Odd counts are the kernel's sweep's business: they go as they stand.
TEST(FrequencyResponse, OddCountsGoToTheKernelAsTheyStand) {
    for (LONG decades : {99, -1}) {
        SCOPED_TRACE(decades);
        FreqFixture f;
        f.set(5, vI4(decades));
        f.set(6, vR8(0));
        const std::vector<LONG> words = f.run();
        ASSERT_EQ(words.size(), 12u);
        EXPECT_EQ(words[3], 0);
        EXPECT_EQ(words[4], decades);
    }
}

TEST(FrequencyResponse, AStartFrequencyNotAboveZeroShowsTheBoxAndPlacesNothing) {
    // NaN is in the list because it compares false with everything: a test for "not above zero"
    // catches it, one for "zero or less" would let it pass.
    for (double freq : {0.0, -2.0, std::nan("")}) {
        SCOPED_TRACE(freq);
        FreqFixture f;
        f.set(4, vR8(freq));
        // The frequency is checked after the dialog closes but before the first word goes out, so
        // the kernel does not get even the opening word.
        EXPECT_TRUE(f.run().empty());
        EXPECT_EQ(f.dialogs, 1);
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].text, "Начальная частота используется\nдля определения первой декады.\nУкажите число большее нуля.");
        EXPECT_EQ(f.boxes[0].caption, "Blockpad");
        EXPECT_EQ(f.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
        EXPECT_TRUE(f.plots().empty());
    }
}

TEST(FrequencyResponse, CancelChangesNothing) {
    FreqFixture f;
    f.set(4, vR8(2.0));
    const double before = f.c.doc().m_pFreqParams->values[3].number;
    EXPECT_TRUE(f.run(IDCANCEL).empty());
    EXPECT_EQ(f.dialogs, 1);
    EXPECT_TRUE(f.boxes.empty());
    EXPECT_TRUE(f.plots().empty());
    EXPECT_EQ(f.c.doc().m_pFreqParams->values[3].number, before);
}

TEST(FrequencyResponse, WithoutAKernelTheNoKernelBoxShowsAndNothingIsPlaced) {
    FreqFixture f(false);
    ASSERT_EQ(f.c.doc().m_pKernel, nullptr);
    // This goes through the second command id, and the box comes in place of the dialog, not after
    // it.
    f.run(IDOK, cmd::FrequencyResponse2);
    EXPECT_EQ(f.dialogs, 0);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].caption, "Q7.Blockpad");
    // rfind with position 0 matches only at the start, so this checks how the text begins and
    // leaves the rest open.
    EXPECT_EQ(f.boxes[0].text.rfind("На компьютере не найдено математическое ядро Q7.Numcore.", 0), 0u);
    EXPECT_TRUE(shapesOf(f.c.doc().m_pRootLevel).empty());
}

// With one free slot left in the oscilloscopes' registry the second plot cannot join: each
// word still names its own plot, never a neighbour's by arithmetic.
TEST(FrequencyResponse, EachPlotWordNamesItsOwnPlotWhenTheRegistryFillsUp) {
    FreqFixture f;
    std::vector<CShaTemplate*> others;
    // Fills all but one slot, with the plots 25 rows apart in column 40, away from the cell where
    // the command places its own.
    for (int k = 0; k < kOscillSlots - 1; ++k) others.push_back(add(f.c.doc(), 3001, 40, 40 + 25 * k));
    PumpMessages();
    const std::vector<LONG> words = f.run();
    ASSERT_EQ(words.size(), 12u);
    const std::vector<CLibSha_805*> plots = f.plots();
    // The kOscillSlots - 1 plots made above and the two of the command make kOscillSlots + 1. The
    // new ones are last in the level, which gives the two indexes below.
    ASSERT_EQ(plots.size(), kOscillSlots + 1u);
    CLibSha_805* first = plots[kOscillSlots - 1];
    CLibSha_805* second = plots[kOscillSlots];
    EXPECT_EQ(first->m_row, 4);
    EXPECT_EQ(words[9], first->m_serverId);
    EXPECT_EQ(words[10], second->m_serverId);
    EXPECT_NE(words[9], 0);
    ASSERT_EQ(f.boxes.size(), 1u);  // the second plot's server said the registry was full
    EXPECT_EQ(f.boxes[0].text.find("Начальная частота"), std::string::npos) << f.boxes[0].text;
}
