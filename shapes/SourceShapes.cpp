/*
 * Draws the constants, generators, nonlinear curves and logic blocks through GDI calls on the
 * shape's device context. Each draw leaves at once without a context, otherwise selects the
 * outline pen, draws the body with its terminals and finally adds a text or a small picture on
 * top. The generator and curve pictures are constant tables of points in cell units, which
 * drawPictogram scales to the current cell size; the other pictures are computed inside their own
 * draw. Pens stay selected in the context from one step to the next, so the order of the calls
 * decides the colour of what follows.
 */
#include "shapes/SourceShapes.h"

#include <cstdio>
#include <cstring>

#include "shapes/Stock.h"

namespace {

// The first two are indices into the stock pens. The third lies outside that table on purpose: it
// stands for the pen the caller passes in, and must be filtered out before g_hStockPen is called.
constexpr int kBlue = 2, kRed = 4, kOutline = -1;

// Generators: points in cells from X = t((c + 0.5) s) + ox (flipped c + 1.5; 701: 0.6, 1.6).
const Pictogram k701{2, {{kBlue, false, 2, {{0, 1.6, 0, 0}, {1.9, 1.6, 0, 0}}},
                         {kBlue, false, 2, {{0.9, 0.4, 0, 0}, {0.9, 1.6, 0, 0}}}}};
// Pixel y grows downward, so 1.6 is near the bottom of the two-row body and 0.4 near its top. The
// line runs along the bottom to 0.5, jumps up and continues to 2.1: a step.
const Pictogram k702{1, {{kBlue, false, 4, {{0, 1.6, 0, 0}, {0.5, 1.6, 0, 0}, {0.5, 0.4, 0, 0}, {2.1, 0.4, 0, 0}}}}};
const Pictogram k703{1, {{kBlue, false, 3, {{0, 1.6, 0, 0}, {0.9, 1.6, 0, 0}, {2.1, 0.4, 0, 0}}}}};
// A Bezier stroke starts at its first point and ends at its fourth; the two between only pull the
// curve. This one starts and ends near the top and sags toward 2 without reaching it: halfway
// along, y is (0.4 + 3 * 2 + 3 * 2 + 0.4) / 8 = 1.6.
const Pictogram k704{1, {{kBlue, true, 4, {{0, 0.4, 0, 0}, {0.5, 2, 0, 0}, {1.5, 2, -1, 0}, {2, 0.4, 0, -1}}}}};
const Pictogram k705{1, {{kBlue, false, 3, {{0, 1.6, 0, 0}, {2, 0.4, 0, 0}, {2, 1.6, 0, 0}}}}};
const Pictogram k706{1, {{kBlue, false, 6, {{0, 1, 0, 0}, {0, 0.4, 0, 0}, {1, 0.4, 0, 0}, {1, 1.6, 0, 0},
                                            {2, 1.6, 0, 0}, {2, 1, 0, -1}}}}};
const Pictogram k707{1, {{kBlue, false, 4, {{0, 0.8, 0, 0}, {0.4, 0.4, 0, 0}, {1.6, 1.6, 0, 0}, {2.1, 1.1, 0, 0}}}}};
// One wave made of two arcs that meet at (1, 1). The first swings down to (1 + 6 + 6 + 1) / 8 =
// 1.75 and the second up to (1 + 0 + 0 + 1) / 8 = 0.25, so both stay inside the two rows although
// their control points lie on the border.
const Pictogram k708{2, {{kBlue, true, 4, {{0, 1, 0, 0}, {0.3, 2, 0, 0}, {0.7, 2, 0, 0}, {1, 1, 0, 0}}},
                         {kBlue, true, 4, {{1, 1, 0, 1}, {1.3, 0, 0, 0}, {1.7, 0, 0, 0}, {2, 1, 0, 1}}}}};
// Polyline doesn't close a figure, so the red triangle repeats its first point. The blue pulse
// comes second and covers the red on the edge they share, from (1.6, 0.4) to (1.6, 1.6).
const Pictogram k711{2, {{kRed, false, 4, {{0.4, 1.6, 0, 0}, {1.6, 0.4, 0, 0}, {1.6, 1.6, 0, 0}, {0.4, 1.6, 0, 0}}},
                         {kBlue, false, 6, {{0, 1.6, 0, 0}, {0.4, 1.6, 0, 0}, {0.4, 0.4, 0, 0}, {1.6, 0.4, 0, 0},
                                            {1.6, 1.6, 0, 0}, {2.1, 1.6, 0, 0}}}}};
// Four strokes fill the strokes array completely. The two blue arcs come from the left and right
// and end at (1, 0.4); their nudges of +1 and -1 pixel make them overlap there.
const Pictogram k712{4, {{kRed, false, 3, {{2, 0.4, 0, 0}, {2, 1.6, 0, 0}, {0, 1.6, 0, 0}}},
                         {kRed, true, 4, {{0, 1.6, 0, 0}, {1.1, 1.8, 0, 0}, {0.9, 0.2, 0, 0}, {2, 0.4, 0, 0}}},
                         {kBlue, true, 4, {{0, 1.6, 0, 0}, {0.7, 1.8, 0, 0}, {0.6, 0.2, 0, 0}, {1, 0.4, 1, 0}}},
                         {kBlue, true, 4, {{2, 1.6, 0, 0}, {1.3, 1.8, 0, 0}, {1.4, 0.2, 0, 0}, {1, 0.4, -1, 0}}}}};

// Nonlinear curves: points in cells from F = (c + 1) s + ox; a point at 2.5 that a line runs
// to lies one pixel further right.
const Pictogram k132{3, {{kOutline, false, 5, {{0.5, 1.6, 0, 0}, {1.5, 1.6, 0, 0}, {1.5, 0.4, 0, 0}, {1.5, 1.6, 0, 0},
                                               {2.5, 1.6, 1, 0}}},
                         {kBlue, false, 2, {{0.5, 0.6, 0, 0}, {1.5, 1.6, 0, 0}}},
                         {kBlue, false, 2, {{2.5, 0.6, 0, 0}, {1.5, 1.6, 0, 0}}}}};
// GDI leaves out the last pixel of a polyline, and the nudge of one pixel at 2.5 makes up for it,
// so the curve reaches its full width.
const Pictogram k133{1, {{kBlue, false, 4, {{0.5, 1.6, 0, 0}, {0.9, 1.6, 0, 0}, {2.1, 0.4, 0, 0}, {2.5, 0.4, 1, 0}}}}};
const Pictogram k134{1, {{kBlue, false, 4, {{0.5, 1.6, 0, 0}, {1.5, 1.6, 0, 0}, {1.5, 0.4, 0, 0}, {2.5, 0.4, 1, 0}}}}};
const Pictogram k135{1, {{kBlue, false, 4, {{0.5, 1.6, 0, 0}, {1.1, 1, 0, 0}, {1.9, 1, 0, 0}, {2.5, 0.4, 1, -1}}}}};
// A staircase of three steps. It uses eight points, the most that a stroke and the buffer in
// drawPictogram can hold.
const Pictogram k136{1, {{kBlue, false, 8, {{0.5, 1.6, 0, 0}, {1, 1.6, 0, 0}, {1, 1.2, 0, 0}, {1.5, 1.2, 0, 0},
                                            {1.5, 0.8, 0, 0}, {2, 0.8, 0, 0}, {2, 0.4, 0, 0}, {2.5, 0.4, 1, 0}}}}};
// One line drawn out and back: it runs right along the middle with a spike down at 1.5, then
// returns over the same middle line with a spike up at 1.5.
const Pictogram k137{1, {{kBlue, false, 8, {{0.5, 1, 0, 0}, {1.3, 1, 0, 0}, {1.5, 1.6, 0, 0}, {1.7, 1, 0, 0},
                                            {2.5, 1, 1, 0}, {1.7, 1, 0, 0}, {1.5, 0.4, 0, 0}, {1.3, 1, 0, 0}}}}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pictogram drawing, shared by the generators and the curves

namespace {

// Converts cell points to pixels, truncating after the multiplication. With s = 8, row = 3 and the
// point (1.6, 0.4), x is baseX + 12 (from 12.8) and y is 27 (from 27.2) + oy, plus the nudges.
// baseX is already a pixel position, whereas row is still in cells. The last pen used stays
// selected on return.
void drawPictogram(HDC dc, const Pictogram& p, int baseX, int row, int s, int oy, HPEN outline) {
    for (int k = 0; k < p.count; ++k) {
        const PictogramStroke& stroke = p.strokes[k];
        SelectObject(dc, stroke.pen == kOutline ? outline : g_hStockPen(stroke.pen));
        POINT pts[8];
        for (int i = 0; i < stroke.count; ++i) {
            const auto& q = stroke.points[i];
            pts[i] = {baseX + static_cast<int>(q.dx * s) + q.nudgeX,
                      static_cast<int>((row + q.dy) * s) + oy + q.nudgeY};
        }
        // PolyBezier takes one start point and then three points per arc, so a Bezier stroke needs
        // a count of 4 or 7; the tables above use 4.
        if (stroke.bezier) PolyBezier(dc, pts, static_cast<DWORD>(stroke.count));
        else Polyline(dc, pts, stroke.count);
    }
}

}  // namespace

// The pictogram is kept by reference, so it must outlive the shape. The tables above last as long
// as the program; a temporary passed here would leave the shape with a dangling reference.
CGeneratorShape::CGeneratorShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a,
                                 int b, const Pictogram& pictogram, double baseX)
    : CShaTemplate(document, column, row, desc, a, b), m_pictogram(pictogram), m_baseX(baseX) {
    m_width = 4;
    m_height = 2;
}

// The output column sits right of the body, or left of it when flipped, and f moves the body and
// the picture by one cell to make room. At column 5 the body spans 5 to 8, flipped 6 to 9. The
// picture is shifted but keeps its direction.
void CGeneratorShape::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    const int f = m_flip ? 1 : 0;
    cellRect(m_column + f, m_row, m_column + f + m_width - 1, m_row + m_height);
    drawOutputs();
    drawPictogram(dc(), m_pictogram, tx(m_column + m_baseX + f), m_row, s(), oy(), g_hStockPen(m_selected ? 1 : 0));
}

