// Stands in for the window classes of the control framework: CWindow (a window handle with
// the usual calls as members) and CWindowImpl<T>, a C++ object that owns a window: its class
// is registered on first creation from T::GetWndClassInfo(), and each message goes to
// T::ProcessWindowMessage (the message map, written as a switch), then to DefWindowProc.
// Left out: message-map macros, superclassing, chained and alternate maps, the thunks (the
// object is found through the window's user data, which the object therefore owns).
#pragma once

#include "platform/win/window.h"

class CWindow {
public:
    HWND m_hWnd = nullptr;

    CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}  // NOLINT(google-explicit-constructor)
    operator HWND() const { return m_hWnd; }         // NOLINT(google-explicit-constructor)

    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL DestroyWindow() {
        if (!::DestroyWindow(m_hWnd)) return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, cx, cy, repaint); }
    BOOL GetClientRect(RECT* r) const { return ::GetClientRect(m_hWnd, r); }
    BOOL GetWindowRect(RECT* r) const { return ::GetWindowRect(m_hWnd, r); }
    BOOL ClientToScreen(POINT* p) const { return ::ClientToScreen(m_hWnd, p); }
    BOOL ScreenToClient(POINT* p) const { return ::ScreenToClient(m_hWnd, p); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
    BOOL InvalidateRect(const RECT* r, BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, r, erase); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) { return ::SendMessage(m_hWnd, msg, w, l); }
    BOOL PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) { return ::PostMessage(m_hWnd, msg, w, l); }
    HDC GetDC() { return ::GetDC(m_hWnd); }
    int ReleaseDC(HDC dc) { return ::ReleaseDC(m_hWnd, dc); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    HWND SetCapture() { return ::SetCapture(m_hWnd); }
    BOOL SetWindowText(LPCSTR text) { return ::SetWindowTextA(m_hWnd, text); }
    LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrA(m_hWnd, index); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
};

// What GetWndClassInfo answers: the class a CWindowImpl registers.
struct WindowClassInfo {
    const char* name;
    UINT style;
    int background;  // COLOR_x + 1, or 0 for none
    LPCSTR cursor;   // IDC_x, or null
};

template <class T>
class CWindowImpl : public CWindow {
public:
    CWindowImpl() = default;
    CWindowImpl(const CWindowImpl&) = delete;
    CWindowImpl& operator=(const CWindowImpl&) = delete;
    // A window that outlives its object no longer reaches it.
    virtual ~CWindowImpl() {
        if (::IsWindow(m_hWnd) && ::GetWindowLongPtrA(m_hWnd, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this))
            ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    }

    HWND Create(HWND parent, const RECT& rect, LPCSTR name = nullptr, DWORD style = 0, DWORD exStyle = 0, UINT id = 0) {
        if (m_hWnd) return nullptr;
        WindowClassInfo info = T::GetWndClassInfo();
        WNDCLASSEXA existing;
        if (!::GetClassInfoExA(nullptr, info.name, &existing)) {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = info.style;
            wc.lpfnWndProc = &CWindowImpl::WindowProc;
            wc.hCursor = info.cursor ? ::LoadCursorA(nullptr, info.cursor) : nullptr;
            wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(info.background));
            wc.lpszClassName = info.name;
            ::RegisterClassExA(&wc);
        }
        return ::CreateWindowExA(exStyle, info.name, name, style, rect.left, rect.top, rect.right - rect.left,
                                 rect.bottom - rect.top, parent,
                                 reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, this);
    }

    LRESULT DefWindowProc(UINT msg, WPARAM w, LPARAM l) { return ::DefWindowProc(m_hWnd, msg, w, l); }
    // Called after WM_NCDESTROY, when the window is gone.
    virtual void OnFinalMessage(HWND) {}

private:
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<T*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (msg == WM_NCCREATE) {
            self = static_cast<T*>(static_cast<CWindowImpl*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams));
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            if (self) self->m_hWnd = hwnd;
        }
        if (!self) return ::DefWindowProc(hwnd, msg, w, l);
        LRESULT result = 0;
        BOOL handled = self->ProcessWindowMessage(hwnd, msg, w, l, result, 0);
        if (!handled) result = ::DefWindowProc(hwnd, msg, w, l);
        if (msg == WM_NCDESTROY) {
            self->m_hWnd = nullptr;
            self->OnFinalMessage(hwnd);
        }
        return result;
    }
};
