// The Newton system's structure from the wiring, the colouring of its columns into probing
// passes, and its sparse LU.
#include "kernel/NewtonStructure.h"

#include "kernel/Methods.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/blocks/SolverPorts.h"

#include <suitesparse/btf.h>
#include <suitesparse/klu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <unordered_map>

using BlocksLibrary::CIntegrator;
using BlocksLibrary::CLibEl_798;
using BlocksLibrary::CLibEl_898;
using BlocksLibrary::CLibEl_951;

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Which block of the algebraic range owns an output address: the ranges of the blocks' output
// arrays, sorted by address.
class OutputOwners {
public:
    OutputOwners(CBlkTemplate* const* blocks, std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t i = begin; i < end; ++i)
            if (blocks[i]->outputs && blocks[i]->heldOut() != 0)
                ranges_.push_back({blocks[i]->outputs, blocks[i]->heldOut(), i});
        std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    }
    std::uint32_t owner(const double* address) const {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                   [](const double* a, const Range& r) { return a < r.first; });
        if (it == ranges_.begin()) return kNone;
        --it;
        return address < it->first + it->count ? it->flowIndex : kNone;
    }

private:
    struct Range {
        const double* first;
        std::uint16_t count;
        std::uint32_t flowIndex;
    };
    std::vector<Range> ranges_;
};

// The block as the final class that the library id Id names, or null. Each of these ids is
// made by one final class alone, so the id answers what a dynamic_cast would, without walking
// the type information (which compares the classes' names by strcmp on every miss).
template <class T, std::int32_t Id>
T* asKind(CBlkTemplate* b) {
    static_assert(std::is_final_v<T>);
    return b && b->ID_LIB == Id ? static_cast<T*>(b) : nullptr;
}

// Blocks that decide only at the step's first stage, outside probing, and keep their outputs
// otherwise: the logic and comparison blocks, the sign, the sample-and-hold.
bool holdsOutsideDecisions(const CBlkTemplate* b) {
    switch (b->ID_LIB) {
        case 127: case 128: case 129: case 130: case 131: case 151: return true;
        default: return false;
    }
}

// Blocks whose outputs, after the step's first stage, follow from their inputs and parameters
// alone: the arithmetic blocks, and the selector, whose choice is made at the first stage.
bool followsInputsAfterFirstStage(const CBlkTemplate* b) {
    switch (b->ID_LIB) {
        case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107: case 108: case 140: return true;
        default: return false;
    }
}

}  // namespace

void NewtonStructure::reset(std::uint16_t size) {
    loop = NewtonPattern{};
    implicit = NewtonPattern{};
    loopLU.reset();
    implicitLU.reset();
    loopLUTried = implicitLUTried = false;
    loopMatchTried = implicitMatchTried = false;
    columnScale.assign(size, 0.0);
    probeSaved.assign(size, 0.0);
    probeSteps.assign(size, 0.0);
    probeDiffs.assign(size, 0.0);
    correction.assign(size, 0.0);
    pivotFound.assign(size, 0);
    lastSwaps = 0;
    matrixDirty = true;
    stageStart.built = false;
    stageStart.changing.clear();
    stageStart.position = 0;
    evaluation.built = false;
    evaluation.rows.clear();
    evaluation.rank.clear();
    afterUpdate.built = false;
    afterUpdate.rows.clear();
}