// The five cells are an input column, a three-cell body and an output column. Since there is a
// terminal column on either side, the body starts at column + 1 whether flipped or not, and draw
// needs no shift.
CCurveShape::CCurveShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b,
                         const Pictogram& pictogram)
    : CShaTemplate(document, column, row, desc, a, b), m_pictogram(pictogram) {
    m_width = 5;
    m_height = 2;
}

void CCurveShape::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    cellRect(m_column + 1, m_row, m_column + 1 + m_bodyWidth, m_row + m_height);
    drawInputs();
    drawOutputs();
    drawPictogram(dc(), m_pictogram, colX(m_column + 1), m_row, s(), oy(), g_hStockPen(m_selected ? 1 : 0));
}

// The macro joins the id to the letter k to find the table, so a generator needs both a table of
// that name above and a line in the list below. BASE_X is the distance in cells from the column to
// the picture's zero point.
#define TOLMARO_GENERATOR(ID, BASE_X)                                                             \
    CLibSha_##ID::CLibSha_##ID(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, \
                               int a, int b)                                                       \
        : CGeneratorShape(document, column, row, desc, a, b, k##ID, BASE_X) {}
TOLMARO_GENERATOR(701, 0.6)
TOLMARO_GENERATOR(702, 0.5)
TOLMARO_GENERATOR(703, 0.5)
TOLMARO_GENERATOR(704, 0.5)
TOLMARO_GENERATOR(705, 0.5)
TOLMARO_GENERATOR(706, 0.5)
TOLMARO_GENERATOR(707, 0.5)
TOLMARO_GENERATOR(708, 0.5)
TOLMARO_GENERATOR(711, 0.5)
TOLMARO_GENERATOR(712, 0.5)
#undef TOLMARO_GENERATOR

#define TOLMARO_CURVE(ID)                                                                         \
    CLibSha_##ID::CLibSha_##ID(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, \
                               int a, int b)                                                       \
        : CCurveShape(document, column, row, desc, a, b, k##ID) {}
TOLMARO_CURVE(132)
TOLMARO_CURVE(133)
TOLMARO_CURVE(134)
TOLMARO_CURVE(135)
TOLMARO_CURVE(136)
TOLMARO_CURVE(137)
#undef TOLMARO_CURVE

// ---------------------------------------------------------------------------------------------
// Text-sized boxes

CLibSha_700::CLibSha_700(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 3;
    m_height = 2;
}

// Builds the text from the parameters and falls back to 0 and an empty name when they are absent.
// The number has six significant digits: 2.5 gives "2.5" and 1234567 gives "1.23457e+06". For 714
// a parameter named gain with 2.5 gives "gain:2.5".
void CLibSha_700::label(char (&out)[64]) const {
    const double value = m_params.count >= 1 ? m_params.values[0].number : 0.0;
    if (m_pDesc->libId == 714) {
        const char* name = m_params.count >= 2 && m_params.values[1].text != nullptr ? m_params.values[1].text : "";
        std::snprintf(out, 49, "%s:%lg", name, value);  // cut to 48 characters
    } else {
        std::snprintf(out, sizeof out, "%lg", value);
    }
}

void CLibSha_700::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    char s[64];
    label(s);
    textSizedBox(s);
}

