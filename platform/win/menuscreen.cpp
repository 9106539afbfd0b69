// TrackPopupMenu on a display: each level of the menu is a topmost popup window of the
// calling thread, and a modal loop there follows the mouse and the keys (arrows, Enter,
// Escape, mnemonics) until an item is chosen or the menu is dismissed. The loop runs the
// thread's call items like any message loop.
#include "platform/text/codepage.h"
#include "platform/win/internal.h"
#include "platform/win/menu.h"

#include <algorithm>
#include <cctype>

namespace win {
namespace {

constexpr const char* kMenuClass = "#TolmaroMenu";
constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kTextLeft = 20;
constexpr int kArrowRoom = 24;

// One open popup. `items` points into the request's tree and is not owned. `rows` runs parallel to
// it, one rectangle per item, separators included. The popup's window keeps the address of its
// Level, so a Level must not move while the window exists.
struct Level {
    const std::vector<MenuItemView>* items = nullptr;
    HWND hwnd = nullptr;
    int hot = -1;  // the highlighted item
    std::vector<RECT> rows;  // client coordinates
};

// Created on first use and shared by Open, which measures with it, and MenuProc, which paints with
// it, so the widths agree. It is kept for reuse, so callers select it out again and do not delete
// it.
HFONT MenuFont() {
    static HFONT f = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, RUSSIAN_CHARSET, 0, 0, 0, 0, "Arial");
    return f;
}

// The mnemonic of a raw text ("&File" -> 'f'), lower case Windows-1251, or 0.
unsigned char Mnemonic(const std::string& rawUtf8) {
    std::string raw = text::Utf8ToCp1251(rawUtf8);
    // Stopping one short of the end means a trailing "&" marks nothing. A pair "&&" is skipped
    // whole, so "S&&H" has no mnemonic and gives 0.
    for (size_t i = 0; i + 1 < raw.size(); ++i) {
        if (raw[i] != '&') continue;
        if (raw[i + 1] == '&') {
            ++i;
            continue;
        }
        std::string one = text::Cp1251ToUtf8(raw.substr(i + 1, 1));
        std::u16string u = text::Utf8ToUtf16(one);
        if (u.size() == 1 && u[0] >= 0x410 && u[0] <= 0x42F) u[0] += 0x20;  // А..Я -> а..я
        else if (u.size() == 1 && u[0] < 0x80) u[0] = static_cast<char16_t>(std::tolower(u[0]));
        std::string back = text::Utf16ToCp1251(u);
        return back.empty() ? 0 : static_cast<unsigned char>(back[0]);
    }
    return 0;
}

unsigned char LowerCp1251(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
    // The capital and small letters of this block lie 0x20 apart, as in ASCII: 0xC0 becomes 0xE0.
    // Ё lies outside the block and needs its own pair.
    if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 0x20);  // А..Я
    if (c == 0xA8) return 0xB8;                                               // Ё
    return c;
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
    // Null until Open has stored the pointer after creating the window; until then only the
    // background is painted.
    auto* level = reinterpret_cast<Level*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT all;
    GetClientRect(hwnd, &all);
    FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
    if (level) {
        HGDIOBJ oldFont = SelectObject(dc, MenuFont());
        SetBkMode(dc, TRANSPARENT);
        for (size_t i = 0; i < level->items->size(); ++i) {
            const MenuItemView& it = (*level->items)[i];
            RECT r = level->rows[i];
            if (it.separator) {
                // A line one pixel high in the middle of the row: a separator from 20 to 28 gets
                // its line from 23 to 24.
                RECT line{r.left + 2, (r.top + r.bottom) / 2 - 1, r.right - 2, (r.top + r.bottom) / 2};
                FillRect(dc, &line, GetSysColorBrush(COLOR_GRAYTEXT));
                continue;
            }
            bool hot = static_cast<int>(i) == level->hot;
            if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, it.grayed ? GetSysColor(COLOR_GRAYTEXT)
                                       : GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
            // The raw text is drawn because DrawTextA turns "&" into the underline itself. Open
            // measures the resolved text, which has no markers to widen it.
            std::string t = text::Utf8ToCp1251(it.rawText);
            RECT tr{r.left + kTextLeft, r.top, r.right - kArrowRoom, r.bottom};
            DrawTextA(dc, t.c_str(), static_cast<int>(t.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            if (it.checked) {
                // A square of 6 x 6 pixels, centred in a 20-pixel row and inside the strip that
                // kTextLeft keeps free of text.
                RECT mark{r.left + 7, r.top + 7, r.left + 13, r.top + 13};
                FillRect(dc, &mark, GetSysColorBrush(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
            }
            if (it.popup) {
                // A small right-pointing triangle of lines.
                HBRUSH b = GetSysColorBrush(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
                LONG x = r.right - 14, cy = (r.top + r.bottom) / 2;
                // Each column is two pixels shorter than the one before: 7, 5, 3 and 1 pixels
                // around cy.
                for (int k = 0; k < 4; ++k) {
                    RECT col{x + k, cy - 3 + k, x + k + 1, cy + 4 - k};
                    FillRect(dc, &col, b);
                }
            }
        }
        SelectObject(dc, oldFont);
    }
    EndPaint(hwnd, &ps);
    return 0;
}

bool RegisterMenuClass() {
    // The class is registered once per process, on the first menu. A failure is remembered too,
    // and run then returns 0 each time.
    static bool ok = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = MenuProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kMenuClass;
        return RegisterClassExA(&wc) != 0;
    }();
    return ok;
}

// Opens a level at (x, y) on the screen, kept on the screen.
void Open(Level& level, int x, int y) {
    // The size must be known before the window is created, so the texts are measured on a memory
    // DC.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, MenuFont());
    int width = 80, height = 0;
    for (const auto& it : *level.items) {
        SIZE s{0, 0};
        std::string t = text::Utf8ToCp1251(it.text);
        GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &s);
        width = std::max<int>(width, s.cx + kTextLeft + kArrowRoom);
        int h = it.separator ? kSeparatorHeight : kItemHeight;
        // Rows stack downwards: item, separator, item gives 0-20, 20-28 and 28-48. The right edge
        // stays 0 until the widest text is known and is filled in after the loop.
        level.rows.push_back({0, height, 0, height + h});
        height += h;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    for (auto& r : level.rows) r.right = width;
    int w = width + 2, h = height + 2;  // WS_BORDER
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. A
    // menu larger than the screen therefore starts at 0.
    x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - w));
    y = std::clamp(y, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - h));
    level.hwnd = CreateWindowExA(WS_EX_TOPMOST, kMenuClass, "", WS_POPUP | WS_BORDER, x, y, w, h, nullptr, nullptr,
                                 nullptr, nullptr);
    SetWindowLongPtr(level.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&level));
    // Shown without activation, so opening a submenu does not take the focus from the first level.
    ShowWindow(level.hwnd, SW_SHOWNA);
}

