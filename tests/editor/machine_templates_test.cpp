// The machine models through the palette: "1Ph AC Motor" and "3Ph S-Machine" insert under their
// own roots at the clicked cell with every shape, level and wire of their records, their pins
// read inside by the terminal references their rows give, and their compound dialog offering
// the row's parameters with their defaults, each once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pad_fixture.h"
#include "platform/text/codepage.h"
#include "shapes/templates/CmpTemplateMap.h"

namespace {

constexpr std::int32_t kTmnlRef = 559;

std::string cp(const char* utf8) { return text::Utf8ToCp1251(utf8); }

bool isContainer(std::int32_t id) { return id == 552 || (id >= 2001 && id <= 2066); }

}  // namespace

TEST(MachineTemplates, TheMachineModelsInsertWithTheirPinsAndTheirDialog) {
    struct Case {
        UINT command;
        std::int32_t root;
        std::vector<std::pair<int, const char*>> pins;
        std::vector<std::pair<const char*, double>> params;
    };
    const Case cases[] = {
        {32967, 2062, {{1, "Вал"}, {2, "c1"}, {3, "c2"}},
         {{"r1", 1.6}, {"x1", 3.2}, {"r0", 2000}, {"x0", 100}, {"Kem", 0.0063662}, {"J", 0.1}}},
        {32971, 2063, {{1, "Вал"}, {2, "c1"}, {3, "c2"}, {4, "c3"}, {5, "+ОВ"}, {6, "-ОВ"}},
         {{"p", 2}, {"Kem", 1.015}, {"Ld", 0.1}, {"J", 0.1}, {"Rов", 110}, {"Tов", 0.895}, {"Iов.н", 0.63}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CmpTemplatePtr record = buildCompoundTemplate(static_cast<std::int32_t>(c.command));
        ASSERT_NE(record, nullptr);
        int shapes = 1, containers = 0;
        for (int i = 2; i < record->nShapes; ++i) {
            shapes += record->pLibId[i] != 0 ? 1 : 0;
            containers += isContainer(record->pLibId[i]) ? 1 : 0;
        }
        Pad pad;
        CModelSpace& doc = pad.doc();
        doc.storeMousePos(100, 100, false);
        doc.m_bModelBuilt = true;
        SendMessage(pad.window, WM_COMMAND, c.command, 0);
        EXPECT_FALSE(doc.m_bModelBuilt);
        const auto top = shapesOf(doc.m_pRootLevel);
        ASSERT_EQ(top.size(), 1u);
        CShaTemplate* root = top[0];
        EXPECT_EQ(root->m_pDesc->libId, c.root);
        EXPECT_EQ(root->m_column, 10);
        EXPECT_EQ(root->m_row, 10);
        EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);

        // The root's level, one level per nested model, every shape and wire of the record.
        const auto levels = levelsOf(doc);
        EXPECT_EQ(static_cast<int>(levels.size()), 2 + containers);
        std::size_t made = 0, wires = 0;
        for (CSubspace* l : levels) {
            made += shapesOf(l).size();
            wires += wiresOf(l).size();
        }
        EXPECT_EQ(static_cast<int>(made), shapes);
        EXPECT_EQ(static_cast<int>(wires), record->nWires);

        // The pins, read inside the root's own level, by terminal.
        std::vector<std::pair<int, std::string>> pins;
        for (CShaTemplate* s : shapesOf(doc.levelOf(root)))
            if (s->m_pDesc->libId == kTmnlRef) pins.emplace_back(s->m_params.values[0].integer, s->m_params.values[1].text);
        std::vector<std::pair<int, std::string>> want;
        for (const auto& [terminal, label] : c.pins) want.emplace_back(terminal, cp(label));
        std::sort(pins.begin(), pins.end());
        EXPECT_EQ(pins, want);

        // The compound dialog: the named constants of the root's level and of every nested
        // model, in walk order; the device root has no name of its own to add.
        doc.m_pContextShape = root;
        doc.prepareParamList();
        ASSERT_EQ(doc.m_compoundBlock.count, c.params.size());
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            EXPECT_EQ(std::string(doc.m_compoundBlock.rows[i].longName), cp(c.params[i].first)) << i;
            EXPECT_EQ(doc.m_compoundBlock.values[i].number, c.params[i].second) << i;
        }
    }
}
