// The electrical element and node shapes on CPNTTemplate: terminal positions and direction bytes
// worked out by hand, block specs, terminal changes, the corner adjustments on the raster
// backend, the inductor's arcs, and the converters' orientation rewrite (s = 10).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shape_canvas.h"
#include "shapes/CircuitShapes.h"
#include "shapes/ShapeFactory.h"

namespace {

using Points = std::vector<POINT>;

std::unique_ptr<CShaTemplate> make(CModelSpace& doc, std::int32_t id, int a = kPlacementNotGiven, int column = 0,
                                   int row = 0) {
    return std::unique_ptr<CShaTemplate>(createShape(&doc, id, column, row, a));
}

// A raster canvas of 200 x 200 white pixels.
struct RasterCanvas {
    RasterCanvas() {
        SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, 200, 200, WHITENESS);
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        doc.m_pDrawInfo = &info;
    }
    ~RasterCanvas() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    bool black(int x, int y) const { return GetPixel(dc, x, y) == RGB(0, 0, 0); }
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 200, 200);
    RECT bounds{0, 0, 200, 200};
    ATL_DRAWINFO info{sizeof(ATL_DRAWINFO), dc, &bounds};
    CModelSpace doc;
};

// R (4 x 4: control input, two outputs) at cell (3, 5): its top pin (2, 0) 0x84 and bottom pin
// (2, 4) 0x24 turned by orientPoint in cells (W = H = 4) and their "may leave" bits rotated a
// step 0x10 -> 0x20 -> 0x40 -> 0x80 per quarter turn (the other way when flipped, after the
// mirror exchanges 0x10 and 0x40).
TEST(ElementShapes, ResistorPinsInAllEightOrientations) {
    struct Case { int q, f; int c1, r1; std::uint8_t d1; int c2, r2; std::uint8_t d2; };
    const Case kCases[] = {
        {0, 0, 5, 5, 0x84, 5, 9, 0x24},  // unturned
        {0, 1, 5, 5, 0x84, 5, 9, 0x24},  // x := 4 - 2: the same cells
        {2, 0, 3, 7, 0x14, 7, 7, 0x44},  // (y, 4 - x): the top pin on the left edge
        {2, 1, 7, 7, 0x44, 3, 7, 0x14},  // then x := 4 - x
        {4, 0, 5, 9, 0x24, 5, 5, 0x84},  // (4 - x, 4 - y)
        {4, 1, 5, 9, 0x24, 5, 5, 0x84},
        {6, 0, 7, 7, 0x44, 3, 7, 0x14},  // (4 - y, x)
        {6, 1, 3, 7, 0x14, 7, 7, 0x44},
    };
    CModelSpace doc;
    for (const Case& c : kCases) {
        SCOPED_TRACE("q=" + std::to_string(c.q) + " f=" + std::to_string(c.f));
        auto r = make(doc, 1001, (c.q << 1) | c.f, 3, 5);
        ASSERT_EQ(r->m_width, 4);
        TerminalPos p;
        r->getTerminalPos(true, 1, p);
        EXPECT_EQ(p.column, c.c1);
        EXPECT_EQ(p.row, c.r1);
        EXPECT_EQ(p.direction, c.d1);
        r->getTerminalPos(true, 2, p);
        EXPECT_EQ(p.column, c.c2);
        EXPECT_EQ(p.row, c.r2);
        EXPECT_EQ(p.direction, c.d2);
        // Input 3 is the control signal, the standard input 1.
        TerminalPos standard;
        r->getTerminalPos(true, 3, standard);
        EXPECT_EQ(standard.direction, c.q == 0 ? (c.f ? 0 : 1) : c.q == 4 ? (c.f ? 1 : 0) : c.q == 2 ? 2 : 3);
        // A wire end on a pin's pixel hits it.
        EXPECT_EQ(r->hitTerminal(10 * c.c1, 10 * c.r1, true), 1);
        EXPECT_EQ(r->hitTerminal(10 * c.c2, 10 * c.r2, true), 2);
    }
}

