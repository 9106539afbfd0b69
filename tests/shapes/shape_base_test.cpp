// The shape base class: placement words, type flags, block specs, terminal geometry, hit tests,
// moves and the terminal drawing, on a small leaf that draws only its terminals.
#include <gtest/gtest.h>

#include <vector>

#include "shape_canvas.h"
#include "shapes/ShaTemplate.h"
#include "shapes/Stock.h"

namespace {

// Overrides draw with nothing but the terminal drawing and hands changeTerminals on to
// changeTerminalsFixed, so what a test sees comes from the base class. The leaf computes no size
// of its own: m_width and m_height stay at what the placement words gave, 0 when they gave none,
// until a test calls setBox.
class TestLeaf : public CShaTemplate {
public:
    TestLeaf(CModelSpace* doc, std::int32_t id, int column, int row, int a = kPlacementNotGiven,
             int b = kSizeNotGiven)
        : CShaTemplate(doc, column, row, findBlockDesc(id), a, b) {}
    void draw() override {
        drawInputs();
        drawOutputs();
    }
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
    void setBox(int w, int h) {
        m_width = w;
        m_height = h;
    }
    // Replaces the pin array the shape holds. The new one has to come from new[] because the next
    // call frees it with delete[], and m_pinCount is set with it so that the two agree. The count
    // is a signed 16-bit number, which limits a list to 32767 pins.
    void setPins(std::vector<ShaPinDef> pins) {
        delete[] m_pPins;
        m_pPins = new ShaPinDef[pins.size()];
        for (std::size_t k = 0; k < pins.size(); ++k) m_pPins[k] = pins[k];
        m_pinCount = static_cast<std::int16_t>(pins.size());
    }
    void marker(int x, int y, std::uint8_t brush) { drawInputMarker(x, y, brush); }
};

// Word a holds four bytes: turn and flip lowest, then inputs, outputs and P. In 0x9, binary 1001,
// the low bit is the flip and the bits above it give q = 4. In a count byte 0 keeps the row's
// count, 255 asks for 0, and a result outside the row's limits is dropped. So 805, with 3 inputs
// of 1..8, takes 5 from 0x0500 but stays at 3 for 0x0900 and for 0xFF00.
TEST(ShapePlacement, WordsDecodeIntoCountsTurnAndFlip) {
    struct Case {
        std::int32_t id;
        int a, b;
        int inputs, outputs, flip, q, options, width, height;
    };
    // Word b holds the width in its lowest byte and the height in the next, so 0x0305 is 5 wide
    // and 3 high. A zero byte leaves that side at 0 and its option bit clear: 0x0300 sets Height
    // alone.
    const Case kCases[] = {
        {101, kPlacementNotGiven, kSizeNotGiven, 2, 1, 0, 0, 0, 0, 0},  // defaults kept
        {101, 0x300, kSizeNotGiven, 3, 1, 0, 0, 0, 0, 0},
        {101, 0x201, kSizeNotGiven, 2, 1, 1, 0, 0, 0, 0},   // two inputs, flipped
        {951, 0x9, kSizeNotGiven, 1, 1, 1, 4, 0, 0, 0},     // q 4, flipped
        {951, 0x7, kSizeNotGiven, 1, 1, 1, 3, 0, 0, 0},     // an odd code is kept as given
        {951, 0, kSizeNotGiven, 1, 1, 0, 0, 0, 0, 0},       // given, but every byte 0: unturned
        {805, 0xFF00, kSizeNotGiven, 3, 0, 0, 0, 0, 0, 0},  // 255 means 0, below 1..8: kept 3
        {805, 0x0500, kSizeNotGiven, 5, 0, 0, 0, 0, 0, 0},
        {805, 0x0900, kSizeNotGiven, 3, 0, 0, 0, 0, 0, 0},  // above the maximum
        {805, 0x01FF00, kSizeNotGiven, 3, 0, 0, 0, 0, 0, 0},
        {1001, 0xFF0000, kSizeNotGiven, 1, 0, 0, 0, 0, 0, 0},  // 255 outputs: 0, within 0..2
        {1001, 0x030000, kSizeNotGiven, 1, 2, 0, 0, 0, 0, 0},  // 3 outputs: above 2, ignored
        {951, 0x02000000, kSizeNotGiven, 1, 1, 0, 0, 0, 0, 0}, // P equal to the row's count
        {951, 0x03000000, kSizeNotGiven, 1, 1, 0, 0, shaopt::ParamCount, 0, 0},
        {102, static_cast<int>(0xFF000000u), kSizeNotGiven, 2, 1, 0, 0, 0, 0, 0},  // P 255 = 0 rows
        {951, kPlacementNotGiven, 0x0305, 1, 1, 0, 0, shaopt::Width | shaopt::Height, 5, 3},
        {951, kPlacementNotGiven, 0x0300, 1, 1, 0, 0, shaopt::Height, 0, 3},
        {951, kPlacementNotGiven, 0x7F0000, 1, 1, 0, 0, 0, 0, 0},  // other bits ignored
    };
    ShapeCanvas canvas;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " a=" + std::to_string(c.a) + " b=" + std::to_string(c.b));
        TestLeaf shape(&canvas.doc, c.id, 3, 4, c.a, c.b);
        EXPECT_EQ(shape.m_inputs, c.inputs);
        EXPECT_EQ(shape.m_outputs, c.outputs);
        EXPECT_EQ(shape.m_flip, c.flip != 0);
        EXPECT_EQ(shape.m_orientation, c.q);
        EXPECT_EQ(shape.m_options, c.options);
        EXPECT_EQ(shape.m_width, c.width);
        EXPECT_EQ(shape.m_height, c.height);
        EXPECT_EQ(shape.m_blockNumber, 0);
        // P does not resize the values. 951 given P = 3 still holds the 2 of its row, and the
        // difference shows only as ParamCount in m_options.
        EXPECT_EQ(shape.m_params.count, findBlockDesc(c.id)->paramCount);
    }
}

