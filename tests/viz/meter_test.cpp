// The meter and slider control: scale, clamping and its single event, the knob under the mouse,
// the drawing, SliderMove from a kernel thread delivered on the control's thread, and the class
// as libTolmaro2 registers it.
#include "viz/Meter.h"

#include "platform/com/registry.h"
#include "platform/gdi/gdi.h"
#include "platform/win/input.h"
#include "platform/win/window.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Move {
    double value;
    std::thread::id thread;
};

// The class of the windows that hold a meter in these tests: a white client area.
bool registerParentClass() {
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "MeterTestParent";
        return RegisterClassExA(&wc) != 0;
    }();
    return registered;
}

// A meter with an event sink, hosted (or not) in a parent window at (100, 100) on the screen.
class MeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registerParentClass());
        ResetInput();
        PumpMessages();  // this thread's queue, before another thread posts to it
        ISV_Meter* iface = nullptr;
        ASSERT_EQ(CSV_Meter::CreateInstance(nullptr, IID_ISV_Meter, reinterpret_cast<void**>(&iface)), S_OK);
        meter = static_cast<CSV_Meter*>(iface);
        sink = FunctionDispatch::create();
        sink->AddRef();
        sink->add(DISPID_SliderMove, "SliderMove", [this](WORD, std::vector<VARIANT>& args, VARIANT*) {
            moves.push_back({args.at(0).dblVal, std::this_thread::get_id()});
            return S_OK;
        });
        sink->add(DISPID_onDblClick, "onDblClick", [this](WORD, std::vector<VARIANT>&, VARIANT*) {
            ++dblClicks;
            return S_OK;
        });
        ASSERT_EQ(AtlAdvise(iface, sink, DIID__ISV_MeterEvents, &cookie), S_OK);
    }

    void TearDown() override {
        if (meter) static_cast<ISV_Meter*>(meter)->Release();
        if (parent) DestroyWindow(parent);
        PumpMessages();
        if (sink) sink->Release();
    }

    // The control window, 300 x 40 at the parent's client origin.
    HWND host() {
        parent = CreateWindowExA(0, "MeterTestParent", "", WS_POPUP | WS_VISIBLE, 100, 100, 300, 40, nullptr,
                                 nullptr, nullptr, nullptr);
        RECT rc{0, 0, 300, 40};
        HWND w = nullptr;
        EXPECT_EQ(meter->CreateControlWindow(parent, &rc, &w), S_OK);
        return w;
    }

    std::vector<DrawRecord> draw() {
        HDC dc = CreateRecordingDC(300, 40);
        RECT rc{0, 0, 300, 40};
        ATL_DRAWINFO di{sizeof di, dc, &rc};
        meter->OnDraw(di);
        std::vector<DrawRecord> r = GetDCRecords(dc);
        DeleteDC(dc);
        return r;
    }

    void send(UINT msg, WPARAM wParam, int x, int y) { meter->ProcessWindowMessage(nullptr, msg, wParam, MAKELPARAM(x, y), result_); }

    CSV_Meter* meter = nullptr;
    FunctionDispatch* sink = nullptr;
    DWORD cookie = 0;
    HWND parent = nullptr;
    std::vector<Move> moves;
    int dblClicks = 0;

private:
    LRESULT result_ = 0;
};

double valueOf(CSV_Meter* m) {
    double v = -12345;
    m->get_value(&v);
    return v;
}

std::vector<double> valuesOf(const std::vector<Move>& moves) {
    std::vector<double> v;
    for (const Move& m : moves) v.push_back(m.value);
    return v;
}

struct Line {
    POINT from, to;
    COLORREF color;
};

std::vector<Line> linesOf(const std::vector<DrawRecord>& records) {
    std::vector<Line> lines;
    for (const DrawRecord& r : records)
        if (r.op == DrawOp::LineTo) lines.push_back({r.points[0], r.points[1], r.pen.color});
    return lines;
}

// The vertical ticks that end at `top` (16 major, 17 half, 18 minor), by x.
std::vector<int> ticksTo(const std::vector<DrawRecord>& records, int top) {
    std::vector<int> xs;
    for (const Line& l : linesOf(records))
        if (l.from.y == 21 && l.to.y == top && l.from.x == l.to.x) xs.push_back(l.from.x);
    return xs;
}

struct Text {
    int x, y;
    std::string text;
};

std::vector<Text> textsOf(const std::vector<DrawRecord>& records) {
    std::vector<Text> t;
    for (const DrawRecord& r : records)
        if (r.op == DrawOp::TextOut) t.push_back({r.points[0].x, r.points[0].y, r.text});
    return t;
}

// The red value bar on row 24.
Line barOf(const std::vector<DrawRecord>& records) {
    for (const Line& l : linesOf(records))
        if (l.color == 0x0000FF) return l;
    return {{-1, -1}, {-1, -1}, 0};
}

