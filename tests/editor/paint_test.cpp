// Painting on the recording DC: the sheet and its grid, the order of sheet, shapes and wires,
// only the shown level, and the routes of wires between pins of every facing.
#include <gtest/gtest.h>

#include <vector>

#include "editor_fixture.h"
#include "shapes/SettingsShapes.h"

namespace {

constexpr COLORREF kSilver = RGB(192, 192, 192);
constexpr COLORREF kNavy = RGB(0, 0, 128);

std::vector<DrawRecord> ofOp(const std::vector<DrawRecord>& rs, DrawOp op) {
    std::vector<DrawRecord> out;
    for (const DrawRecord& r : rs)
        if (r.op == op) out.push_back(r);
    return out;
}

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The sheet for a 300 x 200 control: the grey surround, the white sheet, the grid lines (first
// and last of each direction), counted by hand from the origin and the 45-cell sheet.
TEST(PaintSheet, GreySurroundWhiteSheetAndGridLinesFollowTheOrigin) {
    struct Case {
        const char* what;
        int origin;
        bool grid;
        RECT white;
        int verticals, firstX, lastX;
        int horizontals, firstY, lastY;
        int lineEndX, lineEndY;  // where horizontals end on the right, verticals at the bottom
    };
    const Case cases[] = {
        // origin 0: lines every 10 px, x < 301 gives 0..300, y < 200 gives 0..190
        {"origin 0", 0, true, {0, 0, 301, 200}, 31, 0, 300, 20, 0, 190, 301, 200},
        // scroll position 0: the sheet starts 20 px in, grey above and left of it
        {"origin 20", 20, true, {20, 20, 301, 200}, 29, 20, 300, 18, 20, 190, 301, 200},
        // position 49: q = -47, so 2 cells at the right and bottom are past the sheet's end
        {"origin -470", -470, true, {0, 0, 281, 180}, 76, -470, 280, 65, -470, 170, 281, 180},
        {"grid off", 0, false, {0, 0, 301, 200}, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CModelSpace doc;
        doc.m_originX = doc.m_originY = c.origin;
        doc.m_gridVisible = c.grid;
        RecordingPaint p(300, 200);
        doc.paint(&p.info);
        EXPECT_EQ(doc.m_pSimSettings->m_gridVisible, c.grid ? 1 : 0);
        const auto rs = p.records();
        const auto rects = ofOp(rs, DrawOp::Rectangle);
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_TRUE(sameRect(rects[0].rect, RECT{0, 0, 301, 201})) << rects[0];
        EXPECT_EQ(rects[0].pen.style, PS_NULL);
        EXPECT_EQ(rects[0].brush.color, RGB(128, 128, 128));
        EXPECT_TRUE(sameRect(rects[1].rect, c.white)) << rects[1];
        EXPECT_EQ(rects[1].pen.color, RGB(255, 255, 255));
        EXPECT_EQ(rects[1].brush.color, RGB(255, 255, 255));
        std::vector<DrawRecord> vertical, horizontal;
        for (const DrawRecord& r : ofOp(rs, DrawOp::LineTo)) {
            EXPECT_EQ(r.pen.color, kSilver);
            (r.points[0].x == r.points[1].x ? vertical : horizontal).push_back(r);
        }
        ASSERT_EQ(static_cast<int>(vertical.size()), c.verticals);
        ASSERT_EQ(static_cast<int>(horizontal.size()), c.horizontals);
        if (!c.grid) continue;
        EXPECT_EQ(vertical.front().points[0].x, c.firstX);
        EXPECT_EQ(vertical.back().points[0].x, c.lastX);
        EXPECT_EQ(vertical.front().points[0].y, c.origin);
        EXPECT_EQ(vertical.front().points[1].y, c.lineEndY);
        EXPECT_EQ(horizontal.front().points[0].y, c.firstY);
        EXPECT_EQ(horizontal.back().points[0].y, c.lastY);
        EXPECT_EQ(horizontal.front().points[0].x, c.origin);
        EXPECT_EQ(horizontal.front().points[1].x, c.lineEndX);
    }
}

// Sheet first, then the shapes in list order, then the wires; nothing of other levels.
TEST(PaintOrder, SheetThenShapesThenWiresOfTheShownLevelOnly) {
    CModelSpace doc(makeWithStandIns);
    doc.m_gridVisible = false;
    auto add = [&](int id, int c, int r) { return doc.addShape(id, c, r, kPlacementNotGiven, kSizeNotGiven); };
    CShaTemplate* a = add(2000, 1, 1);
    CShaTemplate* compound = add(552, 20, 1);
    add(0, 0, 0);
    add(2000, 5, 5);
    add(2000, 15, 5);
    ASSERT_NE(doc.addWire(1, 1, 1, 2, true), nullptr);  // root
    ASSERT_NE(doc.addWire(3, 1, 1, 4, true), nullptr);  // inside
    doc.showLevel(doc.m_pRootLevel);

    RecordingPaint p(400, 300);
    doc.paint(&p.info);
    EXPECT_EQ(doc.m_pDrawInfo, nullptr);
    const auto rs = p.records();
    std::vector<DrawOp> ops;
    for (const DrawRecord& r : rs)
        if (r.op != DrawOp::MoveTo) ops.push_back(r.op);
    // sheet (2), node stand-in, compound stand-in, then the wire's lines
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(ops[0], DrawOp::Rectangle);
    EXPECT_EQ(ops[1], DrawOp::Rectangle);
    const auto rects = ofOp(rs, DrawOp::Rectangle);
    ASSERT_EQ(rects.size(), 4u);  // the shapes of the inner level are not drawn
    EXPECT_TRUE(sameRect(rects[2].rect, RECT{10, 10, 51, 51})) << rects[2];
    EXPECT_TRUE(sameRect(rects[3].rect, RECT{200, 10, 241, 51})) << rects[3];
    (void)a;
    (void)compound;
    for (std::size_t i = 4; i < ops.size(); ++i) EXPECT_EQ(ops[i], DrawOp::LineTo);
    const auto lines = ofOp(rs, DrawOp::LineTo);
    ASSERT_FALSE(lines.empty());
    for (const DrawRecord& l : lines) EXPECT_EQ(l.pen.color, RGB(0, 0, 0));
}

// A route drawn between two chosen pins, as the list of cells its lines pass through.
struct Pin {
    int column, row;
    std::uint8_t dir;
};

struct RouteCase {
    const char* what;
    Pin source, destination;
    std::vector<POINT> cells;  // the polyline's corners in cells
    bool electrical;
};

std::vector<POINT> drawnRoute(const Pin& s, const Pin& d, int ox, int oy, COLORREF& pen) {
    CModelSpace doc(makeWithStandIns);
    doc.m_originX = ox;
    doc.m_originY = oy;
    // Nodes take their output from their first custom pin, so both ends are chosen exactly.
    auto* src = static_cast<StandInShape*>(doc.addShape(1000, s.column, s.row, kPlacementNotGiven, kSizeNotGiven));
    auto* dst = static_cast<StandInShape*>(doc.addShape(1000, d.column, d.row, kPlacementNotGiven, kSizeNotGiven));
    src->setPin(0, 0, s.dir);
    dst->setPin(0, 0, d.dir);
    CWire wire(&doc, src, 1, 1, dst);
    RecordingPaint p(400, 300);
    doc.m_pDrawInfo = &p.info;
    wire.draw();
    doc.m_pDrawInfo = nullptr;
    std::vector<POINT> out;
    for (const DrawRecord& r : p.records()) {
        if (r.op == DrawOp::MoveTo) out.push_back(r.points[0]);
        if (r.op == DrawOp::LineTo) out.push_back(r.points[1]), pen = r.pen.color;
        if (r.op == DrawOp::Polyline) out.insert(out.end(), r.points.begin(), r.points.end()), pen = r.pen.color;
    }
    return out;
}

TEST(WireRoutes, EachPairOfFacingsTakesItsRoute) {
    const RouteCase cases[] = {
        {"right to left, 10 apart: turns in column 15", {10, 5, 0}, {20, 7, 1}, {{10, 5}, {15, 5}, {15, 7}, {20, 7}}, false},
        {"right to left, 1 apart: the detour through the middle row", {10, 5, 0}, {11, 9, 1},
         {{10, 5}, {11, 5}, {11, 7}, {10, 7}, {10, 9}, {11, 9}}, false},
        {"the middle row truncates toward zero", {10, -5, 0}, {11, -2, 1},
         {{10, -5}, {11, -5}, {11, -3}, {10, -3}, {10, -2}, {11, -2}}, false},
        {"left to right is the same route drawn from the other end", {20, 7, 1}, {10, 5, 0},
         {{10, 5}, {15, 5}, {15, 7}, {20, 7}}, false},
        {"both face right: one beyond the farther", {10, 5, 0}, {14, 9, 0}, {{10, 5}, {15, 5}, {15, 9}, {14, 9}}, false},
        {"both face left: one before the nearer", {10, 5, 1}, {14, 9, 1}, {{10, 5}, {9, 5}, {9, 9}, {14, 9}}, false},
        {"down to up, 6 apart", {3, 2, 2}, {5, 8, 3}, {{3, 2}, {3, 5}, {5, 5}, {5, 8}}, false},
        {"down to up, 1 apart: the detour through the middle column", {3, 2, 2}, {7, 3, 3},
         {{3, 2}, {3, 3}, {5, 3}, {5, 2}, {7, 2}, {7, 3}}, false},
        {"both face down", {3, 2, 2}, {7, 6, 2}, {{3, 2}, {3, 7}, {7, 7}, {7, 6}}, false},
        {"both face up", {3, 2, 3}, {7, 6, 3}, {{3, 2}, {3, 1}, {7, 1}, {7, 6}}, false},
        {"right to a pin facing up beyond it: one corner", {10, 5, 0}, {14, 9, 3}, {{10, 5}, {14, 5}, {14, 9}}, false},
        {"right to a pin facing down left of it: the diagonal", {10, 5, 0}, {6, 9, 2}, {{10, 5}, {6, 9}}, false},
        {"right to a pin in its own column: the diagonal", {10, 5, 0}, {10, 9, 2}, {{10, 5}, {10, 9}}, false},
        {"down to a pin facing left beyond it: the corner from the left-facing pin", {4, 2, 2}, {8, 6, 1},
         {{8, 6}, {4, 6}, {4, 2}}, false},
        {"electrical, no corner allowed: straight", {2, 2, 0x04}, {7, 5, 0xF4}, {{2, 2}, {7, 5}, {7, 5}, {7, 5}}, true},
        {"electrical, both corners, distances 3 and 5: (D column, S row)", {2, 2, 0xF4}, {7, 5, 0x94},
         {{2, 2}, {7, 2}, {7, 5}, {7, 2}}, true},
        {"electrical, both corners, distances 5 and 3: (S column, D row)", {2, 2, 0xF4}, {5, 7, 0x94},
         {{2, 2}, {2, 7}, {5, 7}, {2, 7}}, true},
        {"electrical, only A since the source may not leave sideways", {2, 2, 0x24}, {7, 5, 0x94},
         {{2, 2}, {2, 5}, {7, 5}, {2, 5}}, true},
        // +x holds for the destination (7 <= 9) but the source may not leave vertically: no A;
        // the source's condition binds both of the destination's alternatives.
        {"electrical, the source's side binds both alternatives", {9, 2, 0x14}, {7, 5, 0x44},
         {{9, 2}, {7, 5}, {7, 5}, {7, 5}}, true},
        {"the electrical mark on one end is enough", {2, 2, 0x24}, {7, 5, 0x02}, {{2, 2}, {7, 5}, {7, 5}, {7, 5}}, true},
    };
    const int ox = 5, oy = -20, step = 10;
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.what);
        COLORREF pen = 0xFFFFFFFF;
        const auto got = drawnRoute(c.source, c.destination, ox, oy, pen);
        std::vector<POINT> want;
        for (POINT cell : c.cells) want.push_back({ox + cell.x * step, oy + cell.y * step});
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].x, want[i].x) << "point " << i;
            EXPECT_EQ(got[i].y, want[i].y) << "point " << i;
        }
        EXPECT_EQ(pen, c.electrical ? kNavy : RGB(0, 0, 0));
        // No signal route has a corner that is a straight run (three collinear points in a row).
        if (c.electrical) continue;
        for (std::size_t i = 2; i < got.size(); ++i) {
            const bool collinear = (got[i - 2].x == got[i - 1].x && got[i - 1].x == got[i].x) ||
                                   (got[i - 2].y == got[i - 1].y && got[i - 1].y == got[i].y);
            EXPECT_FALSE(collinear) << "corner " << i - 1;
        }
    }
}

