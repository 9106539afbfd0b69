/*
 * Sizes and paints the captioned boxes and small sign glyphs of the diagram. Constructors turn the
 * terminal counts and body width set up by the base class into a width and height in grid cells.
 * Shapes whose terminals can change redo that sizing after adjustTerminalCount has updated the
 * counts. Painting returns at once without a device context, then converts cells to pixels and
 * draws outline, terminals and caption. The pen selected in the device context is shared state, so
 * a step that selects a stock pen affects whatever is drawn after it.
 */
#include "shapes/ArithmeticShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shapes/Stock.h"

namespace {

// One stub column serves a whole side however many terminals it has, so a count of 3 gives 1 and a
// count of 0 gives 0.
int any(int n) { return n > 0 ? 1 : 0; }

// Parameter k (from 0) as a number, 0 when the shape has no such value.
double number(const ParamBlock& p, unsigned k) { return k < p.count ? p.values[k].number : 0.0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Generic and narrow glyphs

CLibSha_HHH::CLibSha_HHH(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    fitGeneric();
}

// Depends on the current counts and m_bodyWidth, so call it after either changes. With a body of
// 2, three inputs and one output the shape is 2 + 1 + 1 = 4 cells wide and 2 * 3 = 6 high.
void CLibSha_HHH::fitGeneric() {
    m_width = m_bodyWidth + any(m_inputs) + any(m_outputs);
    m_height = std::max(2, 2 * std::max<int>(m_inputs, m_outputs));
}

// The counts must be adjusted first, because the size is computed from them.
void CLibSha_HHH::changeTerminals(bool inputSide, short* request) {
    adjustTerminalCount(inputSide, request);
    fitGeneric();
}

void CLibSha_HHH::drawGenericBody() {
    const int x0 = bodyLeft();
    cellRect(x0, m_row, x0 + m_bodyWidth, m_row + m_height);
}

// The right stub column is left out of the centring only when there are terminals on that side.
// The sum is halved last, with 1 added to round a half pixel up: s = 15, x0 = 1, x1 = 2 and a zero
// origin give (45 + 1) / 2 = 23. The colour is set after the text style so that the style cannot
// override it.
void CLibSha_HHH::drawGenericCaption(const char* caption, COLORREF color) {
    const int x0 = bodyLeft();
    const int x1 = rightCount() > 0 ? m_column + m_width - 1 : m_column + m_width;
    selectTextStyle(false);
    SetTextColor(dc(), color);
    TextOutA(dc(), (s() * (x0 + x1) + 2 * ox() + 1) / 2, rowY(m_row) + 1, caption, -1);
}

void CLibSha_HHH::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawGenericBody();
    const std::int32_t id = m_pDesc->libId;
    if (id == 950 || id == 951 || id == 952) {
        // Light marks over the middle cell of the top and bottom edges.
        SelectObject(dc(), g_hStockPen(7));
        const int from = tx(m_column + 2.5), to = tx(m_column + 3.5) + 1;
        line(from, rowY(m_row), to, rowY(m_row));
        // Row + 2 is the bottom edge only while the glyph is two cells high, that is with at most
        // one terminal on a side.
        line(from, rowY(m_row + 2), to, rowY(m_row + 2));
        // Puts the outline pen back, otherwise the terminals below would be drawn with the mark's
        // pen.
        selectOutlinePen();
    }
    drawInputs();
    drawOutputs();
    const int color = id == 950 ? 2 : id == 951 ? 4 : id == 952 ? 3 : 0;
    drawGenericCaption(m_pDesc->caption, g_stockColors(color));
}

CLibSha_VVV::CLibSha_VVV(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    fit();
}

// The body is a fixed two cells wide, and m_bodyWidth serves as the least height instead, leaving
// room for the vertical caption. A value of 3 with one input and one output gives 4 x 3 cells; two
// inputs raise the height to 4.
void CLibSha_VVV::fit() {
    m_width = 2 + any(m_inputs) + any(m_outputs);
    m_height = std::max<int>(m_bodyWidth, 2 * std::max<int>(m_inputs, m_outputs));
}

void CLibSha_VVV::changeTerminals(bool inputSide, short* request) {
    adjustTerminalCount(inputSide, request);
    fit();
}

void CLibSha_VVV::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    const int x0 = bodyLeft();
    cellRect(x0, m_row, x0 + 2, m_row + m_height);
    drawInputs();
    drawOutputs();
    verticalCaption(x0, m_pDesc->caption);
}