TEST(ElementShapes, NodeAndGroundAreTheSameInEveryOrientation) {
    CModelSpace doc;
    ShapeCanvas canvas;
    for (std::int32_t id : {1000, 2000, 1007, 2007}) {
        auto plain = make(canvas.doc, id, kPlacementNotGiven, 3, 5);
        canvas.clear();
        plain->draw();
        const std::vector<DrawRecord> want = canvas.records();
        ASSERT_EQ(want.size(), 1u);
        for (int word : {0x4, 0x5, 0x8, 0xD, 0xC, 0x3}) {
            SCOPED_TRACE(std::to_string(id) + " word " + std::to_string(word));
            auto shape = make(canvas.doc, id, word, 3, 5);
            TerminalPos p;
            shape->getTerminalPos(false, 1, p);
            EXPECT_EQ(p.column, 4);
            EXPECT_EQ(p.row, 6);
            EXPECT_EQ(p.direction, (id % 1000) == 0 ? 0xF4 : 0xA4);
            EXPECT_EQ(shape->hitTerminal(40, 60, false), 1);
            EXPECT_EQ(shape->hitTerminal(40, 60, true), 0);  // no inputs
            canvas.clear();
            shape->draw();
            const auto got = canvas.records();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rect, want[0].rect);
        }
    }
    // The node: ellipse from t(s(c + 0.8)) to t(s(c + 1.3)); the ground: a bar over rows 0.9-1.1.
    canvas.clear();
    make(canvas.doc, 1000, kPlacementNotGiven, 3, 5)->draw();
    EXPECT_EQ(canvas.records()[0].rect, (RECT{38, 58, 43, 63}));
    canvas.clear();
    make(canvas.doc, 1007, kPlacementNotGiven, 3, 5)->draw();
    EXPECT_EQ(canvas.records()[0].rect, (RECT{30, 59, 51, 62}));
}

TEST(ElementShapes, NodeTapNumbersItsPinsOutputOneAndInputTwo) {
    CModelSpace doc;
    auto tap = make(doc, 1008, kPlacementNotGiven, 3, 5);
    TerminalPos p;
    tap->getTerminalPos(false, 1, p);
    EXPECT_EQ(p.column, 4);
    EXPECT_EQ(p.row, 6);
    EXPECT_EQ(p.direction, 0xB4);
    tap->getTerminalPos(true, 2, p);
    EXPECT_EQ(p.column, 6);
    EXPECT_EQ(p.row, 6);
    EXPECT_EQ(p.direction, 0x44);
    EXPECT_EQ(tap->hitTerminal(40, 60, false), 1);
    EXPECT_EQ(tap->hitTerminal(60, 60, true), 2);
    EXPECT_EQ(tap->hitTerminal(40, 60, true), 0);
}

TEST(ElementShapes, BlockSpecsCountTheTerminals) {
    struct Case { std::int32_t id; int word; std::int32_t wantId; short inputs, outputs, params; };
    const Case kCases[] = {
        {1001, kPlacementNotGiven, 1001, 3, 2, 1},  // two pins and the control input
        {1001, 0xFF00, 1001, 2, 2, 1},              // without the control input
        {1000, kPlacementNotGiven, 1000, 0, 1, 0},  // the node's pin is an output
        {2000, kPlacementNotGiven, 1000, 0, 1, 0},  // the kernel knows the node as 1000 only
        {1007, kPlacementNotGiven, 1007, 0, 1, 0},
        {2007, kPlacementNotGiven, 2007, 0, 1, 0},
        {1031, kPlacementNotGiven, 1031, 3, 0, 10},
        {1051, kPlacementNotGiven, 1051, 3, 0, 12},
        {1012, kPlacementNotGiven, 1012, 3, 2, 0},
    };
    CModelSpace doc;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        auto shape = make(doc, c.id, c.word);
        int id;
        short inputs, outputs, params;
        shape->getBlockSpec(id, inputs, outputs, params);
        EXPECT_EQ(id, c.wantId);
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(params, c.params);
    }
    // The export keeps 2000.
    auto node = make(doc, 2000);
    int id, column, row, a, b;
    node->getPlacement(id, column, row, a, b);
    EXPECT_EQ(id, 2000);
}

