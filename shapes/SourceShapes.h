// The source, logic and nonlinear shapes. Like the arithmetic ones they follow the flip but not
// the turn, and their pictograms are never mirrored.
//
//   class                      ids                         size (cells)                terminals
//   CLibSha_700                700 const, 714 dlgConst     3 x 2, width from the text  fixed
//   CLibSha_701..708, 711, 712 the generators               4 x 2                       fixed
//   CLibSha_710                prbs                        5 x 2, width from caption   fixed
//   CLibSha_150                pulse train                 as HHH                      HHH rule
//   CLibSha_127                Not                         4 x 2                       fixed
//   CLibSha_128                Logic                       as HHH                      HHH rule
//   CLibSha_129, CLibSha_130   comparators                 4 x 4                       fixed
//   CLibSha_132..137           static nonlinear curves     5 x 2                       fixed
//   CLibSha_140                multiplexer                 as HHH                      HHH rule
#pragma once

#include "shapes/ArithmeticShapes.h"

// A pictogram: polylines and Bezier curves through points given in cells from a base pixel,
// each point with a nudge of whole pixels.
struct PictogramStroke {
    struct Point { double dx, dy; int nudgeX, nudgeY; };
    int pen;      // stock pen, or -1 for the outline pen
    bool bezier;
    int count;
    Point points[8];
};
struct Pictogram {
    int count;
    PictogramStroke strokes[4];
};

// The constants: the value (700) or "name:value" (714), in a box as wide as the text.
class CLibSha_700 : public CShaTemplate {
public:
    CLibSha_700(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
    // The text the box shows (at most 48 characters for 714).
    void label(char (&out)[64]) const;
};

class CLibSha_710 : public CShaTemplate {
public:
    CLibSha_710(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// A generator: a three-cell body with its output column beside it and a pictogram.
class CGeneratorShape : public CShaTemplate {
public:
    CGeneratorShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b,
                    const Pictogram& pictogram, double baseX);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }

private:
    const Pictogram& m_pictogram;
    double m_baseX;  // cells right of the column (one more when flipped)
};

// A static nonlinear block: its curve in a three-cell body.
class CCurveShape : public CShaTemplate {
public:
    CCurveShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b,
                const Pictogram& pictogram);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }

private:
    const Pictogram& m_pictogram;
};

#define TOLMARO_PICTOGRAM_SHAPE(ID, BASE)                                                         \
    class CLibSha_##ID : public BASE {                                                             \
    public:                                                                                        \
        CLibSha_##ID(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,        \
                     int a = kPlacementNotGiven, int b = kSizeNotGiven);                           \
    };
TOLMARO_PICTOGRAM_SHAPE(701, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(702, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(703, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(704, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(705, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(706, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(707, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(708, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(711, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(712, CGeneratorShape)
TOLMARO_PICTOGRAM_SHAPE(132, CCurveShape)
TOLMARO_PICTOGRAM_SHAPE(133, CCurveShape)
TOLMARO_PICTOGRAM_SHAPE(134, CCurveShape)
TOLMARO_PICTOGRAM_SHAPE(135, CCurveShape)
TOLMARO_PICTOGRAM_SHAPE(136, CCurveShape)
TOLMARO_PICTOGRAM_SHAPE(137, CCurveShape)
#undef TOLMARO_PICTOGRAM_SHAPE

class CLibSha_150 : public CLibSha_HHH {
public:
    using CLibSha_HHH::CLibSha_HHH;
    void draw() override;
};

// The logic blocks share the generic body, a centre text and an inversion circle at the output.
template <class Base>
class CLogicShape : public Base {
public:
    using Base::Base;

protected:
    void drawLogicBody();
    void logicText(int rowOffset, const char* s);
    void inversionCircle();
};

class CLibSha_127 : public CLogicShape<CShaTemplate> {
public:
    CLibSha_127(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

class CLibSha_128 : public CLogicShape<CLibSha_HHH> {
public:
    using CLogicShape<CLibSha_HHH>::CLogicShape;
    void draw() override;
};

class CLibSha_129 : public CLogicShape<CShaTemplate> {
public:
    CLibSha_129(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

class CLibSha_130 : public CLogicShape<CShaTemplate> {
public:
    CLibSha_130(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

class CLibSha_140 : public CLibSha_HHH {
public:
    using CLibSha_HHH::CLibSha_HHH;
    void draw() override;
};
