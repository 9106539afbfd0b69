#include "viz/TurnLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A thread blocked on the lock gets it before the feeding thread takes it again, however fast
// the feeder comes back.
TEST(TurnLock, AWaitingThreadGoesBeforeTheFeeder) {
    TurnLock lock;
    std::mutex orderLock;
    std::vector<char> order;
    auto note = [&](char who) {
        std::lock_guard g(orderLock);
        order.push_back(who);
    };

    lock.lock();  // held by the test while the two line up
    std::thread waiter([&] {
        std::lock_guard g(lock);
        note('w');
    });
    while (lock.waiting() != 1) std::this_thread::yield();
    std::atomic<bool> feederStarted{false};
    std::thread feeder([&] {
        feederStarted = true;
        for (int i = 0; i < 1000; ++i) {
            lock.lockAfterWaiters();
            std::lock_guard g(lock, std::adopt_lock);
            note('f');
        }
    });
    while (!feederStarted) std::this_thread::yield();
    lock.unlock();
    waiter.join();
    feeder.join();

    ASSERT_EQ(order.size(), 1001u);
    EXPECT_EQ(order.front(), 'w');
    EXPECT_EQ(lock.waiting(), 0);
}

// Without waiters the feeder takes the lock as a mutex would; try_lock reports a held lock.
TEST(TurnLock, WithoutWaitersItIsAPlainMutex) {
    TurnLock lock;
    lock.lockAfterWaiters();
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
    EXPECT_EQ(lock.waiting(), 0);
}
