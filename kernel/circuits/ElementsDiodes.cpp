// The switching semiconductors as block tables: parametric and junction diodes, Zener diodes,
// the diode-thyristor, thyristors with the gate at the cathode or at the anode, and the triac.
//
// A junction is a choice between a conducting and a blocking straight line. Comparators (129)
// and multiplexers (140) make the choice, and they decide only at the first stage of a step
// (at the Newton evaluations of the current point), holding it for the later stages and the
// probes, so that within a step every element is linear. Thyristors keep their on/off state s
// in a sample-and-hold (151) that samples [u > Ed] whenever a trigger or the off condition
// u <= Ed is present, and holds it otherwise.
//
// Block #1 of every element is a parameter holder (713): its outputs P1, P2 ... copy its
// parameters, which the sub-model reads while it runs, so a parameter set on a built element
// takes effect at the next evaluation. Its last parameter is a 0.0 that the multiplexers use
// as the zero line.
//
// Notation as in ElementsPassive.cpp: #k is output 1 of block k, V1..V3 the terminal
// potentials, u = V1 - V2 the main voltage. Every element delivers its main current i (from
// terminal 1 to terminal 2) as -i into node 1 (the compiler negates terminal 1, for nVS
// terminal 3 instead).
//
// | id   | element                         | terminals          | holder (defaults)                                        | blocks | free var / constr | out1    | out2      |
// |------|---------------------------------|--------------------|----------------------------------------------------------|--------|-------------------|---------|-----------|
// | 1021 | VD0 parametric diode            | anode, cathode     | Rdb max double, Rd 0, 0                                  | 10     | 1 / 1             | i       | blocking  |
// | 1022 | VD  diode                       | anode, cathode     | Ed 0.55, Rd 0.1, Rdb 1e7, 0                              | 7      | 0 / 0             | i       | u         |
// | 1023 | VZ  Zener diode                 | 1, 2               | Ez 4.7, Rz 1, Rdb 1e6, Ed -0.55, 0                       | 9      | 0 / 0             | i       | u         |
// | 1024 | 2VZ symmetric Zener pair        | 1, 2               | Ez 4.7, Rz 1, Rdb 1e6, -0.55 (unread), 0                 | 10     | 0 / 0             | i       | u         |
// | 1025 | VS  diode-thyristor             | anode, cathode     | Ed 1.35, Rd 0.1, Rdb 1e6, Ez 65, dv_dt 1e8, 0            | 16     | 0 / 0             | i       | u         |
// | 1026 | pVS thyristor, gate at cathode  | anode, cathode, G  | Ed 1.35, Rd 0.1, Rdb 1e6, Ecd 0.55, Rcd 1, Rcdb 50, dv_dt 1e8, 0 | 23 | 0 / 0        | i       | u         |
// | 1027 | nVS thyristor, gate at anode    | anode, cathode, G  | as pVS                                                   | 23     | 0 / 0             | i       | u         |
// | 1028 | 2VS triac                       | main 1, main 2, G  | as pVS with Ed 1.75                                      | 34     | 0 / 0             | i       | u         |
#include "kernel/circuits/Schematic.h"

#include <limits>

