// Message queues: priorities, filters, posting across threads, sending, timers on the
// message clock.
#include "testwin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using testwin::Behaviour;

// Holds the clock in manual mode for a scope. The destructor returns it to normal even when an
// ASSERT leaves the test early.
struct ManualClock {
    ManualClock() { SetManualMessageClock(true); }
    ~ManualClock() { SetManualMessageClock(false); }
};

// Everything pending, in retrieval order, without dispatching.
std::vector<UINT> Drain(HWND filter = nullptr) {
    std::vector<UINT> out;
    MSG m;
    // The limit of 50 ends the loop if some message keeps coming back.
    while (out.size() < 50 && PeekMessage(&m, filter, 0, 0, PM_REMOVE)) {
        out.push_back(m.message);
        // Retrieving WM_PAINT does not remove it while the window has an invalid area, and nothing
        // is dispatched here to paint it.
        if (m.message == WM_PAINT) ValidateRect(m.hwnd, nullptr);
    }
    return out;
}

TEST(Messages, RetrievalOrderIsPostedInputPaintTimer) {
    ManualClock clock;
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 100, 100);
    // Clears what showing the window left behind, such as its first paint.
    Drain();
    // The sources are set up in the reverse of the expected order, timer first and posted messages
    // last, so the result can only come from priority. Posted messages keep their own order.
    SetTimer(h, 1, 100, nullptr);
    AdvanceMessageClock(100);
    InvalidateRect(h, nullptr, FALSE);
    InputMouseMove(50, 50);
    PostMessage(h, WM_USER + 1, 0, 0);
    PostMessage(h, WM_USER + 2, 0, 0);
    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_MOUSEMOVE, WM_PAINT, WM_TIMER}));
    DestroyWindow(h);
}

TEST(Messages, PeekFiltersByWindowAndRangeAndCanLeaveTheMessage) {
    Behaviour a, b;
    HWND ha = testwin::Create(a, 0, 0, 0, 10, 10);
    HWND hb = testwin::Create(b, 0, 0, 0, 10, 10);
    PostMessage(ha, WM_USER, 1, 0);
    PostMessage(hb, WM_USER + 5, 2, 0);
    PostMessage(ha, WM_USER + 9, 3, 0);
    MSG m;
    // PM_NOREMOVE leaves the message in place; the drain below finds it again.
    ASSERT_TRUE(PeekMessage(&m, hb, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 2u);
    // The range skips two older messages without dropping them.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 6, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    // The only message of ha in this range was removed just above.
    EXPECT_FALSE(PeekMessage(&m, ha, WM_USER + 6, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_USER, WM_USER + 5}));
    DestroyWindow(ha);
    DestroyWindow(hb);
}

TEST(Messages, PostFromOtherThreadsArrivesInOrderPerThread) {
    Behaviour b;
    HWND h = testwin::Create(b, 0, 0, 0, 10, 10);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([=] {
            // wParam names the sending thread and lParam numbers its messages from 0.
            for (int i = 0; i < kEach; ++i) PostMessage(h, WM_USER, static_cast<WPARAM>(t), i);
        });
    std::vector<int> last(kThreads, -1);
    int got = 0;
    MSG m;
    while (got < kThreads * kEach && GetMessage(&m, nullptr, 0, 0) > 0) {
        ASSERT_EQ(m.message, WM_USER);
        // Starting from -1, each thread's numbers must rise by one. How the threads interleave is
        // left open.
        EXPECT_EQ(m.lParam, last[m.wParam] + 1);
        last[m.wParam] = static_cast<int>(m.lParam);
        ++got;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, kThreads * kEach);
    DestroyWindow(h);
}

TEST(Messages, SendFromAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
    Behaviour b;
    std::thread::id ranOn;
    b.handler = [&](HWND, UINT m, WPARAM w, LPARAM, bool& handled) -> LRESULT {
        if (m != WM_USER) return 0;
        handled = true;
        ranOn = std::this_thread::get_id();
        return static_cast<LRESULT>(w * 2);
    };
    HWND h = testwin::Create(b, 0, 0, 0, 10, 10);
    std::atomic<LRESULT> result{0};
    // SendMessage blocks this thread until the owner, waiting in GetMessage, has run the handler.
    // The post comes after it and so serves as the signal to stop.
    std::thread sender([&] {
        result = SendMessage(h, WM_USER, 21, 0);
        PostMessage(h, WM_USER + 1, 0, 0);
    });
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0 && m.message != WM_USER + 1) DispatchMessage(&m);
    sender.join();
    // 21 * 2, carried back across threads.
    EXPECT_EQ(result.load(), 42);
    // The handler ran inside this thread's own retrieval.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    DestroyWindow(h);
}

