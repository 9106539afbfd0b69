// The sparse factorisation reads the entries the probing passes leave where the equations left
// them: a loop large enough for it gives the dense path's unknowns, and an entry that comes out
// infinite there stops the stage with the dense path's message, leaving the unknowns alone.
#include "kernel/IQ7_Numcore.h"
#include "kernel/NewtonStructure.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/SolverPorts.h"
#include "tests/kernel/hand_model.h"
#include "tests/kernel/message_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using BlocksLibrary::CLibEl_798;
using BlocksLibrary::CLibEl_898;
using hand::Flow;
using hand::Update;

namespace {

// out = f(in1, in2)
class Pair : public CBlkTemplate {
public:
    Pair(SimContext* c, std::function<double(double, double)> f) : CBlkTemplate(c, 9201, 2, 1, 0), f_(std::move(f)) {}
    void calc() override { outputs[0] = f_(*inputs[0], *inputs[1]); }

private:
    std::function<double(double, double)> f_;
};

constexpr int kUnknowns = 12;  // above the systems that Gauss-Jordan keeps whatever their structure

// x_i for i < 12 and the constraints 3 x_i - x_{i+1} - (i + 1) (1 + t) = 0 (x_12 read as 0),
// whose solution moves with the stage's time, so that every solve starts away from it; the first
// gives an infinite difference at every probe once poisoned is set, while its residual at the
// point stays finite.
struct Chain {
    explicit Chain(bool dense) {
        for (int i = 0; i < kUnknowns; ++i) xs.push_back(m.add<CLibEl_798>(Flow::Algebraic, Update::None, 0, 1, 1));
        SimContext& c = m.engine.context;
        for (int i = 0; i < kUnknowns; ++i) {
            auto* f = m.add<Pair>(Flow::Algebraic, Update::None, [this, &c, i](double a, double b) {
                if (i == 0 && c.probeColumn != 0) {
                    ++firstProbed;
                    if (poisoned) return std::numeric_limits<double>::infinity();
                }
                return 3 * a - b - (i + 1) * (1 + c.t);
            });
            f->setInput(1, xs[i]->outputPtr(1));
            if (i + 1 < kUnknowns) f->setInput(2, xs[i + 1]->outputPtr(1));
            auto* g = m.add<CLibEl_898>(Flow::Algebraic, Update::None, 1, 0, 0);
            g->setInput(1, f->outputPtr(1));
        }
        m.engine.amntUnknowns = m.engine.amntConstraints = kUnknowns;
        m.engine.newtonDense = dense ? 1 : 0;
        m.finish();
        m.engine.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 0, 1e-9);  // one update per solve
    }
    std::vector<double> x() const {
        std::vector<double> v;
        for (auto* b : xs) v.push_back(*b->outputPtr(1));
        return v;
    }

    hand::Model m;
    std::vector<CLibEl_798*> xs;
    bool poisoned = false;
    int firstProbed = 0;  // evaluations of the first constraint's input at a probe
};

TEST(NewtonStaged, TheEntriesLeftByThePassesGiveTheDensePathsUnknownsAndAnInfiniteOneStopsTheStage) {
    std::vector<double> solved[2], held[2];
    int reaching = 0;  // the passes that reach the first constraint
    std::vector<std::string> texts[2];
    for (int dense = 0; dense < 2; ++dense) {
        SCOPED_TRACE(dense);
        MessageLog log;
        Chain chain(dense != 0);
        chain.m.steps(3);  // the first update chooses the equations, the later ones read the staged entries
        if (!dense) {
            const NewtonStructure* s = chain.m.engine.newtonStructure;
            ASSERT_NE(s, nullptr);
            const NewtonPasses& passes = s->loop.reduced;
            EXPECT_NE(passes.stagedStride, 0u) << "the passes leave the entries for the factorisation";
            // The factorisation takes them as they are: each of the step's four solves probes
            // the first constraint once in every pass that reaches it, and nothing probes again.
            for (std::size_t g = 0; g < passes.count(); ++g)
                for (std::uint32_t k = passes.rowStart[g]; k < passes.rowStart[g + 1]; ++k) reaching += passes.rows[k] == 0;
            EXPECT_GT(reaching, 1);
            const int before = chain.firstProbed;
            chain.m.step();
            EXPECT_EQ(chain.firstProbed - before, 4 * reaching);
        } else {
            chain.m.step();
        }
        solved[dense] = chain.x();
        EXPECT_TRUE(log.boxes.empty());
        chain.poisoned = true;
        const int before = chain.firstProbed;
        chain.m.steps(3);
        // Every solve stops after its passes, without probing again for another factorisation.
        if (!dense) {
            EXPECT_EQ(chain.firstProbed - before, 3 * 4 * reaching);
        }
        held[dense] = chain.x();
        for (const auto& box : log.boxes) texts[dense].push_back(box.text);
        ASSERT_EQ(texts[dense].size(), 1u) << "shown once per run";
        for (int i = 0; i < kUnknowns; ++i) EXPECT_EQ(held[dense][i], solved[dense][i]) << "the unknowns are never moved";
    }
    EXPECT_EQ(texts[0], texts[1]);
    // One update of a linear system lands on its solution: the closed form at the last stage's
    // time (the fourth step's end, t = 0.04), back from x_11 = 12 (1 + t) / 3, x_i = (x_{i+1} +
    // (i + 1) (1 + t)) / 3.
    std::vector<double> exact(kUnknowns);
    for (int i = kUnknowns; i-- > 0;) exact[i] = ((i + 1 < kUnknowns ? exact[i + 1] : 0.0) + (i + 1) * 1.04) / 3;
    for (int i = 0; i < kUnknowns; ++i) {
        EXPECT_NEAR(solved[0][i], solved[1][i], 1e-12 * std::fabs(solved[1][i])) << i;
        EXPECT_NEAR(solved[0][i], exact[i], 1e-9) << i;
    }
}

}  // namespace
