// The passive elements, the sources, the current sensor, the signal-to-current converters and
// the ideal transformer as block tables.
//
// Notation in the comments: #k is output 1 of block k of the element, #k.2 its output 2; V1..V4
// the potentials of the nodes at terminals 1..4; "ctrl" the control input. A current listed
// for a terminal is what the element delivers into that terminal's node before the node's sign
// (the compiler negates terminal 1 of R, 2B2W; terminal 2 of J; terminals 2 and 3 of ET).
//
// | id   | element                 | terminals | blocks | free var / constraint | control  | out1          | out2        |
// |------|-------------------------|-----------|--------|-----------------------|----------|---------------|-------------|
// | 1001 | R   resistance          | 2         | 2      | 0 / 0                 | optional | current       | V1 - V2     |
// | 1002 | L   inductance          | 2         | 4      | 0 / 0                 | optional | current       | V1 - V2     |
// | 1003 | C   capacitance         | 2         | 7      | 1 / 1                 | optional | current       | capacitor v |
// | 1004 | E   voltage source      | 2         | 7      | 1 / 1                 | optional | current       | V1 - V2     |
// | 1005 | J   current source      | 2         | 2      | 0 / 0                 | optional | source current| V1 - V2     |
// | 1006 | W   current sensor      | 2         | 6      | 1 / 1                 | none     | current       | V1          |
// | 1011 | 1B2W signal -> current  | 1         | 2      | 0 / 0                 | always   | V1            | -           |
// | 1012 | 2B2W signal -> current  | 2         | 3      | 0 / 0                 | always   | V1            | V2          |
// | 1014 | ET  ideal transformer   | 4         | 7      | 1 / 1                 | none     | -             | -           |
//
// The element values of R, L, C, E and J start at the palette's defaults (150 Ohm, 1 mH,
// 100 uF, 10 V, 1 A); a recorded parameter overwrites them.
#include "kernel/circuits/Schematic.h"


