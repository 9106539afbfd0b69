// The frequency-response sweep: the linear model evaluated on a grid of angular frequencies
// and drawn point by point into oscilloscopes found by their Q7ID, as a Bode pair or as one
// complex-plane plot.
#include "kernel/FrequencySweep.h"

#include "kernel/Analysis.h"
#include "kernel/KernelMessage.h"
#include "kernel/SimEngine.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/thread/crtrand.h"
#include "platform/win/msgbox.h"
#include "viz/SVRegistry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// The most points a sweep draws: every one is a sample of an oscilloscope buffer.
constexpr std::int64_t kMaxSweepPoints = 1 << 20;

void message(UINT text, UINT caption) { KernelMessage(text, caption, MB_OK | MB_ICONINFORMATION); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFreqResponseSolver

CFreqResponseSolver::CFreqResponseSolver(const double* const* M_, const std::int32_t* ids_, const double* periods_,
                                         std::uint16_t n_, std::uint16_t channels, std::uint8_t selector)
    : M(M_), ids(ids_), periods(periods_), W(nullptr), n(n_), swapFrom(nullptr), swapTo(nullptr), Y0(), Y1(),
      numChannel(static_cast<std::uint8_t>(channels ? (selector / 16) % channels : 0)),
      denChannel(static_cast<std::uint8_t>(channels ? (selector % 16) % channels : 0)), omega(0), X(nullptr),
      swaps(0) {
    if (n == 0) return;
    const std::size_t size = n;
    auto* rows = new (std::nothrow) Complex*[size];
    auto* block = new (std::nothrow) Complex[size * size];
    swapFrom = new (std::nothrow) std::uint16_t[size];
    swapTo = new (std::nothrow) std::uint16_t[size];
    X = new (std::nothrow) Complex[size];
    if (!rows || !block || !swapFrom || !swapTo || !X) {
        delete[] rows;
        delete[] block;
        return;
    }
    for (std::size_t i = 0; i < size; ++i) rows[i] = block + i * size;
    W = rows;
}

CFreqResponseSolver::~CFreqResponseSolver() {
    // The rows are exchanged while inverting; the block starts at the lowest row address.
    if (W) delete[] *std::min_element(W, W + n);
    delete[] W;
    delete[] swapFrom;
    delete[] swapTo;
    delete[] X;
}

CFreqResponseSolver::Complex CFreqResponseSolver::evaluate(double w) {
    omega = w;
    if (n > 0) {
        buildDiagonal();
        subtractStateMatrix();
        invertInPlace();
        applyInputColumn();
    }
    Y0 = computeOutput(numChannel);
    Complex H = Y0;
    if (numChannel != denChannel) {
        Y1 = computeOutput(denChannel);
        if (std::norm(Y1) != 0) H = Y0 / Y1;
    }
    if (H.real() == 0 && H.imag() == 0) {
        // A zero response gets a noise floor near -100 dB, so decibels and phase stay finite.
        const int rho1 = CrtRand();
        const int rho2 = CrtRand();
        const double magnitude = std::pow(10.0, (3.0 * rho1 / CRT_RAND_MAX - 101.5) / 20);
        H = std::polar(magnitude, 2 * std::numbers::pi * rho2 / CRT_RAND_MAX);
    }
    return H;
}

// D(jw): what each state row's block does at omega; 0 for free variables and constraints.
void CFreqResponseSolver::buildDiagonal() {
    for (std::uint16_t i = 0; i < n; ++i) std::fill(W[i], W[i] + n, Complex{});
    for (std::uint16_t i = 0; i < n; ++i) {
        Complex d{};
        switch (ids[i]) {
            case 951:
            case 956:
            case 957: d = {0, omega}; break;  // jw
            case 950:
            case 955:
            case 952:
            case 958: d = std::polar(1.0, omega * periods[i]); break;  // e^{jwT}
            case 151: {
                // jwT / (1 - e^{-jwT}), the inverse of the hold's response; 1 in the limit a -> 0.
                const double a = omega * periods[i];
                const double f = (std::cos(a) - 1) * (std::cos(a) - 1) + std::sin(a) * std::sin(a);
                d = f != 0 ? Complex{a * std::sin(a) / f, a * (1 - std::cos(a)) / f} : Complex{1, 0};
                break;
            }
            default: break;
        }
        W[i][i] = d;
    }
}

// W = D(jw) - A
void CFreqResponseSolver::subtractStateMatrix() {
    for (std::uint16_t i = 0; i < n; ++i)
        for (std::uint16_t j = 0; j < n; ++j) W[i][j] -= M[i][j];
}

// Gauss-Jordan in place with partial pivoting; a column without a usable pivot is skipped.
void CFreqResponseSolver::invertInPlace() {
    swaps = 0;
    for (std::uint16_t j = 0; j < n; ++j) {
        std::uint16_t k = n;
        double best = DBL_EPSILON;
        for (std::uint16_t r = j; r < n; ++r) {
            const double size = std::norm(W[r][j]);
            if (size > best) {
                best = size;
                k = r;
            }
        }
        if (k == n) continue;
        if (k != j) {
            std::swap(W[j], W[k]);
            swapFrom[swaps] = j;
            swapTo[swaps] = k;
            ++swaps;
        }
        Complex* pivotRow = W[j];
        const Complex p = pivotRow[j];
        pivotRow[j] = 1.0 / p;
        for (std::uint16_t i = 0; i < n; ++i) {
            if (i == j) continue;
            Complex* row = W[i];
            row[j] /= p;
            const Complex f = row[j];
            for (std::uint16_t l = 0; l < n; ++l)
                if (l != j) row[l] -= pivotRow[l] * f;
        }
        for (std::uint16_t l = 0; l < n; ++l)
            if (l != j) pivotRow[l] = -pivotRow[l] / p;
    }
    for (std::uint16_t s = swaps; s-- > 0;)
        for (std::uint16_t i = 0; i < n; ++i) std::swap(W[i][swapFrom[s]], W[i][swapTo[s]]);
}

// X = W B: the states' response to a unit input.
void CFreqResponseSolver::applyInputColumn() {
    for (std::uint16_t i = 0; i < n; ++i) {
        Complex sum{};
        for (std::uint16_t j = 0; j < n; ++j) sum += W[i][j] * M[j][n];
        X[i] = sum;
    }
}

// Y = C_c X + D_c
CFreqResponseSolver::Complex CFreqResponseSolver::computeOutput(std::uint8_t channel) const {
    const double* row = M[n + channel];
    Complex sum{};
    for (std::uint16_t i = 0; i < n; ++i) sum += row[i] * X[i];
    return sum + row[n];
}

// ---------------------------------------------------------------------------------------------
// The sweep

void CSimEngine::sweepFrequencyResponse() {
    if (amntAbcdInputs != 1 || amntAbcdOutputs != 1) {
        if (amntAbcdInputs > 1 || amntAbcdOutputs > 1) message(ids::kMsgMimo, ids::kCaptionRunner);
        return;
    }
    if (amntAbcdChannels == 0) return;
    const std::int32_t A = analyzeWords[2];
    const std::int32_t P = analyzeWords[3];
    const std::int32_t D = analyzeWords[4];
    const std::int32_t flags = analyzeWords[5];
    const std::int32_t offset = analyzeWords[6];
    const bool logGrid = flags & SweepLogGrid;
    const bool decibels = flags & SweepDecibels;
    const bool complexPlane = flags & SweepComplexPlane;
    const bool compressed = flags & SweepCompressed;
    if (P <= 0 || D <= 0 || std::int64_t{P} * D + 1 > kMaxSweepPoints) {
        message(ids::kMsgBadGrid, ids::kCaptionRunner);
        return;
    }

    const std::uint32_t n = amntStateful + std::max(amntUnknowns, amntConstraints);
    if (n > 0xFFFF || !provideAbcdWorkspace()) return;
    linearize();

    // The solver reads the model from row 0, column 0; the workspace counts both from 1.
    const std::uint32_t modelRows = n + amntAbcdChannels;
    std::vector<const double*> rows(modelRows);
    for (std::uint32_t r = 0; r < modelRows; ++r) rows[r] = context.abcdMatrix[r + 1] + 1;
    CFreqResponseSolver solver(rows.data(), context.abcdRowIds + 1, context.abcdRowPeriods + 1,
                               static_cast<std::uint16_t>(n), amntAbcdChannels,
                               static_cast<std::uint8_t>(analyzeWords[8] & 0xFF));
    if (!solver.ready()) return;

    const int slot1 = oscillFindByQ7ID(analyzeWords[9]);
    const int slot2 = complexPlane ? slot1 : oscillFindByQ7ID(analyzeWords[10]);
    if (slot1 < 0) message(ids::kMsgServerMissing, ids::kCaptionBlocks);
    if (slot2 < 0 && !complexPlane) message(ids::kMsgServerMissing, ids::kCaptionBlocks);
    if (slot1 < 0 || slot2 < 0) return;

    const std::uint32_t w = static_cast<std::uint32_t>(P * D + 1);
    {
        // Both slots are held while the plots are sized; a complex plane uses one.
        COscillUse use1(slot1);
        COscillUse use2(complexPlane ? -1 : slot2);
        CSV_OscillografDirect* osc1 = use1.server();
        CSV_OscillografDirect* osc2 = complexPlane ? osc1 : use2.server();
        if (!osc1 || !osc2) return;
        std::this_thread::yield();
        osc1->initBuffers(false, 1, w);
        if (!complexPlane) osc2->initBuffers(false, 1, w);
    }
    const double omega0 = std::pow(10.0, A);
    const double step = std::pow(10.0, D) * omega0 / (w - 1);

    for (std::uint32_t k = 0; k < w; ++k) {
        const double exponent = A + static_cast<double>(k) / P;
        const double omega = logGrid ? std::pow(10.0, exponent) : omega0 + k * step;
        const CFreqResponseSolver::Complex H = solver.evaluate(omega);
        const double r = std::abs(H);
        if (complexPlane) {
            double point[2] = {H.real(), H.imag()};
            if (compressed) {
                if (r >= 2) {
                    const double L = (std::log10(r) + 2 - std::log10(2.0)) / r;
                    point[0] *= L;
                    point[1] *= L;
                }
            } else if (decibels) {
                // A polar plot of decibels: negative levels sit just off the origin.
                double g = 20 * std::log10(r) + offset;
                if (g < 0) g = 1e-9;
                point[0] = g * H.real() / r;
                point[1] = g * H.imag() / r;
            }
            std::this_thread::yield();
            COscillUse use(slot1);
            if (!use.server()) break;
            use.server()->addSample(point);
        } else {
            const double x = logGrid ? exponent : omega;
            const double m = decibels ? 20 * std::log10(r) + offset : r;
            const double phase = std::atan2(H.imag(), H.real()) * 180 / std::numbers::pi;
            std::this_thread::yield();
            COscillUse use1(slot1);
            COscillUse use2(slot2);
            if (!use1.server() || !use2.server()) break;
            const double magnitudeSample[2] = {x, m};
            const double phaseSample[2] = {x, phase};
            use1.server()->addSample(magnitudeSample);
            use2.server()->addSample(phaseSample);
        }
    }
}
