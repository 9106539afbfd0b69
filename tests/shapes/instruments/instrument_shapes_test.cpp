// The instrument shapes without a server: their size at construction, the grid snapping of
// their hosting windows, showing and re-placing the window at a paint, what they draw, the
// document's list of instruments, and the bad input that must not fault.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "instrument_sheet.h"

namespace {

// Every test here runs with both servers missing, whatever the program's registry holds.
class Instruments : public ::testing::Test {
protected:
    FakeServers servers{FakeServers::Mode::NotRegistered};
};

HWND hostOf(CShaTemplate* shape) {
    if (auto* s = dynamic_cast<CLibSha_805*>(shape)) return s->m_host;
    if (auto* s = dynamic_cast<CLibSha_806*>(shape)) return s->m_host;
    if (auto* s = dynamic_cast<CLibSha_750*>(shape)) return s->m_host;
    return nullptr;
}

constexpr int inputsWord(int n) { return n << 8; }
constexpr int kFlipped = 1;

TEST_F(Instruments, ConstructionTakesGivenSizesAboveTheMinimumsOrTheDefaultsAndMarksBoth) {
    struct Case { std::int32_t id; int a, b; int width, height, inputs; };
    const Case kCases[] = {
        {805, inputsWord(4), 0x0305, 12, 8, 4},             // 5 x 3 given: at least 12 wide, 6 and 2 x 4 high
        {805, kPlacementNotGiven, kSizeNotGiven, 36, 23, 3},
        {805, kPlacementNotGiven, 0x0014, 20, 23, 3},        // a width alone: the default height
        {805, kPlacementNotGiven, 0x0900, 36, 9, 3},         // a height alone
        {3001, kPlacementNotGiven, kSizeNotGiven, 36, 23, 0},
        {806, kPlacementNotGiven, kSizeNotGiven, 39, 6, 2},
        {806, inputsWord(8), kSizeNotGiven, 39, 6, 2},       // 8 inputs lie outside the row's 1..2
        {806, kPlacementNotGiven, 0x0310, 16, 6, 2},
        {750, kPlacementNotGiven, kSizeNotGiven, 29, 6, 0},
        {750, kPlacementNotGiven, 0x0B05, 12, 11, 0},
    };
    InstrumentSheet sheet(800, 600, false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.id) + " size word " + std::to_string(c.b));
        auto* shape = sheet.add<CShaAxTemplate>(c.id, 2, 3, c.a, c.b);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->m_width, c.width);
        EXPECT_EQ(shape->m_height, c.height);
        EXPECT_EQ(shape->m_bodyWidth, c.width - 1);
        EXPECT_EQ(shape->m_inputs, c.inputs);
        EXPECT_EQ(shape->m_options & (shaopt::Width | shaopt::Height), shaopt::Width | shaopt::Height);
        int id, column, row, a, b;
        shape->getPlacement(id, column, row, a, b);
        EXPECT_EQ(b, c.height << 8 | c.width);  // the export writes the size out again
        EXPECT_FALSE(IsWindow(hostOf(shape)));   // no control window yet
    }
}

TEST_F(Instruments, TheFactoryBuildsEachInstrumentOnItsClassAndRow) {
    InstrumentSheet sheet(800, 600, false);
    EXPECT_NE(sheet.add<CLibSha_805>(805, 0, 0), nullptr);
    EXPECT_NE(sheet.add<CLibSha_805>(3001, 0, 0), nullptr);
    EXPECT_NE(sheet.add<CLibSha_806>(806, 0, 0), nullptr);
    EXPECT_NE(sheet.add<CLibSha_750>(750, 0, 0), nullptr);
    EXPECT_EQ(sheet.shapes[1]->m_pDesc->libId, 3001);
    EXPECT_EQ(sheet.shapes[1]->m_params.flags, 0);  // the plot is neither a kernel block nor an instrument
    for (int k : {0, 2, 3}) EXPECT_TRUE(sheet.shapes[k]->m_params.flags & shaflag::Instrument);
}

