// Painting of the shown level, the hit test, the hover test and the routes of wires.
#include <cstdlib>

#include "editor/ModelSpace.h"
#include "shapes/InstrumentShapes.h"
#include "shapes/SettingsShapes.h"
#include "shapes/ShaTemplate.h"
#include "shapes/Stock.h"

void CModelSpace::paint(ATL_DRAWINFO* di) {
    if (di == nullptr || m_pSimSettings == nullptr) return;
    m_pDrawInfo = di;
    m_pSimSettings->changeTerminals(m_gridVisible, nullptr);
    m_pSimSettings->draw();
    for (CShaTemplate* s = m_pShownLevel->m_pFirstShape; s != nullptr; s = s->m_pNextShape) s->draw();
    for (CWire* w = m_pShownLevel->m_pFirstWire; w != nullptr; w = w->m_pNext) w->draw();
    // The record belongs to the caller's paint; nobody may draw through it afterwards.
    m_pDrawInfo = nullptr;
}

void CModelSpace::createHostWindows(HWND controlWindow) {
    // Instrument shapes that exist already make their hosting windows once the document knows
    // the control window; the ones made later do it when they are constructed. A shape that
    // holds its window keeps it, and one whose window could not be made tries again here.
    if (controlWindow != nullptr) m_hControlWindow = controlWindow;
    if (m_hControlWindow == nullptr) return;
    for (CSVContainerTemplate* n = m_pFirstInstrument; n != nullptr; n = n->m_pNext)
        if (n->m_pShape != nullptr) n->m_pShape->createHostWindow(m_hControlWindow);
}

CShaTemplate* CModelSpace::shapeAt(int x, int y) const {
    for (CShaTemplate* s = m_pShownLevel->m_pFirstShape; s != nullptr; s = s->m_pNextShape)
        if (s->hitBody(x, y)) return s;
    return nullptr;
}

std::int16_t CModelSpace::trackHover(POINT point, bool force) {
    HoverMode = hover::Nothing;
    const int step = m_cellStep > 0 ? m_cellStep : 10;
    const POINT cell{point.x / step, point.y / step};
    if (force || cell.x != m_lastHoverCell.x || cell.y != m_lastHoverCell.y)
        m_pHoveredShape = shapeAt(point.x, point.y);
    if (m_pHoveredShape != nullptr) {
        m_pEditedParams = &m_pHoveredShape->m_params;
        HoverMode = hover::Body;
        m_pin = static_cast<std::int16_t>(m_pHoveredShape->hitTerminal(point.x, point.y, false));
        if (m_pin != 0) {
            HoverMode = hover::OutputPin;
        } else {
            m_pin = static_cast<std::int16_t>(m_pHoveredShape->hitTerminal(point.x, point.y, true));
            if (m_pin != 0) HoverMode = hover::InputPin;
        }
        m_pContextShape = HoverMode == hover::Body ? m_pHoveredShape : nullptr;
    }
    m_lastHoverCell = cell;
    return HoverMode;
}

// ---- wire routes ----

