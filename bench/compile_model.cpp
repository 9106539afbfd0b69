// How long the editor takes to compile a large drawing into the kernel: about 5,000 shapes in
// compounds nested eight deep (two inner compounds per level), every level wired through its
// terminals, a wire positioner and a hierarchical user variable, so that the wires are
// resolved through every kind of pass-through shape. The kernel only counts the calls. The
// reference is a plain loop that makes the same number of calls on the same kernel: the ratio
// says how much the walk over the drawing costs beyond the calls themselves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "editor/Compile.h"
#include "shapes/ShaTemplate.h"
#include "tests/editor/recording_kernel.h"

namespace {

constexpr int kDepth = 8;      // levels below the root
constexpr int kLeafChain = 8;  // gains in a row in the innermost levels

struct BigDrawing {
    CModelSpace doc;
    int shapes = 0;
    int levels = 0;

    BigDrawing() {
        // The creation chain is breadth-first, so the levels are filled in that order: the
        // shown level moves on to the next one after each.
        std::vector<int> depthOf{0};
        for (std::size_t next = 0; next < depthOf.size(); ++next) {
            const int depth = depthOf[next];
            if (next > 0) add(0);  // on to the next level
            const bool root = depth == 0;
            if (depth < kDepth) {
                add(root ? 700 : 553);  // 1: the signal coming in
                add(100);               // 2
                add(551);               // 3
                add(101);               // 4: two inputs
                setVar(add(556), "v");  // 5: reads what 6 writes here or above
                setVar(add(555), "v");  // 6
                add(552);               // 7
                add(552);               // 8
                add(100);               // 9
                add(root ? 100 : 554);  // 10: the signal going out
                wire(1, 1, 1, 2);
                wire(2, 1, 1, 3);
                wire(3, 1, 1, 4);
                wire(5, 1, 2, 4);
                wire(2, 1, 1, 6);
                wire(4, 1, 1, 7);
                wire(7, 1, 1, 9);
                wire(9, 1, 1, 8);
                wire(8, 1, 1, 10);
                depthOf.push_back(depth + 1);
                depthOf.push_back(depth + 1);
            } else {
                add(553);
                for (int k = 0; k < kLeafChain; ++k) add(100);
                add(554);
                for (int k = 1; k <= kLeafChain + 1; ++k) wire(k, 1, 1, k + 1);
            }
            ++levels;
        }
    }
    CShaTemplate* add(std::int32_t id) {
        CShaTemplate* s = doc.addShape(id, 2, 2, kPlacementNotGiven, kSizeNotGiven);
        if (s != nullptr) ++shapes;
        return s;
    }
    void setVar(CShaTemplate* s, const char* name) {
        std::strncpy(s->m_params.values[0].text, name, kParamTextSize - 1);
        s->m_params.values[1].index = 1;  // hierarchical
    }
    // Numbered from the shown level.
    void wire(int from, int output, int input, int to) {
        doc.addWire(from, static_cast<std::int16_t>(output), static_cast<std::int16_t>(input), to, false);
    }
};

BigDrawing& drawing() {
    static BigDrawing d;
    return d;
}

long callsOfOneCompile() {
    RecordingKernel k;
    k.keepText = false;
    drawing().doc.m_pKernel = &k;
    drawing().doc.buildKernelModel();
    drawing().doc.m_pKernel = nullptr;
    return k.callCount;
}

void Compile(benchmark::State& state) {
    RecordingKernel k;
    k.keepText = false;
    BigDrawing& d = drawing();
    d.doc.m_pKernel = &k;
    for (auto _ : state) d.doc.buildKernelModel();
    d.doc.m_pKernel = nullptr;
    state.counters["shapes"] = d.shapes;
    state.counters["calls"] = static_cast<double>(k.callCount) / static_cast<double>(state.iterations());
}

void SameCallsInALoop(benchmark::State& state) {
    RecordingKernel k;
    k.keepText = false;
    IQ7_Numcore* kernel = &k;
    const long calls = callsOfOneCompile();
    for (auto _ : state)
        for (long i = 0; i < calls; ++i) kernel->setBlkParam(static_cast<LONG>(i), 1, 1.0);
}

BENCHMARK(Compile)->Unit(benchmark::kMillisecond);
BENCHMARK(SameCallsInALoop)->Unit(benchmark::kMillisecond);

// Seconds per run of `f`, the best of a few.
template <class F>
double best(F f) {
    double bestTime = 1e9;
    for (int r = 0; r < 5; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        bestTime = std::min(bestTime, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return bestTime;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    BigDrawing& d = drawing();
    // Counted by hand: 2,815 blocks (5 in the root, 3 in each of the 254 inner levels, 8 in
    // each of the 256 innermost), 3,069 wires (5, 4 and 8 per level) and 3,070 parameters.
    const long calls = callsOfOneCompile();
    if (calls != 2815 + 3069 + 3070) std::printf("unexpected call count %ld: the drawing lost wires\n", calls);
    RecordingKernel k;
    k.keepText = false;
    d.doc.m_pKernel = &k;
    const double compile = best([&] { d.doc.buildKernelModel(); });
    d.doc.m_pKernel = nullptr;
    IQ7_Numcore* kernel = &k;
    const double loop = best([&] {
        for (long i = 0; i < calls; ++i) kernel->setBlkParam(static_cast<LONG>(i), 1, 1.0);
    });
    std::printf("%d shapes in %d levels, %ld kernel calls: compile %.3f ms, the calls alone %.3f ms, ratio %.1f\n",
                d.shapes, d.levels, calls, compile * 1e3, loop * 1e3, compile / loop);
    benchmark::Shutdown();
    return 0;
}
