/*
 * Draws lines, shapes described row by row and polygons straight into the pixels of a Surface,
 * whose lock must be held meanwhile. A Painter brackets the work: its constructor flushes Cairo
 * and narrows the clip to the surface, its destructor writes the queued pen pixels and tells Cairo
 * that the pixels changed. Fills go through span at once, while penPixel only queues and flush
 * writes later, so a border lands on top of its filling and gets the raster operation once per
 * pixel and flush.
 */
#include "platform/gdi/raster.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace gdi {
namespace {

// floor(a / b) for b > 0
__int128 FloorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    // C++ division truncates toward zero, so a negative inexact quotient is one too high: -7 / 2
    // gives -3 and is corrected to -4.
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}

// Dash patterns of one-pixel pens, in pixels, starting with a dash: fixed here (the platform's
// own are device dependent). Solid is one endless dash.
struct Pattern {
    // n counts the entries used in len; even entries are dashes and odd ones gaps.
    int n;
    int len[6];
};
const Pattern* PatternOf(int style) {
    static const Pattern dash{2, {18, 6}}, dot{2, {3, 3}}, dashDot{4, {9, 6, 3, 6}},
        dashDotDot{6, {9, 3, 3, 3, 3, 3}};
    switch (style) {
    case PS_DASH: return &dash;
    case PS_DOT: return &dot;
    case PS_DASHDOT: return &dashDot;
    case PS_DASHDOTDOT: return &dashDotDot;
    default: return nullptr;
    }
}
// true when the pattern position `phase` is in a dash
bool InDash(const Pattern* p, int phase) {
    int total = 0;
    for (int i = 0; i < p->n; ++i) total += p->len[i];
    // For dash-dot the total is 24: phase 34 gives k = 10, which passes the 9-pixel dash and falls
    // in the gap after it.
    int k = phase % total;
    for (int i = 0; i < p->n; ++i) {
        if (k < p->len[i]) return i % 2 == 0;
        k -= p->len[i];
    }
    return true;
}

}  // namespace

Painter::Painter(Surface& s, const RECT& clip, int rop2) : s_(s), rop_(rop2) {
    clip_ = {std::max<LONG>(0, clip.left), std::max<LONG>(0, clip.top), std::min<LONG>(s.width(), clip.right),
             std::min<LONG>(s.height(), clip.bottom)};
    cairo_surface_flush(s_.cairo());
}

Painter::~Painter() {
    flush();
    cairo_surface_mark_dirty(s_.cairo());
}

std::uint32_t Painter::apply(std::uint32_t d, std::uint32_t p) const {
    std::uint32_t r;
    switch (rop_) {
    case R2_BLACK: r = 0; break;
    case R2_NOTMERGEPEN: r = ~(d | p); break;
    case R2_MASKNOTPEN: r = d & ~p; break;
    case R2_NOTCOPYPEN: r = ~p; break;
    case R2_MASKPENNOT: r = p & ~d; break;
    case R2_NOT: r = ~d; break;
    case R2_XORPEN: r = d ^ p; break;
    case R2_NOTMASKPEN: r = ~(d & p); break;
    case R2_MASKPEN: r = d & p; break;
    case R2_NOTXORPEN: r = ~(d ^ p); break;
    case R2_NOP: r = d; break;
    case R2_MERGENOTPEN: r = d | ~p; break;
    case R2_MERGEPEN: r = d | p; break;
    case R2_MERGEPENNOT: r = p | ~d; break;
    case R2_WHITE: r = 0xFFFFFF; break;
    default: r = p; break;
    }
    return r & 0xFFFFFF;
}

void Painter::pixel(i64 x, i64 y, COLORREF c) {
    if (x < clip_.left || x >= clip_.right || y < clip_.top || y >= clip_.bottom) return;
    std::uint32_t* px = s_.row(static_cast<int>(y)) + x;
    *px = apply(*px & 0xFFFFFF, ToPixel(c));
}

void Painter::span(i64 y, i64 x0, i64 x1, COLORREF c) {
    if (y < clip_.top || y >= clip_.bottom) return;
    x0 = std::max<i64>(x0, clip_.left);
    x1 = std::min<i64>(x1, clip_.right);
    if (x0 >= x1) return;
    std::uint32_t* r = s_.row(static_cast<int>(y));
    std::uint32_t p = ToPixel(c);
    for (i64 x = x0; x < x1; ++x) r[x] = apply(r[x] & 0xFFFFFF, p);
}

