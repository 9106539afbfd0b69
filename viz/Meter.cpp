#include "viz/Meter.h"

#include "platform/com/module.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

std::atomic<std::int32_t> sliderMoveToggle{0};

namespace {

// The pens, by index: bar, knob outline, four that draw nothing, knob face (COLORREF 0x00BBGGRR).
constexpr COLORREF kPenColors[8] = {
    0x0000FF,  // 0 red: value bar
    0xFF0000,  // 1 blue: knob outline
    0x008000,  // 2 green
    0x800080,  // 3 purple
    0xFFFF00,  // 4 cyan: knob face
    0x00FF00,  // 5 lime
    0x000080,  // 6 maroon
    0x00FFFF,  // 7 yellow
};

// Labels and the exponent are cut to this many characters.
constexpr int kLabelChars = 9;

// Scale geometry in the y direction, pixels from the top.
constexpr int kTickBase = 21, kMajorTop = 16, kHalfTop = 17, kMinorTop = 18;
constexpr int kBarY = 24;

// A label with its top left corner at (x, y), cut to kLabelChars.
template <class Number>
void drawLabel(HDC dc, int x, int y, const char* format, Number number) {
    char text[400];
    int n = std::snprintf(text, sizeof text, format, number);
    if (n > 0) TextOutA(dc, x, y, text, std::min(n, kLabelChars));
}

void drawVertical(HDC dc, int x, int fromY, int toY) {
    MoveToEx(dc, x, fromY, nullptr);
    LineTo(dc, x, toY);
}

}  // namespace

// What the control's thread is given when a change made elsewhere waits for its SliderMove and
// the meter has no window: it outlives the meter, which withdraws from it when it is released.
struct CSV_Meter::Mailbox {
    std::mutex lock;
    CSV_Meter* meter = nullptr;

    void deliver() {
        CSV_Meter* m;
        {
            std::lock_guard<std::mutex> g(lock);
            m = meter;
            if (!m || !m->tryAddRef()) return;
        }
        m->deliverMoves();
        m->Release();
    }
};

// ---- life ---------------------------------------------------------------------------------

CSV_Meter::CSV_Meter(ComModule* module)
    : module_(module),
      events_(static_cast<ISV_Meter*>(this), this, DIID__ISV_MeterEvents),
      mailbox_(std::make_shared<Mailbox>()),
      controlThread_(std::this_thread::get_id()) {
    if (module_) module_->lock();
    for (int i = 0; i < 8; ++i) pens[i] = CreatePen(PS_SOLID, 0, kPenColors[i]);
    m_bWindowOnly = true;
}

CSV_Meter::~CSV_Meter() {
    if (module_) module_->unlock();
}

HRESULT CSV_Meter::CreateInstance(ComModule* module, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* m = new CSV_Meter(module);
    m->AddRef();
    HRESULT hr = m->FinalConstruct();
    if (SUCCEEDED(hr)) hr = m->QueryInterface(riid, ppv);
    m->Release();
    return hr;
}

HRESULT CSV_Meter::FinalConstruct() {
    metersJoin(this, nullptr);
    std::lock_guard<std::mutex> g(mailbox_->lock);
    mailbox_->meter = this;
    return S_OK;
}

void CSV_Meter::FinalRelease() {
    {
        std::lock_guard<std::mutex> g(mailbox_->lock);
        mailbox_->meter = nullptr;
    }
    // Waits for a kernel call in progress on this meter (under its slot use) to end.
    metersLeave(this, window_.load());
    if (HWND w = window_.load()) {
        if (GetWindowThread(w) == std::this_thread::get_id()) {
            DestroyWindow(w);
        } else {
            // Released away from its window's thread: the window forgets the meter at once and
            // closes itself on its own thread.
            SetWindowLongPtr(w, GWLP_USERDATA, 0);
            window_.store(nullptr);
            PostMessage(w, WM_CLOSE, 0, 0);
        }
    }
    events_.unadviseAll();
    for (HPEN& p : pens) {
        DeleteObject(p);
        p = nullptr;
    }
}

ULONG CSV_Meter::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CSV_Meter::Release() {
    long left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        FinalRelease();
        delete this;
    }
    return static_cast<ULONG>(left);
}

