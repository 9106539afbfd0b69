// The one-step Runge-Kutta methods of the kernel (Metod_1s_Enum) as Butcher tableaux.
//
//   code name      stages order family  stage offsets (units of dT)
//    1   ERK11       1     1    ERK     0
//    2   ERK22a      2     2    ERK     0, 1
//    3   ERK22b      2     2    ERK     0, 1/2
//    4   ERK32a      3     2    ERK     0, 1/2, 1
//    5   ERK33a      3     3    ERK     0, 1/2, 1
//    6   ERK33b      3     3    ERK     0, 1/3, 2/3
//    7   ERK44a      4     4    ERK     0, 1/2, 1/2, 1
//    8   ERK44b      4     4    ERK     0, 1/3, 2/3, 1
//    9   ERK65a      6     5    ERK     0, 1/3, 2/5, 1, 2/3, 4/5
//   21   EDIRK23a    2     3    EDIRK   0, 2/3
//   22   EDIRK32a    3     2    EDIRK   0, 2g, 1                    g = 0.2928932188134524
//   23   EDIRK43a    4     3    EDIRK   0, 1/2, 1/2, 1
//   24   EDIRK43b    4     3    EDIRK   0, 1767732205903/2027836641118, 3/5, 1
//   25   EDIRK64a    6     4    EDIRK   0, 1/2, 83/250, 31/50, 17/20, 1
//   41   DIRK12      1     2    DIRK    0
//   42   DIRK11      1     1    DIRK    0
//   43   DIRK22a     2     2    DIRK    0, 0.7071067811865476
//   44   DIRK33a     3     3    DIRK    0, 0.28206673924577047, 0.564133478491541
//   45   DIRK43a     4     3    DIRK    0, 0.16666666666666663, 0, 1/2
//   46   DIRK23a     2     3    DIRK    0, 1 - 2g                   g = (3 - sqrt 3)/6 at run time
//   99   steady      1     -    steady  0   (writes no coefficients)
//  other             1     1    ERK     0   (forward Euler)
//
// Explicit and EDIRK offsets are the row sums c(i); for the DIRK family the driver evaluates the
// time sources of stage i at c(i) - a(i,i), the sum of the off-diagonal coefficients, because
// the stage unknown is solved at the point that includes its own diagonal term.
#pragma once

#include <cstdint>

enum class MethodFamily : std::uint8_t { Explicit, Edirk, Dirk, Steady };

constexpr std::uint8_t kSteadyStateMethod = 99;
constexpr int kMaxStages = 9;
// No listed method has more stages (the others take one): what the increments of a step need.
constexpr int kMostStages = 6;

struct MethodRow {
    std::uint8_t code;
    const char* name;
    std::uint8_t stages;
    std::uint8_t order;
    MethodFamily family;
    double a[kMaxStages][kMaxStages];  // a[i][j]: stage i + 1, column j + 1
    double b[kMaxStages];
    // Stage time offsets in units of dT as numerator and denominator: the driver computes
    // dT * num / den, so that a fraction of the step is rounded once.
    struct Offset { double num, den; } offset[kMaxStages];
    bool gAtRunTime;                    // DIRK23a: g = (3 - sqrt 3)/6 is computed when first asked for
};

// The row of a listed method (with the run-time coefficients filled in), or null for 99 and for
// every code outside the table.
const MethodRow* methodRow(std::uint8_t code);

// The family a code is integrated with. Codes outside the table are forward Euler, so they are
// explicit everywhere: in the step driver and in the integrators.
MethodFamily methodFamily(std::uint8_t code);

// All listed rows, in code order (for tests and tools).
const MethodRow* methodRows(int& count);
