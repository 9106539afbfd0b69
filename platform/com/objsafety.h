// Stands in for IObjectSafety and ATL's IObjectSafetyImpl: how a control or an automation object
// tells a script host that it is safe to call from untrusted scripts and with untrusted data.
// The object states once which options it supports; a host may enable any of those.
#pragma once

#include "platform/com/unknown.h"

#include <atomic>

constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD optionSetMask, DWORD enabledOptions) = 0;

protected:
    ~IObjectSafety() override = default;
};

// Answers for every interface Derived's QueryInterface gives: `Supported` options, of which
// those a host enabled are enabled (none at first). Asking to enable an option that is not
// supported fails with E_FAIL; an interface the object does not have gives E_NOINTERFACE.
template <class Derived, DWORD Supported>
class IObjectSafetyImpl : public IObjectSafety {
public:
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override {
        if (!supported || !enabled) return E_POINTER;
        if (!answers(riid)) {
            *supported = *enabled = 0;
            return E_NOINTERFACE;
        }
        *supported = Supported;
        *enabled = enabled_.load();
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD optionSetMask, DWORD enabledOptions) override {
        if (!answers(riid)) return E_NOINTERFACE;
        if (optionSetMask & ~Supported) return E_FAIL;
        DWORD now = enabled_.load();
        while (!enabled_.compare_exchange_weak(now, (now & ~optionSetMask) | (enabledOptions & optionSetMask))) {
        }
        return S_OK;
    }

private:
    bool answers(REFIID riid) {
        void* p = nullptr;
        if (FAILED(static_cast<Derived*>(this)->QueryInterface(riid, &p)) || !p) return false;
        static_cast<IUnknown*>(p)->Release();
        return true;
    }
    std::atomic<DWORD> enabled_{0};
};
