// Pixel-exact checks of the raster backend. Expected pixels are worked out by hand from the
// rules in gdi.h: end pixel of a line left out, right and bottom edges exclusive.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A white memory DC of w x h pixels.
struct Canvas {
    HDC dc;
    HBITMAP bmp;
    int w, h;
    Canvas(int width, int height) : w(width), h(height) {
        dc = CreateCompatibleDC(nullptr);
        bmp = CreateCompatibleBitmap(dc, w, h);
        SelectObject(dc, bmp);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bmp);
    }
    // Pixels that are not white.
    std::set<std::pair<int, int>> inked() const {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (GetPixel(dc, x, y) != kWhite) s.insert({x, y});
        return s;
    }
    RECT bounds() const {
        RECT r{w, h, 0, 0};
        for (auto [x, y] : inked()) {
            r.left = std::min<LONG>(r.left, x);
            r.top = std::min<LONG>(r.top, y);
            r.right = std::max<LONG>(r.right, x + 1);
            r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
        return r;
    }
};

using Pixels = std::set<std::pair<int, int>>;

struct LineCase {
    const char* name;
    POINT from, to;
    Pixels expected;
};

TEST(Raster, LinesLeaveOutTheirEndPixel) {
    const LineCase cases[] = {
        {"horizontal right", {1, 1}, {5, 1}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"horizontal left", {5, 1}, {1, 1}, {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {"vertical down", {2, 0}, {2, 3}, {{2, 0}, {2, 1}, {2, 2}}},
        {"diagonal", {0, 0}, {4, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"shallow: halves round down the page", {0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"zero length draws nothing", {3, 3}, {3, 3}, {}},
    };
    for (const auto& c : cases) {
        Canvas cv(8, 8);
        MoveToEx(cv.dc, c.from.x, c.from.y, nullptr);
        LineTo(cv.dc, c.to.x, c.to.y);
        EXPECT_EQ(cv.inked(), c.expected) << c.name;
        POINT cur;
        GetCurrentPositionEx(cv.dc, &cur);
        EXPECT_EQ(cur, c.to) << c.name;
    }
}

TEST(Raster, RectangleAndEllipseKeepInsideTheirBox) {
    Canvas cv(12, 12);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(cv.dc, red);
    // Corners given in the wrong order are normalised.
    Rectangle(cv.dc, 6, 5, 1, 1);
    EXPECT_EQ(cv.bounds(), (RECT{1, 1, 6, 5}));
    EXPECT_EQ(GetPixel(cv.dc, 1, 1), kBlack);    // outline with the black pen
    EXPECT_EQ(GetPixel(cv.dc, 5, 4), kBlack);    // last column and row are the outline
    EXPECT_EQ(GetPixel(cv.dc, 2, 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(cv.dc, 4, 3), RGB(255, 0, 0));

    Canvas ce(12, 12);
    SelectObject(ce.dc, GetStockObject(NULL_BRUSH));
    Ellipse(ce.dc, 0, 0, 5, 5);
    // A 5 x 5 circle sampled at pixel centres: rows 1..3 span columns 0..4, rows 0 and 4
    // columns 1..3. The brush is hollow, so only the border shows: the pixels with a
    // neighbour above or below outside the shape, and the ends of each row.
    Pixels expected{{1, 0}, {2, 0}, {3, 0}, {0, 1}, {4, 1}, {0, 2}, {4, 2},
                    {0, 3}, {4, 3}, {1, 4}, {2, 4}, {3, 4}};
    EXPECT_EQ(ce.inked(), expected);
    DeleteObject(red);
}

TEST(Raster, ArcsAndRoundRectsKeepInsideTheirBox) {
    Canvas cv(20, 20);
    // A quarter from the right radial to the top one, counterclockwise, corners unordered.
    Arc(cv.dc, 11, 11, 0, 0, 11, 5, 5, 0);
    RECT b = cv.bounds();
    EXPECT_GE(b.left, 5);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 11);
    EXPECT_LE(b.bottom, 6);
    Canvas cw(20, 20);
    SetArcDirection(cw.dc, AD_CLOCKWISE);  // the other three quarters
    Arc(cw.dc, 0, 0, 11, 11, 11, 5, 5, 0);
    EXPECT_EQ(cw.bounds(), (RECT{0, 0, 11, 11}));
    Canvas cr(20, 20);
    RoundRect(cr.dc, 0, 0, 12, 8, 4, 4);
    EXPECT_EQ(cr.bounds(), (RECT{0, 0, 12, 8}));
    EXPECT_EQ(GetPixel(cr.dc, 0, 0), kWhite);  // the corner is rounded off
    EXPECT_EQ(GetPixel(cr.dc, 6, 0), kBlack);
    EXPECT_EQ(GetPixel(cr.dc, 0, 4), kBlack);
}

TEST(Raster, NullPenRectangleFillsOnePixelLess) {
    Canvas cv(8, 8);
    SelectObject(cv.dc, GetStockObject(NULL_PEN));
    SelectObject(cv.dc, GetStockObject(BLACK_BRUSH));
    Rectangle(cv.dc, 1, 1, 4, 4);
    EXPECT_EQ(cv.bounds(), (RECT{1, 1, 3, 3}));
}

TEST(Raster, NotXorLineDrawnTwiceRestoresThePixels) {
    Canvas cv(20, 20);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT band{0, 5, 20, 10};
    FillRect(cv.dc, &band, blue);
    HPEN green = CreatePen(PS_SOLID, 1, RGB(0, 128, 0));
    SelectObject(cv.dc, green);
    SetROP2(cv.dc, R2_NOTXORPEN);
    std::vector<COLORREF> before;
    for (int y = 0; y < 20; ++y) before.push_back(GetPixel(cv.dc, 3, y));
    for (int pass = 0; pass < 2; ++pass) {
        MoveToEx(cv.dc, 3, 0, nullptr);
        LineTo(cv.dc, 3, 20);
        if (pass == 0) {
            // ~(white ^ green) = green; ~(blue ^ green) = ~(0, 128, 255) = (255, 127, 0)
            EXPECT_EQ(GetPixel(cv.dc, 3, 0), RGB(0, 128, 0));
            EXPECT_EQ(GetPixel(cv.dc, 3, 6), RGB(255, 127, 0));
        }
    }
    for (int y = 0; y < 20; ++y) EXPECT_EQ(GetPixel(cv.dc, 3, y), before[y]) << y;
    DeleteObject(green);
    DeleteObject(blue);
}

TEST(Raster, FocusRectIsDottedAndSecondCallRemovesIt) {
    Canvas cv(10, 10);
    RECT r{1, 1, 6, 4};
    DrawFocusRect(cv.dc, &r);
    // Border pixels with x + y even are inverted.
    // Rows 1 and 3 are the top and bottom edges; row 2 has only (1, 2) and (5, 2), both odd.
    Pixels expected{{1, 1}, {3, 1}, {5, 1}, {1, 3}, {3, 3}, {5, 3}};
    EXPECT_EQ(cv.inked(), expected);
    DrawFocusRect(cv.dc, &r);
    EXPECT_TRUE(cv.inked().empty());
}

TEST(Raster, DottedPenPaintsGapsWithBackgroundWhenOpaque) {
    Canvas cv(12, 2);
    HPEN dot = CreatePen(PS_DOT, 1, RGB(0, 0, 255));
    SelectObject(cv.dc, dot);
    SetBkColor(cv.dc, RGB(255, 0, 0));
    MoveToEx(cv.dc, 0, 0, nullptr);
    LineTo(cv.dc, 12, 0);
    const COLORREF b = RGB(0, 0, 255), r = RGB(255, 0, 0);
    const COLORREF row[12] = {b, b, b, r, r, r, b, b, b, r, r, r};
    for (int x = 0; x < 12; ++x) EXPECT_EQ(GetPixel(cv.dc, x, 0), row[x]) << x;
    SetBkMode(cv.dc, TRANSPARENT);
    MoveToEx(cv.dc, 0, 1, nullptr);
    LineTo(cv.dc, 12, 1);
    EXPECT_EQ(GetPixel(cv.dc, 4, 1), kWhite);
    DeleteObject(dot);
}

TEST(Raster, PolygonFillsEvenOdd) {
    Canvas cv(10, 10);
    SelectObject(cv.dc, GetStockObject(NULL_PEN));
    SelectObject(cv.dc, GetStockObject(BLACK_BRUSH));
    // Two nested squares given as one outline: even-odd leaves the inner one empty.
    POINT pts[] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}, {3, 3}, {6, 3}, {6, 6}, {3, 6}, {3, 3}};
    Polygon(cv.dc, pts, 10);
    EXPECT_EQ(GetPixel(cv.dc, 1, 1), kBlack);
    EXPECT_EQ(GetPixel(cv.dc, 4, 4), kWhite);
    EXPECT_EQ(GetPixel(cv.dc, 9, 4), kWhite);  // right edge exclusive at pixel centres
    SetPolyFillMode(cv.dc, WINDING);
    POINT same[] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}, {3, 3}, {6, 3}, {6, 6}, {3, 6}, {3, 3}};
    Polygon(cv.dc, same, 10);
    EXPECT_EQ(GetPixel(cv.dc, 4, 4), kBlack);
}