CLibSha_710::CLibSha_710(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 5;
    m_height = 2;
}

// The text is the descriptor's caption and not a parameter, so all blocks with the same descriptor
// show the same words.
void CLibSha_710::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    textSizedBox(m_pDesc->caption);
}

// ---------------------------------------------------------------------------------------------
// Pulse train, logic, multiplexer

void CLibSha_150::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawGenericBody();
    drawInputs();
    drawOutputs();
    SelectObject(dc(), g_hStockPen(kBlue));
    const int step = s();
    const int F = bodyLeft() * step + ox();
    // The base line is measured from the bottom edge and the tips from the top edge, so the pulses
    // stretch with the height of the body.
    const int yb = ty(m_height + m_row - 0.4), yt = ty(m_row + 0.4);
    // With a step of 10 the line starts at F + 5 and ends at F + 26. At F + 10 and F + 20 it goes
    // up and comes back down at the same x, which shows each pulse as a single vertical stroke.
    const int half = static_cast<int>(0.5 * step), last = static_cast<int>(2.5 * step) + 1;
    const POINT pts[8] = {{F + half, yb},     {F + step, yb},     {F + step, yt}, {F + step, yb},
                          {F + 2 * step, yb}, {F + 2 * step, yt}, {F + 2 * step, yb}, {F + last, yb}};
    Polyline(dc(), pts, 8);
}

