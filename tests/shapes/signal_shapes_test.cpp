// The signal-block shapes: sizes, terminal changes, the Summator's signs, and glyphs checked
// against records computed by hand (s = 10, origin (100, 50), the shape at cell (0, 0) unless
// said otherwise).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "shape_canvas.h"
#include "shapes/ShapeFactory.h"
#include "shapes/SourceShapes.h"
#include "shapes/Stock.h"

namespace {

// Every id the signal-block classes serve.
const std::int32_t kSignalIds[] = {
    104, 106, 110, 111, 112, 113, 114, 115, 116, 119, 120, 121, 122, 131, 798, 804, 950, 951, 952,
    138, 139, 807, 955, 956, 957, 958, 151, 898, 100, 101, 102, 103, 105, 118,
    700, 714, 701, 702, 703, 704, 705, 706, 707, 708, 710, 711, 712, 150, 127, 128, 129, 130,
    132, 133, 134, 135, 136, 137, 140};

// Takes the placement word and size ahead of column and row, the reverse of createShape, so most
// tests can leave the position out. The returned pointer owns the shape; an id the factory does
// not know comes back as an empty pointer, which callers check with ASSERT_NE before they
// dereference it.
std::unique_ptr<CShaTemplate> make(ShapeCanvas& canvas, std::int32_t id, int a = kPlacementNotGiven,
                                   int b = kSizeNotGiven, int column = 0, int row = 0) {
    return std::unique_ptr<CShaTemplate>(createShape(&canvas.doc, id, column, row, a, b));
}

using Points = std::vector<POINT>;

// Walks the id list and checks three things per shape: it exists, it points at the very table row
// findBlockDesc returns (the addresses are compared, not the contents), and its flags are right. A
// class added to the signal families needs its id in kSignalIds to be covered here.
TEST(SignalShapes, TheFactoryServesEverySignalKindAndNothingElse) {
    ShapeCanvas canvas;
    for (std::int32_t id : kSignalIds) {
        auto shape = make(canvas, id);
        ASSERT_NE(shape, nullptr) << id;
        EXPECT_EQ(shape->m_pDesc, findBlockDesc(id));
        EXPECT_TRUE(shape->m_params.flags & shaflag::KernelBlock) << id;
        // The mask result is turned into a bool first, so one line checks both directions: 101
        // must carry RawNumbers and every other id in the list must not.
        EXPECT_EQ((shape->m_params.flags & shaflag::RawNumbers) != 0, id == 101) << id;
    }
    // Ids without a class must give null, not a default shape. 3000 and 3002 lie on either side of
    // 3001, which the sweep test does place through this factory, so a range check in place of an
    // exact match would fail here.
    for (std::int32_t id : {0, -1, 3000, 3002, 1035, 9991035})
        EXPECT_EQ(createShape(&canvas.doc, id, 0, 0), nullptr) << id;
}

TEST(SignalShapes, SizesFollowEachClasssRule) {
    struct Case { std::int32_t id; int a, b; int width, height; };
    // In the placement word a, the second byte is the input count and the third the output count;
    // a zero byte keeps the default and 0xFF means none. So 0x300 on 101 gives three inputs at two
    // rows apiece, 6 high, against 4 for its default two. 0xFF0100 on 807 gives one input, yet the
    // height stops at 5, not 2, because the body has a minimum.
    const Case kCases[] = {
        {951, kPlacementNotGiven, kSizeNotGiven, 6, 2},
        {951, kPlacementNotGiven, 0x0909, 6, 2},   // a given size is overwritten
        {798, 0xFF00, kSizeNotGiven, 9, 2},        // no inputs: b + 1 wide
        {804, kPlacementNotGiven, kSizeNotGiven, 5, 2},
        {807, kPlacementNotGiven, kSizeNotGiven, 4, 6},
        {807, 0xFF0000, kSizeNotGiven, 3, 6},      // no outputs
        {807, 0xFF0100, kSizeNotGiven, 3, 5},      // one input, no outputs: b = 5 high
        {138, kPlacementNotGiven, kSizeNotGiven, 4, 4},
        {140, kPlacementNotGiven, kSizeNotGiven, 5, 6},
        {955, kPlacementNotGiven, kSizeNotGiven, 6, 4},
        {956, kPlacementNotGiven, kSizeNotGiven, 6, 6},
        {101, kPlacementNotGiven, kSizeNotGiven, 6, 4},
        {101, 0x300, kSizeNotGiven, 6, 6},
        {105, kPlacementNotGiven, kSizeNotGiven, 4, 4},  // two inputs: b = 2
        {105, 0x100, kSizeNotGiven, 6, 2},               // one input: b = 4
        {150, 0x200, kSizeNotGiven, 5, 4},
        {898, kPlacementNotGiven, kSizeNotGiven, 5, 2},
        {100, kPlacementNotGiven, 0x0303, 5, 2},
        {103, kPlacementNotGiven, kSizeNotGiven, 4, 4},
        {118, kPlacementNotGiven, kSizeNotGiven, 4, 4},
        {700, kPlacementNotGiven, kSizeNotGiven, 3, 2},
        {710, kPlacementNotGiven, kSizeNotGiven, 5, 2},
        {705, kPlacementNotGiven, kSizeNotGiven, 4, 2},
        {127, kPlacementNotGiven, kSizeNotGiven, 4, 2},
        {128, kPlacementNotGiven, kSizeNotGiven, 4, 4},
        {129, kPlacementNotGiven, kSizeNotGiven, 4, 4},
        {130, kPlacementNotGiven, kSizeNotGiven, 4, 4},
        {133, kPlacementNotGiven, kSizeNotGiven, 5, 2},
    };
    ShapeCanvas canvas;
    for (const Case& c : kCases) {
        // The placement word is part of the trace because 807, 101 and 105 appear more than once,
        // and the id alone would not tell which row failed.
        SCOPED_TRACE(std::to_string(c.id) + " a=" + std::to_string(c.a));
        auto shape = make(canvas, c.id, c.a, c.b);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->m_width, c.width);
        EXPECT_EQ(shape->m_height, c.height);
    }
}

