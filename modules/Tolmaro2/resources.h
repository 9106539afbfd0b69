// The resources of the kernel library: its module instance with the string table (named in
// messages.h), the Plot menu (menus.h) and the loader's stylesheet (stylesheet.h).
#pragma once

#include "platform/text/resources.h"

// The module instance of Tolmaro2, holder of the kernel's string table.
HINSTANCE Tolmaro2Instance();
