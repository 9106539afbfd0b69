// Blocks with memory: the registers 950 and 955, the integrators 951, 956 and 957, the pure
// delays 952 and 958 and the sample-and-hold 151. Each keeps a member-function pointer to its
// current computation: calc forwards through it and onStage replaces it (by method family for
// the integrators, for the linearization, and back). The flow ordering calls them in the
// output phase (phase 1) like every block, and the stateful ones again in the update phase
// (phase 0) to advance their state: registers and delays at the end of stage 1, integrators at
// the end of every stage; the sample-and-hold takes its sample in the output phase.
#pragma once

#include "kernel/Methods.h"
#include "kernel/blocks/BlkTemplate.h"
#include "kernel/blocks/Lanes.h"

#include <cstdint>

namespace BlocksLibrary {

// What every block of this family shares: the output it writes and the row it takes in the
// linearized model. Each class asks the base for the inputs, outputs and parameters its
// computation reads (BlockFloor), so a block built with fewer reads zeros instead of memory
// it does not own.
class CDynamicBlock : public CBlkTemplate {
public:
    CDynamicBlock(SimContext* context, std::int32_t libId, std::uint16_t amntInp, std::uint16_t amntOut,
                  std::uint16_t amntPrm, BlockFloor floor);

protected:
    double& out() { return outputs[0]; }
    // Takes the next row of the linearized model and gives its number; period < 0 writes none.
    std::int32_t takeRow(double period);
    // out = the value at the linearization point (+ probe on the column of `row`); update: the
    // watched input's difference quotient against linBase, its value at the unperturbed point.
    void linearizedCalc(unsigned watchedInput, double linValue, std::int32_t row, double& linBase);
};

// A block of this family that keeps what the linearization uses in the block: all but the
// integrators, which keep their output at the linearization point in their lanes beside the
// state it copies, and the rest in a record made when a linearization needs it.
class CHeldDynamicBlock : public CDynamicBlock {
public:
    using CDynamicBlock::CDynamicBlock;
    double linValue = 0;     // output (or state) at the linearization point
    double linBase = 0;      // watched input at the unperturbed linearization point
    std::int32_t row = 0;    // row of the linearized model

protected:
    void registerRow(double period) { row = takeRow(period); }
    void linearizedCalc(unsigned watchedInput, double value) {
        CDynamicBlock::linearizedCalc(watchedInput, value, row, linBase);
    }
};

// Register: out(n) = in(n - 1) at each sampling instant (period dT, or prm3 rounded to whole
// steps); IC first.
class CLibEl_950 final : public CHeldDynamicBlock {
public:
    CLibEl_950(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double heldValue = 0;
    double nextSample = 0;
    double samplePeriod = 0;
    void (CLibEl_950::*callback)();

private:
    void sampling();
    void linearized() { linearizedCalc(1, linValue); }
};

// Strobed register: a strobe step shows the value captured at the previous strobe and captures
// in2; between strobes the output holds.
class CLibEl_955 final : public CHeldDynamicBlock {
public:
    CLibEl_955(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double latched = 0;
    double shown = 0;
    std::uint8_t strobe = 0;
    double lastStrobeTime = 0;
    double strobeInterval = 0;
    void (CLibEl_955::*callback)();

private:
    void strobing();
    void linearized() { linearizedCalc(2, linValue); }
    void load();
};

// The stage arithmetic the integrators share: x' = in1, advanced through the butcher rows of
// the method in effect; for implicit methods the stage value is an unknown of the Newton
// iteration and the stage equation a residual.
class CIntegrator : public CDynamicBlock {
public:
    CIntegrator(SimContext* context, std::int32_t libId, std::uint16_t amntInp, std::uint16_t amntOut,
                std::uint16_t amntPrm, BlockFloor floor);
    ~CIntegrator() override;

    // prm1 as taken at code 1 (the steady-state step may replace it), 0 before. While it is
    // still prm1 the block reads the parameter itself; a value of its own, or prm1 about to be
    // written over during a run (keepInitialValue), goes into the record.
    double icCopy() const {
        return icState_ == kIcParam ? params[0] : icState_ == kIcHeld ? imp()->ic : 0.0;
    }
    void setIcCopy(double value);
    // Called before prm1 is written: a run that began keeps the value it took.
    void keepInitialValue() {
        if (icState_ == kIcParam) setIcCopy(params[0]);
    }

