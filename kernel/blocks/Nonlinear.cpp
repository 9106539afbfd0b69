#include "kernel/blocks/Nonlinear.h"
#include "kernel/RunMode.h"

#include <cmath>

namespace BlocksLibrary {

CLibEl_131::CLibEl_131(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 131, i, o, p, {1, 1, 0}) {}

// +0.0 gives 1.0 and -0.0 gives -1.0.
void CLibEl_131::calc() {
    if (atDecisionPoint()) outputs[0] = std::copysign(1.0, in(1));
}

CLibEl_132::CLibEl_132(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 132, i, o, p, {1, 1, 0}), branch(0) {}

// Zero takes the negative branch, so |0| reads -0.0.
void CLibEl_132::calc() {
    if (atDecisionPoint()) branch = in(1) > 0 ? 1 : 0;
    outputs[0] = branch ? in(1) : -in(1);
}

CLibEl_133::CLibEl_133(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 133, i, o, p, {1, 1, 2}), chosen(nullptr) {}

// The upper limit is tested first.
void CLibEl_133::calc() {
    if (atDecisionPoint()) {
        const double x = in(1);
        chosen = x > prm(1) ? &params[0] : x < prm(2) ? &params[1] : inputs[0];
    }
    outputs[0] = chosen ? *chosen : in(1);
}

CLibEl_134::CLibEl_134(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 134, i, o, p, {1, 1, 1}), h(0.0) {}

void CLibEl_134::onStage(int code) {
    if (code == runmode::kStageFreshRun) h = prm(1) / 2;
}

void CLibEl_134::calc() {
    if (!atDecisionPoint()) return;
    const double x = in(1);
    outputs[0] = x > h ? 1.0 : x < -h ? -1.0 : 0.0;
}

CLibEl_135::CLibEl_135(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 135, i, o, p, {1, 1, 1}), h(0.0), inBand(0) {}

void CLibEl_135::onStage(int code) {
    if (code == runmode::kStageFreshRun) h = prm(1) / 2;
}

void CLibEl_135::calc() {
    const double x = in(1);
    if (atDecisionPoint()) inBand = std::fabs(x) <= h ? 1 : 0;
    outputs[0] = inBand ? 0.0 : std::copysign(1.0, x) * (std::fabs(x) - h);
}

CLibEl_136::CLibEl_136(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 136, i, o, p, {1, 1, 1}), negativeQuantum(0) {}

void CLibEl_136::onStage(int code) {
    if (code == runmode::kStageFreshRun) negativeQuantum = prm(1) < 0 ? 1 : 0;
}

// The sign of q is the one latched at the start of the run; q itself is read live. The whole
// part is taken in floating point, so no input is too large for it.
void CLibEl_136::calc() {
    if (!atDecisionPoint()) return;
    const double x = in(1), q = prm(1);
    const double m = std::trunc(x / q);
    const double c = (x < 0) != (negativeQuantum != 0) ? q : 0.0;
    outputs[0] = q * m - c;
}

CLibEl_137::CLibEl_137(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 137, i, o, p, {1, 1, 1}), previous(0.0), last(0.0), armed(1), previousStep(-1) {}

void CLibEl_137::onStage(int code) {
    if (code == runmode::kStageFreshRun) {
        previousStep = -1;
        armed = 1;
    } else if (code == runmode::kStageNextRun && context->reInit == 1) {
        armed = 1;
    }
}

// Arming makes the first step compare the input with itself, so it never reports a crossing;
// Newton iterations within one step all compare with the same previous value.
void CLibEl_137::calc() {
    if (!atDecisionPoint()) return;
    const double x = in(1), L = prm(1);
    if (armed) {
        last = x;
        armed = 0;
    }
    const auto stepNow = static_cast<std::int32_t>(context->step);
    if (stepNow != previousStep) {
        previousStep = stepNow;
        previous = last;
    }
    double out = 0.0;
    if (previous < L && L <= x) out = 1.0;
    if (x <= L && L < previous) out = -1.0;
    outputs[0] = out;
    last = x;
}

namespace {

// Index of the first input that wins against all before it; NaN never wins.
template <class Better>
std::uint16_t firstBest(const CBlkTemplate& block, Better better) {
    std::uint16_t index = 0;
    for (unsigned k = 2; k <= block.amntInp; ++k)
        if (better(block.in(k), block.in(index + 1))) index = static_cast<std::uint16_t>(k - 1);
    return index;
}

}  // namespace

CLibEl_138::CLibEl_138(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 138, i, o, p, {1, 1, 0}), index(0) {}

void CLibEl_138::calc() {
    if (atDecisionPoint()) index = firstBest(*this, [](double a, double b) { return a > b; });
    outputs[0] = *inputs[index];
}

CLibEl_139::CLibEl_139(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 139, i, o, p, {1, 1, 0}), index(0) {}

void CLibEl_139::calc() {
    if (atDecisionPoint()) index = firstBest(*this, [](double a, double b) { return a < b; });
    outputs[0] = *inputs[index];
}

CLibEl_140::CLibEl_140(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 140, i, o, p, {1, 1, 0}), index(0) {}

// Address 0 selects input 2, address k input k + 2, halves rounded up. The comparison with n
// is made before converting, so huge or infinite addresses pick the last input.
void CLibEl_140::calc() {
    if (atDecisionPoint()) {
        const double a = std::fabs(in(1)) + 1.5;
        const unsigned n = amntInp;
        if (std::isnan(a) || n == 0)
            index = 0;
        else if (a >= static_cast<double>(n))
            index = static_cast<std::uint16_t>(n - 1);
        else
            index = static_cast<std::uint16_t>(a);  // j, the 0-based position of input j + 1
    }
    outputs[0] = *inputs[index];
}

// Rows of these classes are walked by calling their own calc, inlined into the loop.
BlockRunner CLibEl_131::runner() const { return &runTyped<CLibEl_131>; }
BlockRunner CLibEl_132::runner() const { return &runTyped<CLibEl_132>; }
BlockRunner CLibEl_133::runner() const { return &runTyped<CLibEl_133>; }
BlockRunner CLibEl_134::runner() const { return &runTyped<CLibEl_134>; }
BlockRunner CLibEl_135::runner() const { return &runTyped<CLibEl_135>; }
BlockRunner CLibEl_136::runner() const { return &runTyped<CLibEl_136>; }
BlockRunner CLibEl_137::runner() const { return &runTyped<CLibEl_137>; }
BlockRunner CLibEl_138::runner() const { return &runTyped<CLibEl_138>; }
BlockRunner CLibEl_139::runner() const { return &runTyped<CLibEl_139>; }
BlockRunner CLibEl_140::runner() const { return &runTyped<CLibEl_140>; }

}  // namespace BlocksLibrary
