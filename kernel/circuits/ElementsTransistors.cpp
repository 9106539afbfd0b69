// The bipolar and field-effect transistors as block tables.
//
// They are made of the same piecewise-linear junctions as the diodes (ElementsDiodes.cpp): a
// comparator (129) picks a line and multiplexers (140) give its voltage and resistance, deciding
// at the first evaluation of a step and holding the choice for its later stages and probes. The
// bipolar transistor adds a collector current source h21 * max(i_b, 0) with a normal noise term
// and the collector-base (Miller) capacitance; the field-effect transistor has a square-law
// channel, a source resistance behind an internal point q, a body diode and its capacitances.
// Every capacitance is an integrator of its free-variable current over C, with a constraint on
// the voltage it must hold; all start uncharged.
//
// Block #1 is a parameter holder (713): the sub-model reads P1, P2 ... while it runs, so a
// parameter set on a built element takes effect at once. Its last parameter is a 0.0 used as
// the zero line and as the unread flow input of the free variables.
//
// Notation as in ElementsPassive.cpp: #k is output 1 of block k, V1..V3 the terminal potentials.
// A terminal current is what the element delivers into that terminal's node; the compiler
// negates none of them, and the three always sum to zero.
//
// | id   | element               | terminals                      | blocks | free var / constr | out1, out2 |
// |------|-----------------------|--------------------------------|--------|-------------------|------------|
// | 1031 | NPN bipolar           | 1 collector, 2 base, 3 emitter | 31     | 1 / 1             | none       |
// | 1032 | PNP bipolar           | as NPN                         | 31     | 1 / 1             | none       |
// | 1033 | nFET1 (Cds only)      | 1 drain, 2 gate, 3 source      | 25     | 3 / 3             | none       |
// | 1034 | pFET1 (Cds only)      | as nFET1                       | 25     | 3 / 3             | none       |
// | 1035 | nFET2 (Cds, Cgs, Cdg) | as nFET1                       | 36     | 5 / 5             | none       |
// | 1036 | pFET2 (Cds, Cgs, Cdg) | as nFET1                       | 36     | 5 / 5             | none       |
//
// Holders (index: name, preset):
//   bipolar 1: h21 70, 2: Eb 0.55, 3: Us 0.45, 4: Icbb 9e-6, 5: Ccb 5e-11, 6: Rb 20, 7: Re 1,
//           8: Ebz -5.5, 9: ND 3e-6, 10: Rcbb 1e7, 11: 0
//   FET     1: S 5, 2: Uto 1.7, 3: Cdg 2e-10, 4: Cgs 1e-9, 5: Cds 5e-10, 6: RdsOn 0.01,
//           7: reverse resistance of the body diode 1e7, 8: 0 (FET1 holds Cdg and Cgs unread)
#include "kernel/circuits/Schematic.h"

