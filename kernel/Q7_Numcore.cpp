#include "kernel/Q7_Numcore.h"

#include "kernel/KernelMessage.h"
#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "kernel/TovaxLoader.h"
#include "modules/Tolmaro2/messages.h"
#include "platform/com/module.h"
#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"

#include <bit>
#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

constexpr LONG kKernelVersion = 2108;
constexpr std::int32_t kStatFirst = 999991;
constexpr std::int32_t kStatLast = 999999;
constexpr std::int32_t kAnalyzeReadWord = 232323232;
constexpr std::int32_t kAnalyzeExecuteWord = 989898989;
constexpr std::int32_t kAnalyzeStartWord = 898989898;

constexpr auto kParkPoll = 40ms;
constexpr int kParkPollsBeforeAsking = 50;
constexpr auto kQuitWait = 3000ms;

// The value of an output that does not exist: every bit but the sign.
double badOutput() { return std::bit_cast<double>(std::uint64_t{0x7FFFFFFFFFFFFFFF}); }

}  // namespace

// The engine and the lock that keeps client calls out of a build or a step.
struct CQ7_Numcore2::EngineSlot {
    std::recursive_mutex lock;
    std::atomic<int> waiting{0};  // client calls waiting for the lock; the worker lets them in
    CSimEngine* engine = nullptr;
};

// What one worker thread shares with the object. Fields without atomic are under control_.
struct CQ7_Numcore2::WorkerLink {
    std::shared_ptr<WakeSignal> gate = std::make_shared<WakeSignal>();
    std::shared_ptr<EngineSlot> slot;
    std::atomic<std::uint8_t> stepFlags{0};
    std::atomic<int> parked{0};
    std::atomic<bool> abandoned{false};
    bool woken = false;         // the first wake started the thread
    bool wakePending = false;   // a wake the worker has not looked at yet
    bool ended = false;
    enum class Fate { Keep, Release, Delete } fate = Fate::Keep;  // what the thread does with the object at its end
    std::uint32_t restartSeen = 0;  // the worker's own: ReStart calls seen before its step
};

namespace {
// The worker link of the calling thread (null on client threads), and how many engine locks
// the calling thread holds.
thread_local const void* tlsWorker = nullptr;
thread_local int tlsEngineDepth = 0;
}  // namespace

class CQ7_Numcore2::EngineGuard {
public:
    explicit EngineGuard(std::shared_ptr<EngineSlot> slot) : slot_(std::move(slot)) {
        slot_->waiting.fetch_add(1);
        slot_->lock.lock();
        slot_->waiting.fetch_sub(1);
        ++tlsEngineDepth;
    }
    ~EngineGuard() {
        --tlsEngineDepth;
        slot_->lock.unlock();
    }
    EngineGuard(const EngineGuard&) = delete;
    EngineGuard& operator=(const EngineGuard&) = delete;
    CSimEngine* engine() const { return slot_->engine; }
    EngineSlot& slot() const { return *slot_; }

private:
    std::shared_ptr<EngineSlot> slot_;
};

// ---- creation and release -----------------------------------------------------------------

CQ7_Numcore2::CQ7_Numcore2(ComModule* module)
    : module_(module), events_(static_cast<IQ7_Numcore*>(this), this, DIID__IQ7_NumcoreEvents) {
    if (module_) module_->lock();
}

CQ7_Numcore2::~CQ7_Numcore2() {
    events_.unadviseAll();
    hThread.reset();
    if (module_) module_->unlock();
}

HRESULT CQ7_Numcore2::CreateInstance(ComModule* module, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* k = new CQ7_Numcore2(module);
    k->AddRef();
    HRESULT hr = k->FinalConstruct();
    if (SUCCEEDED(hr)) hr = k->QueryInterface(riid, ppv);
    k->Release();
    return hr;
}

