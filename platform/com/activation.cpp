/*
 * Keeps the class objects this process has registered and answers activation requests from them,
 * choosing the apartment by threading model. Registration adds an entry with a counted reference
 * and returns a cookie; lookup goes by class id, revocation by cookie. One mutex guards the list,
 * and calls into the objects that may run foreign code, QueryInterface and Release, are made after
 * it is let go.
 */
#include "platform/com/activation.h"

#include "platform/com/apartment.h"
#include "platform/com/proxy.h"

#include <strings.h>

#include <mutex>
#include <vector>

namespace com {
namespace {

struct ClassObjectEntry {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;  // a reference
    std::string threadingModel;
};

// Registered by host programs and tests on any thread; looked up by every activation.
struct ClassObjects {
    std::mutex lock;
    std::vector<ClassObjectEntry> entries;
    DWORD nextCookie = 1;
};
ClassObjects& classObjects() {
    // Never deleted, so threads still running at process exit can use the list.
    static ClassObjects* c = new ClassObjects;
    return *c;
}

}  // namespace

HRESULT ClassObjectInItsApartment(const std::string& threadingModel, const std::function<HRESULT(void**)>& make,
                                  REFIID riid, void** ppv) {
    ApartmentRef here = CurrentApartmentRef();
    // The model name is compared without regard to case. A caller outside an STA gets the object
    // made directly, whatever the model.
    if (here->kind() != ApartmentKind::SingleThreaded || ::strcasecmp(threadingModel.c_str(), "Free") != 0)
        return make(ppv);
    ApartmentRef mta = MultithreadedApartment();
    // Capturing by reference works because run() blocks until the lambda has finished on a pool
    // thread.
    return mta->run([&] {
        IUnknown* made = nullptr;
        HRESULT hr = make(reinterpret_cast<void**>(&made));
        if (FAILED(hr) || !made) return hr;
        hr = MarshalInterface(made, riid, mta, here, ppv);
        // Drops the reference obtained from make on the MTA side, whether or not marshalling
        // succeeded.
        made->Release();
        return hr;
    });
}

// Leaves hr untouched when it returns false. If a class id was registered twice, the entry added
// first answers until it is revoked.
bool ProcessClassObject(REFCLSID clsid, REFIID riid, void** ppv, HRESULT& hr) {
    IUnknown* object = nullptr;
    std::string model;
    {
        std::lock_guard g(classObjects().lock);
        for (const ClassObjectEntry& e : classObjects().entries) {
            if (e.clsid == clsid) {
                object = e.object;
                // Taken under the lock, so a concurrent revocation cannot release the last
                // reference before the object is used.
                object->AddRef();
                model = e.threadingModel;
                break;
            }
        }
    }
    if (!object) return false;
    hr = ClassObjectInItsApartment(model, [&](void** out) { return object->QueryInterface(riid, out); }, riid, ppv);
    object->Release();
    return true;
}

}  // namespace com

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD, DWORD, DWORD* cookie,
                              const char* threadingModel) {
    if (!classObject || !cookie) return E_POINTER;
    // Without an explicit model the registering thread decides: an STA gives "Apartment", while
    // the MTA or a thread that never joined gives "Free".
    std::string model = threadingModel ? threadingModel
                        : CurrentApartment() == ApartmentKind::SingleThreaded ? "Apartment"
                                                                               : "Free";
    classObject->AddRef();
    auto& c = com::classObjects();
    std::lock_guard g(c.lock);
    *cookie = c.nextCookie++;
    c.entries.push_back({*cookie, clsid, classObject, model});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* gone = nullptr;
    {
        auto& c = com::classObjects();
        std::lock_guard g(c.lock);
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->cookie == cookie) {
                gone = it->object;
                c.entries.erase(it);
                break;
            }
        }
    }
    if (!gone) return CO_E_OBJNOTREG;
    // Released outside the lock, because a destructor run here may call back into registration and
    // the mutex is not recursive.
    gone->Release();
    return S_OK;
}
