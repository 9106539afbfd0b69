// The engine's records, the parameter and output access after a build, the model statistics,
// construction and clearing. The engine is touched by one thread at a time: the kernel object
// holds its engine lock around every call made here from a client, and the worker holds it
// while it builds or steps.
#include "kernel/SimEngine.h"

#include "kernel/KernelMessage.h"
#include "kernel/NewtonStructure.h"
#include "kernel/blocks/Algebraic.h"
#include "kernel/blocks/BlkTemplate.h"
#include "kernel/blocks/Dynamic.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

namespace {

constexpr std::uint8_t kPCtrl = 128;

void reportUnregisteredIdBlk() { KernelMessage(ids::kMsgUnregisteredIdBlk, ids::kCaptionModelBuilder, MB_OK | MB_ICONINFORMATION); }

template <class R>
void freeList(R*& head, R*& tail) {
    while (head) {
        R* next = head->next;
        delete head;
        head = next;
    }
    tail = nullptr;
}

// A list whose nodes the recording calls took from `arena`, which takes them all back; a node
// appended to the list from outside them is the heap's.
template <class R>
void freeList(R*& head, R*& tail, BlockArena& arena) {
    static_assert(std::is_trivially_destructible_v<R>);
    std::size_t chunk = 0;
    while (head) {
        R* next = head->next;
        if (!arena.holds(head, chunk)) delete head;
        head = next;
    }
    tail = nullptr;
    arena.release();
}

template <class R, class... Fields>
R* newRecord(BlockArena& arena, Fields... fields) {
    return new (arena.allocate(sizeof(R), alignof(R))) R{fields...};
}

constexpr BlockRecord* kNoBlockRecord = nullptr;
constexpr WireRecord* kNoWireRecord = nullptr;
constexpr ParamRecord* kNoParamRecord = nullptr;

template <class R>
void append(R*& head, R*& tail, R* r) {
    r->next = nullptr;
    if (tail) tail->next = r;
    else head = r;
    tail = r;
}

// An ordinary block whose inputs and outputs bound its wiring; circuit elements and nodes
// (1000 and above) are wired by terminal and judged by their compiler.
bool countsBoundWiring(std::int32_t libId) { return libId < 1000; }

}  // namespace

// The recording calls that a client made and the engine accepted, each with the idBlk it got.
// Calls the compilers make while they build are not logged: the next build makes them again.
struct CSimEngine::RecordLog {
    enum Kind : std::uint8_t { Block, Wire, Element, Param };
    struct Call {
        Kind kind;
        std::int32_t a, b;     // libId | O_idBlk | node1 | idBlk;  - | - | node2 | -
        std::int16_t i, j, k;  // counts | indexOut, indexInp | - | indexPrm
        std::int32_t c;        // - | I_idBlk | type | -
        double value;
        std::uint32_t idBlk;   // the number a block or element got
    };
    // What an idBlk names, for the range checks of the recording calls; a number the
    // compile handed out has libId kUnknown.
    static constexpr std::int32_t kUnknown = -1;
    static constexpr std::int32_t kElement = 0;  // a createRLC element
    struct Named {
        std::int32_t libId;
        std::int16_t amntInp, amntOut, amntPrm;
    };
    std::vector<Call> calls;
    std::vector<Named> ids;    // entry idBlk - 1
    std::int32_t groundNode = 1;
    std::uint32_t mapEntries = 0;  // entries of the map of the last build
    bool built = false;
    bool compiling = false;

    void name(std::uint32_t idBlk, Named n) {
        if (ids.size() < idBlk) ids.resize(idBlk, Named{kUnknown, 0, 0, 0});
        ids[idBlk - 1] = n;
    }
    const Named& named(std::int32_t idBlk) const {
        static const Named unknown{kUnknown, 0, 0, 0};
        return idBlk >= 1 && static_cast<std::size_t>(idBlk) <= ids.size() ? ids[idBlk - 1] : unknown;
    }
};

