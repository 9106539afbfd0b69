#include "kernel/blocks/Sources.h"
#include "kernel/RunMode.h"

#include "platform/thread/crtrand.h"

#include <cfloat>
#include <cmath>
#include <numbers>

namespace BlocksLibrary {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Whole periods in a distance, rounded up; 0 when the distance or the period is not usable, so
// that an infinite or NaN period never loops or jumps.
double periodsUp(double distance, double period) {
    double n = std::ceil(distance / period);
    return std::isfinite(n) ? n : 0.0;
}

// Brings [start, end] (end = start + T) over x, moving by whole periods in either direction.
// A point on a boundary stays with the period that ends there. Without this, a step as long as
// the period, or the later stages of a step, would read the wave beyond its amplitude.
void wrapPeriod(double x, double T, double& start, double& end) {
    double n = 0.0;
    if (x > end) {
        n = periodsUp(x - end, T);
        if (n < 1.0) n = 1.0;  // the quotient underflowed: x is past end all the same
    } else if (x < start) {
        n = -periodsUp(start - x, T);
    }
    if (n != 0.0 && std::isfinite(n * T)) {
        start += n * T;
        end += n * T;
    }
}

double clampAmplitude(double value, double amplitude) {
    if (std::isnan(amplitude)) return amplitude;  // a frequency of 0: no wave
    double lo = amplitude < 0.0 ? amplitude : 0.0;
    double hi = amplitude < 0.0 ? 0.0 : amplitude;
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;  // NaN stays NaN
}

// Frequency and phase shift shared by the sawtooth, the square and the triangle wave: f in Hz
// from prm2 (rad/s when RadHz is 1); the phase prm1 in degrees taken modulo one period into
// [0, 1), so that a phase of -360k degrees starts the wave where a phase of 0 does.
struct WaveSetup {
    double f;
    double shift;   // phase / f: the time the wave is ahead by
};

WaveSetup waveSetup(const CBlkTemplate& b) {
    double f = b.context->RadHz == 1 ? b.prm(2) / kTwoPi : b.prm(2);
    double turns = b.prm(1) / 360.0;
    double phase = turns - std::floor(turns);
    return {f, phase / f};
}

// A wave that continues into a following run moves its grid back by the time the previous run
// covered, timeEnd + dT - timeStart, since the new run starts again at timeStart.
double runSpan(const SimContext& c) { return (c.timeEnd + c.dT) - c.timeStart; }

}  // namespace

// ---- 150 clock ----

CLibEl_150::CLibEl_150(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 150, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 2}),
      shift(0.0), nextPulse(0.0), pulseStep(-1), callback(&CLibEl_150::calcStart) {}

void CLibEl_150::onStage(int code) {
    if (code == runmode::kStageFreshRun || code == runmode::kStageNextRun) callback = &CLibEl_150::calcStart;
}

void CLibEl_150::calc() { (this->*callback)(); }

double CLibEl_150::period() const {
    return amntInp >= 2 ? std::fabs(in(2)) : std::fabs(prm(2));
}

void CLibEl_150::calcStart() {
    params[1] = std::fabs(params[1]);
    double d = amntInp >= 1 ? in(1) : prm(1);
    if (d < 0.0) {
        double P = period();
        // A period of 0 keeps the pulse time where it is, so every step pulses; the negative
        // delay then means no delay rather than a pulse time of NaN.
        d = P == 0.0 ? 0.0 : (std::fmod(d / P, 1.0) + 1.0) * P;
    }
    nextPulse = context->timeStart + d;
    if (amntInp >= 1) {
        shift = in(1);
        pulseStep = -1;
        callback = &CLibEl_150::calcDriven;
    } else {
        callback = &CLibEl_150::calcFree;
    }
    (this->*callback)();
}

void CLibEl_150::calcFree() {
    if (nextPulse < context->tHalf) {
        outputs[0] = 1.0;
        nextPulse += std::fabs(prm(2));
    } else {
        outputs[0] = 0.0;
    }
}

void CLibEl_150::calcDriven() {
    std::int32_t step = static_cast<std::int32_t>(context->step);
    if (step == pulseStep) return;  // the decision of this step is taken
    pulseStep = step;
    if (nextPulse < context->tHalf) {
        double in1 = in(1);
        nextPulse = nextPulse + period() + (in1 - shift);
        shift = in1;
        outputs[0] = 1.0;
    } else {
        outputs[0] = 0.0;
    }
}

