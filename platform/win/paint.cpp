// Update rectangles, WM_PAINT, DCs on windows, and rendering a window tree to PNG.
#include "platform/gdi/font.h"
#include "platform/win/internal.h"

#include <algorithm>

namespace win {
namespace {

// Keeps one bounding update rectangle per window, hands out DCs clipped to the client area, and
// flattens a window tree into a single surface. InvalidateRect grows the rectangle and wakes the
// window's queue; BeginPaint takes and clears it and uses it as the clip of a DC that EndPaint
// later deletes. Those DCs draw into the window's own surface, so Compose only has to copy that
// surface over a freshly drawn frame and then add the children. Update state is guarded by
// TreeLock, which is released before a window procedure is called.
HDC MakeClientDC(Window& w, const RECT* clip) {
    gdi::DcTarget t;
    t.surface = w.surface;
    t.recorder = w.recorder;
    RECT c = ClientInWindow(w);
    t.clip = {0, 0, c.right - c.left, c.bottom - c.top};
    if (clip) IntersectRect(&t.clip, &t.clip, clip);
    HDC dc = gdi::CreateTargetDC(t);
    w.dcs.push_back(dc);
    return dc;
}

// Called before DeleteDC, so the window's list never keeps a handle that is already deleted. A
// window that is gone or a DC not in the list changes nothing.
void ForgetDC(HWND hwnd, HDC dc) {
    std::lock_guard g(TreeLock());
    if (auto w = FindLocked(hwnd)) w->dcs.erase(std::remove(w->dcs.begin(), w->dcs.end(), dc), w->dcs.end());
}

// Renders `w` (frame, client pixels, visible children) onto `out` with its top-left corner at
// (x, y), inside `clip` (coordinates of out). TreeLock held.
void Compose(Window& w, gdi::Surface& out, LONG x, LONG y, RECT clip) {
    LONG width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    RECT own{x, y, x + width, y + height};
    // The clip is a private copy, narrowed at each level. A window wholly outside it is skipped
    // together with its children.
    IntersectRect(&clip, &clip, &own);
    if (IsRectEmpty(&clip)) return;
    // The frame is drawn on a surface of the window's size, then copied.
    {
        auto frame = std::make_shared<gdi::Surface>(std::max<LONG>(1, width), std::max<LONG>(1, height),
                                                    GetSysColor(COLOR_3DFACE));
        gdi::DcTarget t;
        t.surface = frame;
        t.clip = {0, 0, width, height};
        HDC dc = gdi::CreateTargetDC(t);
        DrawNonClient(w, dc);
        DrawScrollBars(w, dc);
        DeleteDC(dc);
        // Held only for the copy and released before the recursion, where each child locks the
        // same surface again.
        std::lock_guard g(out.lock());
        out.compose(*frame, x, y, clip);
    }
    RECT c = ClientInWindow(w);
    RECT clientClip{x + c.left, y + c.top, x + c.right, y + c.bottom};
    IntersectRect(&clientClip, &clientClip, &clip);
    {
        std::lock_guard g(out.lock());
        out.compose(*w.surface, x + c.left, y + c.top, clientClip);
    }
    // Walks the list backwards, so the first child is copied last and ends up on top where
    // siblings overlap.
    for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
        auto child = FindLocked(*it);
        if (!child || !(child->style & WS_VISIBLE)) continue;
        // Child rectangles are relative to the parent's client area: with x = 100, c.left = 3 and
        // a child at left 20, the child lands at 123. Passing clientClip keeps it off the parent's
        // frame.
        Compose(*child, out, x + c.left + child->rect.left, y + c.top + child->rect.top, clientClip);
    }
}

}  // namespace

// The caller must hold TreeLock, as Compose expects. The window's own corner becomes (0, 0) of the
// output.
void ComposeWindow(Window& w, gdi::Surface& out) {
    LONG width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    Compose(w, out, 0, 0, {0, 0, width, height});
}

