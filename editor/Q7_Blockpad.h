// CQ7_Blockpad, the editor control behind the coclass Q7_Blockpad: a windowed control that
// owns the document (CModelSpace), the context menu 201 that is the editor's whole user
// interface, the cursors, the kernel object reached through the class registry by its ProgID
// with an event sink on it, and the state of the Simulation items.
//
// Threads. Everything here runs on the control's thread (the host's user-interface thread,
// the one that created the control and its window). The kernel's RunIn reaches OnRunIn on
// that thread: through the apartment's call items when the control lives in an STA, or, from
// a kernel thread under a host thread that is no STA, by a call posted to it (KernelSink).
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <thread>

#include "editor/IQ7_Blockpad.h"
#include "editor/ModelSpace.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/com/objsafety.h"
#include "platform/win/axhost.h"

class ComModule;
struct KernelSinkLink;

// Bits of m_simMenuState: which Simulation items may be enabled.
namespace simmenu {
constexpr std::uint8_t Start = 0x01;
constexpr std::uint8_t ByStep = 0x02;
constexpr std::uint8_t Resume = 0x04;
constexpr std::uint8_t Suspend = 0x08;
constexpr std::uint8_t Break = 0x10;
}  // namespace simmenu

// The client version the control announces to the kernel, and the Version value that switches
// the kernel's Version into reading out the model statistics.
constexpr LONG kBlockpadClientVersion = 2107;
constexpr LONG kVersionStatisticsMode = 999999;
constexpr DWORD kNoSinkCookie = 0xFEFEFEFE;

class CQ7_Blockpad final : public IDispatchImpl<CQ7_Blockpad, IQ7_Blockpad>,
                           public IConnectionPointContainer,
                           public IObjectSafetyImpl<CQ7_Blockpad, INTERFACESAFE_FOR_UNTRUSTED_CALLER |
                                                                      INTERFACESAFE_FOR_UNTRUSTED_DATA>,
                           public CComControl<CQ7_Blockpad> {
public:
    // A new control answering riid; `module`, when given, is locked while it lives.
    static HRESULT CreateInstance(ComModule* module, REFIID riid, void** ppv);
    static const disp::Table& dispatchTable();

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IConnectionPointContainer (_IQ7_BlockpadEvents)
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override;

    // IQ7_Blockpad: S_OK always, also when nothing was done.
    HRESULT addShape(LONG LIBID, LONG xPos, LONG yPos, LONG PrmOutInpAngleFlip, LONG x0000HigthWidth) override;
    HRESULT addWire(LONG OShpIX, SHORT OutIX, SHORT InpIX, LONG IShaIX) override;
    HRESULT setShpParam(LONG ShpIX, SHORT PrmIX, VARIANT prmValue) override;

    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId = 0);
    HRESULT OnDraw(ATL_DRAWINFO& di);

    // The kernel's RunIn: which Simulation items the next context menu enables.
    void OnRunIn(LONG stage);

    // What tests and hosts read.
    CModelSpace* document() const { return m_pDocument; }
    std::uint8_t simMenuState() const { return m_simMenuState.load(); }
    HMENU contextMenu() const { return m_hContextMenu; }
    DWORD sinkCookie() const { return m_dwKernelSinkCookie; }
    HCURSOR currentCursor() const { return m_hCurrentCursor; }
    int scrollPosition(int bar) const { return bar == SB_VERT ? m_vScrollPos : m_hScrollPos; }

private:
    explicit CQ7_Blockpad(ComModule* module);
    ~CQ7_Blockpad() override;
    CQ7_Blockpad(const CQ7_Blockpad&) = delete;
    CQ7_Blockpad& operator=(const CQ7_Blockpad&) = delete;

    HRESULT FinalConstruct();
    void FinalRelease();

    LRESULT OnCreate();
    // Both bars: by the scroll code (and the thumb's position for SB_THUMBPOSITION).
    void OnScroll(int bar, int code, int thumb);
    void OnMouseMove(WPARAM flags, POINT point);
    void OnLButtonDown(POINT point);
    void OnLButtonUp(POINT point);
    bool OnRButtonDown(WPARAM flags, POINT point);
    // Draws one feedback figure twice-restorably (NOT-XOR) on a fresh DC of the window.
    void drawFeedback(const RECT& figure, bool line);
    void OnPaletteBlock(UINT id);
    void OnPaletteCompound(UINT id);
    void OnShapeDelete();
    void OnShapeFlipRotate(UINT id);
    void OnAddTerminal();
    void OnRemoveTerminal();
    bool OnRButtonUp(WPARAM flags, POINT point);
    void OnChildNotify(WPARAM wParam, LPARAM lParam);
    void OnCommand(UINT id);
    void OnModelInfo();
    void OnAbout();
    void OnGrid();
    // The parameter dialog of the shape under the right-click (editor/ParamDialog.cpp).
    void OnShapeParams();
    // The simulation settings dialog (editor/ParamDialog.cpp).
    void OnSimSettings();
    // The export to the event sinks (editor/Export.cpp).
    void OnComExport();
    // The frequency-response command: settings dialog, plots, the kernel's sweep
    // (editor/Export.cpp).
    void OnFrequencyResponse();
    // Events still on their way find the control gone.
    void detachSink();

    ComModule* module_;
    std::atomic<long> refs_{0};
    ConnectionPoint events_;
    std::thread::id controlThread_;

    // ---- own fields ----
    DWORD m_dwKernelSinkCookie = kNoSinkCookie;
    HMENU m_hContextMenu = nullptr;
    HCURSOR m_hCurrentCursor = nullptr;
    HCURSOR m_hArrow = nullptr;
    HCURSOR m_hHand = nullptr;
    HCURSOR m_hUpArrow = nullptr;
    // Written on the control's thread only; atomic so that a host may read it from anywhere.
    std::atomic<std::uint8_t> m_simMenuState{0};
    int m_vScrollPos = 0;
    int m_hScrollPos = 0;
    CModelSpace* m_pDocument = nullptr;
    FunctionDispatch* m_pSink = nullptr;
    std::shared_ptr<KernelSinkLink> m_sinkLink;
};
