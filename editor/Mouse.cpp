// Mouse editing: moving shapes, drawing and lifting wires, band selection, the feedback of a
// drag, entering and leaving compounds, and the Summator's sign toggle.
//
// A left drag lives from the press to the release, both seen by this control: the press
// fixes DragMode, the moves draw the feedback, the release acts and ends the drag (DragMode 0).
// The control does not capture the mouse, so a release may come without its press (the one
// after a double click, one whose press was outside the window): such a release does nothing.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "editor/ModelSpace.h"
#include "editor/Q7_Blockpad.h"
#include "shapes/InstrumentShapes.h"
#include "shapes/ShaTemplate.h"

namespace {

constexpr std::int16_t kNoDrag = 0;
constexpr std::int16_t kDragMove = 2, kDragFromOutput = 3, kDragFromInput = 4, kDragRewire = 5, kDragBand = 6;
// The bit of TerminalPos::direction that isElectrical tests; a new wire needs it set on both of
// its pins or on neither.
constexpr std::uint8_t kElectricalMark = 4;
constexpr COLORREF kFeedbackColour = RGB(0, 128, 0);

// Gives the client pixel of a pin, scroll included: with m_originX 30 and a cell step of 10, a pin
// in column 7 lies at x = 100.
POINT pinPixel(const CModelSpace& doc, const CShaTemplate& shape, bool inputSide, int pin) {
    TerminalPos pos{};
    shape.getTerminalPos(inputSide, static_cast<std::uint16_t>(pin), pos);
    return {doc.m_originX + doc.m_cellStep * pos.column, doc.m_originY + doc.m_cellStep * pos.row};
}

bool isElectrical(const CShaTemplate& shape, bool inputSide, int pin) {
    TerminalPos pos{};
    shape.getTerminalPos(inputSide, static_cast<std::uint16_t>(pin), pos);
    return (pos.direction & kElectricalMark) != 0;
}

// The wire of `level` that ends at input `pin` of `shape`, and the wire before it.
CWire* wireInto(const CSubspace* level, const CShaTemplate* shape, int pin, CWire** predecessor = nullptr) {
    CWire* prev = nullptr;
    // prev trails one wire behind w because the list is linked forwards only, and unlinkWire needs
    // the predecessor. It is null for the level's first wire; *predecessor is written only on a
    // hit, so callers set it to null beforehand.
    for (CWire* w = level->m_pFirstWire; w != nullptr; prev = w, w = w->m_pNext) {
        if (w->m_pDestination == shape && w->m_input == pin) {
            if (predecessor != nullptr) *predecessor = prev;
            return w;
        }
    }
    return nullptr;
}

}  // namespace

void CModelSpace::storeMousePos(int x, int y, bool press) { (press ? m_pressPoint : m_currentPoint) = POINT{x, y}; }

