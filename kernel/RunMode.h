// The run mode bits that setSimProp stores in SimContext::mode, the run flags that the kernel
// object hands to the step driver (stepFlags), and the stage codes the blocks' onStage receives.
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

// Stage codes of CBlkTemplate::onStage, sent to every block in flow order (3 and 5 are never
// sent; a block ignores the codes it does not act on).
constexpr int kStageFreshRun = 1;        // a run begun from stepFlags 0, before any calc
constexpr int kStageNextRun = 2;         // a further run of a repeating mode, or after a Stop block
constexpr int kStageLinearizeStart = 6;  // a linearization begins: blocks take their ABCD rows
constexpr int kStageLinearizeEnd = 4;    // it ended (and after the steady pre-step): normal callbacks again

}  // namespace runmode
