// The structure, port and reference shapes: sizes computed from text measured on the same DC,
// the references' pins, the compound frame's lines, the terminal changes that write their count
// back, and bad values (long texts full of line-break marks, out-of-range choices, extreme
// terminal numbers, 254 terminals) drawn without a fault (s = 10, origin (0, 0)).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/codepage.h"
#include "shape_canvas.h"
#include "shapes/ShapeFactory.h"
#include "shapes/Stock.h"
#include "shapes/StructureShapes.h"

namespace {

// There is no size argument here, unlike the helper for the signal shapes: createShape's own
// default is used. The returned pointer owns the shape.
std::unique_ptr<CShaTemplate> make(ShapeCanvas& canvas, std::int32_t id, int a = kPlacementNotGiven, int column = 0,
                                   int row = 0) {
    return std::unique_ptr<CShaTemplate>(createShape(&canvas.doc, id, column, row, a));
}

// Sets a text slot (UTF-8 in, the shape's Windows-1251 buffer, at most 134 characters).
void setText(CShaTemplate& shape, unsigned slot, const std::string& utf8) {
    // The length is checked after the conversion, because a Cyrillic letter takes two bytes in
    // UTF-8 and one in Windows-1251; "Анод" shrinks from 8 bytes to 4. The copy takes one byte
    // more than the size, for the terminator. A failed ASSERT leaves this helper and not the
    // calling test, which then goes on with the slot unchanged.
    const std::string t = text::Utf8ToCp1251(utf8);
    ASSERT_LE(t.size(), kParamTextSize - 1);
    std::memcpy(shape.m_params.values[slot].text, t.c_str(), t.size() + 1);
}

// The width of a text in the horizontal caption font, measured on the canvas's DC.
int textWidth(ShapeCanvas& canvas, const std::string& utf8) {
    // The font must be selected before measuring, and it stays selected in the DC afterwards. The
    // text is converted first so that the bytes measured are the bytes the shape draws.
    SelectObject(canvas.dc, g_hCaptionFont(1));
    const std::string t = text::Utf8ToCp1251(utf8);
    SIZE extent{};
    GetTextExtentPoint32A(canvas.dc, t.c_str(), static_cast<int>(t.size()), &extent);
    return extent.cx;
}


// A plain box is expected for every visibility tried except 2, and a rounded one for every
// visibility except 0, so 255 falls in with 1 and gets both. Any rounded box costs one more
// column.
TEST(StructureShapes, UserVariableBoxesByVisibility) {
    ShapeCanvas canvas;
    const int cx = textWidth(canvas, "x1");
    struct Case { std::uint8_t visibility; int rects, roundRects, extra; };
    const Case kCases[] = {{0, 1, 0, 0}, {1, 1, 1, 1}, {2, 0, 1, 1}, {255, 1, 1, 1}};
    for (std::int32_t id : {555, 556}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::to_string(id) + " visibility " + std::to_string(c.visibility));
            auto var = make(canvas, id);
            var->m_params.values[1].index = c.visibility;
            const auto records = drawn(canvas, *var);
            // b = (cx + 2) / s + (1 unless global) + 1, w = b + 1.
            const int b = (cx + 2) / 10 + c.extra + 1;
            EXPECT_EQ(var->m_bodyWidth, b);
            EXPECT_EQ(var->m_width, b + 1);
            const auto rects = only(records, DrawOp::Rectangle), rounds = only(records, DrawOp::RoundRect);
            ASSERT_EQ(static_cast<int>(rects.size()), c.rects);
            ASSERT_EQ(static_cast<int>(rounds.size()), c.roundRects);
            // The writer's input takes the left column; the reader's box starts at the left edge.
            const int left = id == 555 ? 10 : 0;
            // The rectangle's right and bottom bounds are exclusive, hence the extra 1 on both; 21
            // stands for two rows of 10 pixels.
            const RECT box{left, 0, left + 10 * b + 1, 21};
            if (c.rects) {
                EXPECT_EQ(rects[0].rect, box);
            }
            if (c.roundRects) {
                EXPECT_EQ(rounds[0].rect, box);
            }
            const auto texts = only(records, DrawOp::TextOut);
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0].text, "x1");
            EXPECT_EQ(texts[0].textColor, RGB(0, 128, 128));
            EXPECT_EQ(texts[0].points[0].x, 10 * (2 * left / 10 + b) / 2 + 1);
        }
    }
}