// ---- scale and labels ---------------------------------------------------------------------

TEST_F(MeterTest, DefaultScaleRunsFrom16To216WithLabelsInStepsOfPoint2AndTheExponent) {
    std::vector<DrawRecord> r = draw();
    // 40 px per major division: majors at 16 + 40 i, halves 20 px further, minors every 4 px.
    EXPECT_EQ(ticksTo(r, 16), (std::vector<int>{16, 56, 96, 136, 176, 216}));
    EXPECT_EQ(ticksTo(r, 17), (std::vector<int>{36, 76, 116, 156, 196}));
    std::vector<int> minors = ticksTo(r, 18);
    ASSERT_EQ(minors.size(), 50u);  // 10 x 5
    EXPECT_EQ(minors.front(), 16);
    EXPECT_EQ(minors.back(), 16 + 49 * 4);

    std::vector<Text> texts = textsOf(r);
    ASSERT_EQ(texts.size(), 7u);
    const char* labels[] = {" 0.0", " 0.2", " 0.4", " 0.6", " 0.8", " 1.0"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(texts[i].text, labels[i]);
        EXPECT_EQ(texts[i].x, 3 + 40 * i);  // leftPad 2 + 1
        EXPECT_EQ(texts[i].y, 1);
    }
    // After the last label: 2 + 5 x 40 + 31.
    EXPECT_EQ(texts[6].text, "x10^1");
    EXPECT_EQ(texts[6].x, 233);
    EXPECT_EQ(texts[6].y, 5);

    // The bar row is erased in white from 16 to one past the scale's end.
    std::vector<Line> lines = linesOf(r);
    auto erase = std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.color == 0xFFFFFF; });
    ASSERT_NE(erase, lines.end());
    EXPECT_EQ(erase->from.x, 16);
    EXPECT_EQ(erase->to.x, 217);
    EXPECT_EQ(erase->to.y, 24);
}

TEST_F(MeterTest, LabelsAreCutToNineCharactersAndExponentZeroHasNoExponentLabel) {
    // mant 0.1, exponent 0, the left end 123456789 majors from 0: 12345678.9 is " 12345678.9".
    meter->SetScale(1, 0, 2, 123456789, 4);
    std::vector<Text> texts = textsOf(draw());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, " 12345678");
    EXPECT_EQ(texts[1].text, " 12345679");  // 12345679.0

    meter->SetScale(1, -5, 2, 0, 4);
    texts = textsOf(draw());
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3].text, "x10^-5");
}

TEST_F(MeterTest, PixelsPerMinorDivisionAreAtLeastThreeAndMinorTicksCountModulo256) {
    struct Case {
        SHORT perPx, amnt;
        int spacing;
        size_t minors;
    } cases[] = {
        {1, 5, 3, 50},
        {4, 30, 4, 44},    // 300 modulo 256
        {-7, 5, 3, 50},
        {256, 5, 3, 50},   // low byte 0: still at least 3
        {259, 2, 3, 20},   // low byte 3
        {10, 26, 10, 4},   // 260 modulo 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PerPx " << c.perPx << ", dxAmnt " << c.amnt);
        meter->SetScale(2, 1, c.amnt, 0, c.perPx);
        std::vector<DrawRecord> r = draw();
        std::vector<int> minors = ticksTo(r, 18);
        ASSERT_EQ(minors.size(), c.minors);
        EXPECT_EQ(minors[1] - minors[0], c.spacing);
        EXPECT_EQ(ticksTo(r, 16).size(), static_cast<size_t>(c.amnt) + 1);
    }
}

// ---- range and value ----------------------------------------------------------------------

TEST_F(MeterTest, SetScaleSetsTheRangeValuesAreClampedTo) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        SHORT mantissa, exp, amnt;
        LONG shift;
        double put, expected;
    } cases[] = {
        {2, 1, 5, 0, 99, 10},       // 10 x 5 x 0.2
        {2, 1, 5, 0, -5, 0},
        {3, 0, 4, -2, -7, -1},      // 1 x -2 x 0.5
        {3, 0, 4, -2, 7, 1},        // 1 x (4 - 2) x 0.5
        {3, 0, 4, -2, 0.25, 0.25},
        {1, -2, 10, 3, 1, 0.013},   // 0.01 x 13 x 0.1
        {1, -2, 10, 3, 0, 0.003},   // 0.01 x 3 x 0.1
        {7, 0, 5, 0, 9, 0.5},       // any other mantissa is 0.1
        {2, 32767, 5, 0, inf, 1e290},    // the exponent bounded at 290: 1e290 x 5 x 0.2
        {2, 32767, 5, 0, -inf, 0},
        {2, -32768, 5, 0, inf, 1e-290},  // and at -290
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SetScale(" << c.mantissa << ", " << c.exp << ", " << c.amnt << ", "
                                        << c.shift << ") put " << c.put);
        meter->SetScale(c.mantissa, c.exp, c.amnt, c.shift, 4);
        meter->put_value(c.put);
        EXPECT_DOUBLE_EQ(valueOf(meter), c.expected);
    }
}

