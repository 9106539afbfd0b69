// The oscilloscope's Plot menu: the context menu on the right button. Its command identifiers
// and the menu itself (252) are resources of the kernel library (modules/Tolmaro2/menus.h).
#pragma once

#include "modules/Tolmaro2/menus.h"