// ---- 700 constant ----

CLibEl_700::CLibEl_700(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 700, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 1}) {}

void CLibEl_700::calc() {
    double value = prm(1);
    outputs[0] = value;
    if (amntOut >= 2) outputs[1] = -value;
}

// ---- 701 Dirac pulse ----

CLibEl_701::CLibEl_701(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 701, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 2}), pulseTime(0.0), armed(0) {}

void CLibEl_701::onStage(int code) {
    if (code == runmode::kStageFreshRun) {
        double delay = prm(1);
        // A negative delay counts steps.
        pulseTime = delay >= 0.0 ? context->timeStart + delay : context->timeStart - delay * context->dT;
        armed = 1;
    } else if (code == runmode::kStageNextRun) {
        armed = 1;
    }
}

void CLibEl_701::calc() {
    if (armed && pulseTime < context->tHalf) {
        outputs[0] = prm(2) / context->dT;
        armed = 0;
    } else {
        outputs[0] = 0.0;
    }
}

// ---- 702 step ----

CLibEl_702::CLibEl_702(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 702, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 2}), switchTime(0.0) {}

void CLibEl_702::onStage(int code) {
    if (code == runmode::kStageFreshRun) switchTime = context->timeStart + prm(1);
}

void CLibEl_702::calc() { outputs[0] = switchTime < context->tHalf ? prm(2) : 0.0; }

// ---- 703, 704 ramps ----

CLibEl_703::CLibEl_703(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 703, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 2}) {}

void CLibEl_703::calc() { outputs[0] = (context->t - prm(1)) * prm(2); }

CLibEl_704::CLibEl_704(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 704, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 2}) {}

void CLibEl_704::calc() {
    double since = context->t - prm(1);
    outputs[0] = prm(2) * since * since / 2.0;
}

// ---- 705 sawtooth ----
// A negative frequency runs the wave backwards in time: it falls from the amplitude to 0 in each
// period, as the sine runs backwards with a negative omega.

CLibEl_705::CLibEl_705(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 705, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 3}),
      T(0.0), periodStart(0.0), periodEnd(0.0), phaseShift(0.0), slope(0.0), falling(0) {}

void CLibEl_705::onStage(int code) {
    const SimContext& c = *context;
    if (code == runmode::kStageFreshRun) {
        WaveSetup w = waveSetup(*this);
        phaseShift = w.shift;
        T = 1.0 / std::fabs(w.f);
        slope = prm(3) * std::fabs(w.f);
        falling = w.f < 0.0;
        periodStart = std::floor(c.timeStart / T) * T;
    } else if (code == runmode::kStageNextRun) {
        periodStart = c.reInit ? std::floor(c.timeStart / T) * T : periodStart - runSpan(c);
    } else {
        return;
    }
    periodEnd = periodStart + T;
}

void CLibEl_705::calc() {
    double x = context->t + phaseShift;
    double start = periodStart, end = periodEnd;
    wrapPeriod(x, T, start, end);
    // Later stages may look past the period end; they read the next period without moving to it,
    // because a later stage of some methods lies before an earlier one.
    if (context->stage == 1) {
        periodStart = start;
        periodEnd = end;
    }
    double value = falling ? (end - x) * slope : (x - start) * slope;
    outputs[0] = clampAmplitude(value, slope * T);
}

// ---- 706 square wave ----

CLibEl_706::CLibEl_706(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 706, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 3}),
      H(0.0), nextFlip(0.0), phaseShift(0.0), falling(0) {}

void CLibEl_706::restart() {
    double n = std::floor(context->timeStart / H);
    nextFlip = (n + 1.0) * H;
    bool even = std::fmod(n, 2.0) == 0.0;
    // Run backwards, the wave shows the opposite sign in each half period.
    outputs[0] = even != static_cast<bool>(falling) ? prm(3) : -prm(3);
    calc();
}

void CLibEl_706::onStage(int code) {
    if (code == runmode::kStageFreshRun) {
        WaveSetup w = waveSetup(*this);
        phaseShift = w.shift;
        H = 0.5 / std::fabs(w.f);
        falling = w.f < 0.0;
        restart();
    } else if (code == runmode::kStageNextRun) {
        if (context->reInit)
            restart();
        else
            nextFlip -= runSpan(*context);
    }
}

