// The standard controls of dialogs: Button, Edit, Static, ComboBox and the combo box's
// dropped list. Each control keeps its state in an object held by the window's first extra
// slot (GWLP_USERDATA stays the caller's); it is made at WM_NCCREATE and freed at WM_NCDESTROY.
#include "platform/win/controls.h"

#include "platform/win/msgbox.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kListClass = "ComboLBox";

// Null stands for the default GUI font. That is a stock object, and a font passed in still belongs
// to the caller, so the result must not be deleted.
HFONT FontOr(HFONT f) { return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// Text measurement on a memory DC, so that it needs no window.
struct Measure {
    HDC dc;
    // Each Measure creates a DC and keeps the font selected until the destructor deletes the DC.
    // Loops should therefore share one object, as Edit::indexAt does.
    explicit Measure(HFONT font) : dc(CreateCompatibleDC(nullptr)) { SelectObject(dc, FontOr(font)); }
    ~Measure() { DeleteDC(dc); }
    int width(const std::string& s) const {
        SIZE sz{0, 0};
        GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
        return sz.cx;
    }
    int lineHeight() const {
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        return tm.tmHeight;
    }
};

int ClientWidth(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    // A client rectangle starts at 0, 0, so its right edge is the width; ClientHeight uses the
    // bottom edge likewise.
    return r.right;
}
int ClientHeight(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return r.bottom;
}
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }

// The message is sent, not posted, so the parent's handler has run when this returns and may
// already have read the control's state. Callers bring that state up to date first. Control 7 with
// EN_CHANGE (0x0300) gives a wParam of 0x03000007.
void Notify(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent) SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

