// The lock of a display server that a kernel thread feeds. The feeding thread takes the lock
// again at once after every sample; with a plain mutex the window's thread, blocked on the same
// lock for a remap or a repaint, may then wait for a very long time, and the display freezes
// while the run goes on. Here a thread that has to block counts itself as waiting, and the
// feeding side lets every waiting thread through before it takes the lock again.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class TurnLock {
public:
    void lock() {
        if (m_.try_lock()) return;
        waiting_.fetch_add(1, std::memory_order_relaxed);
        m_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    bool try_lock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }

    // For the thread that takes the lock over and over: first lets the waiting threads have it.
    void lockAfterWaiters() {
        while (waiting_.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
        lock();
    }

    int waiting() const { return waiting_.load(std::memory_order_relaxed); }

private:
    std::mutex m_;
    std::atomic<int> waiting_{0};
};