    // What only the implicit and steady-state computations and the linearization use, made when
    // a run or a linearization first needs them and kept for the block's life: an explicit
    // model does without.
    struct Implicit {
        double kappa = 0;     // increment of the current implicit stage from the last converged residual
        double stageOut = 0;  // output of the last output-phase evaluation
        double* X = &scratchX;  // newtonX[u - 1], or scratch
        double* J = nullptr;    // row e - 1 of newtonJ, or null without a workspace
        double* F = &scratchF;  // newtonF[e - 1], or scratch
        double scratchX = 0;
        double scratchF = 0;
        double linBase = 0;     // input 1 at the unperturbed linearization point
        double ic = 0;          // icCopy, where it is not prm1
        std::int32_t row = 0;   // row of the linearized model
        Implicit() = default;
        Implicit(const Implicit&) = delete;
        Implicit& operator=(const Implicit&) = delete;
    };
    const Implicit* implicitState() const { return imp(); }  // null until a run needed it

    // What an explicit step reads and writes: x0, Y, the output, the state at the linearization
    // point and the increments (or the running sum), each a stride apart, and the address
    // input 1 reads while the explicit computation is in effect.
    // A built model keeps them in its IntegratorLanes, one array per field in flow order, so
    // that a row of integrators is a run of neighbouring values in each array; a block outside
    // a model keeps a lane of its own.
    double& x0() const { return hot()[0]; }                       // state at the start of the step
    double& Y() const { return hot()[stride()]; }                  // x0 plus the weighted increments so far
    double& outValue() const { return hot()[2 * stride()]; }       // the output, when the block has one
    double& linValue() const { return hot()[3 * stride()]; }       // state at the linearization point
    double& k(int i) const { return incr()[std::size_t(i) * stride()]; }  // k(i - 1) = dT * in1 at stage i
    // Under a running sum (SimContext::runningSum) the only increment kept: x0 plus the
    // b-weighted increments of the stages so far.
    double& runningSum() const { return k(0); }
    // Moves the fields into lane `lane` of `lanes` (the output too, when it lives there) and
    // gives back the lane of the block's own. The context still names the lanes the block
    // leaves, if any (SimContext::integratorValues and the fields beside it); once every block
    // is placed, the caller points it at `lanes`.
    void placeInLane(IntegratorLanes& lanes, std::uint32_t lane);
    bool outputInLane() const { return heldOut() == 1 && outputs == &outValue(); }

protected:
    // explicitSource (951 only): the address input 1 reads while the computation is the
    // explicit one and the single output is outValue, else null; it is taken when the
    // computation is chosen, at the start of a run, after all wiring.
    const double*& explicitSource() const { return *sourceSlot(); }
    // A common integrator in a model's lanes without its explicit source: the context counts
    // them (SimContext::lanesAside). countAside brings the count up to date after a change of
    // the source or the lane, given what asideInLanes said before it.
    bool asideInLanes() const { return ID_LIB == 951 && lane != kNoLane && !*sourceSlot(); }
    void countAside(bool wasAside) {
        if (asideInLanes() != wasAside) context->lanesAside += wasAside ? -1u : 1u;
    }

    // The lane of the block's own, while it is in no model's lanes, and the record beside it.
    struct OwnLane {
        IntegratorLane lane;
        Implicit* imp = nullptr;
        bool inLaneArena = false;  // else on the heap
    };
    void dropOwnLane();
    // One pointer for both cases, told apart by `lane`: in lanes, the record of the rare fields
    // (or null); outside them, the lane of the block's own, which holds that record's pointer.
    // A block in lanes finds its fields from its lane number and the context, so it keeps no
    // address of them.
    union {
        Implicit* inLanesImp_;
        OwnLane* own_;
    };
    // The record of the rare fields, null until a run or a linearization needed it.
    Implicit*& imp() { return lane == kNoLane ? own_->imp : inLanesImp_; }
    Implicit* imp() const { return lane == kNoLane ? own_->imp : inLanesImp_; }
    // Where the lane's fields and its increments start.
    double* hot() const { return lane == kNoLane ? own_->lane.values : context->integratorValues + lane; }
    double* incr() const { return lane == kNoLane ? own_->lane.increments : context->integratorIncrements + lane; }
    // The distance between two fields: one in the lane of the block's own, the count of the
    // model's lanes in them (the context keeps it, the same for every integrator in lanes).
    std::size_t stride() const { return lane == kNoLane ? 1 : context->integratorLanes; }
    // The source lies kFields values after x0, in the lanes as in the lane of the block's own.
    const double** sourceSlot() const {
        return reinterpret_cast<const double**>(hot() + IntegratorLanes::kFields * stride());
    }
    // The record of the rare fields, made when there is none yet; without memory for it, a
    // shared one, and the message says so.
    Implicit& sideRecord();
    // The linearization's row and computation, its fields in the record.
    void registerRow(double period) { sideRecord().row = takeRow(period); }
    void linearizedCalc(unsigned watchedInput, double value) {
        Implicit* r = imp();
        CDynamicBlock::linearizedCalc(watchedInput, value, r->row, r->linBase);
    }

public:
    // The small fields last, so that a derived class's first small field takes the padding
    // behind them.
    std::uint16_t unknownSlot = 0;   // 1-based slot in newtonX
    std::uint16_t equationSlot = 0;  // 1-based slot in newtonF and row of newtonJ

protected:
    // The butcher row whose column s holds a(s, s) of the current stage s (implicit and EDIRK
    // computations), by its index: a byte in the padding where a pointer took eight.
    std::uint8_t coefRowIndex_ = 0;
    // Where icCopy is: none taken yet (0), prm1 itself, or the record.
    static constexpr std::uint8_t kIcNone = 0, kIcParam = 1, kIcHeld = 2;
    std::uint8_t icState_ = kIcNone;
    const double* coefRow() const { return context->butcher[coefRowIndex_]; }
    static Implicit& noImplicitMemory();