HRESULT CQ7_Numcore2::FinalConstruct() {
    auto* engine = new CSimEngine();
    engine->context.owner = this;
    std::lock_guard<std::mutex> g(control_);
    slot_ = std::make_shared<EngineSlot>();
    slot_->engine = engine;
    link_ = std::make_shared<WorkerLink>();
    link_->slot = slot_;
    hThread = createWorker(link_);
    return S_OK;
}

std::unique_ptr<SuspendedThread> CQ7_Numcore2::createWorker(const std::shared_ptr<WorkerLink>& link) {
    auto t = std::make_unique<SuspendedThread>(link->gate, [this, link] { simThreadProc(link); });
    threadId = t->id();
    return t;
}

ULONG CQ7_Numcore2::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CQ7_Numcore2::Release() {
    long left = refs_.fetch_sub(1) - 1;
    if (left == 0 && FinalRelease()) delete this;
    return static_cast<ULONG>(left);
}

bool CQ7_Numcore2::FinalRelease() {
    IDispatch* handlers[3];
    {
        std::lock_guard<std::mutex> g(handlerLock_);
        handlers[0] = std::exchange(onRunInHandler, nullptr);
        handlers[1] = std::exchange(onSV_AddHandler, nullptr);
        handlers[2] = std::exchange(onModelInHandler, nullptr);
    }
    for (IDispatch* h : handlers)
        if (h) h->Release();

    std::unique_lock<std::mutex> lk(control_);
    if (tlsWorker == link_.get()) {
        // Released from an event handler on the worker itself: it cannot wait for its own
        // end, so it finishes what it is doing, frees its engine and then the object.
        link_->abandoned = true;
        link_->fate = WorkerLink::Fate::Delete;
        link_->wakePending = true;
        controlChanged_.notify_all();
        return false;
    }
    if (!link_->woken && slot_->engine) {
        // A worker that never ran must not build and step the model just to quit.
        std::shared_ptr<EngineSlot> slot = slot_;
        state = nc_ModelAbsent;
        lk.unlock();
        {
            EngineGuard g(slot);
            slot->engine->clear();
            delete slot->engine;
            slot->engine = nullptr;
        }
        lk.lock();
    }
    // The quit request. The worker is woken whatever the stage: a wake seen while it runs is
    // answered by its next look at the stage.
    state = nc_InRAM;
    wakeWorker();
    lk.unlock();

    while (!hThread->join(kQuitWait)) {
        int answer = showResMessage(ids::kMsgStillStepping, ids::kCaptionKernel, MB_YESNO | MB_ICONINFORMATION);
        if (answer != IDYES) continue;
        lk.lock();
        if (!link_->ended) {
            abandonWorker(false, false);
            return false;
        }
        lk.unlock();
    }
    hThread.reset();
    std::shared_ptr<EngineSlot> slot;
    {
        std::lock_guard<std::mutex> g(control_);
        slot = slot_;
    }
    EngineGuard g(slot);
    if (slot->engine) {
        state = nc_ModelAbsent;
        slot->engine->clear();
        delete slot->engine;
        slot->engine = nullptr;
    }
    return true;
}

// ---- interfaces ---------------------------------------------------------------------------