TEST(SignalShapes, AGenericBlockWithoutInputsHasNoLeftTerminalColumn) {
    ShapeCanvas canvas(100, 50);
    auto unknown = make(canvas, 798, 0xFF00);
    // A Rectangle call leaves out its right and bottom edges, so a body of eight 10-pixel columns
    // from x = 100 is passed as 181, and two rows from y = 50 as 71. The ninth column of the width
    // belongs to the output.
    const auto rects = only(drawn(canvas, *unknown), DrawOp::Rectangle);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, (RECT{100, 50, 181, 71}));  // columns 0 to 8, then the output column
    auto texts = only(drawn(canvas, *unknown), DrawOp::TextOut);
    EXPECT_EQ(texts[0].points[0], (POINT{140, 51}));  // (10 (0 + 8) + 200 + 1) / 2
    // Input arrows are drawn as polygons, so a block without inputs must record none.
    EXPECT_TRUE(only(drawn(canvas, *unknown), DrawOp::Polygon).empty());
}

// Sizes are read straight after changeTerminals, with no paint in between: a class whose size
// depends on its counts has to recompute it inside that call. 138 goes from two inputs to three,
// and from 4 rows to 6.
TEST(SignalShapes, TerminalChangesResizeOnlyTheClassesThatHaveThem) {
    ShapeCanvas canvas;
    short add = 1, remove = 0;
    auto max = make(canvas, 138);
    max->changeTerminals(true, &add);
    EXPECT_EQ(max->m_inputs, 3);
    EXPECT_EQ(max->m_height, 6);
    auto sine = make(canvas, 113);
    sine->changeTerminals(false, &remove);  // the document offers no such command; nothing breaks
    EXPECT_EQ(sine->m_outputs, 0);
    EXPECT_EQ(sine->m_width, 5);
    auto clk = make(canvas, 955);
    clk->changeTerminals(true, &add);
    EXPECT_EQ(clk->m_inputs, 2);
    // Never below zero.
    auto product = make(canvas, 102);
    for (int k = 0; k < 4; ++k) product->changeTerminals(true, &remove);
    EXPECT_EQ(product->m_inputs, 0);
    EXPECT_EQ(product->m_width, 3);
}

