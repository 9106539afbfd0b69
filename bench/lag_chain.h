// The chain of N first-order lags the kernel benchmarks share, x_i' = x_(i-1) - x_i with
// x_0 = 1, integrated with ERK44a at dT = 0.01: the model as the kernel's recording interface
// builds it (one integrator 951 and one summator 101 per state, a constant 700 at the head),
// a run of it, and a hand-written RK4 loop over the same equations to check it against.
#pragma once

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace lagchain {

constexpr double kDT = 0.01;

// Records the chain into `e`: idBlk of state i (0-based) integrator 2 + 2i, summator 3 + 2i;
// the constant is 1.
inline void record(CSimEngine& e, int n) {
    e.createBlock(700, 0, 1, 1);
    e.setBlkParam(1, 1, 1.0);
    for (int i = 0; i < n; ++i) {
        const int x = 2 + 2 * i, sum = 3 + 2 * i;
        const int upstream = i == 0 ? 1 : x - 2;
        e.createBlock(951, 1, 1, 2);
        e.createBlock(101, 2, 1, 2);
        e.createWire(upstream, 1, 1, sum);  // + x_(i-1)
        e.createWire(x, 1, 2, sum);         // - x_i
        e.setBlkParam(sum, 2, -1.0);
        e.createWire(sum, 1, 1, x);
    }
}

// The built chain, set for runs of exactly `steps` steps (t from 0 to (steps - 1) dT).
inline std::unique_ptr<CSimEngine> build(int n, int steps) {
    auto e = std::make_unique<CSimEngine>();
    record(*e, n);
    e->buildModel(2107);
    e->setSimProp(0, (steps - 1) * kDT, kDT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    return e;
}

// Last-stage values of the integrators after `steps` steps of a fresh run (what their outputs
// show).
inline std::vector<double> runKernel(CSimEngine& e, int n, int steps) {
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < steps; ++s) e.step(flags);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = *e.getBlkState(2 + 2 * i, 1);
    return out;
}

// The same arithmetic by hand: stage values x0 + a k, the step x0 + sum b k, and the fourth
// stage value x0 + k3 that an integrator's output shows after the step. `state`, when given,
// receives x after the last step.
inline std::vector<double> runHand(int n, int steps, std::vector<double>* state = nullptr) {
    const std::size_t m = static_cast<std::size_t>(n);
    std::vector<double> x(m, 0.0), y(m), k1(m), k2(m), k3(m), k4(m), last(m);
    auto deriv = [&](const std::vector<double>& v, std::vector<double>& k) {
        double upstream = 1.0;
        for (std::size_t i = 0; i < m; ++i) {
            k[i] = (upstream - v[i]) * kDT;
            upstream = v[i];
        }
    };
    for (int s = 0; s < steps; ++s) {
        deriv(x, k1);
        for (std::size_t i = 0; i < m; ++i) y[i] = x[i] + 0.5 * k1[i];
        deriv(y, k2);
        for (std::size_t i = 0; i < m; ++i) y[i] = x[i] + 0.0 * k1[i] + 0.5 * k2[i];
        deriv(y, k3);
        for (std::size_t i = 0; i < m; ++i) y[i] = last[i] = x[i] + 0.0 * k1[i] + 0.0 * k2[i] + 1.0 * k3[i];
        deriv(y, k4);
        for (std::size_t i = 0; i < m; ++i)
            x[i] = x[i] + (1.0 / 6) * k1[i] + (1.0 / 3) * k2[i] + (1.0 / 3) * k3[i] + (1.0 / 6) * k4[i];
    }
    if (state) *state = x;
    return last;
}

inline bool agree(const std::vector<double>& a, const std::vector<double>& b, double tolerance = 1e-12) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
    return true;
}

}  // namespace lagchain