TEST(ElementShapes, ControlInputMovesBothPinsAndOutputsComeAsAPair) {
    CModelSpace doc;
    auto r = make(doc, 1001);
    struct Step { bool inputSide; short request; int inputs, outputs, width, pinColumn; };
    const Step kSteps[] = {
        {true, 0, 0, 2, 3, 1},      // control input removed: pins to column 1
        {false, 0, 0, 0, 2, 1},     // outputs go as a pair: 2 x 4
        {false, 255, 0, 2, 3, 1},   // and come back as two
        {true, 255, 1, 2, 4, 2},    // control input back: pins to column 2
        {false, 1, 1, 2, 4, 2},     // any nonzero request gives two outputs
    };
    for (const Step& s : kSteps) {
        short request = s.request;
        r->changeTerminals(s.inputSide, &request);
        EXPECT_EQ(r->m_inputs, s.inputs);
        EXPECT_EQ(r->m_outputs, s.outputs);
        EXPECT_EQ(r->m_width, s.width);
        EXPECT_EQ(r->m_height, 4);
        EXPECT_EQ(r->m_pPins[0].column, s.pinColumn);
        EXPECT_EQ(r->m_pPins[1].column, s.pinColumn);
        EXPECT_EQ(request, s.request);  // nothing written back
    }
    // Both pins at (1, 0) and (1, 4) for a 2 x 4 resistor.
    auto bare = make(doc, 1001, 0xFFFF00);
    EXPECT_EQ(bare->m_width, 2);
    TerminalPos p;
    bare->getTerminalPos(true, 2, p);
    EXPECT_EQ(p.column, 1);
    EXPECT_EQ(p.row, 4);
}

// The body rectangle between points 3 and 4 must keep both laid-out corners on its outline,
// whichever corner GDI's exclusive right and bottom edges fall on after a turn or a mirror.
TEST(ElementShapes, ResistorBodyOutlineLiesOnBothLaidOutCornersInEveryOrientation) {
    for (int word : {0x0, 0x1, 0x4, 0x5, 0x8, 0x9, 0xC, 0xD}) {
        SCOPED_TRACE("word " + std::to_string(word));
        RasterCanvas canvas;
        canvas.doc.m_originX = 50;
        canvas.doc.m_originY = 60;
        CLibSha_RXX r(&canvas.doc, 2, 3, findBlockDesc(1001), word);
        r.draw();
        const POINT a = r.m_points[3], b = r.m_points[4];
        for (POINT corner : {a, b, POINT{a.x, b.y}, POINT{b.x, a.y}})
            EXPECT_TRUE(canvas.black(corner.x, corner.y)) << corner.x << "," << corner.y;
        // Unturned the points are (1.4, 0.5) and (2.6, 3.5) cells from the shape's corner.
        if (word == 0) {
            EXPECT_EQ(a.x, 50 + 20 + 14);
            EXPECT_EQ(a.y, 60 + 30 + 5);
            EXPECT_EQ(b.x, 50 + 20 + 26);
            EXPECT_EQ(b.y, 60 + 30 + 35);
        }
        // One pixel beyond each side is outside the outline (white, or the lead).
        const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
        const int top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        EXPECT_FALSE(canvas.black(right + 1, top + 2));
        EXPECT_FALSE(canvas.black(left - 1, bottom - 2));
        EXPECT_FALSE(canvas.black(left + 2, bottom + 1));
        EXPECT_FALSE(canvas.black(right - 2, top - 1));
    }
}

// The coil's middle arc is centred on the lead at the centre cell; its bulge is 6 pixels to one
// side. At 0, 90, 180 and 270 degrees it bulges right, up, left and down, mirrored or not.
TEST(ElementShapes, InductorCoilBulgesRightUpLeftDown) {
    struct Case { int q; int dx, dy; };
    const Case kCases[] = {{0, 1, 0}, {2, 0, -1}, {4, -1, 0}, {6, 0, 1}};
    for (const Case& c : kCases) {
        for (int f : {0, 1}) {
            SCOPED_TRACE("q=" + std::to_string(c.q) + " f=" + std::to_string(f));
            RasterCanvas canvas;
            CLibSha_LXX l(&canvas.doc, 5, 5, findBlockDesc(1002), (c.q << 1) | f);
            l.draw();
            // The centre cell: the lead of a 4 x 4 element runs through its column 2 or row 2.
            const int X = 10 * (5 + 2), Y = 10 * (5 + 2);
            int toward = 0, away = 0;
            for (int d = 4; d <= 7; ++d) {
                toward += canvas.black(X + d * c.dx, Y + d * c.dy) ? 1 : 0;
                away += canvas.black(X - d * c.dx, Y - d * c.dy) ? 1 : 0;
            }
            EXPECT_GT(toward, 0);
            EXPECT_EQ(away, 0);
        }
    }
}

