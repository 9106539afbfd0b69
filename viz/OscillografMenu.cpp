// The oscilloscope in the user's hands: the Plot menu on the right button, the coordinate
// read-out with its crosshair, the zoom by a Ctrl drag, the timers and the demonstration
// signals. Everything here runs on the thread that owns the control's window.
#include "viz/Oscillograf.h"
#include "viz/OscillografMenu.h"

#include "platform/gdi/gdi.h"
#include "platform/text/codepage.h"
#include "platform/text/resources.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

// ---- the handlers ----------------------------------------------------------------------------

namespace {

constexpr UINT_PTR kReadoutTimer = 1;
constexpr UINT_PTR kDemoTimer = 2;
constexpr UINT kDemoTimerPeriodMs = 1;
constexpr double kFitFactor = 1.1;  // 5 % margin on each side
constexpr COLORREF kReadoutTextColor = 0xFF0000;  // blue
// The widest sample a plot takes: eight X/Y pairs.
constexpr int kMaxSampleWidth = 16;

// The demonstration plots: four channels, 132 samples on the time axis 0 .. 131, 101 in the
// other layouts.
constexpr std::uint8_t kDemoChannels = 4;
constexpr std::uint32_t kDemoTimeSamples = 132;
constexpr std::uint32_t kDemoSamples = 101;

constexpr char kAboutCaption[] = "About Oscillograf Control";
constexpr char kAboutText[] =
    "SV_Oscillograf: виртуальный осциллограф, сервер визуализации для математического Q7-ядра.\n"
    "До восьми каналов: время и сигналы, общий сигнал X или пары X/Y (годографы, диаграммы Боде).\n"
    "Правая кнопка: меню; Ctrl и левая кнопка: увеличение выделенной области; двойной щелчок: демонстрация.";

// A mouse message's position. The words are read as signed: a captured mouse left of or above
// the window gives negative positions, which land on the near edge, not the far one.
POINT positionOf(LPARAM pos) {
    const auto w = static_cast<std::uintptr_t>(pos);
    return {COscillografFunc::toShort(LOWORD(w)), COscillografFunc::toShort(HIWORD(w))};
}

}  // namespace

POINT CSV_Oscillograf::clampToPlotLocked(int x, int y) const {
    const RECT& rc = client_;
    // max before min: a client area smaller than the margins puts every point on the left
    // column and the top row instead of crossing the bounds over.
    const LONG cx = std::max<LONG>(std::min<LONG>(x, rc.right - axes.mR - 1), rc.left + axes.mL);
    const LONG cy = std::max<LONG>(std::min<LONG>(y, rc.bottom - axes.mB - 1), rc.top + axes.mT);
    return {cx, cy};
}

void CSV_Oscillograf::drawCrosshairLocked(HDC dc) const {
    const RECT& rc = client_;
    MoveToEx(dc, cross.x, rc.top + axes.mT, nullptr);
    LineTo(dc, cross.x, rc.bottom - axes.mB);
    MoveToEx(dc, rc.left + axes.mL, cross.y, nullptr);
    LineTo(dc, rc.right - axes.mR, cross.y);
}

void CSV_Oscillograf::drawReadoutTextLocked(HDC dc) const {
    SetTextColor(dc, kReadoutTextColor);
    TextOutA(dc, client_.left + 3, client_.bottom - 17, readoutText.data(), -1);
}

void CSV_Oscillograf::onContextMenu(HWND hwnd, LPARAM pos) {
    if (!plotMenu) return;
    bool timeLayout, sharedX;
    {
        std::lock_guard g(lock_);
        timeLayout = axes.sharedX && !axes.xIsSignal;
        sharedX = axes.sharedX && axes.xIsSignal;
    }
    // The current layout is checked and cannot be chosen again; the others can.
    const struct {
        UINT id;
        bool current;
    } layouts[] = {{ID_DEMO_TIME, timeLayout}, {ID_DEMO_SHARED_X, sharedX}, {ID_DEMO_PAIRS, !timeLayout && !sharedX}};
    for (const auto& l : layouts) {
        CheckMenuItem(plotMenu, l.id, MF_BYCOMMAND | (l.current ? MF_CHECKED : MF_UNCHECKED));
        EnableMenuItem(plotMenu, l.id, MF_BYCOMMAND | (l.current ? MF_GRAYED : MF_ENABLED));
    }
    // The click lies in the client area: its words are the same read signed or unsigned.
    POINT at = positionOf(pos);
    ClientToScreen(hwnd, &at);
    // The lock is not held: the menu's answer may come through a nested loop.
    TrackPopupMenu(plotMenu, TPM_LEFTBUTTON, at.x, at.y, 0, hwnd, nullptr);
}

