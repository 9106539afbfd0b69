// The Newton solver for algebraic loops (free-variable and constraint blocks) and for the
// implicit stages of the EDIRK and DIRK methods. The blocks own the equations: they show the
// unknowns of newtonX, write their residuals into newtonF and, while a column is probed, their
// difference quotients into their row of newtonJ. The engine owns the workspace, the probing
// schedule and the linear algebra: an undamped iteration x := x - J^-1 F with the Jacobian
// probed column by column and inverted in place by Gauss-Jordan elimination. Systems of more
// than two unknowns are probed by passes over the structure found from the wiring
// (NewtonStructure.h), which give the same entries bit for bit, and those of more than eight
// are factored by KLU, with Gauss-Jordan where it finds the matrix singular.
#include "kernel/KernelMessage.h"
#include "kernel/Methods.h"
#include "kernel/NewtonStructure.h"
#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace {

// Dimensions and slot numbers are 16-bit and 0xFFFF is never a slot, so a system has at most
// this many unknowns or equations.
constexpr std::uint32_t kMaxDimension = 0xFFFE;

void freeWorkspace(CSimEngine& e) {
    SimContext& c = e.context;
    if (c.newtonJ)
        for (std::uint16_t i = 0; i < e.newtonSize; ++i) delete[] c.newtonJ[i];
    delete[] c.newtonJ;
    delete[] c.newtonX;
    delete[] c.newtonF;
    delete[] e.pivotRow;
    delete[] e.pivotCol;
    c.newtonJ = nullptr;
    c.newtonX = c.newtonF = nullptr;
    e.pivotRow = e.pivotCol = nullptr;
    e.newtonSize = 0;
    delete e.newtonStructure;
    e.newtonStructure = nullptr;
}

// A workspace of n rows and columns, or false with nothing allocated. The rows are separate
// arrays because the inversion exchanges row pointers, and freeModel frees them one by one.
bool allocateWorkspace(CSimEngine& e, std::uint16_t n) {
    SimContext& c = e.context;
    c.newtonJ = new (std::nothrow) double*[n];
    if (c.newtonJ) std::fill_n(c.newtonJ, n, nullptr);
    e.newtonSize = n;  // freeWorkspace walks the row array by this count
    c.newtonX = new (std::nothrow) double[n];
    c.newtonF = new (std::nothrow) double[n];
    e.pivotRow = new (std::nothrow) std::uint16_t[n];
    e.pivotCol = new (std::nothrow) std::uint16_t[n];
    bool complete = c.newtonJ && c.newtonX && c.newtonF && e.pivotRow && e.pivotCol;
    for (std::uint16_t i = 0; complete && i < n; ++i) {
        c.newtonJ[i] = new (std::nothrow) double[n];
        complete = c.newtonJ[i] != nullptr;
    }
    if (!complete) freeWorkspace(e);
    return complete;
}

// No system this run: the blocks find no workspace and fall back to their own scratch values,
// and the solvers only evaluate.
void refuseWorkspace(CSimEngine& e) {
    freeWorkspace(e);
    e.newtonMax = e.newtonUnknowns = e.newtonEquations = 0;
    KernelMessage(ids::kMsgNoWorkspaceMemory, ids::kCaptionRunner, MB_OK | MB_ICONINFORMATION);
}

// A non-finite residual or Jacobian entry ends the iteration of its stage; the first one of a
// run is shown. A run is recognised by the solver's position (step, stage) going back, which
// every run start does, or by a new run count of a series.
void reportNonFinite(CSimEngine& e) {
    if (e.newtonFaultShown) return;
    e.newtonFaultShown = 1;
    KernelMessage(ids::kMsgNonFinite, ids::kCaptionRunner, MB_OK | MB_ICONINFORMATION);
}

void noteSolverEntry(CSimEngine& e) {
    const SimContext& c = e.context;
    const std::uint64_t position = (static_cast<std::uint64_t>(c.step) << 8) | c.stage;
    if (position <= e.newtonLastPosition || c.runCount != e.newtonLastRunCount) e.newtonFaultShown = 0;
    e.newtonLastPosition = position;
    e.newtonLastRunCount = c.runCount;
}

// The whole algebraic flow: on the structured path in its evaluation order, which computes the
// same values as the flow order with fewer calls (NewtonStructure::evaluation).
void runAlgebraicFlow(CSimEngine& e) {
    NewtonStructure* s = e.newtonStructure;
    if (s && !e.newtonDense) {
        auto& order = s->evaluation;
        if (!order.built) {
            try {
                buildEvaluationOrder(e, *s);
            } catch (const std::bad_alloc&) {
                order.rows.clear();
                order.rank.clear();
            }
        }
        const auto count = static_cast<std::uint32_t>(order.rows.blocks.size());
        if (count != 0 && count == e.sinkBegin - e.algebraicBegin) {
            e.context.phase = 1;
            order.rows.run(0, count);
            return;
        }
    }
    e.runAlgebraic();
}

