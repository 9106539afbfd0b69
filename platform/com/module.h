// Stands in for ATL's module and class-factory machinery: a library lists its creatable classes
// once, and its four exported entry points (DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer, DllUnregisterServer) forward to a ComModule built from that list.
#pragma once

#include "platform/com/registry.h"

#include <atomic>
#include <string>
#include <vector>

struct ClassEntry {
    const CLSID* clsid;
    const char* progId;       // "Lib.Class.1.0"
    const char* viProgId;     // "Lib.Class"
    const char* description;
    const char* threadingModel;
    // Creates a new object and answers riid on it.
    HRESULT (*createInstance)(REFIID riid, void** ppv);
    std::vector<std::pair<std::string, std::string>> extra;  // further registry values
};

class ComModule {
public:
    explicit ComModule(std::vector<ClassEntry> classes) : classes_(std::move(classes)) {}

    HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    HRESULT canUnloadNow() const { return locks_.load() == 0 ? S_OK : S_FALSE; }
    // `addressInLibrary` is any function of the library; its file is what gets registered.
    HRESULT registerServer(const void* addressInLibrary) const;
    HRESULT unregisterServer() const;

    // Live objects and server locks keep the library from being unloaded.
    void lock() { locks_.fetch_add(1); }
    void unlock() { locks_.fetch_sub(1); }
    long lockCount() const { return locks_.load(); }

private:
    std::vector<ClassEntry> classes_;
    std::atomic<long> locks_{0};
};

// The path of the shared library that holds `address` ("" if unknown).
std::string ModulePathOf(const void* address);

// Declares one of a library's exported entry points.
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT
