// Device models inserted through their palette commands into a hosted control: what the
// insertion creates, the nested models against the templates inserted on their own, and the
// compound dialog the Parameters command opens on an inserted model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixture.h"
#include "fake_kernel.h"
#include "hosted_run.h"
#include "level_contents.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/text/codepage.h"
#include "platform/win/dialog.h"

namespace {

constexpr std::int32_t kTmnlRef = 559, kGain = 100, kSummator = 101;

// Inserts template `command` through its palette command with the menu opened at (x, y); gives
// the root it placed.
CShaTemplate* insert(HostedPad& p, UINT command, int x = 150, int y = 100) {
    CModelSpace& doc = *p.control->document();
    CShaTemplate* before = doc.m_pRootLevel->m_pLastShape;
    doc.storeMousePos(x, y, false);
    p.command(command);
    CShaTemplate* made = doc.m_pRootLevel->m_pLastShape;
    return made != before ? made : nullptr;
}

// The rows of the one dialog that the Parameters command opens on `shape`: labels and fields.
struct Rows {
    int shown = 0;
    std::vector<std::string> labels, fields;
};

Rows parametersOf(HostedPad& p, CShaTemplate* shape) {
    CModelSpace& doc = *p.control->document();
    doc.m_pContextShape = doc.m_pHoveredShape = shape;
    doc.m_pEditedParams = &shape->m_params;
    Rows rows;
    SetDialogPresenter([&](DialogSession& s) {
        ++rows.shown;
        for (const auto& v : s.controls()) {
            if (v.id >= 102 && v.id % 2 == 0) rows.fields.push_back(v.text);
            if (v.id >= 103 && v.id % 2 == 1) rows.labels.push_back(v.text);
        }
    });
    p.command(cmd::ShapeParams);
    SetDialogPresenter(nullptr);
    return rows;
}

}  // namespace

// "R" from its command: the root and eleven shapes inside, twelve wires, the two pin references
// at terminals 1 and 2 with empty labels, the gain -1 and the Summator's signs 1 and -1.
TEST(DeviceModelInsertion, TheResistorIsTwelveShapesAndTwelveWires) {
    FakeKernelRegistration reg(currentTestName(), false);
    HostedPad p;
    CModelSpace& doc = *p.control->document();
    CShaTemplate* root = insert(p, 32941);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_pDesc->libId, 2001);
    const CSubspace* inside = doc.levelOf(root);
    ASSERT_NE(inside, nullptr);
    const auto shapes = shapesOf(inside);
    EXPECT_EQ(shapesOf(doc.m_pRootLevel).size() + shapes.size(), 12u);
    EXPECT_EQ(wiresOf(inside).size(), 12u);
    EXPECT_EQ(levelsOf(doc).size(), 2u);
    std::vector<int> terminals;
    int gains = 0, summators = 0;
    for (const CShaTemplate* s : shapes) {
        const ParamBlock& v = s->m_params;
        switch (s->m_pDesc->libId) {
        case kTmnlRef:
            terminals.push_back(v.values[0].integer);
            EXPECT_STREQ(v.values[1].text, "");
            break;
        case kGain:
            ++gains;
            EXPECT_EQ(v.values[0].number, -1.0);
            break;
        case kSummator:
            ++summators;
            EXPECT_EQ(v.values[0].number, 1.0);
            EXPECT_EQ(v.values[1].number, -1.0);
            break;
        }
    }
    EXPECT_EQ(terminals, (std::vector<int>{1, 2}));
    EXPECT_EQ(gains, 1);
    EXPECT_EQ(summators, 1);
}

