// The on-screen backend: the display thread, X windows for top-level windows, presenting
// composed frames, and X input turned into the layer's input.
#include "platform/win/display.h"

#include "platform/text/codepage.h"
#include "platform/win/input.h"
#include "platform/win/internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <unordered_map>

namespace win {
namespace {

// A window presented at tick 1000 and changed at 1010 is put off, as 10 is less than 16. Serve
// keeps it in the dirty set and comes back within another 16 ms.
constexpr DWORD kFrameMs = 16;     // at most one present per window per frame
// This is also the longest sleep of an idle round, so the comparison happens even when nobody
// wakes the thread.
constexpr DWORD kRecheckMs = 250;  // mapped windows are compared again this often

// What window threads hand the display thread, under `lock`. Who touches it: any thread that
// changes a window (DisplayNoteChange and friends) and the display thread.
struct Requests {
    std::mutex lock;
    // Signalled under `lock` when `served` catches up with `asked`; DisplaySync waits on it.
    std::condition_variable synced;
    std::set<HWND> dirty;
    // Popup to owner. Sync reads an entry once, when it creates the popup's X window, and drops it
    // when the popup is destroyed.
    std::map<HWND, HWND> owners;
    bool cursorChanged = false;
    // Kept apart from `capture` because a null `capture` is a request too: it means release the
    // pointer.
    bool captureChanged = false;
    HWND capture = nullptr;
    // Ticket counters. A caller takes ++asked and is done once `served` reaches its number, so one
    // round can answer several callers.
    unsigned long asked = 0, served = 0;
};

// The display thread's own state: the connection and the X windows. Only that thread
// touches it after UseDisplay returns.
struct XWindow {
    HWND hwnd = nullptr;
    ::Window xid = 0;
    cairo_surface_t* target = nullptr;
    // The rectangle last applied to the X window. Sync moves or resizes only when the layer's
    // rectangle differs from it.
    RECT rect{};
    bool mapped = false;
    // Fixed when the X window is created, from WS_EX_TOPMOST at that moment. Such a window
    // bypasses the window manager and is not given the input focus here.
    bool overrideRedirect = false;
    bool exposed = true;  // the whole window must be presented again
    // Tells a title that was never sent from one that was sent empty; both leave `title` empty.
    bool titled = false;
    // Held in Windows-1251, as the window text is, so that Sync can compare the two without
    // converting.
    std::string title;
    std::shared_ptr<gdi::Surface> last;  // what the server shows
    // Tick of the last actual drawing. A round that finds no differing pixels leaves it alone, so
    // the next real change is not held back.
    DWORD presentedAt = 0;
};

// UseDisplay fills this in and sets `on` last. Other threads test `on` first and then use only
// `req`, `thread` and the wake pipe; the maps and the connection stay with the display thread.
struct DisplayState {
    std::atomic<bool> on{false};
    Display* dpy = nullptr;
    int screen = 0;
    int wakeRead = -1, wakeWrite = -1;
    std::thread::id thread;
    Requests req;
    std::unordered_map<HWND, XWindow> windows;
    std::unordered_map<::Window, HWND> byXid;
    std::map<std::string, Cursor> cursors;
    Atom wmProtocols = 0, wmDelete = 0, motifHints = 0, netWmName = 0, utf8 = 0;
    HWND grabbed = nullptr;
    DWORD lastRecheck = 0;
    std::vector<::Window> stacked;  // the X stacking order last applied, top first
};
// Created on first use and never deleted, so the detached display thread can still use it while
// static objects are destroyed at exit.
DisplayState& state() {
    static DisplayState* s = new DisplayState;
    return *s;
}

// Ends the display thread's poll by putting a byte in the pipe. Store the request before calling
// this: in the other order the thread could wake, find nothing and sleep again.
void Wake() {
    DisplayState& s = state();
    char c = 1;
    if (s.wakeWrite >= 0 && ::write(s.wakeWrite, &c, 1) < 0) {
        // full: the display thread is awake already
    }
}

HWND TopLevelOf(HWND hwnd) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    while (w && w->parent) {
        auto p = FindLocked(w->parent);
        if (!p) break;
        w = p;
    }
    // An unknown handle comes back unchanged. A destroyed window's handle therefore still reaches
    // Sync, which then removes its X window.
    return w ? w->handle : hwnd;
}

// ---- X windows ----

void DestroyX(XWindow& x) {
    DisplayState& s = state();
    // The cairo surface draws on the X window, so it goes first.
    if (x.target) cairo_surface_destroy(x.target);
    if (x.xid) {
        // Events for this window may still be queued; without the entry HandleEvent drops them.
        s.byXid.erase(x.xid);
        XDestroyWindow(s.dpy, x.xid);
    }
    x = {};
}

void SetTitle(XWindow& x, const std::string& cp1251) {
    DisplayState& s = state();
    std::string utf8 = text::Cp1251ToUtf8(cp1251);
    x.title = cp1251;
    x.titled = true;
    auto bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    // The same UTF-8 bytes go into both the older WM_NAME and _NET_WM_NAME, since window managers
    // differ in which one they read.
    XChangeProperty(s.dpy, x.xid, XA_WM_NAME, s.utf8, 8, PropModeReplace, bytes, static_cast<int>(utf8.size()));
    XChangeProperty(s.dpy, x.xid, s.netWmName, s.utf8, 8, PropModeReplace, bytes, static_cast<int>(utf8.size()));
}

void CreateX(XWindow& x, HWND hwnd, const RECT& r, bool overrideRedirect) {
    DisplayState& s = state();
    XSetWindowAttributes a{};
    a.override_redirect = overrideRedirect ? True : False;
    a.background_pixel = BlackPixel(s.dpy, s.screen);
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask;
    // X rejects a window of zero width or height, hence the minimum of 1.
    int w = std::max<LONG>(1, r.right - r.left), h = std::max<LONG>(1, r.bottom - r.top);
    x.hwnd = hwnd;
    x.xid = XCreateWindow(s.dpy, RootWindow(s.dpy, s.screen), r.left, r.top, w, h, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    // The rectangle is kept as given, not clamped, so the comparison in Sync right after creation
    // finds no difference.
    x.rect = r;
    x.overrideRedirect = overrideRedirect;
    x.target = cairo_xlib_surface_create(s.dpy, x.xid, DefaultVisual(s.dpy, s.screen), w, h);
    s.byXid[x.xid] = hwnd;
    if (!overrideRedirect) {
        // Our own caption and frame are drawn: the manager's decorations go.
        long hints[5] = {2 /* decorations */, 0, 0, 0, 0};
        // For format 32 Xlib reads an array of long, even where long has 64 bits; an array of
        // 32-bit integers would be misread. The first element says that only the decorations field
        // counts, and that field is 0.
        XChangeProperty(s.dpy, x.xid, s.motifHints, s.motifHints, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(hints), 5);
        // With this protocol the manager's close request arrives as a ClientMessage, which
        // HandleEvent turns into WM_CLOSE, and the manager need not cut the connection.
        XSetWMProtocols(s.dpy, x.xid, &s.wmDelete, 1);
        XSizeHints size{};
        // The flags mark position and size as chosen by the user, which asks the manager to keep
        // them instead of placing the window itself.
        size.flags = USPosition | USSize;
        size.x = r.left, size.y = r.top, size.width = w, size.height = h;
        XSetWMNormalHints(s.dpy, x.xid, &size);
    }
}

// Cursors are made on first use and kept by name for the life of the connection. A null or empty
// name means the arrow, and an unknown name gets the arrow's shape, cached under its own key.
Cursor CursorFor(const char* name) {
    static const std::pair<const char*, unsigned> kShapes[] = {
        {"arrow", XC_left_ptr},      {"hand", XC_hand2},          {"uparrow", XC_center_ptr},
        {"ibeam", XC_xterm},         {"wait", XC_watch},          {"cross", XC_crosshair},
        {"sizewe", XC_sb_h_double_arrow}, {"sizens", XC_sb_v_double_arrow}, {"sizenwse", XC_bottom_right_corner},
        {"sizenesw", XC_bottom_left_corner}, {"sizeall", XC_fleur}, {"no", XC_X_cursor}};
    DisplayState& s = state();
    std::string key = name && *name ? name : "arrow";
    auto it = s.cursors.find(key);
    if (it != s.cursors.end()) return it->second;
    unsigned shape = XC_left_ptr;
    for (auto& [n, sh] : kShapes)
        if (key == n) shape = sh;
    Cursor c = XCreateFontCursor(s.dpy, shape);
    s.cursors[key] = c;
    return c;
}

// Brings the X window of a top-level window in step with it and presents what changed.
void Sync(HWND hwnd, DWORD now) {
    DisplayState& s = state();
    std::shared_ptr<gdi::Surface> frame;
    RECT r{};
    bool visible = false, topmost = false;
    std::string text;
    {
        // Everything needed from the window is copied or composed under the tree lock. The calls
        // to the X server come after it is released, so window threads do not wait for them.
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (w && !w->parent) {
            r = w->rect;
            LONG width = r.right - r.left, height = r.bottom - r.top;
            visible = (w->style & WS_VISIBLE) && width > 0 && height > 0;
            topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
            text = w->text;
            // `frame` stays null for a window that is gone, hidden, empty or a child, and the code
            // below takes null to mean that nothing is to be shown.
            if (visible) {
                frame = std::make_shared<gdi::Surface>(width, height, GetSysColor(COLOR_3DFACE));
                ComposeWindow(*w, *frame);
            }
        }
    }
    auto it = s.windows.find(hwnd);
    if (!frame) {
        if (it == s.windows.end()) return;
        // A destroyed window loses its X window and its owner entry. A merely hidden one is
        // unmapped and keeps both, to be mapped again later.
        if (!IsWindow(hwnd)) {
            DestroyX(it->second);
            s.windows.erase(it);
            std::lock_guard g(s.req.lock);
            s.req.owners.erase(hwnd);
        } else if (it->second.mapped) {
            XUnmapWindow(s.dpy, it->second.xid);
            it->second.mapped = false;
        }
        return;
    }
    if (it == s.windows.end()) {
        it = s.windows.emplace(hwnd, XWindow{}).first;
        CreateX(it->second, hwnd, r, topmost);
        HWND owner = nullptr;
        {
            std::lock_guard g(s.req.lock);
            auto o = s.req.owners.find(hwnd);
            if (o != s.req.owners.end()) owner = o->second;
        }
        if (owner) {
            // The owner may be a child control, so its top-level window is looked up. The hint is
            // set only if that window already has an X window.
            auto ow = s.windows.find(TopLevelOf(owner));
            if (ow != s.windows.end()) XSetTransientForHint(s.dpy, it->second.xid, ow->second.xid);
        }
        // A cursor change is applied just to the X windows that exist at that time, so a new one
        // has to pick up the current cursor here.
        XDefineCursor(s.dpy, it->second.xid, CursorFor(CursorName(GetCursor())));
    }
    XWindow& x = it->second;
    if (!x.titled || x.title != text) SetTitle(x, text);
    int width = r.right - r.left, height = r.bottom - r.top;
    if (!EqualRect(&x.rect, &r)) {
        XMoveResizeWindow(s.dpy, x.xid, r.left, r.top, width, height);
        cairo_xlib_surface_set_size(x.target, width, height);
        // A pure move keeps the picture. A change of size makes the whole window be presented
        // again.
        if (x.rect.right - x.rect.left != width || x.rect.bottom - x.rect.top != height) x.exposed = true;
        x.rect = r;
    }
    if (!x.mapped) {
        XMapRaised(s.dpy, x.xid);
        x.mapped = true;
        x.exposed = true;
    }
    // The damage: the bounding box of the pixels that differ from what the server shows.
    RECT damage{0, 0, width, height};
    if (!x.exposed && x.last && x.last->width() == width && x.last->height() == height) {
        // Starts inside out, which means empty: if no pixel differs it stays that way and the
        // function returns before drawing. Example: changes in row 10, columns 20 to 24, and row
        // 12, columns 18 to 21, give left 18, top 10, right 25, bottom 13.
        damage = {width, height, 0, 0};
        std::lock_guard a(frame->lock());
        std::lock_guard b(x.last->lock());
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* p = frame->row(y);
            const std::uint32_t* q = x.last->row(y);
            // Equal rows, the common case, are passed over with one comparison. Only a differing
            // row is searched from both ends.
            if (std::memcmp(p, q, sizeof(std::uint32_t) * width) == 0) continue;
            int l = 0, rr = width;
            while (l < width && ((p[l] ^ q[l]) & 0xFFFFFF) == 0) ++l;
            while (rr > l && ((p[rr - 1] ^ q[rr - 1]) & 0xFFFFFF) == 0) --rr;
            // The searches ignore the top byte of a pixel, so a row that differs there alone
            // leaves l equal to rr and adds no damage.
            if (l >= rr) continue;
            damage.left = std::min<LONG>(damage.left, l);
            damage.right = std::max<LONG>(damage.right, rr);
            damage.top = std::min<LONG>(damage.top, y);
            damage.bottom = y + 1;
        }
    }
    x.exposed = false;
    x.last = frame;
    if (damage.left >= damage.right || damage.top >= damage.bottom) return;
    {
        std::lock_guard g(frame->lock());
        // Cairo has to be told that the pixels may have been written directly, or it could draw
        // from stale data.
        cairo_surface_mark_dirty(frame->cairo());
        cairo_t* cr = cairo_create(x.target);
        // SOURCE replaces the pixels on the window, where the default operator would blend by
        // alpha.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, frame->cairo(), 0, 0);
        cairo_rectangle(cr, damage.left, damage.top, damage.right - damage.left, damage.bottom - damage.top);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(x.target);
    }
    x.presentedAt = now;
}

// ---- input ----

// The X keysyms of the Cyrillic letters 0x6C0..0x6DF in the order the standard lists them
// (the capitals follow at 0x6E0..0x6FF), as Windows-1251 letters.
constexpr char kCyrillicOrder[] = "юабцдефгхийклмнопярстужвьызшэщчъ";

// The Unicode character a keysym types, or 0.
char32_t KeysymChar(KeySym k) {
    // In this range and the next the keysym equals the character's code.
    if (k >= 0x20 && k <= 0x7E) return static_cast<char32_t>(k);
    if (k >= 0xA0 && k <= 0xFF) return static_cast<char32_t>(k);
    // Keysyms of this form carry the code point in their low 24 bits: 0x010020AC gives U+20AC.
    if ((k & 0xFF000000) == 0x01000000) return static_cast<char32_t>(k & 0x00FFFFFF);
    if (k >= 0x6C0 && k <= 0x6FF) {
        static const std::u16string order = text::Utf8ToUtf16(kCyrillicOrder);
        // Both halves of the range share one table of 32 letters. 0x6C1 has index 1 and gives
        // U+0430; 0x6E1 has index 1 as well and gives U+0430 - 0x20 = U+0410.
        char32_t lower = order[(k - 0x6C0) & 0x1F];
        return k >= 0x6E0 ? lower - 0x20 : lower;  // а..я and А..Я lie 0x20 apart
    }
    if (k == 0x6A3) return 0x451;  // ё
    if (k == 0x6B3) return 0x401;  // Ё
    return 0;
}

// The virtual key of an unshifted keysym, or 0.
int KeysymVk(KeySym k) {
    // Letter keys are named by their capital: XK_q, 0x71, becomes 0x71 - 0x61 + 0x41 = 0x51, 'Q'.
    if (k >= XK_a && k <= XK_z) return static_cast<int>(k - XK_a + 'A');
    if (k >= XK_A && k <= XK_Z) return static_cast<int>(k);
    if (k >= XK_0 && k <= XK_9) return static_cast<int>(k);
    switch (k) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete: return VK_DELETE;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_space: return VK_SPACE;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R: return VK_MENU;
    case XK_semicolon: return 0xBA;
    case XK_equal: return 0xBB;
    case XK_comma: return 0xBC;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: return 0xBF;
    case XK_grave: return 0xC0;
    case XK_bracketleft: return 0xDB;
    case XK_backslash: return 0xDC;
    case XK_bracketright: return 0xDD;
    case XK_apostrophe: return 0xDE;
    default: return 0;
    }
}