// The window text as DefWindowProc keeps it, so that WM_GETTEXT answers from it.
void StoreText(HWND hwnd, const std::string& text) { DefWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }
std::string TextOf(HWND hwnd) {
    // DefWindowProc is asked directly, which skips the control's own handling of the text
    // messages. The buffer has one byte more than the length for the terminator, and the string is
    // then cut to the count really copied.
    int n = static_cast<int>(DefWindowProc(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    n = static_cast<int>(DefWindowProc(hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data())));
    s.resize(static_cast<size_t>(n));
    return s;
}

// Draws four one-pixel strips just inside `r`; right and bottom are exclusive, hence the -1. The
// bottom and right strips come last, so the top right and bottom left corners take the second
// colour.
void Bevel(HDC dc, RECT r, COLORREF topLeft, COLORREF bottomRight) {
    HBRUSH tl = CreateSolidBrush(topLeft), br = CreateSolidBrush(bottomRight);
    RECT top{r.left, r.top, r.right, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom};
    RECT bottom{r.left, r.bottom - 1, r.right, r.bottom}, right{r.right - 1, r.top, r.right, r.bottom};
    FillRect(dc, &top, tl);
    FillRect(dc, &left, tl);
    FillRect(dc, &bottom, br);
    FillRect(dc, &right, br);
    DeleteObject(tl);
    DeleteObject(br);
}

// A sunken 2-pixel edge, as fields have.
void SunkenEdge(HDC dc, RECT r) {
    Bevel(dc, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    InflateRect(&r, -1, -1);
    Bevel(dc, r, RGB(64, 64, 64), GetSysColor(COLOR_3DFACE));
}

// What the controls share. ControlProc fills in `hwnd` before the first message is handled. `font`
// is borrowed from whoever sent WM_SETFONT and is never deleted here; null means the default font.
struct Control {
    HWND hwnd = nullptr;
    HFONT font = nullptr;
    bool focused = false;
    virtual ~Control() = default;
    // false: DefWindowProc answers.
    virtual bool handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    bool common(UINT msg, WPARAM wParam, LRESULT& result) {
        if (msg == WM_SETFONT) {
            font = reinterpret_cast<HFONT>(wParam);
            // Called once the new font is in place, so an override can measure with it, and before
            // the repaint is requested.
            fontChanged();
            InvalidateRect(hwnd, nullptr, TRUE);
            result = 0;
            return true;
        }
        if (msg == WM_GETFONT) {
            result = reinterpret_cast<LRESULT>(font);
            return true;
        }
        return false;
    }
    virtual void fontChanged() {}
};

// One procedure per control type: slot 0 of a window holds a T made here, so a class must be
// registered with the instantiation for its own type. `common` gets the message first, then
// `handle`, and DefWindowProc answers what both decline.
template <class T>
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* c = reinterpret_cast<T*>(GetWindowLongPtr(hwnd, 0));
    if (msg == WM_NCCREATE && !c) {
        c = new T;
        c->hwnd = hwnd;
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(c));
    }
    // Covers messages that come before WM_NCCREATE and any that come after the object is gone.
    if (!c) return DefWindowProc(hwnd, msg, wParam, lParam);
    LRESULT result = 0;
    bool handled = c->common(msg, wParam, result) || c->handle(msg, wParam, lParam, result);
    if (msg == WM_NCDESTROY) {
        // The object sees WM_NCDESTROY through `handle` above. The slot is then cleared before the
        // delete, so that no later message finds a dead pointer.
        SetWindowLongPtr(hwnd, 0, 0);
        delete c;
        return 0;
    }
    return handled ? result : DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------
// Button

struct Button : Control {
    // `pressed` is only the look. `tracking` says that a mouse press began here and `spaceDown`
    // that a space bar press did; a release makes a click only if its flag is set.
    bool pressed = false, tracking = false, spaceDown = false;

    bool isDefault() const { return (StyleOf(hwnd) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }
    bool inside(LPARAM lParam) const {
        // The coordinates are read as signed. With the capture held the mouse may be left of or
        // above the button, where a low word of 0xFFFB means -5.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT r;
        GetClientRect(hwnd, &r);
        return PtInRect(&r, p);
    }
    void setPressed(bool on) {
        // Mouse moves call this repeatedly while the button is held, so it repaints only on a real
        // change.
        if (pressed == on) return;
        pressed = on;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        if (isDefault()) {
            HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
            FrameRect(dc, &r, black);
            DeleteObject(black);
            // The black frame of a default button takes the outermost pixel, and everything drawn
            // after it moves one pixel inwards.
            InflateRect(&r, -1, -1);
        }
        if (pressed) {
            HBRUSH shadow = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
            FrameRect(dc, &r, shadow);
            DeleteObject(shadow);
        } else {
            Bevel(dc, r, GetSysColor(COLOR_BTNHIGHLIGHT), RGB(64, 64, 64));
            RECT inner = r;
            InflateRect(&inner, -1, -1);
            Bevel(dc, inner, GetSysColor(COLOR_3DFACE), GetSysColor(COLOR_BTNSHADOW));
        }
        SelectObject(dc, FontOr(font));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, IsWindowEnabled(hwnd) ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
        RECT tr = r;
        // The label moves one pixel right and down while the button is held, which together with
        // the flat frame makes it look pushed in.
        if (pressed) OffsetRect(&tr, 1, 1);
        std::string text = TextOf(hwnd);
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (focused) {
            RECT f = r;
            InflateRect(&f, -3, -3);
            DrawFocusRect(dc, &f);
        }
        EndPaint(hwnd, &ps);
    }
    bool handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        // BS_NOTIFY governs the two focus notifications. BN_CLICKED is sent whether or not it is
        // set.
        bool notify = (StyleOf(hwnd) & BS_NOTIFY) != 0;
        switch (msg) {
        case WM_PAINT: paint(); return true;
        // Reports the background as erased. paint() fills the whole client area itself, so a
        // separate erase would only flicker.
        case WM_ERASEBKGND: result = 1; return true;
        case WM_GETDLGCODE: result = DLGC_BUTTON | (isDefault() ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON); return true;
        case WM_SETTEXT:
        case WM_ENABLE:
            // The default procedure goes first because it stores the text or the enabled state
            // that paint() reads back.
            result = DefWindowProc(hwnd, msg, wParam, lParam);
            InvalidateRect(hwnd, nullptr, FALSE);
            return true;
        case WM_SETFOCUS:
            focused = true;
            InvalidateRect(hwnd, nullptr, FALSE);
            if (notify) Notify(hwnd, BN_SETFOCUS);
            return true;
        case WM_KILLFOCUS:
            focused = false;
            // A space bar press is abandoned with the focus, so the key's release no longer counts
            // as a click.
            spaceDown = false;
            setPressed(false);
            InvalidateRect(hwnd, nullptr, FALSE);
            if (notify) Notify(hwnd, BN_KILLFOCUS);
            return true;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (GetFocus() != hwnd) SetFocus(hwnd);
            // With the capture the button gets the release even when the mouse has left it.
            // Without it `tracking` could stay set.
            SetCapture(hwnd);
            tracking = true;
            setPressed(true);
            return true;
        case WM_MOUSEMOVE:
            if (tracking) setPressed(inside(lParam));
            return true;
        case WM_LBUTTONUP: {
            if (!tracking) return true;
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight away; that
            // handler then finds nothing to cancel.
            tracking = false;
            ReleaseCapture();
            bool click = inside(lParam);
            setPressed(false);
            if (click) Notify(hwnd, BN_CLICKED);
            return true;
        }
        case WM_CAPTURECHANGED:
            // Another window took the capture during a press. The press ends without a click.
            if (tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
                tracking = false;
                setPressed(false);
            }
            return true;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) {
                // Key repeat sends this again and again; setPressed ignores the repeats, and the
                // click waits for the key to come up.
                spaceDown = true;
                setPressed(true);
            }
            return true;
        case WM_KEYUP:
            if (wParam == VK_SPACE && spaceDown) {
                spaceDown = false;
                setPressed(false);
                Notify(hwnd, BN_CLICKED);
            }
            return true;
        case WM_CHAR: return true;
        // Clicks at once, without showing the button pressed or moving the focus.
        case BM_CLICK: Notify(hwnd, BN_CLICKED); return true;
        default: return false;
        }
    }
};

// ---------------------------------------------------------------------------------------
// Static

struct Static : Control {
    bool handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            // The background is filled only when an erase is pending, which is why the text and
            // enable handlers below invalidate with TRUE. Otherwise new text would be drawn over
            // the old.
            if (ps.fErase) FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
            SelectObject(dc, FontOr(font));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            DWORD style = StyleOf(hwnd);
            UINT format = DT_WORDBREAK | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
            // The two low style bits give the alignment: 1 centres, 2 aligns right, and other
            // values keep the left alignment that DT_WORDBREAK alone gives.
            if ((style & 3) == SS_CENTER) format |= DT_CENTER;
            else if ((style & 3) == SS_RIGHT) format |= DT_RIGHT;
            std::string text = TextOf(hwnd);
            DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
            EndPaint(hwnd, &ps);
            return true;
        }
        case WM_SETTEXT:
        case WM_ENABLE:
            result = DefWindowProc(hwnd, msg, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return true;
        case WM_GETDLGCODE: result = DLGC_STATIC; return true;
        case WM_LBUTTONDOWN: return true;  // never takes the focus
        default: return false;
        }
    }
};

