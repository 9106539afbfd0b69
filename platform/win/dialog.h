// Stands in for the dialog manager of the Windows user interface library, for dialogs run
// from in-memory templates: the classic template format (DLGTEMPLATE and DLGITEMTEMPLATE,
// read by ParseDialogTemplate), dialog units, DialogBoxIndirectParamA with its modal loop,
// EndDialog, the Dlg* helpers, IsDialogMessage's keys, and the standard controls as real
// windows: "Button" (push and default push buttons), "Edit" (single line), "Static" (text)
// and "ComboBox" (drop-down list, and drop-down with an edit part); see controls.h.
//
// Template. Header: style, extended style, item count, x, y, cx, cy; then the menu, the
// window class and the title, each 0x0000 (none), 0xFFFF and an ordinal, or a zero-ended
// UTF-16 string; with DS_SETFONT the point size and the face name. Each item starts on a
// 4-byte boundary from the template's start: style, extended style, x, y, cx, cy, id; the
// class (0xFFFF and an atom 0x0080 Button, 0x0081 Edit, 0x0082 Static, 0x0085 ComboBox, or
// the class name in any case), the title (as above; an ordinal gives an empty text), then a
// WORD n and n bytes of creation data, whose address (at the WORD) reaches WM_CREATE as
// lpCreateParams. A menu and a window class named in the header are read and not used.
//
// Bad templates. A template is read only within what the caller says it holds: for
// DialogBoxIndirectParamA the global memory block it lies in (globalmem.h); a template
// outside such a block is refused. DialogBoxIndirectParamA returns -1, and ParseDialogTemplate
// fails with a reason, for a block shorter than the header, an extended template, a string
// without its terminator inside the block, an item count beyond the block, or a negative
// width or height of the dialog. An item of an unknown class (list boxes and scroll bars
// included) or with a negative width or height is skipped: no window, no id. A template
// without items gives a dialog without controls. Sizes out of range: a dialog whose client
// area would be wider or higher than 4096 pixels gives -1, a control that large is skipped.
//
// Dialog units. The dialog's font is the template's face (mapped like every face to a
// Liberation family) at its point size at 96 dpi, or without DS_SETFONT the System font. The
// horizontal base unit is the average width of the 52 Latin letters, rounded, the vertical
// one the font's height; MapDialogRect maps x by base x / 4 and y by base y / 8, rounding
// halves up. "MS Sans Serif" at 8 points (11 pixels) gives 6 x 12 pixels (Liberation Sans);
// GetDialogBaseUnits answers for the System font, 9 x 16 pixels.
//
// The dialog. A popup with the frame and caption its style asks for (WS_CAPTION, WS_SYSMENU
// with a close box, DS_MODALFRAME: the 3-pixel dialog frame), its client area cx x cy dialog
// units, placed at x, y dialog units from the owner's client area (the screen without an
// owner) or with DS_CENTERMOUSE centred on the cursor and kept on the screen. Its children are
// created in template order with their ids, styles and titles (UTF-16, held in Windows-1251),
// at the pixel rectangle MapDialogRect gives for the corners of their dialog-unit rectangle;
// each gets WM_SETFONT with the dialog's font, then the procedure gets WM_INITDIALOG with the
// parameter; when it returns TRUE the focus goes to the first visible, enabled WS_TABSTOP
// control (an edit's text selected). The owner is disabled from before WM_INITDIALOG until the
// dialog ends, then enabled again if it was enabled before; the focus then goes back to the
// window that had it before the dialog. Tab order is template order.
//
// The dialog procedure sees every message first; when it returns FALSE the dialog's own
// handling follows: WM_CLOSE (also the close box) sends WM_COMMAND IDCANCEL, DM_GETDEFID
// answers the first BS_DEFPUSHBUTTON (or DM_SETDEFID's id), WM_SETFOCUS gives the focus to
// the first tab stop. EndDialog may be called from anywhere in the procedure, WM_INITDIALOG
// included (the dialog then ends before it is presented), on the dialog's thread (a call
// item brings it there from another); the first value given is the one returned, and a
// second call returns FALSE. A procedure that destroys its own dialog gets IDCANCEL back.
//
// The modal loop. Headless, DialogBoxIndirectParamA hands the shown
// dialog to the presenter a test or a host installs with SetDialogPresenter, on the dialog's
// own thread; the presenter acts through a DialogSession as a user would, and may run the
// dialog's message loop (RunModalLoop) until the procedure ends it. When the presenter
// returns and the dialog has not ended, it is cancelled: WM_COMMAND IDCANCEL to the
// procedure, then EndDialog(IDCANCEL) if the procedure ignored it. Without a presenter every
// dialog is cancelled that way, unless a host chose a display (display.h): there the dialog
// is shown, transient for its owner, and its modal loop runs until the procedure ends it. The loop retrieves messages through IsDialogMessage and runs
// the thread's call items (PostThreadCall) like any message loop; WM_QUIT ends it, is posted
// again, and the dialog is cancelled as above. Message boxes and further dialogs may be
// opened from a procedure; a dialog opened with another dialog as owner disables it.
//
// IsDialogMessage: Tab and Shift+Tab move the focus over the visible, enabled WS_TABSTOP
// controls (statics never take it), Enter clicks the focused push button, else the enabled
// default button (DM_GETDEFID, else IDOK), Escape sends IDCANCEL, unless the focused control
// asks for the key (WM_GETDLGCODE). Arrow keys go to the focused control.
//
// Left out: extended templates, templates from named resources (DialogBoxParam),
// modeless dialogs (CreateDialog), DS_CONTROL, DS_CENTER, DS_ABSALIGN, dialog classes,
// owner-drawn controls, list boxes and scroll bars as controls, mnemonics (Alt+letter),
// arrow keys moving within a group, help.
#pragma once

