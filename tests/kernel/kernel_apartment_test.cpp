// The kernel as the editor control meets it: created by ProgID from a single-threaded
// apartment, so that the free-threaded kernel lives in the MTA and every call and event
// crosses apartments through proxies. Each test runs on an STA thread under a watchdog.
#include "kernel/IQ7_Numcore.h"
#include "platform/com/connpt.h"
#include "platform/com/dispimpl.h"
#include "platform/com/proxy.h"
#include "platform/com/registry.h"
#include "platform/win/input.h"
#include "platform/win/msgbox.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/platform/com/apartment_fixture.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

using namespace aptest;
using kerneltest::BoxRecorder;

namespace {

struct Fired {
    DISPID id;
    LONG arg;
    std::thread::id thread;
};

// The events of one kernel as an STA sink sees them, with the thread each ran on.
class StaSink {
public:
    StaSink() {
        FunctionDispatch* d = FunctionDispatch::create();
        d->alsoAnswers(DIID__IQ7_NumcoreEvents);
        for (DISPID id : {1, 2, 3})
            d->add(id, id == 1 ? "RunIn" : id == 2 ? "SV_Add" : "ModelIn",
                   [this, id](WORD, std::vector<VARIANT>& args, VARIANT*) {
                       CComVariant v(args.at(args.size() - 1));
                       v.changeType(VT_I4);
                       std::lock_guard g(lock_);
                       fired_.push_back({id, v.lVal, std::this_thread::get_id()});
                       return S_OK;
                   });
        sink_ = ComPtr<IDispatch>(d);
    }
    IDispatch* sink() const { return sink_.get(); }
    std::vector<Fired> fired() const {
        std::lock_guard g(lock_);
        return fired_;
    }
    std::vector<LONG> stages() const {
        std::vector<LONG> s;
        for (const Fired& f : fired())
            if (f.id == 1) s.push_back(f.arg);
        return s;
    }
    bool has(DISPID id, LONG arg) const {
        for (const Fired& f : fired())
            if (f.id == id && f.arg == arg) return true;
        return false;
    }
    // Pumps the STA until the event came (a guard against a hang).
    bool pumpFor(DISPID id, LONG arg) const { return PumpUntil([&] { return has(id, arg); }); }
    bool allOn(std::thread::id t) const {
        for (const Fired& f : fired())
            if (f.thread != t) return false;
        return true;
    }
    void clear() {
        std::lock_guard g(lock_);
        fired_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<Fired> fired_;
    ComPtr<IDispatch> sink_;
};

// A script handler (its default member) that runs `f` with the stage or id it is given.
ComPtr<IDispatch> Handler(std::function<void(LONG)> f) {
    FunctionDispatch* d = FunctionDispatch::create();
    d->add(0, "", [f](WORD, std::vector<VARIANT>& args, VARIANT*) {
        CComVariant v(args.at(args.size() - 1));
        v.changeType(VT_I4);
        f(v.lVal);
        return S_OK;
    });
    return ComPtr<IDispatch>(d);
}

class KernelFromSta : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        void* h = ::dlopen(TOLMARO2_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    // On the STA: the kernel by its ProgID, with `sink` connected.
    static ComPtr<IQ7_Numcore> Create(StaSink* sink, DWORD* cookie = nullptr) {
        CLSID clsid;
        EXPECT_EQ(CLSIDFromProgID("Tolmaro2.Q7_Numcore.1.0", &clsid), S_OK);
        ComPtr<IQ7_Numcore> k;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQ7_Numcore, k.putVoid()), S_OK);
        DWORD c = 0;
        if (k && sink) {
            EXPECT_EQ(AtlAdvise(k.get(), sink->sink(), DIID__IQ7_NumcoreEvents, &c), S_OK);
        }
        if (cookie) *cookie = c;
        return k;
    }
    // A constant source, run for five steps, or for as long as a test needs (10^9 steps).
    static void ShortModel(IQ7_Numcore* k, double end = 0.05, double dT = 0.01) {
        EXPECT_EQ(k->createBlock(static_cast<LibBlocksEnum>(700), 0, 1, 1), S_OK);
        EXPECT_EQ(k->setBlkParam(1, 1, 3.5), S_OK);
        EXPECT_EQ(k->setSimProp(0, end, dT, ERK11, 0, VARIANT_TRUE, -1, Newton, 3, 1e-5), S_OK);
    }
    static void EndlessModel(IQ7_Numcore* k) { ShortModel(k, 1e9, 1.0); }
};

}  // namespace

