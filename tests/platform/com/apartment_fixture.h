// Threads in apartments for tests, each under a watchdog: a test whose thread hangs ends the
// test program with a failure instead of blocking the run.
#pragma once

#include "platform/com/apartment.h"
#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace aptest {

using namespace std::chrono_literals;

// Runs `body` on a fresh thread that joined the apartment `coinit` names (none for -1) and
// waits for it; a thread still running after `limit` fails the program.
inline void OnThread(long coinit, std::function<void()> body, std::chrono::seconds limit = 60s) {
    std::promise<void> ended;
    std::future<void> f = ended.get_future();
    std::thread t([&] {
        if (coinit >= 0) {
            EXPECT_EQ(CoInitializeEx(nullptr, static_cast<DWORD>(coinit)), S_OK);
        }
        body();
        if (coinit >= 0) CoUninitialize();
        ended.set_value();
    });
    if (f.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "watchdog: the apartment thread did not end within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
    t.join();
}
inline void OnSta(std::function<void()> body, std::chrono::seconds limit = 60s) {
    OnThread(COINIT_APARTMENTTHREADED, std::move(body), limit);
}
inline void OnMta(std::function<void()> body, std::chrono::seconds limit = 60s) {
    OnThread(COINIT_MULTITHREADED, std::move(body), limit);
}

// Runs this thread's messages and call items until `done` answers true or `limit` passes
// (a guard against a hang, not a timing check); what `done` said last.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        PumpMessages();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace aptest