#include "platform/win/controls.h"
#include "platform/win/window.h"

#include <functional>
#include <string>
#include <vector>

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Dialog styles
constexpr DWORD DS_ABSALIGN = 0x0001;
constexpr DWORD DS_SYSMODAL = 0x0002;
constexpr DWORD DS_3DLOOK = 0x0004;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_NOFAILCREATE = 0x0010;
constexpr DWORD DS_LOCALEDIT = 0x0020;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_NOIDLEMSG = 0x0100;
constexpr DWORD DS_SETFOREGROUND = 0x0200;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_CENTERMOUSE = 0x1000;
constexpr DWORD DS_CONTEXTHELP = 0x2000;

// Dialog messages
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;

// Where a dialog keeps its values (GetWindowLongPtr), as the platform lays them out.
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LONG_PTR));
constexpr int DWLP_USER = 2 * static_cast<int>(sizeof(LONG_PTR));

// The header and item records as they lie in memory (2-byte packing, as the format has it).
#pragma pack(push, 2)
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
struct DLGITEMTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
};
#pragma pack(pop)
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18);
using LPCDLGTEMPLATE = const DLGTEMPLATE*;
using LPCDLGTEMPLATEA = LPCDLGTEMPLATE;

// A template field that is absent, an ordinal (0xFFFF, n) or a UTF-16 string.
struct DialogTemplateName {
    enum Kind { None, Ordinal, String } kind = None;
    WORD ordinal = 0;
    std::u16string text;
    friend bool operator==(const DialogTemplateName&, const DialogTemplateName&) = default;
};

struct DialogTemplateItem {
    size_t offset = 0;  // of the item's record from the template's start
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    DialogTemplateName cls;  // ordinal: the atom
    DialogTemplateName title;
    std::vector<BYTE> creationData;  // the n bytes after the size WORD
    size_t creationOffset = 0;       // of the size WORD from the template's start
    std::string className;  // "Button", "Edit", "Static", "ComboBox", or "" when unknown
    bool skipped = false;   // unknown class or negative size: no control is made
};

struct DialogTemplateInfo {
    DWORD style = 0, exStyle = 0;
    WORD count = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DialogTemplateName menu, cls, title;
    WORD pointSize = 0;     // with DS_SETFONT
    std::u16string face;    // with DS_SETFONT
    std::vector<DialogTemplateItem> items;
    size_t size = 0;        // bytes read, up to the end of the last item
};

// Reads a template of at most `size` bytes, never past them. false (with the reason in
// `error` when given) for a template the dialog manager refuses (see above).
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateInfo* out, std::string* error = nullptr);

