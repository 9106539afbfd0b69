// Device models checked by conservation and against the kernel's own elements beyond their
// operating points: the machines' energy balances over a run, the transistors' saturation and
// leakage beside the kernel's transistors, the op-amp model beside the kernel's amplifier.
// Each model is compiled straight into an engine inside a circuit recorded around it; values
// are read through sample-and-holds, which show each step's starting state, so that sums over
// the samples are quadratures of the solution itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/shapes/compiled_template.h"

namespace {

using namespace cmp_kernel;

// The trapezoidal integral of samples taken every dt.
class Integral {
public:
    void add(double y, double dt) {
        if (started_) sum_ += (last_ + y) / 2 * dt;
        last_ = y;
        started_ = true;
    }
    double operator()() const { return sum_; }

private:
    double sum_ = 0, last_ = 0;
    bool started_ = false;
};

// What a machine's run took in and where it went, each in joules up to the time sampled.
struct Balance {
    double in = 0, copper = 0, magnetic = 0, kinetic = 0, load = 0;
    double residual() const { return in - copper - magnetic - kinetic - load; }
};

}  // namespace

// The shunt DC machine started on 220 V with its field switched on at the same instant
// (69.3 V = Rш Iш.н on the field winding), its shaft loaded by viscous friction 0.1 N m s
// (a 10 Ohm resistor from the shaft to ground: torque w / 10); RK4 at 1 ms for 4 s. At every
// half second the energy drawn from both supplies equals the copper losses of armature and field
// (Rя Ia^2 + Rш If^2), the field's magnetic energy (Rш Tш) If^2 / 2, the shaft's kinetic energy
// J w^2 / 2 and the work done on the load, all integrated over the samples; the balance closes
// within 1e-6 of the energy drawn (measured: 2e-3 J of 3e4 to 1e5 J, some 6e-8). The run is no
// steady state: the armature takes U / Rя = 303 A at the start, the field rises with
// Tш = 0.895 s, so the shaft overshoots while the field is weak (above 290 rad/s near 2 s) and
// falls back towards U / (Cе Фн + Rя 0.1 / Cм Фн) = 273.8 rad/s, which it has not reached at 4 s.
TEST(MachineBalances, DcMachineEnergyClosesOverItsRunUp) {
    const double U = 220, Uf = 110 * 0.63, Ra = 0.725, Rf = 110, Lf = 110 * 0.895, J = 0.3, friction = 10;
    int ia = 0, iField = 0, speed = 0, loadCurrent = 0;
    Compiled m(32966, [&](Recorder& rec) {
        const int w = rec.node(), a = rec.node(), f = rec.node();
        ia = rec.probe(rec.between(circuit::kE, U, a, 0), 1);
        iField = rec.probe(rec.between(circuit::kE, Uf, f, 0), 1);
        const int load = rec.between(circuit::kR, friction, w, 0);
        speed = rec.probe(load, 2);
        loadCurrent = rec.probe(load, 1);
        return std::vector<int>{w, a, 0, f, 0};
    });
    const double dt = 1e-3;
    Integral in, copper, load;
    int checked = 0;
    double firstCurrent = 0, peak = 0, last = 0;
    steps(m.e, 4001, dt, [&](int k) {
        const double i = value(m.e, ia, 1), f = value(m.e, iField, 1), w = value(m.e, speed, 1);
        if (k == 1) firstCurrent = i;
        in.add(U * i + Uf * f, dt);
        copper.add(Ra * i * i + Rf * f * f, dt);
        load.add(w * value(m.e, loadCurrent, 1), dt);
        peak = std::max(peak, w);
        last = w;
        if ((k - 1) % 500 != 0 || k == 1) return;
        const Balance b{in(), copper(), Lf * f * f / 2, J * w * w / 2, load()};
        EXPECT_NEAR(b.residual(), 0.0, 1e-6 * b.in) << "t " << (k - 1) * dt << ": in " << b.in << " copper " << b.copper
                                                    << " magnetic " << b.magnetic << " kinetic " << b.kinetic
                                                    << " load " << b.load;
        ++checked;
    });
    EXPECT_EQ(checked, 8);
    EXPECT_NEAR(firstCurrent, U / Ra, 1e-6);
    EXPECT_GT(peak, 290.0);
    EXPECT_LT(last, peak - 10);
    EXPECT_GT(last, 220 / (0.7 + 0.725 * 0.1 / 0.7));
}