// ---------------------------------------------------------------------------------------------
// Blocks with memory
//
//   id   letters    upper / lower (rows)    colour, bar pen      bar row
//   955  b x        "1" r, "z" r+2          red, pen 4           r+2
//   956  x b s      "1" r+1, "s" r+3        blue, pen 2          r+3
//   957  x u l      "1" r+1, "s" r+3        blue, pen 2          r+3
//   958  t x        "1" r, "e" r+2          dark green, pen 5    r+2
//   151  b x        "S" r, "H" r+2          purple, no bar

namespace {
// The shapes keep a reference to their glyph, not a copy, so these constants must live as long as
// the program. A null letter ends the list, and a bar pen of -1 makes the bar row irrelevant.
const CMemoryShape::Glyph kGlyph955{{"b", "x", nullptr}, "1", "z", 0, 2, RGB(255, 0, 0), 4, 2};
const CMemoryShape::Glyph kGlyph956{{"x", "b", "s"}, "1", "s", 1, 3, RGB(0, 0, 255), 2, 3};
const CMemoryShape::Glyph kGlyph957{{"x", "u", "l"}, "1", "s", 1, 3, RGB(0, 0, 255), 2, 3};
const CMemoryShape::Glyph kGlyph958{{"t", "x", nullptr}, "1", "e", 0, 2, RGB(0, 128, 0), 5, 2};
const CMemoryShape::Glyph kGlyph151{{"b", "x", nullptr}, "S", "H", 0, 2, RGB(128, 0, 128), -1, 0};
}  // namespace

CMemoryShape::CMemoryShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a,
                           int b, const Glyph& glyph)
    : CShaTemplate(document, column, row, desc, a, b), m_glyph(glyph) {
    // One stub column on each side of a four-cell body. The minimum height of 4 keeps the lower
    // text at row 3 inside the box even with a single input.
    m_width = 6;
    m_height = std::max(4, 2 * static_cast<int>(m_inputs));
}

void CMemoryShape::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    const int c = m_column, r = m_row;
    cellRect(c + 1, r, c + 5, r + m_height);
    drawInputCompartment();
    drawInputs();
    drawOutputs();
    // The bar lies in the output compartment, which is on the left when flipped and on the right
    // otherwise; the letters and fraction below switch sides by the same rule.
    if (m_glyph.barPen >= 0) {
        SelectObject(dc(), g_hStockPen(m_glyph.barPen));
        const int y = rowY(r + m_glyph.barRow);
        if (m_flip) line(tx(c + 1.5), y, tx(c + 3.0), y);
        else line(tx(c + 3.1), y, tx(c + 4.6), y);
    }
    const int letterX = tx(c + (m_flip ? 4.3 : 1.8));
    // Input k owns the two rows from r + 2k, so its letter lines up with its terminal. The loop
    // stops at the first of three limits: the array size, the input count or a null letter.
    for (int k = 0; k < 3 && k < m_inputs && m_glyph.letters[k] != nullptr; ++k)
        text(letterX, rowY(r + 2 * k) + 1, m_glyph.letters[k]);
    const int fractionX = tx(c + (m_flip ? 2.3 : 3.9));
    selectTextStyle(false);
    SetTextColor(dc(), m_glyph.color);
    TextOutA(dc(), fractionX, rowY(r + m_glyph.upperRow) + 1, m_glyph.upper, -1);
    TextOutA(dc(), fractionX, rowY(r + m_glyph.lowerRow) + 1, m_glyph.lower, -1);
}