void CLibEl_706::calc() {
    double x = context->t + phaseShift;
    // Half periods crossed since the last call: more than one when a step spans several, and
    // backwards when a backward-running phase starts the wave before timeStart.
    double halves = 0.0;
    if (x > nextFlip) {
        halves = periodsUp(x - nextFlip, H);
        if (halves < 1.0) halves = 1.0;
    } else if (x < nextFlip - H) {
        halves = -periodsUp(nextFlip - H - x, H);
    }
    if (halves == 0.0 || !std::isfinite(halves * H)) return;
    nextFlip += halves * H;
    if (std::fmod(halves, 2.0) != 0.0) outputs[0] = -outputs[0];
}

// ---- 707 triangle wave ----
// Symmetric in time, so a negative frequency gives the same wave with the phase running back.

CLibEl_707::CLibEl_707(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 707, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 3}),
      T(0.0), periodStart(0.0), middle(0.0), periodEnd(0.0), phaseShift(0.0), slope(0.0) {}

void CLibEl_707::onStage(int code) {
    const SimContext& c = *context;
    if (code == runmode::kStageFreshRun) {
        WaveSetup w = waveSetup(*this);
        phaseShift = w.shift;
        T = 1.0 / std::fabs(w.f);
        slope = 2.0 * prm(3) * std::fabs(w.f);
        periodStart = std::floor(c.timeStart / T) * T;
    } else if (code == runmode::kStageNextRun) {
        periodStart = c.reInit ? std::floor(c.timeStart / T) * T : periodStart - runSpan(c);
    } else {
        return;
    }
    middle = periodStart + T / 2.0;
    periodEnd = periodStart + T;
}

void CLibEl_707::calc() {
    double x = context->t + phaseShift;
    double start = periodStart, end = periodEnd;
    wrapPeriod(x, T, start, end);
    double mid = middle + (start - periodStart);
    if (context->stage == 1) {
        periodStart = start;
        middle = mid;
        periodEnd = end;
    }
    double value = x > mid ? (end - x) * slope : (x - start) * slope;
    outputs[0] = clampAmplitude(value, slope * T / 2.0);
}

// ---- 708 sine wave ----

CLibEl_708::CLibEl_708(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 708, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 3}), omega(0.0), phi(0.0) {}

void CLibEl_708::onStage(int code) {
    const SimContext& c = *context;
    if (code == runmode::kStageFreshRun) {
        omega = c.RadHz == 1 ? prm(2) : kTwoPi * prm(2);
        phi = prm(1) * std::numbers::pi / 180.0;
    } else if (code == runmode::kStageNextRun && !c.reInit) {
        // Continue where the previous run ended; the turns are taken modulo 1 into [0, 1), so a
        // negative phase or frequency keeps its direction.
        double turns = (phi + omega * runSpan(c)) / kTwoPi;
        phi = kTwoPi * (turns - std::floor(turns));
    }
}

void CLibEl_708::calc() { outputs[0] = prm(3) * std::sin(omega * context->t + phi); }

// ---- 709 kernel variable port ----

CLibEl_709::CLibEl_709(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 709, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 1}), selector(0) {}

void CLibEl_709::onStage(int code) {
    if (code == runmode::kStageFreshRun) selector = truncToInt(prm(1), 0);
}

void CLibEl_709::calc() {
    const SimContext& c = *context;
    double value;
    switch (selector) {
    case 1: value = c.firstStep; break;                                                  // firstPass
    case 2: value = static_cast<std::uint32_t>(c.step + 1u) == c.amntSteps ? 1.0 : 0.0; break;  // lastPass
    case 3: value = c.runCount; break;                                                   // runCount
    case 4: value = c.timeStart; break;                                                  // timeStart
    case 5: value = c.timeEnd; break;                                                    // timeEnd
    case 6: value = c.dT; break;                                                         // timeStep
    case 7: value = c.tHalf - c.halfDT; break;                                           // simTime
    case 9: value = static_cast<std::uint32_t>(c.step + 1u); break;                      // stepCount
    case 10: value = DBL_EPSILON; break;                                                 // DBL_EPSILON
    case 11: value = std::numbers::pi; break;                                            // Pi
    default: value = c.step; break;                                                      // 8 stepIndex
    }
    outputs[0] = value;
}