// The shape comes from the last hover test, but its pins are tested again at the press pixel, so
// the pin is the one under the press itself. With no hovered shape the drag stays a selection
// band.
void CModelSpace::onMouseDown(POINT point) {
    storeMousePos(point.x, point.y, true);
    DragMode = kDragBand;
    m_pDraggedShape = m_pHoveredShape;
    std::uint16_t input = 0;
    if (CShaTemplate* shape = m_pDraggedShape) {
        DragMode = kDragMove;
        POINT pin{};
        if (const std::uint16_t output = shape->hitTerminal(point.x, point.y, false)) {
            DragMode = kDragFromOutput;
            pin = pinPixel(*this, *shape, false, output);
        }
        if ((input = shape->hitTerminal(point.x, point.y, true)) != 0) {  // an input wins
            DragMode = kDragFromInput;
            pin = pinPixel(*this, *shape, true, input);
        }
        // Both ends start on the pin, so the first move, which redraws the old line to erase it,
        // meets a line of no length.
        if (DragMode != kDragMove) m_feedbackLine = {pin.x, pin.y, pin.x, pin.y};
    }
    // The flags are taken while a press on a wired input still counts as kDragFromInput. DragMode
    // becomes kDragRewire only further down, so m_feedbackLineOn is already true for that drag
    // too; moving these lines below it would lose the line.
    m_feedbackMoving = DragMode == kDragMove;
    m_feedbackLineOn = DragMode == kDragFromOutput || DragMode == kDragFromInput;
    m_feedbackBand = DragMode == kDragBand;
    m_feedbackRewire = false;
    m_pRedraggedWire = m_pRedraggedWirePrev = nullptr;
    if (DragMode == kDragMove) {
        RECT r{};
        m_pDraggedShape->getRect(r);
        // Keeps the body relative to the pointer: a left edge at 100 pressed at x = 112 is stored
        // as -12, and with the pointer at 150 the outline is drawn at 138. During a move, right
        // and bottom of m_feedbackLine hold that pointer position.
        m_feedbackRect = {r.left - point.x, r.top - point.y, r.right - point.x, r.bottom - point.y};
        m_feedbackLine.right = point.x;
        m_feedbackLine.bottom = point.y;
    } else if (DragMode == kDragFromInput) {
        CWire* prev = nullptr;
        // Pressing an input that already has a wire picks that wire up. It stays in the level's
        // list until the release decides, and the feedback line is anchored at its source's output
        // instead of the pressed pin.
        if (CWire* wire = wireInto(m_pShownLevel, m_pDraggedShape, input, &prev)) {
            m_feedbackRewire = true;
            m_pRedraggedWire = wire;
            m_pRedraggedWirePrev = prev;
            DragMode = kDragRewire;
            const POINT from = pinPixel(*this, *wire->m_pSource, false, wire->m_output);
            m_feedbackLine = {from.x, from.y, from.x, from.y};
        }
    } else if (DragMode == kDragBand) {
        m_feedbackRect = {point.x, point.y, point.x, point.y};
        m_feedbackLine = {point.x, point.y, point.x, point.y};
    }
}