// Token pasting ties each id to both its class and its kGlyph constant, so a new id needs the two
// of them plus a line in the header's list.
#define TOLMARO_MEMORY_SHAPE(ID)                                                                  \
    CLibSha_##ID::CLibSha_##ID(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, \
                               int a, int b)                                                       \
        : CMemoryShape(document, column, row, desc, a, b, kGlyph##ID) {}
TOLMARO_MEMORY_SHAPE(955)
TOLMARO_MEMORY_SHAPE(956)
TOLMARO_MEMORY_SHAPE(957)
TOLMARO_MEMORY_SHAPE(958)
TOLMARO_MEMORY_SHAPE(151)
#undef TOLMARO_MEMORY_SHAPE

// ---------------------------------------------------------------------------------------------
// Arithmetic

CLibSha_898::CLibSha_898(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 5;
    m_height = 2;
}

void CLibSha_898::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    // Only the input side has a stub column: the four remaining cells start at the left edge when
    // flipped and one cell further right otherwise. The caption is centred over those four cells.
    const int x0 = m_flip ? m_column : m_column + 1;
    const int x1 = m_flip ? m_column + m_width - 1 : m_column + m_width;
    cellRect(x0, m_row, x0 + m_bodyWidth, m_row + m_height);
    drawInputs();
    text((s() * (x0 + x1) + 2 * ox() + 1) / 2, rowY(m_row) + 1, "= 0");
}

CLibSha_100::CLibSha_100(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 5;
    m_height = 2;
}

// Measures the printed value first, because the outline, the caption and the flipped input
// position depend on the width. The width is therefore only final after a paint, and can change
// with the value or the scale.
void CLibSha_100::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    char value[30];
    // Six significant digits at most, so 0.1234567 prints as 0.123457; the longest such result
    // fits easily in the buffer.
    std::snprintf(value, sizeof value, "%lg", number(m_params, 0));
    selectTextStyle(false);
    SIZE extent{};
    GetTextExtentPoint32A(dc(), value, static_cast<int>(std::strlen(value)), &extent);
    // A text 30 pixels wide at 10 pixels per cell gives 34 / 10 = 3 whole cells, plus 3 for the
    // input stub, the point and rounding, so 6.
    m_width = (extent.cx + 4) / s() + 3;
    const int c = m_column, r = m_row, w = m_width;
    // The tip lies on the output terminal, so no output stub is drawn.
    POINT pts[6];
    const int cells[2][6][2] = {
        {{c + w, r + 1}, {c + w - 1, r}, {c + 1, r}, {c + 1, r + 2}, {c + w - 1, r + 2}, {c + w, r + 1}},
        {{c, r + 1}, {c + 1, r}, {c + w - 1, r}, {c + w - 1, r + 2}, {c + 1, r + 2}, {c, r + 1}}};
    // m_flip is used as an array index here and so must be 0 or 1.
    for (int k = 0; k < 6; ++k) pts[k] = {colX(cells[m_flip][k][0]), rowY(cells[m_flip][k][1])};
    Polygon(dc(), pts, 6);
    text(s() * (w + 2 * c) / 2 + ox() + 1, rowY(r) + 1, value);
    drawInputs();
}

CLibSha_101::CLibSha_101(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 6;
    m_height = std::max(4, 2 * static_cast<int>(m_inputs));
    // The capacity must be taken from the allocated slots before fitSigns replaces the count with
    // the number of inputs. With one input the count drops to 1 while the capacity stays 2.
    m_signCapacity = m_params.count;  // the row's two slots
    fitSigns();
}

void CLibSha_101::fitSigns() {
    if (m_signCapacity < m_inputs) {
        // Each step doubles and sets the two low bits: 2 becomes 7, then 15. Going from two inputs
        // to three thus allocates 7 slots, keeps the first two signs and sets the other five to
        // -1.
        std::uint16_t capacity = m_signCapacity;
        while (capacity <= m_inputs) capacity = static_cast<std::uint16_t>(capacity * 2 | 3);
        auto* values = new ParamValue[capacity];
        for (unsigned k = 0; k < capacity; ++k) values[k].number = -1.0;
        for (unsigned k = 0; k < m_params.count && k < m_signCapacity; ++k) values[k] = m_params.values[k];
        delete[] m_params.values;
        m_params.values = values;
        m_signCapacity = capacity;
    }
    m_params.count = m_inputs;
}

// The signs are fitted after the count changes, so that painting finds an initialised value for
// each input.
void CLibSha_101::changeTerminals(bool inputSide, short* request) {
    adjustTerminalCount(inputSide, request);
    m_height = std::max(4, 2 * static_cast<int>(m_inputs));
    fitSigns();
}

