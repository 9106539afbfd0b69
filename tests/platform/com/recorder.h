// A small automation object for the apartment tests that records on which thread each call
// and its final release ran, and what arrived.
#pragma once

#include "platform/com/dispimpl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace aptest {

// What a Recorder saw; shared so that a test can read it after the object is gone.
struct Seen {
    std::mutex lock;
    std::vector<std::thread::id> callThreads;
    std::thread::id releasedOn;
    std::atomic<bool> released{false};
    std::vector<CComVariant> args;   // dispid 2's arguments, first to last, byref ones dereferenced
    std::vector<VARTYPE> types;      // their types as they arrived
    std::vector<BSTR> bstrPointers;  // the BSTRs that arrived
    std::vector<DISPID> named;       // dispid 2's named arguments
    int calls() {
        std::lock_guard g(lock);
        return static_cast<int>(callThreads.size());
    }
    std::thread::id lastThread() {
        std::lock_guard g(lock);
        return callThreads.empty() ? std::thread::id() : callThreads.back();
    }
};

inline constexpr IID IID_RecorderExtra = {0x3C4D5E6F, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

// Members: 1 records the thread and answers 7; 2 records its arguments, adds 100 to a
// VT_I4 byref, replaces a BSTR byref by "changed", a VARIANT byref by 2.5, and answers "done";
// 3 fails with an exception (code 7, "bad input") naming argument 1; 4 calls the default
// member of the IDispatch it is given and answers what that answered. It also answers
// IID_RecorderExtra, which no proxy factory knows.
class Recorder final : public IDispatch, public RefCounted<Recorder> {
public:
    explicit Recorder(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_RecorderExtra) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }
    HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
        ids[0] = 1;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex,
                   UINT* argErr) override {
        {
            std::lock_guard g(seen_->lock);
            seen_->callThreads.push_back(std::this_thread::get_id());
        }
        switch (id) {
        case 1:
            if (result) { result->vt = VT_I4; result->lVal = 7; }
            return S_OK;
        case 2: {
            std::lock_guard g(seen_->lock);
            seen_->named.assign(p->rgdispidNamedArgs, p->rgdispidNamedArgs + p->cNamedArgs);
            for (UINT i = p->cArgs; i-- > 0;) {
                VARIANT& a = p->rgvarg[i];
                seen_->types.push_back(a.vt);
                VARIANT plain;
                VariantInit(&plain);
                if (a.vt == (VT_BYREF | VT_I4)) { plain.vt = VT_I4; plain.lVal = *a.plVal; *a.plVal += 100; }
                else if (a.vt == (VT_BYREF | VT_BSTR)) {
                    plain.vt = VT_BSTR; plain.bstrVal = *a.pbstrVal;
                    seen_->args.emplace_back(plain);
                    SysFreeString(*a.pbstrVal);
                    *a.pbstrVal = SysAllocStringUtf8("changed");
                    continue;
                } else if (a.vt == (VT_BYREF | VT_VARIANT)) {
                    plain = *a.pvarVal;
                    seen_->args.emplace_back(plain);
                    VariantClear(a.pvarVal);
                    a.pvarVal->vt = VT_R8;
                    a.pvarVal->dblVal = 2.5;
                    continue;
                } else plain = a;
                if (a.vt == VT_BSTR) seen_->bstrPointers.push_back(a.bstrVal);
                seen_->args.emplace_back(plain);
            }
            if (result) { result->vt = VT_BSTR; result->bstrVal = SysAllocStringUtf8("done"); }
            return S_OK;
        }
        case 3:
            if (ex) {
                ex->wCode = 7;
                ex->bstrDescription = SysAllocStringUtf8("bad input");
                ex->scode = E_FAIL;
            }
            if (argErr) *argErr = 1;
            return DISP_E_EXCEPTION;
        case 4:
            if (p->cArgs != 1 || p->rgvarg[0].vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
            return DispInvoke(p->rgvarg[0].pdispVal, 0, DISPATCH_METHOD, {}, result);
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    friend class RefCounted<Recorder>;
    ~Recorder() override {
        std::lock_guard g(seen_->lock);
        seen_->releasedOn = std::this_thread::get_id();
        seen_->released = true;
    }
    std::shared_ptr<Seen> seen_;
};

inline ComPtr<IDispatch> MakeRecorder(const std::shared_ptr<Seen>& seen) {
    return ComPtr<IDispatch>(new Recorder(seen));
}

}  // namespace aptest
