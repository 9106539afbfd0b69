// The parameter dialog: one modal dialog built in memory from a ParamBlock, one row per
// parameter (its long name as label; an edit field for texts and numbers, a drop-down list for
// choices and switches, a drop-down with an edit part for integers from a list), a hint area
// showing the focused row's help text, and the buttons OK, Cancel and "Precisely". It edits
// the block in place: texts straight into the shapes' 135-byte buffers, every other value into
// the block's slots. The same dialog serves a shape's parameters, a compound's named constants
// and the simulation settings.
//
// Numbers are written and read in the C locale whatever the process's locale is, so "1,5"
// reads as 1 everywhere and 0.01 never shows as "0,01".
//
// Threads: the control's user-interface thread, which runs the dialog's modal loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/dialog.h"
#include "platform/win/globalmem.h"
#include "shapes/ParamBlock.h"

// Control ids of the dialog: row k (from 1) has its field at 100 + 2k and its label at
// 101 + 2k; the hint area is 101; the buttons are IDOK, IDCANCEL and kPreciselyId.
namespace paramdlg {
constexpr int kHintId = 101;
constexpr int kPreciselyId = 4;
constexpr int kFirstFieldId = 102;
constexpr int fieldId(int row) { return 100 + 2 * row; }  // row from 1
constexpr int labelId(int row) { return 101 + 2 * row; }
// Characters read back from a number field and from a text field.
constexpr int kNumberChars = 29;
constexpr int kTextChars = 134;
// The choice list is split from a copy of this size (the terminator included).
constexpr std::size_t kListCopySize = 160;
// The title's characters at most, "Параметры  " included.
constexpr std::size_t kTitleChars = 29;
}  // namespace paramdlg

// Builds the dialog's template for a block in zero-initialised global memory and runs it.
class CParamDialogTemplate {
public:
    // 1 closed with OK, 2 with Cancel (Escape and the close box too), 0 when the block has no
    // rows, -1 when no template memory was had or the dialog could not be made.
    INT_PTR run(HINSTANCE instance, HWND owner, ParamBlock* block);

    // The template of a block, without running it: the global memory block (the caller frees
    // it with GlobalFree) and its size in bytes; null for a block without rows.
    HGLOBAL build(const ParamBlock& block, std::size_t* size = nullptr);

private:
    void addEdit(const CLibParamDesc& row);
    void addCombo(const CLibParamDesc& row);
    void addLabel();
    // One item at the next 4-byte boundary: its record, the class atom, an empty title and no
    // creation data.
    void addItem(WORD atom, WORD id, DWORD style, short x, short y, short cx, short cy);
    void write16(unsigned value);

    WORD m_nextId = paramdlg::kFirstFieldId;
    short m_rowY = 5;
    DLGITEMTEMPLATE* m_pItem = nullptr;
    BYTE* m_pCursor = nullptr;
    BYTE* m_pStart = nullptr;
};

// What the dialog procedure receives as its parameter: the block it edits and what it showed
// in each number field, so that a field left as shown keeps its value to the last bit.
struct ParamDialogState {
    ParamBlock* block = nullptr;
    std::vector<std::string> shown;  // per row; empty for rows that are no numbers
};

// The dialog procedure of the parameter dialog.
INT_PTR ParamDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
