// The saturating magnetic core and the operational amplifier as block tables.
//
// Notation in the comments as in ElementsPassive.cpp: #k is output 1 of block k, V1..V4 the
// potentials at terminals 1..4, Pk output k of the parameter holder #1 (its parameter k). A
// current listed for a terminal is what the element delivers into that terminal's node before
// the node's sign (the compiler negates terminal 1 of the core).
//
// | id   | element                  | terminals | blocks | free var / constraint | control | out1 | out2            |
// |------|--------------------------|-----------|--------|-----------------------|---------|------|-----------------|
// | 1041 | Fe  saturating core      | 2         | 26     | 0 / 0                 | none    | q2   | terminal current|
// | 1051 | three-pole op-amp        | 4         | 27     | 1 / 1                 | none    | -    | -               |
//
// Holder parameters and the values the compile writes before the recorded ones:
//   core:      1 Rm 1e-4, 2 Cm 10, 3 Co 0.1, 4 c0 0.7 (loop bend), 5 c1 5 (knee), 6 c2 50
//              (saturation), 7 Fs 0.65
//   amplifier: 1 k 5e5, 2 w1 30, 3 w2 6e6, 4 w3 9e7, 5 pUs 12, 6 nUs -12, 7 Rout 10, 8 Rd 2e7,
//              9 Rinp 1e7, 10 IpInp 5e-9, 11 InInp 5e-9, 12 Eos 0 (held, read by no block),
//              13 start value of the output current 0
#include "kernel/circuits/Schematic.h"

