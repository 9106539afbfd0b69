// Painting: update rectangles, BeginPaint with WM_ERASEBKGND, the retained surface, DCs
// from other threads, and the PNG of a window tree.
#include "testwin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

using testwin::Behaviour;

// Paints the client area red on WM_PAINT, or only the rectangle given.
LRESULT PaintRed(HWND h, UINT m, WPARAM, LPARAM, bool& handled) {
    if (m != WM_PAINT) return 0;
    handled = true;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{2, 2, 6, 6};
    FillRect(dc, &r, red);
    DeleteObject(red);
    EndPaint(h, &ps);
    return 0;
}

COLORREF ClientPixel(HWND h, int x, int y) {
    HDC dc = GetDC(h);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(h, dc);
    return c;
}

TEST(Paint, EraseThenPaintAndWithoutEraseOldPixelsStay) {
    Behaviour b;
    b.handler = PaintRed;
    HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 20, 20);
    PumpMessages();
    EXPECT_EQ(b.messages(WM_ERASEBKGND).size(), 1u);
    EXPECT_EQ(ClientPixel(h, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(ClientPixel(h, 10, 10), GetSysColor(COLOR_WINDOW));
    // Draw something outside what WM_PAINT paints, then repaint without erasing: it stays.
    HDC dc = GetDC(h);
    SetPixel(dc, 12, 12, RGB(0, 0, 255));
    ReleaseDC(h, dc);
    InvalidateRect(h, nullptr, FALSE);
    PumpMessages();
    EXPECT_EQ(b.messages(WM_ERASEBKGND).size(), 1u);
    EXPECT_EQ(ClientPixel(h, 12, 12), RGB(0, 0, 255));
    // With erasing the class background covers it.
    InvalidateRect(h, nullptr, TRUE);
    PumpMessages();
    EXPECT_EQ(b.messages(WM_ERASEBKGND).size(), 2u);
    EXPECT_EQ(ClientPixel(h, 12, 12), GetSysColor(COLOR_WINDOW));
    DestroyWindow(h);
}

TEST(Paint, UpdateRectanglesUniteAndClipThePaint) {
    Behaviour b;
    RECT painted{};
    b.handler = [&](HWND h, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (m != WM_PAINT) return 0;
        handled = true;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        painted = ps.rcPaint;
        RECT all{0, 0, 100, 100};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(h, &ps);
        return 0;
    };
    HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 50, 50);
    PumpMessages();
    HDC dc = GetDC(h);
    RECT all{0, 0, 50, 50};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(h, dc);
    RECT a{5, 5, 10, 10}, c{20, 8, 30, 12};
    InvalidateRect(h, &a, FALSE);
    InvalidateRect(h, &c, FALSE);
    RECT u;
    EXPECT_TRUE(GetUpdateRect(h, &u, FALSE));
    EXPECT_EQ(u, (RECT{5, 5, 30, 12}));
    PumpMessages();
    EXPECT_EQ(painted, (RECT{5, 5, 30, 12}));
    EXPECT_EQ(ClientPixel(h, 5, 5), RGB(0, 0, 0));
    EXPECT_EQ(ClientPixel(h, 4, 5), RGB(255, 255, 255));
    EXPECT_EQ(ClientPixel(h, 30, 11), RGB(255, 255, 255));
    EXPECT_FALSE(GetUpdateRect(h, &u, FALSE));
    DestroyWindow(h);
}

TEST(Paint, HiddenWindowsGetNoPaintUntilShown) {
    Behaviour b;
    HWND h = testwin::Create(b, 0, 0, 0, 20, 20);
    InvalidateRect(h, nullptr, TRUE);
    PumpMessages();
    EXPECT_TRUE(b.messages(WM_PAINT).empty());
    ShowWindow(h, SW_SHOW);
    PumpMessages();
    EXPECT_EQ(b.messages(WM_PAINT).size(), 1u);
    DestroyWindow(h);
}