CSimEngine::CSimEngine()
    : amntBlocks(0), amntStateful(0), amntSinks(0), amntStepSources(0),
      amntTimeSources(0), amntUnknowns(0), amntConstraints(0), amntIntegrators(0), amntSampleHold(0),
      amntAbcdInputs(0), amntAbcdOutputs(0), amntAbcdChannels(0), context{}, flowBlocks(nullptr),
      flowStateful(nullptr), algebraicBegin(0), integratorBegin(0), integratorEnd(0), sinkBegin(0), maxLevel(0),
      maxLevelWidth(0), settingsNotSet(1), workspaceStale(1), amntStages(1), explicitStage{}, stageTime{},
      MaxFlowIter(3), newtonSize(0), newtonMax(0), newtonUnknowns(0), newtonEquations(0), pivotRow(nullptr),
      pivotCol(nullptr), analyzeResult(0), analyzeWordPos(0), analyzeWords{}, readerPos(0), reader(nullptr),
      rlcHead(nullptr), rlcTail(nullptr), blockRecordHead(nullptr), blockRecordTail(nullptr),
      wireRecordHead(nullptr), wireRecordTail(nullptr), paramRecordHead(nullptr), paramRecordTail(nullptr),
      amntRlc(0), amntRlcNodes(0), groundNode(1), lastIdBlk(0),
      modelChanged(1), recordLog(new RecordLog()) {
    // The test suite runs once more with the dense Newton path throughout.
    newtonDense = std::getenv("TOLMARO_NEWTON_DENSE") ? 1 : 0;
    init();
}

CSimEngine::~CSimEngine() {
    clear();
    delete recordLog;
}

void CSimEngine::init() {
    setDefaults();
    analyzeResult = 0;
    algebraicBegin = integratorBegin = integratorEnd = sinkBegin = 0;
    newtonSize = newtonMax = newtonUnknowns = newtonEquations = 0;
    pivotRow = pivotCol = nullptr;
    flowBlocks = flowStateful = nullptr;
    flowBlocksMade = 0;
    blockRuns.clear();
    statefulRuns.clear();
    earlyUpdates.clear();
    maxLevel = maxLevelWidth = 0;
    analyzeWordPos = 0;
    settingsNotSet = 1;
    reader = &CSimEngine::readNothing;
}

void CSimEngine::setDefaults() {
    SimContext& c = context;
    c.timeStart = 0;
    c.timeEnd = 1;
    c.t = 0;
    c.dT = 0.01;
    c.halfDT = 0.005;
    c.tHalf = 0.005;
    c.step = 0;
    c.amntSteps = c.amntStepsMax = 100;
    c.RandomSeed = 0;
    c.RadHz = 1;
    c.zeroSource = 0.0;
    c.oneSource = 1.0;
    // Every bit but the sign: a quiet NaN that no computation produces by accident.
    c.badOutput = std::bit_cast<double>(std::uint64_t{0x7FFFFFFFFFFFFFFF});
    amntBlocks = amntStateful = amntSinks = amntStepSources = amntTimeSources = 0;
    amntUnknowns = amntConstraints = amntIntegrators = amntSampleHold = 0;
    amntAbcdInputs = amntAbcdOutputs = amntAbcdChannels = 0;
    madeBlocks.clear();
    c.newtonJ = nullptr;
    c.newtonX = c.newtonF = nullptr;
    c.newtonDiffs = nullptr;
    c.unknownSlots = c.equationSlots = 0;
    c.blockSerial = 0;
    c.mode = 0;
    c.stopFlag = 0;
    c.owner = nullptr;
    c.abcdMatrix = nullptr;
    c.abcdRowIds = nullptr;
    c.abcdRowPeriods = nullptr;
    c.abcdCols = c.abcdRows = 0;
}

// ---- recording ----------------------------------------------------------------------------

void CSimEngine::createBlock(std::int32_t libId, std::int16_t amntInp, std::int16_t amntOut, std::int16_t amntPrm) {
    // A negative count means nothing; the call keeps its number so that later ids stay as the
    // client counts them.
    auto count = [](std::int16_t n) { return static_cast<std::int16_t>(std::max<std::int16_t>(n, 0)); };
    auto* r = newRecord<BlockRecord>(blockRecordArena, libId, count(amntInp), count(amntOut), count(amntPrm),
                                     kNoBlockRecord, ++lastIdBlk);
    if (!recordLog->compiling) {
        recordLog->calls.push_back({RecordLog::Block, libId, 0, r->amntInp, r->amntOut, r->amntPrm, 0, 0.0, r->idBlk});
        recordLog->name(r->idBlk, {libId, r->amntInp, r->amntOut, r->amntPrm});
    }
    modelChanged = 1;
    countRecord(*r);
    append(blockRecordHead, blockRecordTail, r);
}

