/*
 * Hands out class factories for the module's class table and writes that table to the registry.
 * getClassObject finds the row for a CLSID and wraps it in a ClassFactory, which creates objects
 * through the row's createInstance. Registration turns the same rows into records that share the
 * library's path.
 */
#include "platform/com/module.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace {

class ClassFactory final : public IClassFactory, public RefCounted<ClassFactory> {
public:
    ClassFactory(ComModule& module, const ClassEntry& entry) : module_(module), entry_(entry) {
        // Each living factory holds one module lock, released in its destructor; LockServer adds
        // or removes further ones on the client's behalf.
        module_.lock();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return entry_.createInstance(riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) module_.lock();
        else module_.unlock();
        return S_OK;
    }

private:
    friend class RefCounted<ClassFactory>;
    ~ClassFactory() override { module_.unlock(); }
    ComModule& module_;
    // Refers to the module's own row, so the class table must outlive and not be reallocated under
    // a factory.
    const ClassEntry& entry_;
};

}  // namespace

HRESULT ComModule::getClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassEntry& e : classes_) {
        if (*e.clsid == clsid) {
            auto* f = new ClassFactory(*this, e);
            // This temporary reference keeps the factory alive during QueryInterface; the caller's
            // own reference comes from QueryInterface, and a refused riid leaves it none.
            f->AddRef();
            HRESULT hr = f->QueryInterface(riid, ppv);
            f->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname) return "";
    char resolved[PATH_MAX];
    // Resolves symbolic links and relative parts; if that fails, the name as the loader knows it
    // is used.
    if (::realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

HRESULT ComModule::registerServer(const void* addressInLibrary) const {
    std::string path = ModulePathOf(addressInLibrary);
    if (path.empty()) return SELFREG_E_CLASS;
    std::vector<ClassRegistration> regs;
    for (const ClassEntry& e : classes_) {
        ClassRegistration r;
        r.clsid = *e.clsid;
        // A std::string cannot be assigned from a null pointer, so absent texts become empty ones.
        r.progId = e.progId ? e.progId : "";
        r.viProgId = e.viProgId ? e.viProgId : "";
        r.description = e.description ? e.description : "";
        r.library = path;
        r.threadingModel = e.threadingModel ? e.threadingModel : "";
        r.extra = e.extra;
        regs.push_back(std::move(r));
    }
    // All records go in one call, after the whole list is built.
    return registry::Register(regs);
}

HRESULT ComModule::unregisterServer() const {
    std::vector<CLSID> ids;
    for (const ClassEntry& e : classes_) ids.push_back(*e.clsid);
    return registry::Unregister(ids);
}
