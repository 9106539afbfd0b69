// Mouse and keyboard routing: client and non-client messages, key state, capture, double
// clicks, the cursor chain, caption and border drags.
#include "testwin.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testwin::Behaviour;

// The key state, the capture and the clock outlive a single test, so they are put back both before
// and after each one. On the manual clock, time passes only through AdvanceMessageClock.
struct InputFixture : ::testing::Test {
    void SetUp() override {
        ResetInput();
        SetManualMessageClock(true);
    }
    void TearDown() override {
        ResetInput();
        SetManualMessageClock(false);
    }
    // Mouse messages only.
    static std::vector<testwin::Logged> Mouse(const Behaviour& b) {
        // WM_SETCURSOR, WM_NCHITTEST and WM_CAPTURECHANGED lie outside both ranges, so they do not
        // disturb the counts the tests make.
        std::vector<testwin::Logged> out;
        for (const auto& l : b.log)
            if ((l.msg >= WM_MOUSEFIRST && l.msg <= WM_MOUSELAST) || (l.msg >= WM_NCMOUSEMOVE && l.msg <= WM_NCMBUTTONDBLCLK) ||
                l.msg == WM_CONTEXTMENU)
                out.push_back(l);
        return out;
    }
};

TEST_F(InputFixture, ClientAndNonClientMessagesCarryTheirCoordinatesAndKeys) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE | WS_CAPTION, 100, 100, 200, 100);
    PumpMessages();
    b.log.clear();
    InputMouseMove(150, 160);  // client (47, 39)
    InputKey(VK_CONTROL, true);
    InputMouseButton(MouseButton::Left, true, 150, 160);
    InputMouseMove(150, 110);  // caption
    PumpMessages();
    auto m = Mouse(b);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].msg, WM_MOUSEMOVE);
    // Screen (150, 160) less a client origin of (103, 121): the frame takes 3 pixels at the left
    // and, with the caption, 21 at the top.
    EXPECT_EQ(m[0].lParam, MAKELPARAM(47, 39));
    // The move was injected before Ctrl went down, so it shows no key even though it is pumped
    // later: the flags are those at the time of input.
    EXPECT_EQ(m[0].wParam, 0u);
    EXPECT_EQ(m[1].msg, WM_LBUTTONDOWN);
    EXPECT_EQ(m[1].wParam, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(m[2].msg, WM_NCMOUSEMOVE);
    // A non-client message carries the hit-test code instead of key flags, and its point stays in
    // screen coordinates.
    EXPECT_EQ(m[2].wParam, static_cast<WPARAM>(HTCAPTION));
    EXPECT_EQ(m[2].lParam, MAKELPARAM(150, 110));
    // GetKeyState follows the messages this thread has retrieved, while GetAsyncKeyState follows
    // the input itself. They therefore differ between the release and the next pump.
    EXPECT_TRUE(GetKeyState(VK_CONTROL) < 0);
    InputKey(VK_CONTROL, false);
    EXPECT_TRUE(GetKeyState(VK_CONTROL) < 0);  // still as of the last message retrieved
    EXPECT_FALSE(GetAsyncKeyState(VK_CONTROL) < 0);
    // Gives the pump a message to retrieve, after which GetKeyState catches up with the release.
    InputMouseMove(151, 160);
    PumpMessages();
    EXPECT_FALSE(GetKeyState(VK_CONTROL) < 0);
    DestroyWindow(h);
}

