/*
 * Strokes the plot frame and the axis decoration onto a device context, taking positions
 * ready-made from axisMarks so that only GDI calls remain here.
 */
#include "viz/OscillografFunc.h"

#include "platform/gdi/gdi.h"

void COscillografFunc::drawFrame(HDC dc, const RECT& client, const COscillografAxes& a) {
    const LONG left = client.left + a.mL, top = client.top + a.mT;
    // RECT's right and bottom are exclusive, hence the -1: client.right 300 with mR 5 gives column
    // 294.
    const LONG right = client.right - a.mR - 1, bottom = client.bottom - a.mB - 1;
    const POINT frame[] = {{left, top}, {left, bottom}, {right, bottom}, {right, top}, {left, top}};
    Polyline(dc, frame, 5);
}

void COscillografFunc::drawAxisLabels(HDC dc, const RECT& client, const COscillografAxes& axes,
                                      const COscillografTicks& ticksX, const COscillografTicks& ticksY) {
    const COscillografMarks marks = axisMarks(client, axes, ticksX, ticksY);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    for (const auto& line : marks.tickMarks) {
        MoveToEx(dc, line.from.x, line.from.y, nullptr);
        // LineTo leaves out its end point, so a mark from plotBottom - 1 to plotBottom - 4 covers
        // three pixels.
        LineTo(dc, line.to.x, line.to.y);
    }
    for (const auto& label : marks.labels)
        TextOutA(dc, label.at.x, label.at.y, label.text.c_str(), static_cast<int>(label.text.size()));
}