TEST_F(MeterTest, AcceptedChangeFiresOneSliderMoveAndRepeatsOrNaNFireNothing) {
    meter->put_value(99);
    EXPECT_EQ(valueOf(meter), 10);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].value, 10);
    EXPECT_EQ(moves[0].thread, std::this_thread::get_id());

    meter->put_value(99);
    meter->put_value(10);
    meter->put_value(std::nan(""));
    meter->showValue(std::nan(""));
    EXPECT_EQ(valueOf(meter), 10);
    EXPECT_EQ(moves.size(), 1u);

    // The scale is not re-clamped by SetScale; the next put is.
    meter->SetScale(3, 0, 4, -2, 5);
    EXPECT_EQ(valueOf(meter), 10);
    meter->showValue(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(valuesOf(moves), (std::vector<double>{10, -1}));
}

TEST_F(MeterTest, SliderModeReadsBackAsVariantBoolThroughDispatch) {
    struct Case {
        VARIANT_BOOL put;
        VARIANT_BOOL got;
    } cases[] = {{VARIANT_TRUE, VARIANT_TRUE}, {VARIANT_FALSE, VARIANT_FALSE}, {static_cast<VARIANT_BOOL>(5), VARIANT_TRUE}};
    for (const Case& c : cases) {
        CComVariant arg;
        arg.vt = VT_BOOL;
        arg.boolVal = c.put;
        ASSERT_EQ(DispInvokeByName(meter, "SliderMode", DISPATCH_PROPERTYPUT, {arg}, nullptr), S_OK);
        CComVariant got;
        ASSERT_EQ(DispInvokeByName(meter, "SliderMode", DISPATCH_PROPERTYGET, {}, &got), S_OK);
        EXPECT_EQ(got.vt, VT_BOOL);
        EXPECT_EQ(got.boolVal, c.got) << "put " << c.put;
    }
    // The other members by their dispids.
    CComVariant v;
    ASSERT_EQ(DispInvoke(meter, DISPID_SV_Meter_SetScale, DISPATCH_METHOD,
                         {CComVariant(SHORT(3)), CComVariant(SHORT(0)), CComVariant(SHORT(4)), CComVariant(LONG(-2)),
                          CComVariant(SHORT(5))},
                         nullptr),
              S_OK);
    ASSERT_EQ(DispInvoke(meter, DISPID_SV_Meter_value, DISPATCH_PROPERTYPUT, {CComVariant(-3.0)}, nullptr), S_OK);
    ASSERT_EQ(DispInvoke(meter, DISPID_SV_Meter_value, DISPATCH_PROPERTYGET, {}, &v), S_OK);
    EXPECT_EQ(v.dblVal, -1);
    ASSERT_EQ(DispInvoke(meter, DISPID_SV_Meter_Q7ID, DISPATCH_PROPERTYPUT, {CComVariant(LONG(77))}, nullptr), S_OK);
    EXPECT_EQ(meter->Q7ID.load(), 77);
}

// ---- the bar and the knob -----------------------------------------------------------------

TEST_F(MeterTest, BarRunsFromTheZeroPointOrTheNearerEndToTheValue) {
    struct Case {
        SHORT mantissa, exp, amnt;
        LONG shift;
        SHORT perPx;
        double value;
        int from, to;
    } cases[] = {
        // p = 3.3 / 10 / 0.2 = 1.6499999999999997; trunc(16 + 40 p + 1) = trunc(82.99999999999999)
        {2, 1, 5, 0, 4, 3.3, 16, 82},
        {2, 1, 5, 0, 4, 10, 16, 217},   // 16 + 200 + 1
        {2, 1, 5, 0, 4, 0, 16, 15},     // 16 - 0.5 truncated
        // Zero inside: starts at the third major tick, 16 + 2 x 50
        {3, 0, 4, -2, 5, -0.5, 116, 65},  // p = -0.5 / 0.5 + 2 = 1: trunc(16 + 50 - 0.5)
        {3, 0, 4, -2, 5, 0.5, 116, 167},  // p = 3: 16 + 150 + 1
        // Zero left of the scale: from its left end
        {2, 0, 5, 3, 4, 0.8, 16, 57},     // p = 0.8 / 0.2 - 3 = 1: 16 + 40 + 1
        // Zero right of the scale: from its right end, 5 majors along
        {2, 0, 5, -9, 4, -1.2, 216, 135},  // p = -1.2 / 0.2 + 9 = 3.000000000000001: trunc(16 + 120 - 0.5)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SetScale(" << c.mantissa << ", " << c.exp << ", " << c.amnt << ", "
                                        << c.shift << ", " << c.perPx << ") value " << c.value);
        meter->SetScale(c.mantissa, c.exp, c.amnt, c.shift, c.perPx);
        meter->put_value(c.value);
        Line bar = barOf(draw());
        EXPECT_EQ(bar.from.x, c.from);
        EXPECT_EQ(bar.to.x, c.to);
        EXPECT_EQ(bar.from.y, 24);
        EXPECT_EQ(bar.to.y, 24);
    }
}

