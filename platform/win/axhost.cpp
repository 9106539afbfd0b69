/*
 * Puts a control, created through COM from a name or class id, into a window that already exists,
 * and follows that window's resizing and destruction by replacing its window procedure.
 * AtlAxCreateControlEx makes the object, has it create its child window, records it in a table
 * keyed by window and then installs HostProc. HostProc lets the former procedure answer first,
 * then passes on sizes and, at WM_DESTROY, takes the control down and gives up the host's
 * references. ControlWindowBase is the other side: WindowProc ties a window to its object and
 * offers messages to the control's map before the default handling. One mutex guards the table and
 * the factory cookies, and it is not held while controls or window procedures are called.
 */
#include "platform/win/axhost.h"

#include "platform/com/registry.h"
#include "platform/text/codepage.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The hosts by window, and the cookies of the in-process control factories, which live in
// the process's table of class objects; any thread may look them up.
struct Host {
    IUnknown* control = nullptr;  // the host's reference
    IWindowedControl* windowed = nullptr;
    WNDPROC original = nullptr;
};
struct Hosts {
    std::mutex lock;
    std::map<HWND, Host> byWindow;
    std::vector<std::pair<CLSID, DWORD>> factories;
};

// A control factory as a class object, made on whichever thread asks (as an "Apartment"
// class is).
class FunctionClassFactory final : public IClassFactory, public RefCounted<FunctionClassFactory> {
public:
    explicit FunctionClassFactory(ControlFactory make) : make_(std::move(make)) {}
    // A caller that gets the object also gets a reference of its own, hence the AddRef before
    // returning. For an unknown interface the output is nulled, so the caller has nothing to
    // release.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return make_(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    friend class RefCounted<FunctionClassFactory>;
    // Private, with RefCounted as a friend, so the object ends through Release and cannot be put
    // on the stack or deleted directly.
    ~FunctionClassFactory() override = default;
    ControlFactory make_;
};
// Allocated on first use and never freed, so the mutex and the table stay usable while other
// static objects are being destroyed at exit.
Hosts& hosts() {
    static Hosts* h = new Hosts;
    return *h;
}

const char kControlClass[] = "TolmaroControlWindow";

void RegisterControlClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        // As the framework's control classes: double clicks, and a full repaint on resizing.
        wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        wc.lpfnWndProc = &ControlWindowBase::WindowProc;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = kControlClass;
        RegisterClassExA(&wc);
    });
}

// Runs before the hosting window's own procedure for the messages the host cares about.
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC original;
    IWindowedControl* windowed;
    {
        // Both pointers are copied under the lock and used after it is dropped. The calls below
        // can come back into this file, for instance into AtlAxGetControl, and the mutex is not
        // recursive.
        std::lock_guard g(hosts().lock);
        auto it = hosts().byWindow.find(hwnd);
        if (it == hosts().byWindow.end()) return DefWindowProc(hwnd, msg, wParam, lParam);
        original = it->second.original;
        windowed = it->second.windowed;
    }
    LRESULT r = original ? CallWindowProc(original, hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
    if (msg == WM_SIZE && windowed) {
        // The client size is packed into lParam, width low and height high: 0x00C80140 gives a
        // rectangle of 320 by 200 at the origin.
        RECT rc{0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam))};
        windowed->SetObjectRects(&rc);
    } else if (msg == WM_DESTROY) {
        Host host;
        {
            // Looked up again because the lock was open while the former procedure ran, so the
            // entry may be gone. Erasing it here makes this call the one owner of the two
            // references released below.
            std::lock_guard g(hosts().lock);
            auto it = hosts().byWindow.find(hwnd);
            if (it == hosts().byWindow.end()) return r;
            host = it->second;
            hosts().byWindow.erase(it);
        }
        SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(host.original));
        if (host.windowed) {
            // The control's window goes before the references do, because WindowProc reaches the
            // object through a plain pointer that holds no reference.
            host.windowed->InPlaceDeactivate();
            host.windowed->Release();
        }
        if (host.control) host.control->Release();
    }
    return r;
}

HRESULT CreateByClsid(const CLSID& clsid, IUnknown** out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT ControlWindowBase::CreateControlWindow(HWND parent, const RECT* rect, HWND* out) {
    if (!rect) return E_POINTER;
    if (m_hWnd) return E_UNEXPECTED;
    RegisterControlClass();
    // m_hWnd is not set here: `this` travels as the creation parameter and WindowProc stores the
    // handle at WM_NCCREATE. A rectangle of (10, 20, 110, 70) becomes a window of 100 by 50 at
    // (10, 20).
    HWND h = CreateWindowExA(0, kControlClass, "", m_windowStyle | WS_CHILD, rect->left, rect->top,
                             rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, nullptr, this);
    if (!h) return E_FAIL;
    if (out) *out = h;
    return S_OK;
}

HRESULT ControlWindowBase::SetObjectRects(const RECT* rect) {
    if (!rect) return E_POINTER;
    if (!m_hWnd) return E_UNEXPECTED;
    MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

HRESULT ControlWindowBase::InPlaceDeactivate() {
    // DestroyWindow runs WindowProc through WM_NCDESTROY before it returns. A second call finds no
    // handle and still succeeds.
    if (m_hWnd) DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    return S_OK;
}

HRESULT ControlWindowBase::FireViewChange() {
    if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
    return S_OK;
}

LRESULT ControlWindowBase::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ControlWindowBase*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        self = static_cast<ControlWindowBase*>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Set before the message map sees WM_NCCREATE, so handlers can use m_hWnd from their first
        // message on.
        if (self) self->m_hWnd = hwnd;
    }
    // Messages can arrive before WM_NCCREATE has stored the object; they get the default handling.
    if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
    LRESULT result = 0;
    if (self->routeMessage(hwnd, msg, wParam, lParam, result)) {
        // WM_NCDESTROY is the last message, so the handle is dropped after the map has seen it.
        // The same is done below for a map that leaves it unhandled.
        if (msg == WM_NCDESTROY) self->m_hWnd = nullptr;
        return result;
    }
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        // The structure points at the local rectangle, so it is valid only during drawContent.
        ATL_DRAWINFO di{sizeof di, dc, &rc};
        self->drawContent(di);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_NCDESTROY) self->m_hWnd = nullptr;
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

