// The recording backend of the device contexts: every primitive drawn into a recording DC (or
// into a window whose recording is switched on, see platform/win/window.h) is logged with its
// integer logical coordinates and the state it was drawn with. It is the exact oracle for
// tests of what a shape, a wire or a plot draws. State calls (SetTextColor, SelectObject ...)
// are not logged themselves; each primitive carries the state in force.
#pragma once

#include "platform/gdi/gdi.h"

#include <iosfwd>
#include <string>
#include <vector>

enum class DrawOp {
    MoveTo,       // points: {to}
    LineTo,       // points: {from, to}
    Polyline,     // points: the vertices (PolylineTo: current position first)
    Polygon,      // points: the vertices
    Rectangle,    // rect
    RoundRect,    // rect, points: {{corner width, corner height}}
    Ellipse,      // rect
    Arc,          // rect, points: {start radial, end radial}; ArcTo adds a leading LineTo
    AngleArc,     // points: {centre, {radius, 0}}, angles in startAngle, sweepAngle
    PolyBezier,   // points: the control points (PolyBezierTo: current position first)
    TextOut,      // points: {reference point}, text
    DrawText,     // rect, text, format
    FillRect,     // rect, brush
    FrameRect,    // rect, brush
    InvertRect,   // rect
    FocusRect,    // rect
    SetPixel,     // points: {pixel}, color
    BitBlt,       // rect: destination, points: {source origin}, rop
};
const char* DrawOpName(DrawOp op);

struct RecordedPen {
    int style;
    int width;
    COLORREF color;
    friend bool operator==(const RecordedPen&, const RecordedPen&) = default;
};
struct RecordedBrush {
    bool null;  // hollow
    COLORREF color;
    friend bool operator==(const RecordedBrush&, const RecordedBrush&) = default;
};
struct RecordedFont {
    std::string face;  // as requested ("Arial")
    int height;
    int weight;
    int escapement;
    int charSet;
    friend bool operator==(const RecordedFont&, const RecordedFont&) = default;
};

struct DrawRecord {
    DrawOp op;
    std::vector<POINT> points;
    RECT rect{};
    std::string text;  // Windows-1251, as given
    UINT format = 0;   // DrawText format, BitBlt rop
    COLORREF color = 0;
    float startAngle = 0, sweepAngle = 0;
    // The objects and state in force.
    HPEN penHandle = nullptr;
    HBRUSH brushHandle = nullptr;
    HFONT fontHandle = nullptr;
    RecordedPen pen{};
    RecordedBrush brush{};
    RecordedFont font{};
    COLORREF textColor = 0;
    COLORREF bkColor = 0;
    int bkMode = 0;
    UINT textAlign = 0;
    int rop2 = 0;
    int arcDirection = 0;
    int polyFillMode = 0;
};
// One line per record, for failure messages.
std::string DescribeRecord(const DrawRecord& r);
std::ostream& operator<<(std::ostream& os, const DrawRecord& r);

// A DC that only records (no pixels; GetPixel answers CLR_INVALID). Its clip box is
// `width` x `height` from the origin for GetClipBox; nothing is clipped from the log.
// Text measurement works as on any DC. Delete it with DeleteDC.
HDC CreateRecordingDC(int width = 4096, int height = 4096);
// The records of a recording DC, or of the window recorder a window DC draws into; an empty
// list for any other DC or a bad handle.
std::vector<DrawRecord> GetDCRecords(HDC dc);
void ClearDCRecords(HDC dc);