void CSV_Oscillograf::fitToPointsLocked() {
    readoutState = 0;
    axes.coordLine = 0;
    if (plotMenu) EnableMenuItem(plotMenu, ID_PLOT_READOUT, MF_BYCOMMAND | MF_ENABLED);
    const double loX = std::min(p1X, p2X), hiX = std::max(p1X, p2X);
    const double loY = std::min(p1Y, p2Y), hiY = std::max(p1Y, p2Y);
    // Two points on one column or row (or no second point yet) span no rectangle, and points
    // read through bounds that are not finite are not numbers: the read-out ends and the
    // bounds stay.
    const bool spans = std::isfinite(loX) && std::isfinite(hiX) && std::isfinite(loY) && std::isfinite(hiY) &&
                       loX < hiX && loY < hiY;
    if (spans) {
        setBoundsLocked(loX, hiX, loY, hiY);
        return;
    }
    if (!window_) return;
    // The text line goes: the plot gets its margin back.
    layout(client_, axes, ticksX, ticksY);
    PostMessage(window_, WM_OSC_REMAP, 0, static_cast<LPARAM>(buffers.count + 1));
}

void CSV_Oscillograf::armReadout(HWND hwnd) {
    {
        std::lock_guard g(lock_);
        if (readoutState == 0) {
            twoPoint = 0;
            if (plotMenu) EnableMenuItem(plotMenu, ID_PLOT_FIT, MF_BYCOMMAND | MF_GRAYED);
        } else {
            // The point read so far becomes the reference. Until a move reads the second
            // point, it coincides with the reference.
            twoPoint = 1;
            p2X = p1X;
            p2Y = p1Y;
            if (plotMenu) {
                EnableMenuItem(plotMenu, ID_PLOT_READOUT, MF_BYCOMMAND | MF_GRAYED);
                EnableMenuItem(plotMenu, ID_PLOT_FIT, MF_BYCOMMAND | MF_ENABLED);
            }
        }
        readoutState = 3;
        axes.coordLine = 1;
        if (layout(client_, axes, ticksX, ticksY)) {
            mapAllY(client_, axes, buffers);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
    }
    // The move that brought the menu's choice would start the read-out where the menu was.
    MSG m;
    PeekMessage(&m, hwnd, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE);
}

void CSV_Oscillograf::startDemonstration(HWND hwnd, UINT id) {
    {
        std::lock_guard g(lock_);
        const bool timeLayout = id == ID_DEMO_TIME || (id == ID_DEMO_RESTART && axes.sharedX && !axes.xIsSignal);
        if (id == ID_DEMO_RESTART) InvalidateRect(hwnd, nullptr, TRUE);
        if (timeLayout) {
            initBuffersLocked(true, kDemoChannels, kDemoTimeSamples);
            axes.loX = 0;
            axes.hiX = kDemoTimeSamples - 1;
            axes.xIsSignal = 0;
        } else if (id == ID_DEMO_RESTART) {
            initBuffersLocked(axes.sharedX != 0, kDemoChannels, kDemoSamples);
        } else {
            initBuffersLocked(id == ID_DEMO_SHARED_X, kDemoChannels, kDemoSamples);
        }
        if (id != ID_DEMO_RESTART) InvalidateRect(hwnd, nullptr, TRUE);
    }
    if (id == ID_DEMO_RESTART) MessageBeep(MB_OK);
    SetTimer(hwnd, kDemoTimer, kDemoTimerPeriodMs, nullptr);
}

void CSV_Oscillograf::onCommand(HWND hwnd, UINT id) {
    switch (id) {
    case ID_PLOT_FIT: {
        std::lock_guard g(lock_);
        // A two-point read-out under way ("Координаты" grayed) zooms to its two points.
        if (readoutState != 0 && twoPoint)
            fitToPointsLocked();
        else
            fitLocked(kFitFactor);
        break;
    }
    case ID_PLOT_READOUT: armReadout(hwnd); break;
    case ID_PLOT_ABOUT: {
        const std::string text = text::Utf8ToCp1251(kAboutText);
        MessageBoxA(hwnd, text.c_str(), kAboutCaption, MB_OK);
        break;
    }
    case ID_DEMO_RESTART:
    case ID_DEMO_TIME:
    case ID_DEMO_SHARED_X:
    case ID_DEMO_PAIRS: startDemonstration(hwnd, id); break;
    default: break;  // "Диапазоны ..." offers nothing
    }
}

void CSV_Oscillograf::addDemonstrationSample(HWND hwnd) {
    // Zeros beyond the demonstration's own values: a kernel run may have given the buffers
    // more channels meanwhile, and addSample reads as many values as they take.
    std::array<double, kMaxSampleWidth> sample{};
    {
        std::lock_guard g(lock_);
        if (!axes.sharedX) {
            const std::array<double, 8> s = demoPairs(demoT);
            std::copy(s.begin(), s.end(), demoSample.begin());
        } else {
            const std::array<double, 5> s = demoSharedX(demoT, !axes.xIsSignal);
            demoSample.fill(0);
            std::copy(s.begin(), s.end(), demoSample.begin());
        }
        std::copy(demoSample.begin(), demoSample.end(), sample.begin());
    }
    if (addSample(sample.data())) {
        demoT += demoStep;
    } else {
        KillTimer(hwnd, kDemoTimer);
        demoT = 0;
    }
}

void CSV_Oscillograf::onTimer(HWND hwnd, UINT_PTR id) {
    if (id == kDemoTimer) {
        addDemonstrationSample(hwnd);
        return;
    }
    if (id != kReadoutTimer) return;
    bool armed;
    {
        std::lock_guard g(lock_);
        armed = readoutState == 3;
    }
    // Setting the cursor where it is delivers a mouse move: an armed read-out starts without
    // the user moving the mouse. Not while a repaint is due, which would wipe what it draws.
    if (armed && !GetUpdateRect(hwnd, nullptr, FALSE)) {
        POINT at;
        GetCursorPos(&at);
        SetCursorPos(at.x, at.y);
    }
}

void CSV_Oscillograf::onMouseMove(HWND hwnd, WPARAM keys, LPARAM pos) {
    const POINT at = positionOf(pos);
    std::lock_guard g(lock_);
    if (readoutState == 2 || readoutState == 3) {
        HPEN pen = CreatePen(PS_SOLID, 1, kCrosshairColor);
        readoutDC = GetDC(hwnd);
        SetTextColor(readoutDC, kReadoutTextColor);
        const double x = (at.x - static_cast<double>(axes.offX)) / axes.scaleX;
        const double y = (at.y - static_cast<double>(axes.offY)) / axes.scaleY;
        const double unitX = std::pow(10.0, ticksX.exp), unitY = std::pow(10.0, ticksY.exp);
        if (!twoPoint) {
            p1X = x;
            p1Y = y;
            std::snprintf(readoutText.data(), readoutText.size(), "Xo: %.3fe%i, Yo: %.3fe%i  ", x / unitX,
                          ticksX.exp, y / unitY, ticksY.exp);
        } else {
            p2X = x;
            p2Y = y;
            std::snprintf(readoutText.data(), readoutText.size(), "X-Xo: %.3fe%i, Y-Yo: %.3fe%i  ",
                          (x - p1X) / unitX, ticksX.exp, (y - p1Y) / unitY, ticksY.exp);
        }
        drawReadoutTextLocked(readoutDC);
        HGDIOBJ old = SelectObject(readoutDC, pen);
        SetROP2(readoutDC, R2_NOTXORPEN);
        // Drawing the crosshair again where it was removes it.
        if (readoutState == 3)
            readoutState = 2;
        else
            drawCrosshairLocked(readoutDC);
        cross = clampToPlotLocked(at.x, at.y);
        drawCrosshairLocked(readoutDC);
        SelectObject(readoutDC, old);
        ReleaseDC(hwnd, readoutDC);
        readoutDC = nullptr;
        DeleteObject(pen);
    }
    if (keys == (MK_LBUTTON | MK_CONTROL) && zoomDrag) {
        HDC dc = GetDC(hwnd);
        DrawFocusRect(dc, &band);  // removes the band drawn before
        const POINT end = clampToPlotLocked(at.x, at.y);
        band = {std::min<LONG>(anchorX, end.x), std::min<LONG>(anchorY, end.y), std::max<LONG>(anchorX, end.x) + 1,
                std::max<LONG>(anchorY, end.y) + 1};
        DrawFocusRect(dc, &band);
        ReleaseDC(hwnd, dc);
    }
}

void CSV_Oscillograf::onLButtonDown(HWND hwnd, WPARAM keys, LPARAM pos) {
    bool capture = false;
    {
        std::lock_guard g(lock_);
        if (keys & MK_CONTROL) {
            if (zoomDrag) {
                // A drag whose release came without Ctrl: its band goes before a new one starts.
                HDC dc = GetDC(hwnd);
                DrawFocusRect(dc, &band);
                ReleaseDC(hwnd, dc);
            }
            const POINT a = clampToPlotLocked(positionOf(pos).x, positionOf(pos).y);
            anchorX = a.x;
            anchorY = a.y;
            band = {a.x, a.y, a.x, a.y};
            zoomDrag = 1;
            capture = true;
        }
        if (readoutState == 1) {
            readoutState = 0;
            axes.coordLine = 0;
            if (layout(client_, axes, ticksX, ticksY)) mapAllY(client_, axes, buffers);
            InvalidateRect(hwnd, nullptr, TRUE);
            if (plotMenu) {
                EnableMenuItem(plotMenu, ID_PLOT_READOUT, MF_BYCOMMAND | MF_ENABLED);
                EnableMenuItem(plotMenu, ID_PLOT_FIT, MF_BYCOMMAND | MF_ENABLED);
            }
        } else if (readoutState == 2) {
            readoutState = 1;  // the crosshair and the text stay
        }
    }
    if (capture) SetCapture(hwnd);
}

void CSV_Oscillograf::onLButtonUp(HWND, WPARAM keys, LPARAM pos) {
    // Without Ctrl the drag, and the capture, go on.
    if (!(keys & MK_CONTROL)) return;
    {
        std::lock_guard g(lock_);
        // A release with no Ctrl press before it has no band of its own.
        if (!zoomDrag) return;
        zoomDrag = 0;
        // The band the release ends, whatever the last move drew: one column or one row
        // spans no range, and a band of one pixel would give bounds crossed over.
        const POINT end = clampToPlotLocked(positionOf(pos).x, positionOf(pos).y);
        if (end.x != anchorX && end.y != anchorY) {
            const RECT b{std::min<LONG>(anchorX, end.x), std::min<LONG>(anchorY, end.y),
                         std::max<LONG>(anchorX, end.x) + 1, std::max<LONG>(anchorY, end.y) + 1};
            const double offX = static_cast<double>(axes.offX), offY = static_cast<double>(axes.offY);
            const double x1 = (b.left - offX) / axes.scaleX, x2 = (b.right - offX - 1) / axes.scaleX;
            const double y1 = (b.bottom - offY - 1) / axes.scaleY, y2 = (b.top - offY) / axes.scaleY;
            // Mirrored bounds (set so by a host) mirror the scale: the band's range is ordered
            // again. Bounds that are not finite give no numbers to zoom to.
            const double loX = std::min(x1, x2), hiX = std::max(x1, x2);
            const double loY = std::min(y1, y2), hiY = std::max(y1, y2);
            if (std::isfinite(loX) && std::isfinite(hiX) && std::isfinite(loY) && std::isfinite(hiY) && loX < hiX &&
                loY < hiY)
                setBoundsLocked(loX, hiX, loY, hiY);
        }
    }
    ReleaseCapture();
}
