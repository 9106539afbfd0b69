// Logic blocks 127-130. Their outputs are discrete, so they decide only at the first
// evaluation of a step (atDecisionPoint) and hold the output for the other stages and the
// Newton probes of that step. A value is true when its magnitude exceeds kLogicTolerance; NaN
// is false.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

namespace BlocksLibrary {

// out = (in1 is false) ? 1 : 0
class CLibEl_127 final : public CBlkTemplate {
public:
    CLibEl_127(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = condition ? polarity : 1 - polarity; condition by function: 1 all inputs true,
// 2 at least one true, any other at least one but not all; function and polarity latched at
// a fresh run
class CLibEl_128 final : public CBlkTemplate {
public:
    CLibEl_128(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    std::uint8_t polarity;
    std::int32_t function;
};

// out = (in1 R in2) ? 1 : 0 with R by relation: 1 >, 2 >=, 3 <, 4 <=, 5 ==, any other !=;
// relation latched at a fresh run
class CLibEl_129 final : public CBlkTemplate {
public:
    CLibEl_129(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    std::int32_t relation;
};

// state = out = in1 > (state ? in2 - h : in2 + h); h = prm1 / 2, initial state prm2 != 0 when
// given, both latched at a fresh run
class CLibEl_130 final : public CBlkTemplate {
public:
    CLibEl_130(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    std::uint8_t state;
    double h;
};

}  // namespace BlocksLibrary
