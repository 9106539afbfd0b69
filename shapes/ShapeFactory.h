// The shape classes by library id: what the document's factory calls to build a shape. Ids
// without a row, ids whose class is not served here (and 3000 and 3002, whose settings holders
// only the document builds) give null, and the caller builds nothing.
#pragma once

#include <cstdint>

#include "shapes/ShaTemplate.h"

CShaTemplate* createShape(CModelSpace* document, std::int32_t libId, int column, int row,
                          int PrmOutInpAngleFlip = kPlacementNotGiven, int x0000HigthWidth = kSizeNotGiven);
