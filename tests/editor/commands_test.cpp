// The editing commands of the context menu on a hosted control: the palette map, the Compound's
// furnishing, placement under a scrolled view, templates ("s-PID" in full), delete, flip and
// rotate, the terminal commands (ordinary shapes, compounds and their terminal blocks), the
// frequency-response plots, and which commands clear m_bModelBuilt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "modules/Tolmaro3/menus.h"
#include "pad_fixture.h"
#include "platform/text/codepage.h"
#include "shapes/templates/CmpTemplateMap.h"

namespace {

// SendMessage runs the window procedure before it returns, so a test can check the document on the
// next line without pumping messages. The id is in the low word of wParam and the high word is
// zero, as when a menu sends it.
void command(Pad& pad, UINT id) { SendMessage(pad.window, WM_COMMAND, id, 0); }

std::int32_t idOf(const CShaTemplate* s) { return s->m_pDesc->libId; }

// k counts from zero and is not checked against the number of values, so the caller has to know
// how many the shape has.
const char* textOf(const CShaTemplate* s, int k = 0) { return s->m_params.values[k].text; }

// The palette, command to library id, as the menu's captions name the blocks.
const std::pair<UINT, std::int32_t> kPaletteCases[] = {
    {32796, 951},  {32797, 956},  {32798, 957},  {32799, 950},  {32800, 955},  {32801, 952},  {32802, 958},
    {32803, 151},  {32804, 798},  {32805, 898},  {32806, 101},  {32807, 100},  {32808, 102},  {32809, 103},
    {32810, 104},  {32811, 106},  {32812, 105},  {32813, 110},  {32814, 111},  {32815, 112},  {32816, 113},
    {32817, 114},  {32818, 115},  {32819, 116},  {32820, 118},  {32821, 119},  {32822, 120},  {32823, 121},
    {32824, 122},  {32825, 127},  {32826, 128},  {32827, 129},  {32828, 130},  {32829, 131},  {32830, 132},
    {32831, 136},  {32832, 135},  {32833, 137},  {32834, 134},  {32835, 133},  {32836, 138},  {32837, 139},
    {32838, 140},  {32839, 700},  {32840, 150},  {32841, 701},  {32842, 702},  {32843, 703},  {32844, 704},
    {32845, 705},  {32846, 707},  {32847, 706},  {32848, 708},  {32849, 712},  {32850, 711},  {32851, 710},
    {32852, 709},  {32853, 803},  {32854, 556},  {32855, 555},  {32856, 807},  {32857, 804},  {32858, 551},
    {32859, 552},  {32860, 553},  {32861, 554},  {32862, 550},  {32863, 199},  {32864, 899},  {32865, 557},
    {32866, 558},  {32867, 559},  {32868, 714},  {32875, 805},  {32876, 806},  {32877, 750},  {32878, 1000},
    {32879, 1008}, {32880, 1007}, {32881, 1001}, {32882, 1002}, {32883, 1003}, {32884, 1004}, {32885, 1005},
    {32887, 1021}, {32888, 1011}, {32889, 1012}, {32890, 1014}, {32891, 1022}, {32892, 1023}, {32893, 1024},
    {32894, 1025}, {32895, 1026}, {32896, 1027}, {32897, 1028}, {32898, 1031}, {32899, 1032}, {32900, 1033},
    {32901, 1034}, {32902, 9991033}, {32903, 9991034}, {32904, 1051}, {32905, 1041},
};

// Each pass places one block and deletes it again, so a failure is tied to a single id and the
// root is empty when the gap ids are tried.
TEST(CommandPalette, EachIdPlacesItsBlockAndTheGapsPlaceNothing) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CSubspace* root = doc.m_pRootLevel;
    for (const auto& [id, lib] : kPaletteCases) {
        SCOPED_TRACE(id);
        doc.storeMousePos(100, 100, false);
        // Set afresh on each pass; otherwise the flag cleared by the first command would satisfy
        // the check for all later ones.
        doc.m_bModelBuilt = true;
        CShaTemplate* before = root->m_pLastShape;
        command(pad, id);
        EXPECT_FALSE(doc.m_bModelBuilt);
        CShaTemplate* made = root->m_pLastShape;
        // This has to be fatal: a command that placed nothing would leave the last shape as it
        // was, here null on an empty root, and idOf would then read through it.
        ASSERT_NE(made, before);
        EXPECT_EQ(idOf(made), lib);
        // The view is not scrolled and a cell is ten pixels wide and high, so the pixel 100 gives
        // the cell 10 on both axes.
        EXPECT_EQ(made->m_column, 10);
        EXPECT_EQ(made->m_row, 10);
        EXPECT_EQ(doc.m_pShownLevel, root);
        doc.deleteShape(made);
    }
    // These ids are the holes in the table above: 32869 to 32874 between 32868 and 32875, 32886
    // between 32885 and 32887, and 32906 to 32911 after its last entry.
    for (UINT id : {32869u, 32870u, 32871u, 32872u, 32873u, 32874u, 32886u, 32906u, 32907u, 32908u, 32909u, 32910u,
                    32911u}) {
        command(pad, id);
        EXPECT_EQ(root->m_pFirstShape, nullptr) << id;
    }
}