TEST_F(MeterTest, SliderDrawsItsKnobCentredOnTheBarEnd) {
    meter->put_SliderMode(VARIANT_TRUE);
    meter->put_value(3.3);
    std::vector<DrawRecord> r = draw();
    // Knob 5 px wide, half 2: left = trunc(16 + 40 x 1.6499999999999997 + 0.5 - 2) = 80.
    std::vector<RECT> blue, cyan;
    for (const DrawRecord& d : r) {
        if (d.op != DrawOp::Rectangle) continue;
        if (d.pen.color == 0xFF0000) blue.push_back(d.rect);
        if (d.pen.color == 0xFFFF00) cyan.push_back(d.rect);
    }
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    ASSERT_EQ(blue.size(), 2u);
    EXPECT_EQ(text(blue[0]), "80,3,85,14");
    EXPECT_EQ(text(blue[1]), "81,14,84,16");
    ASSERT_EQ(cyan.size(), 1u);
    EXPECT_EQ(text(cyan[0]), "81,4,83,13");

    meter->put_SliderMode(VARIANT_FALSE);
    for (const DrawRecord& d : draw()) EXPECT_NE(d.op, DrawOp::Rectangle);
}

TEST_F(MeterTest, ClickBesideTheKnobStepsToTheNextMinorDivisionTowardTheClick) {
    struct Case {
        SHORT mantissa, exp, amnt;
        LONG shift;
        SHORT perPx;
        double start;
        int x, y;
        double expected;
    } cases[] = {
        // 3.3 / 0.2 = 16.499999999999996 rounds to 16; knob 80..85, hit 77..88 by 3..18.
        {2, 1, 5, 0, 4, 3.3, 150, 10, 3.4000000000000004},  // 17 x 0.2
        {2, 1, 5, 0, 4, 3.3, 88, 10, 3.4000000000000004},   // just right of the hit rectangle
        {2, 1, 5, 0, 4, 3.3, 20, 10, 3.0},                  // 15 x 0.2
        {2, 1, 5, 0, 4, 3.3, 82, 1, 3.0},                   // above the knob counts as left
        {2, 1, 5, 0, 4, 3.3, 82, 18, 3.0},                  // below it too
        // 3.5 / 0.2 = 17.5: the fraction 0.5 is not above 0.5; knob at trunc(16 + 69.99.. + 0.5 - 2) = 84
        {2, 1, 5, 0, 4, 3.5, 150, 10, 3.6},                 // 18 x 0.2
        // Range -1 .. 1, minor 0.05: -0.33 / 0.05 = -6.6, i = -6, f = -0.6 rounds one further
        // down; knob at trunc(16 + 50 x 1.34 + 0.5 - 2) = 81
        {3, 0, 4, -2, 5, -0.33, 150, 10, -0.30000000000000004},  // (-6 + 1 - 1) x 0.05
        {3, 0, 4, -2, 5, -0.33, 20, 10, -0.4},                   // (-6 - 1 - 1) x 0.05
    };
    meter->put_SliderMode(VARIANT_TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.start << ", click at " << c.x << ", " << c.y);
        meter->SetScale(c.mantissa, c.exp, c.amnt, c.shift, c.perPx);
        meter->put_value(c.start);
        draw();  // the knob follows the value when painted
        send(WM_LBUTTONDOWN, MK_LBUTTON, c.x, c.y);
        send(WM_LBUTTONUP, 0, c.x, c.y);
        EXPECT_DOUBLE_EQ(valueOf(meter), c.expected);
    }
}

TEST_F(MeterTest, MeterModeIgnoresTheMouseButDoubleClicks) {
    HWND w = host();
    UpdateWindow(w);
    meter->put_value(3.3);
    moves.clear();
    POINT p{150, 10};
    ClientToScreen(w, &p);
    SetManualMessageClock(true);  // the two clicks fall within the double-click time
    InputMouseClick(MouseButton::Left, p.x, p.y);
    InputMouseClick(MouseButton::Left, p.x, p.y);
    PumpMessages();
    SetManualMessageClock(false);
    EXPECT_EQ(valueOf(meter), 3.3);
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(dblClicks, 1);
}

