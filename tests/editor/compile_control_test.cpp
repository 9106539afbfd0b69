// The Simulation commands reach the compiler through the control window, and a drawing that
// the control compiles and starts on the real kernel gives its hosted oscilloscope the same
// samples as the same model recorded by hand on a kernel of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "fake_kernel.h"
#include "modules/Tolmaro3/menus.h"
#include "modules/guids.h"
#include "platform/win/axhost.h"
#include "platform/win/msgbox.h"
#include "shapes/InstrumentShapes.h"
#include "hosted_samples.h"
#include "viz/ISV_Oscillograf.h"

namespace {

std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// A control with its window in a popup of its own, on the calling thread.
struct Pad {
    Pad() {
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
    ~Pad() {
        static_cast<IQ7_Blockpad*>(control)->Release();
        DestroyWindow(host);
        PumpMessages();
    }
    IQ7_Blockpad* pad() { return control; }
    void add(LONG id, LONG column, LONG row) { pad()->addShape(id, column, row, kPlacementNotGiven, kSizeNotGiven); }
    void command(UINT id) { SendMessage(window, WM_COMMAND, id, 0); }

    CQ7_Blockpad* control = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;
};

std::vector<std::string> after(const std::vector<std::string>& calls, std::size_t skip) {
    return {calls.begin() + static_cast<long>(std::min(skip, calls.size())), calls.end()};
}

}  // namespace

TEST(CompileControl, TheSimulationCommandsOfTheMenuDriveTheKernel) {
    FakeKernelRegistration reg(currentTestName(), true);
    Pad p;
    FakeKernel* k = FakeKernel::last;
    ASSERT_NE(k, nullptr);
    p.add(700, 2, 2);
    p.add(100, 10, 2);
    p.pad()->addWire(1, 1, 1, 2);
    std::size_t seen = k->calls().size();
    p.command(cmd::SimStart);
    EXPECT_EQ(after(k->calls(), seen),
              (std::vector<std::string>{"ReInitKernel", "setSimProp", "createBlock", "createBlock", "createWire",
                                        "setBlkParam", "setBlkParam", "ReStart"}));
    seen = k->calls().size();
    p.command(cmd::SimByStep);  // nothing changed: only the step
    EXPECT_EQ(after(k->calls(), seen), (std::vector<std::string>{"ByStep"}));

    // Suspended after a settings change: everything again, since the kernel would refuse the
    // settings alone.
    ASSERT_EQ(k->fireRunIn(5), 1);
    p.control->document()->m_bSimPropSent = false;
    seen = k->calls().size();
    {
        std::vector<MessageBoxRequest> boxes;
        MessageBoxPresenter previous = SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        p.command(cmd::SimResume);
        SetMessageBoxPresenter(previous);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, p.window);
        EXPECT_EQ(boxes[0].caption, "Blockpad");
    }
    p.command(cmd::SimStart);
    p.command(cmd::SimSuspend);
    p.command(cmd::SimBreak);
    EXPECT_EQ(after(k->calls(), seen),
              (std::vector<std::string>{"Resume", "ReInitKernel", "setSimProp", "createBlock", "createBlock",
                                        "createWire", "setBlkParam", "setBlkParam", "ReStart", "Suspend", "Break"}));
}

namespace {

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

// A kernel of the test's own, told the control's client version (which selects the wiring
// of circuits the drawing records) and re-initialised as the control's Start does, and an
// oscilloscope in a window of its own.
struct ByHand {
    ByHand() {
        CLSID clsid;
        if (FAILED(CLSIDFromProgID("Tolmaro2.Q7_Numcore.1.0", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQ7_Numcore, reinterpret_cast<void**>(&k))))
            k = nullptr;
        window = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, 436, 300, nullptr, nullptr, nullptr,
                                 nullptr);
        const std::string text = GuidToString(CLSID_SV_Oscillograf);
        const std::u16string name(text.begin(), text.end());
        if (FAILED(AtlAxCreateControlEx(name.c_str(), window, nullptr, nullptr, &server, IID_NULL, nullptr)))
            server = nullptr;
        ISV_Oscillograf* osc = nullptr;
        if (server != nullptr && SUCCEEDED(server->QueryInterface(IID_ISV_Oscillograf, reinterpret_cast<void**>(&osc)))) {
            osc->get_Q7ID(&id);
            osc->Release();
        }
        PumpMessages();
        if (k != nullptr) {
            k->put_Version(kBlockpadClientVersion);
            k->ReInitKernel();
        }
    }
    ~ByHand() {
        if (k != nullptr) k->Release();
        if (server != nullptr) server->Release();
        DestroyWindow(window);
        PumpMessages();
    }
    // Starts the recorded model and reads the oscilloscope once the run has settled.
    Samples run() {
        k->ReStart();
        waitForSettled([&] { return readSamples(server).size(); });
        return readSamples(server);
    }
    ByHand(const ByHand&) = delete;
    ByHand& operator=(const ByHand&) = delete;

