/*
 * Implements counted strings, and the clearing, copying and conversion of variants, on top of
 * malloc and COM reference counts. A BSTR points just past its own byte count, so the functions
 * that allocate, measure and free one must be used together. Conversion first reads through
 * by-reference input into a borrowed plain variant, builds an owned result in a local, and
 * replaces the destination only once that has succeeded. On the way to a numeric type, numbers and
 * numeric text pass through a double, where rounding and range checks happen.
 */
#include "platform/com/oleauto.h"

#include "platform/text/codepage.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// ---- BSTR: a 32-bit byte count, then the characters, then a terminating 0 -------------------

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // The stored count leaves out the terminator: three characters take 4 + 4 * 2 = 12 bytes, with
    // 6 written in front.
    auto* block = static_cast<unsigned char*>(
        std::malloc(sizeof(std::uint32_t) + (static_cast<std::size_t>(length) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    std::uint32_t bytes = length * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* s = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
    // Copying by count keeps zeros inside the text. Without text the caller gets a zero-filled
    // string of the asked length to write into.
    if (text) std::memcpy(s, text, bytes);
    else std::memset(s, 0, bytes);
    s[length] = 0;
    return s;
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
    // Room for a whole terminating character after the bytes, even when their count is odd.
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + length + sizeof(OLECHAR) + 1));
    if (!block) return nullptr;
    std::uint32_t n = length;
    std::memcpy(block, &n, sizeof n);
    unsigned char* s = block + sizeof(std::uint32_t);
    if (bytes) std::memcpy(s, bytes, length);
    else std::memset(s, 0, length);
    // For 3 bytes this zeroes offsets 3, 4 and 5, so the character that starts at offset 4 is zero
    // in both its halves.
    std::memset(s + length, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(s);
}

// Null stays null rather than becoming an empty string, and the text ends at its first zero
// character.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    UINT n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

// The malloc block starts four bytes before the characters, so only pointers from the allocators
// above may come here. Null is ignored.
void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

UINT SysStringByteLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof bytes, sizeof bytes);
    return bytes;
}

// An odd last byte is not counted: 5 bytes give 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

BSTR SysAllocStringUtf8(std::string_view utf8) {
    std::u16string w = text::Utf8ToUtf16(utf8);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string BstrToUtf8(BSTR text) {
    // A null BSTR reads as text of length 0. The length comes from the stored count, so zeros
    // inside the text do not cut it short.
    return text::Utf16ToUtf8(std::u16string_view(text ? text : u"", SysStringLen(text)));
}

// ---- VARIANT --------------------------------------------------------------------------------

void VariantInit(VARIANT* v) {
    // Overwrites without releasing, so the variant must not own anything at this point;
    // VariantClear is for one that does.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // By-reference types have VT_BYREF set in vt and land in default: the value they point at is
    // not owned by the variant.
    switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
    case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
    default: break;
    }
    // Leaving the variant empty means a second clear releases nothing twice.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    // The bitwise copy is enough for plain values and by-reference pointers; the cases below give
    // the copy its own string or reference.
    VARIANT tmp = *src;
    switch (src->vt) {
    case VT_BSTR:
        tmp.bstrVal = src->bstrVal ? SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                                           SysStringByteLen(src->bstrVal))
                                   : nullptr;
        if (src->bstrVal && !tmp.bstrVal) return E_OUTOFMEMORY;
        break;
    case VT_DISPATCH: if (tmp.pdispVal) tmp.pdispVal->AddRef(); break;
    case VT_UNKNOWN: if (tmp.punkVal) tmp.punkVal->AddRef(); break;
    default: break;
    }
    // dest gives up its old value only after the copy is complete, so running out of memory leaves
    // dest as it was.
    VariantClear(dest);
    *dest = tmp;
    return S_OK;
}

