// A picture of the editor control: a few signal blocks wired together on the sheet with its
// grid, scrolled one line so the grey surround shows at the top, and an oscilloscope in a
// hosting child window of the control. Chosen pixels are checked; the PNG is written to the
// build tree for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "fake_kernel.h"
#include "platform/win/axhost.h"

#ifdef TOLMARO2_PATH
namespace {

COLORREF pixelOf(HDC dc, int x, int y) { return GetPixel(dc, x, y); }

TEST(BlockpadPicture, ShapesWiresAndAnOscilloscopeOnTheSheet) {
    FakeKernelRegistration reg("BlockpadPicture", false);
    ASSERT_TRUE(registerLibrary(TOLMARO2_PATH));

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "BlockpadPictureHost";
    RegisterClassExA(&wc);
    HWND host = CreateWindowExA(0, "BlockpadPictureHost", "Q7.Blockpad", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 560, 380,
                                nullptr, nullptr, nullptr, nullptr);
    IQ7_Blockpad* pad = nullptr;
    ASSERT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&pad)), S_OK);
    auto* control = static_cast<CQ7_Blockpad*>(pad);
    RECT rc{0, 0, 540, 340};
    HWND window = nullptr;
    ASSERT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
    SendMessage(window, WM_VSCROLL, SB_LINEUP, 0);  // origin y 10: a grey band above the sheet
    CModelSpace& doc = *control->document();
    ASSERT_EQ(doc.m_originY, 10);

    // a constant and a ramp into a sum, the sum into a unit delay
    pad->addShape(700, 2, 2, kAddShapeWord1Default, kAddShapeWord2Default);
    pad->addShape(711, 2, 8, kAddShapeWord1Default, kAddShapeWord2Default);
    pad->addShape(101, 12, 4, kAddShapeWord1Default, kAddShapeWord2Default);
    pad->addShape(950, 22, 4, kAddShapeWord1Default, kAddShapeWord2Default);
    for (int i = 1; i <= 4; ++i) ASSERT_NE(doc.shapeByNumber(i), nullptr) << i;
    pad->addWire(1, 1, 1, 3);
    pad->addWire(2, 1, 2, 3);
    pad->addWire(3, 1, 1, 4);

    // An oscilloscope in a hosting window of the control, as instrument shapes place them.
    HWND frame = CreateWindowExA(0, "BlockpadPictureHost", "Oscillograph", WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME,
                                 300, 130, 220, 180, window, nullptr, nullptr, nullptr);
    IUnknown* osc = nullptr;
    ASSERT_TRUE(AtlAxWinInit());
    ASSERT_EQ(AtlAxCreateControlEx(u"Tolmaro2.SV_Oscillograf.1", frame, nullptr, nullptr, &osc), S_OK);
    PumpMessages();

    const std::string dir = std::filesystem::path(TOLMARO3_PATH).parent_path().parent_path() / "editor-png";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/blockpad.png";
    ASSERT_TRUE(SaveWindowPng(window, path.c_str()));
    EXPECT_TRUE(std::filesystem::file_size(path) > 1000);

    // Chosen pixels, read from a rendering of the same window.
    HDC screen = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 540, 340);
    SelectObject(screen, bmp);
    ASSERT_TRUE(PrintWindow(window, screen, 0));
    EXPECT_EQ(pixelOf(screen, 200, 5), RGB(128, 128, 128));  // above the sheet
    EXPECT_EQ(pixelOf(screen, 205, 15), RGB(255, 255, 255)); // the sheet between grid lines
    EXPECT_EQ(pixelOf(screen, 250, 15), RGB(192, 192, 192)); // a grid column
    EXPECT_EQ(pixelOf(screen, 255, 20), RGB(192, 192, 192)); // a grid row
    // The sum's output wire runs right along its row, half-way to the integrator's input.
    TerminalPos s{}, d{};
    doc.shapeByNumber(3)->getTerminalPos(false, 1, s);
    doc.shapeByNumber(4)->getTerminalPos(true, 1, d);
    ASSERT_EQ(s.row, d.row);
    ASSERT_GE(d.column - s.column, 2);
    const int y = doc.m_originY + s.row * 10;
    const int x = doc.m_originX + (s.column * 10 + d.column * 10) / 2 + 3;
    EXPECT_EQ(pixelOf(screen, x, y), RGB(0, 0, 0));
    // The oscilloscope's hosting window stands over the sheet with its caption.
    const COLORREF caption = pixelOf(screen, 460, 140);
    EXPECT_NE(caption, RGB(255, 255, 255));
    EXPECT_NE(caption, RGB(192, 192, 192));
    DeleteDC(screen);
    DeleteObject(bmp);

    if (osc) osc->Release();
    pad->Release();
    DestroyWindow(host);
    PumpMessages();
}

}  // namespace
#endif