void buildNewtonPattern(const CSimEngine& e, bool implicitStage, NewtonPattern& p) {
    p = NewtonPattern{};
    p.built = true;
    const std::uint16_t n = e.newtonMax;
    const std::uint32_t scratchSlot = std::uint32_t{e.newtonSize} + 1;  // the probe column the passes announce
    if (n == 0 || !e.flowBlocks || e.sinkBegin > e.amntBlocks || e.algebraicBegin > e.sinkBegin) return;
    CBlkTemplate* const* blocks = e.flowBlocks;
    const std::uint32_t begin = e.algebraicBegin, end = e.sinkBegin;
    const OutputOwners owners(blocks, begin, end);

    // Who reads whom: an edge from each block of the range to every block of the range that
    // reads one of its outputs. An integrator's output is its state or stage value, never a
    // function of its inputs at the same evaluation, so nothing passes through it.
    std::vector<std::vector<std::uint32_t>> readers(end - begin), feeds(end - begin);
    std::vector<std::uint32_t> source(n, kNone);  // flow index of the block that shows unknown j
    std::vector<std::uint32_t> equationBlock(n, kNone);
    bool clash = false;
    for (std::uint32_t q = begin; q < end; ++q) {
        CBlkTemplate* b = blocks[q];
        if (auto* x = asKind<CLibEl_798, 798>(b)) {
            const std::uint32_t s = x->unknownSlot;
            if (s == scratchSlot) clash = true;
            if (s >= 1 && s <= n) {
                if (source[s - 1] != kNone) clash = true;
                source[s - 1] = q;
            }
        }
        if (auto* g = asKind<CLibEl_898, 898>(b)) {
            const std::uint32_t s = g->equationSlot;
            if (s >= 1 && s <= n) {
                if (equationBlock[s - 1] != kNone) clash = true;
                equationBlock[s - 1] = q;
            }
        }
        if (asKind<CLibEl_951, 951>(b)) continue;
        for (std::uint16_t i = 0; i < b->heldInp(); ++i) {
            const std::uint32_t from = b->inputs ? owners.owner(b->inputs[i]) : kNone;
            if (from != kNone && from != q) {
                readers[from - begin].push_back(q);
                feeds[q - begin].push_back(from);
            }
        }
    }

    // The integrators whose stage equation is part of an implicit stage: the flow index of each
    // (for the unknown it shows) and the blocks of the range its inputs read.
    struct Equation {
        std::uint32_t stateful;
        std::uint16_t row;
        std::uint16_t ownColumn;  // 0 or the 1-based slot of its stage value
    };
    std::vector<Equation> integrators;
    std::vector<std::vector<std::uint32_t>> rowFeeds(n);
    std::vector<std::vector<std::uint32_t>> integratorReaders(end - begin);  // indices into integrators
    std::vector<std::uint32_t> integratorSource(n, kNone);
    const bool integratorsProbed = methodFamily(e.context.IntMethod) != MethodFamily::Explicit;
    if (e.flowStateful) {
        std::unordered_map<const CBlkTemplate*, std::uint32_t> flowIndex;
        for (std::uint32_t q = begin; q < end; ++q) flowIndex.emplace(blocks[q], q);
        for (std::uint32_t k = e.integratorBegin; k < e.integratorEnd && k < e.amntStateful; ++k) {
            auto* in = dynamic_cast<CIntegrator*>(e.flowStateful[k]);
            if (!in) continue;
            // Under an explicit method the integrators never show a probe, whatever their slot.
            if (in->unknownSlot == scratchSlot && integratorsProbed) clash = true;
            if (!implicitStage) continue;
            const std::uint32_t u = in->unknownSlot, r = in->equationSlot;
            if (u >= 1 && u <= n) {
                const auto at = flowIndex.find(in);
                if (at == flowIndex.end() || source[u - 1] != kNone) clash = true;
                else source[u - 1] = integratorSource[u - 1] = at->second;
            }
            if (r < 1 || r > n) continue;
            if (equationBlock[r - 1] != kNone) clash = true;
            equationBlock[r - 1] = kNone - 1;  // taken
            const auto index = static_cast<std::uint32_t>(integrators.size());
            integrators.push_back({k, static_cast<std::uint16_t>(r - 1), static_cast<std::uint16_t>(u <= n ? u : 0)});
            for (std::uint16_t i = 0; i < in->heldInp(); ++i) {
                const std::uint32_t from = in->inputs ? owners.owner(in->inputs[i]) : kNone;
                if (from != kNone) {
                    integratorReaders[from - begin].push_back(index);
                    rowFeeds[r - 1].push_back(from);
                }
            }
        }
    }
    if (clash) return;

    // Blocks that decide only at the step's first stage and keep their outputs while a column
    // is probed (the logic and comparison blocks, the sign, the sample-and-hold): nothing
    // passes through them to a probe, so a cone stops there, and the entries come out as the
    // column probe gives them (its evaluations find those outputs unchanged).
    std::vector<std::uint8_t> held(end - begin, 0);
    for (std::uint32_t q = begin; q < end; ++q) held[q - begin] = holdsOutsideDecisions(blocks[q]);

    // Each column's cone (the blocks downstream of its unknown, its own block included) and the
    // rows it reaches.
    std::vector<std::vector<std::uint32_t>> cone(n);
    std::vector<std::vector<std::uint16_t>> rows(n);
    std::vector<std::uint32_t> seen(end - begin, kNone);
    std::vector<std::uint32_t> seenIntegrator(integrators.size(), kNone);
    std::vector<std::uint32_t> stack;
    p.columnShown.assign(n, 0);
    for (std::uint16_t j = 0; j < n; ++j) {
        if (source[j] == kNone) continue;
        p.columnShown[j] = 1;
        stack.assign(1, source[j]);
        seen[source[j] - begin] = j;
        while (!stack.empty()) {
            const std::uint32_t q = stack.back();
            stack.pop_back();
            cone[j].push_back(q);
            if (auto* g = asKind<CLibEl_898, 898>(blocks[q]); g && g->equationSlot >= 1 && g->equationSlot <= n)
                rows[j].push_back(static_cast<std::uint16_t>(g->equationSlot - 1));
            for (std::uint32_t k : integratorReaders[q - begin])
                if (seenIntegrator[k] != j) {
                    seenIntegrator[k] = j;
                    rows[j].push_back(integrators[k].row);
                }
            for (std::uint32_t r : readers[q - begin])
                if (seen[r - begin] != j && !held[r - begin]) {
                    seen[r - begin] = j;
                    stack.push_back(r);
                }
        }
        for (std::uint32_t k = 0; k < integrators.size(); ++k)
            if (integrators[k].ownColumn == j + 1 && seenIntegrator[k] != j) {
                seenIntegrator[k] = j;
                rows[j].push_back(integrators[k].row);
            }
        std::sort(cone[j].begin(), cone[j].end());
        std::sort(rows[j].begin(), rows[j].end());
    }

    p.columnStart.assign(1, 0);
    p.coneStart.assign(1, 0);
    for (std::uint16_t j = 0; j < n; ++j) {
        p.rowIndex.insert(p.rowIndex.end(), rows[j].begin(), rows[j].end());
        p.columnStart.push_back(static_cast<std::uint32_t>(p.rowIndex.size()));
        p.coneBlocks.insert(p.coneBlocks.end(), cone[j].begin(), cone[j].end());
        p.coneStart.push_back(static_cast<std::uint32_t>(p.coneBlocks.size()));
    }
    p.integratorSource = std::move(integratorSource);
    p.begin = begin;
    p.feedStart.assign(1, 0);
    for (const auto& f : feeds) {
        p.feeds.insert(p.feeds.end(), f.begin(), f.end());
        p.feedStart.push_back(static_cast<std::uint32_t>(p.feeds.size()));
    }
    p.rowFeedStart.assign(1, 0);
    for (const auto& f : rowFeeds) {
        p.rowFeeds.insert(p.rowFeeds.end(), f.begin(), f.end());
        p.rowFeedStart.push_back(static_cast<std::uint32_t>(p.rowFeeds.size()));
    }
    p.rowBlock.assign(n, kNone);
    for (std::uint16_t r = 0; r < n; ++r)
        if (equationBlock[r] < kNone - 1) p.rowBlock[r] = equationBlock[r];
    p.columnSource = source;
    p.rowIntegrator.assign(n, kNone);
    for (const Equation& q : integrators) p.rowIntegrator[q.row] = q.stateful;
    p.usable = true;  // the passes over every entry are made at their first use
}

