// The block factory: which library ids the kernel computes, the class that computes each, and
// the per-kind counters the phase ranges of the flow order rest on.
#include "kernel/BlockFactory.h"
#include "kernel/KernelMessage.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Algebraic.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/blocks/KernelPorts.h"
#include "kernel/blocks/Logic.h"
#include "kernel/blocks/Nonlinear.h"
#include "kernel/blocks/SolverPorts.h"
#include "kernel/blocks/Sources.h"
#include "kernel/blocks/Transcendental.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>

using namespace BlocksLibrary;

namespace {

using MakeFn = CBlkTemplate* (*)(SimContext*, std::uint16_t, std::uint16_t, std::uint16_t, BlockArena*);

template <class Block>
CBlkTemplate* make(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm,
                   BlockArena* arena) {
    static_assert(alignof(Block) <= BlockArena::kChunkAlign);
    try {
        if (!arena) return new Block(context, amntInp, amntOut, amntPrm);
        // A constructor that throws leaves its bytes in the arena, which gives them back with
        // the rest.
        auto* block = new (arena->allocate(sizeof(Block), alignof(Block))) Block(context, amntInp, amntOut, amntPrm);
        block->inArena = 1;
        return block;
    } catch (const std::bad_alloc&) {  // the block or one of its arrays: reported as a refusal
        return nullptr;
    }
}

// A summator of three inputs has a class of its own, which keeps its arrays in the object.
// A summator the lanes can take moves its arrays into the next of the lanes its build made
// ready, which gives their bytes back to the next block; without them, it keeps its arrays in
// the lane arena until the lanes are made.
CBlkTemplate* makeSummator(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm,
                           BlockArena* arena) {
    if (amntInp == 3) return make<CLibEl_101Three>(context, amntInp, amntOut, amntPrm, arena);
    BlockArena* const arrays = context->arraysArena;
    const bool fits = arrays && CLibEl_101::fitsLane(amntInp, amntOut);
    SummatorLanes* const ready = fits ? context->summatorLanesMaking : nullptr;
    const bool intoLane = ready && context->summatorLanesTaken < ready->count();
    if (fits && !intoLane) context->arraysArena = context->laneArena;
    CBlkTemplate* const block = make<CLibEl_101>(context, amntInp, amntOut, amntPrm, arena);
    context->arraysArena = arrays;
    if (block && intoLane) static_cast<CLibEl_101*>(block)->placeInLane(*ready, context->summatorLanesTaken++);
    return block;
}

// Kind counters a block grows besides amntBlocks. amntStateful (ids 950..959 and 151) and
// amntSinks (800..809) are counted by id range in makeBlock, once per block.
enum Kind : unsigned {
    kPlain = 0,
    kStepSource = 1u << 0,
    kStepSourceWithoutInputs = 1u << 1,  // 150: a free-running pulse train starts the step
    kTimeSource = 1u << 2,
    kUnknown = 1u << 3,
    kConstraint = 1u << 4,
    kIntegrator = 1u << 5,
    kSampleHold = 1u << 6,
    kAbcdInput = 1u << 7,
    kAbcdOutput = 1u << 8,                // also adds its input count to amntAbcdChannels
    kOutputsAsInputs = 1u << 9,           // 807: one output per input, whatever was asked
};

struct FactoryRow {
    std::int32_t id;
    MakeFn make;
    unsigned kinds;
};

// id | class | kinds
constexpr FactoryRow kFactory[] = {
    {100, make<CLibEl_100>, kPlain},  // arithmetic
    {101, makeSummator, kPlain},
    {102, make<CLibEl_102>, kPlain},
    {103, make<CLibEl_103>, kPlain},
    {104, make<CLibEl_104>, kPlain},
    {105, make<CLibEl_105>, kPlain},
    {106, make<CLibEl_106>, kPlain},
    {107, make<CLibEl_107>, kPlain},
    {108, make<CLibEl_108>, kPlain},
    {110, make<CLibEl_110>, kPlain},  // transcendental
    {111, make<CLibEl_111>, kPlain},
    {112, make<CLibEl_112>, kPlain},
    {113, make<CLibEl_113>, kPlain},
    {114, make<CLibEl_114>, kPlain},
    {115, make<CLibEl_115>, kPlain},
    {116, make<CLibEl_116>, kPlain},
    {117, make<CLibEl_117>, kPlain},
    {118, make<CLibEl_118>, kPlain},
    {119, make<CLibEl_119>, kPlain},
    {120, make<CLibEl_120>, kPlain},
    {121, make<CLibEl_121>, kPlain},
    {122, make<CLibEl_122>, kPlain},
    {123, make<CLibEl_123>, kPlain},
    {127, make<CLibEl_127>, kPlain},  // logic
    {128, make<CLibEl_128>, kPlain},
    {129, make<CLibEl_129>, kPlain},
    {130, make<CLibEl_130>, kPlain},
    {131, make<CLibEl_131>, kPlain},  // nonlinear
    {132, make<CLibEl_132>, kPlain},
    {133, make<CLibEl_133>, kPlain},
    {134, make<CLibEl_134>, kPlain},
    {135, make<CLibEl_135>, kPlain},
    {136, make<CLibEl_136>, kPlain},
    {137, make<CLibEl_137>, kPlain},
    {138, make<CLibEl_138>, kPlain},
    {139, make<CLibEl_139>, kPlain},
    {140, make<CLibEl_140>, kPlain},
    {150, make<CLibEl_150>, kStepSourceWithoutInputs},  // clock pulse train
    {151, make<CLibEl_151>, kSampleHold},                // sample-and-hold
    {199, make<CLibEl_199>, kAbcdInput},                 // linearization input port
    {700, make<CLibEl_700>, kStepSource},                // sources computed at the start of a step
    {701, make<CLibEl_701>, kStepSource},
    {702, make<CLibEl_702>, kStepSource},
    {706, make<CLibEl_706>, kStepSource},
    {710, make<CLibEl_710>, kStepSource},
    {711, make<CLibEl_711>, kStepSource},
    {712, make<CLibEl_712>, kStepSource},
    {713, make<CLibEl_713>, kStepSource},
    {703, make<CLibEl_703>, kTimeSource},                // time functions computed at every stage
    {704, make<CLibEl_704>, kTimeSource},
    {705, make<CLibEl_705>, kTimeSource},
    {707, make<CLibEl_707>, kTimeSource},
    {708, make<CLibEl_708>, kTimeSource},
    {709, make<CLibEl_709>, kTimeSource},                // kernel variable port
    {750, make<CLibEl_750>, kStepSource},                // slider
    {798, make<CLibEl_798>, kUnknown},                   // free variable
    {803, make<CLibEl_803>, kPlain},                     // sinks: time change, stop, oscilloscope, meter
    {804, make<CLibEl_804>, kPlain},
    {805, make<CLibEl_805>, kPlain},
    {806, make<CLibEl_806>, kPlain},
    {807, make<CLibEl_807>, kOutputsAsInputs},           // event
    {898, make<CLibEl_898>, kConstraint},                // constraint
    {899, make<CLibEl_899>, kAbcdOutput},                // linearization output port
    {950, make<CLibEl_950>, kStepSource},                // register
    {952, make<CLibEl_952>, kStepSource},                // pure delay
    {951, make<CLibEl_951>, kIntegrator},                // integrators
    {956, make<CLibEl_956>, kIntegrator},
    {957, make<CLibEl_957>, kIntegrator},
    {955, make<CLibEl_955>, kPlain},                     // strobed register
    {958, make<CLibEl_958>, kPlain},                     // variable delay
};

// The row of each id from 0 to the largest, by its index in kFactory (kNoRow for none): a
// large model makes hundreds of thousands of blocks, most of them of the last rows.
constexpr std::int32_t kLargestId = 999;
constexpr std::uint8_t kNoRow = 0xFF;
static_assert(std::size(kFactory) < kNoRow);
constexpr auto kRowOf = [] {
    std::array<std::uint8_t, kLargestId + 1> rows{};
    rows.fill(kNoRow);
    for (std::size_t i = 0; i < std::size(kFactory); ++i) {
        std::uint8_t& row = rows.at(static_cast<std::size_t>(kFactory[i].id));
        if (row != kNoRow) throw "a library id has two rows";  // at compile time
        row = static_cast<std::uint8_t>(i);
    }
    return rows;
}();

const FactoryRow* findRow(std::int32_t libId) {
    if (libId < 0 || libId > kLargestId) return nullptr;
    const std::uint8_t row = kRowOf[static_cast<std::size_t>(libId)];
    return row == kNoRow ? nullptr : &kFactory[row];
}

std::uint16_t clampCount(std::int32_t count) {
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(count, 0, 0xFFFF));
}

}  // namespace

