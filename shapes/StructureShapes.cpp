/*
 * Draws the ports, named variables, references, terminal blocks, compound frame and label that
 * give a diagram its structure. Many of these boxes are as wide as their text, which can be
 * measured only with a device context, so draw itself updates the body width, total width and
 * sometimes the height before it places anything. Until the first draw the sizes from the
 * constructor apply. Changing terminals goes through a resize method that brings the stored size
 * in line with the new count. Text comes from parameter slots, and the small helpers at the top
 * turn absent slots into empty text or zero.
 */
#include "shapes/StructureShapes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shapes/Stock.h"

namespace {

constexpr COLORREF kTeal = RGB(0, 128, 128);  // user variables
constexpr COLORREF kNavy = RGB(0, 0, 128);    // node and terminal references
constexpr COLORREF kCyan = RGB(0, 255, 255);  // the compound frame
constexpr COLORREF kWhite = RGB(255, 255, 255);

// Slot k's text, or "" for a slot without its buffer.
const char* slotText(const CShaTemplate& shape, unsigned k) {
    // The callers pass the result straight to string functions, which is why a slot beyond the
    // count, an absent array and a null text all become an empty string.
    if (k >= shape.m_params.count || shape.m_params.values == nullptr) return "";
    const char* t = shape.m_params.values[k].text;
    return t != nullptr ? t : "";
}

std::uint8_t slotIndex(const CShaTemplate& shape, unsigned k) {
    return k < shape.m_params.count && shape.m_params.values != nullptr ? shape.m_params.values[k].index : 0;
}

// Text of at most the buffer's 134 characters.
int textLength(const char* t) { return static_cast<int>(strnlen(t, kParamTextSize - 1)); }

// The width depends on the font selected in the context, so selectTextStyle has to run first. If
// the call fails, the extent stays at its initial zero.
int measure(HDC dc, const char* t, int length) {
    SIZE extent{};
    GetTextExtentPoint32A(dc, t, length, &extent);
    return extent.cx;
}

// The terminal count a request asks for: the low byte 0 removes one, 0xFF adds one, another
// value is the count itself; kept within 0 and the most a placement word can carry.
int requestedCount(int current, short request) {
    // Only the low byte is tested for the two special values. From a count of 3, a request of 0
    // gives 2, 0xFF or -1 gives 4, and 5 gives 5. Zero can't be requested directly; it is reached
    // by removing the last terminal, and removing again stays at 0.
    const int low = request & 0xFF;
    int n = low == 0 ? current - 1 : low == 0xFF ? current + 1 : request;
    return std::clamp(n, 0, kManyTerminals);
}

// Half of (twice + 2 origin + 1), rounded down: the pixel halfway along a span given doubled.
// Rounding down rather than toward zero keeps a scrolled shape's text moving with its box (the
// two differ only once the sum is negative, and then by a pixel).
int midpoint(int twice, int origin) {
    // Twice the origin is even, so it can be added after the halving. For twice = -4 the sum is -3
    // and the result -2, where plain division would give -1.
    const int n = twice + 1;
    return (n >= 0 ? n / 2 : -((1 - n) / 2)) + origin;
}

}  // namespace

// Splits at a backslash followed by the letter n, two ordinary characters, and not at a line feed.
// The lines point into the given text and aren't terminated, so they must be used with their
// length and only while that text exists. "ab", the marker and "c" give lengths 2 and 1.
TextLines splitLines(const char* text) {
    TextLines lines;
    const char* line = text;
    const char* end = text + textLength(text);
    for (const char* p = text; p < end; ++p) {
        // One entry stays reserved for the rest of the text. When only that one is left, further
        // markers are no longer split and appear as part of the last line.
        if (*p != '\\' || p + 1 >= end || p[1] != 'n' || lines.count == TextLines::kMax - 1) continue;
        lines.start[lines.count] = line;
        lines.length[lines.count++] = static_cast<int>(p - line);
        line = p + 2;
        // Together with the loop's own step this passes both characters of the marker.
        ++p;
    }
    // This also runs for an empty text, so the result has at least one line, possibly of length 0.
    lines.start[lines.count] = line;
    lines.length[lines.count++] = static_cast<int>(end - line);
    return lines;
}

// ---------------------------------------------------------------------------------------------
// The placeholder

