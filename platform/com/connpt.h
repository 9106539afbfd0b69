// Stands in for COM connection points: IConnectionPointContainer, IConnectionPoint, and an
// implementation that an object embeds once per event interface. The sink list is guarded by
// a lock; firing copies the list under the lock and calls the sinks outside it, so that a sink
// may advise or unadvise from inside an event. Left out: the enumerators (E_NOTIMPL).
#pragma once

#include "platform/com/oleauto.h"

#include <mutex>
#include <vector>

struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** cpc) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** e) = 0;

protected:
    ~IConnectionPoint() override = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) = 0;
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) = 0;

protected:
    ~IConnectionPointContainer() override = default;
};

// One connection point of an object (`owner`, whose reference count it shares). A sink is
// accepted when it answers the event interface's IID or, failing that, IDispatch.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, const IID& eventIid)
        : owner_(owner), container_(container), iid_(eventIid) {}
    ~ConnectionPoint() override;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** cpc) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** e) override;

    const IID& iid() const { return iid_; }
    // FindConnectionPoint of a container whose only event interface this point serves.
    HRESULT findFor(REFIID iid, IConnectionPoint** cp);
    // Invokes `id` with the arguments (first to last) on every sink; results are ignored and
    // a failing sink does not stop the others. Returns the number of sinks called.
    int fire(DISPID id, const std::vector<VARIANT>& args);
    // Releases every sink (the owner is going away).
    void unadviseAll();

private:
    struct Sink { DWORD cookie; IDispatch* sink; };
    IUnknown* owner_;
    IConnectionPointContainer* container_;
    IID iid_;
    std::mutex lock_;
    std::vector<Sink> sinks_;
    DWORD nextCookie_ = 1;
};

// Advises `sink` on the connection point for `eventIid` of `source`; the caller's helper.
HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, const IID& eventIid, DWORD* cookie);
HRESULT AtlUnadvise(IUnknown* source, const IID& eventIid, DWORD cookie);
