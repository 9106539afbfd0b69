// The signal-block families through the shared sweep: two invariants over every case, the
// recording logs against reviewed golden files, and a contact sheet per family to look at
// (written into the build tree).
#include <gtest/gtest.h>


#include "shape_sweep.h"
#include "shapes/ShapeFactory.h"

namespace {

const SweepFamily kFamilies[] = {
    {"generic", {104, 106, 110, 111, 112, 113, 114, 115, 116, 119, 120, 121, 122, 131, 798, 804, 950, 951, 952,
                 138, 139, 807}},
    {"memory", {955, 956, 957, 958, 151}},
    {"arithmetic", {898, 100, 101, 102, 103, 105, 118}},
    {"sources", {700, 714, 701, 702, 703, 704, 705, 706, 707, 708, 710, 711, 712, 150}},
    {"logic", {127, 128, 129, 130}},
    {"nonlinear", {132, 133, 134, 135, 136, 137, 140}},
    // Without a control window: the frames, arrows and stubs the hosting windows stand over.
    {"instruments", {805, 3001, 806, 750}, 42},
};

CShaTemplate* factory(CModelSpace* doc, std::int32_t id, int column, int row, int a, int b) {
    return createShape(doc, id, column, row, a, b);
}

TEST(SignalSweep, PlacementRoundTripsAndTerminalsHitThemselvesInEveryCase) {
    CModelSpace doc;
    doc.m_originX = 100;
    doc.m_originY = 50;
    int cases = 0;
    for (const SweepFamily& family : kFamilies) {
        forEachSweepCase(family, factory, doc, [](int) { return POINT{7, 9}; }, [&](CShaTemplate& shape, std::int32_t id, int word) {
            SCOPED_TRACE(std::to_string(id) + " word " + std::to_string(word));
            ++cases;
            EXPECT_EQ(placementRoundTripProblem(shape, doc, factory), "");
            for (bool input : {true, false}) {
                const int n = input ? shape.m_inputs : shape.m_outputs;
                for (int k = 1; k <= n; ++k) {
                    TerminalPos p;
                    shape.getTerminalPos(input, static_cast<std::uint16_t>(k), p);
                    int x = 100 + 10 * p.column, y = 50 + 10 * p.row;
                    switch (p.direction) {  // one pixel inside, against the way a wire leaves
                    case 0: x -= 1; break;
                    case 1: x += 1; break;
                    case 2: y -= 1; break;
                    case 3: y += 1; break;
                    }
                    EXPECT_EQ(shape.hitTerminal(x, y, input), k) << (input ? "input " : "output ") << k;
                }
            }
        });
    }
    EXPECT_GT(cases, 8 * 59);
}

// TOLMARO_UPDATE_GOLDEN=1 rewrites the files; review the diff and the contact sheets first.
TEST(SignalSweep, RecordingLogsMatchTheReviewedGoldenFiles) {
    for (const SweepFamily& family : kFamilies) EXPECT_EQ(goldenMismatch(family, factory, SHAPES_GOLDEN_DIR), "");
}

TEST(SignalSweep, ContactSheetsShowEveryCase) {
    for (const SweepFamily& family : kFamilies) EXPECT_EQ(contactSheetProblem(family, factory, SHAPES_SWEEP_DIR), "");
}

}  // namespace
