// Window classes, window objects and their tree, positions, DefWindowProc.
#include "platform/win/internal.h"
#include "platform/win/input.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <strings.h>
#include <unordered_map>

namespace win {
namespace {

// 268,435,456, an eighth of the 32-bit signed range, so a position plus a size of up to 16384
// still fits a LONG.
constexpr int kMaxPos = 1 << 28;

// Process-wide tables: the classes, the windows by handle, the top-level z-order. Any thread
// reads them under TreeLock.
struct Tables {
    // The comparator ignores case, so "Edit" and "EDIT" are the same key for registering, finding
    // and erasing a class.
    std::map<std::string, std::shared_ptr<WindowClass>, bool (*)(const std::string&, const std::string&)> classes{
        [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }};
    // This map holds the lasting reference to a window. Once DestroyWindow erases the entry, the
    // object lives on only through shared_ptr copies still in use.
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::vector<HWND> topLevel;  // topmost first
    // A handle is a slot number and a generation count: (generation << 20) | slot. A slot is
    // reused only with the next generation, so an old handle never finds the new window.
    std::vector<std::uint32_t> generations;
    std::vector<std::uint32_t> freeSlots;
    // One focus for the whole process, not one per thread.
    HWND focus = nullptr;
};
Tables& tables() {
    // Allocated once and never deleted, so the tables stay usable by code that still runs during
    // static destruction. TreeLock keeps its mutex the same way.
    static Tables* t = new Tables;
    return *t;
}

// Call with TreeLock held. The generation is raised before use, so the first handle, slot 0 at
// generation 1, is 0x100001. The low 20 bits hold slot + 1, and FreeHandle takes the 1 off again.
HWND NewHandle() {
    Tables& t = tables();
    std::uint32_t slot;
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(t.generations.size());
        t.generations.push_back(0);
    }
    std::uint32_t gen = ++t.generations[slot];
    return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(gen) << 20) | (slot + 1));
}

// Call with TreeLock held and the window already out of the map. The slot's generation stays as it
// is here; NewHandle raises it on reuse, which is what makes the old handle miss.
void FreeHandle(HWND h) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    tables().freeSlots.push_back(static_cast<std::uint32_t>((v & 0xFFFFF) - 1));
}

// The returned list belongs to the parent window or to the tables, so the caller must keep holding
// TreeLock while using it. A parent that can no longer be found gives the top-level list.
std::vector<HWND>& SiblingsOf(Window& w) {
    if (w.parent)
        if (auto p = FindLocked(w.parent)) return p->children;
    return tables().topLevel;
}

}  // namespace

// Guards the tables and the window tree. The mutex is not recursive: a function that locks it must
// not be called by code already holding it, which is why lookups come as Find and FindLocked.
std::mutex& TreeLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Requires TreeLock. The shared_ptr keeps the object alive after the lock is released, but does
// not mean that the window is still in the tables.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& w = tables().windows;
    auto it = w.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == w.end() ? nullptr : it->second;
}

std::shared_ptr<Window> Find(HWND hwnd) {
    std::lock_guard g(TreeLock());
    return FindLocked(hwnd);
}

// Takes no lock, so the caller must hold TreeLock during the copy. The copy can then be walked
// without it, though its handles may go stale.
std::vector<HWND> TopLevelWindows() { return tables().topLevel; }

// Windows being destroyed do not count, so inside the WM_DESTROY handler of a thread's last window
// this already returns false.
bool ThreadHasWindows(std::thread::id thread) {
    std::lock_guard g(TreeLock());
    for (auto& [h, w] : tables().windows)
        if (w->thread == thread && !w->destroying) return true;
    return false;
}

// Derives the thickness of the non-client parts from the styles. A thick frame with caption and
// client edge gives border 4 + 2 = 6 and caption 18. A scroll bar takes its 16 pixels only if both
// the style bit and the shown flag are set.
Frame FrameOf(const Window& w) {
    Frame f{0, 0, 0, 0};
    if (w.style & WS_THICKFRAME) f.border = 4;
    else if ((w.style & WS_CAPTION) || (w.style & WS_DLGFRAME)) f.border = (w.style & WS_DLGFRAME) ? 3 : 1;
    else if (w.style & WS_BORDER) f.border = 1;
    if (w.exStyle & WS_EX_CLIENTEDGE) f.border += 2;
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so the comparison asks for both bits. A
    // plain test would give a caption to a window that has just a border.
    if ((w.style & WS_CAPTION) == WS_CAPTION) f.caption = 18;
    if ((w.style & WS_VSCROLL) && w.vbar.shown) f.vscroll = 16;
    if ((w.style & WS_HSCROLL) && w.hbar.shown) f.hscroll = 16;
    return f;
}

