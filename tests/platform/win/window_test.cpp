// Window objects: creation and destruction order, handles, the tree, positions.
#include "testwin.h"

#include <gtest/gtest.h>

namespace {

using testwin::Behaviour;

// The parent's handler never sets handled, so its return values are dropped and DefWindowProc
// answers each message. The handler serves only as a hook to run code in the middle of creation.
TEST(Window, CreationSendsNcCreateCreateSizeMoveAndAllowsNestedCreation) {
    Behaviour parent, child;
    HWND inner = nullptr;
    parent.handler = [&](HWND h, UINT m, WPARAM, LPARAM, bool&) -> LRESULT {
        // This runs before the outer Create has returned, so h is the only handle to the parent at
        // this point, and inner must be captured by reference to reach the test. The 7 is the
        // control id that GetDlgItem looks up below.
        if (m == WM_CREATE) inner = testwin::Create(child, WS_CHILD | WS_VISIBLE, 5, 6, 30, 20, h, 0, 7);
        return 0;
    };
    HWND top = testwin::Create(parent, WS_OVERLAPPED, 10, 20, 200, 100);
    ASSERT_TRUE(top);
    ASSERT_TRUE(inner);
    // The comparison covers the whole log. The window lacks WS_VISIBLE, and creating the child
    // inside WM_CREATE must add nothing to the parent's messages.
    EXPECT_EQ(parent.messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    EXPECT_EQ(GetParent(inner), top);
    EXPECT_EQ(GetDlgItem(top, 7), inner);
    EXPECT_EQ(GetDlgCtrlID(inner), 7);
    EXPECT_TRUE(IsChild(top, inner));
    DestroyWindow(top);
}

TEST(Window, CreateMinusOneFromWmCreateFails) {
    Behaviour b;
    b.handler = [](HWND, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        // The -1 counts only for WM_CREATE. For WM_NCCREATE handled stays false, so the default
        // answer lets creation get as far as WM_CREATE.
        handled = m == WM_CREATE;
        return -1;
    };
    EXPECT_EQ(testwin::Create(b, 0, 0, 0, 10, 10), nullptr);
    // A refused window is still torn down through its procedure, so the Behaviour has to be alive
    // until Create returns.
    EXPECT_EQ(b.messages().back(), WM_NCDESTROY);
}

TEST(Window, DestroyReachesParentThenChildrenThenNcDestroyAndKillsTimers) {
    std::vector<std::pair<char, UINT>> order;
    Behaviour p, c1, c2;
    auto rec = [&](char who) {
        // The list is shared by reference so that the three windows write into one sequence, while
        // who is copied because the parameter of rec is gone when the messages arrive.
        return [&order, who](HWND, UINT m, WPARAM, LPARAM, bool&) -> LRESULT {
            if (m == WM_DESTROY || m == WM_NCDESTROY) order.emplace_back(who, m);
            return 0;
        };
    };
    p.handler = rec('p');
    c1.handler = rec('a');
    c2.handler = rec('b');
    HWND top = testwin::Create(p, 0, 0, 0, 100, 100);
    HWND a = testwin::Create(c1, WS_CHILD, 0, 0, 10, 10, top);
    HWND b = testwin::Create(c2, WS_CHILD, 0, 0, 10, 10, top);
    // The timer belongs to a child that is never destroyed directly. It has to go when the parent
    // takes the child down, so KillTimer finds nothing at the end.
    SetTimer(a, 1, 100, nullptr);
    EXPECT_TRUE(DestroyWindow(top));
    // Children are destroyed while the parent is between its WM_DESTROY and WM_NCDESTROY;
    // the topmost child (the last created) first.
    std::vector<std::pair<char, UINT>> expected{{'p', WM_DESTROY}, {'b', WM_DESTROY}, {'b', WM_NCDESTROY},
                                                {'a', WM_DESTROY}, {'a', WM_NCDESTROY}, {'p', WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    for (HWND h : {top, a, b}) EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(KillTimer(a, 1));
}

TEST(Window, StaleHandleFailsEverywhere) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 50, 50);
    DestroyWindow(h);
    // The slot is reused by the next window, with a new generation.
    Behaviour b2;
    HWND h2 = testwin::Create(b2, 0, 0, 0, 50, 50);
    EXPECT_NE(h, h2);
    RECT r;
    POINT p{1, 1};
    PAINTSTRUCT ps;
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(GetClientRect(h, &r));
    EXPECT_FALSE(ClientToScreen(h, &p));
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
    EXPECT_FALSE(InvalidateRect(h, nullptr, TRUE));
    EXPECT_EQ(GetDC(h), nullptr);
    EXPECT_EQ(BeginPaint(h, &ps), nullptr);
    EXPECT_FALSE(SetWindowPos(h, nullptr, 0, 0, 1, 1, 0));
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_FALSE(SaveWindowPng(h, "/nonexistent/x.png"));
    EXPECT_EQ(SetTimer(h, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), 0);
    // Neither this value nor the -1 below was handed out by Create. Lookup has to reject such
    // handles by itself, not only those of destroyed windows.
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x123456789)));
    EXPECT_FALSE(GetClientRect(reinterpret_cast<HWND>(-1), &r));
    DestroyWindow(h2);
}

