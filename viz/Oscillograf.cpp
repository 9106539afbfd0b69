#include "viz/Oscillograf.h"
#include "viz/OscillografMenu.h"

#include "modules/Tolmaro2/resources.h"

#include "platform/com/module.h"
#include "platform/gdi/gdi.h"
#include "platform/win/msgbox.h"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <numbers>
#include <thread>

namespace {

constexpr UINT_PTR kReadoutTimer = 1;
constexpr UINT kReadoutTimerPeriodMs = 100;
constexpr double kFitOnCreate = 1.1;  // 5 % margin on each side

constexpr int kMaxChannels = 8;
constexpr std::uint32_t kDemoSamples = 101;

// A request for sample arrays larger than the machine's memory is refused as a failed
// allocation would be: the arrays are not touched when they are allocated, so the system
// would hand out the address space and fail only later, in the middle of a run.
long double physicalMemoryBytes() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return static_cast<long double>(SIZE_MAX);
    return static_cast<long double>(pages) * static_cast<long double>(pageSize);
}

// Widens the extrema by v. A NaN never widens them, and extrema that are NaN (the axis's
// first sample was NaN) give way to the first number, so one bad sample does not freeze the
// autoscale of a whole run.
void widen(double v, double& lo, double& hi) {
    if (v < lo || std::isnan(lo)) lo = v;
    if (v > hi || std::isnan(hi)) hi = v;
}

// One axis's share of the autoscale after a sample was stored; true when its bounds moved.
bool autoscaleAxis(double min, double max, double& lo, double& hi, std::uint8_t& isConst, double& constValue,
                   std::uint8_t& snap) {
    bool moved = false;
    if (min != max) {
        // A signal that leaves a constant value starts from that value, not from value +- 1.
        if (isConst) {
            lo = hi = constValue;
            isConst = 0;
        }
        if (lo > min) {
            lo = min;
            snap |= 1;
            moved = true;
        }
        if (hi < max) {
            hi = max;
            snap |= 2;
            moved = true;
        }
    } else if (!isConst) {
        isConst = 1;
        constValue = min;
        lo = min - 1;
        hi = min + 1;
        snap |= 3;
        moved = true;
    }
    return moved;
}

}  // namespace

// ---- construction and identity ---------------------------------------------------------------

CSV_Oscillograf::CSV_Oscillograf(ComModule* module)
    : module_(module), events_(static_cast<ISV_Oscillograf*>(this), this, DIID__ISV_OscillografEvents) {
    m_bWindowOnly = true;
    if (module_) module_->lock();
}

CSV_Oscillograf::~CSV_Oscillograf() {
    events_.unadviseAll();
    if (module_) module_->unlock();
}

HRESULT CSV_Oscillograf::CreateInstance(ComModule* module, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* o = new (std::nothrow) CSV_Oscillograf(module);
    if (!o) return E_OUTOFMEMORY;
    o->AddRef();
    HRESULT hr = o->FinalConstruct();
    if (SUCCEEDED(hr)) hr = o->QueryInterface(riid, ppv);
    o->Release();
    return hr;
}

HRESULT CSV_Oscillograf::FinalConstruct() {
    {
        std::lock_guard g(lock_);
        demoT = 0;
        demoStep = 1.0;
        readoutState = 0;
        twoPoint = 0;
        zoomDrag = 0;
        axes.fixedBounds = 0;
        ticksX.snap = ticksY.snap = 0;
        firstInit = 1;
        buffers = COscillografBuffers{};
        initBuffersLocked(false, 4, kDemoSamples);
        storeDemonstrationLocked();
    }
    // No window yet, and no container to own a message box.
    oscillJoin(this, nullptr);
    return S_OK;
}

void CSV_Oscillograf::FinalRelease() {
    // A host that drops its last reference while the window still stands: the window must not
    // outlive the object its procedure calls.
    if (m_hWnd && GetWindowThread(m_hWnd) == std::this_thread::get_id()) DestroyWindow(m_hWnd);
    oscillLeave(this, IsWindow(m_hWnd) ? m_hWnd : nullptr);
    std::lock_guard g(lock_);
    freeArraysLocked();
    buffers.capacity = 0;
    buffers.count = 0;
}