void Painter::penPixel(i64 x, i64 y, COLORREF c, int width) {
    // Wider pens put a width x width square on each pixel of the one-pixel path, its
    // top-left corner width / 2 up and left of the pixel.
    int w = std::max(1, width);
    i64 x0 = x - w / 2, y0 = y - w / 2;
    for (i64 yy = y0; yy < y0 + w; ++yy)
        for (i64 xx = x0; xx < x0 + w; ++xx) {
            // Dropping clipped pixels here also guarantees coordinates of 0 or more, which the
            // packing into one 64-bit key needs.
            if (xx < clip_.left || xx >= clip_.right || yy < clip_.top || yy >= clip_.bottom) continue;
            pending_.emplace_back((static_cast<std::uint64_t>(yy) << 32) | static_cast<std::uint32_t>(xx), c);
        }
}

// Sorting by key (y high, x low) brings the overlapping squares of a wide pen together, and the
// first colour queued for a pixel wins, which is why the sort must be stable. Without this,
// R2_XORPEN would hit an overlapped pixel twice and restore it.
void Painter::flush() {
    if (pending_.empty()) return;
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint64_t last = ~0ull;
    for (const auto& [key, c] : pending_) {
        if (key == last) continue;
        last = key;
        pixel(static_cast<i64>(key & 0xFFFFFFFFu), static_cast<i64>(key >> 32), c);
    }
    pending_.clear();
}

// Walks n steps along the longer axis and leaves out the end point, so joined segments don't draw
// their common point twice; a zero-length line draws nothing. For (0, 0) to (4, 2) with a
// one-pixel solid pen, the pixels are (0, 0), (1, 1), (2, 1) and (3, 2). phase carries the dash
// position from one call to the next.
void Painter::line(i64 x0, i64 y0, i64 x1, i64 y1, const RasterPen& pen, COLORREF bk, bool opaqueGaps, int& phase) {
    if (pen.style == PS_NULL) return;
    i64 dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0) return;
    const Pattern* pat = pen.width <= 1 ? PatternOf(pen.style) : nullptr;
    bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    i64 n = xMajor ? (dx < 0 ? -dx : dx) : (dy < 0 ? -dy : dy);
    i64 minorDelta = xMajor ? dy : dx;
    i64 s = (xMajor ? dx : dy) < 0 ? -1 : 1;
    i64 major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
    // Only the steps whose major coordinate falls in the clip (widened by the pen) are walked.
    i64 pad = pen.width;
    i64 lo = (xMajor ? clip_.left : clip_.top) - pad, hi = (xMajor ? clip_.right : clip_.bottom) + pad;
    i64 kFrom, kTo;  // steps k in [kFrom, kTo)
    if (s > 0) {
        kFrom = std::max<i64>(0, lo - major0);
        kTo = std::min<i64>(n, hi - major0);
    } else {
        // The major coordinate falls as k grows, so the upper bound sets the first step: from 10
        // with hi = 5, kFrom is 6 and the first coordinate is 4.
        kFrom = std::max<i64>(0, major0 - hi + 1);
        kTo = std::min<i64>(n, major0 - lo + 1);
    }
    for (i64 k = kFrom; k < kTo; ++k) {
        // minor = minor0 + round(k * minorDelta / n), halves rounded up
        i64 minor = minor0 + static_cast<i64>(FloorDiv(static_cast<__int128>(2) * k * minorDelta + n, 2 * static_cast<__int128>(n)));
        i64 major = major0 + s * k;
        i64 x = xMajor ? major : minor, y = xMajor ? minor : major;
        bool dash = !pat || InDash(pat, phase + static_cast<int>(k % 100000));
        if (dash)
            penPixel(x, y, pen.color, pen.width);
        else if (opaqueGaps)
            penPixel(x, y, bk, 1);
    }
    // Advances by the line's length, clipped steps included, so the pattern doesn't shift with the
    // clip.
    phase += static_cast<int>(n % 100000);
}

