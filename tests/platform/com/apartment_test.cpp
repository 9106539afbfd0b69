// Apartments: where a call runs, the MTA pool, the order of calls into an STA, what an STA
// does while it waits for its own call, and calls into an STA that is gone.
#include "tests/platform/com/apartment_fixture.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace aptest;
using com::ApartmentRef;

TEST(Apartments, ThreadsThatNeverJoinedCountAsTheMtaAndAnStaIsItsThreadsOwn) {
    OnThread(-1, [] {
        EXPECT_EQ(CurrentApartment(), ApartmentKind::None);
        EXPECT_EQ(com::CurrentApartmentRef(), com::MultithreadedApartment());
    });
    ApartmentRef a, b;
    OnSta([&] {
        a = com::CurrentApartmentRef();
        EXPECT_EQ(a->kind(), ApartmentKind::SingleThreaded);
        EXPECT_EQ(a->thread(), std::this_thread::get_id());
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        EXPECT_EQ(com::CurrentApartmentRef(), a);  // still joined once
    });
    OnSta([&] { b = com::CurrentApartmentRef(); });
    EXPECT_NE(a, b);
    EXPECT_FALSE(a->alive());
    EXPECT_TRUE(com::MultithreadedApartment()->alive());
}

// From an STA the MTA's calls run on pool threads; a call made from inside one needs, and
// gets, a thread of its own; idle threads leave.
TEST(Apartments, MtaCallsFromAnStaRunOnPoolThreadsThatGrowForNestedCallsAndLeaveWhenIdle) {
    OnSta([] {
        auto sta = com::CurrentApartmentRef();
        auto mta = com::MultithreadedApartment();
        std::thread::id outer, backOnSta, inner;
        ApartmentKind outerKind = ApartmentKind::None;
        HRESULT hr = mta->run([&] {
            outer = std::this_thread::get_id();
            outerKind = CurrentApartment();
            // Into the waiting STA, and from there into the MTA again while `outer` is busy.
            return sta->run([&] {
                backOnSta = std::this_thread::get_id();
                return mta->run([&] {
                    inner = std::this_thread::get_id();
                    return static_cast<HRESULT>(S_FALSE);
                });
            });
        });
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_NE(outer, std::this_thread::get_id());
        EXPECT_EQ(outerKind, ApartmentKind::MultiThreaded);
        EXPECT_EQ(backOnSta, std::this_thread::get_id());
        EXPECT_NE(inner, outer);
        EXPECT_NE(inner, std::this_thread::get_id());
        EXPECT_GE(com::MtaPoolThreads(), 2);
    });
    auto until = std::chrono::steady_clock::now() + 10s;
    while (com::MtaPoolThreads() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(com::MtaPoolThreads(), 0);
}

TEST(Apartments, CallsIntoAnStaRunOnItsThreadInTheOrderTheyWereMade) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<bool> release{false};
    std::atomic<ApartmentRef*> shared{nullptr};
    ApartmentRef staRef;
    std::thread sta([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        staRef = com::CurrentApartmentRef();
        shared = &staRef;
        // Not retrieving anything until every caller has posted its call.
        while (!release) std::this_thread::sleep_for(1ms);
        PumpUntil([&] { return order.size() == 5; });
        CoUninitialize();
    });
    while (!shared) std::this_thread::sleep_for(1ms);
    std::vector<std::thread> callers;
    std::vector<HRESULT> results(5, E_FAIL);
    for (int i = 0; i < 5; ++i) {
        callers.emplace_back([&, i] {
            results[i] = staRef->run([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                return S_OK;
            });
        });
        std::this_thread::sleep_for(30ms);  // caller i has posted before caller i + 1 starts
    }
    release = true;
    for (auto& c : callers) c.join();
    std::thread::id staId = staRef->thread();
    sta.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
    for (auto id : threads) EXPECT_EQ(id, staId);
}

