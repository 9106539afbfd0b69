/*
 * Turns a template record into pictures: each shape's cell becomes a pixel box, and boxes, pins
 * and wires are drawn with GDI. The public functions share no state; those that need a layout make
 * it anew through soundLayout and give an empty result when it fails. drawLevel and saveLevelPng
 * take their extent from levelSize. saveLevelPng shows a window whose WM_PAINT handler calls
 * drawLevel, then writes that window out.
 */
#include "shapes/templates/CmpReview.h"

#include <algorithm>
#include <cstring>

#include "platform/win/window.h"
#include "shapes/templates/CmpCheck.h"

namespace cmp_review {
namespace {

using cmp_check::Layout;
using cmp_check::Shape;

// The order matters: layOut runs only on a record that checkTemplate has passed. The drawing code
// indexes the tables without bounds checks of its own, so call this first and use l only on true.
bool soundLayout(const CCmpTemplate& t, Layout& l) { return checkTemplate(t).ok() && cmp_check::layOut(t, l).ok(); }

// A box is at least 3 cells wide and has two cells of height for each pin of its fuller side. With
// bodyWidth 2, 3 inputs and 1 output at cell (4, 5), the result is {60, 70, 90, 130}.
Box boxOf(const CCmpTemplate& t, const Shape& s) {
    const int w = std::max(s.desc->bodyWidth, 3);
    const int h = 2 * std::max({s.inputs, s.outputs, 1});
    const int x = kMargin + kCell * t.pXPos[s.entry], y = kMargin + kCell * t.pYPos[s.entry];
    return {x, y, x + kCell * w, y + kCell * h};
}

bool flipped(const CCmpTemplate& t, const Shape& s) { return (t.pPlacement[s.entry] & 1) != 0; }

// Pins count from 1 and sit in the middle of their two-cell slot: pin 1 is 10 pixels below the
// top, pin 2 is 30.
POINT pin(const CCmpTemplate& t, const Shape& s, int number, bool input) {
    const Box b = boxOf(t, s);
    // Inputs are on the left and outputs on the right; a set flip bit swaps the two sides.
    const bool left = input != flipped(t, s);
    return {left ? b.left : b.right, b.top + kCell * (2 * number - 1)};
}

// The text a shape shows: a label's text, a compound's caption, a constant's name, else the
// kind's caption.
const char* textOf(const CCmpTemplate& t, const Layout& l, int k) {
    switch (l.shapes[k].desc->libId) {
    case cmp_check::kLabel:
    case cmp_check::kCompound: return cmp_check::textOf(t, l, k, 1);
    case cmp_check::kDlgConst: return cmp_check::textOf(t, l, k, 2);
    default: return l.shapes[k].desc->caption;
    }
}

void drawShape(HDC dc, const CCmpTemplate& t, const Layout& l, int k) {
    const Shape& s = l.shapes[k];
    const Box b = boxOf(t, s);
    const char* text = textOf(t, l, k);
    if (s.desc->libId == cmp_check::kLabel) {
        TextOutA(dc, b.left, b.top, text, static_cast<int>(std::strlen(text)));
        return;
    }
    // GDI leaves out the right and bottom edge of a rectangle, so the extra pixel puts the outline
    // on b.right, where the pins are.
    Rectangle(dc, b.left, b.top, b.right + 1, b.bottom + 1);
    TextOutA(dc, b.left + 3, b.top + 2, text, static_cast<int>(std::min<std::size_t>(std::strlen(text), 12)));
    for (int i = 1; i <= s.inputs; ++i) {
        const POINT p = pin(t, s, i, true);
        Rectangle(dc, p.x - 2, p.y - 2, p.x + 3, p.y + 3);
    }
    for (int j = 1; j <= s.outputs; ++j) {
        const POINT p = pin(t, s, j, false);
        Ellipse(dc, p.x - 3, p.y - 3, p.x + 4, p.y + 4);
    }
}

void drawWire(HDC dc, const CCmpTemplate& t, const Layout& l, int w) {
    const POINT a = pin(t, l.shapes[t.pOShpIX[w]], t.pOutIX[w], false);
    const POINT b = pin(t, l.shapes[t.pIShaIX[w]], t.pInpIX[w], true);
    // The vertical run lies halfway to a target on the right, else half a cell past the source
    // pin. From x 50 to 110 it is at 80; from 50 back to 30 it is at 55.
    const int mx = b.x > a.x ? (a.x + b.x) / 2 : a.x + kCell / 2;
    const POINT route[] = {a, {mx, a.y}, {mx, b.y}, b};
    Polyline(dc, route, 4);
}

LRESULT CALLBACK reviewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The pointer is stored before any paint can arrive. The message still goes on to
    // DefWindowProc, whose result lets the creation continue.
    if (msg == WM_NCCREATE)
        SetWindowLongPtr(hwnd, GWLP_USERDATA,
                         reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams));
    if (msg == WM_PAINT) {
        const auto* what = reinterpret_cast<const std::pair<const CCmpTemplate*, int>*>(
            GetWindowLongPtr(hwnd, GWLP_USERDATA));
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        drawLevel(dc, *what->first, what->second);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

SIZE levelSize(const CCmpTemplate& t, int level) {
    Layout l;
    if (!soundLayout(t, l) || level < 0 || level >= l.levels) return {0, 0};
    // An existing level without shapes still measures 40 by 40, so a zero width can only mean that
    // there is no such level. Callers rely on this to stop.
    SIZE size{2 * kMargin, 2 * kMargin};
    HDC measure = CreateCompatibleDC(nullptr);  // labels are as wide as their text
    for (int k = 1; k <= l.count; ++k) {
        if (l.shapes[k].level != level) continue;
        const Box b = boxOf(t, l.shapes[k]);
        LONG right = b.right;
        if (l.shapes[k].desc->libId == cmp_check::kLabel) {
            const char* text = textOf(t, l, k);
            SIZE extent{0, 0};
            GetTextExtentPoint32A(measure, text, static_cast<int>(std::strlen(text)), &extent);
            right = std::max<LONG>(right, b.left + extent.cx);
        }
        size.cx = std::max<LONG>(size.cx, right + kMargin);
        size.cy = std::max<LONG>(size.cy, b.bottom + kMargin);
    }
    DeleteDC(measure);
    return size;
}

Box shapeBox(const CCmpTemplate& t, int number) {
    Layout l;
    if (!soundLayout(t, l) || number < 1 || number > l.count) return {0, 0, 0, 0};
    return boxOf(t, l.shapes[number]);
}

bool drawLevel(HDC dc, const CCmpTemplate& t, int level) {
    Layout l;
    if (!soundLayout(t, l) || level < 0 || level >= l.levels) return false;
    const SIZE size = levelSize(t, level);
    RECT all{0, 0, size.cx, size.cy};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    SetBkMode(dc, TRANSPARENT);
    HPEN grid = CreatePen(PS_SOLID, 1, RGB(225, 225, 225));
    HGDIOBJ old = SelectObject(dc, grid);
    for (int x = kMargin; x < size.cx; x += 5 * kCell) { MoveToEx(dc, x, 0, nullptr); LineTo(dc, x, size.cy); }
    for (int y = kMargin; y < size.cy; y += 5 * kCell) { MoveToEx(dc, 0, y, nullptr); LineTo(dc, size.cx, y); }
    // The old pen goes back first, because a pen must not be deleted while it is selected into a
    // DC.
    SelectObject(dc, old);
    DeleteObject(grid);
    for (int k = 1; k <= l.count; ++k)
        if (l.shapes[k].level == level) drawShape(dc, t, l, k);
    HPEN wire = CreatePen(PS_SOLID, 1, RGB(0, 0, 200));
    old = SelectObject(dc, wire);
    // Testing the source shape is enough, since both ends of a wire are on one level.
    for (int w = 0; w < t.nWires; ++w)
        if (l.shapes[t.pOShpIX[w]].level == level) drawWire(dc, t, l, w);
    SelectObject(dc, old);
    DeleteObject(wire);
    return true;
}

bool saveLevelPng(const CCmpTemplate& t, int level, const std::string& path) {
    const SIZE size = levelSize(t, level);
    if (size.cx == 0) return false;
    // The static registers the class once per process, as a second registration under the same
    // name would fail.
    static const ATOM kClass = [] {
        WNDCLASSEX wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = reviewProc;
        wc.lpszClassName = "TolmaroCmpReview";
        return RegisterClassEx(&wc);
    }();
    if (kClass == 0) return false;
    // The window keeps a pointer to this local, so it has to be destroyed before the function
    // returns.
    std::pair<const CCmpTemplate*, int> what{&t, level};
    HWND hwnd = CreateWindowEx(0, "TolmaroCmpReview", "", WS_POPUP | WS_VISIBLE, 0, 0, size.cx,
                               size.cy, nullptr, nullptr, nullptr, &what);
    if (hwnd == nullptr) return false;
    UpdateWindow(hwnd);  // paints into the window's surface, which the PNG shows
    const bool saved = SaveWindowPng(hwnd, path.c_str()) != FALSE;
    DestroyWindow(hwnd);
    return saved;
}

}  // namespace cmp_review
