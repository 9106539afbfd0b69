// The Newton solver for algebraic loops (free-variable and constraint blocks) and for the
// implicit stages of the EDIRK and DIRK methods. The blocks own the equations: they show the
// unknowns of newtonX, write their residuals into newtonF and, while a column is probed, their
// difference quotients into their row of newtonJ. The engine owns the workspace, the probing
// schedule and the linear algebra: an undamped iteration x := x - J^-1 F with the Jacobian
// probed column by column and inverted in place by Gauss-Jordan elimination.
#include "kernel/KernelMessage.h"
#include "kernel/Methods.h"
#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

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

// One evaluation of the system at the current point or at probe column probeColumn: the
// algebraic blocks in the output phase, and for an implicit stage the integrators in the
// update phase (commit is 0), which form their stage residuals.
void evaluate(CSimEngine& e, bool implicitStage) {
    e.runAlgebraic();
    if (implicitStage) e.runIntegrators();
}

// Residual slots that no block of this stage writes (the padding up to newtonMax) are set to
// 0, so that nothing left from an earlier stage, method or run enters the update; then every
// residual must be finite.
bool residualsUsable(SimContext& c, std::uint16_t active, std::uint16_t n) {
    for (std::uint16_t i = active; i < n; ++i) c.newtonF[i] = 0.0;
    for (std::uint16_t i = 0; i < n; ++i)
        if (!std::isfinite(c.newtonF[i])) return false;
    return true;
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

// Both solvers: evaluate, then at most MaxFlowIter + 1 times probe, update and re-evaluate,
// returning as soon as every equation of the stage is within ImplSolvErr. At least one update
// is made, even when the starting point already satisfies every equation.
void solve(CSimEngine& e, bool implicitStage) {
    SimContext& c = e.context;
    noteSolverEntry(e);
    c.unconverged = e.newtonEquations;
    c.probeColumn = 0;
    e.runAlgebraic();
    c.firstStep = 0;
    if (implicitStage) e.runIntegrators();

    const std::uint16_t n = e.newtonMax;
    if (n == 0 || !c.newtonJ || n > e.newtonSize) return;  // no system, or no memory for one
    // Rows that belong to this stage's equations: in an explicit stage only the constraints.
    const std::uint16_t active = implicitStage ? e.newtonEquations : std::min(e.amntConstraints, n);
    const std::uint16_t unknowns = std::min(e.newtonUnknowns, n);

    if (!residualsUsable(c, active, n)) {
        reportNonFinite(e);
        return;
    }
    for (unsigned counter = 0;; ++counter) {
        clearMatrix(c, n);
        for (std::uint16_t k = 1; k <= unknowns; ++k) {
            c.probeColumn = k;
            evaluate(e, implicitStage);
        }
        c.probeColumn = 0;
        const bool stepped = matrixFinite(c, n) && e.newtonStep();

        c.unconverged = (!implicitStage && e.explicitStage[c.stage]) ? e.amntConstraints : e.newtonEquations;
        evaluate(e, implicitStage);  // the new point, or back to the current one after a fault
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
    if (dimension == newtonSize) return;
    freeWorkspace(*this);
    if (dimension != 0 && !allocateWorkspace(*this, static_cast<std::uint16_t>(dimension))) refuseWorkspace(*this);
}

void CSimEngine::solveAlgebraicLoop() { solve(*this, false); }

void CSimEngine::solveImplicitStage() { solve(*this, true); }

bool CSimEngine::newtonStep() {
    SimContext& c = context;
    const std::uint16_t n = newtonMax;
    if (n == 0) return true;
    if (!c.newtonJ || !c.newtonX || !c.newtonF || !pivotRow || !pivotCol || n > newtonSize) return false;
    double** J = c.newtonJ;
    const double threshold = c.ImplSolvErr;

    // Gauss-Jordan in place: step k exchanges the roles of unknown k and equation k, so that
    // after all steps J maps the (row-exchanged) residuals to the unknowns.
    std::uint16_t swaps = 0;
    for (std::uint16_t k = 0; k < n; ++k) {
        std::uint16_t p = n;
        double largest = threshold;
        for (std::uint16_t i = k; i < n; ++i) {
            const double m = std::fabs(J[i][k]);
            if (m > largest) {  // strictly: on equal magnitudes the first row wins; NaN never
                largest = m;
                p = i;
            }
        }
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
            for (std::uint16_t i = 0; i < n; ++i) {
                if (i == k) continue;
                double* ri = J[i];
                ri[k] /= v;
                const double f = ri[k];
                for (std::uint16_t j = 0; j < n; ++j)
                    if (j != k) ri[j] -= rk[j] * f;
            }
            for (std::uint16_t j = 0; j < n; ++j)
                if (j != k) rk[j] = -rk[j] / v;
        } else if (std::isfinite(J[k][k])) {
            // Singular within the tolerance: the pivot is taken as 1, which keeps the update
            // bounded (a column of zeros moves its unknown by minus its residual).
            double* rk = J[k];
            rk[k] = 1;
            for (std::uint16_t i = 0; i < n; ++i) {
                if (i == k) continue;
                double* ri = J[i];
                const double f = ri[k];
                for (std::uint16_t j = 0; j < n; ++j)
                    if (j != k) ri[j] -= rk[j] * f;
            }
            for (std::uint16_t j = 0; j < n; ++j)
                if (j != k) rk[j] = -rk[j];
        }
        // A non-finite diagonal without a pivot leaves the column as it is.
    }

    // The row exchanges permuted the residuals; exchanging the columns back, last first, makes
    // J the inverse for the residuals in slot order.
    for (std::uint16_t s = swaps; s-- > 0;)
        for (std::uint16_t i = 0; i < n; ++i) std::swap(J[i][pivotRow[s]], J[i][pivotCol[s]]);

    // x := x - J^-1 F, only when every correction is finite.
    bool finite = true;
    for (std::uint16_t i = 0; i < n && finite; ++i) {
        double d = 0;
        for (std::uint16_t j = 0; j < n; ++j) d += J[i][j] * c.newtonF[j];
        finite = std::isfinite(d);
    }
    if (finite)
        for (std::uint16_t i = 0; i < n; ++i) {
            double d = 0;
            for (std::uint16_t j = 0; j < n; ++j) d += J[i][j] * c.newtonF[j];
            c.newtonX[i] -= d;
        }

    // Row i belongs to equation slot i + 1 again for the next probing.
    for (std::uint16_t s = swaps; s-- > 0;) std::swap(J[pivotRow[s]], J[pivotCol[s]]);
    return finite;
}
