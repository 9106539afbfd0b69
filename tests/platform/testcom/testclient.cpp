// A second library that creates the test class through the registry only: it does not link
// the library that implements the class.
#include "platform/com/registry.h"

extern "C" __attribute__((visibility("default"))) HRESULT TestClientCreate(const char* progIdOrClsid,
                                                                          IDispatch** out) {
    CLSID clsid;
    HRESULT hr;
    if (progIdOrClsid && progIdOrClsid[0] == '{') {
        auto g = GuidFromString(progIdOrClsid);
        if (!g) return CO_E_CLASSSTRING;
        clsid = *g;
        hr = S_OK;
    } else {
        hr = CLSIDFromProgID(progIdOrClsid, &clsid);
    }
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(out));
}
