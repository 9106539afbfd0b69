// The oscilloscope in the user's hands, driven through the menu presenter and the mouse: the
// Plot menu and its states, the about box, the demonstration and its timer, the coordinate
// read-out with its NOT-XOR crosshair, and the zoom by a Ctrl drag.
//
// Geometry used throughout: the control fills a 300 x 200 client area, plot columns 30 .. 294.
// X bounds [0, 264] give scaleX = (300 - 30 - 5 - 1) / 264 = 1 and offX = 265 / 2 + 30 - 132
// = 30, so X = x - 30. With the read-out line (bottom margin 32) Y bounds [0, 162] give
// scaleY = (5 + 32 + 1 - 200) / 162 = -1 and offY = 163 / 2 + 5 + 81 = 167, so Y = 167 - y
// (plot rows 5 .. 167); without it (margin 16) Y bounds [0, 178] give scaleY = -1 and
// offY = 179 / 2 + 5 + 89 = 183, so Y = 183 - y (rows 5 .. 183). Both grids have the step 50,
// mant 0.5 and exp 2: X spans 265 px, 7 divisions of 37.7; Y 163 px, 4 of 40.5.
#include "viz/Oscillograf.h"
#include "viz/OscillografMenu.h"
#include "tests/viz/plot_pixels.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/record.h"
#include "platform/text/codepage.h"
#include "platform/win/input.h"
#include "platform/win/menu.h"
#include "platform/win/msgbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kWidth = 300, kHeight = 200;

// An oscilloscope hosted in a headless popup at the screen's origin: client pixels are screen
// pixels. The message clock is manual, so timers fire only when a test advances it.
class OscillografMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetManualMessageClock(true);
        ResetInput();
        static const bool factory = [] {
            RegisterControlFactory(CLSID_SV_Oscillograf, [](REFIID riid, void** ppv) {
                return CSV_Oscillograf::CreateInstance(nullptr, riid, ppv);
            });
            return AtlAxWinInit();
        }();
        ASSERT_TRUE(factory);
        host = CreateWindowExA(0, "AtlAxWin", "", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
        std::u16string name = text::Utf8ToUtf16(GuidToString(CLSID_SV_Oscillograf));
        IUnknown* unk = nullptr;
        ASSERT_EQ(AtlAxCreateControlEx(reinterpret_cast<LPCOLESTR>(name.c_str()), host, nullptr, nullptr, &unk), S_OK);
        void* p = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_ISV_Oscillograf, &p), S_OK);
        unk->Release();
        iface = static_cast<ISV_Oscillograf*>(p);
        osc = static_cast<CSV_Oscillograf*>(iface);
        window = osc->m_hWnd;
        SetMenuPresenter([this](const MenuRequest& r) {
            menus.push_back(r);
            return answer;
        });
        SetMessageBeepRecorder([this](UINT) { ++beeps; });
        PumpMessages();
    }
    void TearDown() override {
        SetMenuPresenter(nullptr);
        SetMessageBoxPresenter({});
        SetMessageBeepRecorder({});
        if (host) DestroyWindow(host);
        if (iface) iface->Release();
        ResetInput();
        SetManualMessageClock(false);
    }

    // A right click at (x, y) answered with `id` (0: nothing chosen); the menu as shown.
    MenuRequest rightClick(int x, int y, UINT id = 0) {
        answer = id;
        menus.clear();
        // A second click soon after would be a double click; the read-out timer's tick that
        // falls due meanwhile runs before the click.
        AdvanceMessageClock(1000);
        PumpMessages();
        InputMouseClick(MouseButton::Right, x, y);
        PumpMessages();
        answer = 0;
        EXPECT_EQ(menus.size(), 1u);
        return menus.empty() ? MenuRequest{} : menus.back();
    }
    void move(int x, int y) {
        InputMouseMove(x, y);
        PumpMessages();
    }
    void bounds(double loX, double hiX, double loY, double hiY) {
        osc->SetBounds(loX, hiX, loY, hiY, VARIANT_FALSE);
        PumpMessages();
    }
    // Runs the demonstration timer until the demonstration stops (at most `limit` ticks). Its
    // 1 ms are raised to the timers' shortest period, 10 ms.
    int runDemonstration(int limit = 1000) {
        int ticks = 0;
        for (; ticks < limit; ++ticks) {
            AdvanceMessageClock(10);
            PumpMessages();
            if (osc->buffers.count == osc->buffers.capacity && osc->demoT == 0) break;
        }
        return ticks;
    }
    std::vector<DrawRecord> records(DrawOp op) const {
        std::vector<DrawRecord> out;
        for (const DrawRecord& r : GetWindowRecords(window))
            if (r.op == op) out.push_back(r);
        return out;
    }

    HWND host = nullptr, window = nullptr;
    ISV_Oscillograf* iface = nullptr;
    CSV_Oscillograf* osc = nullptr;
    std::vector<MenuRequest> menus;
    UINT answer = 0;
    int beeps = 0;
};

const MenuItemView& item(const MenuRequest& r, UINT id) {
    static const MenuItemView none;
    const MenuItemView* it = FindMenuItem(r.items, id);
    EXPECT_NE(it, nullptr) << id;
    return it ? *it : none;
}

// ---- the menu --------------------------------------------------------------------------------

TEST_F(OscillografMenuTest, MenuHoldsItsItemsInOrderAtTheClickOnTheScreen) {
    const MenuRequest r = rightClick(120, 80);
    EXPECT_EQ(r.owner, window);
    EXPECT_EQ(r.pt, (POINT{120, 80}));  // the popup host sits at the screen's origin
    struct Row { const char* text; UINT id; };
    const Row top[] = {{"Подогнать", 32768}, {"Координаты", 32769}, {"Диапазоны ...", 32770}, {"О программе", 32771}};
    ASSERT_EQ(r.items.size(), 5u);
    for (std::size_t i = 0; i < std::size(top); ++i) {
        EXPECT_EQ(r.items[i].text, top[i].text);
        EXPECT_EQ(r.items[i].id, top[i].id);
        EXPECT_FALSE(r.items[i].grayed) << top[i].text;
    }
    const MenuItemView& demo = r.items[4];
    EXPECT_TRUE(demo.popup);
    EXPECT_EQ(demo.text, "Демонстрация");
    const Row inner[] = {{"ReStart", 32775}, {"T__Y1Y2Y3", 32774}, {"X__Y1Y2Y3", 32773}, {"X1Y1_X2Y2", 32772}};
    ASSERT_EQ(demo.items.size(), 4u);
    for (std::size_t i = 0; i < std::size(inner); ++i) {
        EXPECT_EQ(demo.items[i].text, inner[i].text);
        EXPECT_EQ(demo.items[i].id, inner[i].id);
    }
}

TEST_F(OscillografMenuTest, CurrentLayoutIsCheckedAndGrayedTheOthersEnabled) {
    struct Case { const char* layout; UINT current; };
    const Case cases[] = {
        {"time", 32774},      // T__Y1Y2Y3
        {"shared X", 32773},  // X__Y1Y2Y3
        {"pairs", 32772},     // X1Y1_X2Y2, also the new oscilloscope's figure
    };
    for (const Case& c : cases) {
        if (c.current == 32774) osc->initTimeMode(2, 10, 0, 1);
        if (c.current == 32773) osc->initBuffers(true, 2, 10);
        if (c.current == 32772) osc->initBuffers(false, 2, 10);
        const MenuRequest r = rightClick(120, 80);
        for (UINT id : {32774u, 32773u, 32772u}) {
            EXPECT_EQ(item(r, id).checked, id == c.current) << c.layout << " " << id;
            EXPECT_EQ(item(r, id).grayed, id == c.current) << c.layout << " " << id;
        }
        EXPECT_FALSE(item(r, 32775).checked) << c.layout;
    }
}

TEST_F(OscillografMenuTest, FitRestoresTheFigureWithFivePercentMargins) {
    bounds(0, 1, 0, 1);
    rightClick(120, 80, 32768);
    // The figure's envelope X -112 .. 112, Y -210 .. 210 widened by 5 % of 224 and 420.
    EXPECT_DOUBLE_EQ(osc->axes.loX, -123.2);
    EXPECT_DOUBLE_EQ(osc->axes.hiX, 123.2);
    EXPECT_DOUBLE_EQ(osc->axes.loY, -231.0);
    EXPECT_DOUBLE_EQ(osc->axes.hiY, 231.0);
}

TEST_F(OscillografMenuTest, AboutShowsItsBoxAndRangesDoesNothing) {
    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    });
    const double loX = osc->axes.loX, hiY = osc->axes.hiY;
    rightClick(120, 80, 32770);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(osc->axes.loX, loX);
    EXPECT_EQ(osc->axes.hiY, hiY);
    EXPECT_EQ(osc->buffers.count, 101u);

    rightClick(120, 80, 32771);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "About Oscillograf Control");
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(std::count(boxes[0].text.begin(), boxes[0].text.end(), '\n'), 2);  // three lines
}

// ---- the demonstration -----------------------------------------------------------------------

TEST_F(OscillografMenuTest, DemonstrationFillsTheBufferThenStopsItsTimer) {
    using std::numbers::pi;
    struct Case {
        UINT command;
        std::uint32_t samples;
        std::uint8_t sharedX, xIsSignal;
        int index, value;  // one stored value, computed by hand
        double expected;
    };
    const Case cases[] = {
        // T__Y1Y2Y3: t = 10, Y1 = 20 sin(0.5 pi) + 75 = 95.
        {32774, 132, 1, 0, 10, 1, 95.0},
        // X__Y1Y2Y3: t = 25, X = 56 sin(0.5 pi) = 56.
        {32773, 101, 1, 1, 25, 0, 56.0},
        // X1Y1_X2Y2: t = 0, X of pair 2 = 56 sin(0) + 56 = 56.
        {32772, 101, 0, 1, 0, 2, 56.0},
    };
    for (const Case& c : cases) {
        rightClick(120, 80, c.command);
        EXPECT_EQ(osc->buffers.count, 0u);
        EXPECT_EQ(osc->buffers.capacity, c.samples);
        runDemonstration();
        EXPECT_EQ(osc->buffers.count, c.samples) << c.command;
        EXPECT_EQ(osc->axes.sharedX, c.sharedX) << c.command;
        EXPECT_EQ(osc->axes.xIsSignal, c.xIsSignal) << c.command;
        EXPECT_NEAR(osc->buffers.data[c.value][c.index], c.expected, 1e-12) << c.command;
        EXPECT_EQ(osc->demoT, 0.0) << c.command;
        // The refused sample stopped the timer.
        EXPECT_FALSE(KillTimer(window, 2)) << c.command;
    }
    // The time axis stays 0 .. 131 while the samples arrive.
    rightClick(120, 80, 32774);
    runDemonstration();
    EXPECT_EQ(osc->axes.loX, 0.0);
    EXPECT_EQ(osc->axes.hiX, 131.0);
    EXPECT_EQ(osc->buffers.data[0][131], 131.0);
}

TEST_F(OscillografMenuTest, DoubleClickRestartsTheDemonstrationFromTheCurrentTime) {
    rightClick(120, 80, 32774);
    for (int i = 0; i < 50; ++i) {
        AdvanceMessageClock(10);
        PumpMessages();
    }
    ASSERT_EQ(osc->buffers.count, 50u);
    ASSERT_EQ(osc->demoT, 50.0);
    AdvanceMessageClock(1000);  // no double click with the right click before
    PumpMessages();
    const double t = osc->demoT;
    beeps = 0;
    InputMouseClick(MouseButton::Left, 150, 100);
    InputMouseClick(MouseButton::Left, 150, 100);
    PumpMessages();
    EXPECT_EQ(beeps, 1);
    // ReStart in the time layout: 132 fresh samples from the current time on.
    EXPECT_EQ(osc->buffers.capacity, 132u);
    EXPECT_EQ(osc->buffers.count, 0u);
    AdvanceMessageClock(10);
    PumpMessages();
    ASSERT_GE(osc->buffers.count, 1u);
    EXPECT_EQ(osc->buffers.data[0][0], t);
    runDemonstration();
    ASSERT_EQ(osc->buffers.count, 132u);
    // Times beyond 131 sit on the right edge of the plot, column 300 - 5 - 1 = 294.
    EXPECT_GT(osc->buffers.data[0][131], 131.0);
    EXPECT_EQ(osc->buffers.pix[0][131].x, 294);
}

TEST_F(OscillografMenuTest, DemonstrationIntoBuffersAKernelWidenedFeedsZerosBeyondItsPairs) {
    rightClick(120, 80, 32773);  // X__Y1Y2Y3, one sample at t = 0
    AdvanceMessageClock(10);
    PumpMessages();
    ASSERT_EQ(osc->demoT, 1.0);
    // A run takes the oscilloscope over with eight pairs (16 values per sample).
    osc->initBuffers(false, 8, 5);
    runDemonstration();
    EXPECT_EQ(osc->buffers.count, 5u);
    EXPECT_EQ(osc->demoT, 0.0);
    // The pair layout's demonstration from t = 1 on; ASan sees any read beyond the sample.
    EXPECT_EQ(osc->buffers.data[15][0], 0.0);
    EXPECT_NEAR(osc->buffers.data[2][0], 56 * std::sin(0.04 * std::numbers::pi * 1) + 56, 1e-12);
}

// ---- the read-out ----------------------------------------------------------------------------

TEST_F(OscillografMenuTest, ReadoutTracksFreezesAndZoomsToTwoPoints) {
    bounds(0, 264, 0, 162);
    SetWindowRecording(window, true);

    rightClick(130, 67, 32769);  // "Координаты"
    EXPECT_EQ(osc->readoutState, 3);
    EXPECT_EQ(osc->axes.mB, 32);

    ClearWindowRecords(window);
    move(130, 67);  // X = 130 - 30 = 100, Y = 167 - 67 = 100
    EXPECT_EQ(osc->readoutState, 2);
    std::vector<DrawRecord> texts = records(DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Xo: 1.000e2, Yo: 1.000e2  ");
    EXPECT_EQ(texts[0].points[0], (POINT{3, 183}));
    EXPECT_EQ(texts[0].textColor, 0xFF0000u);
    EXPECT_EQ(texts[0].bkMode, OPAQUE);
    std::vector<DrawRecord> lines = records(DrawOp::LineTo);
    ASSERT_EQ(lines.size(), 2u);  // no crosshair to erase yet
    EXPECT_EQ(lines[0].points, (std::vector<POINT>{{130, 5}, {130, 168}}));
    EXPECT_EQ(lines[1].points, (std::vector<POINT>{{30, 67}, {295, 67}}));
    for (const DrawRecord& l : lines) {
        EXPECT_EQ(l.rop2, R2_NOTXORPEN);
        EXPECT_EQ(l.pen, (RecordedPen{PS_SOLID, 1, 0x007F00}));
    }
    EXPECT_TRUE(item(rightClick(130, 67), 32768).grayed);  // single mode: no fit

    ClearWindowRecords(window);
    move(180, 117);  // X = 150, Y = 50
    texts = records(DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Xo: 1.500e2, Yo: 0.500e2  ");
    lines = records(DrawOp::LineTo);
    ASSERT_EQ(lines.size(), 4u);  // the old crosshair drawn again, then the new one
    EXPECT_EQ(lines[0].points, (std::vector<POINT>{{130, 5}, {130, 168}}));
    EXPECT_EQ(lines[3].points, (std::vector<POINT>{{30, 117}, {295, 117}}));

    InputMouseClick(MouseButton::Left, 180, 117);  // frozen
    PumpMessages();
    EXPECT_EQ(osc->readoutState, 1);
    ClearWindowRecords(window);
    move(200, 100);
    EXPECT_TRUE(records(DrawOp::LineTo).empty());
    EXPECT_TRUE(records(DrawOp::TextOut).empty());

    rightClick(200, 100, 32769);  // two points, the frozen one the reference
    EXPECT_EQ(osc->twoPoint, 1);
    ClearWindowRecords(window);
    move(80, 142);  // X = 50, Y = 25: differences -100 and -25
    texts = records(DrawOp::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "X-Xo: -1.000e2, Y-Yo: -0.250e2  ");
    EXPECT_EQ(records(DrawOp::LineTo).size(), 2u);  // the frozen crosshair stays as the mark

    const MenuRequest twoPoint = rightClick(80, 142);
    EXPECT_TRUE(item(twoPoint, 32769).grayed);
    EXPECT_FALSE(item(twoPoint, 32768).grayed);
    rightClick(80, 142, 32768);  // zoom to the rectangle of the two points
    EXPECT_EQ(osc->readoutState, 0);
    EXPECT_EQ(osc->axes.coordLine, 0);
    EXPECT_EQ(osc->axes.loX, 50.0);
    EXPECT_EQ(osc->axes.hiX, 150.0);
    EXPECT_EQ(osc->axes.loY, 25.0);
    EXPECT_EQ(osc->axes.hiY, 50.0);
    const MenuRequest after = rightClick(80, 142);
    EXPECT_FALSE(item(after, 32769).grayed);
    EXPECT_FALSE(item(after, 32768).grayed);
}

TEST_F(OscillografMenuTest, ClickOnAFrozenReadoutRemovesItsLine) {
    bounds(0, 264, 0, 162);
    rightClick(130, 67, 32769);
    move(130, 67);
    InputMouseClick(MouseButton::Left, 130, 67);
    AdvanceMessageClock(1000);
    InputMouseClick(MouseButton::Left, 130, 67);
    PumpMessages();
    EXPECT_EQ(osc->readoutState, 0);
    EXPECT_EQ(osc->axes.coordLine, 0);
    EXPECT_EQ(osc->axes.mB, 16);
    const MenuRequest r = rightClick(130, 67);
    EXPECT_FALSE(item(r, 32768).grayed);
    EXPECT_FALSE(item(r, 32769).grayed);
}

TEST_F(OscillografMenuTest, FitWithoutASecondPointEndsTheReadoutAndKeepsTheBounds) {
    bounds(0, 264, 0, 162);
    rightClick(130, 67, 32769);
    move(130, 67);
    rightClick(130, 67, 32769);  // two-point mode, armed: the second point is not read yet
    SendMessage(window, WM_COMMAND, 32768, 0);
    PumpMessages();
    // The two points coincide and span nothing: no zoom to [100, 100].
    EXPECT_EQ(osc->readoutState, 0);
    EXPECT_EQ(osc->axes.coordLine, 0);
    EXPECT_EQ(osc->axes.loX, 0.0);
    EXPECT_EQ(osc->axes.hiX, 264.0);
    EXPECT_EQ(osc->axes.loY, 0.0);
    EXPECT_EQ(osc->axes.hiY, 162.0);
}

TEST_F(OscillografMenuTest, ArmedReadoutStartsOnTheTimerWithoutAMove) {
    bounds(0, 264, 0, 162);
    move(130, 67);  // the cursor rests on the plot; the read-out is off
    SendMessage(window, WM_COMMAND, 32769, 0);
    PumpMessages();
    EXPECT_EQ(osc->readoutState, 3);
    AdvanceMessageClock(100);
    PumpMessages();
    EXPECT_EQ(osc->readoutState, 2);
    EXPECT_EQ(osc->cross, (POINT{130, 67}));
    EXPECT_EQ(std::string(osc->readoutText.data()), "Xo: 1.000e2, Yo: 1.000e2  ");
}

TEST_F(OscillografMenuTest, CapturedMouseLeftOfTheWindowPutsTheCrosshairOnTheLeftEdge) {
    bounds(0, 264, 0, 162);
    InputKey(VK_CONTROL, true);
    InputMouseButton(MouseButton::Left, true, 130, 67);  // a zoom drag captures the mouse
    PumpMessages();
    SendMessage(window, WM_COMMAND, 32769, 0);
    move(-20, 67);
    // Read as signed words: x = -20, X = -50, the crosshair on column 30 (as unsigned words,
    // 65516 would have put it on the right edge, 294).
    EXPECT_EQ(osc->cross, (POINT{30, 67}));
    EXPECT_EQ(std::string(osc->readoutText.data()), "Xo: -0.500e2, Yo: 1.000e2  ");
    InputMouseButton(MouseButton::Left, false, -20, 67);
    InputKey(VK_CONTROL, false);
    PumpMessages();
}

// Every pixel of the client area.
std::vector<COLORREF> pixels(HWND window) {
    std::vector<COLORREF> out;
    HDC dc = GetDC(window);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) out.push_back(GetPixel(dc, x, y));
    ReleaseDC(window, dc);
    return out;
}

TEST_F(OscillografMenuTest, CrosshairDrawnTwiceRestoresThePixelsAlsoAfterARepaint) {
    for (bool repaintBetween : {false, true}) {
        bounds(0, 264, 0, 162);
        rightClick(130, 67, 32769);
        const std::vector<COLORREF> before = pixels(window);
        move(130, 67);
        if (repaintBetween) {
            // A full repaint while tracking (a remap of a running plot, say).
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);
        }
        move(180, 117);
        const std::vector<COLORREF> after = pixels(window);
        int changed = 0, onNewCross = 0;
        for (int y = 0; y < 183; ++y)  // above the text line
            for (int x = 0; x < kWidth; ++x) {
                const bool vertical = x == 180 && y >= 5 && y <= 167;
                const bool horizontal = y == 117 && x >= 30 && x <= 294;
                const COLORREF b = before[y * kWidth + x], a = after[y * kWidth + x];
                // Where the two lines cross, the pixel is inverted twice and stays as it was.
                if (vertical != horizontal) {
                    // NOT-XOR: ~(screen ^ pen); white under the pen turns into the pen colour.
                    EXPECT_EQ(a, ~(b ^ 0x007F00u) & 0xFFFFFFu) << x << "," << y;
                    onNewCross += a != b;
                } else {
                    changed += a != b;
                }
            }
        EXPECT_EQ(changed, 0) << "no ghost of the crosshair at 130, 67; repaint " << repaintBetween;
        EXPECT_GT(onNewCross, 200) << repaintBetween;
        // Ends the read-out for the next round.
        InputMouseClick(MouseButton::Left, 180, 117);
        AdvanceMessageClock(1000);
        InputMouseClick(MouseButton::Left, 180, 117);
        AdvanceMessageClock(1000);
        PumpMessages();
        ASSERT_EQ(osc->readoutState, 0);
    }
}

TEST_F(OscillografMenuTest, ZoomBandFollowsTheMouseAndARepaintLeavesNoGhostOfIt) {
    bounds(0, 264, 0, 178);
    const std::vector<COLORREF> before = pixels(window);
    InputKey(VK_CONTROL, true);
    InputMouseButton(MouseButton::Left, true, 80, 42);
    PumpMessages();
    move(180, 142);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    move(120, 100);
    // Only the border of the band (80, 42) .. (121, 101) differs: every other pixel of it,
    // those with x + y even, inverted.
    const std::vector<COLORREF> after = pixels(window);
    int changed = 0, onBorder = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool border = ((x == 80 || x == 120) && y >= 42 && y <= 100) || ((y == 42 || y == 100) && x >= 80 && x <= 120);
            const COLORREF b = before[y * kWidth + x], a = after[y * kWidth + x];
            if (border && (x + y) % 2 == 0) {
                EXPECT_EQ(a, ~b & 0xFFFFFFu) << x << "," << y;
                ++onBorder;
            } else {
                changed += a != b;
            }
        }
    EXPECT_EQ(changed, 0);
    // Rows 42 and 100 (even): the 21 even columns of 80 .. 120 each; columns 80 and 120: the
    // 28 even rows of 44 .. 98 each.
    EXPECT_EQ(onBorder, 21 + 21 + 28 + 28);
    InputMouseButton(MouseButton::Left, false, 120, 100);
    InputKey(VK_CONTROL, false);
    PumpMessages();
}

// ---- zoom ------------------------------------------------------------------------------------

struct Drag {
    const char* name;
    bool ctrlOnDown;
    POINT down, up;
};

TEST_F(OscillografMenuTest, CtrlDragZoomsToTheBand) {
    struct Case {
        Drag drag;
        double bounds[4];    // before: loX, hiX, loY, hiY
        double expected[4];  // after
    };
    const Case cases[] = {
        // Band (80, 42) .. (181, 143): X = x - 30 from 80 to 180, Y = 183 - y from 142 to 42.
        {{"down right", true, {80, 42}, {180, 142}}, {0, 264, 0, 178}, {50, 150, 41, 141}},
        {{"up left", true, {180, 142}, {80, 42}}, {0, 264, 0, 178}, {50, 150, 41, 141}},
        // Ends beyond the window land on the plot's edges: columns 294 and 30, rows 183 and 5.
        {{"beyond right bottom", true, {80, 42}, {320, 250}}, {0, 264, 0, 178}, {50, 264, 0, 141}},
        {{"beyond left top", true, {80, 42}, {-20, -30}}, {0, 264, 0, 178}, {0, 50, 141, 178}},
        // Mirrored bounds: scaleX = 264 / -264 = -1, offX = 162 + 132 = 294, X = 294 - x;
        // scaleY = 1, offY = 94 - 89 = 5, Y = y - 5. The band's range comes out ordered.
        {{"mirrored", true, {80, 42}, {180, 142}}, {264, 0, 178, 0}, {114, 214, 37, 137}},
        // X bounds not numbers are mapped as [-1, 1]: scaleX = 264 / 2 = 132, offX = 162;
        // X = (80 - 162) / 132 .. (180 - 162) / 132.
        {{"X not a number", true, {80, 42}, {180, 142}}, {kNaN, kNaN, 0, 178}, {-82.0 / 132, 18.0 / 132, 41, 141}},
    };
    for (const Case& c : cases) {
        bounds(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]);
        InputKey(VK_CONTROL, true);
        InputMouseButton(MouseButton::Left, true, c.drag.down.x, c.drag.down.y);
        PumpMessages();  // the press captures the mouse before it leaves the window
        move((c.drag.down.x + c.drag.up.x) / 2, (c.drag.down.y + c.drag.up.y) / 2);
        move(c.drag.up.x, c.drag.up.y);
        InputMouseButton(MouseButton::Left, false, c.drag.up.x, c.drag.up.y);
        InputKey(VK_CONTROL, false);
        PumpMessages();
        AdvanceMessageClock(1000);
        EXPECT_DOUBLE_EQ(osc->axes.loX, c.expected[0]) << c.drag.name;
        EXPECT_DOUBLE_EQ(osc->axes.hiX, c.expected[1]) << c.drag.name;
        EXPECT_DOUBLE_EQ(osc->axes.loY, c.expected[2]) << c.drag.name;
        EXPECT_DOUBLE_EQ(osc->axes.hiY, c.expected[3]) << c.drag.name;
        EXPECT_EQ(osc->axes.fixedBounds, 0) << c.drag.name;
        EXPECT_EQ(GetCapture(), nullptr) << c.drag.name;
    }
}