namespace Schematic {
namespace {

constexpr double K = kKeep;
constexpr double kLargest = std::numeric_limits<double>::max();

// Output k of the element's parameter holder.
constexpr Input P(std::uint8_t k) { return blk(1, k); }

// A free variable x runs along the characteristic: x >= 0 conducts (i = x, u = Rd x), x < 0
// blocks (u = x, i = x / Rdb). With Rd = 0 and Rdb the largest double the diode is ideal.
constexpr BlockRow kVD0[] = {
    // block  in out prm  parameters            inputs
    {713,     0, 3, 3,   {kLargest, 0.0, 0.0}, {}},                          // #1 Rdb, Rd, 0
    {129,     2, 1, 1,   {1},                  {P(3), blk(3)}},              // #2 blocking: 0 > x
    {798,     1, 1, 1,   {0.0},                {P(3)}},                      // #3 x
    {898,     1, 0, 0,   {},                   {blk(7)}},                    // #4 u - v = 0
    {140,     3, 1, 0,   {},                   {blk(2), blk(10), blk(3)}},   // #5 v: Rd x | x
    {101,     2, 1, 2,   {1, -1},              {V(1), V(2)}},                // #6 u
    {101,     2, 1, 2,   {1, -1},              {blk(6), blk(5)}},            // #7 u - v
    {103,     2, 1, 0,   {},                   {blk(3), P(1)}},              // #8 x / Rdb
    {140,     3, 1, 0,   {},                   {blk(2), blk(3), blk(8)}},    // #9 i: x | x / Rdb
    {102,     2, 1, 0,   {},                   {P(2), blk(3)}},              // #10 Rd x
};

// i = (u - Ed) / Rd when u > Ed, else u / Rdb: strictly above the knee.
constexpr BlockRow kVD[] = {
    {713,     0, 4, 4,   {0.55, 0.1, 1e7, K},  {}},                          // #1 Ed, Rd, Rdb, 0
    {101,     2, 1, 2,   {1, -1},              {V(1), V(2)}},                // #2 u
    {129,     2, 1, 1,   {1},                  {blk(2), P(1)}},              // #3 u > Ed
    {140,     3, 1, 0,   {},                   {blk(3), P(4), P(1)}},        // #4 e: 0 | Ed
    {140,     3, 1, 0,   {},                   {blk(3), P(3), P(2)}},        // #5 r: Rdb | Rd
    {101,     2, 1, 2,   {1, -1},              {blk(2), blk(4)}},            // #6 u - e
    {103,     2, 1, 0,   {},                   {blk(6), blk(5)}},            // #7 i
};

// c = [u > P1] + [u > P4] picks a line: c = 0 i = (u - P4) / P2, c = 1 i = u / P3,
// c = 2 i = (u - P1) / P2. With the defaults: Rz below -0.55 and above 4.7, Rdb between.
constexpr BlockRow kVZ[] = {
    {713,     0, 5, 5,   {4.7, 1.0, 1e6, -0.55, 0.0}, {}},                   // #1 Ez, Rz, Rdb, Ed, 0
    {101,     2, 1, 2,   {1, -1},              {V(1), V(2)}},                // #2 u
    {101,     2, 1, 2,   {1, -1},              {blk(2), blk(6)}},            // #3 u - e
    {101,     2, 1, 2,   {1, 1},               {blk(7), blk(8)}},            // #4 c
    {140,     4, 1, 0,   {},                   {blk(4), P(2), P(3), P(2)}},  // #5 r: Rz | Rdb | Rz
    {140,     4, 1, 0,   {},                   {blk(4), P(4), P(5), P(1)}},  // #6 e: Ed | 0 | Ez
    {129,     2, 1, 1,   {1},                  {blk(2), P(1)}},              // #7 u > Ez
    {129,     2, 1, 1,   {1},                  {blk(2), P(4)}},              // #8 u > Ed
    {103,     2, 1, 0,   {},                   {blk(3), blk(5)}},            // #9 i
};

// As VZ with the lower threshold -Ez, so Rz conducts beyond +-Ez; P4 is kept but unread.
constexpr BlockRow k2VZ[] = {
    {713,     0, 5, 5,   {4.7, 1.0, 1e6, -0.55, 0.0}, {}},                   // #1 Ez, Rz, Rdb, -, 0
    {101,     2, 1, 2,   {1, -1},              {V(1), V(2)}},                // #2 u
    {101,     2, 1, 2,   {1, -1},              {blk(2), blk(6)}},            // #3 u - e
    {101,     2, 1, 2,   {1, 1},               {blk(7), blk(8)}},            // #4 c
    {140,     4, 1, 0,   {},                   {blk(4), P(2), P(3), P(2)}},  // #5 r: Rz | Rdb | Rz
    {140,     4, 1, 0,   {},                   {blk(4), blk(10), P(5), P(1)}},  // #6 e: -Ez | 0 | Ez
    {129,     2, 1, 1,   {1},                  {blk(2), P(1)}},              // #7 u > Ez
    {129,     2, 1, 1,   {1},                  {blk(2), blk(10)}},           // #8 u > -Ez
    {103,     2, 1, 0,   {},                   {blk(3), blk(5)}},            // #9 i
    {100,     1, 1, 1,   {-1},                 {P(1)}},                      // #10 -Ez
};

// Diode-thyristor: s latches on when u > Ed and either u breaks over (u > Ez) or rises faster
// than dv_dt; it drops when u <= Ed. i = (u - Ed) / Rd while on, u / Rdb while off.
constexpr BlockRow kVS[] = {
    {713,     0, 6, 6,   {1.35, 0.1, 1e6, 65.0, 1e8, 0.0}, {}},              // #1 Ed, Rd, Rdb, Ez, dv_dt, 0
    {140,     3, 1, 0,   {},                   {blk(10), P(3), P(2)}},       // #2 r: Rdb | Rd
    {140,     3, 1, 0,   {},                   {blk(10), P(6), P(1)}},       // #3 e: 0 | Ed
    {129,     2, 1, 1,   {1},                  {blk(7), P(1)}},              // #4 u > Ed
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(3)}},            // #5 u - e
    {103,     2, 1, 0,   {},                   {blk(5), blk(2)}},            // #6 i
    {101,     2, 1, 2,   {1, -1},              {V(1), V(2)}},                // #7 u
    {127,     1, 1, 0,   {},                   {blk(4)}},                    // #8 off: u <= Ed
    {128,     3, 1, 2,   {2, 1},               {blk(14), blk(11), blk(8)}},  // #9 sample now
    {151,     2, 1, 2,   {0, 0},               {blk(9), blk(4)}},            // #10 s
    {129,     2, 1, 1,   {1},                  {blk(7), P(4)}},              // #11 breakover
    {950,     1, 1, 3,   {0, 0, 0},            {blk(7)}},                    // #12 u one step ago
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(12)}},           // #13 du
    {129,     2, 1, 1,   {1},                  {blk(16), P(5)}},             // #14 du/dT > dv_dt
    {709,     0, 1, 1,   {6},                  {}},                          // #15 dT
    {103,     2, 1, 0,   {},                   {blk(13), blk(15)}},          // #16 du / dT
};

