// What the tests that run a drawing on the real kernel share: a watchdog for the STA thread's
// body and the samples of a hosted oscilloscope read through ISV_Oscillograf.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/axhost.h"
#include "viz/ISV_Oscillograf.h"

// Runs `body` on a thread of its own and fails the test when it has not ended in `seconds`.
inline void withinSeconds(int seconds, const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(seconds)), std::future_status::ready) << "hung";
    done.get();
}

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

