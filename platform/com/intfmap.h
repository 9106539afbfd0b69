// Stands in for ATL's interface map and IConnectionPointContainerImpl: an object lists the
// interfaces it answers, one row per IID with the base it is reached through, and
// QueryInterface walks the rows; its connection points are listed the same way, and the
// container finds a point by its event IID. Left out: aggregation, tear-off interfaces,
// the connection-point enumerator (E_NOTIMPL, as in connpt.h).
#pragma once

#include "platform/com/connpt.h"

#include <cstddef>
#include <span>

// One row of an interface map: the IID and how the object's pointer becomes the interface's.
struct InterfaceEntry {
    const IID* iid;
    void* (*cast)(void* object);  // object is a Derived*
};

// The row answering `iid` with the Interface base of Derived. Several IIDs may name the same
// base (IUnknown and IDispatch are answered by the dual interface).
template <class Derived, class Interface>
constexpr InterfaceEntry InterfaceEntryOf(const IID& iid) {
    return {&iid, [](void* object) -> void* { return static_cast<Interface*>(static_cast<Derived*>(object)); }};
}

// QueryInterface of `object` from its map: the first row with riid gives the pointer and one
// reference; no row gives E_NOINTERFACE with *ppv null.
template <class Derived>
HRESULT QueryInterfaceFromMap(Derived* object, std::span<const InterfaceEntry> map, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    for (const InterfaceEntry& row : map) {
        if (*row.iid == riid) {
            *ppv = row.cast(object);
            object->AddRef();
            return S_OK;
        }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// IConnectionPointContainer of Derived, whose public static connectionPointMap() gives its
// connection points as members (std::span<ConnectionPoint Derived::* const>). A point is found
// by the IID of its event interface; any other IID gives CONNECT_E_NOCONNECTION.
template <class Derived>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override {
        if (!cp) return E_POINTER;
        for (ConnectionPoint Derived::*member : Derived::connectionPointMap()) {
            ConnectionPoint& point = static_cast<Derived*>(this)->*member;
            if (point.iid() == iid) return point.findFor(iid, cp);
        }
        *cp = nullptr;
        return CONNECT_E_NOCONNECTION;
    }

protected:
    ~IConnectionPointContainerImpl() override = default;
};