TEST_F(MeterTest, DragReportsEverySecondChangeWithAToggleThatOutlivesTheDrag) {
    sliderMoveToggle.store(0);
    meter->put_SliderMode(VARIANT_TRUE);
    draw();  // value 0: knob at trunc(16 + 0.5 - 2) = 14, hit 11..22
    moves.clear();
    send(WM_LBUTTONDOWN, MK_LBUTTON, 16, 10);
    // value = 10 x ((x - 16) / 40) x 0.2: 1, 2, 3, 4
    for (int x : {36, 56, 76, 96}) send(WM_MOUSEMOVE, MK_LBUTTON, x, 10);
    EXPECT_EQ(valueOf(meter), 4);
    EXPECT_EQ(valuesOf(moves), (std::vector<double>{2, 4}));
    send(WM_LBUTTONUP, 0, 96, 10);
    send(WM_MOUSEMOVE, MK_LBUTTON, 116, 10);  // no longer dragging
    EXPECT_EQ(valueOf(meter), 4);

    // The next drag goes on counting: its first change is not reported. A move with another
    // key held ends it.
    draw();  // knob at trunc(16 + 80 + 0.5 - 2) = 94
    send(WM_LBUTTONDOWN, MK_LBUTTON, 96, 10);
    send(WM_MOUSEMOVE, MK_LBUTTON, 116, 10);
    send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 136, 10);
    send(WM_MOUSEMOVE, MK_LBUTTON, 136, 10);
    EXPECT_EQ(valueOf(meter), 5);
    EXPECT_EQ(valuesOf(moves), (std::vector<double>{2, 4}));

    // Outside a drag every change is reported.
    draw();
    send(WM_LBUTTONDOWN, MK_LBUTTON, 200, 10);
    EXPECT_EQ(valuesOf(moves), (std::vector<double>{2, 4, 5.2}));
}

TEST_F(MeterTest, TheMouseDragsThePaintedKnobAndReleasingEndsTheDrag) {
    HWND w = host();
    meter->put_SliderMode(VARIANT_TRUE);
    meter->put_value(4);
    UpdateWindow(w);  // knob at 94 .. 99
    auto screen = [&](int x, int y) {
        POINT p{x, y};
        ClientToScreen(w, &p);
        return p;
    };
    POINT press = screen(96, 10), to = screen(136, 10), after = screen(176, 10);
    InputMouseButton(MouseButton::Left, true, press.x, press.y);
    InputMouseMove(to.x, to.y);
    InputMouseButton(MouseButton::Left, false, to.x, to.y);
    InputMouseMove(after.x, after.y);
    PumpMessages();
    EXPECT_EQ(valueOf(meter), 6);  // 10 x (120 / 40) x 0.2
}

TEST_F(MeterTest, DragLeftOfTheScaleGoesToItsLowEndInFractionsOfADivision) {
    meter->put_SliderMode(VARIANT_TRUE);
    meter->put_value(4);
    draw();  // knob at 94
    send(WM_LBUTTONDOWN, MK_LBUTTON, 96, 10);
    struct Case {
        int x;
        double expected;
    } cases[] = {
        {26, 0.5},   // 10 x (10 / 40) x 0.2, not a whole division
        {5, 0},      // 10 x (-11 / 40) x 0.2 = -0.55, clamped
        {17, 0.05},  // 10 x (1 / 40) x 0.2
        {-10, 0},    // a position left of the window, as a signed word
        {400, 10},
    };
    for (const Case& c : cases) {
        send(WM_MOUSEMOVE, MK_LBUTTON, c.x, 10);
        EXPECT_DOUBLE_EQ(valueOf(meter), c.expected) << "x " << c.x;
    }
}

// ---- threads ------------------------------------------------------------------------------