void CSimEngine::countRecord(const BlockRecord& r) {
    if (r.libId >= 1000)
        ++circuitRecords;
    else if (r.libId == 951 || r.libId == 956 || r.libId == 957)
        ++integratorRecords;
    else if (r.libId == 101 && BlocksLibrary::CLibEl_101::fitsLane(static_cast<std::uint16_t>(r.amntInp),
                                                                    static_cast<std::uint16_t>(r.amntOut)))
        ++summatorRecords;
    else if (r.libId == 798)
        ++freeVariableRecords;
}

void CSimEngine::createWire(std::int32_t O_idBlk, std::int16_t indexOut, std::int16_t indexInp, std::int32_t I_idBlk) {
    if (!recordLog->compiling) {
        auto registered = [&](std::int32_t id) { return id >= 1 && static_cast<std::uint32_t>(id) <= lastIdBlk; };
        if (!registered(O_idBlk) || !registered(I_idBlk)) {
            reportUnregisteredIdBlk();
            return;
        }
        if (indexOut < 1 || indexInp < 1) return;
        const RecordLog::Named& from = recordLog->named(O_idBlk);
        const RecordLog::Named& to = recordLog->named(I_idBlk);
        if (from.libId > RecordLog::kElement && countsBoundWiring(from.libId)) {
            // The event block is built with as many outputs as inputs.
            std::int16_t outs = from.libId == 807 ? std::max(from.amntOut, from.amntInp) : from.amntOut;
            if (indexOut > outs) return;
        }
        if (to.libId > RecordLog::kElement && countsBoundWiring(to.libId) && indexInp > to.amntInp) return;
        recordLog->calls.push_back({RecordLog::Wire, O_idBlk, 0, indexOut, indexInp, 0, I_idBlk, 0.0, 0});
    }
    modelChanged = 1;
    append(wireRecordHead, wireRecordTail,
           newRecord<WireRecord>(wireRecordArena, O_idBlk, indexOut, indexInp, I_idBlk, kNoWireRecord));
}

void CSimEngine::createRLC(std::int32_t node1, std::int32_t node2, std::uint8_t type, double prmValue) {
    modelChanged = 1;
    const std::uint8_t kind = type & static_cast<std::uint8_t>(~kPCtrl);
    if (kind >= 1 && kind <= 6) {
        auto* e = new RLCElement{};
        e->node1 = node1;
        e->node2 = node2;
        e->flags = 1;
        e->prmValue = prmValue;
        e->type = type;
        e->idBlk = ++lastIdBlk;
        ++amntRlc;
        if (!recordLog->compiling) {
            recordLog->calls.push_back({RecordLog::Element, node1, node2, 0, 0, 0, type, prmValue, e->idBlk});
            recordLog->name(e->idBlk, {RecordLog::kElement, 0, 0, 0});
        }
        append(rlcHead, rlcTail, e);
    } else if (type == 0 && node1 == node2) {
        groundNode = node1 & 0xFFFF;
        if (!recordLog->compiling) recordLog->groundNode = groundNode;
    }
}