TEST(Window, HugeAndNegativeSizesAreHeldWithinBounds) {
    Behaviour b;
    // Width is cut to at most 16384 and the negative height becomes an empty client area, yet
    // creation succeeds.
    HWND h = testwin::Create(b, WS_VISIBLE, -2000000000, 2000000000, 2000000000, -5);
    ASSERT_TRUE(h);
    RECT r;
    GetClientRect(h, &r);
    EXPECT_EQ(r.bottom, 0);
    EXPECT_LE(r.right, 16384);
    HDC dc = GetDC(h);
    // The end point lies far outside the client area. Drawing there is clipped and still counts as
    // success.
    EXPECT_TRUE(LineTo(dc, 100000, 0));
    ReleaseDC(h, dc);
    EXPECT_TRUE(SetWindowPos(h, nullptr, 0, 0, 16384, 16384, SWP_NOMOVE));
    // SWP_NOSIZE keeps the size asked for just before, so the right edge would be 2147483647 +
    // 16384, which does not fit in a 32-bit int. Code that adds position and size must allow for
    // that, as must the hit search below.
    EXPECT_TRUE(SetWindowPos(h, nullptr, 2147483647, 2147483647, 0, 0, SWP_NOSIZE));
    POINT p{2147483647, 2147483647};
    EXPECT_EQ(WindowFromPoint(p), nullptr);
    EXPECT_EQ(WindowFromPoint(POINT{-2147483647 - 1, -2147483647 - 1}), nullptr);
    PumpMessages();
    DestroyWindow(h);
}

TEST(Window, NonClientMetricsShapeTheClientArea) {
    struct Case {
        DWORD style;
        RECT client;  // in window coordinates of a 200 x 100 window
    };
    // The insets add up from frame, caption and scroll bars. A caption alone has a 3 px frame and
    // an 18 px band, so the client starts at y = 3 + 18 = 21. With a thick frame that is 4 + 18 =
    // 22. Scroll bars take 16 px each: 200 - 4 - 16 = 180 and 100 - 4 - 16 = 80.
    const Case cases[] = {
        {0, {0, 0, 200, 100}},
        {WS_BORDER, {1, 1, 199, 99}},
        {WS_CAPTION, {3, 21, 197, 97}},
        {WS_CAPTION | WS_THICKFRAME, {4, 22, 196, 96}},
        {WS_THICKFRAME | WS_VSCROLL | WS_HSCROLL, {4, 4, 180, 80}},
    };
    for (const auto& c : cases) {
        Behaviour b;
        HWND h = testwin::Create(b, c.style, 100, 50, 200, 100);
        RECT cr, wr;
        GetClientRect(h, &cr);
        GetWindowRect(h, &wr);
        POINT o{0, 0};
        ClientToScreen(h, &o);
        // GetClientRect starts at (0, 0) and so tells only the size; the place comes from
        // ClientToScreen. For WS_CAPTION the size is 194 x 76 and the origin is (103, 71).
        EXPECT_EQ(cr, (RECT{0, 0, c.client.right - c.client.left, c.client.bottom - c.client.top})) << c.style;
        EXPECT_EQ(o, (POINT{100 + c.client.left, 50 + c.client.top})) << c.style;
        EXPECT_EQ(wr, (RECT{100, 50, 300, 150}));
        DestroyWindow(h);
    }
}

TEST(Window, HitTestFindsCaptionFrameAndClient) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_CAPTION | WS_THICKFRAME | WS_VISIBLE, 0, 0, 200, 100);
    struct Case {
        POINT p;
        LRESULT hit;
    };
    // WM_NCHITTEST takes screen points, which equal window points here because the window is at
    // (0, 0). The frame is 4 px wide, so (100, 1) is frame and not caption, (1, 1) touches two
    // sides and gives a corner, and (250, 50) is past the 200 px width.
    const Case cases[] = {{{100, 10}, HTCAPTION}, {{100, 50}, HTCLIENT}, {{1, 50}, HTLEFT},
                          {{198, 50}, HTRIGHT},   {{100, 1}, HTTOP},     {{100, 98}, HTBOTTOM},
                          {{1, 1}, HTTOPLEFT},    {{198, 98}, HTBOTTOMRIGHT}, {{250, 50}, HTNOWHERE}};
    for (const auto& c : cases)
        EXPECT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(c.p.x, c.p.y)), c.hit) << c.p.x << "," << c.p.y;
    DestroyWindow(h);
}

