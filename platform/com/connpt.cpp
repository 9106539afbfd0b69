/*
 * Implements one event source: sinks subscribe for a single event interface, and fire() calls them
 * through IDispatch. The sink list holds one reference per subscription and is guarded by a mutex
 * that is never held while a sink is called or released. The two helpers at the end reach a
 * connection point through its container.
 */
#include "platform/com/connpt.h"

#include "platform/com/dispimpl.h"

ConnectionPoint::~ConnectionPoint() { unadviseAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** cpc) {
    if (!cpc) return E_POINTER;
    *cpc = container_;
    // A point without a container still succeeds and hands back null.
    if (container_) container_->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    void* p = nullptr;
    // Tries the event interface first, then plain IDispatch. The reference gained here belongs to
    // the sink list until the subscription ends.
    if (FAILED(sink->QueryInterface(iid_, &p)) && FAILED(sink->QueryInterface(IID_IDispatch, &p)))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> g(lock_);
    *cookie = nextCookie_++;
    // The pointer passed through void*, so this cast holds only if the interface named by iid_
    // derives from IDispatch.
    sinks_.push_back({*cookie, static_cast<IDispatch*>(p)});
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    IDispatch* gone = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->cookie == cookie) {
                gone = it->sink;
                sinks_.erase(it);
                break;
            }
        }
    }
    if (!gone) return CONNECT_E_NOCONNECTION;
    gone->Release();
    return S_OK;
}

// Lets a container answer a lookup: this point with an added reference if the id matches,
// otherwise null and CONNECT_E_NOCONNECTION.
HRESULT ConnectionPoint::findFor(REFIID iid, IConnectionPoint** cp) {
    if (!cp) return E_POINTER;
    if (iid != iid_) {
        *cp = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *cp = this;
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** e) {
    if (e) *e = nullptr;
    return E_NOTIMPL;
}

// Returns how many sinks were called, not how many succeeded; their results are dropped.
int ConnectionPoint::fire(DISPID id, const std::vector<VARIANT>& args) {
    std::vector<IDispatch*> snapshot;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const Sink& s : sinks_) {
            // The extra reference keeps a sink alive if a handler unsubscribes it during the loop.
            // Such a sink still receives this event, and one added meanwhile does not.
            s.sink->AddRef();
            snapshot.push_back(s.sink);
        }
    }
    for (IDispatch* d : snapshot) {
        DispInvoke(d, id, DISPATCH_METHOD, args, nullptr);
        d->Release();
    }
    return static_cast<int>(snapshot.size());
}

void ConnectionPoint::unadviseAll() {
    std::vector<Sink> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The list is emptied first, so a sink that calls Unadvise from its Release finds no entry
        // and is not released twice.
        gone.swap(sinks_);
    }
    for (const Sink& s : gone) s.sink->Release();
}

HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, const IID& eventIid, DWORD* cookie) {
    if (!source) return E_POINTER;
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> cp;
    hr = cpc->FindConnectionPoint(eventIid, cp.put());
    if (FAILED(hr)) return hr;
    return cp->Advise(sink, cookie);
}

// Needs the same event id as the AtlAdvise call, since the cookie has meaning only within the
// connection point that issued it.
HRESULT AtlUnadvise(IUnknown* source, const IID& eventIid, DWORD cookie) {
    if (!source) return E_POINTER;
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> cp;
    hr = cpc->FindConnectionPoint(eventIid, cp.put());
    if (FAILED(hr)) return hr;
    return cp->Unadvise(cookie);
}
