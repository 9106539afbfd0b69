/*
 * Lets an object in one apartment be used from another through proxies whose calls run in the
 * object's apartment. MarshalInterface finds or makes the ProxyManager for one object and one
 * client apartment, and the manager makes an interface proxy when an interface is first asked for.
 * Carried calls go through ProxyManager::call, and pointers and variants that cross either way are
 * marshalled for the side that receives them. Pointers handed out count on the manager, not on the
 * object; when the last is released, the manager lets go of the object and stays behind as a shell
 * that refuses calls.
 */
#include "platform/com/proxy.h"

#include "platform/com/connpt.h"

#include <cstring>
#include <map>
#include <utility>

namespace com {
namespace {

// Answered by a proxy manager itself, never asked of an object: how a pointer is known to be
// a proxy.
constexpr IID IID_ProxyManagerSelf = {0x6A2E51C0, 0x3B7D, 0x4F19, {0x9C, 0x41, 0x5E, 0x02, 0x7A, 0xD3, 0x18, 0x64}};

// The map needs only a consistent order, so comparing raw bytes will do, whatever the order means.
struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

// Maps an interface to the function that makes its proxy; lock guards the map.
struct Factories {
    std::mutex lock;
    std::map<IID, ProxyFactory, IidLess> byIid;
};
// Built on first use, so registration during static initialization works in any order, and never
// deleted, so it remains usable while the process exits.
Factories& factories() {
    static Factories* f = new Factories;
    return *f;
}

// Copies the function pointer out under the lock, so the factory itself runs with the lock free.
// Null means that no proxy is known for the interface.
ProxyFactory FindFactory(const IID& iid) {
    std::lock_guard g(factories().lock);
    auto it = factories().byIid.find(iid);
    return it == factories().byIid.end() ? nullptr : it->second;
}

// The live managers by object and client apartment, and the released ones, whose shells are
// kept so that a stale pointer fails instead of reaching freed memory. A manager's count
// reaches 0 only under this lock, so a lookup never revives one that is going.
struct Managers {
    std::mutex lock;
    // The raw object pointer works as a key because a live manager holds a reference on it; the
    // entry is erased before that reference is given up, so a reused address cannot match an old
    // entry.
    std::map<std::pair<IUnknown*, Apartment*>, ProxyManager*> live;
    std::vector<ProxyManager*> released;
};
// Never deleted, so proxies released late in the process still find the lock and the lists.
Managers& managers() {
    static Managers* m = new Managers;
    return *m;
}

// Bytes of the value a VT_BYREF argument of this base type points at; 0: not carried.
std::size_t ByrefSize(VARTYPE base) {
    switch (base) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: return 4;
    case VT_R8: case VT_I8: case VT_UI8: return 8;
    // Only the pointer itself is counted here; copying the string or marshalling the interface
    // behind it is left to MarshalVariant. VT_VARIANT gives 0 because InvokeArgs handles it before
    // asking.
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    default: return 0;
    }
}

}  // namespace

// A second registration replaces the first, and a null factory removes it. Proxies already made
// stay in their managers and are not affected.
void RegisterProxyFactory(const IID& iid, ProxyFactory factory) {
    std::lock_guard g(factories().lock);
    if (factory) factories().byIid[iid] = factory;
    else factories().byIid.erase(iid);
}

// ---- the manager --------------------------------------------------------------------------

ProxyManager::ProxyManager(IUnknown* identity, ApartmentRef objectApt, ApartmentRef client)
    : identity_(identity), objectApt_(std::move(objectApt)), clientApt_(std::move(client)) {
    // This reference keeps the object alive for as long as the manager is live; disconnect() gives
    // it back.
    identity_->AddRef();
}

// The result carries one reference for the caller, who must release it. objectApt is not part of
// the key: it matters only when a new manager is made.
ProxyManager* ProxyManager::get(IUnknown* identity, const ApartmentRef& objectApt, const ApartmentRef& client) {
    std::lock_guard g(managers().lock);
    auto key = std::make_pair(identity, client.get());
    auto it = managers().live.find(key);
    if (it != managers().live.end()) {
        // Counting under the lock excludes a Release that is taking the same manager to 0.
        it->second->refs_.fetch_add(1);
        return it->second;
    }
    auto* m = new ProxyManager(identity, objectApt, client);
    m->refs_.store(1);
    managers().live[key] = m;
    return m;
}

