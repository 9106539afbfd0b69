// Step responses of an RC and a series RLC circuit: the kernel (the circuit recorded as nodes,
// elements and wires, ERK44a at a fixed step) against ngspice in batch mode (trapezoidal rule,
// tight tolerances, at most a tenth of the step, resampled on the same grid) and against the
// closed forms. Prints the largest difference of each pair.
#include "ngspice_run.h"
#include "tests/kernel/circuit_recorder.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<double> runKernel(CSimEngine& e, int hold, double timeEnd, double dT) {
    e.buildModel(circuit::kNodeDriven);
    e.setSimProp(0, timeEnd, dT, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    std::atomic<std::uint8_t> flags{0};
    std::vector<double> samples;
    do {
        e.step(flags);
        samples.push_back(*e.getBlkState(hold, 1));
    } while (flags.load() != 0);
    return samples;
}

struct Comparison {
    const char* name;
    double dT;
    std::vector<double> kernel, spice;
    std::function<double(double)> exact;
};

void report(const Comparison& c) {
    const std::size_t n = std::min(c.kernel.size(), c.spice.size());
    double ks = 0, ke = 0, se = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * c.dT;
        ks = std::max(ks, std::fabs(c.kernel[i] - c.spice[i]));
        ke = std::max(ke, std::fabs(c.kernel[i] - c.exact(t)));
        se = std::max(se, std::fabs(c.spice[i] - c.exact(t)));
    }
    std::printf("%-28s %6zu samples  |kernel-ngspice| %.3e  |kernel-exact| %.3e  |ngspice-exact| %.3e\n", c.name, n,
                ks, ke, se);
}

const char* kOptions = ".options method=trap reltol=1e-9 abstol=1e-15 vntol=1e-12 chgtol=1e-18\n";

}  // namespace

int main() {
    // RC: 1 V step, 1 kOhm, 1 uF; tau = 1 ms, dT = 10 us, 2 ms.
    {
        const double E = 1, R = 1e3, C = 1e-6, tau = R * C, dT = 1e-5, T = 2e-3;
        CSimEngine e;
        circuit::Recorder rec(e, circuit::kNodeDriven);
        const int cap = circuit::seriesLoop(rec, E, {{circuit::kR, R}, {circuit::kC, C}}).elements[1];
        const int v = rec.probe(cap, 2);
        Comparison c{"RC   capacitor voltage", dT, runKernel(e, v, T, dT), {},
                     [=](double t) { return E * (1 - std::exp(-t / tau)); }};
        const spice::Result s = spice::run(std::string("RC\nV1 a 0 DC 1\nR1 a b 1k\nC1 b 0 1u IC=0\n") + kOptions,
                                           "tran 10u 2m 0 1u uic\nlinearize v(b)\nwrdata $DIR/out.txt v(b)");
        if (!s.ok) {
            std::printf("ngspice did not run\n");
            return 1;
        }
        c.spice = s.columns[1];
        report(c);
    }
    // Series RLC: 1 V step, 10 Ohm, 1 mH, 1 uF; zeta = 0.158, dT = 0.2 us, 300 us.
    {
        const double E = 1, R = 10, L = 1e-3, C = 1e-6, dT = 2e-7, T = 3e-4;
        const double w0 = 1 / std::sqrt(L * C), zeta = R / 2 * std::sqrt(C / L), wd = w0 * std::sqrt(1 - zeta * zeta);
        CSimEngine e;
        circuit::Recorder rec(e, circuit::kNodeDriven);
        const int cap =
            circuit::seriesLoop(rec, E, {{circuit::kR, R}, {circuit::kL, L}, {circuit::kC, C}}).elements[2];
        const int v = rec.probe(cap, 2);
        Comparison c{"RLC  capacitor voltage", dT, runKernel(e, v, T, dT), {}, [=](double t) {
                         return E * (1 - std::exp(-zeta * w0 * t) *
                                             (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t)));
                     }};
        const spice::Result s =
            spice::run(std::string("RLC\nV1 a 0 DC 1\nR1 a b 10\nL1 b m 1m IC=0\nC1 m 0 1u IC=0\n") + kOptions,
                       "tran 0.2u 300u 0 0.02u uic\nlinearize v(m)\nwrdata $DIR/out.txt v(m)");
        if (!s.ok) {
            std::printf("ngspice did not run\n");
            return 1;
        }
        c.spice = s.columns[1];
        report(c);
    }
    return 0;
}