// One evaluation of the system at the current point or at probe column probeColumn: the
// algebraic blocks in the output phase, and for an implicit stage the integrators in the
// update phase (commit is 0), which form their stage residuals.
void evaluate(CSimEngine& e, bool implicitStage) {
    runAlgebraicFlow(e);
    if (implicitStage) e.runIntegrators();
}

// The evaluation after an update: in an explicit stage under an explicit method, the blocks the
// update can reach (NewtonStructure::afterUpdate); otherwise the whole system.
void evaluateAfterUpdate(CSimEngine& e, bool implicitStage) {
    NewtonStructure* s = e.newtonStructure;
    if (s && !implicitStage && !e.newtonDense && s->evaluation.built) {
        auto& after = s->afterUpdate;
        if (!after.built || after.method != e.context.IntMethod) {
            try {
                buildAfterUpdate(e, *s);
            } catch (const std::bad_alloc&) {
                after.rows.clear();
            }
        }
        if (!after.rows.blocks.empty()) {
            e.context.phase = 1;
            after.rows.run(0, static_cast<std::uint32_t>(after.rows.blocks.size()));
            return;
        }
    }
    evaluate(e, implicitStage);
}

// The probe step of an unknown: probeDelta, or a step the rounding of x + step cannot spoil.
// An absolute step loses its digits against a large unknown (1e-3 beside 1e10 keeps three of
// them, and the Jacobian comes out wrong in the third); the classic finite-difference step
// sqrt(eps) |x| keeps half of the double's digits. Below |x| = probeDelta / sqrt(eps) the step
// is probeDelta exactly.
double probeStep(double delta, double x) {
    static const double relative = std::sqrt(std::numeric_limits<double>::epsilon());
    const double scaled = relative * std::fabs(x);
    return scaled > delta ? scaled : delta;  // NaN takes probeDelta
}

// Residual slots that no block of this stage writes (the padding up to newtonMax) are set to
// 0, so that nothing left from an earlier stage, method or run enters the update; then every
// residual must be finite.
bool residualsUsable(SimContext& c, std::uint16_t active, std::uint16_t n) {
    for (std::uint16_t i = active; i < n; ++i) c.newtonF[i] = 0.0;
    const double* F = c.newtonF;
    return allFinite(n, [&](std::size_t i) { return F[i]; });
}

// The matrix holds the previous inverse: columns of unknowns that no block shows and rows of
// equations that no block owns would carry it into the next one. Probing rewrites every entry
// a block owns, so the whole matrix starts from 0.
void clearMatrix(SimContext& c, std::uint16_t n) {
    for (std::uint16_t i = 0; i < n; ++i) std::fill_n(c.newtonJ[i], n, 0.0);
}

bool matrixFinite(const SimContext& c, std::uint16_t n) {
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j < n; ++j)
            if (!std::isfinite(c.newtonJ[i][j])) return false;
    return true;
}

// Systems this small are inverted by Gauss-Jordan, whatever their structure: that costs less
// than the sparse factorisation's bookkeeping, and it is where the inversion's rules for a
// column without a pivot matter most. Systems of one or two unknowns are probed column by
// column too: there is nothing to group.
constexpr std::uint16_t kDenseLimit = 8;
constexpr std::uint16_t kColumnProbeLimit = 2;
// The structure of this stage kind, made at its first use after the workspace was sized; null
// when the dense path is asked for or the wiring gives no structure to rely on.
NewtonPattern* patternFor(CSimEngine& e, bool implicitStage) {
    NewtonStructure* s = e.newtonStructure;
    if (!s || e.newtonDense || e.newtonMax <= kColumnProbeLimit) return nullptr;
    NewtonPattern& p = implicitStage ? s->implicit : s->loop;
    if (!p.built) {
        try {
            buildNewtonPattern(e, implicitStage, p);
        } catch (const std::bad_alloc&) {
            p = NewtonPattern{};
            p.built = true;
        }
    }
    return p.usable ? &p : nullptr;
}

const std::vector<std::uint32_t>* rankOf(const NewtonStructure& s) {
    return s.evaluation.built ? &s.evaluation.rank : nullptr;
}

// The sparse factorisation takes a matrix whose estimated reciprocal condition falls below this
// as singular and leaves it to Gauss-Jordan.
constexpr double kMinRcond = 1e-13;

SparseNewtonLU* factorisationFor(CSimEngine& e, bool implicitStage) {
    NewtonStructure* s = e.newtonStructure;
    SparseNewtonLU& lu = implicitStage ? s->implicitLU : s->loopLU;
    return lu.ready() ? &lu : nullptr;
}

