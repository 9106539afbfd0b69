// Placeholder until the Newton solver lands. The step driver already calls these at the points
// where a run sizes its workspace and where a stage needs a system solved: initWorkspace at the
// start of a run when workspaceStale is set, solveAlgebraicLoop for an explicit stage of a model
// with free-variable blocks, solveImplicitStage for every implicit stage. For now they do
// nothing, so implicit stages and algebraic loops are not solved yet.
#include "kernel/SimEngine.h"

void CSimEngine::initWorkspace() {}

void CSimEngine::solveAlgebraicLoop() {}

void CSimEngine::solveImplicitStage() {}
