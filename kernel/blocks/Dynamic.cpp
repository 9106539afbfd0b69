#include "kernel/blocks/Dynamic.h"

#include "kernel/KernelMessage.h"
#include "kernel/Methods.h"
#include "kernel/RunMode.h"
#include "kernel/blocks/BlockArena.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>


namespace BlocksLibrary {

namespace {

void reportNoDelayMemory() { KernelMessage(ids::kMsgNoDelayMemory, ids::kCaptionBlocks, MB_OK | MB_ICONINFORMATION); }

// A buffer of n values for a delay, reusing the present one when it is large enough. When the
// memory cannot be had the block keeps what it has (or its one-value ring) and says so once.
double* delayBuffer(double* present, double* single, std::uint32_t& allocated, std::uint32_t& n) {
    if (n <= allocated) return present;
    double* fresh = new (std::nothrow) double[n];
    if (!fresh) {
        reportNoDelayMemory();
        n = allocated ? allocated : 1;
        return allocated ? present : single;
    }
    if (present != single) delete[] present;
    allocated = n;
    return fresh;
}

}  // namespace

std::uint32_t delayStepsOf(double tau, double dT, std::uint32_t limit) {
    // round(tau / dT) with halves up. A delay of exactly k + 1/2 steps is a tie that the
    // rounding of tau and dT decides either way (2.5 * 0.1 = 0.25 gives 2.9999999999999996
    // steps through (tau + dT/2) / dT), so ties get a nudge of 1e-9 steps to round up as meant.
    const double n = std::floor(tau / dT + 0.5 + 1e-9);
    if (!(n >= 1)) return 1;
    if (n >= limit) return limit;
    return static_cast<std::uint32_t>(n);
}

// ---------------------------------------------------------------------------------------------
// Shared part

CDynamicBlock::CDynamicBlock(SimContext* ctx, std::int32_t libId, std::uint16_t nInp, std::uint16_t nOut,
                             std::uint16_t nPrm, BlockFloor floor)
    : CBlkTemplate(ctx, libId, nInp, nOut, nPrm, floor) {}

std::int32_t CDynamicBlock::takeRow(double period) {
    const auto row = static_cast<std::int32_t>(++context->abcdRows);
    if (context->abcdRowIds) context->abcdRowIds[row] = ID_LIB;
    if (period >= 0 && context->abcdRowPeriods) context->abcdRowPeriods[row] = period;
    return row;
}

void CDynamicBlock::linearizedCalc(unsigned watched, double linValue, std::int32_t row, double& linBase) {
    const SimContext& c = *context;
    if (c.phase) {
        out() = linValue + (c.probeColumn != 0 && c.probeColumn == row ? c.probeDelta : 0.0);
    } else if (c.probeColumn == 0) {
        linBase = in(watched);
    } else if (c.abcdMatrix) {
        c.abcdMatrix[row][c.probeColumn] = (in(watched) - linBase) / c.probeDelta;
    }
}

// ---------------------------------------------------------------------------------------------
// 950 register

CLibEl_950::CLibEl_950(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CHeldDynamicBlock(ctx, 950, nInp, nOut, nPrm, BlockFloor{1, 1, 1}), callback(&CLibEl_950::sampling) {}

void CLibEl_950::onStage(int code) {
    const SimContext& c = *context;
    switch (code) {
        case runmode::kStageFreshRun:
            callback = &CLibEl_950::sampling;
            heldValue = prm(1);
            nextSample = c.timeStart;
            samplePeriod = c.dT;
            if (amntPrm == 3) samplePeriod = c.dT * delayStepsOf(prm(3), c.dT, kMaxDelayValues);
            break;
        case runmode::kStageNextRun:
            nextSample = c.timeStart;
            if (c.reInit) heldValue = prm(1);
            break;
        case runmode::kStageLinearizeEnd: callback = &CLibEl_950::sampling; break;
        case runmode::kStageLinearizeStart:
            callback = &CLibEl_950::linearized;
            registerRow(samplePeriod);
            break;
        default: break;
    }
}

void CLibEl_950::sampling() {
    if (!(nextSample < context->tHalf)) return;
    if (context->phase) {
        out() = linValue = heldValue;
    } else {
        heldValue = in(1);
        nextSample += samplePeriod;
    }
}

// ---------------------------------------------------------------------------------------------
// 955 strobed register

CLibEl_955::CLibEl_955(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CHeldDynamicBlock(ctx, 955, nInp, nOut, nPrm, BlockFloor{2, 1, 1}), callback(&CLibEl_955::strobing) {}

void CLibEl_955::load() { latched = out() = shown = prm(1); }

void CLibEl_955::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
            callback = &CLibEl_955::strobing;
            load();
            break;
        case runmode::kStageNextRun:
            if (context->reInit) load();
            break;
        case runmode::kStageLinearizeEnd: callback = &CLibEl_955::strobing; break;
        case runmode::kStageLinearizeStart:
            callback = &CLibEl_955::linearized;
            registerRow(std::max(context->dT, strobeInterval));
            break;
        default: break;
    }
}

void CLibEl_955::strobing() {
    const SimContext& c = *context;
    if (c.phase) {
        if (c.stage != 1 || c.probeColumn != 0) return;
        strobe = in(1) != 0 ? 1 : 0;  // a NaN strobes too
        out() = linValue = strobe ? latched : shown;
    } else if (strobe) {
        shown = latched;
        latched = in(2);
        strobeInterval = c.t - lastStrobeTime;
        lastStrobeTime = c.t;
    }
}

// ---------------------------------------------------------------------------------------------
// Integrators: shared stage arithmetic

CIntegrator::CIntegrator(SimContext* ctx, std::int32_t libId, std::uint16_t nInp, std::uint16_t nOut,
                         std::uint16_t nPrm, BlockFloor floor)
    : CDynamicBlock(ctx, libId, nInp, nOut, nPrm, floor) {
    // A block the engine makes takes the next of the lanes its build made ready, or else a lane
    // of its own in the engine's lane arena, in the order of making, until the flow is ordered
    // and the lanes are made.
    if (ctx->laneArena && ctx->integratorLanesTaken < ctx->integratorLanes) {
        lane = ctx->integratorLanesTaken++;
        inLanesImp_ = nullptr;
        // Lanes made ready are not zeroed before: each block sets its own.
        for (unsigned f = 0; f < IntegratorLanes::kFields; ++f) hot()[f * stride()] = 0;
        *sourceSlot() = nullptr;
        if (asideInLanes()) ++ctx->lanesAside;
    } else if (BlockArena* arena = ctx->laneArena) {
        own_ = new (arena->allocate(sizeof(OwnLane), alignof(OwnLane))) OwnLane;
        own_->inLaneArena = true;
        ++ctx->laneArenaHeld;
    } else {
        own_ = new OwnLane;
    }
    // A single output lives in the lane, beside the step's other fields; the arrays' slot for
    // it goes unused.
    if (heldOut() == 1) moveArrays(&outValue(), nullptr, nullptr);
}

CIntegrator::~CIntegrator() {
    // The lanes are given back after the blocks, so the source is still there to look at.
    if (asideInLanes()) --context->lanesAside;
    if (imp() != &noImplicitMemory()) delete imp();
    if (lane == kNoLane) dropOwnLane();
}

void CIntegrator::dropOwnLane() {
    if (own_->inLaneArena) {
        own_->~OwnLane();
        --context->laneArenaHeld;
    } else {
        delete own_;
    }
}

void CIntegrator::placeInLane(IntegratorLanes& lanes, std::uint32_t index) {
    const bool wasAside = asideInLanes();
    const std::size_t n = lanes.count();
    double* values = lanes.values() + index;
    const bool output = outputInLane();
    double* increments = lanes.increments() + index;
    const bool ownLane = lane == kNoLane;
    for (unsigned f = 0; f < IntegratorLanes::kFields; ++f) values[f * n] = hot()[f * stride()];
    // A lane of the block's own holds every increment; lanes of before may hold fewer, and no
    // step reads an increment that an earlier stage of the same step has not written.
    if (ownLane)
        for (unsigned j = 0; j < lanes.incrementFields(); ++j) increments[j * n] = k(static_cast<int>(j));
    const double* const source = *sourceSlot();
    lanes.sources()[index] = source;
    if (ownLane) {
        Implicit* const imp = own_->imp;
        dropOwnLane();
        inLanesImp_ = imp;
    }
    lane = index;
    // The context names the lanes of before until every block has left them, so what follows
    // reads the new lane directly.
    if (output) outputs = values + IntegratorLanes::kOutputField * n;
    const bool aside = ID_LIB == 951 && !source;
    if (aside != wasAside) context->lanesAside += wasAside ? -1u : 1u;
}

CIntegrator::Implicit& CIntegrator::noImplicitMemory() {
    // Shared by every block that found no memory: what they compute is then wrong, and the
    // message said so, but nothing is written outside the kernel's own. One object for the
    // process, not one per thread, so that the destructor recognises it whichever thread frees
    // the model.
    static Implicit shared;
    return shared;
}

void CIntegrator::startRun() {
    SimContext& c = *context;
    x0() = 0;
    icState_ = kIcParam;
    // The slots are taken once and kept for the block's life.
    if (unknownSlot == 0 && c.unknownSlots < 0xFFFF && c.equationSlots < 0xFFFF) {
        unknownSlot = ++c.unknownSlots;
        equationSlot = ++c.equationSlots;
    }
    if (methodFamily(c.IntMethod) != MethodFamily::Explicit) bindSlots();
}

void CIntegrator::setIcCopy(double value) {
    sideRecord().ic = value;
    icState_ = kIcHeld;
}

CIntegrator::Implicit& CIntegrator::sideRecord() {
    if (!imp()) {
        imp() = new (std::nothrow) Implicit;
        if (!imp()) {
            imp() = &noImplicitMemory();
            KernelMessage(ids::kMsgNoWorkspaceMemory, ids::kCaptionBlocks, MB_OK | MB_ICONINFORMATION);
        }
    }
    return *imp();
}

void CIntegrator::bindSlots() {
    const SimContext& c = *context;
    Implicit& m = sideRecord();
    if (c.newtonX && c.newtonF && c.newtonJ && unknownSlot && equationSlot) {
        m.X = &c.newtonX[unknownSlot - 1];
        m.F = &c.newtonF[equationSlot - 1];
        m.J = c.newtonJ[equationSlot - 1];
    } else {
        // No workspace: the implicit computations run against private scratch values.
        m.X = &m.scratchX;
        m.F = &m.scratchF;
        m.J = nullptr;
    }
}

bool CIntegrator::converged() const { return std::fabs(*imp()->F) < context->ImplSolvErr; }  // false for NaN

void CIntegrator::countConverged() {
    if (context->unconverged) --context->unconverged;
}

void CIntegrator::unknownOutput() {
    const SimContext& c = *context;
    imp()->stageOut = *imp()->X + (c.probeColumn != 0 && c.probeColumn == unknownSlot ? c.probeDelta : 0.0);
    out() = imp()->stageOut;
}

void CIntegrator::explicitUpdate() {
    const SimContext& c = *context;
    // a(s+1, .) before the last stage, b at the last
    if (c.runningSum)
        summedUpdate(c.stage == 1, c.dT, c.butcher[c.stage][c.stage], c.butcher[c.runningSum][c.stage],
                     c.lastStage != 0, in(1));
    else
        explicitUpdate(c.stage, c.dT, c.butcher[c.stage], c.lastStage != 0, in(1));
}

void CIntegrator::edirkOutput(double start) {
    x0() = start;
    *imp()->X = x0();
    out() = linValue() = *imp()->X;
    *imp()->F = 0;
    if (imp()->J && unknownSlot) imp()->J[unknownSlot - 1] = 1.0;
}

void CIntegrator::edirkUpdate() {
    SimContext& c = *context;
    const int s = c.stage;
    if (s == 1) {
        k(0) = in(1) * c.dT;
        coefRowIndex_ = 1;
        Y() = x0() + coefRow()[1] * k(0);
        return;
    }
    if (c.probeColumn) {
        if (imp()->J) probeEntry() = (in(1) * c.dT * coefRow()[s] + Y() - imp()->stageOut - *imp()->F) / c.probeDelta;
    } else if (c.commit) {
        k(s - 1) = imp()->kappa;
        const double* a = c.butcher[s];
        double y = x0();
        for (int j = 1; j <= s; ++j) y += a[j] * k(j - 1);
        Y() = y;
        coefRowIndex_ = static_cast<std::uint8_t>(s);
        if (c.lastStage) x0() = Y();
    } else if (normalResidual()) {
        countConverged();
    }
}

void CIntegrator::forcedUpdate(double value) {
    SimContext& c = *context;
    if (c.probeColumn) {
        if (imp()->J) probeEntry() = (value - imp()->stageOut - *imp()->F) / c.probeDelta;
    } else if (c.commit) {
        k(0) = in(1) * c.dT;
        if (c.lastStage) {
            // The implicit midpoint rule carries y + dT f / 2 as its step state.
            x0() = Y() = value + (c.IntMethod == 41 ? k(0) / 2 : 0.0);
            coefRowIndex_ = 0;
        } else {
            x0() = value - c.butcher[0][1] * k(0);
            coefRowIndex_ = 1;
            Y() = x0() + coefRow()[1] * k(0);
        }
        linValue() = imp()->stageOut;
    } else {
        *imp()->F = value - imp()->stageOut;
        if (converged()) countConverged();
    }
}

bool CIntegrator::normalResidual() {
    const SimContext& c = *context;
    const double r = in(1) * c.dT;
    *imp()->F = coefRow()[c.stage] * r + Y() - imp()->stageOut;
    if (!converged()) return false;
    imp()->kappa = r;
    return true;
}

void CIntegrator::normalUpdate() {
    SimContext& c = *context;
    const int s = c.stage;
    if (c.probeColumn) {
        if (imp()->J) probeEntry() = (in(1) * c.dT * coefRow()[s] + Y() - imp()->stageOut - *imp()->F) / c.probeDelta;
    } else if (c.commit) {
        k(s - 1) = imp()->kappa;
        const double* a = c.butcher[s];
        double y = x0();
        for (int j = 1; j <= s; ++j) y += a[j] * k(j - 1);
        Y() = y;
        coefRowIndex_ = static_cast<std::uint8_t>(s);
        if (c.lastStage) {
            x0() = Y();
            coefRowIndex_ = 0;
        }
        if (s == 1) linValue() = imp()->stageOut;
    } else if (normalResidual()) {
        countConverged();
    }
}

void CIntegrator::steadyUpdate(bool& committed) {
    SimContext& c = *context;
    committed = false;
    if (c.probeColumn) {
        if (imp()->J) probeEntry() = (in(1) - *imp()->F) / c.probeDelta;
    } else if (c.commit) {
        // The solved state is where every later re-initialisation of this run series starts.
        x0() = Y() = out();
        setIcCopy(x0());
        linValue() = *imp()->X;
        committed = true;
    } else {
        *imp()->F = in(1);
        if (converged()) countConverged();
    }
}

// ---------------------------------------------------------------------------------------------
// 951 integrator

CLibEl_951::CLibEl_951(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CIntegrator(ctx, 951, nInp, nOut, nPrm, BlockFloor{1, 1, 1}) {
    // explicitSource stays null until a run starts: the block is not wired yet.
    if (heldPrm() <= 2 && heldInp() == 1) moveArrays(nullptr, paramsHome_, inputsHome_);
}

void CLibEl_951::calc() {
    switch (computation_) {
        case Explicit: return explicitCalc();
        case Edirk: return edirkCalc();
        case Implicit: return implicitCalc();
        case Steady: return steadyCalc();
        case Linearized: return linearized();
    }
}

void CLibEl_951::choose(std::uint8_t method) {
    switch (methodFamily(method)) {
        case MethodFamily::Explicit: use(Explicit); break;
        case MethodFamily::Edirk: use(Edirk); break;
        case MethodFamily::Dirk: use(Implicit); break;
        case MethodFamily::Steady: use(Steady); break;
    }
}

void CLibEl_951::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
            startRun();
            choose(context->IntMethod);
            break;
        case runmode::kStageNextRun: use(computation_); break;  // the source again, as at every start of a run
        case runmode::kStageLinearizeEnd:
            if (methodFamily(context->IntMethod) != MethodFamily::Explicit) bindSlots();
            choose(context->IntMethod);
            break;
        case runmode::kStageLinearizeStart:
            use(Linearized);
            registerRow(-1);
            break;
        default: break;
    }
}