bool CSV_Meter::tryAddRef() {
    long n = refs_.load();
    while (n > 0)
        if (refs_.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

HRESULT CSV_Meter::QueryInterface(REFIID riid, void** ppv) {
    static constexpr InterfaceEntry map[] = {
        InterfaceEntryOf<CSV_Meter, ISV_Meter>(IID_IUnknown),
        InterfaceEntryOf<CSV_Meter, ISV_Meter>(IID_IDispatch),
        InterfaceEntryOf<CSV_Meter, ISV_Meter>(IID_ISV_Meter),
        InterfaceEntryOf<CSV_Meter, IConnectionPointContainer>(IID_IConnectionPointContainer),
        InterfaceEntryOf<CSV_Meter, IObjectSafety>(IID_IObjectSafety),
        InterfaceEntryOf<CSV_Meter, IWindowedControl>(IID_IWindowedControl),
    };
    return QueryInterfaceFromMap(this, map, riid, ppv);
}

std::span<ConnectionPoint CSV_Meter::* const> CSV_Meter::connectionPointMap() {
    static constexpr ConnectionPoint CSV_Meter::* map[] = {&CSV_Meter::events_};
    return map;
}

const disp::Table& CSV_Meter::dispatchTable() {
    // Never destroyed: a thread still calling in while the process exits reads it after the
    // static destructors have run.
    static const disp::Table& t = *new disp::Table{
        disp::propget<&ISV_Meter::get_Q7ID>(DISPID_SV_Meter_Q7ID, "Q7ID"),
        disp::propput<&ISV_Meter::put_Q7ID>(DISPID_SV_Meter_Q7ID, "Q7ID"),
        disp::method<&ISV_Meter::SetScale>(DISPID_SV_Meter_SetScale, "SetScale"),
        disp::propget<&ISV_Meter::get_value>(DISPID_SV_Meter_value, "value"),
        disp::propput<&ISV_Meter::put_value>(DISPID_SV_Meter_value, "value"),
        disp::propget<&ISV_Meter::get_SliderMode>(DISPID_SV_Meter_SliderMode, "SliderMode"),
        disp::propput<&ISV_Meter::put_SliderMode>(DISPID_SV_Meter_SliderMode, "SliderMode"),
    };
    return t;
}

// ---- ISV_Meter ----------------------------------------------------------------------------

HRESULT CSV_Meter::get_Q7ID(LONG* pVal) {
    if (pVal) *pVal = Q7ID.load();
    return S_OK;
}

HRESULT CSV_Meter::put_Q7ID(LONG newVal) {
    Q7ID.store(newVal);
    return S_OK;
}

HRESULT CSV_Meter::SetScale(SHORT dxMantissa, SHORT exp, SHORT amnt, LONG shift, SHORT perPx) {
    {
        std::lock_guard<std::mutex> g(lock_);
        mant = dxMantissa == 2 ? 0.2 : dxMantissa == 3 ? 0.5 : 0.1;
        dxExp = std::clamp<std::int32_t>(exp, -kMaxExp, kMaxExp);
        dxShift = shift;
        dxAmnt = static_cast<std::uint8_t>(amnt);
        // At least 3 pixels per minor division, also when the low byte of a large count is
        // smaller (256 would otherwise give a scale of width 0).
        std::uint8_t px = static_cast<std::uint8_t>(perPx < 3 ? 3 : perPx);
        PerPx = px < 3 ? 3 : px;
        shiftValue = dxShift * mant;
        minorCount = static_cast<std::uint8_t>(10 * dxAmnt % 256);
        minorValue = mant * std::pow(10.0, dxExp) / 10;
    }
    if (HWND w = window_.load()) InvalidateRect(w, nullptr, TRUE);
    return S_OK;
}

HRESULT CSV_Meter::get_value(double* pVal) {
    std::lock_guard<std::mutex> g(lock_);
    if (pVal) *pVal = value;
    return S_OK;
}

HRESULT CSV_Meter::put_value(double newVal) {
    // A NaN has no place on the scale, and as it never equals the value it would be taken
    // (and reported) again at every call.
    if (std::isnan(newVal)) return S_OK;
    {
        std::lock_guard<std::mutex> g(lock_);
        double scale = std::pow(10.0, dxExp);
        double lo = scale * dxShift * mant;
        double hi = scale * (static_cast<double>(dxAmnt) + dxShift) * mant;
        if (newVal < lo) newVal = lo;
        else if (newVal > hi) newVal = hi;
        if (newVal == value) return S_OK;
        value = newVal;
        if (pendingMoves_.size() < kMaxPendingMoves) pendingMoves_.push_back({newVal, dragging != 0});
        else pendingMoves_.back() = {newVal, dragging != 0};
    }
    if (HWND w = window_.load()) InvalidateRect(w, nullptr, TRUE);
    if (onControlThread()) deliverMoves();
    else requestDelivery();
    return S_OK;
}

HRESULT CSV_Meter::get_SliderMode(VARIANT_BOOL* pVal) {
    std::lock_guard<std::mutex> g(lock_);
    if (pVal) *pVal = SliderMode == 1 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSV_Meter::put_SliderMode(VARIANT_BOOL newVal) {
    {
        std::lock_guard<std::mutex> g(lock_);
        SliderMode = newVal != 0 ? 1 : 0;
    }
    if (HWND w = window_.load()) InvalidateRect(w, nullptr, TRUE);
    return S_OK;
}

HRESULT CSV_Meter::showValue(double newVal) {
    static_cast<ISV_Meter*>(this)->put_value(newVal);
    if (HWND w = window_.load()) InvalidateRect(w, nullptr, FALSE);
    return S_OK;
}

// ---- SliderMove on the control's thread ---------------------------------------------------

std::size_t CSV_Meter::pendingMoveCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return pendingMoves_.size();
}

bool CSV_Meter::onControlThread() const { return controlThread_.load() == std::this_thread::get_id(); }

void CSV_Meter::deliverMoves() {
    // A sink may release the meter from inside its event.
    if (!tryAddRef()) return;
    for (;;) {
        PendingMove move;
        {
            std::lock_guard<std::mutex> g(lock_);
            wakePosted_ = false;
            if (pendingMoves_.empty()) break;
            move = pendingMoves_.front();
            pendingMoves_.pop_front();
        }
        bool report = true;
        if (move.whileDragging) {
            std::int32_t r = sliderMoveToggle.load() % 2;
            sliderMoveToggle.store(r + 1);
            report = r == 1;
        }
        if (report) events_.fire(DISPID_SliderMove, {CComVariant(move.value)});
    }
    Release();
}

void CSV_Meter::requestDelivery() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (wakePosted_ || pendingMoves_.empty()) return;
        wakePosted_ = true;
    }
    HWND w = window_.load();
    bool posted = w && PostMessage(w, WM_METER_DELIVERMOVES, 0, 0);
    if (!posted) posted = PostThreadCall(controlThread_.load(), [mailbox = mailbox_] { mailbox->deliver(); });
    if (!posted) {
        // The control's thread takes no messages: the moves wait for its next change.
        std::lock_guard<std::mutex> g(lock_);
        wakePosted_ = false;
    }
}

