// Placeholder until the branch-network compiler lands: builds nothing.
#include "kernel/SimEngine.h"

void CSimEngine::compileBranchNetwork() {}
