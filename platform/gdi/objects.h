// Inside the drawing layer: the GDI object table. Handles are serial numbers that are never
// reused, so a deleted object's handle is simply unknown afterwards.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/gdi/internal.h"

#include <memory>
#include <string>

namespace gdi {

enum class ObjKind { Pen = 1, Brush = 2, Font = 6, Bitmap = 7 };

struct GdiObject {
    ObjKind kind;
    bool stock = false;
    LOGPEN pen{};
    LOGBRUSH brush{};
    LOGFONTA font{};
    std::shared_ptr<Surface> bitmap;
    void* handle = nullptr;
};

std::shared_ptr<GdiObject> LookupObject(HGDIOBJ handle);
std::shared_ptr<GdiObject> StockObject(int index);

}  // namespace gdi