// Runs one menu from opening to choice. `levels_` is the path of open popups, the first level in
// front and the deepest at the back: keys act on the deepest, the mouse on whichever level lies
// under it. The handlers report the end through `done_` and `result_`, which the loop in run
// reads. The request is held by reference and must outlive the tracker.
class Tracker {
public:
    explicit Tracker(const MenuRequest& req) : req_(req) {}
    // Normally run has closed the levels already; this covers an exception leaving it.
    ~Tracker() {
        while (!levels_.empty()) closeDeepest();
    }

    UINT run() {
        if (!RegisterMenuClass() || req_.items.empty()) return 0;
        levels_.push_back(std::make_unique<Level>());
        levels_[0]->items = &req_.items;
        Open(*levels_[0], req_.pt.x, req_.pt.y);
        HWND focusBefore = GetFocus();
        SetFocus(levels_[0]->hwnd);
        // With the capture, clicks outside the popups reach this loop too, and mouse can dismiss
        // the menu on them.
        SetCapture(levels_[0]->hwnd);
        UINT chosen = 0;
        while (!done_) {
            // Tested before each wait, because a dispatched message or call may have destroyed the
            // owner. The menu then closes and returns 0.
            if (!IsWindow(req_.owner)) break;
            MSG m;
            BOOL r = GetMessage(&m, nullptr, 0, 0);
            if (r == 0) {
                // The quit message is posted again, so that the loop outside this one also sees it
                // and ends.
                PostQuitMessage(static_cast<int>(m.wParam));
                break;
            }
            if (r < 0) break;
            if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) mouse(m);
            else if (m.message == WM_KEYDOWN) {
                // This posts the WM_CHAR that a later turn of the loop hands to character, where
                // mnemonics are matched.
                TranslateMessage(&m);
                key(static_cast<int>(m.wParam));
            } else if (m.message == WM_CHAR) character(static_cast<unsigned char>(m.wParam));
            else if (m.message == WM_KEYUP || (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCMBUTTONDBLCLK)) {
                // the menu has them
            } else DispatchMessage(&m);
            if (done_) chosen = result_;
        }
        ReleaseCapture();
        while (!levels_.empty()) closeDeepest();
        // The focus goes back only after the popups are gone, and only to a window that has
        // survived the menu.
        if (focusBefore && IsWindow(focusBefore)) SetFocus(focusBefore);
        return chosen;
    }

