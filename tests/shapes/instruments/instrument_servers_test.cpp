// The instrument shapes with servers: the calls a shape makes on a recording fake meter
// (SliderMode at creation, SetScale at every paint, the slider's value only when it changed),
// the kernel library's real servers made by CLSID through the class registry, the
// notifications the hosting windows post for the mouse, and a picture of a sheet.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "instrument_sheet.h"
#include "platform/com/registry.h"
#include "platform/win/input.h"
#include "viz/ISV_Oscillograf.h"

namespace {

using Mode = FakeServers::Mode;
using Calls = std::vector<std::string>;

TEST(InstrumentServers, MeterAndSliderSwitchTheKnobAtCreationAndReadTheServersId) {
    FakeServers servers(Mode::Records);
    InstrumentSheet sheet;
    auto* meter = sheet.add<CLibSha_806>(806, 1, 1);
    auto* slider = sheet.add<CLibSha_750>(750, 1, 10);
    ASSERT_EQ(servers.count(), 2u);
    EXPECT_EQ(servers.calls(0), (Calls{"SliderMode 0"}));
    EXPECT_EQ(servers.calls(1), (Calls{"SliderMode -1"}));
    EXPECT_EQ(meter->m_serverId, 41);
    EXPECT_EQ(slider->m_serverId, 42);
    EXPECT_EQ(meter->m_host.m_sliderMode, VARIANT_FALSE);
    EXPECT_EQ(slider->m_host.m_sliderMode, VARIANT_TRUE);
}

TEST(InstrumentServers, EveryPaintPushesTheScaleAndTheSliderItsValueOnlyWhenItChanged) {
    FakeServers servers(Mode::Records);
    InstrumentSheet sheet;
    auto* meter = sheet.add<CLibSha_806>(806, 1, 1);
    auto* slider = sheet.add<CLibSha_750>(750, 1, 10);
    servers.clearCalls();
    // The rows' defaults: meter mantissa "0.1" (index 0), 10^1, 10 decades, shift 0, 3 px;
    // slider "0.2" (index 1), 10^1, 5, 0, 4 px, value 1.
    meter->draw();
    meter->draw();
    EXPECT_EQ(servers.calls(0), (Calls{"SetScale 1 1 10 0 3", "SetScale 1 1 10 0 3"}));
    slider->draw();
    slider->draw();
    EXPECT_EQ(servers.calls(1), (Calls{"SetScale 2 1 5 0 4", "value 1", "SetScale 2 1 5 0 4"}));

    // The knob dragged on the server stays where the user put it through later paints...
    servers.clearCalls();
    slider->draw();
    EXPECT_EQ(servers.calls(1), (Calls{"SetScale 2 1 5 0 4"}));
    // ...and a changed parameter still moves it, once.
    slider->m_params.values[5].number = 2.5;
    slider->draw();
    slider->draw();
    EXPECT_EQ(servers.calls(1), (Calls{"SetScale 2 1 5 0 4", "SetScale 2 1 5 0 4", "value 2.5", "SetScale 2 1 5 0 4"}));
    servers.clearCalls();
    slider->m_params.values[5].number = std::nan("");
    slider->draw();
    slider->draw();
    EXPECT_EQ(servers.calls(1), (Calls{"SetScale 2 1 5 0 4", "value nan", "SetScale 2 1 5 0 4"}));
}

TEST(InstrumentServers, TheExponentIsTruncatedAndSaturatedBeforeItTakesSixteenBits) {
    struct Case { double exponent; int sent; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case kCases[] = {
        {1.9, 1}, {-2.7, -2}, {0.0, 0},
        {65538.9, 2},        // 65538 = 0x10002: the low 16 bits
        {32768.0, -32768},   // 0x8000
        {std::nan(""), 0},
        {inf, -1},           // 0x7FFFFFFF: low 16 bits 0xFFFF
        {-inf, 0},           // 0x80000000
        {1e300, -1},
        {-1e10, 0},
    };
    FakeServers servers(Mode::Records);
    InstrumentSheet sheet;
    auto* meter = sheet.add<CLibSha_806>(806, 1, 1);
    meter->m_params.values[0].index = 2;       // "0.5"
    meter->m_params.values[2].integer = 70000;  // 0x11170: the low 16 bits 4464
    meter->m_params.values[3].integer = -5;     // 32 bits, passed whole
    meter->m_params.values[4].integer = 7;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.exponent);
        servers.clearCalls();
        meter->m_params.values[1].number = c.exponent;
        meter->draw();
        EXPECT_EQ(servers.calls(0), (Calls{"SetScale 3 " + std::to_string(c.sent) + " 4464 -5 7"}));
    }
}

