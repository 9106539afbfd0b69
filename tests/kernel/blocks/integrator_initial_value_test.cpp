// The initial value an integrator re-initialises from: prm1 as a fresh run took it, through every
// following run of a repeating series, whatever the client writes into prm1 meanwhile; the next
// fresh run takes the new value. An integrator keeps no copy of its own while prm1 is that value.
#include "kernel/IQ7_Numcore.h"
#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace BlocksLibrary;

namespace {

// One integrator of class `lib` with nothing wired (x' = 0, no reset, no limits but for 957's
// unwired ones), so its output is its initial value at every step.
struct Held {
    CSimEngine e;
    std::atomic<std::uint8_t> flags{0};
    explicit Held(int lib, double ic, int method) {
        e.createBlock(lib, lib == 951 ? 1 : 3, 1, 2);
        e.setBlkParam(1, 1, ic);
        e.buildModel(2107);
        // Three steps per run, repeated from the initial states.
        e.setSimProp(0, 0.5, 0.25, method, runmode::kRepeat, 1, 0, 1, 3, 1e-9);
    }
    double step() {
        e.step(flags);
        return *e.getBlkState(1, 1);
    }
    const CIntegrator* block() const { return dynamic_cast<const CIntegrator*>(e.flowStateful[0]); }
};

}  // namespace

TEST(IntegratorInitialValue, ARepeatingSeriesKeepsTheValueItsFreshRunTook) {
    struct Case {
        int lib;
        int method;
    };
    // Explicit (the rows), EDIRK and implicit (the Newton stage equations).
    const Case cases[] = {{951, ERK44a}, {951, 23}, {951, 42}, {956, ERK44a}, {956, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lib << " method " << c.method);
        Held h(c.lib, 2.0, c.method);
        EXPECT_EQ(h.step(), 2.0);
        if (c.method == ERK44a) {
            EXPECT_EQ(h.block()->implicitState(), nullptr);
        }
        h.e.setBlkParam(1, 1, 5.0);
        std::vector<double> seen;
        for (int s = 0; s < 5; ++s) seen.push_back(h.step());  // the rest of run 1, then run 2
        EXPECT_EQ(seen, std::vector<double>(5, 2.0));
        EXPECT_EQ(h.e.context.runCount, 2u);
        ASSERT_NE(h.block()->implicitState(), nullptr);
        // A fresh run takes prm1 as it is now.
        h.flags.store(0);
        EXPECT_EQ(h.step(), 5.0);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(h.step(), 5.0) << s;
    }
}

// Without a write during a run, an explicit series makes no record for the initial value,
// also where the limits move it (957, both limits unwired: [0, 0]) at every start.
TEST(IntegratorInitialValue, AnExplicitSeriesWithoutAWriteMakesNoRecord) {
    struct Case {
        int lib;
        double ic, shown;
    };
    for (const Case& c : {Case{951, -3.5, -3.5}, Case{956, 0.75, 0.75}, Case{957, 4.0, 0.0}}) {
        SCOPED_TRACE(c.lib);
        Held h(c.lib, c.ic, ERK44a);
        for (int s = 0; s < 7; ++s) EXPECT_EQ(h.step(), c.shown) << s;
        EXPECT_EQ(h.e.context.runCount, 3u);
        EXPECT_EQ(h.block()->implicitState(), nullptr);
        EXPECT_EQ(h.block()->params[0], c.ic);
    }
}