private:
    void closeDeepest() {
        if (levels_.back()->hwnd) DestroyWindow(levels_.back()->hwnd);
        levels_.pop_back();
    }

    void setHot(Level& l, int i) {
        if (l.hot == i) return;
        l.hot = i;
        // No erase is needed, as MenuProc fills the whole client area itself.
        InvalidateRect(l.hwnd, nullptr, FALSE);
    }

    // The level and the row under a screen point; false outside every level.
    bool at(POINT screen, size_t& level, int& row) {
        // Deepest level first: a submenu overlaps its parent by a few pixels, and the point
        // belongs to the one on top.
        for (size_t k = levels_.size(); k-- > 0;) {
            RECT wr;
            GetWindowRect(levels_[k]->hwnd, &wr);
            if (!PtInRect(&wr, screen)) continue;
            POINT p = screen;
            ScreenToClient(levels_[k]->hwnd, &p);
            level = k;
            // Stays -1 on the border, which is part of the window rectangle but of no row.
            row = -1;
            for (size_t i = 0; i < levels_[k]->rows.size(); ++i)
                if (PtInRect(&levels_[k]->rows[i], p)) row = static_cast<int>(i);
            return true;
        }
        return false;
    }

    void openSub(size_t level, int row, bool selectFirst) {
        while (levels_.size() > level + 1) closeDeepest();
        // The item lives in the request's tree, not in a Level, so closing the deeper levels above
        // leaves this reference valid.
        const MenuItemView& it = (*levels_[level]->items)[row];
        if (!it.popup || it.grayed || it.items.empty()) return;
        RECT wr;
        GetWindowRect(levels_[level]->hwnd, &wr);
        auto sub = std::make_unique<Level>();
        sub->items = &it.items;
        // Taken before the move; the Level stays at its heap address, so the reference remains
        // good.
        Level& ref = *sub;
        levels_.push_back(std::move(sub));
        // Overlaps the parent by 3 pixels and lines up with the row that opened it. Open moves it
        // back if it would leave the screen.
        Open(ref, wr.right - 3, wr.top + levels_[level]->rows[row].top);
        if (selectFirst) step(ref, +1);
    }

    // The common end of a mouse release, Enter and a mnemonic. Separators and grayed items leave
    // the menu open, a popup item opens its submenu, and any other item ends the loop with its id.
    void choose(size_t level, int row) {
        const MenuItemView& it = (*levels_[level]->items)[row];
        if (it.separator || it.grayed) return;
        if (it.popup) {
            openSub(level, row, true);
            return;
        }
        result_ = it.id;
        done_ = true;
    }

    void step(Level& l, int dir) {
        int n = static_cast<int>(l.items->size());
        int i = l.hot;
        for (int k = 0; k < n; ++k) {
            // With nothing highlighted, Down starts at the first item and Up at the last.
            // Otherwise the index wraps: with 3 items, Up from 0 gives (0 - 1 + 3) % 3 = 2.
            // Separators are passed over, but grayed items can be highlighted.
            i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
            if (!(*l.items)[i].separator) break;
        }
        setHot(l, i);
    }

    void mouse(const MSG& m) {
        size_t level;
        int row;
        // The message's screen point is used because its client coordinates refer to the capturing
        // window, not to the level under the mouse.
        bool inside = at(m.pt, level, row);
        switch (m.message) {
        case WM_MOUSEMOVE:
            if (!inside) return;
            setHot(*levels_[level], row);
            if (row >= 0 && (*levels_[level]->items)[row].popup) openSub(level, row, false);
            else while (levels_.size() > level + 1) closeDeepest();
            return;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            // `result_` is still 0 here, so a dismissal reads as no choice.
            if (!inside) done_ = true;  // dismissed
            return;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            // Items are chosen on release, so the user can press, drag to an item and let go.
            if (inside && row >= 0) choose(level, row);
            return;
        default: return;
        }
    }

    void key(int vk) {
        Level& l = *levels_.back();
        switch (vk) {
        case VK_DOWN: step(l, +1); break;
        case VK_UP: step(l, -1); break;
        case VK_RIGHT:
            if (l.hot >= 0) openSub(levels_.size() - 1, l.hot, true);
            break;
        case VK_LEFT:
            if (levels_.size() > 1) closeDeepest();
            break;
        case VK_RETURN:
            if (l.hot >= 0) choose(levels_.size() - 1, l.hot);
            break;
        case VK_ESCAPE:
            // Escape goes back one level at a time and dismisses the menu only from the first.
            if (levels_.size() > 1) closeDeepest();
            else done_ = true;
            break;
        default: break;
        }
    }

    void character(unsigned char c) {
        // Enter and Escape also produce characters, but key has already handled them.
        if (c < 0x20) return;
        Level& l = *levels_.back();
        unsigned char want = LowerCp1251(c);
        for (size_t i = 0; i < l.items->size(); ++i) {
            const MenuItemView& it = (*l.items)[i];
            // An item without a mnemonic yields 0, which never equals `want`, since control
            // characters were dropped above.
            if (it.separator || Mnemonic(it.rawText) != want) continue;
            setHot(l, static_cast<int>(i));
            choose(levels_.size() - 1, static_cast<int>(i));
            // The first match ends the search even when it is grayed; it is then highlighted but
            // not chosen.
            return;
        }
    }

    const MenuRequest& req_;
    // Held by pointer so that growing the vector does not move a Level whose address its window
    // holds.
    std::vector<std::unique_ptr<Level>> levels_;
    bool done_ = false;
    UINT result_ = 0;
};

}  // namespace

UINT TrackPopupOnScreen(const MenuRequest& req) { return Tracker(req).run(); }

}  // namespace win
