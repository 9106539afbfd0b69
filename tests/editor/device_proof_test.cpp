// Device models through the whole editor: each inserted by its palette command into a hosted
// control, wired into a circuit drawn beside it (nodes, grounds and the kernel's own elements),
// compiled by the control and run on the real kernel by the Start command; values are read from
// a hosted oscilloscope and set against closed forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "fake_kernel.h"
#include "hosted_run.h"
#include "kernel/IQ7_Numcore.h"

namespace {

constexpr LONG kNoInputs = 255 << 8;  // an element drawn without its control input
constexpr std::int32_t kNode = 1000, kR = 1001, kE = 1004, kGround = 1007, kConstant = 700, kScope = 805;

// A drawing: the model inserted first (shape 1, its own level numbered after the drawing's),
// then the drawing's shapes 2, 3, ... in the order added.
struct Drawing {
    explicit Drawing(HostedPad& pad, UINT command) : p(pad) {
        p.control->document()->storeMousePos(150, 100, false);
        p.command(command);
    }
    int add(std::int32_t id, LONG column, LONG row, LONG word = kPlacementNotGiven) {
        p.pad()->addShape(id, column, row, word, kSizeNotGiven);
        return ++shapes;
    }
    int element(std::int32_t id, LONG column, LONG row, double v) {
        const int n = add(id, column, row, kNoInputs);
        set(n, 1, v);
        return n;
    }
    void set(int shape, int param, double v) { p.pad()->setShpParam(shape, static_cast<SHORT>(param), number(v)); }
    // Wires as {source, output, input, destination}.
    void wires(std::initializer_list<std::array<int, 4>> list) {
        for (const auto& w : list) p.pad()->addWire(w[0], static_cast<SHORT>(w[1]), static_cast<SHORT>(w[2]), w[3]);
    }
    void run(double step, double end, int method) {
        set(0, 1, step);
        set(0, 3, end);
        set(0, 7, method);
    }

    HostedPad& p;
    int shapes = 1;
};

// Runs `body` on a control that drives the real kernel, as a host's user-interface thread
// would (an apartment thread under a watchdog); no message box may show on the way.
void onRealKernel(const std::function<void(HostedPad&)>& body) {
    FakeKernelRegistration reg(currentTestName(), false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));
    onStaThread(60, [&] {
        BoxRecorder boxes;
        HostedPad p;
        ASSERT_NE(p.control->document()->m_pKernel, nullptr);
        body(p);
        const auto shown = boxes.texts();
        EXPECT_TRUE(shown.empty()) << shown.front();
    });
}

}  // namespace

// "R" between a 10 V source and a 1 kOhm load to ground, its resistance 1 kOhm from a constant
// on its signal input, its current and voltage on an oscilloscope; RK4 at 10 ms for 0.1 s. The
// divider's closed form: 5 mA and 5 V in every sample (tolerance 1e-12 A, 1e-9 V), and no
// message box on the way.
TEST(DeviceProof, TheResistorModelDividesBetweenTheKernelsSourceAndLoad) {
    onRealKernel([](HostedPad& p) {
        Drawing d(p, 32941);
        const int e = d.element(kE, 2, 10, 10.0), load = d.element(kR, 30, 10, 1000.0);
        const int ground = d.add(kGround, 10, 26), a = d.add(kNode, 6, 4), b = d.add(kNode, 26, 4);
        const int value = d.add(kConstant, 2, 20), scope = d.add(kScope, 40, 2);
        d.set(value, 1, 1000.0);
        d.wires({{a, 1, 1, e}, {a, 1, 1, 1}, {b, 1, 2, 1}, {b, 1, 1, load},
                 {ground, 1, 2, e}, {ground, 1, 2, load}, {value, 1, 3, 1},
                 {1, 1, 1, scope}, {1, 2, 2, scope}});
        d.run(0.01, 0.1, ERK44a);
        const Samples s = startAndRead(p, scope);
        ASSERT_EQ(s.size(), 11u);
        for (const auto& row : s) {
            EXPECT_NEAR(row[1], 5e-3, 1e-12) << "t " << row[0];
            EXPECT_NEAR(row[2], 5.0, 1e-9) << "t " << row[0];
        }
    });
}