constexpr int kVkPacket = 0xE7;  // a key that only types a character

// Splits a key event into a virtual key and a character. `plain` is the key's unshifted symbol in
// the first layout, `typed` the one the current layout and modifiers give. On a keyboard with
// Latin first and Russian active, the F key thus gives vk 'F' and the letter U+0430, byte 0xE0 in
// Windows-1251.
void Key(XKeyEvent& e, bool down) {
    KeySym plain = XLookupKeysym(&e, 0);
    char buf[8];
    KeySym typed = 0;
    XLookupString(&e, buf, sizeof buf, &typed, nullptr);
    char32_t u = KeysymChar(typed ? typed : plain);
    int vk = KeysymVk(plain);
    unsigned char ch = 0;
    if (u == '\r' || plain == XK_Return || plain == XK_KP_Enter) ch = '\r';
    else if (plain == XK_BackSpace) ch = 8;
    else if (plain == XK_Tab || plain == XK_ISO_Left_Tab) ch = 9;
    else if (plain == XK_Escape) ch = 27;
    else if (u) {
        std::string cp = text::Utf16ToCp1251(std::u16string(1, static_cast<char16_t>(u)));
        // A '?' from the conversion is taken as "no such character in Windows-1251" and types
        // nothing. A question mark really typed is recognised by `u` in the next branch.
        if (cp.size() == 1 && cp[0] != '?') ch = static_cast<unsigned char>(cp[0]);
        else if (u == '?') ch = '?';
    }
    // Ctrl with a letter types the control codes 1 to 26: Ctrl+C is 'C' - 'A' + 1 = 3. With Ctrl
    // held, any other key passes on its virtual key without a character.
    if ((e.state & ControlMask) && vk >= 'A' && vk <= 'Z') ch = static_cast<unsigned char>(vk - 'A' + 1);
    else if (e.state & ControlMask) ch = 0;
    // A character whose key has no virtual key still gets through under this code. With neither a
    // key nor a character the event is dropped.
    if (!vk && ch) vk = kVkPacket;
    if (!vk) return;
    InputKeyChar(vk, down, ch);
}

