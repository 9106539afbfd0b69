/*
 * Draws the semiconductor devices, magnetic cores and machines through one class, told apart by a
 * kind and, within a kind, by the library id. tablesOf() maps both to terminals, glyph points and
 * base size; the constructor copies these, and changeTerminals() later recomputes the width from
 * the same source. In draw(), layout() turns the points into pixels and a switch strokes them by
 * index, so a point table and its case must change together. Filled bodies hide what lies beneath,
 * so the order of strokes within a case is part of the glyph.
 */
#include "shapes/DeviceShapes.h"

#include <span>

#include "shapes/Stock.h"

namespace {

// Custom terminals (cells before orientation; direction: 0x10 left, 0x20 down, 0x40 right,
// 0x80 up, 4 electrical), in the order the kernel's element expansion numbers them.
const ShaPinDef kEtPins[] = {{0, 1, 0x14}, {0, 3, 0x14}, {4, 1, 0x44}, {4, 3, 0x44}};
const ShaPinDef kDiodePins[] = {{2, 0, 0x84}, {2, 4, 0x24}};  // column 1 without a control input
const ShaPinDef kVzPins[] = {{1, 0, 0x84}, {1, 4, 0x24}};     // VZ, 2-VZ, Fe
const ShaPinDef kPvsPins[] = {{2, 0, 0x84}, {2, 4, 0x24}, {0, 4, 0x14}};  // gate lower left
const ShaPinDef kNvsPins[] = {{2, 0, 0x84}, {2, 4, 0x24}, {0, 0, 0x14}};  // gate upper left
const ShaPinDef kP2vsPins[] = {{2, 0, 0x84}, {3, 4, 0x24}, {0, 4, 0x14}};
const ShaPinDef kBipolarPins[] = {{2, 0, 0xC4}, {0, 1, 0x14}, {2, 2, 0x64}};
const ShaPinDef kMosPins[] = {{3, 0, 0xC4}, {0, 2, 0x14}, {3, 2, 0x64}};
const ShaPinDef kOpAmpPins[] = {{0, 3, 0x14}, {0, 1, 0x14}, {5, 2, 0x44}};
// The order is that of numbering, not of position: shaft, then the armature pair in column 4, then
// the field winding pair in column 1.
const ShaPinDef kDcPins[] = {{8, 2, 0x44}, {4, 0, 0x84}, {4, 4, 0x24}, {1, 0, 0x84}, {1, 4, 0x24}};  // shaft first
const ShaPinDef kAc1Pins[] = {{6, 2, 0x44}, {0, 0, 0x84}, {4, 0, 0x84}};  // 1Ph, DQ
const ShaPinDef kAc2Pins[] = {{6, 2, 0x44}, {0, 0, 0x84}, {4, 0, 0x84}, {0, 4, 0x24}, {4, 4, 0x24}};
const ShaPinDef kAc3Pins[] = {{6, 2, 0x44}, {0, 0, 0x84}, {2, 0, 0x84}, {4, 0, 0x84},
                              {0, 4, 0x24}, {2, 4, 0x24}, {4, 4, 0x24}};
const ShaPinDef kSyncPins[] = {{6, 2, 0x44}, {0, 0, 0x84}, {2, 0, 0x84}, {4, 0, 0x84}, {1, 4, 0x24}, {3, 4, 0x24}};

// Glyph points in cells, numbered from 0.
const PntPoint kEt[] = {{0, 1}, {4, 1}, {0, 3}, {4, 3},                  // 0-3 the leads
                        {1, 0}, {3, 0}, {3, 4}, {1, 4},                  // 4-7 the body
                        {2.1, 0}, {2.6, 0}, {2.1, 4}, {2.6, 4},          // 8-11 light marks
                        {2, 0.1}, {2, 2.1}};                             // 12, 13 "E", "T"
const PntPoint kDiode[] = {{2.2, 1}, {1, 2.7}, {0.2, 1.2}, {1, 1.2}, {1.8, 1.2},  // dot, triangle
                           {1, 0}, {1, 4},                                        // 5, 6 lead
                           {0.2, 2.8}, {1.8, 2.8}, {0.2, 2}, {1.8, 2}};           // bars
// With point 3 on the tip, the path runs tip, corner, tip, corner, tip. It encloses no area, so
// the lead stays visible between the two strokes.
const PntPoint kIdealDiode[] = {{2.2, 1}, {1, 2.7}, {0.2, 1.2}, {1, 2.7}, {1.8, 1.2},  // point 3 = point 1:
                                {1, 0}, {1, 4},                                        // an open V
                                {0.2, 2.8}, {1.8, 2.8}, {0.2, 2}, {1.8, 2}};
const PntPoint kVz[] = {{2.2, 1}, {1, 1.3}, {0.2, 2.8}, {1.8, 2.8},       // dot, triangle
                        {0.2, 0.9}, {0.2, 1.2}, {1.8, 1.2}, {1.8, 1.5},   // bent bar
                        {1, 0}, {1, 4}};                                  // lead
const PntPoint kVz2[] = {{2.2, 1}, {1, 0}, {1, 4},                                 // dot, lead
                         {0.3, 0.5}, {1.7, 3.5}, {0.3, 3.5}, {1.7, 0.5},           // two triangles
                         {0.2, 1.7}, {0.2, 2}, {1.8, 2}, {1.8, 2.3}};              // bent bar
const PntPoint kVs1[] = {{3.2, 1}, {2, 2.7}, {1.2, 1.2}, {2.8, 1.2},      // dot, triangle
                         {2, 0}, {2, 4}, {1.2, 2.8}, {2.8, 2.8},          // lead, bar
                         {0, 4}, {0, 0}};                                 // gate corners
const PntPoint kVs2[] = {{4.2, 1}, {2, 0}, {2, 1.2}, {1.2, 1.2}, {3.8, 1.2},  // dot, upper lead and bar
                         {3, 4}, {3, 2.8}, {3.8, 2.8}, {1.2, 2.8},            // lower lead and bar
                         {3, 1.2}, {2, 2.8}, {0, 4}, {0, 0}};                 // triangles, gate
const PntPoint kBipolar[] = {{0, 2}, {0, 0}, {2, 0}, {2, 2}, {0, 1}, {0.9, 1.7}, {1.2, 1.2}};
// The gate bar (points 3 and 4) runs from -0.5 to 2.5 and so reaches half a cell beyond the
// two-cell height.
const PntPoint kMos[] = {{0, 2}, {0.5, 2}, {0.5, 0}, {1, -0.5}, {1, 2.5}, {3, 0}, {1.5, 0},
                         {1.5, 0.3}, {1.5, 0.6}, {1.5, 1.4}, {1.5, 1}, {3, 1}, {3, 2}, {1.5, 2},
                         {1.5, 1.7}, {2.5, 0.7}, {2.5, 1.3}, {2, 0.7}, {2, 1.3}};
const PntPoint kOpAmp[] = {{0, 1}, {1, 1}, {1, 3}, {0, 3}, {1, 0}, {1, 4}, {5, 2}, {0.7, 0.7}, {1.3, 1.3}};
const PntPoint kCore[] = {{2.2, 1}, {1, 0}, {1, 0.8}, {1, 2}, {1, 3.2}, {1, 4},   // dot, winding
                          {1.5, 0.4}, {1.6, 3.6}, {1, 0.2}, {1, 3.8}};            // core bar, ends
const PntPoint kDc[] = {{1, 0}, {1, 0.8}, {1, 2}, {1, 3.2}, {1, 4}, {1, 3.8},     // field winding
                        {4, 0}, {4, 4}, {3.5, 0.5}, {4.5, 3.5},                   // armature lead, brushes
                        {3, 0.8}, {5, 3.2},                                       // armature
                        {3.5, 1.7}, {4, 1.2}, {4.5, 1.7}, {4, 2.8},               // arrow
                        {5, 2}, {8, 2}, {6.3, 1.7}, {7.7, 2.3}};                  // shaft, coupling
const PntPoint kAc[] = {{0, 0}, {2, 0}, {4, 0}, {2, 2}, {6, 2}, {4.3, 1.7}, {5.7, 2.3}, {0, 4}, {2, 4}, {4, 4}};
const PntPoint kSync[] = {{0, 0}, {2, 0}, {4, 0}, {2, 2}, {6, 2}, {4.3, 1.7}, {5.7, 2.3},
                          {1, 4}, {1, 3.2}, {2, 2.2}, {3, 3.2}, {3, 4}, {1.8, 1.5}, {2.2, 2.5}};

// One class's row: its size without outputs and its tables.
struct DeviceTables {
    // The spans view the constant tables above, so they stay valid after tablesOf() returns.
    std::span<const ShaPinDef> pins;
    std::span<const PntPoint> points;
    int width, height;  // the width without measuring outputs or a control input
};

// The one place where kind and id choose the tables. Variants that share a glyph table differ only
// in terminals or in the strokes that draw() picks by id.
DeviceTables tablesOf(CDeviceShape::Kind kind, std::int32_t id) {
    using K = CDeviceShape::Kind;
    switch (kind) {
    case K::ET: return {kEtPins, kEt, 4, 4};
    // The two tables have different lengths and thus different array types; naming one as a span
    // lets both branches convert to a common type.
    case K::Diode: return {kDiodePins, (id == 1021 || id == 2021) ? std::span<const PntPoint>(kIdealDiode) : kDiode, 2, 4};
    case K::VZ: return {kVzPins, kVz, 2, 4};
    case K::VZ2: return {kVzPins, kVz2, 2, 4};
    // The glyph table holds both gate corners. The terminal table chosen here and the gate stroke
    // in draw() test the same ids, so the wire end and the drawn gate agree.
    case K::VS1: return {(id == 1026 || id == 2026) ? std::span<const ShaPinDef>(kPvsPins) : kNvsPins, kVs1, 3, 4};
    case K::VS2: return {kP2vsPins, kVs2, 4, 4};
    case K::Bipolar: return {kBipolarPins, kBipolar, 2, 2};
    case K::Mos: return {kMosPins, kMos, 3, 2};
    case K::OpAmp: return {kOpAmpPins, kOpAmp, 5, 4};
    case K::Core: return {kVzPins, kCore, 2, 4};
    case K::DcMachine: return {kDcPins, kDc, 8, 4};
    case K::AcMachine:
        // 2065 has five terminals, 2066 seven and the others three, the shaft included; the shared
        // point table covers the largest case.
        return {id == 2065 ? std::span<const ShaPinDef>(kAc2Pins) : id == 2066 ? std::span<const ShaPinDef>(kAc3Pins)
                                                                              : std::span<const ShaPinDef>(kAc1Pins),
                kAc, 6, 4};
    case K::SMachine: return {kSyncPins, kSync, 6, 4};
    }
    return {};
}

// Kinds listed here gain a column and a dot when outputs are present. For the others
// changeTerminals() does nothing and the width stays that of the table.
bool hasMeasuringOutputs(CDeviceShape::Kind kind) {
    using K = CDeviceShape::Kind;
    return kind == K::Diode || kind == K::VZ || kind == K::VZ2 || kind == K::VS1 || kind == K::VS2 || kind == K::Core;
}

// Selects the unbroken channel in draw(), independently of the arrow direction chosen by
// isNChannelMos(); an id such as 2035 is in both lists.
bool isOnMos(std::int32_t id) { return id == 9991033 || id == 9991034 || id == 2035 || id == 2036; }
bool isNChannelMos(std::int32_t id) { return id == 1033 || id == 9991033 || id == 2033 || id == 2035; }

}  // namespace