TEST(Paint, WindowRecordingLogsWhatItsDcsDraw) {
    Behaviour b;
    HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 20, 20);
    SetWindowRecording(h, true);
    HDC dc = GetDC(h);
    MoveToEx(dc, 1, 1, nullptr);
    LineTo(dc, 5, 1);
    ReleaseDC(h, dc);
    auto log = GetWindowRecords(h);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].op, DrawOp::LineTo);
    ClearWindowRecords(h);
    EXPECT_TRUE(GetWindowRecords(h).empty());
    DestroyWindow(h);
}

// One thread draws through GetDC as a kernel thread would, while the window thread paints,
// invalidates and finally destroys the window. Under the sanitizers this must end cleanly.
TEST(Paint, DrawingFromAnotherThreadWhileTheWindowPaintsAndDies) {
    for (int round = 0; round < 5; ++round) {
        Behaviour b;
        b.handler = PaintRed;
        HWND h = testwin::Create(b, WS_VISIBLE, 0, 0, 120, 80);
        std::atomic<bool> stop{false};
        std::atomic<int> drawn{0};
        std::thread kernel([&] {
            HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 255));
            int i = 0;
            while (!stop) {
                HDC dc = GetDC(h);
                if (dc) {
                    HGDIOBJ old = SelectObject(dc, pen);
                    MoveToEx(dc, i % 120, 0, nullptr);
                    LineTo(dc, (i * 7) % 120, 79);
                    SelectObject(dc, old);
                    ReleaseDC(h, dc);
                    ++drawn;
                }
                InvalidateRect(h, nullptr, (i & 1) != 0);
                PostMessage(h, WM_USER, 0, 0);
                ++i;
            }
            // After the window is gone everything fails quietly.
            EXPECT_EQ(GetDC(h), nullptr);
            EXPECT_FALSE(InvalidateRect(h, nullptr, TRUE));
            DeleteObject(pen);
        });
        for (int n = 0; n < 200; ++n) PumpMessages();
        while (drawn.load() < 10) PumpMessages();
        DestroyWindow(h);
        stop = true;
        kernel.join();
    }
}

TEST(Paint, PrintWindowComposesFrameAndChildrenByZOrder) {
    Behaviour top, low, high;
    auto fill = [](COLORREF c) {
        return [c](HWND h, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
            if (m != WM_PAINT) return 0;
            handled = true;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            HBRUSH b = CreateSolidBrush(c);
            RECT all{0, 0, 1000, 1000};
            FillRect(dc, &all, b);
            DeleteObject(b);
            EndPaint(h, &ps);
            return 0;
        };
    };
    low.handler = fill(RGB(255, 0, 0));
    high.handler = fill(RGB(0, 0, 255));
    HWND hTop = testwin::Create(top, WS_VISIBLE | WS_BORDER, 0, 0, 100, 100);
    HWND hLow = testwin::Create(low, WS_CHILD | WS_VISIBLE, 10, 10, 40, 40, hTop);
    HWND hHigh = testwin::Create(high, WS_CHILD | WS_VISIBLE | WS_CAPTION, 30, 30, 50, 50, hTop);
    PumpMessages();
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(mem, 100, 100);
    SelectObject(mem, bmp);
    ASSERT_TRUE(PrintWindow(hTop, mem, 0));
    // Parent client starts at (1, 1) inside its border.
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(64, 64, 64));             // the border line
    EXPECT_EQ(GetPixel(mem, 5, 5), GetSysColor(COLOR_WINDOW));  // parent's erased client
    EXPECT_EQ(GetPixel(mem, 15, 15), RGB(255, 0, 0));            // the lower child
    // The upper child covers the lower one: its caption band starts 3 px inside its frame.
    EXPECT_EQ(GetPixel(mem, 1 + 30 + 10, 1 + 30 + 3 + 5), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_EQ(GetPixel(mem, 1 + 30 + 10, 1 + 30 + 3 + 18 + 2), RGB(0, 0, 255));
    // Hidden children are left out.
    ShowWindow(hHigh, SW_HIDE);
    PrintWindow(hTop, mem, 0);
    EXPECT_EQ(GetPixel(mem, 1 + 30 + 5, 1 + 30 + 5), RGB(255, 0, 0));
    DeleteDC(mem);
    DeleteObject(bmp);
    DestroyWindow(hTop);
    (void)hLow;
}