TEST_F(InputFixture, DoubleClicksOnlyForClassesThatAskAndWithinTimeAndDistance) {
    // Each of the last three rows breaks one condition and keeps the others, so only that one can
    // turn the second press into a plain WM_LBUTTONDOWN. 501 is just past the usual double-click
    // time of 500 ms.
    struct Case {
        const char* name;
        UINT classStyle;
        DWORD gap;
        int dx;
        UINT second;
    };
    const Case cases[] = {
        {"double click", CS_DBLCLKS, 200, 0, WM_LBUTTONDBLCLK},
        {"class without CS_DBLCLKS", 0, 200, 0, WM_LBUTTONDOWN},
        {"too slow", CS_DBLCLKS, 501, 0, WM_LBUTTONDOWN},
        {"too far", CS_DBLCLKS, 100, 3, WM_LBUTTONDOWN},
    };
    for (const auto& c : cases) {
        // The clock stands still between rows, so without this the last click of one row could
        // pair with the first click of the next.
        ResetInput();
        Behaviour b;
        HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 100, 100, nullptr, c.classStyle);
        InputMouseClick(MouseButton::Left, 10, 10);
        // Both clicks are queued before the pump runs, so the gap that counts lies between the
        // times of input, not of retrieval.
        AdvanceMessageClock(c.gap);
        InputMouseClick(MouseButton::Left, 10 + c.dx, 10);
        PumpMessages();
        std::vector<UINT> got;
        for (auto& l : Mouse(b))
            if (l.msg != WM_MOUSEMOVE) got.push_back(l.msg);
        // The double-click message takes the place of the second down, and its up still follows,
        // so every row gives four button messages.
        EXPECT_EQ(got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, c.second, WM_LBUTTONUP})) << c.name;
        DestroyWindow(h);
    }
}

TEST_F(InputFixture, CaptureTakesTheMouseOutsideTheWindow) {
    Behaviour a, b;
    HWND ha = testwin::Create(a, WS_VISIBLE, 0, 0, 100, 100);
    HWND hb = testwin::Create(b, WS_VISIBLE, 200, 0, 100, 100);
    PumpMessages();
    SetCapture(ha);
    EXPECT_EQ(GetCapture(), ha);
    a.log.clear();
    InputMouseMove(250, 50);  // over b, but captured by a
    // A release with no press before it still goes to the window that holds the capture.
    InputMouseButton(MouseButton::Left, false, 250, 50);
    PumpMessages();
    auto m = Mouse(a);
    ASSERT_EQ(m.size(), 2u);
    // The window a starts at (0, 0) without a frame offset, so client and screen numbers agree.
    // The x of 250 is passed on unclipped although a is only 100 wide.
    EXPECT_EQ(m[0].lParam, MAKELPARAM(250, 50));  // client coordinates of a
    EXPECT_TRUE(Mouse(b).empty());
    ReleaseCapture();
    // Counted before the next pump: the notice is sent during ReleaseCapture, not queued.
    EXPECT_EQ(a.messages(WM_CAPTURECHANGED).size(), 1u);
    InputMouseMove(251, 50);
    PumpMessages();
    EXPECT_EQ(Mouse(b).size(), 1u);
    DestroyWindow(ha);
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(hb);
}

TEST_F(InputFixture, SetCursorAsksTheParentFirstThenTheClassCursor) {
    Behaviour parent, child;
    bool parentTakes = true;
    // Leaving `handled` false lets default processing go on. Setting it and returning TRUE ends
    // the cursor search at the parent.
    parent.handler = [&](HWND, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (m != WM_SETCURSOR || !parentTakes) return 0;
        handled = true;
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        return TRUE;
    };
    HWND top = testwin::Create(parent, WS_VISIBLE, 0, 0, 200, 200);
    HWND c = testwin::Create(child, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
    // Starts from no cursor, so the "hand" below can only come from the parent's handler.
    SetCursor(nullptr);
    InputMouseMove(20, 20);
    PumpMessages();
    EXPECT_STREQ(CursorName(GetCursor()), "hand");
    // The child under the mouse receives the message first; its default processing is what asks
    // the parent before using the class cursor.
    EXPECT_EQ(child.messages(WM_SETCURSOR).size(), 1u);
    parentTakes = false;
    InputMouseMove(21, 20);
    PumpMessages();
    EXPECT_STREQ(CursorName(GetCursor()), "arrow");  // the test class's cursor
    // Loading the same system cursor twice gives the same handle, so handles can be compared; an
    // unknown id gives null.
    EXPECT_EQ(LoadCursor(nullptr, IDC_UPARROW), LoadCursor(nullptr, IDC_UPARROW));
    EXPECT_EQ(LoadCursor(nullptr, reinterpret_cast<LPCSTR>(1)), nullptr);
    DestroyWindow(top);
    (void)c;
}

TEST_F(InputFixture, RightButtonUpBringsAContextMenuRequestToTheParent) {
    Behaviour parent, child;
    HWND top = testwin::Create(parent, WS_VISIBLE, 0, 0, 200, 200);
    HWND c = testwin::Create(child, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top);
    InputMouseClick(MouseButton::Right, 30, 40);
    PumpMessages();
    ASSERT_EQ(parent.messages(WM_CONTEXTMENU).size(), 1u);
    auto l = *std::find_if(parent.log.begin(), parent.log.end(), [](const auto& e) { return e.msg == WM_CONTEXTMENU; });
    // The request started at the child and was passed up by default processing, so wParam still
    // names the child, and lParam holds the screen point.
    EXPECT_EQ(reinterpret_cast<HWND>(l.wParam), c);
    EXPECT_EQ(l.lParam, MAKELPARAM(30, 40));
    DestroyWindow(top);
}

TEST_F(InputFixture, SetCursorPosDeliversAMove) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 100, 100);
    SetCursorPos(5, 6);
    PumpMessages();
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p, (POINT{5, 6}));
    // Setting the position queues exactly one move, as a real mouse movement would.
    ASSERT_EQ(b.messages(WM_MOUSEMOVE).size(), 1u);
    DestroyWindow(h);
}