// Thyristor with the gate referred to the cathode, g = V3 - V2. The gate junction is a line
// too: (e - g) / r with e, r = Ecd, Rcd when g > Ecd, else 0, Rcdb; a conducting gate junction
// triggers like a fast rise of u.
constexpr BlockRow kPVS[] = {
    {713,     0, 8, 8,   {1.35, 0.1, 1e6, 0.55, 1.0, 50.0, 1e8, 0.0}, {}},   // #1 Ed, Rd, Rdb, Ecd, Rcd, Rcdb, dv_dt, 0
    {140,     3, 1, 0,   {},                   {blk(10), P(3), P(2)}},       // #2 r: Rdb | Rd
    {140,     3, 1, 0,   {},                   {blk(10), P(8), P(1)}},       // #3 e: 0 | Ed
    {129,     2, 1, 1,   {1},                  {blk(7), P(1)}},              // #4 u > Ed
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(3)}},            // #5 u - e
    {103,     2, 1, 0,   {},                   {blk(5), blk(2)}},            // #6 i
    {101,     2, 1, 2,   {1, -1},              {V(1), blk(23)}},             // #7 u
    {127,     1, 1, 0,   {},                   {blk(4)}},                    // #8 off: u <= Ed
    {128,     3, 1, 2,   {2, 1},               {blk(13), blk(18), blk(8)}},  // #9 sample now
    {151,     2, 1, 2,   {0, 0},               {blk(9), blk(4)}},            // #10 s
    {950,     1, 1, 3,   {0, 0, 0},            {blk(7)}},                    // #11 u one step ago
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(11)}},           // #12 du
    {129,     2, 1, 1,   {1},                  {blk(15), P(7)}},             // #13 du/dT > dv_dt
    {709,     0, 1, 1,   {6},                  {}},                          // #14 dT
    {103,     2, 1, 0,   {},                   {blk(12), blk(14)}},          // #15 du / dT
    {140,     3, 1, 0,   {},                   {blk(18), P(6), P(5)}},       // #16 gate r: Rcdb | Rcd
    {140,     3, 1, 0,   {},                   {blk(18), P(8), P(4)}},       // #17 gate e: 0 | Ecd
    {129,     2, 1, 1,   {1},                  {blk(21), P(4)}},             // #18 g > Ecd
    {101,     2, 1, 2,   {1, -1},              {blk(17), blk(21)}},          // #19 e - g
    {103,     2, 1, 0,   {},                   {blk(19), blk(16)}},          // #20 (e - g) / r
    {101,     2, 1, 2,   {1, -1},              {V(3), blk(23)}},             // #21 g
    {101,     2, 1, 2,   {1, -1},              {blk(6), blk(20)}},           // #22 into the cathode
    {107,     1, 1, 0,   {},                   {V(2)}},                      // #23 V2
};