CBlkTemplate* newBlock(SimContext* context, std::int32_t libId, std::uint16_t amntInp, std::uint16_t amntOut,
                       std::uint16_t amntPrm, BlockArena* arena) {
    const FactoryRow* row = findRow(libId);
    if (!row) return nullptr;
    if (row->kinds & kOutputsAsInputs) amntOut = amntInp;
    return row->make(context, amntInp, amntOut, amntPrm, arena);
}

CBlkTemplate* CSimEngine::makeBlock(std::int32_t libId, std::int32_t amntInpIn, std::int32_t amntOutIn,
                                    std::int32_t amntPrmIn) {
    const std::uint16_t amntInp = clampCount(amntInpIn);
    // The block's arrays follow it in its arena; what the lanes take once the flow is ordered
    // goes into the lane arena, which is given back when they have taken all of it.
    context.arraysArena = &blockArena;
    context.laneArena = &laneArena;
    CBlkTemplate* block = newBlock(&context, libId, amntInp, clampCount(amntOutIn), clampCount(amntPrmIn), &blockArena);
    context.arraysArena = context.laneArena = nullptr;
    // The engine holds the block from here on; one it has no room to hold is refused as one
    // the factory could not make.
    try {
        if (block) madeBlocks.push_back(block);
    } catch (const std::bad_alloc&) {
        if (block->inArena)
            block->~CBlkTemplate();
        else
            delete block;
        block = nullptr;
    }
    if (!block) {
        KernelMessage(ids::kMsgUnknownLibId, ids::kCaptionModelBuilder, MB_OK | MB_ICONINFORMATION);
        return nullptr;
    }

    const FactoryRow* row = findRow(libId);
    const unsigned kinds = row->kinds;
    if ((kinds & kStepSource) || ((kinds & kStepSourceWithoutInputs) && amntInp == 0)) ++amntStepSources;
    if (kinds & kTimeSource) ++amntTimeSources;
    if (kinds & kUnknown) ++amntUnknowns;
    if (kinds & kConstraint) ++amntConstraints;
    if (kinds & kIntegrator) ++amntIntegrators;
    if (kinds & kSampleHold) ++amntSampleHold;
    if (kinds & kAbcdInput) ++amntAbcdInputs;
    if (kinds & kAbcdOutput) {
        ++amntAbcdOutputs;
        amntAbcdChannels += amntInp;
    }
    ++amntBlocks;
    if ((libId >= 950 && libId <= 959) || libId == 151) ++amntStateful;
    if (libId >= 800 && libId <= 809) ++amntSinks;

    return block;
}
