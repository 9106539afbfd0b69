// The run mode bits that setSimProp stores in SimContext::mode, and the run flags that the
// kernel object hands to the step driver (stepFlags).
#pragma once

#include <cstdint>

namespace runmode {

// mode & 3: 0 one run; 1 repeated runs from the initial states; 3 repeated runs continuing the
// states; 2 one run at a time with the states kept, pausing at the end of each.
constexpr std::uint8_t kRepeat = 1;
constexpr std::uint8_t kKeepStates = 2;
// One steady-state step (method 99) before the first step of a run started from stepFlags 0.
constexpr std::uint8_t kSteadyPreStep = 4;

// stepFlags: 0 = the next step starts a fresh run at timeStart.
constexpr std::uint8_t kRunActive = 1;
constexpr std::uint8_t kRunPaused = 2;  // the run ended in the keep-states-and-pause mode

}  // namespace runmode
