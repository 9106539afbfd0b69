// A kernel stand-in that writes down each call of the compiler and the run commands with its
// arguments, as text: "createBlock(700, 0, 1, 1)", "setBlkParam(3, 4, 42)". Handed to a
// document directly (m_pKernel), so the compiler's tests and benchmark need no registry.
#pragma once

#include <atomic>
#include <charconv>
#include <string>
#include <vector>

#include "kernel/IQ7_Numcore.h"

// Implements the kernel interface without computing anything: the calls that build, set up and run
// a model pass through log, which counts them and, while keepText is on, appends their text to
// calls. A test hands the object to a document, lets it compile or run, then compares calls or the
// part picked out by only. The logged methods return S_OK, so the caller carries on as if the
// kernel had accepted everything.
class RecordingKernel final : public IQ7_Numcore {
public:
    // Grows in call order and is not cleared here, so a second compile appends to the first.
    std::vector<std::string> calls;
    // Off: count the calls only, without making their texts (the benchmark).
    bool keepText = true;
    // Also rises while keepText is off, so it can exceed calls.size().
    long callCount = 0;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQ7_Numcore) {
            *ppv = static_cast<IQ7_Numcore*>(this);
            // The caller receives its own reference and releases it, as COM requires.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        // The out pointer was nulled first, so a failed query leaves no stale pointer behind.
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    // Reaching zero deletes nothing; the object must outlive every pointer handed out.
    ULONG Release() override { return static_cast<ULONG>(--refs_); }  // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT* n) override { if (n) *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Calls by name fail here and Invoke is not implemented, so callers must use the interface's
    // methods directly.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT setSimProp(double t0, double t1, double dT, Metod_1s_Enum m, BYTE mode, VARIANT_BOOL radHz, SHORT seed,
                       ImplSolver_Enum solver, SHORT maxIter, double err) override {
        // Returning before the text is built spares the number formatting and string joins while
        // still counting the call.
        if (!keepText) return log({});
        return log("setSimProp(" + num(t0) + ", " + num(t1) + ", " + num(dT) + ", " + num(m) + ", " + num(mode) + ", " +
                   (radHz == VARIANT_FALSE ? "VARIANT_FALSE" : "VARIANT_TRUE") + ", " + num(seed) + ", " + num(solver) +
                   ", " + num(maxIter) + ", " + num(err) + ")");
    }
    HRESULT createBlock(LibBlocksEnum id, SHORT in, SHORT out, SHORT prm) override {
        if (!keepText) return log({});
        return log("createBlock(" + num(id) + ", " + num(in) + ", " + num(out) + ", " + num(prm) + ")");
    }
    HRESULT createWire(LONG from, SHORT output, SHORT input, LONG to) override {
        if (!keepText) return log({});
        return log("createWire(" + num(from) + ", " + num(output) + ", " + num(input) + ", " + num(to) + ")");
    }
    HRESULT setBlkParam(LONG blk, SHORT i, double v) override {
        if (!keepText) return log({});
        return log("setBlkParam(" + num(blk) + ", " + num(i) + ", " + num(v) + ")");
    }
    HRESULT loadTovax(BSTR, BYTE) override { return log("loadTovax"); }
    HRESULT ReInitKernel() override { return log("ReInitKernel"); }
    HRESULT ReStart() override { return log("ReStart"); }
    HRESULT ByStep() override { return log("ByStep"); }
    HRESULT Resume() override { return log("Resume"); }
    HRESULT Suspend() override { return log("Suspend"); }
    HRESULT Break() override { return log("Break"); }
    HRESULT Copyrigth() override { return log("Copyrigth"); }
    // Answers without logging, so asking for the version changes neither calls nor callCount.
    HRESULT get_Version(LONG* v) override { if (v) *v = 2108; return S_OK; }
    HRESULT put_Version(LONG) override { return S_OK; }
    HRESULT get_getBlkState(LONG, SHORT, double*) override { return log("getBlkState"); }
    HRESULT createRLC(LONG, LONG, RLCEnum, double) override { return log("createRLC"); }
    // The three event setters accept their value, drop it and leave no entry in the log.
    HRESULT put_onRunIn(VARIANT) override { return S_OK; }
    HRESULT put_onSV_Add(VARIANT) override { return S_OK; }
    HRESULT put_onModelIn(VARIANT) override { return S_OK; }
    HRESULT get_Analyze(double*) override { return log("get_Analyze"); }
    HRESULT put_Analyze(LONG) override { return log("put_Analyze"); }

    // The calls whose text begins with `prefix`, in order.
    std::vector<std::string> only(const std::string& prefix) const {
        // Holds copies, so the result stays valid when calls grows; an empty prefix selects
        // everything.
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

private:
    // The shortest text that reads back as the same double.
    static std::string num(double v) {
        char b[40];
        const auto r = std::to_chars(b, b + sizeof b, v);
        // to_chars writes no terminating zero, so the end pointer sets the length.
        return std::string(b, r.ptr);
    }
    HRESULT log(std::string text) {
        ++callCount;
        if (keepText) calls.push_back(std::move(text));
        return S_OK;
    }
    // Starts at one for the owner, so balanced AddRef and Release pairs return it to one.
    std::atomic<long> refs_{1};
};