void CLibEl_951::explicitCalc() {
    explicitCalcFrom([this] { return context->reInit ? icCopy() : x0(); });
}

// The row of integrators that one walk hands over: the explicit step of each, with what it
// reads of the context taken once, and any other computation through the block's calc.
// Every block of an engine points at the engine's one context, so blocks[0] speaks for all.
void CLibEl_951::runRow(CBlkTemplate* const* blocks, std::uint32_t count) {
    const SimContext& c = *blocks[0]->context;
    const int s = c.stage;
    if (c.phase) return outputRow(blocks, count, s, c.reInit != 0);
    // updateRow copies the stage's coefficients before it stores anything.
    const double* const a = c.butcher[s];
    const double dT = c.dT;
    const bool last = c.lastStage != 0;
    switch (s) {
        case 1: updateRow<1>(blocks, count, dT, a, last, true); break;
        case 2: updateRow<2>(blocks, count, dT, a, last, true); break;
        case 3: updateRow<3>(blocks, count, dT, a, last, true); break;
        case 4: updateRow<4>(blocks, count, dT, a, last, true); break;
        case 5: updateRow<5>(blocks, count, dT, a, last, true); break;
        case 6: updateRow<6>(blocks, count, dT, a, last, true); break;
        default:
            for (std::uint32_t i = 0; i < count; ++i) blocks[i]->calc();
            break;
    }
}