// Index i is zero-based, so input 3 is sign(s, 2). It does not look at m_params.count, which lets
// a test read any slot the array holds; the caller must stay below the capacity. The array is
// reached through the shape on every call, so no pointer into it is kept across a growth.
double sign(const CShaTemplate& s, int i) { return s.m_params.values[i].number; }

// The signs live in m_params.values, with m_params.count following the inputs and m_signCapacity
// telling how many slots exist. The steps build on one another: grow from 2, toggle, remove, add
// again, grow past 7, then run into the terminal limit. Moving a step changes the numbers expected
// after it.
TEST(SignalShapes, SummatorHoldsOneSignPerInputAndKeepsRemovedOnes) {
    ShapeCanvas canvas;
    auto sum = make(canvas, 101);
    // m_signCapacity belongs to the derived class, so the base pointer is cast; this is valid
    // because id 101 builds a CLibSha_101. The unique_ptr keeps ownership, and the raw pointer
    // stays good as long as sum does.
    auto* summator = static_cast<CLibSha_101*>(sum.get());
    ASSERT_EQ(sum->m_params.count, 2);
    EXPECT_EQ(sign(*sum, 0), 1.0);
    EXPECT_EQ(sign(*sum, 1), -1.0);
    EXPECT_EQ(summator->m_signCapacity, 2);

    short add = 1, remove = 0;
    // The third input does not fit the capacity of 2, so the array grows to 7 and the new slot
    // starts at -1. The capacities reached by growth in this test, 7, 15 and 255, are each one
    // less than a multiple of eight.
    sum->changeTerminals(true, &add);
    EXPECT_EQ(sum->m_params.count, 3);
    EXPECT_EQ(sign(*sum, 2), -1.0);
    EXPECT_EQ(summator->m_signCapacity, 7);
    EXPECT_EQ(sum->m_height, 6);

    // The value is set to 1 because a fresh slot starts at -1: after the removal and the new add,
    // 1 can only come from the old slot, which shows that a removal lowers the count without
    // clearing the sign.
    sum->m_params.values[2].number = 1.0;  // the user toggles the third sign
    sum->changeTerminals(true, &remove);
    EXPECT_EQ(sum->m_params.count, 2);
    sum->changeTerminals(true, &add);
    EXPECT_EQ(sign(*sum, 2), 1.0);  // comes back while the capacity holds

    // Three inputs plus five make eight, one more than the capacity of 7, so this loop forces a
    // second growth. Slots 0 and 2 must keep their 1 through the move to the larger array, while
    // slot 7 is new and must read -1.
    for (int k = 0; k < 5; ++k) sum->changeTerminals(true, &add);  // 8 inputs
    EXPECT_EQ(summator->m_signCapacity, 15);
    EXPECT_EQ(sum->m_params.count, 8);
    EXPECT_EQ(sign(*sum, 0), 1.0);
    EXPECT_EQ(sign(*sum, 2), 1.0);
    EXPECT_EQ(sign(*sum, 7), -1.0);
    // 8 + 300 would be 308, past what a shape may hold; the surplus requests must leave the count
    // at kManyTerminals and the capacity at 255.
    for (int k = 0; k < 300; ++k) sum->changeTerminals(true, &add);  // stops at 254
    EXPECT_EQ(sum->m_inputs, kManyTerminals);
    EXPECT_EQ(summator->m_signCapacity, 255);

    // Placing three inputs at once must end in the same state as growing to three: capacity 7,
    // first sign plus, the others minus.
    auto three = make(canvas, 101, 0x300);
    EXPECT_EQ(static_cast<CLibSha_101*>(three.get())->m_signCapacity, 7);
    EXPECT_EQ(sign(*three, 0), 1.0);
    EXPECT_EQ(sign(*three, 1), -1.0);
    EXPECT_EQ(sign(*three, 2), -1.0);
}

