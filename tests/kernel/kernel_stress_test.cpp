// Two client threads drive one kernel with every stage command at random for two seconds.
// Nothing may crash or hang, every ReInitKernel must end with its RunIn(7), and no worker may
// be so late to park that the kernel asks whether to abandon it.
#include "tests/kernel/kernel_fixture.h"

#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace kerneltest;

TEST(KernelStress, TwoThreadsHammeringTheStageCommandsLoseNoRunIn7) {
    BoxRecorder boxes;
    EventLog log;
    auto k = std::make_unique<Kernel>(&log);
    k->recordEndlessModel();
    std::atomic<int> reinits{0};
    // A few records per engine: the point is the commands, not a build that takes seconds.
    std::atomic<int> recordedSinceReinit{0};
    const auto until = std::chrono::steady_clock::now() + 2s;
    IDispatch* kernel = k->disp.get();

    auto client = [&](unsigned seed) {
        std::mt19937 pick(seed);
        auto call = [&](const char* name, std::vector<VARIANT> args = {}) {
            EXPECT_EQ(DispInvokeByName(kernel, name, DISPATCH_METHOD, std::move(args), nullptr), S_OK) << name;
        };
        while (std::chrono::steady_clock::now() < until) {
            switch (pick() % 9) {
                case 0: call("ReStart"); break;
                case 1: call("Suspend"); break;
                case 2: call("Resume"); break;
                case 3: call("Break"); break;
                case 4: call("ByStep"); break;
                case 5:
                    call("ReInitKernel");
                    reinits.fetch_add(1);
                    recordedSinceReinit = 0;
                    break;
                case 6:
                    if (recordedSinceReinit.fetch_add(1) >= 4) break;
                    call("createBlock", {CComVariant(LONG{700}), CComVariant(SHORT{0}), CComVariant(SHORT{1}),
                                         CComVariant(SHORT{1})});
                    call("setSimProp", {CComVariant(0.0), CComVariant(1e9), CComVariant(1.0)});
                    break;
                case 7: {
                    CComVariant v;
                    EXPECT_EQ(DispInvokeByName(kernel, "getBlkState", DISPATCH_PROPERTYGET,
                                               {CComVariant(LONG{1}), CComVariant(SHORT{1})}, &v),
                              S_OK);
                    break;
                }
                case 8:
                    call("setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(2.0)});
                    break;
            }
        }
    };
    std::thread a(client, 1u), b(client, 2u);
    a.join();
    b.join();

    auto sevens = [&] {
        int n = 0;
        for (LONG s : log.stages()) n += s == 7;
        return n;
    };
    EXPECT_GT(reinits.load(), 0);
    EXPECT_EQ(sevens(), reinits.load());
    k->release();
    EXPECT_EQ(sevens(), reinits.load() + 1);  // the worker's own at its end
    EXPECT_EQ(boxes.count(kMsg10), 0);
}

}  // namespace
