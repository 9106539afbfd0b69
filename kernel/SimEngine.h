// The simulation engine: the model as the client recorded it, the blocks built from it, the
// flow arrays, the integration settings and state, the Newton workspace and the analysis
// buffers. One engine per kernel object, replaced as a whole by ReInitKernel.
#pragma once

#include "kernel/EarlyUpdates.h"
#include "kernel/FlowRuns.h"
#include "kernel/SimContext.h"
#include "kernel/blocks/BlockArena.h"
#include "kernel/blocks/Lanes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class CBlkTemplate;
namespace BlocksLibrary {
class CIntegrator;
}

// A block as createBlock recorded it.
struct BlockRecord {
    std::int32_t libId;
    std::int16_t amntInp;
    std::int16_t amntOut;
    std::int16_t amntPrm;
    BlockRecord* next;
    std::uint32_t idBlk;
};

// A wire as createWire recorded it.
struct WireRecord {
    std::int32_t O_idBlk;
    std::int16_t indexOut;
    std::int16_t indexInp;
    std::int32_t I_idBlk;
    WireRecord* next;
};

// A parameter value given before the build.
struct ParamRecord {
    std::int32_t idBlk;
    std::int16_t indexPrm;
    double value;
    ParamRecord* next;
};

// A circuit element as createRLC recorded it, with the fields its compiler fills.
struct RLCElement {
    std::int32_t node1;
    std::int32_t node2;
    std::uint8_t flags;           // 1 at creation; bit value 1 is the element's orientation
    RLCElement* next;
    double* potentialOut;
    double* currentOut;
    double** currentIn;
    double** potentialIn;
    double** controlSlot;         // input slot of the element's control input; null without one
    double* out2;                 // getBlkState: any output but 1
    double* out1;                 // getBlkState: output 1
    CBlkTemplate* orientationBlock;
    double prmValue;
    std::uint8_t type;            // RLCEnum code including the PCtrl bit
    std::uint32_t idBlk;
};

// The element record the schematic compiler keeps for a node or element; the engine reads
// only controlSlot, out2 and out1. Made with new by the schematic compiler; its terminal arrays
// (one entry per terminal, null for a node) with std::calloc. clear frees the arrays with
// std::free and the record with delete.
struct PhysElementRecord {
    BlockRecord* source;          // the record the node or element was compiled from
    double** terminalCurrent;     // per terminal: the output carrying the current delivered there
    double*** terminalPotential;  // per terminal: the input slot that receives the node potential
    double** controlSlot;         // input slot of the control input; null without one
    double* out2;                 // getBlkState: any output but 1
    double* out1;                 // getBlkState: output 1
    std::uint8_t terminals;       // entries of the two terminal arrays
};

// idBlk - 1 indexes the maps built by the compilers.
struct ElementMapEntry {
    CBlkTemplate* block;
    void* element;                // RLCElement* or PhysElementRecord*, or null
};

// A compiler's map as the engine keeps it after the build: the block of every entry, and the
// element records only when the compiler made any. Once the flow is ordered the blocks are kept
// by their places in flowBlocks, 4 bytes an entry where a pointer took 8, so a model of
// ordinary blocks, however large, holds one such place per idBlk. Compared with nullptr it says
// whether a compiler made it.
class ElementMap {
public:
    ElementMap() = default;
    ~ElementMap() { reset(); }
    ElementMap(const ElementMap&) = delete;
    ElementMap& operator=(const ElementMap&) = delete;

    // Takes a copy of entries [0, count); with count 0 the map stays empty. Throws
    // std::bad_alloc, leaving the map empty, when there is no memory for it.
    void assign(const ElementMapEntry* entries, std::uint32_t count);
    void reset();
    // Keeps each entry's block by its place in flow[0, count), which holds every block of the
    // model; without the memory for that, or with a block not there, the blocks stay as given.
    void locate(CBlkTemplate* const* flow, std::uint32_t count);
    // The flow the places name is ordered again: the blocks as pointers until the next locate
    // (without the memory for them they read null).
    void unlocate();
    // The flow the places name goes with its blocks: every entry's block then reads null, the
    // records stay.
    void dropPlaces();