void buildNewtonPasses(const NewtonPattern& p, CBlkTemplate* const* blocks, const std::vector<std::uint8_t>* leftOut,
                       NewtonPasses& out, const std::vector<std::uint32_t>* rank) {
    out = NewtonPasses{};
    const std::size_t n = p.columnStart.size() - 1;
    auto kept = [&](std::uint16_t r) { return !leftOut || !(*leftOut)[r]; };

    // Greedy colouring: each column takes the first colour that no column sharing a row holds.
    std::vector<std::vector<std::uint16_t>> rowColumns(n);
    std::vector<std::uint8_t> reaches(n, 0);
    for (std::uint16_t j = 0; j < n; ++j)
        for (std::uint32_t k = p.columnStart[j]; k < p.columnStart[j + 1]; ++k)
            if (kept(p.rowIndex[k])) {
                rowColumns[p.rowIndex[k]].push_back(j);
                reaches[j] = 1;
            }
    std::vector<std::uint32_t> colour(n, kNone), forbidden;
    std::uint32_t colours = 0;
    for (std::uint16_t j = 0; j < n; ++j) {
        if (!reaches[j]) continue;  // reaches nothing: its column stays 0 without a pass
        for (std::uint32_t k = p.columnStart[j]; k < p.columnStart[j + 1]; ++k)
            for (std::uint16_t other : rowColumns[p.rowIndex[k]])
                if (colour[other] != kNone) {
                    if (forbidden.size() <= colour[other]) forbidden.resize(colour[other] + 1, kNone);
                    forbidden[colour[other]] = j;
                }
        std::uint32_t c = 0;
        while (c < forbidden.size() && forbidden[c] == j) ++c;
        colour[j] = c;
        colours = std::max(colours, c + 1);
    }

    // The passes. A block that an earlier pass moved and this one reads without running it is
    // put back first; only such blocks keep a copy of their outputs at the current point.
    const std::size_t range = p.feedStart.size() - 1;
    std::vector<std::uint32_t> current, offset(range, kNone), movedBy(range, kNone), inPass(range, kNone),
        restored(range, kNone), inCone(range, kNone), leads(range, kNone), stack;
    auto mayRestore = [&](std::uint32_t from, std::uint32_t g) {
        const std::uint32_t b = from - p.begin;
        if (inPass[b] == g || movedBy[b] == kNone || restored[b] == g) return;
        restored[b] = g;
        CBlkTemplate* const block = blocks[from];
        if (offset[b] == kNone) {
            offset[b] = static_cast<std::uint32_t>(out.savedAt.size());
            for (std::uint16_t o = 0; o < block->heldOut(); ++o) out.savedAt.push_back(block->outputs + o);
        }
        for (std::uint16_t o = 0; o < block->heldOut(); ++o) out.restore.push_back(offset[b] + o);
        movedBy[b] = kNone;  // at the current point again
    };
    std::vector<std::uint32_t> rowPass(n, kNone);
    out.columnStart.assign(1, 0);
    out.blockStart.assign(1, 0);
    out.integratorStart.assign(1, 0);
    out.rowStart.assign(1, 0);
    out.rerunStart.assign(1, 0);
    out.restoreStart.assign(1, 0);
    for (std::uint32_t g = 0; g < colours; ++g) {
        current.clear();
        for (std::uint16_t j = 0; j < n; ++j) {
            if (colour[j] != g) continue;
            out.columns.push_back(j);
            if (p.integratorSource[j] != kNone) out.rerun.push_back(p.integratorSource[j]);
            current.insert(current.end(), p.coneBlocks.begin() + p.coneStart[j], p.coneBlocks.begin() + p.coneStart[j + 1]);
            for (std::uint32_t k = p.columnStart[j]; k < p.columnStart[j + 1]; ++k) {
                const std::uint16_t r = p.rowIndex[k];
                if (!kept(r)) continue;
                out.rows.push_back(r);
                out.rowColumn.push_back(j);
                rowPass[r] = g;
            }
        }
        std::sort(current.begin(), current.end());
        current.erase(std::unique(current.begin(), current.end()), current.end());
        // Of the cone, only what leads to an equation of the pass is run (an element's output
        // blocks, or the reference node's balance left out, are not), with the pass's own
        // unknowns, whose blocks an integrator's stage equation reads beside its input.
        for (std::uint32_t q : current) inCone[q - p.begin] = g;
        stack.clear();
        auto reach = [&](std::uint32_t q) {
            if (q == kNone || inCone[q - p.begin] != g || leads[q - p.begin] == g) return;
            leads[q - p.begin] = g;
            stack.push_back(q);
        };
        for (std::uint32_t k = out.columnStart[g]; k < out.columns.size(); ++k) reach(p.columnSource[out.columns[k]]);
        for (std::uint16_t r = 0; r < n; ++r) {
            if (rowPass[r] != g) continue;
            reach(p.rowBlock[r]);
            for (std::uint32_t k = p.rowFeedStart[r]; k < p.rowFeedStart[r + 1]; ++k) reach(p.rowFeeds[k]);
        }
        while (!stack.empty()) {
            const std::uint32_t q = stack.back();
            stack.pop_back();
            for (std::uint32_t k = p.feedStart[q - p.begin]; k < p.feedStart[q - p.begin + 1]; ++k) reach(p.feeds[k]);
        }
        current.erase(std::remove_if(current.begin(), current.end(), [&](std::uint32_t q) { return leads[q - p.begin] != g; }),
                      current.end());
        for (std::uint32_t q : current) inPass[q - p.begin] = g;
        for (std::uint32_t q : current)
            for (std::uint32_t k = p.feedStart[q - p.begin]; k < p.feedStart[q - p.begin + 1]; ++k) mayRestore(p.feeds[k], g);
        for (std::uint16_t r = 0; r < n; ++r)
            if (rowPass[r] == g && p.rowIntegrator[r] != kNone)
                for (std::uint32_t k = p.rowFeedStart[r]; k < p.rowFeedStart[r + 1]; ++k) mayRestore(p.rowFeeds[k], g);
        for (std::uint32_t q : current) movedBy[q - p.begin] = g;
        if (rank && rank->size() == range)
            std::sort(current.begin(), current.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return (*rank)[a - p.begin] < (*rank)[b - p.begin]; });
        out.blocks.insert(out.blocks.end(), current.begin(), current.end());
        std::vector<std::uint32_t> reached;
        for (std::uint16_t r = 0; r < n; ++r)
            if (rowPass[r] == g && p.rowIntegrator[r] != kNone) reached.push_back(p.rowIntegrator[r]);
        std::sort(reached.begin(), reached.end());
        out.integrators.insert(out.integrators.end(), reached.begin(), reached.end());
        out.columnStart.push_back(static_cast<std::uint32_t>(out.columns.size()));
        out.blockStart.push_back(static_cast<std::uint32_t>(out.blocks.size()));
        out.integratorStart.push_back(static_cast<std::uint32_t>(out.integrators.size()));
        out.rowStart.push_back(static_cast<std::uint32_t>(out.rows.size()));
        out.rerunStart.push_back(static_cast<std::uint32_t>(out.rerun.size()));
        out.restoreStart.push_back(static_cast<std::uint32_t>(out.restore.size()));
    }
    out.savedOutputs.assign(out.savedAt.size(), 0.0);

    out.calls.clear();
    for (std::uint32_t g = 0; g < colours; ++g) {
        for (std::uint32_t k = out.blockStart[g]; k < out.blockStart[g + 1]; ++k) out.calls.add(blocks[out.blocks[k]]);
        out.calls.closeGroup(out.blockStart[g]);
    }
}

