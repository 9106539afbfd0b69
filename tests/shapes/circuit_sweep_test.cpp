// The structure, electrical and device families through the shared sweep: placement round trips
// and every terminal (custom ones included) hitting itself, the recording logs against reviewed
// golden files, and a contact sheet per family to look at (written into the build tree).
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "shape_sweep.h"
#include "shapes/ShapeFactory.h"

namespace {

const SweepFamily kFamilies[] = {
    {"structure", {709, 803, 555, 556, 557, 558, 559, 199, 899, 551, 552, 553, 554, 550}},
    {"elements", {1001, 1002, 1003, 1004, 1005, 2001, 2002, 2003, 2004, 2005, 1000, 2000, 1008, 1007, 2007,
                  1011, 1012}},
    {"devices", {1014, 2014, 1021, 1022, 1025, 2021, 2022, 2025, 1023, 2023, 1024, 2024, 1026, 1027, 2026, 2027,
                 1028, 2028, 1031, 1032, 2031, 2032, 1033, 1034, 9991033, 9991034, 2033, 2034, 2035, 2036, 1051,
                 2051, 1041, 2041, 2061, 2062, 2064, 2065, 2066, 2063}},
};

CShaTemplate* factory(CModelSpace* doc, std::int32_t id, int column, int row, int a, int b) {
    return createShape(doc, id, column, row, a, b);
}

// The terminals a wire can meet, as (input side, number): custom terminals first among the
// inputs, except for the shapes whose one terminal is output 1 (Node, GND, the references) and
// the node tap (output 1, input 2).
std::vector<std::pair<bool, int>> terminalsOf(const CShaTemplate& shape) {
    const std::int32_t id = shape.m_pDesc->libId;
    std::vector<std::pair<bool, int>> out;
    if (id == 1008) return {{false, 1}, {true, 2}};
    const bool ownOutput = id == 1000 || id == 2000 || id == 1007 || id == 2007 || id == 558 || id == 559;
    const int pins = shape.m_pinCount;
    for (int k = 1; k <= shape.m_inputs + (ownOutput ? 0 : pins); ++k) out.push_back({true, k});
    // A reference's pin is placed unturned (the editor never turns a reference; only a placement
    // word can), so it is hit where it is placed only unturned.
    const bool reference = id == 558 || id == 559;
    if (ownOutput && pins > 0) {
        if (!reference || shape.turn() == 0) out.push_back({false, 1});
    } else {
        for (int k = 1; k <= shape.m_outputs; ++k) out.push_back({false, k});
    }
    return out;
}

TEST(CircuitSweep, PlacementRoundTripsAndTerminalsHitThemselvesInEveryCase) {
    CModelSpace doc;
    doc.m_originX = 100;
    doc.m_originY = 50;
    for (const SweepFamily& family : kFamilies) {
        forEachSweepCase(family, factory, doc, [](int) { return POINT{7, 9}; }, [&](CShaTemplate& shape, std::int32_t id, int word) {
            SCOPED_TRACE(std::to_string(id) + " word " + std::to_string(word));
            EXPECT_EQ(placementRoundTripProblem(shape, doc, factory), "");
            for (auto [input, k] : terminalsOf(shape)) {
                TerminalPos p;
                shape.getTerminalPos(input, static_cast<std::uint16_t>(k), p);
                int x = 100 + 10 * p.column, y = 50 + 10 * p.row;
                switch (p.direction) {  // a standard pin: one pixel inside, against the way a wire leaves
                case 0: x -= 1; break;
                case 1: x += 1; break;
                case 2: y -= 1; break;
                case 3: y += 1; break;
                default: break;  // an electrical pin is hit on its own pixel
                }
                EXPECT_EQ(shape.hitTerminal(x, y, input), k) << (input ? "input " : "output ") << k;
            }
            // Every shape but the invisible placeholder covers its own top-left cell.
            if (shape.m_width > 0 && shape.m_height > 0) {
                EXPECT_TRUE(shape.hitBody(100 + 70 + 1, 50 + 90 + 1));
            }
        });
    }
}

// Scrolling moves every primitive by the origin and changes nothing else: origins 20 down to
// -470 (scroll positions 0 to 49) against the drawing at origin 0.
TEST(CircuitSweep, ScrollingOnlyTranslatesWhatIsDrawn) {
    HDC dc = CreateRecordingDC();
    RECT bounds{0, 0, 4096, 4096};
    ATL_DRAWINFO info{sizeof(ATL_DRAWINFO), dc, &bounds};
    CModelSpace doc;
    doc.m_pDrawInfo = &info;
    const auto recordAt = [&](CShaTemplate& shape, int origin) {
        doc.m_originX = doc.m_originY = origin;
        ClearDCRecords(dc);
        shape.draw();
        return GetDCRecords(dc);
    };
    for (const SweepFamily& family : kFamilies) {
        for (std::int32_t id : family.ids) {
            for (int word : {0, 0x5, 0xC, 0x200}) {  // 0x200: two inputs where the row allows them
                std::unique_ptr<CShaTemplate> shape(createShape(&doc, id, 4, 6, word));
                ASSERT_NE(shape, nullptr) << id;
                const std::vector<DrawRecord> home = recordAt(*shape, 0);
                for (int origin = 20; origin >= -470; origin -= 10) {
                    SCOPED_TRACE(std::to_string(id) + " word " + std::to_string(word) + " origin " + std::to_string(origin));
                    const std::vector<DrawRecord> moved = recordAt(*shape, origin);
                    ASSERT_EQ(moved.size(), home.size());
                    for (std::size_t k = 0; k < home.size(); ++k) {
                        const DrawRecord& a = home[k];
                        const DrawRecord& b = moved[k];
                        ASSERT_EQ(a.op, b.op);
                        EXPECT_EQ(a.text, b.text);
                        // The sizes carried as points (corner ellipses, radii) do not move.
                        const std::size_t positions =
                            a.op == DrawOp::RoundRect ? 0 : a.op == DrawOp::AngleArc ? 1 : a.points.size();
                        ASSERT_EQ(a.points.size(), b.points.size());
                        for (std::size_t i = 0; i < a.points.size(); ++i) {
                            const int d = i < positions ? origin : 0;
                            EXPECT_EQ(b.points[i], (POINT{a.points[i].x + d, a.points[i].y + d}));
                        }
                        if (a.rect != RECT{}) {
                            EXPECT_EQ(b.rect, (RECT{a.rect.left + origin, a.rect.top + origin, a.rect.right + origin,
                                                    a.rect.bottom + origin}));
                        }
                    }
                }
            }
        }
    }
    DeleteDC(dc);
}

// TOLMARO_UPDATE_GOLDEN=1 rewrites the files; review the diff and the contact sheets first.
TEST(CircuitSweep, RecordingLogsMatchTheReviewedGoldenFiles) {
    for (const SweepFamily& family : kFamilies) EXPECT_EQ(goldenMismatch(family, factory, SHAPES_GOLDEN_DIR), "");
}

TEST(CircuitSweep, ContactSheetsShowEveryCase) {
    for (const SweepFamily& family : kFamilies) EXPECT_EQ(contactSheetProblem(family, factory, SHAPES_SWEEP_DIR), "");
}

}  // namespace
