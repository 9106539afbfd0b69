// The lanes of a built model: once the flow is ordered, the explicit-step fields of the
// integrators and of the common summators move out of the blocks into engine-owned arrays in
// flow order, and every address that named an output or an input slot which moved with them is
// pointed at its new place.
#include "kernel/SimEngine.h"

#include "kernel/Gallop.h"
#include "kernel/NewtonStructure.h"
#include "kernel/blocks/Algebraic.h"
#include "kernel/blocks/Dynamic.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

using BlocksLibrary::CIntegrator;
using BlocksLibrary::CLibEl_101;

namespace {

// Old addresses of values of type T (outputs, or input slots) and where they went, sorted by
// the old address.
template <class T>
class Relocation {
public:
    void reserve(std::size_t n) { moves_.reserve(n); }
    void add(const T* from, T* to) {
        if (from != to) moves_.push_back({from, to});
    }
    bool empty() const { return moves_.empty(); }
    // The moves come as the integrators' and then the summators' in flow order, whose old
    // places were made in that order: a few ascending runs.
    void seal() {
        sortRuns(moves_.begin(), moves_.end(),
                 [](const Move& a, const Move& b) { return std::less<>{}(a.from, b.from); });
    }
    // Points p at the new place of what it named, if that moved. The lookups come in the order
    // of the blocks' walk, so each starts from where the one before ended.
    template <class P>
    void follow(P*& p) {
        if (!p || moves_.empty()) return;
        const T* const at = p;
        const auto it = partitionPointFrom(moves_.begin(), moves_.end(), moves_.begin() + hint_,
                                           [at](const Move& m) { return std::less<>{}(m.from, at); });
        hint_ = static_cast<std::size_t>(it - moves_.begin());
        if (it != moves_.end() && it->from == p) p = it->to;
    }

private:
    struct Move {
        const T* from;
        T* to;
    };
    std::vector<Move> moves_;
    std::size_t hint_ = 0;
};

}  // namespace

void CSimEngine::assignLanes() {
    if (!flowBlocks) return;
    std::vector<CIntegrator*> integrators;
    std::vector<CLibEl_101*> summators;
    Relocation<double> outputs;
    Relocation<double*> slots;
    IntegratorLanes freshIntegrators;
    SummatorLanes freshSummators;
    // A model with free variables keeps its summators' fields with the blocks: the solver's
    // probing passes take the summators of each cone one here and one there, which a lane
    // would cost a line each (a 50-section RC ladder steps about 5 % slower with them in lanes).
    // A summator already in lanes stays in them, in these or fresh ones.
    const bool summatorsInLanes = amntUnknowns == 0;
    // Only the compilers' element records keep the addresses of input slots.
    const bool slotsKept = elementMap.hasElements() || rlcHead;
    // Lanes whose blocks hold them in flow order, as those taken while a plain diagram was made
    // do, stay as they are: nothing of them moves.
    const auto inFlowOrder = [](const auto& blocks, std::uint32_t lanes) {
        if (blocks.size() != lanes) return false;
        for (std::uint32_t j = 0; j < lanes; ++j)
            if (blocks[j]->lane != j) return false;
        return true;
    };
    bool moveIntegrators = false, moveSummators = false;
    try {
        for (std::uint32_t i = 0; i < amntBlocks; ++i) {
            CBlkTemplate* b = flowBlocks[i];
            if (b->ID_LIB == 951 || b->ID_LIB == 956 || b->ID_LIB == 957) {
                if (auto* x = dynamic_cast<CIntegrator*>(b)) integrators.push_back(x);
            } else if (b->ID_LIB == 101 && (summatorsInLanes || b->lane != CBlkTemplate::kNoLane)) {
                if (auto* x = dynamic_cast<CLibEl_101*>(b); x && x->fitsLane()) summators.push_back(x);
            }
        }
        moveIntegrators = !inFlowOrder(integrators, integratorLanes.count());
        moveSummators = !inFlowOrder(summators, summatorLanes.count());
        if (!moveIntegrators && !moveSummators) return markFollowingSources(integrators);
        // The smaller arrays first, into what the blocks' arena has left.
        if (moveSummators) freshSummators.allocate(static_cast<std::uint32_t>(summators.size()), &blockArena);
        // As many increments as the method set keeps; a run of a method that keeps more makes
        // room for them when it starts (provideLaneIncrements).
        if (moveIntegrators)
            freshIntegrators.allocate(static_cast<std::uint32_t>(integrators.size()), incrementsKept(), &blockArena);
        outputs.reserve((moveIntegrators ? integrators.size() : 0) + (moveSummators ? summators.size() : 0));
        if (slotsKept && moveSummators) slots.reserve(2 * summators.size());
    } catch (const std::bad_alloc&) {
        // Without the memory the blocks keep their fields where they are, which works as well.
        return;
    }
    if (moveIntegrators) {
        for (std::uint32_t j = 0; j < integrators.size(); ++j) {
            CIntegrator* x = integrators[j];
            const double* old = x->outputInLane() ? x->outputs : nullptr;
            x->placeInLane(freshIntegrators, j);
            if (old) outputs.add(old, x->outputs);
        }
        // The integrators in lanes find the distance between their fields and where they start
        // in the context; while they moved, it named the lanes of before.
        context.integratorLanes = freshIntegrators.count();
        context.integratorValues = freshIntegrators.values();
        context.integratorIncrements = freshIntegrators.increments();
    }
    for (std::uint32_t j = 0; moveSummators && j < summators.size(); ++j) {
        CLibEl_101* x = summators[j];
        const double* old = x->outputs;
        double* const* oldSlots = x->inputs;
        x->placeInLane(freshSummators, j);
        outputs.add(old, x->outputs);
        if (!slotsKept) continue;
        slots.add(oldSlots, x->inputs);
        slots.add(oldSlots + 1, x->inputs + 1);
    }
    outputs.seal();
    slots.seal();
    // The previous lanes, if any, go with the fresh objects.
    if (moveIntegrators) integratorLanes.take(freshIntegrators);
    if (moveSummators) summatorLanes.take(freshSummators);
    if (outputs.empty() && slots.empty()) return markFollowingSources(integrators);

    // Every place that keeps an output's or an input slot's address: the inputs of every
    // block, what an explicit integrator reads, and the element records of the compilers.
    for (std::uint32_t i = 0; i < amntBlocks; ++i) {
        CBlkTemplate* b = flowBlocks[i];
        for (std::uint32_t k = 0; b->inputs && k < b->heldInp(); ++k) outputs.follow(b->inputs[k]);
    }
    for (std::uint32_t j = 0; j < integratorLanes.count(); ++j) outputs.follow(integratorLanes.sources()[j]);
    for (std::uint32_t i = 0; elementMap.hasElements() && i < elementMap.size(); ++i) {
        auto* r = static_cast<PhysElementRecord*>(elementMap[i].element);
        if (!r) continue;
        outputs.follow(r->out1);
        outputs.follow(r->out2);
        slots.follow(r->controlSlot);
        for (std::uint8_t t = 0; t < r->terminals; ++t) {
            if (r->terminalCurrent) outputs.follow(r->terminalCurrent[t]);
            if (r->terminalPotential) slots.follow(r->terminalPotential[t]);
        }
    }
    for (RLCElement* r = rlcHead; r; r = r->next) {
        outputs.follow(r->potentialOut);
        outputs.follow(r->currentOut);
        outputs.follow(r->out1);
        outputs.follow(r->out2);
        slots.follow(r->currentIn);
        slots.follow(r->potentialIn);
        slots.follow(r->controlSlot);
    }
    // A Newton structure made before knows the outputs by address: the next run makes it anew.
    if (newtonStructure) {
        delete newtonStructure;
        newtonStructure = nullptr;
        workspaceStale = 1;
    }
    markFollowingSources(integrators);
}

