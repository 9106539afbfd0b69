// The link templates as the kernel runs them, before the editor exists: each record is compiled
// here straight into an engine (kernel blocks in shape order, every wire into a kernel block
// traced back through terminals, wire positioners and local variables to the block that feeds
// it, parameter values by type), fed from test sources on the compound's inputs, and its
// outputs sampled at the start of every step. Expected values are closed forms or hand-worked
// sequences, each with its tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <vector>

#include "kernel/SimEngine.h"
#include "shapes/templates/CmpCheck.h"
#include "shapes/templates/CmpTemplateMap.h"

namespace {

using cmp_check::Layout;

constexpr std::int32_t kWirePositioner = 551, kWUserVar = 555, kRUserVar = 556;

bool isKernelBlock(std::int32_t id) {
    return id != cmp_check::kLabel && id != kWirePositioner && id != cmp_check::kCompound &&
           id != cmp_check::kSTerminal && id != cmp_check::kDTerminal && id != kWUserVar &&
           id != kRUserVar;
}

// A source on one of the compound's inputs: a kernel block of its own (libId, parameters).
struct Input {
    std::int32_t libId;
    std::vector<double> params;
};

class Compiled {
public:
    Compiled(std::int32_t command, const std::vector<Input>& inputs) : t_(*buildCompoundTemplate(command)) {
        EXPECT_TRUE(cmp_check::layOut(t_, l_).ok());
        for (const Input& in : inputs) {
            e.createBlock(in.libId, 0, 1, static_cast<std::int16_t>(in.params.size()));
            inputBlocks_.push_back(++blocks_);
            for (std::size_t i = 0; i < in.params.size(); ++i)
                e.setBlkParam(blocks_, static_cast<std::int16_t>(i + 1), in.params[i]);
        }
        for (int k = 1; k <= l_.count; ++k) {
            const auto& s = l_.shapes[k];
            if (!isKernelBlock(s.desc->libId)) continue;
            const bool constant = s.desc->libId == cmp_check::kDlgConst;
            e.createBlock(constant ? 700 : s.desc->libId, static_cast<std::int16_t>(s.inputs),
                          static_cast<std::int16_t>(s.outputs), static_cast<std::int16_t>(constant ? 1 : s.params));
            number_[k] = ++blocks_;
        }
        for (int w = 0; w < t_.nWires; ++w) {
            auto dst = number_.find(t_.pIShaIX[w]);
            if (dst == number_.end()) continue;
            const auto [block, out] = resolve(t_.pOShpIX[w], t_.pOutIX[w]);
            EXPECT_NE(block, 0) << "wire " << w + 1 << " of " << command << " has no source";
            if (block != 0) e.createWire(block, out, t_.pInpIX[w], dst->second);
        }
        for (const auto& [k, block] : number_) sendParams(k, block);
        // One sample-and-hold per compound output, strobed by a constant 1.
        e.createBlock(700, 0, 1, 1);
        const std::int32_t one = ++blocks_;
        e.setBlkParam(one, 1, 1.0);
        for (int p = 1; p <= l_.shapes[0].outputs; ++p) {
            const auto [block, out] = resolveOutput(p);
            EXPECT_NE(block, 0) << "output " << p << " of " << command << " has no source";
            e.createBlock(151, 2, 1, 2);
            held_.push_back(++blocks_);
            e.createWire(one, 1, 1, blocks_);
            if (block != 0) e.createWire(block, out, 2, blocks_);
        }
        e.buildModel(2107);
    }

    // Samples of every output at the start of each step, steps 0 .. n - 1.
    std::vector<std::vector<double>> run(double dt, int n, int method = 7) {
        e.setSimProp(0, dt * (n - 1) + dt / 2, dt, method, 0, 1, 0, 1, 3, 1e-9);
        std::atomic<std::uint8_t> flags{0};
        std::vector<std::vector<double>> samples(held_.size());
        for (int i = 0; i < n; ++i) {
            e.step(flags);
            for (std::size_t p = 0; p < held_.size(); ++p) samples[p].push_back(*e.getBlkState(held_[p], 1));
        }
        return samples;
    }