void CLibEl_951::outputRow(CBlkTemplate* const* blocks, std::uint32_t count, int stage, bool reInit) {
    const auto* first = static_cast<const CLibEl_951*>(blocks[0]);
    if (first->lane == kNoLane) {
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* b = static_cast<CLibEl_951*>(blocks[i]);
            if (!b->explicitSource())
                b->calc();
            else if (stage != 1)
                b->outValue() = b->Y();
            else {
                if (reInit) b->x0() = b->icCopy();
                b->outValue() = b->linValue() = b->x0();
            }
        }
        return;
    }
    // Neighbouring lanes: each field an array indexed by i.
    const std::size_t n = first->stride();
    double* const x0 = first->hot();
    const double* const Y = x0 + n;
    double* const out = x0 + IntegratorLanes::kOutputField * n;
    double* const lin = x0 + IntegratorLanes::kLinearizationField * n;
    const double* const* const source = first->sourceSlot();
    // Every common integrator in the lanes computes explicitly: the row is a copy of arrays.
    const bool allExplicit = first->context->lanesAside == 0;
    if (stage != 1 && allExplicit) {
        std::copy_n(Y, count, out);
        return;
    }
    if (stage != 1) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (source[i])
                out[i] = Y[i];
            else
                blocks[i]->calc();
        }
        return;
    }
    if (allExplicit && !reInit) {
        for (std::uint32_t i = 0; i < count; ++i) out[i] = lin[i] = x0[i];
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!source[i]) {
            blocks[i]->calc();
            continue;
        }
        if (reInit) x0[i] = static_cast<CLibEl_951*>(blocks[i])->icCopy();
        out[i] = lin[i] = x0[i];
    }
}

