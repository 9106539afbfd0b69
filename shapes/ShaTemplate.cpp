/*
 * Builds a shape from its catalogue row and placement words, and does the cell and pixel
 * arithmetic that drawing, hit testing and wiring share. Standard terminals are computed from the
 * box size, the turn and the flip; custom pins come from a table in unturned cells and are
 * numbered ahead of the standard inputs. getTerminalPos and hitTerminal must agree on that
 * numbering, as must the constructor and getPlacement on the word layout. The constructor leaves
 * width and height at 0 unless a placement word gives them, so a size has to be set before the
 * geometry means anything.
 */
#include "shapes/ShaTemplate.h"

#include <cmath>
#include <cstring>

#include "shapes/Stock.h"

namespace {

// A count byte of a placement word: 0 not given, 255 zero.
bool countByte(unsigned byte, int lo, int hi, std::uint16_t& into) {
    // On a false return the target keeps its old value, here the row's default. 255 is turned into
    // 0 before the range test, so zero terminals are accepted only where the row's minimum is 0.
    if (byte == 0) return false;
    const int n = byte == 255 ? 0 : static_cast<int>(byte);
    if (n < lo || n > hi) return false;
    into = static_cast<std::uint16_t>(n);
    return true;
}

// The reverse of countByte. The default is tested first, so a count of 0 that is also the default
// is written as 0, not 255.
std::uint8_t encodeCount(int n, int byDefault) {
    if (n == byDefault) return 0;
    return n == 0 ? 255 : static_cast<std::uint8_t>(n);
}

// Rotates the four "may leave" bits of a direction byte by quarter turns: one step moves
// 0x10 -> 0x20 -> 0x40 -> 0x80 -> 0x10, or the other way for a flipped shape, which is first
// mirrored (0x10 and 0x40 exchanged).
std::uint8_t turnDirection(std::uint8_t dir, int quarterTurns, bool flip) {
    // Bits 0 and 2 of the nibble are left and right, which the mirror swaps; mask 0xA keeps down
    // and up. For 0x14 and one turn, left becomes down, 0x24; flipped, 1 is mirrored to 4 and then
    // shifted right to 2, again 0x24.
    unsigned nib = (dir >> 4) & 0xF;
    if (flip) nib = (nib & 0xA) | ((nib & 1) << 2) | ((nib & 4) >> 2);
    for (int k = 0; k < quarterTurns; ++k)
        nib = flip ? ((nib >> 1) | ((nib & 1) << 3)) : (((nib << 1) & 0xF) | (nib >> 3));
    return static_cast<std::uint8_t>((nib << 4) | (dir & 0xF));
}

// Node and GND (one class each serves the element and the device-model id) have their one
// terminal as output 1.
bool sharesOutputPin(std::int32_t id) { return id == 1000 || id == 1007 || id == 2000 || id == 2007; }
bool isReference(std::int32_t id) { return id == 558 || id == 559; }

}  // namespace

// Turns first and mirrors second; unorientPoint undoes the two in the opposite order. With W = 6,
// H = 4, point (0, 1) and one quarter turn the result is (1, 6), and mirrored (3, 6).
void orientPoint(int& x, int& y, int W, int H, int t, bool mirror) {
    int nx = x, ny = y;
    switch (t & 3) {
    case 1: nx = y; ny = W - x; break;
    case 2: nx = W - x; ny = H - y; break;
    case 3: nx = H - y; ny = x; break;
    default: break;
    }
    // After an odd number of quarter turns the box is H wide, so the mirror axis depends on t.
    if (mirror) nx = ((t & 1) ? H : W) - nx;
    x = nx;
    y = ny;
}

void unorientPoint(int& x, int& y, int W, int H, int t, bool mirror) {
    if (mirror) x = ((t & 1) ? H : W) - x;
    int nx = x, ny = y;
    switch (t & 3) {
    case 1: nx = W - y; ny = x; break;
    case 2: nx = W - x; ny = H - y; break;
    case 3: nx = y; ny = H - x; break;
    default: break;
    }
    x = nx;
    y = ny;
}