void CSimEngine::setBlkParam(std::int32_t idBlk, std::int16_t indexPrm, double value) {
    if (modelChanged) {
        // Every value is recorded, also one for a block recorded only later: the build
        // applies the records after creating the blocks and reports an idBlk it does not know.
        const RecordLog::Named& n = recordLog->named(idBlk);
        // A node or element keeps its parameters in the blocks its compiler makes, whatever
        // parameter count it was recorded with.
        if (indexPrm < 1 || (n.libId > RecordLog::kElement && countsBoundWiring(n.libId) && indexPrm > n.amntPrm))
            return;
        if (!recordLog->compiling)
            recordLog->calls.push_back({RecordLog::Param, idBlk, 0, indexPrm, 0, 0, 0, value, 0});
        append(paramRecordHead, paramRecordTail,
               newRecord<ParamRecord>(paramRecordArena, idBlk, indexPrm, value, kNoParamRecord));
        return;
    }
    if (idBlk < 1 || static_cast<std::uint32_t>(idBlk) > lastIdBlk) {
        reportUnregisteredIdBlk();
        return;
    }
    const ElementMap& map = rlcMap ? rlcMap : elementMap;
    if (!map || indexPrm < 1 || static_cast<std::uint32_t>(idBlk) > recordLog->mapEntries ||
        static_cast<std::uint32_t>(idBlk) > map.size())
        return;
    const ElementMapEntry e = map[idBlk - 1];
    // An element with a control input takes its parameter from that input.
    if (e.element) {
        double** control = rlcMap ? static_cast<RLCElement*>(e.element)->controlSlot
                                  : static_cast<PhysElementRecord*>(e.element)->controlSlot;
        if (control) return;
    }
    CBlkTemplate* b = e.block;
    if (!b || indexPrm > b->amntPrm) return;
    double* p = b->paramPtr(static_cast<unsigned>(indexPrm));
    if (!p) return;
    // An integrator reads its initial value from prm1 until the parameter changes during a run.
    if (indexPrm == 1 && (b->ID_LIB == 951 || b->ID_LIB == 956 || b->ID_LIB == 957))
        if (auto* x = dynamic_cast<BlocksLibrary::CIntegrator*>(b)) x->keepInitialValue();
    *p = value;
}

double* CSimEngine::getBlkState(std::int32_t idBlk, std::int16_t indexOut) {
    if (idBlk < 1 || static_cast<std::uint32_t>(idBlk) > lastIdBlk) {
        reportUnregisteredIdBlk();
        return &context.badOutput;
    }
    const ElementMap& map = rlcMap ? rlcMap : elementMap;
    if (!map || static_cast<std::uint32_t>(idBlk) > recordLog->mapEntries ||
        static_cast<std::uint32_t>(idBlk) > map.size())
        return &context.badOutput;
    const ElementMapEntry e = map[idBlk - 1];
    double* found = nullptr;
    if (e.element) {
        if (rlcMap) {
            auto* r = static_cast<RLCElement*>(e.element);
            found = indexOut == 1 ? r->out1 : r->out2;
        } else {
            auto* r = static_cast<PhysElementRecord*>(e.element);
            found = indexOut == 1 ? r->out1 : r->out2;
        }
    } else if (CBlkTemplate* b = e.block) {
        if (indexOut >= 1) found = b->outputPtr(static_cast<unsigned>(indexOut));
    }
    return found ? found : &context.badOutput;
}

std::int32_t CSimEngine::getStatistic(std::int32_t selector) const {
    switch (selector) {
        case 1: return static_cast<std::int32_t>(amntBlocks);
        case 2: return static_cast<std::int32_t>(amntStateful - amntSampleHold);
        case 3: return amntIntegrators;
        case 4: return static_cast<std::int32_t>(amntStateful - amntSampleHold - amntIntegrators);
        case 5: return amntUnknowns;
        case 6: return amntConstraints;
        case 7: return newtonMax;
        case 8: return static_cast<std::int32_t>(maxLevel);
        case 9: return static_cast<std::int32_t>(maxLevelWidth);
        default: return 123456789;
    }
}

// ---- building -----------------------------------------------------------------------------

