/*
 * Sizes and draws the two-terminal elements, nodes and signal converters. A constructor sets the
 * terminal table and the box; a point-based shape then copies its glyph table with setGeometry().
 * Each draw() returns at once without a device context and otherwise selects the outline pen;
 * point-based shapes next call layout(), because the point helpers read the pixels it leaves in
 * m_points. changeElementTerminals() alters just counts, box width and terminal columns, and the
 * next draw follows from them. Brushes of another colour are swapped back for white before a
 * method ends, since bodies need a white fill to hide the lead beneath.
 */
#include "shapes/CircuitShapes.h"

#include <vector>

#include "shapes/Stock.h"

namespace {

// Glyph points in cells; point 0 of each element is where the measuring-output dot goes.
const PntPoint kResistor[] = {{2.2, 1}, {1, 0}, {1, 4}, {0.4, 0.5}, {1.6, 3.5}};
const PntPoint kInductor[] = {{2.2, 1}};  // the coil is drawn from the cell position
// The plates run from -0.2 to 2.2, so without extra columns they reach 0.2 cells past both sides
// of the two-cell box.
const PntPoint kCapacitor[] = {{2.2, 1},                                     // dot
                               {1, 0}, {1, 1.6}, {-0.2, 1.6}, {2.2, 1.6},    // upper lead, plate
                               {1, 4}, {1, 2.4}, {-0.2, 2.4}, {2.2, 2.4}};   // lower lead, plate
const PntPoint kVoltageSource[] = {{2.3, 1}, {1, 0}, {1, 4}, {0, 0.5}, {2, 3.5},   // dot, lead, body
                                   {1, 3}, {1, 1}, {0.5, 1.5}, {1.5, 1.5}};        // arrow
const PntPoint kCurrentSource[] = {{2.3, 1}, {1, 0}, {1, 4}, {0, 0.5}, {2, 3.5},  // dot, lead, body
                                   {0.4, 1.9}, {1, 1.3}, {1.6, 1.9},               // upper chevron
                                   {0.4, 2.6}, {1, 2}, {1.6, 2.6}};                // lower chevron
// Both points coincide with the terminals of CLibSha_ND1, so the lead ends exactly where wires
// attach.
const PntPoint kNodeTap[] = {{1, 1}, {3, 1}};

// Binds to the array itself, so the count follows the table when points are added; the assertion
// stops a table that the one-byte m_pointCount could not count.
template <std::size_t N>
std::uint8_t countOf(const PntPoint (&)[N]) {
    static_assert(N < 256);
    return static_cast<std::uint8_t>(N);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CPNTTemplate

CPNTTemplate::CPNTTemplate(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {}

// Copies the table into storage owned by the shape and sizes the pixel array to match. The pixels
// stay zero until layout() runs, so nothing may be drawn from them before that.
void CPNTTemplate::setGeometry(std::uint8_t count, const PntPoint* table) {
    m_points = std::make_unique<POINT[]>(count);
    m_geometry = std::make_unique<PntPoint[]>(count);
    for (int i = 0; i < count; ++i) m_geometry[i] = table[i];
    m_pointCount = count;
}

// Works in place on pixels relative to the box corner, so it must run before the shape's position
// is added. It reads the current m_width, which therefore has to match the terminal counts.
void CPNTTemplate::rotatePoint(int& x, int& y) const {
    // The terminals' cell mapping, here on pixels of the w s by h s box.
    orientPoint(x, y, m_width * s(), m_height * s(), turn() / 2, m_flip);
}

// Recomputes every pixel point from the cell table, so a move, zoom, turn or resize needs no other
// update than calling this at the start of a draw.
void CPNTTemplate::layout(int shiftX) {
    const int step = s();
    for (int i = 0; i < m_pointCount; ++i) {
        // Scaling truncates to whole pixels before the turn: at a step of 8, 2.2 cells become 17
        // pixels, in every orientation alike.
        int x = static_cast<int>((m_geometry[i].x + shiftX) * step);
        int y = static_cast<int>(m_geometry[i].y * step);
        rotatePoint(x, y);
        m_points[i] = {x + m_column * step + ox(), y + m_row * step + oy()};
    }
    static constexpr std::int32_t kAdjust[4][4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 1}};
    // Mirroring reverses the index: a quarter turn gives 1, and mirrored 1 ^ 3 = 2, so the extra
    // pixel moves from top and right to left and top.
    const int k = (turn() / 2) ^ (m_flip ? 3 : 0);
    m_adjLeft = kAdjust[k][0];
    m_adjTop = kAdjust[k][1];
    m_adjRight = kAdjust[k][2];
    m_adjBottom = kAdjust[k][3];
}

// The ellipse runs from -2 to +3 because GDI leaves out the right and bottom edges; the dot is
// thus 5 pixels wide and centred. It needs layout() first, and puts the white brush back for the
// next body.
void CPNTTemplate::drawTerminalDot() {
    drawOutputs();
    SelectObject(dc(), g_hStockBrush(9));
    const POINT& p = pt(0);
    Ellipse(dc(), p.x - 2, p.y - 2, p.x + 3, p.y + 3);
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
}

// GDI does not paint the last pixel of an open line, so callers end their lists by doubling back
// to an earlier point, as in {1, 2, 1}.
void CPNTTemplate::polyline(std::initializer_list<int> points) {
    std::vector<POINT> v;
    v.reserve(points.size());
    for (int i : points) v.push_back(pt(i));
    Polyline(dc(), v.data(), static_cast<int>(v.size()));
}

// GDI closes the figure itself and fills it with the current brush, so a polygon covers what was
// drawn before it.
void CPNTTemplate::polygon(std::initializer_list<int> points) {
    std::vector<POINT> v;
    v.reserve(points.size());
    for (int i : points) v.push_back(pt(i));
    Polygon(dc(), v.data(), static_cast<int>(v.size()));
}

// Point a must be the upper-left corner of the unturned glyph and b the lower-right one. After a
// half turn a lies at the lower right, and the adjustments then add the extra pixel to a instead
// of b.
void CPNTTemplate::pointRect(int a, int b) {
    Rectangle(dc(), pt(a).x + m_adjLeft, pt(a).y + m_adjTop, pt(b).x + m_adjRight, pt(b).y + m_adjBottom);
}

void CPNTTemplate::pointRoundRect(int a, int b) {
    RoundRect(dc(), pt(a).x + m_adjLeft, pt(a).y + m_adjTop, pt(b).x + m_adjRight, pt(b).y + m_adjBottom, 8, 8);
}

void CPNTTemplate::pointEllipse(int a, int b) {
    Ellipse(dc(), pt(a).x + m_adjLeft, pt(a).y + m_adjTop, pt(b).x + m_adjRight, pt(b).y + m_adjBottom);
}

// Being centred on one point, it needs no orientation adjustment; the fixed +1 makes up for the
// edge GDI omits, so e = 2 gives 5 pixels.
void CPNTTemplate::circleAt(int i, int e) {
    Ellipse(dc(), pt(i).x - e, pt(i).y - e, pt(i).x + e + 1, pt(i).y + e + 1);
}

// Replaces the raw array owned by the shape. In the element constructors it must precede
// sizeElement(), which writes columns into this table.
void CPNTTemplate::setPins(std::initializer_list<ShaPinDef> pins) {
    delete[] m_pPins;
    m_pPins = new ShaPinDef[pins.size()];
    int k = 0;
    for (const ShaPinDef& p : pins) m_pPins[k++] = p;
    m_pinCount = static_cast<std::int16_t>(k);
}

// Derives width and terminal columns from the counts. One input and two outputs give width 4 and
// column 2; neither gives width 2 and column 1. The control input adds a single column whatever
// its count.
void CPNTTemplate::sizeElement() {
    const int column = m_inputs > 0 ? 2 : 1;
    m_width = 2 + (m_inputs > 0 ? 1 : 0) + (m_outputs > 0 ? 1 : 0);
    m_height = 4;
    for (int k = 0; k < m_pinCount && k < 2; ++k) m_pPins[k].column = column;
}

// A nonzero request adds and zero removes; a null request leaves everything unchanged. Counts stop
// at 0 and kManyTerminals, and the size is recomputed afterwards so that terminals and glyph stay
// aligned.
void CPNTTemplate::changeElementTerminals(bool inputSide, short* request) {
    if (request == nullptr) return;
    if (inputSide) {
        if (*request != 0) {
            if (m_inputs < kManyTerminals) ++m_inputs;
        } else if (m_inputs > 0) {
            --m_inputs;
        }
    } else {
        // Measuring outputs come and go as a pair, so asking again for what is already there
        // changes nothing.
        m_outputs = *request != 0 ? 2 : 0;
    }
    sizeElement();
}

// ---------------------------------------------------------------------------------------------
// The two-terminal elements

CElementShape::CElementShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b,
                             Glyph glyph)
    : CPNTTemplate(document, column, row, desc, a, b), m_glyph(glyph) {
    // The columns given here are provisional: sizeElement() sets both to 1 when there is no
    // control input.
    setPins({{2, 0, 0x84}, {2, 4, 0x24}});
    sizeElement();
    switch (glyph) {
    case Glyph::R: setGeometry(countOf(kResistor), kResistor); break;
    case Glyph::C: setGeometry(countOf(kCapacitor), kCapacitor); break;
    case Glyph::E: setGeometry(countOf(kVoltageSource), kVoltageSource); break;
    case Glyph::J: setGeometry(countOf(kCurrentSource), kCurrentSource); break;
    }
}

void CElementShape::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    // The shift matches the terminal column chosen by sizeElement(), keeping the lead on its
    // terminals.
    layout(m_inputs > 0 ? 1 : 0);
    switch (m_glyph) {
    case Glyph::R:
        polyline({1, 2, 1});
        pointRect(3, 4);  // white, over the lead
        break;
    case Glyph::C:
        // Each half is one stroke: down the lead to the plate's middle, left, across to the right
        // end, then back so that the end pixel is painted.
        polyline({1, 2, 3, 4, 3});
        polyline({5, 6, 7, 8, 7});
        break;
    case Glyph::E:
        polyline({1, 2, 1});
        pointRoundRect(3, 4);
        polyline({8, 6, 7, 6, 5, 6});  // an arrow from point 5 up to its head at 6
        break;
    case Glyph::J:
        polyline({1, 2, 1});
        pointRoundRect(3, 4);
        polyline({5, 6, 7, 6});
        polyline({8, 9, 10, 9});
        break;
    }
    if (m_inputs > 0) drawInputs();
    if (m_outputs > 0) drawTerminalDot();
}