// "NPN" in a saturated common-emitter stage: 10 V through Rc 1 kOhm to the collector, 5 V through
// Rs 10 kOhm to the base, the emitter at ground; backward Euler at 1 us for 0.2 ms. The
// junctions' closed form (the kernel-side test derives it) puts the collector-emitter voltage at
// Us + Rb ib - Re ibc = 0.45250806 V, near Us = 0.45 V: the drop on Rc, 9.54749194 V, within 1e-7 V.
TEST(DeviceProof, TheNpnModelSaturatesNearUs) {
    onRealKernel([](HostedPad& p) {
        Drawing d(p, 32958);
        const int vcc = d.element(kE, 2, 30, 10.0), vs = d.element(kE, 8, 30, 5.0);
        const int rc = d.element(kR, 30, 4, 1000.0), rs = d.element(kR, 2, 14, 10e3);
        const int ground = d.add(kGround, 10, 40), nv = d.add(kNode, 30, 2), ns = d.add(kNode, 4, 12);
        const int c = d.add(kNode, 24, 8), b = d.add(kNode, 10, 16), scope = d.add(kScope, 44, 2);
        d.wires({{nv, 1, 1, vcc}, {ground, 1, 2, vcc}, {ns, 1, 1, vs},
                 {ground, 1, 2, vs}, {nv, 1, 1, rc}, {c, 1, 2, rc}, {ns, 1, 1, rs},
                 {b, 1, 2, rs}, {c, 1, 1, 1}, {b, 1, 2, 1}, {ground, 1, 3, 1},
                 {rc, 2, 1, scope}});
        d.run(1e-6, 2e-4, DIRK11);
        const Samples s = startAndRead(p, scope);
        ASSERT_EQ(s.size(), 201u);
        EXPECT_NEAR(s.back()[1], 10 - 0.45250806185, 1e-7);
    });
}

// "DC Machine" on 220 V with its field on 69.3 V (Rш Iш.н, so the field current is Iш.н), a load
// torque of 20 N m drawn from its shaft by the kernel's current source, the shaft watched through
// 1e15 Ohm; RK4 at 10 ms for 20 s, past 22 field and 45 mechanical time constants. The speed
// settles at U / (Cе Фн) - T Rя / (Cе Фн Cм Фн) = 314.2857 - 29.5918 = 284.6939 rad/s (within
// 1e-6 rad/s).
TEST(DeviceProof, TheDcMachineModelSettlesAtItsLoadedSpeed) {
    onRealKernel([](HostedPad& p) {
        Drawing d(p, 32966);
        const int supply = d.element(kE, 2, 30, 220.0), field = d.element(kE, 8, 30, 110 * 0.63);
        const int load = d.element(1005, 40, 20, 20.0), probe = d.element(kR, 46, 20, 1e15);
        const int ground = d.add(kGround, 20, 40), w = d.add(kNode, 40, 10), a = d.add(kNode, 4, 24);
        const int f = d.add(kNode, 10, 24), scope = d.add(kScope, 56, 2);
        d.wires({{a, 1, 1, supply}, {ground, 1, 2, supply}, {f, 1, 1, field},
                 {ground, 1, 2, field}, {ground, 1, 1, load}, {w, 1, 2, load},
                 {w, 1, 1, probe}, {ground, 1, 2, probe}, {w, 1, 1, 1}, {a, 1, 2, 1},
                 {ground, 1, 3, 1}, {f, 1, 4, 1}, {ground, 1, 5, 1}, {probe, 2, 1, scope}});
        d.run(0.01, 20, ERK44a);
        const Samples s = startAndRead(p, scope);
        ASSERT_FALSE(s.empty());  // the oscilloscope keeps the last 800
        EXPECT_NEAR(s.back()[0], 19.99, 1e-9);  // the last step starts 10 ms before the end
        EXPECT_NEAR(s.back()[1], 220 / 0.7 - 20 * 0.725 / (0.7 * 0.7), 1e-6);
    });
}