// The order of the records is part of what is checked, so a change in drawing order fails here
// even if the picture looks the same. A LineTo record holds its start and its end point.
TEST(SignalShapes, SummatorGlyphDrawnByHand) {
    ShapeCanvas canvas(100, 50);
    auto sum = make(canvas, 101);
    SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
    const auto records = drawn(canvas, *sum);
    // An assertion and not an expectation, since the fixed indices below would read past the end
    // of a shorter log.
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records[0].op, DrawOp::Rectangle);
    EXPECT_EQ(records[0].rect, (RECT{110, 50, 151, 91}));
    EXPECT_EQ(records[2].points, (Points{{125, 50}, {125, 90}}));  // divider
    EXPECT_EQ(records[4].points, (Points{{110, 70}, {125, 70}}));  // separator
    // LineTo leaves out its end pixel, so the stroke from 114 to 123 lights 114 to 122, nine
    // pixels centred on 118. The vertical stroke from 64 up to 55 lights 64 to 56, centred on the
    // input's row at y = 60, which makes the plus symmetrical.
    EXPECT_EQ(records[6].points, (Points{{114, 60}, {123, 60}}));  // minus of input 1
    EXPECT_EQ(records[8].points, (Points{{118, 64}, {118, 55}}));  // its plus stroke
    EXPECT_EQ(records[10].points, (Points{{114, 80}, {123, 80}})); // input 2: minus only
    EXPECT_EQ(records[11].op, DrawOp::Polygon);
    EXPECT_EQ(records[14].points, (Points{{150, 60}, {161, 60}}));  // output stub
    EXPECT_EQ(records[15].op, DrawOp::Polyline);
    EXPECT_EQ(records[15].points, (Points{{144, 59}, {144, 56}, {132, 56}, {139, 63}, {132, 70}, {144, 70}, {144, 67}}));
    EXPECT_EQ(records[15].pen, (RecordedPen{PS_SOLID, 2, RGB(0, 0, 255)}));
    EXPECT_EQ(records[0].pen, (RecordedPen{PS_SOLID, 1, RGB(0, 0, 0)}));
}

// The body spans x = 110 to 150 both ways, so a mirrored x is 260 - x: the divider goes from 125
// to 135 and the minus from 114..123 to 146..137. The sigma is not reversed: it keeps its open
// side on the right and moves 16 pixels left, 144 becoming 128 and 139 becoming 123.
TEST(SignalShapes, SummatorFlippedMirrorsItsSignsAndSigma) {
    ShapeCanvas canvas(100, 50);
    auto sum = make(canvas, 101, 0x1);
    const auto records = drawn(canvas, *sum);
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records[2].points, (Points{{135, 50}, {135, 90}}));
    EXPECT_EQ(records[4].points, (Points{{150, 70}, {135, 70}}));
    EXPECT_EQ(records[6].points, (Points{{146, 60}, {137, 60}}));
    EXPECT_EQ(records[8].points, (Points{{142, 64}, {142, 55}}));
    // X - 1.2 with X = 2.8 is 1.5999999999999999 in doubles, so its pixel truncates to 115,
    // not the 116 of exact arithmetic.
    EXPECT_EQ(records[15].points, (Points{{128, 59}, {128, 56}, {115, 56}, {123, 63}, {115, 70}, {128, 70}, {128, 67}}));
}

// The plus depends on the sign bit, not on a comparison with zero. A test such as value >= 0 would
// give -0.0 a plus and deny one to the positive NaN; both cases would fail here.
TEST(SignalShapes, SummatorSignBitDecidesThePlus) {
    ShapeCanvas canvas(100, 50);
    auto sum = make(canvas, 101, 0x400);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double signs[4] = {0.0, -0.0, nan, -nan};
    for (int i = 0; i < 4; ++i) sum->m_params.values[i].number = signs[i];
    // A plus is recognised by its vertical stroke at x = 118; the minus strokes start at 114. The
    // stroke starts 4 pixels below its input's row, so subtracting 4 gives the row: 64 becomes 60
    // for input 1 and 104 becomes 100 for input 3.
    std::vector<int> plusRows;
    for (const auto& r : only(drawn(canvas, *sum), DrawOp::LineTo))
        if (r.points[0].x == 118 && r.points[1].x == 118) plusRows.push_back(r.points[0].y - 4);
    EXPECT_EQ(plusRows, (std::vector<int>{60, 100}));  // inputs 1 (0) and 3 (NaN); not -0, not -NaN
}

