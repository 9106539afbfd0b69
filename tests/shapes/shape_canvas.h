// A document that draws into a recording DC, for the shape tests.
#pragma once

#include <vector>

#include "editor/ModelSpace.h"
#include "platform/gdi/record.h"
#include "shapes/ShaTemplate.h"

struct ShapeCanvas {
    explicit ShapeCanvas(int originX = 0, int originY = 0) {
        doc.m_originX = originX;
        doc.m_originY = originY;
        doc.m_pDrawInfo = &info;
    }
    ~ShapeCanvas() { DeleteDC(dc); }
    ShapeCanvas(const ShapeCanvas&) = delete;
    ShapeCanvas& operator=(const ShapeCanvas&) = delete;

    std::vector<DrawRecord> records() const { return GetDCRecords(dc); }
    void clear() { ClearDCRecords(dc); }

    HDC dc = CreateRecordingDC();
    RECT bounds{0, 0, 4096, 4096};
    ATL_DRAWINFO info{sizeof(ATL_DRAWINFO), dc, &bounds};
    CModelSpace doc;
};

// What one draw of the shape records.
inline std::vector<DrawRecord> drawn(ShapeCanvas& canvas, CShaTemplate& shape) {
    canvas.clear();
    shape.draw();
    return canvas.records();
}

// The records of one primitive.
inline std::vector<DrawRecord> only(const std::vector<DrawRecord>& records, DrawOp op) {
    std::vector<DrawRecord> out;
    for (const auto& r : records)
        if (r.op == op) out.push_back(r);
    return out;
}