TEST_F(Instruments, TheHostingWindowIsAHiddenCaptionedChildOverTheBody) {
    InstrumentSheet sheet;
    auto* osc = sheet.add<CLibSha_805>(805, 5, 3);
    auto* meter = sheet.add<CLibSha_806>(806, 5, 30);
    ASSERT_TRUE(IsWindow(osc->m_host));
    ASSERT_TRUE(IsWindow(meter->m_host));
    char name[64];
    ASSERT_GT(GetClassNameA(osc->m_host, name, sizeof name), 0);
    EXPECT_STREQ(name, "OscillografContainer");
    ASSERT_GT(GetClassNameA(meter->m_host, name, sizeof name), 0);
    EXPECT_STREQ(name, "SlaiderContainer");
    WNDCLASSEXA wc{};
    ASSERT_TRUE(GetClassInfoExA(nullptr, "SlaiderContainer", &wc));
    EXPECT_EQ(wc.style, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wc.hbrBackground), static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(osc->m_host, GWL_STYLE)), 0x46C50000u);
    EXPECT_EQ(GetDlgCtrlID(osc->m_host), 1);
    EXPECT_EQ(GetParent(osc->m_host), sheet.control);
    // Column 5 + 1 (the arrows' column), 35 cells of body, 23 high, one pixel more each way.
    const RECT r = sheet.placeOf(osc->m_host);
    EXPECT_EQ(r.left, 60);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 411);
    EXPECT_EQ(r.bottom, 261);
    EXPECT_EQ(osc->m_serverId, 0);  // no server answered
    EXPECT_EQ(meter->m_host.m_pMeter, nullptr);
    EXPECT_TRUE(sheet.takeNotes().empty());  // creating is no move of the user's
}