TEST_F(KernelFromSta, RunInOfReStartReachesTheSinkOnTheStaBeforeReStartReturns) {
    OnSta([] {
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        ASSERT_TRUE(k);
        EndlessModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        EXPECT_EQ(sink.stages(), (std::vector<LONG>{2}));
        EXPECT_EQ(k->Break(), S_OK);
        EXPECT_TRUE(sink.pumpFor(1, 6));  // the worker's, when the STA pumps
        EXPECT_EQ(sink.stages(), (std::vector<LONG>{2, 6}));
        EXPECT_TRUE(sink.allOn(std::this_thread::get_id()));
    });
}

TEST_F(KernelFromSta, ReInitKernelDuringARunCompletesWhileTheWorkerFiresRunIn6IntoTheWaitingSta) {
    BoxRecorder boxes;
    OnSta([] {
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        EndlessModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        std::this_thread::sleep_for(20ms);  // the worker is stepping
        EXPECT_EQ(k->ReInitKernel(), S_OK);
        EXPECT_EQ(sink.stages(), (std::vector<LONG>{2, 1, 6, 7}));
        EXPECT_TRUE(sink.allOn(std::this_thread::get_id()));
    });
    EXPECT_EQ(boxes.count(kerneltest::kMsg10), 0);
}

TEST_F(KernelFromSta, ModelInOfAnEventBlockArrivesOnTheStaWhenItPumps) {
    OnSta([] {
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        std::vector<std::pair<LONG, std::thread::id>> handled;
        ComPtr<IDispatch> h = Handler([&](LONG id) { handled.emplace_back(id, std::this_thread::get_id()); });
        EXPECT_EQ(k->put_onModelIn(CComVariant(h.get())), S_OK);
        // const 1 -> event block whose ModelIn carries 42.
        EXPECT_EQ(k->createBlock(static_cast<LibBlocksEnum>(700), 0, 1, 1), S_OK);
        EXPECT_EQ(k->setBlkParam(1, 1, 1.0), S_OK);
        EXPECT_EQ(k->createBlock(static_cast<LibBlocksEnum>(807), 1, 1, 1), S_OK);
        EXPECT_EQ(k->setBlkParam(2, 1, 42.0), S_OK);
        EXPECT_EQ(k->createWire(1, 1, 1, 2), S_OK);
        EXPECT_EQ(k->setSimProp(0, 0.05, 0.01, ERK11, 0, VARIANT_TRUE, -1, Newton, 3, 1e-5), S_OK);
        EXPECT_EQ(k->ReStart(), S_OK);
        EXPECT_TRUE(sink.pumpFor(1, 6));
        EXPECT_TRUE(sink.has(3, 42));
        EXPECT_TRUE(sink.allOn(std::this_thread::get_id()));
        ASSERT_FALSE(handled.empty());
        for (auto& [id, t] : handled) {
            EXPECT_EQ(id, 42);
            EXPECT_EQ(t, std::this_thread::get_id());
        }
    });
}

TEST_F(KernelFromSta, AHandlerReadingVersionInsideRunInMakesANestedCall) {
    OnSta([] {
        ComPtr<IQ7_Numcore> k = Create(nullptr);
        std::vector<std::pair<LONG, LONG>> seen;  // stage, Version read in its handler
        ComPtr<IDispatch> h = Handler([&](LONG stage) {
            LONG v = 0;
            EXPECT_EQ(k->get_Version(&v), S_OK);
            seen.emplace_back(stage, v);
        });
        EXPECT_EQ(k->put_onRunIn(CComVariant(h.get())), S_OK);
        EndlessModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::make_pair(LONG(2), LONG(2108)));
        EXPECT_EQ(k->Break(), S_OK);
        EXPECT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
        EXPECT_EQ(seen[1], std::make_pair(LONG(6), LONG(2108)));
    });
}

TEST_F(KernelFromSta, ASinkWhoseThreadEndedDoesNotStopARun) {
    OnSta([] {
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        StaSink gone;
        // A second STA advises its sink through a proxy of its own and ends.
        ComPtr<IConnectionPoint> cp;
        {
            ComPtr<IConnectionPointContainer> cpc;
            ASSERT_EQ(k->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid()), S_OK);
            ASSERT_EQ(cpc->FindConnectionPoint(DIID__IQ7_NumcoreEvents, cp.put()), S_OK);
        }
        auto mine = com::CurrentApartmentRef();
        OnSta([&] {
            ComPtr<IConnectionPoint> there;
            ASSERT_EQ(com::MarshalInterface(cp.get(), IID_IConnectionPoint, com::CurrentApartmentRef(),
                                            com::CurrentApartmentRef(), there.putVoid()),
                      S_OK);
            DWORD c = 0;
            ASSERT_EQ(there->Advise(gone.sink(), &c), S_OK);
        });
        ShortModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        EXPECT_TRUE(sink.pumpFor(1, 6));
        EXPECT_EQ(sink.stages(), (std::vector<LONG>{2, 6}));
        EXPECT_TRUE(gone.fired().empty());
        EXPECT_EQ(mine, com::CurrentApartmentRef());
    });
}

