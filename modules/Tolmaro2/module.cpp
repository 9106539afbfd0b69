// Module code of libTolmaro2.so: the class table and the four exported entry points.
#include "modules/Tolmaro2/classes.h"

#include "kernel/Q7_NumcoreProxy.h"
#include "platform/com/module.h"

namespace {
ComModule& module() {
    static ComModule m(Tolmaro2Classes());
    return m;
}
// Clients in other apartments reach the kernel through its proxy from the moment the library
// is loaded.
const bool kProxiesRegistered = (RegisterNumcoreProxies(), true);

}  // namespace

ComModule& Tolmaro2Module() { return module(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return module().getClassObject(clsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return module().canUnloadNow(); }
STDAPI DllRegisterServer() {
    return module().registerServer(reinterpret_cast<const void*>(&DllRegisterServer));
}
STDAPI DllUnregisterServer() { return module().unregisterServer(); }
