// Stands in for ATL's IDispatchImpl and the type library behind it: a dual interface answers
// GetIDsOfNames and Invoke from a table of its members (dispid, name, kind, argument types and
// the defaults of optional arguments), built from the interface's own member functions.
//
// Argument types follow from the C++ signature: double VT_R8, float VT_R4, LONG VT_I4,
// SHORT VT_I2, BYTE VT_UI1, VARIANT_BOOL VT_BOOL, any enum VT_I4, BSTR VT_BSTR, VARIANT as
// given, IDispatch* VT_DISPATCH, IUnknown* VT_UNKNOWN. A trailing pointer to one of those
// (double*, BSTR*, IDispatch** ...) is the [out, retval] value and comes back in the result.
// Arguments are coerced with VariantChangeType; an omitted optional argument (missing, or
// VT_ERROR with DISP_E_PARAMNOTFOUND) gets its declared default.
//
// Also here: FunctionDispatch, an IDispatch whose members are C++ callables, for event sinks,
// script handlers and tests; and DispInvoke, the caller's side.
#pragma once

#include "platform/com/oleauto.h"

#include <functional>
#include <initializer_list>
#include <mutex>
#include <tuple>
#include <utility>
#include <string>
#include <type_traits>
#include <vector>

namespace disp {

// Default value of an optional argument.
struct Default {
    VARTYPE vt;
    double number;
};
inline Default optR8(double d) { return {VT_R8, d}; }
inline Default optI4(LONG l) { return {VT_I4, static_cast<double>(l)}; }
inline Default optI2(SHORT s) { return {VT_I2, static_cast<double>(s)}; }
inline Default optUI1(BYTE b) { return {VT_UI1, static_cast<double>(b)}; }
inline Default optBool(bool b) { return {VT_BOOL, b ? -1.0 : 0.0}; }

// One member as the dispatch table holds it.
struct Member {
    DISPID id;
    const char* name;
    WORD kind;                       // DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT
    std::vector<VARTYPE> params;     // declared in-argument types, first to last
    std::vector<Default> defaults;   // defaults of the trailing optional arguments
    bool hasRetval;
    // Calls the member on the interface with arguments already coerced, first to last.
    HRESULT (*call)(void* iface, VARIANT* args, VARIANT* result);
};

template <class T, class = void>
struct ArgTraits;  // maps a C++ argument type to its VARTYPE and reads it from a VARIANT

template <> struct ArgTraits<double> { static constexpr VARTYPE vt = VT_R8; static double get(VARIANT& v) { return v.dblVal; } static void put(VARIANT& v, double x) { v.vt = VT_R8; v.dblVal = x; } };
template <> struct ArgTraits<float> { static constexpr VARTYPE vt = VT_R4; static float get(VARIANT& v) { return v.fltVal; } static void put(VARIANT& v, float x) { v.vt = VT_R4; v.fltVal = x; } };
template <> struct ArgTraits<LONG> { static constexpr VARTYPE vt = VT_I4; static LONG get(VARIANT& v) { return v.lVal; } static void put(VARIANT& v, LONG x) { v.vt = VT_I4; v.lVal = x; } };
template <> struct ArgTraits<SHORT> { static constexpr VARTYPE vt = VT_I2; static SHORT get(VARIANT& v) { return v.iVal; } static void put(VARIANT& v, SHORT x) { v.vt = VT_I2; v.iVal = x; } };
template <> struct ArgTraits<BYTE> { static constexpr VARTYPE vt = VT_UI1; static BYTE get(VARIANT& v) { return v.bVal; } static void put(VARIANT& v, BYTE x) { v.vt = VT_UI1; v.bVal = x; } };
template <> struct ArgTraits<VARIANT_BOOL> { static constexpr VARTYPE vt = VT_BOOL; static VARIANT_BOOL get(VARIANT& v) { return v.boolVal; } static void put(VARIANT& v, VARIANT_BOOL x) { v.vt = VT_BOOL; v.boolVal = x; } };
template <> struct ArgTraits<BSTR> { static constexpr VARTYPE vt = VT_BSTR; static BSTR get(VARIANT& v) { return v.bstrVal; } static void put(VARIANT& v, BSTR x) { v.vt = VT_BSTR; v.bstrVal = x; } };
template <> struct ArgTraits<VARIANT> { static constexpr VARTYPE vt = VT_VARIANT; static VARIANT get(VARIANT& v) { return v; } static void put(VARIANT& v, VARIANT x) { v = x; } };
template <> struct ArgTraits<IDispatch*> { static constexpr VARTYPE vt = VT_DISPATCH; static IDispatch* get(VARIANT& v) { return v.pdispVal; } static void put(VARIANT& v, IDispatch* x) { v.vt = VT_DISPATCH; v.pdispVal = x; } };
template <> struct ArgTraits<IUnknown*> { static constexpr VARTYPE vt = VT_UNKNOWN; static IUnknown* get(VARIANT& v) { return v.punkVal; } static void put(VARIANT& v, IUnknown* x) { v.vt = VT_UNKNOWN; v.punkVal = x; } };
template <class E>
struct ArgTraits<E, std::enable_if_t<std::is_enum_v<E> && !std::is_same_v<E, VARIANT_BOOL>>> {
    static constexpr VARTYPE vt = VT_I4;
    static E get(VARIANT& v) { return static_cast<E>(v.lVal); }
    static void put(VARIANT& v, E x) { v.vt = VT_I4; v.lVal = static_cast<LONG>(x); }
};

template <class T> struct IsRetval : std::false_type {};
template <class T> struct IsRetval<T*> : std::bool_constant<!std::is_same_v<T*, BSTR>> {};
template <> struct IsRetval<BSTR> : std::false_type {};

namespace detail {

template <auto Fn, class I, class... A, std::size_t... K>
HRESULT callIn(void* iface, VARIANT* args, VARIANT*, std::index_sequence<K...>) {
    return (static_cast<I*>(iface)->*Fn)(ArgTraits<std::tuple_element_t<K, std::tuple<A...>>>::get(args[K])...);
}

template <auto Fn, class I, class R, class... A, std::size_t... K>
HRESULT callRet(void* iface, VARIANT* args, VARIANT* result, std::index_sequence<K...>) {
    R value{};
    HRESULT hr = (static_cast<I*>(iface)->*Fn)(
        ArgTraits<std::tuple_element_t<K, std::tuple<A...>>>::get(args[K])..., &value);
    if (SUCCEEDED(hr) && result) ArgTraits<R>::put(*result, value);
    else if constexpr (std::is_same_v<R, BSTR>) SysFreeString(value);
    else if constexpr (std::is_same_v<R, VARIANT>) VariantClear(&value);
    else if constexpr (std::is_pointer_v<R>) { if (value) value->Release(); }
    return hr;
}

// Whether the last argument is the [out, retval] value; a member may have no arguments at all.
template <class... A>
constexpr bool lastIsRetval() {
    if constexpr (sizeof...(A) == 0) return false;
    else return IsRetval<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>::value;
}

template <auto Fn, class I, class... A>
Member make(DISPID id, const char* name, WORD kind, std::vector<Default> defaults) {
    Member m{id, name, kind, {}, std::move(defaults), false, nullptr};
    constexpr std::size_t n = sizeof...(A);
    if constexpr (lastIsRetval<A...>()) {
        using RPtr = std::tuple_element_t<n - 1, std::tuple<A...>>;
        using R = std::remove_pointer_t<RPtr>;
        m.hasRetval = true;
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            m.params = {ArgTraits<std::tuple_element_t<K, std::tuple<A...>>>::vt...};
            m.call = [](void* iface, VARIANT* args, VARIANT* result) {
                return callRet<Fn, I, R, std::tuple_element_t<K, std::tuple<A...>>...>(
                    iface, args, result, std::index_sequence_for<std::tuple_element_t<K, std::tuple<A...>>...>{});
            };
        }(std::make_index_sequence<n - 1>{});
    } else {
        m.params = {ArgTraits<A>::vt...};
        m.call = [](void* iface, VARIANT* args, VARIANT* result) {
            return callIn<Fn, I, A...>(iface, args, result, std::index_sequence_for<A...>{});
        };
    }
    return m;
}

template <auto Fn, class Sig> struct Maker;
template <auto Fn, class I, class... A>
struct Maker<Fn, HRESULT (I::*)(A...)> {
    static Member run(DISPID id, const char* name, WORD kind, std::vector<Default> d) {
        return make<Fn, I, A...>(id, name, kind, std::move(d));
    }
};

}  // namespace detail