// ---------------------------------------------------------------------------------------
// Edit (one line)

struct Edit : Control {
    // The working copy of the text; changed() mirrors it into the window text. One byte is one
    // character, so indexes and erasing by one need no decoding.
    std::string text;          // Windows-1251
    // The caret is the moving end of the selection and the anchor the fixed one; equal values mean
    // no selection. Both stay within 0 and text.size(). Anchor 5 and caret 2 select characters 2
    // to 4.
    size_t caret = 0, anchor = 0;
    int scroll = 0;            // pixels of the text left of the visible part
    size_t limit = 30000;
    static constexpr int kMargin = 2;

    size_t selStart() const { return std::min(caret, anchor); }
    size_t selEnd() const { return std::max(caret, anchor); }
    // The distance from the start of the text to the left side of character `i`, without margin or
    // scrolling. For text.size() it is the width of the whole text.
    int xOf(size_t i) const { return Measure(font).width(text.substr(0, i)); }
    int visibleWidth() const { return std::max(0, ClientWidth(hwnd) - 2 * kMargin); }
    bool forCombo() const { return GetDlgCtrlID(hwnd) == kComboEditId; }

    void keepCaretInView() {
        if (!(StyleOf(hwnd) & ES_AUTOHSCROLL)) {
            scroll = 0;
            return;
        }
        int x = xOf(caret), w = visibleWidth();
        // Scrolls just far enough. With 96 visible pixels and the caret at 150, scroll becomes 54;
        // moving the caret back to 40 then sets it to 40. The caret is an offset into the text,
        // not a window coordinate.
        if (x - scroll > w) scroll = x - w;
        if (x < scroll) scroll = x;
        scroll = std::max(0, scroll);
    }
    // To be called after `text`, `caret` and `anchor` are all final. The window text is stored
    // before EN_CHANGE goes out, so a parent that reads the field in its handler gets the new
    // text.
    void changed() {
        StoreText(hwnd, text);
        keepCaretInView();
        InvalidateRect(hwnd, nullptr, FALSE);
        Notify(hwnd, EN_CHANGE);
    }
    void moved() {
        keepCaretInView();
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    // Replaces the selection by `s`; false (with a beep) when the result would pass the limit
    // or, without ES_AUTOHSCROLL, the width.
    bool replaceSelection(const std::string& s) {
        size_t a = selStart(), b = selEnd();
        // Built aside, so a refusal leaves text and selection as they were. With "abcdef",
        // characters 2 and 3 selected and "X" inserted, this gives "abXef" and the caret goes to
        // 3.
        std::string next = text.substr(0, a) + s + text.substr(b);
        if (next.size() > limit || (!(StyleOf(hwnd) & ES_AUTOHSCROLL) && Measure(font).width(next) > visibleWidth())) {
            MessageBeep(MB_OK);
            return false;
        }
        text = std::move(next);
        caret = anchor = a + s.size();
        changed();
        return true;
    }
    // Finds the gap between characters nearest to a client x. With characters 7 pixels wide and no
    // scrolling, x = 20 gives target 18; the gap at 21 is 3 away and the one at 14 is 4 away, so
    // the result is 3. A tie keeps the lower index, and a point past the end gives text.size().
    size_t indexAt(int x) const {
        Measure m(font);
        int target = x - kMargin + scroll;
        size_t best = 0;
        int bestDist = std::abs(target);
        for (size_t i = 1; i <= text.size(); ++i) {
            int d = std::abs(m.width(text.substr(0, i)) - target);
            if (d < bestDist) best = i, bestDist = d;
        }
        return best;
    }
    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_3DFACE));
        SelectObject(dc, FontOr(font));
        Measure m(font);
        int lineH = m.lineHeight();
        // Centres the line in the field: height 20 and line height 13 give 3. A field lower than
        // the line starts at 0.
        int y = std::max(0, (static_cast<int>(r.bottom) - lineH) / 2);
        int x0 = kMargin - scroll;
        // Keeps scrolled text, highlight and caret out of the two side margins.
        IntersectClipRect(dc, kMargin, 0, r.right - kMargin, r.bottom);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        TextOutA(dc, x0, y, text.c_str(), static_cast<int>(text.size()));
        // The whole line is already drawn; the selected part is painted over it in the highlight
        // colours. It shows only with the focus, though the selection itself is kept.
        if (focused && selStart() != selEnd()) {
            int a = x0 + xOf(selStart()), b = x0 + xOf(selEnd());
            RECT sel{a, y, b, y + lineH};
            FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            std::string part = text.substr(selStart(), selEnd() - selStart());
            TextOutA(dc, a, y, part.c_str(), static_cast<int>(part.size()));
        }
        if (focused) {
            int cx = x0 + xOf(caret);
            // The caret is part of the picture, a filled bar one pixel wide, so moving it takes a
            // repaint. That is what moved() asks for.
            RECT c{cx, y, cx + 1, y + lineH};
            FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
        EndPaint(hwnd, &ps);
    }
    bool key(WPARAM vk) {
        bool shift = GetKeyState(VK_SHIFT) < 0;
        size_t before = caret;
        switch (vk) {
        case VK_LEFT: caret = caret > 0 ? caret - 1 : 0; break;
        case VK_RIGHT: caret = std::min(text.size(), caret + 1); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = text.size(); break;
        case VK_DELETE:
            // Delete removes the selection if there is one, otherwise the character to the right
            // of the caret. At the end of the text it does nothing and sends no EN_CHANGE.
            if (selStart() != selEnd()) {
                replaceSelection("");
            } else if (caret < text.size()) {
                text.erase(caret, 1);
                anchor = caret;
                changed();
            }
            return true;
        case VK_UP:
        case VK_DOWN:
        case VK_RETURN:
        case VK_ESCAPE:
        case 0x73:  // F4
            // Inside a combo box these keys are the list's.
            if (forCombo()) SendMessage(GetParent(hwnd), WM_KEYDOWN, vk, 0);
            return true;
        default: return true;
        }
        // With Shift the anchor stays behind and the selection grows or shrinks; without it the
        // selection collapses to the caret.
        if (!shift) anchor = caret;
        // Without Shift a repaint is due even if the caret stayed put, for example when Home at
        // position 0 removes a selection.
        if (caret != before || !shift) moved();
        return true;
    }
    bool handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        switch (msg) {
        case WM_PAINT: paint(); return true;
        case WM_ERASEBKGND: result = 1; return true;
        case WM_GETDLGCODE: result = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS; return true;
        case WM_SETTEXT:
            // A null pointer empties the field. Text set this way is not held to the limit and
            // reports EN_CHANGE like typing, which is why a combo box raises settingEdit around
            // it.
            text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            caret = anchor = 0;
            scroll = 0;
            changed();
            result = TRUE;
            return true;
        case WM_CHAR: {
            // Only the low byte counts. Backspace is handled here; other codes below 0x20 and 0x7F
            // are swallowed without changing the text.
            unsigned char ch = static_cast<unsigned char>(wParam & 0xFF);
            if (ch == VK_BACK) {
                if (selStart() != selEnd()) {
                    replaceSelection("");
                } else if (caret > 0) {
                    // The caret steps back first and then names the character to remove: from 3 it
                    // goes to 2 and character 2 is erased.
                    text.erase(--caret, 1);
                    anchor = caret;
                    changed();
                }
            } else if (ch >= 0x20 && ch != 0x7F) {
                replaceSelection(std::string(1, static_cast<char>(ch)));
            }
            return true;
        }
        case WM_KEYDOWN: return key(wParam);
        case WM_SETFOCUS:
            focused = true;
            InvalidateRect(hwnd, nullptr, FALSE);
            Notify(hwnd, EN_SETFOCUS);
            return true;
        case WM_KILLFOCUS:
            focused = false;
            InvalidateRect(hwnd, nullptr, FALSE);
            Notify(hwnd, EN_KILLFOCUS);
            return true;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (GetFocus() != hwnd) SetFocus(hwnd);
            caret = indexAt(GET_X_LPARAM(lParam));
            if (!(wParam & MK_SHIFT)) anchor = caret;
            moved();
            return true;
        case EM_GETSEL: {
            auto a = static_cast<DWORD>(selStart()), b = static_cast<DWORD>(selEnd());
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
            // The return value has 16 bits for each end, so both are capped at 65535. The
            // pointers, where given, receive the full positions.
            result = MAKELPARAM(static_cast<int>(std::min<DWORD>(a, 0xFFFF)), static_cast<int>(std::min<DWORD>(b, 0xFFFF)));
            return true;
        }
        case EM_SETSEL: {
            // Narrowing to int first makes -1 come out negative whether it arrived as 0xFFFFFFFF
            // or sign extended to 64 bits.
            auto a = static_cast<std::intptr_t>(static_cast<int>(wParam)), b = static_cast<std::intptr_t>(static_cast<int>(lParam));
            auto n = static_cast<std::intptr_t>(text.size());
            if (a < 0) {
                anchor = caret;  // -1 removes the selection
            } else {
                // A negative or too large end means the end of the text, so 0 and -1 on five
                // characters give anchor 0 and caret 5, everything selected. A start beyond the
                // text is cut to its length.
                if (b < 0 || b > n) b = n;
                anchor = static_cast<size_t>(std::min(a, n));
                caret = static_cast<size_t>(b);
            }
            moved();
            return true;
        }
        case EM_REPLACESEL: replaceSelection(lParam ? reinterpret_cast<const char*>(lParam) : ""); return true;
        // Zero asks for the largest limit. Text that is already longer is not shortened.
        case EM_LIMITTEXT: limit = wParam ? static_cast<size_t>(wParam) : 0x7FFFFFFE; return true;
        case EM_GETLIMITTEXT: result = static_cast<LRESULT>(limit); return true;
        default: return false;
        }
    }
};