TEST_F(MeterTest, ShowValueFromAnotherThreadIsSeenAtOnceAndReportedInOrderOnTheWindowThread) {
    host();
    std::vector<double> seen;
    std::thread kernel([&] {
        for (double v : {1.0, 2.0, 3.0}) {
            meter->showValue(v);
            seen.push_back(valueOf(meter));
        }
    });
    kernel.join();
    EXPECT_EQ(seen, (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(moves.empty());  // nothing is fired on the kernel thread

    // A change made here after them is reported after them.
    meter->put_value(4);
    PumpMessages();
    EXPECT_EQ(valuesOf(moves), (std::vector<double>{1, 2, 3, 4}));
    for (const Move& m : moves) EXPECT_EQ(m.thread, std::this_thread::get_id());
}

TEST_F(MeterTest, WithoutAWindowKernelChangesAreReportedOnTheCreatingThread) {
    std::thread kernel([&] {
        meter->showValue(7);
        meter->showValue(8);
    });
    kernel.join();
    EXPECT_EQ(valueOf(meter), 8);
    EXPECT_TRUE(moves.empty());
    PumpMessages();
    ASSERT_EQ(valuesOf(moves), (std::vector<double>{7, 8}));
    EXPECT_EQ(moves[0].thread, std::this_thread::get_id());
}

// A window thread that delivers nothing while a kernel thread shows 100000 values holds a
// bounded queue, not one entry per change; when it runs again the values it reports still come
// in the order of the changes and end with the latest one.
TEST_F(MeterTest, AStalledControlThreadHoldsABoundedQueueEndingWithTheLatestValue) {
    for (bool windowed : {false, true}) {
        if (windowed) host();
        moves.clear();
        constexpr int kChanges = 100000;
        auto valueAt = [](int i) { return 0.5 + 9e-5 * i; };  // inside the default scale, never its 0
        std::thread kernel([&] {
            for (int i = 0; i < kChanges; ++i) meter->showValue(valueAt(i));
        });
        kernel.join();
        EXPECT_EQ(valueOf(meter), valueAt(kChanges - 1));
        EXPECT_LE(meter->pendingMoveCount(), CSV_Meter::kMaxPendingMoves) << "windowed " << windowed;
        EXPECT_GE(meter->pendingMoveCount(), 1u);

        PumpMessages();
        EXPECT_EQ(meter->pendingMoveCount(), 0u);
        std::vector<double> v = valuesOf(moves);
        ASSERT_FALSE(v.empty());
        EXPECT_LE(v.size(), CSV_Meter::kMaxPendingMoves);
        EXPECT_EQ(v.back(), valueAt(kChanges - 1));
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()) && std::adjacent_find(v.begin(), v.end()) == v.end());
        EXPECT_EQ(v.front(), valueAt(0));  // the first change waited before the queue filled
        for (const Move& m : moves) EXPECT_EQ(m.thread, std::this_thread::get_id());
    }
}

TEST_F(MeterTest, ReleaseDuringKernelCallsWaitsForTheCallAndLeavesNothingBehind) {
    HWND w = host();
    int slot = metersFindByQ7ID(meter->Q7ID.load());
    ASSERT_GE(slot, 0);
    std::atomic<int> calls{0};
    std::atomic<bool> ended{false};
    std::thread kernel([&] {
        for (int i = 0;; ++i) {
            CMeterUse use(slot);
            if (!use.server()) break;
            use.server()->SetScale(2, 1, 5, 0, 4);
            use.server()->showValue(i % 10);
            double v;
            use.server()->get_value(&v);
            ++calls;
        }
        ended = true;
    });
    while (calls.load() < 50 && !ended.load()) std::this_thread::yield();
    static_cast<ISV_Meter*>(meter)->Release();
    meter = nullptr;
    kernel.join();
    EXPECT_FALSE(IsWindow(w));
    PumpMessages();  // deliveries asked for by the last calls find the meter gone
    EXPECT_EQ(LPMETERSARRAY[slot].load(), nullptr);
}

// ---- class and pictures -------------------------------------------------------------------

TEST_F(MeterTest, AnswersItsInterfacesAndIsSafeForUntrustedCallers) {
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(meter->QueryInterface(IID_IObjectSafety, safety.putVoid()), S_OK);
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    ComPtr<IUnknown> windowed;
    EXPECT_EQ(meter->QueryInterface(IID_IWindowedControl, windowed.putVoid()), S_OK);
    ComPtr<IUnknown> events;
    EXPECT_EQ(meter->QueryInterface(IID_IConnectionPointContainer, events.putVoid()), S_OK);
}

// As the drawing's hosting windows do it: by the CLSID's string form, sized to the window, and
// released with it.
TEST(MeterHost, CreatedByClsidInAWindowAndReleasedWithIt) {
    RegisterControlFactory(CLSID_SV_Meter, [](REFIID riid, void** ppv) {
        return CSV_Meter::CreateInstance(nullptr, riid, ppv);
    });
    ASSERT_TRUE(registerParentClass());
    HWND holder = CreateWindowExA(0, "MeterTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 290, 60, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(holder, nullptr);
    ComPtr<IUnknown> unk;
    ASSERT_EQ(AtlAxCreateControlEx(u"{B8C58A62-4953-43AD-8F6B-7CE1B38DB1BB}", holder, nullptr, nullptr, unk.put()),
              S_OK);
    ComPtr<ISV_Meter> m;
    ASSERT_EQ(unk->QueryInterface(IID_ISV_Meter, m.putVoid()), S_OK);
    unk.reset();
    LONG id = 0;
    m->get_Q7ID(&id);
    int slot = metersFindByQ7ID(id);
    ASSERT_GE(slot, 0);
    HWND control = static_cast<CSV_Meter*>(m.get())->GetControlWindow();
    RECT rc{};
    GetClientRect(control, &rc);
    EXPECT_EQ(rc.right, 290);
    EXPECT_EQ(rc.bottom, 60);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLong(control, GWL_STYLE)), 0x56000000u);

    m.reset();  // the window's own reference keeps it
    EXPECT_NE(LPMETERSARRAY[slot].load(), nullptr);
    DestroyWindow(holder);
    EXPECT_EQ(LPMETERSARRAY[slot].load(), nullptr);
    EXPECT_FALSE(IsWindow(control));
    PumpMessages();
    RegisterControlFactory(CLSID_SV_Meter, nullptr);
}

