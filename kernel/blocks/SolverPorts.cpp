/*
 * Couples blocks to the solver through counters, arrays and probe fields of the shared SimContext.
 * Construction takes Newton slots, onStage binds them to the workspace and picks the computation,
 * and calc or runRow then executes it. Both Newton and linearization work by differences: an
 * evaluation with probeColumn 0 stores base values, and later ones with a column set divide the
 * change by probeDelta. The base evaluation must therefore come first. Linearization rows and
 * columns are numbered afresh from the context counters when it starts, independently of the
 * Newton slots.
 */
#include "kernel/blocks/SolverPorts.h"
#include "kernel/RunMode.h"

#include <cmath>

namespace BlocksLibrary {

namespace {

// The next 1-based slot of a context counter, or 0 when all 16-bit slots are taken (the block
// then works against its scratch value and takes no part in the system).
std::uint16_t takeSlot(std::uint16_t& counter) { return counter < 0xFFFF ? ++counter : 0; }

// Column 0 means an unperturbed evaluation, so it never matches, not even for a block whose own
// column is still 0.
double probe(const SimContext& c, std::int64_t own) {
    return c.probeColumn != 0 && c.probeColumn == own ? c.probeDelta : 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 798 free variable

CLibEl_798::CLibEl_798(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CBlkTemplate(ctx, 798, nInp, nOut, nPrm, BlockFloor{0, 1, 1}),
      unknownSlot(takeSlot(ctx->unknownSlots)),
      unknown(&scratch_),
      callback(&CLibEl_798::normal) {
    // With a single output, the value moves into the object itself, which is what lets out() write
    // output_ directly.
    if (heldOut() == 1) moveArrays(output_, nullptr, nullptr);
}

// Slots count from 1, so slot 1 is newtonX[0]. The scratch fallback keeps the pointer valid to
// dereference when there is no workspace or no slot.
void CLibEl_798::bind() {
    const SimContext& c = *context;
    unknown = (c.newtonX && unknownSlot) ? &c.newtonX[unknownSlot - 1] : &scratch_;
}

void CLibEl_798::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
            // Bind first: the starting value must land in the current workspace, not at the
            // address of an earlier run.
            bind();
            *unknown = prm(1);
            callback = &CLibEl_798::normal;
            break;
        // No rebinding here, so the workspace of the last fresh run must still be at the same
        // address.
        case runmode::kStageNextRun:
            // Without reInit the unknown keeps its last value: the next run starts from it.
            if (context->reInit) {
                *unknown = prm(1);
                callback = &CLibEl_798::normal;
            }
            break;
        case runmode::kStageLinearizeEnd: callback = &CLibEl_798::normal; break;
        case runmode::kStageLinearizeStart:
            // Columns are numbered from 1 in the order blocks receive this code, in one sequence
            // with the 199 ports: with abcdCols at 2, this block gets column 3.
            column = static_cast<std::int32_t>(++context->abcdCols);
            callback = &CLibEl_798::linearized;
            break;
        default: break;
    }
}

void CLibEl_798::normal() {
    const SimContext& c = *context;
    // Without the slot test, a block with slot 0 would match probeColumn 0 and add the delta to an
    // unperturbed evaluation. The delta goes only to the output; the stored unknown stays as it
    // is.
    if (unknownSlot != 0 && c.probeColumn == unknownSlot) {
        outputs[0] = *unknown + c.probeDelta;
        return;
    }
    outputs[0] = *unknown;
    // Probes of this unknown have returned above, so a perturbed value is never remembered.
    if (c.stage == 1) linValue = *unknown;
}

// Every block of an engine points at the engine's one context, so blocks[0] speaks for all;
// the values read of it are copies, so that the stores into the outputs need not be taken for
// stores into the context.
void CLibEl_798::runRow(CBlkTemplate* const* blocks, std::uint32_t count) {
    // The first block is read before the loop, so count must be at least 1.
    const SimContext& c = *blocks[0]->context;
    const std::uint16_t column = c.probeColumn;
    const double delta = c.probeDelta;
    const bool stage1 = c.stage == 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* b = static_cast<CLibEl_798*>(blocks[i]);
        // The callback is tested for each block, so a row may mix normal and linearized blocks.
        if (b->callback != &CLibEl_798::normal) {
            b->calc();
        } else if (b->unknownSlot != 0 && column == b->unknownSlot) {
            b->out() = *b->unknown + delta;
        } else {
            const double x = *b->unknown;
            b->out() = x;
            if (stage1) b->linValue = x;
        }
    }
}

// The unknown is frozen at linValue here and acts as an independent input of the linearized model;
// newtonX is not read.
void CLibEl_798::linearized() { outputs[0] = linValue + probe(*context, column); }

// ---------------------------------------------------------------------------------------------
// 898 constraint

CLibEl_898::CLibEl_898(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CBlkTemplate(ctx, 898, nInp, nOut, nPrm, BlockFloor{1, 0, 0}),
      equationSlot(takeSlot(ctx->equationSlots)),
      callback(&CLibEl_898::normal),
      matrixRow(nullptr),
      residual(&scratch_) {
    // As for the output of 798: a single input pointer is kept in the object, where input() reads
    // it.
    if (heldInp() == 1) moveArrays(nullptr, nullptr, source_);
}

void CLibEl_898::bind() {
    const SimContext& c = *context;
    // All three are needed together. A null matrixRow later tells the probes to skip this block,
    // while the residual still has somewhere to go.
    if (c.newtonF && c.newtonJ && equationSlot) {
        residual = &c.newtonF[equationSlot - 1];
        matrixRow = c.newtonJ[equationSlot - 1];
    } else {
        residual = &scratch_;
        matrixRow = nullptr;
    }
}

void CLibEl_898::onStage(int code) {
    SimContext& c = *context;
    switch (code) {
        case runmode::kStageFreshRun:
            bind();
            callback = &CLibEl_898::normal;
            break;
        case runmode::kStageLinearizeEnd: callback = &CLibEl_898::normal; break;
        case runmode::kStageLinearizeStart:
            // Rows also count from 1 and share their sequence with the 899 ports, so abcdRowIds is
            // indexed up to abcdRows inclusive.
            row = static_cast<std::int32_t>(++c.abcdRows);
            if (c.abcdRowIds) c.abcdRowIds[row] = 898;
            callback = &CLibEl_898::linearized;
            break;
        default: break;
    }
}

void CLibEl_898::normal() {
    SimContext& c = *context;
    const double input = in(1);
    // The residual stored here is the base for all following probes, so it must not be overwritten
    // while columns are probed.
    if (c.probeColumn == 0) {
        *residual = input;
        if (std::fabs(input) < c.ImplSolvErr && c.unconverged) --c.unconverged;  // false for NaN
    } else if (matrixRow) {
        // Forward difference: a residual of 0.5, a probed input of 0.52 and a delta of 0.01 give
        // an entry of 2.
        const double entry = (input - *residual) / c.probeDelta;
        // newtonDiffs holds one value per equation and no column, so it must be consumed before
        // the next probe overwrites it.
        if (c.newtonDiffs)
            c.newtonDiffs[equationSlot - 1] = entry;
        else
            matrixRow[c.probeColumn - 1] = entry;
    }
}

// The count of equations outside tolerance is kept aside over the row and handed to any
// block that computes through its callback.
void CLibEl_898::runRow(CBlkTemplate* const* blocks, std::uint32_t count) {
    // Does the work of normal() for a whole row, with the choice between residual, newtonDiffs and
    // matrix made once outside the loops.
    SimContext& c = *blocks[0]->context;
    const std::uint16_t column = c.probeColumn;
    if (column == 0) {
        const double tolerance = c.ImplSolvErr;
        std::uint16_t unconverged = c.unconverged;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* b = static_cast<CLibEl_898*>(blocks[i]);
            if (b->callback != &CLibEl_898::normal) {
                c.unconverged = unconverged;
                b->calc();
                unconverged = c.unconverged;
                continue;
            }
            const double input = b->input();
            *b->residual = input;
            if (std::fabs(input) < tolerance && unconverged) --unconverged;  // false for NaN
        }
        c.unconverged = unconverged;
        return;
    }
    const double delta = c.probeDelta;
    // A non-null matrixRow implies a slot of at least 1, so the index equationSlot - 1 cannot drop
    // below 0.
    if (double* const diffs = c.newtonDiffs) {
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* b = static_cast<CLibEl_898*>(blocks[i]);
            if (b->callback != &CLibEl_898::normal)
                b->calc();
            else if (b->matrixRow)
                diffs[b->equationSlot - 1] = (b->input() - *b->residual) / delta;
        }
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* b = static_cast<CLibEl_898*>(blocks[i]);
        if (b->callback != &CLibEl_898::normal)
            b->calc();
        else if (b->matrixRow)
            b->matrixRow[column - 1] = (b->input() - *b->residual) / delta;
    }
}