// Shift and Ctrl as the server saw them with a pointer event.
void SyncModifiers(unsigned state_) {
    bool shift = (state_ & ShiftMask) != 0, ctrl = (state_ & ControlMask) != 0;
    // A negative state means the layer believes the key is down. Only a mismatch sends a key,
    // which covers a Shift or Ctrl pressed or released while another program had the keyboard.
    if ((GetAsyncKeyState(VK_SHIFT) < 0) != shift) InputKey(VK_SHIFT, shift);
    if ((GetAsyncKeyState(VK_CONTROL) < 0) != ctrl) InputKey(VK_CONTROL, ctrl);
}

void HandleEvent(XEvent& ev) {
    DisplayState& s = state();
    // Handled before the window lookup, because this event belongs to none of our windows and
    // would be dropped there.
    if (ev.type == MappingNotify) {
        // A changed keymap (xdotool binds spare keys to the characters it types): keys from
        // now on are looked up in the new one.
        XRefreshKeyboardMapping(&ev.xmapping);
        return;
    }
    auto found = s.byXid.find(ev.xany.window);
    if (found == s.byXid.end()) return;
    HWND hwnd = found->second;
    switch (ev.type) {
    case Expose:
        // Exposures come in series, and count 0 marks the last. One full present then answers them
        // all; Serve looks at the dirty set again after the events, so no wake is needed.
        if (ev.xexpose.count == 0) {
            s.windows[hwnd].exposed = true;
            std::lock_guard g(s.req.lock);
            s.req.dirty.insert(hwnd);
        }
        break;
    case MotionNotify: {
        XEvent next;
        while (XCheckTypedWindowEvent(s.dpy, ev.xany.window, MotionNotify, &next)) ev = next;
        InputMouseMove(ev.xmotion.x_root, ev.xmotion.y_root);
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        unsigned b = ev.xbutton.button;
        // X reports wheel turns as buttons 4 and up; these are not passed on.
        if (b < 1 || b > 3) break;
        SyncModifiers(ev.xbutton.state);
        MouseButton mb = b == 1 ? MouseButton::Left : b == 2 ? MouseButton::Middle : MouseButton::Right;
        // The layer's cursor is moved first, so that the button acts at the place the event names.
        InputMouseMove(ev.xbutton.x_root, ev.xbutton.y_root);
        InputMouseButton(mb, ev.type == ButtonPress, ev.xbutton.x_root, ev.xbutton.y_root);
        break;
    }
    case KeyPress: Key(ev.xkey, true); break;
    case KeyRelease: {
        // An auto-repeat shows as a release with a press at the same time: keep the key down.
        if (XEventsQueued(s.dpy, QueuedAfterReading)) {
            XEvent next;
            XPeekEvent(s.dpy, &next);
            if (next.type == KeyPress && next.xkey.time == ev.xkey.time && next.xkey.keycode == ev.xkey.keycode) break;
        }
        Key(ev.xkey, false);
        break;
    }
    case MapNotify: {
        auto it = s.windows.find(hwnd);
        // The focus waits for this event because X refuses it to a window that is not viewable
        // yet. Menus and other override-redirect windows leave it where it is.
        if (it != s.windows.end() && !it->second.overrideRedirect)
            XSetInputFocus(s.dpy, it->second.xid, RevertToPointerRoot, CurrentTime);
        break;
    }
    case ClientMessage:
        if (ev.xclient.message_type == s.wmProtocols && static_cast<Atom>(ev.xclient.data.l[0]) == s.wmDelete)
            PostMessage(hwnd, WM_CLOSE, 0, 0);
        break;
    default: break;
    }
}

