/*
 * Forwards calls on an IQ7_Numcore from another apartment to the kernel object. Each interface
 * method wraps its call in a small lambda and hands it to `run`, which passes it through the proxy
 * manager. Two helpers sit on top of `run`: `runOut` for results written through a pointer, and
 * `runHandler` for script handlers held in a VARIANT. The factory at the end builds such a proxy,
 * and the registration routine ties it to the interface's IID, so registration must happen before
 * a proxy for that IID is requested.
 */
#include "kernel/Q7_NumcoreProxy.h"

#include "kernel/IQ7_Numcore.h"
#include "platform/com/proxy.h"

namespace {

class NumcoreProxy final : public com::DispatchInterfaceProxy<IQ7_Numcore> {
public:
    using DispatchInterfaceProxy::DispatchInterfaceProxy;

    // Runs `member` on the kernel, in its apartment.
    template <class F>
    HRESULT run(F member) {
        // The lambdas capture by reference, here and in the methods below, so this relies on
        // `call` not returning while `member` can still run: the arguments live on the caller's
        // stack.
        return manager_.call([&] { return member(object_); });
    }
    // An out value written in the kernel's apartment and copied back after the call.
    template <class T, class F>
    HRESULT runOut(T* out, F member) {
        if (!out) return E_POINTER;
        // Seeded from the caller's variable because a member may answer S_OK without writing. If
        // `*out` is 5 and the kernel writes nothing, 5 is copied back rather than an uninitialised
        // value.
        T value = *out;
        HRESULT hr = run([&](IQ7_Numcore* k) { return member(k, &value); });
        // A failed call leaves the caller's variable untouched.
        if (SUCCEEDED(hr)) *out = value;
        return hr;
    }
    // A handler property: the VARIANT is carried to the kernel's apartment, an object in it
    // becoming a proxy bound to the caller's.
    template <class F>
    HRESULT runHandler(const VARIANT& v, F member) {
        VARIANT carried;
        HRESULT hr = com::MarshalVariant(v, &carried, com::CurrentApartmentRef(), manager_.objectApartment());
        if (FAILED(hr)) return hr;
        // Records whether the lambda was entered, which `hr` alone cannot tell: a failure may come
        // from the member or from a call that never reached it. It decides who clears `carried`,
        // so that happens exactly once.
        bool ran = false;
        hr = run([&](IQ7_Numcore* k) {
            ran = true;
            HRESULT r = member(k, carried);
            // Cleared inside the call because an object in `carried` was marshalled for the
            // kernel's apartment. The member must therefore take its own reference if it keeps the
            // handler.
            VariantClear(&carried);
            return r;
        });
        if (!ran) VariantClear(&carried);
        return hr;
    }