TEST(CommandPalette, ACompoundComesFurnishedWithTheRootStillShown) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    // Pixels are cut down to the cell, not rounded to the nearest: 35 gives column 3 and 45 gives
    // row 4.
    doc.storeMousePos(35, 45, false);
    command(pad, 32859);
    ASSERT_EQ(shapesOf(doc.m_pRootLevel).size(), 1u);
    CShaTemplate* compound = doc.m_pRootLevel->m_pFirstShape;
    EXPECT_EQ(idOf(compound), 552);
    EXPECT_EQ(compound->m_column, 3);
    EXPECT_EQ(compound->m_row, 4);
    // The three inner shapes go into the compound's own level, yet the shown level must still be
    // the root afterwards, or the next block placed from the menu would end up inside the
    // compound.
    EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
    CSubspace* inside = doc.levelOf(compound);
    ASSERT_NE(inside, nullptr);
    const auto inner = shapesOf(inside);
    ASSERT_EQ(inner.size(), 3u);
    // Library id, column and row, in creation order. The order matters as well: the terminal tests
    // below take the first inner shape as the 553 and the one after it as the 554.
    const std::tuple<std::int32_t, int, int> expected[] = {{553, 2, 9}, {554, 50, 9}, {550, 1, 1}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(idOf(inner[k]), std::get<0>(expected[k]));
        EXPECT_EQ(inner[k]->m_column, std::get<1>(expected[k]));
        EXPECT_EQ(inner[k]->m_row, std::get<2>(expected[k]));
    }
    // The literal here is UTF-8 while the shape holds its text in code page 1251, one byte per
    // Cyrillic letter, so the expected string is converted before the bytes are compared.
    EXPECT_STREQ(textOf(inner[2]), text::Utf8ToCp1251("Субмодель ...").c_str());
}

// Scrolled down five lines, origin y -50: the pixel (100, 100) is the cell (10, 15).
TEST(CommandPalette, ABlockAndATemplateLandAtTheCellUnderTheMenuPoint) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    // Each line down moves the origin by -10, one cell. The row under the pixel is then (100 + 50)
    // / 10 = 15, while the column stays 10.
    for (int k = 0; k < 5; ++k) SendMessage(pad.window, WM_VSCROLL, SB_LINEDOWN, 0);
    ASSERT_EQ(doc.m_originY, -50);
    // One id from the palette map and one that inserts a template, since both kinds of insertion
    // must allow for the scrolled origin.
    for (UINT id : {32806u, 32912u}) {
        SCOPED_TRACE(id);
        doc.storeMousePos(100, 100, false);
        command(pad, id);
        CShaTemplate* made = doc.m_pRootLevel->m_pLastShape;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->m_column, 10);
        EXPECT_EQ(made->m_row, 15);
        EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
    }
}

