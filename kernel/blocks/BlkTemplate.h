// The base of every computing element of a built model. A block owns its input pointers, its
// outputs and its parameters, points at the engine's SimContext, and is called through three
// virtual slots: destruction, onStage (start of a run, a following run, linearization) and
// calc (one evaluation of one stage).
#pragma once

#include "kernel/SimContext.h"

#include <cstdint>

class CBlkTemplate {
public:
    CBlkTemplate(SimContext* context, std::int32_t libId, std::uint16_t amntInp, std::uint16_t amntOut,
                 std::uint16_t amntPrm);
    virtual ~CBlkTemplate();
    CBlkTemplate(const CBlkTemplate&) = delete;
    CBlkTemplate& operator=(const CBlkTemplate&) = delete;

    // Stage codes: 1 fresh run, 2 following run, 6 start and 4 end of a linearization.
    virtual void onStage(int code);
    virtual void calc() = 0;

    double** inputSlot(unsigned i);        // null when i > amntInp
    void setInput(unsigned i, double* source);
    double* outputPtr(unsigned i);         // null when i > amntOut
    double* paramPtr(unsigned i);
    void setAllOutputs(double value);
    bool inputsReady() const;

    // ---- fields, in declaration order ----
    std::int32_t idBlk;
    double** inputs;
    std::uint16_t amntInp;
    double* outputs;
    std::uint16_t amntOut;
    double* params;
    std::uint16_t amntPrm;
    SimContext* context;
    std::int32_t ID_LIB;
    std::uint8_t levelPending;
    std::uint8_t levelFixed;
    std::uint32_t level;
    CBlkTemplate* next;
};
