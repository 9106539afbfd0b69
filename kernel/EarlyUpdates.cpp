#include "kernel/EarlyUpdates.h"

#include "kernel/Gallop.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <new>

using BlocksLibrary::CLibEl_951;

namespace {

// An integrator or a block of the plan by its index, and the position after (or before) which
// it is handled.
struct Entry {
    std::uint32_t index;
    std::uint32_t readyAfter;
};

// Entries in the order of the positions after which they are handled, those of one position in
// the order given; a chain's entries come in that order already.
void sortByReadiness(std::vector<Entry>& entries) {
    sortRuns(entries.begin(), entries.end(),
             [](const Entry& a, const Entry& b) { return a.readyAfter < b.readyAfter; });
}

// Classes that read nothing of other blocks but through their inputs, and the common integrator,
// which reads its input only in its update.
bool readsOnlyInputs(std::int32_t id) { return (id >= 100 && id <= 108) || id == 951 || id == 956 || id == 957; }

}  // namespace

void EarlyUpdates::clear() {
    plan_.clear();
    deferred_.clear();
    walkBegin_.clear();
    walkEnd_.clear();
    restBegin_.clear();
    restEnd_.clear();
    leftSome_ = leftAll_ = false;
    next_ = nextInRun_ = nextOutput_ = nextOutputInRun_ = 0;
}

void EarlyUpdates::append(std::vector<Run>& runs, CBlkTemplate* const* blocks, std::uint32_t index,
                          std::uint32_t readyAfter) {
    if (!runs.empty()) {
        Run& r = runs.back();
        if (index == r.index + r.count && readyAfter == r.readyAfter + r.count && r.count < UINT32_MAX &&
            CBlkTemplate::lanesFollow(blocks[index - 1], blocks[index])) {
            ++r.count;
            return;
        }
    }
    runs.push_back({index, readyAfter, 1});
}