TEST_F(Instruments, AMovedOrResizedWindowSnapsToTheGridAndIsWrittenIntoTheShape) {
    struct Case {
        const char* what;
        std::int32_t id;
        int a, originX;
        int x, y, cx, cy;
        int column, row, width, height;
        RECT window;  // left, top, right, bottom in the control's client area
    };
    const Case kCases[] = {
        {"oscilloscope", 805, kPlacementNotGiven, 0, 137, 58, 355, 231, 12, 5, 36, 23, {130, 50, 481, 281}},
        {"meter", 806, kPlacementNotGiven, 0, 137, 58, 355, 231, 12, 5, 36, 23, {130, 50, 481, 281}},
        {"slider", 750, kPlacementNotGiven, 0, 137, 58, 355, 231, 13, 5, 36, 23, {130, 50, 481, 281}},
        {"flipped slider", 750, kFlipped, 0, 137, 58, 355, 231, 12, 5, 36, 23, {130, 50, 481, 281}},
        {"flipped oscilloscope", 805, kFlipped, 0, 137, 58, 355, 231, 13, 5, 36, 23, {130, 50, 481, 281}},
        {"scrolled five cells", 805, kPlacementNotGiven, -50, 137, 58, 355, 231, 17, 5, 36, 23, {130, 50, 481, 281}},
        {"negative", 805, kPlacementNotGiven, 0, -15, -15, 129, 69, -2, -1, 13, 6, {-10, -10, 111, 51}},
        {"small", 806, kPlacementNotGiven, 0, 40, 40, 9, 9, 3, 4, 1, 0, {40, 40, 41, 41}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        InstrumentSheet sheet;
        sheet.doc.m_originX = c.originX;
        auto* shape = sheet.add<CShaAxTemplate>(c.id, 2, 2, c.a);
        ASSERT_NE(shape, nullptr);
        HWND host = hostOf(shape);
        ASSERT_TRUE(IsWindow(host));
        sheet.takeNotes();
        ASSERT_TRUE(SetWindowPos(host, nullptr, c.x, c.y, c.cx, c.cy, SWP_NOZORDER | SWP_NOACTIVATE));
        EXPECT_EQ(shape->m_column, c.column);
        EXPECT_EQ(shape->m_row, c.row);
        EXPECT_EQ(shape->m_width, c.width);
        EXPECT_EQ(shape->m_bodyWidth, c.width - 1);
        EXPECT_EQ(shape->m_height, c.height);
        const RECT r = sheet.placeOf(host);
        EXPECT_EQ(r.left, c.window.left);
        EXPECT_EQ(r.top, c.window.top);
        EXPECT_EQ(r.right, c.window.right);
        EXPECT_EQ(r.bottom, c.window.bottom);
        EXPECT_EQ(sheet.takeNotes(), (std::vector<Note>{{70, 0}}));
    }
}

TEST_F(Instruments, AShowChangesNothingAndAMoveKeepsTheSize) {
    InstrumentSheet sheet;
    auto* osc = sheet.add<CLibSha_805>(805, 5, 3);
    sheet.takeNotes();
    ShowWindow(osc->m_host, SW_SHOW);
    EXPECT_EQ(osc->m_column, 5);
    EXPECT_EQ(osc->m_width, 36);
    EXPECT_TRUE(sheet.takeNotes().empty());

    SetWindowPos(osc->m_host, nullptr, 137, 58, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    const RECT r = sheet.placeOf(osc->m_host);
    EXPECT_EQ(r.left, 130);
    EXPECT_EQ(r.right - r.left, 351);
    EXPECT_EQ(r.bottom - r.top, 231);
    EXPECT_EQ(osc->m_column, 12);
    EXPECT_EQ(osc->m_width, 36);
    EXPECT_EQ(osc->m_height, 23);
    EXPECT_EQ(sheet.takeNotes(), (std::vector<Note>{{70, 0}}));
}

TEST_F(Instruments, TheFirstPaintShowsTheWindowOnTopAndAfterAHideItComesBackWhereItWas) {
    InstrumentSheet sheet;
    auto* a = sheet.add<CLibSha_805>(805, 1, 1);
    auto* b = sheet.add<CLibSha_806>(806, 1, 30);
    ASSERT_EQ(GetWindow(sheet.control, GW_CHILD), b->m_host.m_hWnd);  // the newer window is on top
    EXPECT_FALSE(a->m_host.GetStyle() & WS_VISIBLE);

    a->draw();
    EXPECT_TRUE(a->m_host.GetStyle() & WS_VISIBLE);
    EXPECT_TRUE(a->m_bShown);
    EXPECT_EQ(GetWindow(sheet.control, GW_CHILD), a->m_host.m_hWnd);  // raised the first time
    b->draw();
    EXPECT_EQ(GetWindow(sheet.control, GW_CHILD), b->m_host.m_hWnd);

    a->m_host.hide();
    EXPECT_FALSE(a->m_host.GetStyle() & WS_VISIBLE);
    a->draw();
    EXPECT_TRUE(a->m_host.GetStyle() & WS_VISIBLE);
    EXPECT_EQ(GetWindow(sheet.control, GW_CHILD), b->m_host.m_hWnd);  // not raised again
    EXPECT_TRUE(sheet.takeNotes().empty());
}

TEST_F(Instruments, APaintRePlacesTheWindowAfterAFlipAScrollOrAMove) {
    struct Case {
        const char* what;
        std::int32_t id;
        void (*change)(CShaTemplate&, CModelSpace&);
        int left, top;  // the window afterwards, control client pixels
        int column, row;
    };
    const Case kCases[] = {
        {"flipped oscilloscope: one cell left", 805, [](CShaTemplate& s, CModelSpace&) { s.m_flip = true; }, 50, 30, 5, 3},
        {"flipped meter: one cell left", 806, [](CShaTemplate& s, CModelSpace&) { s.m_flip = true; }, 50, 30, 5, 3},
        {"flipped slider: one cell right", 750, [](CShaTemplate& s, CModelSpace&) { s.m_flip = true; }, 60, 30, 5, 3},
        {"scrolled", 805, [](CShaTemplate&, CModelSpace& d) { d.m_originX = -20; d.m_originY = -10; }, 40, 20, 5, 3},
        {"moved by a drag", 805, [](CShaTemplate& s, CModelSpace&) { s.moveBy(34, 16); }, 90, 50, 8, 5},
        {"slider moved by a drag", 750, [](CShaTemplate& s, CModelSpace&) { s.moveBy(-26, 0); }, 20, 30, 2, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        InstrumentSheet sheet;
        auto* shape = sheet.add<CShaAxTemplate>(c.id, 5, 3);
        HWND host = hostOf(shape);
        const int width = shape->m_width, height = shape->m_height;
        shape->draw();
        c.change(*shape, sheet.doc);
        shape->draw();
        RECT r = sheet.placeOf(host);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.right - r.left, 10 * (width - 1) + 1);
        EXPECT_EQ(r.bottom - r.top, 10 * height + 1);
        EXPECT_EQ(shape->m_column, c.column);  // the snapping agrees with where the shape is
        EXPECT_EQ(shape->m_row, c.row);
        // The next touch of the window keeps the shape where it is.
        SetWindowPos(host, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        EXPECT_EQ(shape->m_column, c.column);
        EXPECT_EQ(shape->m_row, c.row);
        // And a paint with nothing changed moves nothing.
        sheet.takeNotes();
        shape->draw();
        EXPECT_TRUE(sheet.takeNotes().empty());
    }
}

TEST_F(Instruments, TheOscilloscopeDrawsItsFrameArrowsTriggerMarkerAndCaption) {
    InstrumentSheet sheet(800, 600, false);
    auto* osc = sheet.add<CLibSha_805>(805, 5, 3);
    const auto drawn = sheet.drawAll();
    std::vector<DrawRecord> frames, arrows, texts, markers;
    for (const auto& r : drawn) {
        if (r.op == DrawOp::Rectangle) frames.push_back(r);
        if (r.op == DrawOp::Polygon) arrows.push_back(r);
        if (r.op == DrawOp::TextOut) texts.push_back(r);
        if (r.op == DrawOp::Ellipse) markers.push_back(r);
    }
    // Body from column 6 (after the arrows) over 35 cells, 23 rows: 60..410 x 30..260, plus one.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rect.left, 60);
    EXPECT_EQ(frames[0].rect.top, 30);
    EXPECT_EQ(frames[0].rect.right, 411);
    EXPECT_EQ(frames[0].rect.bottom, 261);
    EXPECT_EQ(frames[0].pen.color, RGB(0, 0, 0));
    // Three arrows in the first three channel colours (red, blue, dark green), at rows 1, 3, 5.
    ASSERT_EQ(arrows.size(), 3u);
    const COLORREF channels[3] = {RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 128, 0)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(arrows[i].brush.color, channels[i]) << i;
        EXPECT_EQ(arrows[i].points[0].x, 50);
        EXPECT_EQ(arrows[i].points[0].y, 30 + 10 * (2 * i + 1));
    }
    EXPECT_TRUE(markers.empty());  // the default trigger is "FirstSimStep"
    // Centred on the body: 1 + trunc(10 (6 + 17.5)); 1 + 10 (3 + 23 - 2).
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Oscillograph");
    EXPECT_EQ(texts[0].points[0].x, 236);
    EXPECT_EQ(texts[0].points[0].y, 241);
    EXPECT_EQ(texts[0].textAlign, static_cast<UINT>(TA_CENTER | TA_TOP));

    osc->m_selected = true;
    for (const auto& r : sheet.drawAll()) {
        if (r.op == DrawOp::Rectangle) {
            EXPECT_EQ(r.pen.color, RGB(0, 255, 0));
        }
    }
}

TEST_F(Instruments, TheTriggerMarkerStandsAtTheChosenInput) {
    struct Case {
        unsigned index;  // "external", "chanel1", "chanel2", "FirstSimStep", "Shifted", past the choices
        bool flipped;
        bool marked;
        RECT rect;
        COLORREF fill;
    };
    // Four inputs at (5, 3): rows 3, 5, 7, 9; t = 5.5 (unflipped) or 5 + 36 - 0.5 = 40.5.
    // x: trunc(10 (t - 0.3)) .. trunc(10 (t + 0.4)); y: trunc(10 (d + 0.7)) .. trunc(10 (d + 1.4)).
    const COLORREF white = RGB(255, 255, 255), green = RGB(0, 255, 0);
    const Case kCases[] = {
        {0, false, true, {52, 97, 59, 104}, white},   // the last input, d = 9
        {1, false, true, {52, 37, 59, 44}, white},    // d = 3
        {2, false, true, {52, 57, 59, 64}, white},    // d = 5: two cells below "chanel1"
        {3, false, false, {}, 0},
        {4, false, true, {52, 97, 59, 104}, green},
        {7, false, false, {}, 0},
        {1, true, true, {402, 37, 409, 44}, white},   // flipped: on the right, where the inputs are
        {4, true, true, {402, 97, 409, 104}, green},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.index) + (c.flipped ? " flipped" : ""));
        InstrumentSheet sheet(800, 600, false);
        auto* osc = sheet.add<CLibSha_805>(805, 5, 3, inputsWord(4) | (c.flipped ? kFlipped : 0));
        osc->m_params.values[1].index = static_cast<std::uint8_t>(c.index);
        std::vector<DrawRecord> markers;
        for (const auto& r : sheet.drawAll())
            if (r.op == DrawOp::Ellipse) markers.push_back(r);
        if (!c.marked) {
            EXPECT_TRUE(markers.empty());
            continue;
        }
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].rect.left, c.rect.left);
        EXPECT_EQ(markers[0].rect.top, c.rect.top);
        EXPECT_EQ(markers[0].rect.right, c.rect.right);
        EXPECT_EQ(markers[0].rect.bottom, c.rect.bottom);
        EXPECT_EQ(markers[0].brush.color, c.fill);
        // The white brush is back for whatever is drawn next.
        const auto after = sheet.records();
        EXPECT_EQ(after.back().op, DrawOp::TextOut);
    }
}

