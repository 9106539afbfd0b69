// Mouse editing through the platform's mouse input on a hosted control: moves and their
// threshold, wires from pin to pin, lifted wires, band selection, cursors, the drag feedback,
// Ctrl + right button, the Summator sign, and releases without their press.
//
// Geometry used throughout (cell step 10, origin 0): a Summator (101) at cell (c, r) is 6 x 4
// cells, body pixels [10c, 10c + 60) x [10r, 10r + 40); input i is the cell column c, rows
// r + 2i - 2 and r + 2i - 1; its output is the column c + 5, rows r and r + 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pad_fixture.h"
#include "shapes/InstrumentShapes.h"

namespace {

TEST(MouseMove, AShapeMovesOnceTheDistanceReachesSixPixelsInWholeCells) {
    struct Case {
        int dx, dy;
        int column, row;  // where the Summator from (5, 5) ends
    };
    const Case cases[] = {
        {5, 0, 5, 5},   {0, -5, 5, 5},  {6, 0, 6, 5},   {0, 6, 5, 6},   {-6, 0, 4, 5},  {14, 0, 6, 5},
        {15, 0, 7, 5},  {5, 6, 6, 6} /* the 5 of a move that counts rounds half a cell up */,   {-25, -14, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        Pad pad;
        CShaTemplate* s = pad.add(101, 5, 5);
        pad.doc().m_bModelBuilt = true;
        pad.drag(80, 70, 80 + c.dx, 70 + c.dy);  // the body's middle, on no pin
        EXPECT_EQ(s->m_column, c.column);
        EXPECT_EQ(s->m_row, c.row);
        EXPECT_TRUE(pad.doc().m_bModelBuilt) << "a move is no change of the model";
        EXPECT_EQ(pad.doc().DragMode, 0);
    }
}

TEST(MouseMove, ASelectedShapeTakesTheSelectionAlongAnUnselectedOneGoesAlone) {
    Pad pad;
    CShaTemplate* a = pad.add(101, 2, 2);
    CShaTemplate* b = pad.add(101, 12, 2);
    CShaTemplate* c = pad.add(101, 22, 2);
    a->m_selected = b->m_selected = true;
    pad.drag(50, 40, 50, 60);  // a, two cells down
    EXPECT_EQ(a->m_row, 4);
    EXPECT_EQ(b->m_row, 4);
    EXPECT_EQ(c->m_row, 2);
    pad.drag(250, 40, 270, 40);  // c, unselected: alone, two cells right
    EXPECT_EQ(c->m_column, 24);
    EXPECT_EQ(a->m_column, 2);
    EXPECT_EQ(b->m_column, 12);
}

// Three Summators: A at (2, 2) (output pixels x 70..79, y 20..39), B at (12, 2) (input 1 at
// x 120..129, y 20..39, input 2 y 40..59), and a resistor at (20, 10) whose first pin, the
// electrical input at cell (22, 10), is hit within 6 pixels of (220, 100).
TEST(MouseWire, NewWiresGoToFreeInputsOfTheSameKindAndCountAsChanges) {
    struct Case {
        const char* what;
        bool occupied;  // B's input 1 holds a wire from A already
        int x0, y0, x1, y1;
        int wires;
        bool changed;
    };
    const Case cases[] = {
        {"output to a free input", false, 75, 25, 125, 25, 1, true},
        {"output to input 2", false, 75, 25, 125, 45, 1, true},
        {"free input to an output", false, 125, 45, 75, 25, 1, true},
        {"output to an occupied input", true, 75, 35, 125, 35, 1, true},
        {"output to empty space", false, 75, 25, 300, 250, 0, true},
        {"output to its own shape's body", false, 75, 25, 40, 30, 0, true},
        {"output to the body away from a pin", false, 75, 25, 150, 30, 0, true},
        {"signal output to an electrical pin", false, 75, 25, 216, 103, 0, true},
        {"released where it was pressed", false, 75, 25, 75, 25, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pad pad;
        CShaTemplate* a = pad.add(101, 2, 2);
        CShaTemplate* b = pad.add(101, 12, 2);
        ASSERT_NE(pad.add(1001, 20, 10), nullptr);
        if (c.occupied) pad.doc().addWire(1, 1, 1, 2, true);
        pad.doc().m_bModelBuilt = true;
        if (c.x0 == c.x1 && c.y0 == c.y1) {
            pad.move(c.x0, c.y0);
            pad.button(true, c.x0, c.y0);
            pad.button(false, c.x1, c.y1);
        } else {
            pad.drag(c.x0, c.y0, c.x1, c.y1);
        }
        const auto w = pad.wires();
        ASSERT_EQ(static_cast<int>(w.size()), c.wires);
        EXPECT_EQ(pad.doc().m_bModelBuilt, !c.changed);
        if (c.wires == 1 && !c.occupied) {
            EXPECT_EQ(w[0]->m_pSource, a);
            EXPECT_EQ(w[0]->m_output, 1);
            EXPECT_EQ(w[0]->m_pDestination, b);
            EXPECT_EQ(w[0]->m_input, c.y1 >= 40 || c.y0 >= 40 ? 2 : 1);
        }
    }
}

// A's output wired to B's input 1; C at (12, 10) has a free input 1 (x 120..129, y 100..119),
// D at (22, 10) an occupied one (from C).
TEST(MouseWire, ALiftedWireMovesToAFreeInputVanishesOnEmptySpaceAndStaysOnItsOwnInput) {
    struct Case {
        const char* what;
        int x1, y1;
        int wiresLeft;  // in the level, the one from C to D included
        int destination;  // index in {A, B, C, D} of the lifted wire's end, -1 gone
        int input;
        bool changed;
    };
    const Case cases[] = {
        {"to C's free input", 125, 105, 2, 2, 1, true},
        {"to B's input 2", 122, 52, 2, 1, 2, true},
        {"to D's occupied input", 225, 105, 2, 1, 1, true},
        {"to empty space", 300, 250, 1, -1, 0, true},
        {"to a body away from a pin", 160, 110, 1, -1, 0, true},
        {"back on its own input", 128, 38, 2, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pad pad;
        CShaTemplate* shapes[] = {pad.add(101, 2, 2), pad.add(101, 12, 2), pad.add(101, 12, 10), pad.add(101, 22, 10)};
        CWire* lifted = pad.doc().addWire(1, 1, 1, 2, true);
        pad.doc().addWire(3, 1, 1, 4, true);
        pad.doc().m_bModelBuilt = true;
        pad.move(125, 25);
        pad.button(true, 125, 25);
        EXPECT_EQ(pad.doc().DragMode, 5);
        // The feedback line starts at the source's output, cell (8, 3).
        EXPECT_EQ(pad.doc().m_feedbackLine.left, 80);
        EXPECT_EQ(pad.doc().m_feedbackLine.top, 30);
        pad.move(c.x1, c.y1);
        pad.button(false, c.x1, c.y1);
        const auto w = pad.wires();
        ASSERT_EQ(static_cast<int>(w.size()), c.wiresLeft);
        EXPECT_EQ(pad.doc().m_bModelBuilt, !c.changed);
        if (c.destination >= 0) {
            EXPECT_EQ(w[0], lifted);
            EXPECT_EQ(lifted->m_pSource, shapes[0]);
            EXPECT_EQ(lifted->m_pDestination, shapes[c.destination]);
            EXPECT_EQ(lifted->m_input, c.input);
        } else {
            EXPECT_EQ(w[0]->m_pSource, shapes[2]);
            EXPECT_EQ(pad.doc().m_pShownLevel->m_pLastWire, w[0]) << "the level's last wire follows";
        }
    }
}

// Summators at (5, 5) and (15, 5): rectangles (50, 50)-(111, 91) and (150, 50)-(211, 91).
TEST(MouseBand, SelectsTheShapesStrictlyInsideFromEitherCorner) {
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
        bool first, second;
    };
    const Case cases[] = {
        {"around the first", 49, 49, 112, 92, true, false},
        {"around the first, drawn backwards", 112, 92, 49, 49, true, false},
        {"from the bottom-left corner", 49, 92, 112, 49, true, false},
        {"around both", 40, 40, 220, 100, true, true},
        {"touching the left edge", 50, 49, 112, 92, false, false},
        {"touching the right edge", 49, 49, 111, 92, false, false},
        {"touching the bottom edge", 49, 49, 112, 91, false, false},
        {"over part of the second", 49, 49, 180, 92, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pad pad;
        CShaTemplate* a = pad.add(101, 5, 5);
        CShaTemplate* b = pad.add(101, 15, 5);
        b->m_selected = true;  // unselected by any band that leaves it out
        pad.doc().m_bModelBuilt = true;
        pad.drag(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(a->m_selected, c.first);
        EXPECT_EQ(b->m_selected, c.second);
        EXPECT_TRUE(pad.doc().m_bModelBuilt);
    }
}

TEST(MouseBand, PackedCoordinatesBelowZeroAndTheWholeScrollRange) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* far = pad.add(101, 40, 40);  // beyond the window, cells 40..45 x 40..43
    CShaTemplate* near = pad.add(101, 1, 1);
    // x -5 and y -7 packed as 16-bit values: the band starts above and left of the window.
    SendMessage(pad.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-5, -7));
    EXPECT_EQ(doc.m_pressPoint.x, -5);
    EXPECT_EQ(doc.m_pressPoint.y, -7);
    SendMessage(pad.window, WM_LBUTTONUP, 0, MAKELPARAM(500, 500));
    EXPECT_TRUE(far->m_selected);
    EXPECT_TRUE(near->m_selected);
    // A move over the whole sheet and back.
    SendMessage(pad.window, WM_MOUSEMOVE, 0, MAKELPARAM(35, 25));
    SendMessage(pad.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(35, 25));
    SendMessage(pad.window, WM_LBUTTONUP, 0, MAKELPARAM(-32768, -32768));
    EXPECT_EQ(near->m_column, 1 - 3280);
    EXPECT_EQ(far->m_column, 40 - 3280);
    SendMessage(pad.window, WM_MOUSEMOVE, 0, MAKELPARAM(0, 0));
}

TEST(MouseCursor, ArrowHandAndUpArrowByWhatIsUnderTheCursorAndTheDrag) {
    Pad pad;
    pad.add(101, 5, 5);
    const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW), hand = LoadCursor(nullptr, IDC_HAND),
                  up = LoadCursor(nullptr, IDC_UPARROW);
    struct Case {
        int x, y;
        HCURSOR cursor;
    };
    const Case cases[] = {{300, 250, arrow}, {80, 70, hand}, {55, 55, up}, {105, 55, up}, {80, 50, hand}, {49, 55, arrow}};
    for (const Case& c : cases) {
        pad.move(c.x, c.y);
        EXPECT_EQ(pad.control->currentCursor(), c.cursor) << c.x << "," << c.y;
    }
    // While a band is drawn the cursor stays the arrow over a body; while moving, the hand.
    pad.move(300, 250);
    pad.button(true, 300, 250);
    pad.move(80, 70);
    EXPECT_EQ(pad.control->currentCursor(), arrow);
    pad.button(false, 80, 70);
    pad.move(80, 70);
    pad.button(true, 80, 70);
    pad.move(300, 200);
    EXPECT_EQ(pad.control->currentCursor(), hand);
    pad.button(false, 300, 200);
}

COLORREF notXorGreen(COLORREF c) {
    return RGB(255 - GetRValue(c), 255 - (GetGValue(c) ^ 128), 255 - GetBValue(c));
}

TEST(MouseFeedback, DrawnTwiceTheFiguresRestoreThePixels) {
    Pad pad;
    pad.add(101, 5, 5);
    HDC dc = GetDC(pad.window);
    // The band from (200, 150): its top edge passes (225, 150), its right edge (249, 165).
    const COLORREF top = GetPixel(dc, 225, 150), right = GetPixel(dc, 249, 165);
    ASSERT_NE(top, CLR_INVALID);
    pad.move(200, 150);
    pad.button(true, 200, 150);
    pad.move(250, 176);
    EXPECT_EQ(GetPixel(dc, 225, 150), notXorGreen(top));
    EXPECT_EQ(GetPixel(dc, 249, 165), notXorGreen(right));
    pad.move(230, 160);  // the first band is drawn again, gone
    EXPECT_EQ(GetPixel(dc, 249, 165), right);
    EXPECT_EQ(GetPixel(dc, 225, 150), notXorGreen(top)) << "the smaller band's top edge";
    pad.move(200, 150);
    EXPECT_EQ(GetPixel(dc, 225, 150), top);
    pad.button(false, 200, 150);
    // A wire's line from the output (cell (11, 6), pixel (110, 60)) to the cursor.
    PumpMessages();
    const COLORREF mid = GetPixel(dc, 150, 60);
    pad.move(105, 55);
    pad.button(true, 105, 55);
    pad.move(190, 60);
    EXPECT_EQ(GetPixel(dc, 150, 60), notXorGreen(mid));
    pad.move(110, 200);
    EXPECT_EQ(GetPixel(dc, 150, 60), mid);
    pad.button(false, 110, 200);
    ReleaseDC(pad.window, dc);
}

TEST(MouseLevels, CtrlRightButtonEntersACompoundLeavesItAndStaysAtTheRoot) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* compound = pad.add(552, 5, 5);
    CSubspace* inside = doc.levelOf(compound);
    ASSERT_NE(inside, nullptr);
    RECT r{};
    compound->getRect(r);
    auto* plot = static_cast<CLibSha_805*>(pad.add(805, 25, 2));
    ASSERT_NE(plot, nullptr);
    InvalidateRect(pad.window, nullptr, TRUE);
    UpdateWindow(pad.window);
    PumpMessages();
    ASSERT_TRUE(IsWindowVisible(plot->m_host.m_hWnd));

    pad.ctrlRightClick(r.left + 25, r.top + 5);  // the compound's body
    EXPECT_EQ(doc.m_pShownLevel, inside);
    EXPECT_FALSE(IsWindowVisible(plot->m_host.m_hWnd)) << "instrument windows hide";
    // A press right after entering, before any move, is on nothing of the new level: the
    // compound outside stays where it is.
    SendMessage(pad.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 25, r.top + 5));
    SendMessage(pad.window, WM_LBUTTONUP, 0, MAKELPARAM(r.left + 75, r.top + 5));
    EXPECT_EQ(compound->m_column, 5);
    pad.ctrlRightClick(300, 250);  // empty space inside
    EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
    pad.ctrlRightClick(300, 250);
    EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
    // Right button with Shift, or alone, changes no level.
    SendMessage(pad.window, WM_MOUSEMOVE, 0, MAKELPARAM(r.left + 25, r.top + 5));
    SendMessage(pad.window, WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT | MK_CONTROL, MAKELPARAM(r.left + 25, r.top + 5));
    SendMessage(pad.window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(r.left + 25, r.top + 5));
    EXPECT_EQ(doc.m_pShownLevel, doc.m_pRootLevel);
    // On the compound's input pin (cell column 5, rows 5..6) it enters too.
    pad.ctrlRightClick(55, 55);
    EXPECT_EQ(doc.m_pShownLevel, inside);
}