ULONG CSV_Oscillograf::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CSV_Oscillograf::Release() {
    long left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        FinalRelease();
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT CSV_Oscillograf::QueryInterface(REFIID riid, void** ppv) {
    static constexpr InterfaceEntry map[] = {
        InterfaceEntryOf<CSV_Oscillograf, ISV_Oscillograf>(IID_IUnknown),
        InterfaceEntryOf<CSV_Oscillograf, ISV_Oscillograf>(IID_IDispatch),
        InterfaceEntryOf<CSV_Oscillograf, ISV_Oscillograf>(IID_ISV_Oscillograf),
        InterfaceEntryOf<CSV_Oscillograf, IConnectionPointContainer>(IID_IConnectionPointContainer),
        InterfaceEntryOf<CSV_Oscillograf, IObjectSafety>(IID_IObjectSafety),
        InterfaceEntryOf<CSV_Oscillograf, IWindowedControl>(IID_IWindowedControl),
    };
    return QueryInterfaceFromMap(this, map, riid, ppv);
}

std::span<ConnectionPoint CSV_Oscillograf::* const> CSV_Oscillograf::connectionPointMap() {
    static constexpr ConnectionPoint CSV_Oscillograf::* map[] = {&CSV_Oscillograf::events_};
    return map;
}

const disp::Table& CSV_Oscillograf::dispatchTable() {
    // Never destroyed: a thread still calling in while the process exits reads it after the
    // static destructors have run.
    static const disp::Table& t = *new disp::Table{
        disp::propget<&ISV_Oscillograf::get_Q7ID>(DISPID_SV_Oscillograf_Q7ID, "Q7ID"),
        disp::propput<&ISV_Oscillograf::put_Q7ID>(DISPID_SV_Oscillograf_Q7ID, "Q7ID"),
        disp::method<&ISV_Oscillograf::SetBounds>(DISPID_SV_Oscillograf_SetBounds, "SetBounds",
                                                  {disp::optBool(false)}),
        disp::propget<&ISV_Oscillograf::get_SampleCount>(DISPID_SV_Oscillograf_SampleCount, "SampleCount"),
        disp::propget<&ISV_Oscillograf::get_SampleCapacity>(DISPID_SV_Oscillograf_SampleCapacity, "SampleCapacity"),
        disp::propget<&ISV_Oscillograf::get_SampleWidth>(DISPID_SV_Oscillograf_SampleWidth, "SampleWidth"),
        disp::propget<&ISV_Oscillograf::get_Sample>(DISPID_SV_Oscillograf_Sample, "Sample"),
        disp::propget<&ISV_Oscillograf::get_SampleLayout>(DISPID_SV_Oscillograf_SampleLayout, "SampleLayout"),
    };
    return t;
}

// ---- ISV_Oscillograf -------------------------------------------------------------------------

HRESULT CSV_Oscillograf::get_Q7ID(LONG* pVal) {
    if (pVal) *pVal = Q7ID.load();
    return S_OK;
}

HRESULT CSV_Oscillograf::put_Q7ID(LONG newVal) {
    // 101 is not an identifier: it is the host's way to clear the plot.
    if (newVal != 101) {
        Q7ID.store(newVal);
        return S_OK;
    }
    std::lock_guard g(lock_);
    buffers.count = 0;
    if (window_) InvalidateRect(window_, nullptr, TRUE);
    return S_OK;
}

HRESULT CSV_Oscillograf::SetBounds(double lo_X, double hi_X, double lo_Y, double hi_Y, VARIANT_BOOL FixedBounds) {
    std::lock_guard g(lock_);
    axes.fixedBounds = FixedBounds != VARIANT_FALSE ? 1 : 0;
    setBoundsLocked(lo_X, hi_X, lo_Y, hi_Y);
    return S_OK;
}

HRESULT CSV_Oscillograf::get_SampleCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard g(lock_);
    *pVal = buffers.data ? static_cast<LONG>(buffers.count) : 0;
    return S_OK;
}

HRESULT CSV_Oscillograf::get_SampleCapacity(LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard g(lock_);
    *pVal = buffers.data ? static_cast<LONG>(buffers.capacity) : 0;
    return S_OK;
}

HRESULT CSV_Oscillograf::get_SampleWidth(SHORT* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard g(lock_);
    *pVal = !buffers.data ? 0 : static_cast<SHORT>(axes.sharedX ? 1 + buffers.channels : 2 * buffers.channels);
    return S_OK;
}