// The row must be non-null and outlive the shape, which keeps pointers to it and to its parameter
// rows.
CShaTemplate::CShaTemplate(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                           int a, int b)
    : m_pDesc(desc), m_column(column), m_row(row), m_bodyWidth(desc->bodyWidth),
      m_inputs(static_cast<std::uint16_t>(desc->inputs)),
      m_outputs(static_cast<std::uint16_t>(desc->outputs)), m_pDocument(document) {
    if (a != kPlacementNotGiven) {
        const auto word = static_cast<std::uint32_t>(a);
        // For example 0x00030205 asks for 3 outputs and 2 inputs; its low byte 5 gives flip 1 and
        // orientation code 2.
        const unsigned P = word >> 24, O = (word >> 16) & 0xFF, I = (word >> 8) & 0xFF;
        // The parameter count is only noted: the value count always follows the row.
        if (P != 0 && (P == 255 ? 0u : P) != desc->paramCount) m_options |= shaopt::ParamCount;
        countByte(O, desc->minOutputs, desc->maxOutputs, m_outputs);
        countByte(I, desc->minInputs, desc->maxInputs, m_inputs);
        m_flip = (word & 1) != 0;
        m_orientation = static_cast<std::uint8_t>((word >> 1) & 7);
    }
    if (b != kSizeNotGiven) {
        const auto word = static_cast<std::uint32_t>(b);
        // A zero byte leaves that dimension alone. The option bit records that the size was given,
        // so that getPlacement writes it back.
        if ((word >> 8) & 0xFF) {
            m_height = static_cast<std::int32_t>((word >> 8) & 0xFF);
            m_options |= shaopt::Height;
        }
        if (word & 0xFF) {
            m_width = static_cast<std::int32_t>(word & 0xFF);
            m_options |= shaopt::Width;
        }
    }

    m_params.caption = desc->caption;
    m_params.rows = desc->params;
    m_params.count = desc->paramCount;
    if (m_params.count != 0) {
        m_params.values = new ParamValue[m_params.count];
        for (unsigned k = 0; k < m_params.count; ++k) {
            // A text value gets its own buffer of kParamTextSize, which the destructor frees;
            // other types pass null.
            const CLibParamDesc& p = desc->params[k];
            copyDefault(p, m_params.values[k],
                        p.type == ParamType::Text ? new char[kParamTextSize] : nullptr);
        }
    }

    const std::int32_t id = desc->libId;
    std::uint8_t flags = 0;
    if (id == 552 || id >= 2001) flags |= shaflag::Container;
    if ((id >= 1001 && id <= 1999 && id != 1014) || (id >= 2001 && id != 2014)) flags |= shaflag::Electrical;
    if (id == 101) flags |= shaflag::RawNumbers;
    flags |= shaflag::KernelBlock;
    // Runs after the container test because it reads that bit.
    if ((flags & shaflag::Container) || (id >= 550 && id <= 559) || id == 1008) flags &= ~shaflag::KernelBlock;
    if (id == 750 || id == 805 || id == 806) flags |= shaflag::Instrument;
    // Has to come last: 3001 also passes the tests for 2001 and above and would otherwise stay an
    // electrical container.
    if (id == 3001) flags = 0;
    m_params.flags = flags;
}

CShaTemplate::~CShaTemplate() {
    // Only rows say which values are texts, and a shape of raw numbers has values beyond its
    // rows: none of its values owns a buffer.
    if (m_params.values != nullptr && !(m_params.flags & shaflag::RawNumbers)) {
        // Values past the row's parameters have no type to look up, so the loop stops at the
        // smaller count.
        const unsigned rows = m_pDesc->paramCount;
        for (unsigned k = 0; k < m_params.count && k < rows; ++k)
            if (m_params.rows[k].type == ParamType::Text) delete[] m_params.values[k].text;
    }
    delete[] m_params.values;
    // The pin table belongs to the shape, so whoever fills m_pPins must allocate it with new[].
    delete[] m_pPins;
}

void CShaTemplate::changeTerminalsFixed(bool, short*) {}

