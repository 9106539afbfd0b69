// Writing dialog templates for tests: a byte writer that lays out the classic format field by
// field, and a copy of the bytes into a global memory block, where dialogs read them.
#pragma once

#include "platform/win/dialog.h"
#include "platform/win/globalmem.h"

#include <cstring>
#include <string>
#include <vector>

namespace dlgtest {

struct Writer {
    std::vector<BYTE> bytes;
    void w16(unsigned v) {
        bytes.push_back(static_cast<BYTE>(v & 0xFF));
        bytes.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    }
    void w32(DWORD v) {
        w16(v & 0xFFFF);
        w16(v >> 16);
    }
    void str(const std::u16string& s) {
        for (char16_t c : s) w16(c);
        w16(0);
    }
    void align4() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    // The header with no menu, the default class, a title and, with DS_SETFONT, the font.
    void header(DWORD style, WORD count, short x, short y, short cx, short cy, const std::u16string& title,
                WORD points = 8, const std::u16string& face = u"MS Sans Serif") {
        w32(style);
        w32(0);
        w16(count);
        w16(static_cast<WORD>(x));
        w16(static_cast<WORD>(y));
        w16(static_cast<WORD>(cx));
        w16(static_cast<WORD>(cy));
        w16(0);
        w16(0);
        str(title);
        if (style & DS_SETFONT) {
            w16(points);
            str(face);
        }
    }
    // An item whose class is an atom (0x80 Button, 0x81 Edit, 0x82 Static, 0x85 ComboBox).
    void item(WORD atom, WORD id, DWORD style, short x, short y, short cx, short cy, const std::u16string& title = u"") {
        align4();
        w32(style);
        w32(0);
        w16(static_cast<WORD>(x));
        w16(static_cast<WORD>(y));
        w16(static_cast<WORD>(cx));
        w16(static_cast<WORD>(cy));
        w16(id);
        w16(0xFFFF);
        w16(atom);
        str(title);
        w16(0);
    }
};

// The bytes in a fresh global block of exactly their size (or `size` when given); freed with it.
struct GlobalTemplate {
    HGLOBAL block = nullptr;
    void* p = nullptr;
    explicit GlobalTemplate(const std::vector<BYTE>& bytes, size_t size = 0) {
        if (!size) size = bytes.size();
        block = GlobalAlloc(GHND, size);
        p = GlobalLock(block);
        std::memcpy(p, bytes.data(), std::min(size, bytes.size()));
    }
    ~GlobalTemplate() {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    LPCDLGTEMPLATE get() const { return static_cast<LPCDLGTEMPLATE>(p); }
};

constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kCombo = 0x85;
// The styles the editor's parameter dialog writes.
constexpr DWORD kDialogStyle = 0x80C810C0;  // popup, caption, system menu, modal frame, font, centre on mouse
constexpr DWORD kEditStyle = 0x50810080;    // child, visible, border, tab stop, auto scroll
constexpr DWORD kComboStyle = 0x50A10040;   // child, visible, vscroll, border, tab stop, auto scroll
constexpr DWORD kLabelStyle = 0x50000000;
constexpr DWORD kHintStyle = 0x50800001;    // bordered, centred
constexpr DWORD kOkStyle = 0x50014001;      // default push button that notifies focus
constexpr DWORD kButtonStyle = 0x50014000;

// The items of the editor's two-row parameter dialog (header: 8 items, 195 x 93 units): an
// edit row and a combo box row with their labels, the hint area and the three buttons, laid
// out as the editor lays them out.
inline void TwoRowItems(Writer& w, DWORD comboKind = 0x0003) {
    w.item(kEdit, 102, kEditStyle, 90, 5, 95, 13);
    w.item(kStatic, 103, kLabelStyle, 10, 7, 75, 13);
    w.item(kCombo, 104, kComboStyle | comboKind, 90, 20, 95, 130);
    w.item(kStatic, 105, kLabelStyle, 10, 22, 75, 13);
    w.item(kStatic, 101, kHintStyle, 10, 40, 175, 28);
    w.item(kButton, 1, kOkStyle, 130, 74, 55, 14, u"OK");
    w.item(kButton, 2, kButtonStyle, 10, 74, 50, 14, u"Cancel");
    w.item(kButton, 4, kButtonStyle, 70, 74, 50, 14, u"Precisely");
}

}  // namespace dlgtest
