// Stands in for the COM class registry and in-process activation. DllRegisterServer of a
// library writes its classes into a registry file; CLSIDFromProgID and CoCreateInstance read
// it, load the library with dlopen and ask its DllGetClassObject. The file is
// $TOLMARO_REGISTRY, or else $XDG_CONFIG_HOME/tolmaro/registry.ini (~/.config/...).
// Left out: out-of-process servers, AppID security, the registrar script language (the
// registry values are written from each library's class table instead).
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/oleauto.h"

#include <string>
#include <utility>
#include <vector>

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER;

// One class as the registry file holds it.
struct ClassRegistration {
    CLSID clsid{};
    std::string progId;            // "Lib.Class.1.0"
    std::string viProgId;          // version-independent "Lib.Class", whose CurVer is progId
    std::string description;
    std::string library;           // absolute path of the shared library
    std::string threadingModel;    // "Free", "Apartment", "Both"
    std::vector<std::pair<std::string, std::string>> extra;  // further values of the class key
};

namespace registry {

std::string Path();
// Reads the whole file; a missing file is an empty registry. A damaged file gives
// REGDB_E_READREGDB and `error` says which line.
HRESULT Load(std::vector<ClassRegistration>& out, std::string* error = nullptr);
// Adds or replaces the classes (by CLSID, and any class that held one of their ProgIDs) and
// writes the file atomically. A damaged file is left as it is and REGDB_E_READREGDB returned.
HRESULT Register(const std::vector<ClassRegistration>& classes);
HRESULT Unregister(const std::vector<CLSID>& clsids);
// The class registered under `clsid`, or false.
bool Find(const CLSID& clsid, ClassRegistration& out);

}  // namespace registry

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT CLSIDFromProgID(const char* progIdUtf8, CLSID* clsid);
// "{...}" text or a ProgID, the way script hosts accept either.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progId);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
// The loader's message for the last library that failed to load on this thread ("" if none).
std::string CoLastLoadError();

// Class objects of the process itself (a host program, a test's recording fake), answered by
// CoGetClassObject and CoCreateInstance before the class registry. The threading model says
// where the objects live as a registered class's does: "Free" in the MTA, so that an STA
// caller gets a proxy; "Apartment" or "Both" wherever they are asked for. Without one the
// registering thread decides: "Apartment" from an STA, "Free" otherwise. The registration
// holds a reference until it is revoked.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie,
                              const char* threadingModel = nullptr);
HRESULT CoRevokeClassObject(DWORD cookie);

// Apartments. Each thread joins one with CoInitializeEx: COINIT_APARTMENTTHREADED makes it
// a single-threaded apartment of its own, COINIT_MULTITHREADED puts it in the process's
// multithreaded apartment; a thread that never joined counts as being in the MTA. On an STA
// thread CoGetClassObject and CoCreateInstance of a "Free" class make the class object and
// its objects in the MTA and hand back proxies (apartment.h, proxy.h); "Apartment" and
// "Both" classes are made on the calling thread whatever its apartment (no host STA).
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
enum class ApartmentKind { None, SingleThreaded, MultiThreaded };
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
ApartmentKind CurrentApartment();