namespace Schematic {
namespace {

// Output k of the element's parameter holder.
constexpr Input P(std::uint8_t k) { return blk(1, k); }

constexpr std::array<double, kRowParams> kBipolarHolder = {70.0, 0.55, 0.45, 9e-06, 5e-11, 20.0,
                                                           1.0, -5.5, 3e-06, 1e7, 0.0};
constexpr std::array<double, kRowParams> kFetHolder = {5.0, 1.7, 2e-10, 1e-09, 5e-10, 0.01, 1e7, 0.0};

// NPN, u_be = V2 - V3, u_bc = V2 - V1.
// Base-emitter junction, c = [u_be > Eb] + [u_be > Ebz]: c = 2 i_b = (u_be - Eb) / Rb,
// c = 1 i_b = u_be / Rcbb, c = 0 i_b = (u_be - Ebz) / Rb (reverse breakdown).
// Base-collector junction: i_bc = (u_bc - (Eb - Us)) / Re when u_bc > Eb - Us, else u_bc / Rcbb,
// so a saturated transistor holds V1 - V3 near Us.
// Collector source i_c = Icbb + ND n + h21 max(i_b, 0), n a standard normal draw per step.
// Miller capacitance: V1 - V2 = v = integral x / Ccb dt.
// Currents: collector -x - i_c + i_bc, base x - i_b - i_bc, emitter i_b + i_c.
constexpr BlockRow kNPN[] = {
    // block  in out prm  parameters          inputs
    {713,     0, 11, 11, kBipolarHolder,      {}},                               // #1 holder
    {101,     3, 1, 3,   {-1, -1, 1},         {blk(4), blk(30), blk(31)}},       // #2 V1 - V2 - v
    {103,     2, 1, 0,   {},                  {blk(6), P(5)}},                   // #3 x / Ccb
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(3)}},                         // #4 v
    {898,     1, 0, 0,   {},                  {blk(2)}},                         // #5 #2 = 0
    {798,     1, 1, 1,   {0.0},               {P(11)}},                          // #6 x
    {140,     3, 1, 0,   {},                  {blk(9), P(10), P(7)}},            // #7 r_bc: Rcbb | Re
    {140,     3, 1, 0,   {},                  {blk(9), P(11), blk(27)}},         // #8 e_bc: 0 | Eb - Us
    {129,     2, 1, 1,   {1},                 {blk(12), blk(27)}},               // #9 u_bc > Eb - Us
    {101,     2, 1, 2,   {1, -1},             {blk(12), blk(8)}},                // #10 u_bc - e_bc
    {103,     2, 1, 0,   {},                  {blk(10), blk(7)}},                // #11 i_bc
    {101,     2, 1, 2,   {1, -1},             {blk(30), blk(31)}},               // #12 u_bc
    {140,     4, 1, 0,   {},                  {blk(20), P(6), P(10), P(6)}},     // #13 r_be: Rb | Rcbb | Rb
    {140,     4, 1, 0,   {},                  {blk(20), P(8), P(11), P(2)}},     // #14 e_be: Ebz | 0 | Eb
    {129,     2, 1, 1,   {1},                 {blk(18), P(2)}},                  // #15 u_be > Eb
    {101,     2, 1, 2,   {1, -1},             {blk(18), blk(14)}},               // #16 u_be - e_be
    {103,     2, 1, 0,   {},                  {blk(16), blk(13)}},               // #17 i_b
    {101,     2, 1, 2,   {1, -1},             {blk(30), V(3)}},                  // #18 u_be
    {129,     2, 1, 1,   {1},                 {blk(18), P(8)}},                  // #19 u_be > Ebz
    {101,     2, 1, 2,   {1, 1},              {blk(15), blk(19)}},               // #20 c
    {101,     3, 1, 3,   {1, -1, -1},         {blk(6), blk(17), blk(11)}},       // #21 into the base
    {101,     3, 1, 3,   {-1, -1, 1},         {blk(6), blk(24), blk(11)}},       // #22 into the collector
    {101,     2, 1, 2,   {1, 1},              {blk(17), blk(24)}},               // #23 into the emitter
    {101,     3, 1, 3,   {1, 1, 1},           {P(4), blk(26), blk(29)}},         // #24 i_c
    {712,     0, 1, 3,   {0.0, 0.0, 1.0},     {}},                               // #25 n, every step
    {102,     2, 1, 0,   {},                  {blk(25), P(9)}},                  // #26 ND n
    {101,     2, 1, 2,   {1, -1},             {P(2), P(3)}},                     // #27 Eb - Us
    {133,     1, 1, 2,   {1e33, 0.0},         {blk(17)}},                        // #28 max(i_b, 0)
    {102,     2, 1, 0,   {},                  {P(1), blk(28)}},                  // #29 h21 max(i_b, 0)
    {107,     1, 1, 0,   {},                  {V(2)}},                           // #30 V2
    {107,     1, 1, 0,   {},                  {V(1)}},                           // #31 V1
};

