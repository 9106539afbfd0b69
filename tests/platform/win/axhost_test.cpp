// The control host: a control created by CLSID inside a window, sized to it, painted
// through OnDraw, released with the window.
#include "platform/win/axhost.h"
#include "testwin.h"

#include <gtest/gtest.h>

namespace {

// Must agree with the strings in the tests: the first two bytes of the last array form the group
// "5555", the other six "666677778888".
constexpr CLSID kClsid = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};

// Counts constructed less destroyed controls; 0 at the end of a test means that no reference was
// left over.
int g_live = 0;
int g_draws = 0;

class TestControl : public CComControl<TestControl>, public RefCounted<TestControl> {
public:
    TestControl() { ++g_live; }
    ~TestControl() { --g_live; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // The cast picks the base whose address the caller expects, as the class has more than
        // one. The reference added here belongs to the caller.
        if (riid == IID_IUnknown || riid == IID_IWindowedControl) {
            *ppv = static_cast<IWindowedControl*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }

    BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result, DWORD) {
        if (msg == WM_USER) {
            result = 77;
            return TRUE;
        }
        return FALSE;
    }
    HRESULT OnDraw(ATL_DRAWINFO& di) {
        ++g_draws;
        Rectangle(di.hdcDraw, di.prcBounds->left, di.prcBounds->top, di.prcBounds->right, di.prcBounds->bottom);
        return S_OK;
    }
};

struct HostFixture : ::testing::Test {
    void SetUp() override {
        g_live = g_draws = 0;
        RegisterControlFactory(kClsid, [](REFIID riid, void** ppv) {
            auto* c = new TestControl;
            // The temporary reference keeps the object alive during QueryInterface. Release then
            // leaves just the caller's reference, or destroys the object if the interface was
            // refused.
            c->AddRef();
            HRESULT hr = c->QueryInterface(riid, ppv);
            c->Release();
            return hr;
        });
    }
    void TearDown() override { RegisterControlFactory(kClsid, nullptr); }
};

TEST_F(HostFixture, ControlLivesInItsHostWindowSizedToTheClientArea) {
    testwin::Behaviour top, host;
    HWND hTop = testwin::Create(top, WS_VISIBLE, 0, 0, 400, 300);
    HWND hHost = testwin::Create(host, WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, 10, 10, 200, 120, hTop);
    IUnknown* unk = nullptr;
    std::u16string name = u"{" + std::u16string(u"11112222-3333-4444-5555-666677778888") + u"}";
    ASSERT_EQ(AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), hHost, nullptr, nullptr, &unk), S_OK);
    ASSERT_TRUE(unk);
    EXPECT_EQ(g_live, 1);
    HWND ctl = GetWindow(hHost, GW_CHILD);
    ASSERT_TRUE(ctl);
    RECT hc, cr;
    GetClientRect(hHost, &hc);
    GetClientRect(ctl, &cr);
    // Client rectangles start at (0, 0), so equality here compares sizes; the host's caption and
    // thick frame make its client area smaller than its window.
    EXPECT_EQ(cr, hc);
    EXPECT_EQ(SendMessage(ctl, WM_USER, 0, 0), 77);  // the control's message map
    PumpMessages();
    // A lower bound, as the number of first paints is not fixed; the later check counts from a
    // saved value instead.
    EXPECT_GE(g_draws, 1);
    // Resizing the host resizes the control.
    SetWindowPos(hHost, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(hHost, &hc);
    GetClientRect(ctl, &cr);
    EXPECT_EQ(cr, hc);
    // FireViewChange repaints.
    IWindowedControl* w = nullptr;
    // Adds a reference, given back below. The downcast that follows is valid because the factory
    // makes nothing but TestControl objects.
    unk->QueryInterface(IID_IWindowedControl, reinterpret_cast<void**>(&w));
    int before = g_draws;
    static_cast<TestControl*>(w)->FireViewChange();
    PumpMessages();
    EXPECT_EQ(g_draws, before + 1);
    w->Release();
    // Gives back the reference from the creation call, so what keeps the control alive from here
    // on is the host's.
    unk->Release();
    EXPECT_EQ(g_live, 1);  // the host still holds it
    DestroyWindow(hHost);
    EXPECT_EQ(g_live, 0);
    EXPECT_FALSE(IsWindow(ctl));
    DestroyWindow(hTop);
}

TEST_F(HostFixture, UnknownClassLeavesTheWindowEmpty) {
    testwin::Behaviour host;
    HWND h = testwin::Create(host, WS_VISIBLE, 0, 0, 100, 100);
    // Starts as a non-null junk value, so the null check proves that the failing call wrote to it.
    IUnknown* unk = reinterpret_cast<IUnknown*>(0x1);
    const char16_t* name = u"{99999999-3333-4444-5555-666677778888}";
    EXPECT_TRUE(FAILED(AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name), h, nullptr, nullptr, &unk)));
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(GetWindow(h, GW_CHILD), nullptr);
    EXPECT_TRUE(FAILED(AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name), nullptr, nullptr, nullptr, &unk)));
    DestroyWindow(h);
}

TEST_F(HostFixture, HostWindowClassCreatesTheControlNamedByItsTitle) {
    ASSERT_TRUE(AtlAxWinInit());
    testwin::Behaviour top;
    HWND hTop = testwin::Create(top, WS_VISIBLE, 0, 0, 200, 200);
    HWND ax = CreateWindowEx(0, "AtlAxWin", "{11112222-3333-4444-5555-666677778888}", WS_CHILD | WS_VISIBLE, 0, 0, 50,
                             50, hTop, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ax);
    IUnknown* unk = nullptr;
    // The pointer comes with its own reference; unless it is released, the control would survive
    // its window and g_live would stay at 1.
    EXPECT_EQ(AtlAxGetControl(ax, &unk), S_OK);
    EXPECT_EQ(g_live, 1);
    unk->Release();
    // Destroying the parent takes the host window with it, and so the control.
    DestroyWindow(hTop);
    EXPECT_EQ(g_live, 0);
}

}  // namespace
