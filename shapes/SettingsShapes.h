// The two settings holders every document owns outside its levels: CLibSha_GRID on row 3000
// ("SimProp"), whose parameters are the simulation settings and which paints the sheet and
// its grid before any shape, and CLibSha_FRP on row 3002, whose parameters are the
// frequency-response settings and which never draws. The document builds both at cell 0, 0;
// the factory never does.
#pragma once

#include <cstdint>

#include "shapes/ShaTemplate.h"

class CLibSha_GRID : public CShaTemplate {
public:
    CLibSha_GRID(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                 int a = kPlacementNotGiven, int b = kSizeNotGiven);
    // Grey over the control's bounds, the white sheet over the part of the 45 x 45-cell area
    // that is in view, and, when m_gridVisible, silver lines every cell from the origin.
    void draw() override;
    // The grid switch: inputSide is the new m_gridVisible; request is ignored.
    void changeTerminals(bool inputSide, short* request) override;

    // Grid lines are drawn; 0 until the document first passes its flag.
    std::int32_t m_gridVisible = 0;
};

class CLibSha_FRP : public CShaTemplate {
public:
    CLibSha_FRP(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,
                int a = kPlacementNotGiven, int b = kSizeNotGiven);
    void draw() override {}
    void changeTerminals(bool inputSide, short* request) override { changeTerminalsFixed(inputSide, request); }
};