// A Summator at (10, 10): input 2 is the column 10, rows 12 and 13. The menu opened at
// (125, 125), two cells right of input 2, looks at x 115, 105, 95 and 85: only 105 is a pin.
TEST(MouseSummator, TheSignLeftOfTheMenuPointIsNegated) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    CShaTemplate* sum = pad.add(101, 10, 10);
    sum->m_params.values[0].number = 1.0;
    sum->m_params.values[1].number = 1.0;
    SendMessage(pad.window, WM_RBUTTONUP, 0, MAKELPARAM(125, 125));
    doc.toggleSummatorSign();
    EXPECT_EQ(sum->m_params.values[0].number, 1.0);
    EXPECT_EQ(sum->m_params.values[1].number, -1.0);
    // Flipped, its inputs are on the right (column 15): the points go right of the menu point.
    sum->m_flip = true;
    SendMessage(pad.window, WM_RBUTTONUP, 0, MAKELPARAM(135, 105));
    doc.toggleSummatorSign();
    EXPECT_EQ(sum->m_params.values[0].number, -1.0);
    // Without a context shape (the menu over empty space) nothing changes.
    SendMessage(pad.window, WM_RBUTTONUP, 0, MAKELPARAM(300, 250));
    doc.toggleSummatorSign();
    EXPECT_EQ(sum->m_params.values[0].number, -1.0);
    EXPECT_EQ(sum->m_params.values[1].number, -1.0);
}

