// The shapes that give a diagram its structure: the invisible placeholder, the ports that read
// or write a kernel variable, user variables and node references, the terminal reference of a
// device model, the linearization ports, the wire positioner, the compound frame with its two
// terminal blocks, and the label. (The two settings holders are the document's own.)
//
//   class         ids                   size (cells)                       terminals        changeTerminals
//   CLibSha_NON   1006, 2006            0 x 0 at cell 0, 0, on row 551     row 551's        fixed
//   CLibSha_709   709 NumcoreVar        5 x 2, width from the item         1 output         fixed
//   CLibSha_803   803 wTimeVar          5 x 2, width from the item         1 input          fixed
//   CLibSha_VAR   555 wUserVar, 556     body + 1 x 2, width from the name  555 in, 556 out  fixed
//   CLibSha_NRF   557 wNodeRef, 558     body + 1 x 2, width from the name  one custom       fixed
//   CLibSha_559   559 rTmnlRef          body + 1 x 2, width from the text  one custom       fixed
//   CLibSha_199   199 ABCDInp           4 x 4                              1 in, 1 out      fixed
//   CLibSha_899   899 ABCDOut           5 x 2 (one input), 3 x 2n          1-4 inputs       inputs +-1
//   CLibSha_551   551 wirePositioner    3 x 2                              1 in, 1 out      fixed
//   CLibSha_552   552 Compound          body + sides x 2 max(n, lines)     0-254 each side  add, remove, set
//   CLibSha_553   553 sTerminal         body + 1 x 2n (body 5 above 98)    1-254 outputs    add, remove, set
//   CLibSha_554   554 dTerminal         as 553                             1-254 inputs     add, remove, set
//   CLibSha_550   550 label             width from the text x 2 lines      none             fixed
//
// Texts: a caption or label breaks its lines at the two characters backslash and n; it holds at
// most ten lines, the tenth taking the rest of the text.
#pragma once

#include <cstdint>

#include "shapes/ShaTemplate.h"

// The placeholder for the library ids without a glyph: a wire positioner at cell 0, 0 of size
// 0 x 0, so that no hit test finds it, drawing nothing.
class CLibSha_NON : public CShaTemplate {
public:
    CLibSha_NON(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override {}
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// The item of slot 1's choice list, in a box as wide as the text; empty past the list's end.
class CChoicePortShape : public CShaTemplate {
public:
    CChoicePortShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
    // The text shown: item `index` of the row's choice list, at most 159 characters.
    void itemText(char (&out)[160]) const;
};

class CLibSha_709 : public CChoicePortShape {
public:
    CLibSha_709(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven)
        : CChoicePortShape(document, column, row, desc, a, b) {}
};

class CLibSha_803 : public CChoicePortShape {
public:
    CLibSha_803(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven)
        : CChoicePortShape(document, column, row, desc, a, b) {}
};

// A shape named by slot 1 with a visibility in slot 2: "global" a plain box, "local" a rounded
// one, "hierarchical" (and any other index) both; one cell wider unless "global".
class CNamedShape : public CShaTemplate {
public:
    CNamedShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b);
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }

protected:
    // Body width and width from the name measured in the caption font.
    void sizeByName();
    // The box or boxes over columns L..L + body width and the name centred over them.
    void drawNamed(int L, COLORREF colour);
};

// A user variable: 555 writes it (an input), 556 reads it (an output).
class CLibSha_VAR : public CNamedShape {
public:
    CLibSha_VAR(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven)
        : CNamedShape(document, column, row, desc, a, b) {}
    void draw() override;
};

// A circuit node named by slot 1: 557 writes it (its pin an input on the left end), 558 reads
// it (its pin output 1 on the right end, moved with the width).
class CLibSha_NRF : public CNamedShape {
public:
    CLibSha_NRF(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
};

// A device model's pin seen from inside: "#number" or "#number:label".
class CLibSha_559 : public CShaTemplate {
public:
    CLibSha_559(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
    // The text shown, cut to the buffer (a 134-character label after an 11-digit number does
    // not fit 139 characters).
    void label(char (&out)[139]) const;
};

class CLibSha_199 : public CShaTemplate {
public:
    CLibSha_199(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

class CLibSha_899 : public CShaTemplate {
public:
    CLibSha_899(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;

private:
    void resize();
};

class CLibSha_551 : public CShaTemplate {
public:
    CLibSha_551(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};

// A caption or label split at its line-break marks: at most ten lines, pointers into the text.
struct TextLines {
    static constexpr int kMax = 10;
    int count = 0;
    const char* start[kMax];
    int length[kMax];
};
TextLines splitLines(const char* text);

class CLibSha_552 : public CShaTemplate {
public:
    CLibSha_552(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    // The low byte of *request: 0 removes a terminal, 0xFF adds one, another value sets the count
    // (0 to 254) to the whole request; the new count is written back.
    void changeTerminals(bool inputSide, short* request) override;

    std::uint8_t m_captionLines = 0;  // lines found by the latest draw

private:
    void resize();
};

// The terminal blocks inside a compound: 553 stands for the frame's inputs (its outputs), 554
// for its outputs (its inputs). With no terminals they draw nothing.
class CTerminalBlockShape : public CShaTemplate {
public:
    CTerminalBlockShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;

private:
    bool isSource() const { return m_pDesc->libId == 553; }
    int count() const { return isSource() ? m_outputs : m_inputs; }
    void resize();
};

class CLibSha_553 : public CTerminalBlockShape {
public:
    CLibSha_553(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven)
        : CTerminalBlockShape(document, column, row, desc, a, b) {}
};

class CLibSha_554 : public CTerminalBlockShape {
public:
    CLibSha_554(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven)
        : CTerminalBlockShape(document, column, row, desc, a, b) {}
};

class CLibSha_550 : public CShaTemplate {
public:
    CLibSha_550(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};
