// The base of every computing element of a built model. A block owns its input pointers, its
// outputs and its parameters, points at the engine's SimContext, and is called through three
// virtual slots: destruction, onStage (start of a run, a following run, linearization) and
// calc (one evaluation of one stage). A fourth, runner, tells the step's walks how to call a
// row of neighbouring blocks of one class.
#pragma once

#include "kernel/SimContext.h"

#include <cstdint>
#include <type_traits>

class CBlkTemplate;

// Computes blocks[0 .. count), in order, all of one runner. A walk hands each row of flow
// neighbours that answer the same runner to it in one call, so a class whose runner calls its
// own calc directly spends no indirect call per block.
using BlockRunner = void (*)(CBlkTemplate* const* blocks, std::uint32_t count);

// The least storage a block's computation reads. A client may create a block with fewer
// inputs, outputs or parameters than its formula uses; the block then still holds this many,
// the extra inputs reading zeroSource and the extra parameters and outputs 0.0, while amntInp,
// amntOut and amntPrm keep the counts that were asked for (and bound all wiring).
struct BlockFloor {
    std::uint16_t inputs = 0;
    std::uint16_t outputs = 0;
    std::uint16_t params = 0;
};

// A block's fields are laid out for size, pointers first and the counts and flags packed
// behind them: a large model holds hundreds of thousands of blocks, and the smaller they are
// the more of them a step finds in the caches. The base takes 72 bytes; the engine holds its
// blocks in arrays of its own (CSimEngine::madeBlocks, then flowBlocks), so they need no link. The most common
// classes, the integrators and the two-input summator, keep what a step reads in their
// model's lanes, so their walks read no block object and no block needs to start on a cache
// line.
class CBlkTemplate {
public:
    CBlkTemplate(SimContext* context, std::int32_t libId, std::uint16_t amntInp, std::uint16_t amntOut,
                 std::uint16_t amntPrm, BlockFloor floor = {});
    virtual ~CBlkTemplate();
    CBlkTemplate(const CBlkTemplate&) = delete;
    CBlkTemplate& operator=(const CBlkTemplate&) = delete;

    // code: one of the stage codes beside runmode:: (kernel/RunMode.h).
    virtual void onStage(int code);
    virtual void calc() = 0;
    // The default calls each block's calc through the virtual table.
    virtual BlockRunner runner() const;
    static void runVirtual(CBlkTemplate* const* blocks, std::uint32_t count);

    // All numbers are 1-based. Every accessor is range-checked, so a bad client index never
    // reaches past an array.
    double** inputSlot(unsigned i);        // null unless 1 <= i <= amntInp
    void setInput(unsigned i, double* source);  // ignored outside 1..amntInp; null ties to zeroSource
    double* outputPtr(unsigned i);         // null unless 1 <= i <= amntOut
    double* paramPtr(unsigned i);          // null beyond the parameters the block holds
    void setAllOutputs(double value);
    // Flow ordering: are the values this block reads all marked available (read 1.0)?
    bool inputsReady() const;

    // Piecewise blocks decide only at the first evaluation of a step: stage 1 at the current
    // point. Later stages and Newton probes reuse that decision, so within one step the output
    // stays a smooth function of the inputs.
    bool atDecisionPoint() const { return context->stage == 1 && context->probeColumn == 0; }
    double in(unsigned i) const { return *inputs[i - 1]; }     // 1-based; i within the held inputs
    double prm(unsigned i) const { return params[i - 1]; }     // 1-based; i within the held params

    // ---- fields ----
    double** inputs;
    double* outputs;
    double* params;
    SimContext* context;
    std::int32_t idBlk;
    std::int32_t ID_LIB;
    std::uint32_t level;
    std::uint16_t amntInp;
    std::uint16_t amntOut;
    std::uint16_t amntPrm;
    // What the arrays really hold: at least the counts above and at least the block's floor.
    std::uint16_t heldInp;
    std::uint16_t heldOut;
    std::uint16_t heldPrm;
    std::uint8_t levelPending;
    std::uint8_t levelFixed;
    // 1 when the block was placed into its model's BlockArena: it is then destroyed in place,
    // never deleted.
    std::uint8_t inArena = 0;

private:
    // The arrays that moveArrays gave a home in the object (kOutputsMoved, ...): the others, of
    // those the block holds, share one allocation, outputs first, then params and inputs, whose
    // start they give without a pointer of its own.
    std::uint8_t arraysMoved_ = 0;
    static constexpr std::uint8_t kOutputsMoved = 1, kParamsMoved = 2, kInputsMoved = 4;
    unsigned char* sharedStorage() const;

public:
    // The block's lane in its model's lanes of its class (IntegratorLanes), numbered in flow
    // order; kNoLane for a block outside them.
    static constexpr std::uint32_t kNoLane = 0xFFFFFFFF;
    std::uint32_t lane = kNoLane;
    // Whether b may follow a in one row of a walk as far as lanes go: neither in lanes, or b
    // in the lane after a's.
    static bool lanesFollow(const CBlkTemplate* a, const CBlkTemplate* b) {
        return a->lane == kNoLane ? b->lane == kNoLane : b->lane == a->lane + 1;
    }

protected:
    // For a class that keeps arrays of its own in the object, beside the fields its calc reads:
    // moves the values into the given homes (each as large as the held count) and points the
    // arrays there; a null home leaves that array where it is. The shared allocation is given
    // back once no array lives in it.
    void moveArrays(double* outputsHome, double* paramsHome, double** inputsHome);

    // The runner of a final class: its calc, called directly and inlined into the loop.
    template <class T>
    [[gnu::flatten]] static void runTyped(CBlkTemplate* const* blocks, std::uint32_t count) {
        static_assert(std::is_final_v<T>, "the blocks are cast to T, so no class may derive from it");
        for (std::uint32_t i = 0; i < count; ++i) static_cast<T*>(blocks[i])->T::calc();
    }
};

// Logic tolerance: a value is logically true when its magnitude exceeds it; a readiness
// marker is present when a value lies within it of 1.0.
inline constexpr double kLogicTolerance = 1e-9;

// Truncates toward zero to an int, clamping values beyond the int range first; NaN gives
// nanValue. Orders, choices and relations read from doubles go through here.
int truncToInt(double value, int nanValue);
