#include "kernel/blocks/BlkTemplate.h"

#include "kernel/blocks/BlockArena.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>

namespace {

// The arrays of a small block then share one cache line.
constexpr std::align_val_t kStorageAlign{64};

}  // namespace

CBlkTemplate::CBlkTemplate(SimContext* contextIn, std::int32_t libId, std::uint16_t amntInpIn,
                           std::uint16_t amntOutIn, std::uint16_t amntPrmIn, BlockFloor floor)
    : inputs(nullptr), outputs(nullptr), params(nullptr), context(contextIn), idBlk(0), ID_LIB(libId),
      level(0), amntInp(amntInpIn), amntOut(amntOutIn), amntPrm(amntPrmIn), floorInp_(floor.inputs),
      floorOut_(floor.outputs), floorPrm_(floor.params), levelFixed(0) {
    // One allocation holds the outputs, the parameters and the input pointers, side by side:
    // a step walks every block's three arrays, and keeping them on neighbouring cache lines
    // is what keeps large models in the first-level cache. Made into an arena, the block has
    // them right behind it, without the heap's cost per allocation.
    const std::size_t bytes = sharedBytes();
    if (bytes != 0) {
        BlockArena* const arena = context->arraysArena;
        unsigned char* p = static_cast<unsigned char*>(arena ? arena->allocate(bytes, alignof(double))
                                                              : ::operator new(bytes, kStorageAlign));
        if (arena) {
            arraysInArena_ = 1;
            arraysInLaneArena_ = arena == context->laneArena;
            if (arraysInLaneArena_) ++context->laneArenaHeld;
        }
        // Outputs start at 0.0 so that the flow ordering never reads an unset value as a marker.
        if (heldOut() != 0) {
            outputs = reinterpret_cast<double*>(p);
            std::fill_n(outputs, heldOut(), 0.0);
            p += heldOut() * sizeof(double);
        }
        if (heldPrm() != 0) {
            params = reinterpret_cast<double*>(p);
            std::fill_n(params, heldPrm(), 0.0);
            p += heldPrm() * sizeof(double);
        }
        if (heldInp() != 0) {
            inputs = reinterpret_cast<double**>(p);
            std::fill_n(inputs, heldInp(), &context->zeroSource);
        }
    }
    idBlk = static_cast<std::int32_t>(++context->blockSerial);
}

CBlkTemplate::~CBlkTemplate() { giveBackShared(sharedStorage()); }

std::size_t CBlkTemplate::sharedBytes() const {
    return (std::size_t{heldOut()} + heldPrm()) * sizeof(double) + std::size_t{heldInp()} * sizeof(double*);
}

void CBlkTemplate::giveBackShared(unsigned char* shared) {
    if (!shared) return;
    if (!arraysInArena_) {
        ::operator delete(shared, kStorageAlign);
    } else if (arraysInLaneArena_) {
        --context->laneArenaHeld;
    } else if (context->arraysArena) {
        // Moved while the block is being made: the arena hands the bytes to the next block.
        context->arraysArena->giveBack(shared, sharedBytes());
    }
}

unsigned char* CBlkTemplate::sharedStorage() const {
    // The first array still in the allocation, less what lies before it there.
    if (heldOut() != 0 && !(arraysMoved_ & kOutputsMoved)) return reinterpret_cast<unsigned char*>(outputs);
    if (heldPrm() != 0 && !(arraysMoved_ & kParamsMoved))
        return reinterpret_cast<unsigned char*>(params) - std::size_t{heldOut()} * sizeof(double);
    if (heldInp() != 0 && !(arraysMoved_ & kInputsMoved))
        return reinterpret_cast<unsigned char*>(inputs) - (std::size_t{heldOut()} + heldPrm()) * sizeof(double);
    return nullptr;
}

void CBlkTemplate::moveArrays(double* outputsHome, double* paramsHome, double** inputsHome) {
    // A class and the class it derives from may each move some of the arrays; the allocation
    // is given back when the last array it held has moved.
    unsigned char* const shared = sharedStorage();
    if (outputsHome && heldOut() != 0 && !(arraysMoved_ & kOutputsMoved)) {
        outputs = std::copy_n(outputs, heldOut(), outputsHome) - heldOut();
        arraysMoved_ |= kOutputsMoved;
    }
    if (paramsHome && heldPrm() != 0 && !(arraysMoved_ & kParamsMoved)) {
        params = std::copy_n(params, heldPrm(), paramsHome) - heldPrm();
        arraysMoved_ |= kParamsMoved;
    }
    if (inputsHome && heldInp() != 0 && !(arraysMoved_ & kInputsMoved)) {
        inputs = std::copy_n(inputs, heldInp(), inputsHome) - heldInp();
        arraysMoved_ |= kInputsMoved;
    }
    if (shared && !sharedStorage()) giveBackShared(shared);
}

void CBlkTemplate::onStage(int) {}

BlockRunner CBlkTemplate::runner() const { return &CBlkTemplate::runVirtual; }

void CBlkTemplate::runVirtual(CBlkTemplate* const* blocks, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) blocks[i]->calc();
}

double** CBlkTemplate::inputSlot(unsigned i) {
    return (i >= 1 && i <= amntInp) ? &inputs[i - 1] : nullptr;
}

void CBlkTemplate::setInput(unsigned i, double* source) {
    if (i < 1 || i > amntInp) return;
    inputs[i - 1] = source ? source : &context->zeroSource;
}

double* CBlkTemplate::outputPtr(unsigned i) {
    return (i >= 1 && i <= amntOut) ? &outputs[i - 1] : nullptr;
}

double* CBlkTemplate::paramPtr(unsigned i) {
    return (i >= 1 && i <= heldPrm()) ? &params[i - 1] : nullptr;
}

void CBlkTemplate::setAllOutputs(double value) {
    std::fill_n(outputs, heldOut(), value);
}

namespace {

bool marked(const double* value) { return std::fabs(*value - 1.0) <= kLogicTolerance; }

}  // namespace

bool CBlkTemplate::inputsReady() const {
    // Sources, and the blocks with memory 950-954, whose outputs are their state, need nothing
    // of this step before they compute.
    if ((ID_LIB >= 700 && ID_LIB <= 799) || (ID_LIB >= 950 && ID_LIB <= 954)) return true;
    // A strobed register needs only its strobe; the data input is sampled later.
    if (ID_LIB == 955) return marked(inputs[0]);
    // Resettable and limited integrators need their reset and limit inputs, wired or not: an
    // input left on zeroSource reads 0.0 and keeps such a block unready.
    if (ID_LIB == 956 || ID_LIB == 957) return heldInp() >= 3 && marked(inputs[1]) && marked(inputs[2]);
    for (unsigned i = 0; i < amntInp; ++i) {
        const double* source = inputs[i];
        if (source == &context->zeroSource || source == &context->oneSource) continue;
        if (!marked(source)) return false;
    }
    return true;
}

int truncToInt(double value, int nanValue) {
    if (std::isnan(value)) return nanValue;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}
