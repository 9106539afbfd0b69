// The resources of the kernel library: its module instance with the string table.
#pragma once

#include "platform/text/resources.h"

// The module instance of Tolmaro2, holder of the kernel's string table.
HINSTANCE Tolmaro2Instance();