TEST_F(InputFixture, CaptionDragMovesAndBorderDragSizesThroughWindowPosChanging) {
    Behaviour parent, child;
    std::vector<WINDOWPOS> changing;
    child.handler = [&](HWND, UINT m, WPARAM, LPARAM l, bool&) -> LRESULT {
        // The structure is copied because the pointer is good only while the message is being
        // handled. `handled` stays false, so the drag itself proceeds.
        if (m == WM_WINDOWPOSCHANGING) changing.push_back(*reinterpret_cast<WINDOWPOS*>(l));
        return 0;
    };
    HWND top = testwin::Create(parent, WS_VISIBLE, 0, 0, 600, 400);
    HWND c = testwin::Create(child, WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, 50, 50, 200, 100, top);
    PumpMessages();
    // Caption drag by (30, 20): the window's top-left corner goes from (50, 50) to (80, 70).
    InputMouseButton(MouseButton::Left, true, 100, 60);
    InputMouseMove(120, 70);
    InputMouseMove(130, 80);
    InputMouseButton(MouseButton::Left, false, 130, 80);
    PumpMessages();
    RECT r;
    GetWindowRect(c, &r);
    // Both corners shift by (30, 20), the sum of the two moves, and the size stays 200 x 100.
    EXPECT_EQ(r, (RECT{80, 70, 280, 170}));
    // One enter and one exit for the whole drag, however many moves it contains.
    EXPECT_EQ(child.messages(WM_ENTERSIZEMOVE).size(), 1u);
    EXPECT_EQ(child.messages(WM_EXITSIZEMOVE).size(), 1u);
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_FALSE(changing.empty());
    EXPECT_TRUE(changing.back().flags & SWP_NOSIZE);
    // Bottom-right corner drag by (40, 10).
    InputMouseButton(MouseButton::Left, true, 278, 168);
    // The press at (278, 168) was two pixels inside the corner (280, 170), which is on the sizing
    // border.
    InputMouseMove(318, 178);
    InputMouseButton(MouseButton::Left, false, 318, 178);
    PumpMessages();
    GetWindowRect(c, &r);
    // Only the dragged corner moves: 280 + 40 = 320 and 170 + 10 = 180.
    EXPECT_EQ(r, (RECT{80, 70, 320, 180}));
    DestroyWindow(top);
}

