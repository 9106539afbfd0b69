// The stylesheet that turns a Tovax model text into the kernel's tables, carried inside the
// kernel library and registered as its resource 251 of type "XLST".
#pragma once

#include "platform/com/wintypes.h"

#include <string_view>

constexpr UINT IDR_XLST4TOVAX = 251;
constexpr const char* RT_XLST = "XLST";

// The bytes of XLST4Tovax.xsl (ASCII, UTF-8), embedded when the library is built.
std::string_view Xlst4TovaxText();