TEST_F(Instruments, ThePlotMeterAndSliderDrawOnlyTheirOwnParts) {
    InstrumentSheet sheet(800, 600, false);
    sheet.add(3001, 5, 3);
    auto count = [](const std::vector<DrawRecord>& rs, DrawOp op) {
        return std::count_if(rs.begin(), rs.end(), [op](const DrawRecord& r) { return r.op == op; });
    };
    auto drawn = sheet.drawAll();
    EXPECT_EQ(count(drawn, DrawOp::Rectangle), 1);
    EXPECT_EQ(count(drawn, DrawOp::TextOut), 1);
    EXPECT_EQ(count(drawn, DrawOp::Polygon), 0);  // no arrows, no marker
    EXPECT_EQ(count(drawn, DrawOp::Ellipse), 0);
    sheet.shapes.clear();

    sheet.add(806, 5, 3);  // a meter without a server: only its two input arrows
    drawn = sheet.drawAll();
    EXPECT_EQ(count(drawn, DrawOp::Polygon), 2);
    EXPECT_EQ(drawn.size(), 2u);
    sheet.shapes.clear();

    sheet.add(750, 5, 3);  // the slider: its output stub, one cell right of the body
    drawn = sheet.drawAll();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].op, DrawOp::MoveTo);
    EXPECT_EQ(drawn[1].op, DrawOp::LineTo);
    EXPECT_EQ(drawn[1].points[0].x, 330);  // column 5 + 29 - 1
    EXPECT_EQ(drawn[1].points[1].x, 341);
    EXPECT_EQ(drawn[1].points[1].y, 40);
}

