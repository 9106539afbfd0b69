// A linearization needs blocks that a run has started: they take their parameters, initial
// states and methods at the start of a run, so before it they would give a plausible wrong
// linear model. Such a request is refused with message 16 and leaves nothing to read.
#include "kernel_fixture.h"

#include "kernel/Analysis.h"
#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using kerneltest::BoxRecorder;

const std::string kMsg16 =
    "Линеаризация не выполнена: блоки модели ещё не запускались.\nПараметры и начальные состояния блоки "
    "принимают в начале прогона;\nвыполните прогон модели, затем анализ.";

double read(CSimEngine& e) { return e.analyze(AnalyzeRead); }

void command(CSimEngine& e, std::initializer_list<std::int32_t> words) {
    for (std::int32_t w : words) e.analyze(w);
}
void linearize(CSimEngine& e) { command(e, {AnalyzeStart, AnalyzeLinearize, AnalyzeExecute}); }

void step(CSimEngine& e) {
    std::atomic<std::uint8_t> flags{0};
    e.step(flags);
}

// x' = -2 x + u, y = x: A = -2, B = 1, C = 1, D = 0.
void recordLag(CSimEngine& e) {
    e.createBlock(199, 1, 1, 0);  // 1 input port
    e.createBlock(951, 1, 1, 2);  // 2 x
    e.createBlock(100, 1, 1, 1);  // 3 -2 x
    e.createBlock(101, 2, 1, 2);  // 4 -2 x + u
    e.createBlock(899, 1, 0, 0);  // 5 output port
    e.createWire(2, 1, 1, 3);
    e.createWire(3, 1, 1, 4);
    e.createWire(1, 1, 2, 4);
    e.createWire(4, 1, 1, 2);
    e.createWire(2, 1, 1, 5);
    e.setBlkParam(3, 1, -2.0);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
}

TEST(AnalyzeUnstarted, ABuiltModelThatNeverRanIsRefusedUntilARunStartsIt) {
    BoxRecorder boxes;
    CSimEngine e;
    recordLag(e);
    e.buildModel(2107);
    linearize(e);
    EXPECT_EQ(boxes.count(kMsg16), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read(e), 0.0);  // no columns, no rows, nothing after

    step(e);
    linearize(e);
    const double expected[] = {2, 2, -2, 1, 951, 1, 0, 899};  // cols, rows, [A B id], [C D id]
    for (double v : expected) EXPECT_NEAR(read(e), v, 1e-9);
    EXPECT_EQ(boxes.count(kMsg16), 1);

    // A rebuilt model has new blocks: refused again, and the old matrix is not read either.
    e.createBlock(700, 0, 1, 1);
    e.buildModel(2107);
    linearize(e);
    EXPECT_EQ(boxes.count(kMsg16), 2);
    EXPECT_EQ(read(e), 0.0);
}

TEST(AnalyzeUnstarted, AFrequencyResponseOfAModelThatNeverRanIsRefused) {
    BoxRecorder boxes;
    CSimEngine e;
    recordLag(e);
    e.buildModel(2107);
    command(e, {AnalyzeStart, AnalyzeFrequencyResponse, 0, 1, 1, SweepLogGrid, 0, 1, 0, 0, 0, AnalyzeExecute});
    EXPECT_EQ(boxes.count(kMsg16), 1);
    EXPECT_EQ(read(e), 0.0);
}

// Through the kernel object as a script drives it: answered after one step, refused once a
// change has been built and not yet run.
TEST(AnalyzeUnstarted, TheKernelObjectRefusesBeforeItsFirstRunAndAnswersAfterIt) {
    BoxRecorder boxes;
    kerneltest::EventLog log;
    kerneltest::Kernel k(&log);
    k.createBlock(199, 1, 1, 0);
    k.createBlock(951, 1, 1, 2);
    k.createBlock(899, 1, 0, 0);
    k.call("createWire", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(SHORT{1}), CComVariant(LONG{2})});
    k.call("createWire", {CComVariant(LONG{2}), CComVariant(SHORT{1}), CComVariant(SHORT{1}), CComVariant(LONG{3})});
    k.call("setSimProp", {CComVariant(0.0), CComVariant(0.1), CComVariant(0.01)});
    ASSERT_EQ(k.call("ByStep"), S_OK);  // builds, makes one step, parks
    ASSERT_TRUE(log.waitForStages(2));
    auto linearizeAndReadCols = [&] {
        for (LONG w : {AnalyzeStart, AnalyzeLinearize, AnalyzeExecute}) k.put("Analyze", CComVariant(w));
        CComVariant v = k.get("Analyze");
        v.changeType(VT_R8);
        return v.dblVal;
    };
    EXPECT_EQ(linearizeAndReadCols(), 2.0);  // x' = u: one state, one input
    EXPECT_EQ(boxes.count(kMsg16), 0);

    // A change rebuilds the model at the next wake; once built and not yet run, it is refused.
    k.createBlock(700, 0, 1, 1);
    ASSERT_EQ(k.call("Break"), S_OK);  // the worker wakes, builds the changed model and parks
    ASSERT_TRUE(log.waitForStages(3));
    EXPECT_EQ(linearizeAndReadCols(), 0.0);
    EXPECT_EQ(boxes.count(kMsg16), 1);
}

}  // namespace