TEST(PaintHitTest, ShapeAtFindsTheFirstShapeOfTheShownLevelUnderThePoint) {
    CModelSpace doc(makeWithStandIns);
    CShaTemplate* a = doc.addShape(2000, 1, 1, kPlacementNotGiven, kSizeNotGiven);  // cells 1..4
    CShaTemplate* b = doc.addShape(2000, 3, 3, kPlacementNotGiven, kSizeNotGiven);  // cells 3..6
    doc.addShape(552, 20, 20, kPlacementNotGiven, kSizeNotGiven);
    doc.addShape(0, 0, 0, kPlacementNotGiven, kSizeNotGiven);
    doc.addShape(2000, 1, 1, kPlacementNotGiven, kSizeNotGiven);
    doc.showLevel(doc.m_pRootLevel);
    EXPECT_EQ(doc.shapeAt(35, 35), a);  // both: the first in the list
    EXPECT_EQ(doc.shapeAt(55, 55), b);
    EXPECT_EQ(doc.shapeAt(5, 5), nullptr);
    doc.m_originX = -10;  // the view moved a cell: the same pixel is a cell further right
    EXPECT_EQ(doc.shapeAt(35, 15), a);        // (35 + 10) / 10: cell 4, a's last column
    EXPECT_EQ(doc.shapeAt(45, 15), nullptr);  // cell 5
}

}  // namespace
