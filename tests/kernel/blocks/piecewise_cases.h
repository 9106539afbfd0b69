// Running a table of cases against a block that decides at the first evaluation of a step.
#pragma once

#include "block_bench.h"
#include "kernel/RunMode.h"

#include <gtest/gtest.h>

struct DecisionCase {
    const char* what;
    int id;
    std::vector<double> params;
    std::vector<double> inputs;  // also fixes the input count
    double expected;
};

// Builds the block, starts a fresh run (code 1) and evaluates it once at the decision point.
inline std::unique_ptr<CBlkTemplate> decideOnce(BlockBench& bench, const DecisionCase& c) {
    std::unique_ptr<CBlkTemplate> block(newBlock(&bench.context, c.id, static_cast<std::uint16_t>(c.inputs.size()), 1,
                                                 static_cast<std::uint16_t>(c.params.size())));
    for (unsigned k = 0; k < c.params.size(); ++k) *block->paramPtr(k + 1) = c.params[k];
    for (unsigned i = 0; i < c.inputs.size(); ++i) {
        bench.values[i] = c.inputs[i];
        block->setInput(i + 1, &bench.values[i]);
    }
    block->onStage(runmode::kStageFreshRun);
    bench.atFirstEvaluation();
    block->calc();
    return block;
}

inline void runDecisionCases(std::initializer_list<DecisionCase> cases) {
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.what);
        BlockBench bench;
        auto block = decideOnce(bench, c);
        const double out = *block->outputPtr(1);
        EXPECT_TRUE(sameDouble(out, c.expected)) << out << " expected " << c.expected;
    }
}

// After the decision, the inputs change to `later`; at a later stage and under a Newton probe
// the block must give `expected` (its held output, or its chosen branch on the live inputs).
struct HoldCase {
    const char* what;
    int id;
    std::vector<double> params;
    std::vector<double> inputs;
    std::vector<double> later;
    double expected;
};

inline void runHoldCases(std::initializer_list<HoldCase> cases) {
    for (const HoldCase& c : cases) {
        for (int probing = 0; probing < 2; ++probing) {
            SCOPED_TRACE(std::string(c.what) + (probing ? " (probe)" : " (stage 2)"));
            BlockBench bench;
            auto block = decideOnce(bench, {c.what, c.id, c.params, c.inputs, 0.0});
            for (unsigned i = 0; i < c.later.size(); ++i) bench.values[i] = c.later[i];
            if (probing)
                bench.atProbe();
            else
                bench.atLaterStage();
            block->calc();
            const double out = *block->outputPtr(1);
            EXPECT_TRUE(sameDouble(out, c.expected)) << out << " expected " << c.expected;
        }
    }
}
