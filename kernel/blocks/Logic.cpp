#include "kernel/blocks/Logic.h"
#include "kernel/RunMode.h"

#include <cmath>

namespace BlocksLibrary {

namespace {

// NaN compares false, so it counts as false.
bool isTrue(double value) { return std::fabs(value) > kLogicTolerance; }

}  // namespace

CLibEl_127::CLibEl_127(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 127, i, o, p, {1, 1, 0}) {}

void CLibEl_127::calc() {
    if (atDecisionPoint()) outputs[0] = isTrue(in(1)) ? 0.0 : 1.0;
}

CLibEl_128::CLibEl_128(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 128, i, o, p, {0, 1, 2}), polarity(0), function(0) {}

void CLibEl_128::onStage(int code) {
    if (code != 1) return;
    function = truncToInt(prm(1), 0);  // NaN: neither 1 nor 2, the exclusive function
    polarity = isTrue(prm(2)) ? 1 : 0;
}

void CLibEl_128::calc() {
    if (!atDecisionPoint()) return;
    unsigned trueInputs = 0;
    for (unsigned k = 1; k <= amntInp; ++k) trueInputs += isTrue(in(k)) ? 1 : 0;
    const bool all = trueInputs == amntInp;
    const bool any = trueInputs > 0;
    const bool condition = function == 1 ? all : function == 2 ? any : (any && !all);
    outputs[0] = condition ? polarity : 1 - polarity;
}

CLibEl_129::CLibEl_129(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 129, i, o, p, {2, 1, 1}), relation(0) {}

void CLibEl_129::onStage(int code) {
    if (code == runmode::kStageFreshRun) relation = truncToInt(prm(1), 0);  // NaN: the inequality
}

// With a NaN input only the inequality holds.
void CLibEl_129::calc() {
    if (!atDecisionPoint()) return;
    const double a = in(1), b = in(2);
    bool holds;
    switch (relation) {
    case 1: holds = a > b; break;
    case 2: holds = a >= b; break;
    case 3: holds = a < b; break;
    case 4: holds = a <= b; break;
    case 5: holds = a == b; break;
    default: holds = a != b; break;
    }
    outputs[0] = holds ? 1.0 : 0.0;
}

CLibEl_130::CLibEl_130(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 130, i, o, p, {2, 1, 2}), state(0), h(0.0) {}

// With one parameter the state of the previous run carries over.
void CLibEl_130::onStage(int code) {
    if (code != 1) return;
    h = prm(1) / 2;
    if (amntPrm == 2) state = prm(2) != 0 ? 1 : 0;
}

void CLibEl_130::calc() {
    if (!atDecisionPoint()) return;
    const double threshold = state ? in(2) - h : in(2) + h;
    state = in(1) > threshold ? 1 : 0;
    outputs[0] = state;
}

// Rows of these classes are walked by calling their own calc, inlined into the loop.
BlockRunner CLibEl_127::runner() const { return &runTyped<CLibEl_127>; }
BlockRunner CLibEl_128::runner() const { return &runTyped<CLibEl_128>; }
BlockRunner CLibEl_129::runner() const { return &runTyped<CLibEl_129>; }
BlockRunner CLibEl_130::runner() const { return &runTyped<CLibEl_130>; }

}  // namespace BlocksLibrary