// The focus goes to the topmost mapped normal window when the one that had it goes.
void RefocusAfterUnmap() {
    DisplayState& s = state();
    std::vector<HWND> order;
    {
        std::lock_guard g(TreeLock());
        order = TopLevelWindows();
    }
    for (HWND h : order) {
        auto it = s.windows.find(h);
        // Only windows under the window manager qualify. If there is none, the focus is left as it
        // is.
        if (it != s.windows.end() && it->second.mapped && !it->second.overrideRedirect) {
            XSetInputFocus(s.dpy, it->second.xid, RevertToPointerRoot, CurrentTime);
            return;
        }
    }
}

// The X windows stacked as the layer orders its top-level windows (a raise by SetWindowPos,
// a new dialog or menu on top).
void Restack() {
    DisplayState& s = state();
    std::vector<HWND> order;
    {
        std::lock_guard g(TreeLock());
        order = TopLevelWindows();
    }
    std::vector<::Window> xids;
    for (HWND h : order) {
        auto it = s.windows.find(h);
        if (it != s.windows.end() && it->second.mapped) xids.push_back(it->second.xid);
    }
    // Serve calls this every round; the comparison keeps an unchanged order from costing a
    // request.
    if (xids == s.stacked) return;
    s.stacked = xids;
    if (xids.size() > 1) XRestackWindows(s.dpy, xids.data(), static_cast<int>(xids.size()));
}

