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
    hessenberg_ = reduceToHessenberg();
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
    return respond(false);
}

CFreqResponseSolver::Complex CFreqResponseSolver::evaluateByInversion(double w) {
    omega = w;
    return respond(true);
}

CFreqResponseSolver::Complex CFreqResponseSolver::respond(bool byInversion) {
    Complex y0, y1;
    if (!byInversion && hessenberg_ && solveHessenberg(y0, y1)) {
        Y0 = y0;
        if (numChannel != denChannel) Y1 = y1;
    } else {
        if (n > 0) {
            buildDiagonal();
            subtractStateMatrix();
            invertInPlace();
            applyInputColumn();
        }
        Y0 = computeOutput(numChannel);
        if (numChannel != denChannel) Y1 = computeOutput(denChannel);
    }
    Complex H = Y0;
    if (numChannel != denChannel && std::norm(Y1) != 0) H = Y0 / Y1;
    if (H.real() == 0 && H.imag() == 0) {
        // A zero response gets a noise floor near -100 dB, so decibels and phase stay finite.
        const int rho1 = CrtRand();
        const int rho2 = CrtRand();
        const double magnitude = std::pow(10.0, (3.0 * rho1 / CRT_RAND_MAX - 101.5) / 20);
        H = std::polar(magnitude, 2 * std::numbers::pi * rho2 / CRT_RAND_MAX);
    }
    return H;
}

namespace {

// Does some state lie on a path from the input column to the channel row? State j reads
// state i when A(j, i) != 0.
bool inputReachesOutput(const double* const* M, std::uint32_t n, const double* channel) {
    // Marks the seeds and every state reached from them, downstream (what reads a marked
    // state) or upstream (what a marked state reads).
    const auto spread = [&](const auto& seed, bool downstream) {
        std::vector<char> marked(n, 0);
        std::vector<std::uint32_t> work;
        for (std::uint32_t i = 0; i < n; ++i)
            if (seed(i)) {
                marked[i] = 1;
                work.push_back(i);
            }
        while (!work.empty()) {
            const std::uint32_t i = work.back();
            work.pop_back();
            for (std::uint32_t j = 0; j < n; ++j)
                if (!marked[j] && (downstream ? M[j][i] : M[i][j]) != 0) {
                    marked[j] = 1;
                    work.push_back(j);
                }
        }
        return marked;
    };
    const std::vector<char> fromInput = spread([&](std::uint32_t i) { return M[i][n] != 0; }, true);
    const std::vector<char> toOutput = spread([&](std::uint32_t i) { return channel[i] != 0; }, false);
    for (std::uint32_t i = 0; i < n; ++i)
        if (fromInput[i] && toOutput[i]) return true;
    return false;
}

}  // namespace