// ---------------------------------------------------------------------------------------
// ComboBox and its dropped list

struct ComboList;

// The field and the owner of the dropped list. `list` is non-null while the list is down; `hover`
// and `top` live here because the list window and its object are destroyed on closing. `edit`
// exists only for CBS_DROPDOWN, and code that uses it must allow for null.
struct Combo : Control {
    std::vector<std::string> items;  // Windows-1251
    int sel = -1;
    int createdHeight = 0;  // what the template asked: field and list together
    int fieldHeight = 20;
    HWND edit = nullptr;
    HWND list = nullptr;
    bool listScroll = false;  // WS_VSCROLL: the list's, when its items overflow
    // Raised while the combo box itself writes to the edit part, so that the EN_CHANGE this causes
    // is not passed on as the user's typing.
    bool settingEdit = false;
    int hover = -1, top = 0;

    DWORD kind() const { return StyleOf(hwnd) & 3; }
    int itemHeight() const { return Measure(font).lineHeight() + 2; }
    int listHeight() const { return std::max(0, createdHeight - fieldHeight); }
    // The button at the right end, inside the 2-pixel edge. A width of 120, a scroll bar width of
    // 17 and a field height of 21 give (101, 2, 118, 19).
    RECT arrowRect() const {
        int w = ClientWidth(hwnd), arrow = GetSystemMetrics(SM_CXVSCROLL);
        return RECT{w - 2 - arrow, 2, w - 2, fieldHeight - 2};
    }
    bool containsFocus() const {
        HWND f = GetFocus();
        return f && (f == hwnd || f == edit);
    }
    void layout() {
        // Computed first because arrowRect and the edit part's size depend on it. The window then
        // shrinks to the field alone; createdHeight keeps the requested total, from which
        // listHeight takes the list's share.
        fieldHeight = Measure(font).lineHeight() + 8;
        RECT r;
        GetWindowRect(hwnd, &r);
        SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, fieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (edit) {
            RECT a = arrowRect();
            // With the arrow starting at 101 the edit part is 97 wide from x = 3. It ends at 100
            // and leaves one pixel free before the button.
            MoveWindow(edit, 3, 3, std::max<LONG>(0, a.left - 4), std::max(0, fieldHeight - 6), TRUE);
        }
    }
    void fontChanged() override {
        if (edit) SendMessage(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        layout();
    }
    void setEditText(const std::string& s) {
        settingEdit = true;
        // The edit part answers before this returns: its EN_CHANGE reaches our WM_COMMAND handler,
        // which stores the text but sends no CBN_EDITCHANGE because the flag is up. `edit` must
        // not be null.
        SetWindowTextA(edit, s.c_str());
        settingEdit = false;
    }
    // The selection made by a program or the user; the text follows it.
    void select(int i) {
        // An index out of range, -1 included, removes the selection and empties the text. No
        // notification is sent from here; userSelect adds it.
        sel = (i >= 0 && i < static_cast<int>(items.size())) ? i : -1;
        std::string shown = sel >= 0 ? items[static_cast<size_t>(sel)] : "";
        if (edit) setEditText(shown);
        StoreText(hwnd, shown);
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    void userSelect(int i) {
        // Choosing nothing, or the item already selected, changes nothing and stays silent.
        // closeUp relies on this when it passes -1.
        if (i < 0 || i >= static_cast<int>(items.size()) || i == sel) return;
        select(i);
        if (edit) SendMessage(edit, EM_SETSEL, 0, -1);
        Notify(hwnd, CBN_SELCHANGE);
    }
    void drop();
    void closeUp(int pick);
    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
        SunkenEdge(dc, r);
        RECT a = arrowRect();
        FillRect(dc, &a, GetSysColorBrush(COLOR_BTNFACE));
        Bevel(dc, a, GetSysColor(COLOR_BTNHIGHLIGHT), RGB(64, 64, 64));
        // The arrow: a small triangle pointing down.
        LONG cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
        HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
        for (int row = 0; row < 4; ++row) {
            // Four rows, each one pixel shorter at both ends: 7, 5, 3 and 1 pixels wide around cx.
            RECT line{cx - 3 + row, cy - 2 + row, cx + 4 - row, cy - 1 + row};
            FillRect(dc, &line, black);
        }
        DeleteObject(black);
        if (!edit) {
            RECT t{3, 3, a.left - 1, fieldHeight - 3};
            // While the list is down the highlight belongs to the item under `hover` there, so the
            // field shows its text plainly.
            bool hot = focused && !list;
            if (hot) FillRect(dc, &t, GetSysColorBrush(COLOR_HIGHLIGHT));
            SelectObject(dc, FontOr(font));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            RECT tr{t.left + 2, t.top, t.right, t.bottom};
            std::string s = sel >= 0 ? items[static_cast<size_t>(sel)] : "";
            DrawTextA(dc, s.c_str(), static_cast<int>(s.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            if (hot) DrawFocusRect(dc, &t);
        }
        EndPaint(hwnd, &ps);
    }
    bool handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

// The dropped list: a popup that holds the capture while it is shown.
struct ComboList : Control {
    HWND combo = nullptr;
    // Set by a press on an item. Without it, releasing the button that opened the list would
    // choose an item, since the capture sends that release here.
    bool pressedInside = false;

    // Reads the combo box's object from its slot 0. It is null until WM_NCCREATE has stored the
    // window, and also once the combo box has cleared its slot.
    Combo* owner() const { return combo ? reinterpret_cast<Combo*>(GetWindowLongPtr(combo, 0)) : nullptr; }
    int indexAt(LPARAM lParam) const {
        Combo* c = owner();
        if (!c) return -1;
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT r;
        GetClientRect(hwnd, &r);
        if (!PtInRect(&r, p)) return -1;
        // With top 3 and rows 15 pixels high, y = 40 is in the third visible row and gives item 5.
        // Space below the last item gives -1.
        int i = c->top + p.y / c->itemHeight();
        return i < static_cast<int>(c->items.size()) ? i : -1;
    }
    // Unlike indexAt this counts the border and the scroll bar, which lie outside the client area.
    // The comparison is therefore made in screen coordinates.
    bool inWindow(LPARAM lParam) const {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &p);
        RECT w;
        GetWindowRect(hwnd, &w);
        return PtInRect(&w, p);
    }
    bool handle(UINT msg, WPARAM, LPARAM lParam, LRESULT& result) override {
        Combo* c = owner();
        switch (msg) {
        case WM_NCCREATE:
            combo = static_cast<HWND>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams);
            // Must be TRUE, since zero from WM_NCCREATE would cancel the creation of the window.
            result = TRUE;
            return true;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
            if (c) {
                SelectObject(dc, FontOr(c->font));
                SetBkMode(dc, TRANSPARENT);
                int h = c->itemHeight();
                for (int i = c->top; i < static_cast<int>(c->items.size()); ++i) {
                    int y = (i - c->top) * h;
                    if (y >= r.bottom) break;
                    RECT ir{0, y, r.right, y + h};
                    bool hot = i == c->hover;
                    if (hot) FillRect(dc, &ir, GetSysColorBrush(COLOR_HIGHLIGHT));
                    SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                    RECT tr{2, y, r.right, y + h};
                    const std::string& s = c->items[static_cast<size_t>(i)];
                    DrawTextA(dc, s.c_str(), static_cast<int>(s.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
                }
            }
            EndPaint(hwnd, &ps);
            return true;
        }
        case WM_ERASEBKGND: result = 1; return true;
        case WM_MOUSEMOVE: {
            int i = indexAt(lParam);
            // Off the items the last highlighted one stays, so F4 or Enter still has an item to
            // take.
            if (c && i >= 0 && i != c->hover) {
                c->hover = i;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return true;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (!c) return true;
            if (indexAt(lParam) >= 0) {
                pressedInside = true;
            } else if (inWindow(lParam) && c->listScroll) {
                // On the list's scroll bar: a line up in its upper half, down in its lower.
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // A client height of 75 with rows of 15 shows 5 items, so with 12 items `top` may
                // go up to 7. It is held to that range, and a press at either end has no effect.
                int rows = std::max(1, ClientHeight(hwnd) / c->itemHeight());
                int maxTop = std::max(0, static_cast<int>(c->items.size()) - rows);
                c->top = std::clamp(c->top + (p.y < ClientHeight(hwnd) / 2 ? -1 : 1), 0, maxTop);
                SetScrollPos(hwnd, SB_VERT, c->top, TRUE);
                InvalidateRect(hwnd, nullptr, FALSE);
            } else {
                c->closeUp(-1);  // a press outside the list closes it, choosing nothing
            }
            return true;
        case WM_LBUTTONUP: {
            if (!c || !pressedInside) return true;
            pressedInside = false;
            int i = indexAt(lParam);
            // closeUp destroys this window and with it this object, so the index is found and the
            // flag cleared beforehand and no member is touched afterwards. A release off the items
            // leaves the list open.
            if (i >= 0) c->closeUp(i);
            return true;
        }
        default: return false;
        }
    }
};

void Combo::drop() {
    if (list || !IsWindowEnabled(hwnd)) return;
    // Sent before the items are counted, so the parent can still fill or change them in its
    // handler.
    Notify(hwnd, CBN_DROPDOWN);
    RECT w;
    GetWindowRect(hwnd, &w);
    int rows = static_cast<int>(items.size());
    int h = listHeight();
    // The list's frame is 1 pixel each side; items overflowing it bring the scroll bar.
    listScroll = rows * itemHeight() > std::max(0, h - 2);
    hover = sel;
    top = 0;
    // For a list 79 high with rows of 15, (79 - 2) / 15 gives 5 visible rows. If item 6 is
    // selected, `top` becomes 2 and the list opens on items 2 to 6, with the selected one last.
    int visible = std::max(1, (h - 2) / itemHeight());
    if (sel >= visible) top = sel - visible + 1;
    DWORD style = WS_POPUP | WS_BORDER | (listScroll ? WS_VSCROLL : 0);
    // The combo box goes along as the creation parameter, which ComboList stores at WM_NCCREATE to
    // find its owner. The list opens along the lower edge of the field with the same width.
    list = CreateWindowExA(WS_EX_TOPMOST, kListClass, "", style, w.left, w.bottom, w.right - w.left, h, nullptr, nullptr,
                           nullptr, hwnd);
    // Nothing to undo if the window could not be made: `list` is null and the combo box counts as
    // closed.
    if (!list) return;
    if (listScroll) {
        SetScrollRange(list, SB_VERT, 0, std::max(0, rows - visible), FALSE);
        SetScrollPos(list, SB_VERT, top, FALSE);
    }
    // Shown without being activated, so the focus stays in the field and keys keep arriving there.
    // The capture brings presses anywhere to the list, which closes on those outside it.
    ShowWindow(list, SW_SHOWNA);
    SetCapture(list);
    InvalidateRect(hwnd, nullptr, FALSE);
}

void Combo::closeUp(int pick) {
    if (!list) return;
    HWND l = list;
    // Forgotten before the capture and the window go, so a nested call made while they are torn
    // down returns at once.
    list = nullptr;
    if (GetCapture() == l) ReleaseCapture();
    DestroyWindow(l);
    InvalidateRect(hwnd, nullptr, FALSE);
    // The new selection is reported before the closing, so CBN_SELCHANGE comes ahead of
    // CBN_CLOSEUP. A pick of -1 leaves the selection alone.
    userSelect(pick);
    Notify(hwnd, CBN_CLOSEUP);
}

bool Combo::handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
    case WM_NCCREATE: {
        // WS_VSCROLL, WS_HSCROLL and WS_BORDER are the dropped list's, not the field's.
        DWORD style = StyleOf(hwnd);
        SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style & ~(WS_VSCROLL | WS_HSCROLL | WS_BORDER)));
        // Taken from the creation data, before layout() cuts the window down to the field.
        createdHeight = reinterpret_cast<CREATESTRUCT*>(lParam)->cy;
        result = TRUE;
        return true;
    }
    case WM_CREATE:
        if (kind() == CBS_DROPDOWN) {
            DWORD es = WS_CHILD | WS_VISIBLE | ((StyleOf(hwnd) & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0);
            // The 10 by 10 size is provisional; layout() below gives the edit part its real place
            // once the field height is known.
            edit = CreateWindowExA(0, "Edit", "", es, 3, 3, 10, 10, hwnd,
                                   reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kComboEditId)), nullptr, nullptr);
        }
        layout();
        return true;
    case WM_DESTROY:
        // The list is a popup and not a child, so it would not go away with the combo box. It is
        // closed here without notifications.
        if (list) {
            HWND l = list;
            list = nullptr;
            if (GetCapture() == l) ReleaseCapture();
            DestroyWindow(l);
        }
        return false;
    case WM_PAINT: paint(); return true;
    case WM_ERASEBKGND: result = 1; return true;
    // While the list is down all keys are claimed, so a dialog leaves Enter and Escape to the list
    // instead of acting on its own buttons.
    case WM_GETDLGCODE: result = DLGC_WANTARROWS | DLGC_WANTCHARS | (list ? DLGC_WANTALLKEYS : 0); return true;
    case WM_SETFOCUS:
        if (edit) {
            SetFocus(edit);  // the edit part tells us, and we tell the dialog
            SendMessage(edit, EM_SETSEL, 0, -1);
            return true;
        }
        focused = true;
        InvalidateRect(hwnd, nullptr, FALSE);
        Notify(hwnd, CBN_SETFOCUS);
        return true;
    case WM_KILLFOCUS:
        // With an edit part the loss that matters is the edit's, which comes in as EN_KILLFOCUS.
        if (edit) return true;
        focused = false;
        closeUp(-1);
        InvalidateRect(hwnd, nullptr, FALSE);
        Notify(hwnd, CBN_KILLFOCUS);
        return true;
    case WM_COMMAND:
        // The second test matters when there is no edit part: a command without a control has a
        // null lParam, which would otherwise equal `edit`.
        if (reinterpret_cast<HWND>(lParam) == edit && edit) {
            WORD code = HIWORD(wParam);
            // Focus passing between the combo box and its edit part stays inside it.
            if (code == EN_SETFOCUS) {
                if (focused) return true;
                focused = true;
                Notify(hwnd, CBN_SETFOCUS);
            } else if (code == EN_KILLFOCUS) {
                if (GetFocus() == hwnd) return true;
                focused = false;
                closeUp(-1);
                Notify(hwnd, CBN_KILLFOCUS);
            } else if (code == EN_CHANGE) {
                // Our own copy follows before the parent hears of the change. `sel` is not
                // touched, so after typing it still names the item last chosen.
                StoreText(hwnd, TextOf(edit));
                if (!settingEdit) Notify(hwnd, CBN_EDITCHANGE);
            }
        }
        return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (!containsFocus()) SetFocus(hwnd);
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT a = arrowRect();
        // Without an edit part the whole field opens the list; with one, only the arrow does.
        if (!edit || PtInRect(&a, p)) {
            if (list) closeUp(-1);
            else drop();
        }
        return true;
    }
    case WM_KEYDOWN: {
        int n = static_cast<int>(items.size());
        if (wParam == 0x73) {  // F4
            if (list) closeUp(hover);
            else drop();
        } else if (list) {
            if (wParam == VK_DOWN || wParam == VK_UP) {
                // With nothing highlighted, Down starts from -1 and reaches item 0, while Up
                // starts from n and reaches the last, item 7 of 8. The clamp stops the highlight
                // at both ends.
                int base = hover < 0 ? (wParam == VK_DOWN ? -1 : n) : hover;
                hover = std::clamp(base + (wParam == VK_DOWN ? 1 : -1), 0, std::max(0, n - 1));
                InvalidateRect(list, nullptr, FALSE);
            } else if (wParam == VK_RETURN) {
                closeUp(hover);
            } else if (wParam == VK_ESCAPE) {
                closeUp(-1);
            }
        } else if ((wParam == VK_DOWN || wParam == VK_UP) && n > 0) {
            // With the list closed the arrows change the selection itself, and either one picks
            // item 0 when there is none. At the first or last item the index stays the same and
            // userSelect sends nothing.
            int next = sel < 0 ? 0 : std::clamp(sel + (wParam == VK_DOWN ? 1 : -1), 0, n - 1);
            userSelect(next);
        }
        return true;
    }
    case WM_CHAR: return true;
    case WM_SETTEXT: {
        const char* s = lParam ? reinterpret_cast<const char*>(lParam) : "";
        if (edit) {
            setEditText(s);
            StoreText(hwnd, s);
            result = TRUE;
            return true;
        }
        // Without an edit part the text can only be that of an item, matched exactly. Otherwise
        // CB_ERR is returned and the selection stays.
        auto it = std::find(items.begin(), items.end(), std::string(s));
        if (it == items.end()) {
            result = CB_ERR;
            return true;
        }
        select(static_cast<int>(it - items.begin()));
        result = TRUE;
        return true;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: result = edit ? SendMessage(edit, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam); return true;
    case CB_ADDSTRING:
        if (!lParam) {
            result = CB_ERR;
        } else if (items.size() >= 32767) {
            result = CB_ERRSPACE;
        } else {
            items.emplace_back(reinterpret_cast<const char*>(lParam));
            // Items are appended in the order they come, so the first gets index 0 and existing
            // indexes do not shift.
            result = static_cast<LRESULT>(items.size() - 1);
            if (list) InvalidateRect(list, nullptr, FALSE);
        }
        return true;
    case CB_RESETCONTENT:
        // The list is closed while its items still exist. select(-1) follows the clearing and
        // empties the shown text.
        closeUp(-1);
        items.clear();
        select(-1);
        result = CB_OKAY;
        return true;
    case CB_GETCOUNT: result = static_cast<LRESULT>(items.size()); return true;
    case CB_SETCURSEL: {
        int i = static_cast<int>(wParam);
        select(i);
        // Reports what select() made of the index: passing -1 clears the selection and so also
        // returns CB_ERR.
        result = sel >= 0 ? sel : CB_ERR;
        return true;
    }
    case CB_GETCURSEL: result = sel >= 0 ? sel : CB_ERR; return true;
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
        auto i = static_cast<std::intptr_t>(static_cast<int>(wParam));
        if (i < 0 || i >= static_cast<std::intptr_t>(items.size()) || (msg == CB_GETLBTEXT && !lParam)) {
            result = CB_ERR;
            return true;
        }
        const std::string& s = items[static_cast<size_t>(i)];
        // Copies the terminator too, so the caller's buffer needs one byte more than
        // CB_GETLBTEXTLEN reports: "abc" writes 4 bytes and returns 3.
        if (msg == CB_GETLBTEXT) std::memcpy(reinterpret_cast<char*>(lParam), s.c_str(), s.size() + 1);
        result = static_cast<LRESULT>(s.size());
        return true;
    }
    case CB_SHOWDROPDOWN:
        if (wParam) drop();
        else closeUp(-1);
        result = TRUE;
        return true;
    case CB_GETDROPPEDSTATE: result = list ? TRUE : FALSE; return true;
    case CB_GETITEMHEIGHT: result = itemHeight(); return true;
    case CB_GETTOPINDEX: result = top; return true;
    case CB_LIMITTEXT:
        if (edit) SendMessage(edit, EM_LIMITTEXT, wParam, 0);
        result = TRUE;
        return true;
    case WM_ENABLE:
        // The edit part is a window of its own and takes keys and clicks directly, so it has to be
        // disabled along with the field.
        if (edit) EnableWindow(edit, static_cast<BOOL>(wParam));
        InvalidateRect(hwnd, nullptr, FALSE);
        return true;
    default: return false;
    }
}