// The row must not be null: its id is read at once to choose the tables.
CDeviceShape::CDeviceShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b,
                           Kind kind)
    : CPNTTemplate(document, column, row, desc, a, b), m_kind(kind) {
    const DeviceTables t = tablesOf(kind, desc->libId);
    // Copied rather than shared because the table belongs to the shape and sizeElement() changes
    // the diode's columns in it.
    m_pPins = new ShaPinDef[t.pins.size()];
    for (std::size_t k = 0; k < t.pins.size(); ++k) m_pPins[k] = t.pins[k];
    m_pinCount = static_cast<std::int16_t>(t.pins.size());
    m_height = t.height;
    // A diode may also have a control input, which moves its terminals, so it is sized like the
    // two-terminal elements; this needs the terminal table filled first. The other kinds add a
    // column for outputs alone.
    if (kind == Kind::Diode) sizeElement();
    else m_width = t.width + (hasMeasuringOutputs(kind) && m_outputs > 0 ? 1 : 0);
    // The count is narrowed to one byte without a check here; the longest table above holds 20
    // points.
    setGeometry(static_cast<std::uint8_t>(t.points.size()), t.points.data());
}

// Looked up anew rather than derived from m_width, so repeated changes of the outputs cannot add
// up.
int CDeviceShape::baseWidth() const { return tablesOf(m_kind, m_pDesc->libId).width; }

