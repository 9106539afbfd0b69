// Blocks whose computation has not been built yet. Each stands in for one library id so that
// the factory can build every model it accepts; it holds its inputs, outputs and parameters
// and computes nothing. They live in their own namespace, so that a real CLibEl_<id> built
// beside them never clashes with its stand-in; replacing one means deleting its line here and
// dropping the "Placeholder::" of its row in BlockFactory.cpp.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

namespace BlocksLibrary::Placeholder {

class CPlaceholderBlock : public CBlkTemplate {
public:
    CPlaceholderBlock(SimContext* context, std::int32_t libId, std::uint16_t amntInp, std::uint16_t amntOut,
                      std::uint16_t amntPrm, BlockFloor floor = {});
    void calc() override;  // nothing yet
};

#define TOLMARO_PLACEHOLDER(id, floor)                                                                 \
    class CLibEl_##id final : public CPlaceholderBlock {                                             \
    public:                                                                                          \
        CLibEl_##id(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)                 \
            : CPlaceholderBlock(c, id, i, o, p, floor) {}                                            \
    }

#undef TOLMARO_PLACEHOLDER

}  // namespace BlocksLibrary::Placeholder