// "s-PID": the compound, twelve shapes inside, the nested "S" compound with seven, twelve and
// six wires, and the values, all as the template lays them down.
TEST(CommandTemplate, SPidGivesItsShapesTheNestedCompoundWiresAndValues) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    doc.storeMousePos(55, 65, false);
    doc.m_bModelBuilt = true;
    command(pad, 32919);
    EXPECT_FALSE(doc.m_bModelBuilt);
    EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
    ASSERT_EQ(shapesOf(doc.m_pRootLevel).size(), 1u);
    CShaTemplate* root = doc.m_pRootLevel->m_pFirstShape;
    EXPECT_EQ(idOf(root), 552);
    EXPECT_EQ(root->m_column, 5);
    EXPECT_EQ(root->m_row, 6);
    EXPECT_STREQ(textOf(root), "s-PID");
    // The levels come in creation order: the root at 0, the inside of s-PID at 1 and the inside of
    // the nested compound at 2. The indices used below rest on that.
    const auto levels = levelsOf(doc);
    ASSERT_EQ(levels.size(), 3u);
    const auto outer = shapesOf(levels[1]), nested = shapesOf(levels[2]);
    const std::int32_t outerIds[] = {553, 554, 550, 714, 714, 714, 101, 552, 951, 102, 102, 102};
    const std::int32_t nestedIds[] = {553, 554, 550, 101, 709, 951, 103};
    ASSERT_EQ(outer.size(), std::size(outerIds));
    ASSERT_EQ(nested.size(), std::size(nestedIds));
    for (std::size_t k = 0; k < outer.size(); ++k) EXPECT_EQ(idOf(outer[k]), outerIds[k]) << k;
    for (std::size_t k = 0; k < nested.size(); ++k) EXPECT_EQ(idOf(nested[k]), nestedIds[k]) << k;
    EXPECT_EQ(levels[1]->m_pOwner, root);
    // Index 7 in outer is the only 552 in the outer list, so the nested level must belong to that
    // shape and to no other.
    EXPECT_EQ(levels[2]->m_pOwner, outer[7]);
    EXPECT_EQ(levels[2]->m_pParent, levels[1]);
    EXPECT_TRUE(outer[0]->m_flip);
    EXPECT_EQ(outer[6]->m_inputs, 3);
    EXPECT_EQ(outer[6]->m_column, 33);
    EXPECT_EQ(outer[6]->m_row, 14);
    EXPECT_EQ(nested[5]->m_column, 17);
    EXPECT_TRUE(nested[5]->m_flip);

    // Shapes by number: 1..12 outside, 13..19 nested.
    std::vector<CShaTemplate*> n{nullptr};
    // The null already at index 0 makes the numbers start from 1, so n[1] to n[12] are the outer
    // shapes and n[13] to n[19] the nested ones, as in the wire tables below.
    n.insert(n.end(), outer.begin(), outer.end());
    n.insert(n.end(), nested.begin(), nested.end());
    using W = std::tuple<int, int, int, int>;  // source, output, input, destination
    // Turns the wires of a level from pointers into tuples of numbers, so that whole lists can be
    // compared at once and a mismatch prints readable values.
    auto wiresAsNumbers = [&](CSubspace* level) {
        std::vector<W> out;
        for (CWire* w : wiresOf(level)) {
            // A shape that is not in n gives the number 20, the size of n. No expected tuple has
            // it, so a wire to a foreign shape fails the comparison.
            const int s = static_cast<int>(std::find(n.begin(), n.end(), w->m_pSource) - n.begin());
            const int d = static_cast<int>(std::find(n.begin(), n.end(), w->m_pDestination) - n.begin());
            out.emplace_back(s, w->m_output, w->m_input, d);
        }
        return out;
    };
    // The order of the wires is compared too. Three branches meet in the summator 7: 4 -> 10 -> 7
    // at input 1, 5 -> 11 -> 9 -> 7 at input 2 and 6 -> 12 -> 8 -> 7 at input 3. Shape 1 feeds the
    // second input of 10, 11 and 12, and 7 leads out through 2.
    const std::vector<W> outerWires = {{7, 1, 1, 2},  {4, 1, 1, 10}, {5, 1, 1, 11}, {6, 1, 1, 12},
                                       {9, 1, 2, 7},  {8, 1, 3, 7},  {11, 1, 1, 9}, {12, 1, 1, 8},
                                       {10, 1, 1, 7}, {1, 1, 2, 10}, {1, 1, 2, 11}, {1, 1, 2, 12}};
    // The nested wires close a loop, 16 -> 19 -> 18 -> 16, that returns to input 2 of the summator
    // 16, whose second value is -1. The output to 14 is taken from 19, ahead of the 951.
    const std::vector<W> nestedWires = {{13, 1, 1, 16}, {17, 1, 2, 19}, {16, 1, 1, 19},
                                        {19, 1, 1, 18}, {18, 1, 2, 16}, {19, 1, 1, 14}};
    EXPECT_EQ(wiresAsNumbers(levels[1]), outerWires);
    EXPECT_EQ(wiresAsNumbers(levels[2]), nestedWires);
    EXPECT_TRUE(wiresOf(doc.m_pRootLevel).empty());

    EXPECT_STREQ(textOf(n[3]), text::Utf8ToCp1251("PID-регулятор").c_str());
    const std::tuple<int, double, const char*> constants[] = {{4, 10.0, "Kp"}, {5, 100.0, "Ki"}, {6, 0.1, "Kd"}};
    for (const auto& [k, value, name] : constants) {
        // Exact equality is meant, even for 0.1: the same literal gives the same double, so a
        // value that had been through text or a float on its way could show up here.
        EXPECT_EQ(n[k]->m_params.values[0].number, value);
        EXPECT_STREQ(textOf(n[k], 1), name);
        EXPECT_STREQ(textOf(n[k], 3), "Double");
    }
    EXPECT_STREQ(textOf(n[4], 2), text::Utf8ToCp1251("Коэффициент усиления пропорционального канала").c_str());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(n[7]->m_params.values[k].number, 1.0);
    EXPECT_STREQ(textOf(n[8]), "S");
    EXPECT_STREQ(textOf(n[15]), text::Utf8ToCp1251("Дифференцирующее звено").c_str());
    EXPECT_EQ(n[16]->m_params.values[0].number, 1.0);
    EXPECT_EQ(n[16]->m_params.values[1].number, -1.0);
    EXPECT_EQ(n[17]->m_params.values[0].index, 5);
    EXPECT_EQ(n[18]->m_params.values[0].number, 0.0);
}