// One round of the display thread: requests, presents, then X events; then a wait of at most
// `ms` (-1: until woken or a recheck is due) for the server or a request.
void Serve(long ms) {
    DisplayState& s = state();
    DWORD now = GetTickCount();
    std::set<HWND> dirty;
    bool cursor, capture;
    HWND captureTo;
    {
        std::lock_guard g(s.req.lock);
        // The swap takes the whole set and leaves an empty one, so changes noted during this round
        // wait for the next.
        dirty.swap(s.req.dirty);
        cursor = s.req.cursorChanged;
        capture = s.req.captureChanged;
        captureTo = s.req.capture;
        s.req.cursorChanged = s.req.captureChanged = false;
    }
    // Unsigned subtraction stays right when the tick count wraps: 0x00000005 - 0xFFFFFFF5 is 16.
    if (now - s.lastRecheck >= kRecheckMs) {
        // What no hook reported (a scroll bar, a DC still held) shows within a recheck.
        s.lastRecheck = now;
        for (auto& [h, x] : s.windows)
            if (x.mapped) dirty.insert(h);
    }
    std::set<HWND> later;
    bool unmapped = false;
    for (HWND h : dirty) {
        auto it = s.windows.find(h);
        // Only a mapped, still visible window with no pending exposure is put off. A first
        // showing, a hiding or an exposure goes through at once.
        if (it != s.windows.end() && it->second.mapped && !it->second.exposed && now - it->second.presentedAt < kFrameMs &&
            IsWindowVisible(h)) {
            later.insert(h);
            continue;
        }
        // Noted before Sync, which may erase the entry and leave `it` invalid; that is why the
        // window is looked up again afterwards.
        bool wasMapped = it != s.windows.end() && it->second.mapped && !it->second.overrideRedirect;
        Sync(h, now);
        auto after = s.windows.find(h);
        if (wasMapped && (after == s.windows.end() || !after->second.mapped)) unmapped = true;
    }
    if (unmapped) RefocusAfterUnmap();
    // Follows the Sync loop so that windows mapped in this round take part in the order.
    Restack();
    if (cursor) {
        Cursor c = CursorFor(CursorName(GetCursor()));
        for (auto& [h, x] : s.windows) XDefineCursor(s.dpy, x.xid, c);
    }
    if (capture) {
        // The old grab is released before a new one is tried. This comes after the Sync loop
        // because a pointer grab needs a viewable window, and the capturing window may have been
        // mapped just now.
        if (s.grabbed) XUngrabPointer(s.dpy, CurrentTime);
        s.grabbed = nullptr;
        if (captureTo) {
            auto it = s.windows.find(TopLevelOf(captureTo));
            if (it != s.windows.end() && it->second.mapped) {
                XGrabPointer(s.dpy, it->second.xid, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                             GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
                s.grabbed = captureTo;
            }
        }
    }
    XFlush(s.dpy);
    while (XPending(s.dpy)) {
        XEvent ev;
        XNextEvent(s.dpy, &ev);
        HandleEvent(ev);
    }
    bool idle;
    {
        std::lock_guard g(s.req.lock);
        for (HWND h : later) s.req.dirty.insert(h);
        idle = s.req.dirty.empty();
        // Callers of DisplaySync are answered only when no window is left to present, and after
        // XSync has made the server process every request. With asked 7 and served 5, tickets 6
        // and 7 are released together.
        if (idle && s.req.served != s.req.asked) {
            XSync(s.dpy, False);
            s.req.served = s.req.asked;
            s.req.synced.notify_all();
        }
    }
    long wait = idle ? static_cast<long>(kRecheckMs) : static_cast<long>(kFrameMs);
    // The caller's limit can shorten the wait but never below 1 ms, so a limit of 0 does not spin.
    if (ms >= 0) wait = std::min(wait, std::max(1L, ms));
    // A message box the display thread shows gets its messages within a frame: posts to the
    // thread wake its queue, not the poll.
    if (ThreadHasWindows(s.thread)) wait = std::min<long>(wait, kFrameMs);
    pollfd fds[2] = {{ConnectionNumber(s.dpy), POLLIN, 0}, {s.wakeRead, POLLIN, 0}};
    // XSync may have read events into Xlib's own queue, where poll on the socket cannot see them;
    // sleeping now would delay them.
    if (XPending(s.dpy)) return;
    ::poll(fds, 2, static_cast<int>(wait));
    if (fds[1].revents & POLLIN) {
        char buf[64];
        // The pipe is emptied so that old bytes do not end the next poll at once. It is
        // non-blocking, so the loop stops when nothing is left.
        while (::read(s.wakeRead, buf, sizeof buf) > 0) {
        }
    }
}

// Xlib's default handler ends the process on a protocol error. With this one the failed request is
// dropped and the program goes on.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
// Xlib ends the process if this handler returns. _exit leaves directly, without running exit
// handlers or static destructors while other threads may still be working.
int ConnectionLost(Display*) {
    std::fprintf(stderr, "tolmaro: the connection to the display closed\n");
    std::fflush(stderr);
    ::_exit(1);
}

void DisplayMain() {
    CurrentQueue();  // the display thread has a queue: message boxes of other threads run here
    // Its message loops (a message box's) serve the server while they wait.
    SetThreadWaitHook([](long ms) { Serve(ms < 0 ? -1 : ms); });
    while (true) {
        // Posted calls and messages run first, then Serve presents and sleeps. A call from
        // DisplayPost is picked up here once its wake byte has ended that sleep.
        PumpMessages();
        Serve(-1);
    }
}

}  // namespace