TEST(Raster, HugeCoordinatesAreClippedNotWalked) {
    Canvas cv(10, 10);
    MoveToEx(cv.dc, -2000000000, 5, nullptr);
    LineTo(cv.dc, 2000000000, 5);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(GetPixel(cv.dc, x, 5), kBlack);
    Rectangle(cv.dc, -2000000000, -2000000000, 2000000000, 2000000000);
    Ellipse(cv.dc, -2000000000, -2000000000, 2000000000, 2000000000);
    EXPECT_EQ(GetPixel(cv.dc, 5, 2), kWhite);  // inside both, filled with the white brush
    Canvas other(10, 10);
    EXPECT_TRUE(TextOutA(other.dc, 2000000000, -2000000000, "far", 3));
    EXPECT_TRUE(BitBlt(other.dc, -2000000000, -2000000000, 2147483647, 2147483647, cv.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(other.dc, 3, 5), kBlack);  // the line copied from the first canvas
    EXPECT_FALSE(BitBlt(other.dc, 0, 0, -1, 5, cv.dc, 0, 0, SRCCOPY));
}

TEST(Raster, BitBltCopiesAndCombines) {
    Canvas src(4, 4), dst(4, 4);
    SetPixel(src.dc, 1, 1, RGB(0, 0, 255));
    BitBlt(dst.dc, 2, 2, 2, 2, src.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(dst.dc, 3, 3), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dst.dc, 2, 2), kWhite);
    BitBlt(dst.dc, 2, 2, 2, 2, src.dc, 0, 0, SRCINVERT);  // white ^ white = black, blue ^ blue = black
    EXPECT_EQ(GetPixel(dst.dc, 2, 2), kBlack);
    EXPECT_EQ(GetPixel(dst.dc, 3, 3), kBlack);
    PatBlt(dst.dc, 0, 0, 1, 1, BLACKNESS);
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), kBlack);
}