namespace {

// Reads through a VT_BYREF variant into a plain one (no ownership taken).
bool derefInto(const VARIANT* src, VARIANT& out) {
    // out borrows what src holds, so callers must not clear it. For vt 0x4003 the base is 3
    // (VT_I4) and the LONG behind the pointer is read; a null pointer or an unlisted base fails.
    if (!(src->vt & VT_BYREF)) { out = *src; return true; }
    VariantInit(&out);
    VARTYPE base = src->vt & VT_TYPEMASK;
    if (!src->byref) return false;
    out.vt = base;
    switch (base) {
    case VT_I2: out.iVal = *src->piVal; break;
    case VT_UI2: out.uiVal = *static_cast<USHORT*>(src->byref); break;
    case VT_I4: case VT_INT: out.lVal = *src->plVal; break;
    case VT_UI4: case VT_UINT: out.ulVal = *static_cast<ULONG*>(src->byref); break;
    case VT_I8: case VT_UI8: out.llVal = *static_cast<LONGLONG*>(src->byref); break;
    case VT_R4: out.fltVal = *src->pfltVal; break;
    case VT_R8: out.dblVal = *src->pdblVal; break;
    case VT_BOOL: out.boolVal = *src->pboolVal; break;
    case VT_ERROR: out.scode = *src->pscode; break;
    case VT_I1: case VT_UI1: out.bVal = *src->pbVal; break;
    case VT_BSTR: out.bstrVal = *src->pbstrVal; break;
    case VT_DISPATCH: out.pdispVal = *src->ppdispVal; break;
    case VT_UNKNOWN: out.punkVal = *src->ppunkVal; break;
    // The variant pointed at may be by reference too, so reading goes on until a plain value is
    // reached.
    case VT_VARIANT: return derefInto(src->pvarVal, out);
    default: return false;
    }
    return true;
}

// VT_BOOL counts as a number. VT_ERROR does not, and VariantChangeType treats it separately.
bool isNumeric(VARTYPE t) {
    switch (t) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

double numericValue(const VARIANT& v) {
    switch (v.vt) {
    // The cast makes the byte 0xFF read as -1 even where char is unsigned.
    case VT_I1: return static_cast<signed char>(v.cVal);
    case VT_I2: return v.iVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_BOOL: return v.boolVal ? -1.0 : 0.0;
    default: return 0.0;
    }
}

// The whole trimmed text has to be one number: " +12.5 " gives 12.5, while "12abc" and blank text
// fail. from_chars takes no leading plus sign, so that is skipped first.
bool parseNumber(BSTR s, double& out) {
    std::string t = BstrToUtf8(s);
    std::size_t b = 0, e = t.size();
    while (b < e && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
    if (b == e) return false;
    if (t[b] == '+') ++b;
    auto [p, ec] = std::from_chars(t.data() + b, t.data() + e, out);
    return ec == std::errc() && p == t.data() + e;
}

// Only a is lowered, so b must be given in lower case.
bool equalsNoCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Integer targets round half to even, as the automation conversions do.
template <class T>
HRESULT toInteger(double d, T& out) {
    if (std::isnan(d)) return DISP_E_OVERFLOW;
    // Rounding comes before the range check: 2.5 gives 2 and 3.5 gives 4, and for a BYTE 255.4
    // fits as 255 while 255.5 becomes 256 and overflows.
    double r = std::nearbyint(d);  // default rounding mode: half to even
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    out = static_cast<T>(r);
    return S_OK;
}

HRESULT storeNumber(double d, VARTYPE vt, VARIANT& out) {
    VariantInit(&out);
    out.vt = vt;
    switch (vt) {
    // cVal is a plain char, whose range depends on the platform, so the check is made on a signed
    // char.
    case VT_I1: { signed char c = 0; HRESULT hr = toInteger(d, c); out.cVal = static_cast<char>(c); return hr; }
    case VT_I2: return toInteger(d, out.iVal);
    case VT_I4: case VT_INT: return toInteger(d, out.lVal);
    case VT_I8: return toInteger(d, out.llVal);
    case VT_UI1: return toInteger(d, out.bVal);
    case VT_UI2: return toInteger(d, out.uiVal);
    case VT_UI4: case VT_UINT: return toInteger(d, out.ulVal);
    case VT_UI8: return toInteger(d, out.ullVal);
    case VT_R4:
        // Infinities and NaN pass through to the float; only a finite value that is too large,
        // such as 1e39, overflows.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
        return S_OK;
    case VT_R8: out.dblVal = d; return S_OK;
    // No rounding here: 0.5 is already true.
    case VT_BOOL: out.boolVal = d != 0.0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

std::string formatNumber(const VARIANT& v) {
    char buf[64];
    if (v.vt == VT_R8 || v.vt == VT_R4) {
        double d = numericValue(v);
        // A float is printed from its own type to get its shortest form: 0.1f gives "0.1", whereas
        // widened to double it would show the extra digits of the conversion.
        auto r = v.vt == VT_R4 ? std::to_chars(buf, buf + sizeof buf, v.fltVal)
                               : std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
    }
    // 64-bit values skip the double, which is exact only up to 2^53: 9007199254740993 would
    // otherwise print as 9007199254740992.
    if (v.vt == VT_I8) return std::to_string(v.llVal);
    if (v.vt == VT_UI8) return std::to_string(v.ullVal);
    return std::to_string(static_cast<long long>(numericValue(v)));
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    // in only borrows from src and is never cleared; out owns what it holds and is cleared on
    // failure.
    VARIANT in;
    if (!derefInto(src, in)) return DISP_E_BADVARTYPE;

    VARIANT out;
    VariantInit(&out);
    HRESULT hr = S_OK;

    // Same type, or any type wanted: a deep copy, which also turns a by-reference source into an
    // owned plain value.
    if (vt == VT_VARIANT || vt == in.vt) {
        hr = VariantCopy(&out, &in);
    } else if (vt == VT_EMPTY) {
        // stays empty
    } else if (in.vt == VT_DISPATCH && vt != VT_UNKNOWN) {
        // An object converts through its default property.
        if ((flags & VARIANT_NOVALUEPROP) || !in.pdispVal) return DISP_E_TYPEMISMATCH;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT value;
        VariantInit(&value);
        // The value read here belongs to this function until it is cleared below, after the
        // recursive call has converted it into out.
        hr = in.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                 &none, &value, nullptr, nullptr);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
        // A default property that is itself an object is refused, so the conversion does not
        // follow a chain of objects.
        if (value.vt == VT_DISPATCH) { VariantClear(&value); return DISP_E_TYPEMISMATCH; }
        hr = VariantChangeType(&out, &value, flags, vt);
        VariantClear(&value);
    } else if (vt == VT_BSTR) {
        std::string t;
        if (in.vt == VT_EMPTY) t = "";
        else if (in.vt == VT_BOOL)
            t = (flags & VARIANT_ALPHABOOL) ? (in.boolVal ? "True" : "False") : (in.boolVal ? "-1" : "0");
        else if (isNumeric(in.vt)) t = formatNumber(in);
        else hr = DISP_E_TYPEMISMATCH;
        if (SUCCEEDED(hr)) {
            out.vt = VT_BSTR;
            out.bstrVal = SysAllocStringUtf8(t);
        }
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (in.vt == VT_EMPTY) {
            out.vt = vt;  // a null object
        } else if (in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN) {
            // A null object converts to a null object of the wanted type without a query.
            IUnknown* u = in.vt == VT_DISPATCH ? static_cast<IUnknown*>(in.pdispVal) : in.punkVal;
            void* p = nullptr;
            if (!u) { out.vt = vt; }
            else if (SUCCEEDED(u->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p))) {
                // byref shares its storage with the interface pointers, and the reference from
                // QueryInterface passes to out.
                out.vt = vt;
                out.byref = p;
            } else {
                hr = DISP_E_TYPEMISMATCH;
            }
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
    } else if (vt == VT_ERROR) {
        // Error codes are exchanged with VT_I4 only, here and in the numeric branch below.
        if (in.vt == VT_I4) { out.vt = VT_ERROR; out.scode = in.lVal; }
        else hr = DISP_E_TYPEMISMATCH;
    } else if (isNumeric(vt)) {
        double d = 0.0;
        if (in.vt == VT_EMPTY) d = 0.0;
        else if (isNumeric(in.vt)) d = numericValue(in);
        else if (in.vt == VT_ERROR && vt == VT_I4) d = in.scode;
        else if (in.vt == VT_BSTR) {
            // The words true and false must match without surrounding spaces; other text goes to
            // parseNumber, so "1" also converts to VARIANT_TRUE.
            std::string t = BstrToUtf8(in.bstrVal);
            if (vt == VT_BOOL && (equalsNoCase(t, "true") || equalsNoCase(t, "false")))
                d = equalsNoCase(t, "true") ? -1.0 : 0.0;
            else if (!parseNumber(in.bstrVal, d)) hr = DISP_E_TYPEMISMATCH;
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
        if (SUCCEEDED(hr)) hr = storeNumber(d, vt, out);
    } else {
        hr = DISP_E_BADVARTYPE;
    }

    // dest has not been touched yet, so a failed conversion leaves the caller's value intact, in
    // place or not.
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    // In place, the old value is set aside and released only after the new one is stored.
    if (dest == src) {
        VARIANT old = *dest;
        *dest = out;
        VariantClear(&old);
    } else {
        VariantClear(dest);
        *dest = out;
    }
    return S_OK;
}

// Takes a reference of its own, which the destructor's VariantClear gives back; a null object is
// allowed.
CComVariant::CComVariant(IDispatch* d) {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = d;
    if (d) d->AddRef();
}

// Counts its own reference in the same way as the IDispatch constructor.
CComVariant::CComVariant(IUnknown* u) {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = u;
    if (u) u->AddRef();
}