// The acquire pairs with the release store in UseDisplay: whoever sees true also sees the thread
// id and the wake pipe.
bool DisplayOn() { return state().on.load(std::memory_order_acquire); }

void DisplayNoteChange(HWND hwnd) {
    if (!DisplayOn() || !hwnd) return;
    HWND top = TopLevelOf(hwnd);
    {
        std::lock_guard g(state().req.lock);
        state().req.dirty.insert(top);
    }
    Wake();
}

// Only the fact of a change is noted. Serve asks for the cursor when it gets there, so several
// quick changes end in one update.
void DisplayNoteCursor() {
    if (!DisplayOn()) return;
    {
        std::lock_guard g(state().req.lock);
        state().req.cursorChanged = true;
    }
    Wake();
}

// Null releases the pointer. If several calls come before the next round, the last one counts.
void DisplayNoteCapture(HWND hwnd) {
    if (!DisplayOn()) return;
    {
        std::lock_guard g(state().req.lock);
        state().req.captureChanged = true;
        state().req.capture = hwnd;
    }
    Wake();
}

// Runs `call` on the display thread. The extra Wake is needed because a posted call wakes the
// thread's message queue but not the poll it may be sleeping in.
bool DisplayPost(std::function<void()> call) {
    if (!DisplayOn() || !PostThreadCall(state().thread, std::move(call))) return false;
    Wake();
    return true;
}

