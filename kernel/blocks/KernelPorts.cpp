#include "kernel/blocks/KernelPorts.h"

#include "kernel/KernelMessage.h"
#include "kernel/Q7_Numcore.h"
#include "kernel/RunMode.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/win/msgbox.h"
#include "viz/SVRegistry.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace BlocksLibrary {

std::atomic<std::uint8_t> oscillLinkCounter{0};
std::atomic<std::uint8_t> meterLinkCounter{0};

namespace {

// Parameters that choose a mode are compared with 1 (803) or with 0 (805's points) within the
// double epsilon, so that a value that went through text or arithmetic still selects it.
constexpr double kModeTolerance = DBL_EPSILON;

constexpr std::uint16_t kOscillFullParams = 4;
constexpr std::uint16_t kMeterFullParams = 6;
constexpr std::uint16_t kSliderFullParams = 7;

using FindFn = int (*)(std::int32_t);

// The slot of the server a link is to use for this run, or kUnboundSlot after message 14. A
// Q7ID or creation number of 0 is never looked up: the registry counts an empty slot as 0, and
// a link bound to an empty slot would stay silent for the whole run without telling anyone.
std::uint8_t bindSlot(const CBlkTemplate& block, std::uint16_t fullParams, std::uint8_t creationNo,
                      FindFn byQ7ID, FindFn byCreationNo) {
    int found = -1;
    if (block.amntPrm == fullParams) {
        std::int32_t id = truncToInt(block.prm(fullParams), 0);
        if (id != 0) found = byQ7ID(id);
    } else if (creationNo != 0) {
        found = byCreationNo(creationNo);
    }
    if (found < 0 || found >= kUnboundSlot) {
        KernelMessage(ids::kMsgServerMissing, ids::kCaptionBlocks, MB_OK | MB_ICONINFORMATION);
        return kUnboundSlot;
    }
    return static_cast<std::uint8_t>(found);
}

SHORT scaleWord(double value) {
    return static_cast<SHORT>(std::clamp(truncToInt(value, 0), int{SHRT_MIN}, int{SHRT_MAX}));
}

// Parameters 1 to 5 of a meter or slider link are the meter's scale.
void pushScale(CSV_MeterDirect& meter, const CBlkTemplate& block) {
    meter.SetScale(scaleWord(block.prm(1)), scaleWord(block.prm(2)), scaleWord(block.prm(3)),
                   static_cast<LONG>(truncToInt(block.prm(4), 0)), scaleWord(block.prm(5)));
}

void setScaleDefaults(CBlkTemplate& block) {
    constexpr double kScale[5] = {1, 1, 10, -5, 4};
    std::copy(std::begin(kScale), std::end(kScale), block.params);
}

// A meter and an oscilloscope both count a NaN gate or trigger as raised.
bool raised(double value) { return !(value == 0.0); }

}  // namespace

// ---- 803 time change ----

CLibEl_803::CLibEl_803(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 803, amntInp, amntOut, amntPrm, BlockFloor{1, 0, 3}), callback(&CLibEl_803::idle) {}

void CLibEl_803::onStage(int code) {
    if (code != 1) return;
    // k >= 1 is the width of the dead band around the last accepted value, as a factor.
    double k = std::fabs(prm(2));
    if (k == 0.0 || std::isnan(k))
        k = 1.0;
    else if (k < 1.0)
        k = 1.0 / k;
    params[1] = k;
    const bool stepMode = std::fabs(prm(1) - 1.0) <= kModeTolerance;
    acceptBand(stepMode ? context->dT : context->timeEnd, k);
    callback = stepMode ? &CLibEl_803::changeStep : &CLibEl_803::changeEnd;
}

void CLibEl_803::idle() {}

bool CLibEl_803::outsideBand(double x) const {
    return !std::isnan(x) && !(lowerBound <= x && x <= upperBound);
}

// The band around an accepted value; ordered, so that a negative end time has one as well.
void CLibEl_803::acceptBand(double x, double k) {
    const double a = x / k;
    const double b = x * k;
    lowerBound = std::min(a, b);
    upperBound = std::max(a, b);
}

