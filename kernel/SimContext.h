// The record of times, counters, settings, flags, coefficients and shared constants that every
// block of a built model points at and reads or writes while it computes. It lives inside the
// engine (CSimEngine::context); the worker thread owns it while it builds or steps.
#pragma once

#include <cstdint>

class BlockArena;
class CQ7_Numcore2;
class SummatorLanes;

struct SimContext {
    double timeStart;        // t0; default 0
    double timeEnd;          // default 1; block 803 may change it
    double t;                // stage time during a stage; start of step + dT after the step
    double dT;               // time step; default 0.01
    double halfDT;           // dT / 2, kept with dT
    double tHalf;            // t + halfDT at the beginning of the current step
    std::uint32_t step;      // steps done in the current run
    std::uint32_t amntSteps;     // steps of a run: ceil((timeEnd - timeStart + dT/2) / dT)
    std::uint32_t amntStepsMax;  // amntSteps as setSimProp computed it (upper bound for 803)
    std::int32_t RandomSeed;     // negative: seed from the clock
    std::uint8_t RadHz;          // frequency unit flag, 1 = true
    std::uint8_t firstStep;      // 1 from the start of a fresh run until its first stage ran
    std::uint8_t timeChanged;    // block 803 changed dT; the step recomputes stage times
    std::uint8_t IntMethod;      // method in effect (99 during the steady-state pre-step)
    std::uint8_t userMethod;     // method chosen by setSimProp
    std::uint8_t stage;          // current stage, 1..s
    std::uint8_t lastStage;      // 1 while the current stage is the method's last
    std::uint8_t phase;          // 1 output phase, 0 update phase
    std::uint8_t reInit;         // 1 during the first step of a run whose states are (re)initialised
    std::uint8_t commit;         // 1 while stateful blocks commit a stage or step result
    // Butcher coefficients: row r (0 <= r < s) holds a(r+1, 1..r+1) in columns 1..r+1; row s
    // holds b(1..s) in columns 1..s.
    double butcher[12][10];
    // The row of butcher that holds b while the method in effect is explicit and each of its
    // stages after the first reads only the increment of the stage just before (forward Euler,
    // ERK22a, ERK22b, ERK32a, ERK33b, ERK44a); 0 for every other method. The integrators then
    // keep no increments but a running sum, x0 plus the b-weighted increments of the stages so
    // far, which the last stage completes: the additions of the weighted sum of all increments,
    // in the same order.
    std::uint8_t runningSum;
    double zeroSource;       // 0.0: every unwired input points here
    double oneSource;        // 1.0: the multiplier's unwired inputs point here
    double badOutput;        // quiet NaN, all bits but the sign set: an output that does not exist
    double probeDelta;       // Jacobian probe step, 100 * ImplSolvErr
    double ImplSolvErr;      // Newton tolerance; default 1e-05
    std::uint16_t probeColumn;   // 0 = current point; k >= 1 = probing Jacobian column k
    std::uint16_t unconverged;   // equations still outside tolerance
    double** newtonJ;        // Newton matrix, rows of newtonSize values
    double* newtonX;         // unknown vector
    double* newtonF;         // residual vector
    // While the solver probes by passes: one value per equation, where each equation a pass
    // reaches leaves its undivided difference (a few lines, where the rows' own column would
    // take one line per equation). Null otherwise: probes then write into the rows.
    double* newtonDiffs;
    std::uint16_t unknownSlots;   // slots of newtonX handed out so far
    std::uint16_t equationSlots;  // slots of newtonF handed out so far
    std::uint32_t blockSerial;    // serial number of the last block constructed
    CQ7_Numcore2* owner;          // kernel object owning the engine
    std::uint32_t runCount;       // runs since the start by the step driver (1 = first)
    std::uint8_t mode;            // run mode bits: 1 repeat, 2 keep states, 4 steady-state pre-step
    std::uint8_t stopFlag;        // 1 end this run and go on, 2 end the simulation
    double** abcdMatrix;          // linearization matrix rows
    std::int32_t* abcdRowIds;     // library id of the block behind each row
    double* abcdRowPeriods;       // per row: max(dT, the block's sampling period)
    std::uint32_t abcdCols;       // input columns registered
    std::uint32_t abcdRows;       // rows registered
    // Common integrators in the model's lanes whose explicit computation is not in effect: while
    // there are none, their rows compute every lane without asking.
    std::uint32_t lanesAside;
    // The lanes whose sources follow those of the lane before (FollowingSources), per class;
    // null while the model has no such lanes.
    const std::uint64_t* integratorsFollow;
    const std::uint64_t* summatorsFollow;
    // The integrators' lanes of the built model, the distance between two fields of one lane
    // (IntegratorLanes::count); 0 without them.
    std::uint32_t integratorLanes;
    // Where their fields and their increments start (IntegratorLanes::values, increments): an
    // integrator in them finds its own from its lane number, and its running sum in place of
    // its first increment. Null without them.
    double* integratorValues;
    double* integratorIncrements;
    // While the engine makes a block: the arena the block's arrays go into (the one it lies
    // in, so they follow it), and the one for what leaves for the lanes when the flow is
    // ordered (a common summator's arrays, an integrator's lane of its own), where the build
    // made no lane ready for the block. Null otherwise: a block made on its own takes its
    // arrays from the heap.
    BlockArena* arraysArena;
    BlockArena* laneArena;
    // What the blocks still keep in the lane arena, in allocations: the engine gives the arena
    // back when none is left.
    std::uint32_t laneArenaHeld;
    // While a build makes its blocks: lanes made ready from the records before, which the
    // integrators (integratorLanesTaken of integratorLanes) and the common summators (of
    // summatorLanesMaking, null without them) take in the order of making. In a plain diagram
    // that is their flow order, so nothing moves once the flow is ordered. A block made past
    // them, or outside a build, takes the lane arena as before.
    std::uint32_t integratorLanesTaken;
    SummatorLanes* summatorLanesMaking;
    std::uint32_t summatorLanesTaken;
};