CLibSha_NON::CLibSha_NON(CModelSpace* document, int, int, const CLibBlockDesc*, int, int)
    : CShaTemplate(document, 0, 0, findBlockDesc(551)) {}

// ---------------------------------------------------------------------------------------------
// Ports with a chosen item

CChoicePortShape::CChoicePortShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a,
                                   int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 5;
    m_height = 2;
}

// The descriptor's format of the first parameter is a list separated by semicolons, and slot 0
// holds the index of the chosen item. "A;B;C" with index 1 gives "B". The whole list is copied
// first, so items beyond its first 159 characters are lost.
void CChoicePortShape::itemText(char (&out)[160]) const {
    out[0] = '\0';
    if (m_pDesc->paramCount == 0) return;
    std::snprintf(out, sizeof out, "%s", m_pDesc->params[0].format);
    const char* p = out;
    for (int skip = slotIndex(*this, 0); skip > 0; --skip) {
        p = std::strchr(p, ';');
        if (p == nullptr) {  // an index past the list's end shows nothing
            out[0] = '\0';
            return;
        }
        ++p;
    }
    const std::size_t length = std::strcspn(p, ";");
    // Source and destination lie in the same buffer and may overlap, which memmove allows and
    // memcpy doesn't.
    std::memmove(out, p, length);
    out[length] = '\0';
}

void CChoicePortShape::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    char item[160];
    itemText(item);
    selectTextStyle(false);
    // Rounding down and adding a cell makes the body wider than the text plus 4 pixels. A text of
    // 34 pixels with s = 10 gives a = 3, a body of 4 cells and a total width of 5 with the
    // terminal column.
    const int a = (measure(dc(), item, static_cast<int>(std::strlen(item))) + 4) / s();
    m_bodyWidth = a + 1;
    m_width = a + 2;
    const int f = m_flip ? 1 : 0;
    const bool writer = m_pDesc->libId == 803;  // its input on the left
    // The terminal column is left of the body for a writer and right of it otherwise, and the flip
    // swaps this. At column 5 a writer's body starts at 6, flipped at 5; for the others it is the
    // reverse.
    const int L = writer ? m_column + 1 - f : m_column + f;
    cellRect(L, m_row, L + m_bodyWidth, m_row + m_height);
    text(s() * (2 * L + m_bodyWidth) / 2 + ox() + 1, rowY(m_row) + 1, item);
    if (writer) drawInputs();
    else drawOutputs();
}

// ---------------------------------------------------------------------------------------------
// Named variables and references

CNamedShape::CNamedShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    // The width must be set already here, because CLibSha_NRF's constructor places its pin by it
    // before any name has been measured.
    m_width = m_bodyWidth + 1;
    m_height = 2;
}

void CNamedShape::sizeByName() {
    const char* name = slotText(*this, 0);
    selectTextStyle(false);
    // A rounded frame needs one more cell than the plain box. A name of 28 pixels with s = 10
    // gives 3 + 1 = 4 cells, or 5 with a nonzero index in slot 1. drawNamed relies on this width,
    // so this method must run before it.
    m_bodyWidth = (measure(dc(), name, textLength(name)) + 2) / s() + (slotIndex(*this, 1) != 0 ? 1 : 0) + 1;
    m_width = m_bodyWidth + 1;
}

void CNamedShape::drawNamed(int L, COLORREF colour) {
    const char* name = slotText(*this, 0);
    // The value chooses the frame: 0 draws the rectangle, 2 the rounded one, and 1 both, one over
    // the other.
    const int visibility = slotIndex(*this, 1);
    if (visibility != 2) cellRect(L, m_row, L + m_bodyWidth, m_row + m_height);
    if (visibility != 0)
        RoundRect(dc(), colX(L), rowY(m_row), colX(L + m_bodyWidth) + 1, rowY(m_row + m_height) + 1, 16, 16);
    selectTextStyle(false);
    SetTextColor(dc(), colour);
    TextOutA(dc(), s() * (2 * L + m_bodyWidth) / 2 + ox() + 1, rowY(m_row) + 1, name, textLength(name));
}

void CLibSha_VAR::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    sizeByName();
    // The box moves one cell right only when there are terminals on its left side.
    drawNamed(leftCount() > 0 ? m_column + 1 : m_column, kTeal);
    if (m_pDesc->libId == 556) drawOutputs();
    else drawInputs();
}

