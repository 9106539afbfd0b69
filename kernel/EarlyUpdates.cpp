#include "kernel/EarlyUpdates.h"

#include "kernel/Methods.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <unordered_map>

using BlocksLibrary::CLibEl_951;

namespace {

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
    left_.clear();
}

void EarlyUpdates::build(const CSimEngine& e) {
    clear();
    if (!e.flowBlocks || !e.flowStateful || e.integratorBegin >= e.integratorEnd || e.integratorEnd > e.amntStateful ||
        e.algebraicBegin >= e.sinkBegin || e.sinkBegin > e.amntBlocks)
        return;
    // The time-change block alters dT; it is a sink, computed after the updates of stage 1,
    // but a walk that held one would have to update in order.
    for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p)
        if (e.flowBlocks[p]->ID_LIB == 803) return;
    try {
        // Where each output of the algebraic range is computed, by its address.
        std::unordered_map<const double*, std::uint32_t> outputs;
        outputs.reserve(2 * std::size_t{e.sinkBegin - e.algebraicBegin});
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p) {
            const CBlkTemplate* b = e.flowBlocks[p];
            for (std::uint32_t o = 0; b->outputs && o < b->heldOut; ++o)
                // A block's outputs never overlap another's; if two did, nothing is planned.
                if (!outputs.emplace(b->outputs + o, p).second) return;
        }
        const auto producer = [&](const double* source) -> std::int64_t {
            const auto it = outputs.find(source);
            return it == outputs.end() ? -1 : std::int64_t{it->second};
        };

        // When each common integrator's output is computed: at its place, or, if it moves,
        // before the first block of the walk that reads it (or at the end of the walk).
        const std::uint32_t range = e.sinkBegin - e.algebraicBegin;
        bool movable = true;
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin && movable; ++p)
            movable = readsOnlyInputs(e.flowBlocks[p]->ID_LIB);
        std::vector<std::uint32_t> computedAt(range);
        std::vector<std::uint8_t> moves(range, 0);
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p) {
            computedAt[p - e.algebraicBegin] = p;
            const CBlkTemplate* b = e.flowBlocks[p];
            if (movable && b->ID_LIB == 951) {
                const auto* x = dynamic_cast<const CLibEl_951*>(b);
                if (x && x->heldOut == 1 && x->outputs == &x->outValue) {
                    moves[p - e.algebraicBegin] = 1;
                    computedAt[p - e.algebraicBegin] = e.sinkBegin;
                }
            }
        }
        if (movable) {
            for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p) {
                const CBlkTemplate* b = e.flowBlocks[p];
                if (b->ID_LIB == 951 || !b->inputs) continue;  // an integrator reads in its update
                for (std::uint32_t i = 0; i < b->heldInp; ++i) {
                    const std::int64_t q = producer(b->inputs[i]);
                    if (q >= 0 && moves[q - e.algebraicBegin])
                        computedAt[q - e.algebraicBegin] = std::min(computedAt[q - e.algebraicBegin], p);
                }
            }
            for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p)
                if (moves[p - e.algebraicBegin])
                    deferred_.push_back({static_cast<CLibEl_951*>(e.flowBlocks[p]), computedAt[p - e.algebraicBegin]});
            std::stable_sort(deferred_.begin(), deferred_.end(),
                             [](const Deferred& a, const Deferred& b) { return a.before < b.before; });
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
        // The common integrators in the order of the walk: flowStateful usually lists them so,
        // and then each finds its own place without a search.
        std::vector<std::uint32_t> walked;
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p)
            if (e.flowBlocks[p]->ID_LIB == 951) walked.push_back(p);
        std::size_t nextWalked = 0;
        std::vector<Entry>& planned = plan_;
        std::uint32_t restFrom = e.integratorBegin;
        for (std::uint32_t i = e.integratorBegin; i < e.integratorEnd; ++i) {
            auto* b = e.flowStateful[i]->ID_LIB == 951 ? dynamic_cast<CLibEl_951*>(e.flowStateful[i]) : nullptr;
            if (!b || b->heldInp < 1 || !b->inputs) continue;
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
            planned.push_back({b, source, readyAfter, i});
        }
        if (restFrom < e.integratorEnd) {
            restBegin_.push_back(restFrom);
            restEnd_.push_back(e.integratorEnd);
        }
        std::stable_sort(planned.begin(), planned.end(),
                         [](const Entry& a, const Entry& b) { return a.readyAfter < b.readyAfter; });
        left_.reserve(planned.size());
    } catch (const std::bad_alloc&) {
        clear();
    }
}