// Coordinates count from the window's own top left corner. A 640 by 480 window with thick frame,
// caption and vertical bar gives {4, 22, 620, 476}. If the frame is larger than the window, the
// result collapses to an empty rectangle instead of an inverted one.
RECT ClientInWindow(const Window& w) {
    Frame f = FrameOf(w);
    LONG width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    RECT r{f.border, f.border + f.caption, width - f.border - f.vscroll, height - f.border - f.hscroll};
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
}

// A child's rect is relative to its parent's client area, so this and ClientScreenOrigin call each
// other up to the top-level window. With a parent at (100, 100), border 4 and caption 18, a child
// at (10, 10) lands at (114, 132). Needs TreeLock for the parent lookups.
POINT ScreenOrigin(const Window& w) {
    POINT p{w.rect.left, w.rect.top};
    if (w.parent)
        if (auto parent = FindLocked(w.parent)) {
            POINT o = ClientScreenOrigin(*parent);
            p.x += o.x;
            p.y += o.y;
        }
    return p;
}

POINT ClientScreenOrigin(const Window& w) {
    POINT o = ScreenOrigin(w);
    RECT c = ClientInWindow(w);
    return {o.x + c.left, o.y + c.top};
}

// Works from the inside out: client area, scroll bars, frame, then close box and caption. Needs
// TreeLock, since ScreenOrigin walks the parents.
LRESULT HitTest(const Window& w, POINT screen) {
    POINT o = ScreenOrigin(w);
    // The subtraction is done in 64 bits because the screen point can be any LONG. After the
    // bounds test the values fit a LONG again.
    long long dx = static_cast<long long>(screen.x) - o.x, dy = static_cast<long long>(screen.y) - o.y;
    LONG width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    if (dx < 0 || dy < 0 || dx >= width || dy >= height) return HTNOWHERE;
    LONG x = static_cast<LONG>(dx), y = static_cast<LONG>(dy);
    RECT c = ClientInWindow(w);
    if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) return HTCLIENT;
    Frame f = FrameOf(w);
    if (x >= c.right && x < c.right + f.vscroll && y >= c.top && y < c.bottom) return HTVSCROLL;
    if (y >= c.bottom && y < c.bottom + f.hscroll && x >= c.left && x < c.right) return HTHSCROLL;
    bool inFrame = x < f.border || y < f.border || x >= width - f.border || y >= height - f.border;
    if (inFrame && (w.style & WS_THICKFRAME)) {
        // Corners reach 16 pixels along each edge, as a mouse finds them.
        const LONG corner = 16;
        // On a 640 wide window a point at (10, 2) is HTTOPLEFT, (100, 2) is HTTOP and (630, 2) is
        // HTTOPRIGHT. In a window too narrow for two corners, left wins over right.
        bool left = x < corner, right = x >= width - corner, top = y < corner, bottom = y >= height - corner;
        if (y < f.border) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
        if (y >= height - f.border) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
        if (x < f.border) return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
        return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
    }
    if (inFrame) return HTBORDER;
    // The close box lies within the caption, so it has to be tested first or it would be reported
    // as HTCAPTION.
    RECT close = CloseBoxRect(w);
    if (PtInRect(&close, POINT{x, y})) return HTCLOSE;
    if (y >= f.border && y < f.border + f.caption) return HTCAPTION;
    return HTNOWHERE;
}

// For a 640 wide window with border 4 this is {618, 6, 634, 20}, inside the caption rows 4 to 21.
// Without WS_SYSMENU or a caption the rectangle is empty, and PtInRect matches no point in it.
RECT CloseBoxRect(const Window& w) {
    Frame f = FrameOf(w);
    if (!(w.style & WS_SYSMENU) || f.caption == 0) return RECT{};
    LONG right = w.rect.right - w.rect.left - f.border - 2;
    return RECT{right - 16, f.border + 2, right, f.border + 16};
}

