// The kernel's automation interface IQ7_Numcore, its event interface _IQ7_NumcoreEvents and
// the enumerations its type library declares. Member order is the vtable order; the
// dispatch table of CQ7_Numcore2 gives each member its dispid.
#pragma once

#include "modules/guids.h"
#include "platform/com/oleauto.h"

#include <cstdint>

// Library block ids: one number names a block kind across the kernel, the shape catalogue
// and the editor (100-140 algebraic, 700-713 sources, 950-958 memory, 1000-1051 circuits...).
enum LibBlocksEnum : std::int32_t {};

// Working stages reported by RunIn.
enum Q7StageEnum : std::int32_t {
    nc_ModelAbsent = 1,
    nc_InContinuousMode = 2,
    nc_InStep = 3,
    nc_StepEnded = 4,
    nc_Suspended = 5,
    nc_SimEnded = 6,
    nc_OkToGoSim = 6,
    nc_InRAM = 7,
    nc_InDebug1 = 101,
    nc_InDebug2 = 102,
    nc_InDebug3 = 103,
};

// Integration methods of setSimProp.
enum Metod_1s_Enum : std::int32_t {
    ERK11 = 1, ERK22a = 2, ERK22b = 3, ERK32a = 4, ERK33a = 5, ERK33b = 6, ERK44a = 7, ERK44b = 8,
    ERK65a = 9,
    EDIRK23a = 21, EDIRK32a = 22, EDIRK43a = 23, EDIRK43b = 24, EDIRK64a = 25,
    DIRK12 = 41, DIRK11 = 42, DIRK22a = 43, DIRK33a = 44, DIRK43a = 45, DIRK23a = 46,
};

// Implicit solver choice of setSimProp; accepted and not used.
enum ImplSolver_Enum : std::int32_t {
    Newton = 1, FreezeNewton = 2, NewtonRaphson = 3, Gauss = 4, GoldDivision = 29, DividingMethod = 32,
    Dihotome = 40,
};

// Circuit elements of createRLC; PCtrl marks an element whose parameter comes from a control input.
enum RLCEnum : std::int32_t { ID_R = 1, ID_L = 2, ID_C = 3, ID_E = 4, ID_J = 5, ID_W = 6, PCtrl = 128 };
using type_RLCEnum = RLCEnum;

// Dispids of _IQ7_NumcoreEvents.
constexpr DISPID DISPID_RunIn = 1;
constexpr DISPID DISPID_SV_Add = 2;
constexpr DISPID DISPID_ModelIn = 3;

struct IQ7_Numcore : IDispatch {
    virtual HRESULT setSimProp(double timeStart, double timeEnd, double dT, Metod_1s_Enum IntMethod, BYTE mode,
                               VARIANT_BOOL RadHz, SHORT RandomSeed, ImplSolver_Enum ImplSolver, SHORT MaxFlowIter,
                               double ImplSolvErr) = 0;
    virtual HRESULT createBlock(LibBlocksEnum ID_LIB, SHORT amntInp, SHORT amntOut, SHORT amntPrm) = 0;
    virtual HRESULT createWire(LONG O_idBlk, SHORT indexOut, SHORT indexInp, LONG I_idBlk) = 0;
    virtual HRESULT setBlkParam(LONG idBlk, SHORT indexPrm, double prmValue) = 0;
    virtual HRESULT loadTovax(BSTR TovaxCode, BYTE mode) = 0;
    virtual HRESULT ReInitKernel() = 0;
    virtual HRESULT ReStart() = 0;
    virtual HRESULT ByStep() = 0;
    virtual HRESULT Resume() = 0;
    virtual HRESULT Suspend() = 0;
    virtual HRESULT Break() = 0;
    virtual HRESULT Copyrigth() = 0;
    virtual HRESULT get_Version(LONG* pVal) = 0;
    virtual HRESULT put_Version(LONG newVal) = 0;
    virtual HRESULT get_getBlkState(LONG idBlk, SHORT indexOut, double* pVal) = 0;
    virtual HRESULT createRLC(LONG node1, LONG node2, RLCEnum ID_RLC, double prmValue) = 0;
    virtual HRESULT put_onRunIn(VARIANT newVal) = 0;
    virtual HRESULT put_onSV_Add(VARIANT newVal) = 0;
    virtual HRESULT put_onModelIn(VARIANT newVal) = 0;
    virtual HRESULT get_Analyze(double* pVal) = 0;
    virtual HRESULT put_Analyze(LONG newVal) = 0;

protected:
    ~IQ7_Numcore() override = default;
};