void DrawNonClient(Window& w, HDC dc) {
    Frame f = FrameOf(w);
    LONG width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    if (f.border > 0) {
        // Outer dark line, then the frame face.
        RECT all{0, 0, width, height};
        HBRUSH dark = CreateSolidBrush(RGB(64, 64, 64));
        FrameRect(dc, &all, dark);
        DeleteObject(dark);
    }
    if (f.caption > 0) {
        // Stops one row short: border 3 and caption 19 fill rows 3 to 20, leaving row 21 in the
        // colour beneath.
        RECT cap{f.border, f.border, width - f.border, f.border + f.caption - 1};
        FillRect(dc, &cap, GetSysColorBrush(COLOR_ACTIVECAPTION));
        HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, RUSSIAN_CHARSET, 0, 0, 0, 0, "Arial");
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        RECT tr{cap.left + 4, cap.top, cap.right - 2, cap.bottom};
        RECT close = CloseBoxRect(w);
        if (!IsRectEmpty(&close)) tr.right = close.left - 2;
        DrawTextA(dc, w.text.c_str(), static_cast<int>(w.text.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // The font must be out of the DC before it is deleted.
        SelectObject(dc, old);
        DeleteObject(font);
        if (!IsRectEmpty(&close)) {
            // A face-coloured box with a cross of two 2-pixel diagonals.
            FillRect(dc, &close, GetSysColorBrush(COLOR_BTNFACE));
            HBRUSH dark = CreateSolidBrush(RGB(0, 0, 0));
            LONG cx = (close.left + close.right) / 2, cy = (close.top + close.bottom) / 2;
            // Eight rows, two pixels per stroke. With cx = 50, the top row covers columns 45-46
            // and 53-54, and at i = 0 both strokes meet on 49-50.
            for (int i = -4; i <= 3; ++i) {
                RECT a{cx + i - 1, cy + i, cx + i + 1, cy + i + 1};
                RECT b{cx - i - 1, cy + i, cx - i + 1, cy + i + 1};
                FillRect(dc, &a, dark);
                FillRect(dc, &b, dark);
            }
            DeleteObject(dark);
        }
    }
}

void DrawScrollBars(Window& w, HDC dc) {
    for (bool vertical : {true, false}) {
        ScrollGeometry g;
        if (!ScrollGeometryOf(w, vertical, g)) continue;
        FillRect(dc, &g.track, GetSysColorBrush(COLOR_SCROLLBAR));
        // The arrows at the ends and the thumb in between, placed by the position.
        auto part = [&](LONG from, LONG len) {
            // Offsets run along the bar from the start of the track; across it the part takes the
            // full width. On a vertical track starting at 10, from 16 and len 20 give 26 to 46.
            RECT r = g.track;
            if (vertical) {
                r.top = g.track.top + from;
                r.bottom = r.top + len;
            } else {
                r.left = g.track.left + from;
                r.right = r.left + len;
            }
            Rectangle(dc, r.left, r.top, r.right, r.bottom);
        };
        // Rectangle fills with the selected brush. This one belongs to the system, so it is not
        // deleted.
        SelectObject(dc, GetSysColorBrush(COLOR_BTNFACE));
        LONG len = vertical ? g.track.bottom - g.track.top : g.track.right - g.track.left;
        part(0, g.arrow);
        part(len - g.arrow, g.arrow);
        if (g.thumbLen > 0) part(g.thumbAt, g.thumbLen);
    }
}

}  // namespace win

using namespace win;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w) return FALSE;
        RECT c = ClientInWindow(*w);
        RECT all{0, 0, c.right - c.left, c.bottom - c.top};
        RECT r = all;
        // A null rectangle means the whole client area. One lying entirely outside it succeeds
        // without marking anything or waking the queue.
        if (rect) IntersectRect(&r, rect, &all);
        if (IsRectEmpty(&r)) return TRUE;
        // The union is a bounding box: {0,0,10,10} and {90,90,100,100} become {0,0,100,100},
        // including the untouched area between.
        if (w->hasUpdate) UnionRect(&w->update, &w->update, &r);
        else w->update = r;
        w->hasUpdate = true;
        // Once an erase is requested it stays requested until painting or validation, even if
        // later calls pass FALSE.
        w->erase = w->erase || erase;
        q = w->queue;
    }
    // Done after TreeLock is released, since wake takes the queue's own lock; the shared pointer
    // keeps the queue alive meanwhile.
    q->wake();
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    // One bounding rectangle: validating part of it validates it only when it covers it all.
    if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                  rect->bottom >= w->update.bottom)) {
        w->hasUpdate = false;
        w->erase = false;
        w->update = {};
    }
    return TRUE;
}

// Only reports: the update stays pending, and the erase argument is ignored.
BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    if (out) *out = w->hasUpdate ? w->update : RECT{};
    return w->hasUpdate;
}