// ---- 710, 711, 712 random sources ----
// They draw from the generator of the thread that runs the step, which the step driver seeds at
// the start of every fresh run. At most one draw per step: a period shorter than dT draws at
// every step and lets the next draw time fall behind.

CLibEl_710::CLibEl_710(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 710, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 1}), mask(1), nextDraw(0.0) {}

void CLibEl_710::onStage(int code) {
    if (code == runmode::kStageFreshRun || code == runmode::kStageNextRun) nextDraw = context->timeStart;
}

void CLibEl_710::calc() {
    if (nextDraw < context->tHalf) {
        outputs[0] = CrtRand() & mask;
        nextDraw += prm(1);
    }
}

CLibEl_711::CLibEl_711(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 711, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 1}), nextDraw(0.0) {}

void CLibEl_711::onStage(int code) {
    if (code == runmode::kStageFreshRun || code == runmode::kStageNextRun) nextDraw = context->timeStart;
}

void CLibEl_711::calc() {
    if (nextDraw < context->tHalf) {
        outputs[0] = CrtRand() / static_cast<double>(CRT_RAND_MAX);
        nextDraw += prm(1);
    }
}

CLibEl_712::CLibEl_712(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 712, amntInp, amntOut, amntPrm, BlockFloor{0, 1, 3}),
      u(0.0), v(0.0), s(0.0), scale(0.0), nextDraw(0.0) {}

void CLibEl_712::onStage(int code) {
    if (code == runmode::kStageFreshRun || code == runmode::kStageNextRun) nextDraw = context->timeStart;
}

void CLibEl_712::calc() {
    if (!(nextDraw < context->tHalf)) return;
    // Polar method: a point uniform in the unit disc, of which only u's deviate is used.
    do {
        u = CrtRand() / 16383.0 - 1.0;
        v = CrtRand() / 16383.0 - 1.0;
        s = u * u + v * v;
    } while (!(s > 0.0 && s < 1.0));
    scale = std::sqrt(-2.0 * std::log(s) / s);
    outputs[0] = prm(2) + prm(3) * u * scale;
    nextDraw += prm(1);
}

// ---- 713 parameter holder ----

// The base starts every parameter at 0.0, the holder's documented default.
CLibEl_713::CLibEl_713(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm)
    : CBlkTemplate(context, 713, amntInp, amntOut, amntPrm) {}

void CLibEl_713::calc() {
    unsigned n = amntPrm < amntOut ? amntPrm : amntOut;
    for (unsigned i = 0; i < n; ++i) outputs[i] = params[i];
}

// Rows of these classes are walked by calling their own calc, inlined into the loop.
BlockRunner CLibEl_150::runner() const { return &runTyped<CLibEl_150>; }
BlockRunner CLibEl_700::runner() const { return &runTyped<CLibEl_700>; }
BlockRunner CLibEl_701::runner() const { return &runTyped<CLibEl_701>; }
BlockRunner CLibEl_702::runner() const { return &runTyped<CLibEl_702>; }
BlockRunner CLibEl_703::runner() const { return &runTyped<CLibEl_703>; }
BlockRunner CLibEl_704::runner() const { return &runTyped<CLibEl_704>; }
BlockRunner CLibEl_705::runner() const { return &runTyped<CLibEl_705>; }
BlockRunner CLibEl_706::runner() const { return &runTyped<CLibEl_706>; }
BlockRunner CLibEl_707::runner() const { return &runTyped<CLibEl_707>; }
BlockRunner CLibEl_708::runner() const { return &runTyped<CLibEl_708>; }
BlockRunner CLibEl_709::runner() const { return &runTyped<CLibEl_709>; }
BlockRunner CLibEl_710::runner() const { return &runTyped<CLibEl_710>; }
BlockRunner CLibEl_711::runner() const { return &runTyped<CLibEl_711>; }
BlockRunner CLibEl_712::runner() const { return &runTyped<CLibEl_712>; }
BlockRunner CLibEl_713::runner() const { return &runTyped<CLibEl_713>; }

}  // namespace BlocksLibrary