ATOM Register(const char* name, WNDPROC proc, int background, bool dblclks, LPCSTR cursor = IDC_ARROW) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = dblclks ? CS_DBLCLKS : 0;
    wc.lpfnWndProc = proc;
    // Room for one pointer, the slot 0 in which ControlProc keeps the control's object.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hCursor = LoadCursorA(nullptr, cursor);
    // A window class takes a system colour as its index plus one, because index 0 would otherwise
    // read as no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(background + 1));
    wc.lpszClassName = name;
    return RegisterClassExA(&wc);
}

}  // namespace

HWND ComboDroppedList(HWND combo) {
    WNDCLASSEXA probe;
    // Slot 0 may be read as a Combo only if the window runs the combo box procedure; in another
    // class the slot could hold anything. A combo box whose procedure has been replaced therefore
    // gives null as well.
    if (!IsWindow(combo) || !GetClassInfoExA(nullptr, "ComboBox", &probe) ||
        GetWindowLongPtr(combo, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(probe.lpfnWndProc))
        return nullptr;
    auto* c = reinterpret_cast<Combo*>(GetWindowLongPtr(combo, 0));
    return c ? c->list : nullptr;
}

BOOL RegisterDialogControls() {
    static std::once_flag once;
    std::call_once(once, [] {
        Register("Button", ControlProc<Button>, COLOR_BTNFACE, false);
        Register("Static", ControlProc<Static>, COLOR_3DFACE, false);
        // Edit alone asks for double clicks, which its handler treats like single presses.
        Register("Edit", ControlProc<Edit>, COLOR_WINDOW, true, IDC_IBEAM);
        Register("ComboBox", ControlProc<Combo>, COLOR_WINDOW, false);
        Register(kListClass, ControlProc<ComboList>, COLOR_WINDOW, false);
    });
    WNDCLASSEXA probe;
    // Asked afresh on each call, while the registration runs once. The answer rests on ComboBox
    // and Edit; the other three classes are not checked.
    return GetClassInfoExA(nullptr, "ComboBox", &probe) && GetClassInfoExA(nullptr, "Edit", &probe);
}
