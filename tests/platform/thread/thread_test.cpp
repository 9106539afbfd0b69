/*
 * Checks a random generator with per-thread state, a wake signal that remembers one pending set,
 * and a thread that runs its body only after such a signal. The gate is shared between test and
 * thread, so the test decides when the body may start.
 */
#include "platform/thread/crtrand.h"
#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(CrtRand, ReproducesThePlatformSequence) {
    // A fresh thread is needed: calls made earlier on the test's own thread would have moved its
    // state.
    std::thread([] {
        // An unseeded thread starts from state 1, the same as seed 1.
        std::vector<int> unseeded;
        for (int i = 0; i < 5; ++i) unseeded.push_back(CrtRand());
        EXPECT_EQ(unseeded, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
        CrtSrand(1);
        std::vector<int> seeded;
        for (int i = 0; i < 5; ++i) seeded.push_back(CrtRand());
        EXPECT_EQ(seeded, unseeded);
        CrtSrand(12345);
        int first = CrtRand();
        // By hand: 12345 * 214013 + 2531011 = 2644521496, shifted right by 16 it is 40352, and the
        // mask leaves 7584.
        EXPECT_EQ(first, static_cast<int>(((12345u * 214013u + 2531011u) >> 16) & 0x7FFF));
    }).join();
}

TEST(CrtRand, EachThreadHasItsOwnState) {
    CrtSrand(7);
    CrtRand();
    int other = 0;
    std::thread([&] { other = CrtRand(); }).join();
    EXPECT_EQ(other, 41);
}

TEST(WakeSignal, ASetBeforeTheWaitIsNotLost) {
    WakeSignal s;
    s.set();
    EXPECT_TRUE(s.waitFor(0ms));
    EXPECT_FALSE(s.waitFor(10ms));  // auto-reset: consumed by the first wait
    s.set();
    s.set();
    EXPECT_TRUE(s.waitFor(0ms));
    EXPECT_FALSE(s.waitFor(0ms));  // two sets before a wait count once
}

TEST(SuspendedThread, RunsOnlyAfterTheFirstWake) {
    auto gate = std::make_shared<WakeSignal>();
    std::atomic<int> ran{0};
    SuspendedThread t(gate, [&] { ran = 1; });
    // Gives a thread that wrongly started time to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(t.started());
    EXPECT_FALSE(t.join(10ms));
    gate->set();
    EXPECT_TRUE(t.join(5000ms));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(t.started());
    EXPECT_TRUE(t.ended());
}

TEST(SuspendedThread, AnAbandonedThreadFinishesOnItsOwn) {
    auto gate = std::make_shared<WakeSignal>();
    auto release = std::make_shared<WakeSignal>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        // Both pointers are captured by value because the body outlives this block.
        SuspendedThread t(gate, [release, done] { release->wait(); *done = true; });
        gate->set();
        EXPECT_FALSE(t.join(20ms));
        t.abandon();
    }
    release->set();
    // With the object gone there is nothing to join, so the flag is polled, 500 times at most.
    for (int i = 0; i < 500 && !*done; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*done);
}

}  // namespace
