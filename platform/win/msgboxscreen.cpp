// MessageBox on a display: a dialog built from an in-memory template (its text, an icon and
// the buttons of its type) and run modally. A thread without windows of its own (a kernel
// worker, a pool thread) has nothing to show it on: the display thread shows it, and the
// caller waits for the answer, running its call items meanwhile.
#include "platform/text/codepage.h"
#include "platform/win/dialog.h"
#include "platform/win/display.h"
#include "platform/win/globalmem.h"
#include "platform/win/internal.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace win {
namespace {

// Dialog units of the box's font (8-point "MS Sans Serif": 6 x 12 pixels per 4 x 8 units).
constexpr int kMargin = 7, kButtonW = 50, kButtonH = 14, kButtonGap = 4, kIconUnits = 21;

struct ButtonDef {
    int id;
    const char* text;
};

// The order counts: it is the order on screen from left to right, and the default button is picked
// by index. There is always at least one button, which RunBox relies on.
std::vector<ButtonDef> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
    }
}

// Lives on RunBox's stack and reaches BoxProc through the init parameter. That is sound because
// the dialog is modal and ends before RunBox returns.
struct Box {
    UINT type;
    HWND owner;
    std::vector<ButtonDef> buttons;
    int defId;
    RECT iconUnits;
};

// The template's bytes, written as the dialog manager reads them.
class TemplateWriter {
public:
    void word(WORD w) { put(&w, 2); }
    void dword(DWORD d) { put(&d, 4); }
    // Strings in a template are UTF-16 and end with a zero word, so an empty one is that word
    // alone.
    void text(const std::string& cp1251) {
        for (char16_t c : text::Cp1251ToUtf16(cp1251)) word(static_cast<WORD>(c));
        word(0);
    }
    void align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    // Writes one control in the field order the template format fixes, so the lines here cannot be
    // rearranged. The rectangle is given by its edges but stored as position and size.
    void item(DWORD style, RECT r, WORD id, WORD atom, const std::string& title) {
        align();
        dword(style);
        dword(0);
        word(static_cast<WORD>(r.left)), word(static_cast<WORD>(r.top));
        word(static_cast<WORD>(r.right - r.left)), word(static_cast<WORD>(r.bottom - r.top));
        word(id);
        // 0xFFFF says that a predefined class atom follows instead of a class name: 0x0080 is a
        // button, 0x0082 a static text.
        word(0xFFFF), word(atom);
        text(title);
        // No creation data follows the title.
        word(0);
    }
    std::vector<BYTE>& bytes() { return bytes_; }

private:
    void put(const void* p, size_t n) {
        auto b = static_cast<const BYTE*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<BYTE> bytes_;
};

constexpr const char* kIconClass = "#TolmaroBoxIcon";

LRESULT CALLBACK IconProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
    // The MB_ICON value that BoxProc stored after creating the window. Values other than hand,
    // question and exclamation are drawn as the blue "i".
    UINT icon = static_cast<UINT>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
    COLORREF face = icon == MB_ICONHAND ? RGB(200, 0, 0) : icon == MB_ICONEXCLAMATION ? RGB(240, 200, 0) : RGB(0, 70, 200);
    const char* glyph = icon == MB_ICONHAND ? "X" : icon == MB_ICONQUESTION ? "?" : icon == MB_ICONEXCLAMATION ? "!" : "i";
    HBRUSH b = CreateSolidBrush(face);
    HGDIOBJ oldBrush = SelectObject(dc, b);
    // Without a pen the disc gets no outline.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, r.left, r.top, r.right, r.bottom);
    // Pen and brush are put back first, because a brush must not be deleted while a DC has it
    // selected.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(b);
    HFONT f = CreateFontA(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ oldFont = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, icon == MB_ICONEXCLAMATION ? RGB(0, 0, 0) : RGB(255, 255, 255));
    DrawTextA(dc, glyph, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
    DeleteObject(f);
    EndPaint(hwnd, &ps);
    return 0;
}

INT_PTR CALLBACK BoxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* box = reinterpret_cast<Box*>(lParam);
        // Kept for WM_COMMAND, whose parameters do not carry the Box.
        SetWindowLongPtr(dlg, DWLP_USER, lParam);
        // Centred on the owner's window, or on the screen.
        RECT wr, around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        GetWindowRect(dlg, &wr);
        if (box->owner) GetWindowRect(box->owner, &around);
        int w = wr.right - wr.left, h = wr.bottom - wr.top;
        // Example: an owner from 100 to 500 and a box 200 wide give (100 + 500 - 200) / 2 = 200.
        // The max keeps the title bar reachable when the owner lies partly off the top or left of
        // the screen.
        int x = std::max<LONG>(0, (around.left + around.right - w) / 2);
        int y = std::max<LONG>(0, (around.top + around.bottom - h) / 2);
        SetWindowPos(dlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (UINT icon = box->type & MB_ICONMASK) {
            RECT r = box->iconUnits;
            // The layout is in dialog units; this turns it into pixels for the dialog's actual
            // font.
            MapDialogRect(dlg, &r);
            HWND i = CreateWindowExA(0, kIconClass, "", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                     r.bottom - r.top, dlg, nullptr, nullptr, nullptr);
            SetWindowLongPtr(i, GWLP_USERDATA, static_cast<LONG_PTR>(icon));
        }
        if (HWND def = GetDlgItem(dlg, box->defId)) SetFocus(def);
        // FALSE tells the dialog manager that the focus has been set; TRUE would let it move the
        // focus to its own choice.
        return FALSE;
    }
    case WM_COMMAND: {
        auto* box = reinterpret_cast<Box*>(GetWindowLongPtr(dlg, DWLP_USER));
        int id = LOWORD(wParam);
        // Escape and the close box arrive as IDCANCEL. They end the box where it has a Cancel
        // button or only one button; a Yes/No or Abort/Retry/Ignore box stays open until a button
        // is pressed.
        bool known = std::any_of(box->buttons.begin(), box->buttons.end(), [&](const ButtonDef& b) { return b.id == id; });
        if (known) EndDialog(dlg, id);
        else if (id == IDCANCEL && box->buttons.size() == 1) EndDialog(dlg, box->buttons[0].id);  // Escape on a lone OK
        return TRUE;
    }
    default: return FALSE;
    }
}