CLibSha_LXX::CLibSha_LXX(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CPNTTemplate(document, column, row, desc, a, b) {
    setPins({{2, 0, 0x84}, {2, 4, 0x24}});
    sizeElement();
    setGeometry(countOf(kInductor), kInductor);
}

void CLibSha_LXX::draw() {
    if (dc() == nullptr) return;
    // Clears the lowest bit in the stored orientation itself, since the tests below compare with
    // the exact codes 0, 2, 4 and 6.
    m_orientation &= 6;
    selectOutlinePen();
    layout(m_inputs > 0 ? 1 : 0);

    // The coil's centre cell lies on the lead of the other elements in every orientation.
    const int code = m_orientation + (m_flip ? 1 : 0);
    int dx = 2, dy = 2;
    // Unturned, the lead is in column 1, or 2 behind a control input. Mirrored, it lies at the
    // width minus that: with an input but no outputs 3 - 2 = 1, with outputs 4 - 2 = 2, so there
    // the outputs decide.
    switch (code) {
    case 0: case 5: if (m_inputs == 0) dx = 1; break;
    case 1: case 4: if (m_outputs == 0) dx = 1; break;
    case 2: case 3: if (m_outputs == 0) dy = 1; break;
    case 6: case 7: if (m_inputs == 0) dy = 1; break;
    }
    const int C = m_column + dx, R = m_row + dy, step = s();
    // Arcs of radius 0.6 spaced 1.2 cells apart touch each other and span 3.6 of the 4 cells,
    // leaving 0.2 cells of lead at each end.
    const int D = static_cast<int>(1.2 * step);
    const int left = static_cast<int>((C - 0.6) * step) + ox(), right = static_cast<int>((C + 0.6) * step) + 1 + ox();
    const int top = static_cast<int>((R - 0.6) * step) + oy(), bottom = static_cast<int>((R + 0.6) * step) + 1 + oy();
    const int X = colX(C), Y = rowY(R);
    HDC hdc = dc();
    // Lead axis, sense of the shifts, radials: the arcs run counterclockwise from the first radial
    // to the second, so they bulge right (0), up (2), left (4) or down (6).
    const bool vertical = m_orientation == 0 || m_orientation == 4;
    const int sense = (m_orientation == 0 || m_orientation == 2) ? 1 : -1;
    if (vertical) {
        // Starts at the end of the lead where the first arc lies. ArcTo joins the current position
        // to its arc and moves it to the arc's end, so lead and coil form one line.
        MoveToEx(hdc, X, rowY(R + 2 * sense), nullptr);
        for (int k = 1; k >= -1; --k) {
            const int shift = sense * k * D;
            const int yFrom = sense > 0 ? bottom : top, yTo = sense > 0 ? top : bottom;
            ArcTo(hdc, left, top + shift, right, bottom + shift, X + 1, yFrom + shift, X + 1, yTo + shift);
        }
        // Goes one pixel further in the drawing direction, because LineTo leaves out its end
        // point.
        LineTo(hdc, X, rowY(R - 2 * sense) - sense);
    } else {
        MoveToEx(hdc, colX(C + 2 * sense), Y, nullptr);
        for (int k = 1; k >= -1; --k) {
            const int shift = sense * k * D;
            const int xFrom = sense > 0 ? right : left, xTo = sense > 0 ? left : right;
            ArcTo(hdc, left + shift, top, right + shift, bottom, xFrom + shift, Y + 1, xTo + shift, Y + 1);
        }
        LineTo(hdc, colX(C - 2 * sense) - sense, Y);
    }
    if (m_inputs > 0) drawInputs();
    if (m_outputs > 0) drawTerminalDot();
}

// ---------------------------------------------------------------------------------------------
// Nodes

CLibSha_NDX::CLibSha_NDX(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 2;
    m_height = 2;
    // 0xF4 sets all four direction bits and the electrical mark, so a wire may leave the node on
    // any side.
    m_pPins = new ShaPinDef[1]{{1, 1, 0xF4}};
    m_pinCount = 1;
}

void CLibSha_NDX::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    SelectObject(dc(), GetStockObject(BLACK_BRUSH));
    // Drawn from the cell position without any turn; the dot surrounds the centre of the 2 x 2
    // box, where the terminal is.
    Ellipse(dc(), tx(m_column + 0.8), ty(m_row + 0.8), tx(m_column + 1.3), ty(m_row + 1.3));
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
}