TEST(InstrumentServers, AServerThatIsMissingOrRefusesItsInterfaceLeavesAnEmptyWindowAndNoCalls) {
    for (Mode mode : {Mode::NotRegistered, Mode::RefusesInterface}) {
        SCOPED_TRACE(mode == Mode::NotRegistered ? "not registered" : "refuses the interface");
        FakeServers servers(mode, mode);
        InstrumentSheet sheet;
        auto* osc = sheet.add<CLibSha_805>(805, 1, 1);
        auto* meter = sheet.add<CLibSha_806>(806, 1, 30);
        auto* slider = sheet.add<CLibSha_750>(750, 1, 40);
        for (CShaAxTemplate* s : {static_cast<CShaAxTemplate*>(osc), static_cast<CShaAxTemplate*>(meter),
                                  static_cast<CShaAxTemplate*>(slider)}) {
            s->draw();
            s->draw();
        }
        EXPECT_TRUE(IsWindow(osc->m_host));
        EXPECT_TRUE(osc->m_host.GetStyle() & WS_VISIBLE);
        EXPECT_EQ(osc->m_serverId, 0);
        EXPECT_EQ(meter->m_serverId, 0);
        EXPECT_EQ(slider->m_serverId, 0);
        EXPECT_EQ(meter->m_host.m_pMeter, nullptr);
        EXPECT_EQ(slider->m_host.m_pMeter, nullptr);
        for (std::size_t k = 0; k < servers.count(); ++k) EXPECT_TRUE(servers.calls(k).empty()) << k;
    }
}

TEST(InstrumentServers, DestroyingAShapeReleasesItsServerExactlyOnce) {
    FakeServers servers(Mode::Records);
    {
        InstrumentSheet sheet;
        auto* meter = sheet.add<CLibSha_806>(806, 1, 1);
        sheet.add<CLibSha_750>(750, 1, 10);
        // The host's two references and the meter window's own.
        EXPECT_EQ(servers.references(0), 3);
        sheet.destroy(meter);
        EXPECT_EQ(servers.references(0), 0);
        EXPECT_FALSE(servers.releasedTooOften(0));
        // The slider's window goes with the control window before its shape is destroyed.
        DestroyWindow(sheet.control);
        EXPECT_EQ(servers.references(1), 1);  // the meter window's reference, until the shape goes
    }
    EXPECT_EQ(servers.references(1), 0);
    EXPECT_FALSE(servers.releasedTooOften(1));
    // A hosting window deleted by itself lets go of its reference too.
    {
        InstrumentSheet sheet;
        auto* host = new CMeterContainer;
        ASSERT_NE(host->Create(sheet.control, RECT{0, 0, 100, 60}, nullptr, 0x46C50000, 0, 1), nullptr);
        ASSERT_EQ(servers.count(), 3u);
        EXPECT_EQ(servers.references(2), 3);
        host->DestroyWindow();
        EXPECT_EQ(servers.references(2), 1);
        delete host;
        EXPECT_EQ(servers.references(2), 0);
        EXPECT_FALSE(servers.releasedTooOften(2));
    }
}

// ---------------------------------------------------------------------------------------------
// The kernel library's own servers

