// The structure of the Newton system, found from the wiring: which equations (constraint blocks,
// and in an implicit stage the integrators' stage equations) depend on which unknowns (free
// variables, and in an implicit stage the integrators' stage values). With it the solver
//   - probes several unknowns in one pass: the columns are coloured so that no two columns of
//     one colour reach a common equation, and a pass evaluates only the blocks downstream of its
//     unknowns (their cone), in flow order;
//   - factors the matrix with a sparse LU made for circuit matrices (KLU), the symbolic analysis
//     once per structure; KLU's pivots then serve the following updates, refactored by a pass
//     over the pattern with its fill-in, until they no longer hold.
// A structure belongs to one workspace and one flow order: it is dropped whenever the workspace
// is sized and made again at the first solve that needs it.
//
// Threads: the worker's, inside a step, like the rest of the solver (the linearization's thread
// while the worker is parked never reaches it: it probes by its own schedule).
#pragma once

#include "kernel/blocks/BlkTemplate.h"

#include <cstdint>
#include <vector>

class CSimEngine;

// Whether value(k) is finite for every k < n. v * 0 is a zero for a finite v and NaN for any
// other; the products go into four sums, so that they wait for nothing but their loads and no
// value takes a branch of its own.
template <class Value>
bool allFinite(std::size_t n, Value value) {
    double sum[4] = {0, 0, 0, 0};
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4)
        for (std::size_t q = 0; q < 4; ++q) sum[q] += value(k + q) * 0.0;
    for (; k < n; ++k) sum[0] += value(k) * 0.0;
    return (sum[0] + sum[1]) + (sum[2] + sum[3]) == 0.0;
}

// Blocks to run in a given order, in groups, with the runner of each and the end of the row of
// neighbours in its group that share it: a group makes one call per row, as the walks over the
// flow do, and every block computes as it would there.
struct BlockRows {
    std::vector<CBlkTemplate*> blocks;
    std::vector<BlockRunner> runner;
    std::vector<std::uint32_t> end;

    void clear() {
        blocks.clear();
        runner.clear();
        end.clear();
    }
    void add(CBlkTemplate* b) {
        blocks.push_back(b);
        runner.push_back(b->runner());
        end.push_back(static_cast<std::uint32_t>(blocks.size()));
    }
    // Ends the group that began at first.
    void closeGroup(std::uint32_t first) {
        const auto last = static_cast<std::uint32_t>(blocks.size());
        // A row's blocks in lanes are in neighbouring lanes, as its runner walks them.
        for (std::uint32_t k = last; k-- > first;)
            end[k] = k + 1 < last && runner[k + 1] == runner[k] && CBlkTemplate::lanesFollow(blocks[k], blocks[k + 1])
                         ? end[k + 1]
                         : k + 1;
    }
    void run(std::uint32_t first, std::uint32_t last) const {
        for (std::uint32_t k = first; k < last;) {
            const std::uint32_t stop = end[k];
            if (runner[k] == &CBlkTemplate::runVirtual) {
                for (; k < stop; ++k) blocks[k]->calc();
            } else {
                runner[k](blocks.data() + k, stop - k);
                k = stop;
            }
        }
    }
};

