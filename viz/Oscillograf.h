// CSV_Oscillograf, the multichannel oscilloscope behind the coclass SV_Oscillograf: a windowed,
// apartment-threaded control that records up to eight channels and draws them as polylines in
// a framed plot with tick labels. Three layouts: time (one time value on a fixed X axis and up
// to eight Y values per sample), shared X (one X signal and up to eight Y signals) and pairs
// (up to eight X/Y pairs, the layout of Nyquist and Bode plots).
//
// Samples arrive from the kernel's threads through the direct surface (initBuffers,
// initTimeMode, addSample, see SVRegistry.h) while the window's own thread paints. The axes
// autoscale as samples arrive: with the scale unchanged the newest segment is drawn at once,
// from the caller's thread, through a DC of the window; otherwise the window is asked for a
// full remap by a posted WM_OSC_REMAP, and bursts of those collapse in the queue.
//
// Threads. The buffers, the axes, the ticks, the pens and the window handle that callers draw
// through form one unit guarded by `lock_`; every operation that reads or changes them holds it
// for its whole run. Nothing waits for another thread under it: drawing through a DC of the
// window, posting and invalidating are allowed, a synchronous repaint is not (it would take the
// lock again on the window's thread). PeekMessage may run messages sent from other threads, so
// it is called before the lock is taken.
#pragma once

#include "viz/ISV_Oscillograf.h"
#include "viz/OscillografFunc.h"
#include "viz/SVRegistry.h"
#include "viz/TurnLock.h"

#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/com/intfmap.h"
#include "platform/com/objsafety.h"
#include "platform/win/axhost.h"
#include "platform/win/menu.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

class ComModule;

// Posted by the control to itself: remap the stored samples and repaint. wParam says which
// axis (0 both, 1 X, 2 Y), lParam the sample index that asked.
constexpr UINT WM_OSC_REMAP = WM_USER + 1;

class CSV_Oscillograf final : public IDispatchImpl<CSV_Oscillograf, ISV_Oscillograf>,
                              public IConnectionPointContainerImpl<CSV_Oscillograf>,
                              public IObjectSafetyImpl<CSV_Oscillograf, INTERFACESAFE_FOR_UNTRUSTED_CALLER>,
                              public CComControl<CSV_Oscillograf>,
                              public CSV_OscillografDirect,
                              public COscillografFunc {
public:
    // Creates a control (demonstration figure stored, joined to LPOSCILLARRAY, no window yet)
    // and answers riid on it. `module`, when given, is locked while the control lives.
    static HRESULT CreateInstance(ComModule* module, REFIID riid, void** ppv);
    static const disp::Table& dispatchTable();

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IConnectionPointContainer: _ISV_OscillografEvents only.
    static std::span<ConnectionPoint CSV_Oscillograf::* const> connectionPointMap();

    // ISV_Oscillograf; all answer S_OK.
    HRESULT get_Q7ID(LONG* pVal) override;
    HRESULT put_Q7ID(LONG newVal) override;
    HRESULT SetBounds(double lo_X, double hi_X, double lo_Y, double hi_Y, VARIANT_BOOL FixedBounds) override;
    HRESULT get_SampleCount(LONG* pVal) override;
    HRESULT get_SampleCapacity(LONG* pVal) override;
    HRESULT get_SampleWidth(SHORT* pVal) override;
    HRESULT get_SampleLayout(SHORT* pVal) override;
    HRESULT get_Sample(LONG index, SHORT value, double* pVal) override;

    // The direct surface, from any thread.
    void initBuffers(bool sharedX, std::uint8_t channels, std::uint32_t samples) override;
    void initTimeMode(std::uint8_t channels, std::uint32_t samples, double tStart, double tEnd) override;
    bool addSample(const double* sample) override;

    // Bounds = the data's extrema widened by (factor - 1) / 2 of their span on each side
    // (the recorded time span exactly in the time layout); laid out and remapped.
    void fit(double factor);

    // The framework's draw callback: the window's own paint handler draws everything.
    HRESULT OnDraw(ATL_DRAWINFO&) { return S_OK; }
    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD = 0);

    // ---- state; guarded by lock_ (tests read it while no other thread runs) ----
    std::array<HPEN, 8> pens{};  // one per channel, created with the window
    COscillografAxes axes;
    std::uint8_t allocSharedX = 0;
    COscillografTicks ticksX, ticksY;
    COscillografBuffers buffers;
    std::uint8_t firstInit = 1;
    // The demonstration: time and step of the next sample, and the sample being added.
    double demoT = 0;
    double demoStep = 1.0;
    std::array<double, 8> demoSample{};
    // The Plot menu (the context menu on the right button), loaded with the window.
    HMENU plotMenu = nullptr;
    // The coordinate read-out: 0 off, 1 frozen, 2 tracking, 3 armed (waiting for a move).
    std::uint8_t readoutState = 0;
    // The read-out point, or the reference point in two-point mode; the second point.
    double p1X = 0, p1Y = 0;
    double p2X = 0, p2Y = 0;
    std::uint8_t twoPoint = 0;  // the text shows differences to the reference point
    POINT cross{0, 0};          // where the crosshair is drawn (client pixels)
    // The zoom drag: where it started and the band drawn, clamped into the plot area.
    std::int32_t anchorX = 0, anchorY = 0;
    RECT band{0, 0, 0, 0};
    HDC readoutDC = nullptr;  // the window's DC while a mouse move is handled
    // A Ctrl drag started by a Ctrl+left-button press and not yet ended by a Ctrl release:
    // a release without a press of its own must not zoom to a band of an earlier drag.
    std::uint8_t zoomDrag = 0;
    // The read-out line last written, so that a repaint can write it again.
    std::array<char, 80> readoutText{};
    // Full remaps run so far by WM_OSC_REMAP, by wParam (0 both, 1 X, 2 Y): diagnostics of the
    // coalescing.
    std::array<std::uint32_t, 3> remapsRun{};

    // The pen colours of the channels, channel 0 first.
    static constexpr std::array<COLORREF, 8> kPenColors = {0x0000FF, 0xFF0000, 0x008000, 0x800080,
                                                           0x808000, 0x00FF00, 0x000080, 0x0040FF};
    // The crosshair of the coordinate read-out, drawn NOT-XOR over the plot.
    static constexpr COLORREF kCrosshairColor = 0x007F00;
    // One demonstration sample for time t in the pair layout (four X/Y pairs), and in the
    // shared-X and time layouts (X or t, then four Y values).
    static std::array<double, 8> demoPairs(double t);
    static std::array<double, 5> demoSharedX(double t, bool timeLayout);

