// Arithmetic blocks 100-108: computed at every call, no decisions, no state across steps
// except the divisor 108 latches at the start of a run.
#pragma once

#include "kernel/blocks/BlkTemplate.h"
#include "kernel/blocks/Lanes.h"

namespace BlocksLibrary {

// out = in1 * prm1
class CLibEl_100 final : public CBlkTemplate {
public:
    CLibEl_100(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = sum over i of (prm_i > 0 ? +in_i : -in_i); one sign per input, all 1.0 at creation
class CLibEl_101 final : public CBlkTemplate {
public:
    CLibEl_101(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

    // The common summator, two inputs and one output, whose arrays a model's SummatorLanes
    // can hold.
    bool fitsLane() const { return heldInp() == 2 && heldOut() == 1 && heldPrm() == 2; }
    // The same, for the counts a summator is made with.
    static bool fitsLane(std::uint16_t amntInp, std::uint16_t amntOut) { return amntInp == 2 && amntOut <= 1; }
    // Moves the output, the signs and the sources into lane `lane` of `lanes` (fitsLane only).
    void placeInLane(SummatorLanes& lanes, std::uint32_t lane);

private:
    static void runRow(CBlkTemplate* const* blocks, std::uint32_t count);
    // Lanes [from, to) of a row, each source through its pointer; n lanes whose first and
    // second sources are the arrays a and b.
    static void sumThrough(double* out, const double* signs, double* const* sources, std::uint32_t from,
                           std::uint32_t to);
    static void sumArrays(double* out, const double* signs, const double* a, const double* b, std::size_t n);
};

// The summator of three inputs, as a compiled circuit's node balances are: the same
// computation as CLibEl_101, with its output, signs and sources kept in the object, so that its
// calc reads nothing else of the block (the solver's passes take these one by one).
class CLibEl_101Three final : public CBlkTemplate {
public:
    CLibEl_101Three(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;

private:
    double output_ = 0;
    double signs_[3] = {};
    double* sources_[3] = {};
    std::uint8_t arraysHere_ = 0;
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

private:
    // The common gain, one input, one output and one parameter, keeps its arrays here, beside
    // the divisor: its calc then reads nothing else of the block (a compiled circuit's branch
    // currents are such gains, and the solver's passes take them one by one).
    double output_ = 0;
    double param_ = 0;
    double* source_[1] = {};
    std::uint8_t arraysHere_ = 0;
};

}  // namespace BlocksLibrary
