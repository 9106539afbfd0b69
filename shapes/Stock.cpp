/*
 * Creates the shared GDI colours, fonts, brushes and pens in one step and hands them out by index.
 * The first call of any accessor builds the whole set through stock(), and later calls read the
 * same handles. Callers may select these objects but must not delete them, since the next draw
 * receives the same handle again.
 */
#include "shapes/Stock.h"

#include <cassert>

namespace {

struct StockResources {
    COLORREF colors[kStockColorCount];
    HFONT captionFont[kCaptionFontCount];
    HBRUSH brush[kStockBrushCount];
    HPEN pen[kStockPenCount];
    HPEN wirePen[kWirePenCount];
};

// Escapement counts tenths of a degree, so 900 turns the text by 90 degrees to read upward. A
// height of 0 asks GDI for its default height.
HFONT captionFont(int escapement) {
    return CreateFontA(0, 0, escapement, 0, FW_SEMIBOLD, 0, 0, 0, RUSSIAN_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FF_SWISS, "Arial");
}

StockResources makeStock() {
    StockResources s{};
    const COLORREF colors[kStockColorCount] = {RGB(0, 0, 0),   RGB(0, 255, 0), RGB(255, 0, 0),
                                               RGB(0, 128, 0), RGB(0, 0, 255), RGB(192, 192, 192)};
    // The colours must be filled in before the pen table below, which reads them from s.
    for (int i = 0; i < kStockColorCount; ++i) s.colors[i] = colors[i];
    s.captionFont[0] = captionFont(900);
    s.captionFont[1] = captionFont(0);
    const COLORREF brushes[kStockBrushCount] = {
        RGB(0, 255, 255), RGB(255, 0, 0),   RGB(0, 0, 255), RGB(0, 128, 0),   RGB(128, 0, 128),
        RGB(0, 128, 128), RGB(0, 255, 0),   RGB(128, 0, 0), RGB(255, 255, 0), RGB(192, 192, 192)};
    for (int i = 0; i < kStockBrushCount; ++i) s.brush[i] = CreateSolidBrush(brushes[i]);
    struct PenDef { int style, width; COLORREF color; };
    // The dotted pen has to stay one pixel wide, because CreatePen draws wider pens of that style
    // solid.
    const PenDef pens[kStockPenCount] = {
        {PS_SOLID, 1, s.colors[0]}, {PS_SOLID, 1, s.colors[1]}, {PS_SOLID, 1, s.colors[4]},
        {PS_SOLID, 1, s.colors[5]}, {PS_SOLID, 1, s.colors[2]}, {PS_SOLID, 1, s.colors[3]},
        {PS_SOLID, 2, s.colors[4]}, {PS_SOLID, 1, RGB(192, 192, 255)},
        {PS_SOLID, 2, s.colors[0]}, {PS_DOT, 1, s.colors[4]}};
    for (int i = 0; i < kStockPenCount; ++i) s.pen[i] = CreatePen(pens[i].style, pens[i].width, pens[i].color);
    s.wirePen[0] = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    s.wirePen[1] = CreatePen(PS_SOLID, 1, RGB(0, 0, 128));
    return s;
}

const StockResources& stock() {
    static const StockResources s = makeStock();
    return s;
}

}  // namespace

COLORREF g_stockColors(int i) {
    // The check disappears when NDEBUG is defined, so keeping the index in range is the caller's
    // duty here and in the accessors below.
    assert(i >= 0 && i < kStockColorCount);
    return stock().colors[i];
}
HFONT g_hCaptionFont(int i) {
    assert(i >= 0 && i < kCaptionFontCount);
    return stock().captionFont[i];
}
HBRUSH g_hStockBrush(int i) {
    assert(i >= 0 && i < kStockBrushCount);
    return stock().brush[i];
}
HPEN g_hStockPen(int i) {
    assert(i >= 0 && i < kStockPenCount);
    return stock().pen[i];
}
HPEN g_hWirePen(int i) {
    assert(i >= 0 && i < kWirePenCount);
    return stock().wirePen[i];
}