// A 0 byte reads back as the row's default, so a count is written only where it differs from the
// row: 101 built from 0x201 has its usual two inputs, and only the flip comes out, as 0x1. For the
// same reason a count lowered to 0 cannot be written as 0 and goes out as 255, as 1001 shows with
// 0xFF0000.
TEST(ShapePlacement, WordsEncodeWhatDiffersFromTheRow) {
    ShapeCanvas canvas;
    struct Case { std::int32_t id; int a, b; int wantA, wantB; };
    // P is written from the number of values the shape holds, not from the number it was given.
    // 951 was told 3 but holds 2, so 0x03000000 comes back as 0x02000000; 102 was told 5 but holds
    // none, so its byte becomes 255.
    const Case kCases[] = {
        {951, kPlacementNotGiven, kSizeNotGiven, 0, 0},  // unchanged: P = O = I = 0
        {101, 0x300, kSizeNotGiven, 0x300, 0},
        {101, 0x201, kSizeNotGiven, 0x1, 0},              // two inputs are the default
        {951, 0x9, kSizeNotGiven, 0x9, 0},
        {951, 0x7, kSizeNotGiven, 0x7, 0},
        {951, 0x02000000, kSizeNotGiven, 0, 0},           // P equal to the row's count: 0
        {951, 0x03000000, kSizeNotGiven, 0x02000000, 0},  // noted, written as the value count
        {102, 0x05000000, kSizeNotGiven, static_cast<int>(0xFF000000u), 0},  // no rows: 255
        {1001, 0xFF0000, kSizeNotGiven, 0xFF0000, 0},
        {951, kPlacementNotGiven, 0x0305, 0, 0x0305},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " a=" + std::to_string(c.a));
        TestLeaf shape(&canvas.doc, c.id, 7, 8, c.a, c.b);
        int id, column, row, a, b;
        shape.getPlacement(id, column, row, a, b);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(column, 7);
        EXPECT_EQ(row, 8);
        EXPECT_EQ(a, c.wantA);
        EXPECT_EQ(b, c.wantB);
    }
}