    void startRun();   // code 1: x0, initial value copy, Newton slots, binding for implicit methods
    // Makes the implicit state when there is none yet, and points its X, F and J at the
    // block's slots of the workspace, or at its scratch without one.
    void bindSlots();
    bool converged() const;
    void countConverged();
    // Where a probe leaves this stage equation's difference quotient (imp()->J set): newtonDiffs
    // while the solver probes by passes, else the probed column's entry of the block's row.
    double& probeEntry() const {
        const SimContext& c = *context;
        return c.newtonDiffs ? c.newtonDiffs[equationSlot - 1] : imp()->J[c.probeColumn - 1];
    }
    void unknownOutput();                 // stageOut = X (+ probe); out = stageOut
    void explicitUpdate();
    // The explicit update with its coefficients already read: a the butcher row of the stage,
    // input the value of input 1.
    void explicitUpdate(int stage, double dT, const double* a, bool last, double input) {
        // The new increment is used from the register: reading it back from k right after the
        // store would stall on the store, where it is read together with its neighbour.
        const double ks = input * dT;
        k(stage - 1) = ks;
        double y = x0();
        for (int j = 1; j < stage; ++j) y += a[j] * k(j - 1);
        y += a[stage] * ks;
        Y() = y;
        if (last) x0() = y;
    }
    // The same under a running sum (SimContext::runningSum): next a(s+1, s) and weight b(s) of
    // stage s (at the last stage next is not read).
    void summedUpdate(bool firstStage, double dT, double next, double weight, bool last, double input) {
        const double ks = input * dT;
        const double sum = (firstStage ? x0() : runningSum()) + weight * ks;
        if (last) {
            Y() = x0() = sum;
        } else {
            runningSum() = sum;
            Y() = x0() + next * ks;
        }
    }
    void edirkOutput(double start);       // explicit stage 1: X = x0 = start, F = 0, J[u] = 1
    void edirkUpdate();
    void forcedUpdate(double value);      // first stage forced to value
    bool normalResidual();                // F of the current stage; true when converged (kappa set)
    void normalUpdate();                  // the ordinary implicit update with counting
    void steadyUpdate(bool& committed);   // committed: the solved state replaced icCopy

