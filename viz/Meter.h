// CSV_Meter, the control behind the coclass SV_Meter: a horizontal linear scale with a value bar
// from the scale's zero point (or its nearer end) to the value, and in slider mode a knob at the
// bar's end that the user steps with clicks or drags, which makes the control an input of the
// kernel's slider block.
//
// Threads. The control belongs to the thread that created its window (before that, the thread
// that created the object). Kernel threads call SetScale, get_value, put_SliderMode and
// showValue directly while that thread paints and handles the mouse; one lock guards the scale,
// the value, the knob and the drag state, and nobody waits for another thread while holding it.
// A value change is stored at once; its SliderMove is queued and delivered in the order of the
// changes, always on the control's thread: at once for a change made there, otherwise after a
// private message to the window (or a call posted to the thread while there is no window).
// While that thread delivers nothing the queue stays bounded (kMaxPendingMoves): the latest
// value replaces the newest waiting one.
#pragma once

#include "viz/ISV_Meter.h"
#include "viz/SVRegistry.h"

#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/com/intfmap.h"
#include "platform/com/objsafety.h"
#include "platform/win/axhost.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

class ComModule;

// Process-wide, 0 when the library loads: while a knob is dragged only every second accepted
// change is reported, counted over all meters and from one drag to the next. Touched only by a
// meter's own thread as it delivers SliderMove.
extern std::atomic<std::int32_t> sliderMoveToggle;

// The message a meter posts to its own window when a change made on another thread waits for
// its SliderMove.
constexpr UINT WM_METER_DELIVERMOVES = WM_USER + 0x105;

class CSV_Meter final : public IDispatchImpl<CSV_Meter, ISV_Meter>,
                        public IConnectionPointContainerImpl<CSV_Meter>,
                        public IObjectSafetyImpl<CSV_Meter, INTERFACESAFE_FOR_UNTRUSTED_CALLER>,
                        public CComControl<CSV_Meter>,
                        public CSV_MeterDirect {
public:
    // A new meter, joined to LPMETERSARRAY, answering riid; `module`, when given, is locked
    // while the meter lives.
    static HRESULT CreateInstance(ComModule* module, REFIID riid, void** ppv);
    static const disp::Table& dispatchTable();

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IConnectionPointContainer (_ISV_MeterEvents)
    static std::span<ConnectionPoint CSV_Meter::* const> connectionPointMap();

    // ISV_Meter; every member answers S_OK.
    HRESULT get_Q7ID(LONG* pVal) override;
    HRESULT put_Q7ID(LONG newVal) override;
    HRESULT SetScale(SHORT dxMantissa, SHORT dxExp, SHORT dxAmnt, LONG dxShift, SHORT PerPx) override;
    HRESULT get_value(double* pVal) override;
    // Clamps to the scale, ignores NaN; a change repaints and fires SliderMove.
    HRESULT put_value(double newVal) override;
    HRESULT get_SliderMode(VARIANT_BOOL* pVal) override;
    HRESULT put_SliderMode(VARIANT_BOOL newVal) override;

    // The control's own: put_value through the interface, then a repaint without erasing.
    HRESULT showValue(double newVal) override;

    // The control window's message map and paint.
    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId = 0);
    HRESULT OnDraw(ATL_DRAWINFO& di);

    // Exponents beyond this would give an infinite range or a vanishing minor division for
    // some scale; SetScale takes the nearest bound.
    static constexpr int kMaxExp = 290;

    // SliderMove events waiting for the control's thread are kept in order up to this many;
    // while that thread does not deliver, a further change replaces the newest waiting one, so
    // a stalled window holds a bounded list whose last entry is the latest value.
    static constexpr std::size_t kMaxPendingMoves = 64;
    // For tests: how many SliderMove events wait for the control's thread.
    std::size_t pendingMoveCount() const;

private:
    struct Mailbox;
    struct PendingMove {
        double value;
        bool whileDragging;
    };

    explicit CSV_Meter(ComModule* module);
    ~CSV_Meter() override;
    CSV_Meter(const CSV_Meter&) = delete;
    CSV_Meter& operator=(const CSV_Meter&) = delete;

    HRESULT FinalConstruct();
    void FinalRelease();
    // A reference taken only while the meter is still alive (the count is above 0).
    bool tryAddRef();

    bool onControlThread() const;
    // On the control's thread: fires the queued SliderMove events in order.
    void deliverMoves();
    // From another thread: asks the control's thread to deliver.
    void requestDelivery();

    void onLButtonDown(LPARAM lParam);
    void onMouseMove(WPARAM wParam, LPARAM lParam);
    void onLButtonUp();
    void onLButtonDblClk();

    ComModule* module_;
    std::atomic<long> refs_{0};
    ConnectionPoint events_;
    std::shared_ptr<Mailbox> mailbox_;
    // The window as other threads see it (m_hWnd is the window thread's).
    std::atomic<HWND> window_{nullptr};
    std::atomic<std::thread::id> controlThread_;

    mutable std::mutex lock_;  // every field below
    std::deque<PendingMove> pendingMoves_;
    bool wakePosted_ = false;

    // ---- own fields ----
    HPEN pens[8];
    RECT knob{1, 3, 6, 18};
    std::uint8_t dragging = 0;
    double minorValue = 0.2;
    std::uint8_t SliderMode = 0;
    std::uint8_t minorCount = 50;
    double shiftValue = 0;
    // Q7ID and creationNo: CSV_Identity
    std::uint8_t PerPx = 4;
    std::uint8_t dxAmnt = 5;
    double mant = 0.2;
    std::int32_t dxExp = 1;
    std::int32_t dxShift = 0;
    double value = 0;
    std::int32_t leftPad = 2;
};