void buildStageStart(const CSimEngine& e, NewtonStructure& s) {
    auto& start = s.stageStart;
    start.built = true;
    start.changing.clear();
    start.position = 0;
    if (!e.flowBlocks || e.sinkBegin > e.amntBlocks || e.algebraicBegin > e.sinkBegin) return;
    CBlkTemplate* const* blocks = e.flowBlocks;
    std::vector<std::uint32_t> changing;
    // The outputs of the step's sources (computed at its first stage only) and of the algebraic
    // blocks; anything else a block reads may change from stage to stage.
    const OutputOwners owners(blocks, 0, e.sinkBegin);
    std::vector<std::uint8_t> unchanged(e.sinkBegin, 0);
    for (std::uint32_t q = 0; q < e.amntStepSources && q < e.sinkBegin; ++q) unchanged[q] = 1;
    const SimContext& c = e.context;
    for (std::uint32_t q = e.algebraicBegin; q < e.sinkBegin; ++q) {
        CBlkTemplate* b = blocks[q];
        if (asKind<CLibEl_798, 798>(b)) {
            unchanged[q] = 1;  // shows its unknown, compared before the stage
            continue;
        }
        if (holdsOutsideDecisions(b)) {
            unchanged[q] = 1;  // computes nothing after the first stage
            continue;
        }
        bool same = followsInputsAfterFirstStage(b) && (b->heldInp() == 0 || b->inputs);
        for (std::uint16_t i = 0; same && i < b->heldInp(); ++i) {
            const double* a = b->inputs[i];
            if (a == &c.zeroSource || a == &c.oneSource) continue;
            const std::uint32_t from = owners.owner(a);
            same = from != kNone && from < q && unchanged[from];
        }
        unchanged[q] = same;
        if (!same) changing.push_back(q);
    }
    const auto& order = s.evaluation;
    if (order.built && order.rank.size() == e.sinkBegin - e.algebraicBegin)
        std::sort(changing.begin(), changing.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return order.rank[a - order.begin] < order.rank[b - order.begin]; });
    for (std::uint32_t q : changing) start.changing.add(blocks[q]);
    start.changing.closeGroup(0);
}