// A shell answers 0 and is not counted up again, so it cannot come back to life.
ULONG ProxyManager::AddRef() {
    if (dead_.load()) return 0;
    return static_cast<ULONG>(refs_.fetch_add(1) + 1);
}

ULONG ProxyManager::Release() {
    if (dead_.load()) return 0;
    {
        // The decrement, the removal from live and the dead mark form one step under the lock. A
        // get() that comes later finds no entry and makes a new manager.
        std::lock_guard g(managers().lock);
        long left = refs_.fetch_sub(1) - 1;
        if (left > 0) return static_cast<ULONG>(left);
        auto key = std::make_pair(identity_, clientApt_.get());
        auto it = managers().live.find(key);
        if (it != managers().live.end() && it->second == this) managers().live.erase(it);
        dead_.store(true);
    }
    // Runs after the lock is let go: disconnect() takes the same lock at its end, and releasing
    // the object may run code that needs it too.
    disconnect();
    return 0;
}

// Releases every reference on the object in the object's apartment (on this thread when that
// apartment is gone) and keeps the shell.
void ProxyManager::disconnect() {
    std::vector<IUnknown*> held;
    {
        // The pointers are only copied. The entries and their proxies remain, because a stale
        // interface pointer still leads to them.
        std::lock_guard g(entriesLock_);
        for (Entry& p : entries_) held.push_back(p.object);
    }
    held.push_back(identity_);
    bool ran = false;
    // Goes to the apartment directly, since dead_ is already set and call() would refuse. ran
    // shows whether the releases happened, which the result alone does not tell.
    objectApt_->run([&] {
        ran = true;
        for (IUnknown* u : held) u->Release();
        return S_OK;
    });
    if (!ran)
        for (IUnknown* u : held) u->Release();
    std::lock_guard g(managers().lock);
    managers().released.push_back(this);
}

// The gate for carried calls: once the manager is dead nothing reaches the object, and
// RPC_E_DISCONNECTED comes back instead.
HRESULT ProxyManager::call(std::function<HRESULT()> fn) {
    if (dead_.load()) return RPC_E_DISCONNECTED;
    return objectApt_->run(std::move(fn));
}

HRESULT ProxyManager::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (dead_.load()) return RPC_E_DISCONNECTED;
    // The manager itself is the IUnknown of the proxied object, so asking for IUnknown through one
    // manager gives the same pointer each time, as COM identity requires.
    if (riid == IID_IUnknown || riid == IID_ProxyManagerSelf) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    {
        std::lock_guard g(entriesLock_);
        for (Entry& p : entries_) {
            // A proxy is made once per interface and reused. The pointer handed out is counted on
            // the manager, which is why AddRef is called here and not on the proxy.
            if (p.iid == riid) {
                AddRef();
                *ppv = p.proxy->asInterface();
                return S_OK;
            }
        }
    }
    // No lock of the manager is held while the object answers, so another thread may be making the
    // same proxy meanwhile; the second search of entries_ below settles which one is kept.
    IUnknown* object = nullptr;
    HRESULT hr = call([&] { return identity_->QueryInterface(riid, reinterpret_cast<void**>(&object)); });
    if (FAILED(hr)) return hr;
    if (!object) return E_NOINTERFACE;
    // An interface the object does have still gives E_NOINTERFACE when no factory is registered
    // for it, and the reference just obtained goes back in the object's apartment.
    ProxyFactory factory = FindFactory(riid);
    InterfaceProxyBase* made = factory ? factory(*this, object) : nullptr;
    if (!made) {
        call([&] { object->Release(); return S_OK; });
        return E_NOINTERFACE;
    }
    bool raced = false;
    {
        std::lock_guard g(entriesLock_);
        for (Entry& p : entries_) {
            if (p.iid == riid) {  // another thread made it meanwhile
                raced = true;
                *ppv = p.proxy->asInterface();
                break;
            }
        }
        if (!raced) {
            // The entry takes over the reference from the object's QueryInterface and holds it
            // until disconnect().
            entries_.push_back({riid, object, made});
            *ppv = made->asInterface();
        }
    }
    if (raced) {
        // The loser of the race drops its own proxy and the extra object reference; the caller
        // gets the winner's proxy.
        delete made;
        call([&] { object->Release(); return S_OK; });
    }
    // One manager reference for the pointer handed out, whichever proxy it came from.
    AddRef();
    return S_OK;
}