// PNP: the NPN with every voltage and current turned round. u_be = V2 - V3 and u_bc = V2 - V1
// become V3 - V2 and V1 - V2; the junctions and the source are the NPN's, the terminal
// currents change sign: collector x + i_c - i_bc, base -x + i_b + i_bc, emitter -i_b - i_c.
// The Miller constraint is the same, so its current x is the NPN's turned round as well.
constexpr BlockRow kPNP[] = {
    {713,     0, 11, 11, kBipolarHolder,      {}},                               // #1 holder
    {101,     3, 1, 3,   {-1, -1, 1},         {blk(4), blk(30), blk(31)}},       // #2 V1 - V2 - v
    {103,     2, 1, 0,   {},                  {blk(6), P(5)}},                   // #3 x / Ccb
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(3)}},                         // #4 v
    {898,     1, 0, 0,   {},                  {blk(2)}},                         // #5 #2 = 0
    {798,     1, 1, 1,   {0.0},               {P(11)}},                          // #6 x
    {140,     3, 1, 0,   {},                  {blk(9), P(10), P(7)}},            // #7 r_bc: Rcbb | Re
    {140,     3, 1, 0,   {},                  {blk(9), P(11), blk(27)}},         // #8 e_bc: 0 | Eb - Us
    {129,     2, 1, 1,   {1},                 {blk(12), blk(27)}},               // #9 u_cb > Eb - Us
    {101,     2, 1, 2,   {1, -1},             {blk(12), blk(8)}},                // #10 u_cb - e_bc
    {103,     2, 1, 0,   {},                  {blk(10), blk(7)}},                // #11 i_bc
    {101,     2, 1, 2,   {1, -1},             {blk(31), blk(30)}},               // #12 u_cb = V1 - V2
    {140,     4, 1, 0,   {},                  {blk(20), P(6), P(10), P(6)}},     // #13 r_be: Rb | Rcbb | Rb
    {140,     4, 1, 0,   {},                  {blk(20), P(8), P(11), P(2)}},     // #14 e_be: Ebz | 0 | Eb
    {129,     2, 1, 1,   {1},                 {blk(18), P(2)}},                  // #15 u_eb > Eb
    {101,     2, 1, 2,   {1, -1},             {blk(18), blk(14)}},               // #16 u_eb - e_be
    {103,     2, 1, 0,   {},                  {blk(16), blk(13)}},               // #17 i_b
    {101,     2, 1, 2,   {1, -1},             {V(3), blk(30)}},                  // #18 u_eb = V3 - V2
    {129,     2, 1, 1,   {1},                 {blk(18), P(8)}},                  // #19 u_eb > Ebz
    {101,     2, 1, 2,   {1, 1},              {blk(15), blk(19)}},               // #20 c
    {101,     3, 1, 3,   {1, 1, 1},           {blk(6), blk(17), blk(11)}},       // #21 into the base
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(6), blk(24), blk(11)}},       // #22 into the collector
    {101,     2, 1, 2,   {-1, -1},            {blk(17), blk(24)}},               // #23 into the emitter
    {101,     3, 1, 3,   {1, 1, 1},           {P(4), blk(26), blk(29)}},         // #24 i_c
    {712,     0, 1, 3,   {0.0, 0.0, 1.0},     {}},                               // #25 n, every step
    {102,     2, 1, 0,   {},                  {blk(25), P(9)}},                  // #26 ND n
    {101,     2, 1, 2,   {1, -1},             {P(2), P(3)}},                     // #27 Eb - Us
    {133,     1, 1, 2,   {1e33, 0.0},         {blk(17)}},                        // #28 max(i_b, 0)
    {102,     2, 1, 0,   {},                  {P(1), blk(28)}},                  // #29 h21 max(i_b, 0)
    {107,     1, 1, 0,   {},                  {V(2)}},                           // #30 V2
    {107,     1, 1, 0,   {},                  {V(1)}},                           // #31 V1
};