// Unturned with its control input and outputs the coil's centre cell is (2, 2): D = t(1.2 s) = 12,
// the square from t(1.4 s) = 14 to t(2.6 s) + 1 = 27 shifted by +12, 0, -12 down the lead, each
// arc from the radial through its bottom to the one through its top, a pixel right of the lead.
TEST(ElementShapes, InductorArcsWorkedByHand) {
    ShapeCanvas canvas;
    auto l = make(canvas.doc, 1002);
    const auto records = drawn(canvas, *l);
    const auto arcs = only(records, DrawOp::Arc);
    ASSERT_EQ(arcs.size(), 3u);
    const struct { RECT rect; Points radials; } kWant[] = {
        {{14, 26, 27, 39}, {{21, 39}, {21, 26}}},
        {{14, 14, 27, 27}, {{21, 27}, {21, 14}}},
        {{14, 2, 27, 15}, {{21, 15}, {21, 2}}},
    };
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(arcs[k].rect, kWant[k].rect) << k;
        EXPECT_EQ(arcs[k].points, kWant[k].radials) << k;
        EXPECT_EQ(arcs[k].arcDirection, AD_COUNTERCLOCKWISE) << k;
    }
    const auto moves = only(records, DrawOp::MoveTo);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].points[0], (POINT{20, 40}));  // from the bottom terminal
    // ... and after the arcs up to one pixel above the top terminal.
    bool reachedTop = false;
    for (const auto& r : only(records, DrawOp::LineTo)) reachedTop = reachedTop || r.points.back() == POINT{20, -1};
    EXPECT_TRUE(reachedTop);
}

TEST(ElementShapes, InductorStoresItsCodeWithTheLowestBitCleared) {
    ShapeCanvas canvas;
    auto l = make(canvas.doc, 1002, 0x7);  // code 3, flipped
    l->draw();
    EXPECT_EQ(l->m_orientation, 2);
    EXPECT_TRUE(l->m_flip);
}

TEST(ElementShapes, ConvertersAreStoredHorizontalAfterTheirDraw) {
    const struct { int code, want; } kCases[] = {{0, 0}, {2, 4}, {3, 4}, {4, 4}, {6, 0}, {7, 0}};
    ShapeCanvas canvas;
    for (std::int32_t id : {1011, 1012}) {
        for (const auto& c : kCases) {
            auto shape = make(canvas.doc, id, c.code << 1);
            shape->draw();
            EXPECT_EQ(shape->m_orientation, c.want) << id << " code " << c.code;
            int rid, column, row, a, b;
            shape->getPlacement(rid, column, row, a, b);
            EXPECT_EQ((a >> 1) & 7, c.want);
        }
    }
    // 1-B2W at cell (0, 0): the line across row 1 and the black bar over columns 1.9-2.1.
    auto one = make(canvas.doc, 1011);
    canvas.clear();
    one->draw();
    const auto rects = only(canvas.records(), DrawOp::Rectangle);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, (RECT{19, 0, 22, 21}));
    EXPECT_EQ(rects[0].brush.color, RGB(0, 0, 0));
}

TEST(ElementShapes, MeasuringDotIsSilverAtPointZero) {
    ShapeCanvas canvas;
    auto r = make(canvas.doc, 1001);
    canvas.clear();
    r->draw();
    const auto ellipses = only(canvas.records(), DrawOp::Ellipse);
    ASSERT_EQ(ellipses.size(), 1u);
    // Point 0 (2.2, 1) shifted one cell right by the control input: pixel (32, 10).
    EXPECT_EQ(ellipses[0].rect, (RECT{30, 8, 35, 13}));
    EXPECT_EQ(ellipses[0].brush.color, RGB(192, 192, 192));
}

}  // namespace
