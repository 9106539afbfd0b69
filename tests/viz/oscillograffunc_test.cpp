#include "viz/OscillografFunc.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal as numbers (to rounding), or both NaN.
bool sameBound(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) <= std::fabs(b) * 1e-12;
}

struct TickCase {
    const char* what;
    double lo, hi;
    int pixels;
    std::uint8_t snap;
    // expected
    double step, mant;
    int exp;
    double firstIdx;
    int offsetMode, originIdx;
    double origin;
    double loAfter, hiAfter;
};

// Worked by hand: divisions = pixels / 35 (1 below 2), raw = range / divisions,
// exp = ceil(log10 raw), r = raw / 10^exp picks 0.2 (r <= 0.2), 0.5 (r <= 0.5) or 0.1 with
// exp + 1.
const TickCase kTickCases[] = {
    // 11 divisions, raw 0.909: r 0.909 gives 0.1 x 10^1.
    {"[0, 10] on 400 px", 0, 10, 400, 0, 1, 0.1, 1, 0, 0, 0, 0, 0, 10},
    // 8 divisions, raw 0.075: 0.1 x 10^0; ticks 1000.2 .. 1000.8, 1000.5 scores 2 at k 3.
    {"[1000.2, 1000.8] on 300 px", 1000.2, 1000.8, 300, 0, 0.1, 0.1, 0, 10002, 1, 3, 1000.5, 1000.2, 1000.8},
    // 7 divisions, raw 2: r 0.2 gives 0.2 x 10^1; floor(-8.5) = -9, first tick -18; the tick
    // -10 (k 4, v -1.0) has one trailing zero.
    {"[-17, -3] on 260 px", -17, -3, 260, 0, 2, 0.2, 1, -9, 1, 4, -10, -17, -3},
    // 8 divisions, raw 0.04375: r 0.4375 gives 0.5 x 10^-1; hi: ceil(0.35 / 0.05) = 7 steps
    // reach 0.35 < 0.37, one more gives 0.4.
    {"[0.02, 0.37] snapped both ways", 0.02, 0.37, 300, 3, 0.05, 0.5, -1, 0, 0, 0, 0, 0, 0.4},
    {"[0.02, 0.37] snapped down only", 0.02, 0.37, 300, 1, 0.05, 0.5, -1, 0, 0, 0, 0, 0, 0.37},
    {"[0.02, 0.37] snapped up only", 0.02, 0.37, 300, 2, 0.05, 0.5, -1, 0, 0, 0, 0, 0.02, 0.4},
    // hi = 0 starts in offset mode; the tick 0 (k 5) ends it.
    {"[-5, 0] ends at zero", -5, 0, 300, 0, 1, 0.1, 1, -5, 0, 5, 0, -5, 0},
    // range 2.0, raw 0.25: 0.5 x 10^0; ticks 5 .. 7.5, 5 (one zero, last digit 5) wins.
    {"hi = lo = 5", 5, 5, 300, 0, 0.5, 0.5, 0, 10, 1, 0, 5, 5, 5},
    {"69 px give one division", 0, 10, 69, 0, 10, 0.1, 2, 0, 0, 0, 0, 0, 10},
    {"70 px give two", 0, 10, 70, 0, 5, 0.5, 1, 0, 0, 0, 0, 0, 10},
    {"negative pixels give one division", 0, 10, -50, 0, 10, 0.1, 2, 0, 0, 0, 0, 0, 10},
    // Inverted bounds: the grid of [0, 10]; snapping leaves them alone.
    {"inverted [10, 0]", 10, 0, 400, 3, 1, 0.1, 1, 0, 0, 0, 0, 10, 0},
    // Not finite: the grid of [-1, 1] on 8 divisions (0.5 x 10^0, first index -2), no snap.
    {"NaN lower bound", kNaN, 1, 300, 3, 0.5, 0.5, 0, -2, 0, 0, 0, kNaN, 1},
    {"infinite upper bound", 0, kInf, 300, 3, 0.5, 0.5, 0, -2, 0, 0, 0, 0, kInf},
    {"both infinite", -kInf, kInf, 300, 3, 0.5, 0.5, 0, -2, 0, 0, 0, -kInf, kInf},
    {"range overflows", -DBL_MAX, DBL_MAX, 300, 3, 0.5, 0.5, 0, -2, 0, 0, 0, -DBL_MAX, DBL_MAX},
    {"range too small for an exponent", 0, 5e-324, 300, 3, 0.5, 0.5, 0, -2, 0, 0, 0, 0, 5e-324},
    // raw 2.5e299: exp 300, r 0.25 gives 0.5 x 10^300.
    {"huge finite range", -1e300, 1e300, 300, 0, 5e299, 0.5, 300, -2, 0, 0, 0, -1e300, 1e300},
    // 1141 divisions, raw 0.175: 0.2 x 10^0; first index 501 (100.2); the tick 200 (two
    // zeros) is 499 steps in, which a byte would wrap to 243.
    {"very wide plot", 100.2, 299.8, 39965, 0, 0.2, 0.2, 0, 501, 1, 499, 200, 100.2, 299.8},
    // 8 divisions, raw 1: 0.1 x 10^1; the first tick 1e15 has fifteen zeros.
    {"far from zero", 1e15, 1e15 + 8, 280, 0, 1, 0.1, 1, 1e15, 1, 0, 1e15, 1e15, 1e15 + 8},
};