const disp::Table& CQ7_Numcore2::dispatchTable() {
    // Never destroyed: a thread still calling in while the process exits reads it after the
    // static destructors have run.
    static const disp::Table& t = *new disp::Table{
        disp::method<&IQ7_Numcore::setSimProp>(
            2, "setSimProp",
            {disp::optI4(ERK11), disp::optUI1(0), disp::optBool(true), disp::optI2(-1), disp::optI4(Newton),
             disp::optI2(3), disp::optR8(double(1e-05f))}),
        disp::method<&IQ7_Numcore::createBlock>(3, "createBlock"),
        disp::method<&IQ7_Numcore::createWire>(4, "createWire"),
        disp::method<&IQ7_Numcore::setBlkParam>(5, "setBlkParam"),
        disp::method<&IQ7_Numcore::loadTovax>(15, "loadTovax", {disp::optUI1(0)}),
        disp::method<&IQ7_Numcore::ReInitKernel>(14, "ReInitKernel"),
        disp::method<&IQ7_Numcore::ReStart>(7, "ReStart"),
        disp::method<&IQ7_Numcore::ByStep>(8, "ByStep"),
        disp::method<&IQ7_Numcore::Resume>(9, "Resume"),
        disp::method<&IQ7_Numcore::Suspend>(10, "Suspend"),
        disp::method<&IQ7_Numcore::Break>(11, "Break"),
        disp::method<&IQ7_Numcore::Copyrigth>(12, "Copyrigth"),
        disp::propget<&IQ7_Numcore::get_Version>(13, "Version"),
        disp::propput<&IQ7_Numcore::put_Version>(13, "Version"),
        disp::propget<&IQ7_Numcore::get_getBlkState>(16, "getBlkState"),
        disp::method<&IQ7_Numcore::createRLC>(17, "createRLC", {disp::optR8(0.0)}),
        disp::propput<&IQ7_Numcore::put_onRunIn>(18, "onRunIn"),
        disp::propput<&IQ7_Numcore::put_onSV_Add>(19, "onSV_Add"),
        disp::propput<&IQ7_Numcore::put_onModelIn>(20, "onModelIn"),
        disp::propget<&IQ7_Numcore::get_Analyze>(21, "Analyze"),
        disp::propput<&IQ7_Numcore::put_Analyze>(21, "Analyze"),
    };
    return t;
}

HRESULT CQ7_Numcore2::QueryInterface(REFIID riid, void** ppv) {
    static constexpr InterfaceEntry map[] = {
        InterfaceEntryOf<CQ7_Numcore2, IQ7_Numcore>(IID_IUnknown),
        InterfaceEntryOf<CQ7_Numcore2, IQ7_Numcore>(IID_IDispatch),
        InterfaceEntryOf<CQ7_Numcore2, IQ7_Numcore>(IID_IQ7_Numcore),
        InterfaceEntryOf<CQ7_Numcore2, IConnectionPointContainer>(IID_IConnectionPointContainer),
        InterfaceEntryOf<CQ7_Numcore2, IObjectSafety>(IID_IObjectSafety),
    };
    return QueryInterfaceFromMap(this, map, riid, ppv);
}

std::span<ConnectionPoint CQ7_Numcore2::* const> CQ7_Numcore2::connectionPointMap() {
    static constexpr ConnectionPoint CQ7_Numcore2::* map[] = {&CQ7_Numcore2::events_};
    return map;
}

CQ7_Numcore2::EngineGuard CQ7_Numcore2::guardEngine() {
    std::shared_ptr<EngineSlot> slot;
    {
        std::lock_guard<std::mutex> g(control_);
        slot = slot_;
    }
    return EngineGuard(std::move(slot));
}

bool CQ7_Numcore2::simPropAllowed() const {
    std::int32_t s = state.load();
    return s == nc_ModelAbsent || s == nc_SimEnded || s == nc_InRAM;
}

bool CQ7_Numcore2::blkParamAllowed() const { return simPropAllowed() || state.load() == nc_Suspended; }

bool CQ7_Numcore2::workerParked() const {
    std::lock_guard<std::mutex> g(control_);
    return link_->parked.load() != 0;
}

HRESULT CQ7_Numcore2::setSimProp(double timeStart, double timeEnd, double dT, Metod_1s_Enum IntMethod, BYTE mode,
                                 VARIANT_BOOL RadHz, SHORT RandomSeed, ImplSolver_Enum ImplSolver, SHORT MaxFlowIter,
                                 double ImplSolvErr) {
    if (!simPropAllowed()) {
        showResMessage(ids::kMsgKernelActive, ids::kCaptionKernel, MB_OK | MB_ICONINFORMATION);
        return S_OK;
    }
    EngineGuard g = guardEngine();
    if (CSimEngine* e = g.engine())
        e->setSimProp(timeStart, timeEnd, dT, IntMethod, mode, RadHz ? 1 : 0, static_cast<std::int32_t>(RandomSeed),
                      ImplSolver, MaxFlowIter, ImplSolvErr);
    return S_OK;
}