// The probing passes over a pattern, one per colour g:
//   its unknowns     columns[columnStart[g] .. columnStart[g + 1])
//   blocks to run    blocks[blockStart[g] ..): flow indices in flow order, the cone of the
//                    pass
//   values to reset  restore[restoreStart[g] ..): the outputs of blocks an earlier pass moved
//                    that this one reads without running them, put back first from the copy
//                    taken at the current point (each is a position in savedAt)
//   integrators      integrators[integratorStart[g] ..): flowStateful indices whose stage
//                    equation the pass reaches
//   entries          rows / rowColumn [rowStart[g] ..): each row the pass reaches and the one
//                    unknown of the pass it depends on
struct NewtonPasses {
    std::vector<std::uint32_t> columnStart, blockStart, integratorStart, rowStart;
    std::vector<std::uint16_t> columns;
    std::vector<std::uint32_t> blocks, integrators;
    std::vector<std::uint16_t> rows, rowColumn;
    // With the sparse factorisation, when the passes write every value of it once: the stride
    // of its staged values, where pass g leaves the difference of equation r at g * stride + r
    // (newtonDiffs points at pass g's part), so that the entries need no copy; 0 otherwise.
    std::uint32_t stagedStride = 0;
    std::vector<std::uint32_t> restoreStart, restore;
    // Integrators whose stage value a pass moves: run again at the current point after it, for
    // they keep that value for their own stage equation beside their output.
    std::vector<std::uint32_t> rerunStart, rerun;
    // The outputs of the blocks some pass puts back, each once, and their copy taken before the
    // passes. The outputs are addressed directly (a block's arrays stay where its constructor
    // put them), so that saving and putting back touch the values alone, not the blocks.
    std::vector<double*> savedAt;
    std::vector<double> savedOutputs;
    BlockRows calls;  // the blocks listed in blocks, ready to run, a group per pass

    std::size_t count() const { return columnStart.empty() ? 0 : columnStart.size() - 1; }
};

// What one kind of stage (explicit: the free variables and constraints only; implicit: the
// integrators too) depends on, and the passes that probe it.
struct NewtonPattern {
    bool built = false;
    bool usable = false;  // false: probe column by column over the whole flow

    // Column j (0-based unknown slot): rows rowIndex[columnStart[j] .. columnStart[j + 1]) and
    // the blocks downstream of it, coneBlocks[coneStart[j] .. coneStart[j + 1]), in flow order.
    std::vector<std::uint32_t> columnStart;
    std::vector<std::uint16_t> rowIndex;
    std::vector<std::uint32_t> coneStart, coneBlocks;
    std::vector<std::uint8_t> columnShown;       // a block shows unknown j (else j is padding)
    std::vector<std::uint32_t> integratorSource; // flow index of the integrator showing unknown j, or none
    std::vector<std::uint32_t> rowIntegrator;    // the flowStateful index owning row i, or none
    std::vector<std::uint32_t> rowBlock;         // the flow index of the constraint owning row i, or none
    std::vector<std::uint32_t> columnSource;     // the flow index of the block showing unknown j, or none
    // What each block of the algebraic range (by flow index - begin) and each integrator row
    // reads: the flow indices of the blocks behind its inputs.
    std::uint32_t begin = 0;
    std::vector<std::uint32_t> feedStart, feeds;
    std::vector<std::uint32_t> rowFeedStart, rowFeeds;  // per row, for integrator rows

    NewtonPasses all;      // every entry (made at its first use: empty columnStart until then)
    NewtonPasses reduced;  // the entries of the sparse system only (its equations left out are not probed)

    std::size_t entries() const { return rowIndex.size(); }
};

// The passes that probe every entry of a pattern except those in the rows marked leftOut.
// blocks is the flow order the pattern was made from.
// rank (or null: flow order) orders the blocks of each pass.
void buildNewtonPasses(const NewtonPattern& p, CBlkTemplate* const* blocks, const std::vector<std::uint8_t>* leftOut,
                       NewtonPasses& passes, const std::vector<std::uint32_t>* rank = nullptr);

// The sparse factorisation of one pattern: the square system of the unknowns that some equation
// depends on and the equations matched to them. Owns KLU's objects.
class SparseNewtonLU {
public:
    SparseNewtonLU() = default;
    SparseNewtonLU(const SparseNewtonLU&) = delete;
    SparseNewtonLU& operator=(const SparseNewtonLU&) = delete;
    ~SparseNewtonLU();

