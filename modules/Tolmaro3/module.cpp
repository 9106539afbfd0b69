// Module code of libTolmaro3.so, the drawing library: the class table and the four exported
// entry points. Its control class joins the table when the editor lands.
#include "platform/com/module.h"

namespace {
ComModule& module() {
    static ComModule m({});
    return m;
}
}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return module().getClassObject(clsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return module().canUnloadNow(); }
STDAPI DllRegisterServer() {
    return module().registerServer(reinterpret_cast<const void*>(&DllRegisterServer));
}
STDAPI DllUnregisterServer() { return module().unregisterServer(); }