// The text is the number alone while the name is empty, and number, colon and name once it is set.
// The pin depends on the width, and the width comes from the text, so each variant is drawn before
// its pin is asked for.
TEST(StructureShapes, TerminalReferenceTextAndPin) {
    ShapeCanvas canvas;
    auto ref = make(canvas, 559);
    auto texts = only(drawn(canvas, *ref), DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "#1");
    int a = (textWidth(canvas, "#1") + 2) / 10;
    EXPECT_EQ(ref->m_width, a + 3);

    ref->m_params.values[0].integer = 2;
    setText(*ref, 1, "Анод");
    texts = only(drawn(canvas, *ref), DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    // The log holds Windows-1251 bytes, so they are converted back before comparing with the UTF-8
    // literal.
    EXPECT_EQ(text::Cp1251ToUtf8(texts[0].text), "#2:Анод");
    a = (textWidth(canvas, "#2:Анод") + 2) / 10;
    EXPECT_EQ(ref->m_width, a + 3);
    EXPECT_EQ(ref->m_bodyWidth, a + 2);
    TerminalPos p;
    ref->getTerminalPos(false, 1, p);
    EXPECT_EQ(p.column, a + 3);  // the right edge
    EXPECT_EQ(p.row, 1);
    EXPECT_EQ(p.direction, 0xE4);
    // The hit test takes pixels while the pin is given in cells: column a + 3 becomes 10 (a + 3),
    // and row 1 becomes 10. The result is the terminal's number, counted from 1.
    EXPECT_EQ(ref->hitTerminal(10 * (a + 3), 10, false), 1);

    auto flipped = make(canvas, 559, 1, 4, 6);
    flipped->m_params.values[0].integer = 2;
    setText(*flipped, 1, "Анод");
    // Drawn for its effect on the shape; the records are not needed. Flipped at column 4, the pin
    // stays at 4 however wide the text makes the shape.
    drawn(canvas, *flipped);
    flipped->getTerminalPos(false, 1, p);
    EXPECT_EQ(p.column, 4);  // the left edge
    EXPECT_EQ(p.row, 7);
    EXPECT_EQ(p.direction, 0xB4);
    EXPECT_EQ(flipped->hitTerminal(40, 70, false), 1);
}

// The cases lie on both sides of the limit of 138 characters. "#0:" with 134 letters makes 137 and
// fits, "#-2:" makes exactly 138, and the smallest int, with a prefix of 13, makes 147 and loses
// its last 9 letters. The number and its colon survive in every case.
TEST(StructureShapes, TerminalReferenceCutsItsTextToItsBuffer) {
    ShapeCanvas canvas;
    const struct { int number; const char* want; } kCases[] = {
        {0, "#0:"}, {INT_MIN, "#-2147483648:"}, {INT_MAX, "#2147483647:"}, {-2, "#-2:"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.number);
        auto ref = make(canvas, 559);
        ref->m_params.values[0].integer = c.number;
        setText(*ref, 1, std::string(134, 'L'));
        const auto texts = only(drawn(canvas, *ref), DrawOp::TextOut);
        ASSERT_EQ(texts.size(), 1u);
        const std::string want = (std::string(c.want) + std::string(134, 'L')).substr(0, 138);
        EXPECT_EQ(texts[0].text, want);
    }
}

TEST(StructureShapes, CompoundCaptionLines) {
    ShapeCanvas canvas;
    const struct { const char* caption; int lines; int height; } kCases[] = {
        {"a\\nb", 2, 4},                 // the two characters backslash and n
        {"a\\b", 1, 2},                  // a backslash followed by another character stays
        {"ab\\", 1, 2},                  // a trailing backslash stays
        {"1\\n2\\n3\\n4", 4, 8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.caption);
        auto frame = make(canvas, 552);
        setText(*frame, 0, c.caption);
        // The line count and the height are settled by drawing, so both are read after this call.
        // In these cases one input and one output need 2 rows, and 2 rows per caption line decide
        // the rest.
        const auto records = drawn(canvas, *frame);
        auto* shape = static_cast<CLibSha_552*>(frame.get());
        EXPECT_EQ(shape->m_captionLines, c.lines);
        EXPECT_EQ(frame->m_height, c.height);
        EXPECT_EQ(static_cast<int>(only(records, DrawOp::TextOut).size()), c.lines);
    }
    // "a\nb": lines "a" and "b" on rows 0 and 2, on cyan, centred over the body.
    auto frame = make(canvas, 552);
    setText(*frame, 0, "a\\nb");
    const auto records = drawn(canvas, *frame);
    const auto texts = only(records, DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "a");
    EXPECT_EQ(texts[1].text, "b");
    EXPECT_EQ(texts[0].points[0].y, 1);
    // A caption line takes two rows, so the second one starts 20 pixels below the first.
    EXPECT_EQ(texts[1].points[0].y, 21);
    EXPECT_EQ(texts[0].bkColor, RGB(0, 255, 255));
    // The widest line decides the body. If that line is 12 pixels wide, (12 + 4) / 10 + 1 gives a
    // body of 2 cells, and the input and output columns bring the width to 4.
    const int b = (std::max(textWidth(canvas, "a"), textWidth(canvas, "b")) + 4) / 10 + 1;
    EXPECT_EQ(frame->m_bodyWidth, b);
    EXPECT_EQ(frame->m_width, b + 2);
    const auto rects = only(records, DrawOp::Rectangle);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, (RECT{10, 0, 10 * (1 + b) + 1, 41}));
    EXPECT_EQ(rects[0].brush.color, RGB(0, 255, 255));
    // Text x = (s (L + R) + 1) / 2 with L = 1 and R = w - 1.
    EXPECT_EQ(texts[0].points[0].x, (10 * (1 + b + 1) + 1) / 2);
}