    std::uint32_t size() const { return count_; }
    // Whether the compiler made any element record.
    bool hasElements() const { return elements_ != nullptr; }
    // i < size().
    ElementMapEntry operator[](std::size_t i) const { return {blockAt(i), elements_ ? elements_[i] : nullptr}; }
    explicit operator bool() const { return count_ != 0; }
    friend bool operator==(const ElementMap& map, std::nullptr_t) { return map.count_ == 0; }

private:
    static constexpr std::uint32_t kNowhere = 0xFFFFFFFF;
    CBlkTemplate* blockAt(std::size_t i) const {
        if (blocks_) return blocks_[i];
        return places_ && places_[i] != kNowhere ? flow_[places_[i]] : nullptr;
    }
    CBlkTemplate** blocks_ = nullptr;        // as given, until locate
    std::uint32_t* places_ = nullptr;        // after locate: the place in flow_, or kNowhere
    CBlkTemplate* const* flow_ = nullptr;
    void** elements_ = nullptr;
    std::uint32_t count_ = 0;
};

class CSimEngine {
public:
    CSimEngine();
    ~CSimEngine();
    CSimEngine(const CSimEngine&) = delete;
    CSimEngine& operator=(const CSimEngine&) = delete;

    // ---- records and access (engine) ----
    void init();
    void setDefaults();
    void createBlock(std::int32_t libId, std::int16_t amntInp, std::int16_t amntOut, std::int16_t amntPrm);
    void createWire(std::int32_t O_idBlk, std::int16_t indexOut, std::int16_t indexInp, std::int32_t I_idBlk);
    void createRLC(std::int32_t node1, std::int32_t node2, std::uint8_t type, double prmValue);
    void setBlkParam(std::int32_t idBlk, std::int16_t indexPrm, double value);
    double* getBlkState(std::int32_t idBlk, std::int16_t indexOut);
    std::int32_t getStatistic(std::int32_t selector) const;
    void buildModel(std::int32_t declaredVersion);
    // The most unknowns and equations the Newton system holds: its slots and sizes are 16 bits.
    static constexpr std::uint32_t kNewtonSystemMax = 0xFFFE;
    void refuseOversizedModel();
    // Frees the built model and zeroes the kind and slot counters: a compile that builds nothing.
    void dropBuiltModel();
    void clear();
    // Every array below is made with new[]: newtonJ as a row array of newtonSize rows, each
    // row its own new[] (rows are exchanged while inverting); abcdMatrix as a row array whose
    // first row points at one new[] block holding all rows.
    void freeModel();

    // ---- step driver ----
    void setSimProp(double timeStart, double timeEnd, double dT, std::int32_t IntMethod, std::uint8_t mode,
                    std::uint8_t RadHz, std::int32_t RandomSeed, std::int32_t ImplSolver, std::int16_t MaxFlowIter,
                    double ImplSolvErr);
    // One step of the worker; reads the kernel object's run flags at its start and stores its
    // result with a compare-exchange, so that a clear made during the step is kept.
    void step(std::atomic<std::uint8_t>& stepFlags);
    void setButcherTable();   // amntStages, explicitStage and butcher for IntMethod
    void setStageTimes();     // stageTime for IntMethod and the current dT; clears timeChanged
    void stepRK();            // one integration step from t to t + dT
    void firstStage();
    void nextStage();
    // An explicit stage of a model without free variables, with a plan: the integrators update
    // during the algebraic walk.
    bool stageUpdatesEarly() const;
    void runTimeSources();
    void runAlgebraic();
    void runIntegrators();
    void sendStageCode(int code);  // onStage(code) to every block in flow order

    // ---- Newton solver (Newton.cpp) ----
    void initWorkspace();          // sizes the Newton workspace when workspaceStale is set
    void solveAlgebraicLoop();     // an explicit stage of a model with free-variable blocks
    void solveImplicitStage();     // an implicit stage: algebraic blocks and integrators
    // Inverts newtonJ in place over newtonMax rows and columns and sets x := x - J^-1 F. False,
    // with newtonX untouched, when the update would not be finite. The row order is restored.
    bool newtonStep();

    // ---- analysis: the Analyze command words (Analysis.cpp, FrequencySweep.cpp) ----
    double analyze(std::int32_t word);
    void runAnalysis();
    // Forgets the words collected so far; a following execute word runs nothing.
    void voidAnalyzeCommand();
    // Result readers: set analyzeResult to the next value of the last command's result.
    double readNothing();
    double readMatrix();
    // Rows and columns of the linear model for the current block counts.
    void abcdSize(std::uint32_t& rows, std::uint32_t& cols) const;
    // A zeroed linearization workspace for the built model; false when there is nothing to
    // linearize or no memory for it.
    bool provideAbcdWorkspace();
    void linearize();              // fills the workspace by probing, about the current state
    void linearizeCommand();       // command 1
    void sweepFrequencyResponse(); // command 2

