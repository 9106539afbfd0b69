// ParamBlock, the parameter view that every shape carries and that the document has once more
// for the compound parameter dialog.
#pragma once

#include <cstdint>

#include "shapes/CatalogueRows.h"

// The parameter view that the parameter dialog edits. A shape with shaflag::RawNumbers holds
// more values than rows (the Summator: one sign per input, rows for two): readers check the
// flag before they look at rows and never index rows past the kind's row count.
struct ParamBlock {
    const char* caption = nullptr;
    const CLibParamDesc* rows = nullptr;
    ParamValue* values = nullptr;
    std::uint16_t count = 0;
    std::uint8_t flags = 0;
};