namespace {

// The kinds whose blocks compute from their wired inputs, their own members and the context
// alone, writing only their own outputs (a constraint its own residual and matrix row, and the
// count of equations outside tolerance, which goes down the same whatever the order).
bool movableWithinLevel(const CBlkTemplate* b) {
    switch (b->ID_LIB) {
        case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107: case 108:
        case 127: case 128: case 129: case 130: case 131: case 140: case 151: case 798: case 898: case 951:
            return true;
        default: return false;
    }
}

// The kinds whose evaluation, with inputs that did not move since their last one at the same
// stage, gives what they hold already: arithmetic, stateless comparison and logic, the
// selector, the sample-and-hold (a sample taken again at the same time is the same), and the
// integrator's output under an explicit method (its state, whatever its input).
bool repeatsItself(const CBlkTemplate* b) {
    switch (b->ID_LIB) {
        case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107: case 108:
        case 127: case 128: case 129: case 140: case 151: case 951:
            return true;
        default: return false;
    }
}

}  // namespace

void buildEvaluationOrder(const CSimEngine& e, NewtonStructure& s) {
    auto& order = s.evaluation;
    order.built = true;
    order.rows.clear();
    order.rank.clear();
    order.begin = e.algebraicBegin;
    if (!e.flowBlocks || e.sinkBegin > e.amntBlocks || e.algebraicBegin > e.sinkBegin) return;
    CBlkTemplate* const* blocks = e.flowBlocks;
    std::vector<std::uint32_t> sequence;
    sequence.reserve(e.sinkBegin - e.algebraicBegin);
    // Runs of movable blocks of one settled level, each sorted by kind, stable; any other
    // block ends a run and keeps its place.
    std::uint32_t first = e.algebraicBegin;
    auto flush = [&](std::uint32_t last) {
        const auto at = sequence.size();
        for (std::uint32_t q = first; q < last; ++q) sequence.push_back(q);
        std::stable_sort(sequence.begin() + static_cast<std::ptrdiff_t>(at), sequence.end(),
                         [&](std::uint32_t a, std::uint32_t b) {
                             // Classes of one kind (the summators of two and of three inputs)
                             // apart, so that each makes rows of its own.
                             const CBlkTemplate* x = blocks[a];
                             const CBlkTemplate* y = blocks[b];
                             if (x->ID_LIB != y->ID_LIB) return x->ID_LIB < y->ID_LIB;
                             return std::less<BlockRunner>()(x->runner(), y->runner());
                         });
        first = last;
    };
    for (std::uint32_t q = e.algebraicBegin; q < e.sinkBegin; ++q) {
        const CBlkTemplate* b = blocks[q];
        const bool movable = b->levelFixed && movableWithinLevel(b);
        if (!movable) {
            flush(q);
            sequence.push_back(q);
            first = q + 1;
        } else if (q > first && blocks[q - 1]->level != b->level) {
            flush(q);
        }
    }
    flush(e.sinkBegin);
    order.rank.assign(sequence.size(), 0);
    for (std::uint32_t k = 0; k < sequence.size(); ++k) {
        order.rank[sequence[k] - order.begin] = k;
        order.rows.add(blocks[sequence[k]]);
    }
    order.rows.closeGroup(0);
}

bool matchEquations(const NewtonPattern& p, std::uint16_t n, std::vector<std::uint8_t>& leftOut) {
    // Rows that nothing reaches go first; of the rest, the densest: a circuit's reference node
    // reaches every capacitor and source, and its balance is the one that follows from the
    // others.
    std::vector<std::uint32_t> count(n, 0);
    int m = 0;
    for (std::uint16_t j = 0; j < n; ++j) {
        if (p.columnStart[j + 1] > p.columnStart[j]) ++m;
        for (std::uint32_t k = p.columnStart[j]; k < p.columnStart[j + 1]; ++k) ++count[p.rowIndex[k]];
    }
    if (m == 0) return false;
    std::vector<std::uint16_t> order(n);
    for (std::uint16_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        if ((count[a] == 0) != (count[b] == 0)) return count[a] == 0;
        return count[a] > count[b];
    });
    leftOut.assign(n, 0);
    for (int k = 0; k < n - m; ++k) leftOut[order[k]] = 1;
    // The equations kept must match the unknowns one to one.
    std::vector<int> Cp(1, 0), Ci;
    for (std::uint16_t j = 0; j < n; ++j) {
        if (p.columnStart[j + 1] == p.columnStart[j]) continue;
        for (std::uint32_t k = p.columnStart[j]; k < p.columnStart[j + 1]; ++k)
            if (!leftOut[p.rowIndex[k]]) Ci.push_back(p.rowIndex[k]);
        Cp.push_back(static_cast<int>(Ci.size()));
    }
    std::vector<int> match(n), work(5 * std::size_t{n});
    double workDone = 0;
    return btf_maxtrans(n, m, Cp.data(), Ci.data(), 0, &workDone, match.data(), work.data()) == m;
}

// ---------------------------------------------------------------------------------------------
// The sparse LU

SparseNewtonLU::~SparseNewtonLU() { reset(); }

void SparseNewtonLU::reset() {
    auto* common = static_cast<klu_common*>(common_);
    if (common) {
        if (numeric_) {
            auto* numeric = static_cast<klu_numeric*>(numeric_);
            klu_free_numeric(&numeric, common);
        }
        if (symbolic_) {
            auto* symbolic = static_cast<klu_symbolic*>(symbolic_);
            klu_free_symbolic(&symbolic, common);
        }
    }
    delete common;
    common_ = symbolic_ = numeric_ = nullptr;
    m_ = 0;
    good_ = false;
    lastStaged_ = false;
    fixedReady_ = false;
}

