// Arithmetic blocks 100-108: computed at every call, no decisions, no state across steps
// except the divisor 108 latches at the start of a run.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

namespace BlocksLibrary {

// out = in1 * prm1
class CLibEl_100 final : public CBlkTemplate {
public:
    CLibEl_100(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = sum over i of (prm_i > 0 ? +in_i : -in_i); one sign per input, all 1.0 at creation.
// On a cache line of its own start: the walk reads the common summator's second line only.
class alignas(64) CLibEl_101 final : public CBlkTemplate {
public:
    CLibEl_101(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

private:
    // The common summator, two inputs and one output, keeps its arrays here, beside the flag
    // that says so and on the block's second cache line: its calc then reads nothing else.
    std::uint8_t pairUsed_ = 0;
    struct Pair {
        double output = 0;
        double signs[2] = {};
        double* sources[2] = {};
    } pair_;
};

// out = in_n * ... * in_1; unwired inputs read oneSource
class CLibEl_102 final : public CBlkTemplate {
public:
    CLibEl_102(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = in1 / in2
class CLibEl_103 final : public CBlkTemplate {
public:
    CLibEl_103(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = 1 / in1
class CLibEl_104 final : public CBlkTemplate {
public:
    CLibEl_104(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// one input: out = in1 ^ prm1; otherwise out = in2 ^ in1 (input 2 the base)
class CLibEl_105 final : public CBlkTemplate {
public:
    CLibEl_105(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = sqrt(in1)
class CLibEl_106 final : public CBlkTemplate {
public:
    CLibEl_106(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out1 = in1; with two outputs out2 = (prm1 > 0 ? +in1 : -in1); parameters 1.0 at creation
class CLibEl_107 final : public CBlkTemplate {
public:
    CLibEl_107(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = in1 / divisor; divisor = prm1 latched at the start of a run (smallest normal double for 0)
class CLibEl_108 final : public CBlkTemplate {
public:
    CLibEl_108(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double divisor;
};

}  // namespace BlocksLibrary