TEST(CalcAxisTicks, GridFollowsTheDecadeStepsAndTheRoundestOrigin) {
    for (const TickCase& c : kTickCases) {
        SCOPED_TRACE(c.what);
        COscillografTicks t;
        t.snap = c.snap;
        double lo = c.lo, hi = c.hi;
        COscillografFunc::calcAxisTicks(hi, lo, c.pixels, t);
        EXPECT_DOUBLE_EQ(t.tickStep, c.step);
        EXPECT_DOUBLE_EQ(t.mant, c.mant);
        EXPECT_EQ(t.exp, c.exp);
        EXPECT_DOUBLE_EQ(t.firstIdx, c.firstIdx);
        EXPECT_DOUBLE_EQ(t.firstTick, c.firstIdx * c.step);
        EXPECT_EQ(t.offsetMode, c.offsetMode);
        EXPECT_EQ(t.originIdx, c.originIdx);
        EXPECT_NEAR(t.origin, c.origin, std::fabs(c.origin) * 1e-12);
        EXPECT_TRUE(sameBound(lo, c.loAfter)) << lo;
        EXPECT_TRUE(sameBound(hi, c.hiAfter)) << hi;
        EXPECT_EQ(t.snap, 0);
    }
}

TEST(CalcAxisTicks, RangeIsTwoWhenTheBoundsMeet) {
    COscillografTicks t;
    double lo = 5, hi = 5;
    COscillografFunc::calcAxisTicks(hi, lo, 300, t);
    EXPECT_EQ(t.range, 2.0);
}

struct LayoutCase {
    const char* what;
    double loX, hiX, loY, hiY;
    bool coordLine;
    // expected
    int mB;
    bool marginChanged;
    double scaleX;
    std::int64_t offX;
    double scaleY;
    std::int64_t offY;
};