private:
    explicit CSV_Oscillograf(ComModule* module);
    ~CSV_Oscillograf() override;
    CSV_Oscillograf(const CSV_Oscillograf&) = delete;
    CSV_Oscillograf& operator=(const CSV_Oscillograf&) = delete;

    HRESULT FinalConstruct();
    void FinalRelease();

    // The parts of the operations that run with lock_ held.
    void initBuffersLocked(bool sharedX, std::uint8_t channels, std::uint32_t samples);
    void freeArraysLocked();
    bool allocateArraysLocked(bool sharedX, std::uint8_t channels, std::uint32_t samples);
    void setBoundsLocked(double loX, double hiX, double loY, double hiY);
    void fitLocked(double factor);
    void mapSampleLocked(std::uint32_t index);
    void storeDemonstrationLocked();

    void onCreate(HWND hwnd);
    void onDestroy(HWND hwnd);
    void onSize(HWND hwnd);
    void onPaint(HWND hwnd);
    void onRemap(HWND hwnd, WPARAM what);

    // The Plot menu, its commands, the timers, the read-out and the zoom (OscillografMenu.cpp).
    void onContextMenu(HWND hwnd, LPARAM pos);
    void onCommand(HWND hwnd, UINT id);
    void onTimer(HWND hwnd, UINT_PTR id);
    void onMouseMove(HWND hwnd, WPARAM keys, LPARAM pos);
    void onLButtonDown(HWND hwnd, WPARAM keys, LPARAM pos);
    void onLButtonUp(HWND hwnd, WPARAM keys, LPARAM pos);
    void fitToPointsLocked();
    void armReadout(HWND hwnd);
    void startDemonstration(HWND hwnd, UINT id);
    void addDemonstrationSample(HWND hwnd);
    // The plot area as the crosshair and the band see it: columns and rows a point is
    // clamped into.
    POINT clampToPlotLocked(int x, int y) const;
    void drawCrosshairLocked(HDC dc) const;
    void drawReadoutTextLocked(HDC dc) const;

    ComModule* module_;
    std::atomic<long> refs_{0};
    ConnectionPoint events_;

    TurnLock lock_;
    // The window that samples draw into and remaps are posted to, with its client rectangle:
    // set when the window is created and cleared when it is destroyed, under lock_, so that a
    // kernel thread never draws with pens that are being deleted.
    HWND window_ = nullptr;
    RECT client_{0, 0, 0, 0};
};
