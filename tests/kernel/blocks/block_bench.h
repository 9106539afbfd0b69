// A context and input values for driving single blocks by hand: a block is built by library
// id through the factory's constructor table, its inputs tied to the bench's values.
#pragma once

#include "kernel/BlockFactory.h"
#include "kernel/SimContext.h"
#include "kernel/blocks/BlkTemplate.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct BlockBench {
    SimContext context{};
    std::vector<double> values = std::vector<double>(16, 0.0);  // what wired inputs read

    BlockBench() {
        context.zeroSource = 0.0;
        context.oneSource = 1.0;
        context.badOutput = kNaN;
        atFirstEvaluation();
    }

    void atFirstEvaluation() { context.stage = 1, context.probeColumn = 0; }
    void atLaterStage() { context.stage = 2, context.probeColumn = 0; }
    void atProbe() { context.stage = 1, context.probeColumn = 1; }

    // Builds block libId with its inputs wired to values[0..], in order, holding `inputs`.
    std::unique_ptr<CBlkTemplate> build(int libId, unsigned amntInp, unsigned amntOut,
                                        std::initializer_list<double> params = {}) {
        std::unique_ptr<CBlkTemplate> block(newBlock(&context, libId, static_cast<std::uint16_t>(amntInp),
                                                     static_cast<std::uint16_t>(amntOut),
                                                     static_cast<std::uint16_t>(params.size())));
        unsigned k = 1;
        for (double p : params) *block->paramPtr(k++) = p;
        for (unsigned i = 1; i <= amntInp; ++i) block->setInput(i, &values[i - 1]);
        return block;
    }

    void set(std::initializer_list<double> inputs) {
        unsigned k = 0;
        for (double v : inputs) values[k++] = v;
    }
};

// Equal as doubles, NaN equal to NaN, and the sign of zero significant.
inline bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == 0 && b == 0) return std::signbit(a) == std::signbit(b);
    return a == b || std::fabs(a - b) <= 1e-12 * std::fabs(b);
}
