// Mouse and keyboard: raw events, their turning into window messages on the owner thread,
// capture, double clicks, cursors, the caption-drag and border-drag loops, DefWindowProc.
#include "platform/win/input.h"
#include "platform/win/internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>

namespace win {
namespace {

// Process-wide input state: the cursor, the keys and buttons held, the capture window and
// the last button press (for double clicks). Input may come from any thread.
struct InputState {
    // Guards the fields below. It is let go before any window procedure is called, because a
    // handler may call SetCapture or GetCursorPos, which take it again.
    std::mutex lock;
    POINT cursor{0, 0};
    // Indexed by virtual key. Mouse buttons share the table with the keyboard, under VK_LBUTTON,
    // VK_RBUTTON and VK_MBUTTON.
    std::array<bool, 256> down{};
    HWND capture = nullptr;
    HCURSOR current = nullptr;
    // A default Press has a null window, which equals no real target, so assigning {} means "no
    // earlier press to pair with".
    struct Press {
        HWND hwnd = nullptr;
        UINT kind = 0;
        bool client = false;
        POINT pt{};
        DWORD time = 0;
    } last;
};
// Allocated once and not freed, so a thread that still delivers input while the process exits does
// not meet a destroyed mutex.
InputState& input() {
    static InputState* s = new InputState;
    return *s;
}

// The keys GetKeyState follows per message: buttons and modifiers, one bit each.
constexpr int kTracked[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_SHIFT, VK_CONTROL, VK_MENU};
// Bit i stands for kTracked[i], and GetKeyState decodes with the same index, so both depend on the
// table's order. Left button and Ctrl held give bits 0 and 4, 0x11. The bits must stay below
// kModsHasChar (bit 23).
std::uint32_t ModsLocked(const InputState& s) {
    std::uint32_t m = 0;
    for (size_t i = 0; i < std::size(kTracked); ++i)
        if (s.down[kTracked[i]]) m |= 1u << i;
    return m;
}
// False until this thread's first SetMessageKeyState; up to then GetKeyState reads the live table.
thread_local bool t_hasMods = false;
thread_local std::uint32_t t_mods = 0;

// The MK_* mask for a mouse message's wParam. Alt has no bit here, so it travels in the mods
// alone. The caller holds the input lock.
WPARAM KeysLocked(const InputState& s) {
    WPARAM k = 0;
    if (s.down[VK_LBUTTON]) k |= MK_LBUTTON;
    if (s.down[VK_RBUTTON]) k |= MK_RBUTTON;
    if (s.down[VK_MBUTTON]) k |= MK_MBUTTON;
    if (s.down[VK_SHIFT]) k |= MK_SHIFT;
    if (s.down[VK_CONTROL]) k |= MK_CONTROL;
    return k;
}

// The window found here only selects the queue. CookInput looks for the target again on the owner
// thread, since capture and windows can change while the event waits. The input lock and the queue
// lock are taken one after the other, not nested.
void Deliver(UINT kind, POINT pt, WPARAM keys, std::uint32_t mods) {
    HWND target;
    {
        std::lock_guard g(input().lock);
        target = input().capture;
    }
    if (!target) target = WindowFromPoint(pt);
    auto w = Find(target);
    if (!w) return;
    auto q = w->queue;
    {
        std::lock_guard g(q->lock);
        if (!q->alive) return;
        q->input.push_back({kind, pt, keys, Now(), mods});
        // Changed under the same lock as the deque, so a waiter sees both together. The notify
        // follows the unlock, so the woken thread does not block on it.
        ++q->wakeups;
    }
    q->cv.notify_all();
}

// The caption-drag and border-drag loop of this thread. It runs without a nested loop: while
// it is on, the thread's mouse events move or size the window instead of reaching it.
struct Tracking {
    // Null means that no drag is running.
    HWND hwnd = nullptr;
    LRESULT mode = 0;  // HTCAPTION, a border code, or HTVSCROLL / HTHSCROLL for a thumb drag
    POINT start{};
    RECT rect{};  // parent client coordinates at the start
    // Where the thumb began at the press, in pixels from the start of the track.
    LONG thumbAt = 0;
    // The last position reported to the window, so that moves within one position stay silent.
    int thumbPos = 0;
};
thread_local Tracking t_track;

// True means that the drag used up the event and CookInput makes no message of it. The state is
// per thread; the capture set at the start keeps mouse events coming to this thread's queue.
bool TrackMouse(const RawInput& raw) {
    if (!t_track.hwnd) return false;
    if (!IsWindow(t_track.hwnd)) {
        t_track = {};
        return false;
    }
    bool thumb = t_track.mode == HTVSCROLL || t_track.mode == HTHSCROLL;
    if (thumb) {
        bool vertical = t_track.mode == HTVSCROLL;
        UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
        if (raw.kind == WM_MOUSEMOVE) {
            // Measured from the press, not from the previous event, so rounding does not add up.
            // With the thumb at 20 and the press at y 100, a mouse at y 130 puts the thumb start
            // at 50.
            LONG delta = vertical ? raw.pt.y - t_track.start.y : raw.pt.x - t_track.start.x;
            int pos;
            {
                // The block ends before Call: the window procedure may need TreeLock, which is not
                // recursive.
                std::lock_guard g(TreeLock());
                auto w = FindLocked(t_track.hwnd);
                if (!w) return true;
                pos = ScrollPosForThumb(*w, vertical, t_track.thumbAt + delta);
                (vertical ? w->vbar : w->hbar).trackPos = pos;
            }
            // The message has room for the low 16 bits of the position only; trackPos keeps the
            // full value.
            if (pos != t_track.thumbPos) {
                t_track.thumbPos = pos;
                Call(t_track.hwnd, msg, MAKEWPARAM(SB_THUMBTRACK, pos), 0);
            }
        } else if (raw.kind == WM_LBUTTONUP) {
            // The state is copied and cleared first, because ReleaseCapture sends
            // WM_CAPTURECHANGED and its handler must already find the drag over. The copy still
            // supplies the window and final position for the two closing messages.
            Tracking t = t_track;
            t_track = {};
            ReleaseCapture();
            Call(t.hwnd, msg, MAKEWPARAM(SB_THUMBPOSITION, t.thumbPos), 0);
            Call(t.hwnd, msg, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
        }
        return true;
    }
    if (raw.kind == WM_MOUSEMOVE) {
        LONG dx = raw.pt.x - t_track.start.x, dy = raw.pt.y - t_track.start.y;
        // Each move starts again from the rectangle at the press. For HTTOPLEFT with dx 5 and dy
        // -3, the left edge goes 5 right and the top 3 up: 5 narrower, 3 taller.
        RECT r = t_track.rect;
        switch (t_track.mode) {
        case HTCAPTION: OffsetRect(&r, dx, dy); break;
        case HTLEFT: r.left += dx; break;
        case HTRIGHT: r.right += dx; break;
        case HTTOP: r.top += dy; break;
        case HTBOTTOM: r.bottom += dy; break;
        case HTTOPLEFT: r.left += dx, r.top += dy; break;
        case HTTOPRIGHT: r.right += dx, r.top += dy; break;
        case HTBOTTOMLEFT: r.left += dx, r.bottom += dy; break;
        case HTBOTTOMRIGHT: r.right += dx, r.bottom += dy; break;
        default: break;
        }
        // A caption drag passes SWP_NOSIZE, so the default WM_WINDOWPOSCHANGED handling sends
        // WM_MOVE without WM_SIZE.
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (t_track.mode == HTCAPTION ? SWP_NOSIZE : 0);
        // An edge dragged past the opposite one gives a size of 0, not a negative one.
        SetWindowPos(t_track.hwnd, nullptr, r.left, r.top, std::max<LONG>(0, r.right - r.left),
                     std::max<LONG>(0, r.bottom - r.top), flags);
        return true;
    }
    if (raw.kind == WM_LBUTTONUP) {
        HWND h = t_track.hwnd;
        t_track = {};
        ReleaseCapture();
        Call(h, WM_EXITSIZEMOVE, 0, 0);
        return true;
    }
    return true;  // other buttons are swallowed while dragging
}

// The rectangle is in parent coordinates and the press in screen coordinates. That works because
// only differences between screen points are added to it. The drag is recorded before SetCapture,
// which may run the former capture window's procedure.
void StartTracking(HWND hwnd, LRESULT mode, POINT screen) {
    auto w = Find(hwnd);
    if (!w) return;
    {
        std::lock_guard g(TreeLock());
        t_track = {hwnd, mode, screen, w->rect};
    }
    SetCapture(hwnd);
    Call(hwnd, WM_ENTERSIZEMOVE, 0, 0);
}

// A press on a scroll bar: a line or a page step, or the start of a thumb drag.
void ScrollBarPress(HWND hwnd, bool vertical, POINT screen) {
    ScrollGeometry g;
    LONG at, len;
    int pos;
    {
        std::lock_guard lock(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w || !ScrollGeometryOf(*w, vertical, g)) return;
        POINT o = ScreenOrigin(*w);
        // From screen to an offset along the bar: with the window at y 200 and the track starting
        // at 30, a press at y 250 is at 20.
        at = vertical ? screen.y - o.y - g.track.top : screen.x - o.x - g.track.left;
        len = vertical ? g.track.bottom - g.track.top : g.track.right - g.track.left;
        pos = (vertical ? w->vbar : w->hbar).pos;
    }
    UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
    int code;
    // Tested from the ends inward. With len 100, arrow 16, thumbAt 40 and thumbLen 20: 0-15 is
    // line up, 84-99 line down, 16-39 page up, 60-83 page down, and 40-59 takes hold of the thumb.
    if (at < g.arrow) code = SB_LINEUP;
    else if (at >= len - g.arrow) code = SB_LINEDOWN;
    else if (at < g.thumbAt) code = SB_PAGEUP;
    else if (at >= g.thumbAt + g.thumbLen) code = SB_PAGEDOWN;
    else {
        // The rectangle stays empty, as a thumb drag does not use it. Starting from the current
        // position means that a release without a move reports that same position. TrackMouse
        // sends SB_ENDSCROLL later, so this branch returns without it.
        t_track = {hwnd, vertical ? HTVSCROLL : HTHSCROLL, screen, {}, g.thumbAt, pos};
        SetCapture(hwnd);
        return;
    }
    Call(hwnd, msg, MAKEWPARAM(code, 0), 0);
    Call(hwnd, msg, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
}

// The address of a table entry is the HCURSOR itself, so the entries must live as long as the
// process.
struct StdCursor {
    std::uintptr_t id;
    const char* name;
};
const StdCursor kCursors[] = {{32512, "arrow"},  {32513, "ibeam"},  {32514, "wait"},   {32515, "cross"},
                              {32516, "uparrow"}, {32642, "sizenwse"}, {32643, "sizenesw"}, {32644, "sizewe"},
                              {32645, "sizens"}, {32646, "sizeall"}, {32648, "no"},     {32649, "hand"}};

// Opposite edges share one cursor, and so do corners on the same diagonal. Other hit codes, the
// caption among them, get the arrow.
HCURSOR FrameCursor(LRESULT hit) {
    switch (hit) {
    case HTLEFT:
    case HTRIGHT: return LoadCursorA(nullptr, IDC_SIZEWE);
    case HTTOP:
    case HTBOTTOM: return LoadCursorA(nullptr, IDC_SIZENS);
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: return LoadCursorA(nullptr, IDC_SIZENWSE);
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: return LoadCursorA(nullptr, IDC_SIZENESW);
    default: return LoadCursorA(nullptr, IDC_ARROW);
    }
}

}  // namespace

// Runs on the thread that retrieves the event; false means that no message comes of it. Keys go to
// the window that has the focus now, which may not be the one that had it when the key was
// pressed.
bool CookInput(ThreadQueue&, const RawInput& raw, MSG& out) {
    if (raw.kind == WM_KEYDOWN || raw.kind == WM_KEYUP) {
        HWND focus = GetFocus();
        auto w = Find(focus);
        if (!w || w->thread != std::this_thread::get_id()) return false;
        // Bit 0 is a repeat count of 1. A release also sets bits 30 and 31, the "was down" and
        // "going up" bits of WM_KEYUP.
        LPARAM l = 1 | (raw.kind == WM_KEYUP ? static_cast<LPARAM>(0xC0000000u) : 0);
        out = {focus, raw.kind, raw.keys, l, raw.time, raw.pt};
        return true;
    }
    // A running drag comes before capture and hit testing, so the window does not see the mouse
    // messages of its own move or resize.
    if (TrackMouse(raw)) return false;
    HWND target;
    {
        std::lock_guard g(input().lock);
        target = input().capture;
    }
    // Capture skips the enabled check, the hit test and WM_SETCURSOR. The event counts as a client
    // one even outside the window, so its client coordinates may be negative.
    bool captured = target != nullptr;
    if (!captured) target = WindowFromPoint(raw.pt);
    auto w = Find(target);
    // The window now under the cursor may belong to another thread. The event is dropped then,
    // because this thread must not retrieve messages for it.
    if (!w || w->thread != std::this_thread::get_id()) return false;
    if (!captured && !IsWindowEnabled(target)) return false;
    LRESULT hit = captured ? HTCLIENT : Call(target, WM_NCHITTEST, 0, MAKELPARAM(raw.pt.x, raw.pt.y));
    if (!captured) Call(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(static_cast<int>(hit), static_cast<int>(raw.kind)));
    // Either call above may have destroyed the window. The shared pointer keeps the object, so
    // w->cls below can still be read.
    if (!IsWindow(target)) return false;
    bool client = hit == HTCLIENT;
    UINT kind = raw.kind;
    bool isDown = kind == WM_LBUTTONDOWN || kind == WM_RBUTTONDOWN || kind == WM_MBUTTONDOWN;
    if (isDown) {
        // The frame reports double clicks whatever the class style; the client area needs
        // CS_DBLCLKS.
        bool dbl = client ? (w->cls->style & CS_DBLCLKS) != 0 : true;
        std::lock_guard g(input().lock);
        auto& last = input().last;
        // The unsigned subtraction stays right when the tick count wraps. Presses at (10,10) and
        // (12,9) can pair; one at (13,10) is too far from the first.
        bool again = last.hwnd == target && last.kind == kind && last.client == client &&
                     raw.time - last.time <= GetDoubleClickTime() && std::abs(raw.pt.x - last.pt.x) <= 2 &&
                     std::abs(raw.pt.y - last.pt.y) <= 2;
        if (again && dbl) {
            kind += 2;  // WM_xBUTTONDOWN -> WM_xBUTTONDBLCLK
            // Forgetting the pair makes a third quick press a plain one: down, double click, down.
            last = {};
        } else {
            last = {target, raw.kind, client, raw.pt, raw.time};
        }
    }
    if (client) {
        POINT p = raw.pt;
        ScreenToClient(target, &p);
        out = {target, kind, raw.keys, MAKELPARAM(p.x, p.y), raw.time, raw.pt};
    } else {
        // The non-client messages follow the same order as the client ones, so a constant shift
        // converts them: WM_LBUTTONDOWN 0x201 becomes 0xA1, WM_NCLBUTTONDOWN. wParam holds the hit
        // code instead of MK_* bits, and the point stays in screen coordinates.
        out = {target, kind - WM_MOUSEMOVE + WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), MAKELPARAM(raw.pt.x, raw.pt.y),
               raw.time, raw.pt};
    }
    return true;
}

// Keeps the keys as they were when the event happened, so a thread that lags behind still sees
// Shift held for a click made with Shift.
void SetMessageKeyState(std::uint32_t mods) {
    t_hasMods = true;
    t_mods = mods;
}

// Sends no WM_CAPTURECHANGED. The drag state is per thread, so a drag of this window ends here
// only if the calling thread runs it.
void ForgetWindowInput(HWND hwnd) {
    bool released = false;
    {
        std::lock_guard g(input().lock);
        if (input().capture == hwnd) {
            input().capture = nullptr;
            released = true;
        }
        if (input().last.hwnd == hwnd) input().last = {};
    }
    (void)released;
    if (t_track.hwnd == hwnd) t_track = {};
}

}  // namespace win

using namespace win;

void InputMouseMove(int x, int y) {
    POINT pt{x, y};
    WPARAM keys;
    std::uint32_t mods;
    {
        std::lock_guard g(input().lock);
        input().cursor = pt;
        keys = KeysLocked(input());
        mods = ModsLocked(input());
    }
    Deliver(WM_MOUSEMOVE, pt, keys, mods);
}

void InputMouseButton(MouseButton button, bool down, int x, int y) {
    POINT pt{x, y};
    int vk = button == MouseButton::Left ? VK_LBUTTON : button == MouseButton::Right ? VK_RBUTTON : VK_MBUTTON;
    UINT base = button == MouseButton::Left ? WM_LBUTTONDOWN : button == MouseButton::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
    WPARAM keys;
    std::uint32_t mods;
    {
        std::lock_guard g(input().lock);
        input().cursor = pt;
        // Set before the masks are taken: a press includes its own button in MK_*, a release does
        // not.
        input().down[vk] = down;
        keys = KeysLocked(input());
        mods = ModsLocked(input());
    }
    // Each button's up message directly follows its down message.
    Deliver(down ? base : base + 1, pt, keys, mods);
}

void InputMouseClick(MouseButton button, int x, int y) {
    InputMouseButton(button, true, x, y);
    InputMouseButton(button, false, x, y);
}

void InputKey(int vk, bool down) { InputKeyChar(vk, down, 0); }

void InputKeyChar(int vk, bool down, unsigned char ch) {
    if (vk <= 0 || vk > 255) return;
    POINT pt;
    std::uint32_t mods;
    {
        std::lock_guard g(input().lock);
        // Recorded even when no window has the focus and the event itself goes nowhere.
        input().down[vk] = down;
        pt = input().cursor;
        mods = ModsLocked(input());
    }
    auto w = Find(GetFocus());
    if (!w) return;
    auto q = w->queue;
    {
        std::lock_guard g(q->lock);
        q->input.push_back({down ? WM_KEYDOWN : WM_KEYUP, pt, static_cast<WPARAM>(vk), Now(), mods, ch});
        ++q->wakeups;
    }
    q->cv.notify_all();
}

// The cursor's position and shape stay, and the capture window is not told. The key snapshot and
// the drag are cleared for the calling thread alone.
void ResetInput() {
    t_hasMods = false;
    std::lock_guard g(input().lock);
    input().down.fill(false);
    input().capture = nullptr;
    input().last = {};
    t_track = {};
}

// A held key returns 0x8000, negative as a SHORT; the toggle bit is not reported. The tracked keys
// come from the snapshot once there is one, the others from the live table.
SHORT GetKeyState(int vk) {
    if (vk <= 0 || vk > 255) return 0;
    if (t_hasMods)
        for (size_t i = 0; i < std::size(kTracked); ++i)
            if (kTracked[i] == vk) return (t_mods & (1u << i)) ? static_cast<SHORT>(0x8000) : 0;
    return GetAsyncKeyState(vk);
}

SHORT GetAsyncKeyState(int vk) {
    if (vk <= 0 || vk > 255) return 0;
    std::lock_guard g(input().lock);
    return input().down[vk] ? static_cast<SHORT>(0x8000) : 0;
}

BOOL GetCursorPos(POINT* out) {
    if (!out) return FALSE;
    std::lock_guard g(input().lock);
    *out = input().cursor;
    return TRUE;
}

// Takes the whole mouse-move path, so the window under the new point gets its hit test, cursor and
// move messages too.
BOOL SetCursorPos(int x, int y) {
    InputMouseMove(x, y);
    return TRUE;
}

HWND SetCapture(HWND hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    HWND old;
    {
        std::lock_guard g(input().lock);
        old = input().capture;
        input().capture = hwnd;
    }
    DisplayNoteCapture(hwnd);
    // Told after the switch, so GetCapture in the handler already gives the new window. Capturing
    // the same window again sends nothing.
    if (old && old != hwnd) Call(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old;
    {
        std::lock_guard g(input().lock);
        old = input().capture;
        input().capture = nullptr;
    }
    if (old) DisplayNoteCapture(nullptr);
    if (old) Call(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard g(input().lock);
    // A handle left from a destroyed window reads as no capture.
    return IsWindow(input().capture) ? input().capture : nullptr;
}

// Only the system's numbered cursors exist, so an instance gives null. The name is a number in a
// pointer and is compared, not dereferenced.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (instance) return nullptr;
    auto id = reinterpret_cast<std::uintptr_t>(name);
    for (const auto& c : kCursors)
        if (c.id == id) return reinterpret_cast<HCURSOR>(const_cast<StdCursor*>(&c));
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old;
    {
        std::lock_guard g(input().lock);
        old = input().current;
        input().current = cursor;
    }
    // WM_SETCURSOR comes with uncaptured mouse events, so an unchanged cursor causes no display
    // work.
    if (old != cursor) DisplayNoteCursor();
    return old;
}

HCURSOR GetCursor() {
    std::lock_guard g(input().lock);
    return input().current;
}

const char* CursorName(HCURSOR cursor) {
    // Compares addresses without reading through the handle, so an unknown one gives an empty
    // name.
    for (const auto& c : kCursors)
        if (reinterpret_cast<const void*>(&c) == reinterpret_cast<const void*>(cursor)) return c.name;
    return "";
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w) return FALSE;
        w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        if (!w->parent) DisplayNoteChange(hwnd);  // the caption shows the text
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        // wParam counts the terminator: with 5, "Window" becomes "Wind" and the result is 4.
        // Refusing 0 also keeps the subtraction below from wrapping.
        if (!w || !lParam || wParam == 0) return 0;
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), w->text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        auto w = Find(hwnd);
        return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The empty pair marks the update area as painted; without it WM_PAINT would keep coming.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        auto w = Find(hwnd);
        if (!w) return 0;
        HBRUSH b = BrushFromClassBackground(w->cls->background);
        // A result of 0 tells the sender that the background was not erased.
        if (!b) return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, b);
        return 1;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    // WM_SIZE and WM_MOVE come from here, so a procedure that keeps this message to itself gets
    // neither from this path.
    case WM_WINDOWPOSCHANGED: {
        auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp) return 0;
        RECT c;
        GetClientRect(hwnd, &c);
        if (!(wp->flags & SWP_NOSIZE)) Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
        if (!(wp->flags & SWP_NOMOVE)) {
            POINT o;
            {
                std::lock_guard g(TreeLock());
                // Looked up again because the WM_SIZE handler may have destroyed the window.
                auto w = FindLocked(hwnd);
                if (!w) return 0;
                RECT cw = ClientInWindow(*w);
                // WM_MOVE reports the client area's corner: a window at (100,50) with its client
                // area at (4,24) inside gives (104,74).
                o = {w->rect.left + cw.left, w->rect.top + cw.top};
            }
            Call(hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
        }
        return 0;
    }
    case WM_NCHITTEST: {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        return w ? HitTest(*w, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) : HTNOWHERE;
    }
    case WM_SETCURSOR: {
        // The parent decides first; then the class cursor in the client area, the sizing
        // cursors on the frame, the arrow elsewhere.
        if (HWND parent = GetParent(hwnd))
            if (Call(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
        // Read as signed, since some hit codes, such as HTERROR, are negative.
        LRESULT hit = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        if (hit == HTCLIENT) {
            auto w = Find(hwnd);
            if (w && w->cls->cursor) {
                SetCursor(w->cls->cursor);
                return TRUE;
            }
            // Without a class cursor the current one stays, so the window can choose its own.
            return FALSE;
        }
        SetCursor(FrameCursor(hit));
        return TRUE;
    }
    case WM_SYSCOMMAND:
        // The low four bits of wParam are the system's own and are masked off before comparing.
        if ((wParam & 0xFFF0) == SC_CLOSE) Call(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_RBUTTONUP: {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // WM_CONTEXTMENU carries screen coordinates. The non-client case below has them already
        // and passes lParam on.
        ClientToScreen(hwnd, &p);
        Call(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
        return 0;
    }
    case WM_NCRBUTTONUP:
        Call(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), lParam);
        return 0;
    case WM_CONTEXTMENU:
        // Climbs until a window handles it; wParam still names the window that was clicked.
        if (HWND parent = GetParent(hwnd)) return Call(parent, WM_CONTEXTMENU, wParam, lParam);
        return 0;
    case WM_NCLBUTTONDOWN: {
        LRESULT hit = static_cast<LRESULT>(wParam);
        auto w = Find(hwnd);
        if (!w) return 0;
        // The border codes are consecutive from HTLEFT to HTBOTTOMRIGHT, and they size the window
        // only with WS_THICKFRAME.
        bool sizing = hit >= HTLEFT && hit <= HTBOTTOMRIGHT && (w->style & WS_THICKFRAME);
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Goes by way of WM_SYSCOMMAND and then WM_CLOSE, so the window can step in at either
        // before it is destroyed.
        if (hit == HTCLOSE) Call(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
        else if (hit == HTCAPTION || sizing) StartTracking(hwnd, hit, pt);
        else if (hit == HTVSCROLL || hit == HTHSCROLL) ScrollBarPress(hwnd, hit == HTVSCROLL, pt);
        return 0;
    }
    default: return 0;
    }
}