TEST_F(KernelFromSta, AKernelMessageBoxInsideAProxiedCallReachesThePresenterFromAPoolThread) {
    std::vector<std::thread::id> boxThreads;
    std::mutex lock;
    BoxRecorder boxes([&](const MessageBoxRequest& r) {
        std::lock_guard g(lock);
        if (r.text == kerneltest::kMsg11) boxThreads.push_back(r.thread);
        return IDOK;
    });
    std::thread::id sta;
    OnSta([&] {
        sta = std::this_thread::get_id();
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        EndlessModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        // Refused while running: message 11, and still S_OK.
        EXPECT_EQ(k->setSimProp(0, 1, 0.1, ERK11, 0, VARIANT_TRUE, -1, Newton, 3, 1e-5), S_OK);
        EXPECT_EQ(k->Break(), S_OK);
        EXPECT_TRUE(sink.pumpFor(1, 6));
    });
    EXPECT_EQ(boxes.count(kerneltest::kMsg11), 1);
    ASSERT_EQ(boxThreads.size(), 1u);
    EXPECT_NE(boxThreads[0], sta);
}

TEST_F(KernelFromSta, ProxyIdentityAndTheInterfacesItCarries) {
    OnSta([] {
        ComPtr<IQ7_Numcore> k = Create(nullptr);
        ComPtr<IUnknown> u1, u2;
        ASSERT_EQ(k->QueryInterface(IID_IUnknown, u1.putVoid()), S_OK);
        ASSERT_EQ(k->QueryInterface(IID_IUnknown, u2.putVoid()), S_OK);
        EXPECT_EQ(u1.get(), u2.get());
        ComPtr<IQ7_Numcore> again;
        ASSERT_EQ(u1->QueryInterface(IID_IQ7_Numcore, again.putVoid()), S_OK);
        EXPECT_EQ(again.get(), k.get());
        // By name through IDispatch, as a script does.
        ComPtr<IDispatch> d;
        ASSERT_EQ(k->QueryInterface(IID_IDispatch, d.putVoid()), S_OK);
        CComVariant v;
        EXPECT_EQ(DispInvokeByName(d.get(), "Version", DISPATCH_PROPERTYGET, {}, &v), S_OK);
        EXPECT_EQ(v.lVal, 2108);
        // The kernel answers IObjectSafety, which no proxy carries.
        void* p = nullptr;
        EXPECT_EQ(k->QueryInterface(IID_IObjectSafety, &p), E_NOINTERFACE);
        // The kernel's proxy handed back to the MTA is the kernel itself.
        ComPtr<IQ7_Numcore> inMta;
        ASSERT_EQ(com::MarshalInterface(k.get(), IID_IQ7_Numcore, com::CurrentApartmentRef(),
                                        com::MultithreadedApartment(), inMta.putVoid()),
                  S_OK);
        EXPECT_NE(inMta.get(), k.get());
        OnMta([&] {
            LONG version = 0;
            EXPECT_EQ(inMta->get_Version(&version), S_OK);  // a direct call in the MTA
            EXPECT_EQ(version, 2108);
            inMta.reset();
        });
    });
}

TEST_F(KernelFromSta, OutValuesComeBackFromTheKernelsApartment) {
    OnSta([] {
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        ShortModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        EXPECT_TRUE(sink.pumpFor(1, 6));
        double out = -1;
        EXPECT_EQ(k->get_getBlkState(1, 1, &out), S_OK);
        EXPECT_EQ(out, 3.5);
        EXPECT_EQ(k->put_Version(999999), S_OK);
        LONG blocks = 0;
        EXPECT_EQ(k->get_Version(&blocks), S_OK);
        EXPECT_NE(blocks, 2108);  // a statistic of the model, not the version
    });
}

// The final release runs on a pool thread while the STA waits, so the worker's closing
// RunIn(7) reaches the STA sink during it.
TEST_F(KernelFromSta, ReleasingARunningKernelEndsWithItsRunIn7OnTheSta) {
    OnSta([] {
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        EndlessModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        std::this_thread::sleep_for(10ms);
        k.reset();
        EXPECT_TRUE(sink.has(1, 7));
        EXPECT_TRUE(sink.allOn(std::this_thread::get_id()));
    });
}

