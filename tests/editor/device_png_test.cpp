// Pictures of device models inserted through their palette commands: the resistor "R", the NPN
// transistor and the two-phase machine, each as the drawing shows its root and as the level inside
// it shows the sub-diagram. The PNGs go to the build tree for a person to look at; the tests
// check chosen pixels of the same rendering and the primitives the control records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/Q7_Blockpad.h"
#include "editor_fixture.h"
#include "fake_kernel.h"
#include "hosted_run.h"
#include "platform/text/codepage.h"

#ifdef TOLMARO3_PATH
namespace {

const std::string& pictureDir() {
    static const std::string dir = std::filesystem::path(TOLMARO3_PATH).parent_path().parent_path() / "editor-png";
    std::filesystem::create_directories(dir);
    return dir;
}

// A control window of the given size in a host of its own.
struct Sheet {
    Sheet(int width, int height) : w(width), h(height) {
        IQ7_Blockpad* p = nullptr;
        EXPECT_EQ(CQ7_Blockpad::CreateInstance(nullptr, IID_IQ7_Blockpad, reinterpret_cast<void**>(&p)), S_OK);
        control = static_cast<CQ7_Blockpad*>(p);
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "DevicePictureHost";
        RegisterClassExA(&wc);
        host = CreateWindowExA(0, "DevicePictureHost", "Q7.Blockpad", WS_OVERLAPPED | WS_VISIBLE, 0, 0, w + 20, h + 40,
                               nullptr, nullptr, nullptr, nullptr);
        RECT rc{0, 0, w, h};
        EXPECT_EQ(control->CreateControlWindow(host, &rc, &window), S_OK);
        PumpMessages();
    }
    ~Sheet() {
        if (screen != nullptr) DeleteDC(screen), DeleteObject(bitmap);
        static_cast<IQ7_Blockpad*>(control)->Release();
        DestroyWindow(host);
        PumpMessages();
    }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
    CModelSpace& doc() { return *control->document(); }
    CShaTemplate* insert(UINT command, int x, int y) {
        doc().storeMousePos(x, y, false);
        SendMessage(window, WM_COMMAND, command, 0);
        return doc().m_pRootLevel->m_pLastShape;
    }
    // Writes the window as name.png and renders it into `screen` for the pixel checks.
    void save(const std::string& name) {
        InvalidateRect(window, nullptr, TRUE);
        PumpMessages();
        const std::string path = pictureDir() + "/" + name + ".png";
        ASSERT_TRUE(SaveWindowPng(window, path.c_str()));
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
        if (screen != nullptr) DeleteDC(screen), DeleteObject(bitmap);
        screen = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(screen, w, h);
        SelectObject(screen, bitmap);
        ASSERT_TRUE(PrintWindow(window, screen, 0));
    }
    COLORREF pixel(int x, int y) const { return GetPixel(screen, x, y); }
    // The primitives one paint of the shown level records.
    std::vector<DrawRecord> records() {
        RecordingPaint p(w, h);
        doc().paint(&p.info);
        return p.records();
    }

    int w, h;
    CQ7_Blockpad* control = nullptr;
    HWND host = nullptr;
    HWND window = nullptr;
    HDC screen = nullptr;
    HBITMAP bitmap = nullptr;
};

bool dark(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 100; }

// Some pixel within `r` pixels of (x, y) has colour `c`.
bool near(const Sheet& s, int x, int y, COLORREF c, int r = 1) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (s.pixel(x + dx, y + dy) == c) return true;
    return false;
}

constexpr COLORREF kGrid = RGB(192, 192, 192), kElectricalWire = RGB(0, 0, 128);

// The line segments of the records drawn with pen colour `c`, grid lines left out.
std::vector<std::pair<POINT, POINT>> segments(const std::vector<DrawRecord>& rs, COLORREF c) {
    std::vector<std::pair<POINT, POINT>> out;
    for (const DrawRecord& r : rs) {
        if (r.pen.color != c || r.pen.style == PS_NULL) continue;
        if (r.op == DrawOp::LineTo) out.emplace_back(r.points[0], r.points[1]);
        if (r.op == DrawOp::Polyline)
            for (std::size_t k = 1; k < r.points.size(); ++k) out.emplace_back(r.points[k - 1], r.points[k]);
    }
    return out;
}

// Every recorded segment of colour `c` at least 6 pixels long shows that colour somewhere along
// it (at a tenth, a quarter, the middle, three quarters or nine tenths of its length, each within
// a pixel: a diagonal may round either way; a shape drawn later may cover the rest, as the
// resistor's body covers the middle of its lead): at least `share` of them do.
void expectSegmentsShown(const Sheet& s, const std::vector<DrawRecord>& rs, COLORREF c, double share) {
    int long_ = 0, shown = 0;
    for (const auto& [a, b] : segments(rs, c)) {
        if (std::abs(a.x - b.x) + std::abs(a.y - b.y) < 6) continue;
        ++long_;
        bool any = false;
        for (double f : {0.1, 0.25, 0.5, 0.75, 0.9})
            any = any || near(s, static_cast<int>(std::lround(a.x + f * (b.x - a.x))),
                              static_cast<int>(std::lround(a.y + f * (b.y - a.y))), c);
        shown += any ? 1 : 0;
    }
    EXPECT_GT(long_, 0);
    EXPECT_GE(shown, share * long_) << shown << " of " << long_;
}