TEST_F(OscillografMenuTest, DragsThatSpanNoBandLeaveTheBounds) {
    const Drag drags[] = {
        {"same column", true, {80, 42}, {80, 142}},
        {"same row", true, {80, 42}, {180, 42}},
        // Both ends clamp to column 294: a band one pixel wide would give lo = hi = 264.
        {"one pixel at the edge", true, {294, 42}, {299, 142}},
        // A press without Ctrl starts no band; the release with Ctrl has nothing to zoom to.
        {"release without a press", false, {80, 42}, {180, 142}},
    };
    // A drag that did zoom leaves its band behind for the stray release to find.
    bounds(0, 264, 0, 178);
    InputKey(VK_CONTROL, true);
    InputMouseButton(MouseButton::Left, true, 100, 60);
    InputMouseMove(200, 160);
    InputMouseButton(MouseButton::Left, false, 200, 160);
    InputKey(VK_CONTROL, false);
    PumpMessages();
    ASSERT_EQ(osc->axes.loX, 70.0);
    for (const Drag& d : drags) {
        AdvanceMessageClock(1000);
        bounds(0, 264, 0, 178);
        InputKey(VK_CONTROL, d.ctrlOnDown);
        InputMouseButton(MouseButton::Left, true, d.down.x, d.down.y);
        InputKey(VK_CONTROL, true);
        InputMouseMove(d.up.x, d.up.y);
        InputMouseButton(MouseButton::Left, false, d.up.x, d.up.y);
        InputKey(VK_CONTROL, false);
        PumpMessages();
        EXPECT_EQ(osc->axes.loX, 0.0) << d.name;
        EXPECT_EQ(osc->axes.hiX, 264.0) << d.name;
        EXPECT_EQ(osc->axes.loY, 0.0) << d.name;
        EXPECT_EQ(osc->axes.hiY, 178.0) << d.name;
        EXPECT_EQ(GetCapture(), nullptr) << d.name;
    }
}