// extent reports a row's inclusive ends l and r, or false for no pixels; it is asked again for
// neighbouring rows, so its answer for a given y must not change. If a row covers 5 to 10, the one
// above 8 to 12 and the one below 5 to 10, the brush fills 8 to 9 and the pen takes 5 to 7 and 10.
void FillByRows(Painter& p, i64 top, i64 bottom, const std::function<bool(i64, i64&, i64&)>& extent,
                const RasterPen* pen, const COLORREF* brush) {
    const RECT& c = p.clip();
    // Rows outside the clip are walked too, because a wide pen's square can reach into it from
    // there.
    i64 pad = pen ? pen->width + 1 : 1;
    i64 y0 = std::max<i64>(top, c.top - pad), y1 = std::min<i64>(bottom, c.bottom + pad);
    bool penDraws = pen && pen->style != PS_NULL;
    for (i64 y = y0; y < y1; ++y) {
        i64 l, r;
        if (!extent(y, l, r) || r < l) continue;
        // Interior: columns that the rows above and below also cover, minus the row's ends.
        i64 il = l + 1, ir = r - 1;
        i64 ul, ur, dl, dr;
        if (y - 1 >= top && extent(y - 1, ul, ur) && ur >= ul) {
            il = std::max(il, ul);
            ir = std::min(ir, ur);
        } else {
            ir = il - 1;
        }
        if (y + 1 < bottom && extent(y + 1, dl, dr) && dr >= dl) {
            il = std::max(il, dl);
            ir = std::min(ir, dr);
        } else {
            ir = il - 1;
        }
        if (!penDraws) {
            // Without a drawing pen the brush covers the border columns too.
            if (brush) p.span(y, l, r + 1, *brush);
            continue;
        }
        if (ir < il) {
            // The whole row is border.
            for (i64 x = std::max<i64>(l, c.left - pad); x <= std::min<i64>(r, c.right + pad); ++x)
                p.penPixel(x, y, pen->color, pen->width);
            continue;
        }
        if (brush) p.span(y, il, ir + 1, *brush);
        for (i64 x = std::max<i64>(l, c.left - pad); x < std::min<i64>(il, c.right + pad); ++x)
            p.penPixel(x, y, pen->color, pen->width);
        for (i64 x = std::max<i64>(ir + 1, c.left - pad); x <= std::min<i64>(r, c.right + pad); ++x)
            p.penPixel(x, y, pen->color, pen->width);
    }
}

void FillPolygon(Painter& p, const std::vector<std::pair<double, double>>& pts, bool winding, COLORREF brush) {
    if (pts.size() < 3) return;
    double ymin = pts[0].second, ymax = ymin;
    for (auto& q : pts) {
        ymin = std::min(ymin, q.second);
        ymax = std::max(ymax, q.second);
    }
    const RECT& c = p.clip();
    i64 y0 = std::max<i64>(static_cast<i64>(std::floor(ymin)), c.top);
    i64 y1 = std::min<i64>(static_cast<i64>(std::ceil(ymax)) + 1, c.bottom);
    std::vector<std::pair<double, int>> xs;
    for (i64 y = y0; y < y1; ++y) {
        double yc = static_cast<double>(y) + 0.5;
        xs.clear();
        for (size_t i = 0; i < pts.size(); ++i) {
            auto a = pts[i], b = pts[(i + 1) % pts.size()];
            if (a.second == b.second) continue;
            // Read before the swap below, which would erase the edge's direction that the winding
            // count needs.
            int dir = a.second < b.second ? 1 : -1;
            if (a.second > b.second) std::swap(a, b);
            // The half-open range counts a vertex once where one edge ends and the next goes on in
            // the same vertical direction.
            if (yc < a.second || yc >= b.second) continue;
            xs.emplace_back(a.first + (yc - a.second) * (b.first - a.first) / (b.second - a.second), dir);
        }
        std::sort(xs.begin(), xs.end());
        int wind = 0;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            wind += xs[i].second;
            bool inside = winding ? wind != 0 : (i % 2 == 0);
            if (!inside) continue;
            // pixels whose centre lies in [xa, xb)
            double xa = std::clamp(xs[i].first, -1e12, 1e12), xb = std::clamp(xs[i + 1].first, -1e12, 1e12);
            // Crossings at 0 and 4 give from = 0 and to = 4, so pixels 0 to 3 are filled, and
            // neighbouring spans that meet at a crossing don't overlap.
            i64 from = static_cast<i64>(std::ceil(xa - 0.5)), to = static_cast<i64>(std::ceil(xb - 0.5));
            p.span(y, from, to, brush);
        }
    }
}

}  // namespace gdi
