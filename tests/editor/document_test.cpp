// The document: the factory and its levels, shape numbering, addWire, setShpParam and the
// deletions, with the pointers they must clear.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "editor_fixture.h"
#include "platform/com/oleauto.h"
#include "shapes/SettingsShapes.h"

namespace {

constexpr auto i4 = VariantI4;
constexpr auto i2 = VariantI2;
constexpr auto r8 = VariantR8;
// VariantInit comes first because it sets only the type to empty; the type and the matching value
// field are then filled by hand. A float owns no memory, so the variant needs no VariantClear
// after use.
VARIANT r4(float v) { VARIANT x; VariantInit(&x); x.vt = VT_R4; x.fltVal = v; return x; }
// VARIANT_TRUE is -1, not 1, so the switch case that passes a script's true also proves that a
// nonzero value is stored as the flag 1 and not copied as it stands.
VARIANT boolean(bool v) { VARIANT x; VariantInit(&x); x.vt = VT_BOOL; x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; return x; }

// A document whose shapes are built through makeWithStandIns, with a short way to add to it. A
// shape goes into the level shown at that moment, so the order of the add calls decides where it
// lands, and add(0) moves on to the next level.
struct Doc {
    CModelSpace doc{makeWithStandIns};
    CShaTemplate* add(std::int32_t id, int c = 0, int r = 0) { return doc.addShape(id, c, r, kPlacementNotGiven, kSizeNotGiven); }
};

// A new document must be usable before anything is added: the one level is at once the root, the
// last and the shown one. The two settings holders differ in that only the simulation one points
// back to the document.
TEST(DocumentConstruction, StartsWithOneRootLevelAndTheTwoSettingsHolders) {
    CModelSpace doc;
    EXPECT_EQ(doc.m_cellStep, 10);
    EXPECT_EQ(doc.m_pRootLevel, doc.m_pLastLevel);
    EXPECT_EQ(doc.m_pRootLevel, doc.m_pShownLevel);
    EXPECT_EQ(doc.HoverMode, hover::Nothing);
    EXPECT_TRUE(doc.m_gridVisible);
    ASSERT_NE(doc.m_pSimSettings, nullptr);
    ASSERT_NE(doc.m_pFreqSettings, nullptr);
    EXPECT_EQ(doc.m_pSimParams->count, 12);
    EXPECT_EQ(doc.m_pFreqParams->count, 9);
    EXPECT_EQ(doc.m_pSimSettings->m_pDocument, &doc);
    EXPECT_EQ(doc.m_pFreqSettings->m_pDocument, nullptr);
    EXPECT_EQ(doc.m_pSimSettings->m_gridVisible, 0);  // until the first paint passes the flag
    EXPECT_DOUBLE_EQ(doc.m_pSimParams->values[0].number, 0.01);  // Time Step
    EXPECT_EQ(doc.shapeByNumber(1), nullptr);  // the holders carry no number
}

// Which ids build a shape and which of them a level.
TEST(DocumentFactory, BuildsAShapePerServedIdAndALevelPerContainer) {
    // What one id must give. A level implies a shape, but not the reverse: 2000 builds a shape
    // alone, while 2001 and 2066 also append a level.
    struct Case {
        std::int32_t id;
        bool builds;
        bool level;
    };
    const Case cases[] = {
        {700, true, false}, {101, true, false}, {552, true, true}, {2001, true, true}, {2066, true, true},
        {2000, true, false}, {1000, true, false}, {9991033, true, false}, {9991034, true, false},
        {0, false, false}, {3000, false, false}, {3002, false, false}, {1035, false, false}, {-7, false, false},
        {2067, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Doc d;
        // A built shape must have a row in the block table. For a refused id the row is not
        // checked either way, so this test does not say whether a row alone is enough to build a
        // shape.
        const bool hasRow = findBlockDesc(c.id) != nullptr;
        if (c.builds) {
            ASSERT_TRUE(hasRow);
        }
        CShaTemplate* s = d.add(c.id, 3, 4);
        EXPECT_EQ(s != nullptr, c.builds);
        // The root is counted too, so a container gives 2 levels and every other id leaves 1.
        EXPECT_EQ(levelsOf(d.doc).size(), c.level ? 2u : 1u);
        if (c.level) {
            CSubspace* inside = d.doc.m_pLastLevel;
            EXPECT_EQ(inside->m_pOwner, s);
            EXPECT_EQ(inside->m_pParent, d.doc.m_pRootLevel);
            EXPECT_EQ(d.doc.levelOf(s), inside);
        }
        // Building a container appends its level but does not enter it: later shapes still go to
        // the root until id 0 moves on or showLevel is called.
        EXPECT_EQ(d.doc.m_pShownLevel, d.doc.m_pRootLevel);
        if (s != nullptr) {
            EXPECT_EQ(d.doc.m_pRootLevel->m_pLastShape, s);
        }
    }
}

// Id 0 builds nothing and moves the shown level one step along the chain of levels. With the root
// holding 1 (compound), 2 (node) and 3 (model), the steps are root, compound's level, model's
// level, and then no further. The node is passed over because it has no level in the chain.
TEST(DocumentFactory, TheSeparatorMovesIntoTheNextLevelAndStopsAtTheLast) {
    Doc d;
    d.add(0);  // only the root: nothing changes
    EXPECT_EQ(d.doc.m_pShownLevel, d.doc.m_pRootLevel);
    CShaTemplate* compound = d.add(552, 3, 4);
    CShaTemplate* node = d.add(2000);  // no level of its own
    CShaTemplate* model = d.add(2001);
    // The result is null although the step succeeded, so a caller cannot take null from addShape
    // as a refusal without looking at the id.
    EXPECT_EQ(d.add(0), nullptr);
    CSubspace* first = d.doc.levelOf(compound);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(d.doc.levelOf(node), nullptr);
    EXPECT_EQ(d.doc.m_pShownLevel, first);
    CShaTemplate* inner = d.add(700, 1, 1);
    EXPECT_EQ(shapesOf(first), std::vector<CShaTemplate*>{inner});
    d.add(0);
    EXPECT_EQ(d.doc.m_pShownLevel, d.doc.levelOf(model));
    d.add(0);  // the last level stays shown
    EXPECT_EQ(d.doc.m_pShownLevel, d.doc.levelOf(model));
    // Numbering: root in list order, then each level in creation order.
    EXPECT_EQ(d.doc.shapeByNumber(1), compound);
    EXPECT_EQ(d.doc.shapeByNumber(3), model);
    // The inner shape was added fourth and is also numbered fourth, because the three root shapes
    // are counted before any level's. A shape added to the root now would take number 4 and push
    // this one to 5.
    EXPECT_EQ(d.doc.shapeByNumber(4), inner);
    EXPECT_EQ(d.doc.shapeByNumber(5), nullptr);
}

// The Container flag does not promise a level: code that follows the flag must still expect null
// from levelOf. Deleting such a shape has to remove the shape and its wire without looking for an
// inside to free.
TEST(DocumentFactory, TheMosTransistorsWithABuiltInChannelAreContainersWithoutALevel) {
    Doc d;
    CShaTemplate* t = d.add(9991033);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->m_params.flags & shaflag::Container);
    EXPECT_EQ(d.doc.levelOf(t), nullptr);
    CShaTemplate* c = d.add(700, 8, 0);
    ASSERT_NE(d.doc.addWire(1, 1, 1, 2, true), nullptr);
    d.doc.deleteShape(t);
    EXPECT_EQ(shapesOf(d.doc.m_pRootLevel), std::vector<CShaTemplate*>{c});
    EXPECT_TRUE(wiresOf(d.doc.m_pRootLevel).empty());
    EXPECT_EQ(levelsOf(d.doc).size(), 1u);
}

// Root: 1, 2 (constants) and 3 (a compound); inside the compound: 4 and 5.
struct WiredDoc : Doc {
    // The separator enters the compound's level for the last two shapes, and showLevel then goes
    // back to the root. The deletion tests rely on that return, since deleteShape acts on shapes
    // of the shown level.
    WiredDoc() {
        a = add(700, 0, 0);
        b = add(700, 10, 0);
        compound = add(552, 20, 0);
        add(0);
        c = add(700, 0, 0);
        e = add(700, 10, 0);
        doc.showLevel(doc.m_pRootLevel);
        inside = doc.levelOf(compound);
    }
    CShaTemplate *a, *b, *compound, *c, *e;
    CSubspace* inside;
};

// Shape numbers run through the root and then the levels, and a wire belongs to the level of
// whichever end has the higher number. So 1 to 5 and 5 to 1 both land in the compound's level,
// though shape 1 is in the root. A wire from a shape to itself is accepted; the numbers 0, -1 and
// 6 name no shape among five and build nothing.
TEST(DocumentWires, AddWireCountsShapesOverTheLevelsAndPutsTheWireWhereTheLaterOneIs) {
    struct Case {
        std::int32_t from;
        std::int16_t out, in;
        std::int32_t to;
        int level;  // 0 root, 1 the compound's, -1 nothing built
    };
    const Case cases[] = {
        {1, 1, 1, 2, 0},  {1, 1, 1, 1, 0},  {2, 3, 7, 1, 0},   // pins beyond the terminals are kept
        {1, 1, 1, 5, 1},  {5, 1, 1, 1, 1},  {4, 1, 2, 5, 1},
        {0, 1, 1, 2, -1}, {1, 1, 1, 6, -1}, {-1, 1, 1, 2, -1},
        {1, 0, 1, 2, -1}, {1, 1, 0, 2, -1}, {1, -3, 1, 2, -1},  // pins below 1
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.from << "." << k.out << " -> " << k.to << "." << k.in);
        WiredDoc d;
        CWire* w = d.doc.addWire(k.from, k.out, k.in, k.to, true);
        EXPECT_EQ(w != nullptr, k.level >= 0);
        if (w == nullptr) {
            // Both levels are looked at, because a refused wire must not be left in a list even
            // when the call returns null.
            EXPECT_TRUE(wiresOf(d.doc.m_pRootLevel).empty());
            EXPECT_TRUE(wiresOf(d.inside).empty());
            continue;
        }
        EXPECT_EQ(w->m_pSource, d.doc.shapeByNumber(k.from));
        EXPECT_EQ(w->m_pDestination, d.doc.shapeByNumber(k.to));
        EXPECT_EQ(w->m_output, k.out);
        EXPECT_EQ(w->m_input, k.in);
        // Comparing with a list of exactly one wire checks the level and also that the wire was
        // linked in once.
        EXPECT_EQ(wiresOf(k.level == 0 ? d.doc.m_pRootLevel : d.inside), std::vector<CWire*>{w});
    }
}