// The known hazard: a handler on the STA of the worker's RunIn(6) re-initialises the kernel;
// the call runs on a pool thread and waits for the worker, which waits for the handler,
// until message 10 offers to let the worker go. It must end there.
TEST_F(KernelFromSta, AHandlerReinitialisingTheKernelFromTheWorkersEventEndsAtMessage10) {
    std::atomic<int> asked{0};
    std::thread::id askedOn;
    BoxRecorder boxes([&](const MessageBoxRequest& r) {
        if (r.text == kerneltest::kMsg10) {
            askedOn = r.thread;
            ++asked;
            return IDYES;
        }
        return DefaultMessageBoxButton(r.type);
    });
    std::thread::id sta;
    OnSta([&] {
        sta = std::this_thread::get_id();
        ComPtr<IQ7_Numcore> k = Create(nullptr);
        bool reinitialised = false;
        std::vector<LONG> stages;
        ComPtr<IDispatch> h = Handler([&](LONG stage) {
            stages.push_back(stage);
            if (stage == 6 && !reinitialised) {
                reinitialised = true;
                EXPECT_EQ(k->ReInitKernel(), S_OK);
            }
        });
        EXPECT_EQ(k->put_onRunIn(CComVariant(h.get())), S_OK);
        ShortModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        EXPECT_TRUE(PumpUntil([&] { return reinitialised && !stages.empty() && stages.back() == 7; }, 30s));
        // 2, then inside the handler of 6: 1, 1 after letting the worker go, 7.
        EXPECT_EQ(stages, (std::vector<LONG>{2, 6, 1, 1, 7}));
        k.reset();
    }, 60s);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_NE(askedOn, sta);
}

// Starting, stepping, suspending, breaking and releasing kernels from an STA while events
// flow ends within the watchdog's bound.
TEST_F(KernelFromSta, StressStartStepSuspendBreakRelease) {
    BoxRecorder boxes;
    OnSta([] {
        for (int round = 0; round < 12; ++round) {
            StaSink sink;
            ComPtr<IQ7_Numcore> k = Create(&sink);
            std::atomic<int> handled{0};
            ComPtr<IDispatch> h = Handler([&](LONG) { ++handled; });
            k->put_onRunIn(CComVariant(h.get()));
            EndlessModel(k.get());
            EXPECT_EQ(k->ReStart(), S_OK);
            PumpMessages();
            EXPECT_EQ(k->Suspend(), S_OK);
            EXPECT_TRUE(sink.pumpFor(1, 5));
            sink.clear();
            EXPECT_EQ(k->ByStep(), S_OK);
            EXPECT_TRUE(sink.pumpFor(1, 5));
            EXPECT_EQ(k->Resume(), S_OK);
            PumpMessages();
            EXPECT_EQ(k->Break(), S_OK);
            EXPECT_TRUE(sink.pumpFor(1, 6));
            if (round % 3 == 0) {
                EXPECT_EQ(k->ReStart(), S_OK);  // released while running
            }
            k.reset();
            EXPECT_TRUE(sink.allOn(std::this_thread::get_id()));
            EXPECT_GT(handled.load(), 0);
        }
    }, 120s);
    EXPECT_EQ(boxes.count(kerneltest::kMsg10), 0);
}

// A command and a click that wait in the STA's queue while its ReInitKernel waits for the
// worker come afterwards, in their order: no editing runs in the middle of the call.
TEST_F(KernelFromSta, ACommandAndAClickQueuedBeforeALongCallAreDispatchedAfterItInOrder) {
    OnSta([] {
        static std::vector<std::string> seen;
        seen.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpszClassName = "KernelCallProbe";
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_COMMAND) seen.push_back("command");
            else if (m == WM_LBUTTONDOWN) seen.push_back("down");
            else if (m == WM_LBUTTONUP) seen.push_back("up");
            return DefWindowProc(h, m, w, l);
        };
        ASSERT_NE(RegisterClassExA(&wc), 0);
        HWND hwnd = CreateWindowExA(0, "KernelCallProbe", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                                    nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        PumpMessages();
        StaSink sink;
        ComPtr<IQ7_Numcore> k = Create(&sink);
        EndlessModel(k.get());
        EXPECT_EQ(k->ReStart(), S_OK);
        PostMessage(hwnd, WM_COMMAND, 100, 0);
        InputMouseClick(MouseButton::Left, 50, 50);
        EXPECT_EQ(k->ReInitKernel(), S_OK);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(sink.stages(), (std::vector<LONG>{2, 1, 6, 7}));
        EXPECT_TRUE(PumpUntil([&] { return seen.size() >= 3; }));
        EXPECT_EQ(seen, (std::vector<std::string>{"command", "down", "up"}));
        k.reset();
        DestroyWindow(hwnd);
        UnregisterClassA("KernelCallProbe", nullptr);
        ResetInput();
    });
}