bool CLibEl_803::keepsStepCount() const { return amntPrm == 3 && prm(3) != 0.0; }

// amntSteps = ceil((timeEnd - timeStart + dT/2) / dT), never beyond the count the settings gave.
void CLibEl_803::recountSteps() {
    SimContext& c = *context;
    const double n = std::ceil((c.timeEnd - c.timeStart + c.halfDT) / c.dT);
    if (!(n > 0.0))
        c.amntSteps = 0;
    else if (n >= static_cast<double>(c.amntStepsMax))
        c.amntSteps = c.amntStepsMax;
    else
        c.amntSteps = static_cast<std::uint32_t>(n);
}

// A new step is taken only when a run can go on with it: positive and finite, and, when the
// step count is kept, with a finite end time.
void CLibEl_803::changeStep() {
    SimContext& c = *context;
    const double x = in(1);
    if (!outsideBand(x) || !(x > 0.0) || !std::isfinite(x)) return;
    const bool keep = keepsStepCount();
    const double end = c.timeStart + x * c.amntSteps;
    if (keep && !std::isfinite(end)) return;
    c.dT = x;
    c.halfDT = x / 2;
    c.timeChanged = 1;
    acceptBand(x, params[1]);
    if (keep)
        c.timeEnd = end;
    else
        recountSteps();
}

// A new end time is taken only when it is finite and not before the start, and, when the step
// count is kept, when the step it implies is positive and finite.
void CLibEl_803::changeEnd() {
    SimContext& c = *context;
    const double x = in(1);
    if (!outsideBand(x) || !std::isfinite(x) || x < c.timeStart) return;
    if (keepsStepCount()) {
        const double dT = (x - c.timeStart) / c.amntSteps;
        if (!(dT > 0.0) || !std::isfinite(dT)) return;
        c.timeEnd = x;
        c.dT = dT;
        c.halfDT = dT / 2;
        c.timeChanged = 1;
    } else {
        c.timeEnd = x;
        recountSteps();
    }
    acceptBand(x, params[1]);
}

// ---- 804 stop ----

CLibEl_804::CLibEl_804(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 804, amntInp, amntOut, amntPrm, BlockFloor{1, 0, 0}) {}

// An end of the simulation asked for in this step is not turned into an end of the run by a
// second Stop block computed after the first.
void CLibEl_804::calc() {
    const double x = in(1);
    if (x >= 2.0)
        context->stopFlag = 2;
    else if (x >= 1.0 && context->stopFlag == 0)
        context->stopFlag = 1;
}

// ---- 805 oscilloscope link ----

CLibEl_805::CLibEl_805(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 805, amntInp, amntOut, amntPrm, BlockFloor{0, 0, kOscillFullParams}),
      creationNo(static_cast<std::uint8_t>(oscillLinkCounter.fetch_add(1) + 1)), callback(&CLibEl_805::idle) {}

CLibEl_805::~CLibEl_805() { oscillLinkCounter.store(0); }

void CLibEl_805::onStage(int code) {
    if (code == runmode::kStageFreshRun) {
        slot = bindSlot(*this, kOscillFullParams, creationNo, oscillFindByQ7ID, oscillFindByCreationNo);
        configure();
        setUp();
    } else if (code == runmode::kStageNextRun && trigger != 5) {
        setUp();  // a sweep in progress carries over into the next run
    }
}