// Gives the object's own pointer instead of a proxy, with a reference for the caller. It is meant
// for use in the object's apartment. Interfaces already in entries_ are answered without a call;
// others are asked for there.
HRESULT ProxyManager::objectInterface(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (dead_.load()) return RPC_E_DISCONNECTED;
    {
        std::lock_guard g(entriesLock_);
        for (Entry& p : entries_) {
            if (p.iid == riid) {
                p.object->AddRef();
                *ppv = p.object;
                return S_OK;
            }
        }
    }
    return call([&] { return identity_->QueryInterface(riid, ppv); });
}

// ---- marshalling ----------------------------------------------------------------------------

HRESULT MarshalInterface(IUnknown* p, REFIID iid, const ApartmentRef& from, const ApartmentRef& to, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A null pointer crosses as null and counts as success.
    if (!p) return S_OK;
    IUnknown* self = nullptr;
    // Only a proxy manager answers this IID, which makes the downcast below valid. The query also
    // adds a manager reference, given back after the branches.
    if (SUCCEEDED(p->QueryInterface(IID_ProxyManagerSelf, reinterpret_cast<void**>(&self))) && self) {
        auto* m = static_cast<ProxyManager*>(self);
        HRESULT hr;
        // The pointer is going home: the receiver gets the object itself and calls it without a
        // proxy.
        if (m->objectApartment() == to) {
            hr = m->objectInterface(iid, out);
        } else if (m->clientApartment() == to) {
            // Same client apartment as before, so the existing manager serves.
            hr = m->QueryInterface(iid, out);
        } else {
            // A third apartment gets its own manager on the object, not a proxy to a proxy. With
            // the object in A and a proxy for B passed to C, calls from C go straight to A.
            IUnknown* identity = nullptr;
            hr = m->objectInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
            if (SUCCEEDED(hr)) {
                ProxyManager* other = ProxyManager::get(identity, m->objectApartment(), to);
                hr = other->QueryInterface(iid, out);
                // get() gave one reference and a successful query another, so the caller's pointer
                // keeps the manager alive. After a failed query on a new manager this is the last
                // one and disconnects it.
                other->Release();
                // Let go of the object in its own apartment.
                m->call([&] { identity->Release(); return S_OK; });
            }
        }
        m->Release();
        return hr;
    }
    // No border is crossed, so a direct pointer is enough.
    if (from == to) return p->QueryInterface(iid, out);
    IUnknown* identity = nullptr;
    // COM gives one IUnknown pointer per object, whichever interface is asked, and the manager map
    // relies on that to find the same object again.
    HRESULT hr = p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr)) return hr;
    ProxyManager* m = ProxyManager::get(identity, from, to);
    // The manager has its own reference by now, so this one can go.
    identity->Release();
    hr = m->QueryInterface(iid, out);
    m->Release();
    return hr;
}

// dst is overwritten, not cleared, so it must own nothing beforehand; on success it owns its
// value. src is left to its owner. By-reference variants are refused here, since InvokeArgs
// carries them by value.
HRESULT MarshalVariant(const VARIANT& src, VARIANT* dst, const ApartmentRef& from, const ApartmentRef& to) {
    VariantInit(dst);
    switch (src.vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL:
    case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R8:
    case VT_I8: case VT_UI8: case VT_HRESULT:
        *dst = src;
        return S_OK;
    case VT_BSTR:
        dst->vt = VT_BSTR;
        dst->bstrVal = src.bstrVal ? SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal)) : nullptr;
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        const IID& iid = src.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        void* p = nullptr;
        // punkVal and pdispVal share storage, so one call serves both types, and iid picks the
        // interface the receiver gets.
        HRESULT hr = MarshalInterface(src.punkVal, iid, from, to, &p);
        if (FAILED(hr)) return hr;
        dst->vt = src.vt;
        dst->punkVal = static_cast<IUnknown*>(p);
        return S_OK;
    }
    default:
        return DISP_E_BADVARTYPE;
    }
}