// Thyristor with the gate referred to the anode, g = V1 - V3: the gate current leaves through
// the anode instead of the cathode.
constexpr BlockRow kNVS[] = {
    {713,     0, 8, 8,   {1.35, 0.1, 1e6, 0.55, 1.0, 50.0, 1e8, 0.0}, {}},   // #1 Ed, Rd, Rdb, Ecd, Rcd, Rcdb, dv_dt, 0
    {140,     3, 1, 0,   {},                   {blk(10), P(3), P(2)}},       // #2 r: Rdb | Rd
    {140,     3, 1, 0,   {},                   {blk(10), P(8), P(1)}},       // #3 e: 0 | Ed
    {129,     2, 1, 1,   {1},                  {blk(7), P(1)}},              // #4 u > Ed
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(3)}},            // #5 u - e
    {103,     2, 1, 0,   {},                   {blk(5), blk(2)}},            // #6 i
    {101,     2, 1, 2,   {1, -1},              {blk(23), V(2)}},             // #7 u
    {127,     1, 1, 0,   {},                   {blk(4)}},                    // #8 off: u <= Ed
    {128,     3, 1, 2,   {2, 1},               {blk(13), blk(18), blk(8)}},  // #9 sample now
    {151,     2, 1, 2,   {0, 0},               {blk(9), blk(4)}},            // #10 s
    {950,     1, 1, 3,   {0, 0, 0},            {blk(7)}},                    // #11 u one step ago
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(11)}},           // #12 du
    {129,     2, 1, 1,   {1},                  {blk(15), P(7)}},             // #13 du/dT > dv_dt
    {709,     0, 1, 1,   {6},                  {}},                          // #14 dT
    {103,     2, 1, 0,   {},                   {blk(12), blk(14)}},          // #15 du / dT
    {140,     3, 1, 0,   {},                   {blk(18), P(6), P(5)}},       // #16 gate r: Rcdb | Rcd
    {140,     3, 1, 0,   {},                   {blk(18), P(8), P(4)}},       // #17 gate e: 0 | Ecd
    {129,     2, 1, 1,   {1},                  {blk(21), P(4)}},             // #18 g > Ecd
    {101,     2, 1, 2,   {1, -1},              {blk(17), blk(21)}},          // #19 e - g
    {103,     2, 1, 0,   {},                   {blk(19), blk(16)}},          // #20 (e - g) / r
    {101,     2, 1, 2,   {1, -1},              {blk(23), V(3)}},             // #21 g
    {101,     2, 1, 2,   {1, -1},              {blk(20), blk(6)}},           // #22 into the anode
    {107,     1, 1, 0,   {},                   {V(1)}},                      // #23 V1
};

