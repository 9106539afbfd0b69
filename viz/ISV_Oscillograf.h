// The oscilloscope's automation interface ISV_Oscillograf and what the library's type library
// says about it and its coclass: member order is the vtable order; the dispids and help
// strings are listed once below, for the dispatch table and for anyone describing the class.
// The event interface _ISV_OscillografEvents has no members.
#pragma once

#include "modules/guids.h"
#include "platform/com/oleauto.h"

struct ISV_Oscillograf : IDispatch {
    virtual HRESULT get_Q7ID(LONG* pVal) = 0;
    // 101 empties the plot instead of being stored.
    virtual HRESULT put_Q7ID(LONG newVal) = 0;
    virtual HRESULT SetBounds(double lo_X, double hi_X, double lo_Y, double hi_Y, VARIANT_BOOL FixedBounds) = 0;
    // The stored samples, for a host that saves them: how many there are, how many the plot
    // was sized for, how many values each holds (1 + channels with a shared X, 2 x channels in
    // pairs; 0 before the plot is sized), their layout (1 time, 2 shared X, 3 pairs, as the
    // kernel's oscilloscope block numbers them; 0 before the plot is sized), and one value,
    // 0-based, in the order addSample takes them. A value outside the stored samples answers
    // E_INVALIDARG.
    virtual HRESULT get_SampleCount(LONG* pVal) = 0;
    virtual HRESULT get_SampleCapacity(LONG* pVal) = 0;
    virtual HRESULT get_SampleWidth(SHORT* pVal) = 0;
    virtual HRESULT get_SampleLayout(SHORT* pVal) = 0;
    virtual HRESULT get_Sample(LONG index, SHORT value, double* pVal) = 0;

protected:
    ~ISV_Oscillograf() override = default;
};

constexpr DISPID DISPID_SV_Oscillograf_Q7ID = 1;
constexpr DISPID DISPID_SV_Oscillograf_SetBounds = 2;
constexpr DISPID DISPID_SV_Oscillograf_SampleCount = 3;
constexpr DISPID DISPID_SV_Oscillograf_SampleCapacity = 4;
constexpr DISPID DISPID_SV_Oscillograf_SampleWidth = 5;
constexpr DISPID DISPID_SV_Oscillograf_Sample = 6;
constexpr DISPID DISPID_SV_Oscillograf_SampleLayout = 7;

// The type library's texts (UTF-8).
struct SV_TypeLibMember {
    DISPID id;
    const char* name;
    WORD kind;  // DISPATCH_PROPERTYGET, _PROPERTYPUT or _METHOD
    const char* help;
};

inline constexpr const char* kSV_OscillografClassHelp =
    "Виртуальный осциллограф (сервер визуализации для математического Q7-ядра)";
inline constexpr const char* kISV_OscillografHelp = "ISV_Oscillograf Interface";
inline constexpr const char* k_ISV_OscillografEventsHelp = "_ISV_OscillografEvents Interface";

inline constexpr SV_TypeLibMember kISV_OscillografMembers[] = {
    {DISPID_SV_Oscillograf_Q7ID, "Q7ID", DISPATCH_PROPERTYGET,
     "Идентификатор сервера визуализации (для связывания с блоком в Q7-ядре)"},
    {DISPID_SV_Oscillograf_Q7ID, "Q7ID", DISPATCH_PROPERTYPUT,
     "Идентификатор сервера визуализации (для связывания осциллографа с соответствующим блоком в Q7-ядре)"},
    {DISPID_SV_Oscillograf_SetBounds, "SetBounds", DISPATCH_METHOD,
     "Метод для (пред)установки предельных значений для осей"},
    {DISPID_SV_Oscillograf_SampleCount, "SampleCount", DISPATCH_PROPERTYGET, "Number of stored samples"},
    {DISPID_SV_Oscillograf_SampleCapacity, "SampleCapacity", DISPATCH_PROPERTYGET,
     "Number of samples the plot is sized for"},
    {DISPID_SV_Oscillograf_SampleWidth, "SampleWidth", DISPATCH_PROPERTYGET, "Values per sample"},
    {DISPID_SV_Oscillograf_Sample, "Sample", DISPATCH_PROPERTYGET, "One value of a stored sample"},
    {DISPID_SV_Oscillograf_SampleLayout, "SampleLayout", DISPATCH_PROPERTYGET,
     "Layout of the samples: 1 time, 2 shared X, 3 pairs"},
};