template <auto Fn>
Member method(DISPID id, const char* name, std::vector<Default> defaults = {}) {
    return detail::Maker<Fn, decltype(Fn)>::run(id, name, DISPATCH_METHOD, std::move(defaults));
}
template <auto Fn>
Member propget(DISPID id, const char* name) {
    return detail::Maker<Fn, decltype(Fn)>::run(id, name, DISPATCH_PROPERTYGET, {});
}
template <auto Fn>
Member propput(DISPID id, const char* name) {
    return detail::Maker<Fn, decltype(Fn)>::run(id, name, DISPATCH_PROPERTYPUT, {});
}

// The members of one dispatch interface.
class Table {
public:
    Table(std::initializer_list<Member> members) : members_(members) {}
    const Member* find(DISPID id, WORD flags) const;
    HRESULT idsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
    // Invoke on `iface` (the interface pointer the member functions belong to).
    HRESULT invoke(void* iface, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   UINT* argErr) const;
    const std::vector<Member>& members() const { return members_; }

private:
    std::vector<Member> members_;
};

}  // namespace disp

// Implements IDispatch for a dual interface Iface from Derived's static dispatchTable().
template <class Derived, class Iface>
class IDispatchImpl : public Iface {
public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return Derived::dispatchTable().idsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argErr) override {
        return Derived::dispatchTable().invoke(static_cast<Iface*>(this), id, flags, params, result, argErr);
    }
};