// nFET1. Between the drain and the internal point q, in parallel: the channel
// i_ch = S max(V2 - V3 - Uto, 0)^2, the capacitance Cds (V1 - q = integral x / Cds dt) and the
// body diode from q to the drain (d >= 0 conducts at zero voltage with current d, d < 0 blocks
// with voltage d and current d / Rrev). From q to the source: i_s = (q - V3) / RdsOn.
// Without a triode region the channel pulls the drain of a switched-on transistor down to q,
// where the body diode takes the surplus, so the on-state drain sits at i_s RdsOn.
// Currents: drain -x - i_ch + i_d, gate 0 (the holder's zero), source i_s.
constexpr BlockRow kNFET1[] = {
    {713,     0, 8, 8,   kFetHolder,          {}},                               // #1 holder
    {101,     3, 1, 3,   {1, -1, -1},         {V(2), blk(25), P(2)}},            // #2 V2 - V3 - Uto
    {101,     2, 1, 2,   {1, -1},             {blk(11), blk(25)}},               // #3 q - V3
    {103,     2, 1, 0,   {},                  {blk(3), P(6)}},                   // #4 i_s
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(7), blk(24), blk(11)}},       // #5 V1 - q - v
    {103,     2, 1, 0,   {},                  {blk(9), P(5)}},                   // #6 x / Cds
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(6)}},                         // #7 v
    {898,     1, 0, 0,   {},                  {blk(5)}},                         // #8 #5 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #9 x
    {101,     4, 1, 4,   {-1, 1, 1, -1},      {blk(23), blk(14), blk(9), blk(4)}},  // #10 balance at q
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #11 q
    {898,     1, 0, 0,   {},                  {blk(10)}},                        // #12 #10 = 0
    {101,     3, 1, 3,   {-1, -1, 1},         {blk(9), blk(14), blk(23)}},       // #13 into the drain
    {102,     3, 1, 0,   {},                  {blk(15), blk(15), P(1)}},         // #14 i_ch
    {138,     2, 1, 0,   {},                  {blk(2), P(8)}},                   // #15 max(V2 - V3 - Uto, 0)
    {129,     2, 1, 1,   {1},                 {P(8), blk(17)}},                  // #16 blocking: 0 > d
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #17 d
    {898,     1, 0, 0,   {},                  {blk(21)}},                        // #18 #21 = 0
    {140,     3, 1, 0,   {},                  {blk(16), P(8), blk(17)}},         // #19 diode voltage: 0 | d
    {101,     2, 1, 2,   {-1, 1},             {blk(24), blk(11)}},               // #20 q - V1
    {101,     2, 1, 2,   {-1, 1},             {blk(19), blk(20)}},               // #21 q - V1 - diode voltage
    {103,     2, 1, 0,   {},                  {blk(17), P(7)}},                  // #22 d / Rrev
    {140,     3, 1, 0,   {},                  {blk(16), blk(17), blk(22)}},      // #23 i_d: d | d / Rrev
    {107,     1, 1, 0,   {},                  {V(1)}},                           // #24 V1
    {107,     1, 1, 0,   {},                  {V(3)}},                           // #25 V3
};

