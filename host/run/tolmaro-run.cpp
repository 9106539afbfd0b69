// tolmaro-run: loads the kernel library the way a host application does (through the class
// registry, by ProgID), drives it through IDispatch as a script would, and reports what it
// sees.
#include "platform/com/dispimpl.h"
#include "platform/com/registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKernelProgId = "Tolmaro2.Q7_Numcore.1.0";

std::string hresultText(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

fs::path libraryFolder() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "lib";
    self[n] = 0;
    return fs::path(self).parent_path().parent_path() / "lib";
}

// Registers a library by calling its own DllRegisterServer, as regsvr32 does.
HRESULT registerLibrary(const fs::path& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "tolmaro-run: cannot load %s: %s\n", path.c_str(), ::dlerror());
        return CO_E_DLLNOTFOUND;
    }
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    return reg ? reg() : CO_E_ERRORINDLL;
}

// The class registered under the ProgID, registering the build's libraries when the ProgID is
// unknown or names a library file that is gone.
HRESULT findKernel(CLSID& clsid) {
    HRESULT hr = CLSIDFromProgID(kKernelProgId, &clsid);
    ClassRegistration reg;
    if (SUCCEEDED(hr) && registry::Find(clsid, reg) && fs::exists(reg.library)) return S_OK;
    if (hr == REGDB_E_READREGDB) return hr;
    for (const char* lib : {"libTolmaro2.so", "libTolmaro3.so"}) {
        HRESULT r = registerLibrary(libraryFolder() / lib);
        if (FAILED(r)) {
            std::fprintf(stderr, "tolmaro-run: registering %s failed (%s)\n", lib, hresultText(r).c_str());
            return r;
        }
    }
    return CLSIDFromProgID(kKernelProgId, &clsid);
}

const char* stageName(LONG stage) {
    switch (stage) {
        case 1: return "model absent";
        case 2: return "running";
        case 3: return "one step";
        case 5: return "suspended";
        case 6: return "ended";
        case 7: return "ready";
        default: return "?";
    }
}

// The script's RunIn handler: prints each stage and lets main wait for the end of the run.
class StageWatcher {
public:
    StageWatcher() {
        FunctionDispatch* d = FunctionDispatch::create();
        d->add(DISPID_VALUE, "", [this](WORD, std::vector<VARIANT>& args, VARIANT*) {
            CComVariant v(args.empty() ? CComVariant() : CComVariant(args[0]));
            v.changeType(VT_I4);
            std::printf("RunIn(%d) %s\n", static_cast<int>(v.lVal), stageName(v.lVal));
            std::fflush(stdout);
            {
                std::lock_guard<std::mutex> g(lock_);
                if (v.lVal == 6) ++ended_;
            }
            changed_.notify_all();
            return S_OK;
        });
        handler_ = ComPtr<IDispatch>(d);
    }
    IDispatch* handler() const { return handler_.get(); }
    bool waitForEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, limit, [&] { return ended_ > 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int ended_ = 0;
    ComPtr<IDispatch> handler_;
};

HRESULT call(IDispatch* kernel, const char* name, std::vector<VARIANT> args = {}) {
    HRESULT hr = DispInvokeByName(kernel, name, DISPATCH_METHOD, std::move(args), nullptr);
    if (FAILED(hr)) std::fprintf(stderr, "tolmaro-run: %s failed (%s)\n", name, hresultText(hr).c_str());
    return hr;
}

LONG readVersion(IDispatch* kernel) {
    CComVariant v;
    if (FAILED(DispInvokeByName(kernel, "Version", DISPATCH_PROPERTYGET, {}, &v)) || FAILED(v.changeType(VT_I4))) return -1;
    return v.lVal;
}

}  // namespace

// tolmaro-run [MODEL.xml]: runs the model text, or without one a ramp out = t recorded block by
// block, from start to end, printing every stage the kernel reports and the model statistics.
int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid;
    HRESULT hr = findKernel(clsid);
    if (FAILED(hr)) {
        std::fprintf(stderr, "tolmaro-run: %s is not registered (%s, registry %s)\n", kKernelProgId,
                     hresultText(hr).c_str(), registry::Path().c_str());
        return 1;
    }
    ComPtr<IDispatch> kernel;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, kernel.putVoid());
    if (FAILED(hr)) {
        std::fprintf(stderr, "tolmaro-run: cannot create %s (%s) %s\n", kKernelProgId, hresultText(hr).c_str(),
                     CoLastLoadError().c_str());
        return 1;
    }
    LONG version = readVersion(kernel.get());
    if (version < 0) {
        std::fprintf(stderr, "tolmaro-run: Version could not be read\n");
        return 1;
    }
    std::printf("%s Version %d\n", kKernelProgId, static_cast<int>(version));

    StageWatcher watcher;
    if (FAILED(DispInvokeByName(kernel.get(), "onRunIn", DISPATCH_PROPERTYPUT, {CComVariant(watcher.handler())},
                                nullptr)))
        return 1;
    // Declares the client version, as the drawing does.
    DispInvokeByName(kernel.get(), "Version", DISPATCH_PROPERTYPUT, {CComVariant(LONG{2107})}, nullptr);

    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tolmaro-run: cannot read %s\n", argv[1]);
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        // Mode 1: the model's own simulation properties apply.
        if (FAILED(call(kernel.get(), "loadTovax", {CComVariant(text.str()), CComVariant(SHORT{1})}))) return 1;
    } else {
        // A ramp: out = (t - 0) * 1, from 0 to 1 by 0.01.
        if (FAILED(call(kernel.get(), "createBlock",
                        {CComVariant(LONG{703}), CComVariant(SHORT{0}), CComVariant(SHORT{1}), CComVariant(SHORT{2})})) ||
            FAILED(call(kernel.get(), "setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{2}), CComVariant(1.0)})) ||
            FAILED(call(kernel.get(), "setSimProp", {CComVariant(0.0), CComVariant(1.0), CComVariant(0.01)})))
            return 1;
    }
    if (FAILED(call(kernel.get(), "ReStart"))) return 1;
    if (!watcher.waitForEnd(std::chrono::seconds(600))) {
        std::fprintf(stderr, "tolmaro-run: the run did not end\n");
        return 1;
    }
    if (argc <= 1) {
        CComVariant out;
        DispInvokeByName(kernel.get(), "getBlkState", DISPATCH_PROPERTYGET, {CComVariant(LONG{1}), CComVariant(SHORT{1})},
                         &out);
        if (SUCCEEDED(out.changeType(VT_R8))) std::printf("block 1 output 1 = %g\n", out.dblVal);
    }
    // The statistics read-out: arm with 999999, then nine reads.
    static const char* const kStatistics[] = {"blocks", "with memory", "integrators", "registers and delays",
                                              "free variables", "constraints", "Newton size", "flow levels",
                                              "widest level"};
    DispInvokeByName(kernel.get(), "Version", DISPATCH_PROPERTYPUT, {CComVariant(LONG{999999})}, nullptr);
    for (const char* name : kStatistics) std::printf("  %-22s %d\n", name, static_cast<int>(readVersion(kernel.get())));

    kernel.reset();  // the worker ends with RunIn(7)
    CoUninitialize();
    return 0;
}
