// tolmaro-run: loads the kernel library the way a host application does (through the class
// registry, by ProgID), drives it through IDispatch as a script would, and reports what it
// sees.
#include "platform/com/dispimpl.h"
#include "platform/com/registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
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
    CComVariant version;
    hr = DispInvokeByName(kernel.get(), "Version", DISPATCH_PROPERTYGET, {}, &version);
    if (FAILED(hr) || FAILED(version.changeType(VT_I4))) {
        std::fprintf(stderr, "tolmaro-run: Version could not be read (%s)\n", hresultText(hr).c_str());
        return 1;
    }
    std::printf("%s Version %d\n", kKernelProgId, static_cast<int>(version.lVal));
    kernel.reset();
    CoUninitialize();
    return 0;
}
