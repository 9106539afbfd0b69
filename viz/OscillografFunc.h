// The oscilloscope's plotting geometry: a tick grid per axis (steps of 1, 2 and 5 times a
// power of ten, at least minPx pixels apart, labelled as offsets from a round origin tick
// when the range lies away from zero), autoscaled bounds snapped outward to ticks, the
// margins around the plot area, the affine map from data to client pixels with clamping into
// the plot area, and the frame, tick marks and labels drawn from them.
//
// The plot area is (left + mL, top + mT) .. (right - mR - 1, bottom - mB - 1) inclusive.
// Bounds that are not finite (a signal that reached infinity, NaN) are drawn and mapped as
// the bounds [-1, 1]; inverted bounds get the grid of their ascending order and a mirrored map.
#pragma once

#include "platform/gdi/gditypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The grid of one axis, as the last calcAxisTicks left it.
struct COscillografTicks {
    double range = 2.0;          // hi - lo; 2.0 when hi equals lo
    double tickStep = 1.0;       // mant x 10^exp
    double mant = 0.1;           // 0.1, 0.2 or 0.5
    std::int32_t exp = 1;        // decimal exponent by which labels are divided
    double firstTick = 0.0;      // firstIdx x tickStep, at or below lo
    double origin = 0.0;         // the origin tick in offset mode, else 0
    double firstIdx = 0.0;       // floor(lo / tickStep)
    std::uint8_t offsetMode = 0; // labels are offsets from the origin tick
    std::uint8_t snap = 0;       // for the next computation: bit 0 lo down to a tick, bit 1 hi up
    std::uint8_t minPx = 35;     // minimum pixels per division
    // Steps from firstTick to the origin tick. Wider than a byte: a plot wider than 255
    // divisions (about 9000 pixels) must not wrap it.
    std::int32_t originIdx = 0;
};

struct COscillografAxes {
    double loX = 0, hiX = 0, loY = 0, hiY = 0;          // displayed bounds
    double minX = 0, maxX = 0, minY = 0, maxY = 0;      // extrema of the stored data
    double constX = 0, constY = 0;                      // value of an axis constant so far
    std::uint8_t isConstX = 0, isConstY = 0;
    double scaleX = 1, scaleY = -1;                     // pixels per unit; rows grow downward
    // Pixel column and row of the value 0. 64 bits: a narrow range far from zero (offset
    // mode's very case, say [1e8, 1e8 + 1] on 300 pixels) puts the pixel of 0 far beyond
    // the 32-bit range.
    std::int64_t offX = 0, offY = 0;
    std::int32_t mL = 30, mR = 5, mT = 5, mB = 16;      // margins around the plot area
    std::int32_t lastMB = 16;                           // bottom margin of the previous layout
    std::int32_t baseMB = 16;                           // bottom margin without the text line
    std::uint8_t fixedBounds = 0;                       // the host fixed the bounds
    std::uint8_t coordLine = 0;                         // the coordinate read-out line is shown
    std::uint8_t xIsSignal = 1;                         // X is a recorded signal, not time
    std::uint8_t sharedX = 0;                           // one X for all channels, else X/Y pairs
};

// The samples and their pixels. Shared X: data[0] is X and data[c + 1] channel c's Y;
// pairs: data[2c] and data[2c + 1] are channel c's X and Y. pix[c] holds channel c's pixels.
// The oscilloscope allocates and frees the arrays; the mapping only fills pix.
struct COscillografBuffers {
    std::uint8_t channels = 0;
    std::uint8_t allocChannels = 0;
    std::uint32_t capacity = 0;
    std::uint32_t allocCapacity = 0;
    double** data = nullptr;
    POINT** pix = nullptr;
    std::uint32_t count = 0;
};

// What drawAxisLabels draws, in drawing order.
struct COscillografMarks {
    enum class Kind { XTick, XExp, YTick, YExp, OriginLine };
    struct Line {
        POINT from, to;
    };
    struct Label {
        Kind kind;
        POINT at;         // top left of the text
        std::string text; // ASCII
    };
    std::vector<Line> tickMarks;  // X ticks, then Y ticks
    std::vector<Label> labels;
};

class COscillografFunc {
public:
    // Chooses the grid of one axis over [lo, hi] spread on `pixels`; with snap bits set moves
    // lo down to firstTick and hi up to a tick (finite, ordered bounds only), then clears them.
    static void calcAxisTicks(double& hi, double& lo, std::int32_t pixels, COscillografTicks& ticks);
    // Both grids, the bottom margin, scales and offsets; true when the bottom margin differs
    // from the previous layout's (lastMB is updated).
    static bool layout(const RECT& client, COscillografAxes& axes, COscillografTicks& ticksX,
                       COscillografTicks& ticksY);

    // A value's pixel column or row, clamped into the plot area (NaN: left column, top row).
    static LONG mapX(const RECT& client, const COscillografAxes& axes, double v);
    static LONG mapY(const RECT& client, const COscillografAxes& axes, double v);
    // One sample index of every channel.
    static void mapSampleSharedX(const RECT& client, const COscillografAxes& axes, int channels,
                                 double* const* data, POINT* const* pix, std::uint32_t index);
    static void mapSamplePairs(const RECT& client, const COscillografAxes& axes, int channels,
                               double* const* data, POINT* const* pix, std::uint32_t index);
    // Every stored sample of every channel, in the layout axes.sharedX names.
    static void mapAllX(const RECT& client, const COscillografAxes& axes, COscillografBuffers& buffers);
    static void mapAllY(const RECT& client, const COscillografAxes& axes, COscillografBuffers& buffers);
    static void mapAllXY(const RECT& client, const COscillografAxes& axes, COscillografBuffers& buffers);

    // Tick marks, tick labels, exponent labels and the origin line, with their positions.
    static COscillografMarks axisMarks(const RECT& client, const COscillografAxes& axes,
                                       const COscillografTicks& ticksX, const COscillografTicks& ticksY);

    // The plot area's frame: one closed line with the DC's current pen.
    static void drawFrame(HDC dc, const RECT& client, const COscillografAxes& axes);
    // The axisMarks with the black stock pen (left selected) and the DC's current font,
    // colours and background mode.
    static void drawAxisLabels(HDC dc, const RECT& client, const COscillografAxes& axes,
                               const COscillografTicks& ticksX, const COscillografTicks& ticksY);

    // A mouse message's coordinate word as a signed value.
    static SHORT toShort(WORD word) { return static_cast<SHORT>(word); }

    // Client size seen by the last size change.
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
};
