/*
 * Serves IDispatch calls from lists of members and makes such calls for clients. Table::invoke
 * picks a member by dispid and kind, turns the call's last-to-first arguments into a coerced
 * first-to-last array, and runs the member's stub on it. FunctionDispatch keeps callables instead
 * and hands them the arguments unconverted. DispInvoke is the opposite end: it reverses a
 * first-to-last list into the order Invoke expects.
 */
#include "platform/com/dispimpl.h"

#include "platform/text/codepage.h"

#include <cctype>
#include <cstring>

namespace {

bool sameNameNoCase(const OLECHAR* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        // Only ASCII can match; the check also keeps the value within the range std::tolower
        // accepts.
        if (*a > 0x7F) return false;
        if (std::tolower(static_cast<int>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    // The loop stops at the shorter name, so both must have ended: "Item" does not match "Items".
    return *a == 0 && *b == 0;
}

bool isMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

}  // namespace

namespace disp {

// Either put flag selects the property-put row and overrides the other flags. With DISPATCH_METHOD
// and DISPATCH_PROPERTYGET both set, a method wins over a getter of the same dispid.
const Member* Table::find(DISPID id, WORD flags) const {
    auto lookup = [&](WORD kind) -> const Member* {
        for (const Member& m : members_)
            if (m.id == id && m.kind == kind) return &m;
        return nullptr;
    };
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return lookup(DISPATCH_PROPERTYPUT);
    const Member* m = nullptr;
    if (flags & DISPATCH_METHOD) m = lookup(DISPATCH_METHOD);
    if (!m && (flags & DISPATCH_PROPERTYGET)) m = lookup(DISPATCH_PROPERTYGET);
    return m;
}

HRESULT Table::idsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (const Member& m : members_) {
        if (names[0] && sameNameNoCase(names[0], m.name)) {
            ids[0] = m.id;
            // With two names, ids[0] holds the member's dispid and ids[1] stays DISPID_UNKNOWN,
            // yet the call as a whole fails.
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;  // argument names are not published
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT Table::invoke(void* iface, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                      UINT* argErr) const {
    const Member* m = find(id, flags);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    UINT cArgs = params->cArgs;
    if (cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    if (m->kind == DISPATCH_PROPERTYPUT) {
        // A put may label its value DISPID_PROPERTYPUT or leave it unnamed; no other named
        // argument is accepted.
        bool namedOk = params->cNamedArgs == 0 ||
                       (params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                        params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT);
        if (!namedOk) return DISP_E_NONAMEDARGS;
    } else if (params->cNamedArgs > 0) {
        return DISP_E_NONAMEDARGS;
    }

    const std::size_t nParams = m->params.size();
    // Defaults belong to the last parameters: with 4 parameters and 1 default, the first 3 are
    // required.
    const std::size_t nRequired = nParams - m->defaults.size();
    if (cArgs > nParams) return DISP_E_BADPARAMCOUNT;

    std::vector<VARIANT> args(nParams);
    // Every element starts empty so that clearAll can run after a failure at any point in the loop
    // below.
    for (VARIANT& a : args) VariantInit(&a);
    auto clearAll = [&] { for (VARIANT& a : args) VariantClear(&a); };

    for (std::size_t k = 0; k < nParams; ++k) {
        const VARTYPE type = m->params[k];
        // rgvarg runs last to first: with cArgs 3, parameter 0 is rgvarg[2] and parameter 2 is
        // rgvarg[0].
        const VARIANT* given = k < cArgs ? &params->rgvarg[cArgs - 1 - k] : nullptr;
        if (given && !isMissing(*given)) {
            HRESULT hr = VariantChangeType(&args[k], given, 0, type);
            if (FAILED(hr)) {
                // The index reported is the position in rgvarg, not the parameter number.
                if (argErr) *argErr = static_cast<UINT>(cArgs - 1 - k);
                clearAll();
                return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
            }
            continue;
        }
        if (k < nRequired) {
            clearAll();
            return DISP_E_PARAMNOTOPTIONAL;
        }
        // With 4 parameters and 2 defaults, nRequired is 2 and parameter 3 takes defaults[1].
        const Default& d = m->defaults[k - nRequired];
        VARIANT dv;
        VariantInit(&dv);
        dv.vt = VT_R8;
        dv.dblVal = d.number;
        // A boolean is built directly so that any nonzero number becomes VARIANT_TRUE; the other
        // defaults travel as VT_R8 and are converted below. A VARIANT parameter has no type of its
        // own to convert to, so it gets the default's.
        if (d.vt == VT_BOOL) { dv.vt = VT_BOOL; dv.boolVal = d.number != 0.0 ? VARIANT_TRUE : VARIANT_FALSE; }
        HRESULT hr = VariantChangeType(&args[k], &dv, 0, type == VT_VARIANT ? d.vt : type);
        if (FAILED(hr)) { clearAll(); return hr; }
    }

    if (result) VariantInit(result);
    HRESULT hr = m->call(iface, args.data(), result);
    // The array owns its strings and interface pointers only until here, so a member that keeps
    // one needs its own copy or reference.
    clearAll();
    return hr;
}

}  // namespace disp

// ---- FunctionDispatch -------------------------------------------------------------------------

void FunctionDispatch::add(DISPID id, std::string name, Handler h) {
    std::lock_guard<std::mutex> g(lock_);
    entries_.push_back({id, std::move(name), std::move(h)});
}

HRESULT FunctionDispatch::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    bool ok = riid == IID_IUnknown || riid == IID_IDispatch;
    // The extra IIDs get the same IDispatch pointer, so an event source asking for its event
    // interface can still call Invoke.
    for (const IID& i : extraIids_) ok = ok || riid == i;
    if (!ok) { *ppv = nullptr; return E_NOINTERFACE; }
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

HRESULT FunctionDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    std::lock_guard<std::mutex> g(lock_);
    for (const Entry& e : entries_) {
        if (names[0] && sameNameNoCase(names[0], e.name.c_str())) {
            ids[0] = e.id;
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT FunctionDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, UINT*) {
    // The handler is copied under the lock and run outside it, so it may call add or Invoke on
    // this object without deadlocking on the non-recursive mutex.
    Handler h;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const Entry& e : entries_)
            if (e.id == id) { h = e.h; break; }
    }
    if (!h) return DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT> args;
    if (params) {
        // These are plain structure copies; the caller still owns the strings and pointers in
        // them, so a handler must not clear them.
        for (UINT k = params->cArgs; k > 0; --k) args.push_back(params->rgvarg[k - 1]);
    }
    if (result) VariantInit(result);
    return h(flags, args, result);
}

// ---- caller's side ----------------------------------------------------------------------------

HRESULT DispInvoke(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT> args,
                   VARIANT* result, UINT* argErr) {
    if (!target) return E_POINTER;
    // The callee initialises the result without freeing it, so a reused holder is emptied here.
    if (result) VariantClear(result);
    // The reversed copy is shallow too, and nothing here clears the arguments: their contents
    // remain the caller's to free.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS p{reversed.empty() ? nullptr : reversed.data(), nullptr,
                 static_cast<UINT>(reversed.size()), 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // A put names its value DISPID_PROPERTYPUT. With the value last in args, reversing puts it
        // at rgvarg[0], where the first named argument belongs.
        p.rgdispidNamedArgs = &putId;
        p.cNamedArgs = 1;
    }
    UINT err = 0;
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, result, nullptr,
                          argErr ? argErr : &err);
}

HRESULT DispGetId(IDispatch* target, const char* name, DISPID* id) {
    if (!target || !name || !id) return E_POINTER;
    std::u16string w = text::Utf8ToUtf16(name);
    LPOLESTR names[1] = {w.data()};
    return target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

HRESULT DispInvokeByName(IDispatch* target, const char* name, WORD flags, std::vector<VARIANT> args,
                         VARIANT* result, UINT* argErr) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = DispGetId(target, name, &id);
    // A failed lookup returns before DispInvoke clears the holder, so result keeps its former
    // content.
    if (FAILED(hr)) return hr;
    return DispInvoke(target, id, flags, std::move(args), result, argErr);
}
