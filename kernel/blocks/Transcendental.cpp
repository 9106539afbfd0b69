/*
 * Each block here applies one standard math function to its input and stores the result in its
 * single output. The constructors hand the base class the block's number and its counts of inputs,
 * outputs and parameters; calc then reads the inputs afresh at every call and keeps no state
 * between calls. Most blocks call the library directly, while the Bessel block goes through
 * besselJ, which first turns a real-valued order into a usable integer. runner gives the engine a
 * typed loop over blocks of one class.
 */
#include "kernel/blocks/Transcendental.h"

#include <cmath>
#include <climits>

namespace BlocksLibrary {

double besselJ(double order, double x) {
    // An int cannot hold NaN, so the test must precede the truncation; after it the bad order
    // would pass as an ordinary one.
    if (std::isnan(order)) return std::nan("");
    int n = truncToInt(order, 0);
    if (n == INT_MIN) n = -INT_MAX;  // so that -n stays an int
    // Order -3.9 with x = 2 truncates to -3 and becomes J_3(-2), about -0.129. The steps below
    // therefore see n >= 0.
    if (n < 0) {
        n = -n;
        x = -x;
    }
    // |J_n(x)| <= (e|x| / 2n)^n: once n >= e|x| and n >= 1100 this is below 2^-1100, under the
    // smallest subnormal, so the value is exactly 0. The C library's recurrence would take
    // time proportional to n to find that out.
    if (n >= 1100 && static_cast<double>(n) >= 2.7182818284590452 * std::fabs(x)) return 0.0;
    // A NaN x fails the comparison above for every n, so it arrives here and yields NaN, not 0.
    // Order 2000 with x = 800 also arrives, since e * 800 is about 2175.
    return jn(n, x);
}

// The braces hold input, output and parameter counts, in that order; they must cover what calc
// reads.
CLibEl_110::CLibEl_110(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 110, i, o, p, {1, 1, 0}) {}

void CLibEl_110::calc() { outputs[0] = std::cos(in(1)); }

CLibEl_111::CLibEl_111(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 111, i, o, p, {1, 1, 0}) {}

void CLibEl_111::calc() { outputs[0] = std::acos(in(1)); }

CLibEl_112::CLibEl_112(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 112, i, o, p, {1, 1, 0}) {}

void CLibEl_112::calc() { outputs[0] = std::cosh(in(1)); }

CLibEl_113::CLibEl_113(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 113, i, o, p, {1, 1, 0}) {}

void CLibEl_113::calc() { outputs[0] = std::sin(in(1)); }

CLibEl_114::CLibEl_114(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 114, i, o, p, {1, 1, 0}) {}

void CLibEl_114::calc() { outputs[0] = std::asin(in(1)); }

CLibEl_115::CLibEl_115(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 115, i, o, p, {1, 1, 0}) {}

void CLibEl_115::calc() { outputs[0] = std::sinh(in(1)); }

CLibEl_116::CLibEl_116(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 116, i, o, p, {1, 1, 0}) {}

void CLibEl_116::calc() { outputs[0] = std::tan(in(1)); }

CLibEl_117::CLibEl_117(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 117, i, o, p, {1, 1, 0}) {}

void CLibEl_117::calc() { outputs[0] = std::atan(in(1)); }

CLibEl_118::CLibEl_118(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 118, i, o, p, {2, 1, 0}) {}

// Both signs count, so the result spans the full circle: (1, -1) gives 3π/4, where arctan of the
// quotient would give -π/4.
void CLibEl_118::calc() { outputs[0] = std::atan2(in(1), in(2)); }

CLibEl_119::CLibEl_119(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 119, i, o, p, {1, 1, 0}) {}

void CLibEl_119::calc() { outputs[0] = std::tanh(in(1)); }

CLibEl_120::CLibEl_120(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 120, i, o, p, {1, 1, 0}) {}

// Overflows to +infinity once the input passes about 709.78.
void CLibEl_120::calc() { outputs[0] = std::exp(in(1)); }

CLibEl_121::CLibEl_121(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 121, i, o, p, {1, 1, 0}) {}

// Zero gives -infinity; a negative input gives NaN.
void CLibEl_121::calc() { outputs[0] = std::log(in(1)); }

CLibEl_122::CLibEl_122(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 122, i, o, p, {1, 1, 0}) {}

void CLibEl_122::calc() { outputs[0] = std::log10(in(1)); }

CLibEl_123::CLibEl_123(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 123, i, o, p, {1, 1, 1}) {}

// The order is read and truncated at each call, so a changed parameter takes effect at the next
// one.
void CLibEl_123::calc() { outputs[0] = besselJ(prm(1), in(1)); }

// Rows of these classes are walked by calling their own calc, inlined into the loop.
BlockRunner CLibEl_110::runner() const { return &runTyped<CLibEl_110>; }
// The template argument must be the block's own class: every instance has the same pointer type,
// so a wrong one would still compile.
BlockRunner CLibEl_111::runner() const { return &runTyped<CLibEl_111>; }
BlockRunner CLibEl_112::runner() const { return &runTyped<CLibEl_112>; }
BlockRunner CLibEl_113::runner() const { return &runTyped<CLibEl_113>; }
BlockRunner CLibEl_114::runner() const { return &runTyped<CLibEl_114>; }
BlockRunner CLibEl_115::runner() const { return &runTyped<CLibEl_115>; }
BlockRunner CLibEl_116::runner() const { return &runTyped<CLibEl_116>; }
BlockRunner CLibEl_117::runner() const { return &runTyped<CLibEl_117>; }
BlockRunner CLibEl_118::runner() const { return &runTyped<CLibEl_118>; }
BlockRunner CLibEl_119::runner() const { return &runTyped<CLibEl_119>; }
BlockRunner CLibEl_120::runner() const { return &runTyped<CLibEl_120>; }
BlockRunner CLibEl_121::runner() const { return &runTyped<CLibEl_121>; }
BlockRunner CLibEl_122::runner() const { return &runTyped<CLibEl_122>; }
BlockRunner CLibEl_123::runner() const { return &runTyped<CLibEl_123>; }

}  // namespace BlocksLibrary
