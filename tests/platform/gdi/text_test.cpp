// Text through fonts mapped to the Liberation families: extents, alignment and Cyrillic text
// given in Windows-1251. Glyph pixels depend on the font files, so tests compare boxes.
#include "platform/gdi/record.h"
#include "platform/text/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    // Box of the pixels that differ from white, or of those of exactly `only`.
    RECT inkBounds(COLORREF only = CLR_INVALID) const {
        RECT r{w, h, 0, 0};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (only == CLR_INVALID ? GetPixel(dc, x, y) != RGB(255, 255, 255) : GetPixel(dc, x, y) == only) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    }
};

TEST(Text, CyrillicFromCp1251LiesInsideItsExtent) {
    Canvas cv(200, 60);
    HFONT font = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, RUSSIAN_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                             ANTIALIASED_QUALITY, FF_SWISS, "Arial");
    SelectObject(cv.dc, font);
    SetBkMode(cv.dc, TRANSPARENT);
    std::string text = text::Utf8ToCp1251("Подогнать");
    SIZE ext;
    ASSERT_TRUE(GetTextExtentPoint32A(cv.dc, text.c_str(), static_cast<int>(text.size()), &ext));
    EXPECT_GT(ext.cx, 9 * 5);  // nine glyphs, none of them narrow
    EXPECT_LT(ext.cx, 9 * 14);
    TextOutA(cv.dc, 10, 10, text.c_str(), static_cast<int>(text.size()));
    RECT ink = cv.inkBounds();
    ASSERT_LT(ink.left, ink.right) << "no glyph drawn: the Cyrillic text was lost";
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 10);
    // Antialiased glyph edges may reach one pixel past the advance and the descent.
    EXPECT_LE(ink.right, 10 + ext.cx + 1);
    EXPECT_LE(ink.bottom, 10 + ext.cy + 1);
    EXPECT_GT(ink.right - ink.left, ext.cx * 3 / 4);
    DeleteObject(font);
}

TEST(Text, OpaqueBackgroundFillsTheCell) {
    Canvas cv(100, 40);
    // Glyphs in the background colour, so that the cell shows whole; antialiased edges that
    // overhang it are blends, not this colour.
    SetBkColor(cv.dc, RGB(255, 255, 0));
    SetTextColor(cv.dc, RGB(255, 255, 0));
    TextOutA(cv.dc, 5, 5, "Xo", 2);
    SIZE ext;
    GetTextExtentPoint32A(cv.dc, "Xo", 2, &ext);
    EXPECT_EQ(cv.inkBounds(RGB(255, 255, 0)), (RECT{5, 5, 5 + ext.cx, 5 + ext.cy}));
    EXPECT_EQ(ext.cy, 16);  // the default font's cell
}

TEST(Text, AlignmentMovesTheCell) {
    struct Case {
        UINT align;
        RECT (*expected)(SIZE, TEXTMETRICA);
    };
    const Case cases[] = {
        {TA_LEFT | TA_TOP, [](SIZE e, TEXTMETRICA) { return RECT{50, 20, 50 + e.cx, 20 + e.cy}; }},
        {TA_RIGHT | TA_TOP, [](SIZE e, TEXTMETRICA) { return RECT{50 - e.cx, 20, 50, 20 + e.cy}; }},
        {TA_CENTER | TA_BOTTOM, [](SIZE e, TEXTMETRICA) { return RECT{50 - e.cx / 2, 20 - e.cy, 50 - e.cx / 2 + e.cx, 20}; }},
        {TA_LEFT | TA_BASELINE, [](SIZE e, TEXTMETRICA m) { return RECT{50, 20 - m.tmAscent, 50 + e.cx, 20 - m.tmAscent + e.cy}; }},
    };
    for (const auto& c : cases) {
        Canvas cv(120, 60);
        SetBkColor(cv.dc, RGB(0, 0, 255));
        SetTextColor(cv.dc, RGB(0, 0, 255));
        SetTextAlign(cv.dc, c.align);
        SIZE e;
        TEXTMETRICA m;
        GetTextExtentPoint32A(cv.dc, "Ab", 2, &e);
        GetTextMetricsA(cv.dc, &m);
        TextOutA(cv.dc, 50, 20, "Ab", 2);
        EXPECT_EQ(cv.inkBounds(RGB(0, 0, 255)), c.expected(e, m)) << c.align;
    }
}

TEST(Text, FontHeightsFollowTheCellOrEmRule) {
    HDC dc = CreateRecordingDC();
    HFONT cell = CreateFontA(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Times New Roman");
    HFONT em = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Courier New");
    TEXTMETRICA m;
    SelectObject(dc, cell);
    GetTextMetricsA(dc, &m);
    EXPECT_EQ(m.tmHeight, 20);
    SelectObject(dc, em);
    GetTextMetricsA(dc, &m);
    EXPECT_GT(m.tmHeight, 20);  // the em plus the internal leading
    SIZE a, b;
    GetTextExtentPoint32A(dc, "iiii", 4, &a);
    GetTextExtentPoint32A(dc, "WWWW", 4, &b);
    EXPECT_EQ(a.cx, b.cx);  // Courier New maps to a fixed-pitch family
    char face[32];
    GetTextFaceA(dc, 32, face);
    EXPECT_STREQ(face, "Courier New");
    DeleteDC(dc);
    DeleteObject(cell);
    DeleteObject(em);
}

TEST(Text, VerticalEscapementRunsUpwards) {
    Canvas cv(60, 120);
    HFONT up = CreateFontA(0, 0, 900, 900, 600, 0, 0, 0, RUSSIAN_CHARSET, OUT_TT_PRECIS, 0, ANTIALIASED_QUALITY, FF_SWISS, "Arial");
    SelectObject(cv.dc, up);
    SetBkColor(cv.dc, RGB(0, 0, 0));
    SetTextColor(cv.dc, RGB(0, 0, 0));
    SIZE e;
    GetTextExtentPoint32A(cv.dc, "Label", 5, &e);
    TextOutA(cv.dc, 10, 100, "Label", 5);
    // The cell turns about its top-left corner: it now spans upwards and to the right.
    EXPECT_EQ(cv.inkBounds(RGB(0, 0, 0)), (RECT{10, 100 - e.cx, 10 + e.cy, 100}));
    DeleteObject(up);
}

TEST(Text, DrawTextCentresAndMeasures) {
    Canvas cv(100, 40);
    RECT r{0, 0, 100, 40};
    SetBkColor(cv.dc, RGB(0, 0, 0));
    SetTextColor(cv.dc, RGB(0, 0, 0));
    SIZE e;
    GetTextExtentPoint32A(cv.dc, "OK", 2, &e);
    DrawTextA(cv.dc, "&OK", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EXPECT_EQ(cv.inkBounds(RGB(0, 0, 0)), (RECT{(100 - e.cx) / 2, (40 - e.cy) / 2, (100 - e.cx) / 2 + e.cx, (40 - e.cy) / 2 + e.cy}));
    RECT calc{0, 0, 0, 0};
    EXPECT_EQ(DrawTextA(cv.dc, "a\nbb", -1, &calc, DT_CALCRECT), 2 * e.cy);
    EXPECT_EQ(calc.bottom, 2 * e.cy);
    // Word breaks: three words that fit two to a line make two lines.
    SIZE two;
    GetTextExtentPoint32A(cv.dc, "ab ab", 5, &two);
    RECT narrow{0, 0, two.cx, 0};
    EXPECT_EQ(DrawTextA(cv.dc, "ab ab ab", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 2 * e.cy);
    EXPECT_EQ(narrow.right, two.cx);
}

}  // namespace