// The base class is a template parameter, so its members are found only through this->; a bare
// m_row or s() would not compile in these three methods.
template <class Base>
void CLogicShape<Base>::drawLogicBody() {
    const int x0 = this->bodyLeft();
    this->cellRect(x0, this->m_row, x0 + this->m_bodyWidth, this->m_row + this->m_height);
    this->drawInputs();
    this->drawOutputs();
}

template <class Base>
void CLogicShape<Base>::logicText(int rowOffset, const char* s) {
    // The centre of a body that starts at column + 1. With s = 10, column 5 and body width 3 this
    // is 10 * 15 / 2 = 75, or 7.5 cells; multiplying before halving keeps the half cell.
    const int x = this->s() * (this->m_bodyWidth + 2 * this->m_column + 2) / 2 + this->ox() + 1;
    this->text(x, this->rowY(this->m_row + rowOffset) + 1, s);
}

template <class Base>
void CLogicShape<Base>::inversionCircle() {
    // The circle straddles the line between the body and the output column. At column 5 and width
    // 4 it spans 7.7 to 8.4, and when flipped 5.7 to 6.4. Ellipse fills its inside with the
    // current brush, so it must come after the body and terminals to cover the lines beneath it.
    const int g = this->m_flip ? this->m_column : this->m_column + this->m_width - 2;
    Ellipse(this->dc(), this->tx(g + 0.7), this->ty(this->m_row + 0.7), this->tx(g + 1.4),
            this->ty(this->m_row + 1.4));
}

// The method bodies are in this source file, so they are instantiated here for the two bases in
// use. A logic block on another base needs its own line, or linking fails.
template class CLogicShape<CShaTemplate>;
template class CLogicShape<CLibSha_HHH>;

CLibSha_127::CLibSha_127(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CLogicShape<CShaTemplate>(document, column, row, desc, a, b) {
    m_width = 4;
    m_height = 2;
}

void CLibSha_127::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawLogicBody();
    inversionCircle();
    logicText(0, "!");
}