namespace {

// The arguments of one Invoke on the object's side: plain values as copies, and for each
// VT_BYREF argument a copy of the value it points at, which the object's argument points to.
struct InvokeArgs {
    // These vectors get their full size in the constructor and must not grow later, because
    // by-reference entries of args point into held.
    std::vector<VARIANT> args;    // what the object gets, last argument first
    std::vector<VARIANT> held;    // the values VT_BYREF arguments point at
    std::vector<VARIANT> back;    // those values after the call, for the caller's side
    std::vector<DISPID> named;

    explicit InvokeArgs(UINT n) : args(n), held(n), back(n) {
        for (UINT i = 0; i < n; ++i) {
            VariantInit(&args[i]);
            VariantInit(&held[i]);
            VariantInit(&back[i]);
        }
    }
    // On the caller's side; nothing is kept when an argument cannot be carried.
    HRESULT copyIn(const DISPPARAMS& p, const ApartmentRef& from, const ApartmentRef& to) {
        for (UINT i = 0; i < p.cArgs; ++i) {
            const VARIANT& a = p.rgvarg[i];
            HRESULT hr;
            if (a.vt & VT_BYREF) {
                // For vt 0x4003 the base is 3 (VT_I4): 4 bytes are read into value, and the object
                // gets 0x4003 again with a pointer into held.
                VARTYPE base = a.vt & ~VT_BYREF;
                VARIANT value;
                VariantInit(&value);
                if (!a.byref) {
                    hr = E_INVALIDARG;
                } else if (base == VT_VARIANT) {
                    // value is a bitwise loan from the caller and is not cleared; MarshalVariant
                    // makes the copy that held owns. A by-reference variant inside a variant is
                    // not carried.
                    value = *a.pvarVal;
                    hr = (value.vt & VT_BYREF) ? DISP_E_BADVARTYPE : S_OK;
                } else if (std::size_t size = ByrefSize(base)) {
                    value.vt = base;
                    std::memcpy(&value.llVal, a.byref, size);
                    hr = S_OK;
                } else {
                    hr = DISP_E_BADVARTYPE;
                }
                if (SUCCEEDED(hr)) hr = MarshalVariant(value, &held[i], from, to);
                if (SUCCEEDED(hr)) {
                    args[i].vt = a.vt;
                    // An object that expects a VARIANT* needs the whole held variant; for other
                    // types the pointer goes to the bare value inside it.
                    args[i].byref = base == VT_VARIANT ? static_cast<void*>(&held[i]) : static_cast<void*>(&held[i].llVal);
                }
            } else {
                hr = MarshalVariant(a, &args[i], from, to);
            }
            if (FAILED(hr)) {
                clear();
                return hr;
            }
        }
        named.assign(p.rgdispidNamedArgs, p.rgdispidNamedArgs + p.cNamedArgs);
        return S_OK;
    }
    // On the object's side after the call: the by-reference values go back.
    void copyOut(const ApartmentRef& from, const ApartmentRef& to) {
        // held is read again because the object may have changed it through the pointer. An entry
        // that fails to cross leaves back[i] empty, and writeBack goes by that.
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i].vt & VT_BYREF) MarshalVariant(held[i], &back[i], from, to);
        // Cleared inside the call, so references held for the object are dropped in its own
        // apartment.
        clear();
    }
    void clear() {
        for (std::size_t i = 0; i < args.size(); ++i) {
            // A by-reference argument owns nothing; its value is released through held.
            if (!(args[i].vt & VT_BYREF)) VariantClear(&args[i]);
            VariantInit(&args[i]);
            VariantClear(&held[i]);
        }
    }
    // On the caller's side: each by-reference argument gets its value back.
    void writeBack(const DISPPARAMS& p) {
        for (UINT i = 0; i < p.cArgs; ++i) {
            VARIANT& a = p.rgvarg[i];
            if (!(a.vt & VT_BYREF)) continue;
            VARTYPE base = a.vt & ~VT_BYREF;
            VARIANT& v = back[i];
            if (base == VT_VARIANT) {
                // The caller's variant may change type here, so the old value is released and the
                // new one moved in whole.
                VariantClear(a.pvarVal);
                *a.pvarVal = v;
            } else if (v.vt == base) {
                // The caller's slot owns its old string or interface, so that is released before
                // the new bits overwrite it. If the types differ, because the value did not cross
                // back, the slot is left alone.
                if (base == VT_BSTR) SysFreeString(*a.pbstrVal);
                if ((base == VT_DISPATCH || base == VT_UNKNOWN) && *a.ppunkVal) (*a.ppunkVal)->Release();
                std::memcpy(a.byref, &v.llVal, ByrefSize(base));
            } else {
                VariantClear(&v);
            }
            // Ownership has passed to the caller, so this copy is emptied without a release.
            VariantInit(&v);
        }
    }
};

}  // namespace