TEST(Raster, WidePenDrawsSquareDots) {
    Canvas cv(8, 8);
    HPEN wide = CreatePen(PS_SOLID, 2, kBlack);
    SelectObject(cv.dc, wide);
    MoveToEx(cv.dc, 2, 4, nullptr);
    LineTo(cv.dc, 5, 4);
    EXPECT_EQ(cv.bounds(), (RECT{1, 3, 5, 5}));
    DeleteObject(wide);
}

TEST(Raster, ClipRectLimitsDrawing) {
    Canvas cv(10, 10);
    IntersectClipRect(cv.dc, 2, 2, 5, 5);
    RECT all{0, 0, 10, 10};
    FillRect(cv.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT box;
    EXPECT_EQ(GetClipBox(cv.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box, (RECT{2, 2, 5, 5}));
    EXPECT_EQ(GetPixel(cv.dc, 0, 0), CLR_INVALID);  // outside the clip, as GDI answers
    SelectClipRgn(cv.dc, nullptr);
    EXPECT_EQ(cv.bounds(), (RECT{2, 2, 5, 5}));
}

TEST(Raster, StaleHandlesFail) {
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen));
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(dc, pen), nullptr);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(LineTo(dc, 1, 1));
    EXPECT_FALSE(Rectangle(dc, 0, 0, 1, 1));
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
    EXPECT_FALSE(Polyline(nullptr, nullptr, 3));
    EXPECT_FALSE(TextOutA(reinterpret_cast<HDC>(0x1234), 0, 0, "x", 1));
}

TEST(Raster, SelectedObjectOutlivesItsDeletion) {
    Canvas cv(4, 4);
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(cv.dc, red);
    EXPECT_EQ(old, GetStockObject(BLACK_PEN));
    DeleteObject(red);
    MoveToEx(cv.dc, 0, 0, nullptr);
    LineTo(cv.dc, 2, 0);
    EXPECT_EQ(GetPixel(cv.dc, 0, 0), RGB(255, 0, 0));
}

}  // namespace