void EarlyUpdates::build(const CSimEngine& e) {
    clear();
    if (!e.flowBlocks || !e.flowStateful || e.integratorBegin >= e.integratorEnd || e.integratorEnd > e.amntStateful ||
        e.algebraicBegin >= e.sinkBegin || e.sinkBegin > e.amntBlocks)
        return;
    try {
        // One pass over the algebraic range gathers what the plan needs of its blocks, which on
        // a large model come from memory rather than the caches: where each output is computed,
        // whether every block reads only through its inputs, and the common integrators, in the
        // walk's order, with those whose output could move.
        struct Output {
            const double* at;
            std::uint32_t position;
        };
        const std::uint32_t range = e.sinkBegin - e.algebraicBegin;
        std::vector<Output> outputs;
        outputs.reserve(range);
        std::vector<std::uint8_t> moves(range, 0);
        std::vector<std::uint32_t> walked;
        bool movable = true;
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p) {
            const CBlkTemplate* b = e.flowBlocks[p];
            const std::int32_t id = b->ID_LIB;
            // The time-change block alters dT; it is a sink, computed after the updates of
            // stage 1, but a walk that held one would have to update in order.
            if (id == 803) return;
            movable = movable && readsOnlyInputs(id);
            for (std::uint32_t o = 0; b->outputs && o < b->heldOut(); ++o) outputs.push_back({b->outputs + o, p});
            if (id != 951) continue;
            walked.push_back(p);
            const auto* x = dynamic_cast<const CLibEl_951*>(b);
            if (x && x->outputInLane()) moves[p - e.algebraicBegin] = 1;
        }
        // Sorted by address (the lanes' outputs lie in the flow's order, so they come in a few
        // runs); the lookups follow the flow, each from where the one before ended.
        sortRuns(outputs.begin(), outputs.end(),
                 [](const Output& a, const Output& b) { return std::less<>{}(a.at, b.at); });
        // A block's outputs never overlap another's; if two did, nothing is planned.
        if (std::adjacent_find(outputs.begin(), outputs.end(),
                               [](const Output& a, const Output& b) { return a.at == b.at; }) != outputs.end())
            return;
        auto hint = outputs.begin();
        const auto producer = [&](const double* source) -> std::int64_t {
            hint = partitionPointFrom(outputs.begin(), outputs.end(), hint,
                                      [source](const Output& o) { return std::less<>{}(o.at, source); });
            return hint != outputs.end() && hint->at == source ? std::int64_t{hint->position} : -1;
        };

        // When each common integrator's output is computed: at its place, or, if it moves,
        // before the first block of the walk that reads it (or at the end of the walk). It
        // moves only where every block of the walk reads only through its inputs.
        if (!movable) std::fill(moves.begin(), moves.end(), std::uint8_t{0});
        std::vector<std::uint32_t> computedAt(range);
        for (std::uint32_t k = 0; k < range; ++k) computedAt[k] = moves[k] ? e.sinkBegin : e.algebraicBegin + k;
        if (movable) {
            for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p) {
                const CBlkTemplate* b = e.flowBlocks[p];
                if (b->ID_LIB == 951 || !b->inputs) continue;  // an integrator reads in its update
                for (std::uint32_t i = 0; i < b->heldInp(); ++i) {
                    const std::int64_t q = producer(b->inputs[i]);
                    if (q >= 0 && moves[q - e.algebraicBegin])
                        computedAt[q - e.algebraicBegin] = std::min(computedAt[q - e.algebraicBegin], p);
                }
            }
            std::vector<Entry> deferred;
            for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p)
                if (moves[p - e.algebraicBegin]) deferred.push_back({p, computedAt[p - e.algebraicBegin]});
            sortByReadiness(deferred);
            for (const Entry& d : deferred) append(deferred_, e.flowBlocks, d.index, d.readyAfter);
        }
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin;) {
            if (moves[p - e.algebraicBegin]) {
                ++p;
                continue;
            }
            const std::uint32_t begin = p;
            while (p < e.sinkBegin && !moves[p - e.algebraicBegin]) ++p;
            walkBegin_.push_back(begin);
            walkEnd_.push_back(p);
        }
        // flowStateful usually lists the common integrators in the order of the walk, and then
        // each finds its own place without a search.
        std::size_t nextWalked = 0;
        std::vector<Entry> planned;
        std::uint32_t restFrom = e.integratorBegin;
        for (std::uint32_t i = e.integratorBegin; i < e.integratorEnd; ++i) {
            auto* b = e.flowStateful[i]->ID_LIB == 951 ? dynamic_cast<CLibEl_951*>(e.flowStateful[i]) : nullptr;
            if (!b || b->heldInp() < 1 || !b->inputs) continue;
            const double* source = b->inputs[0];
            // An input computed before the algebraic walk (sources, constants, or what a sink
            // shows from the step before) is final when the walk begins; one computed in the
            // walk, after the block that computes it. Its own output phase reads the state the
            // update writes, so it comes first.
            std::uint32_t readyAfter = e.algebraicBegin;
            if (const std::int64_t q = producer(source); q >= 0) readyAfter = computedAt[q - e.algebraicBegin] + 1;
            std::int64_t own = -1;
            if (nextWalked < walked.size() && e.flowBlocks[walked[nextWalked]] == b)
                own = walked[nextWalked++];
            else if (const std::int64_t q = producer(b->outputs); q >= 0 && e.flowBlocks[q] == b)
                own = q;
            if (own >= 0) readyAfter = std::max(readyAfter, computedAt[own - e.algebraicBegin] + 1);
            if (restFrom < i) {
                restBegin_.push_back(restFrom);
                restEnd_.push_back(i);
            }
            restFrom = i + 1;
            planned.push_back({i, readyAfter});
        }
        if (restFrom < e.integratorEnd) {
            restBegin_.push_back(restFrom);
            restEnd_.push_back(e.integratorEnd);
        }
        sortByReadiness(planned);
        for (const Entry& p : planned) append(plan_, e.flowStateful, p.index, p.readyAfter);
        plan_.shrink_to_fit();
        deferred_.shrink_to_fit();
        walkBegin_.shrink_to_fit();
        walkEnd_.shrink_to_fit();
        restBegin_.shrink_to_fit();
        restEnd_.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        clear();
    }
}

namespace {

// The updates of the integrators flowStateful[from, to) at stage S with the coefficients a; those
// with another computation in effect are left, which `left` then says.
template <int S>
void updateRange(CBlkTemplate* const* stateful, std::uint32_t from, std::uint32_t to, const double* a, double dT,
                 bool last, bool& left) {
    if (CLibEl_951::updateRow<S>(stateful + from, to - from, dT, a, last, false)) left = true;
}

// Entries [from, count) of a run whose position lies within `position` (readyAfter + k <= position
// for the plan, before + k < position for the deferred outputs, given as position - 1): the end.
std::uint32_t endWithin(std::uint32_t first, std::uint32_t count, std::uint64_t position) {
    if (position < first) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, position - first + 1));
}

}  // namespace