// 67 marks in a row would split into 68 lines; the count has to stop at ten so that the line
// arrays are not overrun. Lines left empty between two marks still count, and are still sent to
// TextOut, which is why ten texts are expected.
TEST(StructureShapes, LongCaptionsAndLabelsStayWithinTenLines) {
    ShapeCanvas canvas;
    std::string marks;
    while (marks.size() + 2 <= 134) marks += "\\n";  // 67 marks, 134 characters
    const struct { std::string text; int lines; } kCases[] = {
        {marks, 10},
        {std::string(133, 'x') + "\\", 1},
        {"0\\n1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\\n11", 10},
    };
    for (const auto& c : kCases) {
        // Just the count may be used from this result: the converted string is a temporary that
        // ends with the statement.
        const TextLines lines = splitLines(text::Utf8ToCp1251(c.text).c_str());
        EXPECT_EQ(lines.count, c.lines);
        for (std::int32_t id : {552, 550}) {
            SCOPED_TRACE(std::to_string(id) + " " + c.text.substr(0, 20));
            auto shape = make(canvas, id);
            setText(*shape, 0, c.text);
            const auto texts = only(drawn(canvas, *shape), DrawOp::TextOut);
            EXPECT_EQ(static_cast<int>(texts.size()), c.lines);
            EXPECT_EQ(shape->m_height, 2 * c.lines);
        }
    }
    // The tenth line holds the rest of the text, its marks included.
    const TextLines many = splitLines("0\\n1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10");
    // Stops the test before index 9 is read if there are fewer lines.
    ASSERT_EQ(many.count, 10);
    EXPECT_EQ(std::string(many.start[9], static_cast<std::size_t>(many.length[9])), "9\\n10");
}