// Every link template, inserted twice beside a shape and deleted again: each insertion makes the
// root and one shape per non-marker entry, one level per container, every wire; deleting both
// leaves the shape alone and the creation chain as short as before, so the next compound is
// appended to it as usual.
TEST(CommandTemplate, EveryLinkTemplateInsertedTwiceAndDeletedLeavesTheDocumentAsItWas) {
    // Each template gets a control and document of its own, so the counts below start from one
    // level and one shape every time.
    for (const CmpLinkTemplate& t : linkTemplates()) {
        SCOPED_TRACE(t.command);
        Pad pad;
        CModelSpace& doc = pad.doc();
        CShaTemplate* keep = pad.add(101, 30, 20);
        // shapes starts at 1 for the root compound, which is entry 0; the loop begins at entry 2
        // and skips entries whose id is 0. containers counts nested compounds only, so the root's
        // own level is added separately in the level count.
        int shapes = 1, containers = 0;
        for (int i = 2; i < t.record.nShapes; ++i) {
            shapes += t.record.pLibId[i] != 0 ? 1 : 0;
            containers += t.record.pLibId[i] == 552 ? 1 : 0;
        }
        for (int k = 0; k < 2; ++k) {
            // The two insertions land at columns 2 and 12 of row 2, so their roots do not share a
            // cell.
            doc.storeMousePos(20 + 100 * k, 20, false);
            command(pad, t.command);
        }
        const auto levels = levelsOf(doc);
        // The document's root level plus, per insertion, one level for the template's root and one
        // per nested compound. With the counts of s-PID (20 shapes, one nested compound, 18 wires)
        // two insertions give 5 levels, 41 shapes with the one kept, and 36 wires.
        ASSERT_EQ(static_cast<int>(levels.size()), 1 + 2 * (1 + containers));
        std::size_t made = 0, wires = 0;
        for (CSubspace* l : levels) {
            made += shapesOf(l).size();
            wires += wiresOf(l).size();
        }
        EXPECT_EQ(static_cast<int>(made), 1 + 2 * shapes);
        EXPECT_EQ(static_cast<int>(wires), 2 * t.record.nWires);
        EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
        const auto top = shapesOf(doc.m_pRootLevel);
        ASSERT_EQ(top.size(), 3u);
        // The later insertion goes first, so the chain of levels is cut from its end. The test of
        // the largest template deletes in the opposite order.
        doc.deleteShape(top[2]);
        doc.deleteShape(top[1]);
        EXPECT_EQ(shapesOf(doc.m_pRootLevel), std::vector<CShaTemplate*>{keep});
        // New levels are appended after m_pLastLevel. If it still pointed at a deleted level, the
        // next compound would be linked to freed memory.
        EXPECT_EQ(doc.m_pLastLevel, doc.m_pRootLevel);
        command(pad, 32859);
        ASSERT_EQ(levelsOf(doc).size(), 2u);
        EXPECT_EQ(shapesOf(levelsOf(doc)[1]).size(), 3u);
    }
}

TEST(CommandTemplate, IdsWithoutATemplateBuildNothing) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    for (UINT id : {32939u, 32940u, 32946u, 32948u, 32949u, 32911u, 32972u}) {
        doc.m_bModelBuilt = true;
        command(pad, id);
        EXPECT_EQ(doc.m_pRootLevel->m_pFirstShape, nullptr) << id;
    }
}