void EarlyUpdates::updateUpTo(const CSimEngine& e, std::uint32_t position, int s, const double* a, double dT,
                              bool last) {
    CBlkTemplate* const* stateful = e.flowStateful;
    const std::uint32_t runs = static_cast<std::uint32_t>(plan_.size());
    std::uint32_t r = next_, k = nextInRun_;
    while (r < runs) {
        const Run& run = plan_[r];
        const std::uint32_t to = endWithin(run.readyAfter, run.count, position);
        if (to > k) {
            const std::uint32_t from = run.index + k, end = run.index + to;
            switch (s) {
                case 1: updateRange<1>(stateful, from, end, a, dT, last, leftSome_); break;
                case 2: updateRange<2>(stateful, from, end, a, dT, last, leftSome_); break;
                case 3: updateRange<3>(stateful, from, end, a, dT, last, leftSome_); break;
                case 4: updateRange<4>(stateful, from, end, a, dT, last, leftSome_); break;
                case 5: updateRange<5>(stateful, from, end, a, dT, last, leftSome_); break;
                case 6: updateRange<6>(stateful, from, end, a, dT, last, leftSome_); break;
                default:
                    leftAll_ = true;
                    break;
            }
            k = to;
        }
        if (k < run.count) break;
        ++r;
        k = 0;
    }
    next_ = r;
    nextInRun_ = k;
}

void EarlyUpdates::outputsBefore(const CSimEngine& e, std::uint32_t position, int stage, bool reInit) {
    if (position == 0) return;
    CBlkTemplate* const* flow = e.flowBlocks;
    const std::uint32_t runs = static_cast<std::uint32_t>(deferred_.size());
    // The positions are kept in locals: a store into a block could otherwise be taken for a
    // store into them.
    std::uint32_t r = nextOutput_, k = nextOutputInRun_;
    while (r < runs) {
        const Run& run = deferred_[r];
        const std::uint32_t to = endWithin(run.readyAfter, run.count, std::uint64_t{position} - 1);
        if (k < to) {
            CLibEl_951::outputRow(flow + run.index + k, to - k, stage, reInit);
            k = to;
        }
        if (k < run.count) break;
        ++r;
        k = 0;
    }
    nextOutput_ = r;
    nextOutputInRun_ = k;
}

void EarlyUpdates::walkAndUpdate(CSimEngine& e) {
    SimContext& c = e.context;
    c.phase = 1;
    leftSome_ = leftAll_ = false;
    next_ = nextInRun_ = 0;
    nextOutput_ = nextOutputInRun_ = 0;
    const int s = c.stage;
    const bool reInit = c.reInit != 0;
    // The integrators' rows copy the stage's coefficients before they store anything. dT and
    // lastStage are taken here: no algebraic block changes them, so they are what the updates
    // after the whole walk read.
    const double* const a = c.butcher[s];
    const double dT = c.dT;
    const bool last = c.lastStage != 0;
    updateUpTo(e, e.algebraicBegin, s, a, dT, last);
    std::size_t range = 0;
    for (std::uint32_t begin = e.algebraicBegin; begin < e.sinkBegin;) {
        const std::uint32_t end = begin + std::min(kTile, e.sinkBegin - begin);
        outputsBefore(e, end, s, reInit);
        for (; range < walkBegin_.size() && walkBegin_[range] < end; ++range) {
            const std::uint32_t from = std::max(walkBegin_[range], begin);
            const std::uint32_t to = std::min(walkEnd_[range], end);
            e.blockRuns.walk(e.flowBlocks, e.amntBlocks, from, to);
            if (walkEnd_[range] > end) break;  // the range goes on in the next tile
        }
        updateUpTo(e, end, s, a, dT, last);
        begin = end;
    }
    // Outputs that no block of the walk reads, and the updates that wait for them.
    outputsBefore(e, UINT32_MAX, s, reInit);
    updateUpTo(e, UINT32_MAX, s, a, dT, last);
}

void EarlyUpdates::updateRest(CSimEngine& e) {
    SimContext& c = e.context;
    c.phase = 0;
    for (std::size_t r = 0; r < restBegin_.size(); ++r)
        e.statefulRuns.walk(e.flowStateful, e.amntStateful, restBegin_[r], restEnd_[r]);
    if (!leftSome_ && !leftAll_) return;
    // The planned integrators that kept another computation, in flow order: those whose
    // explicit computation is not in effect, which the walk could not have changed.
    std::size_t r = 0;
    for (std::uint32_t i = e.integratorBegin; i < e.integratorEnd; ++i) {
        while (r < restBegin_.size() && restEnd_[r] <= i) ++r;
        if (r < restBegin_.size() && restBegin_[r] <= i) continue;  // not planned: walked above
        auto* b = static_cast<CLibEl_951*>(e.flowStateful[i]);
        if (leftAll_ || !b->explicitInEffect()) b->calc();
    }
    leftSome_ = leftAll_ = false;
}