// An IDispatch whose members are callables: Invoke hands them the arguments first to last.
// Unknown names and dispids give DISP_E_UNKNOWNNAME / DISP_E_MEMBERNOTFOUND.
class FunctionDispatch final : public IDispatch, public RefCounted<FunctionDispatch> {
public:
    using Handler = std::function<HRESULT(WORD flags, std::vector<VARIANT>& args, VARIANT* result)>;

    static FunctionDispatch* create() { return new FunctionDispatch(); }
    // Adds a member; `id` 0 makes it the default member that script handlers are called by.
    void add(DISPID id, std::string name, Handler h);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }
    HRESULT GetTypeInfoCount(UINT* count) override { if (count) *count = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argErr) override;
    // Extra interface identities this object answers to (an event interface's DIID).
    void alsoAnswers(const IID& iid) { extraIids_.push_back(iid); }

private:
    FunctionDispatch() = default;
    friend class RefCounted<FunctionDispatch>;
    ~FunctionDispatch() override = default;
    struct Entry { DISPID id; std::string name; Handler h; };
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::vector<IID> extraIids_;
};

// Caller's side: Invoke with arguments given first to last; a result holder is cleared first.
HRESULT DispInvoke(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT> args,
                   VARIANT* result, UINT* argErr = nullptr);
// Looks the name up and invokes it; DISP_E_UNKNOWNNAME when the name is not a member.
HRESULT DispInvokeByName(IDispatch* target, const char* name, WORD flags, std::vector<VARIANT> args,
                         VARIANT* result, UINT* argErr = nullptr);
HRESULT DispGetId(IDispatch* target, const char* name, DISPID* id);