void CLibSha_128::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawLogicBody();
    // Without parameters the block shows "&" with the circle. The second parameter suppresses the
    // circle when it is set, so its absence means an inverted output.
    const int function = m_params.count >= 1 ? m_params.values[0].index : 0;
    const bool plain = m_params.count >= 2 && m_params.values[1].flag != 0;
    if (!plain) inversionCircle();
    static const char* const kFunctions[] = {"&", "1", "="};
    if (function < 3) logicText(0, kFunctions[function]);  // an index beyond the list writes nothing
}

CLibSha_129::CLibSha_129(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CLogicShape<CShaTemplate>(document, column, row, desc, a, b) {
    m_width = 4;
    m_height = 4;
}

void CLibSha_129::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawLogicBody();
    // >, >=, <, <=, ==, != as an upper and a lower sign.
    static const char* const kUpper[] = {">", ">", "<", "<", "=", "!"};
    static const char* const kLower[] = {nullptr, "=", nullptr, "=", "=", "="};
    // The index selects from both tables, so they must stay equally long and agree with the limit
    // of 6 below. Index 1 writes ">" with "=" two rows lower; index 0 writes only the upper sign.
    // From 6 on, the body remains without text.
    const int relation = m_params.count >= 1 ? m_params.values[0].index : 0;
    if (relation >= 6) return;
    logicText(0, kUpper[relation]);
    if (kLower[relation] != nullptr) logicText(2, kLower[relation]);
}

CLibSha_130::CLibSha_130(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CLogicShape<CShaTemplate>(document, column, row, desc, a, b) {
    m_width = 4;
    m_height = 4;
}

void CLibSha_130::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawLogicBody();
    // The circle marks the lower terminal row on the side opposite to where inversionCircle draws:
    // across column + 1, or across column + 3 when flipped.
    const int e = m_flip ? m_column + 2 : m_column;
    Ellipse(dc(), tx(e + 0.7), ty(m_row + 2.7), tx(e + 1.4), ty(m_row + 3.4));
    SelectObject(dc(), g_hStockPen(kBlue));
    const int step = s(), T = (m_column + 1) * step + ox();
    const auto off = [step](double k) { return static_cast<int>(k * step); };
    const int y17 = ty(m_row + 1.7), y05 = ty(m_row + 0.5);
    // One continuous line draws the loop. With a step of 10 it runs along the bottom from 5 to 12,
    // rises, goes right to 15, returns along the top to 8 and drops to the bottom again. Its
    // position doesn't depend on the flip.
    const POINT pts[6] = {{T + off(0.5), y17}, {T + off(1.2), y17}, {T + off(1.2), y05},
                          {T + off(1.5), y05}, {T + off(0.8), y05}, {T + off(0.8), y17}};
    Polyline(dc(), pts, 6);
}

void CLibSha_140::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    drawGenericBody();
    drawInputs();
    drawOutputs();
    const int c = m_column, r = m_row;
    const int bottom = ty(m_height + r - 0.4);
    line(tx(c + 3.5), rowY(r + 3), tx(c + 1.4), rowY(r + 3));
    const auto path = [this](int x0, int y0, int x1, int y1, int x2, int y2) {
        MoveToEx(dc(), x0, y0, nullptr);
        LineTo(dc(), x1, y1);
        LineTo(dc(), x2, y2);
    };
    // The two branches mirror each other about column + 2.5, so 4 and 1 change places, as do 3 and
    // 2. The solid path reaches down to the bottom margin, while the dotted one stops at the
    // horizontal line in row 3. The offset of one pixel starts the dotted path just inside the
    // border.
    if (!m_flip) {
        path(colX(c + 4), rowY(r + 1), colX(c + 3), rowY(r + 1), colX(c + 3), bottom);
        SelectObject(dc(), g_hStockPen(9));
        path(colX(c + 1) + 1, rowY(r + 1), colX(c + 2), rowY(r + 1), colX(c + 2), rowY(r + 3));
    } else {
        path(colX(c + 1), rowY(r + 1), colX(c + 2), rowY(r + 1), colX(c + 2), bottom);
        SelectObject(dc(), g_hStockPen(9));
        path(colX(c + 4) - 1, rowY(r + 1), colX(c + 3), rowY(r + 1), colX(c + 3), rowY(r + 3));
    }
}
