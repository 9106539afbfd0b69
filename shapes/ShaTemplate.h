// CShaTemplate, the base of every shape of a drawing: its catalogue row, its place and size on
// the cell grid, its terminal counts and custom terminals, its orientation, its parameter
// values, the type flags that tell the editor what it is, and the geometry every shape shares
// (terminal positions, hit tests, moves, placement words, the arguments of its kernel block,
// terminal drawing).
//
// Geometry: s is the document's cell step, (ox, oy) its origin; cell (X, Y) is the pixel
// (ox + s X, oy + s Y). A shape's box is m_width x m_height cells unturned, its top-left cell
// (m_column, m_row) whatever the turn. The orientation code q turns it counterclockwise on the
// screen by 90 degrees per step of 2 (0, 2, 4, 6); only q & 6 counts, though an odd code given
// by a placement word is kept as given so that the export writes it back. The flip mirrors the
// turned box left to right.
//
//   q  f  input i: cell    dir   output j: cell   dir      (dir: 0 +x, 1 -x, 2 +y, 3 -y; the way
//   0  0  (0, 2i-1)        1     (w, 2j-1)        0        a wire leaves; cells relative to the
//   0  1  (w, 2i-1)        0     (0, 2j-1)        1        top-left cell)
//   2  0  (2i-1, w)        2     (2j-1, 0)        3
//   2  1  (h-2i+1, w)      2     (h-2j+1, 0)      3
//   4  0  (w, h-2i+1)      0     (0, h-2j+1)      1
//   4  1  (0, h-2i+1)      1     (w, h-2j+1)      0
//   6  0  (h-2i+1, 0)      3     (h-2j+1, w)      2
//   6  1  (2i-1, 0)        3     (2j-1, w)        2
//
// Placement words: PrmOutInpAngleFlip = P << 24 | O << 16 | I << 8 | q << 1 | f (a count byte
// of 0 keeps the catalogue default, 255 means zero, a count outside the row's limits is
// ignored); x0000HigthWidth = height << 8 | width. -256 and -2147483648 mean "not given".
//
// Threads: shapes live on the control's user-interface thread only.
#pragma once

#include <cstdint>

#include "editor/ModelSpace.h"
#include "platform/gdi/gdi.h"
#include "shapes/Catalogue.h"
#include "shapes/ParamBlock.h"

// Type flags of a shape (ParamBlock::flags), fixed at construction from the library id.
namespace shaflag {
constexpr std::uint8_t Electrical = 0x02;   // 1001..1999 except 1014; 2001 and above except 2014
constexpr std::uint8_t Container = 0x04;    // 552, and 2001 and above: owns an inside level
constexpr std::uint8_t RawNumbers = 0x08;   // 101: every value slot is a double, whatever the rows
constexpr std::uint8_t KernelBlock = 0x10;  // compiled into one kernel block
constexpr std::uint8_t Instrument = 0x20;   // 750, 805, 806: the block takes the server id too
}  // namespace shaflag

// m_options bits: what the placement words carried.
namespace shaopt {
constexpr std::uint8_t ParamCount = 0x04;  // a parameter count other than the row's
constexpr std::uint8_t Width = 0x08;
constexpr std::uint8_t Height = 0x10;
}  // namespace shaopt

// The placement words' "not given" values.
constexpr int kPlacementNotGiven = -256;
constexpr int kSizeNotGiven = INT32_MIN;

// One custom terminal: cell offset in the unturned box and a direction byte (high four bits:
// the ways a wire may leave, 0x10 -x, 0x20 +y, 0x40 +x, 0x80 -y; low four bits passed through,
// 4 marking an electrical terminal).
struct ShaPinDef {
    std::int32_t column;
    std::int32_t row;
    std::uint8_t direction;
};

struct TerminalPos {
    std::int32_t column;
    std::int32_t row;
    std::uint8_t direction;
};

// Maps a point of the unturned W x H box into the turned and mirrored one (cells).
void orientPoint(int& x, int& y, int W, int H, int quarterTurns, bool mirror);
// The inverse, on pixels within the box: W = w s - 1, H = h s - 1.
void unorientPoint(int& x, int& y, int W, int H, int quarterTurns, bool mirror);

class CShaTemplate {
public:
    CShaTemplate(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                 int PrmOutInpAngleFlip = kPlacementNotGiven, int x0000HigthWidth = kSizeNotGiven);
    virtual ~CShaTemplate();
    CShaTemplate(const CShaTemplate&) = delete;
    CShaTemplate& operator=(const CShaTemplate&) = delete;