    // Sets up the reduced system of a pattern over an n x n workspace: the unknowns some
    // equation depends on, and the equations not left out. False when that is not square, or
    // when an unknown that a block shows reaches no equation; the update then stays with
    // Gauss-Jordan.
    bool analyze(const NewtonPattern& p, std::uint16_t n, double* const* rows, const std::vector<std::uint8_t>& leftOut);
    // x := x - J^-1 F over the reduced system; false (x untouched) when the factorisation finds
    // the matrix singular or its estimated reciprocal condition below minRcond, or when a
    // correction is not finite. The pivots of the last factorisation with pivoting are kept
    // while they hold (no multiplier beyond KLU's threshold, the condition above minRcond);
    // otherwise KLU pivots afresh. The equations left out are met by the update as far as they
    // follow from the others; the solver's convergence test evaluates them like every other.
    bool update(const double* F, double* x, double minRcond);
    // The same with the matrix's values left by the probing passes in staged(), as stageFrom
    // arranged them, instead of in the workspace rows.
    bool updateStaged(const double* F, double* x, double minRcond);
    // Lets passes that write every value exactly once leave them in staged() (setting their
    // stagedStride to stride, more than any equation's row); false (stagedStride 0) otherwise.
    bool stageFrom(NewtonPasses& passes, std::uint32_t stride);
    double* staged() { return staged_.data(); }
    // Every value the passes left in staged() is finite.
    bool stagedFinite() const;
    void reset();
    bool ready() const { return symbolic_ != nullptr; }

private:
    // The factors B = L U of B = A(P, Q), with the row and column order of KLU's last
    // factorisation with pivoting: L unit lower and U upper, stored together by rows (the
    // pattern with its fill-in, found once per pivot order). Refactoring a matrix of the same
    // pattern is then one pass over precomputed positions, with nothing for KLU to check or
    // scale on every update.
    struct FixedPivots {
        std::vector<int> P, Q;             // the orders they were made for
        std::vector<int> rowStart, diag;   // row i: rowStart[i] .. rowStart[i + 1], diagonal at diag[i]
        std::vector<int> col;              // column of each position
        std::vector<int> entryStart, entryCol, entry;  // row i of B: the columns and Ax_ indices of its entries
        std::vector<int> entryStaged;      // the staged values' index of each entry (with staging)
        std::vector<int> entryAt;  // the position of each of those entries in its row
        std::vector<int> fillStart, fill;  // row i: its positions that no entry sets (fill-in)
        // The elimination's updates in the order it makes them: for row i, each position left
        // of its diagonal (row k above) and each position q right of row k's diagonal, the
        // position in row i of q's column.
        std::vector<int> target;
        std::vector<double> LU, rowScale, y;
    };
    bool makeFixed(const int* P, const int* Q);
    bool factorAndSolve(bool same, bool fromStaged, const double* F, double* x, double minRcond);
    // values[index[e]] is the value of entry e of fixed_.
    bool factorFixed(double minRcond, const double* values, const int* index);
    void solveFixed(double* b);

    int m_ = 0;
    std::vector<int> Ap_, Ai_;
    std::vector<double> Ax_, b_;
    // The values of the next update as the passes leave them, and those of the last one;
    // stagedAt_[k] is where Ax_[k] lies among them.
    std::vector<double> staged_, stagedLast_;
    std::vector<std::uint32_t> stagedAt_, stagedUsed_;  // stagedUsed_: the same, ascending
    std::vector<const double*> source_;  // J entry of each Ax_
    std::vector<std::uint16_t> rowOfReduced_, columnOfReduced_;
    FixedPivots fixed_;
    bool fixedReady_ = false;  // fixed_ holds a pattern for KLU's current pivots
    bool good_ = false;        // fixed_.LU holds the factors of the last values factored
    bool lastStaged_ = false;  // those were stagedLast_ (else Ax_)
    void* common_ = nullptr;
    void* symbolic_ = nullptr;
    void* numeric_ = nullptr;
};