// pFET1: the channel opens with V3 - V2 > Uto and carries i_ch from q to the drain; the body
// diode runs from the drain to q. Balance at q: i_d - i_ch + x - i_s = 0; drain -x + i_ch - i_d.
constexpr BlockRow kPFET1[] = {
    {713,     0, 8, 8,   kFetHolder,          {}},                               // #1 holder
    {101,     3, 1, 3,   {-1, 1, -1},         {V(2), blk(25), P(2)}},            // #2 V3 - V2 - Uto
    {101,     2, 1, 2,   {1, -1},             {blk(11), blk(25)}},               // #3 q - V3
    {103,     2, 1, 0,   {},                  {blk(3), P(6)}},                   // #4 i_s
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(7), blk(24), blk(11)}},       // #5 V1 - q - v
    {103,     2, 1, 0,   {},                  {blk(9), P(5)}},                   // #6 x / Cds
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(6)}},                         // #7 v
    {898,     1, 0, 0,   {},                  {blk(5)}},                         // #8 #5 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #9 x
    {101,     4, 1, 4,   {1, -1, 1, -1},      {blk(23), blk(14), blk(9), blk(4)}},  // #10 balance at q
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #11 q
    {898,     1, 0, 0,   {},                  {blk(10)}},                        // #12 #10 = 0
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(9), blk(14), blk(23)}},       // #13 into the drain
    {102,     3, 1, 0,   {},                  {blk(15), blk(15), P(1)}},         // #14 i_ch
    {138,     2, 1, 0,   {},                  {blk(2), P(8)}},                   // #15 max(V3 - V2 - Uto, 0)
    {129,     2, 1, 1,   {1},                 {P(8), blk(17)}},                  // #16 blocking: 0 > d
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #17 d
    {898,     1, 0, 0,   {},                  {blk(21)}},                        // #18 #21 = 0
    {140,     3, 1, 0,   {},                  {blk(16), P(8), blk(17)}},         // #19 diode voltage: 0 | d
    {101,     2, 1, 2,   {1, -1},             {blk(24), blk(11)}},               // #20 V1 - q
    {101,     2, 1, 2,   {-1, 1},             {blk(19), blk(20)}},               // #21 V1 - q - diode voltage
    {103,     2, 1, 0,   {},                  {blk(17), P(7)}},                  // #22 d / Rrev
    {140,     3, 1, 0,   {},                  {blk(16), blk(17), blk(22)}},      // #23 i_d: d | d / Rrev
    {107,     1, 1, 0,   {},                  {V(1)}},                           // #24 V1
    {107,     1, 1, 0,   {},                  {V(3)}},                           // #25 V3
};