void CLibEl_805::configure() {
    const SimContext& c = *context;
    decimation = 1;
    samplingMode = 0;
    points = c.amntSteps;
    // Points below 1 (a fraction, or a count that truncates to 0) leave every step sampled;
    // a single time-spaced point is the sample at timeStart.
    const double p3 = prm(3);
    const double steps = static_cast<double>(c.amntSteps);
    if (p3 > kModeTolerance) {
        const double a = std::trunc(p3);
        if (a >= 1.0 && a < steps) {
            points = static_cast<std::uint32_t>(a);
            decimation = c.amntSteps / points;
            samplingMode = decimation > 1 ? 1 : 0;
        }
    } else if (p3 < -kModeTolerance) {
        const double a = std::trunc(-p3);
        if (a >= 1.0 && a < steps) {
            points = static_cast<std::uint32_t>(a);
            samplingMode = 2;
            sampleInterval = a >= 2.0 ? (c.timeEnd - c.timeStart - c.halfDT) / (a - 1.0)
                                      : std::numeric_limits<double>::infinity();
        }
    }
    trigger = truncToInt(prm(2), 0);
    if (trigger == 1) samplingMode = 3;
    layout = truncToInt(prm(1), 0);

    // The trigger sits on the last input; unless there is none (4) it is no channel.
    int connected = 0;
    for (unsigned i = 0; i < amntInp; ++i)
        if (inputs[i] != &c.zeroSource) ++connected;
    const int used = trigger == 4 ? connected : connected - 1;
    connectedInputs = static_cast<std::uint8_t>(std::min(connected, 255));
    usedInputs = static_cast<std::uint8_t>(std::clamp(used, 0, kMaxChannels));
}

void CLibEl_805::setUp() {
    const SimContext& c = *context;
    counter = decimation - 1;  // the first step of a decimated run sends
    nextSampleTime = c.timeStart;
    if (trigger == 5) {
        callback = &CLibEl_805::triggered;
    } else {
        switch (samplingMode) {
        case 1: callback = &CLibEl_805::decimated; break;
        case 2: callback = &CLibEl_805::timed; break;
        case 3: callback = &CLibEl_805::gated; break;
        default: callback = &CLibEl_805::everyStep; break;
        }
    }
    std::fill(std::begin(sampleRow), std::end(sampleRow), 0.0);

    const int used = usedInputs;
    COscillUse use(slot);
    CSV_OscillografDirect* server = use.server();
    if (!server) return;
    switch (layout) {
    case 1:
        channels = static_cast<std::uint8_t>(used);
        server->initTimeMode(channels, points, c.timeStart, c.timeEnd);
        break;
    case 2:
        channels = static_cast<std::uint8_t>(std::max(used - 1, 0));
        server->initBuffers(true, channels, points);
        break;
    case 3:
        channels = static_cast<std::uint8_t>(used / 2);
        server->initBuffers(false, channels, points);
        break;
    default: break;
    }
}

// One sample: x (the time, or the time since the trigger) first in the time layout, then every
// connected input in input order, as many as the row holds. The server takes what its layout
// needs; the rest of the row reads 0.
void CLibEl_805::send(double x) {
    COscillUse use(slot);
    CSV_OscillografDirect* server = use.server();
    if (!server) return;
    std::fill(std::begin(sampleRow), std::end(sampleRow), 0.0);
    int n = 0;
    if (layout == 1) sampleRow[n++] = x;
    for (unsigned i = 0; i < amntInp && n < kRowSize; ++i)
        if (inputs[i] != &context->zeroSource) sampleRow[n++] = *inputs[i];
    server->addSample(sampleRow);
}

void CLibEl_805::sweepSend() {
    send(sweepTime);
    ++sweepCount;
    sweepTime += context->dT;
    if (sweepCount >= points) setUp();  // the plot is cleared and waits for the next trigger
}

double CLibEl_805::triggerInput() const { return amntInp != 0 ? in(amntInp) : 0.0; }

void CLibEl_805::idle() {}

void CLibEl_805::everyStep() { send(context->t); }

void CLibEl_805::decimated() {
    if (++counter < decimation) return;
    counter = 0;
    send(context->t);
}

// Samples at timeStart and then every interval, each in the first step whose tHalf passes it.
void CLibEl_805::timed() {
    if (!(nextSampleTime < context->tHalf)) return;
    nextSampleTime += sampleInterval;
    send(context->t);
}

void CLibEl_805::gated() {
    if (raised(triggerInput())) send(context->t);
}

void CLibEl_805::triggered() {
    if (!raised(triggerInput())) return;
    sweepTime = 0;
    nextSampleTime = 0;
    sweepCount = 0;
    switch (samplingMode) {
    case 1: callback = &CLibEl_805::sweepDecimated; break;
    case 2: callback = &CLibEl_805::sweepTimed; break;
    default: callback = &CLibEl_805::sweepEveryStep; break;
    }
    (this->*callback)();
}

