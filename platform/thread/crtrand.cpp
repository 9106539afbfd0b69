/*
 * Steps a per-thread linear congruential generator; an unseeded thread's first draw is 41.
 */
#include "platform/thread/crtrand.h"

#include <cstdint>

namespace {
thread_local std::uint32_t tState = 1;
}

void CrtSrand(unsigned int seed) { tState = seed; }

int CrtRand() {
    tState = tState * 214013u + 2531011u;
    return static_cast<int>((tState >> 16) & 0x7FFF);
}
