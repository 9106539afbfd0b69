// Stands in for the C run-time library's srand and rand as the platform implements them, so
// that seeded noise reproduces the platform's sequences: one state per thread,
// state = state * 214013 + 2531011 (mod 2^32), each draw returns bits 16..30 (0..32767);
// a thread that never seeded starts with state 1.
#pragma once

constexpr int CRT_RAND_MAX = 32767;

void CrtSrand(unsigned int seed);
int CrtRand();
