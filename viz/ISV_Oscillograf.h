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

protected:
    ~ISV_Oscillograf() override = default;
};

constexpr DISPID DISPID_SV_Oscillograf_Q7ID = 1;
constexpr DISPID DISPID_SV_Oscillograf_SetBounds = 2;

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
};