TEST(SignalShapes, GainWidthFollowsItsPrintedValueFromTheNextPaint) {
    ShapeCanvas canvas(100, 50);
    auto gain = make(canvas, 100);
    // Repeats the width rule on the canvas's own DC, so the expectation follows whatever font is
    // installed. Text width plus 4 pixels is cut down to whole 10-pixel cells, then 3 cells are
    // added: 20 pixels give 24 / 10 = 2, so 5 cells. The font has to be selected before measuring.
    const auto widthFor = [&](const char* text) {
        SelectObject(canvas.dc, g_hCaptionFont(1));
        SIZE extent{};
        GetTextExtentPoint32A(canvas.dc, text, static_cast<int>(std::strlen(text)), &extent);
        return (extent.cx + 4) / 10 + 3;
    };
    // Painting comes before reading m_width, since the paint is what measures the text and stores
    // the width.
    auto records = drawn(canvas, *gain);
    const int w = widthFor("2.7");
    EXPECT_EQ(gain->m_width, w);
    const auto polygons = only(records, DrawOp::Polygon);
    ASSERT_EQ(polygons.size(), 2u);  // the box and the input arrow
    // The outline is closed by repeating its first point. The body starts after the input column
    // at 110, and its tip reaches 100 + 10 w, the right edge of the shape, so no separate output
    // line is needed.
    EXPECT_EQ(polygons[0].points, (Points{{100 + 10 * w, 60}, {90 + 10 * w, 50}, {110, 50}, {110, 70}, {90 + 10 * w, 70}, {100 + 10 * w, 60}}));
    const auto texts = only(records, DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "2.7");
    EXPECT_EQ(texts[0].points[0], (POINT{10 * w / 2 + 101, 51}));
    EXPECT_EQ(texts[0].font.escapement, 0);
    EXPECT_EQ(only(records, DrawOp::LineTo).size(), 0u);  // no output stub

    // Writing the parameter directly leaves the width stale until the next paint. The value is
    // printed with six significant digits, so -123456.789 becomes -123457, longer than 2.7 and
    // therefore wider.
    gain->m_params.values[0].number = -123456.789;
    EXPECT_EQ(gain->m_width, w);  // not before the next paint
    records = drawn(canvas, *gain);
    EXPECT_EQ(only(records, DrawOp::TextOut)[0].text, "-123457");
    EXPECT_EQ(gain->m_width, widthFor("-123457"));
    EXPECT_GT(gain->m_width, w);

    // How NaN and infinity are spelled is up to the runtime, so the text is taken from the log and
    // not compared with a literal. What must hold for any spelling is the length limit and a width
    // that matches the text actually drawn.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e308}) {
        gain->m_params.values[0].number = v;
        records = drawn(canvas, *gain);
        const std::string t = only(records, DrawOp::TextOut)[0].text;
        EXPECT_LE(t.size(), 29u);
        EXPECT_EQ(gain->m_width, widthFor(t.c_str())) << t;
    }
}

TEST(SignalShapes, CaptionColoursAndMarksOfTheIntegratorAndDelays) {
    const struct { std::int32_t id; COLORREF color; } kCases[] = {
        {950, RGB(255, 0, 0)}, {951, RGB(0, 0, 255)}, {952, RGB(0, 128, 0)}, {120, RGB(0, 0, 0)}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        ShapeCanvas canvas(100, 50);
        auto shape = make(canvas, c.id);
        const auto records = drawn(canvas, *shape);
        const auto texts = only(records, DrawOp::TextOut);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].textColor, c.color);
        EXPECT_EQ(texts[0].text, findBlockDesc(c.id)->caption);
        EXPECT_EQ(texts[0].points[0], (POINT{130, 51}));  // (10 (1 + 5) + 200 + 1) / 2
        std::vector<Points> marks;
        // The marks are picked out by pen colour because the log also holds other lines, such as
        // terminal stubs.
        for (const auto& r : only(records, DrawOp::LineTo))
            if (r.pen.color == RGB(192, 192, 255)) marks.push_back(r.points);
        if (c.id == 120) {
            EXPECT_TRUE(marks.empty());
        } else {
            // Both marks light x = 125 to 135, eleven pixels centred on 130, the middle of the
            // body, one on its top edge at y = 50 and one on its bottom edge at y = 70.
            EXPECT_EQ(marks, (std::vector<Points>{{{125, 50}, {136, 50}}, {{125, 70}, {136, 70}}}));
        }
    }
}

