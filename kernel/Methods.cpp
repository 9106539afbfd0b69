/*
 * Keeps the Butcher tableaux as a compile-time array and answers lookups by method code from a
 * run-time copy of it. The copy exists because one row needs a square root taken at run time;
 * table() fills it on first use, and the lookups reach the rows through that function, not through
 * kRows. methodFamily builds on methodRow and adds the answers for codes that have no row.
 * Pointers handed out lead into static storage, so they stay valid between calls and callers must
 * not free them.
 */
#include "kernel/Methods.h"

#include <cmath>
#include <mutex>

namespace {

using F = MethodFamily;

constexpr double g22 = 0.2928932188134524;   // 1 - 1/sqrt 2
// In EDIRK32a the weights s22, s22 and g22 must sum to 1: 2 * 0.353553 + 0.292893 = 1.
constexpr double s22 = 0.3535533905932738;   // (1 - g22)/2
// Diagonal of both EDIRK43b and DIRK33a, so a change touches two methods. EDIRK43b's second
// offset, written as a fraction, equals 2 * g43, about 0.871733, and has to agree with it.
constexpr double g43 = 0.435866521508459;    // the L-stable root of the three-stage SDIRK

// See the comment table in Methods.h. Rows list a(i, 1..i); unnamed entries are 0.
constexpr MethodRow kRows[] = {
    {1, "ERK11", 1, 1, F::Explicit, {{0}}, {1}, {{0, 1}}, false},
    {2, "ERK22a", 2, 2, F::Explicit, {{0}, {1}}, {1.0 / 2, 1.0 / 2}, {{0, 1}, {1, 1}}, false},
    {3, "ERK22b", 2, 2, F::Explicit, {{0}, {1.0 / 2}}, {0, 1}, {{0, 1}, {1, 2}}, false},
    {4, "ERK32a", 3, 2, F::Explicit, {{0}, {1.0 / 2}, {0, 1}}, {1.0 / 4, 1.0 / 2, 1.0 / 4}, {{0, 1}, {1, 2}, {1, 1}},
     false},
    {5, "ERK33a", 3, 3, F::Explicit, {{0}, {1.0 / 2}, {-1, 2}}, {1.0 / 6, 2.0 / 3, 1.0 / 6}, {{0, 1}, {1, 2}, {1, 1}},
     false},
    {6, "ERK33b", 3, 3, F::Explicit, {{0}, {1.0 / 3}, {0, 2.0 / 3}}, {1.0 / 4, 0, 3.0 / 4},
     {{0, 1}, {1, 3}, {2, 3}}, false},
    {7, "ERK44a", 4, 4, F::Explicit, {{0}, {1.0 / 2}, {0, 1.0 / 2}, {0, 0, 1}},
     {1.0 / 6, 1.0 / 3, 1.0 / 3, 1.0 / 6}, {{0, 1}, {1, 2}, {1, 2}, {1, 1}}, false},
    {8, "ERK44b", 4, 4, F::Explicit, {{0}, {1.0 / 3}, {-1.0 / 3, 1}, {1, -1, 1}},
     {1.0 / 8, 3.0 / 8, 3.0 / 8, 1.0 / 8}, {{0, 1}, {1, 3}, {2, 3}, {1, 1}}, false},
    {9, "ERK65a", 6, 5, F::Explicit,
     {{0},
      {1.0 / 3},
      {4.0 / 25, 6.0 / 25},
      {1.0 / 4, -3, 15.0 / 4},
      {2.0 / 27, 10.0 / 9, -50.0 / 81, 8.0 / 81},
      {2.0 / 25, 12.0 / 25, 2.0 / 15, 8.0 / 75, 0}},
     {23.0 / 192, 0, 125.0 / 192, 0, -27.0 / 64, 125.0 / 192},
     {{0, 1}, {1, 3}, {2, 5}, {1, 1}, {2, 3}, {4, 5}}, false},
    {21, "EDIRK23a", 2, 3, F::Edirk, {{0}, {1.0 / 3, 1.0 / 3}}, {1.0 / 4, 3.0 / 4}, {{0, 1}, {2, 3}}, false},
    {22, "EDIRK32a", 3, 2, F::Edirk, {{0}, {g22, g22}, {s22, s22, g22}}, {s22, s22, g22}, {{0, 1}, {2 * g22, 1}, {1, 1}},
     false},
    {23, "EDIRK43a", 4, 3, F::Edirk, {{0}, {1.0 / 6, 1.0 / 3}, {1.0 / 2, -1, 1}, {0, 0, 2.0 / 3, 1.0 / 3}},
     {1.0 / 6, 1.0 / 3, 1.0 / 3, 1.0 / 6}, {{0, 1}, {1, 2}, {1, 2}, {1, 1}}, false},
    {24, "EDIRK43b", 4, 3, F::Edirk,
     {{0},
      {g43, g43},
      {0.2576482460664272, -0.09351476757488625, g43},
      {0.18764102434672383, -0.595297473576955, 0.9717899277217721, g43}},
     {0.18764102434672383, -0.595297473576955, 0.9717899277217721, g43},
     {{0, 1}, {1767732205903.0, 2027836641118.0}, {3, 5}, {1, 1}}, false},
    {25, "EDIRK64a", 6, 4, F::Edirk,
     {{0},
      {1.0 / 4, 1.0 / 4},
      {8611.0 / 62500, -1743.0 / 31250, 1.0 / 4},
      {5012029.0 / 34652500, -654441.0 / 2922500, 174375.0 / 388108, 1.0 / 4},
      {15267082809.0 / 155376265600, -71443401.0 / 120774400, 730878875.0 / 902184768, 2285395.0 / 8070912,
       1.0 / 4},
      {82889.0 / 524892, 0, 15625.0 / 83664, 69875.0 / 102672, -2260.0 / 8211, 1.0 / 4}},
     {82889.0 / 524892, 0, 15625.0 / 83664, 69875.0 / 102672, -2260.0 / 8211, 1.0 / 4},
     {{0, 1}, {1, 2}, {83, 250}, {31, 50}, {17, 20}, {1, 1}}, false},
    {41, "DIRK12", 1, 2, F::Dirk, {{1.0 / 2}}, {1}, {{0, 1}}, false},
    {42, "DIRK11", 1, 1, F::Dirk, {{1}}, {1}, {{0, 1}}, false},
    {43, "DIRK22a", 2, 2, F::Dirk, {{g22}, {0.7071067811865476, g22}}, {0.7071067811865476, g22},
     {{0, 1}, {0.7071067811865476, 1}}, false},
    {44, "DIRK33a", 3, 3, F::Dirk,
     {{g43}, {0.2820667392457705, g43}, {1.20849664917601, -0.6443631706844691, g43}},
     {1.20849664917601, -0.6443631706844691, g43}, {{0, 1}, {0.28206673924577047, 1}, {0.564133478491541, 1}}, false},
    {45, "DIRK43a", 4, 3, F::Dirk,
     {{1.0 / 2}, {1.0 / 6, 1.0 / 2}, {-1.0 / 2, 1.0 / 2, 1.0 / 2}, {3.0 / 2, -3.0 / 2, 1.0 / 2, 1.0 / 2}},
     {3.0 / 2, -3.0 / 2, 1.0 / 2, 1.0 / 2}, {{0, 1}, {0.16666666666666663, 1}, {0, 1}, {1, 2}}, false},
    // g, 1 - 2g and the offset 1 - 2g are computed once at run time (table() below).
    {46, "DIRK23a", 2, 3, F::Dirk, {{0}, {0, 0}}, {1.0 / 2, 1.0 / 2}, {{0, 1}, {0, 1}}, true},
};

constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

// Runs at compile time over kRows, so a row with too many stages stops the build instead of
// overrunning the increments at run time.
constexpr bool stagesWithin(int most) {
    for (const MethodRow& r : kRows)
        if (r.stages > most) return false;
    return true;
}
// The limit is met exactly: ERK65a and EDIRK64a have 6 stages. A seven-stage row would fit the
// arrays of MethodRow, which hold 9, but needs kMostStages raised first.
static_assert(stagesWithin(kMostStages), "the integrators keep kMostStages increments");

// The table with DIRK23a's coefficients computed once, when first asked for.
const MethodRow* table() {
    static MethodRow rows[kRowCount];
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the rows are complete, so none
    // sees a half-filled table; later calls skip the lambda.
    std::call_once(once, [] {
        for (int i = 0; i < kRowCount; ++i) {
            rows[i] = kRows[i];
            // The patch follows the copy, which would otherwise put the placeholder zeros of kRows
            // back.
            if (rows[i].gAtRunTime) {
                // g is about 0.211325, so a[1][0] becomes 0.577350 and the second stage's row sums
                // to 0.788675.
                const double g = (3 - std::sqrt(3.0)) / 6;
                rows[i].a[0][0] = g;
                rows[i].a[1][0] = 1 - 2 * g;
                rows[i].a[1][1] = g;
                // The row sum less its diagonal, 0.788675 - 0.211325 = 0.577350. The first stage's
                // offset is g - g, so its 0 from kRows stands.
                rows[i].offset[1] = {1 - 2 * g, 1};
            }
        }
    });
    return rows;
}

}  // namespace

// A linear search over the few rows; codes are unique, so the first match is the only one.
const MethodRow* methodRow(std::uint8_t code) {
    const MethodRow* rows = table();
    for (int i = 0; i < kRowCount; ++i)
        if (rows[i].code == code) return &rows[i];
    return nullptr;
}

MethodFamily methodFamily(std::uint8_t code) {
    // Tested before the lookup: 99 has no row, so the fallback below would class it as explicit.
    if (code == kSteadyStateMethod) return MethodFamily::Steady;
    const MethodRow* row = methodRow(code);
    return row ? row->family : MethodFamily::Explicit;
}

// Gives the same storage that methodRow points into, with DIRK23a's coefficients already filled
// in.
const MethodRow* methodRows(int& count) {
    count = kRowCount;
    return table();
}