// ---- the window ---------------------------------------------------------------------------

BOOL CSV_Meter::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
    result = 0;
    switch (msg) {
    case WM_CREATE:
        controlThread_.store(std::this_thread::get_id());
        window_.store(hwnd);
        return FALSE;
    case WM_DESTROY: {
        window_.store(nullptr);
        // A delivery message still queued for this window is lost with it; ask again.
        {
            std::lock_guard<std::mutex> g(lock_);
            wakePosted_ = false;
        }
        requestDelivery();
        return FALSE;
    }
    case WM_METER_DELIVERMOVES:
        deliverMoves();
        return TRUE;
    case WM_LBUTTONDOWN:
        onLButtonDown(lParam);
        return TRUE;
    case WM_LBUTTONUP:
        onLButtonUp();
        return TRUE;
    case WM_MOUSEMOVE:
        onMouseMove(wParam, lParam);
        return TRUE;
    case WM_LBUTTONDBLCLK:
        onLButtonDblClk();
        return TRUE;
    default:
        return FALSE;
    }
}

void CSV_Meter::onLButtonDown(LPARAM lParam) {
    double next;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!SliderMode) return;
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        RECT hit{knob.left - 3, knob.top, knob.right + 3, knob.bottom};
        if (PtInRect(&hit, pt)) {
            dragging = 1;
            return;
        }
        // To the minor division next to the value's rounded position, toward the click.
        double whole;
        double fraction = std::modf(value / minorValue, &whole);
        double n = pt.x >= hit.right ? whole + 1 : whole - 1;
        if (fraction > 0.5) n += 1;
        else if (fraction < -0.5) n -= 1;
        next = n * minorValue;
    }
    put_value(next);
}