    CSimEngine e;

private:
    // The block and output that feed shape k's output p, or {0, 0}.
    std::pair<std::int32_t, std::int16_t> resolve(int k, int p) {
        for (int guard = 0; guard < 4 * cmp_check::kMaxShapes; ++guard) {
            if (k == 0) return {inputBlocks_.at(p - 1), 1};  // the compound's input p, from outside
            if (auto it = number_.find(k); it != number_.end()) return {it->second, static_cast<std::int16_t>(p)};
            const std::int32_t id = l_.shapes[k].desc->libId;
            int level = l_.shapes[k].level;
            if (cmp_check::isContainer(id)) {
                level = levelOf(k);
                k = firstOf(level, cmp_check::kDTerminal);
            } else if (id == cmp_check::kSTerminal) {
                k = l_.owner[level];
                if (k == 0) return {inputBlocks_.at(p - 1), 1};
                level = l_.shapes[k].level;
            } else if (id == kRUserVar) {
                k = writerOf(k);
                p = 1;
            }
            if (k < 0) return {0, 0};
            if (!followWire(level, k, p)) return {0, 0};
        }
        return {0, 0};
    }
    std::pair<std::int32_t, std::int16_t> resolveOutput(int p) {
        int k = firstOf(0, cmp_check::kDTerminal);
        if (k < 0 || !followWire(0, k, p)) return {0, 0};
        return resolve(k, p);
    }
    // k, p become the source of the wire of `level` into input p of shape k.
    bool followWire(int level, int& k, int& p) {
        for (int w = 0; w < t_.nWires; ++w) {
            if (t_.pIShaIX[w] == k && t_.pInpIX[w] == p && l_.shapes[k].level == level) {
                k = t_.pOShpIX[w];
                p = t_.pOutIX[w];
                return true;
            }
        }
        return false;
    }
    int levelOf(int container) const {
        for (int n = 1; n < l_.levels; ++n)
            if (l_.owner[n] == container) return n;
        return -1;
    }
    int firstOf(int level, std::int32_t id) const {
        for (int k = 1; k <= l_.count; ++k)
            if (l_.shapes[k].level == level && l_.shapes[k].desc->libId == id) return k;
        return -1;
    }
    // The local writer of a reader's name in the reader's level; its input is what it reads.
    int writerOf(int reader) const {
        const char* name = cmp_check::textOf(t_, l_, reader, 1);
        for (int k = 1; k <= l_.count; ++k)
            if (l_.shapes[k].desc->libId == kWUserVar && l_.shapes[k].level == l_.shapes[reader].level &&
                std::strcmp(cmp_check::textOf(t_, l_, k, 1), name) == 0)
                return k;
        return -1;
    }
    void sendParams(int k, std::int32_t block) {
        const auto& s = l_.shapes[k];
        const bool summator = s.desc->libId == cmp_check::kSummator;
        for (int i = 1; i <= (s.desc->libId == cmp_check::kDlgConst ? 1 : s.params); ++i) {
            const CmpValue* v = cmp_check::overrideOf(t_, k, i);
            if (summator) {
                e.setBlkParam(block, static_cast<std::int16_t>(i), v ? v->number : (i == 2 ? -1.0 : 1.0));
                continue;
            }
            const CLibParamDesc& row = s.desc->params[i - 1];
            const ParamDefault& d = *row.defaultValue;
            double x = 0;
            switch (row.type) {
            case ParamType::Text: continue;
            case ParamType::Choice: x = (v ? v->integer : d.integer) + 1; break;
            case ParamType::Number: x = v ? v->number : d.number; break;
            case ParamType::Switch: x = (v ? v->integer : d.integer) != 0 ? 1.0 : 0.0; break;
            case ParamType::Integer: x = v ? v->integer : d.integer; break;
            }
            e.setBlkParam(block, static_cast<std::int16_t>(i), x);
        }
    }

    CCmpTemplate t_;
    Layout l_;
    std::map<int, std::int32_t> number_;  // shape number -> kernel block
    std::vector<std::int32_t> inputBlocks_, held_;
    std::int32_t blocks_ = 0;
};

Input constant(double v) { return {700, {v}}; }
Input ramp(double velocity) { return {703, {0, velocity}}; }

}  // namespace

