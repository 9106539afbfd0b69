// Sources: blocks that produce signals from time, from the run's counters or from the
// per-thread pseudo-random generator. The flow ordering puts 150 without inputs, 700, 701, 702,
// 706, 710-713 among the step-start sources (computed once per step, at the start of stage 1,
// seeing t at the start of the step) and 703-705, 707-709 among the time-function sources
// (computed at every stage, seeing the stage time). Events within a step are decided against
// tHalf: an event at time T happens in the first step whose tHalf exceeds it.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

#include <cstdint>

namespace BlocksLibrary {

// Clock: out = 1 in the steps that hold a pulse (first at timeStart + delay, then every period),
// else 0. With inputs, in1 shifts the pulse grid and in2 (of a block with two) is the period.
class CLibEl_150 final : public CBlkTemplate {
public:
    CLibEl_150(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double shift;              // input 1 at the last pulse of a driven clock
    double nextPulse;          // time of the next pulse
    std::int32_t pulseStep;    // step of the driven clock's last decision
    void (CLibEl_150::*callback)();

private:
    void calcStart();   // first call of a run: place the first pulse, then run the chosen mode
    void calcFree();    // no inputs: pulse when nextPulse < tHalf, then nextPulse += period
    void calcDriven();  // inputs: once per step, pulse and move by |in2| (or the period) + change of in1
    double period() const;
};

// Constant: out1 = prm1; out2 = -prm1.
class CLibEl_700 final : public CBlkTemplate {
public:
    CLibEl_700(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// Dirac pulse: out = prm2 / dT in the one step that holds the pulse time, else 0.
class CLibEl_701 final : public CBlkTemplate {
public:
    CLibEl_701(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double pulseTime;     // timeStart + prm1, or timeStart - prm1 * dT for a delay in steps
    std::uint8_t armed;
};

// Step: out = prm2 once the switch time timeStart + prm1 has come, else 0.
class CLibEl_702 final : public CBlkTemplate {
public:
    CLibEl_702(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double switchTime;
};

// Ramp: out = (t - prm1) * prm2.
class CLibEl_703 final : public CBlkTemplate {
public:
    CLibEl_703(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// Parabola: out = prm2 * (t - prm1)^2 / 2.
class CLibEl_704 final : public CBlkTemplate {
public:
    CLibEl_704(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// Sawtooth: out = (x - periodStart) * slope, x = t + phase shift; rises from 0 to prm3 in each
// period (falls from prm3 to 0 for a negative frequency).
class CLibEl_705 final : public CBlkTemplate {
public:
    CLibEl_705(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double T;            // period, 1 / |f|
    double periodStart;
    double periodEnd;
    double phaseShift;   // phase / f
    double slope;        // prm3 * |f|
    std::uint8_t falling;  // the frequency is negative: the wave runs backwards in time
};

// Square wave: out = +prm3 or -prm3, changing sign every half period.
class CLibEl_706 final : public CBlkTemplate {
public:
    CLibEl_706(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double H;            // half period
    double nextFlip;
    double phaseShift;
    std::uint8_t falling;

private:
    void restart();      // place the flip grid and the sign at timeStart
};

// Triangle wave: out rises from 0 to prm3 in the first half of each period and falls back to 0.
class CLibEl_707 final : public CBlkTemplate {
public:
    CLibEl_707(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double T;
    double periodStart;
    double middle;
    double periodEnd;
    double phaseShift;
    double slope;        // 2 * prm3 * |f|
};

// Sine wave: out = prm3 * sin(omega * t + phi).
class CLibEl_708 final : public CBlkTemplate {
public:
    CLibEl_708(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double omega;   // rad/s
    double phi;     // rad
};

// Kernel variable port: out = the run counter or setting that the selector prm1 names.
class CLibEl_709 final : public CBlkTemplate {
public:
    CLibEl_709(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    std::int32_t selector;
};

// Random bits: out = draw & mask (0 or 1), a new draw every prm1 seconds.
class CLibEl_710 final : public CBlkTemplate {
public:
    CLibEl_710(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    std::int32_t mask;
    double nextDraw;
};

// Uniform noise: out = draw / 32767 on [0, 1], a new draw every prm1 seconds.
class CLibEl_711 final : public CBlkTemplate {
public:
    CLibEl_711(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double nextDraw;
};

// Normal noise: out = prm2 + prm3 * u * sqrt(-2 ln s / s) by the polar method, a new draw every
// prm1 seconds.
class CLibEl_712 final : public CBlkTemplate {
public:
    CLibEl_712(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    double u;
    double v;
    double s;
    double scale;
    double nextDraw;
};

// Parameter holder: out_i = prm_i; feeds element parameters into circuit sub-models.
class CLibEl_713 final : public CBlkTemplate {
public:
    CLibEl_713(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

}  // namespace BlocksLibrary