bool CFreqResponseSolver::reduceToHessenberg() {
    const std::size_t m = n;
    if (m == 0) return false;
    // E of D(jw) = jw E: 1 for an integrator, 0 for a free variable or constraint; a sampled
    // state puts a function of its own period there and leaves the model to the inversion.
    std::vector<double> e(m, 1.0);
    descriptor_ = false;
    for (std::size_t i = 0; i < m; ++i) {
        switch (ids[i]) {
            case 951:
            case 956:
            case 957: break;
            case 950:
            case 955:
            case 952:
            case 958:
            case 151: return false;
            default:
                e[i] = 0;
                descriptor_ = true;
                break;
        }
    }
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j <= m; ++j)
            if (!std::isfinite(M[i][j])) return false;
    // A channel that reads no state gives exactly D both ways; one that reads states the input
    // never reaches must too, and the rotated coordinates would leave rounding residue there.
    const auto exactEitherWay = [&](std::uint8_t channel) {
        const double* row = M[n + channel];
        return std::all_of(row, row + n, [](double v) { return v == 0; }) || inputReachesOutput(M, n, row);
    };
    if (!exactEitherWay(numChannel) || !exactEitherWay(denChannel)) return false;
    try {
        if (descriptor_) R_.assign(m * m, 0.0);
        H_.resize(m * m);
        bq_.resize(m);
        cq0_.resize(m);
        cq1_.resize(m);
        T_.resize(m * m);
        z_.resize(m);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) H_[i * m + j] = M[i][j];
        bq_[i] = M[i][m];
        cq0_[i] = M[m + numChannel][i];
        cq1_[i] = M[m + denChannel][i];
    }
    if (descriptor_) {
        for (std::size_t i = 0; i < m; ++i) R_[i * m + i] = e[i];
        reduceDescriptor();
        return true;
    }
    // Reflection k, P = I - 2 v v^T on rows and columns k+1 .. m-1, zeroes column k below the
    // subdiagonal: H := P H P, and B, C := P B, P C (so that C^T x = (P C)^T (P x)).
    std::vector<double> v(m);
    for (std::size_t k = 0; k + 2 < m; ++k) {
        // A column already zero below the subdiagonal is left alone, so a model that is already
        // in Hessenberg form (a chain, a companion form) is solved in its own coordinates.
        bool zeroBelow = true;
        for (std::size_t i = k + 2; i < m && zeroBelow; ++i) zeroBelow = H_[i * m + k] == 0;
        if (zeroBelow) continue;
        double scale = 0;
        for (std::size_t i = k + 1; i < m; ++i) scale = std::max(scale, std::fabs(H_[i * m + k]));
        double norm2 = 0;
        for (std::size_t i = k + 1; i < m; ++i) {
            v[i] = H_[i * m + k] / scale;
            norm2 += v[i] * v[i];
        }
        const double alpha = v[k + 1] >= 0 ? -std::sqrt(norm2) : std::sqrt(norm2);
        v[k + 1] -= alpha;
        double vv = 0;
        for (std::size_t i = k + 1; i < m; ++i) vv += v[i] * v[i];
        if (vv == 0) continue;
        const double beta = 2 / vv;
        for (std::size_t j = 0; j < m; ++j) {  // rows: H := P H
            double s = 0;
            for (std::size_t i = k + 1; i < m; ++i) s += v[i] * H_[i * m + j];
            s *= beta;
            for (std::size_t i = k + 1; i < m; ++i) H_[i * m + j] -= s * v[i];
        }
        for (std::size_t i = 0; i < m; ++i) {  // columns: H := H P
            double* row = &H_[i * m];
            double s = 0;
            for (std::size_t j = k + 1; j < m; ++j) s += row[j] * v[j];
            s *= beta;
            for (std::size_t j = k + 1; j < m; ++j) row[j] -= s * v[j];
        }
        for (std::vector<double>* w : {&bq_, &cq0_, &cq1_}) {
            double s = 0;
            for (std::size_t i = k + 1; i < m; ++i) s += v[i] * (*w)[i];
            s *= beta;
            for (std::size_t i = k + 1; i < m; ++i) (*w)[i] -= s * v[i];
        }
        for (std::size_t i = k + 2; i < m; ++i) H_[i * m + k] = 0;
    }
    return true;
}

// With free variables or constraints E is singular, and rotations from both sides bring the
// pair to Q^T A Z = H upper Hessenberg and Q^T E Z = R upper triangular (E starts diagonal, so
// already triangular): column by column, a rotation of rows i-1, i zeroes H(i, j) below the
// subdiagonal, and the entry it brings below R's diagonal is zeroed by a rotation of columns
// i-1, i. B is rotated with the rows and C with the columns.
void CFreqResponseSolver::reduceDescriptor() {
    const std::size_t m = n;
    for (std::size_t j = 0; j + 2 < m; ++j) {
        for (std::size_t i = m - 1; i >= j + 2; --i) {
            const double x = H_[(i - 1) * m + j], y = H_[i * m + j];
            if (y == 0) continue;
            const double r = std::hypot(x, y), c = x / r, s = y / r;
            const auto rotateRows = [&](std::vector<double>& A, std::size_t from) {
                for (std::size_t k = from; k < m; ++k) {
                    const double a = A[(i - 1) * m + k], b = A[i * m + k];
                    A[(i - 1) * m + k] = c * a + s * b;
                    A[i * m + k] = c * b - s * a;
                }
            };
            rotateRows(H_, 0);
            rotateRows(R_, i - 1);
            H_[i * m + j] = 0;
            const double a = bq_[i - 1], b = bq_[i];
            bq_[i - 1] = c * a + s * b;
            bq_[i] = c * b - s * a;

            const double rx = R_[i * m + i], ry = R_[i * m + i - 1];
            if (ry == 0) continue;
            const double rr = std::hypot(rx, ry), cc = rx / rr, ss = ry / rr;
            const auto rotateColumns = [&](std::vector<double>& A, std::size_t rows) {
                for (std::size_t k = 0; k < rows; ++k) {
                    const double p = A[k * m + i - 1], q = A[k * m + i];
                    A[k * m + i - 1] = cc * p - ss * q;
                    A[k * m + i] = ss * p + cc * q;
                }
            };
            rotateColumns(R_, i + 1);
            rotateColumns(H_, m);
            R_[i * m + i - 1] = 0;
            for (std::vector<double>* w : {&cq0_, &cq1_}) {
                const double p = (*w)[i - 1], q = (*w)[i];
                (*w)[i - 1] = cc * p - ss * q;
                (*w)[i] = ss * p + cc * q;
            }
        }
    }
}