// After the first inversion of a pattern: its pivots say which equations the sparse system
// takes. Each unknown that some equation depends on must have found a pivot; the equations
// that ended on the columns nobody shows (the padding, where a circuit's reference node
// balance lands, for it depends on the others) are left out of the factorisation and of its
// probing passes: a circuit's reference node reaches every capacitor and source, so leaving it
// out is what lets their columns share passes.
void analyzeAfterInversion(CSimEngine& e, NewtonPattern& p, bool implicitStage) {
    NewtonStructure& s = *e.newtonStructure;
    bool& tried = implicitStage ? s.implicitLUTried : s.loopLUTried;
    if (tried) return;
    tried = true;
    const std::uint16_t n = e.newtonMax;
    SparseNewtonLU& lu = implicitStage ? s.implicitLU : s.loopLU;
    try {
        std::vector<std::uint16_t> at(n);  // the equation at each position after the exchanges
        for (std::uint16_t i = 0; i < n; ++i) at[i] = i;
        for (std::uint16_t k = 0; k < s.lastSwaps; ++k) std::swap(at[e.pivotRow[k]], at[e.pivotCol[k]]);
        std::vector<std::uint8_t> leftOut(n, 0);
        for (std::uint16_t k = 0; k < n; ++k) {
            const bool reached = p.columnStart[k + 1] > p.columnStart[k];
            if (reached && !s.pivotFound[k]) return;  // singular: Gauss-Jordan's rules hold
            if (!reached) leftOut[at[k]] = 1;
        }
        if (lu.analyze(p, n, e.context.newtonJ, leftOut)) {
            buildNewtonPasses(p, e.flowBlocks, &leftOut, p.reduced, rankOf(s));
            lu.stageFrom(p.reduced, n);
        } else {
            lu.reset();
        }
    } catch (const std::bad_alloc&) {
        lu.reset();
    }
}

// Before the first inversion of a pattern: the equations a structural matching chooses, tried
// once. The choice stands when the factorisation of those equations is well conditioned (a
// dependent set among them, as the split nodes of a branch network can give, shows as a
// reciprocal condition near the rounding); otherwise the inversion chooses, as above. This
// spares large systems the inversion's n^3, and their first update the probing of the
// equations left out. 1: updated; -1: a probed entry is not finite; 0: not tried or not taken,
// with the flow back at the current point.
constexpr double kMinRcondOfMatching = 1e-8;

bool probePasses(CSimEngine& e, bool implicitStage, NewtonPasses& p, double* staged = nullptr);
void backToCurrentPoint(CSimEngine& e, bool implicitStage);
void columnProbeReference(CSimEngine& e, bool implicitStage, std::uint16_t n, std::uint16_t unknowns);
void compareWithReference(CSimEngine& e, const NewtonPattern& p, const NewtonPasses& passes, std::uint16_t n,
                          std::uint16_t active);

int updateByMatching(CSimEngine& e, NewtonPattern& p, bool implicitStage, std::uint16_t unknowns, std::uint16_t active) {
    NewtonStructure& s = *e.newtonStructure;
    bool& tried = implicitStage ? s.implicitMatchTried : s.loopMatchTried;
    bool& done = implicitStage ? s.implicitLUTried : s.loopLUTried;
    if (tried || done) return 0;
    tried = true;
    const std::uint16_t n = e.newtonMax;
    SparseNewtonLU& lu = implicitStage ? s.implicitLU : s.loopLU;
    auto drop = [&] {
        lu.reset();
        p.reduced = NewtonPasses{};
    };
    try {
        std::vector<std::uint8_t> leftOut;
        if (!matchEquations(p, n, leftOut) || !lu.analyze(p, n, e.context.newtonJ, leftOut)) {
            lu.reset();
            return 0;
        }
        buildNewtonPasses(p, e.flowBlocks, &leftOut, p.reduced, rankOf(s));
        lu.stageFrom(p.reduced, n);
    } catch (const std::bad_alloc&) {
        drop();
        return 0;
    }
    // The factorisation reads its entries from the rows, which these passes write.
    if (e.newtonProbeCheck) columnProbeReference(e, implicitStage, n, unknowns);
    const bool finite = probePasses(e, implicitStage, p.reduced);
    if (e.newtonProbeCheck) compareWithReference(e, p, p.reduced, n, active);
    s.matrixDirty = true;  // the rows left out hold older entries
    if (!finite) {
        drop();
        return -1;
    }
    if (!lu.update(e.context.newtonF, e.context.newtonX, kMinRcondOfMatching)) {
        drop();
        backToCurrentPoint(e, implicitStage);
        return 0;
    }
    done = true;
    return 1;
}

