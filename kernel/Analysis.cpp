// Placeholder until the analysis lands: every word reads as 0.
#include "kernel/SimEngine.h"

double CSimEngine::analyze(std::int32_t) {
    analyzeResult = 0;
    return 0;
}

double CSimEngine::readNothing() {
    analyzeResult = 0;
    return 0;
}