void CSV_Meter::onMouseMove(WPARAM wParam, LPARAM lParam) {
    double next;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!SliderMode || !dragging) return;
        if (wParam != MK_LBUTTON) {
            dragging = 0;
            return;
        }
        // Signed, and in fractions of a major division: left of the scale means below it.
        int x = GET_X_LPARAM(lParam);
        double majors = static_cast<double>(x - (leftPad + 14)) / (10.0 * PerPx);
        next = std::pow(10.0, dxExp) * (majors + dxShift) * mant;
    }
    put_value(next);
}

void CSV_Meter::onLButtonUp() {
    double same;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!SliderMode) return;
        dragging = 0;
        same = value;
    }
    put_value(same);
}

void CSV_Meter::onLButtonDblClk() {
    if (!tryAddRef()) return;
    events_.fire(DISPID_onDblClick, {});
    if (HWND w = window_.load()) InvalidateRect(w, nullptr, TRUE);
    Release();
}

// ---- drawing ------------------------------------------------------------------------------

HRESULT CSV_Meter::OnDraw(ATL_DRAWINFO& di) {
    HDC dc = di.hdcDraw;
    // The state is copied under the lock and drawn outside it.
    std::int32_t pad, exp, shift;
    int perPx, amnt, minors;
    double m, shiftLabel, v, p;
    bool slider;
    RECT k;
    {
        std::lock_guard<std::mutex> g(lock_);
        pad = leftPad;
        exp = dxExp;
        shift = dxShift;
        perPx = PerPx;
        amnt = dxAmnt;
        minors = minorCount;
        m = mant;
        shiftLabel = shiftValue;
        v = value;
        slider = SliderMode != 0;
        // Where the bar ends, in major divisions from the scale's left end.
        p = std::clamp(v / std::pow(10.0, exp) / m - shift, 0.0, static_cast<double>(amnt));
        if (slider) {
            // The knob is centred on the bar's end; clicks are tested against this position.
            int x0 = pad + 14;
            int half = (knob.right - knob.left) / 2;
            int left = static_cast<int>(std::trunc(x0 + 10.0 * perPx * p + 0.5 - half));
            int by = left - knob.left;
            knob.left += by;
            knob.right += by;
        }
        k = knob;
    }

    const int x0 = pad + 14;
    const int major = 10 * perPx;
    // Ticks and labels in the DC's pen, font and colours.
    for (int i = 0; i <= amnt; ++i) {
        drawVertical(dc, x0 + i * major, kTickBase, kMajorTop);
        if (i < amnt) drawVertical(dc, x0 + i * major + 5 * perPx, kTickBase, kHalfTop);
        drawLabel(dc, pad + i * major + 1, 1, "% .1f", i * m + shiftLabel);
    }
    for (int i = 0; i < minors; ++i) drawVertical(dc, x0 + i * perPx, kTickBase, kMinorTop);
    if (exp != 0) drawLabel(dc, pad + amnt * major + 31, 5, "x10^%i", static_cast<int>(exp));

    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(WHITE_PEN));
    MoveToEx(dc, x0, kBarY, nullptr);
    LineTo(dc, x0 + amnt * major + 1, kBarY);

    // From the zero point, or the scale's nearer end, to the value.
    std::int64_t s = shift <= 0 ? -static_cast<std::int64_t>(shift) : 0;
    s = std::min<std::int64_t>(s, amnt);
    double d = v > 0 ? 1 : -0.5;
    SelectObject(dc, pens[0]);
    MoveToEx(dc, x0 + static_cast<int>(s) * major, kBarY, nullptr);
    LineTo(dc, static_cast<int>(std::trunc(x0 + major * p + d)), kBarY);

    if (slider) {
        SelectObject(dc, pens[1]);
        Rectangle(dc, k.left, k.top, k.right, k.bottom - 4);
        Rectangle(dc, k.left + 1, k.bottom - 4, k.right - 1, k.bottom - 2);
        drawVertical(dc, k.left + 3, k.top + 1, k.bottom - 5);
        MoveToEx(dc, k.left + 1, k.top - 1, nullptr);
        LineTo(dc, k.right - 1, k.top - 1);
        drawVertical(dc, k.left + 2, k.bottom - 2, k.bottom);
        SelectObject(dc, pens[4]);
        Rectangle(dc, k.left + 1, k.top + 1, k.right - 2, k.bottom - 5);
    }
    SelectObject(dc, oldPen);
    return S_OK;
}