namespace {

// Four doubles and two as one value, for the lanes computed a vector at a time.
using Doubles4 = double __attribute__((vector_size(4 * sizeof(double))));
using Doubles2 = double __attribute__((vector_size(2 * sizeof(double))));

// The explicit update under a running sum of lanes [i, end), as many at a time as V holds
// while they fit, each lane as explicitUpdate computes it: lane i's input at from[0] and those
// after it in sequence, `next` a(s+1, s) and `weight` b(s) of stage s, the first stage
// starting the sum from x0 and the last one completing it into x0. Returns the first lane left.
template <class V, bool First, bool Last>
[[gnu::always_inline]] inline std::uint32_t sumLanes(const double* from, double* x0, double* Y, double* sum,
                                                     std::uint32_t i, std::uint32_t end, double dT, double next,
                                                     double weight) {
    constexpr std::uint32_t kWidth = sizeof(V) / sizeof(double);
    // Loaded and stored through memcpy: the arrays need not be aligned to a vector, and no
    // vector crosses a call (which would depend on the instruction set in effect).
    for (; i + kWidth <= end; i += kWidth, from += kWidth) {
        V input, base;
        std::memcpy(&input, from, sizeof input);
        std::memcpy(&base, (First ? x0 : sum) + i, sizeof base);
        const V ks = input * dT;
        const V total = base + weight * ks;
        if (Last) {
            std::memcpy(Y + i, &total, sizeof total);
            std::memcpy(x0 + i, &total, sizeof total);
        } else {
            V state;
            std::memcpy(&state, x0 + i, sizeof state);
            const V y = state + next * ks;
            std::memcpy(sum + i, &total, sizeof total);
            std::memcpy(Y + i, &y, sizeof y);
        }
    }
    return i;
}

// The explicit update of stage S of lanes [i, end), as many at a time as V holds while they
// fit, each lane as the lane's update in updateRow computes it: lane i's input at from[0] and
// those after it in sequence, the increments k a stride n apart, coef the stage's row. Returns
// the first lane left.
template <class V, int S>
[[gnu::always_inline]] inline std::uint32_t updateLanes(const double* from, double* x0, double* Y, double* k,
                                                        std::size_t n, std::uint32_t i, std::uint32_t end, double dT,
                                                        const double* coef, bool last) {
    constexpr std::uint32_t kWidth = sizeof(V) / sizeof(double);
    // The coefficients in locals that no store can reach, so that they stay in registers.
    double c[S + 1];
    for (int m = 1; m <= S; ++m) c[m] = coef[m];
    for (; i + kWidth <= end; i += kWidth, from += kWidth) {
        V input, y;
        std::memcpy(&input, from, sizeof input);
        std::memcpy(&y, x0 + i, sizeof y);
        // The new increment is used from the register.
        const V ks = input * dT;
        std::memcpy(k + (S - 1) * n + i, &ks, sizeof ks);
        for (int m = 1; m < S; ++m) {
            V earlier;
            std::memcpy(&earlier, k + (m - 1) * n + i, sizeof earlier);
            y = y + c[m] * earlier;
        }
        y = y + c[S] * ks;
        std::memcpy(Y + i, &y, sizeof y);
        if (last) std::memcpy(x0 + i, &y, sizeof y);
    }
    return i;
}

#if defined(__x86_64__) || defined(__i386__)
template <int S>
__attribute__((target("avx2"), flatten)) std::uint32_t updateLanesWide(const double* from, double* x0, double* Y,
                                                                      double* k, std::size_t n, std::uint32_t i,
                                                                      std::uint32_t end, double dT, const double* coef,
                                                                      bool last) {
    return updateLanes<Doubles4, S>(from, x0, Y, k, n, i, end, dT, coef, last);
}

template <bool First, bool Last>
__attribute__((target("avx2"), flatten)) std::uint32_t sumLanesWide(const double* from, double* x0, double* Y,
                                                                   double* sum, std::uint32_t i, std::uint32_t end,
                                                                   double dT, double next, double weight) {
    return sumLanes<Doubles4, First, Last>(from, x0, Y, sum, i, end, dT, next, weight);
}
#endif

}  // namespace