TEST_F(Instruments, ChangingTerminalsMovesTheInputCountOnlyAndKeepsTheSize) {
    InstrumentSheet sheet;
    auto* osc = sheet.add<CLibSha_805>(805, 5, 3);
    auto* slider = sheet.add<CLibSha_750>(750, 5, 40);
    const RECT before = sheet.placeOf(osc->m_host);
    short add = 1, remove = 0;
    osc->changeTerminals(true, &add);
    EXPECT_EQ(osc->m_inputs, 4);
    osc->changeTerminals(false, &add);  // the output side is ignored
    EXPECT_EQ(osc->m_outputs, 0);
    osc->changeTerminals(true, &remove);
    osc->changeTerminals(true, &remove);
    EXPECT_EQ(osc->m_inputs, 2);
    EXPECT_EQ(osc->m_width, 36);
    EXPECT_EQ(osc->m_height, 23);
    const RECT after = sheet.placeOf(osc->m_host);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    slider->changeTerminals(false, &add);
    slider->changeTerminals(true, &add);
    EXPECT_EQ(slider->m_outputs, 1);
    EXPECT_EQ(slider->m_inputs, 0);

    // Twelve inputs outgrow the 23 rows: the frame follows the inputs, the window does not.
    for (int k = 0; k < 10; ++k) osc->changeTerminals(true, &add);
    int frames = 0;
    for (const auto& r : sheet.drawAll()) {
        if (r.op != DrawOp::Rectangle || r.rect.top != 30) continue;
        ++frames;
        EXPECT_EQ(r.rect.bottom, 30 + 240 + 1);
    }
    EXPECT_EQ(frames, 1);
}