// Moves and band selections return false. A wire drag sets changed before its target is checked,
// so it can return true although no wire was made.
bool CModelSpace::onMouseUp(POINT point) {
    storeMousePos(point.x, point.y, false);
    bool changed = false;
    const POINT press = m_pressPoint;
    switch (DragMode) {
    case kDragMove: {
        const int dx = point.x - press.x, dy = point.y - press.y;
        // With a cell step of 10 the threshold is 6 pixels: a drag by (5, 5) moves nothing, one by
        // (6, 0) does. This keeps a slightly unsteady click from moving a shape.
        const int threshold = static_cast<int>(0.6 * m_cellStep);
        CShaTemplate* dragged = m_pDraggedShape;
        if (dragged != nullptr && (std::abs(dx) >= threshold || std::abs(dy) >= threshold)) {
            // An unselected shape moves alone, even while others are selected; a selected one
            // takes every selected shape of the shown level along.
            if (!dragged->m_selected) {
                dragged->moveBy(dx, dy);
            } else {
                for (CShaTemplate* s = m_pShownLevel->m_pFirstShape; s != nullptr; s = s->m_pNextShape)
                    if (s->m_selected) s->moveBy(dx, dy);
            }
        }
        break;
    }
    case kDragFromOutput:
    case kDragFromInput: {
        if (point.x == press.x && point.y == press.y) break;
        changed = true;
        CShaTemplate* dragged = m_pDraggedShape;
        CShaTemplate* target = shapeAt(point.x, point.y);
        if (dragged == nullptr || target == nullptr || target == dragged) break;
        // A wire may be drawn from either end, so the roles are sorted out here: the dragged shape
        // is tested at the press point and the target at the release point, whichever of them
        // holds the output.
        const bool fromOutput = DragMode == kDragFromOutput;
        CShaTemplate* source = fromOutput ? dragged : target;
        CShaTemplate* destination = fromOutput ? target : dragged;
        const POINT at = fromOutput ? press : point;   // where the output is
        const POINT to = fromOutput ? point : press;   // where the input is
        const int output = source->hitTerminal(at.x, at.y, false);
        const int input = destination->hitTerminal(to.x, to.y, true);
        if (output == 0 || input == 0) break;
        // An input takes one wire. Only a drag from an output needs the check, since onMouseDown
        // turns a press on a wired input into kDragRewire.
        if (fromOutput && wireInto(m_pShownLevel, destination, input) != nullptr) break;
        if (isElectrical(*source, false, output) != isElectrical(*destination, true, input)) break;
        if (auto* wire = new (std::nothrow) CWire(this, source, static_cast<std::int16_t>(output),
                                                  static_cast<std::int16_t>(input), destination))
            m_pShownLevel->appendWire(wire);
        break;
    }
    case kDragRewire: {
        CWire* wire = m_pRedraggedWire;
        if (wire == nullptr) break;  // deleted since the press
        // Dropped back on its own input, the wire stays as it is and the model counts as
        // unchanged.
        if (wire->m_pDestination->hitTerminal(point.x, point.y, true) == wire->m_input) break;
        changed = true;
        CShaTemplate* target = shapeAt(point.x, point.y);
        const int input = target != nullptr ? target->hitTerminal(point.x, point.y, true) : 0;
        if (input != 0) {
            // The new input is occupied, so the wire keeps its old destination.
            if (wireInto(m_pShownLevel, target, input) != nullptr) break;
            wire->m_pDestination = target;
            wire->m_input = static_cast<std::int16_t>(input);
        } else {
            // Dropped away from any input, the wire is deleted. Its predecessor is looked up
            // afresh, and the comparison makes sure that prev belongs to this very wire before
            // unlinkWire cuts it out and frees it.
            CWire* prev = nullptr;
            if (wireInto(m_pShownLevel, wire->m_pDestination, wire->m_input, &prev) == wire)
                unlinkWire(wire, prev, m_pShownLevel);
        }
        break;
    }
    case kDragBand: {
        m_feedbackRect.right = point.x;
        m_feedbackRect.bottom = point.y;
        // Sorts the corners so that the band may be drawn in any direction: press (200, 150) and
        // release (120, 90) give left 120, top 90, right 200, bottom 150.
        const RECT band{std::min(press.x, point.x), std::min(press.y, point.y), std::max(press.x, point.x),
                        std::max(press.y, point.y)};
        for (CShaTemplate* s = m_pShownLevel->m_pFirstShape; s != nullptr; s = s->m_pNextShape) {
            RECT r{};
            s->getRect(r);
            // A body must lie strictly inside, so one that touches the band's edge is left out.
            // Shapes outside lose their selection, which is why a plain click on an empty place
            // deselects everything in the level.
            s->m_selected = band.left < r.left && r.right < band.right && band.top < r.top && r.bottom < band.bottom;
        }
        break;
    }
    default: break;  // no press of this control started a drag
    }
    DragMode = kNoDrag;
    m_pDraggedShape = nullptr;
    // The wire may just have been freed, so these pointers must not outlive the drag.
    m_pRedraggedWire = m_pRedraggedWirePrev = nullptr;
    m_feedbackRewire = m_feedbackLineOn = m_feedbackBand = m_feedbackMoving = false;
    return changed;
}

void CModelSpace::enterOrLeaveSubspace() {
    // Runs before the next level is known, so the instrument windows are hidden even when the
    // level stays the same.
    for (CSVContainerTemplate* n = m_pFirstInstrument; n != nullptr; n = n->m_pNext) n->hide();
    CSubspace* next = m_pShownLevel;
    // Over an empty place the way leads up, and at the root it leads nowhere. Over a shape without
    // a level next stays unchanged too.
    if (HoverMode == hover::Nothing) {
        if (m_pShownLevel->m_pParent != nullptr) next = m_pShownLevel->m_pParent;
    } else if (CSubspace* inside = levelOf(m_pHoveredShape)) {
        next = inside;
    }
    if (next == m_pShownLevel) return;
    showLevel(next);
    // The hovered shape belongs to the level left behind: a press before the next mouse move
    // would drag it, or wire it to a shape of the new level.
    m_pHoveredShape = m_pContextShape = nullptr;
    HoverMode = hover::Nothing;
}

void CModelSpace::toggleSummatorSign() {
    CShaTemplate* shape = m_pHoveredShape;
    if (m_pContextShape == nullptr || shape == nullptr || m_pEditedParams == nullptr) return;
    // Probes one to four cells to the side of the pointer, to the right if the shape is flipped.
    // At x = 200 with a step of 10, an unflipped shape is tested at 190, 180, 170 and 160.
    const int s = shape->m_flip ? m_cellStep : -m_cellStep;
    int n = 0;
    for (int k = 1; k <= 4; ++k) n |= shape->hitTerminal(m_currentPoint.x + k * s, m_currentPoint.y, true);
    // A turned Summator may meet two pins on the row, and their bits together name no sign.
    ParamBlock& p = *m_pEditedParams;
    // Input n has its sign in values[n - 1], so n must lie within 1..count; 0 means that no pin
    // was met.
    if (n < 1 || n > p.count || p.values == nullptr) return;
    p.values[n - 1].number *= -1;
}