#ifdef TOLMARO2_PATH
TEST(MeterClass, RegisteredByTheKernelLibraryAsAnApartmentThreadedInsertableControl) {
    void* h = ::dlopen(TOLMARO2_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);

    ClassRegistration c;
    ASSERT_TRUE(registry::Find(CLSID_SV_Meter, c));
    EXPECT_EQ(c.progId, "Tolmaro2.SV_Meter.1");
    EXPECT_EQ(c.viProgId, "Tolmaro2.SV_Meter");
    EXPECT_EQ(c.description, "Tolmaro SV_Meter Control");
    EXPECT_EQ(c.threadingModel, "Apartment");
    auto valueOfKey = [&](const std::string& key) -> std::string {
        for (const auto& [k, v] : c.extra)
            if (k == key) return v;
        return "(missing)";
    };
    EXPECT_EQ(valueOfKey("ToolboxBitmap32"), "%MODULE%, 204");
    EXPECT_EQ(valueOfKey("MiscStatus"), "0");
    EXPECT_EQ(valueOfKey("MiscStatus\\1"), "131473");
    EXPECT_EQ(valueOfKey("Control"), "");
    EXPECT_EQ(valueOfKey("Insertable"), "");
    EXPECT_EQ(valueOfKey("Version"), "1.0");

    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID("Tolmaro2.SV_Meter", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_SV_Meter);
    ComPtr<IDispatch> m;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISV_Meter, m.putVoid()), S_OK);
    CComVariant id, v;
    ASSERT_EQ(DispInvokeByName(m.get(), "Q7ID", DISPATCH_PROPERTYGET, {}, &id), S_OK);
    EXPECT_EQ(id.lVal, 1);  // the library's first meter
    ASSERT_EQ(DispInvokeByName(m.get(), "value", DISPATCH_PROPERTYPUT, {CComVariant(42.0)}, nullptr), S_OK);
    ASSERT_EQ(DispInvokeByName(m.get(), "value", DISPATCH_PROPERTYGET, {}, &v), S_OK);
    EXPECT_EQ(v.dblVal, 10);
}

