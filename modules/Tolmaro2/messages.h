// The kernel library's captions and messages, by the row of its string table
// (modules/Tolmaro2/resources.cpp) that holds the text. Every message box of the kernel names
// its text and caption from this list.
#pragma once

#include "platform/com/wintypes.h"

namespace ids {

// Captions.
inline constexpr UINT kCaptionLibrary = 1;        // "Tolmaro2"
inline constexpr UINT kCaptionKernel = 2;         // "Q7.Numcore": the kernel object, the loader
inline constexpr UINT kCaptionBlocks = 3;         // "Q7.Vantrel": blocks and their servers
inline constexpr UINT kCaptionModelBuilder = 4;   // "Q7.Murvex": the factory and the compilers
inline constexpr UINT kCaptionRunner = 5;         // "Q7.Dashtor": the step driver and the solvers

// Messages.
inline constexpr UINT kMsgUnknownLibId = 6;              // no block class has the id asked for
inline constexpr UINT kMsgUnregisteredIdBlk = 7;         // no block has the id addressed
inline constexpr UINT kMsgXmlFailed = 9;                 // the model text did not load
inline constexpr UINT kMsgStillStepping = 10;            // the worker is still in its step: abandon it?
inline constexpr UINT kMsgKernelActive = 11;             // changes wait for the run's end
inline constexpr UINT kMsgNoSettings = 12;               // the run takes the default settings
inline constexpr UINT kMsgServerMissing = 14;            // a visualization server is not found
inline constexpr UINT kMsgBadGrid = 15;                  // a frequency grid without points
inline constexpr UINT kMsgUnstartedLinearization = 16;   // a model no run has started is not linearized
inline constexpr UINT kMsgMimo = 19;                     // a frequency sweep of several inputs or outputs
inline constexpr UINT kMsgBadTimeSettings = 20;          // step and times refused
inline constexpr UINT kMsgBadTolerance = 21;             // solver tolerance refused
inline constexpr UINT kMsgNoDelayMemory = 22;            // a delay runs with a shorter buffer
inline constexpr UINT kMsgNoWorkspaceMemory = 23;        // the solver's system is not allocated
inline constexpr UINT kMsgNonFinite = 24;                // a residual or Jacobian entry is not finite
inline constexpr UINT kMsgOversizedModel = 25;           // more free variables or constraints than the solver's system holds
inline constexpr UINT kMsgMalformedBranchList = 30;      // a branch network's nodes or branches are malformed
inline constexpr UINT kMsgUnorientableBranches = 31;     // its branches cannot be oriented
inline constexpr UINT kMsgLoopWithoutUnknown = 32;       // an algebraic loop keeps no free variable
inline constexpr UINT kMsgZeroElementValue = 40;         // an element value that is divided by is 0
inline constexpr UINT kMsgUnwiredDivisorControl = 41;    // a control input that is divided by is not wired

}  // namespace ids