// Everything the structured solver keeps with the workspace.
struct NewtonStructure {
    NewtonPattern loop;      // explicit stages
    NewtonPattern implicit;  // implicit stages
    SparseNewtonLU loopLU, implicitLU;
    bool loopLUTried = false, implicitLUTried = false;
    bool loopMatchTried = false, implicitMatchTried = false;
    std::vector<double> columnScale;  // the inversion's pivot scale per column
    std::vector<double> probeSaved, probeSteps;  // a pass's unknowns before it and their steps
    std::vector<double> probeDiffs;              // per equation: what a pass leaves (newtonDiffs)
    std::vector<double> correction;              // the inversion's J^-1 F
    std::vector<std::uint8_t> pivotFound;        // the last inversion found a pivot in column k
    std::uint16_t lastSwaps = 0;                 // its row exchanges (in pivotRow, pivotCol)
    std::vector<double> reference;               // the column probe, for newtonProbeCheck
    bool matrixDirty = true;          // entries outside the pattern may be nonzero

    // A stage that follows a solve of the same step, with the free variables where that solve
    // left them, finds most of the flow as it was: the blocks that decide at the first stage
    // and hold their outputs after it, and the blocks that then compute by arithmetic (or
    // select) alone from the free variables, the step's sources and other such blocks, cannot
    // have changed (the integrators and the time sources, which did, reach them nowhere). Its
    // first evaluation runs the other blocks only.
    struct {
        bool built = false;
        BlockRows changing;          // the blocks of the algebraic flow that do run, one group
        std::vector<double> x;       // the free variables when the last solve ended
        std::uint64_t position = 0;  // (step << 8) | stage of the last solve's end, 0 for none
        std::uint32_t runCount = 0;
    } stageStart;

    // The algebraic flow in the order the solver's evaluations walk it: the flow's own levels,
    // and within a level the blocks of one kind together, so that a walk makes one call per
    // kind and level rather than one per block. Blocks of one level read nothing of each other
    // (a block is placed only after every block behind its inputs), so any order among them
    // computes the same values; blocks outside the known kinds keep their place among the
    // others. rank gives the position in rows of flow index begin + i, and the passes and the
    // stage start walk their blocks by it.
    struct {
        bool built = false;
        BlockRows rows;
        std::uint32_t begin = 0;
        std::vector<std::uint32_t> rank;
    } evaluation;

    // The evaluation after an update of an explicit stage under an explicit method: only the
    // blocks the update can reach. A block outside it computes by arithmetic, comparison or
    // selection from inputs that the update did not move, or shows an integrator's state or a
    // sample; it already holds what it would compute again (the stage's first evaluation or an
    // earlier stage left it so, and probing never runs it). The free variables, the
    // constraints (which count the equations within tolerance) and every block of another
    // kind always run, and so does whatever reads them.
    struct {
        bool built = false;
        std::uint8_t method = 0;  // the integration method it was made for
        BlockRows rows;
    } afterUpdate;

    void reset(std::uint16_t size);
};

// The evaluation after an update (NewtonStructure::afterUpdate), in the evaluation order.
void buildAfterUpdate(const CSimEngine& e, NewtonStructure& s);

// The evaluation order of the algebraic flow (NewtonStructure::evaluation).
void buildEvaluationOrder(const CSimEngine& e, NewtonStructure& s);

// A first choice of the equations the sparse system takes, from the structure alone: as many
// as there are unknowns that some equation depends on, leaving out the rows that reach nothing
// and then the densest; marks those left out. False when the rest cannot be matched one to one
// with the unknowns.
bool matchEquations(const NewtonPattern& p, std::uint16_t n, std::vector<std::uint8_t>& leftOut);

// The blocks of the algebraic flow that the first evaluation of a stage following a solve of
// the same step must run (stageStart.changing).
void buildStageStart(const CSimEngine& e, NewtonStructure& s);

// Finds the pattern of a stage kind from the engine's flow order and slots.
void buildNewtonPattern(const CSimEngine& e, bool implicitStage, NewtonPattern& p);
