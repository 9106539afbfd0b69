// The simulation settings, the stage machine of one integration step and the step driver that
// the worker thread calls once per step: it starts runs, sends the stage codes to the blocks,
// repeats or ends runs by the run mode and the Stop block, and inserts the steady-state
// pre-step when the run mode asks for it.
#include "kernel/KernelMessage.h"
#include "kernel/Methods.h"
#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/thread/crtrand.h"
#include "platform/win/msgbox.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace {

using runmode::kKeepStates;
using runmode::kRepeat;
using runmode::kRunActive;
using runmode::kRunPaused;
using runmode::kSteadyPreStep;

constexpr double kMinTolerance = 1e-14, kMaxTolerance = 1e-1;

}  // namespace

void CSimEngine::setSimProp(double timeStart, double timeEnd, double dT, std::int32_t IntMethod, std::uint8_t mode,
                            std::uint8_t RadHz, std::int32_t RandomSeed, std::int32_t /*ImplSolver*/,
                            std::int16_t MaxFlowIterIn, double ImplSolvErr) {
    // Settings a run cannot follow are refused as a whole, so the previous ones stay in effect:
    // a step that is not a positive finite number, an end before the start, or a step count
    // that does not fit the counter.
    const double count = std::ceil((timeEnd - timeStart + dT / 2) / dT);
    if (!(dT > 0) || !std::isfinite(dT) || !std::isfinite(timeStart) || !std::isfinite(timeEnd) ||
        timeEnd < timeStart || !(count >= 0) || count > std::numeric_limits<std::uint32_t>::max()) {
        KernelMessage(ids::kMsgBadTimeSettings, ids::kCaptionRunner, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The solver's tolerance is also its probe step (100 times it) and its pivot threshold, both
    // relative to the unknowns and the columns: below 1e-14 the residuals cannot get under it in
    // double precision and the iteration wanders; above 0.1 the probe step is as large as the
    // values it measures.
    if (!(ImplSolvErr >= kMinTolerance) || !(ImplSolvErr <= kMaxTolerance)) {
        KernelMessage(ids::kMsgBadTolerance, ids::kCaptionRunner, MB_OK | MB_ICONINFORMATION);
        return;
    }

    SimContext& c = context;
    c.timeStart = timeStart;
    c.timeEnd = timeEnd;
    c.dT = dT;
    c.t = timeStart;
    c.step = 0;
    c.halfDT = dT * 0.5;
    c.amntSteps = c.amntStepsMax = static_cast<std::uint32_t>(count);
    c.RandomSeed = static_cast<std::int16_t>(RandomSeed);
    c.mode = mode;
    c.RadHz = RadHz != 0 ? 1 : 0;
    MaxFlowIter = static_cast<std::uint8_t>(MaxFlowIterIn);
    c.IntMethod = c.userMethod = static_cast<std::uint8_t>(IntMethod);
    c.ImplSolvErr = ImplSolvErr;
    c.probeDelta = 100 * ImplSolvErr;

    workspaceStale = 1;
    setButcherTable();
    setStageTimes();
    settingsNotSet = 0;
}

void CSimEngine::setButcherTable() {
    const std::uint8_t m = context.IntMethod;
    for (std::uint8_t& e : explicitStage) e = m < 21 ? 1 : 0;
    if (m >= 21 && m <= 40) explicitStage[1] = 1;

    // The steady-state pre-step writes no coefficients: the integrators know it by its code.
    context.runningSum = 0;
    if (m == kSteadyStateMethod) {
        amntStages = 1;
        return;
    }
    const MethodRow* row = methodRow(m);
    if (!row) {
        // Unknown codes are forward Euler, every stage explicit.
        row = methodRow(1);
        for (std::uint8_t& e : explicitStage) e = 1;
    }
    const int s = row->stages;
    amntStages = static_cast<std::uint8_t>(s);
    for (int r = 0; r < s; ++r)
        for (int j = 0; j <= r; ++j) context.butcher[r][j + 1] = row->a[r][j];
    for (int j = 0; j < s; ++j) context.butcher[s][j + 1] = row->b[j];
    if (row->family != MethodFamily::Explicit) return;
    bool onlyThePrevious = true;
    for (int r = 1; r < s; ++r)
        for (int j = 0; j + 1 < r; ++j) onlyThePrevious = onlyThePrevious && row->a[r][j] == 0;
    if (onlyThePrevious) context.runningSum = static_cast<std::uint8_t>(s);
}

unsigned CSimEngine::incrementsKept() const { return context.runningSum ? 1 : amntStages; }

void CSimEngine::setStageTimes() {
    const MethodRow* row = context.IntMethod == kSteadyStateMethod ? nullptr : methodRow(context.IntMethod);
    stageTime[1] = 0;
    if (row)
        for (int i = 2; i <= row->stages && i <= amntStages; ++i)
            stageTime[i] = context.dT * row->offset[i - 1].num / row->offset[i - 1].den;
    context.timeChanged = 0;
}

void CSimEngine::sendStageCode(int code) {
    if (!flowBlocks) return;
    for (std::uint32_t i = 0; i < amntBlocks; ++i) flowBlocks[i]->onStage(code);
}

void CSimEngine::runTimeSources() {
    context.phase = 1;
    blockRuns.walk(flowBlocks, amntBlocks, amntStepSources, algebraicBegin);
}

void CSimEngine::runAlgebraic() {
    context.phase = 1;
    blockRuns.walk(flowBlocks, amntBlocks, algebraicBegin, sinkBegin);
}

void CSimEngine::runIntegrators() {
    context.phase = 0;
    statefulRuns.walk(flowStateful, amntStateful, integratorBegin, integratorEnd);
}

bool CSimEngine::stageUpdatesEarly() const {
    if (!updateEarly || amntUnknowns != 0 || !explicitStage[context.stage] || earlyUpdates.empty()) return false;
    // A smaller range stays in the second-level cache from one walk to the next anyway.
    return updateEarly == 2 || sinkBegin - algebraicBegin > EarlyUpdates::kLargeRange;
}

void CSimEngine::firstStage() {
    SimContext& c = context;
    c.stage = 1;
    c.phase = 1;
    blockRuns.walk(flowBlocks, amntBlocks, 0, amntStepSources);
    runTimeSources();
    const bool early = stageUpdatesEarly();
    if (early)
        earlyUpdates.walkAndUpdate(*this);
    else if (explicitStage[1] && amntUnknowns == 0)
        runAlgebraic();
    else if (explicitStage[1])
        solveAlgebraicLoop();
    else
        solveImplicitStage();
    c.firstStep = 0;
    c.commit = 1;
    c.phase = 0;
    if (early) {
        // Registers and delays, then the integrators the walk left.
        statefulRuns.walk(flowStateful, amntStateful, 0, integratorBegin);
        earlyUpdates.updateRest(*this);
    } else {
        statefulRuns.walk(flowStateful, amntStateful, 0, integratorEnd);
    }
    c.commit = 0;
    // The sinks see the outputs of stage 1, once per step.
    blockRuns.walk(flowBlocks, amntBlocks, sinkBegin, amntBlocks);
}

void CSimEngine::nextStage() {
    SimContext& c = context;
    ++c.stage;
    runTimeSources();
    if (stageUpdatesEarly()) {
        earlyUpdates.walkAndUpdate(*this);
        c.commit = 1;
        earlyUpdates.updateRest(*this);
        c.commit = 0;
        return;
    }
    if (explicitStage[c.stage]) {
        if (amntUnknowns == 0)
            runAlgebraic();
        else
            solveAlgebraicLoop();
    } else {
        solveImplicitStage();
    }
    c.commit = 1;
    runIntegrators();
    c.commit = 0;
}

void CSimEngine::stepRK() {
    SimContext& c = context;
    // The lanes keep the increments of the methods run so far: a method of more stages makes
    // room for its own first. Without the memory for them the simulation ends here.
    if (integratorLanes.incrementFields() < incrementsKept() && integratorLanes.count() != 0 &&
        !provideLaneIncrements()) {
        KernelMessage(ids::kMsgNoWorkspaceMemory, ids::kCaptionRunner, MB_OK | MB_ICONINFORMATION);
        c.stopFlag = 2;
        return;
    }
    const double t0 = c.t;
    c.tHalf = t0 + c.halfDT;
    c.lastStage = amntStages == 1 ? 1 : 0;
    c.t = t0 + stageTime[1];
    firstStage();
    // A time-change block may have altered dT during stage 1; the later stages use the new one.
    if (c.timeChanged) setStageTimes();
    for (int i = 2; i <= amntStages; ++i) {
        c.lastStage = i == amntStages ? 1 : 0;
        c.t = t0 + stageTime[i];
        nextStage();
    }
    c.t = t0 + c.dT;
}

namespace {

void zeroWorkspace(SimContext& c, std::uint16_t n, bool matrixToo) {
    for (std::uint16_t i = 0; i < n; ++i) {
        if (c.newtonX) c.newtonX[i] = 0.0;
        if (!matrixToo) continue;
        if (c.newtonF) c.newtonF[i] = 0.0;
        if (c.newtonJ && c.newtonJ[i])
            for (std::uint16_t j = 0; j < n; ++j) c.newtonJ[i][j] = 0.0;
    }
}

}  // namespace

void CSimEngine::step(std::atomic<std::uint8_t>& stepFlags) {
    const std::uint8_t seen = stepFlags.load();
    std::uint8_t flags = seen;
    SimContext& c = context;

    if (flags == 0) {
        // A fresh run.
        flags = kRunActive;
        c.t = c.timeStart;
        c.step = 0;
        c.stopFlag = 0;
        c.runCount = 1;
        if (settingsNotSet) {
            KernelMessage(ids::kMsgNoSettings, ids::kCaptionRunner, MB_OK | MB_ICONINFORMATION);
            setSimProp(0, 1, 0.01, 1, 0, 1, -1, 1, 3, 1e-05);
        }
        if ((c.mode & kSteadyPreStep) && c.IntMethod != kSteadyStateMethod) {
            c.IntMethod = kSteadyStateMethod;
            workspaceStale = 1;
            setButcherTable();
            setStageTimes();
            initWorkspace();
        }
        if (workspaceStale) initWorkspace();
        // The noise sources draw from this thread's generator, so it is seeded here.
        if (c.RandomSeed < 0)
            CrtSrand(static_cast<unsigned>(std::time(nullptr)));
        else
            CrtSrand(static_cast<unsigned>(c.RandomSeed));
        zeroWorkspace(c, newtonMax, true);
        c.commit = 0;
        c.firstStep = 1;
        c.reInit = 1;
        sendStageCode(runmode::kStageFreshRun);

        if (c.IntMethod == kSteadyStateMethod) {
            stepRK();
            ++c.step;
            if (c.userMethod != kSteadyStateMethod) {
                const double* x = c.newtonX;
                const double* f = c.newtonF;
                double** j = c.newtonJ;
                const std::uint16_t size = newtonSize;
                c.IntMethod = c.userMethod;
                workspaceStale = 1;
                setButcherTable();
                setStageTimes();
                initWorkspace();
                // The integrators bound their Newton slots for the pre-step; if the workspace
                // moved, they bind again (code 4 rebinds and chooses by method).
                if (x != c.newtonX || f != c.newtonF || j != c.newtonJ || size != newtonSize)
                    for (std::uint32_t i = integratorBegin; flowStateful && i < integratorEnd && i < amntStateful; ++i)
                        flowStateful[i]->onStage(runmode::kStageLinearizeEnd);
            }
            c.reInit = 0;
        }
    } else if (c.step < c.amntSteps && c.stopFlag == 0) {
        c.reInit = 0;
    } else {
        // The next run of a repeating mode, or the one a Stop block asked for.
        c.t = c.timeStart;
        ++c.runCount;
        c.step = 0;
        c.stopFlag = 0;
        c.firstStep = 0;
        if (c.mode & kKeepStates) {
            c.reInit = 0;
        } else {
            c.reInit = 1;
            zeroWorkspace(c, newtonMax, false);
        }
        sendStageCode(runmode::kStageNextRun);
    }

    stepRK();
    ++c.step;

    if (c.stopFlag == 2) {
        flags = 0;
    } else if (c.step >= c.amntSteps) {
        switch (c.mode & (kRepeat | kKeepStates)) {
            case 0: flags = 0; break;
            case kKeepStates: flags |= kRunPaused; break;
            default: break;  // repeating: the next call begins a new run
        }
    }
    std::uint8_t expected = seen;
    stepFlags.compare_exchange_strong(expected, flags);
}