bool SparseNewtonLU::analyze(const NewtonPattern& p, std::uint16_t n, double* const* rows,
                             const std::vector<std::uint8_t>& leftOut) {
    reset();
    if (!p.usable || p.columnStart.size() != std::size_t{n} + 1 || leftOut.size() < n) return false;
    std::vector<int> reducedRow(n, -1);
    rowOfReduced_.clear();
    for (std::uint16_t i = 0; i < n; ++i) {
        if (leftOut[i]) continue;
        reducedRow[i] = static_cast<int>(rowOfReduced_.size());
        rowOfReduced_.push_back(i);
    }
    // The unknowns that an equation depends on. An unknown that a block shows and no equation
    // reads moves by the inversion's rule for a column without a pivot, which only Gauss-Jordan
    // applies; padding columns that no block shows take no part.
    columnOfReduced_.clear();
    Ap_.assign(1, 0);
    Ai_.clear();
    source_.clear();
    for (std::uint16_t j = 0; j < n; ++j) {
        const std::uint32_t b = p.columnStart[j], e = p.columnStart[j + 1];
        if (b == e) {
            if (p.columnShown[j]) return false;
            continue;
        }
        columnOfReduced_.push_back(j);
        for (std::uint32_t k = b; k < e; ++k) {
            const std::uint16_t i = p.rowIndex[k];
            if (reducedRow[i] < 0) continue;
            Ai_.push_back(reducedRow[i]);
            source_.push_back(rows[i] + j);
        }
        Ap_.push_back(static_cast<int>(Ai_.size()));
    }
    const int m = static_cast<int>(columnOfReduced_.size());
    if (m == 0 || m != static_cast<int>(rowOfReduced_.size())) return false;
    Ax_.assign(Ai_.size(), 0.0);
    staged_.clear();
    stagedLast_.clear();
    stagedAt_.clear();
    stagedUsed_.clear();
    b_.assign(m, 0.0);
    auto* common = new klu_common;
    klu_defaults(common);
    common_ = common;
    symbolic_ = klu_analyze(m, Ap_.data(), Ai_.data(), common);
    if (!symbolic_) {
        reset();
        return false;
    }
    m_ = m;
    return true;
}

bool SparseNewtonLU::makeFixed(const int* P, const int* Q) {
    FixedPivots& f = fixed_;
    const int m = m_;
    fixedReady_ = false;
    f.P.assign(P, P + m);
    f.Q.assign(Q, Q + m);
    std::vector<int> rowInB(m, -1), colInB(m, -1);
    for (int i = 0; i < m; ++i) {
        if (P[i] < 0 || P[i] >= m || Q[i] < 0 || Q[i] >= m || rowInB[P[i]] >= 0 || colInB[Q[i]] >= 0) return false;
        rowInB[P[i]] = i;
        colInB[Q[i]] = i;
    }
    // The rows of B with the entries of A, then each row's fill-in: row i takes the part right
    // of the diagonal of every row k < i in which it has an entry, in increasing k (rows k
    // already complete).
    std::vector<std::vector<int>> rows(m), entries(m);
    for (int j = 0; j < m; ++j)
        for (int k = Ap_[j]; k < Ap_[j + 1]; ++k) {
            rows[rowInB[Ai_[k]]].push_back(colInB[j]);
            entries[rowInB[Ai_[k]]].push_back(k);
        }
    f.entryStart.assign(1, 0);
    f.entryCol.clear();
    f.entry.clear();
    for (int i = 0; i < m; ++i) {
        f.entryCol.insert(f.entryCol.end(), rows[i].begin(), rows[i].end());
        f.entry.insert(f.entry.end(), entries[i].begin(), entries[i].end());
        f.entryStart.push_back(static_cast<int>(f.entry.size()));
    }
    f.rowStart.assign(1, 0);
    f.diag.assign(m, 0);
    f.col.clear();
    std::vector<int> mark(m, -1), heap;
    for (int i = 0; i < m; ++i) {
        // The columns of row i in increasing order, those left of the diagonal bringing their
        // rows' upper parts in: a min-heap of the columns still to visit.
        heap.clear();
        auto add = [&](int c) {
            if (mark[c] == i) return;
            mark[c] = i;
            heap.push_back(c);
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
        };
        add(i);
        for (int c : rows[i]) add(c);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<>());
            const int k = heap.back();
            heap.pop_back();
            if (k == i) f.diag[i] = static_cast<int>(f.col.size());
            f.col.push_back(k);
            if (k < i)
                for (int q = f.diag[k] + 1; q < f.rowStart[k + 1]; ++q) add(f.col[q]);
        }
        f.rowStart.push_back(static_cast<int>(f.col.size()));
    }
    // Where each entry and each update of the elimination lands, by position.
    std::vector<int> at(m, -1);
    f.entryAt.assign(f.entry.size(), 0);
    f.target.clear();
    f.fill.clear();
    f.fillStart.assign(1, 0);
    for (int i = 0; i < m; ++i) {
        const int first = f.rowStart[i], d = f.diag[i], last = f.rowStart[i + 1];
        for (int q = first; q < last; ++q) at[f.col[q]] = q;
        for (int e = f.entryStart[i]; e < f.entryStart[i + 1]; ++e) f.entryAt[e] = at[f.entryCol[e]];
        for (int e = f.entryStart[i]; e < f.entryStart[i + 1]; ++e) at[f.entryCol[e]] = -2;  // set by an entry
        for (int q = first; q < last; ++q)
            if (at[f.col[q]] != -2) f.fill.push_back(q);
        f.fillStart.push_back(static_cast<int>(f.fill.size()));
        for (int q = first; q < last; ++q) at[f.col[q]] = q;
        for (int q = first; q < d; ++q) {
            const int k = f.col[q];
            for (int u = f.diag[k] + 1; u < f.rowStart[k + 1]; ++u) f.target.push_back(at[f.col[u]]);
        }
        for (int q = first; q < last; ++q) at[f.col[q]] = -1;
    }
    f.entryStaged.clear();
    if (stagedAt_.size() == Ax_.size())
        for (int e : f.entry) f.entryStaged.push_back(static_cast<int>(stagedAt_[e]));
    f.LU.assign(f.col.size(), 0.0);
    f.rowScale.assign(m, 0.0);
    f.y.assign(m, 0.0);
    fixedReady_ = true;
    return true;
}