// ---- the control's mouse messages ----

void CQ7_Blockpad::OnMouseMove(WPARAM flags, POINT point) {
    CModelSpace& doc = *m_pDocument;
    // An exact comparison: with Ctrl, Shift or another button also down, the feedback is not
    // updated.
    const bool leftOnly = flags == MK_LBUTTON;
    if (leftOnly && (doc.m_feedbackBand || doc.m_feedbackMoving)) {
        m_hCurrentCursor = doc.m_feedbackMoving ? m_hHand : m_hArrow;
    } else {
        // The hover test also runs while a wire is drawn, so the cursor shows when a pin is
        // reached. Moves and bands skip it.
        switch (doc.trackHover(point, false)) {
        case hover::Body: m_hCurrentCursor = m_hHand; break;
        case hover::OutputPin:
        case hover::InputPin: m_hCurrentCursor = m_hUpArrow; break;
        default: m_hCurrentCursor = m_hArrow; break;
        }
    }
    if (!leftOnly) return;
    RECT& line = doc.m_feedbackLine;
    RECT& rect = doc.m_feedbackRect;
    if (doc.m_feedbackLineOn) {
        // The first call erases the line at its old end, the second draws it at the new one; the
        // end must change between them, never before. The outline and the band below follow the
        // same order.
        drawFeedback(line, true);
        line.right = point.x;
        line.bottom = point.y;
        drawFeedback(line, true);
    }
    if (doc.m_feedbackMoving) {
        const auto shifted = [&] {
            return RECT{rect.left + line.right, rect.top + line.bottom, rect.right + line.right, rect.bottom + line.bottom};
        };
        drawFeedback(shifted(), false);
        line.right = point.x;
        line.bottom = point.y;
        drawFeedback(shifted(), false);
    }
    if (doc.m_feedbackBand) {
        drawFeedback(rect, false);
        rect.right = point.x;
        rect.bottom = point.y;
        drawFeedback(rect, false);
    }
}

void CQ7_Blockpad::drawFeedback(const RECT& figure, bool line) {
    HDC dc = GetDC(m_hWnd);
    if (dc == nullptr) return;
    HPEN pen = CreatePen(PS_SOLID, 1, kFeedbackColour);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // With this mix mode, drawing a figure a second time restores the pixels beneath it, so no
    // repaint is needed during a drag. The null brush keeps Rectangle from inverting the inside as
    // well.
    const int oldMix = SetROP2(dc, R2_NOTXORPEN);
    if (line) {
        MoveToEx(dc, figure.left, figure.top, nullptr);
        LineTo(dc, figure.right, figure.bottom);
    } else {
        Rectangle(dc, figure.left, figure.top, figure.right, figure.bottom);
    }
    SetROP2(dc, oldMix);
    // The old objects go back first, because a pen still selected into a device context must not
    // be deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    ReleaseDC(m_hWnd, dc);
}

void CQ7_Blockpad::OnLButtonDown(POINT point) { m_pDocument->onMouseDown(point); }

void CQ7_Blockpad::OnLButtonUp(POINT point) {
    // Clearing the flag marks the kernel's record of the drawing as out of date; moving or
    // selecting shapes leaves it valid.
    if (m_pDocument->onMouseUp(point)) m_pDocument->m_bModelBuilt = false;
    FireViewChange();
}

bool CQ7_Blockpad::OnRButtonDown(WPARAM flags, POINT point) {
    if (flags != (MK_CONTROL | MK_RBUTTON)) return false;
    // Must come first, since enterOrLeaveSubspace goes by HoverMode and m_pHoveredShape; the test
    // is forced so that both match this point.
    m_pDocument->trackHover(point, true);
    m_pDocument->enterOrLeaveSubspace();
    FireViewChange();
    return true;
}