// The MOS commands: two templates, four roots. The root goes into the insertion's own copy
// of the id table, so the template's constant stays as it was.
TEST(CommandTemplate, TheMosCommandsChooseTheirRootAndLeaveTheTemplateAsItWas) {
    // The four commands share these two templates, so both are needed. GTEST_SKIP returns from the
    // test and reports it as skipped, not as passed.
    if (buildCompoundTemplate(32960) == nullptr || buildCompoundTemplate(32961) == nullptr)
        GTEST_SKIP() << "the MOS device-model templates are not in this build";
    // Entry 0 of the id table is the root. Both values are taken before any command runs and are
    // compared again after each one, so a root written into the shared table would show at once.
    const std::int32_t n0 = buildCompoundTemplate(32960)->pLibId[0], p0 = buildCompoundTemplate(32961)->pLibId[0];
    const std::pair<UINT, std::int32_t> cases[] = {{32960, 2033}, {32961, 2034}, {32962, 2035}, {32963, 2036}};
    for (const auto& [id, rootId] : cases) {
        SCOPED_TRACE(id);
        // With a new document for each command the first shape in the root level is the root just
        // inserted.
        Pad pad;
        pad.doc().storeMousePos(100, 100, false);
        command(pad, id);
        CShaTemplate* root = pad.doc().m_pRootLevel->m_pFirstShape;
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(idOf(root), rootId);
        EXPECT_EQ(buildCompoundTemplate(32960)->pLibId[0], n0);
        EXPECT_EQ(buildCompoundTemplate(32961)->pLibId[0], p0);
    }
}

TEST(CommandTemplate, TheLargestTemplateInsertedTwiceAndDeletedLeavesTheChainIntact) {
    if (buildCompoundTemplate(32969) == nullptr) GTEST_SKIP() << "template 32969 is not in this build";
    Pad pad;
    CModelSpace& doc = pad.doc();
    pad.add(101, 30, 20);
    for (int k = 0; k < 2; ++k) {
        doc.storeMousePos(100 + 100 * k, 100, false);
        command(pad, 32969);
    }
    const auto shapes = shapesOf(doc.m_pRootLevel);
    ASSERT_EQ(shapes.size(), 3u);
    // Deleted in creation order: the levels of the first insertion lie between the root level and
    // those of the second, so the chain has to be joined across the gap. The second deletion then
    // removes its tail.
    for (CShaTemplate* s : {shapes[1], shapes[2]}) doc.deleteShape(s);
    EXPECT_EQ(levelsOf(doc).size(), 1u);
    EXPECT_EQ(doc.m_pLastLevel, doc.m_pRootLevel);
    command(pad, 32912);  // the chain takes the next compound as before
    EXPECT_EQ(levelsOf(doc).size(), 2u);
}

// ---- delete, flip, rotate ----

// A (2, 2), B (12, 2), C (22, 2), wired A -> B -> C; a compound D (2, 12) holds a shape X that
// A feeds (that wire lives in D's level).
struct Chain {
    // Shapes are numbered across the whole document in creation order: A to D are 1 to 4 and X is
    // 5. X has that number only because D is added empty, without the three shapes the palette
    // command puts inside.
    explicit Chain(Pad& pad) : doc(pad.doc()) {
        a = pad.add(101, 2, 2);
        b = pad.add(101, 12, 2);
        c = pad.add(101, 22, 2);
        d = pad.add(552, 2, 12);
        // A new shape goes into the shown level, so D's level is shown just for adding X. The root
        // is shown again afterwards because the tests point at shapes there.
        doc.showLevel(doc.levelOf(d));
        x = pad.add(101, 5, 5);
        doc.showLevel(doc.m_pRootLevel);
        doc.addWire(1, 1, 1, 2, true);
        doc.addWire(2, 1, 1, 3, true);
        // A is in the root level and X inside D, so this wire crosses levels. Deleting A must find
        // it although it is not among the root's wires.
        doc.addWire(1, 1, 2, 5, true);
    }
    CModelSpace& doc;
    CShaTemplate *a, *b, *c, *d, *x;
};