// The flags are compared whole, so a bit too many fails as well as one missing. Neighbouring ids
// can differ completely, as 2000 and 2001 or 3001 and 3002 do, so a change to the rule for a range
// of ids has to be checked at its edges.
TEST(ShapeFlags, FollowTheLibraryId) {
    using namespace shaflag;
    const std::pair<std::int32_t, std::uint8_t> kCases[] = {
        {552, Container},
        {2001, Container | Electrical},
        {2000, KernelBlock},
        {1000, KernelBlock},
        {1008, Electrical},
        {1014, KernelBlock},
        {2014, Container},
        {1001, Electrical | KernelBlock},
        {3000, Container | Electrical},
        {3002, Container | Electrical},
        {3001, 0},
        {9991033, Container | Electrical},
        {714, KernelBlock},
        {805, KernelBlock | Instrument},
        {806, KernelBlock | Instrument},
        {750, KernelBlock | Instrument},
        {101, RawNumbers | KernelBlock},
        {555, 0},
        {559, 0},
        {951, KernelBlock},
    };
    ShapeCanvas canvas;
    for (const auto& [id, flags] : kCases) {
        TestLeaf shape(&canvas.doc, id, 0, 0);
        EXPECT_EQ(shape.m_params.flags, flags) << id;
    }
}

// Custom pins can count as inputs of the block: 951 has one input of its own, and with two pins it
// reports 3. 1000 and 1007 report 0 inputs even with a pin set. 714 reports id 700 and a single
// parameter, although the shape itself holds four values.
TEST(ShapeBlockSpec, InstrumentsTakeTheServerIdAndNamedConstantsBecomeConstants) {
    struct Case { std::int32_t id; int pins; int wantId; short inputs, outputs, params; };
    const Case kCases[] = {
        {805, 0, 805, 3, 0, 4}, {806, 0, 806, 2, 0, 6}, {750, 0, 750, 0, 1, 7},
        {714, 0, 700, 0, 1, 1}, {101, 0, 101, 2, 1, 2}, {951, 2, 951, 3, 1, 2},
        {1000, 1, 1000, 0, 1, 0}, {1007, 1, 1007, 0, 1, 0},
    };
    ShapeCanvas canvas;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        TestLeaf shape(&canvas.doc, c.id, 0, 0);
        if (c.pins) shape.setPins(std::vector<ShaPinDef>(c.pins, ShaPinDef{0, 0, 0x14}));
        int id;
        short inputs, outputs, params;
        shape.getBlockSpec(id, inputs, outputs, params);
        EXPECT_EQ(id, c.wantId);
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(params, c.params);
    }
}