void CLibEl_805::sweepEveryStep() { sweepSend(); }

void CLibEl_805::sweepDecimated() {
    if (++counter < decimation) {
        sweepTime += context->dT;
        return;
    }
    counter = 0;
    sweepSend();
}

void CLibEl_805::sweepTimed() {
    if (!(nextSampleTime < sweepTime)) {
        sweepTime += context->dT;
        return;
    }
    nextSampleTime += sampleInterval;
    sweepSend();
}

// ---- 806 meter link ----

CLibEl_806::CLibEl_806(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 806, amntInp, amntOut, amntPrm, BlockFloor{1, 0, 5}),
      creationNo(static_cast<std::uint8_t>(meterLinkCounter.fetch_add(1) + 1)) {
    setScaleDefaults(*this);
}

CLibEl_806::~CLibEl_806() { meterLinkCounter.store(0); }

void CLibEl_806::onStage(int code) {
    if (code != 1 && code != 2) return;
    displayPeriod = 100;
    counter = displayPeriod - 1;  // the first step shows
    displayMode = amntInp == 2 ? kGated : kPeriodic;
    slot = bindSlot(*this, kMeterFullParams, creationNo, metersFindByQ7ID, metersFindByCreationNo);
    CMeterUse use(slot);
    if (CSV_MeterDirect* meter = use.server()) pushScale(*meter, *this);
}

void CLibEl_806::calc() {
    if (displayMode == kGated) {
        if (raised(in(2))) show();
    } else if (++counter >= displayPeriod) {
        counter = 0;
        show();
    }
}

void CLibEl_806::show() {
    CMeterUse use(slot);
    if (CSV_MeterDirect* meter = use.server()) meter->showValue(in(1));
}

// ---- 750 slider link ----

CLibEl_750::CLibEl_750(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 750, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 6}),
      creationNo(static_cast<std::uint8_t>(meterLinkCounter.fetch_add(1) + 1)) {
    setScaleDefaults(*this);
}

CLibEl_750::~CLibEl_750() { meterLinkCounter.store(0); }

// The initial value is pushed once per block: later runs start where the user left the knob.
void CLibEl_750::onStage(int code) {
    if (code != 1) return;
    slot = bindSlot(*this, kSliderFullParams, creationNo, metersFindByQ7ID, metersFindByCreationNo);
    CMeterUse use(slot);
    CSV_MeterDirect* meter = use.server();
    if (!meter) return;
    meter->put_SliderMode(VARIANT_TRUE);
    pushScale(*meter, *this);
    if (initialValuePending) {
        meter->showValue(prm(6));
        initialValuePending = 0;
    }
}

void CLibEl_750::calc() {
    CMeterUse use(slot);
    CSV_MeterDirect* meter = use.server();
    if (!meter) return;
    double value = outputs[0];
    meter->get_value(&value);
    outputs[0] = value;
}

// ---- 807 event ----

CLibEl_807::CLibEl_807(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 807, amntInp, amntOut, amntPrm, BlockFloor{1, 0, 1}) {}

void CLibEl_807::onStage(int code) {
    if (code == runmode::kStageFreshRun) owner = context->owner;
}

void CLibEl_807::calc() {
    if (!raised(in(1))) return;
    const unsigned n = std::min<unsigned>(amntInp, heldOut());
    for (unsigned i = 0; i < n; ++i) outputs[i] = *inputs[i];
    if (owner) owner->fireModelIn(truncToInt(prm(1), 0));
}

// Rows of these classes are walked by calling their own calc, inlined into the loop.
BlockRunner CLibEl_803::runner() const { return &runTyped<CLibEl_803>; }
BlockRunner CLibEl_804::runner() const { return &runTyped<CLibEl_804>; }
BlockRunner CLibEl_805::runner() const { return &runTyped<CLibEl_805>; }
BlockRunner CLibEl_806::runner() const { return &runTyped<CLibEl_806>; }
BlockRunner CLibEl_750::runner() const { return &runTyped<CLibEl_750>; }
BlockRunner CLibEl_807::runner() const { return &runTyped<CLibEl_807>; }

}  // namespace BlocksLibrary