BOOL UpdateWindow(HWND hwnd) {
    auto w = Find(hwnd);
    if (!w) return FALSE;
    bool pending;
    {
        std::lock_guard g(TreeLock());
        pending = w->hasUpdate && (w->style & WS_VISIBLE);
    }
    // Paints at once, bypassing the queue, but only on the window's own thread. For another
    // thread's window the update stays pending and the result is still TRUE.
    if (pending && w->thread == std::this_thread::get_id()) Call(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    if (!ps) return nullptr;
    HDC dc;
    bool erase;
    {
        std::lock_guard g(TreeLock());
        auto w = FindLocked(hwnd);
        if (!w) return nullptr;
        RECT r = w->hasUpdate ? w->update : RECT{};
        erase = w->erase;
        // Cleared before any drawing, so an invalidation made while painting starts a new update
        // instead of being lost.
        w->hasUpdate = false;
        w->erase = false;
        w->update = {};
        // With nothing pending, r is empty and so is the DC's clip.
        dc = MakeClientDC(*w, &r);
        *ps = {};
        ps->hdc = dc;
        ps->rcPaint = r;
    }
    ps->fErase = TRUE;
    // A nonzero answer means the background was erased, so fErase becomes FALSE; zero leaves the
    // erasing to the painter.
    if (erase) ps->fErase = Call(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    else ps->fErase = FALSE;
    return dc;
}

// The display is notified last, when drawing through this DC is over.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    ForgetDC(hwnd, ps->hdc);
    BOOL ok = DeleteDC(ps->hdc);
    DisplayNoteChange(hwnd);
    return ok;
}

// Covers the whole client area whatever the update rectangle, and leaves that rectangle pending. A
// window being destroyed gets no DC.
HDC GetDC(HWND hwnd) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w || w->destroying) return nullptr;
    return MakeClientDC(*w, nullptr);
}

int ReleaseDC(HWND hwnd, HDC dc) {
    ForgetDC(hwnd, dc);
    int ok = DeleteDC(dc) ? 1 : 0;
    DisplayNoteChange(hwnd);
    return ok;
}

BOOL PrintWindow(HWND hwnd, HDC dc, UINT) {
    POINT origin;
    auto target = gdi::SurfaceOfDC(dc, &origin);
    if (!target) return FALSE;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // An origin of (10, 20) and a 200 by 100 window give the clip {10, 20, 210, 120}.
    Compose(*w, *target, origin.x, origin.y, {origin.x, origin.y, origin.x + width, origin.y + height});
    return TRUE;
}

BOOL SaveWindowPng(HWND hwnd, const char* path) {
    if (!path) return FALSE;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    if (width <= 0 || height <= 0) return FALSE;
    gdi::Surface out(width, height, GetSysColor(COLOR_3DFACE));
    // Visibility is tested only for children, so a hidden window can itself be saved. Compose
    // locks the output internally, which is why the lock for writing is taken afterwards.
    Compose(*w, out, 0, 0, {0, 0, width, height});
    std::lock_guard sg(out.lock());
    return out.writePng(path);
}

void SetWindowRecording(HWND hwnd, bool on) {
    std::lock_guard g(TreeLock());
    if (auto w = FindLocked(hwnd)) {
        // Turning recording on again keeps the existing records. A DC receives the recorder when
        // it is created, so one made earlier is unaffected.
        if (on && !w->recorder) w->recorder = std::make_shared<gdi::Recorder>();
        if (!on) w->recorder.reset();
    }
}

// Returns a copy, empty when the window is gone or not recording. The shared pointer keeps the
// recorder alive after TreeLock is released, so the two locks are never nested here.
std::vector<DrawRecord> GetWindowRecords(HWND hwnd) {
    std::shared_ptr<gdi::Recorder> r;
    {
        std::lock_guard g(TreeLock());
        if (auto w = FindLocked(hwnd)) r = w->recorder;
    }
    if (!r) return {};
    std::lock_guard g(r->lock);
    return r->records;
}

// Empties the list but leaves recording on.
void ClearWindowRecords(HWND hwnd) {
    std::shared_ptr<gdi::Recorder> r;
    {
        std::lock_guard g(TreeLock());
        if (auto w = FindLocked(hwnd)) r = w->recorder;
    }
    if (!r) return;
    std::lock_guard g(r->lock);
    r->records.clear();
}
