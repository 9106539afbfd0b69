// Inside the drawing layer: fonts as Cairo draws them. Faces map to the metric-compatible
// Liberation families (Arial -> Liberation Sans, Times New Roman -> Liberation Serif, Courier
// New -> Liberation Mono; the System font -> bold Liberation Sans, 16 pixels), resolved
// through fontconfig so that a missing family falls back to what fontconfig offers.
#pragma once

#include "platform/gdi/internal.h"

#include <string>

namespace gdi {

struct FontInstance {
    std::string family;  // as fontconfig resolved it
    double em = 12;      // Cairo font size in pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int ascent = 0;   // whole pixels
    int descent = 0;
    double escapement = 0;  // degrees, counterclockwise
};

FontInstance ResolveFont(const LOGFONTA& lf);
// The family a face name maps to before fontconfig ("Liberation Sans" ...).
std::string MappedFamily(const char* face, BYTE pitchAndFamily);
// Advance width in whole pixels of UTF-8 text.
int TextWidth(const FontInstance& f, const std::string& utf8);
// Draws UTF-8 text whose cell's top-left corner (before the turn by the escapement) is at
// (x, y) device pixels; `bk` fills the cell first when given. Caller holds the surface lock.
void DrawTextRun(Surface& s, const RECT& clip, const FontInstance& f, double x, double y, const std::string& utf8,
                 COLORREF color, const COLORREF* bk);

}  // namespace gdi