// The passes over every entry of a pattern, made at their first use; false when there is no
// memory for them.
bool allPasses(CSimEngine& e, NewtonPattern& p) {
    if (!p.all.columnStart.empty()) return true;
    try {
        buildNewtonPasses(p, e.flowBlocks, nullptr, p.all, rankOf(*e.newtonStructure));
        return true;
    } catch (const std::bad_alloc&) {
        p.all = NewtonPasses{};
        return false;
    }
}

// Column by column over the whole algebraic flow: column k is unknown k moved by its probe step.
void probeColumns(CSimEngine& e, bool implicitStage, std::uint16_t unknowns) {
    SimContext& c = e.context;
    const double delta = c.probeDelta;
    for (std::uint16_t k = 1; k <= unknowns; ++k) {
        c.probeDelta = probeStep(delta, c.newtonX[k - 1]);
        c.probeColumn = k;
        evaluate(e, implicitStage);
    }
    c.probeColumn = 0;
    c.probeDelta = delta;
}

// The same entries by passes: the solver moves the unknowns of a pass by their probe steps
// itself, announces a probe column that no block shows (the scratch column) with a step of 1, so
// that every equation reached leaves its undivided difference in newtonDiffs, and divides each by the
// step of the one unknown of the pass it depends on (or announces that step, when all unknowns
// of the pass share it, and the equations divide by it). Every value a block sees is the one the
// column probe shows it, so the entries come out bit for bit the same. With staged, the entries
// stay where the equations leave them, pass g's at staged + g * stagedStride (the sparse
// factorisation reads them there), instead of going into their rows; their finiteness is then
// the factorisation's to tell (stagedFinite). False when an entry put into a row is not finite.
bool probePasses(CSimEngine& e, bool implicitStage, NewtonPasses& p, double* staged) {
    SimContext& c = e.context;
    bool finite = true;
    NewtonStructure& s = *e.newtonStructure;
    double* x = c.newtonX;
    double** J = c.newtonJ;
    const std::uint16_t scratch = e.newtonSize;
    const double delta = c.probeDelta;
    c.probeColumn = static_cast<std::uint16_t>(scratch + 1);
    c.probeDelta = 1.0;
    double* const diffs = s.probeDiffs.data();
    CBlkTemplate* const* blocks = e.flowBlocks;
    double* const* savedAt = p.savedAt.data();
    double* saved = p.savedOutputs.data();
    for (std::size_t k = 0; k < p.savedAt.size(); ++k) saved[k] = *savedAt[k];
    for (std::size_t g = 0; g < p.count(); ++g) {
        // What earlier passes moved and this one reads without running: back to the current point.
        for (std::uint32_t k = p.restoreStart[g]; k < p.restoreStart[g + 1]; ++k) {
            const std::uint32_t v = p.restore[k];
            *savedAt[v] = saved[v];
        }
        // When every unknown of the pass takes the same step (probeDelta itself, below the
        // unknowns' scale), the equations divide by it: the difference divided by 1 and then by
        // the step is the difference divided by the step, bit for bit.
        bool common = true;
        const double first = probeStep(delta, x[p.columns[p.columnStart[g]]]);
        for (std::uint32_t k = p.columnStart[g]; k < p.columnStart[g + 1]; ++k) {
            const std::uint16_t j = p.columns[k];
            s.probeSaved[j] = x[j];
            s.probeSteps[j] = probeStep(delta, x[j]);
            common = common && std::bit_cast<std::uint64_t>(s.probeSteps[j]) == std::bit_cast<std::uint64_t>(first);
            x[j] = x[j] + s.probeSteps[j];
        }
        c.probeDelta = common ? first : 1.0;
        double* const left = staged ? staged + g * std::size_t{p.stagedStride} : diffs;
        c.newtonDiffs = left;
        c.phase = 1;
        p.calls.run(p.blockStart[g], p.blockStart[g + 1]);
        if (implicitStage) {
            c.phase = 0;
            for (std::uint32_t k = p.integratorStart[g]; k < p.integratorStart[g + 1]; ++k)
                e.flowStateful[p.integrators[k]]->calc();
        }
        for (std::uint32_t k = p.columnStart[g]; k < p.columnStart[g + 1]; ++k) x[p.columns[k]] = s.probeSaved[p.columns[k]];
        if (p.rerunStart[g] < p.rerunStart[g + 1]) {
            c.phase = 1;
            for (std::uint32_t k = p.rerunStart[g]; k < p.rerunStart[g + 1]; ++k) blocks[p.rerun[k]]->calc();
        }
        if (staged) {
            if (!common)
                for (std::uint32_t k = p.rowStart[g]; k < p.rowStart[g + 1]; ++k)
                    left[p.rows[k]] = left[p.rows[k]] / s.probeSteps[p.rowColumn[k]];
        } else {
            for (std::uint32_t k = p.rowStart[g]; k < p.rowStart[g + 1]; ++k) {
                double* row = J[p.rows[k]];
                const std::uint16_t j = p.rowColumn[k];
                const double diff = diffs[p.rows[k]];
                const double entry = common ? diff : diff / s.probeSteps[j];
                row[j] = entry;
                finite = finite && std::isfinite(entry);
            }
        }
    }
    c.probeColumn = 0;
    c.probeDelta = delta;
    c.newtonDiffs = nullptr;
    return finite;
}

