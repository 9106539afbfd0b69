// Placeholder until the step driver lands: settings are kept, a step ends the run at once.
#include "kernel/SimEngine.h"

void CSimEngine::setSimProp(double timeStart, double timeEnd, double dT, std::int32_t IntMethod, std::uint8_t mode,
                            std::uint8_t RadHz, std::int32_t RandomSeed, std::int32_t, std::int16_t MaxFlowIterIn,
                            double ImplSolvErr) {
    context.timeStart = timeStart;
    context.timeEnd = timeEnd;
    context.dT = dT;
    context.userMethod = context.IntMethod = static_cast<std::uint8_t>(IntMethod);
    context.mode = mode;
    context.RadHz = RadHz;
    context.RandomSeed = RandomSeed;
    MaxFlowIter = static_cast<std::uint8_t>(MaxFlowIterIn);
    context.ImplSolvErr = ImplSolvErr;
    settingsNotSet = 0;
}

void CSimEngine::step(std::atomic<std::uint8_t>& stepFlags) {
    std::uint8_t seen = stepFlags.load();
    stepFlags.compare_exchange_strong(seen, 0);
}
