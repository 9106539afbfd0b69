// The generic, memory and arithmetic shapes: captioned boxes and small signs. Each follows the
// flip but not the turn (only electrical shapes are turned by the editor); b is the body width.
//
//   class          ids                                size (cells)                         terminals
//   CLibSha_HHH    104 106 110..116 119..122 131      (b + [nI>0] + [nO>0]) x                 HHH rule
//                  798 804 950 951 952                  max(2, 2 max(nI, nO))
//   CLibSha_VVV    138 139 807                        (2 + [nI>0] + [nO>0]) x                 VVV rule
//                                                       max(b, 2 max(nI, nO))
//   CLibSha_955..958, CLibSha_151                     6 x max(4, 2 nI)                      fixed
//   CLibSha_898    constraint                         5 x 2                                 fixed
//   CLibSha_100    gain                               (cx + 4) / s + 3 x 2, at every paint  fixed
//   CLibSha_101    Summator                           6 x max(4, 2 nI), one sign per input   own
//   CLibSha_102    product                            as HHH                                HHH rule
//   CLibSha_103    divider                            4 x 4                                 fixed
//   CLibSha_105    power                              as HHH, b = 4 (one input) or 2        own
//   CLibSha_118    atan2                              4 x 4                                 fixed
#pragma once

#include "shapes/ShaTemplate.h"

// The generic one-box glyph: the caption in a box between the terminal columns.
class CLibSha_HHH : public CShaTemplate {
public:
    CLibSha_HHH(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int PrmOutInpAngleFlip = kPlacementNotGiven, int x0000HigthWidth = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;

protected:
    // w := b + [nI > 0] + [nO > 0]; h := 2 max(nI, nO), or 2 without terminals.
    void fitGeneric();
    // The box from bodyLeft() over b cells.
    void drawGenericBody();
    // The caption centred between the body's left and the right terminal column.
    void drawGenericCaption(const char* caption, COLORREF color);
};

// A narrow box with a vertical caption.
class CLibSha_VVV : public CShaTemplate {
public:
    CLibSha_VVV(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int PrmOutInpAngleFlip = kPlacementNotGiven, int x0000HigthWidth = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;

private:
    void fit();
};

// The blocks with memory: an input compartment with a letter per input and an output
// compartment with a fraction (or "S" over "H").
class CMemoryShape : public CShaTemplate {
public:
    struct Glyph {
        const char* letters[3];
        const char* upper;
        const char* lower;
        int upperRow, lowerRow;  // rows below the top
        COLORREF color;
        int barPen;              // stock pen of the fraction bar, -1 for none
        int barRow;
    };
    CMemoryShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b,
                 const Glyph& glyph);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }

private:
    const Glyph& m_glyph;
};

#define TOLMARO_MEMORY_SHAPE(ID)                                                                  \
    class CLibSha_##ID : public CMemoryShape {                                                     \
    public:                                                                                        \
        CLibSha_##ID(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,        \
                     int a = kPlacementNotGiven, int b = kSizeNotGiven);                           \
    };
TOLMARO_MEMORY_SHAPE(955)
TOLMARO_MEMORY_SHAPE(956)
TOLMARO_MEMORY_SHAPE(957)
TOLMARO_MEMORY_SHAPE(958)
TOLMARO_MEMORY_SHAPE(151)
#undef TOLMARO_MEMORY_SHAPE

// The constraint of the iterative solver: "= 0".
class CLibSha_898 : public CShaTemplate {
public:
    CLibSha_898(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// The gain: a pointed box as wide as its printed value, recomputed at every paint.
class CLibSha_100 : public CShaTemplate {
public:
    CLibSha_100(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// The Summator: one sign per input, held as doubles; the values beyond the row's two have no
// row of their own.
class CLibSha_101 : public CShaTemplate {
public:
    CLibSha_101(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;

    // Value slots allocated for the signs, at least the value count: 2, 7, 15 ... 255.
    std::uint16_t m_signCapacity = 2;

private:
    // Makes room for a sign per input (new signs -1) and sets the value count to nI.
    void fitSigns();
};

class CLibSha_102 : public CLibSha_HHH {
public:
    using CLibSha_HHH::CLibSha_HHH;
    void draw() override;
};

class CLibSha_103 : public CShaTemplate {
public:
    CLibSha_103(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// The power: with one input a wide box with a horizontal caption, with two a narrow one with a
// vertical caption.
class CLibSha_105 : public CLibSha_HHH {
public:
    CLibSha_105(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;
};

class CLibSha_118 : public CShaTemplate {
public:
    CLibSha_118(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};