TEST_F(InputFixture, KeysGoToTheFocusWindow) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 10, 10);
    SetFocus(h);
    // Focus notices are sent at once, so no pump is needed before this count.
    EXPECT_EQ(b.messages(WM_SETFOCUS).size(), 1u);
    InputKey(VK_ESCAPE, true);
    InputKey(VK_ESCAPE, false);
    PumpMessages();
    EXPECT_EQ(b.messages(WM_KEYDOWN).size(), 1u);
    EXPECT_EQ(b.messages(WM_KEYUP).size(), 1u);
    // TranslateMessage turns character keys into WM_CHAR.
    InputKey(VK_SHIFT, true);
    InputKey('Q', true);
    InputKey(VK_SHIFT, false);
    InputKey('Q', true);
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        // The WM_CHAR is posted to the same queue, so a later pass of this loop retrieves and
        // dispatches it.
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    std::string chars;
    for (const auto& l : b.log)
        if (l.msg == WM_CHAR) chars += static_cast<char>(l.wParam);
    EXPECT_EQ(chars, "Qq");  // Shift as it was when each key went down
    DestroyWindow(h);
    // Destroying the focus window clears the focus instead of leaving a dead handle there.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(InputFixture, ScrollBarClicksSendLinePageAndThumbCodes) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE | WS_VSCROLL, 0, 0, 100, 100);
    SetScrollRange(h, SB_VERT, 0, 49, FALSE);
    SetScrollPos(h, SB_VERT, 2, FALSE);
    // The bar is x 84..99; arrows y 0..15 and 84..99; between them 68 pixels, a 16-pixel
    // thumb at 16 + (68 - 16) * 2 / 49 = 18.
    InputMouseClick(MouseButton::Left, 92, 5);
    InputMouseClick(MouseButton::Left, 92, 95);
    // The thumb covers y 18..33, so 80 lies between it and the lower arrow: a page down.
    InputMouseClick(MouseButton::Left, 92, 80);
    // Dragging the thumb 26 pixels down: 28 of 52 free pixels, position round(28 * 49 / 52) = 26.
    InputMouseButton(MouseButton::Left, true, 92, 20);
    InputMouseMove(92, 46);
    InputMouseButton(MouseButton::Left, false, 92, 46);
    PumpMessages();
    std::vector<std::pair<int, int>> got;
    for (const auto& l : b.log)
        if (l.msg == WM_VSCROLL) got.emplace_back(LOWORD(l.wParam), HIWORD(l.wParam));
    // Only the thumb codes carry a position in the high word; the others have 0 there. Each click
    // or drag closes with SB_ENDSCROLL.
    std::vector<std::pair<int, int>> expected{{SB_LINEUP, 0},     {SB_ENDSCROLL, 0},      {SB_LINEDOWN, 0},
                                              {SB_ENDSCROLL, 0},  {SB_PAGEDOWN, 0},       {SB_ENDSCROLL, 0},
                                              {SB_THUMBTRACK, 26}, {SB_THUMBPOSITION, 26}, {SB_ENDSCROLL, 0}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(GetScrollPos(h, SB_VERT), 2);  // the window decides what to do with them
    DestroyWindow(h);
}

TEST_F(InputFixture, ScrollBarsKeepTheirRangeAndPosition) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, 100, 100);
    SetScrollRange(h, SB_VERT, 0, 49, FALSE);
    // The return value is the position before the call.
    EXPECT_EQ(SetScrollPos(h, SB_VERT, 2, TRUE), 0);
    EXPECT_EQ(GetScrollPos(h, SB_VERT), 2);
    SetScrollPos(h, SB_VERT, 80, TRUE);
    EXPECT_EQ(GetScrollPos(h, SB_VERT), 49);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = 99;
    si.nPage = 10;
    si.nPos = 95;
    SetScrollInfo(h, SB_HORZ, &si, TRUE);
    // With a page, the last position is nMax - nPage + 1 = 99 - 10 + 1 = 90, so 95 is cut to 90.
    EXPECT_EQ(GetScrollPos(h, SB_HORZ), 90);
    // Each point lies in one bar's 16-pixel strip and clear of the corner where the two bars meet.
    EXPECT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(90, 50)), HTVSCROLL);
    EXPECT_EQ(SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(50, 90)), HTHSCROLL);
    DestroyWindow(h);
}

}  // namespace
