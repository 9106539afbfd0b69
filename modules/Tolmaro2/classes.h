// The creatable classes of libTolmaro2.so and the library's module object.
#pragma once

#include "platform/com/module.h"

#include <vector>

std::vector<ClassEntry> Tolmaro2Classes();
// Live objects lock it; DllCanUnloadNow reads it.
ComModule& Tolmaro2Module();