CLibSha_NRF::CLibSha_NRF(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CNamedShape(document, column, row, desc, a, b) {
    m_pPins = new ShaPinDef[1];
    // Id 557 has its pin at column 0, which stays put. The other id has it at the right edge,
    // which moves with the length of the name; draw therefore sets that column again.
    m_pPins[0] = desc->libId == 557 ? ShaPinDef{0, 1, 0x14} : ShaPinDef{m_width, 1, 0xE4};
    m_pinCount = 1;
}

void CLibSha_NRF::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    sizeByName();
    const bool writer = m_pDesc->libId == 557;
    // The line spans the whole width and is drawn first. The box then covers most of it, and what
    // remains visible in the free cell is the lead to the pin.
    line(colX(m_column), rowY(m_row + 1), colX(m_column + m_width) + 1, rowY(m_row + 1));
    const int f = m_flip ? 1 : 0;
    drawNamed(m_column + (writer ? 1 - f : f), kNavy);
    // The reading side gets no marker, but its pin must follow the width just measured, or wires
    // would still attach where the old edge was.
    if (writer) drawInputMarker(colX(m_flip ? m_column + m_width : m_column), rowY(m_row + 1), 2);
    else m_pPins[0].column = m_width;
}

CLibSha_559::CLibSha_559(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = m_bodyWidth + 1;
    m_height = 2;
    m_pPins = new ShaPinDef[1]{{m_width, 1, 0xE4}};
    m_pinCount = 1;
}

void CLibSha_559::label(char (&out)[139]) const {
    // Number 12 with the name node gives "#12:node", and with an empty name just "#12". Without
    // parameters the number is 0.
    const int number = m_params.count > 0 && m_params.values != nullptr ? m_params.values[0].integer : 0;
    const char* name = slotText(*this, 1);
    if (name[0] != '\0') std::snprintf(out, sizeof out, "#%i:%.*s", number, textLength(name), name);
    else std::snprintf(out, sizeof out, "#%i", number);
}

void CLibSha_559::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    char shown[139];
    label(shown);
    selectTextStyle(false);
    const int a = (measure(dc(), shown, static_cast<int>(std::strlen(shown))) + 2) / s();
    // Two extra cells, as for a named shape with a rounded frame: 27 pixels with s = 10 give a =
    // 2, a body of 4 and a width of 5. The pin moves with the width before anything is drawn.
    m_bodyWidth = a + 2;
    m_width = a + 3;
    m_pPins[0].column = m_width;
    line(colX(m_column), rowY(m_row + 1), colX(m_column + m_width) + 1, rowY(m_row + 1));
    const int L = m_column + (m_flip ? 1 : 0);
    RoundRect(dc(), colX(L), rowY(m_row), colX(L + m_bodyWidth) + 1, rowY(m_row + m_height) + 1, 16, 16);
    selectTextStyle(false);
    SetTextColor(dc(), kNavy);
    TextOutA(dc(), s() * (2 * L + m_bodyWidth) / 2 + ox() + 1, rowY(m_row) + 1, shown, -1);
}

// ---------------------------------------------------------------------------------------------
// Linearization ports and the wire positioner

CLibSha_199::CLibSha_199(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    // The upper two rows hold the lead line with its marker and the lower two the box with the
    // text.
    m_width = 4;
    m_height = 4;
}

void CLibSha_199::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    // The lead line carries the one input and the one output: no arrows or stubs.
    line(colX(m_column), rowY(m_row + 1), colX(m_column + m_width) + 1, rowY(m_row + 1));
    // The marker sits 1.5 cells from the entry side: at column 5 that is 6.5, and 7.5 when
    // flipped.
    drawInputMarker(tx(m_flip ? m_column + m_width - 1.5 : m_column + 1.5), rowY(m_row + 1), 9);
    SelectObject(dc(), g_hStockPen(m_selected ? 1 : 2));
    cellRect(m_column, m_row + m_height - 2, m_column + m_bodyWidth, m_row + m_height);
    text(s() * (2 * m_column + m_bodyWidth) / 2 + ox() + 1, rowY(m_row + m_height - 2) + 1, "Inp");
}

CLibSha_899::CLibSha_899(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    resize();
}

