/*
 * Passes construction straight to CBlkTemplate and gives calc an empty body, so evaluating such a
 * block leaves its outputs unchanged.
 */
#include "kernel/blocks/Placeholders.h"

namespace BlocksLibrary::Placeholder {

CPlaceholderBlock::CPlaceholderBlock(SimContext* context, std::int32_t libId, std::uint16_t amntInp,
                                     std::uint16_t amntOut, std::uint16_t amntPrm, BlockFloor floor)
    : CBlkTemplate(context, libId, amntInp, amntOut, amntPrm, floor) {}

void CPlaceholderBlock::calc() {}

}  // namespace BlocksLibrary::Placeholder
