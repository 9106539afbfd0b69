// Inside the drawing layer: the pixel-exact rasteriser that writes into a Surface. Every
// coordinate is a 64-bit device coordinate, clipped here, so huge values cost nothing.
#pragma once

#include "platform/gdi/internal.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace gdi {

using i64 = std::int64_t;

struct RasterPen {
    int style;  // PS_SOLID, PS_DOT ... (PS_NULL draws nothing)
    int width;  // 0 and 1 are one pixel
    COLORREF color;
};

// Writes pixels with a ROP2 mode inside a clip rectangle. The caller holds the surface lock
// for the painter's life. Pen pixels of one primitive are gathered and written once each
// (flush), so that an XOR mode inverts a pixel once even where segments or wide dots overlap.
class Painter {
public:
    Painter(Surface& s, const RECT& clip, int rop2);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void setRop(int rop2) { rop_ = rop2; }
    // One pixel, written at once.
    void pixel(i64 x, i64 y, COLORREF c);
    // Pixels x0 .. x1 - 1 of row y, written at once.
    void span(i64 y, i64 x0, i64 x1, COLORREF c);
    // A pen pixel, gathered until flush().
    void penPixel(i64 x, i64 y, COLORREF c, int width);
    void flush();
    // A line from (x0, y0) to (x1, y1) without its end pixel. `phase` carries the dash pattern
    // from one segment to the next; gaps get `bk` when `opaqueGaps`.
    void line(i64 x0, i64 y0, i64 x1, i64 y1, const RasterPen& pen, COLORREF bk, bool opaqueGaps, int& phase);
    const RECT& clip() const { return clip_; }

private:
    std::uint32_t apply(std::uint32_t d, std::uint32_t p) const;
    Surface& s_;
    RECT clip_;
    int rop_;
    std::vector<std::pair<std::uint64_t, COLORREF>> pending_;
};

// A filled shape given row by row: extent(y) answers the pixel columns [left, right] of row
// y (inclusive) or false for an empty row. The border (pixels of the shape with a neighbour
// outside it, above, below or at the row's ends) is drawn with the pen, the rest with the
// brush. Rows top .. bottom - 1.
void FillByRows(Painter& p, i64 top, i64 bottom, const std::function<bool(i64, i64&, i64&)>& extent,
                const RasterPen* pen, const COLORREF* brush);

// Even-odd (or winding) fill of a polygon, sampled at pixel centres.
void FillPolygon(Painter& p, const std::vector<std::pair<double, double>>& pts, bool winding, COLORREF brush);

}  // namespace gdi
