// Doubles where a computation that turns signs or adds can go wrong: both zeros, infinities,
// subnormals and NaNs with payloads, a signalling one among them.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

inline constexpr double kSpecialValues[] = {1.0,
                                            -1.0,
                                            0.0,
                                            -0.0,
                                            2.5,
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::denorm_min(),
                                            -1e-310,
                                            std::bit_cast<double>(std::uint64_t{0x7ff8000000000123}),
                                            std::bit_cast<double>(std::uint64_t{0xfff8000000000456}),
                                            std::bit_cast<double>(std::uint64_t{0x7ff0000000000001})};
inline constexpr int kSpecialCount = sizeof kSpecialValues / sizeof kSpecialValues[0];