// A 6 x 4 box at cell (10, 20) with two inputs and one output, in all eight orientations.
TEST(ShapeGeometry, TerminalsOfASixByFourBoxInEveryOrientation) {
    // In this table the direction tells the edge of the turned box on which the terminal stands: 0
    // right, 1 left, 2 bottom, 3 top.
    struct Pos { int column, row, dir; };
    struct Case { int q, f; Pos in1, in2, out1; };
    // Standard terminals stand at odd cells along their edge, here 1 and 3. With a box W by H, q =
    // 2 takes a point (x, y) to (y, W - x), q = 4 to (W - x, H - y) and q = 6 to (H - y, x); the
    // flip then mirrors the result left to right. Input 1 at (0, 1) goes to (1, 6) for q = 2,
    // which is cell (11, 26), and the flip moves it to (3, 6), cell (13, 26). Mirroring before
    // turning would give other cells.
    const Case kCases[] = {
        {0, 0, {10, 21, 1}, {10, 23, 1}, {16, 21, 0}},
        {0, 1, {16, 21, 0}, {16, 23, 0}, {10, 21, 1}},
        {2, 0, {11, 26, 2}, {13, 26, 2}, {11, 20, 3}},
        {2, 1, {13, 26, 2}, {11, 26, 2}, {13, 20, 3}},
        {4, 0, {16, 23, 0}, {16, 21, 0}, {10, 23, 1}},
        {4, 1, {10, 23, 1}, {10, 21, 1}, {16, 23, 0}},
        {6, 0, {13, 20, 3}, {11, 20, 3}, {13, 26, 2}},
        {6, 1, {11, 20, 3}, {13, 20, 3}, {11, 26, 2}},
    };
    ShapeCanvas canvas;
    for (const Case& c : kCases) {
        for (int odd : {0, 1}) {  // an odd code behaves as the even one below it
            SCOPED_TRACE("q=" + std::to_string(c.q + odd) + " f=" + std::to_string(c.f));
            TestLeaf shape(&canvas.doc, 102, 10, 20, ((c.q + odd) << 1) | c.f);
            shape.setBox(6, 4);
            const auto check = [&](bool input, int n, const Pos& want) {
                TerminalPos p;
                shape.getTerminalPos(input, static_cast<std::uint16_t>(n), p);
                EXPECT_EQ(p.column, want.column) << (input ? "input " : "output ") << n;
                EXPECT_EQ(p.row, want.row) << (input ? "input " : "output ") << n;
                EXPECT_EQ(p.direction, want.dir) << (input ? "input " : "output ") << n;
            };
            check(true, 1, c.in1);
            check(true, 2, c.in2);
            check(false, 1, c.out1);
            RECT rc;
            shape.getRect(rc);
            // A quarter turn swaps the sides, so the 6 x 4 box covers 40 by 60 pixels. The
            // rectangle reaches one pixel beyond the cells, which takes in the far border line.
            const bool across = c.q == 2 || c.q == 6;
            EXPECT_EQ(rc, (RECT{100, 200, 100 + (across ? 40 : 60) + 1, 200 + (across ? 60 : 40) + 1}));
        }
    }
}

// The hit test works in pixels that include the document's origin, here (5, 7). It stops at the
// last pixel of the last cell: x = 139 hits and 140 does not, although getRect for such a box
// reaches a pixel further.
TEST(ShapeGeometry, BodyHitTestCoversTheTurnedBox) {
    ShapeCanvas canvas(5, 7);
    TestLeaf shape(&canvas.doc, 102, 10, 20, 2 << 1);
    shape.setBox(6, 4);  // on the screen 4 wide, 6 high: columns 10..13, rows 20..25
    EXPECT_TRUE(shape.hitBody(5 + 100, 7 + 200));
    EXPECT_TRUE(shape.hitBody(5 + 139, 7 + 259));
    EXPECT_FALSE(shape.hitBody(5 + 140, 7 + 259));
    EXPECT_FALSE(shape.hitBody(5 + 139, 7 + 260));
    EXPECT_FALSE(shape.hitBody(5 + 99, 7 + 200));
}

// The pixel distance is divided by the 10 of a cell and rounded: 14 gives 1, 15 gives 2, and -15
// gives -2, not -1. The row gets the negated distance in the same call, so each case tests both
// signs.
TEST(ShapeGeometry, MovesByWholeCellsWithHalvesAwayFromZero) {
    const std::pair<int, int> kCases[] = {{15, 2}, {14, 1}, {5, 1}, {4, 0}, {0, 0}, {-4, 0}, {-5, -1}, {-15, -2}, {-14, -1}};
    ShapeCanvas canvas;
    for (const auto& [pixels, cells] : kCases) {
        TestLeaf shape(&canvas.doc, 951, 10, 20);
        shape.moveBy(pixels, -pixels);
        EXPECT_EQ(shape.m_column, 10 + cells) << pixels;
        EXPECT_EQ(shape.m_row, 20 - cells) << pixels;
    }
}