HRESULT CQ7_Numcore2::createBlock(LibBlocksEnum ID_LIB, SHORT amntInp, SHORT amntOut, SHORT amntPrm) {
    EngineGuard g = guardEngine();
    if (CSimEngine* e = g.engine()) e->createBlock(ID_LIB, amntInp, amntOut, amntPrm);
    return S_OK;
}

HRESULT CQ7_Numcore2::createWire(LONG O_idBlk, SHORT indexOut, SHORT indexInp, LONG I_idBlk) {
    EngineGuard g = guardEngine();
    if (CSimEngine* e = g.engine()) e->createWire(O_idBlk, indexOut, indexInp, I_idBlk);
    return S_OK;
}

HRESULT CQ7_Numcore2::setBlkParam(LONG idBlk, SHORT indexPrm, double prmValue) {
    if (!blkParamAllowed()) {
        showResMessage(ids::kMsgKernelActive, ids::kCaptionKernel, MB_OK | MB_ICONINFORMATION);
        return S_OK;
    }
    EngineGuard g = guardEngine();
    if (CSimEngine* e = g.engine()) e->setBlkParam(idBlk, indexPrm, prmValue);
    return S_OK;
}

HRESULT CQ7_Numcore2::createRLC(LONG node1, LONG node2, RLCEnum ID_RLC, double prmValue) {
    EngineGuard g = guardEngine();
    // The type travels as a byte; a value beyond it is no element.
    std::uint8_t type = (ID_RLC >= 0 && ID_RLC <= 255) ? static_cast<std::uint8_t>(ID_RLC) : 0xFF;
    if (CSimEngine* e = g.engine()) e->createRLC(node1, node2, type, prmValue);
    return S_OK;
}

HRESULT CQ7_Numcore2::loadTovax(BSTR TovaxCode, BYTE mode) {
    EngineGuard g = guardEngine();
    if (CSimEngine* e = g.engine()) LoadTovaxModel(this, e, TovaxCode, mode);
    return S_OK;
}

HRESULT CQ7_Numcore2::get_getBlkState(LONG idBlk, SHORT indexOut, double* pVal) {
    if (!pVal) return S_OK;
    EngineGuard g = guardEngine();
    CSimEngine* e = g.engine();
    *pVal = e ? *e->getBlkState(idBlk, indexOut) : badOutput();
    return S_OK;
}

HRESULT CQ7_Numcore2::get_Analyze(double* pVal) {
    EngineGuard g = guardEngine();
    double v = 0;
    if (CSimEngine* e = g.engine()) v = e->analyze(kAnalyzeReadWord);
    if (pVal) *pVal = v;
    return S_OK;
}

HRESULT CQ7_Numcore2::put_Analyze(LONG newVal) {
    // A command runs the blocks' callbacks on this thread and rewinds the model's time, so it
    // waits for the worker to park; a run that goes on refuses it and voids the command.
    // Collecting words, and an execute word that runs nothing, touch nothing the worker uses.
    bool runsCommand = false;
    if (newVal == kAnalyzeExecuteWord) {
        EngineGuard g = guardEngine();
        if (CSimEngine* e = g.engine()) runsCommand = e->analyzeWordPos < 12 && e->analyzeWords[0] == kAnalyzeStartWord;
    }
    if (runsCommand) {
        bool parked;
        {
            std::unique_lock<std::mutex> lk(control_);
            auto settled = [&] {
                return commandMayBypassReplacement() || !link_->woken || link_->parked.load() || link_->ended;
            };
            parked = controlChanged_.wait_for(lk, kParkPoll * kParkPollsBeforeAsking, settled);
        }
        if (!parked) {
            showResMessage(ids::kMsgKernelActive, ids::kCaptionKernel, MB_OK | MB_ICONINFORMATION);
            EngineGuard g = guardEngine();
            if (CSimEngine* e = g.engine()) e->voidAnalyzeCommand();
            return S_OK;
        }
    }
    EngineGuard g = guardEngine();
    if (CSimEngine* e = g.engine()) e->analyze(newVal);
    return S_OK;
}

