// The words of the Analyze protocol: a client writes a command one word at a time, framed by
// the start and execute words, and reads the result back one value per read word.
#pragma once

#include <cstdint>

inline constexpr std::int32_t AnalyzeStart = 898989898;
inline constexpr std::int32_t AnalyzeExecute = 989898989;
inline constexpr std::int32_t AnalyzeRead = 232323232;
inline constexpr std::int32_t AnalyzeOverflow = 323232323;  // word 0 of a command that got too long

class CSimEngine;

// Blocks take their parameters, initial states and methods when a run starts them, so a
// model built but never run would linearize about whatever its blocks hold from construction
// (an RLC circuit gives H = 1). True, with message 16 shown and nothing left to read, for such
// a model; a model that has run linearizes about its state.
bool RefuseUnstartedLinearization(CSimEngine& engine);

// Command codes (word 1).
inline constexpr std::int32_t AnalyzeLinearize = 1;
inline constexpr std::int32_t AnalyzeFrequencyResponse = 2;

// Flags of the frequency-response command (word 5).
inline constexpr std::int32_t SweepLogGrid = 1;        // logarithmic frequency grid and axis
inline constexpr std::int32_t SweepDecibels = 2;       // 20 log10 |H| + offset
inline constexpr std::int32_t SweepComplexPlane = 4;   // one complex-plane plot, not a Bode pair
inline constexpr std::int32_t SweepCompressed = 8;     // radius 2 + log10(r / 2) for |H| >= 2
