// What a plot drew, read back from its window's pixels: where a data point must appear, found
// from the plot area and the displayed bounds alone (not through the oscilloscope's own map),
// and checks that a curve's colour is there and that the rest of the plot area stayed
// background.
#pragma once

#include "viz/OscillografFunc.h"

#include "platform/gdi/gdi.h"
#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace plotpixels {

struct Pixels {
    int width = 0, height = 0;
    std::vector<COLORREF> px;

    COLORREF at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
        return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    // Whether `colour` is within r pixels (a square) of p.
    bool near(POINT p, COLORREF colour, int r) const {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (at(p.x + dx, p.y + dy) == colour) return true;
        return false;
    }
};

// Every pixel of the window's client area.
inline Pixels read(HWND window) {
    Pixels p;
    RECT rc;
    GetClientRect(window, &rc);
    p.width = rc.right - rc.left;
    p.height = rc.bottom - rc.top;
    HDC dc = GetDC(window);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.px.push_back(GetPixel(dc, x, y));
    ReleaseDC(window, dc);
    return p;
}

// The plot area, inclusive: inside the margins.
inline RECT plotArea(const RECT& client, const COscillografAxes& a) {
    return {client.left + a.mL, client.top + a.mT, client.right - a.mR - 1, client.bottom - a.mB - 1};
}

// Where (x, y) lies: the bounds span the plot area linearly, rows growing downward.
inline POINT expectedPixel(const RECT& client, const COscillografAxes& a, double x, double y) {
    const RECT p = plotArea(client, a);
    const double col = p.left + (x - a.loX) / (a.hiX - a.loX) * (p.right - p.left);
    const double row = p.bottom - (y - a.loY) / (a.hiY - a.loY) * (p.bottom - p.top);
    return {static_cast<LONG>(std::lround(col)), static_cast<LONG>(std::lround(row))};
}

// One curve: its colour and its points in data units, in drawing order.
struct Curve {
    COLORREF colour;
    std::vector<std::pair<double, double>> points;
};

// The stored samples as curves, channel c in colours[c]: shared X (and time) data[0] against
// data[c + 1], pairs data[2c] against data[2c + 1].
template <class Colours>
std::vector<Curve> curvesOf(const COscillografBuffers& b, bool sharedX, const Colours& colours) {
    std::vector<Curve> out;
    for (int c = 0; c < b.channels; ++c) {
        Curve curve{colours[static_cast<size_t>(c)], {}};
        for (std::uint32_t i = 0; i < b.count; ++i)
            curve.points.push_back(sharedX ? std::make_pair(b.data[0][i], b.data[c + 1][i])
                                           : std::make_pair(b.data[2 * c][i], b.data[2 * c + 1][i]));
        out.push_back(std::move(curve));
    }
    return out;
}

inline int distance(POINT a, POINT b) { return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)); }

// Each curve shows its colour (within 2 pixels) at every tenth of its points that lies inside
// the plot area at least 5 pixels from every other curve's points, and at least one such point
// exists; every pixel of the plot area at least 6 pixels from all points and segments (whose
// clamped ends stay within their boxes or on the area's edges), the frame and `keepOut`
// (marks drawn inside the plot area) is `background`.
inline void ExpectCurvesDrawn(const Pixels& pixels, const RECT& client, const COscillografAxes& a,
                              const std::vector<Curve>& curves, COLORREF background,
                              const std::vector<RECT>& keepOut = {}) {
    std::vector<std::vector<POINT>> at(curves.size());
    for (size_t c = 0; c < curves.size(); ++c)
        for (const auto& [x, y] : curves[c].points) at[c].push_back(expectedPixel(client, a, x, y));

    const RECT area = plotArea(client, a);
    for (size_t c = 0; c < curves.size(); ++c) {
        int checked = 0;
        const size_t n = at[c].size();
        // The last point ends the polyline and is left out of the drawing; a point outside the
        // bounds is drawn on the plot area's edge.
        for (size_t i = 0; i + 1 < n; i += std::max<size_t>(1, n / 10)) {
            const POINT p = at[c][i];
            if (p.x < area.left + 3 || p.x > area.right - 3 || p.y < area.top + 3 || p.y > area.bottom - 3) continue;
            bool apart = true;
            for (size_t o = 0; o < curves.size() && apart; ++o)
                if (o != c)
                    for (POINT q : at[o])
                        if (distance(q, at[c][i]) < 5) {
                            apart = false;
                            break;
                        }
            if (!apart) continue;
            ++checked;
            EXPECT_TRUE(pixels.near(at[c][i], curves[c].colour, 2))
                << "curve " << c << " point " << i << " at (" << at[c][i].x << ", " << at[c][i].y << ")";
        }
        EXPECT_GT(checked, 0) << "curve " << c << " has no point apart from the others";
    }

    int background_checked = 0;
    for (LONG y = area.top + 6; y <= area.bottom - 6; y += 3) {
        for (LONG x = area.left + 6; x <= area.right - 6; x += 3) {
            const POINT p{x, y};
            bool clear = true;
            for (const RECT& r : keepOut)
                if (x >= r.left - 6 && x < r.right + 6 && y >= r.top - 6 && y < r.bottom + 6) clear = false;
            for (size_t c = 0; c < curves.size() && clear; ++c)
                for (size_t i = 0; i < at[c].size() && clear; ++i) {
                    if (distance(at[c][i], p) < 6) clear = false;
                    // Between two points the segment passes their box.
                    if (i > 0) {
                        const POINT u = at[c][i - 1], v = at[c][i];
                        if (x >= std::min(u.x, v.x) - 6 && x <= std::max(u.x, v.x) + 6 &&
                            y >= std::min(u.y, v.y) - 6 && y <= std::max(u.y, v.y) + 6)
                            clear = false;
                    }
                }
            if (!clear) continue;
            ++background_checked;
            EXPECT_EQ(pixels.at(x, y), background) << "at (" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(background_checked, 0);
}

// The boxes of what axisMarks draws (tick marks, labels at 8 x 16 pixels a character), so that
// ExpectCurvesDrawn leaves them out of the background.
inline std::vector<RECT> markBoxes(const RECT& client, const COscillografAxes& a, const COscillografTicks& tx,
                                   const COscillografTicks& ty) {
    std::vector<RECT> out;
    const COscillografMarks marks = COscillografFunc::axisMarks(client, a, tx, ty);
    for (const auto& line : marks.tickMarks)
        out.push_back({std::min(line.from.x, line.to.x), std::min(line.from.y, line.to.y),
                       std::max(line.from.x, line.to.x) + 1, std::max(line.from.y, line.to.y) + 1});
    for (const auto& label : marks.labels)
        out.push_back({label.at.x, label.at.y, label.at.x + 8 * static_cast<LONG>(label.text.size()), label.at.y + 16});
    return out;
}

}  // namespace plotpixels