// The hovered shape decides what is deleted: if it is selected the whole selection goes, otherwise
// it goes alone and a selection elsewhere is left untouched.
TEST(CommandShape, DeleteTakesTheContextShapeOrTheSelectionWithEveryWire) {
    struct Case {
        const char* what;
        bool selectA, selectB;
        bool aLeft, bLeft;
        std::size_t rootWires, innerWires;
    };
    // Both root wires touch B, so none is left in any case. The wire inside D starts at A and goes
    // only when A does.
    const Case cases[] = {
        {"B alone", false, false, true, false, 0, 1},
        {"B alone while A is selected", true, false, true, false, 0, 1},
        {"the selection A and B", true, true, false, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Pad pad;
        Chain ch(pad);
        ch.a->m_selected = k.selectA;
        ch.b->m_selected = k.selectB;
        // Checked beforehand so that a count of zero after the command can only come from the
        // deletion.
        ASSERT_EQ(wiresOf(ch.doc.levelOf(ch.d)).size(), 1u);
        // The cell (15, 3), well inside B. Its left column 12 holds the input pins, and a pin
        // would not count as the context shape.
        pad.move(150, 30);  // B's body
        ch.doc.m_bModelBuilt = true;
        command(pad, cmd::ShapeDelete);
        EXPECT_FALSE(ch.doc.m_bModelBuilt);
        const auto left = shapesOf(ch.doc.m_pRootLevel);
        // A may have been deleted by now, so its pointer is only compared with those in the list
        // and must not be dereferenced.
        EXPECT_EQ(std::count(left.begin(), left.end(), ch.a) == 1, k.aLeft);
        // C and D stay in every case, which gives the 2; A adds one when it is left.
        EXPECT_EQ(left.size(), 2u + (k.aLeft ? 1 : 0));
        EXPECT_EQ(wiresOf(ch.doc.m_pRootLevel).size(), k.rootWires);
        EXPECT_EQ(wiresOf(ch.doc.levelOf(ch.d)).size(), k.innerWires) << "A's wire into the compound";
    }
}

TEST(CommandShape, WithoutAContextShapeNothingHappens) {
    Pad pad;
    Chain ch(pad);
    // The cell (30, 25) is clear of all four shapes, so there is nothing under the pointer.
    pad.move(300, 250);
    for (UINT id : {cmd::ShapeDelete, cmd::ShapeFlip, cmd::ShapeRotate}) command(pad, id);
    pad.move(125, 25);  // B's input pin: a pin is no context shape
    for (UINT id : {cmd::ShapeDelete, cmd::ShapeFlip, cmd::ShapeRotate}) command(pad, id);
    EXPECT_EQ(shapesOf(ch.doc.m_pRootLevel).size(), 4u);
    EXPECT_FALSE(ch.b->m_flip);
    EXPECT_EQ(ch.b->m_orientation, 0);
}

TEST(CommandShape, FlipAndRotateTurnTheSelectionAndLeaveTheModelBuilt) {
    Pad pad;
    Chain ch(pad);
    ch.a->m_selected = ch.b->m_selected = true;
    ch.doc.m_bModelBuilt = true;
    pad.move(150, 30);
    // The orientation goes up by 2 for each quarter turn and wraps from 6 to 0, so four rotations
    // bring the shapes back to where they began.
    const std::uint8_t turns[] = {2, 4, 6, 0};
    for (std::uint8_t q : turns) {
        // The pointer is not moved between the commands: the four rotations and the flip after
        // them all work from the shape hovered at the one move above.
        command(pad, cmd::ShapeRotate);
        EXPECT_EQ(ch.a->m_orientation, q);
        EXPECT_EQ(ch.b->m_orientation, q);
        EXPECT_EQ(ch.c->m_orientation, 0);
    }
    command(pad, cmd::ShapeFlip);
    EXPECT_TRUE(ch.a->m_flip);
    EXPECT_TRUE(ch.b->m_flip);
    EXPECT_FALSE(ch.c->m_flip);
    pad.move(250, 30);  // C, unselected: alone
    command(pad, cmd::ShapeFlip);
    command(pad, cmd::ShapeRotate);
    EXPECT_TRUE(ch.c->m_flip);
    EXPECT_EQ(ch.c->m_orientation, 2);
    // A and B are still selected while C is turned, so their unchanged state shows that an
    // unselected context shape does not draw the selection in.
    EXPECT_TRUE(ch.a->m_flip);
    EXPECT_EQ(ch.a->m_orientation, 0);
    command(pad, cmd::Grid);
    EXPECT_FALSE(ch.doc.m_gridVisible);
    // Set once before the first rotation, so it covers every flip, every rotation and the grid
    // switch together.
    EXPECT_TRUE(ch.doc.m_bModelBuilt);
}

// ---- terminals ----

// Summators S1..S3 at (2, 2), (2, 8), (2, 14) feed T at (20, 2), given a third input: its input
// k is the column 20, rows 2k and 2k + 1 (pixel (205, 20k + 5)).
TEST(CommandTerminal, RemovingAnInputDeletesItsWireAndRenumbersTheHigherOnes) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* s[] = {pad.add(101, 2, 2), pad.add(101, 2, 8), pad.add(101, 2, 14)};
    CShaTemplate* t = pad.add(101, 20, 2);
    // The cell (20, 2) is input 1 of T. The command needs a hovered pin to know which side of the
    // block gets the new terminal.
    pad.move(205, 25);
    command(pad, cmd::AddTerminal);
    ASSERT_EQ(t->m_inputs, 3);
    // Shape k + 1 feeds input k + 1 of T, which is shape 4, so after the removal each wire can be
    // recognised by its source.
    for (int k = 0; k < 3; ++k) doc.addWire(k + 1, 1, static_cast<std::int16_t>(k + 1), 4, true);
    // Row 4 is input 2. The wire from S2 has to go, the one from S3 moves from input 3 to input 2,
    // and the one from S1 stays on input 1.
    pad.move(205, 45);
    doc.m_bModelBuilt = true;
    command(pad, cmd::RemoveTerminal);
    EXPECT_FALSE(doc.m_bModelBuilt);
    EXPECT_EQ(t->m_inputs, 2);
    const auto w = wiresOf(doc.m_pRootLevel);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0]->m_pSource, s[0]);
    EXPECT_EQ(w[0]->m_input, 1);
    EXPECT_EQ(w[1]->m_pSource, s[2]);
    EXPECT_EQ(w[1]->m_input, 2);
    // The hovered pin taken away meanwhile (by a script): the command does nothing.
    short remove = 0;
    // The direct call takes T from two inputs to one without any mouse move, so the hover record
    // still names input 2. The command has to check the pin against the present count before it
    // acts.
    t->changeTerminals(true, &remove);
    ASSERT_EQ(t->m_inputs, 1);
    command(pad, cmd::RemoveTerminal);
    EXPECT_EQ(t->m_inputs, 1);
    EXPECT_EQ(wiresOf(doc.m_pRootLevel).size(), 2u);
    // Over a body, or nothing: no terminal command.
    pad.move(250, 30);
    command(pad, cmd::AddTerminal);
    EXPECT_EQ(t->m_inputs, 1);
}

