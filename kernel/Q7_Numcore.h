// CQ7_Numcore2, the kernel object behind the coclass Q7_Numcore: the only entry into the
// simulation kernel. It owns one engine and one worker thread that builds and integrates the
// model, reports its stage through RunIn, and passes SV_Add and ModelIn on to the client.
//
// Threads. Client calls run on the caller's thread, possibly several at once; the worker is
// the only other thread. Stage changes, wakes and the parked flag are decided under one small
// lock (`control_`), so a wake raised while the worker runs is answered by the worker's next
// look at the stage instead of being replayed after it parks. The engine has a lock of its own
// that the worker holds while it builds and during each step (released between steps) and
// that every client call touching the engine takes; no thread waits for the control lock
// while it holds the engine lock except for the short decisions, and the engine lock is never
// taken by a thread waiting for the worker to park.
//
// A worker that does not stop when asked is abandoned, not killed: it keeps its engine (and
// that engine's lock), its events are muted, and it keeps the object alive until it ends; a
// fresh suspended worker and a fresh engine take its place.
#pragma once

#include "kernel/IQ7_Numcore.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/com/intfmap.h"
#include "platform/com/objsafety.h"
#include "platform/thread/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

class CSimEngine;
class ComModule;

class CQ7_Numcore2 final : public IDispatchImpl<CQ7_Numcore2, IQ7_Numcore>,
                           public IConnectionPointContainerImpl<CQ7_Numcore2>,
                           public IObjectSafetyImpl<CQ7_Numcore2, INTERFACESAFE_FOR_UNTRUSTED_CALLER> {
public:
    // Creates an object with its engine and its suspended worker and answers riid on it.
    // `module`, when given, is locked while the object lives.
    static HRESULT CreateInstance(ComModule* module, REFIID riid, void** ppv);
    static const disp::Table& dispatchTable();

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IConnectionPointContainer
    static std::span<ConnectionPoint CQ7_Numcore2::* const> connectionPointMap();

    // IQ7_Numcore: every member answers S_OK, also when it refuses.
    HRESULT setSimProp(double timeStart, double timeEnd, double dT, Metod_1s_Enum IntMethod, BYTE mode,
                       VARIANT_BOOL RadHz, SHORT RandomSeed, ImplSolver_Enum ImplSolver, SHORT MaxFlowIter,
                       double ImplSolvErr) override;
    HRESULT createBlock(LibBlocksEnum ID_LIB, SHORT amntInp, SHORT amntOut, SHORT amntPrm) override;
    HRESULT createWire(LONG O_idBlk, SHORT indexOut, SHORT indexInp, LONG I_idBlk) override;
    HRESULT setBlkParam(LONG idBlk, SHORT indexPrm, double prmValue) override;
    HRESULT loadTovax(BSTR TovaxCode, BYTE mode) override;
    HRESULT ReInitKernel() override;
    HRESULT ReStart() override;
    HRESULT ByStep() override;
    HRESULT Resume() override;
    HRESULT Suspend() override;
    HRESULT Break() override;
    HRESULT Copyrigth() override;
    HRESULT get_Version(LONG* pVal) override;
    HRESULT put_Version(LONG newVal) override;
    HRESULT get_getBlkState(LONG idBlk, SHORT indexOut, double* pVal) override;
    HRESULT createRLC(LONG node1, LONG node2, RLCEnum ID_RLC, double prmValue) override;
    HRESULT put_onRunIn(VARIANT newVal) override;
    HRESULT put_onSV_Add(VARIANT newVal) override;
    HRESULT put_onModelIn(VARIANT newVal) override;
    HRESULT get_Analyze(double* pVal) override;
    HRESULT put_Analyze(LONG newVal) override;

    // Not reachable through COM. InitArrays replaces the engine as ReInitKernel does, but
    // keeps the run flags and does not fire the closing RunIn(7); BildSimFlow builds the
    // recorded model at once on the calling thread and fires RunIn(6).
    virtual void InitArrays();
    virtual void BildSimFlow();

    // Events: the connection-point sinks first, then the script handler. Muted on a worker
    // that was abandoned. The loader calls fireSV_Add, the event block fireModelIn.
    void fireRunIn(LONG stage);
    void fireSV_Add(LONG ID_LIB, LONG idBlk);
    void fireModelIn(LONG idBlk);

    // The state gates: setSimProp is accepted in stages 1, 6 and 7, setBlkParam also in 5.
    bool simPropAllowed() const;
    bool blkParamAllowed() const;

    // The kernel's message box: text and caption from the string table (at most 511 and 59
    // characters), no owner window; returns the button pressed.
    static int showResMessage(UINT textId, UINT captionId, UINT type);

    // For hosts and tests: the stage now, and whether the current worker is parked.
    LONG currentState() const { return state.load(); }
    bool workerParked() const;

private:
    struct EngineSlot;
    struct WorkerLink;
    class EngineGuard;

    explicit CQ7_Numcore2(ComModule* module);
    ~CQ7_Numcore2() override;
    CQ7_Numcore2(const CQ7_Numcore2&) = delete;
    CQ7_Numcore2& operator=(const CQ7_Numcore2&) = delete;

    HRESULT FinalConstruct();
    // false when an abandoned worker will delete the object once it ends.
    bool FinalRelease();

    EngineGuard guardEngine();
    std::unique_ptr<SuspendedThread> createWorker(const std::shared_ptr<WorkerLink>& link);
    void replaceEngine(bool closing);
    void waitThreadParked(std::unique_lock<std::mutex>& lk);
    void abandonWorker(bool replace, bool keepAliveByReference);
    bool commandMayBypassReplacement() const;
    void wakeWorker();
    void setHandler(IDispatch*& field, const VARIANT& v);
    void fire(DISPID id, std::vector<VARIANT> args, IDispatch* CQ7_Numcore2::*handler);

    void simThreadProc(const std::shared_ptr<WorkerLink>& link);
    bool park(WorkerLink& link);
    void finishWorker(const std::shared_ptr<WorkerLink>& link);

    ComModule* module_;
    std::atomic<long> refs_{0};
    ConnectionPoint events_;
    std::mutex handlerLock_;   // swaps of the handler pointers against a firing's AddRef

    // ---- own fields ----
    std::atomic<std::int32_t> statSelector{0};
    IDispatch* onRunInHandler = nullptr;
    IDispatch* onSV_AddHandler = nullptr;
    IDispatch* onModelInHandler = nullptr;
    std::atomic<std::int32_t> declaredVersion{0};
    std::unique_ptr<SuspendedThread> hThread;   // the current worker
    std::thread::id threadId;
    std::atomic<std::int32_t> state{nc_ModelAbsent};
    std::atomic<std::int32_t> started{0};
    // The worker's parked flag and run flags live in its link, the engine in its slot: an
    // abandoned worker takes both with it.

    mutable std::mutex control_;
    std::condition_variable controlChanged_;
    bool replacing_ = false;                 // an engine replacement waits for or owns the worker
    std::atomic<std::uint32_t> restartSeq_{0};  // ReStart calls, so a restart during a step is seen
    std::shared_ptr<WorkerLink> link_;       // under control_
    std::shared_ptr<EngineSlot> slot_;       // under control_
};