// Runs the window procedure directly on the calling thread. The procedure is copied under TreeLock
// but called after its release, because handlers call back into functions that take the lock. A
// window that is gone gives 0, which callers cannot tell from a handler's own 0.
LRESULT Call(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace win

using namespace win;

// The scroll bar, caption, border, frame and edge sizes repeat the numbers in FrameOf, so both
// have to change together. An index not listed gives 0.
int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return 1920;
    case SM_CYSCREEN: return 1080;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 18;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    default: return 0;
    }
}

UINT GetDoubleClickTime() { return 500; }

// Returns 0 for a missing name or procedure and for a name already registered in any letter case.
// The instance is stored but is not part of the key.
ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) return 0;
    auto cls = std::make_shared<WindowClass>();
    cls->name = wc->lpszClassName;
    cls->style = wc->style;
    cls->proc = wc->lpfnWndProc;
    cls->instance = wc->hInstance;
    cls->cursor = wc->hCursor;
    cls->background = wc->hbrBackground;
    // The extra bytes are held to 0 through 1024, which bounds the allocation CreateWindowExA
    // makes from them.
    cls->wndExtra = std::clamp(wc->cbWndExtra, 0, 1024);
    std::lock_guard g(TreeLock());
    auto& classes = tables().classes;
    if (classes.count(cls->name)) return 0;
    classes.emplace(cls->name, cls);
    return static_cast<ATOM>(0xC000 + classes.size());
}

// Drops only the table's reference. Existing windows hold their own shared_ptr to the class and
// keep working, while new ones can no longer be created from it.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
    if (!name) return FALSE;
    std::lock_guard g(TreeLock());
    return tables().classes.erase(name) ? TRUE : FALSE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR name, WNDCLASSEXA* out) {
    if (!name || !out) return FALSE;
    std::lock_guard g(TreeLock());
    auto it = tables().classes.find(name);
    if (it == tables().classes.end()) return FALSE;
    const WindowClass& c = *it->second;
    *out = {};
    out->cbSize = sizeof *out;
    out->style = c.style;
    out->lpfnWndProc = c.proc;
    out->hInstance = c.instance;
    out->hCursor = c.cursor;
    out->hbrBackground = c.background;
    out->cbWndExtra = c.wndExtra;
    // Points at the string inside the class object, not at a copy. It stays valid while the class
    // is registered or a window still refers to it.
    out->lpszClassName = it->second->name.c_str();
    return TRUE;
}

// Cuts the name to fit and always ends it with a NUL: "Button" with size 4 gives "But" and returns
// 3.
int GetClassNameA(HWND hwnd, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) {
        out[0] = '\0';
        return 0;
    }
    const std::string& name = w->cls->name;
    const int n = std::min<int>(static_cast<int>(name.size()), size - 1);
    std::memcpy(out, name.data(), static_cast<std::size_t>(n));
    out[n] = '\0';
    return n;
}

