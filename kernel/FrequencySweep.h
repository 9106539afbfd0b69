// CFreqResponseSolver: the transfer function of a linearized model at one angular frequency,
// H(jw) = C (D(jw) - A)^-1 B + D, where D(jw) puts on the diagonal of each state row what the
// block behind it does at that frequency (jw for an integrator, e^{jwT} for a sampled state)
// and 0 for the rows of free variables and constraints, so algebraic loops stay in the system.
#pragma once

#include <complex>
#include <cstdint>

class CFreqResponseSolver {
public:
    using Complex = std::complex<double>;

    // `M` row r (0-based) is the linear model's row r from column 0: rows 0..n-1 the state
    // rows (columns 0..n-1 the states, column n the input), rows n + k the output channels.
    // `ids` and `periods` per row. The selector's high nibble picks the numerator's channel,
    // the low nibble the denominator's, each modulo `channels`.
    CFreqResponseSolver(const double* const* M, const std::int32_t* ids, const double* periods, std::uint16_t n,
                        std::uint16_t channels, std::uint8_t selector);
    ~CFreqResponseSolver();
    CFreqResponseSolver(const CFreqResponseSolver&) = delete;
    CFreqResponseSolver& operator=(const CFreqResponseSolver&) = delete;

    // False when the working matrix could not be had; evaluate must not be called then.
    bool ready() const { return n == 0 || W != nullptr; }
    Complex evaluate(double omega);

    // ---- fields, in order ----
    const double* const* M;
    const std::int32_t* ids;
    const double* periods;
    Complex** W;
    std::uint16_t n;
    std::uint16_t* swapFrom;
    std::uint16_t* swapTo;
    Complex Y0, Y1;
    std::uint8_t numChannel, denChannel;
    double omega;

private:
    void buildDiagonal();
    void subtractStateMatrix();
    void invertInPlace();
    void applyInputColumn();
    Complex computeOutput(std::uint8_t channel) const;

    Complex* X;            // response of the states to a unit input
    std::uint16_t swaps;   // exchanges recorded by the last inversion
};