HRESULT CQ7_Numcore2::get_Version(LONG* pVal) {
    std::int32_t s = statSelector.fetch_sub(1);
    LONG v = kKernelVersion;
    if (s >= kStatFirst && s <= kStatLast) {
        EngineGuard g = guardEngine();
        v = g.engine() ? g.engine()->getStatistic(1000000 - s) : 0;
    }
    if (pVal) *pVal = v;
    return S_OK;
}

HRESULT CQ7_Numcore2::put_Version(LONG newVal) {
    if (newVal >= kStatFirst && newVal <= kStatLast) {
        statSelector = newVal;
        return S_OK;
    }
    statSelector = 0;
    declaredVersion = newVal;
    if (newVal > kKernelVersion) {
        std::string text = text::Utf8ToCp1251(
            "Управляющий скрипт был разработан для более новой версии математического ядра "
            "(компонент Q7.Numcore). Новую версию ядра можно загрузить со страницы проекта Tolmaro.");
        MessageBoxA(nullptr, text.c_str(), "Q7.Numcore", MB_OK);
    }
    return S_OK;
}

HRESULT CQ7_Numcore2::Copyrigth() {
    std::string text = text::Utf8ToCp1251(
        "Q7.Numcore: математическое ядро системы Tolmaro, версия 2108\n"
        "Моделирование динамических систем, заданных блок-схемами\n"
        "Библиотека Tolmaro2");
    MessageBoxA(nullptr, text.c_str(), "About Q7.Numcore Class", MB_OK);
    return S_OK;
}

// ---- script handlers and events -----------------------------------------------------------

void CQ7_Numcore2::setHandler(IDispatch*& field, const VARIANT& v) {
    if (v.vt != VT_DISPATCH || !v.pdispVal) return;
    v.pdispVal->AddRef();
    IDispatch* old;
    {
        std::lock_guard<std::mutex> g(handlerLock_);
        old = std::exchange(field, v.pdispVal);
    }
    if (old) old->Release();
}

HRESULT CQ7_Numcore2::put_onRunIn(VARIANT newVal) { setHandler(onRunInHandler, newVal); return S_OK; }
HRESULT CQ7_Numcore2::put_onSV_Add(VARIANT newVal) { setHandler(onSV_AddHandler, newVal); return S_OK; }
HRESULT CQ7_Numcore2::put_onModelIn(VARIANT newVal) { setHandler(onModelInHandler, newVal); return S_OK; }

void CQ7_Numcore2::fire(DISPID id, std::vector<VARIANT> args, IDispatch* CQ7_Numcore2::*handler) {
    if (tlsWorker && static_cast<const WorkerLink*>(tlsWorker)->abandoned.load()) return;
    events_.fire(id, args);
    IDispatch* h;
    {
        std::lock_guard<std::mutex> g(handlerLock_);
        h = this->*handler;
        if (h) h->AddRef();
    }
    if (!h) return;
    DispInvoke(h, DISPID_VALUE, DISPATCH_METHOD, std::move(args), nullptr);
    h->Release();
}

void CQ7_Numcore2::fireRunIn(LONG stage) {
    fire(DISPID_RunIn, {CComVariant(stage)}, &CQ7_Numcore2::onRunInHandler);
}

void CQ7_Numcore2::fireSV_Add(LONG ID_LIB, LONG idBlk) {
    fire(DISPID_SV_Add, {CComVariant(ID_LIB), CComVariant(idBlk)}, &CQ7_Numcore2::onSV_AddHandler);
}

void CQ7_Numcore2::fireModelIn(LONG idBlk) {
    fire(DISPID_ModelIn, {CComVariant(idBlk)}, &CQ7_Numcore2::onModelInHandler);
}