template <class Own, class One, class Arrays>
bool CLibEl_951::walkRow(CBlkTemplate* const* blocks, std::uint32_t count, bool callOthers, Own own, One one,
                         Arrays arrays) {
    bool left = false;
    const auto other = [&](CBlkTemplate* b) {
        if (callOthers)
            b->calc();
        else
            left = true;
    };
    const auto* first = static_cast<const CLibEl_951*>(blocks[0]);
    if (first->lane == kNoLane) {
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* b = static_cast<CLibEl_951*>(blocks[i]);
            if (const double* from = b->explicitSource())
                own(*b, *from);
            else
                other(b);
        }
        return left;
    }
    const double* const* const source = first->sourceSlot();
    // Every common integrator in the lanes computes explicitly: no lane to ask, and where the
    // sources of neighbouring lanes follow one another, they are read as one array.
    if (first->context->lanesAside == 0) {
        const std::uint64_t* const follow = first->context->integratorsFollow;
        if (!follow) {
            for (std::uint32_t i = 0; i < count; ++i) one(i, *source[i]);
            return false;
        }
        const std::uint32_t lane = first->lane;
        for (std::uint32_t i = 0; i < count;) {
            const std::uint32_t end = FollowingSources::runEnd(follow, lane + i, lane + count) - lane;
            const double* const from = source[i];
            for (std::uint32_t j = arrays(i, end, from); j < end; ++j) one(j, from[j - i]);
            i = end;
        }
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (const double* from = source[i])
            one(i, *from);
        else
            other(blocks[i]);
    }
    return left;
}

template <bool First, bool Last>
bool CLibEl_951::sumRow(CBlkTemplate* const* blocks, std::uint32_t count, double dT, double next, double weight,
                        bool callOthers) {
    const auto* first = static_cast<const CLibEl_951*>(blocks[0]);
    const std::size_t n = first->stride();
    double* const x0 = first->hot();
    double* const Y = x0 + n;
    double* const sum = first->incr();
    return walkRow(
        blocks, count, callOthers,
        [&](CLibEl_951& b, double input) { b.summedUpdate(First, dT, next, weight, Last, input); },
        [&](std::uint32_t i, double input) {
            sumLanes<double, First, Last>(&input, x0, Y, sum, i, i + 1, dT, next, weight);
        },
        [&](std::uint32_t i, std::uint32_t end, const double* from) {
            std::uint32_t j = i;
#if defined(__x86_64__) || defined(__i386__)
            if (end - i >= 4 && wideLanes()) j = sumLanesWide<First, Last>(from, x0, Y, sum, i, end, dT, next, weight);
#endif
            return sumLanes<Doubles2, First, Last>(from + (j - i), x0, Y, sum, j, end, dT, next, weight);
        });
}