    IQ7_Numcore* k = nullptr;
    HWND window = nullptr;
    IUnknown* server = nullptr;
    LONG id = 0;
};

// Starts the control's drawing with the Start command and reads what the oscilloscope shape
// numbered `scopeNumber` hosts once the run has settled; empty when there is no such shape.
Samples startAndRead(Pad& p, int scopeNumber) {
    auto* scope = dynamic_cast<CLibSha_805*>(p.control->document()->shapeByNumber(scopeNumber));
    EXPECT_NE(scope, nullptr);
    if (scope == nullptr) return {};
    EXPECT_NE(scope->m_serverId, 0);
    p.command(cmd::SimStart);
    waitForSettled([&] { return hostedSamples(scope->m_host.m_hWnd).size(); });
    return hostedSamples(scope->m_host.m_hWnd);
}

}  // namespace

// sin(2 pi t) through a gain of 2 into the lag y' = u - y (a Summator and 1/s inside a
// compound), into an oscilloscope; ERK44a, dT 0.01, 0 to 1 s.
TEST(CompileControl, TheRealKernelRunsTheDrawingAsTheSameModelRecordedByHand) {
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    withinSeconds(60, [] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            Pad p;
            ASSERT_NE(p.control->document()->m_pKernel, nullptr);
            p.add(708, 2, 2);   // 1
            p.add(100, 10, 2);  // 2
            p.add(552, 18, 2);  // 3
            p.add(805, 28, 2);  // 4
            p.add(0, 0, 0);
            p.add(553, 2, 2);   // 5
            p.add(101, 8, 2);   // 6
            p.add(951, 16, 2);  // 7
            p.add(554, 24, 2);  // 8
            for (auto [from, out, in, to] : {std::array<int, 4>{1, 1, 1, 2}, {2, 1, 1, 3}, {3, 1, 1, 4}, {5, 1, 1, 6},
                                             {7, 1, 2, 6}, {6, 1, 1, 7}, {7, 1, 1, 8}})
                p.pad()->addWire(from, static_cast<SHORT>(out), static_cast<SHORT>(in), to);
            auto number = [](double v) {
                VARIANT x;
                VariantInit(&x);
                x.vt = VT_R8;
                x.dblVal = v;
                return x;
            };
            p.pad()->setShpParam(1, 2, number(1.0));  // 1 Hz
            p.pad()->setShpParam(2, 1, number(2.0));
            p.pad()->setShpParam(0, 7, number(7));    // ERK44a
            const Samples drawn = startAndRead(p, 4);

            // The same model by hand, into an oscilloscope of the test's own.
            ByHand hand;
            ASSERT_NE(hand.k, nullptr);
            ASSERT_NE(hand.server, nullptr);
            IQ7_Numcore* k = hand.k;
            const LONG id = hand.id;
            k->setSimProp(0, 1, 0.01, ERK44a, 0, VARIANT_FALSE, 0, Newton, 3, 1e-7);
            k->createBlock(static_cast<LibBlocksEnum>(708), 0, 1, 3);  // 1 sine
            k->createBlock(static_cast<LibBlocksEnum>(100), 1, 1, 1);  // 2 gain
            k->createBlock(static_cast<LibBlocksEnum>(805), 3, 0, 4);  // 3 oscilloscope
            k->createBlock(static_cast<LibBlocksEnum>(101), 2, 1, 2);  // 4 Summator
            k->createBlock(static_cast<LibBlocksEnum>(951), 1, 1, 2);  // 5 1/s
            k->createWire(1, 1, 1, 2);
            k->createWire(5, 1, 1, 3);
            k->createWire(2, 1, 1, 4);
            k->createWire(5, 1, 2, 4);
            k->createWire(4, 1, 1, 5);
            const double params[][3] = {{1, 1, 0},  {1, 2, 1},    {1, 3, 1}, {2, 1, 2}, {3, 1, 1},
                                        {3, 2, 4},  {3, 3, -800}, {3, 4, static_cast<double>(id)},
                                        {4, 1, 1},  {4, 2, -1},   {5, 1, 0}, {5, 2, 0}};
            for (const auto& q : params) k->setBlkParam(static_cast<LONG>(q[0]), static_cast<SHORT>(q[1]), q[2]);
            const Samples byHand = hand.run();

            ASSERT_GT(drawn.size(), 50u);
            ASSERT_EQ(drawn.size(), byHand.size());
            for (std::size_t i = 0; i < drawn.size(); ++i) {
                ASSERT_EQ(drawn[i], byHand[i]) << "sample " << i;  // bit for bit
                // y = 2 / (1 + w^2) (sin wt - w cos wt + w e^-t), w = 2 pi.
                const double t = drawn[i][0], w = 2 * std::numbers::pi;
                const double y = 2 / (1 + w * w) * (std::sin(w * t) - w * std::cos(w * t) + w * std::exp(-t));
                ASSERT_NEAR(drawn[i][1], y, 1e-6) << "t " << t;
            }
        }
        CoUninitialize();
    });
}