int CQ7_Numcore2::showResMessage(UINT textId, UINT captionId, UINT type) {
    return KernelMessage(textId, captionId, type);
}

// ---- commands -----------------------------------------------------------------------------

// A command waits while an engine replacement owns the worker, except on a thread that could
// not let the replacement finish: the worker itself (in an event handler) or a thread holding
// the engine lock.
bool CQ7_Numcore2::commandMayBypassReplacement() const {
    return tlsEngineDepth > 0 || (tlsWorker && tlsWorker == link_.get());
}

// Under control_. The worker clears its parked flag itself when it leaves the park, so a
// wake raised while it runs never leaves the flag set, and while an engine replacement owns
// the worker it stays parked with the wake pending.
void CQ7_Numcore2::wakeWorker() {
    WorkerLink& l = *link_;
    l.wakePending = true;
    if (!l.woken) {
        l.woken = true;
        started = 1;
        l.gate->set();
    }
    controlChanged_.notify_all();
}

HRESULT CQ7_Numcore2::ReStart() {
    fireRunIn(nc_InContinuousMode);
    std::unique_lock<std::mutex> lk(control_);
    if (!commandMayBypassReplacement()) controlChanged_.wait(lk, [&] { return !replacing_; });
    link_->stepFlags = 0;
    restartSeq_.fetch_add(1);
    state = nc_InContinuousMode;
    wakeWorker();
    return S_OK;
}

HRESULT CQ7_Numcore2::ByStep() {
    fireRunIn(nc_InStep);
    std::unique_lock<std::mutex> lk(control_);
    if (!commandMayBypassReplacement()) controlChanged_.wait(lk, [&] { return !replacing_; });
    state = nc_Suspended;
    wakeWorker();
    return S_OK;
}

HRESULT CQ7_Numcore2::Resume() {
    fireRunIn(nc_InContinuousMode);
    std::unique_lock<std::mutex> lk(control_);
    if (!commandMayBypassReplacement()) controlChanged_.wait(lk, [&] { return !replacing_; });
    state = nc_InContinuousMode;
    wakeWorker();
    return S_OK;
}

HRESULT CQ7_Numcore2::Suspend() {
    std::unique_lock<std::mutex> lk(control_);
    if (!commandMayBypassReplacement()) controlChanged_.wait(lk, [&] { return !replacing_; });
    state = nc_Suspended;
    return S_OK;
}

HRESULT CQ7_Numcore2::Break() {
    std::unique_lock<std::mutex> lk(control_);
    if (!commandMayBypassReplacement()) controlChanged_.wait(lk, [&] { return !replacing_; });
    if (state.exchange(nc_SimEnded) == nc_Suspended) wakeWorker();
    return S_OK;
}

HRESULT CQ7_Numcore2::ReInitKernel() {
    replaceEngine(true);
    return S_OK;
}

void CQ7_Numcore2::InitArrays() { replaceEngine(false); }

void CQ7_Numcore2::replaceEngine(bool closing) {
    // The engine cannot be replaced under the feet of the thread that asks: the worker in one
    // of its event handlers, or a caller inside a load or a step.
    {
        std::lock_guard<std::mutex> g(control_);
        if (commandMayBypassReplacement()) return;
    }
    fireRunIn(nc_ModelAbsent);
    std::unique_lock<std::mutex> lk(control_);
    controlChanged_.wait(lk, [&] { return !replacing_; });
    replacing_ = true;
    bool hadEngine = slot_->engine != nullptr;
    if (hadEngine) {
        waitThreadParked(lk);
        state = nc_ModelAbsent;
    }
    std::shared_ptr<EngineSlot> slot = slot_;
    lk.unlock();
    {
        EngineGuard g(slot);
        if (slot->engine) {
            slot->engine->clear();
            delete slot->engine;
        }
        slot->engine = new CSimEngine();
        slot->engine->context.owner = this;
    }
    lk.lock();
    if (closing) link_->stepFlags = 0;
    // A wake raised before the replacement is stale: the new engine waits for the next one.
    link_->wakePending = false;
    replacing_ = false;
    controlChanged_.notify_all();
    lk.unlock();
    if (closing) fireRunIn(nc_InRAM);
}