TEST(Paint, PngOfACaptionedChildHoldingADrawing) {
    Behaviour top, child;
    child.handler = [](HWND h, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (m != WM_PAINT) return 0;
        handled = true;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT c;
        GetClientRect(h, &c);
        Rectangle(dc, 5, 5, c.right - 5, c.bottom - 20);
        HPEN red = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
        SelectObject(dc, red);
        POINT wave[40];
        for (int i = 0; i < 40; ++i) wave[i] = {10 + i * 5, 40 + ((i % 8) < 4 ? (i % 4) * 6 : (4 - i % 4) * 6)};
        Polyline(dc, wave, 40);
        SelectObject(dc, GetStockObject(BLACK_PEN));
        DeleteObject(red);
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, 8, c.bottom - 18, "\xCE\xF1\xF6\xE8\xEB\xEB\xEE\xE3\xF0\xE0\xF4", 11);  // "Осциллограф"
        EndPaint(h, &ps);
        return 0;
    };
    HWND hTop = testwin::Create(top, WS_VISIBLE | WS_CAPTION | WS_VSCROLL | WS_HSCROLL, 0, 0, 340, 240, nullptr, 0, 0,
                                "\xD1\xF5\xE5\xEC\xE0");  // "Схема"
    SetScrollRange(hTop, SB_VERT, 0, 49, FALSE);
    SetScrollPos(hTop, SB_VERT, 2, FALSE);
    HWND hChild = testwin::Create(child, WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, 30, 20, 250, 150, hTop, 0, 1,
                                  "Oscillograph");
    PumpMessages();
    auto path = std::filesystem::temp_directory_path() / "tolmaro_child_window.png";
    ASSERT_TRUE(SaveWindowPng(hTop, path.c_str()));
    ASSERT_TRUE(std::filesystem::file_size(path) > 100);
    RECT wr;
    GetWindowRect(hChild, &wr);
    EXPECT_EQ(wr, (RECT{3 + 30, 21 + 20, 3 + 280, 21 + 170}));

    // What the picture holds, read back from the same composition: the child's drawing at its
    // client points, offset by where its client area lies in the top-level window.
    RECT topRect, childClient;
    GetWindowRect(hTop, &topRect);
    GetClientRect(hChild, &childClient);
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(mem, topRect.right - topRect.left, topRect.bottom - topRect.top);
    SelectObject(mem, bmp);
    ASSERT_TRUE(PrintWindow(hTop, mem, 0));
    auto pixel = [&](int x, int y) {
        POINT p{x, y};
        ClientToScreen(hChild, &p);
        return GetPixel(mem, p.x - topRect.left, p.y - topRect.top);
    };
    // Every vertex of the wave but the last (a polyline leaves out its end pixel) is red.
    for (int i = 0; i < 39; ++i) {
        const int x = 10 + i * 5, y = 40 + ((i % 8) < 4 ? (i % 4) * 6 : (4 - i % 4) * 6);
        EXPECT_EQ(pixel(x, y), RGB(255, 0, 0)) << "vertex " << i;
    }
    // The rectangle's black edge at its corners, its white fill away from the wave, and the
    // erased client outside it.
    EXPECT_EQ(pixel(5, 5), RGB(0, 0, 0));
    EXPECT_EQ(pixel(childClient.right - 6, childClient.bottom - 21), RGB(0, 0, 0));
    EXPECT_EQ(pixel(childClient.right - 20, childClient.bottom - 30), RGB(255, 255, 255));
    EXPECT_EQ(pixel(2, 2), GetSysColor(COLOR_WINDOW));
    // The caption text leaves black pixels in its line and none right of it.
    int inText = 0, besideText = 0;
    for (int y = childClient.bottom - 18; y < childClient.bottom; ++y) {
        for (int x = 8; x < 110; ++x) inText += pixel(x, y) == RGB(0, 0, 0);
        for (int x = 150; x < childClient.right; ++x) besideText += pixel(x, y) == RGB(0, 0, 0);
    }
    EXPECT_GT(inText, 20);
    EXPECT_EQ(besideText, 0);
    DeleteDC(mem);
    DeleteObject(bmp);
    DestroyWindow(hTop);
}

}  // namespace