// A palette Compound at (10, 10): input k is the column 10, rows 8 + 2k and 9 + 2k.
TEST(CommandTerminal, ACompoundAndItsTerminalBlockChangeInStep) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* feed = pad.add(101, 0, 20);
    doc.storeMousePos(100, 100, false);
    command(pad, cmd::FirstPaletteBlock + 63);  // 32859, Compound
    CShaTemplate* compound = doc.m_pRootLevel->m_pLastShape;
    ASSERT_EQ(idOf(compound), 552);
    CSubspace* inside = doc.levelOf(compound);
    CShaTemplate* source = inside->m_pFirstShape;
    CShaTemplate* sink = source->m_pNextShape;
    ASSERT_EQ(idOf(source), 553);
    // The rule the whole test follows: the compound has as many inputs outside as the sTerminal
    // has outputs inside.
    ASSERT_EQ(compound->m_inputs, source->m_outputs);
    // Read from the shape instead of written as a number, so the test does not depend on how many
    // inputs a palette Compound starts with.
    const int start = compound->m_inputs;

    // The cell (10, 10) is input 1, since 8 + 2k = 10 for k = 1.
    pad.move(105, 105);
    command(pad, cmd::AddTerminal);
    EXPECT_EQ(compound->m_inputs, start + 1);
    EXPECT_EQ(source->m_outputs, start + 1);
    // Wires on every input outside and on every output of the sTerminal inside.
    for (int k = 1; k <= compound->m_inputs; ++k) {
        // The wires are put straight into each level's list with pointers to their shapes, so
        // neither shape numbers nor a change of the shown level is needed. One feed and one sink
        // are enough, as only the pin number k is under test.
        doc.m_pRootLevel->appendWire(new CWire(&doc, feed, 1, static_cast<std::int16_t>(k), compound));
        inside->appendWire(new CWire(&doc, source, static_cast<std::int16_t>(k), 1, sink));
    }
    // Removing input 1 until none is left: the wires on it go, the higher ones move down, and
    // the last removal deletes the sTerminal with the wires that started there.
    for (int left = compound->m_inputs - 1; left >= 0; --left) {
        SCOPED_TRACE(left);
        // The hover is taken again on each pass because the removal before it changed the pins.
        // Input 1 is always the one removed, so every wire that is left has to move down by one.
        pad.move(105, 105);
        command(pad, cmd::RemoveTerminal);
        EXPECT_EQ(compound->m_inputs, left);
        const auto outer = wiresOf(doc.m_pRootLevel);
        ASSERT_EQ(static_cast<int>(outer.size()), left);
        for (int k = 0; k < left; ++k) EXPECT_EQ(outer[k]->m_input, k + 1);
        // At zero the sTerminal has been deleted and source points to freed memory, so it may be
        // read only while an input is left.
        if (left > 0) {
            EXPECT_EQ(source->m_outputs, left);
            const auto inner = wiresOf(inside);
            ASSERT_EQ(static_cast<int>(inner.size()), left);
            for (int k = 0; k < left; ++k) EXPECT_EQ(inner[k]->m_output, k + 1);
        }
    }
    EXPECT_EQ(idOf(inside->m_pFirstShape), 554) << "the sTerminal is gone";
    EXPECT_TRUE(wiresOf(inside).empty());
    EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
    // Without its inner terminal block the compound's inputs stay as they are.
    pad.move(105, 105);
    command(pad, cmd::AddTerminal);
    EXPECT_EQ(compound->m_inputs, 0);
}