// The passes write every entry of their pattern; what lies outside it must be 0 for the
// inversion, which an earlier inversion has left otherwise.
void clearIfDirty(NewtonStructure& s, SimContext& c, std::uint16_t n) {
    if (!s.matrixDirty) return;
    clearMatrix(c, n);
    s.matrixDirty = false;
}

// After probing, the blocks the last passes ran still show probed values; one evaluation puts
// every block back at the current point (it finds the residuals they already hold).
void backToCurrentPoint(CSimEngine& e, bool implicitStage) {
    SimContext& c = e.context;
    const std::uint16_t unconverged = c.unconverged;
    evaluate(e, implicitStage);
    c.unconverged = unconverged;
}

// The check the tests ask for with newtonProbeCheck: the column probe of the same point, kept
// aside, then the passes, and every entry compared bit for bit. An entry outside the pattern
// must come out 0 from the column probe (else the wiring hid a dependence).
void columnProbeReference(CSimEngine& e, bool implicitStage, std::uint16_t n, std::uint16_t unknowns) {
    SimContext& c = e.context;
    NewtonStructure& s = *e.newtonStructure;
    clearMatrix(c, n);
    probeColumns(e, implicitStage, unknowns);
    s.reference.resize(std::size_t{n} * n);
    for (std::uint16_t i = 0; i < n; ++i) std::copy_n(c.newtonJ[i], n, s.reference.data() + std::size_t{i} * n);
    backToCurrentPoint(e, implicitStage);
    clearMatrix(c, n);
    s.matrixDirty = false;
}

void compareWithReference(CSimEngine& e, const NewtonPattern& p, const NewtonPasses& passes, std::uint16_t n,
                          std::uint16_t active) {
    const NewtonStructure& s = *e.newtonStructure;
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0 && b == 0); };
    std::vector<std::uint8_t> inPattern(std::size_t{n} * n, 0);
    for (std::uint16_t j = 0; j < n; ++j)
        for (std::uint32_t k = p.columnStart[j]; k < p.columnStart[j + 1]; ++k) inPattern[std::size_t{p.rowIndex[k]} * n + j] = 1;
    for (std::size_t k = 0; k < passes.rows.size(); ++k) {
        const std::size_t at = std::size_t{passes.rows[k]} * n + passes.rowColumn[k];
        if (!same(s.reference[at], e.context.newtonJ[passes.rows[k]][passes.rowColumn[k]])) ++e.newtonProbeMismatches;
    }
    // Rows beyond the stage's equations (the integrators' in an explicit stage) are no part of it.
    for (std::size_t at = 0; at < std::size_t{active} * n; ++at)
        if (!inPattern[at] && s.reference[at] != 0) ++e.newtonProbeMismatches;
    ++e.newtonProbeChecks;
}

// Probes the Jacobian and updates the unknowns; false after a non-finite entry or correction.
// The sparse factorisation needs only the entries of its own equations; when it finds the
// matrix singular, the remaining entries are probed too and Gauss-Jordan makes the update, as
// the dense path would.
bool probeAndUpdate(CSimEngine& e, bool implicitStage, std::uint16_t n, std::uint16_t unknowns, std::uint16_t active) {
    SimContext& c = e.context;
    NewtonPattern* p = patternFor(e, implicitStage);
    if (!p) {
        clearMatrix(c, n);
        probeColumns(e, implicitStage, unknowns);
        if (e.newtonStructure) e.newtonStructure->matrixDirty = true;
        return matrixFinite(c, n) && e.newtonStep();
    }
    NewtonStructure& s = *e.newtonStructure;
    if (SparseNewtonLU* lu = factorisationFor(e, implicitStage)) {
        if (e.newtonProbeCheck) columnProbeReference(e, implicitStage, n, unknowns);
        // The factorisation reads the entries of its own equations only, which the passes write,
        // straight into its values where they can (the check reads them from the rows).
        NewtonPasses& passes = p->reduced;
        const bool staging = !e.newtonProbeCheck && passes.stagedStride != 0;
        const bool finite = probePasses(e, implicitStage, passes, staging ? lu->staged() : nullptr) && (!staging || lu->stagedFinite());
        if (e.newtonProbeCheck) compareWithReference(e, *p, passes, n, active);
        if (!finite) return false;
        if (staging ? lu->updateStaged(c.newtonF, c.newtonX, kMinRcond) : lu->update(c.newtonF, c.newtonX, kMinRcond))
            return true;
        s.matrixDirty = true;  // the left-out rows still hold older entries
        backToCurrentPoint(e, implicitStage);
    }
    if (n > kDenseLimit) {
        const int matched = updateByMatching(e, *p, implicitStage, unknowns, active);
        if (matched != 0) return matched > 0;
    }
    if (!allPasses(e, *p)) {
        clearMatrix(c, n);
        probeColumns(e, implicitStage, unknowns);
        s.matrixDirty = true;
        return matrixFinite(c, n) && e.newtonStep();
    }
    if (e.newtonProbeCheck) columnProbeReference(e, implicitStage, n, unknowns);
    clearIfDirty(s, c, n);
    const bool finite = probePasses(e, implicitStage, p->all);
    if (e.newtonProbeCheck) compareWithReference(e, *p, p->all, n, active);
    if (!finite) return false;
    s.matrixDirty = true;  // the inversion leaves the inverse behind
    const bool stepped = e.newtonStep();
    if (stepped && n > kDenseLimit) analyzeAfterInversion(e, *p, implicitStage);
    return stepped;
}