TEST(MouseSummator, PinsThatTogetherNameNoSignChangeNothing) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    // Turned a quarter and flipped (placement word q = 2, f = 1): 4 columns wide, 6 rows high, inputs at the
    // bottom row; four points along that row meet both inputs, and 1 | 2 = 3 is no sign.
    CShaTemplate* sum = doc.addShape(101, 10, 10, 2 << 1 | 1, kSizeNotGiven);
    ASSERT_EQ(sum->turn(), 2);
    sum->m_params.values[0].number = 1.0;
    sum->m_params.values[1].number = 1.0;
    // The bottom row is all pins (x 100..119 input 2, 120..139 input 1), so the menu opened
    // on the body leaves the current point off that row; a point that strays onto it, as here,
    // meets input 2 at x 109 and 119 and input 1 at 129 and 139.
    SendMessage(pad.window, WM_RBUTTONUP, 0, MAKELPARAM(115, 135));
    ASSERT_EQ(doc.m_pContextShape, sum);
    doc.m_currentPoint = {99, 155};
    doc.toggleSummatorSign();
    EXPECT_EQ(sum->m_params.values[0].number, 1.0);
    EXPECT_EQ(sum->m_params.values[1].number, 1.0);
}

// The release of a double click follows a WM_LBUTTONDBLCLK that no handler takes; a release
// may also come whose press was outside the window. Neither repeats the last gesture.
TEST(MouseRelease, AReleaseWithoutItsPressDoesNothing) {
    Pad pad;
    CModelSpace& doc = pad.doc();
    pad.add(101, 2, 2);
    CShaTemplate* b = pad.add(101, 12, 2);
    CWire* wire = doc.addWire(1, 1, 1, 2, true);
    doc.m_bModelBuilt = true;
    // A double click on the connected input: press, release, double-click press, release.
    const POINT p = pad.screen(125, 25);
    pad.move(125, 25);
    InputMouseClick(MouseButton::Left, p.x, p.y);
    InputMouseClick(MouseButton::Left, p.x, p.y);
    PumpMessages();
    ASSERT_EQ(pad.wires().size(), 1u);
    EXPECT_EQ(pad.wires()[0], wire);
    EXPECT_EQ(wire->m_pDestination, b);
    EXPECT_TRUE(doc.m_bModelBuilt);
    // A wire drawn from an output, then a stray release elsewhere: no second wire.
    pad.drag(75, 25, 125, 45);
    ASSERT_EQ(pad.wires().size(), 2u);
    doc.m_bModelBuilt = true;
    SendMessage(pad.window, WM_LBUTTONUP, 0, MAKELPARAM(125, 45));
    EXPECT_EQ(pad.wires().size(), 2u);
    EXPECT_TRUE(doc.m_bModelBuilt);
    // A shape pressed, deleted before the release (by a script), then released: nothing read.
    pad.move(150, 30);
    pad.button(true, 150, 30);
    doc.deleteShape(b);
    pad.button(false, 190, 30);
    EXPECT_EQ(doc.DragMode, 0);
    // A move that ended, then a stray release far away: the shape stays.
    CShaTemplate* a = doc.m_pRootLevel->m_pFirstShape;
    pad.drag(50, 30, 70, 30);
    EXPECT_EQ(a->m_column, 4);
    SendMessage(pad.window, WM_LBUTTONUP, 0, MAKELPARAM(300, 250));
    EXPECT_EQ(a->m_column, 4);
}

}  // namespace