#ifdef TOLMARO2_PATH
// Registers the built kernel library in this program's registry file, as regsvr32 would.
bool registerKernelLibrary() {
    static const bool registered = [] {
        void* h = ::dlopen(TOLMARO2_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return false;
        auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
        return reg != nullptr && reg() == S_OK;
    }();
    return registered;
}

template <class I>
LONG hostedId(HWND host, REFIID iid) {
    ComPtr<IUnknown> unk;
    if (FAILED(AtlAxGetControl(host, unk.put()))) return -1;
    ComPtr<I> server;
    if (FAILED(unk->QueryInterface(iid, server.putVoid()))) return -1;
    LONG id = -1;
    server->get_Q7ID(&id);
    return id;
}

TEST(InstrumentServers, RealOscilloscopesCarryTheirIdsAndGoWithTheirShapes) {
    ASSERT_TRUE(registerKernelLibrary());
    InstrumentSheet sheet;
    auto* osc = sheet.add<CLibSha_805>(805, 1, 1);
    ASSERT_GT(osc->m_serverId, 0);
    EXPECT_EQ(osc->m_serverId, hostedId<ISV_Oscillograf>(osc->m_host, IID_ISV_Oscillograf));
    // Two plots made in turn, as the frequency-response command counts on.
    auto* magnitude = sheet.add<CLibSha_805>(3001, 1, 30);
    auto* phase = sheet.add<CLibSha_805>(3001, 40, 30);
    EXPECT_EQ(magnitude->m_serverId, osc->m_serverId + 1);
    EXPECT_EQ(phase->m_serverId, magnitude->m_serverId + 1);
    EXPECT_EQ(phase->m_serverId, hostedId<ISV_Oscillograf>(phase->m_host, IID_ISV_Oscillograf));
    for (auto& shape : sheet.shapes) shape->draw();
    sheet.shapes.clear();
    PumpMessages();
    // Every oscilloscope was released and left the registry, so the next is number 1 again.
    auto* again = sheet.add<CLibSha_805>(805, 1, 1);
    EXPECT_EQ(again->m_serverId, 1);
}

TEST(InstrumentServers, RealMetersAreSwitchedToMeterOrSliderAndFreedWithTheirShapes) {
    ASSERT_TRUE(registerKernelLibrary());
    InstrumentSheet sheet;
    auto* meter = sheet.add<CLibSha_806>(806, 1, 1);
    auto* slider = sheet.add<CLibSha_750>(750, 1, 10);
    ASSERT_NE(meter->m_host.m_pMeter, nullptr);
    ASSERT_NE(slider->m_host.m_pMeter, nullptr);
    EXPECT_EQ(meter->m_serverId, hostedId<ISV_Meter>(meter->m_host, IID_ISV_Meter));
    EXPECT_EQ(slider->m_serverId, meter->m_serverId + 1);
    VARIANT_BOOL mode = VARIANT_TRUE;
    meter->m_host.m_pMeter->get_SliderMode(&mode);
    EXPECT_EQ(mode, VARIANT_FALSE);
    slider->m_host.m_pMeter->get_SliderMode(&mode);
    EXPECT_EQ(mode, VARIANT_TRUE);
    slider->m_params.values[5].number = 3.5;
    slider->draw();
    double value = 0;
    slider->m_host.m_pMeter->get_value(&value);
    EXPECT_EQ(value, 3.5);
    slider->m_host.m_pMeter->put_value(4.0);  // the user drags the knob
    slider->draw();
    slider->m_host.m_pMeter->get_value(&value);
    EXPECT_EQ(value, 4.0);
    sheet.shapes.clear();
    PumpMessages();
    auto* next = sheet.add<CLibSha_806>(806, 1, 1);
    EXPECT_EQ(next->m_serverId, 1);
}
#endif

// ---------------------------------------------------------------------------------------------
// Notifications

TEST(InstrumentServers, TheHostingWindowTellsTheControlWhereTheMouseIs) {
    FakeServers servers(Mode::NotRegistered);
    InstrumentSheet sheet;
    auto* osc = sheet.add<CLibSha_805>(805, 5, 3);
    osc->draw();  // shown
    ResetInput();
    sheet.takeNotes();
    // The window spans (60, 30)..(411, 261) of the control at (100, 100) on the screen: a
    // 4-pixel sizing frame, then the 18-pixel caption from y 134, the client area from 152.
    struct Case { const char* where; int x, y; std::vector<Note> notes; };
    const Case kCases[] = {
        {"caption", 300, 140, {{0xA0, 0}}},
        {"left frame", 161, 250, {}},
        {"bottom frame", 300, 359, {}},
        {"client area", 300, 250, {{0x200, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.where);
        InputMouseMove(c.x, c.y);
        EXPECT_EQ(sheet.takeNotes(), c.notes);
    }
    // The right button released on the caption: the context menu at the screen position.
    InputMouseMove(320, 145);
    sheet.takeNotes();
    InputMouseButton(MouseButton::Right, true, 320, 145);
    InputMouseButton(MouseButton::Right, false, 320, 145);
    EXPECT_EQ(sheet.takeNotes(), (std::vector<Note>{{0x205, MAKELPARAM(320, 145)}}));
    // Released on the frame or in the client area: nothing of the hosting window's.
    InputMouseMove(161, 250);
    sheet.takeNotes();
    InputMouseButton(MouseButton::Right, true, 161, 250);
    InputMouseButton(MouseButton::Right, false, 161, 250);
    EXPECT_TRUE(sheet.takeNotes().empty());
    ResetInput();
}

TEST(InstrumentServers, ACaptionDragSnapsTheWindowAndTellsTheControl) {
    FakeServers servers(Mode::NotRegistered);
    InstrumentSheet sheet;
    auto* meter = sheet.add<CLibSha_806>(806, 5, 3);
    meter->draw();
    ResetInput();
    sheet.takeNotes();
    // Caption of the window at (60, 30): y 134..152 on the screen. Drag it by (+27, +44).
    InputMouseMove(200, 140);
    InputMouseButton(MouseButton::Left, true, 200, 140);
    InputMouseMove(227, 184);
    InputMouseButton(MouseButton::Left, false, 227, 184);
    PumpMessages();
    const RECT r = sheet.placeOf(meter->m_host);
    EXPECT_EQ(r.left, 80);   // 87 snapped
    EXPECT_EQ(r.top, 70);    // 74 snapped
    EXPECT_EQ(meter->m_column, 7);
    EXPECT_EQ(meter->m_row, 7);
    EXPECT_EQ(meter->m_width, 39);
    const auto notes = sheet.takeNotes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), Note{70, 0}), notes.end());
    ResetInput();
}