HRESULT CSV_Oscillograf::get_SampleLayout(SHORT* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard g(lock_);
    *pVal = !buffers.data ? 0 : !axes.sharedX ? 3 : axes.xIsSignal ? 2 : 1;
    return S_OK;
}

HRESULT CSV_Oscillograf::get_Sample(LONG index, SHORT value, double* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard g(lock_);
    const int width = !buffers.data ? 0 : (axes.sharedX ? 1 + buffers.channels : 2 * buffers.channels);
    if (index < 0 || static_cast<std::uint32_t>(index) >= buffers.count || value < 0 || value >= width)
        return E_INVALIDARG;
    // The arrays hold each value of a sample at its own position in the row.
    *pVal = buffers.data[value][index];
    return S_OK;
}

// ---- buffers ---------------------------------------------------------------------------------

void CSV_Oscillograf::freeArraysLocked() {
    COscillografBuffers& b = buffers;
    if (b.data) {
        const int arrays = (allocSharedX ? 1 : b.allocChannels) + b.allocChannels;
        for (int i = 0; i < arrays; ++i) delete[] b.data[i];
        delete[] b.data;
        b.data = nullptr;
    }
    if (b.pix) {
        for (int c = 0; c < b.allocChannels; ++c) delete[] b.pix[c];
        delete[] b.pix;
        b.pix = nullptr;
    }
}

bool CSV_Oscillograf::allocateArraysLocked(bool sharedX, std::uint8_t channels, std::uint32_t samples) {
    const int arrays = (sharedX ? 1 : channels) + channels;
    const long double bytes =
        static_cast<long double>(samples) * (arrays * sizeof(double) + channels * sizeof(POINT));
    if (bytes > physicalMemoryBytes()) return false;

    double** data = new (std::nothrow) double*[arrays]();
    POINT** pix = new (std::nothrow) POINT*[channels]();
    bool ok = data && pix;
    for (int i = 0; ok && i < arrays; ++i) ok = (data[i] = new (std::nothrow) double[samples]) != nullptr;
    for (int c = 0; ok && c < channels; ++c) ok = (pix[c] = new (std::nothrow) POINT[samples]) != nullptr;
    if (!ok) {
        if (data)
            for (int i = 0; i < arrays; ++i) delete[] data[i];
        if (pix)
            for (int c = 0; c < channels; ++c) delete[] pix[c];
        delete[] data;
        delete[] pix;
        return false;
    }
    buffers.data = data;
    buffers.pix = pix;
    buffers.allocChannels = channels;
    buffers.allocCapacity = samples;
    allocSharedX = sharedX ? 1 : 0;
    return true;
}

void CSV_Oscillograf::initBuffersLocked(bool sharedX, std::uint8_t channels, std::uint32_t samples) {
    const std::uint8_t ch = std::clamp<std::uint8_t>(channels, 1, kMaxChannels);
    COscillografBuffers& b = buffers;
    b.channels = ch;
    b.capacity = samples;
    b.count = 0;
    axes.coordLine = 0;
    axes.sharedX = sharedX ? 1 : 0;
    axes.xIsSignal = 1;
    if (firstInit) {
        allocSharedX = sharedX ? 1 : 0;
        firstInit = 0;
    }
    if (!axes.fixedBounds) {
        axes.loX = axes.hiX = axes.loY = axes.hiY = 0;
        axes.mT = 5;
        axes.mR = 5;
        axes.baseMB = 16;
        axes.mB = 16;
        axes.mL = 30;
        ticksX.minPx = ticksY.minPx = 35;
    }
    if (b.data && (b.allocChannels != ch || b.allocCapacity != samples || allocSharedX != axes.sharedX))
        freeArraysLocked();
    // Arrays that cannot be had leave a plot of capacity 0, which refuses every sample.
    if (!b.data && samples > 0 && !allocateArraysLocked(sharedX, ch, samples)) b.capacity = 0;
    if (!b.data) b.capacity = 0;
    if (axes.fixedBounds && window_) InvalidateRect(window_, nullptr, TRUE);
}

void CSV_Oscillograf::initBuffers(bool sharedX, std::uint8_t channels, std::uint32_t samples) {
    std::lock_guard g(lock_);
    initBuffersLocked(sharedX, channels, samples);
}

