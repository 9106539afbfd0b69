// Transcendental blocks 110-123: the platform's standard functions of one or two inputs,
// computed at every call. Domain errors give NaN as IEEE arithmetic does; nothing is reported.
#pragma once

#include "kernel/blocks/BlkTemplate.h"

namespace BlocksLibrary {

// out = cos(in1)
class CLibEl_110 final : public CBlkTemplate {
public:
    CLibEl_110(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = arccos(in1)
class CLibEl_111 final : public CBlkTemplate {
public:
    CLibEl_111(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = cosh(in1)
class CLibEl_112 final : public CBlkTemplate {
public:
    CLibEl_112(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = sin(in1)
class CLibEl_113 final : public CBlkTemplate {
public:
    CLibEl_113(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = arcsin(in1)
class CLibEl_114 final : public CBlkTemplate {
public:
    CLibEl_114(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = sinh(in1)
class CLibEl_115 final : public CBlkTemplate {
public:
    CLibEl_115(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = tan(in1)
class CLibEl_116 final : public CBlkTemplate {
public:
    CLibEl_116(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = arctan(in1)
class CLibEl_117 final : public CBlkTemplate {
public:
    CLibEl_117(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = atan2(in1, in2): in1 the ordinate, in2 the abscissa
class CLibEl_118 final : public CBlkTemplate {
public:
    CLibEl_118(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = tanh(in1)
class CLibEl_119 final : public CBlkTemplate {
public:
    CLibEl_119(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = e ^ in1
class CLibEl_120 final : public CBlkTemplate {
public:
    CLibEl_120(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = ln(in1)
class CLibEl_121 final : public CBlkTemplate {
public:
    CLibEl_121(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = log10(in1)
class CLibEl_122 final : public CBlkTemplate {
public:
    CLibEl_122(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// out = J_n(in1), n = prm1 truncated toward zero; J_n(x) = J_-n(-x) for n < 0
class CLibEl_123 final : public CBlkTemplate {
public:
    CLibEl_123(SimContext* context, std::uint16_t amntInp, std::uint16_t amntOut, std::uint16_t amntPrm);
    void calc() override;
    BlockRunner runner() const override;
};

// Bessel function of the first kind of integer order n; a NaN order gives NaN.
double besselJ(double order, double x);

}  // namespace BlocksLibrary