namespace {

// Direction codes of an ordinary pin, the electrical mark, and the ways an electrical pin may
// be left.
constexpr int kFacesRight = 0, kFacesLeft = 1, kFacesDown = 2;
constexpr std::uint8_t kElectrical = 4;
constexpr std::uint8_t kLeaveMinusX = 0x10, kLeavePlusY = 0x20, kLeavePlusX = 0x40, kLeaveMinusY = 0x80;

struct Cell {
    int column;
    int row;
};

class Route {
public:
    Route(HDC dc, int step, int ox, int oy) : dc_(dc), step_(step), ox_(ox), oy_(oy) {}
    void start(Cell c) { MoveToEx(dc_, px(c), py(c), nullptr); }
    void to(Cell c) { LineTo(dc_, px(c), py(c)); }
    POINT pixel(Cell c) const { return {px(c), py(c)}; }

private:
    int px(Cell c) const { return ox_ + c.column * step_; }
    int py(Cell c) const { return oy_ + c.row * step_; }
    HDC dc_;
    int step_, ox_, oy_;
};

void drawPath(Route& r, std::initializer_list<Cell> cells) {
    const Cell* c = cells.begin();
    r.start(*c);
    for (++c; c != cells.end(); ++c) r.to(*c);
}

// Both pins face along x (codes 0, 1).
void horizontalRoute(Route& r, Cell S, int sCode, Cell D, int dCode) {
    if (sCode == dCode) {
        const int X = sCode == kFacesRight ? std::max(S.column, D.column) + 1 : std::min(S.column, D.column) - 1;
        drawPath(r, {S, {X, S.row}, {X, D.row}, D});
        return;
    }
    const Cell A = sCode == kFacesRight ? S : D;  // faces right
    const Cell B = sCode == kFacesRight ? D : S;  // faces left
    if (B.column - A.column >= 2) {
        const int M = A.column + (B.column - A.column) / 2;
        drawPath(r, {A, {M, A.row}, {M, B.row}, B});
    } else {
        const int R = (A.row + B.row) / 2;
        drawPath(r, {A, {A.column + 1, A.row}, {A.column + 1, R}, {B.column - 1, R}, {B.column - 1, B.row}, B});
    }
}

// Both pins face along y (codes 2, 3): the same with the axes exchanged.
void verticalRoute(Route& r, Cell S, int sCode, Cell D, int dCode) {
    if (sCode == dCode) {
        const int Y = sCode == kFacesDown ? std::max(S.row, D.row) + 1 : std::min(S.row, D.row) - 1;
        drawPath(r, {S, {S.column, Y}, {D.column, Y}, D});
        return;
    }
    const Cell A = sCode == kFacesDown ? S : D;  // faces down
    const Cell B = sCode == kFacesDown ? D : S;  // faces up
    if (B.row - A.row >= 2) {
        const int R = A.row + (B.row - A.row) / 2;
        drawPath(r, {A, {A.column, R}, {B.column, R}, B});
    } else {
        const int M = (A.column + B.column) / 2;
        drawPath(r, {A, {A.column, A.row + 1}, {M, A.row + 1}, {M, B.row - 1}, {B.column, B.row - 1}, B});
    }
}

// One pin H along x, the other V along y: one corner when V lies beyond H on the side H faces.
void mixedRoute(Route& r, Cell H, int hCode, Cell V) {
    const bool beyond = hCode == kFacesRight ? V.column - H.column >= 1 : H.column - V.column >= 1;
    if (beyond)
        drawPath(r, {H, {V.column, H.row}, V});
    else
        drawPath(r, {H, V});
}

// An electrical wire: one corner where both pins may be left that way, else a straight line.
// A corner's condition binds the source's side together with both of the destination's.
void electricalRoute(HDC dc, Route& r, Cell S, std::uint8_t sDir, Cell D, std::uint8_t dDir) {
    SelectObject(dc, g_hWirePen(1));
    const bool sourceVertical = (sDir & (kLeavePlusY | kLeaveMinusY)) != 0;
    const bool sourceHorizontal = (sDir & (kLeaveMinusX | kLeavePlusX)) != 0;
    const bool aAllowed = (((dDir & kLeavePlusX) && D.column <= S.column) || ((dDir & kLeaveMinusX) && S.column <= D.column)) &&
                          sourceVertical;
    const bool bAllowed = (((dDir & kLeavePlusY) && D.row <= S.row) || ((dDir & kLeaveMinusY) && S.row <= D.row)) &&
                          sourceHorizontal;
    const int aWeight = std::abs(S.row - D.row), bWeight = std::abs(S.column - D.column);
    POINT pts[4] = {r.pixel(S), r.pixel(D), r.pixel(D), r.pixel(D)};
    if ((aAllowed && !bAllowed) || (aAllowed && bAllowed && aWeight >= bWeight)) {
        pts[1] = pts[3] = r.pixel({S.column, D.row});
    } else if (bAllowed) {
        pts[1] = pts[3] = r.pixel({D.column, S.row});
    }
    Polyline(dc, pts, 4);
    SelectObject(dc, g_hWirePen(0));
}

}  // namespace

void CWire::draw() {
    CModelSpace* doc = m_pDocument;
    if (doc == nullptr || doc->m_pDrawInfo == nullptr || m_pSource == nullptr || m_pDestination == nullptr) return;
    HDC dc = doc->m_pDrawInfo->hdcDraw;
    TerminalPos sp{}, dp{};
    m_pSource->getTerminalPos(false, static_cast<std::uint16_t>(m_output), sp);
    m_pDestination->getTerminalPos(true, static_cast<std::uint16_t>(m_input), dp);
    SelectObject(dc, g_hWirePen(0));
    Route r(dc, doc->m_cellStep, doc->m_originX, doc->m_originY);
    const Cell S{sp.column, sp.row}, D{dp.column, dp.row};
    if ((sp.direction & kElectrical) || (dp.direction & kElectrical)) {
        electricalRoute(dc, r, S, sp.direction, D, dp.direction);
        return;
    }
    const int sc = sp.direction & 3, dc2 = dp.direction & 3;
    const bool sHorizontal = sc <= kFacesLeft, dHorizontal = dc2 <= kFacesLeft;
    if (sHorizontal && dHorizontal)
        horizontalRoute(r, S, sc, D, dc2);
    else if (!sHorizontal && !dHorizontal)
        verticalRoute(r, S, sc, D, dc2);
    else if (sHorizontal)
        mixedRoute(r, S, sc, D);
    else
        mixedRoute(r, D, dc2, S);
}
