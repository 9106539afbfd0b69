// Recording calls in the order a script may make them: a parameter may come before its block.
#include "tests/kernel/kernel_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace kerneltest;

// The ramp 703, out = (t - t0) * slope with t0 = parameter 1 and slope = parameter 2, from
// 0 to 1 by 0.01: with the slope given first it ends at 1.0 (and at 0.0 when the value is lost).
TEST(KernelRecordOrder, ASlopeGivenBeforeTheRampBlockHoldsInTheRun) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    ASSERT_EQ(k.call("setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{2}), CComVariant(1.0)}), S_OK);
    k.createBlock(703, 0, 1, 2);
    ASSERT_EQ(k.call("setSimProp", {CComVariant(0.0), CComVariant(1.0), CComVariant(0.01)}), S_OK);
    ASSERT_EQ(k.call("ReStart"), S_OK);
    ASSERT_TRUE(log.waitForStages(2));  // RunIn(2), RunIn(6)
    EXPECT_EQ(log.stages().back(), 6);
    EXPECT_NEAR(k.blkState(1, 1), 1.0, 1e-12);
    EXPECT_EQ(boxes.count(kMsg7), 0);
}

}  // namespace