// The number of free variables, the unknowns that blocks of the algebraic flow show.
std::uint16_t freeVariables(const CSimEngine& e) { return std::min<std::uint16_t>(e.amntUnknowns, e.newtonMax); }

// The first evaluation of a solve: the whole algebraic flow, or only the blocks that can have
// changed when the solve follows one of the same step that left the free variables as they are
// (NewtonStructure::stageStart). The dense path always evaluates the whole flow.
void evaluateAtStageStart(CSimEngine& e) {
    SimContext& c = e.context;
    const NewtonStructure* s = e.newtonStructure;
    if (s && !e.newtonDense && c.stage >= 2 && s->stageStart.position != 0) {
        const auto& start = s->stageStart;
        const std::uint64_t position = (static_cast<std::uint64_t>(c.step) << 8) | c.stage;
        const std::uint16_t free = freeVariables(e);
        if (start.position + 1 == position && start.runCount == c.runCount && start.x.size() == free &&
            (free == 0 || std::memcmp(start.x.data(), c.newtonX, free * sizeof(double)) == 0)) {
            c.phase = 1;
            start.changing.run(0, static_cast<std::uint32_t>(start.changing.blocks.size()));
            return;
        }
    }
    runAlgebraicFlow(e);
}

// Where a solve left the flow: every algebraic block at the free variables it ends with.
void noteSolverExit(CSimEngine& e) {
    NewtonStructure* s = e.newtonStructure;
    if (!s || e.newtonDense) return;
    auto& start = s->stageStart;
    const SimContext& c = e.context;
    start.position = 0;
    try {
        if (!start.built) buildStageStart(e, *s);
        const std::uint16_t free = freeVariables(e);
        if (free != 0 && !c.newtonX) return;
        start.x.assign(c.newtonX, c.newtonX + free);
    } catch (const std::bad_alloc&) {
        start.changing.clear();
        return;
    }
    start.position = (static_cast<std::uint64_t>(c.step) << 8) | c.stage;
    start.runCount = c.runCount;
}

// Both solvers: evaluate, then at most MaxFlowIter + 1 times probe, update and re-evaluate,
// returning as soon as every equation of the stage is within ImplSolvErr. At least one update
// is made, even when the starting point already satisfies every equation.
void iterate(CSimEngine& e, bool implicitStage) {
    SimContext& c = e.context;
    noteSolverEntry(e);
    c.unconverged = e.newtonEquations;
    c.probeColumn = 0;
    evaluateAtStageStart(e);
    c.firstStep = 0;
    if (implicitStage) e.runIntegrators();

    const std::uint16_t n = e.newtonMax;
    if (n == 0 || !c.newtonJ || n > e.newtonSize) return;  // no system, or no memory for one
    // Rows that belong to this stage's equations: in an explicit stage only the constraints.
    const std::uint16_t active =
        implicitStage ? e.newtonEquations : static_cast<std::uint16_t>(std::min<std::uint32_t>(e.amntConstraints, n));
    const std::uint16_t unknowns = std::min(e.newtonUnknowns, n);

    if (!residualsUsable(c, active, n)) {
        reportNonFinite(e);
        return;
    }
    for (unsigned counter = 0;; ++counter) {
        const bool stepped = probeAndUpdate(e, implicitStage, n, unknowns, active);

        c.unconverged = (!implicitStage && e.explicitStage[c.stage]) ? static_cast<std::uint16_t>(e.amntConstraints)
                                                                      : e.newtonEquations;
        evaluateAfterUpdate(e, implicitStage);  // the new point, or back to the current one after a fault
        if (!stepped) {
            reportNonFinite(e);
            return;
        }
        if (c.unconverged == 0) return;
        if (counter + 1 > e.MaxFlowIter) return;  // the last iterate stands
        if (!residualsUsable(c, active, n)) {
            reportNonFinite(e);
            return;
        }
    }
}

