/*
 * Keeps a drawing surface's pixels in a cairo RGB24 image, one 32-bit value per pixel, and reads
 * or writes them directly through row(). Direct access follows one order: flush cairo first, touch
 * the rows, then mark the surface dirty if they were changed. resize() also does the constructor's
 * work, and it replaces the image as a whole, so a pointer from row() does not survive a change of
 * size.
 */
#include "platform/gdi/internal.h"

#include <algorithm>
#include <cairo.h>
#include <cstring>

namespace gdi {

Surface::Surface(int width, int height, COLORREF fillColor) {
    resize(width, height, fillColor);
}

Surface::~Surface() {
    if (surface_) cairo_surface_destroy(surface_);
}

// The stride is in bytes and may exceed four times the width, so the offset is added to the byte
// pointer before the cast. y is not checked; callers clip first.
std::uint32_t* Surface::row(int y) {
    auto* data = cairo_image_surface_get_data(surface_);
    return reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_));
}

void Surface::resize(int width, int height, COLORREF fillColor) {
    // Larger windows keep pixels only for their top-left 8192 x 8192; what lies beyond is
    // clipped away like anything outside a surface.
    width = std::clamp(width, 1, 8192);
    height = std::clamp(height, 1, 8192);
    // The comparison uses the clamped size, so going from 9000 to 10000 wide at the same height
    // changes nothing. fillColor is then unused and the pixels stay.
    if (surface_ && width == width_ && height == height_) return;
    cairo_surface_t* next = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(next) != CAIRO_STATUS_SUCCESS) {
        // Out of memory: keep what there is, or make the smallest surface.
        cairo_surface_destroy(next);
        // Returning here leaves width_ and height_ at the old size, still matching the image that
        // is kept.
        if (surface_) return;
        width = height = 1;
        next = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    }
    cairo_surface_flush(next);
    auto* data = cairo_image_surface_get_data(next);
    int stride = cairo_image_surface_get_stride(next);
    std::uint32_t px = ToPixel(fillColor);
    for (int y = 0; y < height; ++y) {
        auto* r = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::fill(r, r + width, px);
        // Old pixels go over the fill where both sizes overlap; row() still reads the old image
        // because surface_ is replaced only after the loop. From 100x50 to 80x60, rows 0..49 keep
        // 80 old pixels and rows 50..59 show the fill colour.
        if (surface_ && y < height_) std::memcpy(r, row(y), sizeof(std::uint32_t) * std::min(width, width_));
    }
    cairo_surface_mark_dirty(next);
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = next;
    width_ = width;
    height_ = height;
}

void Surface::fill(const RECT& r, COLORREF color) {
    int l = std::max<LONG>(0, r.left), t = std::max<LONG>(0, r.top);
    int rr = std::min<LONG>(width_, r.right), b = std::min<LONG>(height_, r.bottom);
    std::uint32_t px = ToPixel(color);
    cairo_surface_flush(surface_);
    // With left 10 and right 5, max(l, rr) makes the end equal the start, so an inverted rectangle
    // writes nothing instead of running backwards.
    for (int y = t; y < b; ++y) std::fill(row(y) + l, row(y) + std::max(l, rr), px);
    cairo_surface_mark_dirty(surface_);
}

COLORREF Surface::pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
    cairo_surface_flush(surface_);
    return FromPixel(row(y)[x]);
}

void Surface::compose(Surface& src, int dx, int dy, const RECT& clip) {
    // Copying onto itself would hand memcpy overlapping rows.
    if (&src == this) return;
    // Only the source is locked here; this surface's own lock is not taken.
    std::lock_guard g(src.lock());
    cairo_surface_flush(surface_);
    cairo_surface_flush(src.surface_);
    // The copied area is the intersection of this surface, the clip and the source placed at (dx,
    // dy). With dx = -5 and a source 20 wide, l is 0 and r at most 15, and copying starts at
    // source column 5.
    int l = std::max<long>({0L, static_cast<long>(clip.left), static_cast<long>(dx)});
    int t = std::max<long>({0L, static_cast<long>(clip.top), static_cast<long>(dy)});
    int r = std::min<long>({static_cast<long>(width_), static_cast<long>(clip.right), static_cast<long>(dx) + src.width_});
    int b = std::min<long>({static_cast<long>(height_), static_cast<long>(clip.bottom), static_cast<long>(dy) + src.height_});
    for (int y = t; y < b; ++y)
        if (r > l) std::memcpy(row(y) + l, src.row(y - dy) + (l - dx), sizeof(std::uint32_t) * (r - l));
    cairo_surface_mark_dirty(surface_);
}

bool Surface::writePng(const std::string& path) {
    cairo_surface_flush(surface_);
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace gdi