// A single input gives a low, wide body with horizontal text. Several inputs give a narrow body of
// two rows each, so three inputs make it 3 wide and 6 high, and the text is turned upright to fit.
void CLibSha_899::resize() {
    const bool one = m_inputs == 1;
    m_bodyWidth = one ? 4 : 2;
    m_width = one ? 5 : 3;
    m_height = 2 * m_inputs;
}

void CLibSha_899::draw() {
    if (dc() == nullptr) return;
    const int f = m_flip ? 1 : 0;
    SelectObject(dc(), g_hStockPen(m_selected ? 1 : 2));
    const int E = m_column + 1 - f;
    cellRect(E, m_row, E + m_bodyWidth, m_row + m_height);
    selectOutlinePen();
    drawInputs();
    if (m_inputs == 1) {
        const int R = m_column + m_width - f;
        // E and R are the body's edges in cells, so their sum is twice its middle. At column 5
        // they are 6 and 10, and with s = 10 the text goes to pixel 80 + ox.
        text(midpoint(s() * (E + R), ox()), rowY(m_row) + 1, "Out");
    } else {
        text(colX(E) + 1, midpoint(s() * (m_height + 2 * m_row), oy()), "Out", true);
    }
}

void CLibSha_899::changeTerminals(bool inputSide, short* request) {
    // A request for the output side is ignored and its value left as it was. The resize afterwards
    // is essential, because both the height and the body's form depend on the input count.
    if (!inputSide) return;
    adjustTerminalCount(true, request);
    resize();
}

CLibSha_551::CLibSha_551(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    m_width = 3;
    m_height = 2;
}

void CLibSha_551::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    line(colX(m_column), rowY(m_row + 1), colX(m_column + m_width) + 1, rowY(m_row + 1));
    drawInputMarker(colX(m_flip ? m_column + m_width - 1 : m_column + 1), rowY(m_row + 1), 9);
}

// ---------------------------------------------------------------------------------------------
// The compound frame and its terminal blocks

CLibSha_552::CLibSha_552(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    resize();
}

void CLibSha_552::resize() {
    // A side adds its column only while it has terminals. A body of 6 with three inputs, no
    // outputs and one caption line gives 7 by 6 cells; the height stays at 2 or more even when
    // nothing is connected.
    m_width = m_bodyWidth + (m_inputs > 0 ? 1 : 0) + (m_outputs > 0 ? 1 : 0);
    m_height = std::max(2, 2 * std::max({static_cast<int>(m_inputs), static_cast<int>(m_outputs),
                                         static_cast<int>(m_captionLines)}));
}

void CLibSha_552::draw() {
    if (dc() == nullptr) return;
    selectOutlinePen();
    m_captionLines = 0;
    // The lines found by splitLines point into this local copy, so it must exist until the last of
    // them is written.
    char caption[kParamTextSize];
    const char* source = slotText(*this, 0);
    std::snprintf(caption, sizeof caption, "%.*s", textLength(source), source);
    const TextLines lines = splitLines(caption);
    m_captionLines = static_cast<std::uint8_t>(lines.count);
    selectTextStyle(false);
    int widest = 0;
    for (int i = 0; i < lines.count; ++i) widest = std::max(widest, measure(dc(), lines.start[i], lines.length[i]));
    m_bodyWidth = (widest + 4) / s() + 1;
    // Both the body width and the number of caption lines have to be known by now. The edges L and
    // R and the frame below are computed from the new size.
    resize();

    const int L = leftCount() > 0 ? m_column + 1 : m_column;
    // The cyan brush is selected only for the frame, and white comes back directly after it so
    // that later filled figures don't turn cyan.
    SelectObject(dc(), g_hStockBrush(0));
    cellRect(L, m_row, L + m_bodyWidth, m_row + m_height);
    SelectObject(dc(), GetStockObject(WHITE_BRUSH));
    const int R = rightCount() > 0 ? m_column + m_width - 1 : m_column + m_width;
    selectTextStyle(false);
    // GDI paints the background behind text in this colour, so it must match the frame's fill. It
    // is set back to white before the terminals are drawn.
    SetBkColor(dc(), kCyan);
    for (int i = 0; i < lines.count; ++i)
        TextOutA(dc(), midpoint(s() * (L + R), ox()), rowY(m_row + 2 * i) + 1, lines.start[i], lines.length[i]);
    SetBkColor(dc(), kWhite);
    drawInputs();
    drawOutputs();
}