void CSimEngine::prepareLanes() {
    context.integratorLanesTaken = context.summatorLanesTaken = 0;
    context.summatorLanesMaking = nullptr;
    // Lanes that blocks made before hold stay theirs.
    if (integratorLanes.count() != 0 || summatorLanes.count() != 0) return;
    try {
        // Left unset: the blocks set the fields of the lanes they take.
        if (integratorRecords != 0) integratorLanes.allocate(integratorRecords, incrementsKept(), nullptr, false);
        if (summatorRecords != 0 && freeVariableRecords == 0) summatorLanes.allocate(summatorRecords, nullptr, false);
    } catch (const std::bad_alloc&) {
        // The blocks then take the lane arena, as any block made outside a build does.
        integratorLanes.release();
        summatorLanes.release();
        return;
    }
    context.integratorLanes = integratorLanes.count();
    context.integratorValues = integratorLanes.values();
    context.integratorIncrements = integratorLanes.increments();
    if (summatorLanes.count() != 0) context.summatorLanesMaking = &summatorLanes;
}

// Once every address is final: which lanes read their sources as arrays. An integrator's
// source, while it computes explicitly, is its input; inLanes gives the integrator of each lane.
void CSimEngine::markFollowingSources(const std::vector<CIntegrator*>& inLanes) {
    context.integratorsFollow = context.summatorsFollow = nullptr;
    try {
        const auto input = [&](std::uint32_t lane) -> const double* {
            const CBlkTemplate* b = lane < inLanes.size() ? inLanes[lane] : nullptr;
            return b && b->heldInp() >= 1 ? b->inputs[0] : nullptr;
        };
        integratorLanes.following.mark(integratorLanes.count(), [&](std::uint32_t i) {
            const double* const here = input(i);
            const double* const before = input(i - 1);
            return here && before && here == before + 1;
        });
        double* const* const sources = summatorLanes.sources();
        summatorLanes.following.mark(summatorLanes.count(), [&](std::uint32_t i) {
            return sources[2 * i] == sources[2 * i - 2] + 1 && sources[2 * i + 1] == sources[2 * i - 1] + 1;
        });
    } catch (const std::bad_alloc&) {
        // The rows then read every source through its pointer.
        integratorLanes.following.clear();
        summatorLanes.following.clear();
        return;
    }
    if (!integratorLanes.following.empty()) context.integratorsFollow = integratorLanes.following.bits();
    if (!summatorLanes.following.empty()) context.summatorsFollow = summatorLanes.following.bits();
}

bool CSimEngine::provideLaneIncrements() {
    if (!integratorLanes.provideIncrements(incrementsKept())) return false;
    // The integrators in lanes find their increments through the context.
    context.integratorIncrements = integratorLanes.increments();
    return true;
}