namespace {

// The updates of plan [from, to) at stage S with the coefficients a; returns where it stopped:
// at `to`, or at the first entry whose block has another computation in effect.
template <int S, class Entry>
std::uint32_t updateRange(const Entry* plan, std::uint32_t from, std::uint32_t to, const double* a, double dT,
                          bool last) {
    for (std::uint32_t k = from; k < to; ++k)
        if (!plan[k].block->updateEarly(plan[k].source, S, dT, a, last)) return k;
    return to;
}

}  // namespace

void EarlyUpdates::updateUpTo(std::uint32_t position, int s, const double* a, double dT, bool last) {
    const Entry* const plan = plan_.data();
    const std::uint32_t planned = static_cast<std::uint32_t>(plan_.size());
    std::uint32_t next = next_;
    std::uint32_t to = next;
    while (to < planned && plan[to].readyAfter <= position) ++to;
    while (next < to) {
        std::uint32_t done = next;
        switch (s) {
            case 1: done = updateRange<1>(plan, next, to, a, dT, last); break;
            case 2: done = updateRange<2>(plan, next, to, a, dT, last); break;
            case 3: done = updateRange<3>(plan, next, to, a, dT, last); break;
            case 4: done = updateRange<4>(plan, next, to, a, dT, last); break;
            case 5: done = updateRange<5>(plan, next, to, a, dT, last); break;
            case 6: done = updateRange<6>(plan, next, to, a, dT, last); break;
            default: break;
        }
        next = done;
        if (next < to) left_.push_back(next++);  // updated in its place, by updateRest
    }
    next_ = next;
}

void EarlyUpdates::outputsBefore(std::uint32_t position, int stage, bool reInit) {
    const Deferred* const d = deferred_.data();
    const std::uint32_t count = static_cast<std::uint32_t>(deferred_.size());
    // The position is kept in a local: a store into a block could otherwise be taken for a
    // store into it.
    std::uint32_t k = nextOutput_;
    for (; k < count && d[k].before < position; ++k)
        if (!d[k].block->outputEarly(stage, reInit)) d[k].block->calc();
    nextOutput_ = k;
}

void EarlyUpdates::walkAndUpdate(CSimEngine& e) {
    SimContext& c = e.context;
    c.phase = 1;
    left_.clear();
    next_ = 0;
    nextOutput_ = 0;
    const int s = c.stage;
    const bool reInit = c.reInit != 0;
    // The row is copied, so that the stores into the blocks need not be taken for stores into
    // the context. dT and lastStage too: no algebraic block changes them, so they are what the
    // updates after the whole walk read.
    double a[kMostStages + 1] = {};
    for (int j = 1; j <= s && j <= kMostStages; ++j) a[j] = c.butcher[s][j];
    const double dT = c.dT;
    const bool last = c.lastStage != 0;
    updateUpTo(e.algebraicBegin, s, a, dT, last);
    std::size_t range = 0;
    for (std::uint32_t begin = e.algebraicBegin; begin < e.sinkBegin;) {
        const std::uint32_t end = begin + std::min(kTile, e.sinkBegin - begin);
        outputsBefore(end, s, reInit);
        for (; range < walkBegin_.size() && walkBegin_[range] < end; ++range) {
            const std::uint32_t from = std::max(walkBegin_[range], begin);
            const std::uint32_t to = std::min(walkEnd_[range], end);
            e.blockRuns.walk(e.flowBlocks, e.amntBlocks, from, to);
            if (walkEnd_[range] > end) break;  // the range goes on in the next tile
        }
        updateUpTo(end, s, a, dT, last);
        begin = end;
    }
    // Outputs that no block of the walk reads, and the updates that wait for them.
    outputsBefore(UINT32_MAX, s, reInit);
    updateUpTo(UINT32_MAX, s, a, dT, last);
    for (; next_ < plan_.size(); ++next_) left_.push_back(next_);
}

void EarlyUpdates::updateRest(CSimEngine& e) {
    SimContext& c = e.context;
    c.phase = 0;
    for (std::size_t r = 0; r < restBegin_.size(); ++r)
        e.statefulRuns.walk(e.flowStateful, e.amntStateful, restBegin_[r], restEnd_[r]);
    if (left_.empty()) return;
    for (std::uint32_t& k : left_) k = plan_[k].index;
    std::sort(left_.begin(), left_.end());
    for (const std::uint32_t i : left_) e.flowStateful[i]->calc();
    left_.clear();
}
