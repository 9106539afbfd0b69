// Helpers of the editor tests: a stand-in shape for kinds whose classes are not served by
// createShape (containers, nodes), a maker that falls back to it, and a recording canvas.
#pragma once

#include <vector>

#include "editor/ModelSpace.h"
#include "platform/gdi/record.h"
#include "shapes/ShaTemplate.h"
#include "shapes/ShapeFactory.h"

// A 4 x 4-cell box that draws its outline; its pins, when given, replace the first terminal
// (and, on a node's row, the output too).
class StandInShape : public CShaTemplate {
public:
    StandInShape(CModelSpace* doc, int column, int row, const CLibBlockDesc* desc, int a = kPlacementNotGiven,
                 int b = kSizeNotGiven)
        : CShaTemplate(doc, column, row, desc, a, b) {
        if (m_width == 0) m_width = 4;
        if (m_height == 0) m_height = 4;
        ++alive;
    }
    ~StandInShape() override { --alive; }
    void draw() override { cellRect(m_column, m_row, m_column + m_width, m_row + m_height); }
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
    // One terminal at cell offset (dc, dr) with direction byte `dir`.
    void setPin(int dcol, int drow, std::uint8_t dir) {
        delete[] m_pPins;
        m_pPins = new ShaPinDef[1]{{dcol, drow, dir}};
        m_pinCount = 1;
    }
    static inline int alive = 0;
};

// The stand-in for nodes and containers, createShape for the rest where it serves the id, and
// the stand-in for any other id the catalogue has.
inline CShaTemplate* makeWithStandIns(CModelSpace* doc, std::int32_t id, int c, int r, int a, int b) {
    // Nodes and containers are always stand-ins, so that the document's tests read geometry of
    // their own (a 4 x 4 box) whatever the real classes draw.
    const bool node = id == 1000 || id == 2000 || id == 1007 || id == 2007 || id == 1008;
    const bool container = id == 552 || (id >= 2001 && id <= 2066);
    if (!node && !container)
        if (CShaTemplate* s = createShape(doc, id, c, r, a, b)) return s;
    const CLibBlockDesc* desc = findBlockDesc(id);
    return desc != nullptr ? new StandInShape(doc, c, r, desc, a, b) : nullptr;
}

struct RecordingPaint {
    RecordingPaint(int width, int height) : bounds{0, 0, width, height} {}
    ~RecordingPaint() { DeleteDC(dc); }
    RecordingPaint(const RecordingPaint&) = delete;
    RecordingPaint& operator=(const RecordingPaint&) = delete;
    std::vector<DrawRecord> records() const { return GetDCRecords(dc); }
    void clear() { ClearDCRecords(dc); }

    HDC dc = CreateRecordingDC();
    RECT bounds;
    ATL_DRAWINFO info{sizeof(ATL_DRAWINFO), dc, &bounds};
};

// The shapes of a level in list order.
inline std::vector<CShaTemplate*> shapesOf(const CSubspace* level) {
    std::vector<CShaTemplate*> out;
    for (CShaTemplate* s = level->m_pFirstShape; s != nullptr; s = s->m_pNextShape) out.push_back(s);
    return out;
}
inline std::vector<CWire*> wiresOf(const CSubspace* level) {
    std::vector<CWire*> out;
    for (CWire* w = level->m_pFirstWire; w != nullptr; w = w->m_pNext) out.push_back(w);
    return out;
}
inline std::vector<CSubspace*> levelsOf(const CModelSpace& doc) {
    std::vector<CSubspace*> out;
    for (CSubspace* l = doc.m_pRootLevel; l != nullptr; l = l->m_pNextCreated) out.push_back(l);
    return out;
}