// Row by row: row i of B, less the multiples of the rows above that eliminate its entries left
// of the diagonal. False for a zero or non-finite pivot, a multiplier larger than pivoting
// would allow, or an estimated reciprocal condition (the smallest pivot over the largest, each
// against its row's largest entry, as KLU estimates it on its scaled matrix) below minRcond.
bool SparseNewtonLU::factorFixed(double minRcond, const double* values, const int* index) {
    // KLU's default threshold: a pivot at least 1e-3 of the largest candidate of its column.
    constexpr double kMaxMultiplier = 1e3;
    FixedPivots& f = fixed_;
    double* LU = f.LU.data();
    const int* col = f.col.data();
    const int* diag = f.diag.data();
    const int* rowStart = f.rowStart.data();
    const int* target = f.target.data();
    const double* rowScale = f.rowScale.data();
    double smallest = std::numeric_limits<double>::infinity(), largest = 0;
    bool usable = true;
    // Each row in place, in its positions: the same products and differences in the same order
    // as through a dense work row.
    for (int i = 0; i < m_; ++i) {
        const int first = rowStart[i], d = diag[i];
        for (int z = f.fillStart[i]; z < f.fillStart[i + 1]; ++z) LU[f.fill[z]] = 0.0;
        double scale = 0;
        for (int e = f.entryStart[i]; e < f.entryStart[i + 1]; ++e) {
            const double a = values[index[e]];
            LU[f.entryAt[e]] = a;
            scale = std::max(scale, std::fabs(a));
        }
        for (int p = first; p < d; ++p) {
            const int k = col[p];
            const double l = LU[p] / LU[diag[k]];
            // A multiplier that the threshold pivoting would not have let through (against the
            // rows' scales): the old pivot has grown too small for this matrix.
            if (!(std::fabs(l) * rowScale[k] <= kMaxMultiplier * scale)) return false;
            LU[p] = l;
            for (int q = diag[k] + 1; q < rowStart[k + 1]; ++q) LU[*target++] -= l * LU[q];
        }
        f.rowScale[i] = scale;
        // The row's pivot is final: its quotient against the row's scale is taken here, where
        // the division overlaps the elimination of the following rows (which wait for nothing
        // of it) instead of forming a chain of its own after them.
        const double pivot = std::fabs(LU[d]) / scale;
        usable = usable && pivot > 0 && std::isfinite(pivot);
        smallest = std::min(smallest, pivot);
        largest = std::max(largest, pivot);
    }
    return usable && smallest >= minRcond * largest;
}

// b (in the reduced row order) := A^-1 b.
void SparseNewtonLU::solveFixed(double* b) {
    FixedPivots& f = fixed_;
    double* y = f.y.data();
    const double* LU = f.LU.data();
    const int* col = f.col.data();
    for (int i = 0; i < m_; ++i) {
        double v = b[f.P[i]];
        for (int p = f.rowStart[i]; p < f.diag[i]; ++p) v -= LU[p] * y[col[p]];
        y[i] = v;
    }
    for (int i = m_; i-- > 0;) {
        double v = y[i];
        for (int p = f.diag[i] + 1; p < f.rowStart[i + 1]; ++p) v -= LU[p] * y[col[p]];
        y[i] = v / LU[f.diag[i]];
    }
    for (int j = 0; j < m_; ++j) b[f.Q[j]] = y[j];
}

bool SparseNewtonLU::update(const double* F, double* x, double minRcond) {
    if (!symbolic_) return false;
    // A matrix equal in every bit to the one factored last (a linear circuit's, from one update
    // to the next) has the same factors: they are used again as they are.
    bool same = good_ && !lastStaged_;
    for (std::size_t k = 0; k < Ax_.size(); ++k) {
        const double v = *source_[k];
        same = same && std::memcmp(&v, &Ax_[k], sizeof v) == 0;
        Ax_[k] = v;
    }
    return factorAndSolve(same, false, F, x, minRcond);
}

bool SparseNewtonLU::updateStaged(const double* F, double* x, double minRcond) {
    if (!symbolic_ || staged_.empty()) return false;
    const bool same = good_ && lastStaged_ && std::memcmp(staged_.data(), stagedLast_.data(), staged_.size() * sizeof(double)) == 0;
    stagedLast_.swap(staged_);  // the passes write every value again before the next update
    return factorAndSolve(same, true, F, x, minRcond);
}

bool SparseNewtonLU::stagedFinite() const {
    const double* v = staged_.data();
    const std::uint32_t* at = stagedUsed_.data();
    return allFinite(stagedUsed_.size(), [&](std::size_t k) { return v[at[k]]; });
}