// Client 436 x 300: the plot spans columns 30 .. 430 (400 steps) and rows 5 .. 283 (278 steps,
// 262 with the 32-pixel bottom margin, rows 5 .. 267).
// scaleX = 400 / (hiX - loX), offX = 401 / 2 + 30 - trunc(scaleX (hiX + loX) / 2);
// scaleY = (5 + mB + 1 - 300) / (hiY - loY), offY = (295 - mB) / 2 + 5 - trunc(scaleY (hiY + loY) / 2).
const LayoutCase kLayoutCases[] = {
    {"plain", 0, 10, -1, 1, false, 16, false, 40, 30, -139, 144},
    {"offset mode on X widens the bottom margin", 1000.2, 1000.8, -1, 1, false, 32, true, 400 / (1000.8 - 1000.2),
     230 - static_cast<std::int64_t>(400 / (1000.8 - 1000.2) * (1000.8 + 1000.2) * 0.5), -131, 136},
    {"the read-out line widens it too", 0, 10, -1, 1, true, 32, true, 40, 30, -131, 136},
    // X [3, 3] is in offset mode (first tick 3 > 0); Y [7, 7]: (295 - 32) / 2 + 5 + 7.
    {"bounds that meet", 3, 3, 7, 7, false, 32, true, 1, 227, -1, 143},
    {"NaN bound maps as [-1, 1]", 0, 10, kNaN, 1, false, 16, false, 40, 30, -139, 144},
    {"infinite bounds map as [-1, 1]", -kInf, kInf, -1, 1, false, 16, false, 200, 230, -139, 144},
    // 400 x (2e8 + 1) / 2 = 40000000200, far beyond 32 bits.
    {"narrow range far from zero", 1e8, 1e8 + 1, -1, 1, false, 32, true, 400, 230 - 40000000200LL, -131, 136},
    {"inverted bounds mirror the axis", 10, 0, -1, 1, false, 16, false, -40, 430, -139, 144},
};

TEST(Layout, MarginsScalesAndOffsetsCentreTheBounds) {
    const RECT client{0, 0, 436, 300};
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.what);
        COscillografAxes a;
        a.loX = c.loX, a.hiX = c.hiX, a.loY = c.loY, a.hiY = c.hiY;
        a.coordLine = c.coordLine;
        COscillografTicks tx, ty;
        EXPECT_EQ(COscillografFunc::layout(client, a, tx, ty), c.marginChanged);
        EXPECT_EQ(a.mB, c.mB);
        EXPECT_EQ(a.lastMB, c.mB);
        EXPECT_DOUBLE_EQ(a.scaleX, c.scaleX);
        EXPECT_EQ(a.offX, c.offX);
        EXPECT_DOUBLE_EQ(a.scaleY, c.scaleY);
        EXPECT_EQ(a.offY, c.offY);
        EXPECT_FALSE(COscillografFunc::layout(client, a, tx, ty)) << "a second layout keeps the margin";
    }
}

TEST(Layout, BoundsReachTheFirstAndLastPixelOfThePlot) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    a.loX = 1e8, a.hiX = 1e8 + 1, a.loY = -1, a.hiY = 1;
    COscillografTicks tx, ty;
    COscillografFunc::layout(client, a, tx, ty);
    EXPECT_EQ(COscillografFunc::mapX(client, a, 1e8), 30);
    EXPECT_EQ(COscillografFunc::mapX(client, a, 1e8 + 0.5), 230);
    EXPECT_EQ(COscillografFunc::mapX(client, a, 1e8 + 1), 430);
    EXPECT_EQ(COscillografFunc::mapY(client, a, 1), 5);
    EXPECT_EQ(COscillografFunc::mapY(client, a, -1), 267);
}

TEST(Mapping, ValuesLandInsideThePlotAreaWhateverTheirSize) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    a.loX = 0, a.hiX = 10, a.loY = -1, a.hiY = 1;
    COscillografTicks tx, ty;
    COscillografFunc::layout(client, a, tx, ty);  // x = 40 v + 30, y = -139 v + 144

    struct Case {
        double v;
        LONG x, y;
    };
    const Case cases[] = {
        {0, 30, 144},
        {10, 430, 5},          // y clamped to the top row
        {-1, 30, 283},         // x clamped to the first column
        {2.5, 130, 5},
        {0.5, 50, 74},         // y = 74.5
        {-0.5, 30, 213},       // y = 213.5
        {9.99, 429, 5},        // x = 429.6
        {11, 430, 5},
        {1e300, 430, 5},
        {-1e300, 30, 283},
        {DBL_MAX, 430, 5},
        {kInf, 430, 5},
        {-kInf, 30, 283},
        {kNaN, 30, 5},         // NaN: first column, top row
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COscillografFunc::mapX(client, a, c.v), c.x) << c.v;
        EXPECT_EQ(COscillografFunc::mapY(client, a, c.v), c.y) << c.v;
    }
}

