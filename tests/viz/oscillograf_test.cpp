// The oscilloscope control: buffers, autoscale, the remap requests and their coalescing,
// segments drawn from the caller's thread, painting, sizing, bounds, fit, Q7ID, and a kernel
// thread feeding it while the window paints and the control is released.
#include "viz/Oscillograf.h"
#include "tests/viz/plot_pixels.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/record.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One oscilloscope for a test: without a window, or hosted in a headless popup window
// (client = width x height) the way a container places it.
class Scope {
public:
    Scope() {
        void* p = nullptr;
        EXPECT_EQ(CSV_Oscillograf::CreateInstance(nullptr, IID_ISV_Oscillograf, &p), S_OK);
        iface_ = static_cast<ISV_Oscillograf*>(p);
        osc = static_cast<CSV_Oscillograf*>(iface_);
    }
    Scope(int width, int height) {
        static const bool factory = [] {
            RegisterControlFactory(CLSID_SV_Oscillograf, [](REFIID riid, void** ppv) {
                return CSV_Oscillograf::CreateInstance(nullptr, riid, ppv);
            });
            return AtlAxWinInit();
        }();
        EXPECT_TRUE(factory);
        host = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                               nullptr, nullptr);
        std::u16string name = text::Utf8ToUtf16(GuidToString(CLSID_SV_Oscillograf));
        IUnknown* unk = nullptr;
        EXPECT_EQ(AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), host, nullptr, nullptr, &unk), S_OK);
        void* p = nullptr;
        EXPECT_EQ(unk->QueryInterface(IID_ISV_Oscillograf, &p), S_OK);
        unk->Release();
        iface_ = static_cast<ISV_Oscillograf*>(p);
        osc = static_cast<CSV_Oscillograf*>(iface_);
        window = osc->m_hWnd;
        PumpMessages();  // the creation's fit and remap
    }
    ~Scope() { release(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Destroys the window (the host lets its reference go) and drops the test's reference.
    void release() {
        if (host) DestroyWindow(host);
        host = window = nullptr;
        if (iface_) iface_->Release();
        iface_ = nullptr;
        osc = nullptr;
    }
    ISV_Oscillograf* iface() const { return iface_; }

    CSV_Oscillograf* osc = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;

private:
    ISV_Oscillograf* iface_ = nullptr;
};

bool add(CSV_Oscillograf* o, std::vector<double> sample) { return o->addSample(sample.data()); }

// The WM_OSC_REMAP requests queued for the window, taken off the queue.
std::vector<WPARAM> takeRemaps(HWND window) {
    std::vector<WPARAM> out;
    MSG m;
    while (PeekMessage(&m, window, WM_OSC_REMAP, WM_OSC_REMAP, PM_REMOVE)) out.push_back(m.wParam);
    return out;
}

std::vector<DrawRecord> recordsOf(HWND window, DrawOp op) {
    std::vector<DrawRecord> out;
    for (const DrawRecord& r : GetWindowRecords(window))
        if (r.op == op) out.push_back(r);
    return out;
}

// ---- buffers ---------------------------------------------------------------------------------

TEST(OscillografBuffers, ChannelCountIsClampedIntoOneToEight) {
    struct Case { std::uint8_t asked; bool sharedX; std::uint8_t channels; int dataArrays; };
    const Case cases[] = {
        {0, true, 1, 2},    // shared X: one X array and one Y array per channel
        {1, true, 1, 2},
        {8, true, 8, 9},
        {12, true, 8, 9},
        {255, false, 8, 16},  // pairs: an X and a Y array per channel
        {3, false, 3, 6},
    };
    for (const Case& c : cases) {
        Scope s;
        s.osc->initBuffers(c.sharedX, c.asked, 10);
        EXPECT_EQ(s.osc->buffers.channels, c.channels) << int(c.asked);
        EXPECT_EQ(s.osc->buffers.allocChannels, c.channels) << int(c.asked);
        ASSERT_NE(s.osc->buffers.data, nullptr);
        for (int i = 0; i < c.dataArrays; ++i) EXPECT_NE(s.osc->buffers.data[i], nullptr);
        // A sample of the full width is taken (ASan would see a write beyond the arrays).
        std::vector<double> sample(16, 1.0);
        EXPECT_TRUE(s.osc->addSample(sample.data()));
    }
}

TEST(OscillografBuffers, FullBufferRefusesTheSampleAndKeepsWhatItHolds) {
    Scope s;
    s.osc->initBuffers(true, 1, 3);
    EXPECT_TRUE(add(s.osc, {0, 10}));
    EXPECT_TRUE(add(s.osc, {1, 11}));
    EXPECT_TRUE(add(s.osc, {2, 12}));
    EXPECT_FALSE(add(s.osc, {3, 13}));
    EXPECT_EQ(s.osc->buffers.count, 3u);
    EXPECT_EQ(s.osc->buffers.data[1][2], 12.0);
    EXPECT_EQ(s.osc->axes.maxY, 12.0);
}

TEST(OscillografBuffers, CapacityZeroKeepsNoArraysAndRefusesEverySample) {
    Scope s(300, 200);
    s.osc->initBuffers(true, 2, 0);
    EXPECT_EQ(s.osc->buffers.data, nullptr);
    EXPECT_EQ(s.osc->buffers.pix, nullptr);
    EXPECT_FALSE(add(s.osc, {1, 2, 3}));

    // The plot still paints: the frame and labels, no curves.
    SetWindowRecording(s.window, true);
    InvalidateRect(s.window, nullptr, TRUE);
    UpdateWindow(s.window);
    std::vector<DrawRecord> polylines = recordsOf(s.window, DrawOp::Polyline);
    ASSERT_EQ(polylines.size(), 1u);
    EXPECT_EQ(polylines[0].points.size(), 5u);  // the frame
    // Released with no arrays: nothing is freed twice (ASan).
}

TEST(OscillografBuffers, HugeRequestThatCannotBeAllocatedLeavesAnEmptyPlotThatRecovers) {
    Scope s;
    // 8 pairs of 2^32 - 1 samples: 16 data arrays of 32 GiB and 8 pixel arrays of 32 GiB.
    s.osc->initBuffers(false, 8, 0xFFFFFFFFu);
    EXPECT_EQ(s.osc->buffers.data, nullptr);
    EXPECT_EQ(s.osc->buffers.capacity, 0u);
    EXPECT_FALSE(add(s.osc, std::vector<double>(16, 1.0)));

    s.osc->initBuffers(true, 1, 5);
    EXPECT_TRUE(add(s.osc, {1, 2}));
    EXPECT_EQ(s.osc->buffers.count, 1u);
}

TEST(OscillografBuffers, SameShapeKeepsTheArraysAndANewShapeReplacesThem) {
    Scope s;
    s.osc->initBuffers(true, 2, 50);
    double** first = s.osc->buffers.data;
    add(s.osc, {1, 2, 3});
    s.osc->initBuffers(true, 2, 50);
    EXPECT_EQ(s.osc->buffers.data, first);
    EXPECT_EQ(s.osc->buffers.count, 0u);
    s.osc->initBuffers(false, 2, 50);  // the layout changed: 4 data arrays instead of 3
    EXPECT_EQ(s.osc->allocSharedX, 0);
    std::vector<double> pairs{1, 2, 3, 4};
    EXPECT_TRUE(s.osc->addSample(pairs.data()));
    EXPECT_EQ(s.osc->buffers.data[3][0], 4.0);
}

TEST(OscillografBuffers, ConstructionStoresTheDemonstrationFigure) {
    Scope s;
    const CSV_Oscillograf& o = *s.osc;
    EXPECT_EQ(o.buffers.count, 101u);
    EXPECT_EQ(o.buffers.channels, 4);
    EXPECT_EQ(o.axes.sharedX, 0);
    EXPECT_EQ(o.axes.minX, -112.0);
    EXPECT_EQ(o.axes.maxX, 112.0);
    EXPECT_EQ(o.axes.minY, -210.0);
    EXPECT_EQ(o.axes.maxY, 210.0);
    // t = 25: X of pair 1 is 56 sin(pi/2) - 56 = 0; t = 0: Y of pair 1 is 105 sin(pi/2) + 105
    // = 210, Y of pair 4 is 95 sin(-pi/8) - 105 = 95 (-0.3826834) - 105 = -141.3549.
    EXPECT_NEAR(o.buffers.data[0][25], 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(o.buffers.data[1][0], 210.0);
    EXPECT_NEAR(o.buffers.data[7][0], -141.35492, 1e-5);
}

// ---- autoscale and remap requests ------------------------------------------------------------

TEST(OscillografAutoscale, FirstSampleSetsSnappedBoundsAroundItAndPostsAFullRemap) {
    Scope s(300, 200);
    s.osc->initBuffers(true, 1, 10);
    ASSERT_TRUE(add(s.osc, {3, 5}));
    // X: [2, 4] on 265 px, 7 divisions, step 0.5, both ends on ticks.
    // Y: [4, 6] on 200 - 5 - 16 = 179 px, 5 divisions, step 0.5.
    EXPECT_EQ(s.osc->axes.loX, 2.0);
    EXPECT_EQ(s.osc->axes.hiX, 4.0);
    EXPECT_EQ(s.osc->axes.loY, 4.0);
    EXPECT_EQ(s.osc->axes.hiY, 6.0);
    EXPECT_EQ(takeRemaps(s.window), (std::vector<WPARAM>{0}));
}

TEST(OscillografAutoscale, ConstantAxisLeavesItsValueThere) {
    Scope s(300, 200);
    s.osc->initTimeMode(1, 10, 0, 10);
    add(s.osc, {0, 7});
    add(s.osc, {1, 7});
    add(s.osc, {2, 7});
    EXPECT_EQ(s.osc->axes.loY, 6.0);
    EXPECT_EQ(s.osc->axes.hiY, 8.0);
    EXPECT_EQ(takeRemaps(s.window), (std::vector<WPARAM>{2}));

    add(s.osc, {3, 7.5});
    // Restarted at [7, 7], grown to [7, 7.5]; [6, 8] was in offset mode, so the bottom margin
    // is 32 and Y spans 200 - 5 - 32 = 163 px: 4 divisions, raw step 0.125, step 0.2; the
    // upper bound snaps to 7 + 3 x 0.2 = 7.6, the lower one is not asked to snap.
    EXPECT_EQ(s.osc->axes.loY, 7.0);
    EXPECT_NEAR(s.osc->axes.hiY, 7.6, 1e-12);
    EXPECT_EQ(s.osc->axes.loX, 0.0);  // the time axis never moves
    EXPECT_EQ(s.osc->axes.hiX, 10.0);
    EXPECT_EQ(takeRemaps(s.window), (std::vector<WPARAM>{2}));
}

TEST(OscillografAutoscale, SampleOutsideTheBoundsPostsARemapOfTheMovedAxisOnly) {
    struct Case { const char* what; std::vector<double> sample; std::vector<WPARAM> remaps; };
    // Two channels over X [0, 10] and Y [0, 6] (from the samples (0, 0, 1) and (10, 5, 6)),
    // neither in offset mode.
    const Case cases[] = {
        {"inside", {5, 2, 3}, {}},
        {"X beyond", {20, 2, 3}, {1}},
        {"Y beyond", {5, -10, 3}, {2}},
        {"both beyond", {-5, 2, 30}, {0}},
    };
    for (const Case& c : cases) {
        Scope s(300, 200);
        s.osc->initBuffers(true, 2, 10);
        add(s.osc, {0, 0, 1});
        add(s.osc, {10, 5, 6});
        PumpMessages();
        ASSERT_EQ(s.osc->axes.hiX, 10.0);
        ASSERT_EQ(s.osc->axes.hiY, 6.0);
        SetWindowRecording(s.window, true);
        add(s.osc, c.sample);
        EXPECT_EQ(takeRemaps(s.window), c.remaps) << c.what;
        std::vector<DrawRecord> lines = recordsOf(s.window, DrawOp::LineTo);
        if (!c.remaps.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        // Only the new segments, channel by channel with the channel's pen.
        ASSERT_EQ(lines.size(), 2u) << c.what;
        const COscillografBuffers& b = s.osc->buffers;
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(lines[ch].points, (std::vector<POINT>{b.pix[ch][1], b.pix[ch][2]})) << ch;
            EXPECT_EQ(lines[ch].pen.color, CSV_Oscillograf::kPenColors[ch]) << ch;
        }
        EXPECT_EQ(lines[0].pen.color, 0x0000FFu);  // red
        EXPECT_EQ(lines[1].pen.color, 0xFF0000u);  // blue
    }
}

TEST(OscillografAutoscale, NaNSamplesNeitherStopTheAutoscaleNorBreakThePlot) {
    Scope s(300, 200);
    s.osc->initBuffers(true, 1, 10);
    EXPECT_TRUE(add(s.osc, {kNaN, kNaN}));
    EXPECT_TRUE(add(s.osc, {1, 2}));
    EXPECT_TRUE(add(s.osc, {3, 4}));
    EXPECT_TRUE(add(s.osc, {kNaN, 3}));
    EXPECT_EQ(s.osc->axes.minX, 1.0);
    EXPECT_EQ(s.osc->axes.maxX, 3.0);
    EXPECT_EQ(s.osc->axes.minY, 2.0);
    EXPECT_EQ(s.osc->axes.maxY, 4.0);
    EXPECT_LE(s.osc->axes.loX, 1.0);
    EXPECT_GE(s.osc->axes.hiX, 3.0);
    EXPECT_LE(s.osc->axes.loY, 2.0);
    EXPECT_GE(s.osc->axes.hiY, 4.0);
    // Infinite values land on the frame; painting completes.
    EXPECT_TRUE(add(s.osc, {kInf, -kInf}));
    PumpMessages();
    UpdateWindow(s.window);
    EXPECT_EQ(s.osc->buffers.count, 5u);
}

TEST(OscillografRemap, QueuedRequestThatCoversThisOneDropsIt) {
    struct Case { std::vector<WPARAM> posted; std::array<std::uint32_t, 3> run; };
    const Case cases[] = {
        {{2, 1}, {0, 1, 1}},  // neither covers the other
        {{1, 0}, {1, 0, 0}},  // the queued 0 covers the 1
        {{1, 1}, {0, 1, 0}},  // the same request twice runs once
        {{0, 2}, {1, 0, 1}},  // a later 2 does not cover an earlier 0
        {{2, 2, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Scope s(300, 200);
        const std::array<std::uint32_t, 3> before = s.osc->remapsRun;
        for (WPARAM w : c.posted) PostMessage(s.window, WM_OSC_REMAP, w, 0);
        PumpMessages();
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s.osc->remapsRun[k] - before[k], c.run[k]) << c.posted.size() << " " << k;
    }
}

// ---- painting and size -----------------------------------------------------------------------

TEST(OscillografPaint, FrameThenOnePolylinePerChannelThenBlackAxes) {
    Scope s(300, 200);
    s.osc->initBuffers(true, 2, 10);
    add(s.osc, {0, 0, 1});
    add(s.osc, {1, 2, 3});
    add(s.osc, {2, 1, 2});
    PumpMessages();
    SetWindowRecording(s.window, true);
    InvalidateRect(s.window, nullptr, TRUE);
    UpdateWindow(s.window);
    std::vector<DrawRecord> polylines = recordsOf(s.window, DrawOp::Polyline);
    ASSERT_EQ(polylines.size(), 3u);
    EXPECT_EQ(polylines[0].pen.color, 0u);  // the frame, with the default black pen
    EXPECT_EQ(polylines[0].points.front(), (POINT{30, 5}));
    const COscillografBuffers& b = s.osc->buffers;
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(polylines[ch + 1].pen.color, CSV_Oscillograf::kPenColors[ch]);
        EXPECT_EQ(polylines[ch + 1].points, (std::vector<POINT>{b.pix[ch][0], b.pix[ch][1], b.pix[ch][2]}));
    }
    for (const DrawRecord& r : recordsOf(s.window, DrawOp::LineTo)) EXPECT_EQ(r.penHandle, GetStockObject(BLACK_PEN));
}

TEST(OscillografSize, WidthChangeRemapsColumnsAndHeightChangeRemapsRows) {
    Scope s(300, 200);
    s.osc->initBuffers(true, 1, 10);
    add(s.osc, {0, 0});
    add(s.osc, {10, 1});
    PumpMessages();
    const POINT before = s.osc->buffers.pix[0][1];
    // The last sample sits at the top right corner of the plot: column 300 - 5 - 1 = 294 at
    // most, row 5.
    EXPECT_GE(before.x, 290);
    EXPECT_EQ(before.y, 5);

    MoveWindow(s.host, 0, 0, 400, 200, TRUE);  // 100 px wider
    const POINT wider = s.osc->buffers.pix[0][1];
    EXPECT_GE(wider.x, 390);
    EXPECT_EQ(wider.y, before.y);
    const POINT firstWider = s.osc->buffers.pix[0][0];
    EXPECT_EQ(firstWider.y, 200 - 16 - 1);  // the bottom row of the plot

    MoveWindow(s.host, 0, 0, 400, 300, TRUE);  // 100 px taller
    EXPECT_EQ(s.osc->buffers.pix[0][1].x, wider.x);
    EXPECT_EQ(s.osc->buffers.pix[0][0].y, 300 - 16 - 1);
}

// ---- bounds, fit, Q7ID -----------------------------------------------------------------------

TEST(OscillografBounds, TimeLayoutKeepsItsAxisAndFitTakesTheRecordedSpan) {
    Scope s;
    s.osc->initTimeMode(2, 100, 0, 10);
    add(s.osc, {2, 1, 3});
    add(s.osc, {3, 2, 4});
    add(s.osc, {5, 0, 5});
    EXPECT_EQ(s.osc->axes.loX, 0.0);
    EXPECT_EQ(s.osc->axes.hiX, 10.0);
    s.osc->fit(1.1);
    EXPECT_EQ(s.osc->axes.loX, 2.0);
    EXPECT_EQ(s.osc->axes.hiX, 5.0);
    // Y extrema [0, 5]: 5 x 0.1 / 2 = 0.25 on each side.
    EXPECT_DOUBLE_EQ(s.osc->axes.loY, -0.25);
    EXPECT_DOUBLE_EQ(s.osc->axes.hiY, 5.25);
}

TEST(OscillografBounds, TimeAxisOfARunIsLaidOutAlsoUnderFixedBounds) {
    Scope s(300, 200);
    ASSERT_EQ(s.iface()->SetBounds(0, 10, -1, 1, VARIANT_TRUE), S_OK);
    PumpMessages();
    s.osc->initTimeMode(1, 10, 100, 200);
    EXPECT_EQ(s.osc->axes.loX, 100.0);
    EXPECT_EQ(s.osc->axes.hiX, 200.0);
    EXPECT_EQ(s.osc->axes.loY, -1.0);
    ASSERT_TRUE(add(s.osc, {150, 0}));
    // The middle of the run maps to the middle of the plot columns 30 .. 294, not to the
    // right edge where [0, 10] would put it.
    EXPECT_NEAR(s.osc->buffers.pix[0][0].x, 162, 1);
    EXPECT_TRUE(takeRemaps(s.window).empty());
}

TEST(OscillografBounds, FitOfAConstantSignalShowsItsValuePlusMinusOne) {
    Scope s;
    s.osc->initBuffers(true, 1, 10);
    add(s.osc, {1, 4});
    add(s.osc, {3, 4});
    s.osc->fit(1.1);
    EXPECT_EQ(s.osc->axes.loY, 3.0);
    EXPECT_EQ(s.osc->axes.hiY, 5.0);
    EXPECT_DOUBLE_EQ(s.osc->axes.loX, 0.9);  // [1, 3] widened by 0.1 on each side
    EXPECT_DOUBLE_EQ(s.osc->axes.hiX, 3.1);
}

TEST(OscillografBounds, PresetBoundsHoldUntilASampleLeavesThemAndFixedOnesHoldForGood) {
    Scope s(300, 200);
    s.osc->initBuffers(true, 1, 10);
    add(s.osc, {1, 0.5});
    add(s.osc, {2, -0.5});
    PumpMessages();
    ASSERT_EQ(s.iface()->SetBounds(0, 10, -1, 1, VARIANT_FALSE), S_OK);
    EXPECT_EQ(takeRemaps(s.window), (std::vector<WPARAM>{0}));
    add(s.osc, {5, 0.2});
    EXPECT_EQ(s.osc->axes.loX, 0.0);
    EXPECT_EQ(s.osc->axes.hiX, 10.0);
    EXPECT_EQ(s.osc->axes.loY, -1.0);
    EXPECT_EQ(s.osc->axes.hiY, 1.0);
    add(s.osc, {12, 0});
    EXPECT_GE(s.osc->axes.hiX, 12.0);
    EXPECT_EQ(s.osc->axes.loX, 0.0);
    EXPECT_EQ(s.osc->axes.hiY, 1.0);

    ASSERT_EQ(s.iface()->SetBounds(0, 10, -1, 1, VARIANT_TRUE), S_OK);
    add(s.osc, {50, 9});
    s.osc->initBuffers(true, 1, 10);
    add(s.osc, {-3, 40});
    EXPECT_EQ(s.osc->axes.loX, 0.0);
    EXPECT_EQ(s.osc->axes.hiX, 10.0);
    EXPECT_EQ(s.osc->axes.loY, -1.0);
    EXPECT_EQ(s.osc->axes.hiY, 1.0);
}

TEST(OscillografIdentity, Q7ID101ClearsThePlotAndOtherValuesAreStored) {
    Scope s(300, 200);
    IDispatch* d = s.iface();
    CComVariant got;
    ASSERT_EQ(DispInvokeByName(d, "Q7ID", DISPATCH_PROPERTYGET, {}, &got), S_OK);
    const LONG id = got.lVal;
    EXPECT_EQ(id, s.osc->creationNo.load());

    ASSERT_EQ(s.osc->buffers.count, 101u);  // the demonstration figure
    ASSERT_EQ(DispInvokeByName(d, "Q7ID", DISPATCH_PROPERTYPUT, {CComVariant(LONG(101))}, nullptr), S_OK);
    EXPECT_EQ(s.osc->buffers.count, 0u);
    ASSERT_EQ(DispInvokeByName(d, "Q7ID", DISPATCH_PROPERTYGET, {}, &got), S_OK);
    EXPECT_EQ(got.lVal, id);
    PumpMessages();  // the repaint it asked for

    ASSERT_EQ(DispInvokeByName(d, "Q7ID", DISPATCH_PROPERTYPUT, {CComVariant(LONG(102))}, nullptr), S_OK);
    ASSERT_EQ(DispInvokeByName(d, "Q7ID", DISPATCH_PROPERTYGET, {}, &got), S_OK);
    EXPECT_EQ(got.lVal, 102);
    EXPECT_EQ(oscillFindByQ7ID(102), oscillFindByCreationNo(s.osc->creationNo.load()));
}

TEST(OscillografIdentity, SetBoundsThroughDispatchTakesFixedBoundsAsOptional) {
    Scope s;
    IDispatch* d = s.iface();
    std::vector<VARIANT> four{CComVariant(-2.0), CComVariant(2.0), CComVariant(-3.0), CComVariant(3.0)};
    ASSERT_EQ(DispInvokeByName(d, "SetBounds", DISPATCH_METHOD, four, nullptr), S_OK);
    EXPECT_EQ(s.osc->axes.fixedBounds, 0);
    EXPECT_EQ(s.osc->axes.hiY, 3.0);
    four.push_back(CComVariant(true));
    ASSERT_EQ(DispInvokeByName(d, "SetBounds", DISPATCH_METHOD, four, nullptr), S_OK);
    EXPECT_EQ(s.osc->axes.fixedBounds, 1);
}

TEST(OscillografIdentity, StoredSamplesReadBackThroughDispatchInTheirRowOrder) {
    Scope s;
    IDispatch* d = s.iface();
    auto read = [&](const char* name, std::vector<VARIANT> args, double& out) {
        CComVariant v;
        HRESULT hr = DispInvokeByName(d, name, DISPATCH_PROPERTYGET, std::move(args), &v);
        if (SUCCEEDED(hr) && SUCCEEDED(v.changeType(VT_R8))) out = v.dblVal;
        return hr;
    };
    double got = -1;
    s.osc->initBuffers(false, 2, 3);  // two X/Y pairs
    ASSERT_EQ(read("SampleCount", {}, got), S_OK);
    EXPECT_EQ(got, 0.0);
    ASSERT_TRUE(add(s.osc, {1, 2, 3, 4}));
    ASSERT_TRUE(add(s.osc, {5, 6, 7, 8}));
    ASSERT_EQ(read("SampleCount", {}, got), S_OK);
    EXPECT_EQ(got, 2.0);
    ASSERT_EQ(read("SampleCapacity", {}, got), S_OK);
    EXPECT_EQ(got, 3.0);
    ASSERT_EQ(read("SampleWidth", {}, got), S_OK);
    EXPECT_EQ(got, 4.0);
    ASSERT_EQ(read("SampleLayout", {}, got), S_OK);
    EXPECT_EQ(got, 3.0);
    ASSERT_EQ(read("Sample", {CComVariant(LONG(1)), CComVariant(SHORT(2))}, got), S_OK);
    EXPECT_EQ(got, 7.0);
    EXPECT_EQ(read("Sample", {CComVariant(LONG(2)), CComVariant(SHORT(0))}, got), E_INVALIDARG);
    EXPECT_EQ(read("Sample", {CComVariant(LONG(0)), CComVariant(SHORT(4))}, got), E_INVALIDARG);

    s.osc->initTimeMode(1, 5, 0.0, 1.0);  // t and one value
    ASSERT_TRUE(add(s.osc, {0.25, -3}));
    ASSERT_EQ(read("SampleWidth", {}, got), S_OK);
    EXPECT_EQ(got, 2.0);
    ASSERT_EQ(read("SampleLayout", {}, got), S_OK);
    EXPECT_EQ(got, 1.0);
    s.osc->initBuffers(true, 1, 5);
    ASSERT_TRUE(add(s.osc, {0.25, -3}));
    ASSERT_EQ(read("SampleLayout", {}, got), S_OK);
    EXPECT_EQ(got, 2.0);
    ASSERT_EQ(read("Sample", {CComVariant(LONG(0)), CComVariant(SHORT(0))}, got), S_OK);
    EXPECT_EQ(got, 0.25);
    ASSERT_EQ(read("Sample", {CComVariant(LONG(0)), CComVariant(SHORT(1))}, got), S_OK);
    EXPECT_EQ(got, -3.0);
}

TEST(OscillografIdentity, SafeForUntrustedCallersWithAnEmptyEventInterface) {
    Scope s;
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(s.iface()->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    safety->Release();

    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(s.iface()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    IConnectionPoint* cp = nullptr;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__ISV_OscillografEvents, &cp), S_OK);
    if (cp) cp->Release();
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &cp), CONNECT_E_NOCONNECTION);
    cpc->Release();
}