namespace Schematic {
namespace {

constexpr double K = kKeep;

// i = (V1 - V2) / R from terminal 1 to terminal 2.
constexpr BlockRow kR[] = {
    // block  in out prm  parameters   inputs
    {108,     1, 1, 1,   {150},        {blk(2)}},          // #1 i = #2 / R
    {101,     2, 1, 2,   {1, -1},      {V(1), V(2)}},      // #2 V1 - V2
};
constexpr BlockRow kRControlled = {103, 2, 1, 1, {K}, {blk(2), control()}};  // #1 = #2 / ctrl

// Flux linkage psi = integral (V1 - V2) dt from 0; i = psi / L from terminal 1 to terminal 2.
constexpr BlockRow kL[] = {
    {108,     1, 1, 1,   {0.001},      {blk(4)}},          // #1 i = #4 / L
    {101,     2, 1, 2,   {1, -1},      {V(1), V(2)}},      // #2 V1 - V2
    {100,     1, 1, 1,   {-1},         {blk(1)}},          // #3 -i
    {951,     1, 1, 1,   {0},          {blk(2)}},          // #4 psi
};
constexpr BlockRow kLControlled = {103, 2, 1, 1, {K}, {blk(4), control()}};

// The current i is a free variable; v = integral i / C dt from 0; V1 - V2 - v = 0.
constexpr BlockRow kC[] = {
    {108,     1, 1, 1,   {1e-4},       {blk(5)}},          // #1 i / C
    {101,     3, 1, 3,   {1, -1, -1},  {V(1), V(2), blk(4)}},  // #2 V1 - V2 - v
    {100,     1, 1, 1,   {-1},         {blk(5)}},          // #3 -i
    {951,     1, 1, 1,   {0},          {blk(1)}},          // #4 v
    {798,     1, 1, 1,   {0},          {blk(7)}},          // #5 i
    {898,     1, 0, 0,   {},           {blk(2)}},          // #6 V1 - V2 - v = 0
    {700,     0, 1, 1,   {0},          {}},                // #7 0: flow input of #5
};
constexpr BlockRow kCControlled = {103, 2, 1, 1, {K}, {blk(5), control()}};

// V1 - V2 = E; the free variable x is the current delivered out of terminal 1.
constexpr BlockRow kE[] = {
    {700,     0, 1, 1,   {10},         {}},                // #1 E
    {101,     2, 1, 2,   {1, -1},      {V(1), V(2)}},      // #2 V1 - V2
    {100,     1, 1, 1,   {-1},         {blk(5)}},          // #3 -x
    {101,     2, 1, 2,   {1, -1},      {blk(1), blk(2)}},  // #4 E - (V1 - V2)
    {798,     1, 1, 1,   {0},          {blk(7)}},          // #5 x
    {898,     1, 0, 0,   {},           {blk(4)}},          // #6 E - (V1 - V2) = 0
    {700,     0, 1, 1,   {0},          {}},                // #7 0: flow input of #5
};
constexpr BlockRow kEControlled = {107, 1, 1, 1, {K}, {control()}};  // #1 = ctrl

// J delivered out of terminal 1 and drawn from terminal 2.
constexpr BlockRow kJ[] = {
    {700,     0, 1, 1,   {1},          {}},                // #1 J
    {101,     2, 1, 2,   {1, -1},      {V(1), V(2)}},      // #2 V1 - V2
};
constexpr BlockRow kJControlled = {107, 1, 1, 1, {K}, {control()}};

// A zero-voltage branch: V1 = V2, its current x (terminal 1 to terminal 2) a free variable.
constexpr BlockRow kW[] = {
    {107,     1, 1, 1,   {K},          {V(1)}},            // #1 V1
    {101,     2, 1, 2,   {1, -1},      {blk(1), V(2)}},    // #2 V1 - V2
    {100,     1, 1, 1,   {-1},         {blk(4)}},          // #3 -x
    {798,     1, 1, 1,   {0},          {blk(6)}},          // #4 x
    {898,     1, 0, 0,   {},           {blk(2)}},          // #5 V1 - V2 = 0
    {700,     0, 1, 1,   {0},          {}},                // #6 0: flow input of #4
};

// The control signal is the current injected into the node.
constexpr BlockRow k1B2W[] = {
    {107,     1, 1, 0,   {},           {control()}},       // #1 ctrl
    {107,     1, 1, 0,   {},           {V(1)}},            // #2 V1
};

// The control signal flows out of node 1 and into node 2.
constexpr BlockRow k2B2W[] = {
    {107,     1, 1, 0,   {},           {control()}},       // #1 ctrl
    {107,     1, 1, 0,   {},           {V(1)}},            // #2 V1
    {107,     1, 1, 0,   {},           {V(2)}},            // #3 V2
};

// V3 - V4 = (V1 - V2) / k; the secondary current x is a free variable, the primary one x / k.
constexpr BlockRow kET[] = {
    {713,     0, 2, 2,   {1.0, 0.0},   {}},                // #1 k, start value of x
    {101,     3, 1, 3,   {-1, 1, -1},  {blk(6), V(3), V(4)}},  // #2 V3 - V4 - (V1 - V2) / k
    {898,     1, 0, 0,   {},           {blk(2)}},          // #3 #2 = 0
    {798,     1, 1, 1,   {0},          {blk(1, 2)}},       // #4 x
    {101,     2, 1, 2,   {1, -1},      {V(1), V(2)}},      // #5 V1 - V2
    {103,     2, 1, 0,   {},           {blk(5), blk(1)}},  // #6 (V1 - V2) / k
    {103,     2, 1, 0,   {},           {blk(4), blk(1)}},  // #7 x / k
};

// id | terminals | blocks | block #1 with control | currents at terminals 1..4 | out1 | out2 |
// value divides | control divides | ground tie
constexpr Expansion kPassive[] = {
    {1001, 2, kR, &kRControlled, {sig(1), sig(1)}, sig(1), sig(2), true, true, 0},
    {1002, 2, kL, &kLControlled, {sig(3), sig(1)}, sig(1), sig(2), true, true, 0},
    {1003, 2, kC, &kCControlled, {sig(3), sig(5)}, sig(5), sig(4), true, true, 0},
    {1004, 2, kE, &kEControlled, {sig(5), sig(3)}, sig(5), sig(2), false, false, 0},
    {1005, 2, kJ, &kJControlled, {sig(1), sig(1)}, sig(1), sig(2), false, false, 0},
    {1006, 2, kW, nullptr, {sig(3), sig(4)}, sig(4), sig(1), false, false, 0},
    {1011, 1, k1B2W, nullptr, {sig(1)}, sig(2), none(), false, false, 0},
    {1012, 2, k2B2W, nullptr, {sig(1), sig(1)}, sig(2), sig(3), false, false, 0},
    {1014, 4, kET, nullptr, {sig(7), sig(7), sig(4), sig(4)}, none(), none(), true, false, 0},
};

constexpr bool allConsistent() {
    for (const Expansion& x : kPassive)
        if (!rowsConsistent(x)) return false;
    return true;
}
static_assert(allConsistent(), "an expansion table names a block, output or terminal it does not have");

}  // namespace

std::span<const Expansion> passiveExpansions() { return kPassive; }

}  // namespace Schematic