// nFET2: nFET1 with the internal point q = #21 and three capacitances, each carrying its
// free-variable current: Cds x1 (V1 - q), Cgs x2 (V2 - q), Cdg x3 (V2 - V1). The channel is
// driven by the charge on Cgs: i_ch = S max(v_gs - Uto, 0)^2 with v_gs the integrator #12, which
// is what makes the gate voltage stall while the drain swings (the Miller plateau).
// Balance at q: i_ch + x1 + x2 - i_d - i_s = 0. Currents: drain x3 - x1 - i_ch + i_d,
// gate -x2 - x3, source i_s.
constexpr BlockRow kNFET2[] = {
    {713,     0, 8, 8,   kFetHolder,          {}},                               // #1 holder
    {101,     2, 1, 2,   {1, -1},             {blk(12), P(2)}},                  // #2 v_gs - Uto
    {101,     2, 1, 2,   {1, -1},             {blk(21), V(3)}},                  // #3 q - V3
    {103,     2, 1, 0,   {},                  {blk(3), P(6)}},                   // #4 i_s
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(7), blk(36), blk(21)}},       // #5 V1 - q - v_ds
    {103,     2, 1, 0,   {},                  {blk(9), P(5)}},                   // #6 x1 / Cds
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(6)}},                         // #7 v_ds
    {898,     1, 0, 0,   {},                  {blk(5)}},                         // #8 #5 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #9 x1
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(12), blk(35), blk(21)}},      // #10 V2 - q - v_gs
    {103,     2, 1, 0,   {},                  {blk(14), P(4)}},                  // #11 x2 / Cgs
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(11)}},                        // #12 v_gs
    {898,     1, 0, 0,   {},                  {blk(10)}},                        // #13 #10 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #14 x2
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(17), blk(35), blk(36)}},      // #15 V2 - V1 - v_gd
    {103,     2, 1, 0,   {},                  {blk(19), P(3)}},                  // #16 x3 / Cdg
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(16)}},                        // #17 v_gd
    {898,     1, 0, 0,   {},                  {blk(15)}},                        // #18 #15 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #19 x3
    {101,     5, 1, 5,   {-1, 1, 1, 1, -1},   {blk(34), blk(25), blk(9), blk(14), blk(4)}},  // #20 balance at q
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #21 q
    {898,     1, 0, 0,   {},                  {blk(20)}},                        // #22 #20 = 0
    {101,     4, 1, 4,   {1, -1, -1, 1},      {blk(19), blk(9), blk(25), blk(34)}},  // #23 into the drain
    {101,     2, 1, 2,   {-1, -1},            {blk(14), blk(19)}},               // #24 into the gate
    {102,     3, 1, 0,   {},                  {blk(26), blk(26), P(1)}},         // #25 i_ch
    {138,     2, 1, 0,   {},                  {blk(2), P(8)}},                   // #26 max(v_gs - Uto, 0)
    {129,     2, 1, 1,   {1},                 {P(8), blk(28)}},                  // #27 blocking: 0 > d
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #28 d
    {898,     1, 0, 0,   {},                  {blk(32)}},                        // #29 #32 = 0
    {140,     3, 1, 0,   {},                  {blk(27), P(8), blk(28)}},         // #30 diode voltage: 0 | d
    {101,     2, 1, 2,   {-1, 1},             {blk(36), blk(21)}},               // #31 q - V1
    {101,     2, 1, 2,   {-1, 1},             {blk(30), blk(31)}},               // #32 q - V1 - diode voltage
    {103,     2, 1, 0,   {},                  {blk(28), P(7)}},                  // #33 d / Rrev
    {140,     3, 1, 0,   {},                  {blk(27), blk(28), blk(33)}},      // #34 i_d: d | d / Rrev
    {107,     1, 1, 0,   {},                  {V(2)}},                           // #35 V2
    {107,     1, 1, 0,   {},                  {V(1)}},                           // #36 V1
};