TEST(OscillografWindow, CreationFitsTheFigureAndDestructionBeeps) {
    int beeps = 0;
    MessageBeepRecorder old = SetMessageBeepRecorder([&](UINT) { ++beeps; });
    {
        Scope s(300, 200);
        // The figure's envelope [-112, 112] x [-210, 210] widened by 5 % on each side.
        EXPECT_DOUBLE_EQ(s.osc->axes.loX, -123.2);
        EXPECT_DOUBLE_EQ(s.osc->axes.hiX, 123.2);
        EXPECT_DOUBLE_EQ(s.osc->axes.loY, -231.0);
        EXPECT_DOUBLE_EQ(s.osc->axes.hiY, 231.0);
        for (HPEN p : s.osc->pens) EXPECT_NE(p, nullptr);
        EXPECT_EQ(beeps, 0);
    }
    EXPECT_EQ(beeps, 1);
    SetMessageBeepRecorder(old);
}

// ---- threads ---------------------------------------------------------------------------------

// What a kernel thread does for each sample: a use of the slot, the call only if it is there.
bool feed(int slot, const double* sample, bool& present) {
    COscillUse use(slot);
    present = use.server() != nullptr;
    return present && static_cast<CSV_Oscillograf*>(use.server())->addSample(sample);
}

TEST(OscillografThreads, KernelThreadFeeds100000SamplesWhileTheWindowPaintsThenReleases) {
    Scope s(400, 300);
    const int slot = oscillFindByCreationNo(s.osc->creationNo.load());
    ASSERT_GE(slot, 0);
    constexpr std::uint32_t kSamples = 100000;
    {
        COscillUse use(slot);
        use.server()->initBuffers(true, 2, kSamples);
    }
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> accepted{0};
    std::thread kernel([&] {
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            const double t = i * 1e-3;
            // A NaN now and then, and a slowly growing amplitude that moves the bounds now and then.
            const double row[3] = {t, std::sin(t) * (1 + t / 20), (i % 997 == 0) ? kNaN : std::cos(3 * t)};
            bool present = false;
            if (feed(slot, row, present)) ++accepted;
        }
        done = true;
    });
    // The window thread paints, resizes and remaps meanwhile, a full repaint every 200 ms.
    int round = 0;
    auto next = std::chrono::steady_clock::now();
    while (!done) {
        PumpMessages();
        if (std::chrono::steady_clock::now() >= next) {
            InvalidateRect(s.window, nullptr, TRUE);
            UpdateWindow(s.window);
            if (++round % 2 == 0) MoveWindow(s.host, 0, 0, 400 + round % 100, 300, TRUE);
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
        std::this_thread::yield();
    }
    kernel.join();
    PumpMessages();
    EXPECT_EQ(accepted.load(), kSamples);
    EXPECT_EQ(s.osc->buffers.count, kSamples);
    s.release();
    EXPECT_EQ(LPOSCILLARRAY[slot].load(), nullptr);
}