void CLibSha_101::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    const int c = m_column, r = m_row, w = m_width;
    cellRect(c + 1, r, c + 5, r + m_height);
    drawInputCompartment();
    const int plus = static_cast<int>(0.4 * s()), up = static_cast<int>(0.5 * s());
    for (int i = 1; i <= m_inputs && i <= m_params.count; ++i) {
        // Input i sits in the middle of its two rows: the first at r + 1, the second at r + 3. The
        // horizontal stroke alone is a minus; a vertical stroke added below makes it a plus.
        const int y = rowY(r + 2 * i - 1);
        if (m_flip) line(tx(c + w - 1.4), y, tx(c + w - 2.3), y);
        else line(tx(c + 1.4), y, tx(c + 2.3), y);
        // The sign bit decides: 0 is a plus, -0 a minus, and so is a NaN with its bit set.
        if (!std::signbit(m_params.values[i - 1].number)) {
            const int x = tx(m_flip ? c + w - 1.8 : c + 1.8);
            line(x, y + plus, x, y - up);
        }
    }
    drawInputs();
    drawOutputs();
    SelectObject(dc(), g_hStockPen(6));
    // X is the right end of the sigma, and the other points are offsets from it. The flip moves
    // the sign to the left compartment without mirroring it, so it stays readable.
    const double X = m_flip ? c + 2.8 : c + 4.4;
    const double sigma[7][2] = {{X, r + 0.9},       {X, r + 0.6}, {X - 1.2, r + 0.6}, {X - 0.5, r + 1.3},
                                {X - 1.2, r + 2.0}, {X, r + 2.0}, {X, r + 1.7}};
    POINT pts[7];
    for (int k = 0; k < 7; ++k) pts[k] = {tx(sigma[k][0]), ty(sigma[k][1])};
    Polyline(dc(), pts, 7);
}

void CLibSha_102::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawGenericBody();
    drawInputs();
    drawOutputs();
    SelectObject(dc(), g_hStockPen(8));
    // The cross spans 0.6 to 1.4 cells from the body's left edge, centred in a two-cell body. The
    // inherited height is even, so half is exact: three inputs give a height of 6 and a cross
    // around row 3.
    const int left = (m_column + 1) * s() + ox();
    const int X1 = left + static_cast<int>(0.6 * s()), X2 = left + static_cast<int>(1.4 * s());
    const int half = m_height / 2;
    const int Y1 = static_cast<int>(s() * (half + m_row - 0.4)) + oy();
    const int Y2 = static_cast<int>(s() * (half + m_row + 0.4)) + oy();
    line(X1, Y1, X2, Y2);
    line(X1, Y2, X2, Y1);
}

CLibSha_103::CLibSha_103(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 4;
    m_height = 4;
}

void CLibSha_103::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    // There is a stub column on both sides, so the box stays in place when the shape is flipped.
    cellRect(m_column + 1, m_row, m_column + 1 + m_bodyWidth, m_row + m_height);
    drawInputs();
    drawOutputs();
    text(s() * (m_bodyWidth + 2 * m_column + 2) / 2 + ox() + 1, rowY(m_row + 1) + 1, "/");
}

CLibSha_105::CLibSha_105(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CLibSha_HHH(document, column, row, desc, a, b) {
    // The base constructor has already sized the shape with the earlier body width, so the fit
    // must be repeated. With one output, one input gives 6 x 2 cells and two inputs give 4 x 4.
    m_bodyWidth = m_inputs == 1 ? 4 : 2;
    fitGeneric();
}

void CLibSha_105::changeTerminals(bool inputSide, short* request) {
    adjustTerminalCount(inputSide, request);
    // The body width must be chosen between the new count and the fit, as both the size and the
    // caption's direction follow from it.
    m_bodyWidth = m_inputs == 1 ? 4 : 2;
    fitGeneric();
}

void CLibSha_105::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawGenericBody();
    drawInputs();
    drawOutputs();
    // This test must match the one that picks the body width, or a horizontal caption would land
    // in the narrow box.
    if (m_inputs == 1) drawGenericCaption(m_pDesc->caption, g_stockColors(0));
    else verticalCaption(bodyLeft(), m_pDesc->caption);
}

CLibSha_118::CLibSha_118(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 4;
    m_height = 4;
}

void CLibSha_118::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    // A two-cell body between the stub columns, the same for both flips; the caption runs down its
    // four rows.
    cellRect(m_column + 1, m_row, m_column + 3, m_row + m_height);
    drawInputs();
    drawOutputs();
    verticalCaption(m_column + 1, "atan");
}