// Changes the count alone. The row's limits are not consulted and the size is not recomputed, so
// both are left to the caller. At either end of the range the request is silently dropped.
void CShaTemplate::adjustTerminalCount(bool inputSide, const short* request) {
    if (request == nullptr) return;
    std::uint16_t& n = inputSide ? m_inputs : m_outputs;
    if (*request != 0) {
        if (n < kManyTerminals) ++n;
    } else if (n > 0) {
        --n;
    }
}

void CShaTemplate::moveBy(int dx, int dy) {
    const auto cells = [](int d, int step) {
        // With a step of 10, a distance of 14 gives 1 cell, 15 gives 2 and -15 gives -2.
        double q = static_cast<double>(d) / step;
        q += q > 0 ? 0.5 : -0.5;
        return static_cast<int>(q);  // truncation toward zero: halves go away from zero
    };
    m_column += cells(dx, s());
    m_row += cells(dy, s());
}

// Terminals sit on odd cells, two apart, and n counts standard terminals only, from 1. With w = 6
// and h = 4, input 2 has k = 3: unturned and unflipped it lies at (0, 3), at turn 2 at (3, 6) with
// direction 2.
void CShaTemplate::standardTerminal(bool inputSide, int n, TerminalPos& out) const {
    const int w = m_width, h = m_height, k = 2 * n - 1;
    int X = 0, Y = 0, dir = 0;
    // The output side is the input side with the flip inverted.
    const bool right = inputSide == m_flip;  // unturned: on the right edge
    switch (turn()) {
    case 0: X = right ? w : 0; Y = k; dir = right ? 0 : 1; break;
    case 2: X = m_flip ? h - k : k; Y = inputSide ? w : 0; dir = inputSide ? 2 : 3; break;
    case 4: X = right ? 0 : w; Y = h - k; dir = right ? 1 : 0; break;
    case 6: X = m_flip ? k : h - k; Y = inputSide ? 0 : w; dir = inputSide ? 3 : 2; break;
    }
    out.column = m_column + X;
    out.row = m_row + Y;
    out.direction = static_cast<std::uint8_t>(dir);
}

void CShaTemplate::getTerminalPos(bool inputSide, std::uint16_t n, TerminalPos& out) const {
    const std::int32_t id = m_pDesc->libId;
    if (m_pPins != nullptr && m_pinCount > 0) {
        // Both terminals of 1008 come from the pin table by number, whichever side is asked for:
        // hitTerminal reports the first pin as output 1 and the second as input 2.
        if (id == 1008) inputSide = true;
        if (!inputSide) {
            // These take the pin as stored, without turning its cell or direction.
            if (sharesOutputPin(id) || (isReference(id) && !m_flip)) {
                out.column = m_column + m_pPins[0].column;
                out.row = m_row + m_pPins[0].row;
                out.direction = m_pPins[0].direction;
                return;
            }
            if (isReference(id)) {
                out.column = m_column;
                out.row = m_row + m_pPins[0].row;
                // Leaving is allowed left, down and up but not right; the low 4 is the electrical
                // mark.
                out.direction = 0xB4;
                return;
            }
        } else if (n >= 1 && n <= m_pinCount) {
            const ShaPinDef& pin = m_pPins[n - 1];
            int x = pin.column, y = pin.row;
            orientPoint(x, y, m_width, m_height, turn() / 2, m_flip);
            out.column = m_column + x;
            out.row = m_row + y;
            out.direction = turnDirection(pin.direction, turn() / 2, m_flip);
            return;
        } else {
            // Standard inputs follow the pins: with 2 pins, input 3 is standard input 1.
            n = static_cast<std::uint16_t>(n - m_pinCount);
        }
    }
    standardTerminal(inputSide, n, out);
}

