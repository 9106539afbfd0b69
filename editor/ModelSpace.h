// The document of the editor control, CModelSpace. This header holds the part of it that shapes
// read while they draw and place themselves; the editor completes the class here, keeping these
// fields first and in this order.
//
// Threads: the control's user-interface thread only, like every shape.
#pragma once

#include "platform/win/axhost.h"

class CSVContainerTemplate;  // the hosting window of an instrument shape

class CModelSpace {
public:
    // The paint in progress (its device context is where shapes draw); null outside a paint.
    ATL_DRAWINFO* m_pDrawInfo = nullptr;
    // The hosting windows of instrument shapes, first and last of a doubly linked list.
    CSVContainerTemplate* m_pFirstInstrument = nullptr;
    CSVContainerTemplate* m_pLastInstrument = nullptr;
    // Pixels per grid cell; 10 and never changed.
    int m_cellStep = 10;
    // Scroll offset: cell (X, Y) is drawn at pixel (m_originX + s X, m_originY + s Y).
    int m_originY = 0;
    int m_originX = 0;
    // The control window; null until it is created.
    HWND m_hControlWindow = nullptr;
};