// Custom pins are numbered before the standard inputs, so the pin is terminal 1 and the row's own
// input becomes 2. Pin coordinates are cells from the box's corner: (2, 0) in a box at (10, 20) is
// cell (12, 20).
TEST(ShapeGeometry, ACustomPinIsHitWithinSixPixelsOnEachAxis) {
    ShapeCanvas canvas;
    TestLeaf shape(&canvas.doc, 951, 10, 20);
    shape.setBox(6, 4);
    shape.setPins({{2, 0, 0x84}});  // on the top edge: pixel (120, 200)
    // The pin's reach is a square with its limits included: both axes may be 6 off at once, but 7
    // on either one misses. The standard input at pixel (100, 210) has a reach of its own, since
    // (101, 219) still hits it nine pixels down.
    const struct { int x, y; std::uint16_t want; } kCases[] = {
        {120, 200, 1}, {126, 206, 1}, {114, 194, 1}, {127, 206, 0}, {126, 207, 0}, {113, 200, 0},
        // the standard input comes after the custom one
        {101, 211, 2}, {101, 219, 2}, {101, 220, 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(shape.hitTerminal(c.x, c.y, true), c.want) << c.x << "," << c.y;
    // 0 means that no terminal was hit. The pin belongs to the input side, so a search among the
    // outputs passes over it.
    EXPECT_EQ(shape.hitTerminal(120, 200, false), 0);
    TerminalPos p;
    shape.getTerminalPos(true, 1, p);
    EXPECT_EQ(p.column, 12);
    EXPECT_EQ(p.row, 20);
    // A pin reports its own direction byte, not the 0..3 of a standard terminal, so a caller has
    // to tell the two forms apart.
    EXPECT_EQ(p.direction, 0x84);
    shape.getTerminalPos(true, 2, p);  // the standard input 1
    EXPECT_EQ(p.column, 10);
    EXPECT_EQ(p.row, 21);
}

// The high half of the byte holds one bit for the side, which moves up one place with each quarter
// turn: 0x14, 0x24, 0x44, 0x84 for q = 0, 2, 4, 6. The flip exchanges 0x10 and 0x40 and leaves
// 0x20 and 0x80 alone, since a left-right mirror does not change up and down.
TEST(ShapeGeometry, CustomPinDirectionsTurnAndMirrorWithTheShape) {
    ShapeCanvas canvas;
    // A pin on the left edge (0, 1) whose wire leaves toward -x, electrical bit kept.
    const struct { int q, f; int column, row; std::uint8_t dir; } kCases[] = {
        {0, 0, 10, 21, 0x14}, {2, 0, 11, 26, 0x24}, {4, 0, 16, 23, 0x44}, {6, 0, 13, 20, 0x84},
        {0, 1, 16, 21, 0x44}, {2, 1, 13, 26, 0x24}, {4, 1, 10, 23, 0x14}, {6, 1, 11, 20, 0x84},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("q=" + std::to_string(c.q) + " f=" + std::to_string(c.f));
        TestLeaf shape(&canvas.doc, 951, 10, 20, (c.q << 1) | c.f);
        shape.setBox(6, 4);
        shape.setPins({{0, 1, 0x14}});
        TerminalPos p;
        shape.getTerminalPos(true, 1, p);
        EXPECT_EQ(p.column, c.column);
        EXPECT_EQ(p.row, c.row);
        EXPECT_EQ(p.direction, c.dir);
        // It stands where a standard input 1 of the same box would.
        TerminalPos standard;
        TestLeaf plain(&canvas.doc, 951, 10, 20, (c.q << 1) | c.f);
        plain.setBox(6, 4);
        plain.getTerminalPos(true, 1, standard);
        EXPECT_EQ(p.column, standard.column);
        EXPECT_EQ(p.row, standard.row);
    }
}

// Bit 0x1 says that an input can be removed, 0x2 that one can be added, and 0x4 and 0x8 say the
// same for outputs. 101 starts at its minimum of two inputs, so only 0x2 is set; with three, both
// input bits are. 805 with 8 inputs is at its maximum and keeps only 0x1.
TEST(ShapeGeometry, TerminalMenuStateFollowsTheLimits) {
    ShapeCanvas canvas;
    const struct { std::int32_t id; int a; std::uint8_t want; } kCases[] = {
        {101, kPlacementNotGiven, 0x2},  // two inputs of 2..254; one output of 1..1
        {101, 0x300, 0x3},
        {951, kPlacementNotGiven, 0x0},
        {807, kPlacementNotGiven, 0xF},
        {805, 0x800, 0x1},
        {1001, kPlacementNotGiven, 0x5},  // inputs 1 of 0..1, outputs 2 of 0..2
    };
    for (const auto& c : kCases) {
        TestLeaf shape(&canvas.doc, c.id, 0, 0, c.a);
        EXPECT_EQ(shape.getTerminalMenuState(), c.want) << c.id;
    }
}

// The outline starts at the terminal's own point, runs two pixels in to the notch, goes round the
// arrow head and ends at the notch again. The tip lies a full cell from the start, at (110, 210)
// for (100, 210). Turn and flip combine, so q = 4 flipped gives the same points as q = 0
// unflipped.
TEST(ShapeDrawing, InputMarkerHasSixCornersPointingIntoTheBox) {
    ShapeCanvas canvas;
    const struct { int q, f; std::vector<POINT> points; } kCases[] = {
        {0, 0, {{100, 210}, {102, 210}, {101, 206}, {110, 210}, {101, 214}, {102, 210}}},
        {4, 1, {{100, 210}, {102, 210}, {101, 206}, {110, 210}, {101, 214}, {102, 210}}},
        {0, 1, {{100, 210}, {98, 210}, {99, 214}, {90, 210}, {99, 206}, {98, 210}}},
        {2, 0, {{100, 210}, {100, 208}, {96, 209}, {100, 200}, {104, 209}, {100, 208}}},
        {6, 1, {{100, 210}, {100, 212}, {104, 211}, {100, 220}, {96, 211}, {100, 212}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("q=" + std::to_string(c.q) + " f=" + std::to_string(c.f));
        canvas.clear();
        TestLeaf shape(&canvas.doc, 951, 10, 20, (c.q << 1) | c.f);
        shape.marker(100, 210, 9);
        const auto records = canvas.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].op, DrawOp::Polygon);
        EXPECT_EQ(records[0].points, c.points);
        EXPECT_EQ(records[0].brush.color, RGB(192, 192, 192));
        // The marker has to put back the brush it replaced. The DC keeps its selection from one
        // draw to the next, so a brush left behind would fill whatever is drawn afterwards.
        EXPECT_EQ(GetCurrentObject(canvas.dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    }
}

TEST(ShapeDrawing, TerminalsAreArrowsAndOneCellStubs) {
    ShapeCanvas canvas;
    TestLeaf shape(&canvas.doc, 102, 10, 20);
    shape.setBox(6, 4);
    SelectObject(canvas.dc, g_hStockPen(0));
    shape.draw();
    auto records = canvas.records();
    ASSERT_EQ(records.size(), 4u);  // two arrows, a move and a line
    EXPECT_EQ(records[0].points[0], (POINT{100, 210}));
    EXPECT_EQ(records[1].points[0], (POINT{100, 230}));
    EXPECT_EQ(records[3].op, DrawOp::LineTo);
    // The output stands at x = 160 and its stub begins one cell before it. LineTo leaves out its
    // end point, so the line runs to 161 for the pixel at 160 to be drawn.
    EXPECT_EQ(records[3].points, (std::vector<POINT>{{150, 210}, {161, 210}}));

    // Turned to q = 2 the output stands on the top edge: a vertical stub down into the box.
    canvas.clear();
    TestLeaf turned(&canvas.doc, 102, 10, 20, 2 << 1);
    turned.setBox(6, 4);
    turned.draw();
    records = canvas.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].points[0], (POINT{110, 260}));
    EXPECT_EQ(records[3].points, (std::vector<POINT>{{110, 200}, {110, 211}}));
}

// The colours go by input number, red, blue and green, and apply only at q = 0. With q = 6 the
// same three inputs fall back to the grey of ordinary markers.
TEST(ShapeDrawing, TheOscilloscopeColoursItsInputsOnlyUnturned) {
    ShapeCanvas canvas;
    TestLeaf scope(&canvas.doc, 805, 0, 0);
    scope.setBox(4, 6);
    scope.draw();
    auto records = canvas.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].brush.color, RGB(255, 0, 0));
    EXPECT_EQ(records[1].brush.color, RGB(0, 0, 255));
    EXPECT_EQ(records[2].brush.color, RGB(0, 128, 0));
    canvas.clear();
    TestLeaf turned(&canvas.doc, 805, 0, 0, 6 << 1);
    turned.setBox(4, 6);
    turned.draw();
    records = canvas.records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) EXPECT_EQ(r.brush.color, RGB(192, 192, 192));
}