void CSimEngine::buildModel(std::int32_t declaredVersion) {
    RecordLog& log = *recordLog;
    if (log.built) {
        // The previous build rewrote the records it compiled (renumbered node connections,
        // swapped element nodes, appended split branches) and left its blocks; start again
        // from the calls as they were made.
        clear();
        amntBlocks = amntStateful = amntSinks = amntStepSources = amntTimeSources = 0;
        amntUnknowns = amntConstraints = amntIntegrators = amntSampleHold = 0;
        amntAbcdInputs = amntAbcdOutputs = amntAbcdChannels = 0;
        algebraicBegin = integratorBegin = integratorEnd = sinkBegin = 0;
        maxLevel = maxLevelWidth = 0;
        newtonMax = newtonUnknowns = newtonEquations = 0;
        context.unknownSlots = context.equationSlots = 0;
        context.abcdCols = context.abcdRows = 0;
        context.blockSerial = 0;
        workspaceStale = 1;
        amntRlc = amntRlcNodes = 0;
        lastIdBlk = 0;
        for (const RecordLog::Call& c : log.calls) {
            switch (c.kind) {
                case RecordLog::Block:
                    append(blockRecordHead, blockRecordTail,
                           newRecord<BlockRecord>(blockRecordArena, c.a, c.i, c.j, c.k, kNoBlockRecord, c.idBlk));
                    countRecord(*blockRecordTail);
                    lastIdBlk = std::max(lastIdBlk, c.idBlk);
                    break;
                case RecordLog::Wire:
                    append(wireRecordHead, wireRecordTail,
                           newRecord<WireRecord>(wireRecordArena, c.a, c.i, c.j, c.c, kNoWireRecord));
                    break;
                case RecordLog::Element: {
                    auto* e = new RLCElement{};
                    e->node1 = c.a;
                    e->node2 = c.b;
                    e->flags = 1;
                    e->prmValue = c.value;
                    e->type = static_cast<std::uint8_t>(c.c);
                    e->idBlk = c.idBlk;
                    lastIdBlk = std::max(lastIdBlk, c.idBlk);
                    ++amntRlc;
                    append(rlcHead, rlcTail, e);
                    break;
                }
                case RecordLog::Param:
                    append(paramRecordHead, paramRecordTail,
                           newRecord<ParamRecord>(paramRecordArena, c.a, c.i, c.value, kNoParamRecord));
                    break;
            }
        }
        // Numbers that only the previous compile used stay taken, so the records keep theirs.
        lastIdBlk = std::max<std::uint32_t>(lastIdBlk, static_cast<std::uint32_t>(log.ids.size()));
        groundNode = log.groundNode;
    }
    log.built = true;
    log.compiling = true;
    if (rlcHead) {
        compileBranchNetwork();
    } else {
        if (circuitRecords == 0) prepareLanes();
        compileSchematic(declaredVersion);
    }
    log.compiling = false;
    // A compile leaves lastIdBlk at the number of entries of the map it made.
    log.mapEntries = (rlcMap || elementMap) ? lastIdBlk : 0;
    modelChanged = 0;
    // No run has started the new blocks yet (linearization asks).
    context.runCount = 0;
    if (amntUnknowns > kNewtonSystemMax || amntConstraints > kNewtonSystemMax) refuseOversizedModel();
}

// More free variables or constraints than the Newton system holds would leave some of them out
// of it without a word: nothing is built, every output reads NaN and every parameter write is
// ignored until the next build.
void CSimEngine::refuseOversizedModel() {
    KernelMessage(ids::kMsgOversizedModel, ids::kCaptionModelBuilder, MB_OK | MB_ICONINFORMATION);
    dropBuiltModel();
    orderFlow();
    recordLog->mapEntries = 0;
}

void CSimEngine::dropBuiltModel() {
    freeModel();
    amntBlocks = amntStateful = amntSinks = amntStepSources = amntTimeSources = 0;
    amntUnknowns = amntConstraints = amntIntegrators = amntSampleHold = 0;
    amntAbcdInputs = amntAbcdOutputs = amntAbcdChannels = 0;
    context.unknownSlots = context.equationSlots = 0;
    workspaceStale = 1;
}

void ElementMap::assign(const ElementMapEntry* entries, std::uint32_t count) {
    reset();
    if (!entries || count == 0) return;
    bool anyElement = false;
    for (std::uint32_t i = 0; i < count && !anyElement; ++i) anyElement = entries[i].element != nullptr;
    try {
        blocks_ = new CBlkTemplate*[count];
        if (anyElement) elements_ = new void*[count];
    } catch (...) {
        reset();
        throw;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        blocks_[i] = entries[i].block;
        if (elements_) elements_[i] = entries[i].element;
    }
    count_ = count;
}

void ElementMap::reset() {
    delete[] blocks_;
    delete[] elements_;
    blocks_ = nullptr;
    elements_ = nullptr;
    dropPlaces();
    count_ = 0;
}

