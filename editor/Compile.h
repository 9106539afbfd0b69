// Compiling the drawing into the kernel and driving its run.
//
// The kernel receives one flat block diagram: compounds, terminals, wire positioners, nodes
// drawn as "Node-" and named references exist only in the drawing and are resolved away here
// (CModelSpace::buildKernelModel, resolveSource, followWire, findWriterByName, in Compile.cpp).
// The two document flags say what the kernel already holds: m_bModelBuilt the blocks, wires and
// parameters of the current drawing, m_bSimPropSent the current simulation settings; the
// Simulation commands decide from them (and from the menu state) how much to send again.
//
// Threads: the control's user-interface thread, like the document.
#pragma once

#include <cstdint>

#include "editor/ModelSpace.h"

// The integration method's kernel code for each choice index of the settings' "IntMethod".
extern const std::int32_t g_intMethodCodes[20];

// The text and caption of the box Resume shows when the drawing or the settings changed since
// the last compile (UTF-8; the box converts).
extern const char* const kResumeChangedText;
extern const char* const kResumeChangedCaption;

// A double as a 16-bit short for the kernel: truncated toward zero, saturating at the range's
// ends, NaN as 0.
std::int16_t saturatedShort(double value);

// The Simulation commands Start (32786), By Step (32787) and Resume (32788) on the document's
// kernel; `menuState` is the control's m_simMenuState, `owner` the control window that owns
// Resume's box. Without a kernel, and for any other id, nothing happens.
void runSimulationCommand(CModelSpace& document, unsigned id, std::uint8_t menuState, HWND owner);
