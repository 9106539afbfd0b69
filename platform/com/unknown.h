// Stands in for COM's identity and lifetime core: GUID, IUnknown, IClassFactory, and a small
// reference-counted base for our own classes. Left out: aggregation (CreateInstance refuses an
// outer unknown), custom marshalling, monikers.
#pragma once

#include "platform/com/wintypes.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

bool operator==(const GUID& a, const GUID& b);
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case, as the registry writes it.
std::string GuidToString(const GUID& g);
// Accepts the form above with or without braces, any case; nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

inline constexpr GUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// The standard interface identities.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IObjectSafety = {
    0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects are deleted by their own Release; the virtual destructor lets that delete run
    // through any base.
    virtual ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() override = default;
};

// Counts the live objects and server locks of one library, for DllCanUnloadNow.
class ModuleLockCount {
public:
    void lock() { count_.fetch_add(1); }
    void unlock() { count_.fetch_sub(1); }
    long value() const { return count_.load(); }

private:
    std::atomic<long> count_{0};
};

// Reference counting for a class that implements one or more interfaces. The derived class
// answers QueryInterface through queryInterfaceImpl, which returns the interface pointer for
// an IID or null. Objects start with a count of 0, like ATL's CComObject before its first
// QueryInterface.
template <class Derived>
class RefCounted {
public:
    ULONG addRefImpl() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
    ULONG releaseImpl() {
        long left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(left);
    }

protected:
    RefCounted() = default;
    ~RefCounted() = default;

private:
    std::atomic<long> refs_{0};
};

// Smart pointer that holds one reference, the way CComPtr does.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }  // NOLINT(google-explicit-constructor)
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }

    void reset() { if (p_) { T* p = p_; p_ = nullptr; p->Release(); } }
    // Takes over a reference that the caller already owns.
    void attach(T* p) { reset(); p_ = p; }
    T* detach() { T* p = p_; p_ = nullptr; return p; }
    // For out-parameters: releases what is held and returns the slot.
    T** put() { reset(); return &p_; }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