TEST_F(Instruments, TheDocumentListsItsInstrumentsInCreationOrderAndUnlinksEachOne) {
    InstrumentSheet sheet(800, 600, false);
    CShaAxTemplate* made[5];
    const std::int32_t ids[5] = {805, 806, 750, 3001, 805};
    for (int k = 0; k < 5; ++k) made[k] = sheet.add<CShaAxTemplate>(ids[k], k, 0);
    sheet.add(951, 0, 0);  // not an instrument
    auto order = [&] {
        std::vector<CShaAxTemplate*> forward, backward;
        for (auto* n = sheet.doc.m_pFirstInstrument; n; n = n->m_pNext) forward.push_back(n->m_pShape);
        for (auto* n = sheet.doc.m_pLastInstrument; n; n = n->m_pPrev) backward.insert(backward.begin(), n->m_pShape);
        EXPECT_EQ(forward, backward);
        return forward;
    };
    EXPECT_EQ(order(), (std::vector<CShaAxTemplate*>{made[0], made[1], made[2], made[3], made[4]}));
    sheet.destroy(made[2]);  // the middle
    EXPECT_EQ(order(), (std::vector<CShaAxTemplate*>{made[0], made[1], made[3], made[4]}));
    sheet.destroy(made[0]);  // the head
    EXPECT_EQ(order(), (std::vector<CShaAxTemplate*>{made[1], made[3], made[4]}));
    sheet.destroy(made[4]);  // the tail
    EXPECT_EQ(order(), (std::vector<CShaAxTemplate*>{made[1], made[3]}));
    sheet.destroy(made[1]);
    sheet.destroy(made[3]);
    EXPECT_EQ(sheet.doc.m_pFirstInstrument, nullptr);
    EXPECT_EQ(sheet.doc.m_pLastInstrument, nullptr);
}

TEST_F(Instruments, WindowsAreMadeLaterForTheListAndAFailedCreationIsTriedAgain) {
    InstrumentSheet sheet;
    sheet.doc.m_hControlWindow = nullptr;  // the control window does not exist yet
    auto* osc = sheet.add<CLibSha_805>(805, 5, 3);
    auto* meter = sheet.add<CLibSha_806>(806, 5, 30);
    EXPECT_FALSE(IsWindow(osc->m_host));
    osc->draw();  // nothing to show; no fault
    EXPECT_FALSE(osc->m_bShown);

    // A parent that has gone: no window, and no harm.
    HWND gone = CreateWindowExA(0, "InstrumentTestControl", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    osc->createHostWindow(gone);
    EXPECT_FALSE(IsWindow(osc->m_host));

    // The document, once it has its control window, asks every node of its list.
    sheet.doc.createHostWindows(sheet.control);
    EXPECT_EQ(sheet.doc.m_hControlWindow, sheet.control);
    ASSERT_TRUE(IsWindow(osc->m_host));
    ASSERT_TRUE(IsWindow(meter->m_host));
    EXPECT_EQ(sheet.placeOf(meter->m_host).left, 60);
    EXPECT_EQ(sheet.placeOf(meter->m_host).top, 300);
    const HWND first = osc->m_host;
    osc->createHostWindow(sheet.control);  // exists: kept
    EXPECT_EQ(osc->m_host.m_hWnd, first);
    SetWindowPos(meter->m_host, nullptr, 200, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(meter->m_column, 19);  // bound to the shape now
}

TEST_F(Instruments, AMessageBeforeBindingWritesIntoTheDummiesAndDividesByOne) {
    InstrumentSheet sheet;
    {
        CMeterContainer host;
        ASSERT_NE(host.Create(sheet.control, RECT{0, 0, 50, 50}, nullptr, 0x46C50000, 0, 1), nullptr);
        SetWindowPos(host, nullptr, 137, 58, 355, 231, SWP_NOZORDER);
        EXPECT_EQ(host.m_dummyStep, 1);
        EXPECT_EQ(host.m_dummyValue, 231);  // every geometry value went there; the height last
        const RECT r = sheet.placeOf(host);
        EXPECT_EQ(r.left, 137);
        EXPECT_EQ(r.right - r.left, 356);
        EXPECT_EQ(host.m_hControl, sheet.control);
        host.DestroyWindow();
    }
    EXPECT_EQ(sheet.takeNotes(), (std::vector<Note>{{70, 0}}));
}

TEST_F(Instruments, ShapesGoWithOrWithoutTheirWindows) {
    InstrumentSheet sheet;
    auto* osc = sheet.add<CLibSha_805>(805, 5, 3);
    auto* meter = sheet.add<CLibSha_806>(806, 5, 30);
    const HWND oscWindow = osc->m_host, meterWindow = meter->m_host;
    sheet.destroy(osc);
    EXPECT_FALSE(IsWindow(oscWindow));
    // The control window goes first, taking the meter's window with it; the shape follows.
    DestroyWindow(sheet.control);
    EXPECT_FALSE(IsWindow(meterWindow));
    sheet.destroy(meter);
    InstrumentSheet none(800, 600, false);
    none.add(750, 1, 1);
    none.add(805, 1, 1);
    none.shapes.clear();  // never had a window
    EXPECT_EQ(none.doc.m_pFirstInstrument, nullptr);
}

}  // namespace