// E 10 V, R 1 kOhm and C 100 uF in a loop with a ground, the capacitor's output 1 (its current)
// into an oscilloscope; ERK44a, dT 0.01, 0 to 1 s. The elements are drawn without control inputs.
TEST(CompileControl, TheRealKernelRunsTheDrawnCircuitAsTheSameCircuitRecordedByHand) {
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    withinSeconds(60, [] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            Pad p;
            ASSERT_NE(p.control->document()->m_pKernel, nullptr);
            constexpr LONG kNoInputs = 255 << 8;
            p.pad()->addShape(1004, 2, 10, kNoInputs, kSizeNotGiven);   // 1 E
            p.pad()->addShape(1001, 8, 2, kNoInputs, kSizeNotGiven);    // 2 R
            p.pad()->addShape(1003, 16, 10, kNoInputs, kSizeNotGiven);  // 3 C
            p.add(1007, 10, 20);                                        // 4 GND
            p.add(1000, 4, 4);                                          // 5 node a
            p.add(1000, 16, 4);                                         // 6 node b
            p.add(805, 28, 2);                                          // 7
            const std::array<int, 4> wires[] = {{5, 1, 1, 1}, {5, 1, 1, 2}, {6, 1, 2, 2}, {6, 1, 1, 3},
                                                {4, 1, 2, 1}, {4, 1, 2, 3}, {3, 1, 1, 7}};
            for (const auto& w : wires)
                p.pad()->addWire(w[0], static_cast<SHORT>(w[1]), static_cast<SHORT>(w[2]), w[3]);
            VARIANT r;
            VariantInit(&r);
            r.vt = VT_R8;
            r.dblVal = 1000.0;
            p.pad()->setShpParam(2, 1, r);
            r.dblVal = 7;  // ERK44a
            p.pad()->setShpParam(0, 7, r);
            const Samples drawn = startAndRead(p, 7);

            ByHand hand;
            ASSERT_NE(hand.k, nullptr);
            ASSERT_NE(hand.server, nullptr);
            IQ7_Numcore* k = hand.k;
            const LONG id = hand.id;
            k->setSimProp(0, 1, 0.01, ERK44a, 0, VARIANT_FALSE, 0, Newton, 3, 1e-7);
            k->createBlock(static_cast<LibBlocksEnum>(1004), 2, 2, 1);  // 1 E
            k->createBlock(static_cast<LibBlocksEnum>(1001), 2, 2, 1);  // 2 R
            k->createBlock(static_cast<LibBlocksEnum>(1003), 2, 2, 1);  // 3 C
            k->createBlock(static_cast<LibBlocksEnum>(1007), 0, 1, 0);  // 4 GND
            k->createBlock(static_cast<LibBlocksEnum>(1000), 0, 1, 0);  // 5 node a
            k->createBlock(static_cast<LibBlocksEnum>(1000), 0, 1, 0);  // 6 node b
            k->createBlock(static_cast<LibBlocksEnum>(805), 3, 0, 4);   // 7
            for (const auto& w : wires) k->createWire(w[0], static_cast<SHORT>(w[1]), static_cast<SHORT>(w[2]), w[3]);
            const double params[][3] = {{1, 1, 10}, {2, 1, 1000}, {3, 1, 1e-4}, {7, 1, 1},
                                        {7, 2, 4},  {7, 3, -800}, {7, 4, static_cast<double>(id)}};
            for (const auto& q : params) k->setBlkParam(static_cast<LONG>(q[0]), static_cast<SHORT>(q[1]), q[2]);
            const Samples byHand = hand.run();

            ASSERT_GT(drawn.size(), 50u);
            ASSERT_EQ(drawn.size(), byHand.size());
            for (std::size_t i = 0; i < drawn.size(); ++i) {
                ASSERT_EQ(drawn[i], byHand[i]) << "sample " << i;  // bit for bit
                // Output 1 of the capacitor is its current, the charging current E / R e^(-t / RC)
                // with R C = 0.1 s.
                const double t = drawn[i][0];
                ASSERT_NEAR(drawn[i][1], 0.01 * std::exp(-t / 0.1), 1e-7) << "t " << t;
            }
        }
        CoUninitialize();
    });
}