// A request of 0 removes one terminal, 255 adds one, and other values set the count, limited to
// 0..254. The resulting count is written back through the pointer. Each step starts from the state
// the previous one left, so their order matters.
TEST(StructureShapes, CompoundTerminalChangesWriteTheirCountBack) {
    ShapeCanvas canvas;
    auto frame = make(canvas, 552);
    // The first draw fixes the body width for the caption; b is read after it, so the steps below
    // see just the columns that come and go with the terminals.
    drawn(canvas, *frame);
    const int b = frame->m_bodyWidth;
    struct Step { bool inputSide; short request; int wantRequest; int inputs, outputs, width, height; };
    const Step kSteps[] = {
        {true, 0, 0, 0, 1, b + 1, 2},      // the last input removed: one column narrower
        {true, 0, 0, 0, 1, b + 1, 2},      // nothing below 0
        {true, 255, 1, 1, 1, b + 2, 2},    // added
        {true, 3, 3, 3, 1, b + 2, 6},      // set, written back
        {false, 0, 0, 3, 0, b + 1, 6},
        {false, 0x105, 254, 3, 254, b + 2, 508},   // a count past 254 is kept at 254
        {false, -2, 0, 3, 0, b + 1, 6},    // a negative count is none
    };
    for (const Step& s : kSteps) {
        // The call overwrites its argument, so it gets a copy and the table stays as it is. 0x105
        // is 261, which must end at 254; looking at its low byte alone would give 5.
        short request = s.request;
        frame->changeTerminals(s.inputSide, &request);
        EXPECT_EQ(request, s.wantRequest);
        EXPECT_EQ(frame->m_inputs, s.inputs);
        EXPECT_EQ(frame->m_outputs, s.outputs);
        EXPECT_EQ(frame->m_width, s.width);
        EXPECT_EQ(frame->m_height, s.height);
    }
}

// Before its first draw a frame knows no caption lines: its height comes from its counts alone;
// afterwards the lines of the latest draw count too.
TEST(StructureShapes, CompoundHeightBeforeAndAfterItsFirstDraw) {
    ShapeCanvas canvas;
    auto frame = make(canvas, 552);
    setText(*frame, 0, "1\\n2\\n3\\n4");
    EXPECT_EQ(static_cast<CLibSha_552*>(frame.get())->m_captionLines, 0);
    EXPECT_EQ(frame->m_width, 11);  // the row's body 9 and a column each side
    EXPECT_EQ(frame->m_height, 2);
    short three = 3;
    // Three inputs at two rows each give 6, although the caption already holds four lines, because
    // none has been counted yet.
    frame->changeTerminals(true, &three);
    EXPECT_EQ(frame->m_height, 6);
    drawn(canvas, *frame);
    short one = 1;
    // One input needs just 2 rows, but the four lines stored by the draw keep the height at 8. The
    // terminal change uses that stored count and does not paint.
    frame->changeTerminals(true, &one);
    EXPECT_EQ(frame->m_height, 8);  // four lines
}

