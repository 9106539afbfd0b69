#include "platform/com/apartment.h"

#include "platform/win/window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>

namespace com {

// One call on its way into an apartment. The caller waits on it; whoever finishes it (the
// apartment that ran it, or the disconnection that cancels it) wakes the caller.
struct Apartment::Pending {
    std::mutex lock;
    std::condition_variable cv;
    std::function<HRESULT()> call;
    std::thread::id waiter;
    bool waiterIsSta = false;   // waits in WaitRunningCalls, woken by an empty call item
    bool running = false;
    bool done = false;
    HRESULT hr = S_OK;

    void finish(HRESULT result) {
        {
            std::lock_guard g(lock);
            hr = result;
            done = true;
        }
        cv.notify_all();
        if (waiterIsSta) PostThreadCall(waiter, [] {});
    }
    void execute() {
        {
            std::lock_guard g(lock);
            if (done) return;  // cancelled by a disconnection
            running = true;
        }
        HRESULT r = call();
        call = nullptr;  // what it captured goes away on the apartment's own thread
        finish(r);
    }
    bool isDone() {
        std::lock_guard g(lock);
        return done;
    }
};

namespace {

// The MTA's threads. Tasks wait in FIFO order; a task that finds no idle thread starts one.
// A thread leaves after a second without work; threads that left are joined by the next
// submit, and at the process's exit the idle ones are told to leave and joined, so that no
// pool thread is still alive while the run-time tears the process down. Lives for the
// process (never destroyed), so that a pool thread ending late finds it.
struct Pool {
    std::mutex lock;
    std::condition_variable cv;
    std::condition_variable left;
    std::deque<std::function<void()>> tasks;
    int threads = 0;
    int idle = 0;
    bool closing = false;
    std::vector<std::thread> all;
    std::vector<std::thread::id> gone;  // threads that left, not yet joined

    void submit(std::function<void()> task) {
        std::vector<std::thread> ended;
        {
            std::lock_guard g(lock);
            tasks.push_back(std::move(task));
            if (static_cast<std::size_t>(idle) < tasks.size()) {
                ++threads;
                all.emplace_back([this] { work(); });
            }
            ended = takeGone();
        }
        cv.notify_one();
        for (std::thread& t : ended) t.join();
    }

    // Under the lock: the thread objects of the threads that left.
    std::vector<std::thread> takeGone() {
        std::vector<std::thread> out;
        for (auto it = all.begin(); it != all.end();) {
            if (std::find(gone.begin(), gone.end(), it->get_id()) != gone.end()) {
                out.push_back(std::move(*it));
                it = all.erase(it);
            } else {
                ++it;
            }
        }
        gone.clear();
        return out;
    }

    void work() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::unique_lock g(lock);
        while (true) {
            ++idle;
            bool got = cv.wait_for(g, std::chrono::seconds(1), [&] { return !tasks.empty() || closing; });
            --idle;
            if (!got || tasks.empty()) break;
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            g.unlock();
            task();
            task = nullptr;
            g.lock();
        }
        --threads;
        gone.push_back(std::this_thread::get_id());
        g.unlock();
        left.notify_all();
        CoUninitialize();
    }

    // At exit: the idle threads leave and are joined; a thread still busy after a while is
    // left to itself.
    void close() {
        std::vector<std::thread> ended, busy;
        {
            std::unique_lock g(lock);
            closing = true;
            cv.notify_all();
            left.wait_for(g, std::chrono::seconds(3), [&] { return threads == 0; });
            ended = takeGone();
            busy.swap(all);
        }
        for (std::thread& t : ended) t.join();
        for (std::thread& t : busy) t.detach();
    }
};

Pool& pool() {
    static Pool* p = [] {
        auto* made = new Pool;
        std::atexit([] { pool().close(); });
        return made;
    }();
    return *p;
}

// The calling thread's membership: how often it joined and, for an STA, the apartment. When
// the thread ends without leaving, its STA is disconnected all the same.
struct ThreadApartment {
    ApartmentKind kind = ApartmentKind::None;
    int initCount = 0;
    ApartmentRef sta;
    ~ThreadApartment() {
        if (sta) sta->disconnect();
    }
};
thread_local ThreadApartment tApartment;

}  // namespace

bool Apartment::alive() const {
    std::lock_guard g(lock_);
    return alive_;
}

void Apartment::disconnect() {
    std::vector<std::shared_ptr<Pending>> waiting;
    {
        std::lock_guard g(lock_);
        alive_ = false;
        waiting.swap(pending_);
    }
    for (auto& p : waiting) {
        {
            std::lock_guard g(p->lock);
            // A call that is running (CoUninitialize from inside it) is let finish.
            if (p->running || p->done) continue;
        }
        p->finish(RPC_E_DISCONNECTED);
    }
}

HRESULT Apartment::run(std::function<HRESULT()> call) {
    ApartmentRef here = CurrentApartmentRef();
    if (here.get() == this) return call();
    auto p = std::make_shared<Pending>();
    p->call = std::move(call);
    p->waiter = std::this_thread::get_id();
    p->waiterIsSta = here->kind() == ApartmentKind::SingleThreaded;
    if (kind_ == ApartmentKind::SingleThreaded) {
        {
            std::lock_guard g(lock_);
            if (!alive_) return RPC_E_DISCONNECTED;
            pending_.push_back(p);
        }
        if (!PostThreadCall(thread_, [p] { p->execute(); })) p->finish(RPC_E_DISCONNECTED);
    } else {
        pool().submit([p] { p->execute(); });
    }
    if (p->waiterIsSta) {
        WaitRunningCalls([&] { return p->isDone(); });
    } else {
        std::unique_lock g(p->lock);
        p->cv.wait(g, [&] { return p->done; });
    }
    if (kind_ == ApartmentKind::SingleThreaded) {
        std::lock_guard g(lock_);
        pending_.erase(std::remove(pending_.begin(), pending_.end(), p), pending_.end());
    }
    std::lock_guard g(p->lock);
    return p->hr;
}

ApartmentRef MultithreadedApartment() {
    static ApartmentRef* mta = new ApartmentRef(std::make_shared<Apartment>(ApartmentKind::MultiThreaded));
    return *mta;
}

ApartmentRef CurrentApartmentRef() {
    if (tApartment.kind == ApartmentKind::SingleThreaded) return tApartment.sta;
    return MultithreadedApartment();
}

int MtaPoolThreads() {
    std::lock_guard g(pool().lock);
    return pool().threads;
}

}  // namespace com

using com::tApartment;

HRESULT CoInitializeEx(void*, DWORD coinit) {
    ApartmentKind want = (coinit & COINIT_APARTMENTTHREADED) ? ApartmentKind::SingleThreaded
                                                             : ApartmentKind::MultiThreaded;
    if (tApartment.initCount > 0 && tApartment.kind != want) return RPC_E_CHANGED_MODE;
    if (tApartment.initCount++ > 0) return S_FALSE;
    tApartment.kind = want;
    if (want == ApartmentKind::SingleThreaded) {
        // An STA receives its calls through its message queue: make sure it has one.
        MSG m;
        PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
        tApartment.sta = std::make_shared<com::Apartment>(want, std::this_thread::get_id());
    }
    return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (tApartment.initCount == 0 || --tApartment.initCount > 0) return;
    tApartment.kind = ApartmentKind::None;
    if (com::ApartmentRef sta = std::move(tApartment.sta)) sta->disconnect();
}

ApartmentKind CurrentApartment() { return tApartment.kind; }
