#include "viz/OscillografFunc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Far beyond any screen, far inside int64 and exactly representable as a double.
constexpr double kPixelLimit = 4611686018427387904.0;  // 2^62

// Truncation toward zero that never leaves the integer range: NaN gives 0.
std::int64_t truncSafe(long double p) {
    if (std::isnan(p)) return 0;
    if (p > kPixelLimit) return static_cast<std::int64_t>(kPixelLimit);
    if (p < -kPixelLimit) return -static_cast<std::int64_t>(kPixelLimit);
    return static_cast<std::int64_t>(p);
}

int divisionsFor(std::int32_t pixels, std::uint8_t minPx) {
    int d = pixels / std::max<int>(minPx, 1);
    return d < 2 ? 1 : d;
}

bool finiteBounds(double lo, double hi) {
    return std::isfinite(lo) && std::isfinite(hi) && std::isfinite(hi - lo);
}

// The bounds the map uses: non-finite ones are replaced by [-1, 1].
std::pair<double, double> mapBounds(double lo, double hi) {
    if (!finiteBounds(lo, hi)) return {-1.0, 1.0};
    return {lo, hi};
}

// Number of ticks after the first that a grid spans, at most `cap`; -1 for a grid without a
// usable step, which then has no ticks at all.
int tickSpan(const COscillografTicks& t, int cap) {
    if (!(t.tickStep > 0) || !std::isfinite(t.tickStep)) return -1;
    double n = t.range / t.tickStep;
    if (!(n >= 0)) return -1;  // NaN or negative
    return static_cast<int>(std::min(std::trunc(n), static_cast<double>(cap)));
}

// Steps 1 to 9 of the grid over ascending finite bounds; false when the numbers do not give a
// usable step (a range too small or too large for the decimal exponent).
bool computeGrid(double hi, double lo, int divisions, COscillografTicks& t) {
    double range = hi - lo;
    if (range == 0) range = 2.0;
    double raw = range / divisions;
    double l = std::log10(raw);
    if (!std::isfinite(l)) return false;
    int exp = static_cast<int>(std::ceil(l));
    double r = raw / std::pow(10.0, exp);
    if (!std::isfinite(r)) return false;
    double mant;
    if (r <= 0.2) {
        mant = 0.2;
    } else if (r <= 0.5) {
        mant = 0.5;
    } else {
        mant = 0.1;
        exp += 1;
    }
    double step = mant * std::pow(10.0, exp);
    if (!std::isfinite(step) || !(step > 0)) return false;
    double firstIdx = std::floor(lo / step);
    double firstTick = firstIdx * step;
    if (!std::isfinite(firstTick)) return false;

    t.range = range;
    t.mant = mant;
    t.exp = exp;
    t.tickStep = step;
    t.firstIdx = firstIdx;
    t.firstTick = firstTick;
    t.offsetMode = (hi > 0 && firstTick <= 0) ? 0 : 1;
    t.originIdx = 0;

    if (t.offsetMode) {
        // The origin is the roundest tick: most trailing decimal zeros, then a last digit 5,
        // then 1; the earlier tick on ties. A zero tick ends offset mode.
        int last = tickSpan(t, divisions) + 1;
        int bestZeros = 0, bestScore = 0;
        for (int k = 0; k <= last; ++k) {
            double v = (k + firstIdx) * mant;
            if (v >= -0.01 && v <= 0.01) {
                t.offsetMode = 0;
                t.originIdx = k;
                continue;
            }
            int zeros = 0;
            double whole;
            double f = std::modf(v, &whole);
            // |v| > 0.01 and finite: each division brings v closer to a fraction above 0.01,
            // so this ends after about log10|v| rounds; the bound only guards the arithmetic.
            while (f > -0.01 && f < 0.01 && zeros < 400) {
                v /= 10;
                ++zeros;
                f = std::modf(v, &whole);
            }
            double a = std::fabs(f);
            int score = (a > 0.09 && a < 0.11) ? 1 : (a > 0.49 && a < 0.51) ? 2 : 0;
            if (zeros > bestZeros || (zeros == bestZeros && score > bestScore)) {
                t.originIdx = k;
                bestZeros = zeros;
                bestScore = score;
            }
        }
    }
    t.origin = t.offsetMode ? t.originIdx * step + firstTick : 0.0;
    return true;
}

void setSampleX(const RECT& client, const COscillografAxes& axes, double* const* data, POINT* const* pix,
                int channels, std::uint32_t n) {
    if (axes.sharedX) {
        LONG x = COscillografFunc::mapX(client, axes, data[0][n]);
        for (int c = 0; c < channels; ++c) pix[c][n].x = x;
    } else {
        for (int c = 0; c < channels; ++c) pix[c][n].x = COscillografFunc::mapX(client, axes, data[2 * c][n]);
    }
}

void setSampleY(const RECT& client, const COscillografAxes& axes, double* const* data, POINT* const* pix,
                int channels, std::uint32_t n) {
    for (int c = 0; c < channels; ++c) {
        const double* y = axes.sharedX ? data[c + 1] : data[2 * c + 1];
        pix[c][n].y = COscillografFunc::mapY(client, axes, y[n]);
    }
}

// Every stored sample, if the arrays exist.
template <class Each>
void forEachStored(COscillografBuffers& b, Each each) {
    if (!b.data || !b.pix) return;
    std::uint32_t n = std::min(b.count, b.allocCapacity);
    int channels = std::min<int>(b.channels, b.allocChannels);
    for (std::uint32_t i = 0; i < n; ++i) each(channels, i);
}

// A clamp of p into [lo, hi] in that order (raise, then lower); NaN lands on lo.
LONG clampToPixel(long double p, LONG lo, LONG hi) {
    long double q = std::isnan(p) ? lo : p;
    if (q < lo) q = lo;
    if (q > hi) q = hi;
    return static_cast<LONG>(truncSafe(q));
}

// The unclamped pixel of a tick, kept within a range where comparisons stay meaningful.
LONG tickPixel(double v, double scale, std::int64_t off) {
    constexpr std::int64_t kFar = 1 << 30;
    std::int64_t p = truncSafe(static_cast<long double>(v) * scale + off);
    return static_cast<LONG>(std::clamp<std::int64_t>(p, -kFar, kFar));
}

std::string formatted(const char* format, double value) {
    char buf[10];  // at most 9 characters
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string exponentLabel(std::int32_t exp) {
    char buf[10];
    std::snprintf(buf, sizeof buf, "x10^%i", static_cast<int>(exp));
    return buf;
}

double tickLabelValue(const COscillografTicks& t, int i, double v) {
    if (t.offsetMode) return (i - t.originIdx) * t.mant;
    return v / std::pow(10.0, t.exp);
}

// "Xo: ..." or "Yo: ..." when the axis shows offsets from an origin away from index 0.
std::string originPart(char axis, const COscillografTicks& t, std::size_t maxLength) {
    if (!t.offsetMode || t.firstIdx == 0) return {};
    double value = (t.originIdx + t.firstIdx) * t.mant * std::pow(10.0, t.exp);
    char buf[80];
    std::snprintf(buf, std::min(sizeof buf, maxLength + 1), "%co: %.17g%s", axis, value,
                  std::fabs(t.firstIdx) > 1e14 ? "?!" : "");
    return buf;
}

}  // namespace

void COscillografFunc::calcAxisTicks(double& hi, double& lo, std::int32_t pixels, COscillografTicks& ticks) {
    const int divisions = divisionsFor(pixels, ticks.minPx);
    const std::uint8_t snap = ticks.snap;
    ticks.snap = 0;

    bool usable = finiteBounds(lo, hi);
    bool ordered = usable && lo <= hi;
    double gLo = ordered ? lo : hi, gHi = ordered ? hi : lo;
    if (!usable || !computeGrid(gHi, gLo, divisions, ticks)) {
        computeGrid(1.0, -1.0, divisions, ticks);
        return;
    }
    if (!ordered) return;
    if (snap & 1) lo = ticks.firstTick;
    if (snap & 2) {
        double v = std::ceil(ticks.range / ticks.tickStep) * ticks.tickStep + ticks.firstTick;
        if (v < hi) v += ticks.tickStep;
        hi = v;
    }
}

bool COscillografFunc::layout(const RECT& client, COscillografAxes& a, COscillografTicks& ticksX,
                              COscillografTicks& ticksY) {
    const std::int32_t width = client.right - client.left;
    const std::int32_t height = client.bottom - client.top;
    calcAxisTicks(a.hiX, a.loX, width - a.mL - a.mR, ticksX);
    calcAxisTicks(a.hiY, a.loY, height - a.mT - a.mB, ticksY);

    a.mB = (ticksX.offsetMode || ticksY.offsetMode || a.coordLine) ? a.baseMB + 16 : a.baseMB;

    auto [loY, hiY] = mapBounds(a.loY, a.hiY);
    a.scaleY = hiY == loY ? -1.0 : (a.mT + a.mB + 1 - client.bottom) / (hiY - loY);
    a.offY = (client.bottom - a.mT - a.mB) / 2 + a.mT - truncSafe(a.scaleY * (hiY + loY) * 0.5);

    auto [loX, hiX] = mapBounds(a.loX, a.hiX);
    a.scaleX = hiX == loX ? 1.0 : (client.right - a.mL - a.mR - 1) / (hiX - loX);
    a.offX = (client.right - a.mL - a.mR) / 2 + a.mL - truncSafe(a.scaleX * (hiX + loX) * 0.5);

    if (a.mB == a.lastMB) return false;
    a.lastMB = a.mB;
    return true;
}

