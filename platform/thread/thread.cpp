/*
 * Implements an auto-reset wake signal and a thread that waits on one before running its body.
 * Thread and owner share the started and ended flags, through which join() can time out without
 * blocking in std::thread::join.
 */
#include "platform/thread/thread.h"

void WakeSignal::set() {
    {
        std::lock_guard<std::mutex> g(lock_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void WakeSignal::wait() {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return signalled_; });
    // Clearing the flag under the lock lets one set() release one wait; repeated sets before it
    // count once.
    signalled_ = false;
}

bool WakeSignal::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    if (!cv_.wait_for(g, timeout, [&] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

SuspendedThread::SuspendedThread(std::shared_ptr<WakeSignal> gate, std::function<void()> body)
    : state_(std::make_shared<Shared>()) {
    // The thread keeps its own reference to the shared flags, so that an abandoned thread
    // can still mark its end after its owner has gone.
    thread_ = std::thread([s = state_, gate = std::move(gate), body = std::move(body)] {
        gate->wait();
        s->started.store(true);
        body();
        {
            // Taking the lock keeps the change from falling between join()'s test and its sleep,
            // where the notification would be lost.
            std::lock_guard<std::mutex> g(s->lock);
            s->ended.store(true);
        }
        s->cv.notify_all();
    });
    // Saved because thread_ loses its identifier once joined or detached.
    id_ = thread_.get_id();
}

SuspendedThread::~SuspendedThread() {
    if (!thread_.joinable()) return;
    if (state_->ended.load()) thread_.join();
    else thread_.detach();
}

bool SuspendedThread::join(std::chrono::milliseconds timeout) {
    // After an earlier join or abandon() this answers at once, without waiting.
    if (!thread_.joinable()) return state_->ended.load();
    {
        std::unique_lock<std::mutex> g(state_->lock);
        if (!state_->cv.wait_for(g, timeout, [&] { return state_->ended.load(); })) return false;
    }
    thread_.join();
    return true;
}

void SuspendedThread::abandon() {
    if (thread_.joinable()) thread_.detach();
}