// Nothing is woken, since the entry is read only when the popup's X window is created. For the
// transient hint it has to be set before the popup is first presented.
void DisplaySetOwner(HWND popup, HWND owner) {
    if (!DisplayOn() || !popup) return;
    std::lock_guard g(state().req.lock);
    if (owner) state().req.owners[popup] = owner;
    else state().req.owners.erase(popup);
}

}  // namespace win

using namespace win;

bool UseDisplay(const char* name, std::string* error) {
    DisplayState& s = state();
    if (s.on.load()) {
        if (error) *error = "a display is in use already";
        return false;
    }
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(ConnectionLost);
    Display* dpy = XOpenDisplay(name);
    if (!dpy) {
        const char* shown = name ? name : std::getenv("DISPLAY");
        if (error) *error = std::string("cannot open the display \"") + (shown ? shown : "") + "\"";
        return false;
    }
    int pipefd[2];
    // Non-blocking at both ends: a thread calling Wake never stalls on a full pipe, and the
    // display thread can read until it is empty.
    if (::pipe2(pipefd, O_NONBLOCK | O_CLOEXEC) != 0) {
        XCloseDisplay(dpy);
        if (error) *error = "cannot make the display thread's wake pipe";
        return false;
    }
    s.dpy = dpy;
    s.screen = DefaultScreen(dpy);
    s.wakeRead = pipefd[0];
    s.wakeWrite = pipefd[1];
    s.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    s.wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    s.motifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    s.netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    s.utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    // The thread's id is known before anyone can ask for it.
    std::promise<std::thread::id> started;
    std::future<std::thread::id> id = started.get_future();
    std::thread([started = std::move(started)]() mutable {
        started.set_value(std::this_thread::get_id());
        DisplayMain();
    }).detach();
    // Waits until the new thread has reported its id, so the id is in place before `on` lets other
    // threads ask for it.
    s.thread = id.get();
    s.on.store(true, std::memory_order_release);
    // Windows made before the display came are shown now.
    std::vector<HWND> existing;
    {
        std::lock_guard g(TreeLock());
        existing = TopLevelWindows();
    }
    // Has to follow the store to `on`, because DisplayNoteChange does nothing before it. A window
    // noted twice is harmless: the requests are a set.
    for (HWND h : existing) DisplayNoteChange(h);
    return true;
}