template <int S>
bool CLibEl_951::updateRow(CBlkTemplate* const* blocks, std::uint32_t count, double dT, const double* a, bool last,
                           bool callOthers) {
    const SimContext& c = *blocks[0]->context;
    if (c.runningSum) {
        // At the last stage a is b itself.
        const double next = a[S], weight = c.butcher[c.runningSum][S];
        if (S == 1)
            return last ? sumRow<true, true>(blocks, count, dT, next, weight, callOthers)
                        : sumRow<true, false>(blocks, count, dT, next, weight, callOthers);
        return last ? sumRow<false, true>(blocks, count, dT, next, weight, callOthers)
                    : sumRow<false, false>(blocks, count, dT, next, weight, callOthers);
    }
    // The coefficients in locals that nothing else can reach, so that the stores into the
    // blocks or lanes need not be taken for stores into them: they stay in registers instead
    // of being read again for every block.
    double coef[S + 1] = {};
    for (int j = 1; j <= S; ++j) coef[j] = a[j];
    const auto* first = static_cast<const CLibEl_951*>(blocks[0]);
    const std::size_t n = first->stride();
    double* const x0 = first->hot();
    double* const Y = x0 + n;
    double* const k = first->incr();
    return walkRow(
        blocks, count, callOthers, [&](CLibEl_951& b, double input) { b.explicitUpdate(S, dT, coef, last, input); },
        [&](std::uint32_t i, double input) { updateLanes<double, S>(&input, x0, Y, k, n, i, i + 1, dT, coef, last); },
        [&](std::uint32_t i, std::uint32_t end, const double* from) {
            std::uint32_t j = i;
#if defined(__x86_64__) || defined(__i386__)
            if (end - i >= 4 && wideLanes()) j = updateLanesWide<S>(from, x0, Y, k, n, i, end, dT, coef, last);
#endif
            return updateLanes<Doubles2, S>(from + (j - i), x0, Y, k, n, j, end, dT, coef, last);
        });
}

template bool CLibEl_951::updateRow<1>(CBlkTemplate* const*, std::uint32_t, double, const double*, bool, bool);
template bool CLibEl_951::updateRow<2>(CBlkTemplate* const*, std::uint32_t, double, const double*, bool, bool);
template bool CLibEl_951::updateRow<3>(CBlkTemplate* const*, std::uint32_t, double, const double*, bool, bool);
template bool CLibEl_951::updateRow<4>(CBlkTemplate* const*, std::uint32_t, double, const double*, bool, bool);
template bool CLibEl_951::updateRow<5>(CBlkTemplate* const*, std::uint32_t, double, const double*, bool, bool);
template bool CLibEl_951::updateRow<6>(CBlkTemplate* const*, std::uint32_t, double, const double*, bool, bool);

BlockRunner CLibEl_951::runner() const { return &CLibEl_951::runRow; }

void CLibEl_951::edirkCalc() {
    edirkCalcFrom([this] { return context->reInit ? icCopy() : x0(); });
}

void CLibEl_951::implicitCalc() {
    const SimContext& c = *context;
    if (c.phase) return unknownOutput();
    if (c.reInit && c.stage == 1)
        forcedUpdate(icCopy());
    else
        normalUpdate();
}

void CLibEl_951::steadyCalc() {
    if (context->phase) return unknownOutput();
    bool committed;
    steadyUpdate(committed);
    if (committed) choose(context->userMethod);
}

// ---------------------------------------------------------------------------------------------
// 956 integrator with reset

