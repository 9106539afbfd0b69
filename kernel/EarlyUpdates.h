// The explicit stage of a model without free variables walks the algebraic blocks and then
// updates the integrators, each of which reads one value the walk computed. On a large model
// the second walk finds nothing of the first in the caches. This plan lets the update of a
// common integrator run as soon as the block it reads has been computed: the algebraic range is
// walked in tiles, and after each tile come the updates whose input that tile made final. Where
// every block of the range reads only through its inputs, the output phase of a common
// integrator moves too, to just before the tile of the first block that reads it: the
// integrator then passes through the cache once per stage.
//
// The results are those of the walks in order, to the bit. An explicit update reads its input,
// the stage's coefficients and dT, and writes only the integrator's own step state (increments,
// Y and x0), which only the integrator's own output phase reads; that output phase reads only
// the same state. Every block writes only its own outputs, once per walk, and nothing in the
// algebraic walk changes dT or the coefficients. So an output computed before its first reader,
// and an update placed after its input and its own output are final, see what they would see
// in order, and the order of the updates among themselves does not matter.
#pragma once

#include <cstdint>
#include <vector>

class CBlkTemplate;
class CSimEngine;
namespace BlocksLibrary {
class CLibEl_951;
}

class EarlyUpdates {
public:
    // Plans the integrators of flowStateful [integratorBegin, integratorEnd) for the flow as it
    // is ordered; called whenever it is (re)ordered. A failed allocation leaves no plan, and the
    // stages then walk as ordered.
    void build(const CSimEngine& engine);
    void clear();
    bool empty() const { return plan_.empty(); }

    // One explicit stage's algebraic walk over flowBlocks [begin, end) with the updates of the
    // planned integrators whose explicit computation is in effect; `phase` 1 during the walk.
    // The integrators it could not update early (another computation in effect) are left for
    // updateRest.
    void walkAndUpdate(CSimEngine& engine);
    // The integrator updates the walk did not make, in flow order, with phase 0 and commit 1.
    void updateRest(CSimEngine& engine);

    // Blocks of the algebraic range per tile: what a tile computes stays in the first-level cache
    // until its updates read it.
    static constexpr std::uint32_t kTile = 256;
    // The engine updates early in ranges of more blocks than this (about 2,000 lags, 800 KB).
    static constexpr std::uint32_t kLargeRange = 4096;

    // Entries the plan holds (runs of neighbouring integrators, see below); for the tests.
    std::size_t planEntries() const { return plan_.size() + deferred_.size(); }

private:
    // The planned integrators in the order they may update (then in flow order), as runs: entry
    // k of a run is the integrator flowStateful[index + k], which may update once the algebraic
    // walk has passed position readyAfter + k (both its input and its own output are final).
    // A chain of like stages makes one run, so a large model keeps a handful of entries.
    // An integrator reads the input it was planned for: the wiring stays as it was when the
    // flow was ordered, which the order itself relies on.
    struct Run {
        std::uint32_t index;
        std::uint32_t readyAfter;
        std::uint32_t count;
    };
    std::vector<Run> plan_;
    // The integrators whose output phase moves, in the order of the position before which it
    // is computed, as runs: entry k is flowBlocks[index + k], computed before position
    // readyAfter + k. The ranges of the algebraic walk that remain, in order.
    std::vector<Run> deferred_;
    std::vector<std::uint32_t> walkBegin_, walkEnd_;
    std::uint32_t nextOutput_ = 0, nextOutputInRun_ = 0;
    void outputsBefore(const CSimEngine& engine, std::uint32_t position, int stage, bool reInit);
    // Ranges of flowStateful's integrators that are not planned, walked by updateRest.
    std::vector<std::uint32_t> restBegin_, restEnd_;
    // The first entry of the plan not yet updated in this walk: run and entry in it.
    std::uint32_t next_ = 0, nextInRun_ = 0;
    void updateUpTo(const CSimEngine& engine, std::uint32_t position, int stage, const double* a, double dT,
                    bool last);
    // The last walk left some integrators (those without their explicit computation in effect)
    // or, at a stage it has no update for, all of them, to updateRest.
    bool leftSome_ = false, leftAll_ = false;
    // Appends (index, readyAfter) of `blocks` to the runs, in order; a run's blocks in lanes
    // are in neighbouring lanes, so that the rows handed on can walk them.
    static void append(std::vector<Run>& runs, CBlkTemplate* const* blocks, std::uint32_t index,
                       std::uint32_t readyAfter);
};