bool DisplayInUse() { return DisplayOn(); }

std::thread::id DisplayThread() { return DisplayOn() ? state().thread : std::thread::id(); }

// Waits until the changes noted so far are on the server; false without a display or on timeout.
// Call it from a thread other than the display thread, which is the one that has to serve the
// ticket.
bool DisplaySync(DWORD timeoutMs) {
    if (!DisplayOn()) return false;
    DisplayState& s = state();
    std::unique_lock g(s.req.lock);
    unsigned long ticket = ++s.req.asked;
    g.unlock();
    Wake();
    g.lock();
    return s.req.synced.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return s.req.served >= ticket; });
}

unsigned long DisplayWindowId(HWND hwnd) {
    if (!DisplayOn()) return 0;
    // The table belongs to the display thread: asked there, answered through a wait.
    DisplayState& s = state();
    // On the display thread itself the table is read directly; waiting here for a posted call
    // would keep that call from running.
    if (std::this_thread::get_id() == s.thread) {
        auto it = s.windows.find(hwnd);
        return it == s.windows.end() ? 0 : it->second.xid;
    }
    // Shared with the posted call, which may run after this function has given up waiting and
    // returned.
    auto answer = std::make_shared<std::pair<std::atomic<bool>, unsigned long>>();
    answer->first = false;
    if (!DisplayPost([answer, hwnd] {
            auto it = state().windows.find(hwnd);
            answer->second = it == state().windows.end() ? 0 : it->second.xid;
            // Set after the number, so a waiter that sees true reads the finished answer.
            answer->first = true;
        }))
        return 0;
    // At most 200 sleeps of 5 ms, about one second. A timeout gives 0, as does a window without an
    // X window.
    for (int i = 0; i < 200 && !answer->first; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return answer->first ? answer->second : 0;
}