LONG COscillografFunc::mapX(const RECT& client, const COscillografAxes& a, double v) {
    long double p = static_cast<long double>(v) * a.scaleX + a.offX;
    return clampToPixel(p, client.left + a.mL, client.right - a.mR - 1);
}

LONG COscillografFunc::mapY(const RECT& client, const COscillografAxes& a, double v) {
    long double p = static_cast<long double>(v) * a.scaleY + a.offY;
    return clampToPixel(p, client.top + a.mT, client.bottom - a.mB - 1);
}

void COscillografFunc::mapSampleSharedX(const RECT& client, const COscillografAxes& axes, int channels,
                                        double* const* data, POINT* const* pix, std::uint32_t index) {
    LONG x = mapX(client, axes, data[0][index]);
    for (int c = 0; c < channels; ++c) pix[c][index] = {x, mapY(client, axes, data[c + 1][index])};
}

void COscillografFunc::mapSamplePairs(const RECT& client, const COscillografAxes& axes, int channels,
                                      double* const* data, POINT* const* pix, std::uint32_t index) {
    for (int c = 0; c < channels; ++c)
        pix[c][index] = {mapX(client, axes, data[2 * c][index]), mapY(client, axes, data[2 * c + 1][index])};
}

void COscillografFunc::mapAllX(const RECT& client, const COscillografAxes& axes, COscillografBuffers& b) {
    forEachStored(b, [&](int channels, std::uint32_t n) { setSampleX(client, axes, b.data, b.pix, channels, n); });
}

void COscillografFunc::mapAllY(const RECT& client, const COscillografAxes& axes, COscillografBuffers& b) {
    forEachStored(b, [&](int channels, std::uint32_t n) { setSampleY(client, axes, b.data, b.pix, channels, n); });
}

void COscillografFunc::mapAllXY(const RECT& client, const COscillografAxes& axes, COscillografBuffers& b) {
    forEachStored(b, [&](int channels, std::uint32_t n) {
        setSampleX(client, axes, b.data, b.pix, channels, n);
        setSampleY(client, axes, b.data, b.pix, channels, n);
    });
}

COscillografMarks COscillografFunc::axisMarks(const RECT& client, const COscillografAxes& a,
                                              const COscillografTicks& tx, const COscillografTicks& ty) {
    using Kind = COscillografMarks::Kind;
    COscillografMarks m;
    const LONG plotLeft = client.left + a.mL, plotRight = client.right - a.mR;
    const LONG plotTop = client.top + a.mT, plotBottom = client.bottom - a.mB;

    // Tick 0 is firstTick, on or beyond the frame's first edge, and is skipped. The spans are
    // capped by the divisions the client size allows.
    const int spanX = tickSpan(tx, divisionsFor(client.right - client.left, tx.minPx)) + 1;
    for (int i = 1; i <= spanX; ++i) {
        double v = i * tx.tickStep + tx.firstTick;
        LONG x = tickPixel(v, a.scaleX, a.offX);
        if (x < plotRight) m.tickMarks.push_back({{x, plotBottom - 1}, {x, plotBottom - 4}});
        if (x - plotLeft > 20 && plotRight - x > 20)
            m.labels.push_back({Kind::XTick, {x - 13, plotBottom}, formatted("% .1f", tickLabelValue(tx, i, v))});
    }
    if (tx.exp != 0) m.labels.push_back({Kind::XExp, {plotRight - 40, plotBottom - 17}, exponentLabel(tx.exp)});

    const int spanY = tickSpan(ty, divisionsFor(client.bottom - client.top, ty.minPx)) + 1;
    for (int i = 1; i <= spanY; ++i) {
        double v = i * ty.tickStep + ty.firstTick;
        LONG y = tickPixel(v, a.scaleY, a.offY);
        if (y - plotTop > 0) m.tickMarks.push_back({{plotLeft + 1, y}, {plotLeft + 4, y}});
        if (y - plotTop > 9 && plotBottom - y > 10)
            m.labels.push_back({Kind::YTick, {plotLeft - 27, y - 8}, formatted("% .1f", tickLabelValue(ty, i, v))});
    }
    if (ty.exp != 0) m.labels.push_back({Kind::YExp, {plotLeft + 4, plotTop + 1}, exponentLabel(ty.exp)});

    std::string xPart = originPart('X', tx, 79);
    std::string yPart = originPart('Y', ty, 39);
    std::string line = xPart.empty() ? yPart : yPart.empty() ? xPart : xPart + "; " + yPart;
    if (line.size() > 79) line.resize(79);
    if (!line.empty()) m.labels.push_back({Kind::OriginLine, {client.left + 3, client.bottom - 17}, line});
    return m;
}