TEST(OscillografThreads, ReleaseWhileAKernelThreadIsFeedingWaitsForItsCall) {
    Scope s(300, 200);
    const int slot = oscillFindByCreationNo(s.osc->creationNo.load());
    ASSERT_GE(slot, 0);
    std::atomic<std::uint64_t> calls{0};
    std::atomic<bool> gone{false};
    std::thread kernel([&] {
        double row[3] = {0, 0, 0};
        for (std::uint64_t i = 0;; ++i) {
            row[0] = static_cast<double>(i);
            row[1] = std::sin(i * 0.01);
            row[2] = static_cast<double>(i % 13);
            COscillUse use(slot);
            if (!use.server()) break;
            // A full buffer starts over, as a repeating run would.
            if (!use.server()->addSample(row)) use.server()->initBuffers(true, 2, 500);
            ++calls;
        }
        gone = true;
    });
    while (calls.load() < 20000) {
        PumpMessages();
        UpdateWindow(s.window);
        std::this_thread::yield();
    }
    s.release();  // window first, then the last reference, while samples keep coming
    kernel.join();
    EXPECT_TRUE(gone.load());
    EXPECT_EQ(LPOSCILLARRAY[slot].load(), nullptr);
}

// ---- pictures --------------------------------------------------------------------------------