// Enters the window into the tables first and only then sends WM_NCCREATE, WM_CREATE, WM_SIZE and
// WM_MOVE, so handlers can already use the handle. Any of them may destroy the window, hence the
// repeated IsWindow checks.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    if (!className) return nullptr;
    auto w = std::make_shared<Window>();
    HWND hwnd;
    {
        std::lock_guard g(TreeLock());
        auto it = tables().classes.find(className);
        if (it == tables().classes.end()) return nullptr;
        std::shared_ptr<Window> p;
        // A given parent must exist and not be on its way out, otherwise DestroyWindow could miss
        // the new child. WS_CHILD without a parent is refused.
        if (parent) {
            p = FindLocked(parent);
            if (!p || p->destroying) return nullptr;
        } else if (style & WS_CHILD) {
            return nullptr;
        }
        w->cls = it->second;
        // Each window gets its own copy of the procedure, so replacing it through
        // SetWindowLongPtrA leaves the class and its other windows alone.
        w->proc = w->cls->proc;
        w->style = style;
        w->exStyle = exStyle;
        w->text = windowName ? windowName : "";
        w->parent = parent;
        w->instance = instance;
        // Rounds the byte count up to whole LONG_PTR slots, zero filled: 12 bytes with 8-byte
        // slots give 2.
        w->extra.assign((w->cls->wndExtra + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
        // For a child the menu argument carries the control id that GetDlgItem looks for.
        if (style & WS_CHILD) w->id = reinterpret_cast<LONG_PTR>(menu);
        // Must come before the clamping, which would turn CW_USEDEFAULT into an ordinary number.
        // The default in x or width also overrides y or height.
        if (x == CW_USEDEFAULT) x = 0, y = 0;
        if (width == CW_USEDEFAULT) width = 640, height = 480;
        // Positions and sizes are held where sums of them cannot overflow.
        x = std::clamp(x, -kMaxPos, kMaxPos);
        y = std::clamp(y, -kMaxPos, kMaxPos);
        width = std::clamp(width, 0, 16384);
        height = std::clamp(height, 0, 16384);
        w->rect = {x, y, static_cast<LONG>(x + width), static_cast<LONG>(y + height)};
        w->queue = CurrentQueue();
        w->thread = std::this_thread::get_id();
        // Needs style, exStyle and rect to be set already. The surface covers the client area
        // alone and is at least 1 by 1, even for an empty client.
        RECT c = ClientInWindow(*w);
        w->surface = std::make_shared<gdi::Surface>(std::max<LONG>(1, c.right - c.left),
                                                    std::max<LONG>(1, c.bottom - c.top));
        hwnd = NewHandle();
        w->handle = hwnd;
        tables().windows.emplace(reinterpret_cast<std::uintptr_t>(hwnd), w);
        // New windows go to the front of the list, which is the top of the z-order among their
        // siblings.
        auto& siblings = p ? p->children : tables().topLevel;
        siblings.insert(siblings.begin(), hwnd);
    }
    // The structure lists height before width and y before x. The numbers are those left after
    // defaults and clamping.
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    if (!Call(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // Call returns 0 for a missing window, and 0 from WM_CREATE means success, so a window
    // destroyed by its own handler has to be caught separately.
    if (!IsWindow(hwnd)) return nullptr;
    if (Call(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;
    RECT client;
    GetClientRect(hwnd, &client);
    Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    {
        std::lock_guard g(TreeLock());
        auto ww = FindLocked(hwnd);
        if (ww) {
            RECT cw = ClientInWindow(*ww);
            // WM_MOVE reports the corner of the client area, so the frame offset is added to the
            // window position. For a child the result is relative to the parent's client area.
            x = ww->rect.left + cw.left;
            y = ww->rect.top + cw.top;
        }
    }
    Call(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (style & WS_VISIBLE) InvalidateRect(hwnd, nullptr, TRUE);
    DisplayNoteChange(hwnd);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Works only on the thread that created the window. WM_DESTROY goes to the parent before its
// children, WM_NCDESTROY after them, and only then does the handle leave the tables, so it is
// still valid in both handlers.
BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> children;
    {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w || w->thread != std::this_thread::get_id()) return FALSE;
        // A handler that destroys its own window again ends here, which stops endless recursion.
        // The flag also makes CreateWindowExA refuse new children.
        if (w->destroying) return TRUE;
        w->destroying = true;
    }
    Call(hwnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard g(TreeLock());
        // A copy is needed because destroying each child erases it from the original list. It is
        // taken after WM_DESTROY, whose handler may have destroyed some children itself.
        if (auto w = FindLocked(hwnd)) children = w->children;
    }
    for (HWND c : children) DestroyWindow(c);
    Call(hwnd, WM_NCDESTROY, 0, 0);
    // The display shows the parent without this child, or drops the window's own X window.
    HWND shownParent = GetParent(hwnd);
    std::shared_ptr<Window> w;
    std::vector<HDC> dcs;
    {
        std::lock_guard g(TreeLock());
        // The local shared_ptr keeps the object alive after the map entry is erased, so its queue
        // can still be reached below.
        w = FindLocked(hwnd);
        if (!w) return TRUE;
        auto& siblings = SiblingsOf(*w);
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
        tables().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
        FreeHandle(hwnd);
        if (tables().focus == hwnd) tables().focus = nullptr;
        // The list is taken out under the lock, and the detaching runs after the lock is released.
        dcs.swap(w->dcs);
    }
    for (HDC dc : dcs) gdi::DetachTarget(dc);
    ForgetWindowInput(hwnd);
    DisplayNoteChange(shownParent ? shownParent : hwnd);
    if (auto q = w->queue) {
        // Purges timers, posted messages and cooked entries of this handle, so the queue does not
        // deliver them to a window that is gone. TreeLock is not held at this point.
        std::lock_guard g(q->lock);
        q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                        q->timers.end());
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                        q->posted.end());
        q->cooked.erase(std::remove_if(q->cooked.begin(), q->cooked.end(), [&](const auto& c) { return c.first.hwnd == hwnd; }),
                        q->cooked.end());
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

// Needs WS_VISIBLE on the window and on every ancestor. An unknown handle, or a chain that breaks
// before a top-level window, gives FALSE.
BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard g(TreeLock());
    for (auto w = FindLocked(hwnd); w; w = FindLocked(w->parent)) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!w->parent) return TRUE;
    }
    return FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto w = Find(hwnd);
    return w && !(w->style & WS_DISABLED);
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled;
    {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w) return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
    }
    // The two are equal when the state does not change: enabling an enabled window compares false
    // with false. WM_ENABLE is then not sent.
    if (wasDisabled == !enable) return wasDisabled;
    Call(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

// Looks through ancestors at any depth. A window is not its own child.
BOOL IsChild(HWND parent, HWND hwnd) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    while (w && w->parent) {
        if (w->parent == parent) return TRUE;
        w = FindLocked(w->parent);
    }
    return FALSE;
}

HWND GetParent(HWND hwnd) {
    auto w = Find(hwnd);
    return w ? w->parent : nullptr;
}

// Sibling lists run from topmost down, so GW_HWNDNEXT moves toward the bottom and GW_HWNDPREV
// toward the top. Both give null at the end of the list.
HWND GetWindow(HWND hwnd, UINT cmd) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return nullptr;
    if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER) return nullptr;
    auto& s = SiblingsOf(*w);
    auto it = std::find(s.begin(), s.end(), hwnd);
    if (it == s.end()) return nullptr;
    switch (cmd) {
    case GW_HWNDFIRST: return s.front();
    case GW_HWNDLAST: return s.back();
    case GW_HWNDNEXT: return it + 1 == s.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == s.begin() ? nullptr : *(it - 1);
    default: return nullptr;
    }
}

