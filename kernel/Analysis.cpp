// The Analyze command collector, the linearization of the built model by finite-difference
// probing, and the reader that hands the linear model back one value at a time.
#include "kernel/Analysis.h"

#include "kernel/KernelMessage.h"
#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "modules/Tolmaro2/messages.h"
#include "kernel/blocks/BlkTemplate.h"
#include "platform/win/msgbox.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::uint8_t kWordSlots = 12;

// Rows an output port registers: its first nine inputs are watched.
std::uint32_t watchedChannels(const CBlkTemplate& b) { return std::min<std::uint32_t>(b.amntInp, 9); }

}  // namespace

bool RefuseUnstartedLinearization(CSimEngine& e) {
    // The build leaves runCount at 0; the step driver sets it to 1 as a run starts the blocks.
    if (!e.flowBlocks || e.context.runCount != 0) return false;
    KernelMessage(ids::kMsgUnstartedLinearization, ids::kCaptionRunner, MB_OK | MB_ICONINFORMATION);
    e.reader = &CSimEngine::readNothing;
    e.readerPos = 0;
    return true;
}

double CSimEngine::analyze(std::int32_t word) {
    if (word == AnalyzeRead) {
        (this->*reader)();
        return analyzeResult;
    }
    if (analyzeWordPos >= kWordSlots) {
        // The command got longer than any command is: void it, drop the word.
        analyzeWordPos = 0;
        analyzeWords[0] = AnalyzeOverflow;
    } else if (word == AnalyzeStart) {
        analyzeWords[0] = word;
        analyzeWordPos = 1;
    } else if (word == AnalyzeExecute) {
        analyzeWords[analyzeWordPos] = word;
        runAnalysis();
        analyzeWordPos = 0;
    } else {
        analyzeWords[analyzeWordPos++] = word;
    }
    analyzeResult = 0;
    return 0;
}

void CSimEngine::runAnalysis() {
    if (analyzeWords[0] != AnalyzeStart) return;
    switch (analyzeWords[1]) {
        case AnalyzeLinearize: linearizeCommand(); break;
        case AnalyzeFrequencyResponse: sweepFrequencyResponse(); break;
        default: break;
    }
}

void CSimEngine::voidAnalyzeCommand() {
    analyzeWordPos = 0;
    analyzeWords[0] = 0;
    analyzeResult = 0;
}

double CSimEngine::readNothing() {
    analyzeResult = 0;
    return 0;
}

void CSimEngine::abcdSize(std::uint32_t& rows, std::uint32_t& cols) const {
    const std::uint32_t middle = std::max(amntUnknowns, amntConstraints);
    rows = amntStateful + middle + amntAbcdChannels;
    cols = amntStateful + middle + amntAbcdInputs;
}

bool CSimEngine::provideAbcdWorkspace() {
    std::uint32_t rows, cols;
    abcdSize(rows, cols);
    if (rows == 0 || cols == 0) return false;
    // The blocks register what they find in the flow arrays; size for that too, so that no
    // registration can land outside the workspace whatever the counters say.
    std::uint32_t middleRows = 0, middleCols = 0, portRows = 0, portCols = 0;
    if (flowBlocks)
        for (std::uint32_t i = 0; i < amntBlocks; ++i) {
            const CBlkTemplate& b = *flowBlocks[i];
            switch (b.ID_LIB) {
                case 798: ++middleCols; break;
                case 898: ++middleRows; break;
                case 199: ++portCols; break;
                case 899: portRows += watchedChannels(b); break;
                default: break;
            }
        }
    const std::uint32_t states = flowStateful ? amntStateful : 0;
    const std::uint32_t middle = std::max(middleRows, middleCols);
    rows = std::max(rows, states + middle + portRows);
    cols = std::max(cols, states + middle + portCols);
    // Columns are probed through the context's 16-bit column counter.
    if (cols > 0xFFFF) return false;

    SimContext& c = context;
    if (!c.abcdMatrix || rows != abcdWorkRows || cols != abcdWorkCols) {
        if (c.abcdMatrix) delete[] c.abcdMatrix[0];
        delete[] c.abcdMatrix;
        delete[] c.abcdRowIds;
        delete[] c.abcdRowPeriods;
        c.abcdMatrix = nullptr;
        c.abcdRowIds = nullptr;
        c.abcdRowPeriods = nullptr;
        const std::size_t stride = std::size_t{cols} + 1;
        auto* values = new (std::nothrow) double[(std::size_t{rows} + 1) * stride];
        auto* rowPtrs = new (std::nothrow) double*[std::size_t{rows} + 1];
        auto* ids = new (std::nothrow) std::int32_t[std::size_t{rows} + 1];
        auto* periods = new (std::nothrow) double[std::size_t{rows} + 1];
        if (!values || !rowPtrs || !ids || !periods) {
            delete[] values;
            delete[] rowPtrs;
            delete[] ids;
            delete[] periods;
            return false;
        }
        for (std::uint32_t r = 0; r <= rows; ++r) rowPtrs[r] = values + r * stride;
        c.abcdMatrix = rowPtrs;
        c.abcdRowIds = ids;
        c.abcdRowPeriods = periods;
        abcdWorkRows = rows;
        abcdWorkCols = cols;
    }
    // Rows that no block fills (more free variables than constraints) read as zeros, and no
    // value of an earlier model survives into this one.
    const std::size_t entries = std::size_t{abcdWorkRows} + 1;
    std::fill(c.abcdMatrix[0], c.abcdMatrix[0] + entries * (std::size_t{abcdWorkCols} + 1), 0.0);
    std::fill(c.abcdRowIds, c.abcdRowIds + entries, 0);
    std::fill(c.abcdRowPeriods, c.abcdRowPeriods + entries, 0.0);
    return true;
}

