// Construction of a block by library id, without the engine: the class the factory table
// names for the id, built on the given context. CSimEngine::makeBlock adds the kind counters,
// the refusal message and the block list.
#pragma once

#include "kernel/blocks/BlkTemplate.h"
#include "kernel/blocks/BlockArena.h"

#include <cstdint>

// Null for an id the kernel does not compute, or when the block cannot be allocated. Block 807
// gets as many outputs as inputs, whatever amntOut says. With an arena the block is placed there
// (inArena set) and must be destroyed in place; without one it is made with new.
CBlkTemplate* newBlock(SimContext* context, std::int32_t libId, std::uint16_t amntInp, std::uint16_t amntOut,
                       std::uint16_t amntPrm, BlockArena* arena = nullptr);