// pFET2: the Cgs voltage is q - V2, the channel carries i_ch from q to the drain and the body
// diode runs from the drain to q. Balance at q: i_d - i_ch + x1 - x2 - i_s = 0 (Cgs now holds
// q - V2, so x2 flows from q to the gate). Currents: drain x3 - x1 + i_ch - i_d,
// gate x2 - x3, source i_s.
constexpr BlockRow kPFET2[] = {
    {713,     0, 8, 8,   kFetHolder,          {}},                               // #1 holder
    {101,     2, 1, 2,   {1, -1},             {blk(12), P(2)}},                  // #2 v_sg - Uto
    {101,     2, 1, 2,   {1, -1},             {blk(21), V(3)}},                  // #3 q - V3
    {103,     2, 1, 0,   {},                  {blk(3), P(6)}},                   // #4 i_s
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(7), blk(36), blk(21)}},       // #5 V1 - q - v_ds
    {103,     2, 1, 0,   {},                  {blk(9), P(5)}},                   // #6 x1 / Cds
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(6)}},                         // #7 v_ds
    {898,     1, 0, 0,   {},                  {blk(5)}},                         // #8 #5 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #9 x1
    {101,     3, 1, 3,   {-1, -1, 1},         {blk(12), blk(35), blk(21)}},      // #10 q - V2 - v_sg
    {103,     2, 1, 0,   {},                  {blk(14), P(4)}},                  // #11 x2 / Cgs
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(11)}},                        // #12 v_sg
    {898,     1, 0, 0,   {},                  {blk(10)}},                        // #13 #10 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #14 x2
    {101,     3, 1, 3,   {-1, 1, -1},         {blk(17), blk(35), blk(36)}},      // #15 V2 - V1 - v_gd
    {103,     2, 1, 0,   {},                  {blk(19), P(3)}},                  // #16 x3 / Cdg
    {951,     1, 1, 2,   {0.0, 0.0},          {blk(16)}},                        // #17 v_gd
    {898,     1, 0, 0,   {},                  {blk(15)}},                        // #18 #15 = 0
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #19 x3
    {101,     5, 1, 5,   {1, -1, 1, -1, -1},  {blk(34), blk(25), blk(9), blk(14), blk(4)}},  // #20 balance at q
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #21 q
    {898,     1, 0, 0,   {},                  {blk(20)}},                        // #22 #20 = 0
    {101,     4, 1, 4,   {1, -1, 1, -1},      {blk(19), blk(9), blk(25), blk(34)}},  // #23 into the drain
    {101,     2, 1, 2,   {1, -1},             {blk(14), blk(19)}},               // #24 into the gate
    {102,     3, 1, 0,   {},                  {blk(26), blk(26), P(1)}},         // #25 i_ch
    {138,     2, 1, 0,   {},                  {blk(2), P(8)}},                   // #26 max(v_sg - Uto, 0)
    {129,     2, 1, 1,   {1},                 {P(8), blk(28)}},                  // #27 blocking: 0 > d
    {798,     1, 1, 1,   {0.0},               {P(8)}},                           // #28 d
    {898,     1, 0, 0,   {},                  {blk(32)}},                        // #29 #32 = 0
    {140,     3, 1, 0,   {},                  {blk(27), P(8), blk(28)}},         // #30 diode voltage: 0 | d
    {101,     2, 1, 2,   {1, -1},             {blk(36), blk(21)}},               // #31 V1 - q
    {101,     2, 1, 2,   {-1, 1},             {blk(30), blk(31)}},               // #32 V1 - q - diode voltage
    {103,     2, 1, 0,   {},                  {blk(28), P(7)}},                  // #33 d / Rrev
    {140,     3, 1, 0,   {},                  {blk(27), blk(28), blk(33)}},      // #34 i_d: d | d / Rrev
    {107,     1, 1, 0,   {},                  {V(2)}},                           // #35 V2
    {107,     1, 1, 0,   {},                  {V(1)}},                           // #36 V1
};

// The gate current of a FET1 is the holder's zero line.
constexpr Signal kFetZero = sig(1, 8);

// id | terminals | blocks | block #1 with control | currents at terminals 1..3 | out1 | out2 |
// value divides | control divides | ground tie
constexpr Expansion kTransistors[] = {
    {1031, 3, kNPN, nullptr, {sig(22), sig(21), sig(23)}, none(), none(), false, false, 0},
    {1032, 3, kPNP, nullptr, {sig(22), sig(21), sig(23)}, none(), none(), false, false, 0},
    {1033, 3, kNFET1, nullptr, {sig(13), kFetZero, sig(4)}, none(), none(), false, false, 0},
    {1034, 3, kPFET1, nullptr, {sig(13), kFetZero, sig(4)}, none(), none(), false, false, 0},
    {1035, 3, kNFET2, nullptr, {sig(23), sig(24), sig(4)}, none(), none(), false, false, 0},
    {1036, 3, kPFET2, nullptr, {sig(23), sig(24), sig(4)}, none(), none(), false, false, 0},
};

// Besides the wiring check: every preset fits a row, and the free variables and constraints of
// an element pair up, so that the circuit keeps its one extra constraint (the ground node's).
constexpr bool allConsistent() {
    for (const Expansion& x : kTransistors) {
        if (!rowsConsistent(x)) return false;
        int unknowns = 0, equations = 0;
        for (const BlockRow& r : x.blocks) {
            if (r.amntPrm > kRowParams) return false;
            unknowns += r.libId == 798;
            equations += r.libId == 898;
        }
        if (unknowns != equations) return false;
    }
    return true;
}
static_assert(allConsistent(), "an expansion table names a block, output or terminal it does not have");

}  // namespace

std::span<const Expansion> transistorExpansions() { return kTransistors; }

}  // namespace Schematic