TEST_F(OscillografMenuTest, ReleasingCtrlFirstKeepsTheDragUntilACtrlRelease) {
    bounds(0, 264, 0, 178);
    InputKey(VK_CONTROL, true);
    InputMouseButton(MouseButton::Left, true, 80, 42);
    InputMouseMove(180, 142);
    InputKey(VK_CONTROL, false);
    InputMouseButton(MouseButton::Left, false, 180, 142);
    PumpMessages();
    EXPECT_EQ(osc->axes.loX, 0.0);
    EXPECT_EQ(GetCapture(), window);
    AdvanceMessageClock(1000);  // the next press is no double click
    // A press without Ctrl leaves the drag as it is; the release with Ctrl ends it there.
    InputMouseButton(MouseButton::Left, true, 180, 142);
    InputKey(VK_CONTROL, true);
    InputMouseButton(MouseButton::Left, false, 180, 142);
    InputKey(VK_CONTROL, false);
    PumpMessages();
    EXPECT_EQ(osc->axes.loX, 50.0);
    EXPECT_EQ(osc->axes.hiX, 150.0);
    EXPECT_EQ(osc->axes.loY, 41.0);
    EXPECT_EQ(osc->axes.hiY, 141.0);
    EXPECT_EQ(GetCapture(), nullptr);
}

// ---- pictures --------------------------------------------------------------------------------

TEST_F(OscillografMenuTest, ReadoutAndZoomedPlotAreSavedAsPng) {
    std::filesystem::create_directories(VIZ_TEST_OUTPUT_DIR);
    rightClick(150, 100, 32769);
    move(150, 60);
    InputMouseClick(MouseButton::Left, 150, 60);
    PumpMessages();
    AdvanceMessageClock(1000);
    rightClick(150, 60, 32769);
    move(220, 120);
    EXPECT_TRUE(SaveWindowPng(host, (std::string(VIZ_TEST_OUTPUT_DIR) + "/oscillograf-readout.png").c_str()));
    // The crosshair through the mouse: on white its NOT-XOR pixels are its own colour, so most of
    // its row and column across the plot area are (curves it crosses give other colours).
    {
        ASSERT_EQ(osc->cross, (POINT{220, 120}));
        HDC dc = GetDC(window);
        int onRow = 0, onColumn = 0;
        const int left = osc->axes.mL + 1, right = kWidth - osc->axes.mR - 1;
        const int top = osc->axes.mT + 1, bottom = kHeight - osc->axes.mB - 1;
        for (int x = left; x < right; ++x) onRow += GetPixel(dc, x, 120) == CSV_Oscillograf::kCrosshairColor;
        for (int y = top; y < bottom; ++y) onColumn += GetPixel(dc, 220, y) == CSV_Oscillograf::kCrosshairColor;
        ReleaseDC(window, dc);
        EXPECT_GT(onRow, (right - left) * 8 / 10);
        EXPECT_GT(onColumn, (bottom - top) * 8 / 10);
    }

    rightClick(220, 120, 32768);  // zoom to the two points
    PumpMessages();
    EXPECT_TRUE(SaveWindowPng(host, (std::string(VIZ_TEST_OUTPUT_DIR) + "/oscillograf-zoomed.png").c_str()));
    // The demonstration curves in their colours within the zoomed bounds, background elsewhere.
    RECT client;
    GetClientRect(window, &client);
    plotpixels::ExpectCurvesDrawn(plotpixels::read(window), client, osc->axes,
                                  plotpixels::curvesOf(osc->buffers, osc->axes.sharedX != 0, CSV_Oscillograf::kPenColors),
                                  RGB(255, 255, 255), plotpixels::markBoxes(client, osc->axes, osc->ticksX, osc->ticksY));
}

}  // namespace