// While an STA waits for its own call it runs incoming calls, messages sent to it and
// WM_PAINT; the command, the click, the user message and the timer posted before the call
// come afterwards, in their order.
TEST(Apartments, AnStaWaitingForItsCallRunsCallsSentMessagesAndPaintOnlyAndKeepsTheRestInOrder) {
    OnSta([] {
        static std::vector<std::string> seen;
        seen.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpszClassName = "ApartmentWaitProbe";
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            switch (m) {
            case WM_PAINT: {
                PAINTSTRUCT ps;
                BeginPaint(h, &ps);
                EndPaint(h, &ps);
                seen.push_back("paint");
                return 0;
            }
            case WM_COMMAND: seen.push_back("command"); return 0;
            case WM_LBUTTONDOWN: seen.push_back("click"); return 0;
            case WM_USER: seen.push_back("user"); return 0;
            case WM_USER + 1: seen.push_back("sent"); return 42;
            case WM_TIMER: seen.push_back("timer"); KillTimer(h, w); return 0;
            default: return DefWindowProc(h, m, w, l);
            }
        };
        ASSERT_NE(RegisterClassExA(&wc), 0);
        HWND hwnd = CreateWindowExA(0, "ApartmentWaitProbe", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        PumpMessages();
        seen.clear();
        SetTimer(hwnd, 5, 10, nullptr);
        PostMessage(hwnd, WM_COMMAND, 1, 0);
        PostMessage(hwnd, WM_LBUTTONDOWN, 0, 0);
        PostMessage(hwnd, WM_USER, 0, 0);
        InvalidateRect(hwnd, nullptr, FALSE);
        auto sta = com::CurrentApartmentRef();
        LRESULT sentAnswer = 0;
        HRESULT hr = com::MultithreadedApartment()->run([&] {
            std::this_thread::sleep_for(30ms);  // the timer falls due meanwhile
            sta->run([&] { seen.push_back("call"); return S_OK; });
            sentAnswer = SendMessage(hwnd, WM_USER + 1, 0, 0);
            return S_OK;
        });
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(sentAnswer, 42);
        std::vector<std::string> during = seen;
        EXPECT_EQ(during, (std::vector<std::string>{"paint", "call", "sent"}));
        seen.clear();
        PumpUntil([&] { return seen.size() >= 4; });
        EXPECT_EQ(seen, (std::vector<std::string>{"command", "click", "user", "timer"}));
        DestroyWindow(hwnd);
        UnregisterClassA("ApartmentWaitProbe", nullptr);
    });
}

TEST(Apartments, CallsIntoAnStaThatLeftOrEndedFailAtOnceAndWaitingCallsAreDisconnected) {
    // Left with CoUninitialize, and ended.
    ApartmentRef left, ended;
    std::thread t([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        left = com::CurrentApartmentRef();
        CoUninitialize();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ended = com::CurrentApartmentRef();
        // Ends without CoUninitialize.
    });
    t.join();
    bool ran = false;
    EXPECT_EQ(left->run([&] { ran = true; return S_OK; }), RPC_E_DISCONNECTED);
    EXPECT_EQ(ended->run([&] { ran = true; return S_OK; }), RPC_E_DISCONNECTED);
    EXPECT_FALSE(ran);

    // Calls waiting while the STA leaves.
    ApartmentRef sta;
    std::atomic<bool> joined{false};
    std::atomic<int> posted{0};
    std::atomic<bool> leave{false};
    std::atomic<int> calledBody{0};
    std::thread owner([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        sta = com::CurrentApartmentRef();
        joined = true;
        while (!leave) std::this_thread::sleep_for(1ms);
        CoUninitialize();
        PumpMessages();  // the call items still queued find their calls cancelled
    });
    while (!joined) std::this_thread::sleep_for(1ms);
    std::vector<HRESULT> results(3, S_OK);
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&, i] {
            ++posted;
            results[i] = sta->run([&] { ++calledBody; return S_OK; });
        });
    while (posted < 3) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    leave = true;
    for (auto& c : callers) c.join();
    owner.join();
    for (HRESULT hr : results) EXPECT_EQ(hr, RPC_E_DISCONNECTED);
    EXPECT_EQ(calledBody, 0);
}
