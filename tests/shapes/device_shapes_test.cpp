// The device and machine shapes: terminal widths, the windings' start angles and sweeps, and the
// glyph details the tables fix (the ideal diode's open V, the transistors' arrowheads, the MOS
// channel forms, the thyristors' gates), from recorded primitives (s = 10, origin (0, 0)).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shape_canvas.h"
#include "shapes/DeviceShapes.h"
#include "shapes/ShapeFactory.h"

namespace {

std::unique_ptr<CShaTemplate> make(ShapeCanvas& canvas, std::int32_t id, int a = kPlacementNotGiven) {
    return std::unique_ptr<CShaTemplate>(createShape(&canvas.doc, id, 0, 0, a));
}

using Points = std::vector<POINT>;

TEST(DeviceShapes, MeasuringOutputsSetTheWidth) {
    ShapeCanvas canvas;
    const struct { std::int32_t id; int withOutputs, without; } kCases[] = {
        {1023, 3, 2}, {1024, 3, 2}, {1041, 3, 2}, {1026, 4, 3}, {1027, 4, 3}, {1028, 5, 4}, {2028, 5, 4},
        {1021, 3, 2}, {1025, 3, 2}, {1022, 4, 3},  // VD has its control input too
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        auto shape = make(canvas, c.id);
        EXPECT_EQ(shape->m_width, c.withOutputs);
        EXPECT_EQ(shape->m_height, 4);
        short off = 0, on = 255;
        shape->changeTerminals(false, &off);
        EXPECT_EQ(shape->m_outputs, 0);
        EXPECT_EQ(shape->m_width, c.without);
        shape->changeTerminals(false, &on);
        EXPECT_EQ(shape->m_outputs, 2);
        EXPECT_EQ(shape->m_width, c.withOutputs);
        EXPECT_EQ(on, 255);  // nothing written back
    }
    // The fixed devices do not change.
    for (std::int32_t id : {1014, 1031, 1033, 1051, 2061, 2066}) {
        auto shape = make(canvas, id);
        const int w = shape->m_width;
        short on = 255;
        shape->changeTerminals(false, &on);
        shape->changeTerminals(true, &on);
        EXPECT_EQ(shape->m_width, w) << id;
        EXPECT_EQ(shape->m_outputs, 0) << id;
    }
}

// Start angle by (q & 6) + f: 0, 1 -> 90; 2, 7 -> 180; 3, 6 -> 0; 4, 5 -> 270; the sweep +180
// for Fe and -180 for the DC machine, its sign changed by the mirror. An odd code from a
// placement word draws as the even one below it: code 3 unflipped as 2, at 180.
TEST(DeviceShapes, WindingsTurnAndMirrorTheirHalfCircles) {
    ShapeCanvas canvas;
    const struct { int code, f; float start; } kCases[] = {
        {0, 0, 90}, {0, 1, 90}, {2, 0, 180}, {2, 1, 0}, {4, 0, 270}, {4, 1, 270}, {6, 0, 0}, {6, 1, 180},
        {3, 0, 180}, {3, 1, 0}, {1, 0, 90}, {7, 1, 180},
    };
    for (std::int32_t id : {1041, 2061}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::to_string(id) + " code " + std::to_string(c.code) + " f " + std::to_string(c.f));
            auto shape = make(canvas, id, (c.code << 1) | c.f);
            const auto arcs = only(drawn(canvas, *shape), DrawOp::AngleArc);
            ASSERT_EQ(arcs.size(), 3u);
            const float sweep = (id == 1041 ? 180.f : -180.f) * (c.f ? -1.f : 1.f);
            for (const auto& arc : arcs) {
                EXPECT_EQ(arc.startAngle, c.start);
                EXPECT_EQ(arc.sweepAngle, sweep);
                EXPECT_EQ(arc.points[1].x, 6);  // radius t(0.6 s)
            }
        }
    }
    // Fe unturned: the arcs are centred on the lead at rows 0.8, 2 and 3.2.
    auto fe = make(canvas, 1041);
    const auto arcs = only(drawn(canvas, *fe), DrawOp::AngleArc);
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_EQ(arcs[0].points[0].x, 10);
    EXPECT_EQ(arcs[0].points[0].y, 8);
    EXPECT_EQ(arcs[1].points[0].y, 20);
    EXPECT_EQ(arcs[2].points[0].y, 32);
}

TEST(DeviceShapes, DiodeTrianglesAndBars) {
    ShapeCanvas canvas;
    // Triangle 1-2-3-4-1 at (1, 2.7), (0.2, 1.2), (1, 1.2), (1.8, 1.2); D has point 3 = point 1.
    const Points kFilled = {{10, 27}, {2, 12}, {10, 12}, {18, 12}, {10, 27}};
    const Points kOpenV = {{10, 27}, {2, 12}, {10, 27}, {18, 12}, {10, 27}};
    const struct { std::int32_t id; int word; const Points& triangle; int polylines; } kCases[] = {
        {1021, kPlacementNotGiven, kOpenV, 2},
        {1022, 0xFF00, kFilled, 2},  // without its control input, so unshifted
        {1025, kPlacementNotGiven, kFilled, 3},  // the second bar
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        auto diode = make(canvas, c.id, c.word);
        const auto records = drawn(canvas, *diode);
        const auto polygons = only(records, DrawOp::Polygon);
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(polygons[0].points, c.triangle);
        EXPECT_EQ(static_cast<int>(only(records, DrawOp::Polyline).size()), c.polylines);
    }
}

