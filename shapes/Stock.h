// The stock drawing resources of the drawing library: six colours, two caption fonts, ten
// brushes, ten pens and two wire pens, made once for the life of the process and never
// deleted. They are created on first use (thread-safe), which does what a load-time initialiser
// would without depending on the order in which libraries initialise.
//
//   colour  0 black  1 green  2 red  3 dark green RGB(0,128,0)  4 blue  5 silver RGB(192,192,192)
//   font    0 vertical (escapement 900)  1 horizontal; Arial, default size, weight 600, Cyrillic
//   brush   0 cyan  1 red  2 blue  3 dark green  4 purple  5 teal  6 green  7 maroon  8 yellow
//           9 silver (input arrows; 1..8 are the oscilloscope's channel colours)
//   pen     0 black (outline)  1 green (selected outline)  2 blue  3 silver (grid)  4 red
//           5 dark green  6 blue 2 px  7 RGB(192,192,255)  8 black 2 px  9 dotted blue
//   wire    0 black (signal wires)  1 navy RGB(0,0,128) (electrical wires)
//
// Threads: created by whichever thread asks first; afterwards read-only.
#pragma once

#include "platform/gdi/gdi.h"

constexpr int kStockColorCount = 6;
constexpr int kCaptionFontCount = 2;
constexpr int kStockBrushCount = 10;
constexpr int kStockPenCount = 10;
constexpr int kWirePenCount = 2;

// Entry i of each table; i must lie within the table.
COLORREF g_stockColors(int i);
HFONT g_hCaptionFont(int i);
HBRUSH g_hStockBrush(int i);
HPEN g_hStockPen(int i);
HPEN g_hWirePen(int i);
