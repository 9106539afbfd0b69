// Draws plots the way the oscilloscope paints them and saves them as pictures for a person to
// look at (in the build's viz-test-output folder).
#include "viz/OscillografFunc.h"
#include "tests/viz/plot_pixels.h"

#include "platform/gdi/gdi.h"
#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// The caller sets only the bounds in `axes` and the curve; painting passes the axes and ticks
// through layout(), and expectCurve() reads them afterwards. The window keeps a plain pointer to
// this struct, so it must outlive the window.
struct PlotWindow {
    COscillografAxes axes;
    COscillografTicks ticksX, ticksY;
    std::function<double(double)> curve;  // drawn with a red pen over [loX, hiX]
};

LRESULT CALLBACK PlotProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* plot = reinterpret_cast<PlotWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // The pointer given as the last argument of CreateWindowExA arrives here, ahead of any paint.
    // A message that comes earlier finds null and falls through to DefWindowProc.
    if (msg == WM_NCCREATE) {
        plot = static_cast<PlotWindow*>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(plot));
    }
    if (msg == WM_PAINT && plot) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        COscillografFunc::layout(client, plot->axes, plot->ticksX, plot->ticksY);
        COscillografFunc::drawFrame(dc, client, plot->axes);
        std::vector<POINT> line;
        // 201 points in 200 equal steps, both ends included: for bounds 0 to 10 the step is 0.05
        // and i = 100 gives x = 5. expectCurve() samples the same x values.
        for (int i = 0; i <= 200; ++i) {
            double x = plot->axes.loX + (plot->axes.hiX - plot->axes.loX) * i / 200.0;
            line.push_back({COscillografFunc::mapX(client, plot->axes, x),
                            COscillografFunc::mapY(client, plot->axes, plot->curve(x))});
        }
        HPEN red = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
        SelectObject(dc, red);
        Polyline(dc, line.data(), static_cast<int>(line.size()));
        // A pen can't be deleted properly while it is selected, so a stock pen takes its place
        // first.
        SelectObject(dc, GetStockObject(BLACK_PEN));
        DeleteObject(red);
        SetBkMode(dc, TRANSPARENT);
        COscillografFunc::drawAxisLabels(dc, client, plot->axes, plot->ticksX, plot->ticksY);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Saves the plot and gives what its window shows.
std::string savePlot(PlotWindow& plot, const char* name, int width, int height, plotpixels::Pixels* shown) {
    // A window class name can be registered once per process, so the static runs this on the first
    // call and later calls reuse the result.
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PlotProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "VizAxesPicture";
        return RegisterClassExA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    // A popup without a border has a client area of exactly width x height.
    HWND hwnd = CreateWindowExA(0, "VizAxesPicture", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                                nullptr, &plot);
    EXPECT_NE(hwnd, nullptr);
    // Sends WM_PAINT straight to PlotProc without a message loop, so the axes are laid out before
    // the window is saved and read.
    UpdateWindow(hwnd);
    std::filesystem::create_directories(VIZ_TEST_OUTPUT_DIR);
    std::string path = std::string(VIZ_TEST_OUTPUT_DIR) + "/" + name;
    EXPECT_TRUE(SaveWindowPng(hwnd, path.c_str()));
    *shown = plotpixels::read(hwnd);
    DestroyWindow(hwnd);
    return path;
}

// The red curve where its values lie on the laid-out axes, white elsewhere in the plot area.
void expectCurve(const PlotWindow& plot, const plotpixels::Pixels& shown) {
    // The window is gone by now, so its client rectangle is rebuilt from the size of the pixels
    // read.
    const RECT client{0, 0, shown.width, shown.height};
    plotpixels::Curve curve{RGB(255, 0, 0), {}};
    for (int i = 0; i <= 200; ++i) {
        double x = plot.axes.loX + (plot.axes.hiX - plot.axes.loX) * i / 200.0;
        curve.points.push_back({x, plot.curve(x)});
    }
    plotpixels::ExpectCurvesDrawn(shown, client, plot.axes, {curve}, RGB(255, 255, 255),
                                  plotpixels::markBoxes(client, plot.axes, plot.ticksX, plot.ticksY));
}

TEST(AxesPicture, PlainAndOffsetAxesAreSavedAsPng) {
    PlotWindow plain;
    plain.axes.loX = 0, plain.axes.hiX = 10, plain.axes.loY = -1, plain.axes.hiY = 1;
    plain.curve = [](double x) { return std::sin(x); };
    plotpixels::Pixels shown;
    std::string a = savePlot(plain, "axes_plain.png", 436, 300, &shown);
    EXPECT_GT(std::filesystem::file_size(a), 1000u);
    expectCurve(plain, shown);

    PlotWindow offset;
    // A range 0.6 wide far from zero, with negative Y only. The sine's argument runs from 0 to 6,
    // so the curve swings between -16 and -4, inside the bounds.
    offset.axes.loX = 1000.2, offset.axes.hiX = 1000.8, offset.axes.loY = -17, offset.axes.hiY = -3;
    offset.curve = [](double x) { return -10 + 6 * std::sin((x - 1000.2) * 10); };
    std::string b = savePlot(offset, "axes_offset.png", 335, 281, &shown);
    EXPECT_GT(std::filesystem::file_size(b), 1000u);
    expectCurve(offset, shown);
}

}  // namespace
