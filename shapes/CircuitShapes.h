// The electrical element and node shapes, and CPNTTemplate, the base of every shape whose glyph
// is drawn from a table of points (these elements and the devices and machines of
// DeviceShapes.h). Wires meet them at their custom terminals (electrical, direction bytes with
// the mark 4), which come ahead of the standard inputs in the numbering; Node and GND have their
// one terminal as output 1 and Node- its two as output 1 and input 2.
//
//   class            ids                 size (w x h)            custom terminals            standard
//   CLibSha_RXX      1001, 2001 R        2 + ctl + outs  x 4     (2,0) 0x84, (2,4) 0x24      ctl input 0-1,
//   CLibSha_LXX      1002, 2002 L        as R                    column 1 without ctl        outputs 0 or 2
//   CLibSha_CXX      1003, 2003 C        as R
//   CLibSha_EXX      1004, 2004 E        as R
//   CLibSha_JXX      1005, 2005 J        as R
//   CLibSha_NDX      1000, 2000 Node     2 x 2                   (1,1) 0xF4 (output 1)       none
//   CLibSha_ND1      1008 Node-          3 x 2                   (1,1) 0xB4, (3,1) 0x44      none
//   CLibSha_GND      1007, 2007 GND      2 x 2                   (1,1) 0xA4 (output 1)       none
//   CLibSha_UBW      1011 1-B2W          4 x 2                   (2,0) 0x84                  1 in, 1 out
//   CLibSha_2BW      1012 2-B2W          4 x 4                   (2,0) 0x84, (2,4) 0x24      1 in, 2 outs
//
// Corner adjustments: GDI leaves the right and bottom edges of a rectangle out. Between two laid
// out points of a turned or mirrored glyph, "right" and "bottom" may belong to either point, so
// layout() chooses per orientation what to add to each edge, by k = t xor (3 when flipped):
//
//   k   left top right bottom
//   0   0    0   1     1
//   1   0    1   1     0
//   2   1    1   0     0
//   3   1    0   0     1
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "shapes/ShaTemplate.h"

// A geometry point in cells, relative to the top-left corner of the unturned box.
struct PntPoint {
    double x, y;
};

class CPNTTemplate : public CShaTemplate {
public:
    CPNTTemplate(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b);

    // Takes the glyph's points (in cells); each leaf constructor calls it once, last.
    void setGeometry(std::uint8_t count, const PntPoint* table);
    // The points in pixels for the document's view, position, turn and mirror, and the corner
    // adjustments; shiftX moves every point one cell right (an element with a control input).
    void layout(int shiftX);
    // Turns and mirrors one pixel point inside the box (w s by h s), as the terminals are.
    void rotatePoint(int& x, int& y) const;
    // The measuring outputs' stubs and the silver dot at point 0.
    void drawTerminalDot();

    std::uint8_t m_pointCount = 0;
    std::unique_ptr<POINT[]> m_points;
    std::int32_t m_adjLeft = 0, m_adjTop = 0, m_adjRight = 0, m_adjBottom = 0;
    std::unique_ptr<PntPoint[]> m_geometry;

protected:
    const POINT& pt(int i) const { return m_points[i]; }
    // Polyline and polygon through laid-out points.
    void polyline(std::initializer_list<int> points);
    void polygon(std::initializer_list<int> points);
    // Rectangle, rounded rectangle (8 x 8 corners) and ellipse from point a to point b, with the
    // corner adjustments.
    void pointRect(int a, int b);
    void pointRoundRect(int a, int b);
    void pointEllipse(int a, int b);
    // An ellipse of radius e pixels centred on point i.
    void circleAt(int i, int e);
    // Sets the custom terminal table (owned by the shape).
    void setPins(std::initializer_list<ShaPinDef> pins);
    // The two-terminal elements and the diode family: the control input +-1, the measuring
    // outputs 2 or 0; width 2 + (1 with a control input) + (1 with outputs), the two
    // terminals in column 2 with a control input, else 1.
    void changeElementTerminals(bool inputSide, short* request);
    void sizeElement();
};

// R, C, E, J: a lead through the shape with the body over it.
class CElementShape : public CPNTTemplate {
public:
    enum class Glyph { R, C, E, J };
    CElementShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b,
                  Glyph glyph);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeElementTerminals(inputSide, request); }

private:
    Glyph m_glyph;
};

#define TOLMARO_ELEMENT_SHAPE(NAME, GLYPH)                                                         \
    class NAME : public CElementShape {                                                            \
    public:                                                                                        \
        NAME(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,                \
             int a = kPlacementNotGiven, int b = kSizeNotGiven)                                    \
            : CElementShape(document, column, row, desc, a, b, Glyph::GLYPH) {}                    \
    };
TOLMARO_ELEMENT_SHAPE(CLibSha_RXX, R)
TOLMARO_ELEMENT_SHAPE(CLibSha_CXX, C)
TOLMARO_ELEMENT_SHAPE(CLibSha_EXX, E)
TOLMARO_ELEMENT_SHAPE(CLibSha_JXX, J)
#undef TOLMARO_ELEMENT_SHAPE

// The inductor: three arcs on the lead, bulging right, up, left and down at 0, 90, 180 and 270
// degrees whatever the mirror.
class CLibSha_LXX : public CPNTTemplate {
public:
    CLibSha_LXX(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeElementTerminals(inputSide, request); }
};

// The junction: a black dot, the same in every orientation.
class CLibSha_NDX : public CShaTemplate {
public:
    CLibSha_NDX(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// The ground: a black bar through its terminal, the same in every orientation.
class CLibSha_GND : public CShaTemplate {
public:
    CLibSha_GND(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// The node tap: a lead from its dot (output 1) to its right-hand terminal (input 2).
class CLibSha_ND1 : public CPNTTemplate {
public:
    CLibSha_ND1(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// The signal-circuit converters stay horizontal: a turned code is rewritten at draw, 90 degrees
// to 180 and 270 to 0.
class CConverterShape : public CShaTemplate {
public:
    CConverterShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

class CLibSha_UBW : public CConverterShape {
public:
    CLibSha_UBW(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
};

class CLibSha_2BW : public CConverterShape {
public:
    CLibSha_2BW(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
};
