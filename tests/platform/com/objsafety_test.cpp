/*
 * Checks the object-safety answers of a small COM object: a host reads the supported and enabled
 * options, enables one and reads them again. Options outside the template argument and interfaces
 * that the object lacks are refused with different codes.
 */
#include "platform/com/objsafety.h"

#include <gtest/gtest.h>

namespace {

// An object with IUnknown and IObjectSafety only, safe for untrusted callers.
class Safe final : public IObjectSafetyImpl<Safe, INTERFACESAFE_FOR_UNTRUSTED_CALLER>, public RefCounted<Safe> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // Both IIDs give the same base pointer, which keeps the object's IUnknown identity stable.
        if (riid == IID_IUnknown || riid == IID_IObjectSafety) {
            *ppv = static_cast<IObjectSafety*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }
};

TEST(ObjectSafety, ReportsTheSupportedOptionsAndWhatTheHostEnabled) {
    ComPtr<Safe> s(new Safe());
    // Both start at 99, so the checks below prove that the call wrote them.
    DWORD supported = 99, enabled = 99;
    ASSERT_EQ(s->GetInterfaceSafetyOptions(IID_IUnknown, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    EXPECT_EQ(enabled, 0u);
    // The first option argument is the mask of bits to change, the second their new values.
    EXPECT_EQ(s->SetInterfaceSafetyOptions(IID_IUnknown, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                           INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
    ASSERT_EQ(s->GetInterfaceSafetyOptions(IID_IUnknown, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
}

TEST(ObjectSafety, RefusesUnsupportedOptionsAndInterfacesItLacks) {
    ComPtr<Safe> s(new Safe());
    // The interface exists but the option is not among the supported ones, hence E_FAIL and not
    // E_NOINTERFACE.
    EXPECT_EQ(s->SetInterfaceSafetyOptions(IID_IUnknown, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                           INTERFACESAFE_FOR_UNTRUSTED_DATA),
              E_FAIL);
    DWORD supported = 99, enabled = 99;
    EXPECT_EQ(s->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    // A mask of 0 changes nothing, yet the call still fails, because the object lacks the
    // interface.
    EXPECT_EQ(s->SetInterfaceSafetyOptions(IID_IDispatch, 0, 0), E_NOINTERFACE);
}

}  // namespace