void CSV_Oscillograf::initTimeMode(std::uint8_t channels, std::uint32_t samples, double tStart, double tEnd) {
    std::lock_guard g(lock_);
    initBuffersLocked(true, channels, samples);
    axes.hiX = tEnd;
    axes.xIsSignal = 0;
    axes.loX = tStart;
    // With fixed bounds no sample lays the plot out again, so the new time axis is laid out
    // here; otherwise the first sample does it.
    if (axes.fixedBounds && window_) layout(client_, axes, ticksX, ticksY);
}

void CSV_Oscillograf::mapSampleLocked(std::uint32_t index) {
    if (axes.sharedX)
        mapSampleSharedX(client_, axes, buffers.channels, buffers.data, buffers.pix, index);
    else
        mapSamplePairs(client_, axes, buffers.channels, buffers.data, buffers.pix, index);
}

bool CSV_Oscillograf::addSample(const double* sample) {
    if (!sample) return false;
    // The kernel thread comes back for every sample: the window's thread, if it waits for a
    // repaint or a remap, goes first.
    lock_.lockAfterWaiters();
    std::lock_guard g(lock_, std::adopt_lock);
    COscillografBuffers& b = buffers;
    COscillografAxes& a = axes;
    if (b.count >= b.capacity || !b.data || !b.pix) return false;
    const std::uint32_t n = b.count;
    const int channels = b.channels;

    if (n == 0) {
        a.minX = a.maxX = sample[0];
        a.minY = a.maxY = sample[1];
        // The first sample sets the bounds.
        if (!a.fixedBounds) {
            a.loY = DBL_MAX;
            a.hiY = -DBL_MAX;
            if (a.xIsSignal) {
                a.loX = DBL_MAX;
                a.hiX = -DBL_MAX;
            }
        }
        a.isConstX = a.isConstY = 0;
    }

    if (a.sharedX) {
        b.data[0][n] = sample[0];
        widen(sample[0], a.minX, a.maxX);
        for (int c = 0; c < channels; ++c) {
            b.data[c + 1][n] = sample[c + 1];
            widen(sample[c + 1], a.minY, a.maxY);
        }
    } else {
        for (int c = 0; c < channels; ++c) {
            b.data[2 * c][n] = sample[2 * c];
            widen(sample[2 * c], a.minX, a.maxX);
            b.data[2 * c + 1][n] = sample[2 * c + 1];
            widen(sample[2 * c + 1], a.minY, a.maxY);
        }
    }

    bool movedX = false, movedY = false;
    if (!a.fixedBounds) {
        if (a.xIsSignal) movedX = autoscaleAxis(a.minX, a.maxX, a.loX, a.hiX, a.isConstX, a.constX, ticksX.snap);
        movedY = autoscaleAxis(a.minY, a.maxY, a.loY, a.hiY, a.isConstY, a.constY, ticksY.snap);
        if ((movedX || movedY) && layout(client_, a, ticksX, ticksY)) movedY = true;
    }

    mapSampleLocked(n);
    b.count = n + 1;

    if (!window_) return true;
    if (movedX) {
        PostMessage(window_, WM_OSC_REMAP, movedY ? 0 : 1, static_cast<LPARAM>(n));
    } else if (movedY) {
        PostMessage(window_, WM_OSC_REMAP, 2, static_cast<LPARAM>(n));
    } else if (n > 0) {
        HDC dc = GetDC(window_);
        mapSampleLocked(n - 1);
        for (int c = 0; c < channels; ++c) {
            SelectObject(dc, pens[c]);
            MoveToEx(dc, b.pix[c][n - 1].x, b.pix[c][n - 1].y, nullptr);
            LineTo(dc, b.pix[c][n].x, b.pix[c][n].y);
        }
        SelectObject(dc, GetStockObject(BLACK_PEN));
        ReleaseDC(window_, dc);
    }
    return true;
}

// ---- bounds ----------------------------------------------------------------------------------

void CSV_Oscillograf::setBoundsLocked(double loX, double hiX, double loY, double hiY) {
    axes.loX = loX;
    axes.hiX = hiX;
    axes.loY = loY;
    axes.hiY = hiY;
    if (!window_) return;
    layout(client_, axes, ticksX, ticksY);
    PostMessage(window_, WM_OSC_REMAP, 0, static_cast<LPARAM>(buffers.count + 1));
}