// Runs one Invoke in the object's apartment: arguments are copied in on this thread, results are
// marshalled back inside the call, and the caller's memory is written only after it returns.
HRESULT ProxyInvoke(ProxyManager& manager, IDispatch* object, DISPID id, REFIID riid, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    // Taken before the call, because inside it the current apartment is the object's.
    ApartmentRef here = CurrentApartmentRef();
    const ApartmentRef& there = manager.objectApartment();
    InvokeArgs in(params->cArgs);
    HRESULT hr = in.copyIn(*params, here, there);
    if (FAILED(hr)) return hr;
    VARIANT back;
    VariantInit(&back);
    EXCEPINFO ex{};
    UINT badArg = 0;
    // Tells a call that never started from one in which the object itself failed; hr could be an
    // error in both cases.
    bool ran = false;
    hr = manager.call([&] {
        ran = true;
        DISPPARAMS dp{in.args.data(), in.named.data(), static_cast<UINT>(in.args.size()),
                      static_cast<UINT>(in.named.size())};
        VARIANT res;
        VariantInit(&res);
        HRESULT r = object->Invoke(id, riid, lcid, flags, &dp, result ? &res : nullptr, excep ? &ex : nullptr,
                                   argErr ? &badArg : nullptr);
        // The changed arguments are carried back even when Invoke fails.
        in.copyOut(there, here);
        HRESULT m = MarshalVariant(res, &back, there, here);
        VariantClear(&res);
        // The object's own error wins; a result that cannot cross is reported only when Invoke
        // succeeded.
        return SUCCEEDED(r) && FAILED(m) ? m : r;
    });
    if (!ran) {
        // copyOut never ran, so the copies made for the object are still held and are released
        // here.
        in.clear();
        return hr;
    }
    in.writeBack(*params);
    if (result) {
        // result is cleared before it is filled, so the caller must pass an initialized variant.
        VariantClear(result);
        *result = back;
    } else {
        VariantClear(&back);
    }
    // A plain copy: the strings inside now belong to the caller.
    if (excep) *excep = ex;
    if (argErr) *argErr = badArg;
    return hr;
}

HRESULT ProxyGetIDsOfNames(ProxyManager& manager, IDispatch* object, REFIID riid, LPOLESTR* names, UINT count,
                           LCID lcid, DISPID* ids) {
    // Checked on this side, so a null pointer costs no trip to the object's apartment.
    if (!names || !ids) return E_POINTER;
    // The names are read and the ids written while this thread waits.
    return manager.call([&] { return object->GetIDsOfNames(riid, names, count, lcid, ids); });
}

// ---- the interfaces this layer carries ----------------------------------------------------

namespace {

class DispatchProxy final : public DispatchInterfaceProxy<IDispatch> {
public:
    using DispatchInterfaceProxy::DispatchInterfaceProxy;
};

class ClassFactoryProxy final : public InterfaceProxy<IClassFactory> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Aggregation is refused before the call, and the object is always asked with a null
        // outer.
        if (outer) return CLASS_E_NOAGGREGATION;
        ApartmentRef here = CurrentApartmentRef();
        return manager_.call([&] {
            IUnknown* made = nullptr;
            HRESULT hr = object_->CreateInstance(nullptr, riid, reinterpret_cast<void**>(&made));
            if (FAILED(hr)) return hr;
            // The new object is wrapped for the caller while still in its own apartment. The
            // marshalled pointer carries its own reference, so the direct one is released.
            hr = MarshalInterface(made, riid, manager_.objectApartment(), here, ppv);
            made->Release();
            return hr;
        });
    }
    HRESULT LockServer(BOOL lock) override {
        return manager_.call([&] { return object_->LockServer(lock); });
    }
};

