// The recording backend logs each primitive with its coordinates and the state in force.
#include "platform/gdi/record.h"

#include <gtest/gtest.h>

namespace {

// Selecting objects and setting modes add no records: the log holds just the four calls that move
// or draw, in call order, and the state set beforehand shows up inside them.
TEST(Recording, LogsPrimitivesWithSelectedObjects) {
    HDC dc = CreateRecordingDC(200, 100);
    HPEN green = CreatePen(PS_SOLID, 1, RGB(0, 128, 0));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, green);
    SelectObject(dc, red);
    SetROP2(dc, R2_NOTXORPEN);
    MoveToEx(dc, 1, 2, nullptr);
    LineTo(dc, 30, 2);
    Rectangle(dc, 5, 6, 7, 8);
    SetTextAlign(dc, TA_CENTER);
    TextOutA(dc, 50, 60, "Osc", 3);
    auto log = GetDCRecords(dc);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].op, DrawOp::MoveTo);
    EXPECT_EQ(log[1].op, DrawOp::LineTo);
    // The line's record begins with the current position left by MoveToEx, so it stands without
    // the record before it.
    EXPECT_EQ(log[1].points, (std::vector<POINT>{{1, 2}, {30, 2}}));
    EXPECT_EQ(log[1].pen, (RecordedPen{PS_SOLID, 1, RGB(0, 128, 0)}));
    EXPECT_EQ(log[1].penHandle, green);
    EXPECT_EQ(log[1].rop2, R2_NOTXORPEN);
    EXPECT_EQ(log[2].op, DrawOp::Rectangle);
    EXPECT_EQ(log[2].rect, (RECT{5, 6, 7, 8}));
    EXPECT_EQ(log[2].brush, (RecordedBrush{false, RGB(255, 0, 0)}));
    EXPECT_EQ(log[3].op, DrawOp::TextOut);
    EXPECT_EQ(log[3].text, "Osc");
    EXPECT_EQ(log[3].textAlign, TA_CENTER);
    EXPECT_EQ(log[3].bkMode, OPAQUE);  // GDI's default
    // The point (1, 2) is inside the 200 x 100 area and starts the line, yet a recording DC has no
    // pixel to give back.
    EXPECT_EQ(GetPixel(dc, 1, 2), CLR_INVALID);
    ClearDCRecords(dc);
    EXPECT_TRUE(GetDCRecords(dc).empty());
    DeleteDC(dc);
    DeleteObject(green);
    DeleteObject(red);
}

TEST(Recording, DefaultStateIsGdis) {
    HDC dc = CreateRecordingDC();
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    EXPECT_EQ(GetROP2(dc), R2_COPYPEN);
    EXPECT_EQ(GetArcDirection(dc), AD_COUNTERCLOCKWISE);
    EXPECT_EQ(GetPolyFillMode(dc), ALTERNATE);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
    // The returned level names the saved state; passing it to RestoreDC undoes the colour change
    // made after it.
    int level = SaveDC(dc);
    SetTextColor(dc, RGB(1, 2, 3));
    EXPECT_TRUE(RestoreDC(dc, level));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    DeleteDC(dc);
}

TEST(Recording, ArcToAndAngleArcMoveTheCurrentPosition) {
    HDC dc = CreateRecordingDC();
    MoveToEx(dc, 0, 0, nullptr);
    // With centre (50, 50) and radius 10 the arc ends at x = 50 + 10 * cos 90 = 50, y = 50 - 10 *
    // sin 90 = 40, since y grows downwards.
    AngleArc(dc, 50, 50, 10, 0, 90);
    POINT p;
    GetCurrentPositionEx(dc, &p);
    EXPECT_EQ(p, (POINT{50, 40}));  // 90 degrees counterclockwise from the right: straight up
    ArcTo(dc, 0, 0, 20, 20, 20, 10, 10, 0);  // from the right to the top, counterclockwise
    GetCurrentPositionEx(dc, &p);
    EXPECT_EQ(p, (POINT{10, 0}));
    POINT bez[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    // A Bezier run is a start point plus three points per curve: 4 points make one curve, 3 are
    // refused.
    EXPECT_TRUE(PolyBezier(dc, bez, 4));
    EXPECT_FALSE(PolyBezier(dc, bez, 3));
    EXPECT_EQ(GetDCRecords(dc).back().op, DrawOp::PolyBezier);
    DeleteDC(dc);
}

}  // namespace