TEST(Window, WindowPosChangedByHandlerIsWhatHappens) {
    // A handler that snaps to a 10-pixel grid, as the instrument windows do.
    Behaviour b;
    std::vector<WINDOWPOS> seen;
    b.handler = [&](HWND, UINT m, WPARAM, LPARAM l, bool& handled) -> LRESULT {
        if (m != WM_WINDOWPOSCHANGING) return 0;
        auto* wp = reinterpret_cast<WINDOWPOS*>(l);
        // The structure is copied before the edits below, so seen holds what the caller proposed,
        // not the snapped values.
        seen.push_back(*wp);
        // When both flags are set nothing moves or resizes, so the fields are left as they came.
        if (!((wp->flags & SWP_NOMOVE) && (wp->flags & SWP_NOSIZE))) {
            wp->x = wp->x / 10 * 10;
            wp->y = wp->y / 10 * 10;
            // Sizes snap to a multiple of ten plus one. For the first call 355 becomes 351 and 231
            // stays 231, and a snapped size passes through again unchanged: 351 / 10 * 10 + 1 =
            // 351.
            wp->cx = wp->cx / 10 * 10 + 1;
            wp->cy = wp->cy / 10 * 10 + 1;
        }
        handled = true;
        return 0;
    };
    Behaviour pb;
    HWND parent = testwin::Create(pb, 0, 0, 0, 800, 600);
    HWND h = testwin::Create(b, WS_CHILD | WS_CAPTION | WS_THICKFRAME, 0, 0, 100, 100, parent);
    // Creation has already logged messages and snapped the size, so the log is emptied to leave
    // only what SetWindowPos causes.
    b.log.clear();
    SetWindowPos(h, nullptr, 137, 58, 355, 231, SWP_NOZORDER);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r, (RECT{130, 50, 130 + 351, 50 + 231}));
    EXPECT_EQ(b.significant(), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}));
    // SWP_NOSIZE: the handler sees the current size in cx, cy.
    SetWindowPos(h, nullptr, 42, 42, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(seen.back().cx, 351);
    EXPECT_EQ(seen.back().cy, 231);
    GetWindowRect(h, &r);
    EXPECT_EQ(r, (RECT{40, 40, 40 + 351, 40 + 231}));
    // A show moves and sizes nothing; the handler sees both flags.
    ShowWindow(h, SW_SHOWNA);
    EXPECT_TRUE((seen.back().flags & SWP_NOMOVE) && (seen.back().flags & SWP_NOSIZE));
    GetWindowRect(h, &r);
    EXPECT_EQ(r, (RECT{40, 40, 40 + 351, 40 + 231}));
    EXPECT_TRUE(IsWindowVisible(h) == FALSE);  // the parent is hidden
    DestroyWindow(parent);
}

TEST(Window, ZOrderFollowsCreationAndSetWindowPos) {
    Behaviour p, a, b, c;
    HWND top = testwin::Create(p, 0, 0, 0, 100, 100);
    HWND ha = testwin::Create(a, WS_CHILD, 0, 0, 10, 10, top);
    HWND hb = testwin::Create(b, WS_CHILD, 0, 0, 10, 10, top);
    HWND hc = testwin::Create(c, WS_CHILD, 0, 0, 10, 10, top);
    auto order = [&] {
        std::vector<HWND> v;
        // GW_CHILD gives the topmost child and GW_HWNDNEXT the one below it, so the list runs from
        // top to bottom.
        for (HWND h = GetWindow(top, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) v.push_back(h);
        return v;
    };
    EXPECT_EQ(order(), (std::vector<HWND>{hc, hb, ha}));
    SetWindowPos(ha, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order(), (std::vector<HWND>{ha, hc, hb}));
    SetWindowPos(ha, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order(), (std::vector<HWND>{hc, hb, ha}));
    // The second argument names the window to go behind: hc is placed directly under hb, not above
    // it.
    SetWindowPos(hc, hb, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order(), (std::vector<HWND>{hb, hc, ha}));
    DestroyWindow(top);
}

TEST(Window, ScreenAndClientCoordinatesNest) {
    Behaviour p, c;
    HWND top = testwin::Create(p, WS_CAPTION, 100, 100, 300, 200);
    HWND child = testwin::Create(c, WS_CHILD | WS_BORDER, 10, 20, 50, 50, top);
    POINT pt{0, 0};
    ClientToScreen(child, &pt);
    // Each sum is the parent's position, its frame and caption, the child's position and the
    // child's border, giving (114, 142). The parent's client origin is (103, 121), so
    // ScreenToClient leaves (11, 21), and MapWindowPoints must reach the same point in one call.
    EXPECT_EQ(pt, (POINT{100 + 3 + 10 + 1, 100 + 21 + 20 + 1}));
    ScreenToClient(top, &pt);
    EXPECT_EQ(pt, (POINT{11, 21}));
    POINT pts[1] = {{0, 0}};
    MapWindowPoints(child, top, pts, 1);
    EXPECT_EQ(pts[0], (POINT{11, 21}));
    DestroyWindow(top);
}

}  // namespace