// Under control_ (released while waiting): returns once the worker is parked, has not been
// started, has ended, or was abandoned and replaced.
void CQ7_Numcore2::waitThreadParked(std::unique_lock<std::mutex>& lk) {
    auto settled = [&] { return !link_->woken || link_->parked.load() || link_->ended; };
    if (settled()) return;
    if (state == nc_InContinuousMode) state = nc_SimEnded;
    for (;;) {
        for (int poll = 0; poll < kParkPollsBeforeAsking; ++poll)
            if (controlChanged_.wait_for(lk, kParkPoll, settled)) return;
        lk.unlock();
        int answer = showResMessage(ids::kMsgStillStepping, ids::kCaptionKernel, MB_YESNO | MB_ICONQUESTION);
        lk.lock();
        if (settled()) return;
        if (answer == IDYES) {
            abandonWorker(true, true);
            lk.unlock();
            fireRunIn(nc_ModelAbsent);
            lk.lock();
            return;
        }
    }
}

// Under control_. The stuck worker keeps its slot (engine and lock) and is never waited for
// again; the object stays alive for it until it ends, by a reference when the object is in
// use, or by leaving the deletion to it when the object is being released.
void CQ7_Numcore2::abandonWorker(bool replace, bool keepAliveByReference) {
    std::shared_ptr<WorkerLink> old = link_;
    old->abandoned = true;
    old->fate = keepAliveByReference ? WorkerLink::Fate::Release : WorkerLink::Fate::Delete;
    if (keepAliveByReference) AddRef();
    hThread->abandon();
    hThread.reset();
    slot_ = std::make_shared<EngineSlot>();
    link_ = std::make_shared<WorkerLink>();
    link_->slot = slot_;
    if (replace) hThread = createWorker(link_);
}

// ---- the worker ---------------------------------------------------------------------------

void CQ7_Numcore2::BildSimFlow() {
    {
        EngineGuard g = guardEngine();
        if (CSimEngine* e = g.engine()) e->buildModel(declaredVersion);
        std::lock_guard<std::mutex> c(control_);
        link_->stepFlags = 0;
    }
    fireRunIn(nc_SimEnded);
}

// Parks the worker until the next wake; false when the worker was abandoned meanwhile.
bool CQ7_Numcore2::park(WorkerLink& link) {
    std::unique_lock<std::mutex> lk(control_);
    if (link.abandoned) return false;
    if (!link.wakePending || replacing_) {
        link.parked = 1;
        controlChanged_.notify_all();
        controlChanged_.wait(lk, [&] { return link.abandoned || (link.wakePending && !replacing_); });
    }
    link.wakePending = false;
    link.parked = 0;
    link.restartSeen = restartSeq_.load();
    return !link.abandoned;
}