// Either solver, and then where it left the flow, for the first evaluation of the next stage.
void solve(CSimEngine& e, bool implicitStage) {
    iterate(e, implicitStage);
    noteSolverExit(e);
}

// One row of a Gauss-Jordan step with pivot row rk in column k: ri[j] -= rk[j] * f for every
// column j other than k, and f into column k. The loop runs over column k too and then puts f
// there, so that it has no branch; every other entry comes out as the one-by-one loop gives it.
inline void eliminate(double* ri, const double* rk, std::uint16_t k, std::uint16_t n, double f) {
    for (std::uint16_t j = 0; j < n; ++j) ri[j] -= rk[j] * f;
    ri[k] = f;
}

// The pivot row's other entries: rk[j] = -rk[j] / v (a division, as the inversion's rule says,
// not a product with 1 / v, which rounds differently).
inline void negateRow(double* rk, std::uint16_t k, std::uint16_t n, double v) {
    const double pivot = rk[k];
    for (std::uint16_t j = 0; j < n; ++j) rk[j] = -rk[j] / v;
    rk[k] = pivot;
}

// Gauss-Jordan in place over n = N rows (N = 0: size rows), with the row exchanges recorded in
// pivotRow and pivotCol; returns their count. scale (or null) holds each column's largest
// magnitude, pivots (or null) receives whether column k found a pivot.
template <std::uint16_t N>
std::uint16_t invertInPlace(double** J, std::uint16_t size, double tol, const double* scale, std::uint8_t* pivots,
                            std::uint16_t* pivotRow, std::uint16_t* pivotCol) {
    // Gauss-Jordan in place: step k exchanges the roles of unknown k and equation k, so that
    // after all steps J maps the (row-exchanged) residuals to the unknowns.
    const std::uint16_t n = N ? N : size;
    std::uint16_t swaps = 0;
    for (std::uint16_t k = 0; k < n; ++k) {
        std::uint16_t p = n;
        double largest = scale ? std::min(tol, tol * tol * scale[k]) : tol;
        for (std::uint16_t i = k; i < n; ++i) {
            const double m = std::fabs(J[i][k]);
            if (m > largest) {  // strictly: on equal magnitudes the first row wins; NaN never
                largest = m;
                p = i;
            }
        }
        if (pivots) pivots[k] = p < n;
        if (p < n) {
            if (p != k) {
                std::swap(J[k], J[p]);
                pivotRow[swaps] = k;
                pivotCol[swaps] = p;
                ++swaps;
            }
            double* rk = J[k];
            const double v = rk[k];
            rk[k] = 1 / v;
            for (std::uint16_t i = 0; i < n; ++i)
                if (i != k) eliminate(J[i], rk, k, n, J[i][k] / v);
            negateRow(rk, k, n, v);
        } else if (std::isfinite(J[k][k])) {
            // Singular within the tolerance (relative to the column): the pivot is taken as 1, which keeps the update
            // bounded (a column of zeros moves its unknown by minus its residual).
            double* rk = J[k];
            rk[k] = 1;
            for (std::uint16_t i = 0; i < n; ++i)
                if (i != k) eliminate(J[i], rk, k, n, J[i][k]);
            negateRow(rk, k, n, 1);
        }
        // A non-finite diagonal without a pivot leaves the column as it is.
    }

    return swaps;
}

}  // namespace

void CSimEngine::initWorkspace() {
    const SimContext& c = context;
    // Codes outside the method table run as forward Euler: their integrators stay out.
    const bool integratorsSolved = methodFamily(c.IntMethod) != MethodFamily::Explicit;
    std::uint32_t unknowns = amntUnknowns;
    std::uint32_t equations = amntConstraints;
    if (integratorsSolved) {
        unknowns += amntIntegrators;
        equations += amntIntegrators;
    }
    const std::uint32_t inUse = std::max(unknowns, equations);
    // With the steady-state pre-step the workspace fits both the pre-step and the user's method,
    // so that switching back after the pre-step allocates nothing and nothing moves.
    const std::uint32_t dimension =
        (c.mode & runmode::kSteadyPreStep) ? std::max(amntUnknowns, amntConstraints) + std::uint32_t{amntIntegrators} : inUse;
    workspaceStale = 0;
    if (dimension > kMaxDimension) {
        refuseWorkspace(*this);
        return;
    }
    newtonUnknowns = static_cast<std::uint16_t>(unknowns);
    newtonEquations = static_cast<std::uint16_t>(equations);
    newtonMax = static_cast<std::uint16_t>(inUse);
    if (dimension != newtonSize) {
        freeWorkspace(*this);
        if (dimension != 0 && !allocateWorkspace(*this, static_cast<std::uint16_t>(dimension))) {
            refuseWorkspace(*this);
            return;
        }
    }
    // The structure follows the model, the method and the workspace: made again from scratch.
    try {
        if (!newtonStructure) newtonStructure = new NewtonStructure;
        newtonStructure->reset(newtonSize);
    } catch (const std::bad_alloc&) {
        delete newtonStructure;
        newtonStructure = nullptr;
    }
}