    // ---- compilers: records to blocks (buildModel chooses one) ----
    void compileSchematic(std::int32_t declaredVersion);  // blocks and schematic elements
    void compileBranchNetwork();                           // circuits recorded with createRLC

    // ---- block factory and flow ordering ----
    // Builds the block of a library id, grows the kind counters and appends it to the block
    // list; an unknown id shows message 6 and gives null. Counts outside 0..65535 are clamped.
    CBlkTemplate* makeBlock(std::int32_t libId, std::int32_t amntInp, std::int32_t amntOut, std::int32_t amntPrm);
    // Levels, flow order, update ranks and phase ranges; once per build, after all wiring.
    void orderFlow();
    void buildBlockArrays();  // flowBlocks and flowStateful (new[]; freed with delete[])
    void assignLevels();
    void sortByLevel();       // stable, ascending level, over flowBlocks
    void buildRuns();         // blockRuns, statefulRuns and earlyUpdates from the flow arrays as they are
    // Numbers the integrators and the common summators in flow order and moves their
    // explicit-step fields into integratorLanes and summatorLanes, pointing every kept address
    // of an output or an input slot that moved at its new place. Lanes the blocks already hold
    // in flow order (those a plain diagram's blocks took as they were made) stay as they are.
    // Called by orderFlow before the runs are made; without memory the blocks keep their fields.
    void assignLanes();
    // Before a plain diagram's blocks are made: lanes for as many integrators and common
    // summators as the records hold, for the blocks to take as they are made; the summators'
    // only without free variables, which keep theirs with the blocks. Without memory, none.
    void prepareLanes();
    // Marks the lanes whose sources follow those of the lane before, for the rows to read as
    // arrays; called by assignLanes once the addresses are final, with the integrator of each
    // lane.
    void markFollowingSources(const std::vector<BlocksLibrary::CIntegrator*>& inLanes);

    // The increments an integrator keeps under the method set: one field, the running sum, where
    // the method allows it (SimContext::runningSum), else one per stage.
    unsigned incrementsKept() const;
    // Room in integratorLanes for incrementsKept() increments, the context pointed at them;
    // false when there is no memory for them.
    bool provideLaneIncrements();

    // Every block the engine holds, in the order makeBlock made them: madeBlocks, and the blocks
    // of flowBlocks ordered by idBlk (the blocks number themselves as they are made) before
    // them. For the tests and the walks that need the creation order; it makes a fresh array.
    std::vector<CBlkTemplate*> blocksInCreationOrder() const;

    // ---- fields, in declaration order ----
    // The blocks made since the flow arrays were last built, in the order they were made:
    // buildBlockArrays hands them to flowBlocks, which then holds every block of the model, and
    // gives this array back, so a built model keeps no list of its blocks beside its flow.
    std::vector<CBlkTemplate*> madeBlocks;
    std::uint32_t amntBlocks;
    std::uint32_t amntStateful;
    std::uint32_t amntSinks;
    std::uint32_t amntStepSources;
    std::uint32_t amntTimeSources;
    // Kind counters, 32 bits wide: a drawn power system or a discretised line reaches tens of
    // thousands of blocks of one kind. The Newton system stays within 16 bits (its slots, sizes
    // and pivots), so a model with more free variables or constraints than it holds is refused
    // at the build.
    std::uint32_t amntUnknowns;
    std::uint32_t amntConstraints;
    std::uint32_t amntIntegrators;
    std::uint32_t amntSampleHold;
    std::uint32_t amntAbcdInputs;
    std::uint32_t amntAbcdOutputs;
    std::uint32_t amntAbcdChannels;
    SimContext context;
    CBlkTemplate** flowBlocks;
    CBlkTemplate** flowStateful;
    // The blocks of flowBlocks that buildBlockArrays took from madeBlocks: the engine's to
    // destroy (a test may lend the engine flow arrays of blocks it keeps itself).
    std::uint32_t flowBlocksMade = 0;
    std::uint32_t algebraicBegin, integratorBegin, integratorEnd, sinkBegin;
    std::uint32_t maxLevel, maxLevelWidth;
    std::uint8_t settingsNotSet;
    std::uint8_t workspaceStale;
    std::uint8_t amntStages;
    std::uint8_t explicitStage[10];
    double stageTime[10];
    std::uint8_t MaxFlowIter;
    std::uint16_t newtonSize;
    std::uint16_t newtonMax;
    std::uint16_t newtonUnknowns, newtonEquations;
    std::uint16_t* pivotRow;
    std::uint16_t* pivotCol;
    double analyzeResult;
    std::uint8_t analyzeWordPos;
    std::int32_t analyzeWords[12];
    std::uint32_t readerPos;
    double (CSimEngine::*reader)();
    RLCElement* rlcHead;
    RLCElement* rlcTail;
    BlockRecord* blockRecordHead;
    BlockRecord* blockRecordTail;
    // The nodes of the block, wire and parameter lists, each list in an arena of its own: a
    // compile walks each list once, and the nodes of a large model then lie one after the
    // other, without the heap's headers between them. clear gives them back.
    BlockArena blockRecordArena;
    BlockArena wireRecordArena;
    BlockArena paramRecordArena;
    // Block records of circuit ids (1000 on), nodes and ground symbols among them: without
    // any, the schematic compiler skips its passes for nodes and elements.
    std::uint32_t circuitRecords = 0;
    // Block records of the integrators, of the summators the lanes can take and of free
    // variables: what a plain diagram's build makes its lanes ready for (prepareLanes).
    std::uint32_t integratorRecords = 0;
    std::uint32_t summatorRecords = 0;
    std::uint32_t freeVariableRecords = 0;
    void countRecord(const BlockRecord& r);
    WireRecord* wireRecordHead;
    WireRecord* wireRecordTail;
    ParamRecord* paramRecordHead;
    ParamRecord* paramRecordTail;
    std::uint16_t amntRlc;
    std::uint16_t amntRlcNodes;
    std::int32_t groundNode;
    ElementMap rlcMap;
    ElementMap elementMap;
    std::uint32_t lastIdBlk;
    std::uint8_t modelChanged;