namespace Schematic {
namespace {

// Output k of the parameter holder.
constexpr Input P(std::uint8_t k) { return blk(1, k); }

// Two stores: q1 behind the series element Co (the terminal current is q1 / Co) and the
// magnetising store q2 behind the effective capacitance
//   Ce = Cm / (1 + |c2 (q2 - clip(q2, Fs))| + |c1 (q2 - clip(q2, 0.9 Fs))| + |c0 q2|),
// coupled through Rm:  f = (q1/Co - q2/Ce) / Rm,  dq1/dt = V1 - V2 - f,  dq2/dt = f.
// clip(y, a) limits y to [-a, a] as max(-a, min(y, a)), so each knee term is zero inside its
// band and grows linearly outside it: Ce falls as the core saturates.
constexpr BlockRow kFe[] = {
    // block in out prm  parameters      inputs
    {713,    0, 7, 7,   {1e-4, 10.0, 0.1, 0.7, 5.0, 50.0, 0.65}, {}},  // #1 holder: Rm Cm Co c0 c1 c2 Fs
    {951,    1, 1, 2,   {0.0, 0.0},     {blk(3)}},                              // #2 q1
    {101,    3, 1, 3,   {1, -1, -1},    {V(1), V(2), blk(6)}},                  // #3 V1 - V2 - f
    {103,    2, 1, 0,   {},             {blk(2), P(3)}},                        // #4 i = q1 / Co
    {101,    2, 1, 2,   {1, -1},        {blk(4), blk(8)}},                      // #5 i - q2 / Ce
    {103,    2, 1, 0,   {},             {blk(5), P(1)}},                        // #6 f = #5 / Rm
    {951,    1, 1, 2,   {0.0, 0.0},     {blk(6)}},                              // #7 q2
    {103,    2, 1, 0,   {},             {blk(7), blk(10)}},                     // #8 q2 / Ce
    {101,    2, 1, 2,   {1, -1},        {blk(7), blk(17)}},                     // #9 q2 - clip(q2, 0.9 Fs)
    {103,    2, 1, 0,   {},             {P(2), blk(12)}},                       // #10 Ce = Cm / #12
    {132,    1, 1, 0,   {},             {blk(24)}},                             // #11 |c2 #14|
    {101,    4, 1, 4,   {1, 1, 1, 1},   {blk(13), blk(11), blk(15), blk(16)}},  // #12 1 + the three terms
    {700,    0, 1, 1,   {1.0},          {}},                                    // #13 1
    {101,    2, 1, 2,   {1, -1},        {blk(7), blk(22)}},                     // #14 q2 - clip(q2, Fs)
    {132,    1, 1, 0,   {},             {blk(25)}},                             // #15 |c1 #9|
    {132,    1, 1, 0,   {},             {blk(26)}},                             // #16 |c0 q2|
    {138,    2, 1, 0,   {},             {blk(18), blk(19)}},                    // #17 clip(q2, 0.9 Fs)
    {139,    2, 1, 0,   {},             {blk(7), blk(20)}},                     // #18 min(q2, 0.9 Fs)
    {100,    1, 1, 1,   {-1},           {blk(20)}},                             // #19 -0.9 Fs
    {100,    1, 1, 1,   {0.9},          {P(7)}},                                // #20 0.9 Fs
    {139,    2, 1, 0,   {},             {P(7), blk(7)}},                        // #21 min(Fs, q2)
    {138,    2, 1, 0,   {},             {blk(23), blk(21)}},                    // #22 clip(q2, Fs)
    {100,    1, 1, 1,   {-1},           {P(7)}},                                // #23 -Fs
    {102,    2, 1, 0,   {},             {blk(14), P(6)}},                       // #24 c2 #14
    {102,    2, 1, 0,   {},             {blk(9), P(5)}},                        // #25 c1 #9
    {102,    2, 1, 0,   {},             {blk(7), P(4)}},                        // #26 c0 q2
};

// With Vd = V1 - V2 and the reference V4: three lags in series,
//   ds1/dt = w3 (Vd - s1),  ds2/dt = w2 (s1 - s2),  ds3/dt = w1 (k s2 - s3),  nUs <= s3 <= pUs,
// the last one a limited integrator, so an overdriven amplifier leaves its supply limit as soon
// as the input turns. The output is the source s3 behind Rout, its current x (delivered into the
// output node) a free variable: V3 - V4 = s3 - Rout x. Each input draws its bias current and
// sees Rinp to the reference and Rd to the other input; terminal 4 returns the sum of the three
// currents, so the element as a whole neither creates nor loses charge.
constexpr BlockRow kOpAmp[] = {
    // block in out prm  parameters           inputs
    {713,    0, 13, 13, {5e5, 30.0, 6e6, 9e7, 12.0, -12.0, 10.0, 2e7, 1e7, 5e-9, 5e-9, 0.0, 0.0}, {}},  // #1 holder
    {102,    2, 1, 0,   {},                  {blk(7), P(1)}},                              // #2 k s2
    {101,    2, 1, 2,   {1, -1},             {blk(11), blk(6)}},                           // #3 Vd - s1
    {101,    2, 1, 2,   {1, -1},             {blk(6), blk(7)}},                            // #4 s1 - s2
    {101,    2, 1, 2,   {1, -1},             {blk(2), blk(8)}},                            // #5 k s2 - s3
    {951,    1, 1, 2,   {0.0, 0.0},          {blk(23)}},                                   // #6 s1
    {951,    1, 1, 2,   {0.0, 0.0},          {blk(24)}},                                   // #7 s2
    {957,    3, 1, 2,   {0.0, 0.0},          {blk(22), P(5), P(6)}},                       // #8 s3 in [nUs, pUs]
    {101,    2, 1, 2,   {1, -1},             {blk(27), blk(25)}},                          // #9 V4 - V1
    {103,    2, 1, 0,   {},                  {blk(9), P(9)}},                              // #10 (V4 - V1) / Rinp
    {101,    2, 1, 2,   {1, -1},             {blk(25), blk(26)}},                          // #11 Vd
    {103,    2, 1, 0,   {},                  {blk(11), P(8)}},                             // #12 Vd / Rd
    {101,    2, 1, 2,   {1, -1},             {blk(26), blk(27)}},                          // #13 V2 - V4
    {103,    2, 1, 0,   {},                  {blk(13), P(9)}},                             // #14 (V2 - V4) / Rinp
    {101,    3, 1, 3,   {-1, 1, -1},         {P(10), blk(10), blk(12)}},                   // #15 current at 1
    {101,    3, 1, 3,   {1, -1, -1},         {blk(12), blk(14), P(11)}},                   // #16 current at 2
    {101,    5, 1, 5,   {1, -1, -1, 1, 1},   {P(10), blk(10), blk(19), blk(14), P(11)}},   // #17 current at 4
    {898,    1, 0, 0,   {},                  {blk(21)}},                                   // #18 #21 = 0
    {798,    1, 1, 1,   {0.0},               {P(13)}},                                     // #19 x
    {102,    2, 1, 0,   {},                  {P(7), blk(19)}},                             // #20 Rout x
    {101,    4, 1, 4,   {-1, 1, 1, -1},      {blk(27), V(3), blk(20), blk(8)}},            // #21 V3 - V4 + Rout x - s3
    {102,    2, 1, 0,   {},                  {blk(5), P(2)}},                              // #22 ds3/dt
    {102,    2, 1, 0,   {},                  {blk(3), P(4)}},                              // #23 ds1/dt
    {102,    2, 1, 0,   {},                  {blk(4), P(3)}},                              // #24 ds2/dt
    {107,    1, 1, 0,   {},                  {V(1)}},                                      // #25 V1
    {107,    1, 1, 0,   {},                  {V(2)}},                                      // #26 V2
    {107,    1, 1, 0,   {},                  {V(4)}},                                      // #27 V4
};

// id | terminals | blocks | block #1 with control | currents at terminals 1..4 | out1 | out2 |
// value divides | control divides | ground tie
constexpr Expansion kCoreOpAmp[] = {
    // Parameter 1 of the core is Rm, which the coupling flow is divided by.
    {1041, 2, kFe, nullptr, {sig(4), sig(4)}, sig(7), sig(4), true, false, 0},
    {1051, 4, kOpAmp, nullptr, {sig(15), sig(16), sig(19), sig(17)}, none(), none(), false, false, 4},
};

constexpr bool allConsistent() {
    for (const Expansion& x : kCoreOpAmp)
        if (!rowsConsistent(x)) return false;
    return true;
}
static_assert(allConsistent(), "an expansion table names a block, output or terminal it does not have");

}  // namespace

std::span<const Expansion> coreOpAmpExpansions() { return kCoreOpAmp; }

}  // namespace Schematic