TEST(Messages, SendToAWindowDestroyedMeanwhileGivesUp) {
    std::atomic<HWND> h{nullptr};
    std::atomic<bool> created{false}, sent{false};
    // The window belongs to the thread that creates it, so it is made here, in a thread that never
    // retrieves a message.
    std::thread owner([&] {
        Behaviour b;
        h = testwin::Create(b, 0, 0, 0, 10, 10);
        // Set after h, so whoever sees it true also sees the handle.
        created = true;
        while (!sent) std::this_thread::yield();
        DestroyWindow(h);  // without ever retrieving the sent message
    });
    while (!created) std::this_thread::yield();
    std::thread sender([&] {
        // Raised just before the call, so the window may be destroyed before the send starts or
        // while it waits. Both must return 0 rather than hang.
        sent = true;
        EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
    });
    sender.join();
    owner.join();
}

TEST(Messages, QuitEndsGetMessage) {
    PostQuitMessage(3);
    MSG m;
    // WM_QUIT makes GetMessage return 0 and brings the exit code in wParam.
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

TEST(Messages, ThreadCallsRunInsideAnyRetrieval) {
    std::atomic<int> ran{0};
    std::thread::id me = std::this_thread::get_id();
    MSG m;
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // a thread has a queue once it asks for messages
    std::thread other([&] {
        EXPECT_TRUE(PostThreadCall(me, [&] { ran = ran + 1; }));
    });
    // Joining first ensures that the call is already queued when the peek below runs.
    other.join();
    // The call runs during the peek but is not a message, so there is still nothing to report, and
    // PM_NOREMOVE does not hold it back.
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(ran.load(), 1);
    // A default thread id names no thread, so the call is refused.
    EXPECT_FALSE(PostThreadCall(std::thread::id(), [] {}));
}

TEST(Messages, TimersFireOnTheManualClockWithoutCatchingUp) {
    ManualClock clock;
    Behaviour b;
    HWND h = testwin::Create(b, 0, 0, 0, 10, 10);
    SetTimer(h, 7, 100, nullptr);
    // One millisecond short of the period, so nothing is due yet.
    AdvanceMessageClock(99);
    EXPECT_EQ(PumpMessages(), 0);
    AdvanceMessageClock(1);
    PumpMessages();
    EXPECT_EQ(b.messages(WM_TIMER).size(), 1u);
    EXPECT_EQ(b.log.back().wParam, 7u);
    AdvanceMessageClock(350);  // three periods late: one message, not three
    PumpMessages();
    EXPECT_EQ(b.messages(WM_TIMER).size(), 2u);
    // The late tick came at 450; moving on to 550 brings exactly one more.
    AdvanceMessageClock(100);
    PumpMessages();
    EXPECT_EQ(b.messages(WM_TIMER).size(), 3u);
    EXPECT_TRUE(KillTimer(h, 7));
    AdvanceMessageClock(1000);
    EXPECT_EQ(PumpMessages(), 0);
    DestroyWindow(h);
}

TEST(Messages, GetMessageWakesWhenAnotherThreadAdvancesTheClock) {
    ManualClock clock;
    Behaviour b;
    HWND h = testwin::Create(b, 0, 0, 0, 10, 10);
    SetTimer(h, 1, 50, nullptr);
    // The clock may move before GetMessage starts to wait or during the wait; the timer must
    // arrive either way.
    std::thread ticker([] { AdvanceMessageClock(50); });
    MSG m;
    ASSERT_GT(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_TIMER);
    ticker.join();
    DestroyWindow(h);
}

TEST(Messages, TimerProcIsCalledByDispatch) {
    ManualClock clock;
    // Static, because a lambda that captures nothing is needed to convert to a timer procedure. It
    // is set to 0 again for repeated runs.
    static int calls = 0;
    calls = 0;
    // Without a window the given id is ignored and a new one is returned, which KillTimer needs.
    UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
    AdvanceMessageClock(20);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    // The message has no window; dispatching it calls the procedure directly.
    DispatchMessage(&m);
    EXPECT_EQ(calls, 1);
    KillTimer(nullptr, id);
}

}  // namespace