// An out interface pointer made in the object's apartment, handed to the caller's.
template <class Make>
HRESULT OutInterface(ProxyManager& m, REFIID iid, void** out, Make make) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ApartmentRef here = CurrentApartmentRef();
    return m.call([&] {
        IUnknown* made = nullptr;
        HRESULT hr = make(&made);
        // Success without a pointer is passed on as it is, with *out left null.
        if (FAILED(hr) || !made) return hr;
        hr = MarshalInterface(made, iid, m.objectApartment(), here, out);
        made->Release();
        return hr;
    });
}

class ConnectionPointContainerProxy final : public InterfaceProxy<IConnectionPointContainer> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override {
        // Enumeration is not carried; the out pointer is still set to null so that the caller does
        // not use a leftover value.
        if (e) *e = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override {
        IID wanted = iid;
        return OutInterface(manager_, IID_IConnectionPoint, reinterpret_cast<void**>(cp), [&](IUnknown** made) {
            return object_->FindConnectionPoint(wanted, reinterpret_cast<IConnectionPoint**>(made));
        });
    }
};

class ConnectionPointProxy final : public InterfaceProxy<IConnectionPoint> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        return manager_.call([&] { return object_->GetConnectionInterface(iid); });
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** cpc) override {
        return OutInterface(manager_, IID_IConnectionPointContainer, reinterpret_cast<void**>(cpc),
                            [&](IUnknown** made) {
                                return object_->GetConnectionPointContainer(
                                    reinterpret_cast<IConnectionPointContainer**>(made));
                            });
    }
    // The sink becomes a proxy bound to the caller's apartment: events run on its thread.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        IUnknown* carried = nullptr;
        // Marshalled here, in the sink's own apartment, before the call; the object is given the
        // resulting pointer and never the raw sink.
        HRESULT hr = MarshalInterface(sink, IID_IUnknown, CurrentApartmentRef(), manager_.objectApartment(),
                                      reinterpret_cast<void**>(&carried));
        if (FAILED(hr)) return hr;
        DWORD c = 0;
        bool ran = false;
        hr = manager_.call([&] {
            ran = true;
            HRESULT r = object_->Advise(carried, &c);
            // This reference covers only the Advise call; an object that wants to raise events
            // later must have taken its own.
            carried->Release();
            return r;
        });
        // If the call never started, the release inside it did not happen either and is made here;
        // the cookie is then 0.
        if (!ran) carried->Release();
        *cookie = c;
        return hr;
    }
    HRESULT Unadvise(DWORD cookie) override {
        return manager_.call([&] { return object_->Unadvise(cookie); });
    }
    HRESULT EnumConnections(IEnumConnections** e) override {
        if (e) *e = nullptr;
        return E_NOTIMPL;
    }
};

// The downcast is valid only if object came from a QueryInterface for the IID that Make is
// registered under, as it does in ProxyManager::QueryInterface.
template <class Proxy, class Iface>
InterfaceProxyBase* Make(ProxyManager& m, IUnknown* object) {
    return new Proxy(m, static_cast<Iface*>(object));
}

// The interfaces of this layer have their proxies from the start.
const bool kRegistered = [] {
    RegisterProxyFactory(IID_IDispatch, &MakeDispatchProxy);
    RegisterProxyFactory(IID_IClassFactory, &Make<ClassFactoryProxy, IClassFactory>);
    RegisterProxyFactory(IID_IConnectionPointContainer,
                         &Make<ConnectionPointContainerProxy, IConnectionPointContainer>);
    RegisterProxyFactory(IID_IConnectionPoint, &Make<ConnectionPointProxy, IConnectionPoint>);
    return true;
}();

}  // namespace

// As with Make, object must be the pointer a query for the dispatch interface returned.
InterfaceProxyBase* MakeDispatchProxy(ProxyManager& m, IUnknown* object) {
    return new DispatchProxy(m, static_cast<IDispatch*>(object));
}

}  // namespace com
