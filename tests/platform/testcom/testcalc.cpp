/*
 * Implements an automation object and the four exported entry points that register its class and
 * hand it out. A client's request goes from DllGetClassObject through the module object to
 * createCalc, and calls by dispid then reach the methods through the dispatch table. Some methods
 * do their work on a thread they start and join before returning, so events, handler calls and the
 * handler's release happen away from the calling thread.
 */
#include "tests/platform/testcom/testcalc.h"

#include "platform/com/dispimpl.h"
#include "platform/com/intfmap.h"
#include "platform/com/module.h"
#include "platform/win/msgbox.h"

#include <atomic>
#include <span>
#include <string>
#include <thread>

namespace {

// Declared ahead because the class locks and unlocks the module, while the definition below needs
// createCalc and so the complete class.
ComModule& module();

class CTestCalc final : public IDispatchImpl<CTestCalc, ITestCalc>,
                        public IConnectionPointContainerImpl<CTestCalc>,
                        public RefCounted<CTestCalc> {
public:
    // The lock taken here is paired with the unlock in the destructor, so the module counts this
    // object for as long as it lives.
    CTestCalc() : events_(static_cast<ITestCalc*>(this), this, DIID__ITestCalcEvents) { module().lock(); }

    // Dispid 2 appears twice, once for reading and once for writing. The opt entries stand in for
    // trailing arguments left out: Add with only 5 gives 5 + 10 = 15, and Describe with only mode
    // 1 gives "1,7,true,-1".
    static const disp::Table& dispatchTable() {
        // Never destroyed: a thread still calling in while the process exits reads it after the
        // static destructors have run.
        static const disp::Table& t = *new disp::Table{
            disp::method<&ITestCalc::Add>(1, "Add", {disp::optR8(10.0)}),
            disp::propget<&ITestCalc::get_Value>(2, "Value"),
            disp::propput<&ITestCalc::put_Value>(2, "Value"),
            disp::method<&ITestCalc::Concat>(3, "Concat"),
            disp::method<&ITestCalc::FireFromThread>(4, "FireFromThread"),
            disp::method<&ITestCalc::AskFromThread>(5, "AskFromThread"),
            disp::propput<&ITestCalc::put_Handler>(6, "Handler"),
            disp::propget<&ITestCalc::get_Cell>(7, "Cell"),
            disp::method<&ITestCalc::Describe>(8, "Describe",
                                               {disp::optUI1(7), disp::optBool(true), disp::optI2(-1)}),
            disp::method<&ITestCalc::Echo>(9, "Echo"),
            disp::method<&ITestCalc::DropHandlerFromThread>(10, "DropHandlerFromThread"),
        };
        return t;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // IUnknown is reachable through two bases; always answering with the ITestCalc one gives
        // clients a single identity pointer to compare.
        static constexpr InterfaceEntry map[] = {
            InterfaceEntryOf<CTestCalc, ITestCalc>(IID_IUnknown),
            InterfaceEntryOf<CTestCalc, ITestCalc>(IID_IDispatch),
            InterfaceEntryOf<CTestCalc, ITestCalc>(IID_ITestCalc),
            InterfaceEntryOf<CTestCalc, IConnectionPointContainer>(IID_IConnectionPointContainer),
        };
        return QueryInterfaceFromMap(this, map, riid, ppv);
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }

    static std::span<ConnectionPoint CTestCalc::* const> connectionPointMap() {
        static constexpr ConnectionPoint CTestCalc::* map[] = {&CTestCalc::events_};
        return map;
    }

    HRESULT Add(double a, double b, double* result) override { *result = a + b; return S_OK; }
    HRESULT get_Value(double* v) override { *v = value_; return S_OK; }
    HRESULT put_Value(double v) override { value_ = v; return S_OK; }
    // A null BSTR counts as empty text. Lengths come from SysStringLen, so zero characters inside
    // either text are kept.
    HRESULT Concat(BSTR a, BSTR b, BSTR* result) override {
        std::u16string s(a ? a : u"", SysStringLen(a));
        s.append(b ? b : u"", SysStringLen(b));
        *result = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return S_OK;
    }
    // For each number the event sinks are called before the handler: a count of 2 gives event 1,
    // handler 1, event 2, handler 2. A count of zero or less calls neither.
    HRESULT FireFromThread(LONG count) override {
        std::thread t([&] {
            for (LONG i = 1; i <= count; ++i) {
                CComVariant arg(i);
                events_.fire(1, {arg});
                if (IDispatch* h = handler_.load()) DispInvoke(h, DISPID_VALUE, DISPATCH_METHOD, {arg}, nullptr);
            }
        });
        // The thread uses count by reference, so it must end before this call returns.
        t.join();
        return S_OK;
    }
    HRESULT AskFromThread(BSTR textIn, LONG* button) override {
        // The copy turns a null BSTR into an empty string and outlives the thread, which is joined
        // below.
        std::u16string w(textIn ? textIn : u"", SysStringLen(textIn));
        int answer = 0;
        std::thread t([&] { answer = MessageBoxW(nullptr, w.c_str(), u"TestCalc", MB_YESNO | MB_ICONQUESTION); });
        t.join();
        *button = answer;
        return S_OK;
    }
    HRESULT put_Handler(VARIANT v) override {
        if (v.vt != VT_DISPATCH || !v.pdispVal) return S_OK;
        // The new reference is taken before the old one is released, so setting the same object
        // again cannot destroy it in between.
        v.pdispVal->AddRef();
        if (IDispatch* old = handler_.exchange(v.pdispVal)) old->Release();
        return S_OK;
    }
    HRESULT get_Cell(LONG i, SHORT j, double* v) override { *v = i * 10.0 + j; return S_OK; }
    HRESULT Describe(TestMode mode, BYTE b, VARIANT_BOOL flag, SHORT s, BSTR* result) override {
        // std::to_string widens the BYTE to int, so 7 is written as the digit and not as a
        // character code.
        std::string t = std::to_string(static_cast<int>(mode)) + "," + std::to_string(b) + "," +
                        (flag ? "true" : "false") + "," + std::to_string(s);
        *result = SysAllocStringUtf8(t);
        return S_OK;
    }

    HRESULT Echo(VARIANT v, VARIANT* result) override { return VariantCopy(result, &v); }
    HRESULT DropHandlerFromThread() override {
        std::thread t([&] {
            // The exchange empties the slot before the release, so the destructor finds null and
            // does not release the handler again.
            if (IDispatch* h = handler_.exchange(nullptr)) h->Release();
        });
        t.join();
        return S_OK;
    }

private:
    friend class RefCounted<CTestCalc>;
    // The module lock is given up last, after the calls out to sinks and handler, which still need
    // this library's code loaded.
    ~CTestCalc() override {
        events_.unadviseAll();
        if (IDispatch* h = handler_.exchange(nullptr)) h->Release();
        module().unlock();
    }
    ConnectionPoint events_;
    double value_ = 0.0;
    std::atomic<IDispatch*> handler_{nullptr};
};

HRESULT createCalc(REFIID riid, void** ppv) {
    auto* c = new CTestCalc();
    // This temporary reference keeps the object alive during QueryInterface. After the Release,
    // success leaves the caller's reference alone; a failed query leaves none, and the object goes
    // away.
    c->AddRef();
    HRESULT hr = c->QueryInterface(riid, ppv);
    c->Release();
    return hr;
}

ComModule& module() {
    static ComModule m({{&CLSID_TestCalc, "TolmaroTest.Calc.1", "TolmaroTest.Calc", "Test calculator",
                         "Both", &createCalc, {}}});
    return m;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return module().getClassObject(clsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return module().canUnloadNow(); }
STDAPI DllRegisterServer() {
    return module().registerServer(reinterpret_cast<const void*>(&DllRegisterServer));
}
STDAPI DllUnregisterServer() { return module().unregisterServer(); }