// Turns the point back into the unturned box, so that one set of tests serves every orientation.
// The result uses the numbering getTerminalPos expects.
std::uint16_t CShaTemplate::hitTerminal(int x, int y, bool inputSide) const {
    const int step = s();
    int ux = x - (ox() + step * m_column), uy = y - (oy() + step * m_row);
    // The extents are last pixels, not sizes: 6 cells of 10 pixels run from 0 to 59, so a mirrored
    // 59 comes back as 0.
    unorientPoint(ux, uy, m_width * step - 1, m_height * step - 1, turn() / 2, m_flip);
    ux += m_column * step;
    uy += m_row * step;
    const int X = ux / step, Y = uy / step;

    const int column = inputSide ? m_column : m_column + m_width - 1;
    const int count = inputSide ? m_inputs : m_outputs;
    std::uint16_t standard = 0;
    // Each terminal owns two rows: offsets 0 and 1 give terminal 1, offsets 2 and 3 give terminal
    // 2.
    if (X == column && Y >= m_row && Y < m_row + 2 * count)
        standard = static_cast<std::uint16_t>((Y - m_row) / 2 + 1);
    if (m_pPins == nullptr || m_pinCount <= 0) return standard;

    // Pins are compared in unturned pixels because the point has already been turned back; the
    // target reaches 6 pixels each way.
    const auto near = [&](int k) {  // k from 0
        const int px = (m_column + m_pPins[k].column) * step, py = (m_row + m_pPins[k].row) * step;
        return std::abs(ux - px) <= 6 && std::abs(uy - py) <= 6;
    };
    const std::int32_t id = m_pDesc->libId;
    if (id == 1008) {
        if (inputSide && m_pinCount >= 2 && near(1)) return 2;
        if (!inputSide && near(0)) return 1;
        return standard;
    }
    const bool ownOutput = sharesOutputPin(id) || isReference(id);
    if (inputSide && !ownOutput) {
        // A standard input wins over a pin close by, and its number is moved up past the pins.
        if (standard != 0) return static_cast<std::uint16_t>(standard + m_pinCount);
        for (int k = 0; k < m_pinCount; ++k)
            if (near(k)) return static_cast<std::uint16_t>(k + 1);
        return 0;
    }
    if (!inputSide && ownOutput) return near(0) ? 1 : standard;
    return standard;
}

bool CShaTemplate::hitBody(int x, int y) const {
    // A quarter turn swaps width and height on the screen while the top-left cell stays put.
    const bool across = turn() == 2 || turn() == 6;
    const int W = across ? m_height : m_width, H = across ? m_width : m_height;
    const int X = (x - ox()) / s(), Y = (y - oy()) / s();
    return X >= m_column && X < m_column + W && Y >= m_row && Y < m_row + H;
}

void CShaTemplate::getRect(RECT& out) const {
    const bool across = turn() == 2 || turn() == 6;
    const int W = across ? m_height : m_width, H = across ? m_width : m_height;
    out.left = ox() + s() * m_column;
    out.top = oy() + s() * m_row;
    // The border is drawn on the closing cell line, so the + 1 takes that pixel in: 6 cells of 10
    // from 0 give a right of 61.
    out.right = out.left + s() * W + 1;
    out.bottom = out.top + s() * H + 1;
}

std::uint8_t CShaTemplate::getTerminalMenuState() const {
    std::uint8_t state = 0;
    if (m_inputs > m_pDesc->minInputs) state |= 1;
    if (m_inputs < m_pDesc->maxInputs) state |= 2;
    if (m_outputs > m_pDesc->minOutputs) state |= 4;
    if (m_outputs < m_pDesc->maxOutputs) state |= 8;
    return state;
}

void CShaTemplate::getPlacement(int& id, int& column, int& row, int& a, int& b) const {
    id = m_pDesc->libId;
    column = m_column;
    row = m_row;
    const std::uint32_t P = (m_options & shaopt::ParamCount) ? (m_params.count == 0 ? 255u : m_params.count & 0xFF) : 0u;
    const std::uint32_t O = encodeCount(m_outputs, m_pDesc->outputs);
    const std::uint32_t I = encodeCount(m_inputs, m_pDesc->inputs);
    // Unsigned arithmetic lets P reach the top byte without signed overflow. With default outputs,
    // 3 inputs where the row has another count, code 2 and no flip, the word is 3 * 256 + 4 = 772.
    a = static_cast<int>((((P * 256 + O) * 256 + I) * 256) + 2u * m_orientation + (m_flip ? 1u : 0u));
    const std::uint32_t H = (m_options & shaopt::Height) ? static_cast<std::uint32_t>(m_height) & 0xFF : 0;
    const std::uint32_t W = (m_options & shaopt::Width) ? static_cast<std::uint32_t>(m_width) & 0xFF : 0;
    b = static_cast<int>(H * 256 + W);
}