CLibEl_956::CLibEl_956(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CIntegrator(ctx, 956, nInp, nOut, nPrm, BlockFloor{3, 1, 1}), callback(&CLibEl_956::explicitCalc) {}

void CLibEl_956::choose(std::uint8_t method) {
    switch (methodFamily(method)) {
        case MethodFamily::Explicit: callback = &CLibEl_956::explicitCalc; break;
        case MethodFamily::Edirk: callback = &CLibEl_956::edirkCalc; break;
        case MethodFamily::Dirk:
        case MethodFamily::Steady: callback = &CLibEl_956::implicitCalc; break;
    }
}

void CLibEl_956::onStage(int code) {
    SimContext& c = *context;
    switch (code) {
        case runmode::kStageFreshRun:
            startRun();
            out() = icCopy();
            // Clear the reset signal's value for the first evaluation, unless the input reads
            // one of the context's shared constants.
            if (amntInp >= 2 && inputs[1] != &c.oneSource && inputs[1] != &c.badOutput) *inputs[1] = 0.0;
            choose(c.IntMethod);
            break;
        case runmode::kStageLinearizeEnd:
            if (methodFamily(c.IntMethod) != MethodFamily::Explicit) bindSlots();
            choose(c.IntMethod);
            break;
        case runmode::kStageLinearizeStart:
            callback = &CLibEl_956::linearized;
            registerRow(-1);
            break;
        default: break;
    }
}

double CLibEl_956::startValue() const {
    if (resetActive()) return in(3);
    return context->reInit ? icCopy() : x0();
}

void CLibEl_956::explicitCalc() {
    explicitCalcFrom([this] { return startValue(); });
}

void CLibEl_956::edirkCalc() {
    edirkCalcFrom([this] { return startValue(); });
}

void CLibEl_956::implicitCalc() {
    const SimContext& c = *context;
    if (c.phase) {
        if (c.stage == 1 && c.probeColumn == 0) {
            resetFlag = resetActive() ? 1 : 0;
            resetValue = in(3);
            if (resetFlag)
                *imp()->X = resetValue;
            else if (c.reInit)
                *imp()->X = icCopy();
        }
        return unknownOutput();
    }
    if (c.stage == 1 && resetFlag)
        forcedUpdate(resetValue);
    else if (c.stage == 1 && c.reInit)
        forcedUpdate(icCopy());
    else
        normalUpdate();
    // 956 runs the steady-state pre-step with its implicit computation; once it is committed
    // the block follows the user's method like the other integrators.
    if (c.IntMethod == kSteadyStateMethod && c.commit && c.probeColumn == 0) choose(c.userMethod);
}

// ---------------------------------------------------------------------------------------------
// 957 integrator with limits

CLibEl_957::CLibEl_957(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CIntegrator(ctx, 957, nInp, nOut, nPrm, BlockFloor{3, 1, 1}), callback(&CLibEl_957::explicitCalc) {}

void CLibEl_957::choose(std::uint8_t method) {
    switch (methodFamily(method)) {
        case MethodFamily::Explicit: callback = &CLibEl_957::explicitCalc; break;
        case MethodFamily::Edirk: callback = &CLibEl_957::edirkCalc; break;
        case MethodFamily::Dirk: callback = &CLibEl_957::implicitCalc; break;
        case MethodFamily::Steady: callback = &CLibEl_957::steadyCalc; break;
    }
}

void CLibEl_957::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
            startRun();
            saturated = 0;
            clampPending = 1;
            choose(context->IntMethod);
            break;
        case runmode::kStageLinearizeEnd:
            if (methodFamily(context->IntMethod) != MethodFamily::Explicit) bindSlots();
            choose(context->IntMethod);
            break;
        case runmode::kStageLinearizeStart:
            callback = &CLibEl_957::linearized;
            registerRow(-1);
            break;
        default: break;
    }
}

double CLibEl_957::clamp(double v) const {
    if (amntInp >= 2 && in(2) < v) v = in(2);
    if (amntInp >= 3 && in(3) > v) v = in(3);
    return v;
}

double CLibEl_957::startValue() const { return clamp(context->reInit ? icCopy() : x0()); }

void CLibEl_957::explicitCalc() {
    explicitCalcFrom([this] { return startValue(); });
}

void CLibEl_957::edirkCalc() {
    edirkCalcFrom([this] { return startValue(); });
}

void CLibEl_957::implicitCalc() {
    const SimContext& c = *context;
    if (c.phase) return unknownOutput();
    const int s = c.stage;
    if (c.reInit && s == 1) {
        if (!c.commit && c.probeColumn == 0 && clampPending) {
            // A value that the clamp leaves as it is stays where it is read from.
            const double ic = icCopy(), clamped = clamp(ic);
            if (std::bit_cast<std::uint64_t>(clamped) != std::bit_cast<std::uint64_t>(ic)) setIcCopy(clamped);
            clampPending = 0;
        }
        return forcedUpdate(icCopy());
    }
    if (saturated) {
        const bool committing = c.commit && c.probeColumn == 0;
        forcedUpdate(limitValue);
        if (committing) saturated = 0;
        return;
    }
    if (c.probeColumn || c.commit) return normalUpdate();
    if (!normalResidual()) return;
    if (s == 1) {
        const double tol = c.ImplSolvErr;
        if (amntInp >= 2 && imp()->stageOut - in(2) > tol) {
            limitValue = in(2);
            saturated = 1;
        }
        if (amntInp >= 3 && in(3) - imp()->stageOut > tol) {
            limitValue = in(3);
            saturated = 1;
        }
    }
    if (!saturated) countConverged();
}

void CLibEl_957::steadyCalc() {
    if (context->phase) {
        *imp()->X = clamp(*imp()->X);
        return unknownOutput();
    }
    bool committed;
    steadyUpdate(committed);
    if (committed) choose(context->userMethod);
}

// ---------------------------------------------------------------------------------------------
// 952 pure delay

CLibEl_952::CLibEl_952(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CHeldDynamicBlock(ctx, 952, nInp, nOut, nPrm, BlockFloor{1, 1, 2}), ring(&single_), N(1), callback(&CLibEl_952::delaying) {}

CLibEl_952::~CLibEl_952() {
    if (ring != &single_) delete[] ring;
}

void CLibEl_952::size() {
    std::uint32_t n = delayStepsOf(prm(2), context->dT, kMaxDelayValues);
    ring = delayBuffer(ring, &single_, allocated, n);
    N = n;
    std::fill(ring, ring + N, prm(1));
    position = 0;
}

void CLibEl_952::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
            size();
            callback = &CLibEl_952::delaying;
            break;
        case runmode::kStageNextRun:
            if (context->reInit) size();
            break;
        case runmode::kStageLinearizeEnd: callback = &CLibEl_952::delaying; break;
        case runmode::kStageLinearizeStart:
            callback = &CLibEl_952::linearized;
            registerRow(prm(2));
            break;
        default: break;
    }
}