void ElementMap::locate(CBlkTemplate* const* flow, std::uint32_t count) {
    if (!blocks_ || !flow || count == 0) return;
    // The blocks number themselves from 1 as they are made: a block's place is found by its
    // number, in one walk over the flow.
    std::uint32_t* places = nullptr;
    try {
        // About one number per block; a larger one grows the table.
        std::vector<std::uint32_t> placeOf(std::size_t{count} + 1, kNowhere);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int32_t id = flow[i]->idBlk;
            if (id < 0) return;
            const auto at = static_cast<std::size_t>(id);
            if (at >= placeOf.size()) placeOf.resize(at + 1, kNowhere);
            placeOf[at] = i;
        }
        places = new std::uint32_t[count_];
        for (std::uint32_t j = 0; j < count_; ++j) {
            const CBlkTemplate* b = blocks_[j];
            places[j] = kNowhere;
            if (!b) continue;
            const auto id = static_cast<std::size_t>(b->idBlk);  // a negative one falls beyond the table
            const std::uint32_t at = id < placeOf.size() ? placeOf[id] : kNowhere;
            if (at == kNowhere || flow[at] != b) {
                delete[] places;
                return;
            }
            places[j] = at;
        }
    } catch (const std::bad_alloc&) {
        delete[] places;
        return;
    }
    delete[] blocks_;
    blocks_ = nullptr;
    places_ = places;
    flow_ = flow;
}

void ElementMap::unlocate() {
    if (!places_) return;
    auto* blocks = new (std::nothrow) CBlkTemplate*[count_];
    if (blocks)
        for (std::uint32_t j = 0; j < count_; ++j) blocks[j] = blockAt(j);
    dropPlaces();
    blocks_ = blocks;
}

void ElementMap::dropPlaces() {
    delete[] places_;
    places_ = nullptr;
    flow_ = nullptr;
}

void CSimEngine::clear() {
    freeList(rlcHead, rlcTail);
    freeList(blockRecordHead, blockRecordTail, blockRecordArena);
    circuitRecords = integratorRecords = summatorRecords = freeVariableRecords = 0;
    freeList(wireRecordHead, wireRecordTail, wireRecordArena);
    freeList(paramRecordHead, paramRecordTail, paramRecordArena);
    rlcMap.reset();
    for (std::uint32_t i = 0; i < elementMap.size(); ++i) {
        auto* r = static_cast<PhysElementRecord*>(elementMap[i].element);
        if (!r) continue;
        std::free(r->terminalCurrent);
        std::free(r->terminalPotential);
        delete r;
    }
    elementMap.reset();
    recordLog->mapEntries = 0;
    freeModel();
}

void CSimEngine::freeModel() {
    SimContext& c = context;
    if (c.abcdMatrix) delete[] c.abcdMatrix[0];
    delete[] c.abcdMatrix;
    delete[] c.abcdRowIds;
    delete[] c.abcdRowPeriods;
    c.abcdMatrix = nullptr;
    c.abcdRowIds = nullptr;
    c.abcdRowPeriods = nullptr;
    if (c.newtonJ)
        for (std::uint16_t i = 0; i < newtonSize; ++i) delete[] c.newtonJ[i];
    delete[] c.newtonJ;
    delete[] c.newtonX;
    delete[] c.newtonF;
    c.newtonJ = nullptr;
    c.newtonX = c.newtonF = nullptr;
    newtonSize = 0;
    delete[] pivotRow;
    delete[] pivotCol;
    pivotRow = pivotCol = nullptr;
    delete newtonStructure;
    newtonStructure = nullptr;
    blockRuns.clear();
    statefulRuns.clear();
    earlyUpdates.clear();
    // The blocks of the flow and those made since; no block's destructor reads another block.
    const auto destroy = [](CBlkTemplate* b) {
        if (b->inArena)
            b->~CBlkTemplate();
        else
            delete b;
    };
    // The maps' places name the flow that goes.
    elementMap.dropPlaces();
    rlcMap.dropPlaces();
    for (std::uint32_t i = 0; flowBlocks && i < flowBlocksMade; ++i) destroy(flowBlocks[i]);
    for (CBlkTemplate* b : madeBlocks) destroy(b);
    std::vector<CBlkTemplate*>().swap(madeBlocks);
    delete[] flowBlocks;
    delete[] flowStateful;
    flowBlocks = flowStateful = nullptr;
    // The lanes first: some of their arrays may lie in the arena.
    integratorLanes.release();
    context.integratorLanes = 0;
    context.integratorValues = context.integratorIncrements = nullptr;
    summatorLanes.release();
    context.integratorsFollow = context.summatorsFollow = nullptr;
    context.integratorLanesTaken = context.summatorLanesTaken = 0;
    context.summatorLanesMaking = nullptr;
    blockArena.release();
    laneArena.release();
    context.laneArenaHeld = 0;
}
