// A control hosted in a popup of its own on the calling thread, driven through its window and
// its IQ7_Blockpad methods, and the samples its hosted oscilloscopes show after a run: for the
// tests that compile a drawing onto the real kernel from a single-threaded apartment.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/Q7_Blockpad.h"
#include "modules/Tolmaro3/menus.h"
#include "platform/win/axhost.h"
#include "platform/win/msgbox.h"
#include "shapes/InstrumentShapes.h"
#include "viz/ISV_Oscillograf.h"

inline std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs `body` on a thread of its own and fails the test if it has not finished in time, so a
// hung run or a lost message shows as a failure instead of a stalled suite.
inline void withinSeconds(int seconds, const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(seconds)), std::future_status::ready) << "hung";
    done.get();
}

// Runs `body` within `seconds` on a thread of its own that is a single-threaded apartment for
// the duration, as a host's user-interface thread is.
inline void onStaThread(int seconds, const std::function<void()>& body) {
    withinSeconds(seconds, [&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        body();
        CoUninitialize();
    });
}

// A number as a script passes it to setShpParam.
inline VARIANT number(double v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

// Every message box anyone shows while it lives, from any thread (the kernel reports from its
// run thread), answered with the default button.
class BoxRecorder {
public:
    BoxRecorder()
        : previous_(SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
              std::lock_guard<std::mutex> lock(mutex_);
              texts_.push_back(r.caption + ": " + r.text);
              return DefaultMessageBoxButton(r.type);
          })) {}
    ~BoxRecorder() { SetMessageBoxPresenter(previous_); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    MessageBoxPresenter previous_;
};

// A control with its window in a popup of its own, on the calling thread.
struct HostedPad {
    HostedPad() {
        IQ7_Blockpad* p = nullptr;
        EXPECT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&p)), S_OK);
        control = static_cast<CQ7_Blockpad*>(p);
        AtlAxWinInit();
        host = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr, nullptr,
                               nullptr);
        RECT rc{0, 0, 600, 400};
        EXPECT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
        PumpMessages();
    }
    ~HostedPad() {
        static_cast<IQ7_Blockpad*>(control)->Release();
        DestroyWindow(host);
        PumpMessages();
    }
    HostedPad(const HostedPad&) = delete;
    HostedPad& operator=(const HostedPad&) = delete;
    IQ7_Blockpad* pad() { return control; }
    void add(LONG id, LONG column, LONG row) { pad()->addShape(id, column, row, kPlacementNotGiven, kSizeNotGiven); }
    void command(UINT id) { SendMessage(window, WM_COMMAND, id, 0); }

    CQ7_Blockpad* control = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;
};

// The samples of an oscilloscope: [sample][value], value 0 the time.
using Samples = std::vector<std::vector<double>>;

inline Samples readSamples(IUnknown* server) {
    Samples out;
    ISV_Oscillograf* osc = nullptr;
    if (server == nullptr ||
        FAILED(server->QueryInterface(IID_ISV_Oscillograf, reinterpret_cast<void**>(&osc))) || osc == nullptr)
        return out;
    LONG count = 0;
    SHORT width = 0;
    osc->get_SampleCount(&count);
    osc->get_SampleWidth(&width);
    for (LONG i = 0; i < count; ++i) {
        std::vector<double> row(static_cast<std::size_t>(width));
        for (SHORT v = 0; v < width; ++v) osc->get_Sample(i, v, &row[static_cast<std::size_t>(v)]);
        out.push_back(std::move(row));
    }
    osc->Release();
    return out;
}

inline Samples hostedSamples(HWND hostWindow) {
    IUnknown* server = nullptr;
    if (FAILED(AtlAxGetControl(hostWindow, &server))) return {};
    Samples s = readSamples(server);
    if (server) server->Release();
    return s;
}

// Pumps until `count` gives the same non-zero number twice, 100 ms apart, or 10 s pass.
template <class F>
void waitForSettled(F count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t last = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 10; ++i) {
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::size_t now = count();
        if (now != 0 && now == last) return;
        last = now;
    }
}

// What the oscilloscope shape numbered `scopeNumber` hosts, once the run has settled.
inline Samples settledSamples(HostedPad& p, int scopeNumber) {
    auto* scope = dynamic_cast<CLibSha_805*>(p.control->document()->shapeByNumber(scopeNumber));
    EXPECT_NE(scope, nullptr);
    if (scope == nullptr) return {};
    waitForSettled([&] { return hostedSamples(scope->m_host.m_hWnd).size(); });
    return hostedSamples(scope->m_host.m_hWnd);
}

// Starts the control's drawing with the Start command and reads what the oscilloscope shape
// numbered `scopeNumber` hosts once the run has settled; empty when there is no such shape.
inline Samples startAndRead(HostedPad& p, int scopeNumber) {
    auto* scope = dynamic_cast<CLibSha_805*>(p.control->document()->shapeByNumber(scopeNumber));
    EXPECT_NE(scope, nullptr);
    if (scope == nullptr) return {};
    EXPECT_NE(scope->m_serverId, 0);
    p.command(cmd::SimStart);
    return settledSamples(p, scopeNumber);
}