// The letters take a strip 15 pixels wide on the input side, 110 to 125 or 135 to 150 when
// flipped, and the fraction takes the rest. Its bar, its 1 and its z all move left by 16 pixels
// when flipped.
TEST(SignalShapes, AFlippedMemoryBlockHasItsLettersOnTheRight) {
    const struct { int a; int letterX, fractionX, divider; Points bar; } kCases[] = {
        {kPlacementNotGiven, 118, 139, 125, {{131, 70}, {146, 70}}},
        {0x1, 143, 123, 135, {{115, 70}, {130, 70}}},
    };
    for (const auto& c : kCases) {
        ShapeCanvas canvas(100, 50);
        auto shape = make(canvas, 955, c.a);
        const auto records = drawn(canvas, *shape);
        const auto texts = only(records, DrawOp::TextOut);
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_EQ(texts[0].text, "b");
        EXPECT_EQ(texts[0].points[0], (POINT{c.letterX, 51}));
        EXPECT_EQ(texts[1].text, "x");
        EXPECT_EQ(texts[1].points[0], (POINT{c.letterX, 71}));
        EXPECT_EQ(texts[0].textColor, RGB(0, 0, 0));
        EXPECT_EQ(texts[2].text, "1");
        EXPECT_EQ(texts[2].points[0], (POINT{c.fractionX, 51}));
        EXPECT_EQ(texts[3].text, "z");
        EXPECT_EQ(texts[3].points[0], (POINT{c.fractionX, 71}));
        EXPECT_EQ(texts[3].textColor, RGB(255, 0, 0));
        const auto lines = only(records, DrawOp::LineTo);
        EXPECT_EQ(lines[0].points, (Points{{c.divider, 50}, {c.divider, 90}}));
        bool bar = false;
        // The bar is searched for in the whole list and not at a fixed index; colour and end
        // points must match on the same line.
        for (const auto& l : lines) bar |= l.pen.color == RGB(255, 0, 0) && l.points == c.bar;
        EXPECT_TRUE(bar);
    }
}

// With two inputs the body is 2 wide and the caption is turned by 90 degrees (escapement counts
// tenths of a degree); with one input it is 4 wide and the caption lies flat. The body width is
// checked right after changeTerminals, before any paint, in both directions.
TEST(SignalShapes, PowerSwitchesCaptionAndBodyAtTwoInputs) {
    ShapeCanvas canvas(100, 50);
    auto power = make(canvas, 105);
    EXPECT_EQ(power->m_bodyWidth, 2);
    auto texts = only(drawn(canvas, *power), DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].font.escapement, 900);
    EXPECT_EQ(texts[0].points[0], (POINT{111, 70}));  // column 1 + 1 px; (10 (4 + 0) + 100 + 1) / 2
    short remove = 0, add = 1;
    power->changeTerminals(true, &remove);
    EXPECT_EQ(power->m_bodyWidth, 4);
    EXPECT_EQ(power->m_width, 6);
    EXPECT_EQ(power->m_height, 2);
    texts = only(drawn(canvas, *power), DrawOp::TextOut);
    EXPECT_EQ(texts[0].font.escapement, 0);
    EXPECT_EQ(texts[0].points[0], (POINT{130, 51}));
    power->changeTerminals(true, &add);
    EXPECT_EQ(power->m_bodyWidth, 2);
    EXPECT_EQ(power->m_width, 4);
}