// 553 has outputs and 554 inputs, and both follow the same rules for requests. The width goes from
// 5 to 6 between 98 and 99 terminals and back again on the way down, so it must be computed from
// the count at each change.
TEST(StructureShapes, TerminalBlocksSetTheirCountAndWidenPast98) {
    ShapeCanvas canvas;
    for (std::int32_t id : {553, 554}) {
        SCOPED_TRACE(id);
        auto block = make(canvas, id);
        const bool inputs = id == 554;
        short other = 7;
        // A request for the side the block does not have must change neither the counts nor the
        // request variable.
        block->changeTerminals(!inputs, &other);  // the other side is left alone
        EXPECT_EQ(other, 7);
        EXPECT_EQ(block->m_inputs + block->m_outputs, 1);
        // The steps are cumulative. 99 then 0 then 255 crosses the width limit down and up; 255 at
        // 254 must not pass the maximum; the three zeros after 3 go down to an empty block with
        // height 0.
        const struct { short request; int count, width; } kSteps[] = {
            {99, 99, 6}, {0, 98, 5}, {255, 99, 6}, {254, 254, 6}, {255, 254, 6}, {3, 3, 5}, {0, 2, 5}, {0, 1, 5}, {0, 0, 5}};
        for (const auto& s : kSteps) {
            short request = s.request;
            block->changeTerminals(inputs, &request);
            EXPECT_EQ(request, s.count);
            EXPECT_EQ(inputs ? block->m_inputs : block->m_outputs, s.count);
            EXPECT_EQ(block->m_width, s.width);
            EXPECT_EQ(block->m_height, 2 * s.count);
        }
        EXPECT_TRUE(drawn(canvas, *block).empty());  // no terminals, nothing drawn
        short set = 254;
        block->changeTerminals(inputs, &set);
        const auto texts = only(drawn(canvas, *block), DrawOp::TextOut);
        // The header is drawn first, so text k is the label of terminal k, and the last one, at
        // index 254, must be "#254".
        ASSERT_EQ(texts.size(), 255u);  // the header word and one number per terminal
        EXPECT_EQ(texts[0].text, inputs ? "Drn" : "Src");
        EXPECT_EQ(texts[254].text, "#254");
    }
    // A placement word of 99 outputs gives a 6-wide sTerminal.
    auto wide = make(canvas, 553, 99 << 16);
    EXPECT_EQ(wide->m_outputs, 99);
    EXPECT_EQ(wide->m_width, 6);
    EXPECT_EQ(wide->m_height, 198);
}

// One input gives a body of 4 and a flat caption, centred at (10 (1 + 5) + 1) / 2 = 30. With three
// inputs the body is 2, the caption is turned by 90 degrees and its x sits one pixel inside the
// body, while y becomes the middle of the 6 rows.
TEST(StructureShapes, LinearizationOutputWithOneAndThreeInputs) {
    ShapeCanvas canvas;
    auto one = make(canvas, 899);
    EXPECT_EQ(one->m_width, 5);
    EXPECT_EQ(one->m_bodyWidth, 4);
    auto texts = only(drawn(canvas, *one), DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].font.escapement, 0);
    EXPECT_EQ(texts[0].points[0].x, (10 * (1 + 5) + 1) / 2);  // E = 1, R = c + w
    short add = 255;
    // Both calls pass the same variable, and both must act as an add to reach three inputs from
    // one.
    one->changeTerminals(true, &add);
    one->changeTerminals(true, &add);
    EXPECT_EQ(one->m_inputs, 3);
    EXPECT_EQ(one->m_width, 3);
    EXPECT_EQ(one->m_bodyWidth, 2);
    EXPECT_EQ(one->m_height, 6);
    texts = only(drawn(canvas, *one), DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].font.escapement, 900);
    EXPECT_EQ(texts[0].points[0].x, 11);
    EXPECT_EQ(texts[0].points[0].y, (10 * 6 + 1) / 2);
    short remove = 0;
    one->changeTerminals(true, &remove);
    EXPECT_EQ(one->m_inputs, 2);
    one->changeTerminals(false, &add);  // the output side is ignored
    EXPECT_EQ(one->m_inputs, 2);
    EXPECT_EQ(one->m_outputs, 0);
}