void CShaTemplate::getBlockSpec(int& id, short& inputs, short& outputs, short& parameters) const {
    id = m_pDesc->libId;
    inputs = static_cast<short>(m_inputs);
    outputs = static_cast<short>(m_outputs);
    parameters = static_cast<short>(m_params.count + ((m_params.flags & shaflag::Instrument) ? 1 : 0));
    if (id == 714) {
        id = 700;
        parameters = 1;
    }
    // The kernel knows the node only as 1000; 2000 is the same node drawn inside a device model.
    if (id == 2000) id = 1000;
    // Custom pins are not counted in m_inputs or m_outputs but are terminals of the block, so 2
    // inputs and 2 pins give 4. The row's id is tested because id may have been replaced above.
    if (m_pinCount != 0) {
        if (sharesOutputPin(m_pDesc->libId)) outputs = static_cast<short>(outputs + m_pinCount);
        else inputs = static_cast<short>(inputs + m_pinCount);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

HDC CShaTemplate::dc() const {
    return m_pDocument != nullptr && m_pDocument->m_pDrawInfo != nullptr ? m_pDocument->m_pDrawInfo->hdcDraw
                                                                         : nullptr;
}
// The fallback of 10 keeps the step positive, which the divisions in the hit tests and moveBy
// depend on.
int CShaTemplate::s() const { return m_pDocument != nullptr && m_pDocument->m_cellStep > 0 ? m_pDocument->m_cellStep : 10; }
int CShaTemplate::ox() const { return m_pDocument != nullptr ? m_pDocument->m_originX : 0; }
int CShaTemplate::oy() const { return m_pDocument != nullptr ? m_pDocument->m_originY : 0; }
// Truncates before adding the origin, so a fractional position keeps the same offset from the
// origin when the sheet scrolls.
int CShaTemplate::tx(double X) const { return static_cast<int>(X * s()) + ox(); }
int CShaTemplate::ty(double Y) const { return static_cast<int>(Y * s()) + oy(); }

void CShaTemplate::selectOutlinePen() { SelectObject(dc(), g_hStockPen(m_selected ? 1 : 0)); }

void CShaTemplate::cellRect(int X0, int Y0, int X1, int Y1) {
    // GDI leaves out the right and bottom edges, so the + 1 puts the border on the cell line
    // itself.
    Rectangle(dc(), colX(X0), rowY(Y0), colX(X1) + 1, rowY(Y1) + 1);
}

void CShaTemplate::text(int x, int y, const char* s, bool vertical) {
    selectTextStyle(vertical);
    TextOutA(dc(), x, y, s, -1);
}

void CShaTemplate::line(int x0, int y0, int x1, int y1) {
    MoveToEx(dc(), x0, y0, nullptr);
    // LineTo does not paint its end pixel; a caller that needs it passes one pixel more, as
    // drawOutputs does.
    LineTo(dc(), x1, y1);
}

void CShaTemplate::selectTextStyle(bool vertical) {
    SelectObject(dc(), g_hCaptionFont(vertical ? 0 : 1));
    SetTextAlign(dc(), TA_CENTER | TA_TOP);
    SetTextColor(dc(), g_stockColors(0));
}

void CShaTemplate::drawInputMarker(int x, int y, std::uint8_t brush) {
    // The arrow points into the box: u along it, v across it (u turned a quarter clockwise on
    // the screen).
    int ux = 0, uy = 0;
    switch (turn()) {
    case 0: ux = m_flip ? -1 : 1; break;
    case 4: ux = m_flip ? 1 : -1; break;
    case 2: uy = -1; break;
    case 6: uy = 1; break;
    }
    const int vx = -uy, vy = ux;
    const int step = s();
    // With step 10, unturned and unflipped, a tail runs from (x, y) to (x + 2, y), and the head
    // has corners (x + 1, y - 4), (x + 10, y) and (x + 1, y + 4). The last point returns to the
    // tail, so closing the polygon retraces it.
    const int a = static_cast<int>(0.2 * step), b = static_cast<int>(0.1 * step), c = static_cast<int>(0.4 * step);
    const POINT pts[6] = {
        {x, y},
        {x + a * ux, y + a * uy},
        {x + b * ux - c * vx, y + b * uy - c * vy},
        {x + step * ux, y + step * uy},
        {x + b * ux + c * vx, y + b * uy + c * vy},
        {x + a * ux, y + a * uy},
    };
    SelectObject(dc(), g_hStockBrush(brush < kStockBrushCount ? brush : 9));
    Polygon(dc(), pts, 6);
    // Puts the white brush back so that boxes drawn next are not filled with the marker's colour.
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
}

void CShaTemplate::drawInputs() {
    const bool channels = m_pDesc->libId == 805 && turn() == 0;
    for (int i = 1; i <= m_inputs; ++i) {
        TerminalPos p;
        // Goes straight to the standard positions, so custom pins get no arrow.
        standardTerminal(true, i, p);
        drawInputMarker(colX(p.column), rowY(p.row), static_cast<std::uint8_t>(channels && i <= 8 ? i : 9));
    }
}

void CShaTemplate::drawOutputs() {
    for (int j = 1; j <= m_outputs; ++j) {
        TerminalPos p;
        standardTerminal(false, j, p);
        // One cell inwards from the terminal, against the way a wire leaves.
        int X0 = p.column, Y0 = p.row, X1 = p.column, Y1 = p.row;
        switch (p.direction) {
        case 0: X0 -= 1; break;
        case 1: X1 += 1; break;
        case 2: Y0 -= 1; break;
        case 3: Y1 += 1; break;
        }
        if (Y0 == Y1) line(colX(X0), rowY(Y0), colX(X1) + 1, rowY(Y1));
        else line(colX(X0), rowY(Y0), colX(X1), rowY(Y1) + 1);
    }
}

void CShaTemplate::verticalCaption(int x0, const char* s) {
    // Doubles the terms before halving so that half cells survive: step 10, height 4, row 3 and
    // origin 0 give 101 / 2 = 50.
    text(colX(x0) + 1, (this->s() * (m_height + 2 * m_row) + 2 * oy() + 1) / 2, s, true);
}

// Sets the widths while drawing, so hit tests and getRect follow a changed text only after the
// next paint. A text 46 pixels wide at step 10 gives n = 5, a body of 6 cells and a box of 7.
void CShaTemplate::textSizedBox(const char* s) {
    selectTextStyle(false);
    SIZE extent{};
    GetTextExtentPoint32A(dc(), s, static_cast<int>(std::strlen(s)), &extent);
    const int n = (extent.cx + 4) / this->s();
    m_bodyWidth = n + 1;
    m_width = n + 2;
    const int f = m_flip ? 1 : 0;
    const int x0 = m_column + f;
    cellRect(x0, m_row, x0 + n + 1, m_row + m_height);
    text(this->s() * (2 * f + 2 * m_column + m_bodyWidth) / 2 + ox() + 1, rowY(m_row) + 1, s);
    // Must follow the width update, since the output position is taken from m_width.
    drawOutputs();
}

// Ignores the turn, so it fits an unturned box only. Inputs sit on odd rows and the separators on
// the even rows between them: 3 inputs give lines at rows 2 and 4.
void CShaTemplate::drawInputCompartment() {
    const int divider = tx(m_column + (m_flip ? 3.5 : 2.5));
    line(divider, rowY(m_row), divider, rowY(m_row + m_height));
    const int from = colX(m_flip ? m_column + m_width - 1 : m_column + 1);
    for (int i = 1; i < m_inputs; ++i) line(from, rowY(m_row + 2 * i), divider, rowY(m_row + 2 * i));
}