// Runs the dialog modally (see above); the value given to EndDialog, or -1 when the template
// cannot be read or the dialog not created.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc, LPARAM param);
inline INT_PTR DialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    return DialogBoxIndirectParamA(instance, tmpl, owner, proc, param);
}
inline INT_PTR DialogBoxIndirect(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc) {
    return DialogBoxIndirectParamA(instance, tmpl, owner, proc, 0);
}
BOOL EndDialog(HWND dialog, INT_PTR result);
// The dialog class's window procedure: the dialog procedure, then the default handling. A
// dialog procedure never calls it (it would call itself).
LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
inline BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) { return SetDlgItemTextA(dialog, id, text); }
// Copies at most size - 1 bytes and the terminator; the bytes copied.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR out, int size);
inline UINT GetDlgItemText(HWND dialog, int id, LPSTR out, int size) { return GetDlgItemTextA(dialog, id, out, size); }
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageA(dialog, id, msg, wParam, lParam);
}
// Dialog units to pixels of this dialog's client area.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// LOWORD: base x, HIWORD: base y, for the System font.
LONG GetDialogBaseUnits();
// The next (or, with previous, the preceding) visible, enabled WS_TABSTOP control (not a
// static) after
// `control` in template order, wrapping round; `control` itself when it is the only one.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Handles `msg` when it is meant for the dialog or one of its controls (see above), and then
// returns TRUE: the caller neither translates nor dispatches it.
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
inline BOOL IsDialogMessage(HWND dialog, MSG* msg) { return IsDialogMessageA(dialog, msg); }

// The headless presenter's view of one control.
struct DialogControlView {
    HWND hwnd = nullptr;
    int id = 0;
    std::string className;  // "Button", "Edit", "Static", "ComboBox"
    DWORD style = 0;        // as the template gave it
    std::string text;       // UTF-8: the window text (a combo box: its edit part or selection)
    RECT units{};           // dialog units, from the template
    RECT pixels{};          // the window in the dialog's client coordinates
    std::vector<std::string> items;  // a combo box's list, UTF-8
    int selection = -1;              // a combo box's selected item
    bool focused = false;            // the focus is on the control or inside it
    bool enabled = true;
    bool visible = true;
};

// What a presenter does with a dialog, on the dialog's thread. Each action goes through the
// real input path (mouse and keys as input.h delivers them, then IsDialogMessage and the
// controls) and runs the dialog's pending messages before it returns. Actions on a dialog that
// has ended do nothing and return false.
class DialogSession {
public:
    explicit DialogSession(HWND dialog) : dialog_(dialog) {}
    HWND dialog() const { return dialog_; }
    std::string caption() const;  // UTF-8
    std::vector<DialogControlView> controls() const;
    DialogControlView control(int id) const;  // an empty view (id 0) when there is none
    bool ended() const;

    // Moves the focus to the control, as Tab would (an edit's text selected).
    bool focus(int id);
    // Focuses the control (unless it has the focus) and types UTF-8 text into it, character by
    // character; "\b" is Backspace.
    bool type(int id, const std::string& utf8);
    // Presses and releases a key (VK_TAB, VK_RETURN, VK_ESCAPE, VK_LEFT ...), with Shift held
    // when asked, at the focused control.
    bool key(int vk, bool shift = false);
    // Clicks the middle of the control with the left button.
    bool click(int id);
    // Drops the combo box's list with a click and clicks the item (index, or its UTF-8 text).
    bool pick(int id, int index);
    bool pick(int id, const std::string& utf8);
    // Clicks the caption's close box.
    bool close();
    // Runs the pending messages through IsDialogMessage; how many ran.
    int pump();
    // The dialog's modal loop until the dialog ends (or WM_QUIT).
    void runModalLoop();
    // Paints and writes the dialog (frame, caption, controls) as PNG.
    bool savePng(const std::string& path);
    // The dropped list of a combo box while it is shown, else null.
    HWND droppedList(int id) const;

private:
    bool alive() const;
    bool clickAt(POINT screen);
    HWND dialog_;
};

using DialogPresenter = std::function<void(DialogSession&)>;
// Installs the presenter (an empty function restores the default). Returns the previous one.
DialogPresenter SetDialogPresenter(DialogPresenter presenter);