// The marker's first point and the input pin must share one edge, or a wire would end away from
// the marker. At column 2 and row 3 the marker is at x = 20 unflipped, and y = 40 is one row below
// the top in both cases. The width is read after the draw, which measures the text.
TEST(StructureShapes, NodeWriterMarkerAtItsLeftEndOrRightWhenFlipped) {
    ShapeCanvas canvas;
    for (int f : {0, 1}) {
        auto writer = make(canvas, 557, f, 2, 3);
        const auto polygons = only(drawn(canvas, *writer), DrawOp::Polygon);
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(polygons[0].brush.color, RGB(0, 0, 255));
        EXPECT_EQ(polygons[0].points[0].x, f ? 10 * (2 + writer->m_width) : 20);
        EXPECT_EQ(polygons[0].points[0].y, 40);
        TerminalPos p;
        writer->getTerminalPos(true, 1, p);
        EXPECT_EQ(p.column, f ? 2 + writer->m_width : 2);
    }
    auto reader = make(canvas, 558);
    EXPECT_TRUE(only(drawn(canvas, *reader), DrawOp::Polygon).empty());
    // The reader stands at column 0, so its right edge, where its pin belongs, equals its width.
    EXPECT_EQ(reader->m_pPins[0].column, reader->m_width);
}

// The lists end at index 10 for 709 and at 1 for 803. An index past the end gives an empty text
// and must not read beyond the list. The empty text is still sent to TextOut, so one record is
// expected, and its width is (0 + 4) / 10 + 2 = 2.
TEST(StructureShapes, ChoicePortsShowTheirItemAndNothingPastTheList) {
    ShapeCanvas canvas;
    const struct { std::int32_t id; std::uint8_t index; const char* want; } kCases[] = {
        {709, 0, "firstPass"}, {709, 10, "Pi"}, {709, 11, ""}, {709, 255, ""},
        {803, 1, "wTimeEnd"}, {803, 2, ""}, {803, 255, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " index " + std::to_string(c.index));
        auto port = make(canvas, c.id);
        port->m_params.values[0].index = c.index;
        const auto records = drawn(canvas, *port);
        const auto texts = only(records, DrawOp::TextOut);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.want);
        const int a = (textWidth(canvas, c.want) + 4) / 10;
        EXPECT_EQ(port->m_width, a + 2);
    }
    // A reference's visibility byte of 255 draws both boxes, like "hierarchical".
    auto reader = make(canvas, 558);
    reader->m_params.values[1].index = 255;
    const auto records = drawn(canvas, *reader);
    EXPECT_EQ(only(records, DrawOp::Rectangle).size(), 1u);
    EXPECT_EQ(only(records, DrawOp::RoundRect).size(), 1u);
}

// The id, position and placement word passed in are all dropped: a shape made at column 7, row 9
// sits at the origin, with no area to hit even at (0, 0). Its placement is reported under id 551
// with zeros, so asking for it does not give back what it was created with.
TEST(StructureShapes, PlaceholderSitsAtTheOriginWithNoSizeAndExportsAsAWirePositioner) {
    ShapeCanvas canvas;
    for (std::int32_t id : {1006, 2006}) {
        SCOPED_TRACE(id);
        auto none = make(canvas, id, 0x010105, 7, 9);
        EXPECT_EQ(none->m_column, 0);
        EXPECT_EQ(none->m_row, 0);
        EXPECT_EQ(none->m_width, 0);
        EXPECT_EQ(none->m_height, 0);
        EXPECT_TRUE(drawn(canvas, *none).empty());
        EXPECT_FALSE(none->hitBody(0, 0));
        EXPECT_FALSE(none->hitBody(5, 5));
        int rid, column, row, a, b;
        none->getPlacement(rid, column, row, a, b);
        EXPECT_EQ(rid, 551);
        EXPECT_EQ(column, 0);
        EXPECT_EQ(row, 0);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        // Without this flag the placeholder is told apart from the signal blocks, all of which
        // must carry it.
        EXPECT_EQ(none->m_params.flags & shaflag::KernelBlock, 0);
    }
}

}  // namespace
