// Stands in for the Windows thread calls the kernel uses: a thread created suspended and
// started by its first wake, an auto-reset event as the wake signal, a timed wait for the
// thread's end. A forced termination (TerminateThread) cannot be done safely here: a stuck
// thread is abandoned instead (detached; it keeps whatever it owns and must touch nothing
// else), which is what the owner does in place of terminating it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// An auto-reset event: set() is remembered until one wait() consumes it, so a wake raised
// before the waiter waits is not lost.
class WakeSignal {
public:
    void set();
    void wait();
    // false on timeout
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

class SuspendedThread {
public:
    // Creates the thread; it waits on `gate` and runs `body` after the first wake. The thread
    // shares `gate`, so an abandoned thread never waits on a signal that is gone.
    SuspendedThread(std::shared_ptr<WakeSignal> gate, std::function<void()> body);
    // Joins a thread that has ended; a thread still running is abandoned.
    ~SuspendedThread();
    SuspendedThread(const SuspendedThread&) = delete;
    SuspendedThread& operator=(const SuspendedThread&) = delete;

    // Waits for the thread to end; true if it has.
    bool join(std::chrono::milliseconds timeout);
    // Lets the thread go on alone; it is never joined.
    void abandon();
    bool ended() const { return state_->ended.load(); }
    bool started() const { return state_->started.load(); }
    // Thread identifier, valid once the thread is created.
    std::thread::id id() const { return id_; }

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable cv;
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
    };
    std::shared_ptr<Shared> state_;
    std::thread thread_;
    std::thread::id id_;
};