void CLibEl_952::delaying() {
    if (context->phase) {
        out() = linValue = ring[position];
    } else {
        ring[position] = in(1);
        if (++position >= N) position = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// 958 variable delay

CLibEl_958::CLibEl_958(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CHeldDynamicBlock(ctx, 958, nInp, nOut, nPrm, BlockFloor{2, 1, 2}), B(&single_), L(1), callback(&CLibEl_958::delaying) {}

CLibEl_958::~CLibEl_958() {
    if (B != &single_) delete[] B;
}

void CLibEl_958::size() {
    const double p = std::trunc(prm(2));
    std::uint32_t n = !(p >= 1) ? 1 : p >= kMaxDelayValues ? kMaxDelayValues : static_cast<std::uint32_t>(p);
    std::uint32_t have = static_cast<std::uint32_t>(allocated);
    B = delayBuffer(B, &single_, have, n);
    allocated = static_cast<std::int32_t>(have);
    L = static_cast<std::int32_t>(n);
    std::fill(B, B + L, prm(1));
    S = R = W = 0;
    RL = SW = L;
    P = 0;
    F = 1;
}

std::int32_t CLibEl_958::delaySteps() const {
    return static_cast<std::int32_t>(delayStepsOf(in(1), context->dT, static_cast<std::uint32_t>(L)));
}

void CLibEl_958::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
            size();
            callback = &CLibEl_958::delaying;
            break;
        case runmode::kStageNextRun:
            if (context->reInit) size();
            break;
        case runmode::kStageLinearizeEnd: callback = &CLibEl_958::delaying; break;
        case runmode::kStageLinearizeStart:
            callback = &CLibEl_958::linearized;
            registerRow(context->dT * delayStepsOf(in(1), context->dT, kMaxDelayValues));
            break;
        default: break;
    }
}

// A ring [S, E2) inside the buffer: W writes, R reads and waits at RL; when the delay grows the
// read index holds until the writes have opened the longer ring, and when it shrinks the read
// index jumps so that the next output already has the new delay.
void CLibEl_958::delaying() {
    const SimContext& c = *context;
    if (c.phase) {
        if (F) {
            D = delaySteps();
            Dp = E1 = E2 = D;
            F = 0;
        }
        if (c.stage != 1) return;
        if (R < 0 || R >= L) R = 0;  // never read outside the buffer
        out() = linValue = B[R];
        if (R == W && R == RL) {
            E1 = E2;
            RL = L;
        }
        if (P) {
            RL = SW;
            SW = L;
            P = 0;
        }
        return;
    }

    if (W < 0 || W >= L) W = 0;
    B[W] = in(2);
    D = delaySteps();
    if (D != Dp) {
        bool restart = false;  // the ring starts afresh at e
        std::int32_t e = W - D + 1;
        if (D > Dp) {
            E2 = S + D;
            if (E2 > L) E2 -= L;
            SW = W;
            P = 1;
        } else if (W < S) {
            if (e >= 0) {
                restart = true;
            } else {
                e += L;
                if (e >= S) {
                    restart = true;
                } else {
                    R = e + E2 - S;
                    if (R < 0) R += L;
                }
            }
        } else if (e >= S) {
            restart = true;
        } else {
            R = W - D + Dp;
            if (R >= L) R -= L;
        }
        if (restart) {
            S = e;
            E1 = E2 = W + 1;
        }
        Dp = D;
    }
    if (R != RL) ++R;
    if (R == E1) {
        R = S;
        if (W + 1 != E2 && E1 == E2) E1 = E2 = W + 1;
    }
    if (R == L) R = 0;
    ++W;
    if (W == E2) W = S;
    if (W == L) W = 0;
}

// ---------------------------------------------------------------------------------------------
// 151 sample-and-hold

CLibEl_151::CLibEl_151(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CHeldDynamicBlock(ctx, 151, nInp, nOut, nPrm, BlockFloor{2, 1, 1}), callback(&CLibEl_151::sampling) {}

void CLibEl_151::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
            callback = &CLibEl_151::sampling;
            heldValue = prm(1);
            break;
        case runmode::kStageNextRun:
            if (context->reInit) heldValue = prm(1);
            break;
        case runmode::kStageLinearizeEnd: callback = &CLibEl_151::sampling; break;
        case runmode::kStageLinearizeStart:
            callback = &CLibEl_151::linearized;
            registerRow(std::max(context->dT, sampleInterval));
            break;
        default: break;
    }
}

void CLibEl_151::sampling() {
    const SimContext& c = *context;
    if (c.stage != 1 || c.probeColumn != 0) return;
    if (in(1) != 0) {  // a NaN samples too
        heldValue = linValue = in(2);
        if (c.t != lastSampleTime) {
            sampleInterval = c.t - lastSampleTime;
            lastSampleTime = c.t;
        }
    }
    out() = heldValue;
}

// Rows of these classes are walked by calling their own calc, inlined into the loop.
BlockRunner CLibEl_950::runner() const { return &runTyped<CLibEl_950>; }
BlockRunner CLibEl_955::runner() const { return &runTyped<CLibEl_955>; }
BlockRunner CLibEl_956::runner() const { return &runTyped<CLibEl_956>; }
BlockRunner CLibEl_957::runner() const { return &runTyped<CLibEl_957>; }
BlockRunner CLibEl_952::runner() const { return &runTyped<CLibEl_952>; }
BlockRunner CLibEl_958::runner() const { return &runTyped<CLibEl_958>; }
BlockRunner CLibEl_151::runner() const { return &runTyped<CLibEl_151>; }

}  // namespace BlocksLibrary
