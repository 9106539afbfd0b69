/*
 * Paints the sheet that lies behind the shapes and keeps the grid switch. Both constructors hand
 * everything to CShaTemplate, which fills the parameter values from the catalogue row. draw()
 * works in layers, grey, then white, then lines, so their order matters.
 */
#include "shapes/SettingsShapes.h"

#include "shapes/Stock.h"

namespace {
// The sheet is 45 cells each way from cell 0, 0 (where the scroll bars' range ends).
constexpr int kSheetCells = 45;
}  // namespace

CLibSha_GRID::CLibSha_GRID(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {}

void CLibSha_GRID::changeTerminals(bool inputSide, short*) { m_gridVisible = inputSide ? 1 : 0; }

void CLibSha_GRID::draw() {
    HDC hdc = dc();
    if (hdc == nullptr || m_pDocument == nullptr || m_pDocument->m_pDrawInfo->prcBounds == nullptr) return;
    const RECT& rc = *m_pDocument->m_pDrawInfo->prcBounds;
    const int step = s(), X0 = ox(), Y0 = oy();

    SelectObject(hdc, GetStockObject(NULL_PEN));
    SelectObject(hdc, GetStockObject(GRAY_BRUSH));
    // With the null pen GDI fills one pixel less to the right and bottom, which the + 1 makes up
    // for.
    Rectangle(hdc, rc.left, rc.top, rc.right + 1, rc.bottom + 1);

    // The sheet starts at the origin when that is in view and ends 45 cells further on.
    const int qy = Y0 / step, qx = X0 / step;
    const int topOffset = qy >= 0 ? Y0 : 0;
    // Once the origin is more than 45 cells above the view, a strip at the bottom stays grey: with
    // step 10 and Y0 = -470, qy is -47 and 20 pixels are cut.
    const int bottomCut = qy <= -kSheetCells ? (-kSheetCells - qy) * step : 0;
    const int leftOffset = qx >= 0 ? X0 : 0;
    const int rightCut = qx <= -kSheetCells ? (-kSheetCells - qx) * step : 0;
    const int right = rc.right - rightCut + 1, bottom = rc.bottom - bottomCut;

    SelectObject(hdc, GetStockObject(WHITE_PEN));
    SelectObject(hdc, GetStockObject(WHITE_BRUSH));
    Rectangle(hdc, rc.left + leftOffset, rc.top + topOffset, right, bottom);

    SelectObject(hdc, g_hStockPen(3));
    if (m_gridVisible == 0) return;
    for (int x = X0; x < right; x += step) {
        MoveToEx(hdc, x, Y0, nullptr);
        LineTo(hdc, x, bottom);
    }
    for (int y = Y0; y < bottom; y += step) {
        MoveToEx(hdc, X0, y, nullptr);
        LineTo(hdc, right, y);
    }
}

CLibSha_FRP::CLibSha_FRP(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {}
