// Blocks that connect a running model to the world outside its signal flow: the time-change
// block 803 and the stop block 804 act on the kernel's own run, the links 805 (oscilloscope),
// 806 (meter) and 750 (slider) feed or read the visualization servers through the registries
// of SVRegistry.h, and the event block 807 raises the kernel object's ModelIn. All but 750 are
// sinks, computed once per step after the update phase with the outputs of stage 1; 750 is a
// step-start source.
//
// The links bind to a server at the start of a fresh run (806 also at the start of a following
// run): by the server's Q7ID when the block holds its full parameter count (the drawing sends
// the hosted server's Q7ID as the last parameter), otherwise by creation order. They remember
// the slot, not the server, and go through the registry's slot guard at every call.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

#include <atomic>
#include <cstdint>

namespace BlocksLibrary {

// The creation numbers of the links, process-wide, zero when the library loads. Every 805
// constructor increments the oscilloscope-link counter, every 806 and 750 constructor the
// meter-link counter, and the block keeps the new value; any destructor of the kind sets its
// counter back to 0, so the next build numbers from 1 again. Constructors run on the thread
// that builds a model (a kernel's worker, or a caller of BildSimFlow), destructors on the
// thread that frees it (the worker, ReInitKernel's or the release's caller); several kernel
// objects may do either at once, hence atomics. One byte each, so the 256th link of a kind
// gets number 0, which binds to nothing.
extern std::atomic<std::uint8_t> oscillLinkCounter;
extern std::atomic<std::uint8_t> meterLinkCounter;

// A link's slot while it is bound to no server.
inline constexpr std::uint8_t kUnboundSlot = 0xFF;

// Time change: rewrites dT (prm1 = 1) or timeEnd (any other prm1) with in1 when in1 leaves the
// band [v / k, v * k] around the last accepted value v, k = |prm2| (1/|prm2| below 1); with
// prm3 != 0 of a three-parameter block the step count is kept, else it follows the new times.
class CLibEl_803 final : public CBlkTemplate {
public:
    CLibEl_803(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    double lowerBound = 0;
    double upperBound = 0;
    void (CLibEl_803::*callback)();

private:
    void idle();          // before the first fresh run
    void changeStep();    // in1 is the new dT
    void changeEnd();     // in1 is the new timeEnd
    bool outsideBand(double x) const;
    void acceptBand(double x, double k);
    void recountSteps();
    bool keepsStepCount() const;
};

// Stop: in1 >= 2 ends the simulation after this step, 1 <= in1 < 2 ends the run (the next one
// begins at once); below 1 or NaN nothing.
class CLibEl_804 final : public CBlkTemplate {
public:
    CLibEl_804(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// Oscilloscope link: appends (t, in_1 .. in_n) or the inputs alone to an oscilloscope, every
// step, every decimation-th step, at time-spaced instants, while the last input is non-zero,
// or in sweeps started by it. prm1 layout, prm2 trigger, prm3 points, prm4 the server's Q7ID.
class CLibEl_805 final : public CBlkTemplate {
public:
    CLibEl_805(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    ~CLibEl_805() override;
    void onStage(int code) override;
    void calc() override { (this->*callback)(); }
    BlockRunner runner() const override;

    static constexpr int kRowSize = 9;   // t and at most eight signals
    static constexpr int kMaxChannels = 8;

    std::uint8_t creationNo;
    std::uint8_t slot = kUnboundSlot;
    double sampleRow[kRowSize] = {};
    std::uint8_t channels = 0;
    std::uint8_t usedInputs = 0;
    std::uint8_t connectedInputs = 0;
    std::int32_t layout = 0;          // 1 time, 2 shared X, 3 X/Y pairs
    std::int32_t trigger = 0;         // 1 external gate, 2 and 3 one channel less, 4 none, 5 sweeps
    std::uint32_t points = 0;
    std::uint32_t decimation = 1;
    std::uint32_t counter = 0;
    std::int32_t samplingMode = 0;    // 0 every step, 1 decimated, 2 timed, 3 gated
    double nextSampleTime = 0;
    double sampleInterval = 0;
    double sweepTime = 0;
    std::uint32_t sweepCount = 0;
    void (CLibEl_805::*callback)();

private:
    void configure();   // points, decimation, sampling mode, interval, trigger, layout, input counts
    void setUp();       // counters, callback, and the server emptied and sized for the run
    void send(double x);
    void sweepSend();
    double triggerInput() const;

    void idle();
    void everyStep();
    void decimated();
    void timed();
    void gated();
    void triggered();
    void sweepEveryStep();
    void sweepDecimated();
    void sweepTimed();
};

// Meter link: shows in1 on a meter at the first step and every hundredth after it, or, with two
// inputs, at every step where in2 is non-zero. prm1..prm5 the scale, prm6 the server's Q7ID.
class CLibEl_806 final : public CBlkTemplate {
public:
    CLibEl_806(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    ~CLibEl_806() override;
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    static constexpr std::int32_t kGated = 1;
    static constexpr std::int32_t kPeriodic = 0;

    std::uint8_t creationNo;
    std::uint8_t slot = kUnboundSlot;
    std::int32_t displayMode = kPeriodic;
    std::int32_t displayPeriod = 100;
    std::int32_t counter = 99;

private:
    void show();
};

// Slider link: out = the value the user set on a meter in slider mode; prm1..prm5 the scale,
// prm6 the value shown once, at the first binding after construction, prm7 the server's Q7ID.
class CLibEl_750 final : public CBlkTemplate {
public:
    CLibEl_750(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    ~CLibEl_750() override;
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    std::uint8_t creationNo;
    std::uint8_t slot = kUnboundSlot;
    std::uint8_t initialValuePending = 1;
};

// Event: while in1 is non-zero, out_i = in_i and ModelIn(prm1) is fired on the kernel object;
// otherwise the outputs hold the values of the last firing.
class CLibEl_807 final : public CBlkTemplate {
public:
    CLibEl_807(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void onStage(int code) override;
    void calc() override;
    BlockRunner runner() const override;

    CQ7_Numcore2* owner = nullptr;
};

}  // namespace BlocksLibrary
