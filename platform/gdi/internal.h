// Inside the drawing layer, shared with the window layer (platform/win): the retained pixel
// surfaces, the window recorders and the DCs made over them. Not for the libraries.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/gdi/record.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace gdi {

// An RGB image (Cairo RGB24: 0x00RRGGBB per pixel) that keeps its pixels until drawn over:
// the retained surface of a window or the pixels of a bitmap. Every drawing call holds
// lock() while it touches the pixels, so a DC of another thread can draw while the window
// thread paints.
class Surface {
public:
    Surface(int width, int height, COLORREF fill = RGB(255, 255, 255));
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    std::mutex& lock() { return lock_; }
    // The following need lock() held.
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t* row(int y);
    cairo_surface_t* cairo() { return surface_; }
    // New size; the old pixels stay at the top left, new ones get `fill`.
    void resize(int width, int height, COLORREF fill);
    void fill(const RECT& r, COLORREF color);
    COLORREF pixel(int x, int y);
    // Copies `src` (its own lock is taken) at (dx, dy), only inside `clip` (surface coordinates).
    void compose(Surface& src, int dx, int dy, const RECT& clip);
    bool writePng(const std::string& path);

private:
    std::mutex lock_;
    int width_ = 0;
    int height_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

constexpr std::uint32_t ToPixel(COLORREF c) {
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}
constexpr COLORREF FromPixel(std::uint32_t p) {
    return RGB(static_cast<BYTE>((p >> 16) & 0xFF), static_cast<BYTE>((p >> 8) & 0xFF), static_cast<BYTE>(p & 0xFF));
}

// The log a recording DC or a recorded window writes into.
struct Recorder {
    std::mutex lock;
    std::vector<DrawRecord> records;
};

// Where a DC draws: logical (0, 0) lies at `origin` of the surface; nothing is drawn outside
// `clip` (surface coordinates). Either the surface or the recorder may be absent.
struct DcTarget {
    std::shared_ptr<Surface> surface;
    std::shared_ptr<Recorder> recorder;
    POINT origin{0, 0};
    RECT clip{0, 0, 0, 0};
};
HDC CreateTargetDC(const DcTarget& target);
// Called when a window is destroyed: its DCs still held by other threads draw nothing more.
void DetachTarget(HDC dc);

std::shared_ptr<Surface> BitmapSurface(HBITMAP bitmap);
// The surface a DC draws on and where its logical (0, 0) lies on it; null for a recording DC.
std::shared_ptr<Surface> SurfaceOfDC(HDC dc, POINT* origin);

}  // namespace gdi