// Text width and height in pixels of the box's font.
SIZE Measure(const std::string& text, int& lines) {
    HDC dc = CreateCompatibleDC(nullptr);
    // Must match the face and size given in RunBox's template, or the text would not fit the space
    // reserved for it.
    HFONT f = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    HGDIOBJ old = SelectObject(dc, f);
    SIZE all{0, 0};
    lines = 0;
    size_t at = 0;
    while (true) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        SIZE s{0, 0};
        // An empty line is measured as a space, so that it still adds its height: "a\n\nb" counts
        // three lines.
        GetTextExtentPoint32A(dc, line.empty() ? " " : line.c_str(), line.empty() ? 1 : static_cast<int>(line.size()), &s);
        all.cx = std::max(all.cx, s.cx);
        all.cy += s.cy;
        ++lines;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    SelectObject(dc, old);
    DeleteObject(f);
    DeleteDC(dc);
    return all;
}

int RunBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    // The icon class is registered once per process, by the first box shown.
    static bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = IconProc;
        wc.lpszClassName = kIconClass;
        return RegisterClassExA(&wc) != 0;
    }();
    (void)registered;
    Box box{type, owner, ButtonsOf(type), 0, {}};
    UINT def = (type & MB_DEFMASK) >> 8;
    // A default index beyond the buttons falls on the last one: MB_DEFBUTTON3 on a Yes/No box
    // selects No.
    box.defId = box.buttons[std::min<size_t>(def, box.buttons.size() - 1)].id;
    int lines;
    SIZE px = Measure(text, lines);
    // Pixels to dialog units, rounded up so the text is not cut, plus a little slack. 100 pixels
    // across give (400 + 5) / 6 + 4 = 71 units; 13 down give (104 + 11) / 12 + 2 = 11.
    int textW = (px.cx * 4 + 5) / 6 + 4, textH = (px.cy * 8 + 11) / 12 + 2;
    int iconW = (type & MB_ICONMASK) ? kIconUnits + kMargin : 0;
    int n = static_cast<int>(box.buttons.size());
    int buttonsW = n * kButtonW + (n - 1) * kButtonGap;
    // The widest of three needs: a minimum, the text with its icon, and the button row. Three
    // buttons take 3 * 50 + 2 * 4 = 158, with margins 172.
    int cx = std::max({120, textW + iconW + 2 * kMargin, buttonsW + 2 * kMargin});
    int bodyH = std::max(textH, iconW ? kIconUnits : 0);
    int cy = kMargin + bodyH + kMargin + kButtonH + kMargin;
    box.iconUnits = {kMargin, kMargin, kMargin + kIconUnits, kMargin + kIconUnits};

    TemplateWriter t;
    t.dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    t.dword(0);
    // The text and the buttons. The icon is not counted, as BoxProc creates it as a child window
    // of its own.
    t.word(static_cast<WORD>(1 + n));
    t.word(0), t.word(0), t.word(static_cast<WORD>(cx)), t.word(static_cast<WORD>(cy));
    // No menu, and the standard dialog class.
    t.word(0), t.word(0);
    t.text(caption);
    // The point size and the face name are present because DS_SETFONT is set; the two must go
    // together.
    t.word(8);
    t.text("MS Sans Serif");
    // Centres a text shorter than the icon beside it: 11 units in a body of 21 start at 7 + 5 =
    // 12.
    int textTop = kMargin + (bodyH - textH) / 2;
    // SS_NOPREFIX shows an "&" in the message as it is, instead of underlining the next letter.
    t.item(WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, {kMargin + iconW, textTop, kMargin + iconW + textW, textTop + textH},
           0xFFFF, 0x0082, text);
    int x = (cx - buttonsW) / 2, y = cy - kMargin - kButtonH;
    for (const auto& b : box.buttons) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (b.id == box.defId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        t.item(style, {x, y, x + kButtonW, y + kButtonH}, static_cast<WORD>(b.id), 0x0080, b.text);
        x += kButtonW + kButtonGap;
    }
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, t.bytes().size());
    if (!block) return DefaultMessageBoxButton(type);
    auto* mem = static_cast<BYTE*>(GlobalLock(block));
    std::memcpy(mem, t.bytes().data(), t.bytes().size());
    INT_PTR r = DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATE>(mem), owner, BoxProc,
                                        reinterpret_cast<LPARAM>(&box));
    GlobalUnlock(block);
    GlobalFree(block);
    // Button ids are positive, so 0 or -1 means that the dialog could not be shown.
    return r > 0 ? static_cast<int>(r) : DefaultMessageBoxButton(type);
}

}  // namespace

int ShowMessageBoxOnScreen(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    auto me = std::this_thread::get_id();
    // A thread that can show windows runs the box itself. An owner that is no longer a window is
    // dropped, and the box is then centred on the screen.
    if (me == DisplayThread() || ThreadHasWindows(me)) return RunBox(IsWindow(owner) ? owner : nullptr, text, caption, type);
    // No window here: the display thread shows the box (without an owner of another thread).
    struct Answer {
        std::atomic<bool> done{false};
        int button = 0;
    };
    // Shared with the posted call, so the answer stays alive until both threads are finished with
    // it.
    auto answer = std::make_shared<Answer>();
    bool posted = DisplayPost([answer, text, caption, type, me] {
        answer->button = RunBox(nullptr, text, caption, type);
        // Set after the button: a caller that sees `done` then also sees the button.
        answer->done = true;
        // The empty call does nothing itself; its arrival makes the waiting thread test `done`
        // again.
        PostThreadCall(me, [] {});  // wakes the caller
    });
    if (!posted) return DefaultMessageBoxButton(type);
    WaitRunningCalls([&] { return answer->done.load(); });
    return answer->button;
}

}  // namespace win