    // Draws the shape into the document's current device context.
    virtual void draw() = 0;
    // Adds (request non-zero) or removes (0) one terminal on the input side or the output side
    // and recomputes the size.
    virtual void changeTerminals(bool inputSide, short* request) = 0;

    // Moves by a pixel distance in whole cells, halves away from zero.
    void moveBy(int dx, int dy);
    // 1-based number of the input (inputSide) or output under the pixel point, 0 for none.
    std::uint16_t hitTerminal(int x, int y, bool inputSide) const;
    // Cell and direction byte of input or output n (from 1).
    void getTerminalPos(bool inputSide, std::uint16_t n, TerminalPos& out) const;
    // The pixel point lies in the box on the screen.
    bool hitBody(int x, int y) const;
    // The box on the screen in pixels, right and bottom one beyond the edge.
    void getRect(RECT& out) const;
    // Bit 0 an input may be removed, 1 added; bit 2 an output may be removed, 3 added.
    std::uint8_t getTerminalMenuState() const;
    // The words that rebuild this shape (the inverse of the constructor's decoding).
    void getPlacement(int& id, int& column, int& row, int& PrmOutInpAngleFlip, int& x0000HigthWidth) const;
    // The arguments of the kernel's createBlock for this shape.
    void getBlockSpec(int& id, short& inputs, short& outputs, short& parameters) const;
    std::int16_t getCustomPinCount() const { return m_pinCount; }

    // The orientation code as the tables read it.
    int turn() const { return m_orientation & 6; }

    const CLibBlockDesc* m_pDesc;
    std::int32_t m_column;
    std::int32_t m_row;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_bodyWidth;
    std::uint16_t m_inputs;
    std::uint16_t m_outputs;
    std::uint8_t m_options = 0;
    CModelSpace* m_pDocument;
    ShaPinDef* m_pPins = nullptr;
    std::int16_t m_pinCount = 0;
    ParamBlock m_params;
    std::int32_t m_blockNumber = 0;
    bool m_selected = false;
    bool m_flip = false;
    std::uint8_t m_orientation = 0;
    CShaTemplate* m_pNextShape = nullptr;

protected:
    // The one changeTerminals of every class whose terminals are fixed by its row.
    void changeTerminalsFixed(bool inputSide, short* request);
    // Adds or removes one terminal on a side, never below 0 nor above kManyTerminals.
    void adjustTerminalCount(bool inputSide, const short* request);

    // Input arrows at every standard input (brush 9; the unturned oscilloscope brush i).
    void drawInputs();
    // A one-cell stub at every standard output, with the pen selected.
    void drawOutputs();
    // One input arrow at the pixel point, filled with stock brush `brush`.
    void drawInputMarker(int x, int y, std::uint8_t brush);
    // Caption font (vertical or horizontal), centred at the top of the reference point, black.
    void selectTextStyle(bool vertical);

    // Drawing helpers of the leaf classes: the paint's DC (null outside a paint), the cell step,
    // pixels of cell columns and rows, and of fractional cells truncated toward zero
    // (t(X s) + ox).
    HDC dc() const;
    int s() const;
    int ox() const;
    int oy() const;
    int colX(int X) const { return ox() + s() * X; }
    int rowY(int Y) const { return oy() + s() * Y; }
    int tx(double X) const;
    int ty(double Y) const;
    // Selects the outline pen: green while selected, else black.
    void selectOutlinePen();
    // GDI Rectangle over the cells from (X0, Y0) to (X1, Y1), bottom-right plus one pixel.
    void cellRect(int X0, int Y0, int X1, int Y1);
    // Text after selectTextStyle, centred on x with its top at y.
    void text(int x, int y, const char* s, bool vertical = false);
    void line(int x0, int y0, int x1, int y1);
    // The number of terminals on the left and right edges of the unturned box.
    int leftCount() const { return m_flip ? m_outputs : m_inputs; }
    int rightCount() const { return m_flip ? m_inputs : m_outputs; }
    // The left column of a body that leaves a terminal column on the left when there are
    // terminals there.
    int bodyLeft() const { return m_column + (leftCount() > 0 ? 1 : 0); }
    // A caption in the vertical font, running upwards centred on the box's height, one pixel
    // right of column x0.
    void verticalCaption(int x0, const char* s);
    // A box sized by its text (the constants, the random binary source): the body takes the
    // text's width, the output column stands beside it.
    void textSizedBox(const char* s);
    // The input compartment of a 6-wide box (memory blocks, Summator): the divider and the
    // separators between the inputs.
    void drawInputCompartment();

private:
    void standardTerminal(bool inputSide, int n, TerminalPos& out) const;
};
