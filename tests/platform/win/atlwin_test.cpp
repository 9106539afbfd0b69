// CWindowImpl: a C++ object owning a window, with its message map.
#include "platform/win/atlwin.h"

#include <gtest/gtest.h>

namespace {

// Records what happens to its window, so that a test can see which messages reached the object.
// WM_USER is answered with 5 to tell the object's own reply from a default 0.
class Container : public CWindowImpl<Container> {
public:
    static WindowClassInfo GetWndClassInfo() {
        return {"TestContainer", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW + 1, IDC_ARROW};
    }
    // TRUE means handled, with result as the reply; FALSE leaves the message to the default
    // handling.
    BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM l, LRESULT& result, DWORD) {
        switch (msg) {
        case WM_CREATE: created = true; result = 0; return TRUE;
        case WM_WINDOWPOSCHANGING: {
            auto* wp = reinterpret_cast<WINDOWPOS*>(l);
            // Integer division drops the last digit, so 37 becomes 30; the change is made in
            // place, in the structure the move then uses.
            wp->x = wp->x / 10 * 10;  // snapped to a 10-pixel grid
            result = 0;
            return TRUE;
        }
        case WM_USER: result = 5; return TRUE;
        default: return FALSE;
        }
    }
    void OnFinalMessage(HWND) override { finals++; }
    bool created = false;
    int finals = 0;
};

TEST(WindowImpl, ObjectGetsItsMessagesAndRegistersItsClassOnce) {
    // Both objects name the same window class, so the second Create must cope with finding it
    // registered.
    Container a, b;
    ASSERT_TRUE(a.Create(nullptr, RECT{0, 0, 100, 50}, "a", WS_CAPTION));
    ASSERT_TRUE(b.Create(nullptr, RECT{0, 0, 100, 50}, "b"));
    EXPECT_TRUE(a.created && b.created);
    EXPECT_EQ(a.SendMessage(WM_USER), 5);
    a.SetWindowPos(nullptr, 37, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT r;
    a.GetWindowRect(&r);
    EXPECT_EQ(r.left, 30);
    WNDCLASSEXA wc;
    ASSERT_TRUE(GetClassInfoExA(nullptr, "TestContainer", &wc));
    EXPECT_EQ(wc.style, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS);
    char name[16];
    EXPECT_EQ(GetClassNameA(a, name, sizeof name), 13);
    EXPECT_STREQ(name, "TestContainer");
    EXPECT_EQ(GetClassNameA(a, name, 5), 4);  // cut and terminated
    EXPECT_STREQ(name, "Test");
    // Kept before the destruction, which sets m_hWnd to null.
    HWND h = a;
    EXPECT_TRUE(a.DestroyWindow());
    EXPECT_EQ(a.m_hWnd, nullptr);
    EXPECT_EQ(a.finals, 1);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(GetClassNameA(h, name, sizeof name), 0);  // a stale handle
    b.DestroyWindow();
}

TEST(WindowImpl, AWindowOutlivingItsObjectNoLongerReachesIt) {
    HWND h;
    {
        Container c;
        // Nothing destroys the window when c goes out of scope, so the handle stays valid after
        // the block.
        h = c.Create(nullptr, RECT{0, 0, 10, 10});
        ASSERT_TRUE(h);
    }
    EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);  // DefWindowProc now
    EXPECT_TRUE(DestroyWindow(h));
}

}  // namespace