BOOL AtlAxWinInit() {
    RegisterControlClass();
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_CREATE) {
                // A host window created with a control's name as its title hosts it.
                auto* cs = reinterpret_cast<CREATESTRUCT*>(l);
                if (cs->lpszName && *cs->lpszName) {
                    std::u16string name = text::Utf8ToUtf16(cs->lpszName);
                    AtlAxCreateControl(reinterpret_cast<LPCOLESTR>(name.c_str()), h, nullptr, nullptr);
                }
                // Zero lets the creation go on even if no control could be made; AtlAxGetControl
                // then answers E_FAIL for the window.
                return 0;
            }
            return DefWindowProc(h, m, w, l);
        };
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = "AtlAxWin";
        RegisterClassExA(&wc);
    });
    WNDCLASSEXA probe;
    return GetClassInfoExA(nullptr, "AtlAxWin", &probe);
}

HRESULT AtlAxCreateControlEx(LPCOLESTR name, HWND hwnd, IUnknown* stream, IUnknown** container, IUnknown** control,
                             REFIID iidSink, IUnknown* sink) {
    // The outputs are cleared before the checks, so a failing call leaves null in them.
    // `container` stays null on success too.
    if (control) *control = nullptr;
    if (container) *container = nullptr;
    if (!name) return E_POINTER;
    if (stream || sink || !(iidSink == IID_NULL)) return E_NOTIMPL;
    if (!IsWindow(hwnd)) return E_INVALIDARG;
    {
        std::lock_guard g(hosts().lock);
        if (hosts().byWindow.count(hwnd)) return E_UNEXPECTED;  // one control per window
    }
    CLSID clsid;
    HRESULT hr = CLSIDFromString(name, &clsid);
    if (FAILED(hr)) return hr;
    IUnknown* unk = nullptr;
    hr = CreateByClsid(clsid, &unk);
    if (FAILED(hr) || !unk) return FAILED(hr) ? hr : E_FAIL;
    IWindowedControl* windowed = nullptr;
    // From here two references are held, `unk` and `windowed`. The failure paths give back what
    // they hold, and success moves both into the table.
    hr = unk->QueryInterface(IID_IWindowedControl, reinterpret_cast<void**>(&windowed));
    if (FAILED(hr) || !windowed) {
        unk->Release();
        return E_NOINTERFACE;
    }
    RECT rc;
    GetClientRect(hwnd, &rc);
    HWND controlWindow = nullptr;
    hr = windowed->CreateControlWindow(hwnd, &rc, &controlWindow);
    if (FAILED(hr)) {
        windowed->Release();
        unk->Release();
        return hr;
    }
    {
        std::lock_guard g(hosts().lock);
        Host host;
        host.control = unk;
        host.windowed = windowed;
        host.original = reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_WNDPROC));
        hosts().byWindow[hwnd] = host;
    }
    // Installed after the table entry exists, since HostProc would otherwise find no entry and
    // bypass the window's former procedure.
    SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostProc));
    if (control) {
        unk->AddRef();
        *control = unk;
    }
    return S_OK;
}

HRESULT AtlAxCreateControl(LPCOLESTR name, HWND hwnd, IUnknown* stream, IUnknown** container) {
    return AtlAxCreateControlEx(name, hwnd, stream, container, nullptr);
}

HRESULT AtlAxGetControl(HWND hwnd, IUnknown** control) {
    if (!control) return E_POINTER;
    *control = nullptr;
    std::lock_guard g(hosts().lock);
    auto it = hosts().byWindow.find(hwnd);
    if (it == hosts().byWindow.end() || !it->second.control) return E_FAIL;
    // The reference is taken under the lock. HostProc must erase the entry under the same lock
    // before it releases the control, so the pointer cannot die in between.
    it->second.control->AddRef();
    *control = it->second.control;
    return S_OK;
}

void RegisterControlFactory(REFCLSID clsid, ControlFactory factory) {
    std::vector<DWORD> revoke;
    DWORD cookie = 0;
    if (factory) {
        ComPtr<IClassFactory> object(new FunctionClassFactory(std::move(factory)));
        CoRegisterClassObject(clsid, object.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie, "Apartment");
    }
    {
        std::lock_guard g(hosts().lock);
        auto& f = hosts().factories;
        // The old cookies of this class are collected before the new one is added, otherwise it
        // would be revoked with them. With cookie 5 listed and 9 just registered, 5 moves to
        // `revoke` and 9 takes its place.
        for (auto it = f.begin(); it != f.end();) {
            if (it->first == clsid) {
                revoke.push_back(it->second);
                it = f.erase(it);
            } else {
                ++it;
            }
        }
        if (cookie) f.emplace_back(clsid, cookie);
    }
    // Done without the lock, because revoking can release a factory and run the destructors of
    // whatever its function captured.
    for (DWORD c : revoke) CoRevokeClassObject(c);
}
