#include "kernel/EarlyUpdates.h"

#include "kernel/Methods.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <unordered_map>

using BlocksLibrary::CLibEl_951;

void EarlyUpdates::clear() {
    plan_.clear();
    restBegin_.clear();
    restEnd_.clear();
    left_.clear();
    leftIndex_.clear();
}

void EarlyUpdates::build(const CSimEngine& e) {
    clear();
    if (!e.flowBlocks || !e.flowStateful || e.integratorBegin >= e.integratorEnd || e.integratorEnd > e.amntStateful ||
        e.algebraicBegin >= e.sinkBegin || e.sinkBegin > e.amntBlocks)
        return;
    try {
        // Where each output of the algebraic range is computed: the address ranges sorted, so an
        // input is found by a binary search.
        struct Outputs {
            const double* begin;
            const double* end;
            std::uint32_t position;
        };
        std::vector<Outputs> outputs;
        outputs.reserve(e.sinkBegin - e.algebraicBegin);
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p) {
            const CBlkTemplate* b = e.flowBlocks[p];
            if (b->outputs && b->heldOut) outputs.push_back({b->outputs, b->outputs + b->heldOut, p});
        }
        std::sort(outputs.begin(), outputs.end(), [](const Outputs& a, const Outputs& b) { return a.begin < b.begin; });
        // Where each integrator computes its output in the algebraic range.
        std::unordered_map<const CBlkTemplate*, std::uint32_t> position;
        for (std::uint32_t p = e.algebraicBegin; p < e.sinkBegin; ++p)
            if (e.flowBlocks[p]->ID_LIB == 951) position.emplace(e.flowBlocks[p], p);
        // A block's outputs never overlap another's; if two ranges did, nothing is planned.
        for (std::size_t i = 1; i < outputs.size(); ++i)
            if (outputs[i].begin < outputs[i - 1].end) return;

        std::vector<Entry>& planned = plan_;
        std::uint32_t restFrom = e.integratorBegin;
        for (std::uint32_t i = e.integratorBegin; i < e.integratorEnd; ++i) {
            auto* b = e.flowStateful[i]->ID_LIB == 951 ? dynamic_cast<CLibEl_951*>(e.flowStateful[i]) : nullptr;
            if (!b || b->heldInp < 1 || !b->inputs) continue;
            const double* source = b->inputs[0];
            // An input computed before the algebraic walk (sources, constants, or what a sink
            // shows from the step before) is final when the walk begins.
            std::uint32_t readyAfter = e.algebraicBegin;
            auto it = std::upper_bound(outputs.begin(), outputs.end(), source,
                                       [](const double* s, const Outputs& o) { return s < o.begin; });
            if (it != outputs.begin() && source < (it - 1)->end) readyAfter = (it - 1)->position + 1;
            // Its own output phase reads the state the update writes, so it comes first.
            if (const auto own = position.find(b); own != position.end()) readyAfter = std::max(readyAfter, own->second + 1);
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
        leftIndex_.reserve(planned.size());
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
    std::uint32_t to = next_;
    while (to < planned && plan[to].readyAfter <= position) ++to;
    while (next_ < to) {
        std::uint32_t done = next_;
        switch (s) {
            case 1: done = updateRange<1>(plan, next_, to, a, dT, last); break;
            case 2: done = updateRange<2>(plan, next_, to, a, dT, last); break;
            case 3: done = updateRange<3>(plan, next_, to, a, dT, last); break;
            case 4: done = updateRange<4>(plan, next_, to, a, dT, last); break;
            case 5: done = updateRange<5>(plan, next_, to, a, dT, last); break;
            case 6: done = updateRange<6>(plan, next_, to, a, dT, last); break;
            default: break;
        }
        next_ = done;
        if (next_ < to) left_.push_back(next_++);  // updated in its place, by updateRest
    }
}

void EarlyUpdates::walkAndUpdate(CSimEngine& e) {
    SimContext& c = e.context;
    c.phase = 1;
    left_.clear();
    next_ = 0;
    const int s = c.stage;
    // The row is copied, so that the stores into the blocks need not be taken for stores into
    // the context. dT and lastStage too: no algebraic block changes them, so they are what the
    // updates after the whole walk read.
    double a[kMostStages + 1] = {};
    for (int j = 1; j <= s && j <= kMostStages; ++j) a[j] = c.butcher[s][j];
    const double dT = c.dT;
    const bool last = c.lastStage != 0;
    updateUpTo(e.algebraicBegin, s, a, dT, last);
    for (std::uint32_t begin = e.algebraicBegin; begin < e.sinkBegin;) {
        const std::uint32_t end = begin + std::min(kTile, e.sinkBegin - begin);
        e.blockRuns.walk(e.flowBlocks, e.amntBlocks, begin, end);
        updateUpTo(end, s, a, dT, last);
        begin = end;
    }
    // Every entry is ready by the end of the range; this only guards the plan.
    for (; next_ < plan_.size(); ++next_) left_.push_back(next_);
}

void EarlyUpdates::updateRest(CSimEngine& e) {
    SimContext& c = e.context;
    c.phase = 0;
    for (std::size_t r = 0; r < restBegin_.size(); ++r)
        e.statefulRuns.walk(e.flowStateful, e.amntStateful, restBegin_[r], restEnd_[r]);
    if (left_.empty()) return;
    leftIndex_.clear();
    for (const std::uint32_t k : left_) leftIndex_.push_back(plan_[k].index);
    std::sort(leftIndex_.begin(), leftIndex_.end());
    for (const std::uint32_t i : leftIndex_) e.flowStateful[i]->calc();
}