// Text values need a buffer for each shape, because editing writes into it in place. With a shared
// one, changing a shape's text would change the other shape and the library row's default, from
// which later shapes are built.
TEST(ShapeValues, DefaultsAreCopiedIntoSlotsAndTextBuffers) {
    ShapeCanvas canvas;
    TestLeaf a(&canvas.doc, 714, 0, 0);
    TestLeaf b(&canvas.doc, 714, 0, 0);
    ASSERT_EQ(a.m_params.count, 4);
    EXPECT_EQ(a.m_params.values[0].number, 1.0);
    EXPECT_STREQ(a.m_params.values[1].text, "Prm1");
    EXPECT_NE(a.m_params.values[1].text, b.m_params.values[1].text);  // a buffer of each shape's own
    a.m_params.values[1].text[0] = 'X';                                  // editing one changes no other
    EXPECT_STREQ(b.m_params.values[1].text, "Prm1");
    EXPECT_STREQ(findBlockDesc(714)->params[1].defaultValue->text, "Prm1");
    EXPECT_EQ(a.m_params.caption, findBlockDesc(714)->caption);
    TestLeaf label(&canvas.doc, 559, 0, 0);
    EXPECT_EQ(label.m_params.values[1].text[0], '\0');
    TestLeaf none(&canvas.doc, 102, 0, 0);
    // A kind without parameters gets a null pointer and not an empty array, so code has to look at
    // the count before it reads values[0].
    EXPECT_EQ(none.m_params.values, nullptr);
}