TEST(SignalShapes, ConstantsShowTheirTextCutTo48Characters) {
    ShapeCanvas canvas(100, 50);
    auto named = make(canvas, 714);
    EXPECT_EQ(only(drawn(canvas, *named), DrawOp::TextOut)[0].text, "Prm1:1");
    // memset writes no terminator, so the next line adds it at index 134; without it the draw
    // could read on past the text. The parameter keeps all 134 characters, and the cut to 48
    // applies to what is drawn.
    std::memset(named->m_params.values[1].text, 'a', 134);
    named->m_params.values[1].text[134] = '\0';
    const std::string cut = only(drawn(canvas, *named), DrawOp::TextOut)[0].text;
    EXPECT_EQ(cut, std::string(48, 'a'));

    auto constant = make(canvas, 700);
    auto records = drawn(canvas, *constant);
    EXPECT_EQ(only(records, DrawOp::TextOut)[0].text, "1");
    // The caption font is selected again because the measurement uses whatever font the DC holds
    // after the paint.
    SelectObject(canvas.dc, g_hCaptionFont(1));
    SIZE extent{};
    GetTextExtentPoint32A(canvas.dc, "1", 1, &extent);
    // n is the number of whole cells the text needs, 4 pixels of margin included. The body is n +
    // 1 cells from the left edge, since a constant has no input column, and one more column holds
    // the output.
    const int n = (extent.cx + 4) / 10;
    EXPECT_EQ(constant->m_width, n + 2);
    EXPECT_EQ(constant->m_bodyWidth, n + 1);
    EXPECT_EQ(only(records, DrawOp::Rectangle)[0].rect, (RECT{100, 50, 100 + 10 * (n + 1) + 1, 71}));
    constant->m_params.values[0].number = 1e308;
    // The records are ignored; the call is made because painting is what updates the width for the
    // longer text.
    drawn(canvas, *constant);
    EXPECT_GT(constant->m_width, n + 2);
}

TEST(SignalShapes, LogicAndComparatorTextsByTheirChoice) {
    ShapeCanvas canvas(100, 50);
    // Paints the shape again on each call, so a parameter changed just before is seen, and pairs
    // each text with its position so that order, content and place are compared at once.
    const auto texts = [&](CShaTemplate& s) {
        std::vector<std::pair<std::string, POINT>> out;
        for (const auto& r : only(drawn(canvas, s), DrawOp::TextOut)) out.emplace_back(r.text, r.points[0]);
        return out;
    };
    auto comparator = make(canvas, 129);
    comparator->m_params.values[0].index = 5;
    using T = std::vector<std::pair<std::string, POINT>>;
    EXPECT_EQ(texts(*comparator), (T{{"!", {121, 51}}, {"=", {121, 71}}}));  // 10 (2 + 0 + 2) / 2 + 101
    comparator->m_params.values[0].index = 2;
    EXPECT_EQ(texts(*comparator), (T{{"<", {121, 51}}}));
    // Index 6 is past the choices and must draw no text; the same goes for 200 in the logic block
    // further down.
    comparator->m_params.values[0].index = 6;
    EXPECT_TRUE(texts(*comparator).empty());

    auto logic = make(canvas, 128);
    EXPECT_EQ(texts(*logic), (T{{"&", {121, 51}}}));
    auto ellipses = only(drawn(canvas, *logic), DrawOp::Ellipse);
    ASSERT_EQ(ellipses.size(), 1u);
    // The circle covers 127 to 133 and 57 to 63, as the right and bottom bounds are left out. Its
    // centre (130, 60) lies where the output leaves the 2-wide body. It is drawn while the flag is
    // 0 and goes away at 1.
    EXPECT_EQ(ellipses[0].rect, (RECT{127, 57, 134, 64}));  // g = c + w - 2 = 2
    logic->m_params.values[1].flag = 1;
    EXPECT_TRUE(only(drawn(canvas, *logic), DrawOp::Ellipse).empty());
    logic->m_params.values[0].index = 200;
    EXPECT_TRUE(texts(*logic).empty());
}