CLibSha_GND::CLibSha_GND(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 2;
    m_height = 2;
    // 0xA4 is up (0x80) and down (0x20) with the electrical mark, the two sides of the bar.
    m_pPins = new ShaPinDef[1]{{1, 1, 0xA4}};
    m_pinCount = 1;
}

void CLibSha_GND::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    SelectObject(dc(), GetStockObject(BLACK_BRUSH));
    Rectangle(dc(), colX(m_column), ty(m_row + 0.9), colX(m_column + 2) + 1, ty(m_row + 1.1) + 1);
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
}

CLibSha_ND1::CLibSha_ND1(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CPNTTemplate(document, column, row, desc, a, b) {
    m_width = 3;
    m_height = 2;
    setPins({{1, 1, 0xB4}, {3, 1, 0x44}});
    setGeometry(countOf(kNodeTap), kNodeTap);
}

void CLibSha_ND1::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    // Unlike the plain node this one has a direction, so its points go through the turn and
    // mirror.
    layout(0);
    polyline({0, 1, 0});
    SelectObject(dc(), GetStockObject(BLACK_BRUSH));
    Ellipse(dc(), pt(0).x - 2, pt(0).y - 2, pt(0).x + 3, pt(0).y + 3);
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
}

// ---------------------------------------------------------------------------------------------
// Converters