// A slider feeding a meter through a kernel run, all three objects made by the library: the
// slider link binds by Q7ID, switches the knob on and shows its initial value; the meter link
// shows what the slider block reads.
TEST(MeterClass, KernelRunCarriesASliderValueToAMeter) {
    void* h = ::dlopen(TOLMARO2_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    ASSERT_EQ(reg(), S_OK);
    auto create = [](const char* progId, ComPtr<IDispatch>& out) {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, out.putVoid()), S_OK);
    };
    ComPtr<IDispatch> slider, meter, kernel;
    create("Tolmaro2.SV_Meter.1", slider);
    create("Tolmaro2.SV_Meter.1", meter);
    create("Tolmaro2.Q7_Numcore.1.0", kernel);
    auto q7id = [](IDispatch* m) {
        CComVariant id;
        DispInvokeByName(m, "Q7ID", DISPATCH_PROPERTYGET, {}, &id);
        return id.lVal;
    };

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    FunctionDispatch* onRunIn = FunctionDispatch::create();
    onRunIn->AddRef();
    onRunIn->add(DISPID_VALUE, "", [&](WORD, std::vector<VARIANT>& args, VARIANT*) {
        CComVariant stage;
        VariantChangeType(&stage, &args.at(0), 0, VT_I4);
        std::lock_guard<std::mutex> g(lock);
        if (stage.lVal == 6) done = true;
        ended.notify_all();
        return S_OK;
    });
    CComVariant handler;
    handler.vt = VT_DISPATCH;
    handler.pdispVal = onRunIn;
    onRunIn->AddRef();
    ASSERT_EQ(DispInvokeByName(kernel.get(), "onRunIn", DISPATCH_PROPERTYPUT, {handler}, nullptr), S_OK);

    auto call = [&](const char* name, std::vector<VARIANT> args) {
        EXPECT_EQ(DispInvokeByName(kernel.get(), name, DISPATCH_METHOD, std::move(args), nullptr), S_OK) << name;
    };
    call("setSimProp", {CComVariant(0.0), CComVariant(1.0), CComVariant(0.1)});
    // Block 1: slider, no inputs, one output, 7 parameters; block 2: meter, one input, 6.
    call("createBlock", {CComVariant(LONG(750)), CComVariant(SHORT(0)), CComVariant(SHORT(1)), CComVariant(SHORT(7))});
    call("createBlock", {CComVariant(LONG(806)), CComVariant(SHORT(1)), CComVariant(SHORT(0)), CComVariant(SHORT(6))});
    call("createWire", {CComVariant(LONG(1)), CComVariant(SHORT(1)), CComVariant(SHORT(1)), CComVariant(LONG(2))});
    // The scale of both stays the links' default: mantissa 1, exponent 1, 10 majors, shift -5,
    // that is -5 .. 5.
    call("setBlkParam", {CComVariant(LONG(1)), CComVariant(SHORT(6)), CComVariant(2.5)});
    call("setBlkParam", {CComVariant(LONG(1)), CComVariant(SHORT(7)), CComVariant(double(q7id(slider.get())))});
    call("setBlkParam", {CComVariant(LONG(2)), CComVariant(SHORT(6)), CComVariant(double(q7id(meter.get())))});
    call("ReStart", {});
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(ended.wait_for(g, std::chrono::seconds(20), [&] { return done; }));
    }

    CComVariant mode, shown, set;
    ASSERT_EQ(DispInvokeByName(slider.get(), "SliderMode", DISPATCH_PROPERTYGET, {}, &mode), S_OK);
    EXPECT_EQ(mode.boolVal, VARIANT_TRUE);
    ASSERT_EQ(DispInvokeByName(slider.get(), "value", DISPATCH_PROPERTYGET, {}, &set), S_OK);
    EXPECT_EQ(set.dblVal, 2.5);
    ASSERT_EQ(DispInvokeByName(meter.get(), "value", DISPATCH_PROPERTYGET, {}, &shown), S_OK);
    EXPECT_EQ(shown.dblVal, 2.5);
    // Beyond the scale, the meter shows its end.
    ASSERT_EQ(DispInvokeByName(meter.get(), "value", DISPATCH_PROPERTYPUT, {CComVariant(99.0)}, nullptr), S_OK);
    ASSERT_EQ(DispInvokeByName(meter.get(), "value", DISPATCH_PROPERTYGET, {}, &shown), S_OK);
    EXPECT_EQ(shown.dblVal, 5);

    kernel.reset();
    onRunIn->Release();
}
#endif

TEST_F(MeterTest, MeterAndSliderPicturesAreSavedAsPng) {
    HWND w = host();
    std::filesystem::create_directories(VIZ_TEST_OUTPUT_DIR);
    // The window shows the recorded bar: red along its row from its start to its end (the end
    // pixel left out), and not red just past the end.
    auto expectBarShown = [&] {
        const Line bar = barOf(draw());
        ASSERT_NE(bar.from.x, -1);
        HDC dc = GetDC(w);
        const int step = bar.to.x >= bar.from.x ? 1 : -1;
        for (int x = bar.from.x; x != bar.to.x; x += step) EXPECT_EQ(GetPixel(dc, x, bar.from.y), 0x0000FFu) << "x " << x;
        EXPECT_NE(GetPixel(dc, bar.to.x + 2 * step, bar.from.y), 0x0000FFu);
        ReleaseDC(w, dc);
    };
    meter->SetScale(3, 0, 4, -2, 6);
    meter->put_value(0.62);
    UpdateWindow(w);
    EXPECT_TRUE(SaveWindowPng(parent, (std::string(VIZ_TEST_OUTPUT_DIR) + "/meter.png").c_str()));
    expectBarShown();

    meter->SetScale(2, 1, 5, 0, 4);
    meter->put_SliderMode(VARIANT_TRUE);
    meter->put_value(3.3);
    UpdateWindow(w);
    EXPECT_TRUE(SaveWindowPng(parent, (std::string(VIZ_TEST_OUTPUT_DIR) + "/slider.png").c_str()));
    expectBarShown();
    // The knob's blue frame and cyan inner frame where the recorded rectangles put them
    // (80,3,85,14 and 81,4,83,13).
    HDC dc = GetDC(w);
    EXPECT_EQ(GetPixel(dc, 80, 8), 0xFF0000u);
    EXPECT_EQ(GetPixel(dc, 84, 8), 0xFF0000u);
    EXPECT_EQ(GetPixel(dc, 81, 8), 0xFFFF00u);
    ReleaseDC(w, dc);
}

}  // namespace