void CSimEngine::linearize() {
    SimContext& c = context;
    if (!flowBlocks || !c.abcdMatrix) return;
    // The blocks recompute the last step: their remembered values are those of its start.
    const double tSaved = c.t;
    const std::uint8_t phaseSaved = c.phase;
    // Before any setSimProp the probe step is that of the default tolerance, 1e-5.
    const double deltaSaved = c.probeDelta;
    if (!(c.probeDelta > 0)) c.probeDelta = 100 * 1e-5;
    c.step -= 1;
    c.t -= c.dT;

    c.abcdRows = 0;
    if (flowStateful)
        for (std::uint32_t i = 0; i < amntStateful; ++i) flowStateful[i]->onStage(runmode::kStageLinearizeStart);
    c.abcdCols = c.abcdRows;
    for (std::uint32_t i = 0; i < amntBlocks; ++i) {
        CBlkTemplate* b = flowBlocks[i];
        if (b->ID_LIB == 798 || b->ID_LIB == 898) b->onStage(runmode::kStageLinearizeStart);
    }
    c.abcdRows = c.abcdCols = std::max(c.abcdRows, c.abcdCols);
    for (std::uint32_t i = 0; i < amntBlocks; ++i) {
        CBlkTemplate* b = flowBlocks[i];
        if (b->ID_LIB == 899 || b->ID_LIB == 199) b->onStage(runmode::kStageLinearizeStart);
    }

    // Pass 0 takes the base quantities; pass k probes column k. Sinks are not called.
    const std::uint32_t computed = std::min(sinkBegin, amntBlocks);
    for (std::uint32_t k = 0; k <= c.abcdCols; ++k) {
        c.probeColumn = static_cast<std::uint16_t>(k);
        c.phase = 1;
        for (std::uint32_t i = 0; i < computed; ++i) flowBlocks[i]->calc();
        c.phase = 0;
        if (flowStateful)
            for (std::uint32_t i = 0; i < amntStateful; ++i) flowStateful[i]->calc();
    }
    c.probeColumn = 0;
    sendStageCode(runmode::kStageLinearizeEnd);

    c.step += 1;
    c.t = tSaved;
    c.phase = phaseSaved;
    c.probeDelta = deltaSaved;
}

void CSimEngine::linearizeCommand() {
    std::uint32_t rows, cols;
    abcdSize(rows, cols);
    if (rows == 0 || cols == 0) return;
    if (RefuseUnstartedLinearization(*this)) return;
    if (!provideAbcdWorkspace()) return;
    linearize();
    readerPos = rows * (cols + 1);
    reader = &CSimEngine::readMatrix;
}

double CSimEngine::readMatrix() {
    analyzeResult = 0;
    std::uint32_t rows, cols;
    abcdSize(rows, cols);
    if (rows == 0 || cols == 0) return 0;
    const SimContext& ctx = context;
    const std::uint64_t end = std::uint64_t{rows} * (cols + 1);
    const std::uint64_t p = readerPos;
    if (p < end) {
        const std::uint32_t r = static_cast<std::uint32_t>(p / (cols + 1));
        const std::uint32_t c = static_cast<std::uint32_t>(p % (cols + 1));
        // The counts may have changed since the workspace was filled (a rebuild): whatever
        // lies outside it reads as 0.
        const bool inRows = ctx.abcdMatrix && r < abcdWorkRows;
        if (c < cols)
            analyzeResult = inRows && c < abcdWorkCols ? ctx.abcdMatrix[r + 1][c + 1] : 0.0;
        else
            analyzeResult = inRows ? ctx.abcdRowIds[r + 1] : 0;
        ++readerPos;
    } else if (p == end) {
        analyzeResult = cols;
        ++readerPos;
    } else {
        analyzeResult = rows;
        readerPos = 0;
    }
    return analyzeResult;
}
