// The base of every computing element of a built model. A block owns its input pointers, its
// outputs and its parameters, points at the engine's SimContext, and is called through three
// virtual slots: destruction, onStage (start of a run, a following run, linearization) and
// calc (one evaluation of one stage). A fourth, runner, tells the step's walks how to call a
// row of neighbouring blocks of one class.
#pragma once

#include "kernel/SimContext.h"

#include <algorithm>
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
// A block keeps each count of its floor in kBits bits (no class asks for more than 6); the
// floor is made at compile time, so a class asking for more does not compile.
struct BlockFloor {
    static constexpr unsigned kBits = 3;
    static constexpr unsigned kMax = (1u << kBits) - 1;

    consteval BlockFloor() = default;
    consteval BlockFloor(unsigned inputsIn, unsigned outputsIn, unsigned paramsIn)
        : inputs(static_cast<std::uint8_t>(inputsIn)), outputs(static_cast<std::uint8_t>(outputsIn)),
          params(static_cast<std::uint8_t>(paramsIn)) {
        if (inputsIn > kMax || outputsIn > kMax || paramsIn > kMax) throw "a block's floor exceeds BlockFloor::kMax";
    }

    std::uint8_t inputs = 0;
    std::uint8_t outputs = 0;
    std::uint8_t params = 0;
};

// A block's fields are laid out for size, pointers first and the counts and flags packed
// behind them: a large model holds hundreds of thousands of blocks, and the smaller they are
// the more of them a step finds in the caches. The base takes 64 bytes; the engine holds its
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
    std::uint16_t heldInp() const { return std::max<std::uint16_t>(amntInp, floorInp_); }
    std::uint16_t heldOut() const { return std::max<std::uint16_t>(amntOut, floorOut_); }
    std::uint16_t heldPrm() const { return std::max<std::uint16_t>(amntPrm, floorPrm_); }

private:
    // The floor and the flags share one 16-bit word behind the counts.
    std::uint16_t floorInp_ : BlockFloor::kBits;
    std::uint16_t floorOut_ : BlockFloor::kBits;
    std::uint16_t floorPrm_ : BlockFloor::kBits;

public:
    // Flow-ordering scratch: settled.
    std::uint16_t levelFixed : 1;
    // 1 when the block was placed into its model's BlockArena: it is then destroyed in place,
    // never deleted.
    std::uint16_t inArena : 1 = 0;

private:
    // The arrays that moveArrays gave a home in the object (kOutputsMoved, ...): the others, of
    // those the block holds, share one allocation, outputs first, then params and inputs, whose
    // start they give without a pointer of its own.
    std::uint16_t arraysMoved_ : 3 = 0;
    static constexpr std::uint8_t kOutputsMoved = 1, kParamsMoved = 2, kInputsMoved = 4;
    // Where that allocation came from: the heap, the arena the block was made into, or the
    // lane arena (SimContext::arraysArena, laneArena).
    std::uint16_t arraysInArena_ : 1 = 0;
    std::uint16_t arraysInLaneArena_ : 1 = 0;
    unsigned char* sharedStorage() const;
    std::size_t sharedBytes() const;
    void giveBackShared(unsigned char* shared);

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

// Two blocks of every state of a large model are of a class that adds nothing (the summator)
// or little (the integrator) to the base, so the base counts twice in a model's memory per
// state: eight bytes more here are sixteen more per state.
static_assert(sizeof(void*) != 8 || sizeof(CBlkTemplate) == 64,
              "the block base is one cache line on a 64-bit build; a field added here grows every block");

// Logic tolerance: a value is logically true when its magnitude exceeds it; a readiness
// marker is present when a value lies within it of 1.0.
inline constexpr double kLogicTolerance = 1e-9;

// Truncates toward zero to an int, clamping values beyond the int range first; NaN gives
// nanValue. Orders, choices and relations read from doubles go through here.
int truncToInt(double value, int nanValue);
