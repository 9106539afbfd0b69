// Stands in for the small part of ActiveX control hosting that the libraries use: a windowed
// control class (CComControl: its own child window, a message map, OnDraw on WM_PAINT,
// FireViewChange as an invalidation) and a host that creates such a control by CLSID (or
// ProgID) inside an existing window, sizes it to that window's client area while the window
// is resized, and releases it when the window is destroyed (AtlAxCreateControlEx).
// The host reaches the control through IWindowedControl, an interface of our own in place
// of the OLE in-place activation interfaces. Left out: windowless controls, property
// persistence (streams), ambient properties, event sinks given to the host, licensing.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/win/window.h"

#include <functional>

// {6A3B2C10-5D4E-4F61-9A7B-8C9D0E1F2A3B}
inline constexpr IID IID_IWindowedControl = {0x6A3B2C10, 0x5D4E, 0x4F61, {0x9A, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F, 0x2A, 0x3B}};

struct IWindowedControl : IUnknown {
    // Creates the control's window as a child of `parent` over `rect` (parent client pixels).
    virtual HRESULT CreateControlWindow(HWND parent, const RECT* rect, HWND* out) = 0;
    virtual HRESULT SetObjectRects(const RECT* rect) = 0;
    // Destroys the control's window.
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HWND GetControlWindow() = 0;

protected:
    ~IWindowedControl() override = default;
};

// What OnDraw is given: the paint's DC and the control's client rectangle.
struct ATL_DRAWINFO {
    UINT cbSize;
    HDC hdcDraw;
    const RECT* prcBounds;
};

// The window side of a control; CComControl<T> below is what a control class derives from.
class ControlWindowBase : public IWindowedControl {
public:
    HWND m_hWnd = nullptr;
    bool m_bWindowOnly = true;
    DWORD m_windowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;  // 0x56000000

    HRESULT CreateControlWindow(HWND parent, const RECT* rect, HWND* out) override;
    HRESULT SetObjectRects(const RECT* rect) override;
    HRESULT InPlaceDeactivate() override;
    HWND GetControlWindow() override { return m_hWnd; }
    // Asks for a repaint with erasing, as a view change does for a windowed control.
    HRESULT FireViewChange();

protected:
    ~ControlWindowBase() override = default;
    // The control's message map: true when it handled the message (result in `result`).
    virtual bool routeMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    virtual HRESULT drawContent(ATL_DRAWINFO& di) = 0;

public:
    // The procedure of every control window; the control is its creation parameter.
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

// T declares BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) (its
// message map) and may declare HRESULT OnDraw(ATL_DRAWINFO&), called for WM_PAINT when the
// map does not take it.
template <class T>
class CComControl : public ControlWindowBase {
public:
    HRESULT OnDraw(ATL_DRAWINFO&) { return S_OK; }
    BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD = 0) { return FALSE; }

protected:
    bool routeMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        return static_cast<T*>(this)->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0) != FALSE;
    }
    HRESULT drawContent(ATL_DRAWINFO& di) override { return static_cast<T*>(this)->OnDraw(di); }
};

// Registers the host window class "AtlAxWin" (a window that hosts the control named by its
// title); true when it is registered.
BOOL AtlAxWinInit();
// Creates the control named by `name` ("{CLSID}" or a ProgID) inside `hwnd`, sized to its
// client area. `control` receives the control's IUnknown (one reference for the caller);
// the host keeps its own until the window is destroyed. stream, container, iidSink and sink
// are accepted for the framework's signature and must be null (IID_NULL).
HRESULT AtlAxCreateControlEx(LPCOLESTR name, HWND hwnd, IUnknown* stream, IUnknown** container, IUnknown** control,
                             REFIID iidSink = IID_NULL, IUnknown* sink = nullptr);
HRESULT AtlAxCreateControl(LPCOLESTR name, HWND hwnd, IUnknown* stream, IUnknown** container);
// The control hosted in `hwnd` (a new reference), or E_FAIL.
HRESULT AtlAxGetControl(HWND hwnd, IUnknown** control);

// Classes built into the process itself (a host program, a test) answer before the class
// registry: the factory makes a new object for CLSID `clsid`, on the thread that asks. It
// joins the process's class objects (CoRegisterClassObject), so CoCreateInstance finds it
// too. An empty factory removes it.
using ControlFactory = std::function<HRESULT(REFIID riid, void** ppv)>;
void RegisterControlFactory(REFCLSID clsid, ControlFactory factory);