// The texts drawn, as given to the drawing (Windows-1251).
std::vector<std::string> texts(const std::vector<DrawRecord>& rs) {
    std::vector<std::string> out;
    for (const DrawRecord& r : rs)
        if (r.op == DrawOp::TextOut || r.op == DrawOp::DrawText) out.push_back(r.text);
    return out;
}

}  // namespace

// "R", "NPN" and "2Ph AC Machine", each inserted by its command with the menu opened at
// (100, 100), so the root stands at cell (10, 10). On the drawing: the root's glyph is drawn in
// black below and to the right of (100, 100) and nowhere else (every primitive but the sheet's
// and the grid's lies within the square from (90, 90) to (180, 180)), and the rendering shows
// every line of it; the resistor's glyph is its body, an open rectangle on the lead from pin 1
// to pin 2. Inside: the sub-diagram's description,
// pin references and dialog constants are drawn (their texts recorded and dark pixels where they
// stand), the black block wires and the blue electrical wires show their colours at their middles.
TEST(DevicePicture, TheResistorTheTransistorAndTheMachineAsInsertedAndInside) {
    FakeKernelRegistration reg(currentTestName(), false);
    struct Case {
        UINT command;
        int w, h;
        std::vector<const char*> inside;  // texts the sub-diagram shows
    };
    const Case cases[] = {
        {32941, 400, 330, {"Активное сопротивление", "#1", "#2", "-1", "Src", "Drn"}},
        {32958, 900, 480, {"Биполярный транзистор NPN", "#1:Коллектор", "#2:База", "#3:Эмиттер", "h21:70", "ND:0", "Us:0.45"}},
        {32969, 1100, 1060, {"Асинхронизированный синхронный генератор (асинхронная машина с фазным ротором)", "#1:Вал",
                             "#2:c1", "#3:c2", "#4:c3", "#5:c4", "Ротатор", "1/s°", "p:2", "J:0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Sheet s(c.w, c.h);
        CShaTemplate* root = s.insert(c.command, 100, 100);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->m_column, 10);
        ASSERT_EQ(root->m_row, 10);
        s.save("device-" + std::to_string(c.command));
        const auto drawn = s.records();
        int glyph = 0;
        for (const DrawRecord& r : drawn) {
            if (r.op == DrawOp::Rectangle && r.rect.left == 0 && r.rect.top == 0) continue;  // the sheet
            if (r.pen.color == kGrid) continue;
            ++glyph;
            for (const POINT& pt : r.points) {
                EXPECT_GE(pt.x, 90);
                EXPECT_LE(pt.x, 180);
                EXPECT_GE(pt.y, 90);
                EXPECT_LE(pt.y, 180);
            }
        }
        EXPECT_GE(glyph, 1);
        expectSegmentsShown(s, drawn, RGB(0, 0, 0), 1.0);
        EXPECT_FALSE(dark(s.pixel(200, 250)));  // the sheet away from the glyph
        if (c.command == 32941) {
            const DrawRecord* body = nullptr;
            for (const DrawRecord& r : drawn)
                if (r.op == DrawOp::Rectangle && r.rect.left > 0) body = &r;
            ASSERT_NE(body, nullptr);
            const RECT b = body->rect;
            const int mx = (b.left + b.right) / 2, my = (b.top + b.bottom) / 2;
            EXPECT_EQ(s.pixel(b.left, my), RGB(0, 0, 0));      // its left side
            EXPECT_EQ(s.pixel(mx, b.top), RGB(0, 0, 0));       // its top, where the lead enters
            EXPECT_EQ(s.pixel(mx, b.top - 3), RGB(0, 0, 0));   // the lead above it
            EXPECT_EQ(s.pixel(mx, b.bottom + 2), RGB(0, 0, 0));  // and below
            EXPECT_EQ(s.pixel(mx - 2, my), RGB(255, 255, 255));  // open inside
        }

        s.doc().showLevel(s.doc().levelOf(root));
        s.save("inside-" + std::to_string(c.command));
        const auto inner = s.records();
        const auto shownTexts = texts(inner);
        for (const char* t : c.inside) {
            SCOPED_TRACE(t);
            const std::string want = text::Utf8ToCp1251(t);
            const auto it = std::find(shownTexts.begin(), shownTexts.end(), want);
            EXPECT_NE(it, shownTexts.end());
        }
        // Each text stands where it was recorded: dark pixels within its first line.
        int inked = 0, all = 0;
        for (const DrawRecord& r : inner) {
            if (r.op != DrawOp::TextOut || r.text.empty()) continue;
            ++all;
            bool any = false;
            for (int dy = 0; dy < 14 && !any; ++dy)
                for (int dx = -20; dx < 20 && !any; ++dx) any = dark(s.pixel(r.points[0].x + dx, r.points[0].y + dy));
            inked += any ? 1 : 0;
        }
        EXPECT_GT(all, static_cast<int>(c.inside.size()) - 2);
        EXPECT_EQ(inked, all);
        expectSegmentsShown(s, inner, RGB(0, 0, 0), 0.9);
        expectSegmentsShown(s, inner, kElectricalWire, 0.9);
    }
}
#endif
