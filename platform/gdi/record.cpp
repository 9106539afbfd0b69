/*
 * Turns a logged drawing record into one line of text. DescribeRecord puts the name from
 * DrawOpName first, then points, rectangle and text where present, then pen, brush and rop2, and
 * the stream operator prints that same line.
 */
#include "platform/gdi/record.h"

#include <ostream>
#include <sstream>

const char* DrawOpName(DrawOp op) {
    switch (op) {
    case DrawOp::MoveTo: return "MoveTo";
    case DrawOp::LineTo: return "LineTo";
    case DrawOp::Polyline: return "Polyline";
    case DrawOp::Polygon: return "Polygon";
    case DrawOp::Rectangle: return "Rectangle";
    case DrawOp::RoundRect: return "RoundRect";
    case DrawOp::Ellipse: return "Ellipse";
    case DrawOp::Arc: return "Arc";
    case DrawOp::AngleArc: return "AngleArc";
    case DrawOp::PolyBezier: return "PolyBezier";
    case DrawOp::TextOut: return "TextOut";
    case DrawOp::DrawText: return "DrawText";
    case DrawOp::FillRect: return "FillRect";
    case DrawOp::FrameRect: return "FrameRect";
    case DrawOp::InvertRect: return "InvertRect";
    case DrawOp::FocusRect: return "FocusRect";
    case DrawOp::SetPixel: return "SetPixel";
    case DrawOp::BitBlt: return "BitBlt";
    }
    // Reached only by a value outside the enumeration, since the switch has no default.
    return "?";
}

std::string DescribeRecord(const DrawRecord& r) {
    std::ostringstream os;
    os << DrawOpName(r.op);
    for (const POINT& p : r.points) os << " (" << p.x << "," << p.y << ")";
    // An all-zero rectangle counts as absent, so an operation whose rectangle really is 0,0,0,0
    // prints no brackets.
    if (r.rect != RECT{}) os << " [" << r.rect.left << "," << r.rect.top << "," << r.rect.right << "," << r.rect.bottom << "]";
    if (!r.text.empty()) os << " \"" << r.text << "\"";
    // Style and colours print in hex, width and rop in decimal, so the base is switched between
    // fields: style 0, width 1, colour 0xFF gives "pen 0/1/ff".
    os << std::hex << " pen " << r.pen.style << "/" << std::dec << r.pen.width << "/" << std::hex << r.pen.color
       << " brush " << (r.brush.null ? std::string("null") : [&] {
              std::ostringstream b;
              b << std::hex << r.brush.color;
              return b.str();
          }())
       << std::dec << " rop " << r.rop2;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const DrawRecord& r) { return os << DescribeRecord(r); }