    // The calls of the explicit and EDIRK families, the same for every integrator but for the
    // value a step starts from, which `start` gives (asked for at stage 1 only).
    template <class Start>
    void explicitCalcFrom(Start start) {
        const SimContext& c = *context;
        if (!c.phase) return explicitUpdate();
        if (c.stage == 1) {
            x0() = start();
            out() = linValue() = x0();
        } else {
            out() = Y();
        }
    }
    template <class Start>
    void edirkCalcFrom(Start start) {
        const SimContext& c = *context;
        if (!c.phase) return edirkUpdate();
        if (c.stage == 1)
            edirkOutput(start());
        else
            unknownOutput();
    }
};

// Integrator: out = IC + integral of in1.
class CLibEl_951 final : public CIntegrator {
public:
    CLibEl_951(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;
    bool explicitInEffect() const { return explicitSource() != nullptr; }

    // Rows of common integrators as the walks hand them over: blocks[0 .. count) either all in
    // neighbouring lanes of one IntegratorLanes, in order, or none in lanes. The explicit
    // output phase of stage `stage` and the explicit update of stage S with its coefficients
    // read; a block whose explicit computation is not in effect is computed by its calc when
    // callOthers is set, else left (the result says whether any was).
    static void outputRow(CBlkTemplate* const* blocks, std::uint32_t count, int stage, bool reInit);
    template <int S>
    static bool updateRow(CBlkTemplate* const* blocks, std::uint32_t count, double dT, const double* a, bool last,
                          bool callOthers);

private:
    // The computation in effect; it changes only through use, which keeps explicitSource with it.
    enum Computation : std::uint8_t { Explicit, Edirk, Implicit, Steady, Linearized };
    Computation computation_ = Explicit;
    // The parameters and the input of the common integrator, kept in the block.
    double paramsHome_[2] = {};
    double* inputsHome_[1] = {};
    void use(Computation c) {
        const bool wasAside = asideInLanes();
        computation_ = c;
        explicitSource() = c == Explicit && outputInLane() ? inputs[0] : nullptr;
        countAside(wasAside);
    }
    static void runRow(CBlkTemplate* const* blocks, std::uint32_t count);
    // The walk of both updates: a block outside the lanes through own(block, input), lane i
    // through one(i, input) and, where the sources of neighbouring lanes follow one another, the
    // lanes [i, end) first through arrays(i, end, lane i's source), which gives the first lane it
    // left; a block whose explicit computation is not in effect as updateRow says.
    template <class Own, class One, class Arrays>
    static bool walkRow(CBlkTemplate* const* blocks, std::uint32_t count, bool callOthers, Own own, One one,
                        Arrays arrays);
    // updateRow under a running sum (SimContext::runningSum), with a(s+1, s) of the stage as
    // next and b(s) as weight.
    template <bool First, bool Last>
    static bool sumRow(CBlkTemplate* const* blocks, std::uint32_t count, double dT, double next, double weight,
                       bool callOthers);
    void choose(std::uint8_t method);
    void explicitCalc();
    void edirkCalc();
    void implicitCalc();
    void steadyCalc();
    void linearized() { linearizedCalc(1, linValue()); }
};

// Integrator with reset: out = integral of in1, restarted from in3 at a step whose in2 != 0.
class CLibEl_956 final : public CIntegrator {
public:
    CLibEl_956(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double resetValue = 0;
    std::uint8_t resetFlag = 0;
    void (CLibEl_956::*callback)();

private:
    void choose(std::uint8_t method);
    bool resetActive() const { return in(2) != 0; }  // a NaN resets too
    double startValue() const;
    void explicitCalc();
    void edirkCalc();
    void implicitCalc();
    void linearized() { linearizedCalc(1, linValue()); }
};

// Integrator with limits: out = integral of in1, held within [in3, in2] at each step start.
class CLibEl_957 final : public CIntegrator {
public:
    CLibEl_957(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double limitValue = 0;
    std::uint8_t saturated = 0;
    std::uint8_t clampPending = 0;
    void (CLibEl_957::*callback)();

private:
    void choose(std::uint8_t method);
    double clamp(double v) const;  // upper first, then lower: the lower wins when they cross
    double startValue() const;
    void explicitCalc();
    void edirkCalc();
    void implicitCalc();
    void steadyCalc();
    void linearized() { linearizedCalc(1, linValue()); }
};

// Pure delay: out(n) = in(n - N), N = round(prm2 / dT) >= 1; IC during the first N steps.
class CLibEl_952 final : public CHeldDynamicBlock {
public:
    CLibEl_952(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    ~CLibEl_952() override;
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double* ring = nullptr;
    std::uint32_t N = 0;
    std::uint32_t position = 0;
    std::uint32_t allocated = 0;
    void (CLibEl_952::*callback)();

private:
    void size();
    void delaying();
    void linearized() { linearizedCalc(1, linValue); }
    double single_ = 0;  // the ring of one value when a larger one could not be had
};

// Variable delay: out(n) = in2(n - D), D = round(in1 / dT) clamped to [1, L].
class CLibEl_958 final : public CHeldDynamicBlock {
public:
    CLibEl_958(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    ~CLibEl_958() override;
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double* B = nullptr;
    std::int32_t L = 0, D = 0, Dp = 0, S = 0, E1 = 0, E2 = 0, R = 0, W = 0, RL = 0, SW = 0;
    std::uint8_t P = 0, F = 0;
    std::int32_t allocated = 0;
    void (CLibEl_958::*callback)();

private:
    void size();
    std::int32_t delaySteps() const;  // min(L, steps(in1))
    void delaying();
    void linearized() { linearizedCalc(2, linValue); }
    double single_ = 0;
};

// Sample-and-hold: out = in2 sampled at stage 1 of each step whose in1 != 0; held otherwise.
class CLibEl_151 final : public CHeldDynamicBlock {
public:
    CLibEl_151(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double heldValue = 0;
    double lastSampleTime = 0;
    double sampleInterval = 0;
    void (CLibEl_151::*callback)();

private:
    void sampling();
    void linearized() { linearizedCalc(2, linValue); }
};

// Bound of a delay ring or buffer, in values: 2^24 doubles, 128 MiB.
constexpr std::uint32_t kMaxDelayValues = 1u << 24;

// steps(tau) = max(1, floor((tau + dT/2) / dT)), halves rounding up, bounded by limit; NaN gives 1.
std::uint32_t delayStepsOf(double tau, double dT, std::uint32_t limit);

}  // namespace BlocksLibrary