// Here abcdMatrix is indexed directly by the 1-based row and column, unlike newtonJ, where both
// are reduced by 1.
void CLibEl_898::linearized() {
    const SimContext& c = *context;
    if (c.probeColumn == 0)
        linBase = in(1);
    else if (c.abcdMatrix)
        c.abcdMatrix[row][c.probeColumn] = (in(1) - linBase) / c.probeDelta;
}

// ---------------------------------------------------------------------------------------------
// 199 linearization input port

CLibEl_199::CLibEl_199(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CBlkTemplate(ctx, 199, nInp, nOut, nPrm, BlockFloor{1, 1, 0}), callback(&CLibEl_199::normal) {}

// A following run needs no case of its own, since the port has no state to restart and
// LinearizeEnd has already restored normal().
void CLibEl_199::onStage(int code) {
    switch (code) {
        case runmode::kStageFreshRun:
        case runmode::kStageLinearizeEnd: callback = &CLibEl_199::normal; break;
        case runmode::kStageLinearizeStart:
            column = static_cast<std::int32_t>(++context->abcdCols);
            callback = &CLibEl_199::linearized;
            break;
        default: break;
    }
}

// No delta is added here: a perturbed Newton unknown upstream arrives through the input.
void CLibEl_199::normal() {
    outputs[0] = in(1);
    if (context->stage == 1) linValue = outputs[0];
}

// The input is ignored, which cuts the model at this port: whatever drives it has no effect on the
// linearized result.
void CLibEl_199::linearized() { outputs[0] = linValue + probe(*context, column); }

// ---------------------------------------------------------------------------------------------
// 899 linearization output port

CLibEl_899::CLibEl_899(SimContext* ctx, std::uint16_t nInp, std::uint16_t nOut, std::uint16_t nPrm)
    : CBlkTemplate(ctx, 899, nInp, nOut, nPrm), callback(&CLibEl_899::idle) {}

void CLibEl_899::onStage(int code) {
    SimContext& c = *context;
    switch (code) {
        case runmode::kStageFreshRun:
        case runmode::kStageLinearizeEnd: callback = &CLibEl_899::idle; break;
        case runmode::kStageLinearizeStart: {
            // Reserves a block of consecutive rows: with abcdRows at 3 and four inputs, firstRow
            // is 4, rows 4 to 7 belong to this port and abcdRows becomes 7. Without inputs,
            // nothing is reserved.
            firstRow = static_cast<std::int32_t>(c.abcdRows + 1);
            const unsigned m = watched();
            c.abcdRows += m;
            if (c.abcdRowIds)
                for (unsigned i = 0; i < m; ++i) c.abcdRowIds[firstRow + i] = 899;
            callback = &CLibEl_899::linearized;
            break;
        }
        default: break;
    }
}

// The row count must be the one reserved in onStage, or entries would run into the rows of the
// next block.
void CLibEl_899::linearized() {
    const SimContext& c = *context;
    const unsigned m = watched();
    for (unsigned i = 0; i < m; ++i) {
        if (c.probeColumn == 0)
            base[i] = in(i + 1);
        else if (c.abcdMatrix)
            c.abcdMatrix[firstRow + i][c.probeColumn] = (in(i + 1) - base[i]) / c.probeDelta;
    }
}

// Rows of these classes are walked by calling their own calc, inlined into the loop.
BlockRunner CLibEl_798::runner() const { return &CLibEl_798::runRow; }
// 798 and 898 supply their own loops, so a change to either normal() has to be repeated in the
// matching runRow.
BlockRunner CLibEl_898::runner() const { return &CLibEl_898::runRow; }
BlockRunner CLibEl_199::runner() const { return &runTyped<CLibEl_199>; }
BlockRunner CLibEl_899::runner() const { return &runTyped<CLibEl_899>; }

}  // namespace BlocksLibrary
