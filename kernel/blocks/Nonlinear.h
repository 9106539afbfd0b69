// Piecewise nonlinear blocks 131-140. Each takes its decision (branch, chosen value, band,
// index) only at the first evaluation of a step (atDecisionPoint); at the other stages and the
// Newton probes of that step it either holds its output or applies the chosen branch to the
// live input, so the output stays smooth within a step.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

namespace BlocksLibrary {

// out = copysign(1, in1); held
class CLibEl_131 final : public CBlkTemplate {
public:
    CLibEl_131(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = branch ? in1 : -in1; branch = in1 > 0 decided, the live input followed
class CLibEl_132 final : public CBlkTemplate {
public:
    CLibEl_132(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

    std::uint8_t branch;
};

// out = *chosen; chosen = prm1 if in1 > prm1, else prm2 if in1 < prm2, else the input itself
class CLibEl_133 final : public CBlkTemplate {
public:
    CLibEl_133(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

    const double* chosen;  // a parameter, or what input 1 reads; null until the first decision
};

// out = 1 if in1 > h, -1 if in1 < -h, else 0; h = prm1 / 2 latched at a fresh run; held
class CLibEl_134 final : public CBlkTemplate {
public:
    CLibEl_134(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double h;
};

// out = 0 in the band |in1| <= h, else sign(in1) * (|in1| - h); band decided, input followed
class CLibEl_135 final : public CBlkTemplate {
public:
    CLibEl_135(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double h;
    std::uint8_t inBand;
};

// out = q * trunc(in1 / q) - c, c = q when (in1 < 0) differs from (q < 0) latched at a fresh
// run, else 0; held. At an exact negative multiple of q this gives in1 - q, by design.
class CLibEl_136 final : public CBlkTemplate {
public:
    CLibEl_136(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    std::uint8_t negativeQuantum;
};

// out = +1 when in1 crossed level L upwards since the previous step (previous < L <= in1),
// -1 when downwards (in1 <= L < previous), else 0; held
class CLibEl_137 final : public CBlkTemplate {
public:
    CLibEl_137(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double previous;
    double last;
    std::uint8_t armed;
    std::int32_t previousStep;
};

// out = in_index, index of the first largest input decided, its live value followed
class CLibEl_138 final : public CBlkTemplate {
public:
    CLibEl_138(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

    std::uint16_t index;  // 0-based
};

// out = in_index, index of the first smallest input decided, its live value followed
class CLibEl_139 final : public CBlkTemplate {
public:
    CLibEl_139(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

    std::uint16_t index;  // 0-based
};

// out = in_(j+1), j = trunc(|in1| + 1.5), the last input when j + 1 exceeds n, input 1 for a
// NaN address; selection decided, its live value followed
class CLibEl_140 final : public CBlkTemplate {
public:
    CLibEl_140(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

    std::uint16_t index;  // 0-based
};

}  // namespace BlocksLibrary