CConverterShape::CConverterShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {}

// Drawing also rewrites the stored orientation, and does so before the stubs are drawn.
void CConverterShape::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    switch (m_orientation) {
    case 2: case 3: m_orientation = 4; break;
    case 6: case 7: m_orientation = 0; break;
    default: break;
    }
    const bool single = m_pDesc->libId == 1011;
    if (single) line(colX(m_column), rowY(m_row + 1), colX(m_column + m_width) + 1, rowY(m_row + 1));
    SelectObject(dc(), GetStockObject(BLACK_BRUSH));
    // The bar sits at the middle of the four-cell box, so a half turn leaves it in place.
    Rectangle(dc(), tx(m_column + 1.9), rowY(m_row), tx(m_column + 2.1) + 1, rowY(m_row + m_height) + 1);
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
    drawInputs();
    // For 1011 the line across the whole width already reaches the output side, so no separate
    // output stubs are drawn.
    if (!single) drawOutputs();
}

CLibSha_UBW::CLibSha_UBW(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CConverterShape(document, column, row, desc, a, b) {
    m_width = 4;
    m_height = 2;
    m_pPins = new ShaPinDef[1]{{2, 0, 0x84}};
    m_pinCount = 1;
}

CLibSha_2BW::CLibSha_2BW(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CConverterShape(document, column, row, desc, a, b) {
    m_width = 4;
    m_height = 4;
    // The two terminals are at the ends of the bar, which spans the full height in column 2.
    m_pPins = new ShaPinDef[2]{{2, 0, 0x84}, {2, 4, 0x24}};
    m_pinCount = 2;
}