TEST(DeviceShapes, TransistorArrowheadsAreSilver) {
    ShapeCanvas canvas;
    // NPN 5-3-6-5: (0.9, 1.7), (2, 2), (1.2, 1.2); PNP 5-4-6-5 with point 4 the base (0, 1).
    const struct { std::int32_t id; Points arrow; } kCases[] = {
        {1031, {{9, 17}, {20, 20}, {12, 12}, {9, 17}}},
        {1032, {{9, 17}, {0, 10}, {12, 12}, {9, 17}}},
        {2031, {{9, 17}, {20, 20}, {12, 12}, {9, 17}}},
    };
    for (const auto& c : kCases) {
        auto bjt = make(canvas, c.id);
        const auto polygons = only(drawn(canvas, *bjt), DrawOp::Polygon);
        ASSERT_EQ(polygons.size(), 1u) << c.id;
        EXPECT_EQ(polygons[0].points, c.arrow) << c.id;
        EXPECT_EQ(polygons[0].brush.color, RGB(192, 192, 192)) << c.id;
    }
}

TEST(DeviceShapes, MosChannelFormsAndArrows) {
    ShapeCanvas canvas;
    // Off: the channel in pieces (polylines 5-6-7-6 and 8-...-13, four polylines in all);
    // on: one unbroken channel (three polylines). The n-channel arrow 15-10-16 points at the
    // channel (its tip at (1.5, 1)), the p-channel one 17-11-18 away (tip at (3, 1)).
    const struct { std::int32_t id; int polylines; POINT tip; } kCases[] = {
        {1033, 4, {15, 10}}, {1034, 4, {30, 10}}, {2033, 4, {15, 10}}, {2034, 4, {30, 10}},
        {9991033, 3, {15, 10}}, {9991034, 3, {30, 10}}, {2035, 3, {15, 10}}, {2036, 3, {30, 10}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        auto mos = make(canvas, c.id);
        const auto records = drawn(canvas, *mos);
        EXPECT_EQ(static_cast<int>(only(records, DrawOp::Polyline).size()), c.polylines);
        const auto polygons = only(records, DrawOp::Polygon);
        ASSERT_EQ(polygons.size(), 1u);
        ASSERT_EQ(polygons[0].points.size(), 4u);
        EXPECT_EQ(polygons[0].points[1], c.tip);
    }
    auto on = make(canvas, 9991033);
    EXPECT_EQ(only(drawn(canvas, *on), DrawOp::Polyline)[2].points,
              (Points{{30, 0}, {15, 0}, {15, 20}, {30, 20}, {30, 10}, {15, 10}}));
}

TEST(DeviceShapes, ThyristorGatesByTheirId) {
    ShapeCanvas canvas;
    const struct { std::int32_t id; int gateColumn, gateRow; Points gateLine; } kCases[] = {
        {1026, 0, 4, {{0, 40}, {12, 28}}},   // p-VS: lower left up to the bar
        {2026, 0, 4, {{0, 40}, {12, 28}}},
        {1027, 0, 0, {{0, 0}, {12, 12}}},    // n-VS: upper left down to the triangle
        {1028, 0, 4, {{0, 40}, {12, 28}}},   // p-2VS
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        auto vs = make(canvas, c.id);
        TerminalPos p;
        vs->getTerminalPos(true, 3, p);
        EXPECT_EQ(p.column, c.gateColumn);
        EXPECT_EQ(p.row, c.gateRow);
        EXPECT_EQ(p.direction, 0x14);
        bool found = false;
        for (const auto& r : only(drawn(canvas, *vs), DrawOp::Polyline)) found = found || r.points == c.gateLine;
        EXPECT_TRUE(found);
    }
}

TEST(DeviceShapes, MachinesHaveTheirTerminalSets) {
    ShapeCanvas canvas;
    const struct { std::int32_t id; int pins, width, lowerLeads; } kCases[] = {
        {2061, 5, 8, 0}, {2062, 3, 6, 0}, {2064, 3, 6, 0}, {2065, 5, 6, 1}, {2066, 7, 6, 1}, {2063, 6, 6, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        auto machine = make(canvas, c.id);
        EXPECT_EQ(machine->m_pinCount, c.pins);
        EXPECT_EQ(machine->m_width, c.width);
        TerminalPos shaft;
        machine->getTerminalPos(true, 1, shaft);
        EXPECT_EQ(shaft.column, c.width);
        EXPECT_EQ(shaft.row, 2);
        EXPECT_EQ(shaft.direction, 0x44);
        int id;
        short inputs, outputs, params;
        machine->getBlockSpec(id, inputs, outputs, params);
        EXPECT_EQ(inputs, c.pins);
    }
    // The 3Ph machine's upper leads reach all three terminals: 0-3-1-3-2-3-4-3 with point 1 kept.
    auto three = make(canvas, 2066);
    const auto lines = only(drawn(canvas, *three), DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].points, (Points{{0, 0}, {20, 20}, {20, 0}, {20, 20}, {40, 0}, {20, 20}, {60, 20}, {20, 20}}));
    auto single = make(canvas, 2062);
    const auto oneLine = only(drawn(canvas, *single), DrawOp::Polyline);
    ASSERT_EQ(oneLine.size(), 1u);
    EXPECT_EQ(oneLine[0].points[2], (POINT{20, 20}));  // point 1 taken as point 3
}

}  // namespace
