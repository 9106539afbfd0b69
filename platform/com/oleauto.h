// Stands in for OLE Automation: BSTR, VARIANT with its conversions, and IDispatch.
// BSTR is length-prefixed UTF-16 (OLECHAR is char16_t, since wchar_t is 32 bits here).
// Left out: SAFEARRAY, CY, DATE, DECIMAL, type information (GetTypeInfo answers E_NOTIMPL),
// locale-dependent number formats (numbers are read and written with a '.').
#pragma once

#include "platform/com/unknown.h"

#include <string>
#include <string_view>

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using DISPID = LONG;
using SCODE = LONG;
using VARTYPE = std::uint16_t;
using DOUBLE = double;
using FLOAT = float;
using CHAR = char;

// A distinct type (not a plain short) so that the dispatch tables can tell VT_BOOL from VT_I2.
enum VARIANT_BOOL : std::int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };

enum VARENUM : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_BSTR = 8,
    VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22,
    VT_UINT = 23, VT_VOID = 24, VT_HRESULT = 25,
    VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF
};

struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BYTE bVal;
        CHAR cVal;
        SHORT iVal;
        USHORT uiVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// BSTR
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// A BSTR that carries `length` bytes as they are (an odd count included), for data that is
// not text yet; SysStringByteLen gives the count back.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Our conveniences at the edges: UTF-8 in and out.
BSTR SysAllocStringUtf8(std::string_view utf8);
std::string BstrToUtf8(BSTR text);

// VARIANT
constexpr WORD VARIANT_NOVALUEPROP = 1;
constexpr WORD VARIANT_ALPHABOOL = 2;
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (dest may equal src). Integer targets round half to even
// and report DISP_E_OVERFLOW when out of range; text that is not a number, and null, give
// DISP_E_TYPEMISMATCH; an object converts through its default property (DISPID 0).
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt);
// Our conveniences: a VARIANT holding one number, for argument lists built in place (nothing
// to clear afterwards).
inline VARIANT VariantI4(LONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = v; return x; }
inline VARIANT VariantI2(SHORT v) { VARIANT x; VariantInit(&x); x.vt = VT_I2; x.iVal = v; return x; }
inline VARIANT VariantR8(double v) { VARIANT x; VariantInit(&x); x.vt = VT_R8; x.dblVal = v; return x; }

// IDispatch
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

struct DISPPARAMS {
    VARIANTARG* rgvarg;          // arguments in reverse order: rgvarg[cArgs - 1] is the first
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    SCODE scode;
};

struct ITypeInfo;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) = 0;

protected:
    ~IDispatch() override = default;
};

// RAII holders in the manner of ATL's, for our own code and tests.
class CComBSTR {
public:
    CComBSTR() = default;
    explicit CComBSTR(std::string_view utf8) : s_(SysAllocStringUtf8(utf8)) {}
    explicit CComBSTR(const OLECHAR* text) : s_(SysAllocString(text)) {}
    CComBSTR(const CComBSTR& o)
        : s_(o.s_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(o.s_), SysStringByteLen(o.s_)) : nullptr) {}
    CComBSTR& operator=(CComBSTR o) noexcept { std::swap(s_, o.s_); return *this; }
    ~CComBSTR() { SysFreeString(s_); }
    BSTR get() const { return s_; }
    BSTR* put() { SysFreeString(s_); s_ = nullptr; return &s_; }
    BSTR detach() { BSTR s = s_; s_ = nullptr; return s; }
    UINT length() const { return SysStringLen(s_); }
    std::string utf8() const { return BstrToUtf8(s_); }

private:
    BSTR s_ = nullptr;
};

class CComVariant : public VARIANT {
public:
    CComVariant() { VariantInit(this); }
    CComVariant(const VARIANT& v) { VariantInit(this); VariantCopy(this, &v); }  // NOLINT
    CComVariant(const CComVariant& v) : CComVariant(static_cast<const VARIANT&>(v)) {}
    CComVariant& operator=(const CComVariant& v) {
        if (this != &v) VariantCopy(this, &v);
        return *this;
    }
    ~CComVariant() { VariantClear(this); }
    explicit CComVariant(double d) { VariantInit(this); vt = VT_R8; dblVal = d; }
    explicit CComVariant(LONG l) { VariantInit(this); vt = VT_I4; lVal = l; }
    explicit CComVariant(SHORT s) { VariantInit(this); vt = VT_I2; iVal = s; }
    explicit CComVariant(bool b) {
        VariantInit(this); vt = VT_BOOL; boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    }
    explicit CComVariant(std::string_view utf8) {
        VariantInit(this); vt = VT_BSTR; bstrVal = SysAllocStringUtf8(utf8);
    }
    explicit CComVariant(const char* utf8) : CComVariant(std::string_view(utf8)) {}
    explicit CComVariant(IDispatch* d);
    explicit CComVariant(IUnknown* u);
    // An omitted optional argument, as IDispatch callers pass it.
    static CComVariant missing() {
        CComVariant v; v.vt = VT_ERROR; v.scode = DISP_E_PARAMNOTFOUND; return v;
    }
    HRESULT changeType(VARTYPE to) { return VariantChangeType(this, this, 0, to); }
};
