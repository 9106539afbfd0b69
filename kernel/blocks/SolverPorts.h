// Blocks that connect a model to the kernel's numerical machinery: the free variable 798 and
// the constraint 898 close an algebraic loop for the Newton solver (Newton.cpp), the ports 199
// and 899 mark where the linearization puts its input columns and output rows. During a normal
// run 199 passes its input through and 899 does nothing. Each keeps its current computation as
// a member-function pointer that calc forwards through and onStage replaces: the normal one at
// codes 1 and 4 (and 798 at code 2 of a re-initialised run), the linearization one at code 6.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

#include <cstdint>

namespace BlocksLibrary {

// Free variable: out = newtonX[slot] (+ probeDelta while its own column is probed); prm1 is the
// starting value. The slot is taken at construction, so free variables are unknowns 1, 2, ...
// in creation order.
class CLibEl_798 final : public CBlkTemplate {
public:
    CLibEl_798(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;
    // A row of free variables: the normal computation of each with what it reads of the
    // context taken once, any other through the block's callback.
    static void runRow(CBlkTemplate* const* blocks, std::uint32_t count);

    // What a run of free variables reads and writes lies on the object's second cache line: the
    // slot, the unknown's address, the value kept for a linearization, the callback and the
    // output itself; the first line and the parameter are not touched.
    std::uint16_t unknownSlot = 0;   // 1-based slot in newtonX; 0 when none was left
    double* unknown;                 // newtonX[slot - 1], or scratch without a workspace
    double linValue = 0;             // the unknown at the last stage-1 evaluation
    void (CLibEl_798::*callback)();

private:
    double output_[1] = {};  // the output's home when the block holds one output: outputs points here

public:
    std::int32_t column = 0;         // input column of the linearized model

private:
    void bind();
    void normal();
    void linearized();
    // outputs[0], written on the object's own line when the output lives there.
    double& out() { return heldOut() == 1 ? output_[0] : outputs[0]; }

    double scratch_ = 0;
};

// Constraint: in1 -> 0. Residual newtonF[slot] = in1 at the current point; while column k is
// probed, newtonJ[slot][k] = (in1 - residual) / probeDelta (newtonDiffs[slot] instead while the
// solver probes by passes).
class CLibEl_898 final : public CBlkTemplate {
public:
    CLibEl_898(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;
    // A row of constraints, likewise.
    static void runRow(CBlkTemplate* const* blocks, std::uint32_t count);

    std::uint16_t equationSlot = 0;  // 1-based slot in newtonF and row of newtonJ; 0 when none was left
    // A run of constraints reads the callback, both pointers and the input's address from the
    // object's second cache line alone: neither its first line nor a separate input array.
    void (CLibEl_898::*callback)();
    double* matrixRow;               // row slot - 1 of newtonJ, or null without a workspace
    double* residual;                // newtonF[slot - 1], or scratch

private:
    // The input pointer's home when the block holds one input (heldInp() == 1): inputs points here.
    double* source_[1] = {};

public:
    double linBase = 0;              // in1 at the unperturbed linearization point
    std::int32_t row = 0;            // output row of the linearized model

private:
    void bind();
    void normal();
    void linearized();
    // in(1), read from the object's own line when the input lives there.
    double input() const { return heldInp() == 1 ? *source_[0] : in(1); }

    double scratch_ = 0;
};

// Linearization input port: out = in1; during a linearization out = the remembered input
// (+ probeDelta on its own column).
class CLibEl_199 final : public CBlkTemplate {
public:
    CLibEl_199(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double linValue = 0;             // in1 at the last stage-1 evaluation
    std::int32_t column = 0;
    void (CLibEl_199::*callback)();

private:
    void normal();
    void linearized();
};

// Linearization output port: nothing in a run; during a linearization row firstRow + i - 1
// gets (in_i - base_i) / probeDelta for the first nine inputs.
class CLibEl_899 final : public CBlkTemplate {
public:
    static constexpr unsigned kWatched = 9;

    CLibEl_899(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double base[kWatched] = {};      // in_i at the unperturbed linearization point
    std::int32_t firstRow = 0;
    void (CLibEl_899::*callback)();

private:
    unsigned watched() const { return amntInp < kWatched ? amntInp : kWatched; }
    void idle() {}
    void linearized();
};

}  // namespace BlocksLibrary