    // The recording calls as they were made (SimEngine.cpp). A compile rewrites and extends
    // the record lists, so a rebuild after further recording starts again from this log.
    // Record appenders called during a build are not logged. A compile leaves lastIdBlk at
    // the number of entries of the map it made.
    struct RecordLog;
    RecordLog* recordLog;

    // The Newton solver's failure report (Newton.cpp): a non-finite residual or Jacobian entry
    // is shown once per run. A run is recognised by its (step, stage) position going back or
    // by a change of runCount.
    std::uint64_t newtonLastPosition = 0;
    std::uint32_t newtonLastRunCount = 0;
    std::uint8_t newtonFaultShown = 0;

    // The Newton system's structure and sparse factorisation (NewtonStructure.h), made for the
    // workspace of a run and dropped with it.
    struct NewtonStructure* newtonStructure = nullptr;
    // 1: every column probed over the whole algebraic flow and the update by Gauss-Jordan alone,
    // the reference the structured solver is compared with. Set at construction when the
    // environment has TOLMARO_NEWTON_DENSE (the kernel tests run once that way).
    std::uint8_t newtonDense = 0;
    // For the tests: 1 makes the structured solver probe every matrix column by column as well
    // and count the entries that differ in any bit (and those the column probe finds outside
    // the structure) in newtonProbeMismatches, over newtonProbeChecks matrices.
    std::uint8_t newtonProbeCheck = 0;
    std::uint32_t newtonProbeChecks = 0, newtonProbeMismatches = 0;

    // What the linearization workspace holds, whatever the block counts say now: abcdRowIds
    // and abcdRowPeriods have abcdWorkRows + 1 entries and abcdMatrix abcdWorkRows + 1 rows of
    // abcdWorkCols + 1 values, because the blocks number rows and probed columns from 1.
    // Meaningful only while abcdMatrix is not null.
    std::uint32_t abcdWorkRows = 0;
    std::uint32_t abcdWorkCols = 0;

    // The rows of one runner in flowBlocks and flowStateful (FlowRuns.h), made with them.
    FlowRuns blockRuns;
    FlowRuns statefulRuns;
    // The integrator updates an explicit stage makes as soon as their inputs are computed
    // (EarlyUpdates.h), planned with the runs: 1 when the algebraic range is large. For the
    // tests: 0 walks every stage as ordered, 2 updates early whatever the size.
    EarlyUpdates earlyUpdates;
    std::uint8_t updateEarly = 1;

    // Where makeBlock places the blocks, in the order the compiler makes them; released by
    // freeModel after the last block is destroyed.
    BlockArena blockArena;
    // What the blocks keep only until the lanes take it (SimContext::laneArena), where no lane
    // was made ready for them: given back once the lanes have it, or by freeModel.
    BlockArena laneArena;
    // The integrators' explicit-step fields in flow order (prepareLanes, assignLanes), partly in
    // what the arena's last chunk had left; released by freeModel after the last block is
    // destroyed.
    IntegratorLanes integratorLanes;
    // The common summators' output, signs and sources in flow order, the same way.
    SummatorLanes summatorLanes;
};