// Repeated calls return the same handle. It is shared by everything that draws with it, so a
// caller must not delete it.
TEST(ShapeStock, ResourcesAreMadeOnceWithTheirColours) {
    EXPECT_EQ(g_stockColors(3), RGB(0, 128, 0));
    EXPECT_EQ(g_hStockPen(1), g_hStockPen(1));
    LOGPEN pen{};
    ASSERT_GT(GetObjectA(g_hStockPen(6), sizeof pen, &pen), 0);
    // LOGPEN keeps the width in the x of a POINT, and its y is unused.
    EXPECT_EQ(pen.lopnWidth.x, 2);
    EXPECT_EQ(pen.lopnColor, RGB(0, 0, 255));
    ASSERT_GT(GetObjectA(g_hStockPen(9), sizeof pen, &pen), 0);
    EXPECT_EQ(pen.lopnStyle, static_cast<UINT>(PS_DOT));
    ASSERT_GT(GetObjectA(g_hStockPen(7), sizeof pen, &pen), 0);
    EXPECT_EQ(pen.lopnColor, RGB(192, 192, 255));
    ASSERT_GT(GetObjectA(g_hWirePen(1), sizeof pen, &pen), 0);
    EXPECT_EQ(pen.lopnColor, RGB(0, 0, 128));
    LOGBRUSH brush{};
    ASSERT_GT(GetObjectA(g_hStockBrush(5), sizeof brush, &brush), 0);
    EXPECT_EQ(brush.lbColor, RGB(0, 128, 128));
    LOGFONTA font{};
    ASSERT_GT(GetObjectA(g_hCaptionFont(0), sizeof font, &font), 0);
    // Escapement is in tenths of a degree, so 900 is text that runs straight up; caption font 1 is
    // level.
    EXPECT_EQ(font.lfEscapement, 900);
    EXPECT_EQ(font.lfWeight, 600);
    EXPECT_EQ(font.lfCharSet, 204);
    EXPECT_STREQ(font.lfFaceName, "Arial");
    ASSERT_GT(GetObjectA(g_hCaptionFont(1), sizeof font, &font), 0);
    EXPECT_EQ(font.lfEscapement, 0);
}

}  // namespace
