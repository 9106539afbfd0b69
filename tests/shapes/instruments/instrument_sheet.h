// What the instrument tests share: a headless control window at (100, 100) on the screen that
// keeps the WM_USER notifications posted to it and paints the sheet's shapes, a document part
// whose drawing context records, and fake meter servers that record the calls a shape makes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/ModelSpace.h"
#include "platform/gdi/record.h"
#include "platform/win/axhost.h"
#include "platform/win/window.h"
#include "shapes/InstrumentShapes.h"
#include "shapes/ShapeFactory.h"

// The control window's place on the screen and its client size.
inline constexpr int kControlX = 100, kControlY = 100;

struct Note {
    WPARAM what;
    LPARAM where;
    friend bool operator==(const Note&, const Note&) = default;
};

class InstrumentSheet {
public:
    explicit InstrumentSheet(int width = 800, int height = 600, bool withControl = true);
    ~InstrumentSheet();
    InstrumentSheet(const InstrumentSheet&) = delete;
    InstrumentSheet& operator=(const InstrumentSheet&) = delete;

    // A shape by library id, through the factory, owned by the sheet until `destroy`.
    template <class T = CShaTemplate>
    T* add(std::int32_t id, int column, int row, int a = kPlacementNotGiven, int b = kSizeNotGiven) {
        CShaTemplate* shape = createShape(&doc, id, column, row, a, b);
        if (shape != nullptr) shapes.emplace_back(shape);
        return dynamic_cast<T*>(shape);
    }
    void destroy(CShaTemplate* shape);
    // What the control window's queue received since the last call (pumping first).
    std::vector<Note> takeNotes();
    // The recorded primitives since the last call, drawing every shape once first when asked.
    std::vector<DrawRecord> drawAll();
    std::vector<DrawRecord> records() const { return GetDCRecords(dc); }
    void clearRecords() { ClearDCRecords(dc); }
    // A window's rectangle in the control's client coordinates.
    RECT placeOf(HWND window) const;

    HWND control = nullptr;
    CModelSpace doc;
    HDC dc = CreateRecordingDC();
    RECT bounds{0, 0, 4096, 4096};
    ATL_DRAWINFO info{sizeof(ATL_DRAWINFO), dc, &bounds};
    std::vector<std::unique_ptr<CShaTemplate>> shapes;

    struct ControlState;

private:
    ControlState* state_ = nullptr;  // what the control window keeps, also after it is gone
};

// A meter server of the tests' own: a windowed control with ISV_Meter that logs each call
// ("SliderMode -1", "SetScale 1 1 10 0 3", "value 2.5") and counts its references without
// ever deleting itself, so that a release too many shows as a negative count.
class FakeMeter;

// Fake and failing classes for both servers' CLSIDs, asked before the class registry; the
// destructor takes them away again.
class FakeServers {
public:
    enum class Mode { NotRegistered, RefusesInterface, Records };
    explicit FakeServers(Mode meters = Mode::NotRegistered, Mode oscilloscopes = Mode::NotRegistered);
    ~FakeServers();
    FakeServers(const FakeServers&) = delete;
    FakeServers& operator=(const FakeServers&) = delete;

    // The meters made so far, in creation order, and what each was told.
    std::size_t count() const;
    const std::vector<std::string>& calls(std::size_t k) const;
    void clearCalls();
    long references(std::size_t k) const;
    bool releasedTooOften(std::size_t k) const;

private:
    std::vector<std::unique_ptr<FakeMeter>> meters_;
};
