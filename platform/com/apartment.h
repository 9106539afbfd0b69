// Stands in for COM's apartments and the call channel between them. A thread joins an
// apartment with CoInitializeEx (registry.h): a single-threaded apartment (STA) of its own,
// whose calls arrive as call items in its message queue, or the process's multithreaded
// apartment (MTA), whose calls run on a pool of threads that joined it. A thread that never
// joined one counts as being in the MTA.
//
// Running a call in an apartment and waiting for it (Apartment::run) is the primitive the
// proxies (proxy.h) are built on:
//   - into the MTA from an STA the call runs on a pool thread, never on the STA thread; the
//     pool grows when every thread is busy (a call made from inside a call needs a fresh one)
//     and a thread leaves after a second without work;
//   - into an STA from anywhere else the call is posted with PostThreadCall and the caller
//     blocks until it ran; calls into one STA run in the order they were made;
//   - an STA thread waiting for its own outgoing call runs incoming call items, messages sent
//     from other threads and WM_PAINT, and nothing else (WaitRunningCalls of window.h);
//   - a call into an STA whose thread left its apartment (its last CoUninitialize) or ended
//     fails at once with RPC_E_DISCONNECTED, and so does every call still waiting there.
// Everything is one process: a call is a closure, its arguments stay where the caller keeps
// them while it waits.
//
// Left out: host apartments (an "Apartment" or "Both" class is created on the calling
// thread whatever its apartment), the neutral apartment, call cancellation and timeouts,
// message filters.
#pragma once

#include "platform/com/registry.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace com {

class Apartment;
using ApartmentRef = std::shared_ptr<Apartment>;

class Apartment {
public:
    ApartmentKind kind() const { return kind_; }
    // The thread of a single-threaded apartment (std::thread::id() for the MTA).
    std::thread::id thread() const { return thread_; }
    // false once an STA's thread left it or ended; the MTA is always there.
    bool alive() const;
    // Runs `call` in this apartment and waits for it; the calling thread's own apartment
    // runs it at once. RPC_E_DISCONNECTED when the apartment is gone or goes away before
    // the call ran; otherwise what the call returned.
    HRESULT run(std::function<HRESULT()> call);

    struct Pending;
    explicit Apartment(ApartmentKind kind, std::thread::id thread = {}) : kind_(kind), thread_(thread) {}
    // The STA's thread leaves it: every call waiting for it fails with RPC_E_DISCONNECTED.
    void disconnect();

private:
    ApartmentKind kind_;
    std::thread::id thread_;
    mutable std::mutex lock_;
    bool alive_ = true;
    std::vector<std::shared_ptr<Pending>> pending_;
};

// The calling thread's apartment: its STA, or the MTA (also for a thread that never joined).
ApartmentRef CurrentApartmentRef();
ApartmentRef MultithreadedApartment();
// Threads of the MTA pool now, busy or idle (for tests).
int MtaPoolThreads();

}  // namespace com