// Searches direct children only, topmost first, so among duplicate ids the one highest in the
// z-order is returned.
HWND GetDlgItem(HWND parent, int id) {
    std::lock_guard g(TreeLock());
    auto p = FindLocked(parent);
    if (!p) return nullptr;
    for (HWND c : p->children)
        if (auto w = FindLocked(c); w && w->id == id) return c;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto w = Find(hwnd);
    return w ? static_cast<int>(w->id) : 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process) {
    auto w = Find(hwnd);
    if (process) *process = w ? 1 : 0;
    // Setting the lowest bit keeps the id nonzero, because 0 stands for an unknown window.
    return w ? static_cast<DWORD>(std::hash<std::thread::id>{}(w->thread) | 1) : 0;
}

std::thread::id GetWindowThread(HWND hwnd) {
    auto w = Find(hwnd);
    return w ? w->thread : std::thread::id();
}

// Negative indexes name fixed fields, others are byte offsets into the extra storage. With 8-byte
// slots and 16 extra bytes, 0 and 8 work, while 4 and 16 return 0. A stored 0 looks the same as a
// failure.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default:
        if (index >= 0 && index % static_cast<int>(sizeof(LONG_PTR)) == 0 &&
            static_cast<size_t>(index) / sizeof(LONG_PTR) < w->extra.size())
            return w->extra[index / sizeof(LONG_PTR)];
        return 0;
    }
}

// Returns the previous value. GWLP_HINSTANCE and GWLP_HWNDPARENT have no case here, so they change
// nothing and return 0.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        // Takes effect with the next Call. A replacement can pass messages on by giving the
        // returned old value to CallWindowProc.
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_ID:
        old = w->id;
        w->id = value;
        break;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style);
        w->style = static_cast<DWORD>(value);
        break;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
        break;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
    default:
        if (index >= 0 && index % static_cast<int>(sizeof(LONG_PTR)) == 0 &&
            static_cast<size_t>(index) / sizeof(LONG_PTR) < w->extra.size()) {
            old = w->extra[index / sizeof(LONG_PTR)];
            w->extra[index / sizeof(LONG_PTR)] = value;
        }
        break;
    }
    return old;
}

