// Placeholder until the schematic compiler lands: builds nothing.
#include "kernel/SimEngine.h"

void CSimEngine::compileSchematic(std::int32_t) {}