void CLibSha_552::changeTerminals(bool inputSide, short* request) {
    if (request == nullptr) return;
    // Each side has its own count, and the reference lets one piece of code change either. The
    // count actually set goes back through request: three inputs and a request of 0 leave 2 in
    // both places.
    std::uint16_t& n = inputSide ? m_inputs : m_outputs;
    n = static_cast<std::uint16_t>(requestedCount(n, *request));
    *request = static_cast<short>(n);
    resize();
}

CTerminalBlockShape::CTerminalBlockShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a,
                                         int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    resize();
}

void CTerminalBlockShape::resize() {
    // The wider body starts at 99 terminals, one before the labels grow to "#100" and need a
    // fourth character.
    m_bodyWidth = count() > 98 ? 5 : 4;
    m_width = m_bodyWidth + 1;
    m_height = 2 * count();
}

void CTerminalBlockShape::draw() {
    // With no terminals the block has no height and vanishes entirely, heading included.
    if (dc() == nullptr || count() == 0) return;
    const int f = m_flip ? 1 : 0;
    const int L = isSource() ? m_column + f : m_column + 1 - f;
    SelectObject(dc(), g_hStockPen(m_selected ? 1 : 3));
    // The heading box lies above the shape's own row, from 3 to 1 rows higher, with one free row
    // between. It isn't part of m_height, so the stored size doesn't cover it.
    cellRect(L, m_row - 3, L + m_bodyWidth, m_row - 1);
    selectOutlinePen();
    cellRect(L, m_row, L + m_bodyWidth, m_row + m_height);
    const int x = s() * (2 * L + m_bodyWidth) / 2 + ox() + 1;
    text(x, rowY(m_row - 3) + 1, isSource() ? "Src" : "Drn");
    for (int i = 0; i < count(); ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "#%u", static_cast<unsigned>(i + 1));
        text(x, rowY(m_row + 2 * i) + 1, number);
    }
    // Separators start at 1 because the body's outline already forms the upper edge of the first
    // terminal. The extra pixel makes up for the end point that GDI leaves out of a line.
    for (int i = 1; i < count(); ++i) line(colX(L), rowY(m_row + 2 * i), colX(L + m_width - 1) + 1, rowY(m_row + 2 * i));
    if (isSource()) drawOutputs();
    else drawInputs();
}

void CTerminalBlockShape::changeTerminals(bool inputSide, short* request) {
    // A source block changes only its outputs and the other kind only its inputs. A request for
    // the wrong side returns with its value unchanged.
    if (request == nullptr || inputSide == isSource()) return;
    std::uint16_t& n = isSource() ? m_outputs : m_inputs;
    n = static_cast<std::uint16_t>(requestedCount(n, *request));
    *request = static_cast<short>(n);
    resize();
}

// ---------------------------------------------------------------------------------------------
// The label

CLibSha_550::CLibSha_550(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b)
    : CShaTemplate(document, column, row, desc, a, b) {
    // The label has no width until its text has been measured in the first draw.
    m_width = 0;
    m_height = 2;
}

void CLibSha_550::draw() {
    if (dc() == nullptr) return;
    SelectObject(dc(), g_hStockPen(m_selected ? 1 : 3));
    char textCopy[kParamTextSize];
    const char* source = slotText(*this, 0);
    // The copy is limited to the length of a parameter text and, as in the compound frame, has to
    // outlive the lines that point into it.
    std::snprintf(textCopy, sizeof textCopy, "%.*s", textLength(source), source);
    const TextLines lines = splitLines(textCopy);
    selectTextStyle(false);
    int widest = 0;
    for (int i = 0; i < lines.count; ++i) widest = std::max(widest, measure(dc(), lines.start[i], lines.length[i]));
    m_bodyWidth = (widest + 4) / s() + 1;
    // There is no terminal column, so the total width equals the body. The height has no fixed
    // minimum of its own, but splitLines returns at least one line, so even an empty label is two
    // rows high.
    m_width = m_bodyWidth;
    m_height = 2 * lines.count;
    cellRect(m_column, m_row, m_column + m_bodyWidth, m_row + m_height);
    selectTextStyle(false);
    const int x = s() * (2 * m_column + m_bodyWidth) / 2 + ox() + 1;
    for (int i = 0; i < lines.count; ++i) TextOutA(dc(), x, rowY(m_row + 2 * i) + 1, lines.start[i], lines.length[i]);
}