// ---------------------------------------------------------------------------------------------
// A picture

#ifdef TOLMARO2_PATH
TEST(InstrumentServers, APictureOfASheetWithAnOscilloscopeAMeterAndASlider) {
    ASSERT_TRUE(registerKernelLibrary());
    InstrumentSheet sheet(820, 280);
    sheet.add(805, 1, 1);
    sheet.add(806, 40, 1);
    auto* slider = sheet.add<CLibSha_750>(750, 40, 12);
    slider->m_params.values[5].number = 3.0;
    InvalidateRect(sheet.control, nullptr, TRUE);
    PumpMessages();
    PumpMessages();
    std::filesystem::create_directories(INSTRUMENT_TEST_OUTPUT_DIR);
    const std::string path = std::string(INSTRUMENT_TEST_OUTPUT_DIR) + "/sheet.png";
    ASSERT_TRUE(SaveWindowPng(sheet.control, path.c_str()));

    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 820, 280);
    SelectObject(mem, bitmap);
    ASSERT_TRUE(PrintWindow(sheet.control, mem, 0));
    // The oscilloscope's first arrow, channel red, left of its window at (10, 20).
    EXPECT_EQ(GetPixel(mem, 15, 19), RGB(255, 0, 0));
    // The slider's output stub right of its body: column 40 + 29 - 1 to 69, row 13.
    EXPECT_EQ(GetPixel(mem, 685, 130), RGB(0, 0, 0));
    // The sheet between the instruments stays white.
    EXPECT_EQ(GetPixel(mem, 380, 5), RGB(255, 255, 255));
    // Each hosting window's caption covers the sheet where its window stands.
    for (POINT p : {POINT{100, 17}, POINT{500, 17}, POINT{500, 127}})
        EXPECT_NE(GetPixel(mem, p.x, p.y), RGB(255, 255, 255)) << p.x << ", " << p.y;
    DeleteDC(mem);
    DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
}
#endif

}  // namespace
