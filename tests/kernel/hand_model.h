// A model wired by hand inside a real engine: blocks constructed directly, placed into the
// phase groups the flow ordering would give them, and stepped by the engine's own driver. Used
// where a test needs blocks the factory does not offer (probes that record stage times, a sink
// that changes dT or stops the run) or wants the phase layout pinned exactly.
#pragma once

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace hand {

// Where a block is computed (flowBlocks) and, for stateful ones, where it is updated
// (flowStateful).
enum class Flow { StepSource, TimeSource, Algebraic, Sink };
enum class Update { None, Register, Integrator, SampleHold };

// out = f(context), recording the stage and time of every output-phase call.
class Source : public CBlkTemplate {
public:
    Source(SimContext* c, std::function<double(const SimContext&)> f)
        : CBlkTemplate(c, 9001, 0, 1, 0), f_(std::move(f)) {}
    void calc() override {
        if (!context->phase) return;
        outputs[0] = f_(*context);
        calls.push_back({context->stage, context->t});
    }
    std::vector<std::pair<int, double>> calls;

private:
    std::function<double(const SimContext&)> f_;
};

// out = k * in1
class Gain : public CBlkTemplate {
public:
    Gain(SimContext* c, double k) : CBlkTemplate(c, 9002, 1, 1, 0), k_(k) {}
    void calc() override { outputs[0] = k_ * *inputs[0]; }

private:
    double k_;
};

// Records in1 at every call (once per step, after the stage-1 update); may act on the context.
class Sink : public CBlkTemplate {
public:
    explicit Sink(SimContext* c, std::function<void(SimContext&)> act = {})
        : CBlkTemplate(c, 9003, 1, 0, 0), act_(std::move(act)) {}
    void onStage(int code) override { codes.push_back(code); }
    void calc() override {
        seen.push_back(*inputs[0]);
        if (act_) act_(*context);
    }
    std::vector<double> seen;
    std::vector<int> codes;

private:
    std::function<void(SimContext&)> act_;
};

class Model {
public:
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model() {
        // The blocks are the model's, not the engine's: detach them before the engine goes.
        engine.flowBlocks = nullptr;
        engine.flowStateful = nullptr;
        engine.amntBlocks = engine.amntStateful = 0;
        engine.buildRuns();
    }

    template <class B, class... Args>
    B* add(Flow flow, Update update, Args&&... args) {
        auto block = std::make_unique<B>(&engine.context, std::forward<Args>(args)...);
        B* raw = block.get();
        owned_.push_back(std::move(block));
        groups_[static_cast<int>(flow)].push_back(raw);
        if (update != Update::None) updates_[static_cast<int>(update) - 1].push_back(raw);
        return raw;
    }

    // Fills the engine's flow arrays and phase ranges as the flow ordering would.
    void finish() {
        flow_.clear();
        stateful_.clear();
        for (auto& g : groups_) flow_.insert(flow_.end(), g.begin(), g.end());
        for (auto& u : updates_) stateful_.insert(stateful_.end(), u.begin(), u.end());
        engine.flowBlocks = flow_.data();
        engine.flowStateful = stateful_.data();
        engine.amntBlocks = static_cast<std::uint32_t>(flow_.size());
        engine.amntStepSources = static_cast<std::uint32_t>(groups_[0].size());
        engine.amntTimeSources = static_cast<std::uint32_t>(groups_[1].size());
        engine.amntSinks = static_cast<std::uint32_t>(groups_[3].size());
        engine.amntStateful = static_cast<std::uint32_t>(stateful_.size());
        engine.amntIntegrators = static_cast<std::uint16_t>(updates_[1].size());
        engine.amntSampleHold = static_cast<std::uint16_t>(updates_[2].size());
        engine.algebraicBegin = engine.amntStepSources + engine.amntTimeSources;
        engine.sinkBegin = engine.amntBlocks - engine.amntSinks;
        engine.integratorEnd = engine.amntStateful - engine.amntSampleHold;
        engine.integratorBegin = engine.integratorEnd - engine.amntIntegrators;
        engine.buildRuns();
    }

    void step() { engine.step(flags); }
    void steps(int n) {
        for (int i = 0; i < n; ++i) step();
    }
    // Steps until the run flags return to 0 (at most limit steps); returns the steps made.
    int runToEnd(int limit = 100000) {
        int n = 0;
        do {
            step();
            ++n;
        } while (flags.load() != 0 && n < limit);
        return n;
    }

    CSimEngine engine;
    std::atomic<std::uint8_t> flags{0};

private:
    std::vector<std::unique_ptr<CBlkTemplate>> owned_;
    std::vector<CBlkTemplate*> groups_[4];
    std::vector<CBlkTemplate*> updates_[3];
    std::vector<CBlkTemplate*> flow_;
    std::vector<CBlkTemplate*> stateful_;
};

}  // namespace hand
