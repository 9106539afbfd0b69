// The schematic compiler: turns the recorded block, wire and parameter lists into wired,
// parameterised blocks in flow order, and fills elementMap (entry idBlk - 1 -> its block).
// Circuit elements (ids 1000 and above) are expanded into blocks by the circuit compiler;
// this pass leaves their entries empty and their wires and parameters unapplied.
#include "kernel/KernelMessage.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"
#include "platform/win/msgbox.h"

namespace {

constexpr unsigned kUnregisteredIdBlk = 7;  // message 7, caption 4 ("Q7.Murvex")
constexpr unsigned kModelBuilderCaption = 4;

}  // namespace

void CSimEngine::compileSchematic(std::int32_t) {
    const std::uint32_t entries = lastIdBlk;
    delete[] elementMap;
    elementMap = entries ? new ElementMapEntry[entries]() : nullptr;

    // Known ids: a block each, in recording order, so that blocks of one level keep it.
    for (BlockRecord* r = blockRecordHead; r; r = r->next) {
        if (r->libId > 999 || r->idBlk < 1 || r->idBlk > entries) continue;
        CBlkTemplate* block = makeBlock(r->libId, r->amntInp, r->amntOut, r->amntPrm);
        elementMap[r->idBlk - 1].block = block;
        // An event block reports its own idBlk through parameter 1; a later record may
        // overwrite it.
        if (block && r->libId == 807)
            if (double* p = block->paramPtr(1)) *p = static_cast<double>(r->idBlk);
    }

    // An idBlk of 0, negative or never handed out is reported; a wire at a record that produced
    // no block, or at an input or output the block does not have, connects nothing.
    auto blockOf = [&](std::int32_t idBlk, bool& registered) -> CBlkTemplate* {
        registered = idBlk >= 1 && static_cast<std::uint32_t>(idBlk) <= entries;
        return registered ? elementMap[idBlk - 1].block : nullptr;
    };

    for (WireRecord* w = wireRecordHead; w; w = w->next) {
        bool sourceKnown = false, targetKnown = false;
        CBlkTemplate* source = blockOf(w->O_idBlk, sourceKnown);
        CBlkTemplate* target = blockOf(w->I_idBlk, targetKnown);
        if (!sourceKnown || !targetKnown) {
            KernelMessage(kUnregisteredIdBlk, kModelBuilderCaption, MB_OK | MB_ICONINFORMATION);
            continue;
        }
        if (!source || !target || w->indexOut < 1 || w->indexInp < 1) continue;
        double* output = source->outputPtr(static_cast<unsigned>(w->indexOut));
        if (output) target->setInput(static_cast<unsigned>(w->indexInp), output);
    }

    // In recording order, so the later of two records for one parameter wins.
    for (ParamRecord* p = paramRecordHead; p; p = p->next) {
        bool known = false;
        CBlkTemplate* block = blockOf(p->idBlk, known);
        if (!known) {
            KernelMessage(kUnregisteredIdBlk, kModelBuilderCaption, MB_OK | MB_ICONINFORMATION);
            continue;
        }
        if (!block || p->indexPrm < 1 || p->indexPrm > block->amntPrm) continue;
        *block->paramPtr(static_cast<unsigned>(p->indexPrm)) = p->value;
    }

    orderFlow();
    modelChanged = 0;
}