// Inside the compound, the sTerminal at (2, 9) has its outputs in the column 6: output 1 at
// the pixel (65, 95). Changing it changes the compound's inputs outside.
TEST(CommandTerminal, AnInnerTerminalBlockTakesItsCompoundAlong) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* feed = pad.add(101, 0, 20);
    doc.storeMousePos(100, 100, false);
    command(pad, 32859);
    CShaTemplate* compound = doc.m_pRootLevel->m_pLastShape;
    CSubspace* inside = doc.levelOf(compound);
    CShaTemplate* source = inside->m_pFirstShape;
    const int start = compound->m_inputs;
    // Hovering works on the shown level, so the inside has to be shown before its sTerminal can be
    // pointed at.
    doc.showLevel(inside);
    pad.move(65, 95);
    // Without a hovered pin the terminal commands do nothing; a wrong pixel is caught here and not
    // mistaken for a fault in the counts below.
    ASSERT_EQ(doc.HoverMode, hover::OutputPin);
    command(pad, cmd::AddTerminal);
    EXPECT_EQ(source->m_outputs, start + 1);
    EXPECT_EQ(compound->m_inputs, start + 1);
    // These go into the root level while the inside is shown, so the removal has to renumber wires
    // in a level that is not on screen. Input 2 exists because a terminal was just added.
    doc.m_pRootLevel->appendWire(new CWire(&doc, feed, 1, 1, compound));
    doc.m_pRootLevel->appendWire(new CWire(&doc, feed, 1, 2, compound));
    pad.move(65, 95);
    command(pad, cmd::RemoveTerminal);
    // Output 1 is removed inside, so the wire on input 1 outside is deleted with it and the one on
    // input 2 takes its place.
    EXPECT_EQ(source->m_outputs, start);
    EXPECT_EQ(compound->m_inputs, start);
    const auto outer = wiresOf(doc.m_pRootLevel);
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer[0]->m_input, 1) << "input 2 moved down to 1";
    EXPECT_EQ(doc.m_pShownLevel, inside);
}

// ---- frequency-response plots ----

TEST(CommandPlots, ABodePairStandsTwentyFiveRowsApartANyquistPlotAlone) {
    for (bool bode : {true, false}) {
        SCOPED_TRACE(bode);
        CModelSpace doc;  // no control window: no server, Q7ID 0
        // With the origin at -20 the row is (57 + 20) / 10, cut down to 7, and the column 43 / 10,
        // cut down to 4. The second plot of the pair then stands at row 32.
        doc.m_originY = -20;
        doc.storeMousePos(43, 57, false);
        EXPECT_EQ(doc.createFrequencyPlots(bode), 0);
        const auto plots = shapesOf(doc.m_pRootLevel);
        ASSERT_EQ(plots.size(), bode ? 2u : 1u);
        for (std::size_t k = 0; k < plots.size(); ++k) {
            EXPECT_EQ(idOf(plots[k]), 3001);
            EXPECT_EQ(plots[k]->m_column, 4);
            EXPECT_EQ(plots[k]->m_row, 7 + 25 * static_cast<int>(k));
        }
    }
}

}  // namespace
