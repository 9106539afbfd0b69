// A hosted editor control on the test's thread, driven by the platform's mouse input in client
// pixels of the control (mouse and command tests).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "fake_kernel.h"
#include "platform/win/input.h"

inline HWND makeHost() {
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "PadTestHost";
        return RegisterClassExA(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExA(0, "PadTestHost", "host", WS_OVERLAPPED | WS_VISIBLE, 60, 40, 500, 400, nullptr,
                           nullptr, nullptr, nullptr);
}

// A control in a host window on the test's thread, driven by the platform's mouse input in
// client pixels of the control.
struct Pad {
    Pad() : reg(std::string("PadTest.") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), false) {
        ResetInput();
        IQ7_Blockpad* p = nullptr;
        EXPECT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&p)), S_OK);
        control = static_cast<CQ7_Blockpad*>(p);
        host = makeHost();
        RECT rc{0, 0, 400, 300};
        EXPECT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
        PumpMessages();
    }
    ~Pad() {
        ResetInput();
        static_cast<IQ7_Blockpad*>(control)->Release();
        DestroyWindow(host);
        PumpMessages();
    }
    CModelSpace& doc() { return *control->document(); }
    CShaTemplate* add(std::int32_t id, int c, int r) { return doc().addShape(id, c, r, kPlacementNotGiven, kSizeNotGiven); }
    POINT screen(int x, int y) {
        POINT p{x, y};
        ClientToScreen(window, &p);
        return p;
    }
    void move(int x, int y) {
        const POINT p = screen(x, y);
        InputMouseMove(p.x, p.y);
        PumpMessages();
    }
    void button(bool down, int x, int y, MouseButton b = MouseButton::Left) {
        const POINT p = screen(x, y);
        InputMouseButton(b, down, p.x, p.y);
        PumpMessages();
    }
    // Hover, press, move and release as a hand does.
    void drag(int x0, int y0, int x1, int y1) {
        move(x0, y0);
        button(true, x0, y0);
        move(x1, y1);
        button(false, x1, y1);
    }
    void ctrlRightClick(int x, int y) {
        move(x, y);
        InputKey(VK_CONTROL, true);
        button(true, x, y, MouseButton::Right);
        button(false, x, y, MouseButton::Right);
        InputKey(VK_CONTROL, false);
        PumpMessages();
    }
    std::vector<CWire*> wires() { return wiresOf(doc().m_pShownLevel); }

    FakeKernelRegistration reg;
    CQ7_Blockpad* control = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;
};
