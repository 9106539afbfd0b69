// The meter's automation interface ISV_Meter, its event interface _ISV_MeterEvents, and what the
// library's type library says about them and their coclass: member order is the vtable order
// (the kernel's display blocks call some of these members directly through it); the dispids
// and help strings are listed once below, for the dispatch table and for anyone describing the
// class.
#pragma once

#include "modules/guids.h"
#include "platform/com/oleauto.h"

struct ISV_Meter : IDispatch {
    virtual HRESULT get_Q7ID(LONG* pVal) = 0;
    virtual HRESULT put_Q7ID(LONG newVal) = 0;
    // dxMantissa 2: majors of 0.2, 3: of 0.5, else 0.1, times 10^dxExp; dxAmnt major divisions,
    // the left end dxShift majors from 0; PerPx pixels per minor division.
    virtual HRESULT SetScale(SHORT dxMantissa, SHORT dxExp, SHORT dxAmnt, LONG dxShift, SHORT PerPx) = 0;
    virtual HRESULT get_value(double* pVal) = 0;
    virtual HRESULT put_value(double newVal) = 0;
    virtual HRESULT get_SliderMode(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_SliderMode(VARIANT_BOOL newVal) = 0;

protected:
    ~ISV_Meter() override = default;
};

constexpr DISPID DISPID_SV_Meter_Q7ID = 1;
constexpr DISPID DISPID_SV_Meter_SetScale = 2;
constexpr DISPID DISPID_SV_Meter_value = 3;
constexpr DISPID DISPID_SV_Meter_SliderMode = 4;

// _ISV_MeterEvents
constexpr DISPID DISPID_SliderMove = 1;   // (double value)
constexpr DISPID DISPID_onDblClick = 2;   // ()

// The type library's texts (UTF-8).
struct SV_MeterTypeLibText {
    DISPID id;
    const char* name;
    const char* help;
};

inline constexpr const char* kSV_MeterClassHelp = "Шкальный прибор (сервер визуализации для математического Q7-ядра)";
inline constexpr const char* kISV_MeterHelp = "ISV_Meter Interface";
inline constexpr const char* k_ISV_MeterEventsHelp = "_ISV_MeterEvents Interface";

// One row per member; a property's get and put share it.
inline constexpr SV_MeterTypeLibText kISV_MeterMembers[] = {
    {DISPID_SV_Meter_Q7ID, "Q7ID", "Идентификатор сервера визуализации (для связывания с блоком в Q7-ядре)"},
    {DISPID_SV_Meter_SetScale, "SetScale", "Метод для настройки шкалы прибора"},
    {DISPID_SV_Meter_value, "value", "Свойство для визуализации и считывания значения"},
    {DISPID_SV_Meter_SliderMode, "SliderMode", "Свойство для включения / отключения управляющего ползунка"},
};

inline constexpr SV_MeterTypeLibText k_ISV_MeterEventsMembers[] = {
    {DISPID_SliderMove, "SliderMove", "Событие, информирующее контейнер о смещении мышью управляющего ползунка"},
    {DISPID_onDblClick, "onDblClick", "method onDblClick"},
};
