/*
 * Checks the drawing half of COscillografFunc against a fixed plot whose pixel positions can be
 * worked out by hand. Layout runs first and fills the axes and tick grids, which the drawing calls
 * then read. Two tests draw into a recording DC and compare the logged operations, points and
 * pens; the third draws into a bitmap and reads pixels back.
 */
#include "viz/OscillografFunc.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Client 436 x 300 with [0, 10] x [-1, 1]: plot columns 30 .. 430, rows 5 .. 283;
// x = 40 v + 30, y = -139 v + 144.
struct Plot {
    RECT client{0, 0, 436, 300};
    COscillografAxes axes;
    COscillografTicks ticksX, ticksY;
    Plot() {
        // Bounds must be set before layout, which derives the margins, scales and offsets from
        // them.
        axes.loX = 0, axes.hiX = 10, axes.loY = -1, axes.hiY = 1;
        COscillografFunc::layout(client, axes, ticksX, ticksY);
    }
};

TEST(DrawFrame, OneClosedLineAroundThePlotAreaWithTheCurrentPen) {
    Plot p;
    HDC dc = CreateRecordingDC(436, 300);
    HPEN red = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
    SelectObject(dc, red);
    COscillografFunc::drawFrame(dc, p.client, p.axes);
    auto log = GetDCRecords(dc);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, DrawOp::Polyline);
    // Polyline does not close a figure itself, so the first corner is repeated as the fifth point.
    EXPECT_EQ(log[0].points, (std::vector<POINT>{{30, 5}, {30, 283}, {430, 283}, {430, 5}, {30, 5}}));
    EXPECT_EQ(log[0].penHandle, red);
    // The DC goes first because GDI does not delete a pen that is still selected into one.
    DeleteDC(dc);
    DeleteObject(red);
}

TEST(DrawAxisLabels, TickMarksInBlackAndLabelsWhereTheGridPutsThem) {
    Plot p;
    HDC dc = CreateRecordingDC(436, 300);
    HPEN red = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
    SelectObject(dc, red);  // a channel's pen left selected by the curves
    COscillografFunc::drawAxisLabels(dc, p.client, p.axes, p.ticksX, p.ticksY);
    auto log = GetDCRecords(dc);

    std::vector<DrawRecord> lines, texts;
    for (const auto& r : log) {
        if (r.op == DrawOp::LineTo) lines.push_back(r);
        if (r.op == DrawOp::TextOut) texts.push_back(r);
    }
    // 10 X ticks (1 .. 10) and 3 Y ticks (-0.5, 0, 0.5); 9 X labels, the exponent, 3 Y labels.
    ASSERT_EQ(lines.size(), 13u);
    ASSERT_EQ(texts.size(), 13u);
    for (const auto& l : lines) EXPECT_EQ(l.penHandle, GetStockObject(BLACK_PEN));
    // Value 1 maps to column 40 + 30 = 70; the mark rises three rows from the frame's bottom row.
    EXPECT_EQ(lines[0].points, (std::vector<POINT>{{70, 283}, {70, 280}}));
    EXPECT_EQ(lines[9].points, (std::vector<POINT>{{430, 283}, {430, 280}}));
    // Y marks follow the ten X marks; -0.5 maps to 213.5, truncated to row 213.
    EXPECT_EQ(lines[10].points, (std::vector<POINT>{{31, 213}, {34, 213}}));
    EXPECT_EQ(texts[0].text, " 0.1");
    EXPECT_EQ(texts[0].points, (std::vector<POINT>{{57, 284}}));
    EXPECT_EQ(texts[9].text, "x10^1");
    EXPECT_EQ(texts[9].points, (std::vector<POINT>{{391, 267}}));
    EXPECT_EQ(texts[12].text, " 0.5");
    EXPECT_EQ(texts[12].points, (std::vector<POINT>{{3, 66}}));
    // The black pen stays selected afterwards; the caller's red one is not restored.
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    DeleteDC(dc);
    DeleteObject(red);
}

TEST(DrawFrame, RasterFrameCoversItsCornersAndLeavesTheInsideAlone) {
    Plot p;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 436, 300);
    SelectObject(dc, bitmap);
    RECT all{0, 0, 436, 300};
    // A new bitmap has undefined contents, so it needs a known background before pixels are
    // compared.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // No pen is selected, so the DC's default black one draws the frame.
    COscillografFunc::drawFrame(dc, p.client, p.axes);
    for (POINT corner : {POINT{30, 5}, POINT{30, 283}, POINT{430, 283}, POINT{430, 5}})
        EXPECT_EQ(GetPixel(dc, corner.x, corner.y), RGB(0, 0, 0)) << corner.x << "," << corner.y;
    EXPECT_EQ(GetPixel(dc, 230, 144), RGB(255, 255, 255));
    // Columns 29 and 431 lie just outside the frame, so a thicker or shifted line would show here.
    EXPECT_EQ(GetPixel(dc, 29, 144), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 431, 144), RGB(255, 255, 255));
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}  // namespace