// "OA3" as an inverting amplifier: 0.5 V through R1 1 kOhm to the inverting input, R2 10 kOhm
// back from the output, the non-inverting input at ground, the output loaded by 2 kOhm; backward
// Euler at 1 us for 2 ms. The output settles at -R2/R1 0.5 V = -5 V (within 1e-3 V: the finite
// gain and the input currents move it by 1e-4 V).
TEST(DeviceProof, TheOpAmpModelInvertsWithTheGainOfItsResistors) {
    onRealKernel([](HostedPad& p) {
        Drawing d(p, 32964);
        const int vin = d.element(kE, 2, 30, 0.5), r1 = d.element(kR, 2, 10, 1e3), r2 = d.element(kR, 30, 2, 1e4);
        const int rl = d.element(kR, 40, 20, 2e3);
        const int ground = d.add(kGround, 20, 40), s = d.add(kNode, 4, 26), n = d.add(kNode, 8, 6);
        const int out = d.add(kNode, 40, 10), scope = d.add(kScope, 56, 2);
        d.wires({{s, 1, 1, vin}, {ground, 1, 2, vin}, {s, 1, 1, r1},
                 {n, 1, 2, r1}, {n, 1, 1, r2}, {out, 1, 2, r2}, {out, 1, 1, rl},
                 {ground, 1, 2, rl}, {ground, 1, 1, 1}, {n, 1, 2, 1}, {out, 1, 3, 1},
                 {rl, 2, 1, scope}});
        d.run(1e-6, 2e-3, DIRK11);
        const Samples samples = startAndRead(p, scope);
        ASSERT_FALSE(samples.empty());
        EXPECT_NEAR(samples.back()[1], -5.0, 1e-3);
    });
}

// "2Ph AC Machine" from standstill: 100 V at 50 Hz on its stator windings (c1 the sine, c2 a
// quarter period ahead, from the kernel's sources driven by sine blocks), its rotor windings at
// ground, the shaft watched through 1e15 Ohm; RK4 at 0.1 ms for 0.2 s. The torque at standstill
// is positive: the shaft turns forward and gains speed (1.90 rad/s at the end, as the kernel-side
// run of the same machine has it, within 0.05 rad/s; faster than 50 ms before).
TEST(DeviceProof, TheTwoPhaseMachineModelStartsForward) {
    onRealKernel([](HostedPad& p) {
        Drawing d(p, 32969);
        const int sd = d.add(kE, 2, 30), sq = d.add(kE, 8, 30);  // with their control inputs
        const int sineD = d.add(708, 2, 40), sineQ = d.add(708, 8, 46);
        const int probe = d.element(kR, 46, 20, 1e15);
        const int ground = d.add(kGround, 20, 50), shaft = d.add(kNode, 40, 10), nd = d.add(kNode, 4, 24);
        const int nq = d.add(kNode, 10, 24), scope = d.add(kScope, 56, 2);
        for (const auto& [sine, phase] : {std::pair{sineD, 0.0}, {sineQ, 90.0}}) {
            d.set(sine, 1, phase);
            d.set(sine, 2, 50.0);  // Hz, the settings' unit for sources by default
            d.set(sine, 3, 100.0);
        }
        d.wires({{nd, 1, 1, sd}, {ground, 1, 2, sd}, {sineD, 1, 3, sd},
                 {nq, 1, 1, sq}, {ground, 1, 2, sq}, {sineQ, 1, 3, sq},
                 {shaft, 1, 1, probe}, {ground, 1, 2, probe}, {shaft, 1, 1, 1},
                 {nd, 1, 2, 1}, {nq, 1, 3, 1}, {ground, 1, 4, 1}, {ground, 1, 5, 1},
                 {probe, 2, 1, scope}});
        d.run(1e-4, 0.2, ERK44a);
        const Samples s = startAndRead(p, scope);
        ASSERT_GT(s.size(), 500u);  // the oscilloscope keeps the last 800: 0.12 s on
        const double atEnd = s.back()[1], earlier = s[s.size() - 500][1];
        EXPECT_NEAR(atEnd, 1.90, 0.05);
        EXPECT_GT(atEnd, earlier + 0.3);
    });
}