// Triac: a forward state s (u > Ed) and a reverse state s' (-u > Ed), each latched like a
// thyristor's by the same triggers: the gate junction and the magnitude of the rate of rise.
// The main current is the forward line's minus the reverse line's.
constexpr BlockRow k2VS[] = {
    {713,     0, 8, 8,   {1.75, 0.1, 1e6, 0.55, 1.0, 50.0, 1e8, 0.0}, {}},   // #1 Ed, Rd, Rdb, Ecd, Rcd, Rcdb, dv_dt, 0
    {140,     3, 1, 0,   {},                   {blk(10), P(3), P(2)}},       // #2 r: Rdb | Rd
    {140,     3, 1, 0,   {},                   {blk(10), P(8), P(1)}},       // #3 e: 0 | Ed
    {129,     2, 1, 1,   {1},                  {blk(7), P(1)}},              // #4 u > Ed
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(3)}},            // #5 u - e
    {103,     2, 1, 0,   {},                   {blk(5), blk(2)}},            // #6 forward i
    {101,     2, 1, 2,   {1, -1},              {V(1), blk(34)}},             // #7 u
    {127,     1, 1, 0,   {},                   {blk(4)}},                    // #8 forward off
    {128,     3, 1, 2,   {2, 1},               {blk(13), blk(18), blk(8)}},  // #9 sample s now
    {151,     2, 1, 2,   {0, 0},               {blk(9), blk(4)}},            // #10 s
    {950,     1, 1, 3,   {0, 0, 0},            {blk(7)}},                    // #11 u one step ago
    {101,     2, 1, 2,   {1, -1},              {blk(7), blk(11)}},           // #12 du
    {129,     2, 1, 1,   {1},                  {blk(31), P(7)}},             // #13 |du/dT| > dv_dt
    {709,     0, 1, 1,   {6},                  {}},                          // #14 dT
    {103,     2, 1, 0,   {},                   {blk(12), blk(14)}},          // #15 du / dT
    {140,     3, 1, 0,   {},                   {blk(18), P(6), P(5)}},       // #16 gate r: Rcdb | Rcd
    {140,     3, 1, 0,   {},                   {blk(18), P(8), P(4)}},       // #17 gate e: 0 | Ecd
    {129,     2, 1, 1,   {1},                  {blk(21), P(4)}},             // #18 g > Ecd
    {101,     2, 1, 2,   {1, -1},              {blk(17), blk(21)}},          // #19 e - g
    {103,     2, 1, 0,   {},                   {blk(19), blk(16)}},          // #20 (e - g) / r
    {101,     2, 1, 2,   {1, -1},              {V(3), blk(34)}},             // #21 g
    {101,     2, 1, 2,   {1, -1},              {blk(6), blk(27)}},           // #22 i = forward - reverse
    {140,     3, 1, 0,   {},                   {blk(30), P(3), P(2)}},       // #23 r': Rdb | Rd
    {140,     3, 1, 0,   {},                   {blk(30), P(8), P(1)}},       // #24 e': 0 | Ed
    {129,     2, 1, 1,   {1},                  {blk(32), P(1)}},             // #25 -u > Ed
    {101,     2, 1, 2,   {1, -1},              {blk(32), blk(24)}},          // #26 -u - e'
    {103,     2, 1, 0,   {},                   {blk(26), blk(23)}},          // #27 reverse i
    {127,     1, 1, 0,   {},                   {blk(25)}},                   // #28 reverse off
    {128,     3, 1, 2,   {2, 1},               {blk(13), blk(18), blk(28)}}, // #29 sample s' now
    {151,     2, 1, 2,   {0, 0},               {blk(29), blk(25)}},          // #30 s'
    {132,     1, 1, 0,   {},                   {blk(15)}},                   // #31 |du / dT|
    {100,     1, 1, 1,   {-1},                 {blk(7)}},                    // #32 -u
    {101,     2, 1, 2,   {1, -1},              {blk(22), blk(20)}},          // #33 into main 2
    {107,     1, 1, 0,   {},                   {V(2)}},                      // #34 V2
};

// id | terminals | blocks | block #1 with control | currents at terminals 1..3 | out1 | out2 |
// value divides | control divides | ground tie
constexpr Expansion kDiodes[] = {
    {1021, 2, kVD0, nullptr, {sig(9), sig(9)}, sig(9), sig(2), false, false, 0},
    {1022, 2, kVD, nullptr, {sig(7), sig(7)}, sig(7), sig(2), false, false, 0},
    {1023, 2, kVZ, nullptr, {sig(9), sig(9)}, sig(9), sig(2), false, false, 0},
    {1024, 2, k2VZ, nullptr, {sig(9), sig(9)}, sig(9), sig(2), false, false, 0},
    {1025, 2, kVS, nullptr, {sig(6), sig(6)}, sig(6), sig(7), false, false, 0},
    {1026, 3, kPVS, nullptr, {sig(6), sig(22), sig(20)}, sig(6), sig(7), false, false, 0},
    {1027, 3, kNVS, nullptr, {sig(22), sig(6), sig(20)}, sig(6), sig(7), false, false, 0},
    {1028, 3, k2VS, nullptr, {sig(22), sig(33), sig(20)}, sig(22), sig(7), false, false, 0},
};

// Besides the wiring check, every preset must fit a row: the compiler writes at most
// kRowParams parameters per block.
constexpr bool allConsistent() {
    for (const Expansion& x : kDiodes) {
        if (!rowsConsistent(x)) return false;
        for (const BlockRow& r : x.blocks)
            if (r.amntPrm > kRowParams) return false;
    }
    return true;
}
static_assert(allConsistent(), "an expansion table names a block, output or terminal it does not have");

}  // namespace

std::span<const Expansion> diodeExpansions() { return kDiodes; }

}  // namespace Schematic
