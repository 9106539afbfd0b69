// Registers the test class library into this test program's registry and creates its object
// through the second library, the way a client that does not link the class would.
#pragma once

#include "platform/com/dispimpl.h"
#include "platform/com/registry.h"
#include "tests/platform/testcom/testcalc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" HRESULT TestClientCreate(const char* progIdOrClsid, IDispatch** out);

inline HRESULT RegisterLibrary(const char* path) {
    void* h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) return CO_E_DLLNOTFOUND;
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    return reg ? reg() : CO_E_ERRORINDLL;
}

class CalcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegisterLibrary(TESTCALC_PATH), S_OK);
        ASSERT_EQ(TestClientCreate("TolmaroTest.Calc.1", calc.put()), S_OK);
    }
    // Invokes a member by name with arguments first to last; returns the HRESULT.
    HRESULT call(const char* name, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
                 UINT* argErr = nullptr) {
        return DispInvokeByName(calc.get(), name, flags, std::move(args), result, argErr);
    }
    ComPtr<IDispatch> calc;
};
