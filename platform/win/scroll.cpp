// Scroll bars of a window: range, page and position, drawn in the non-client area.
#include "platform/win/internal.h"

#include <algorithm>

using namespace win;

namespace {

// The result points into w, so the caller must hold TreeLock while using it. Codes other than the
// two tested, SB_BOTH included, give null.
ScrollBar* BarOf(Window& w, int bar) {
    if (bar == SB_HORZ) return &w.hbar;
    if (bar == SB_VERT) return &w.vbar;
    return nullptr;
}

// The last position is the one where a full page still fits: min 0, max 99 and page 10 give 90. A
// page of 0 or 1 allows max itself, and a page larger than the range leaves only min.
int Clamp(const ScrollBar& b, int pos) {
    int top = b.max - std::max(0, static_cast<int>(b.page) - 1);
    return std::clamp(pos, b.min, std::max(b.min, top));
}

}  // namespace

namespace win {

// Lengths run along the track, and thumbAt counts from its start, arrow included. With range 0 to
// 99, page 10, position 45 and a 200 pixel track: arrow 16, room 168, thumbLen 16, span 90,
// thumbAt 16 + 152 * 45 / 90 = 92. When the bar takes no space it returns false and leaves g
// untouched.
bool ScrollGeometryOf(const Window& w, bool vertical, ScrollGeometry& g) {
    Frame f = FrameOf(w);
    RECT c = ClientInWindow(w);
    if (vertical ? !f.vscroll : !f.hscroll) return false;
    g.track = vertical ? RECT{c.right, c.top, c.right + f.vscroll, c.bottom} : RECT{c.left, c.bottom, c.right, c.bottom + f.hscroll};
    LONG len = vertical ? g.track.bottom - g.track.top : g.track.right - g.track.left;
    g.arrow = std::min<LONG>(16, len / 2);
    g.room = std::max<LONG>(0, len - 2 * g.arrow);
    const ScrollBar& b = vertical ? w.vbar : w.hbar;
    long range = std::max(1L, static_cast<long>(b.max) - b.min + 1);
    g.thumbLen = b.page ? std::max<LONG>(8, static_cast<LONG>(g.room * std::min<long>(b.page, range) / range)) : 16;
    // On a short track the room overrides the minimum of 8: 20 pixels hold two arrows of 10,
    // leaving room 0 and thumb 0.
    g.thumbLen = std::min(g.thumbLen, g.room);
    long span = std::max(1L, range - static_cast<long>(std::max<UINT>(b.page, 1)));
    g.thumbAt = g.arrow + static_cast<LONG>((g.room - g.thumbLen) * std::clamp<long>(b.pos - b.min, 0, span) / span);
    return true;
}

// Inverts the thumbAt formula of ScrollGeometryOf: in the example there, 92 gives at = 76, and (76
// * 90 + 76) / 152 is 45. Adding free / 2 rounds to the nearest position.
int ScrollPosForThumb(const Window& w, bool vertical, LONG thumbAt) {
    ScrollGeometry g;
    if (!ScrollGeometryOf(w, vertical, g)) return 0;
    const ScrollBar& b = vertical ? w.vbar : w.hbar;
    long range = std::max(1L, static_cast<long>(b.max) - b.min + 1);
    long span = std::max(1L, range - static_cast<long>(std::max<UINT>(b.page, 1)));
    LONG free = std::max<LONG>(1, g.room - g.thumbLen);
    LONG at = std::clamp<LONG>(thumbAt - g.arrow, 0, free);
    return b.min + static_cast<int>((static_cast<long>(at) * span + free / 2) / free);
}

}  // namespace win

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL) {
    if (!info) return 0;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    ScrollBar* b = BarOf(*w, bar);
    if (!b) return 0;
    if (info->fMask & SIF_RANGE) {
        b->min = info->nMin;
        b->max = std::max(info->nMin, info->nMax);
    }
    if (info->fMask & SIF_PAGE) b->page = info->nPage;
    if (info->fMask & SIF_POS) b->pos = info->nPos;
    // Clamps even without SIF_POS, because a new range or page can leave the old position out of
    // bounds.
    b->pos = Clamp(*b, b->pos);
    return b->pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
    if (!info) return FALSE;
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    ScrollBar* b = BarOf(*w, bar);
    if (!b) return FALSE;
    if (info->fMask & SIF_RANGE) {
        info->nMin = b->min;
        info->nMax = b->max;
    }
    if (info->fMask & SIF_PAGE) info->nPage = b->page;
    if (info->fMask & SIF_POS) info->nPos = b->pos;
    if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b->trackPos;
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    ScrollBar* b = BarOf(*w, bar);
    if (!b) return 0;
    int old = b->pos;
    b->pos = Clamp(*b, pos);
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    ScrollBar* b = BarOf(*w, bar);
    return b ? b->pos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
    SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
    // SetScrollInfo returns 0 both on failure and for position 0, so the arguments are checked
    // here to tell the two apart.
    if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT)) return FALSE;
    SetScrollInfo(hwnd, bar, &si, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, bar, &si)) return FALSE;
    if (minPos) *minPos = si.nMin;
    if (maxPos) *maxPos = si.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    std::lock_guard g(TreeLock());
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    if (bar == SB_HORZ || bar == SB_BOTH) w->hbar.shown = show != 0;
    if (bar == SB_VERT || bar == SB_BOTH) w->vbar.shown = show != 0;
    // The shown flags feed FrameOf, so the client area must be measured after they change and the
    // surface resized to match, never below 1 by 1.
    RECT c = ClientInWindow(*w);
    std::lock_guard sg(w->surface->lock());
    w->surface->resize(std::max<LONG>(1, c.right - c.left), std::max<LONG>(1, c.bottom - c.top), RGB(255, 255, 255));
    return TRUE;
}