void CDeviceShape::changeTerminals(bool inputSide, short* request) {
    if (m_kind == Kind::Diode) {
        changeElementTerminals(inputSide, request);
        return;
    }
    if (!hasMeasuringOutputs(m_kind) || request == nullptr) return;  // fixed by the row
    m_outputs = *request != 0 ? 2 : 0;
    // For example VS1 is 3 cells wide without outputs and 4 with them.
    m_width = baseWidth() + (m_outputs > 0 ? 1 : 0);
}

// Draws lead, three half circles and lead as one line. With radius 0.6 and centres at 0.8, 2 and
// 3.2 the arcs meet at 1.4 and 2.6 and leave 0.2 cells of lead at each end. The points must be
// laid out already; only the angles are turned here.
void CDeviceShape::winding(int start, int c1, int c2, int c3, int end1, int end2, double sweep) {
    HDC hdc = dc();
    MoveToEx(hdc, pt(start).x, pt(start).y, nullptr);
    // Truncated to whole pixels: a step of 8 gives 4, not 4.8. AngleArc first draws a line to the
    // start of its arc, which closes the small gaps this leaves.
    const auto r = static_cast<DWORD>(0.6 * s());
    // A positive sweep runs counterclockwise, and a mirror image reverses the sense. The start
    // angle is chosen separately below.
    if (m_flip) sweep = -sweep;
    // The turn and the mirror together; the lowest bit of the code takes no part, so an odd code
    // from a placement word draws as the even one below it.
    float startAngle = 90;
    switch (turn() + (m_flip ? 1 : 0)) {
    case 0: case 1: startAngle = 90; break;
    case 2: case 7: startAngle = 180; break;
    case 3: case 6: startAngle = 0; break;
    case 4: case 5: startAngle = 270; break;
    }
    for (int c : {c1, c2, c3}) AngleArc(hdc, pt(c).x, pt(c).y, r, startAngle, static_cast<float>(sweep));
    // The second line goes back over the first because LineTo leaves out its end point.
    LineTo(hdc, pt(end1).x, pt(end1).y);
    LineTo(hdc, pt(end2).x, pt(end2).y);
}