// Linear links under a unit step at dt = 1 ms (RK4), against their closed-form step responses;
// tolerance 2e-6 relative to max(1, |y|): RK4's global error on e^(-t/T) at dT/T = 0.1 is about
// (t/T) (dT/T)^4 / 120 = 8e-7 of the value at t = T.
TEST(TemplatesInKernel, LinearLinksFollowTheirStepResponses) {
    const double zeta = 0.2, w = 20, wd = w * std::sqrt(1 - zeta * zeta);
    struct Case { std::int32_t command; std::function<double(double)> y; };
    const Case cases[] = {
        {32914, [](double t) { return 1 - std::exp(-t / 0.01); }},
        {32915, [=](double t) { return 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t)); }},
        {32916, [](double t) { return t - 0.01 * (1 - std::exp(-t / 0.01)); }},
        {32917, [](double t) { return 0.1 / 0.01 * std::exp(-t / 0.01); }},
        {32918, [](double t) { return 10 + 100 * t; }},
        {32923, [](double t) { return 1 - (1 - 0.01 / 0.1) * std::exp(-t / 0.1); }},
        {32924, [](double t) { return 0.1 + 0.9 * std::exp(-t / 0.01); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Compiled m(c.command, {constant(1)});
        const auto y = m.run(1e-3, 201);
        for (int n : {1, 5, 10, 50, 100, 200})
            EXPECT_NEAR(y[0][n], c.y(n * 1e-3), 2e-6 * std::max(1.0, std::fabs(c.y(n * 1e-3)))) << n;
    }
}

// The rows' transfer functions at DC: W(s) = (s^2 + 3s + 5)/(s^3 + 2s^2 + 4s + 6) gives 5/6;
// W(z) gives sum(b)/(c0 + sum(a)) = 0.003946543143457 / 0.003946543143464 (both hand-summed);
// the lag-lead network gives 1. Tolerance 1e-6 after the transients (slowest poles: 32921 -0.145 +- 1.86j
// 1/s, at 150 s; 32922 |z| = 0.957 at 2000 steps; 32925 -0.1 1/s at 200 s).
TEST(TemplatesInKernel, CanonicalFormsAndTheLagLeadNetworkSettleAtTheirDcGains) {
    struct Case { std::int32_t command; double dt; int steps; double gain; };
    const Case cases[] = {
        {32921, 1e-2, 15001, 5.0 / 6},
        {32922, 1e-2, 2001, 0.00394654314345688 / (1.04443293935206 - 1.99605345685654 + 0.955567060647944)},
        {32925, 1e-2, 20001, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Compiled m(c.command, {constant(1)});
        EXPECT_NEAR(m.run(c.dt, c.steps)[0].back(), c.gain, 1e-6);
    }
}

// s-PID under a ramp u = t: Kp t + Ki t^2 / 2 + Kd, the derivative's lag of one step gone after
// 100 steps (e^-100); tolerance 1e-9 at dt = 10 ms.
TEST(TemplatesInKernel, SPidUnderARampGivesItsThreeChannels) {
    Compiled m(32919, {ramp(1)});
    const auto y = m.run(1e-2, 201);
    for (int n : {100, 150, 200}) {
        const double t = n * 1e-2;
        EXPECT_NEAR(y[0][n], 10 * t + 100 * t * t / 2 + 0.1, 1e-9) << n;
    }
}

// The rotator at theta = 0 and pi/2 with x = 3, y = 5: (x, -y) and (y, x); tolerance 1e-12.
TEST(TemplatesInKernel, RotatorGivesItsRowsOutputs) {
    struct Case { double theta, out1, out2; };
    for (const Case& c : {Case{0, 3, -5}, Case{std::numbers::pi / 2, 5, 3}}) {
        Compiled m(32938, {constant(c.theta), constant(3), constant(5)});
        const auto y = m.run(1e-2, 3);
        EXPECT_NEAR(y[0][2], c.out1, 1e-12) << c.theta;
        EXPECT_NEAR(y[1][2], c.out2, 1e-12) << c.theta;
    }
}

// The angle integrator with u = 10 rad/s at dt = 10 ms: its register shows theta_n = (0.1 n)
// mod 2 pi at the start of step n, always in [0, 2 pi); tolerance 1e-9.
TEST(TemplatesInKernel, AngleIntegratorStaysWithinOneTurn) {
    Compiled m(32937, {constant(10)});
    const auto y = m.run(1e-2, 400);
    for (int n = 1; n < 400; ++n) {
        ASSERT_GE(y[0][n], 0.0) << n;
        ASSERT_LT(y[0][n], 2 * std::numbers::pi) << n;
        EXPECT_NEAR(y[0][n], std::fmod(0.1 * n, 2 * std::numbers::pi), 1e-9) << n;
    }
}