void CSV_Oscillograf::fitLocked(double factor) {
    COscillografAxes& a = axes;
    if (a.minY == a.maxY) {
        a.loY = a.minY - 1;
        a.hiY = a.minY + 1;
    } else {
        double c = (a.maxY - a.minY) * (factor - 1) * 0.5;
        a.loY = a.minY - c;
        a.hiY = a.maxY + c;
    }
    if (!a.xIsSignal) {
        // The time axis shows the recorded span, not the run's planned one.
        a.loX = a.minX;
        a.hiX = a.maxX;
    } else if (a.minX == a.maxX) {
        a.loX = a.minX - 1;
        a.hiX = a.minX + 1;
    } else {
        double c = (a.maxX - a.minX) * (factor - 1) * 0.5;
        a.loX = a.minX - c;
        a.hiX = a.maxX + c;
    }
    layout(client_, a, ticksX, ticksY);
    if (window_) PostMessage(window_, WM_OSC_REMAP, 0, static_cast<LPARAM>(buffers.count + 1));
}

void CSV_Oscillograf::fit(double factor) {
    std::lock_guard g(lock_);
    fitLocked(factor);
}

// ---- demonstration ---------------------------------------------------------------------------

std::array<double, 8> CSV_Oscillograf::demoPairs(double t) {
    using std::numbers::pi;
    return {56 * std::sin(0.02 * pi * t) - 56,           105 * std::sin(0.06 * pi * t + pi / 2) + 105,
            56 * std::sin(0.04 * pi * t) + 56,           105 * std::sin(0.06 * pi * t + pi / 2) - 105,
            46 * std::sin(0.02 * pi * t) + 56,           95 * std::sin(0.06 * pi * t + pi / 2) + 105,
            46 * std::sin(0.08 * pi * t + pi / 2) - 56,  95 * std::sin(0.02 * pi * t - pi / 8) - 105};
}

std::array<double, 5> CSV_Oscillograf::demoSharedX(double t, bool timeLayout) {
    using std::numbers::pi;
    return {timeLayout ? t : 56 * std::sin(0.02 * pi * t),     20 * std::sin(0.05 * pi * t) + 75,
            20 * std::sin(0.06 * pi * t + pi / 2) + 25,       20 * std::sin(0.08 * pi * t + pi / 4) - 25,
            20 * std::sin(0.1 * pi * t + 3 * pi / 8) - 75};
}

void CSV_Oscillograf::storeDemonstrationLocked() {
    COscillografBuffers& b = buffers;
    if (!b.data || b.capacity < kDemoSamples || axes.sharedX || b.channels != 4) return;
    for (std::uint32_t n = 0; n < kDemoSamples; ++n) {
        const std::array<double, 8> s = demoPairs(n);
        for (int i = 0; i < 8; ++i) b.data[i][n] = s[i];
    }
    // The figure's envelope.
    axes.minX = -112;
    axes.maxX = 112;
    axes.minY = -210;
    axes.maxY = 210;
    b.count = kDemoSamples;
    // Pixels for the window that does not exist yet; its creation fits and remaps them.
    mapAllXY(client_, axes, b);
}

// ---- the window ------------------------------------------------------------------------------

BOOL CSV_Oscillograf::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                           DWORD) {
    switch (msg) {
    case WM_CREATE: onCreate(hwnd); break;
    case WM_DESTROY: onDestroy(hwnd); break;
    case WM_SIZE: onSize(hwnd); break;
    case WM_PAINT: onPaint(hwnd); break;
    case WM_OSC_REMAP: onRemap(hwnd, wParam); break;
    case WM_TIMER: onTimer(hwnd, wParam); break;
    case WM_RBUTTONDOWN: onContextMenu(hwnd, lParam); break;
    case WM_COMMAND: onCommand(hwnd, LOWORD(wParam)); break;
    case WM_MOUSEMOVE: onMouseMove(hwnd, wParam, lParam); break;
    case WM_LBUTTONDOWN: onLButtonDown(hwnd, wParam, lParam); break;
    case WM_LBUTTONUP: onLButtonUp(hwnd, wParam, lParam); break;
    case WM_LBUTTONDBLCLK: PostMessage(hwnd, WM_COMMAND, ID_DEMO_RESTART, 0); break;
    default: return FALSE;
    }
    result = 0;
    return TRUE;
}

