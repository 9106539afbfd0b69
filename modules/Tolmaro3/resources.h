// The resources of the drawing library: its module instance, which holds menu 201.
#pragma once

#include "platform/text/resources.h"

// The module instance of Tolmaro3; its menu 201 is bound to it on first use.
HINSTANCE Tolmaro3Instance();