// With false as the last argument the count begins at the shown level: 1 and 2 are here the shapes
// that count as 4 and 5 from the root. The compound's level is the last and holds two shapes, so 3
// finds nothing and the wire is refused.
TEST(DocumentWires, CountingFromTheShownLevelStartsThere) {
    WiredDoc d;
    d.doc.showLevel(d.inside);
    CWire* w = d.doc.addWire(1, 1, 1, 2, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->m_pSource, d.c);
    EXPECT_EQ(w->m_pDestination, d.e);
    EXPECT_EQ(d.doc.addWire(1, 1, 1, 3, false), nullptr);
}

// Settings by number (shape 0): simulation settings 1..12, frequency-response settings 21..29.
TEST(DocumentParams, SettingsTakeTheirValuesByRowType) {
    // One write to shape 0, which stands for the document's settings. The parameter number is
    // 1-based and the frequency settings start after an offset of 20, so 25 is frequency setting 5
    // and lands in slot 4.
    struct Case {
        const char* what;
        std::int16_t prm;
        VARIANT value;
        bool frequency;
        int slot;       // 0-based slot of the block written
        double number;  // expected: the double, the index, the flag or the integer
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The switch rows show that the magnitude decides and not the sign: 0.05 is off, while 0.2 and
    // -0.2 are both on. NaN counts as off for a switch and as 0 for an integer, and 1e300 is held
    // at the largest 32-bit value. Method codes are looked up in a list and stored as positions,
    // so code 41 becomes 14, and an unknown code falls back to position 15.
    const Case cases[] = {
        {"method code 41 is DIRK12, position 14", 7, i4(41), false, 6, 14},
        {"method code 13 is unknown: DIRK11", 7, i4(13), false, 6, 15},
        {"a real method code is truncated", 7, r8(41.9), false, 6, 14},
        {"a short method code by value", 7, i2(2), false, 6, 1},
        {"time step", 1, r8(0.02), false, 0, 0.02},
        {"time end from a short", 3, i2(5), false, 2, 5},
        {"time end from a float", 3, r4(2.5f), false, 2, 2.5},
        {"switch off at 0.05", 4, r8(0.05), false, 3, 0},
        {"switch on at 0.2", 4, r8(0.2), false, 3, 1},
        {"switch on at -0.2", 4, r8(-0.2), false, 3, 1},
        {"switch on for long 2", 4, i4(2), false, 3, 1},
        {"switch on for a script's true", 5, boolean(true), false, 4, 1},
        {"switch off for NaN", 6, r8(nan), false, 5, 0},
        {"implicit solver index 2", 8, i4(2), false, 7, 2},
        {"frequency setting 5 (integer) through 25", 25, r8(2.0), true, 4, 2},
        {"an integer saturates", 25, r8(1e300), true, 4, 2147483647},
        {"an integer from NaN is 0", 25, r8(nan), true, 4, 0},
        {"frequency setting 4, the start frequency", 24, r8(0.5), true, 3, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a new document, so a value left by an earlier case cannot make a later one
        // pass.
        CModelSpace doc;
        doc.setShpParam(0, c.prm, c.value);
        ParamBlock& b = c.frequency ? *doc.m_pFreqParams : *doc.m_pSimParams;
        const ParamValue& v = b.values[c.slot];
        // The row's type says which field of the value holds the setting; reading another field
        // would compare something the write never set. No case here addresses a text row, so
        // reaching one means that the table or the slot is wrong.
        switch (b.rows[c.slot].type) {
        case ParamType::Number: EXPECT_DOUBLE_EQ(v.number, c.number); break;
        case ParamType::Choice: EXPECT_EQ(v.index, c.number); break;
        case ParamType::Switch: EXPECT_EQ(v.flag, c.number); break;
        case ParamType::Integer: EXPECT_EQ(v.integer, c.number); break;
        case ParamType::Text: FAIL();
        }
    }
}

// Writes that must change nothing at all.
TEST(DocumentParams, OutOfRangeNumbersAndChoicesOutsideTheListAreRefused) {
    struct Case {
        const char* what;
        std::int32_t shp;
        std::int16_t prm;
        VARIANT value;
    };
    const Case cases[] = {
        {"simulation setting 13", 0, 13, r8(1)},   {"setting 31", 0, 31, r8(1)},
        {"setting 30 (frequency 10)", 0, 30, r8(1)}, {"setting -1", 0, -1, r8(1)},
        {"choice 3 of three items", 0, 8, i4(3)},  {"choice -1", 0, 8, i4(-1)},
        {"choice 300 (would wrap in a byte)", 0, 11, i4(258)},
        {"shape 2 of one", 2, 1, r8(9)},            {"shape -1", -1, 1, r8(9)},
        {"parameter 0 of a shape", 1, 0, r8(9)},    {"parameter 2 of a one-row shape", 1, 2, r8(9)},
        {"a shape's parameter -5", 1, -5, r8(9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc d;
        CShaTemplate* k = d.add(700);
        // The case for parameter 2 of a shape is out of range only while this shape has a single
        // row, so the count is checked before it is relied on.
        ASSERT_EQ(k->m_params.count, 1);
        const double before = k->m_params.values[0].number;
        // The array lengths equal the counts of the two settings blocks, 12 and 9. They must
        // follow those counts if rows are added, or the new settings would go unchecked here.
        ParamValue sim[12], freq[9];
        std::memcpy(sim, d.doc.m_pSimParams->values, sizeof sim);
        std::memcpy(freq, d.doc.m_pFreqParams->values, sizeof freq);
        d.doc.setShpParam(c.shp, c.prm, c.value);
        // The blocks are compared byte by byte, so a refused write is noticed in whichever slot or
        // field it touches, not just in the one the case names.
        EXPECT_EQ(std::memcmp(sim, d.doc.m_pSimParams->values, sizeof sim), 0);
        EXPECT_EQ(std::memcmp(freq, d.doc.m_pFreqParams->values, sizeof freq), 0);
        EXPECT_DOUBLE_EQ(k->m_params.values[0].number, before);
    }
}

// A line feed is stored as a backslash and the letter n, one character more than it took, within a
// limit of 134. With 133 letters before it the mark would need 135, so the raw line feed stays.
// With 131 letters and two line feeds, the first mark brings the length from 133 to 134 and leaves
// no room for the second.
TEST(DocumentParams, ATextKeepsLineFeedsAsMarksAndReturnsToTheRoot) {
    struct Case {
        const char* what;
        std::u16string in;
        std::string stored;
    };
    const Case cases[] = {
        {"letter, line feed, letter", u"a\nb", "a\\nb"},
        {"Cyrillic in the ANSI code page", u"Щ", "\xD9"},
        {"two line feeds", u"\n\n", "\\n\\n"},
        {"cut to 134 characters", std::u16string(200, u'x'), std::string(134, 'x')},
        {"a line feed past the room stays", std::u16string(133, u'y') + u"\n", std::string(133, 'y') + "\n"},
        {"of two line feeds at the end only the first fits", std::u16string(131, u'z') + u"\n\n",
         std::string(131, 'z') + "\\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Doc d;
        d.add(552);
        d.add(0);
        CShaTemplate* k = d.add(714);  // a named constant: parameter 2 is its name
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(k->m_params.rows[1].type, ParamType::Text);
        // The compound's level has to be shown before the write, or the later check that the root
        // is shown again would pass without any change.
        ASSERT_NE(d.doc.m_pShownLevel, d.doc.m_pRootLevel);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // The length is passed explicitly and not found from a terminator. The string belongs to
        // the variant until VariantClear frees it.
        v.bstrVal = SysAllocStringLen(c.in.data(), static_cast<UINT>(c.in.size()));
        d.doc.setShpParam(2, 2, v);
        // The string is freed before the stored text is read, so the check also needs the shape to
        // hold a copy of its own.
        VariantClear(&v);
        EXPECT_EQ(std::string(k->m_params.values[1].text), c.stored);
        EXPECT_EQ(d.doc.m_pShownLevel, d.doc.m_pRootLevel);
    }
}

// A value of the wrong kind is dropped for a text row, but the call still has its side effect of
// showing the root. Callers that write parameters while a sub-diagram is open must expect to leave
// it.
TEST(DocumentParams, ANumberWrittenToATextChangesItNotButShowsTheRoot) {
    Doc d;
    d.add(552);
    d.add(0);
    CShaTemplate* k = d.add(714);
    const std::string before = k->m_params.values[1].text;
    d.doc.setShpParam(2, 2, i4(5));
    EXPECT_EQ(std::string(k->m_params.values[1].text), before);
    EXPECT_EQ(d.doc.m_pShownLevel, d.doc.m_pRootLevel);
    // The first write has already gone back to the root, so another level is shown again to give
    // the next call something to undo.
    d.doc.showLevel(d.doc.m_pLastLevel);
    d.doc.setShpParam(0, 0, i4(0));  // 0, 0: back to the root, nothing else
    EXPECT_EQ(d.doc.m_pShownLevel, d.doc.m_pRootLevel);
}

TEST(DocumentParams, TheSummatorHoldsDoublesInEverySlot) {
    Doc d;
    CShaTemplate* sum = d.add(101);
    ASSERT_TRUE(sum->m_params.flags & shaflag::RawNumbers);
    // Parameter numbers start at 1, so the count itself names the last slot. The integer -1 must
    // arrive there as the double -1.0, since the check reads the number field.
    d.doc.setShpParam(1, sum->m_params.count, i4(-1));
    EXPECT_DOUBLE_EQ(sum->m_params.values[sum->m_params.count - 1].number, -1.0);
    d.doc.setShpParam(1, static_cast<std::int16_t>(sum->m_params.count + 1), i4(-1));  // beyond: nothing
}

// ---- deletions ----

TEST(DocumentDeletion, DeletingACompoundWithACompoundInsideFreesBothLevelsAndKeepsTheChain) {
    // The counter is static and shared by the tests of the process, so it starts again from zero
    // here. The block below makes the document go out of scope before the last check, which then
    // covers what its destructor frees.
    StandInShape::alive = 0;
    {
        Doc d;
        CShaTemplate* outer = d.add(552);        // 1, level L1
        CShaTemplate* after = d.add(2001, 9, 0);  // 2, level L2
        d.add(0);                                 // into L1
        d.add(700);                               // 3
        CShaTemplate* innerCompound = d.add(552, 5, 0);  // 4, level L3 (parent L1)
        // The levels follow one another in creation order, not by nesting. L2 existed before the
        // inner compound was added, so the chain is root, L1, L2, L3 and this step leads to L2
        // although L3 lies inside L1.
        d.add(0);  // L2
        CShaTemplate* inL2 = d.add(700);  // 5
        d.add(0);  // L3
        d.add(700);  // 6
        d.add(700, 5, 0);  // 7
        ASSERT_EQ(levelsOf(d.doc).size(), 4u);
        CSubspace* l1 = d.doc.levelOf(outer);
        CSubspace* l2 = d.doc.levelOf(after);
        ASSERT_EQ(d.doc.levelOf(innerCompound)->m_pParent, l1);
        ASSERT_NE(d.doc.addWire(6, 1, 1, 7, true), nullptr);  // in L3
        ASSERT_NE(d.doc.addWire(3, 1, 1, 4, true), nullptr);  // in L1
        ASSERT_NE(d.doc.addWire(2, 1, 1, 5, true), nullptr);  // in L2, from the root's shape 2
        ASSERT_NE(d.doc.addWire(1, 1, 1, 5, true), nullptr);  // in L2, from the compound itself
        d.doc.showLevel(d.doc.m_pRootLevel);
        const int before = StandInShape::alive;
        // Deleting the outer compound must take L1 and, through the compound inside it, L3. These
        // are not neighbours in the chain: L2 stands between them and has to be linked to the
        // root, and the last-level pointer has to step back from L3 to L2.
        d.doc.deleteShape(outer);
        EXPECT_EQ(StandInShape::alive, before - 2);  // the two compounds (the constants are not stand-ins)
        EXPECT_EQ(levelsOf(d.doc), (std::vector<CSubspace*>{d.doc.m_pRootLevel, l2}));
        EXPECT_EQ(d.doc.m_pLastLevel, l2);
        EXPECT_EQ(shapesOf(d.doc.m_pRootLevel), std::vector<CShaTemplate*>{after});
        // The wire of another level that touched the deleted compound went with it.
        ASSERT_EQ(wiresOf(l2).size(), 1u);
        EXPECT_EQ(wiresOf(l2)[0]->m_pSource, after);
        // This shape was number 5. With the outer compound gone from the root and L1 and L3 freed,
        // only two shapes are left, so numbers kept from before a deletion no longer name the same
        // shapes.
        EXPECT_EQ(d.doc.shapeByNumber(2), inL2);
        // The last level goes; the last-level pointer follows back to the root.
        d.doc.deleteShape(after);
        EXPECT_EQ(levelsOf(d.doc).size(), 1u);
        EXPECT_EQ(d.doc.m_pLastLevel, d.doc.m_pRootLevel);
        EXPECT_EQ(d.doc.m_pRootLevel->m_pFirstShape, nullptr);
        EXPECT_EQ(d.doc.m_pRootLevel->m_pLastShape, nullptr);
        d.add(552);  // the chain still takes new levels
        EXPECT_EQ(levelsOf(d.doc).size(), 2u);
    }
    EXPECT_EQ(StandInShape::alive, 0);
}

TEST(DocumentDeletion, DeletingAShapeTakesItsWiresInEveryLevelAndKeepsTheLastPointers) {
    WiredDoc d;
    ASSERT_NE(d.doc.addWire(1, 1, 1, 2, true), nullptr);
    CWire* keep = d.doc.addWire(2, 1, 1, 1, true);
    ASSERT_NE(d.doc.addWire(1, 1, 1, 5, true), nullptr);  // root shape 1 into the compound's level
    CWire* inner = d.doc.addWire(4, 1, 1, 5, true);
    ASSERT_NE(d.doc.addWire(2, 1, 2, 2, true), nullptr);
    // Three root wires touch this shape: 1 to 2, 2 to 1 and 2 to 2. The last one matches at both
    // ends but must be freed only once. The root's wire list becomes empty, so its last pointer
    // has to be cleared as well.
    d.doc.deleteShape(d.b);
    EXPECT_EQ(wiresOf(d.doc.m_pRootLevel), std::vector<CWire*>{});
    (void)keep;
    EXPECT_EQ(d.doc.m_pRootLevel->m_pLastWire, nullptr);
    d.doc.deleteShape(d.a);
    // The wire from root shape 1 was the first in the compound's list, so removing it must move
    // the head of that list on to the remaining wire.
    EXPECT_EQ(wiresOf(d.inside), std::vector<CWire*>{inner});
    EXPECT_EQ(d.inside->m_pLastWire, inner);
    EXPECT_EQ(shapesOf(d.doc.m_pRootLevel), std::vector<CShaTemplate*>{d.compound});
    EXPECT_EQ(d.doc.m_pRootLevel->m_pLastShape, d.compound);
}

// deleteShape ignores a shape outside the shown level, even one that the document owns. To delete
// it, its level has to be shown first.
TEST(DocumentDeletion, AShapeOfAnotherLevelIsNotDeleted) {
    WiredDoc d;
    d.doc.deleteShape(d.c);  // shown: the root
    EXPECT_EQ(shapesOf(d.inside).size(), 2u);
}

// The hover test keeps its shape while the cursor stays in a cell; a deletion must not leave
// it (or the other editing pointers) behind.
TEST(DocumentDeletion, ClearsEveryPointerToWhatItFreesAndForgetsTheHoverCell) {
    Doc d;
    CShaTemplate* box = d.add(2000, 2, 2);  // stand-in 4 x 4 cells: pixels 20..60
    CShaTemplate* other = d.add(2000, 10, 2);
    CWire* w = d.doc.addWire(1, 1, 1, 2, true);
    ASSERT_EQ(d.doc.trackHover({35, 35}, false), hover::Body);
    ASSERT_EQ(d.doc.m_pHoveredShape, box);
    // The drag pointers are set by hand, without a real drag, so that the deletion has something
    // to clear in each of them.
    d.doc.m_pDraggedShape = box;
    d.doc.m_pRedraggedWire = w;
    d.doc.deleteShape(box);
    EXPECT_EQ(d.doc.m_pHoveredShape, nullptr);
    EXPECT_EQ(d.doc.m_pContextShape, nullptr);
    EXPECT_EQ(d.doc.m_pDraggedShape, nullptr);
    EXPECT_EQ(d.doc.m_pEditedParams, nullptr);
    EXPECT_EQ(d.doc.m_pRedraggedWire, nullptr);
    // The same cell again: the test looks again (and finds nothing) instead of reading the
    // freed shape.
    EXPECT_EQ(d.doc.trackHover({36, 36}, false), hover::Nothing);
    EXPECT_EQ(d.doc.m_pHoveredShape, nullptr);
    EXPECT_EQ(shapesOf(d.doc.m_pRootLevel), std::vector<CShaTemplate*>{other});
}

// The points from (35, 35) to (38, 38) all lie in cell (3, 3), so a hover test that remembered
// only the cell would keep answering with the shape of the level shown before. The inner shape at
// (3, 3) covers pixels 30 to 70 and so lies under the same point as the outer one.
TEST(DocumentHover, AChangeOfTheShownLevelMakesTheNextHoverTestLookAgain) {
    Doc d;
    CShaTemplate* outer = d.add(2000, 2, 2);
    d.add(552, 20, 20);
    ASSERT_EQ(d.doc.trackHover({35, 35}, false), hover::Body);
    ASSERT_EQ(d.doc.m_pHoveredShape, outer);
    d.add(0);  // into the compound
    CShaTemplate* inner = d.add(2000, 3, 3);
    EXPECT_EQ(d.doc.trackHover({36, 36}, false), hover::Body);  // the same cell
    EXPECT_EQ(d.doc.m_pHoveredShape, inner);
    d.doc.setShpParam(0, 0, i4(0));  // back to the root
    EXPECT_EQ(d.doc.trackHover({37, 37}, false), hover::Body);
    EXPECT_EQ(d.doc.m_pHoveredShape, outer);
    // Within one level the same cell keeps the last answer; force looks again.
    d.doc.m_pHoveredShape = nullptr;
    // Nothing is the proof that no search took place: the outer shape is still under the cursor,
    // and the forced call on the next line finds it.
    EXPECT_EQ(d.doc.trackHover({38, 38}, false), hover::Nothing);
    EXPECT_EQ(d.doc.trackHover({38, 38}, true), hover::Body);
}

TEST(DocumentDeletion, DeletingALevelClearsTheCompoundDialogSourcesInIt) {
    WiredDoc d;
    d.doc.m_compoundSources[3] = d.c;
    // This points to a member inside the shape, not to the shape itself, so the clearing has to
    // recognise the parameters of each shape it frees.
    d.doc.m_pEditedParams = &d.e->m_params;
    d.doc.deleteSubspace(d.inside);
    EXPECT_EQ(d.doc.m_compoundSources[3], nullptr);
    EXPECT_EQ(d.doc.m_pEditedParams, nullptr);
    EXPECT_EQ(levelsOf(d.doc).size(), 1u);
    EXPECT_EQ(d.doc.levelOf(d.compound), nullptr);  // the compound now has an empty inside
    d.doc.deleteSubspace(nullptr);
    // Both calls must leave the document as it is: null names no level, and the root has to
    // outlast the others. The three root shapes, the compound among them, are still there
    // afterwards.
    d.doc.deleteSubspace(d.doc.m_pRootLevel);  // never the root
    EXPECT_EQ(shapesOf(d.doc.m_pRootLevel).size(), 3u);
}

// An append that walked the list to its end would take about 5 billion steps for 100000 shapes,
// which shows as a very slow test, since no time is measured here. The checks afterwards use the
// highest valid number, 100000, and the first one past it.
TEST(DocumentScale, AHundredThousandShapesAreAppendedInConstantTime) {
    CModelSpace doc;
    for (int i = 0; i < 100000; ++i) ASSERT_NE(doc.addShape(700, i % 40, i / 40, kPlacementNotGiven, kSizeNotGiven), nullptr);
    EXPECT_NE(doc.addWire(1, 1, 1, 100000, true), nullptr);
    EXPECT_EQ(doc.addWire(1, 1, 1, 100001, true), nullptr);
    VARIANT v = r8(3.5);
    doc.setShpParam(100000, 1, v);
    EXPECT_DOUBLE_EQ(doc.shapeByNumber(100000)->m_params.values[0].number, 3.5);
}

}  // namespace