void CSimEngine::solveAlgebraicLoop() { solve(*this, false); }

void CSimEngine::solveImplicitStage() { solve(*this, true); }

bool CSimEngine::newtonStep() {
    SimContext& c = context;
    const std::uint16_t n = newtonMax;
    if (n == 0) return true;
    if (!c.newtonJ || !c.newtonX || !c.newtonF || !pivotRow || !pivotCol || n > newtonSize) return false;
    double** J = c.newtonJ;

    // A pivot must stand out against its column as the matrix came: by more than ImplSolvErr
    // squared times the column's largest magnitude, and it never needs to exceed ImplSolvErr
    // itself (so a tolerance of 1 or more still finds no pivot among entries all below it). An
    // absolute threshold takes a well-posed column of small entries (a 1 MOhm resistor's 1e-6)
    // for singular; one of ImplSolvErr times the column takes a node that only blocking
    // junctions hold, whose pivot is left at their 1e-7 after a conducting junction's 10 is
    // eliminated, and the iteration crawls by bounded steps.
    double* scale = newtonStructure && newtonStructure->columnScale.size() >= n ? newtonStructure->columnScale.data() : nullptr;
    // What the inversion found, for the sparse factorisation to choose its equations by.
    std::uint8_t* pivots = scale ? newtonStructure->pivotFound.data() : nullptr;
    if (scale) {
        std::fill_n(scale, n, 0.0);
        for (std::uint16_t i = 0; i < n; ++i)
            for (std::uint16_t j = 0; j < n; ++j) scale[j] = std::max(scale[j], std::fabs(J[i][j]));  // NaN never
    }

    std::uint16_t swaps = 0;
    switch (n) {  // the small systems of circuits with a few junctions, with loops of known length
        case 3: swaps = invertInPlace<3>(J, n, c.ImplSolvErr, scale, pivots, pivotRow, pivotCol); break;
        case 4: swaps = invertInPlace<4>(J, n, c.ImplSolvErr, scale, pivots, pivotRow, pivotCol); break;
        case 5: swaps = invertInPlace<5>(J, n, c.ImplSolvErr, scale, pivots, pivotRow, pivotCol); break;
        case 6: swaps = invertInPlace<6>(J, n, c.ImplSolvErr, scale, pivots, pivotRow, pivotCol); break;
        case 7: swaps = invertInPlace<7>(J, n, c.ImplSolvErr, scale, pivots, pivotRow, pivotCol); break;
        case 8: swaps = invertInPlace<8>(J, n, c.ImplSolvErr, scale, pivots, pivotRow, pivotCol); break;
        default: swaps = invertInPlace<0>(J, n, c.ImplSolvErr, scale, pivots, pivotRow, pivotCol); break;
    }

    if (scale) newtonStructure->lastSwaps = swaps;

    // The row exchanges permuted the residuals; exchanging the columns back, last first, makes
    // J the inverse for the residuals in slot order.
    for (std::uint16_t s = swaps; s-- > 0;)
        for (std::uint16_t i = 0; i < n; ++i) std::swap(J[i][pivotRow[s]], J[i][pivotCol[s]]);

    // x := x - J^-1 F, only when every correction is finite (kept aside when there is room).
    double* correction = newtonStructure && newtonStructure->correction.size() >= n ? newtonStructure->correction.data() : nullptr;
    bool finite = true;
    for (std::uint16_t i = 0; i < n && finite; ++i) {
        double d = 0;
        for (std::uint16_t j = 0; j < n; ++j) d += J[i][j] * c.newtonF[j];
        finite = std::isfinite(d);
        if (correction) correction[i] = d;
    }
    if (finite)
        for (std::uint16_t i = 0; i < n; ++i) {
            double d = 0;
            if (correction) {
                d = correction[i];
            } else {
                for (std::uint16_t j = 0; j < n; ++j) d += J[i][j] * c.newtonF[j];
            }
            c.newtonX[i] -= d;
        }

    // Row i belongs to equation slot i + 1 again for the next probing.
    for (std::uint16_t s = swaps; s-- > 0;) std::swap(J[pivotRow[s]], J[pivotCol[s]]);
    return finite;
}