TEST(Mapping, DegenerateWindowsStillMapIntoTheirEdges) {
    for (RECT client : {RECT{0, 0, 0, 0}, RECT{0, 0, 10, 10}, RECT{0, 0, -50, -50}}) {
        COscillografAxes a;
        a.loX = 0, a.hiX = 10, a.loY = kNaN, a.hiY = kInf;
        COscillografTicks tx, ty;
        COscillografFunc::layout(client, a, tx, ty);
        // Raised to left + 30, then lowered to right - 6: the lower one wins.
        EXPECT_EQ(COscillografFunc::mapX(client, a, 5), client.right - 6);
        EXPECT_EQ(COscillografFunc::mapY(client, a, 5), client.bottom - a.mB - 1);
        COscillografMarks m = COscillografFunc::axisMarks(client, a, tx, ty);
        EXPECT_LE(m.tickMarks.size(), 6u);
    }
}

TEST(Mapping, SharedXCopiesOneColumnToEveryChannel) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    a.loX = 0, a.hiX = 10, a.loY = -1, a.hiY = 1;
    a.sharedX = 1;
    COscillografTicks tx, ty;
    COscillografFunc::layout(client, a, tx, ty);

    double x[] = {0, 2.5}, y0[] = {0, 1}, y1[] = {-1, kNaN};
    double* data[] = {x, y0, y1};
    POINT p0[2] = {}, p1[2] = {};
    POINT* pix[] = {p0, p1};
    COscillografFunc::mapSampleSharedX(client, a, 2, data, pix, 1);
    EXPECT_EQ(p0[1], (POINT{130, 5}));
    EXPECT_EQ(p1[1], (POINT{130, 5}));
    EXPECT_EQ(p0[0], (POINT{0, 0})) << "other samples untouched";

    double px0[] = {10, 0}, py0[] = {-1, 0}, px1[] = {5, kInf}, py1[] = {0.5, -kInf};
    double* pairs[] = {px0, py0, px1, py1};
    COscillografFunc::mapSamplePairs(client, a, 2, pairs, pix, 0);
    EXPECT_EQ(p0[0], (POINT{430, 283}));
    EXPECT_EQ(p1[0], (POINT{230, 74}));
}

TEST(Mapping, FullRemapsTouchOnlyTheirAxisAndOnlyStoredSamples) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    a.loX = 0, a.hiX = 10, a.loY = -1, a.hiY = 1;
    a.sharedX = 0;
    COscillografTicks tx, ty;
    COscillografFunc::layout(client, a, tx, ty);

    // Two X/Y pairs, capacity 3, two samples stored.
    double x0[] = {0, 5, 9}, y0[] = {0, 1, 1}, x1[] = {10, 2.5, 9}, y1[] = {-1, 0.5, 1};
    double* data[] = {x0, y0, x1, y1};
    const POINT unset{-7, -7};
    POINT p0[3] = {unset, unset, unset}, p1[3] = {unset, unset, unset};
    POINT* pix[] = {p0, p1};
    COscillografBuffers b;
    b.channels = b.allocChannels = 2;
    b.capacity = b.allocCapacity = 3;
    b.data = data;
    b.pix = pix;
    b.count = 2;

    COscillografFunc::mapAllX(client, a, b);
    EXPECT_EQ(p0[0], (POINT{30, -7}));
    EXPECT_EQ(p1[1], (POINT{130, -7}));
    COscillografFunc::mapAllY(client, a, b);
    EXPECT_EQ(p0[1], (POINT{230, 5}));
    EXPECT_EQ(p1[0], (POINT{430, 283}));
    EXPECT_EQ(p1[2], unset) << "beyond the stored count";

    // Shared X: one X array for both channels.
    a.sharedX = 1;
    double* shared[] = {x0, y0, y1};
    b.data = shared;
    b.count = 7;  // more than the arrays hold: only the allocated three are mapped
    COscillografFunc::mapAllXY(client, a, b);
    EXPECT_EQ(p1[0], (POINT{30, 283}));
    EXPECT_EQ(p1[2], (POINT{390, 5}));

    b.data = nullptr;  // no arrays (0 samples): nothing happens
    COscillografFunc::mapAllXY(client, a, b);
}