void CSV_Oscillograf::onCreate(HWND hwnd) {
    {
        std::lock_guard g(lock_);
        window_ = hwnd;
        GetClientRect(hwnd, &client_);
        for (std::size_t c = 0; c < pens.size(); ++c) pens[c] = CreatePen(PS_SOLID, 0, kPenColors[c]);
        plotMenu = LoadMenu(Tolmaro2Instance(), MAKEINTRESOURCE(IDR_OSCILLOGRAF_MENU));
        if (axes.fixedBounds) {
            layout(client_, axes, ticksX, ticksY);
            PostMessage(hwnd, WM_OSC_REMAP, 0, static_cast<LPARAM>(buffers.count + 1));
        } else {
            fitLocked(kFitOnCreate);
        }
        demoT = 0;
    }
    SetTimer(hwnd, kReadoutTimer, kReadoutTimerPeriodMs, nullptr);
}

void CSV_Oscillograf::onDestroy(HWND hwnd) {
    KillTimer(hwnd, kReadoutTimer);
    {
        // A kernel thread drawing a segment holds the lock: the pens go only after it is done,
        // and it finds no window afterwards.
        std::lock_guard g(lock_);
        window_ = nullptr;
        for (HPEN& p : pens) {
            if (p) DeleteObject(p);
            p = nullptr;
        }
        if (plotMenu) DestroyMenu(plotMenu);
        plotMenu = nullptr;
        // The crosshair, the text line and the band were drawn into this window; a new one
        // starts without them (and with a fresh menu whose items are all enabled).
        readoutState = 0;
        axes.coordLine = 0;
        zoomDrag = 0;
    }
    MessageBeep(MB_OK);
}

void CSV_Oscillograf::onSize(HWND hwnd) {
    std::lock_guard g(lock_);
    GetClientRect(hwnd, &client_);
    const bool marginChanged = layout(client_, axes, ticksX, ticksY);
    const std::int32_t width = client_.right - client_.left;
    const std::int32_t height = client_.bottom - client_.top;
    const bool heightChanged = height != clientHeight || marginChanged;
    if (width != clientWidth) {
        if (heightChanged)
            mapAllXY(client_, axes, buffers);
        else
            mapAllX(client_, axes, buffers);
    } else {
        mapAllY(client_, axes, buffers);
    }
    clientWidth = width;
    clientHeight = height;
}

void CSV_Oscillograf::onPaint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    {
        std::lock_guard g(lock_);
        RECT rc;
        GetClientRect(hwnd, &rc);
        drawFrame(dc, rc, axes);
        const COscillografBuffers& b = buffers;
        const int count = static_cast<int>(std::min(b.count, b.allocCapacity));
        if (b.pix && count >= 2) {
            const int channels = std::min(b.channels, b.allocChannels);
            for (int c = 0; c < channels; ++c) {
                SelectObject(dc, pens[c]);
                Polyline(dc, b.pix[c], count);
            }
        }
        SelectObject(dc, GetStockObject(BLACK_PEN));
        drawAxisLabels(dc, rc, axes, ticksX, ticksY);
        // What the mouse handlers drew is wiped by the repaint and drawn again, so that their
        // next NOT-XOR erase finds it: otherwise it would draw a ghost crosshair or band.
        if (readoutState == 1 || readoutState == 2) {
            drawReadoutTextLocked(dc);
            HPEN pen = CreatePen(PS_SOLID, 1, kCrosshairColor);
            HGDIOBJ old = SelectObject(dc, pen);
            const int rop = SetROP2(dc, R2_NOTXORPEN);
            drawCrosshairLocked(dc);
            SetROP2(dc, rop);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
        if (zoomDrag) DrawFocusRect(dc, &band);
    }
    EndPaint(hwnd, &ps);
}

void CSV_Oscillograf::onRemap(HWND hwnd, WPARAM what) {
    // A request still in the queue that covers this one makes it redundant: during a fast
    // run the autoscale steps collapse into one remap and one repaint.
    MSG queued;
    if (PeekMessage(&queued, hwnd, WM_OSC_REMAP, WM_OSC_REMAP, PM_NOREMOVE) &&
        (queued.wParam == 0 || queued.wParam == what))
        return;
    {
        std::lock_guard g(lock_);
        switch (what) {
        case 0: mapAllXY(client_, axes, buffers); break;
        case 1: mapAllX(client_, axes, buffers); break;
        case 2: mapAllY(client_, axes, buffers); break;
        default: break;
        }
        if (what < remapsRun.size()) ++remapsRun[what];
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}