// Goes through WM_SETTEXT rather than writing the text field, so a window procedure can handle its
// own text. A null pointer is sent as an empty string.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!IsWindow(hwnd)) return FALSE;
    return static_cast<BOOL>(Call(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int GetWindowTextA(HWND hwnd, LPSTR out, int size) {
    if (!out || size <= 0 || !IsWindow(hwnd)) return 0;
    return static_cast<int>(Call(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out)));
}

BOOL GetClientRect(HWND hwnd, RECT* out) {
    if (!out) return FALSE;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    RECT c = ClientInWindow(*w);
    *out = {0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* out) {
    if (!out) return FALSE;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    POINT o = ScreenOrigin(*w);
    *out = {o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
    if (!p) return FALSE;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    POINT o = ClientScreenOrigin(*w);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* p) {
    if (!p) return FALSE;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    POINT o = ClientScreenOrigin(*w);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

// A null window stands for the screen, whose origin is (0, 0). If from has its client origin at
// (114, 132) and to at (100, 100), each point moves by (14, 32). Both windows are looked up first,
// so a failure leaves the points unchanged.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    if (!points) return 0;
    std::lock_guard g(TreeLock());
    POINT a{0, 0}, b{0, 0};
    if (from) {
        auto w = FindLocked(from);
        if (!w) return 0;
        a = ClientScreenOrigin(*w);
    }
    if (to) {
        auto w = FindLocked(to);
        if (!w) return 0;
        b = ClientScreenOrigin(*w);
    }
    for (UINT i = 0; i < count; ++i) {
        points[i].x += a.x - b.x;
        points[i].y += a.y - b.y;
    }
    return MAKELPARAM(a.x - b.x, a.y - b.y);
}

// Runs in three steps: WM_WINDOWPOSCHANGING without the lock, the change itself under TreeLock,
// then repainting and messages without it. The window's own thread must call it.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
    {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w || w->thread != std::this_thread::get_id()) return FALSE;
        // Fills in the current values, so the handler sees the real position and size instead of
        // ignored arguments.
        if (flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
    }
    Call(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    bool sized = false, moved = false, shown = false, hidden = false;
    RECT oldClient{}, newClient{};
    {
        // The handler may have edited wp or destroyed the window, so the lookup is repeated, and
        // from here on wp counts, not the arguments.
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w) return FALSE;
        RECT old = w->rect;
        oldClient = ClientInWindow(*w);
        if (!(wp.flags & SWP_NOMOVE)) {
            LONG width = old.right - old.left, height = old.bottom - old.top;
            LONG nx = std::clamp(wp.x, -kMaxPos, kMaxPos), ny = std::clamp(wp.y, -kMaxPos, kMaxPos);
            w->rect = {nx, ny, nx + width, ny + height};
        }
        // Comes after the move because right and bottom are computed from the new left and top.
        if (!(wp.flags & SWP_NOSIZE)) {
            w->rect.right = w->rect.left + std::clamp(wp.cx, 0, 16384);
            w->rect.bottom = w->rect.top + std::clamp(wp.cy, 0, 16384);
        }
        moved = old.left != w->rect.left || old.top != w->rect.top;
        sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
                (old.bottom - old.top) != (w->rect.bottom - w->rect.top);
        // Marks what did not really change, so WM_WINDOWPOSCHANGED handlers can tell from the
        // flags.
        if (!moved) wp.flags |= SWP_NOMOVE;
        if (!sized) wp.flags |= SWP_NOSIZE;
        if (!(wp.flags & SWP_NOZORDER)) {
            auto& s = SiblingsOf(*w);
            // Removed before the search, then put right below hwndInsertAfter: with A, B, C,
            // placing A after C gives B, C, A. A handle not in the list, null included, puts the
            // window on top.
            s.erase(std::remove(s.begin(), s.end(), hwnd), s.end());
            if (wp.hwndInsertAfter == HWND_BOTTOM) {
                s.push_back(hwnd);
            } else {
                auto it = std::find(s.begin(), s.end(), wp.hwndInsertAfter);
                s.insert(it == s.end() ? s.begin() : it + 1, hwnd);
            }
        }
        if ((wp.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            shown = true;
        }
        if ((wp.flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            hidden = true;
        }
        newClient = ClientInWindow(*w);
        if (sized) {
            // The surface lock is taken inside TreeLock, as in ShowScrollBar. Taking them in the
            // opposite order elsewhere could deadlock.
            std::lock_guard sg(w->surface->lock());
            w->surface->resize(std::max<LONG>(1, newClient.right - newClient.left),
                               std::max<LONG>(1, newClient.bottom - newClient.top), RGB(255, 255, 255));
        }
    }
    (void)hidden;
    if (sized) {
        LONG ow = oldClient.right - oldClient.left, oh = oldClient.bottom - oldClient.top;
        LONG nw = newClient.right - newClient.left, nh = newClient.bottom - newClient.top;
        auto w = Find(hwnd);
        UINT cs = w ? w->cls->style : 0;
        if (((cs & CS_HREDRAW) && ow != nw) || ((cs & CS_VREDRAW) && oh != nh)) {
            InvalidateRect(hwnd, nullptr, TRUE);
        } else {
            // Only what was uncovered needs painting.
            if (nw > ow) {
                // Growing from 100 by 100 to 120 by 130 invalidates {100, 0, 120, 130} here and
                // {0, 100, 120, 130} below. Shrinking invalidates nothing.
                RECT r{ow, 0, nw, nh};
                InvalidateRect(hwnd, &r, TRUE);
            }
            if (nh > oh) {
                RECT r{0, oh, nw, nh};
                InvalidateRect(hwnd, &r, TRUE);
            }
        }
    }
    if (shown) {
        Call(hwnd, WM_SHOWWINDOW, TRUE, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    if (hidden) Call(hwnd, WM_SHOWWINDOW, FALSE, 0);
    Call(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    DisplayNoteChange(hwnd);
    return TRUE;
}

// SWP_NOZORDER makes the null insertAfter irrelevant; without it the window would jump to the top.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns the earlier visibility, not success. Commands other than SW_HIDE just show the window,
// and one already in the wanted state gets no messages.
BOOL ShowWindow(HWND hwnd, int cmd) {
    bool was;
    {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w) return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
    }
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    if (cmd == SW_HIDE) {
        if (!was) return FALSE;
        flags |= SWP_HIDEWINDOW | SWP_NOZORDER;
    } else {
        if (was) return TRUE;
        flags |= SWP_SHOWWINDOW | SWP_NOZORDER;
    }
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
    return was;
}

namespace {
// Topmost child first, with hidden ones skipped. A hit on the client area descends further, while
// a hit on the frame or a scroll bar stops at that child. HTNOWHERE lets the search go on to the
// siblings beneath. Needs TreeLock.
HWND ChildAt(const Window& parent, POINT screen) {
    for (HWND c : parent.children) {
        auto w = FindLocked(c);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        if (HitTest(*w, screen) == HTNOWHERE) continue;
        if (HitTest(*w, screen) == HTCLIENT) {
            HWND deeper = ChildAt(*w, screen);
            if (deeper) return deeper;
        }
        return c;
    }
    return nullptr;
}
}  // namespace

HWND WindowFromPoint(POINT screen) {
    std::lock_guard g(TreeLock());
    for (HWND top : tables().topLevel) {
        auto w = FindLocked(top);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        LRESULT hit = HitTest(*w, screen);
        if (hit == HTNOWHERE) continue;
        if (hit == HTCLIENT)
            if (HWND c = ChildAt(*w, screen)) return c;
        return top;
    }
    return nullptr;
}

// Unlike WindowFromPoint it looks at direct children only and does not skip hidden ones. With no
// child hit, it returns the parent for a point in its client area and null outside.
HWND ChildWindowFromPoint(HWND parent, POINT client) {
    std::lock_guard g(TreeLock());
    auto p = FindLocked(parent);
    if (!p) return nullptr;
    POINT o = ClientScreenOrigin(*p);
    POINT screen{client.x + o.x, client.y + o.y};
    for (HWND c : p->children) {
        auto w = FindLocked(c);
        if (w && HitTest(*w, screen) != HTNOWHERE) return c;
    }
    RECT cr = ClientInWindow(*p);
    if (client.x < 0 || client.y < 0 || client.x >= cr.right - cr.left || client.y >= cr.bottom - cr.top) return nullptr;
    return parent;
}

// The new focus is stored before any message goes out, so GetFocus inside a WM_KILLFOCUS handler
// already returns the new window. Null clears the focus; an unknown handle changes nothing.
HWND SetFocus(HWND hwnd) {
    HWND old;
    {
        std::lock_guard g(TreeLock());
        if (hwnd && !FindLocked(hwnd)) return nullptr;
        old = tables().focus;
        tables().focus = hwnd;
    }
    if (old == hwnd) return old;
    if (old) Call(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd) Call(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    std::lock_guard g(TreeLock());
    return tables().focus;
}

// Calls the given procedure without looking at the window's current one. A null procedure gives 0,
// where Call would fall back to DefWindowProc.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}