std::string save(const Scope& s, const char* name) {
    PumpMessages();
    UpdateWindow(s.window);
    std::filesystem::create_directories(VIZ_TEST_OUTPUT_DIR);
    std::string path = std::string(VIZ_TEST_OUTPUT_DIR) + "/" + name;
    EXPECT_TRUE(SaveWindowPng(s.host, path.c_str()));
    return path;
}

// What the window shows: every channel's colour where its samples lie and the background
// elsewhere in the plot area.
void expectPlotted(const Scope& s) {
    const CSV_Oscillograf& o = *s.osc;
    RECT client;
    GetClientRect(s.window, &client);
    plotpixels::ExpectCurvesDrawn(plotpixels::read(s.window), client, o.axes,
                                  plotpixels::curvesOf(o.buffers, o.axes.sharedX != 0, CSV_Oscillograf::kPenColors),
                                  RGB(255, 255, 255), plotpixels::markBoxes(client, o.axes, o.ticksX, o.ticksY));
}

TEST(OscillografPicture, ThreeLayoutsAndTheDemonstrationAreSavedAsPng) {
    {
        Scope s(436, 300);
        save(s, "osc_demo.png");
        EXPECT_EQ(s.osc->buffers.channels, 4);
        expectPlotted(s);
    }
    {
        Scope s(436, 300);
        s.osc->initTimeMode(3, 201, 0, 10);
        for (int i = 0; i <= 200; ++i) {
            double t = i * 0.05;
            add(s.osc, {t, std::sin(t), 0.5 * std::cos(2 * t), 0.3 * std::sin(3 * t) + 0.2});
        }
        EXPECT_GT(std::filesystem::file_size(save(s, "osc_time.png")), 1000u);
        expectPlotted(s);
    }
    {
        Scope s(436, 300);
        s.osc->initBuffers(true, 3, 201);
        for (int i = 0; i <= 200; ++i) {
            double t = i * 0.0314159;
            add(s.osc, {std::sin(t), std::sin(2 * t), 0.5 * std::cos(3 * t), 0.25 * std::sin(5 * t) - 0.5});
        }
        EXPECT_GT(std::filesystem::file_size(save(s, "osc_sharedx.png")), 1000u);
        expectPlotted(s);
    }
    {
        Scope s(436, 300);
        s.osc->initBuffers(false, 3, 201);
        for (int i = 0; i <= 200; ++i) {
            double t = i * 0.0314159;
            add(s.osc, {std::cos(t), std::sin(t), 2 * std::cos(t), std::sin(2 * t), 0.5 * std::cos(3 * t) + 1,
                        0.5 * std::sin(t) - 0.5});
        }
        EXPECT_GT(std::filesystem::file_size(save(s, "osc_pairs.png")), 1000u);
        expectPlotted(s);
    }
}

}  // namespace
