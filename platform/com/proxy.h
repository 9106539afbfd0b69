// Stands in for COM's cross-apartment proxies and the marshalling of automation calls. A
// pointer handed from one apartment to another (apartment.h) is wrapped in a proxy whose
// every call runs in the object's apartment on Apartment::run:
//   - one proxy manager per object and client apartment: it holds the object's references
//     (its identity and each interface asked for) and releases them together in the
//     object's apartment when its own count falls to 0; two QueryInterface calls for
//     IUnknown give one pointer, and a proxy handed back to its object's apartment unwraps
//     to the object;
//   - QueryInterface asks the object in its apartment and wraps the answer with the proxy
//     factory registered for that IID (RegisterProxyFactory); an IID without one gives
//     E_NOINTERFACE. IDispatch (the generic proxy below), IClassFactory, and the connection
//     point interfaces are registered here; a library registers the typed proxies of its own
//     interfaces when it loads;
//   - arguments are copied deeply: BSTRs copied, VT_DISPATCH and VT_UNKNOWN wrapped for the
//     receiving side, VT_BYREF values copied in and back, DISPPARAMS with named arguments,
//     EXCEPINFO and the argument-error index; a VARIANT type the marshaller does not carry
//     gives DISP_E_BADVARTYPE and nothing is sent;
//   - once its last reference is gone a proxy is disconnected: a call through a pointer kept
//     beyond that answers RPC_E_DISCONNECTED instead of touching freed memory (the small
//     shell of a proxy stays for the life of the process).
// An object whose STA has ended is released on the thread that drops its last proxy reference.
// Left out: type information across apartments (GetTypeInfo answers E_NOTIMPL), SAFEARRAY,
// the enumerators of connection points, custom marshalling.
#pragma once

#include "platform/com/apartment.h"
#include "platform/com/oleauto.h"

#include <functional>

namespace com {

class ProxyManager;

// One interface of a proxy: a C++ object implementing the interface that its manager owns.
// Its IUnknown members go to the manager.
struct InterfaceProxyBase {
    virtual ~InterfaceProxyBase() = default;
    virtual IUnknown* asInterface() = 0;
};

// Makes the interface proxy for one interface of `object` (a pointer of that interface, valid in
// the object's apartment while the manager lives).
using ProxyFactory = InterfaceProxyBase* (*)(ProxyManager& manager, IUnknown* object);
// A null factory removes the entry.
void RegisterProxyFactory(const IID& iid, ProxyFactory factory);

class ProxyManager final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Runs `call` in the object's apartment and waits; RPC_E_DISCONNECTED once released.
    HRESULT call(std::function<HRESULT()> call);
    const ApartmentRef& objectApartment() const { return objectApt_; }
    const ApartmentRef& clientApartment() const { return clientApt_; }

    // The manager of `identity` (the object's IUnknown) for `client`, made when there is
    // none; a new reference.
    static ProxyManager* get(IUnknown* identity, const ApartmentRef& objectApt, const ApartmentRef& client);
    // The object's own interface (a new reference), asked in the object's apartment.
    HRESULT objectInterface(REFIID riid, void** ppv);

private:
    ProxyManager(IUnknown* identity, ApartmentRef objectApt, ApartmentRef client);
    ~ProxyManager() override = default;
    void disconnect();

    struct Entry {
        IID iid;
        IUnknown* object;               // a reference, released in the object's apartment
        InterfaceProxyBase* proxy;
    };
    IUnknown* identity_;
    ApartmentRef objectApt_, clientApt_;
    std::atomic<long> refs_{0};
    std::atomic<bool> dead_{false};
    std::mutex entriesLock_;
    std::vector<Entry> entries_;
};

// The interface proxy of interface Iface: the base of every typed proxy.
template <class Iface>
class InterfaceProxy : public Iface, public InterfaceProxyBase {
public:
    InterfaceProxy(ProxyManager& manager, Iface* object) : manager_(manager), object_(object) {}
    ~InterfaceProxy() override = default;
    IUnknown* asInterface() override { return static_cast<Iface*>(this); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_.QueryInterface(riid, ppv); }
    ULONG AddRef() override { return manager_.AddRef(); }
    ULONG Release() override { return manager_.Release(); }

protected:
    ProxyManager& manager_;
    Iface* object_;
};

// Hands `p` (an interface `iid` valid in `from`, the calling thread's apartment) to `to`:
// the same pointer within one apartment, the object itself when `p` is a proxy of an object
// of `to`, otherwise a proxy. *out gets a new reference (null for a null `p`).
HRESULT MarshalInterface(IUnknown* p, REFIID iid, const ApartmentRef& from, const ApartmentRef& to, void** out);
// A deep copy of `src` for `to`, made in `from`; `dst` is overwritten (not cleared).
// DISP_E_BADVARTYPE for a type that is not carried (VT_BYREF is carried only by ProxyInvoke).
HRESULT MarshalVariant(const VARIANT& src, VARIANT* dst, const ApartmentRef& from, const ApartmentRef& to);

// IDispatch::Invoke through `manager` on `object` (an IDispatch of the object's apartment),
// with the arguments, result, exception and argument index carried both ways: what both the
// generic proxy and the typed proxies of dual interfaces answer.
HRESULT ProxyInvoke(ProxyManager& manager, IDispatch* object, DISPID id, REFIID riid, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);
HRESULT ProxyGetIDsOfNames(ProxyManager& manager, IDispatch* object, REFIID riid, LPOLESTR* names, UINT count,
                           LCID lcid, DISPID* ids);

// The IDispatch members of a typed proxy of a dual interface.
template <class Iface>
class DispatchInterfaceProxy : public InterfaceProxy<Iface> {
public:
    using InterfaceProxy<Iface>::InterfaceProxy;
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return ProxyGetIDsOfNames(this->manager_, this->object_, riid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override {
        return ProxyInvoke(this->manager_, this->object_, id, riid, lcid, flags, params, result, excep, argErr);
    }
};

// The generic IDispatch proxy's factory, for libraries that register it for their
// dispinterfaces (event interfaces a sink is asked for by IID).
InterfaceProxyBase* MakeDispatchProxy(ProxyManager& manager, IUnknown* object);

}  // namespace com