// "ET" from its command creates three sub-models, its own and the nested J and E models', and
// the nested ones hold, shape for shape, value for value and wire for wire, what "J" and "E"
// insert on their own.
TEST(DeviceModelInsertion, TheEnergyTransformerNestsTheSourcesAsTheirOwnCommandsInsertThem) {
    FakeKernelRegistration reg(currentTestName(), false);
    HostedPad p;
    CModelSpace& doc = *p.control->document();
    CShaTemplate* et = insert(p, 32950, 100, 100);
    ASSERT_NE(et, nullptr);
    ASSERT_EQ(levelsOf(doc).size(), 4u);  // the drawing's and three sub-models
    std::vector<const CShaTemplate*> nested;
    for (const CShaTemplate* s : shapesOf(doc.levelOf(et)))
        if (doc.levelOf(s) != nullptr) nested.push_back(s);
    ASSERT_EQ(nested.size(), 2u);
    struct Case { const CShaTemplate* inner; UINT command; };
    for (const Case& c : {Case{nested[0], 32945}, Case{nested[1], 32944}}) {
        SCOPED_TRACE(c.command);
        CShaTemplate* own = insert(p, c.command, 300, 100);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->m_pDesc->libId, c.inner->m_pDesc->libId);
        Contents a, b;
        gather(doc, doc.levelOf(c.inner), a);
        gather(doc, doc.levelOf(own), b);
        ASSERT_FALSE(a.shapes.empty());
        ASSERT_EQ(a.shapes.size(), b.shapes.size());
        for (std::size_t k = 0; k < a.shapes.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(a.shapes[k]->m_pDesc->libId, b.shapes[k]->m_pDesc->libId);
            EXPECT_EQ(a.shapes[k]->m_column, b.shapes[k]->m_column);
            EXPECT_EQ(a.shapes[k]->m_row, b.shapes[k]->m_row);
            EXPECT_TRUE(sameValues(*a.shapes[k], *b.shapes[k]));
        }
        EXPECT_EQ(a.wires, b.wires);
    }
}

// The Parameters command on an inserted "2Ph AC Machine" opens one dialog with its seven
// parameters, each once with its default, although its nested compounds (the angle integrator
// and the rotator) lie in the walk too; "DQ AC Machine" offers the same seven.
TEST(DeviceModelInsertion, TheMachinesOfferTheirSevenParametersOnce) {
    FakeKernelRegistration reg(currentTestName(), false);
    for (UINT command : {32969u, 32968u}) {
        SCOPED_TRACE(command);
        HostedPad p;
        CShaTemplate* machine = insert(p, command);
        ASSERT_NE(machine, nullptr);
        const Rows rows = parametersOf(p, machine);
        EXPECT_EQ(rows.shown, 1);
        EXPECT_EQ(rows.labels, (std::vector<std::string>{"Rs", "Ls", "Rr", "Lr", "Lt", "p", "J"}));
        EXPECT_EQ(rows.fields, (std::vector<std::string>{"3.2", "0.02", "3.2", "0.02", "0.0095", "2", "0.1"}));
    }
}

// The p-channel and PNP roots stand flipped and turned by 180 degrees (their word 0x9), the
// n-channel and NPN roots as drawn; the shapes inside keep their own words: "PNP" holds shape
// for shape the places, flips and turns of "NPN" (their records differ in the root, the
// description and the wiring), "p-MOS on" those of "p-MOS off".
TEST(DeviceModelInsertion, TurnedRootsKeepTheirInsidesAsDrawn) {
    FakeKernelRegistration reg(currentTestName(), false);
    struct Case { UINT command, twin; bool turned, twinTurned; };
    for (const Case& c : {Case{32959, 32958, true, false}, Case{32963, 32961, true, true}, Case{32962, 32960, false, false}}) {
        SCOPED_TRACE(c.command);
        HostedPad p;
        CModelSpace& doc = *p.control->document();
        CShaTemplate* root = insert(p, c.command, 100, 100);
        CShaTemplate* twin = insert(p, c.twin, 300, 100);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(root->m_flip, c.turned);
        EXPECT_EQ(root->m_orientation, c.turned ? 4 : 0);
        EXPECT_EQ(twin->m_flip, c.twinTurned);
        Contents a, b;
        gather(doc, doc.levelOf(root), a);
        gather(doc, doc.levelOf(twin), b);
        ASSERT_GT(a.shapes.size(), 20u);
        ASSERT_EQ(a.shapes.size(), b.shapes.size());
        int flipped = 0;
        for (std::size_t k = 0; k < a.shapes.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(a.shapes[k]->m_pDesc->libId, b.shapes[k]->m_pDesc->libId);
            EXPECT_EQ(a.shapes[k]->m_column, b.shapes[k]->m_column);
            EXPECT_EQ(a.shapes[k]->m_row, b.shapes[k]->m_row);
            EXPECT_EQ(a.shapes[k]->m_flip, b.shapes[k]->m_flip);
            EXPECT_EQ(a.shapes[k]->m_orientation, b.shapes[k]->m_orientation);
            flipped += a.shapes[k]->m_flip ? 1 : 0;
        }
        EXPECT_LT(flipped, static_cast<int>(a.shapes.size()) / 2);  // not every shape turned with the root
    }
}