void CQ7_Numcore2::simThreadProc(const std::shared_ptr<WorkerLink>& linkPtr) {
    WorkerLink& link = *linkPtr;
    tlsWorker = &link;
    started = 1;
    enum class Label { Step, Check, Park5, Dispatch, Park6, Loop, Exit };
    Label next = Label::Check;

    // The engine's records and whether they still wait for a build, read under its lock;
    // builds them when asked to.
    enum class Records { None, Built, Changed };
    auto look = [&](bool buildIfChanged) {
        EngineGuard g(link.slot);
        CSimEngine* e = g.engine();
        if (!e || e->lastIdBlk == 0) return Records::None;
        if (!e->modelChanged) return Records::Built;
        if (buildIfChanged) e->buildModel(declaredVersion);
        return Records::Changed;
    };

    {
        std::lock_guard<std::mutex> g(control_);
        link.restartSeen = restartSeq_.load();
    }
    bool hasEngine;
    {
        EngineGuard g(link.slot);
        hasEngine = g.engine() != nullptr;
    }
    if (!hasEngine) {
        fireRunIn(nc_InRAM);
        finishWorker(linkPtr);
        return;
    }
    link.stepFlags = 0;
    if (look(true) != Records::None) {
        // Woken by Break or a quit request: end without a step.
        std::int32_t s = state.load();
        next = (s == nc_SimEnded || s == nc_InRAM) ? Label::Check : Label::Step;
    }

    for (;;) {
        if (link.abandoned) break;
        switch (next) {
            case Label::Step: {
                // A ReStart from here on, seen at the check, means the cleared flags are its.
                link.restartSeen = restartSeq_.load();
                {
                    EngineGuard g(link.slot);
                    if (CSimEngine* e = g.engine()) e->step(link.stepFlags);
                }
                std::this_thread::yield();
                while (link.slot->waiting.load() > 0) std::this_thread::yield();
                std::lock_guard<std::mutex> g(control_);
                if (link.abandoned) break;
                if ((link.stepFlags.load() & runmode::kRunPaused) && state != nc_InRAM) {
                    state = nc_Suspended;
                    link.stepFlags.fetch_and(static_cast<std::uint8_t>(~runmode::kRunPaused));
                }
                next = Label::Check;
                break;
            }
            case Label::Check: {
                std::lock_guard<std::mutex> g(control_);
                if (link.abandoned) break;
                std::int32_t s = state.load();
                // Every wake raised up to now is answered by this look at the stage.
                link.wakePending = false;
                if (link.stepFlags.load() == 0 && s != nc_InRAM) {
                    std::uint32_t seq = restartSeq_.load();
                    if (seq != link.restartSeen) {
                        // ReStart came during the step: the cleared flags start a new run.
                        link.restartSeen = seq;
                        next = s == nc_Suspended ? Label::Park5 : s == nc_SimEnded ? Label::Park6 : Label::Loop;
                    } else {
                        state = nc_SimEnded;
                        next = Label::Park6;
                    }
                } else {
                    next = s == nc_Suspended ? Label::Park5 : Label::Dispatch;
                }
                break;
            }
            case Label::Park5: {
                fireRunIn(nc_Suspended);
                if (!park(link)) break;
                Records r = look(false);
                if (r == Records::None) {
                    link.stepFlags = 0;
                    next = Label::Check;
                } else {
                    if (r == Records::Changed) {
                        link.stepFlags = 0;
                        look(true);
                    }
                    next = Label::Dispatch;
                }
                break;
            }
            case Label::Dispatch:
                next = state == nc_SimEnded ? Label::Park6 : Label::Loop;
                break;
            case Label::Park6: {
                link.stepFlags = 0;
                fireRunIn(nc_SimEnded);
                if (!park(link)) break;
                // Break after Suspend wakes an ended worker only to report the end again.
                if (state == nc_SimEnded) {
                    next = Label::Park6;
                    break;
                }
                Records r = look(true);
                next = r == Records::None ? Label::Check : Label::Loop;
                break;
            }
            case Label::Loop:
                next = state != nc_InRAM ? Label::Step : Label::Exit;
                break;
            case Label::Exit:
                fireRunIn(nc_InRAM);
                finishWorker(linkPtr);
                return;
        }
    }
    finishWorker(linkPtr);
}

// The worker's last act. An abandoned worker frees the engine it took with it and then lets
// the object go.
void CQ7_Numcore2::finishWorker(const std::shared_ptr<WorkerLink>& link) {
    WorkerLink::Fate fate;
    {
        std::lock_guard<std::mutex> g(control_);
        link->ended = true;
        fate = link->fate;
        controlChanged_.notify_all();
    }
    if (!link->abandoned) return;
    {
        EngineGuard g(link->slot);
        if (CSimEngine* e = g.engine()) {
            e->clear();
            delete e;
            link->slot->engine = nullptr;
        }
    }
    if (fate == WorkerLink::Fate::Release) Release();
    else if (fate == WorkerLink::Fate::Delete) delete this;
}