// Client 436 x 300 with [0, 10] x [-1, 1]: x = 40 v + 30, y = -139 v + 144, ticks every 1
// (labels v / 10) and every 0.5.
TEST(AxisMarks, TicksAndLabelsSitWhereTheGridPutsThem) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    a.loX = 0, a.hiX = 10, a.loY = -1, a.hiY = 1;
    COscillografTicks tx, ty;
    COscillografFunc::layout(client, a, tx, ty);
    COscillografMarks m = COscillografFunc::axisMarks(client, a, tx, ty);

    using Kind = COscillografMarks::Kind;
    std::vector<COscillografMarks::Line> expectedMarks;
    for (int i = 1; i <= 10; ++i) expectedMarks.push_back({{40 * i + 30, 283}, {40 * i + 30, 280}});  // 11 is beyond
    for (LONG y : {213, 144, 74}) expectedMarks.push_back({{31, y}, {34, y}});  // rows 5 and -64 are not
    ASSERT_EQ(m.tickMarks.size(), expectedMarks.size());
    for (std::size_t i = 0; i < expectedMarks.size(); ++i) {
        EXPECT_EQ(m.tickMarks[i].from, expectedMarks[i].from) << i;
        EXPECT_EQ(m.tickMarks[i].to, expectedMarks[i].to) << i;
    }

    std::vector<COscillografMarks::Label> expected;
    const char* xTexts[] = {" 0.1", " 0.2", " 0.3", " 0.4", " 0.5", " 0.6", " 0.7", " 0.8", " 0.9"};
    for (int i = 1; i <= 9; ++i) expected.push_back({Kind::XTick, {40 * i + 17, 284}, xTexts[i - 1]});
    // The tick 10 stands on the frame's last column: 431 - 430 is not more than 20.
    expected.push_back({Kind::XExp, {391, 267}, "x10^1"});
    expected.push_back({Kind::YTick, {3, 205}, "-0.5"});
    expected.push_back({Kind::YTick, {3, 136}, " 0.0"});
    expected.push_back({Kind::YTick, {3, 66}, " 0.5"});
    ASSERT_EQ(m.labels.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m.labels[i].kind, expected[i].kind) << i;
        EXPECT_EQ(m.labels[i].at, expected[i].at) << i;
        EXPECT_EQ(m.labels[i].text, expected[i].text) << i;
    }
}

std::vector<std::string> textsOf(const COscillografMarks& m, COscillografMarks::Kind kind) {
    std::vector<std::string> out;
    for (const auto& l : m.labels)
        if (l.kind == kind) out.push_back(l.text);
    return out;
}

// X [1000.2, 1000.8] over 300 pixels and Y [-17, -3] over 260: both axes label offsets from
// their origins 1000.5 (index 3) and -10 (index 4, step 2 = 0.2 x 10^1).
TEST(AxisMarks, OffsetLabelsAndTheOriginLine) {
    const RECT client{0, 0, 335, 281};
    COscillografAxes a;
    a.loX = 1000.2, a.hiX = 1000.8, a.loY = -17, a.hiY = -3;
    COscillografTicks tx, ty;
    EXPECT_TRUE(COscillografFunc::layout(client, a, tx, ty));
    ASSERT_EQ(tx.originIdx, 3);
    ASSERT_EQ(ty.originIdx, 4);
    COscillografMarks m = COscillografFunc::axisMarks(client, a, tx, ty);

    using Kind = COscillografMarks::Kind;
    // Ticks 1000.3 .. 1000.8; the last one stands on the frame and gets no label.
    EXPECT_EQ(textsOf(m, Kind::XTick), (std::vector<std::string>{"-0.2", "-0.1", " 0.0", " 0.1", " 0.2"}));
    // Ticks -16 .. -2 are offsets -0.6 .. 0.8 from -10 in tens; -2 lies above the plot.
    EXPECT_EQ(textsOf(m, Kind::YTick),
              (std::vector<std::string>{"-0.6", "-0.4", "-0.2", " 0.0", " 0.2", " 0.4", " 0.6"}));
    EXPECT_TRUE(textsOf(m, Kind::XExp).empty());
    EXPECT_EQ(textsOf(m, Kind::YExp), (std::vector<std::string>{"x10^1"}));
    ASSERT_FALSE(m.labels.empty());
    const auto& line = m.labels.back();
    EXPECT_EQ(line.kind, Kind::OriginLine);
    EXPECT_EQ(line.text, "Xo: 1000.5; Yo: -10");
    EXPECT_EQ(line.at, (POINT{3, 264}));
    EXPECT_EQ(a.mB, 32);
}

