// A recording stand-in for the kernel object: it answers IQ7_Numcore and its connection
// point, logs every call by name, and fires RunIn on request from any thread. Registered
// under the kernel's ProgID in a registry file of the test's own, with its class object in
// the process (CoRegisterClassObject), so the control finds it the way it finds the kernel.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/IQ7_Numcore.h"
#include "platform/com/connpt.h"
#include "platform/com/registry.h"

// {5E1D2C3B-4A59-4F68-8776-9A1B2C3D4E5F}
inline constexpr CLSID CLSID_FakeKernel = {0x5E1D2C3B, 0x4A59, 0x4F68, {0x87, 0x76, 0x9A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

// Lives by its reference count, which starts at 0, so whoever creates one must take a reference
// before handing it out. The lock guards the two logs, so that calls may arrive on one thread
// while a test reads them on another.
class FakeKernel final : public IQ7_Numcore, public IConnectionPointContainer {
public:
    FakeKernel() : events_(static_cast<IQ7_Numcore*>(this), this, DIID__IQ7_NumcoreEvents) { ++alive; }
    ~FakeKernel() override { --alive; }

    // Counts the objects now in existence, so a test can tell whether a control has let go of its
    // kernel.
    static inline std::atomic<int> alive{0};
    // Holds no reference, so it may be used only while someone else keeps the object alive.
    static inline FakeKernel* last = nullptr;  // the one made last

    // Returns a copy made under the lock, so the caller can walk it while further calls are being
    // logged.
    std::vector<std::string> calls() {
        std::lock_guard g(lock_);
        return calls_;
    }
    // The whole name must match, and some names carry more than the method: put_Version(5) is
    // logged with its value, and a request for another event interface as
    // FindConnectionPoint(other).
    bool called(const std::string& name) {
        for (const std::string& c : calls())
            if (c == name) return true;
        return false;
    }
    // Sends the stage to the connected sinks as a single I4 argument and returns what the
    // connection point's fire gives. An I4 owns no memory, so the value needs no clearing.
    int fireRunIn(LONG stage) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = stage;
        return events_.fire(DISPID_RunIn, {v});
    }
    LONG version = 2108;
    LONG statistics[9] = {11, 12, 13, 14, 15, 16, 17, 18, 19};

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        // Both base interfaces lead to IUnknown, so one of them has to be chosen. COM tells
        // objects apart by their IUnknown pointer, and the answer must therefore be the same on
        // each request.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQ7_Numcore)
            *ppv = static_cast<IQ7_Numcore*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *ppv = static_cast<IConnectionPointContainer*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        // The count is kept in a local because the object, and refs_ with it, is gone after the
        // delete.
        const long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT GetTypeInfoCount(UINT* n) override { if (n) *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override {
        log(iid == DIID__IQ7_NumcoreEvents ? "FindConnectionPoint" : "FindConnectionPoint(other)");
        return events_.findFor(iid, cp);
    }

    // These methods log the bare name and drop the arguments, so a test can check that a call was
    // made and in what order, but not with which values.
    HRESULT setSimProp(double, double, double, Metod_1s_Enum, BYTE, VARIANT_BOOL, SHORT, ImplSolver_Enum, SHORT,
                       double) override { return log("setSimProp"); }
    HRESULT createBlock(LibBlocksEnum, SHORT, SHORT, SHORT) override { return log("createBlock"); }
    HRESULT createWire(LONG, SHORT, SHORT, LONG) override { return log("createWire"); }
    HRESULT setBlkParam(LONG, SHORT, double) override { return log("setBlkParam"); }
    HRESULT loadTovax(BSTR, BYTE) override { return log("loadTovax"); }
    HRESULT ReInitKernel() override { return log("ReInitKernel"); }
    HRESULT ReStart() override { return log("ReStart"); }
    HRESULT ByStep() override { return log("ByStep"); }
    HRESULT Resume() override { return log("Resume"); }
    HRESULT Suspend() override { return log("Suspend"); }
    HRESULT Break() override { return log("Break"); }
    HRESULT Copyrigth() override { return log("Copyrigth"); }
    // After put_Version(999999) the next nine reads return statistics[0] to statistics[8], 11 to
    // 19 by default, and the tenth returns version again. A null pointer is turned away before the
    // counter moves, so it uses up no entry.
    HRESULT get_Version(LONG* v) override {
        log("get_Version");
        if (v == nullptr) return E_POINTER;
        *v = statisticsLeft_ > 0 ? statistics[9 - statisticsLeft_--] : version;
        return S_OK;
    }
    HRESULT put_Version(LONG v) override {
        log("put_Version(" + std::to_string(v) + ")");
        // Sending the value again in the middle of a reading starts over from the first statistic.
        if (v == 999999) statisticsLeft_ = 9;
        return S_OK;
    }
    HRESULT get_getBlkState(LONG, SHORT, double*) override { return log("getBlkState"); }
    HRESULT createRLC(LONG, LONG, RLCEnum, double) override { return log("createRLC"); }
    HRESULT put_onRunIn(VARIANT) override { return log("onRunIn"); }
    HRESULT put_onSV_Add(VARIANT) override { return log("onSV_Add"); }
    HRESULT put_onModelIn(VARIANT) override { return log("onModelIn"); }
    HRESULT get_Analyze(double*) override { return log("get_Analyze"); }
    HRESULT put_Analyze(LONG word) override {
        {
            // The inner block ends the lock before log() takes the same one. A std::mutex cannot
            // be locked twice by one thread, so calling log() inside the block would hang.
            std::lock_guard g(lock_);
            analyzeWords_.push_back(word);
        }
        return log("put_Analyze");
    }
    std::vector<LONG> analyzeWords() {
        std::lock_guard g(lock_);
        return analyzeWords_;
    }

private:
    HRESULT log(const std::string& name) {
        std::lock_guard g(lock_);
        calls_.push_back(name);
        return S_OK;
    }
    std::atomic<long> refs_{0};
    ConnectionPoint events_;
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<LONG> analyzeWords_;
    int statisticsLeft_ = 0;
};

class FakeKernelFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    // The factory is a member of the registration object and not a heap object of its own, so
    // reaching 0 deletes nothing.
    ULONG Release() override { return static_cast<ULONG>(--refs_); }  // lives as long as the test
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* k = new FakeKernel;
        FakeKernel::last = k;
        // The reference taken here holds the kernel during QueryInterface. On success the count
        // goes 1, 2 and back to 1, the caller's. When the interface is refused, the Release below
        // brings it to 0 and frees the kernel.
        k->AddRef();
        const HRESULT hr = k->QueryInterface(riid, ppv);
        k->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<long> refs_{0};
};

// Points the test process at a registry file of its own (per test, since CTest runs the
// tests of one program side by side) and, when `withKernel`, registers the fake under the
// kernel's ProgID with its class object in the process.
class FakeKernelRegistration {
public:
    FakeKernelRegistration(const std::string& testName, bool withKernel) {
        const char* outer = std::getenv("TOLMARO_REGISTRY");
        outer_ = outer != nullptr ? outer : "registry.ini";
        path_ = outer_ + "." + testName;
        // Removes what an interrupted earlier run of the same test may have left, so the test
        // starts with an empty registry.
        std::remove(path_.c_str());
        setenv("TOLMARO_REGISTRY", path_.c_str(), 1);
        if (!withKernel) return;
        registerProgId();
        CoRegisterClassObject(CLSID_FakeKernel, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_, "Both");
    }
    ~FakeKernelRegistration() {
        // The cookie stays 0 when no kernel was wanted, and there is then nothing to revoke.
        // Revoking comes before factory_ is destroyed, because COM was given its address.
        if (cookie_ != 0) CoRevokeClassObject(cookie_);
        std::remove(path_.c_str());
        setenv("TOLMARO_REGISTRY", outer_.c_str(), 1);
    }
    // Puts the fake under the kernel's ProgID (again, after a library registered the real one).
    static void registerProgId() {
        ClassRegistration r;
        r.clsid = CLSID_FakeKernel;
        r.progId = "Tolmaro2.Q7_Numcore.1.0";
        r.viProgId = "Tolmaro2.Q7_Numcore";
        r.description = "recording kernel";
        // No file is expected at this path: the kernel comes from the class object registered in
        // the process, not from loading a library.
        r.library = "/nonexistent/fake-kernel.so";
        r.threadingModel = "Both";
        registry::Register({r});
    }
    // A copy would have a factory at another address and would revoke the cookie and restore the
    // variable a second time.
    FakeKernelRegistration(const FakeKernelRegistration&) = delete;
    FakeKernelRegistration& operator=(const FakeKernelRegistration&) = delete;

private:
    std::string outer_;
    std::string path_;
    FakeKernelFactory factory_;
    DWORD cookie_ = 0;
};

// Loads a library and registers its classes the way regsvr32 would; false when it cannot.
inline bool registerLibrary(const char* path) {
    void* h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return false;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    // A library without the entry point counts as a failure, and so does any result other than
    // S_OK. The library stays loaded after the call.
    return registerServer != nullptr && registerServer() == S_OK;
}