    HRESULT setSimProp(double timeStart, double timeEnd, double dT, Metod_1s_Enum IntMethod, BYTE mode,
                       VARIANT_BOOL RadHz, SHORT RandomSeed, ImplSolver_Enum ImplSolver, SHORT MaxFlowIter,
                       double ImplSolvErr) override {
        return run([&](IQ7_Numcore* k) {
            return k->setSimProp(timeStart, timeEnd, dT, IntMethod, mode, RadHz, RandomSeed, ImplSolver, MaxFlowIter,
                                 ImplSolvErr);
        });
    }
    HRESULT createBlock(LibBlocksEnum ID_LIB, SHORT amntInp, SHORT amntOut, SHORT amntPrm) override {
        return run([&](IQ7_Numcore* k) { return k->createBlock(ID_LIB, amntInp, amntOut, amntPrm); });
    }
    HRESULT createWire(LONG O_idBlk, SHORT indexOut, SHORT indexInp, LONG I_idBlk) override {
        return run([&](IQ7_Numcore* k) { return k->createWire(O_idBlk, indexOut, indexInp, I_idBlk); });
    }
    HRESULT setBlkParam(LONG idBlk, SHORT indexPrm, double prmValue) override {
        return run([&](IQ7_Numcore* k) { return k->setBlkParam(idBlk, indexPrm, prmValue); });
    }
    HRESULT loadTovax(BSTR TovaxCode, BYTE mode) override {
        CComBSTR copy;
        // Copied by its stored length, so embedded null characters survive. A null argument skips
        // the allocation.
        if (TovaxCode) *copy.put() = SysAllocStringLen(TovaxCode, SysStringLen(TovaxCode));
        return run([&](IQ7_Numcore* k) { return k->loadTovax(copy.get(), mode); });
    }
    HRESULT ReInitKernel() override { return run([](IQ7_Numcore* k) { return k->ReInitKernel(); }); }
    HRESULT ReStart() override { return run([](IQ7_Numcore* k) { return k->ReStart(); }); }
    HRESULT ByStep() override { return run([](IQ7_Numcore* k) { return k->ByStep(); }); }
    HRESULT Resume() override { return run([](IQ7_Numcore* k) { return k->Resume(); }); }
    HRESULT Suspend() override { return run([](IQ7_Numcore* k) { return k->Suspend(); }); }
    HRESULT Break() override { return run([](IQ7_Numcore* k) { return k->Break(); }); }
    HRESULT Copyrigth() override { return run([](IQ7_Numcore* k) { return k->Copyrigth(); }); }
    HRESULT get_Version(LONG* pVal) override {
        // A null `pVal` is answered with E_POINTER by `runOut` before the kernel is called.
        return runOut(pVal, [](IQ7_Numcore* k, LONG* v) { return k->get_Version(v); });
    }
    HRESULT put_Version(LONG newVal) override {
        return run([&](IQ7_Numcore* k) { return k->put_Version(newVal); });
    }
    HRESULT get_getBlkState(LONG idBlk, SHORT indexOut, double* pVal) override {
        return runOut(pVal, [&](IQ7_Numcore* k, double* v) { return k->get_getBlkState(idBlk, indexOut, v); });
    }
    HRESULT createRLC(LONG node1, LONG node2, RLCEnum ID_RLC, double prmValue) override {
        return run([&](IQ7_Numcore* k) { return k->createRLC(node1, node2, ID_RLC, prmValue); });
    }
    HRESULT put_onRunIn(VARIANT newVal) override {
        return runHandler(newVal, [](IQ7_Numcore* k, VARIANT v) { return k->put_onRunIn(v); });
    }
    HRESULT put_onSV_Add(VARIANT newVal) override {
        return runHandler(newVal, [](IQ7_Numcore* k, VARIANT v) { return k->put_onSV_Add(v); });
    }
    HRESULT put_onModelIn(VARIANT newVal) override {
        return runHandler(newVal, [](IQ7_Numcore* k, VARIANT v) { return k->put_onModelIn(v); });
    }
    HRESULT get_Analyze(double* pVal) override {
        return runOut(pVal, [](IQ7_Numcore* k, double* v) { return k->get_Analyze(v); });
    }
    HRESULT put_Analyze(LONG newVal) override {
        return run([&](IQ7_Numcore* k) { return k->put_Analyze(newVal); });
    }
};

com::InterfaceProxyBase* MakeNumcoreProxy(com::ProxyManager& m, IUnknown* object) {
    // The cast does no QueryInterface, so `object` must already be the IQ7_Numcore pointer. The
    // caller receives the new proxy.
    return new NumcoreProxy(m, static_cast<IQ7_Numcore*>(object));
}

}  // namespace

void RegisterNumcoreProxies() {
    // Initialisation of a static local runs once even with concurrent callers, so repeated calls
    // register nothing twice.
    static const bool once = [] {
        com::RegisterProxyFactory(IID_IQ7_Numcore, &MakeNumcoreProxy);
        // The events are a dispatch-only interface, so the generic dispatch proxy serves and no
        // typed class is needed.
        com::RegisterProxyFactory(DIID__IQ7_NumcoreEvents, &com::MakeDispatchProxy);
        return true;
    }();
    (void)once;
}