bool SparseNewtonLU::stageFrom(NewtonPasses& passes, std::uint32_t stride) {
    passes.stagedStride = 0;
    staged_.clear();
    stagedLast_.clear();
    stagedAt_.clear();
    stagedUsed_.clear();
    fixed_.entryStaged.clear();
    const std::vector<std::uint16_t>& rows = passes.rows;
    const std::vector<std::uint16_t>& columns = passes.rowColumn;
    if (!symbolic_ || stride == 0 || rows.size() != Ax_.size() || columns.size() != rows.size() || passes.count() == 0)
        return false;
    std::unordered_map<std::uint32_t, std::uint32_t> at;  // (reduced column << 16 | reduced row) -> value
    for (std::size_t c = 0; c < columnOfReduced_.size(); ++c)
        for (int k = Ap_[c]; k < Ap_[c + 1]; ++k)
            at.emplace(static_cast<std::uint32_t>(columnOfReduced_[c]) << 16 | static_cast<std::uint32_t>(rowOfReduced_[Ai_[k]]),
                       static_cast<std::uint32_t>(k));
    std::vector<std::uint32_t> where(Ax_.size(), 0xFFFFFFFFu);
    for (std::size_t g = 0; g < passes.count(); ++g)
        for (std::uint32_t k = passes.rowStart[g]; k < passes.rowStart[g + 1]; ++k) {
            const auto it = at.find(static_cast<std::uint32_t>(columns[k]) << 16 | rows[k]);
            if (rows[k] >= stride || it == at.end() || where[it->second] != 0xFFFFFFFFu) return false;
            where[it->second] = static_cast<std::uint32_t>(g * stride + rows[k]);
        }
    // As many entries as values, each written once: every value is written.
    staged_.assign(passes.count() * std::size_t{stride}, 0.0);
    stagedLast_.assign(staged_.size(), 0.0);
    stagedAt_ = std::move(where);
    stagedUsed_ = stagedAt_;
    std::sort(stagedUsed_.begin(), stagedUsed_.end());
    if (fixedReady_)
        for (int e : fixed_.entry) fixed_.entryStaged.push_back(static_cast<int>(stagedAt_[e]));
    passes.stagedStride = stride;
    return true;
}

bool SparseNewtonLU::factorAndSolve(bool same, bool fromStaged, const double* F, double* x, double minRcond) {
    auto* common = static_cast<klu_common*>(common_);
    auto* symbolic = static_cast<klu_symbolic*>(symbolic_);
    good_ = false;
    lastStaged_ = fromStaged;
    // The pivots of the last factorisation are tried first; when they give a poor factorisation
    // KLU chooses them afresh.
    const double* values = fromStaged ? stagedLast_.data() : Ax_.data();
    const int* index = fromStaged ? fixed_.entryStaged.data() : fixed_.entry.data();
    bool factored = same || (fixedReady_ && factorFixed(minRcond, values, index));
    if (!factored) {
        if (fromStaged)
            for (std::size_t k = 0; k < Ax_.size(); ++k) Ax_[k] = stagedLast_[stagedAt_[k]];
        if (numeric_) {
            auto* numeric = static_cast<klu_numeric*>(numeric_);
            klu_free_numeric(&numeric, common);
            numeric_ = nullptr;
        }
        fixedReady_ = false;
        klu_numeric* numeric = klu_factor(Ap_.data(), Ai_.data(), Ax_.data(), symbolic, common);
        numeric_ = numeric;
        if (!numeric || common->status != KLU_OK) return false;
        if (!klu_rcond(symbolic, numeric, common) || !(common->rcond >= minRcond)) return false;
        if (!makeFixed(numeric->Pnum, symbolic->Q) || !factorFixed(minRcond, Ax_.data(), fixed_.entry.data())) return false;
    }
    good_ = true;
    for (int i = 0; i < m_; ++i) b_[i] = F[rowOfReduced_[i]];
    solveFixed(b_.data());
    const double* b = b_.data();
    if (!allFinite(b_.size(), [&](std::size_t i) { return b[i]; })) return false;
    for (int i = 0; i < m_; ++i) x[columnOfReduced_[i]] -= b_[i];
    return true;
}

void buildAfterUpdate(const CSimEngine& e, NewtonStructure& s) {
    auto& after = s.afterUpdate;
    after.built = true;
    after.method = e.context.IntMethod;
    after.rows.clear();
    const auto& order = s.evaluation;
    if (!order.built || !e.flowBlocks || e.sinkBegin > e.amntBlocks || e.algebraicBegin > e.sinkBegin ||
        order.rows.blocks.size() != e.sinkBegin - e.algebraicBegin || methodFamily(e.context.IntMethod) != MethodFamily::Explicit)
        return;
    CBlkTemplate* const* blocks = e.flowBlocks;
    const std::uint32_t begin = e.algebraicBegin, end = e.sinkBegin;
    const OutputOwners owners(blocks, begin, end);
    // One pass in the evaluation order marks everything downstream of the blocks that always
    // run. A block that reads one placed at or after itself (it sees that block's value before
    // the block computes again) runs too.
    const auto count = static_cast<std::uint32_t>(order.rows.blocks.size());
    std::vector<std::uint8_t> runs(count, 0);
    for (std::uint32_t k = 0; k < count; ++k) {
        const CBlkTemplate* b = order.rows.blocks[k];
        bool moved = !b->levelFixed || !repeatsItself(b);
        if (!moved && b->ID_LIB != 951)
            for (std::uint16_t i = 0; i < b->heldInp() && !moved; ++i) {
                const std::uint32_t from = b->inputs ? owners.owner(b->inputs[i]) : kNone;
                if (from == kNone) continue;
                const std::uint32_t at = order.rank[from - begin];
                moved = at >= k || runs[at];
            }
        runs[k] = moved;
        if (moved) after.rows.add(order.rows.blocks[k]);
    }
    after.rows.closeGroup(0);
}