// Flipping moves the output column to the left, so the body starts one column later and each
// pictogram point is 10 pixels further right, 105 becoming 115. The step still rises from left to
// right: a mirrored signal would read backwards in time.
TEST(SignalShapes, GeneratorsKeepTheirPictogramWhenFlipped) {
    ShapeCanvas canvas(100, 50);
    auto step = make(canvas, 702);
    auto records = drawn(canvas, *step);
    EXPECT_EQ(only(records, DrawOp::Rectangle)[0].rect, (RECT{100, 50, 131, 71}));
    EXPECT_EQ(only(records, DrawOp::Polyline)[0].points, (Points{{105, 66}, {110, 66}, {110, 54}, {126, 54}}));
    EXPECT_EQ(only(records, DrawOp::LineTo)[0].points, (Points{{130, 60}, {141, 60}}));
    auto flipped = make(canvas, 702, 0x1);
    records = drawn(canvas, *flipped);
    EXPECT_EQ(only(records, DrawOp::Rectangle)[0].rect, (RECT{110, 50, 141, 71}));  // columns 1 to 4
    EXPECT_EQ(only(records, DrawOp::Polyline)[0].points, (Points{{115, 66}, {120, 66}, {120, 54}, {136, 54}}));
    EXPECT_EQ(only(records, DrawOp::LineTo)[0].points, (Points{{100, 60}, {111, 60}}));  // output on the left

    auto sine = make(canvas, 708);
    const auto curves = only(drawn(canvas, *sine), DrawOp::PolyBezier);
    ASSERT_EQ(curves.size(), 2u);
    // A curve record is a start, two control points and an end. Since y grows downwards, controls
    // at 70 bend the first half below the middle and controls at 50 bend the second half above it.
    EXPECT_EQ(curves[0].points, (Points{{105, 60}, {108, 70}, {112, 70}, {115, 60}}));
    EXPECT_EQ(curves[1].points, (Points{{115, 61}, {118, 50}, {122, 50}, {125, 61}}));
}

TEST(SignalShapes, PulseTrainWithTwoInputsReachesFromTopToBottom) {
    ShapeCanvas canvas(100, 50);
    auto pulses = make(canvas, 150, 0x200);
    const auto lines = only(drawn(canvas, *pulses), DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 1u);
    // Two inputs make the shape 4 rows high, from y = 50 to 90, and the pulses run between 86 and
    // 54, 4 pixels inside either edge. Each pulse goes up and down at the same x, so it is a bare
    // vertical stroke.
    EXPECT_EQ(lines[0].points, (Points{{115, 86}, {120, 86}, {120, 54}, {120, 86}, {130, 86}, {130, 54}, {130, 86}, {136, 86}}));
}

TEST(SignalShapes, CurvesNudgeTheirRightEndsOnePixel) {
    ShapeCanvas canvas(100, 50);
    auto limit = make(canvas, 133);
    auto lines = only(drawn(canvas, *limit), DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 1u);
    // The body starts at x = 110, so a curve end 2.5 cells in lies at 135 and is drawn to 136. The
    // nudge goes to a line's last point, which is why the line in the next block that starts at
    // 135 and runs leftwards is left as it is.
    EXPECT_EQ(lines[0].points, (Points{{115, 66}, {119, 66}, {131, 54}, {136, 54}}));
    auto abs = make(canvas, 132);
    lines = only(drawn(canvas, *abs), DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].pen.color, RGB(0, 0, 0));
    EXPECT_EQ(lines[0].points.back(), (POINT{136, 66}));
    EXPECT_EQ(lines[2].points, (Points{{135, 56}, {125, 66}}));  // starts at 2.5: no nudge
}

TEST(SignalShapes, MultiplexerDrawnByHand) {
    ShapeCanvas canvas(100, 50);
    auto mux = make(canvas, 140);
    const auto lines = only(drawn(canvas, *mux), DrawOp::LineTo);
    std::vector<Points> blue, black;
    // The lines are sorted by dotted style, not by colour: dotted ones form the control path, the
    // rest are the output stub and the contacts.
    for (const auto& l : lines) (l.pen.style == PS_DOT ? blue : black).push_back(l.points);
    EXPECT_EQ(blue, (std::vector<Points>{{{111, 60}, {120, 60}}, {{120, 60}, {120, 80}}}));
    ASSERT_EQ(black.size(), 4u);
    EXPECT_EQ(black[0], (Points{{140, 60}, {151, 60}}));  // output stub
    EXPECT_EQ(black[1], (Points{{135, 80}, {114, 80}}));
    EXPECT_EQ(black[2], (Points{{140, 60}, {130, 60}}));
    EXPECT_EQ(black[3], (Points{{130, 60}, {130, 106}}));
}

}  // namespace