TEST(AxisMarks, OriginLineFlagsAnIndexBeyondExactDoubles) {
    const RECT client{0, 0, 315, 300};  // 280 pixels, 8 divisions of 1
    COscillografAxes a;
    a.loX = 1e15, a.hiX = 1e15 + 8, a.loY = -1, a.hiY = 1;
    COscillografTicks tx, ty;
    COscillografFunc::layout(client, a, tx, ty);
    COscillografMarks m = COscillografFunc::axisMarks(client, a, tx, ty);
    EXPECT_EQ(textsOf(m, COscillografMarks::Kind::OriginLine), (std::vector<std::string>{"Xo: 1000000000000000?!"}));
}

TEST(AxisMarks, LabelsOfHugeBoundsAreCutToNineCharacters) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    a.loX = -1e300, a.hiX = 1e300, a.loY = kNaN, a.hiY = kNaN;
    COscillografTicks tx, ty;
    COscillografFunc::layout(client, a, tx, ty);
    // X: 11 divisions of 2e300 give 0.2 x 10^300, and labels v / 10^300 stay short. With the
    // exponent forced to -5 they would run to 300 digits.
    tx.exp = -5;
    COscillografMarks m = COscillografFunc::axisMarks(client, a, tx, ty);
    ASSERT_FALSE(m.labels.empty());
    for (const auto& l : m.labels) {
        if (l.kind != COscillografMarks::Kind::OriginLine) {
            EXPECT_LE(l.text.size(), 9u) << l.text;
        }
    }
    EXPECT_EQ(textsOf(m, COscillografMarks::Kind::XExp), (std::vector<std::string>{"x10^-5"}));
}

TEST(AxisMarks, GridsWithoutAUsableStepHaveNoTicks) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    for (double step : {0.0, kNaN, -1.0, kInf}) {
        COscillografTicks tx, ty;
        tx.tickStep = ty.tickStep = step;
        COscillografMarks m = COscillografFunc::axisMarks(client, a, tx, ty);
        EXPECT_TRUE(m.tickMarks.empty()) << step;
    }
}

TEST(AxisMarks, TickLoopsAreCappedByTheDivisionsOfTheWindow) {
    const RECT client{0, 0, 436, 300};
    COscillografAxes a;
    COscillografTicks tx, ty;
    tx.tickStep = ty.tickStep = 1e-300;
    tx.range = ty.range = 1e300;  // 1e600 ticks if nothing stopped the loop
    COscillografMarks m = COscillografFunc::axisMarks(client, a, tx, ty);
    // At most 436 / 35 + 1 = 13 X ticks and 300 / 35 + 1 = 9 Y ticks.
    EXPECT_LE(m.tickMarks.size(), 22u);
}

TEST(MouseWords, ToShortReadsTheWordAsSigned) {
    EXPECT_EQ(COscillografFunc::toShort(0x0000), 0);
    EXPECT_EQ(COscillografFunc::toShort(0x7FFF), 32767);
    EXPECT_EQ(COscillografFunc::toShort(0x8000), -32768);
    EXPECT_EQ(COscillografFunc::toShort(0xFFFF), -1);
}

}  // namespace