// Strokes the points by index after layout(). Each case puts back the white brush it replaces, so
// later bodies and the next case's fill do not inherit another colour.
void CDeviceShape::draw() {
    if (dc() == nullptr) return;
    HDC hdc = dc();
    const std::int32_t id = m_pDesc->libId;
    selectOutlinePen();
    // The diode alone can have a control input here, and its terminals then move to column 2; the
    // shift moves the glyph with them.
    layout(m_kind == Kind::Diode && m_inputs > 0 ? 1 : 0);
    switch (m_kind) {
    case Kind::ET:
        polyline({0, 1, 0});
        polyline({2, 3, 2});
        // The white body covers the middle of both leads, leaving one cell visible on each side.
        polygon({4, 5, 6, 7, 4});
        SelectObject(hdc, g_hStockPen(7));
        polyline({8, 9, 8});
        polyline({10, 11, 10});
        selectOutlinePen();
        text(pt(12).x + 1, pt(12).y, "E");
        text(pt(13).x + 1, pt(13).y, "T");
        break;
    case Kind::Diode:
        polyline({5, 6, 5});
        polyline({7, 8, 7});
        // Drawn after the lead so that the filled triangle hides it. For the ideal diode the same
        // indices give the open V.
        polygon({1, 2, 3, 4, 1});
        // These ids get a second bar at 2, across the triangle, hence after the polygon.
        if (id == 1025 || id == 2025) polyline({9, 10, 9});
        break;
    case Kind::VZ:
        polyline({8, 9, 8});
        polyline({4, 5, 6, 7, 6});
        polygon({1, 2, 3, 1});
        break;
    case Kind::VZ2:
        polyline({1, 2, 1});
        polyline({7, 8, 9, 10, 9});
        // The order makes the sides cross at (1, 2), so one polygon shows two triangles tip to
        // tip, and the bar at height 2 remains visible on both sides of the crossing.
        polygon({3, 4, 5, 6});
        break;
    case Kind::VS1:
        polyline({4, 5, 4});
        polyline({6, 7, 6});
        // The gate runs from its corner terminal to the nearer bar end or triangle corner. Its
        // unpainted last pixel falls on a point that the bar or the polygon draws.
        if (id == 1026 || id == 2026) polyline({8, 6});
        else polyline({9, 2});
        polygon({1, 2, 3});
        break;
    case Kind::VS2:
        polyline({4, 3, 2, 1, 2});
        polyline({8, 7, 6, 5, 6});
        polyline({11, 8});
        // One path gives two triangles side by side: 9, 7, 10 pointing up and 3, 9, 10 pointing
        // down, with the edge from 9 to 10 in common.
        polygon({9, 7, 10, 3, 9, 10});
        break;
    case Kind::Bipolar:
        polyline({0, 1, 4, 2, 4, 3, 4});
        SelectObject(hdc, g_hStockBrush(9));
        // The arrow's base is the same in both cases; the tip is at the lower right end (point 3)
        // or at the bar (point 4).
        if (id == 1031 || id == 2031) polygon({5, 3, 6, 5});
        else polygon({5, 4, 6, 5});
        SelectObject(hdc, GetStockObject(WHITE_BRUSH));
        break;
    case Kind::Mos:
        polyline({2, 1, 0, 1});
        polyline({3, 4, 3});
        if (isOnMos(id)) {
            // The channel is one stroke from 0 to 2. The path ends on point 10, which already lies
            // on that stroke, so no doubling back is needed.
            polyline({5, 6, 13, 12, 11, 10});
        } else {
            polyline({5, 6, 7, 6});
            // The channel is left open between 0.3 and 0.6 and between 1.4 and 1.7; the middle
            // piece is tied to the lower lead through points 11 and 12.
            polyline({8, 9, 10, 11, 12, 13, 14, 13});
        }
        SelectObject(hdc, g_hStockBrush(9));
        // The tip touches the channel at point 10 for the n-channel ids and points away from it,
        // to point 11, for the rest.
        if (isNChannelMos(id)) polygon({15, 10, 16, 15});
        else polygon({17, 11, 18, 17});
        SelectObject(hdc, GetStockObject(WHITE_BRUSH));
        break;
    case Kind::OpAmp:
        polyline({0, 1, 2, 3, 2});
        polygon({4, 5, 6});
        // Comes after the triangle so that the small circle lies over its edge, marking the input
        // in row 1, which is the second terminal.
        pointEllipse(7, 8);
        break;
    case Kind::Core:
        pointRect(6, 7);
        // The positive sweep goes from the top over the left side to the bottom, so the coils
        // bulge away from the core bar on their right.
        winding(1, 2, 3, 4, 5, 9, 180);
        break;
    case Kind::DcMachine:
        // The negative sweep makes the coils bulge right, towards the armature.
        winding(0, 1, 2, 3, 4, 5, -180);
        polyline({6, 7, 6});
        SelectObject(hdc, GetStockObject(BLACK_BRUSH));
        // Black from 0.5 to 3.5, then covered from 0.8 to 3.2 by the white armature, so only the
        // two brush ends of 0.3 cells remain.
        pointRect(8, 9);
        SelectObject(hdc, GetStockObject(WHITE_BRUSH));
        pointRoundRect(10, 11);
        polyline({12, 13, 14, 13, 15, 13});
        polyline({16, 17, 16});
        pointRect(18, 19);
        break;
    case Kind::AcMachine: {
        const bool three = id == 2066;
        // Spokes from the upper terminals and the shaft to the centre. Without a third phase the
        // middle spoke shrinks to the centre point and draws nothing extra.
        polyline({0, 3, three ? 1 : 3, 3, 2, 3, 4, 3});
        pointRect(5, 6);
        circleAt(3, static_cast<int>(1.6 * s()));
        // Drawn between the two circles on purpose of order: the lower leads cross the outer ring
        // and stop at the inner circle, while the upper leads end at the outer one.
        if (id == 2065 || three) polyline({7, 3, three ? 8 : 3, 3, 9, 3});
        circleAt(3, static_cast<int>(0.9 * s()));
        break;
    }
    case Kind::SMachine:
        polyline({0, 3, 1, 3, 2, 3, 4, 3});
        pointRect(5, 6);
        circleAt(3, static_cast<int>(1.6 * s()));
        // The lower leads enter the ring like this as well; their meeting point (2, 2.2)
        // disappears under the inner circle drawn next.
        polyline({7, 8, 9, 10, 11, 10});
        circleAt(3, static_cast<int>(0.9 * s()));
        pointRect(12, 13);
        break;
    }
    // Stubs and the dot come last, so no filled body can cover them.
    if (m_kind == Kind::Diode && m_inputs > 0) drawInputs();
    if (hasMeasuringOutputs(m_kind) && m_outputs > 0) drawTerminalDot();
}
