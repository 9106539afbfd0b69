// Inside the COM layer: activation by threading model and the process's own class objects
// (CoRegisterClassObject), which CoGetClassObject asks before the class registry.
#pragma once

#include "platform/com/unknown.h"

#include <functional>
#include <string>

namespace com {

// A class object for `riid` made by `make` where the threading model puts it: in the MTA
// (handed back as a proxy) for a "Free" class asked for on an STA thread, else right here.
HRESULT ClassObjectInItsApartment(const std::string& threadingModel, const std::function<HRESULT(void**)>& make,
                                  REFIID riid, void** ppv);
// true when the process registered a class object for `clsid`; `hr` is then the answer.
bool ProcessClassObject(REFCLSID clsid, REFIID riid, void** ppv, HRESULT& hr);

}  // namespace com