bool CFreqResponseSolver::solveHessenberg(Complex& y0, Complex& y1) {
    const std::size_t m = n;
    // T = jw I - H (or jw R - H), upper Hessenberg; z = Q^T B.
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t from = i == 0 ? 0 : i - 1;
        if (descriptor_) {
            for (std::size_t j = from; j < m; ++j) T_[i * m + j] = Complex(-H_[i * m + j], omega * R_[i * m + j]);
        } else {
            for (std::size_t j = from; j < m; ++j) T_[i * m + j] = -H_[i * m + j];
            T_[i * m + i] += Complex(0, omega);
        }
        z_[i] = bq_[i];
    }
    // Elimination with partial pivoting: only the subdiagonal entry can be exchanged in.
    for (std::size_t k = 0; k < m; ++k) {
        Complex* rowK = &T_[k * m];
        if (k + 1 < m) {
            Complex* rowN = &T_[(k + 1) * m];
            if (std::norm(rowN[k]) > std::norm(rowK[k])) {
                for (std::size_t j = k; j < m; ++j) std::swap(rowK[j], rowN[j]);
                std::swap(z_[k], z_[k + 1]);
            }
        }
        const Complex p = rowK[k];
        if (!(std::norm(p) > DBL_EPSILON)) return false;
        if (k + 1 < m) {
            Complex* rowN = &T_[(k + 1) * m];
            const Complex f = rowN[k] / p;
            const double fr = f.real(), fi = f.imag();
            for (std::size_t j = k + 1; j < m; ++j) {
                const double ar = rowK[j].real(), ai = rowK[j].imag();
                rowN[j] = Complex(rowN[j].real() - (fr * ar - fi * ai), rowN[j].imag() - (fr * ai + fi * ar));
            }
            z_[k + 1] -= f * z_[k];
        }
    }
    for (std::size_t k = m; k-- > 0;) {
        const Complex* rowK = &T_[k * m];
        double sr = z_[k].real(), si = z_[k].imag();
        for (std::size_t j = k + 1; j < m; ++j) {
            const double ar = rowK[j].real(), ai = rowK[j].imag();
            const double br = z_[j].real(), bi = z_[j].imag();
            sr -= ar * br - ai * bi;
            si -= ar * bi + ai * br;
        }
        z_[k] = Complex(sr, si) / rowK[k];
    }
    Complex s0{}, s1{};
    for (std::size_t i = 0; i < m; ++i) {
        s0 += cq0_[i] * z_[i];
        s1 += cq1_[i] * z_[i];
    }
    y0 = s0 + M[m + numChannel][m];
    y1 = s1 + M[m + denChannel][m];
    return true;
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
    if (RefuseUnstartedLinearization(*this)) return;
    if (n > 0xFFFF || !provideAbcdWorkspace()) return;
    linearize();

    // The solver reads the model from row 0, column 0; the workspace counts both from 1.
    const std::uint32_t modelRows = n + amntAbcdChannels;
    std::vector<const double*> rows(modelRows);
    for (std::uint32_t r = 0; r < modelRows; ++r) rows[r] = context.abcdMatrix[r + 1] + 1;
    CFreqResponseSolver solver(rows.data(), context.abcdRowIds + 1, context.abcdRowPeriods + 1,
                               static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(amntAbcdChannels),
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
