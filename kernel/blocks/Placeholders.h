// Blocks whose computation has not been built yet. Each stands in for one library id so that
// the factory can build every model it accepts; it holds its inputs, outputs and parameters
// and computes nothing. Replacing one means deleting its line here and including the header
// of its family in BlockFactory.cpp.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

namespace BlocksLibrary {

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

TOLMARO_PLACEHOLDER(150, BlockFloor{});  // clock pulse train
TOLMARO_PLACEHOLDER(151, BlockFloor{});  // sample-and-hold
TOLMARO_PLACEHOLDER(199, BlockFloor{});  // linearization input port
TOLMARO_PLACEHOLDER(700, BlockFloor{});  // constant
TOLMARO_PLACEHOLDER(701, BlockFloor{});  // pulse
TOLMARO_PLACEHOLDER(702, BlockFloor{});  // step
TOLMARO_PLACEHOLDER(703, BlockFloor{});  // ramp
TOLMARO_PLACEHOLDER(704, BlockFloor{});  // parabola
TOLMARO_PLACEHOLDER(705, BlockFloor{});  // sawtooth
TOLMARO_PLACEHOLDER(706, BlockFloor{});  // square wave
TOLMARO_PLACEHOLDER(707, BlockFloor{});  // triangle wave
TOLMARO_PLACEHOLDER(708, BlockFloor{});  // sine
TOLMARO_PLACEHOLDER(709, BlockFloor{});  // kernel variable port
TOLMARO_PLACEHOLDER(710, BlockFloor{});  // random bits
TOLMARO_PLACEHOLDER(711, BlockFloor{});  // uniform noise
TOLMARO_PLACEHOLDER(712, BlockFloor{});  // normal noise
TOLMARO_PLACEHOLDER(713, BlockFloor{});  // constants, one per output
TOLMARO_PLACEHOLDER(750, BlockFloor{});  // slider
TOLMARO_PLACEHOLDER(798, BlockFloor{});  // free variable
TOLMARO_PLACEHOLDER(803, BlockFloor{});  // time change
TOLMARO_PLACEHOLDER(804, BlockFloor{});  // stop
TOLMARO_PLACEHOLDER(805, BlockFloor{});  // oscilloscope
TOLMARO_PLACEHOLDER(806, BlockFloor{});  // meter
TOLMARO_PLACEHOLDER(807, (BlockFloor{0, 0, 1}));  // event; parameter 1 carries its idBlk
TOLMARO_PLACEHOLDER(898, BlockFloor{});  // constraint
TOLMARO_PLACEHOLDER(899, BlockFloor{});  // linearization output port
TOLMARO_PLACEHOLDER(950, BlockFloor{});  // register
TOLMARO_PLACEHOLDER(951, BlockFloor{});  // integrator
TOLMARO_PLACEHOLDER(952, BlockFloor{});  // pure delay
TOLMARO_PLACEHOLDER(955, BlockFloor{});  // strobed register
TOLMARO_PLACEHOLDER(956, BlockFloor{});  // integrator with reset
TOLMARO_PLACEHOLDER(957, BlockFloor{});  // integrator with limits
TOLMARO_PLACEHOLDER(958, BlockFloor{});  // variable delay

#undef TOLMARO_PLACEHOLDER

}  // namespace BlocksLibrary
