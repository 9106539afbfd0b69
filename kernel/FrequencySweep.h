// CFreqResponseSolver: the transfer function of a linearized model at one angular frequency,
// H(jw) = C (D(jw) - A)^-1 B + D, where D(jw) puts on the diagonal of each state row what the
// block behind it does at that frequency (jw for an integrator, e^{jwT} for a sampled state)
// and 0 for the rows of free variables and constraints, so algebraic loops stay in the system.
//
// When every state row is an integrator, D(jw) = jw I, and A is brought once to upper
// Hessenberg form H = Q^T A Q by Householder reflections; each frequency then solves
// (jw I - H) z = Q^T B in O(n^2) and H(jw) = (Q^T C) z + D. With free variables and
// constraints beside the integrators D(jw) = jw E, E diagonal of ones and zeros, and rotations
// bring (A, E) to (H, R), R upper triangular, so (jw R - H) z = Q^T B. Sampled states, points at which
// that solve meets a pivot the inversion would skip, and models in which no state lies on a
// path from the input to an output channel (whose response is exactly D) are solved by
// inverting D(jw) - A at each point.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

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
    // The same response by inverting D(jw) - A at this point, whatever the model.
    Complex evaluateByInversion(double omega);
    // True when evaluate solves Hessenberg systems for this model.
    bool usesHessenberg() const { return hessenberg_; }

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
    Complex respond(bool byInversion);
    // The Hessenberg form, Q^T B and Q^T C of both channels; false leaves the model to the
    // inversion.
    bool reduceToHessenberg();
    void reduceDescriptor();  // rows of free variables or constraints: H and R by rotations
    // z = (jw I - H)^-1 Q^T B, then the channel's output; false at a pivot the inversion skips.
    bool solveHessenberg(Complex& y0, Complex& y1);

    Complex* X;            // response of the states to a unit input
    std::uint16_t swaps;   // exchanges recorded by the last inversion

    bool hessenberg_ = false;
    bool descriptor_ = false;           // some row has 0 on the diagonal of D(jw): jw R - H
    std::vector<double> H_;             // n x n, row-major, zero below the first subdiagonal
    std::vector<double> R_;             // n x n upper triangular, with descriptor_ only
    std::vector<double> bq_, cq0_, cq1_;  // Q^T B, Q^T C of the numerator and denominator channels
    std::vector<Complex> T_, z_;        // working matrix jw I - H and right-hand side
};
