// How many samples per second the oscilloscope takes through addSample, the call a kernel
// thread makes once per step: four channels in the time layout, in a 436 x 300 window, once
// with fixed bounds (every sample maps and draws its four new segments into the window), once
// autoscaled (a slowly growing signal that moves the Y bounds now and then, so that remap
// requests are posted and run), once without a window; against a plain loop that only stores
// the same samples into arrays of the same shape. Prints samples per second and the ratio of
// the plain loop to each.
#include "viz/Oscillograf.h"

#include "platform/win/axhost.h"
#include "platform/win/msgbox.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kCapacity = 1 << 16;  // samples per run; a full buffer starts over
constexpr int kChannels = 4;

using Row = std::array<double, 1 + kChannels>;

// The samples of one run, computed once so that the loops measure taking them, not making
// them: time, then four channels; `growth` widens two of them as time goes on.
const std::vector<Row>& samples(double growth) {
    static std::map<double, std::vector<Row>> cache;
    std::vector<Row>& rows = cache[growth];
    if (rows.empty()) {
        rows.resize(kCapacity);
        for (std::uint32_t i = 0; i < kCapacity; ++i) {
            const double t = i, a = 1 + growth * t;
            rows[i] = {t, a * std::sin(0.01 * t), a * std::cos(0.013 * t), 0.5 * std::sin(0.02 * t), -0.5};
        }
    }
    return rows;
}

// One oscilloscope, with or without a window of its own.
class Scope {
public:
    explicit Scope(bool withWindow) {
        void* p = nullptr;
        CSV_Oscillograf::CreateInstance(nullptr, IID_ISV_Oscillograf, &p);
        iface_ = static_cast<ISV_Oscillograf*>(p);
        osc = static_cast<CSV_Oscillograf*>(iface_);
        if (!withWindow) return;
        AtlAxWinInit();
        host_ = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, 436, 300, nullptr, nullptr, nullptr,
                                nullptr);
        RECT rc{0, 0, 436, 300};
        HWND control = nullptr;
        osc->CreateControlWindow(host_, &rc, &control);
        PumpMessages();
    }
    ~Scope() {
        osc->InPlaceDeactivate();
        if (host_) DestroyWindow(host_);
        iface_->Release();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    CSV_Oscillograf* osc;

private:
    ISV_Oscillograf* iface_ = nullptr;
    HWND host_ = nullptr;
};

void setRate(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void runOscilloscope(benchmark::State& state, bool withWindow, bool fixed) {
    Scope s(withWindow);
    const std::vector<Row>& rows = samples(fixed ? 0.0 : 1e-4);
    auto restart = [&] {
        if (fixed) s.osc->SetBounds(0, kCapacity, -2, 2, VARIANT_TRUE);
        s.osc->initTimeMode(kChannels, kCapacity, 0, kCapacity);
        PumpMessages();
    };
    restart();
    std::uint32_t i = 0;
    std::uint64_t refused = 0;
    for (auto _ : state) {
        if (!s.osc->addSample(rows[i].data())) ++refused;
        if (++i == kCapacity) {
            // The window's own thread would run the posted remaps and paints meanwhile.
            state.PauseTiming();
            PumpMessages();
            restart();
            i = 0;
            state.ResumeTiming();
        }
    }
    if (refused) state.SkipWithError("samples were refused");
    setRate(state);
}

void BM_AddSampleWindowFixedBounds(benchmark::State& state) { runOscilloscope(state, true, true); }
void BM_AddSampleWindowAutoscale(benchmark::State& state) { runOscilloscope(state, true, false); }
void BM_AddSampleNoWindow(benchmark::State& state) { runOscilloscope(state, false, false); }

// The same samples stored into arrays of the oscilloscope's shape, and nothing else.
void BM_StoreOnly(benchmark::State& state) {
    std::vector<std::vector<double>> data(1 + kChannels, std::vector<double>(kCapacity));
    const std::vector<Row>& rows = samples(0.0);
    std::uint32_t i = 0;
    for (auto _ : state) {
        for (int k = 0; k <= kChannels; ++k) data[k][i] = rows[i][k];
        benchmark::ClobberMemory();
        if (++i == kCapacity) i = 0;
    }
    benchmark::DoNotOptimize(data[1][kCapacity / 2]);
    setRate(state);
}

BENCHMARK(BM_StoreOnly);
BENCHMARK(BM_AddSampleNoWindow);
BENCHMARK(BM_AddSampleWindowFixedBounds);
BENCHMARK(BM_AddSampleWindowAutoscale);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && !r.error_occurred) perSecond[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perSecond;
};

}  // namespace

int main(int argc, char** argv) {
    // The control beeps when its window goes; a benchmark stays quiet.
    SetMessageBeepRecorder([](UINT) {});
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto store = reporter.perSecond.find("BM_StoreOnly");
    if (store != reporter.perSecond.end()) {
        std::printf("\n%-32s %16s %10s   (%d channels, time layout)\n", "", "samples/s", "store/this", kChannels);
        for (const auto& [name, rate] : reporter.perSecond)
            std::printf("%-32s %16.0f %10.1f\n", name.c_str(), rate, store->second / rate);
    }
    benchmark::Shutdown();
    return 0;
}
