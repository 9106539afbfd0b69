// Proxies between apartments: where their calls run, identity and unwrapping, what the
// marshaller carries both ways, released proxies, activation by threading model and
// connection points across apartments.
#include "platform/com/connpt.h"
#include "platform/com/proxy.h"
#include "tests/platform/com/apartment_fixture.h"
#include "tests/platform/com/recorder.h"

#include <atomic>
#include <cstring>

using namespace aptest;
using com::ApartmentRef;

namespace {

// An STA thread that owns a Recorder and answers calls until told to end.
class StaOwner {
public:
    // The thread starts in the body and not in the initializer list, so the members declared after
    // thread_ are constructed before it touches them. The constructor returns only when the
    // apartment and its object exist.
    StaOwner() : seen(std::make_shared<Seen>()) {
        thread_ = std::thread([this] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                std::lock_guard g(lock_);
                apt_ = com::CurrentApartmentRef();
                object_ = MakeRecorder(seen);
            }
            // Set after apt_ and object_ are in place. The constructor waits for this atomic, so
            // the accessors can read both members later without the lock.
            ready_ = true;
            // Incoming calls run inside this loop. Its limit of 120 s is longer than the 60 s
            // watchdog of the test threads, so the apartment does not leave before them.
            PumpUntil([this] { return stop_.load(); }, 120s);
            // The object's reference is dropped on its own thread while the apartment still
            // exists; the pump after it runs what is still queued before the thread leaves.
            object_.reset();
            PumpMessages();
            CoUninitialize();
        });
        while (!ready_) std::this_thread::sleep_for(1ms);
    }
    ~StaOwner() { end(); }
    // May be called more than once, since a joined thread is no longer joinable. It must not run
    // on the owner's own thread, which would then wait for itself.
    void end() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The object handed to the calling thread's apartment.
    ComPtr<IDispatch> handOut() {
        ComPtr<IDispatch> out;
        // The marshalling runs on the owner's thread, where object_ belongs, while the result is
        // meant for callerApt_. The caller waits for the call, so capturing its locals by
        // reference holds. The HRESULT is not passed on; callers look at the pointer.
        apt_->run([&] {
            return com::MarshalInterface(object_.get(), IID_IDispatch, apt_, callerApt_, out.putVoid());
        });
        return out;
    }
    ComPtr<IDispatch> handTo(const ApartmentRef& to) {
        // handOut reads the target apartment from this member, so it has to be set first.
        callerApt_ = to;
        return handOut();
    }
    // For comparing addresses. A call through this pointer belongs on the owner's thread only.
    IDispatch* raw() const { return object_.get(); }
    const ApartmentRef& apartment() const { return apt_; }
    std::thread::id thread() const { return apt_->thread(); }
    // Shared with the Recorder, so what it noted can still be read after the object is gone.
    std::shared_ptr<Seen> seen;

private:
    std::thread thread_;
    std::mutex lock_;
    ApartmentRef apt_, callerApt_;
    ComPtr<IDispatch> object_;
    std::atomic<bool> ready_{false}, stop_{false};
};

}  // namespace

TEST(Proxies, CallsThroughAProxyRunOnTheObjectsThreadAndOneProxyStandsForOneObject) {
    StaOwner owner;
    OnMta([&] {
        ComPtr<IDispatch> p = owner.handTo(com::MultithreadedApartment());
        ASSERT_TRUE(p);
        // A different address shows that the caller got a proxy and not the object itself.
        EXPECT_NE(p.get(), owner.raw());
        CComVariant r;
        EXPECT_EQ(DispInvoke(p.get(), 1, DISPATCH_METHOD, {}, &r), S_OK);
        EXPECT_EQ(r.vt, VT_I4);
        EXPECT_EQ(r.lVal, 7);
        EXPECT_EQ(owner.seen->lastThread(), owner.thread());

        // Identity: two QIs for IUnknown, and a second hand-out, give the same pointers.
        ComPtr<IUnknown> u1, u2;
        EXPECT_EQ(p->QueryInterface(IID_IUnknown, u1.putVoid()), S_OK);
        EXPECT_EQ(p->QueryInterface(IID_IUnknown, u2.putVoid()), S_OK);
        EXPECT_EQ(u1.get(), u2.get());
        ComPtr<IDispatch> again = owner.handTo(com::MultithreadedApartment());
        // A second proxy for the same object would break COM identity, where equal IUnknown
        // pointers mean the same object.
        EXPECT_EQ(again.get(), p.get());

        // An IID the object answers but nobody carries, and one it does not answer.
        void* q = reinterpret_cast<void*>(1);
        EXPECT_EQ(p->QueryInterface(IID_RecorderExtra, &q), E_NOINTERFACE);
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(p->QueryInterface(IID_IClassFactory, &q), E_NOINTERFACE);

        // Handed back to the object's apartment the proxy is the object again.
        ComPtr<IDispatch> back;
        ApartmentRef mta = com::MultithreadedApartment();
        EXPECT_EQ(com::MarshalInterface(p.get(), IID_IDispatch, mta, owner.apartment(), back.putVoid()), S_OK);
        // Only the address is compared: the object belongs to the STA, and this thread is in the
        // MTA.
        EXPECT_EQ(back.get(), owner.raw());
        back.reset();  // a plain release; the object lives on
    });
}

TEST(Proxies, ArgumentsTravelDeeplyAndByReferenceValuesComeBack) {
    StaOwner owner;
    OnMta([&] {
        ComPtr<IDispatch> p = owner.handTo(com::MultithreadedApartment());
        CComBSTR text("текст");
        LONG counter = 5;
        // A by-reference string belongs to the caller, and the callee may replace it. The variable
        // then holds another string, which is the one freed at the end.
        BSTR inout = SysAllocStringUtf8("before");
        CComVariant inner(1.0);
        // Arguments last first, as DISPPARAMS holds them.
        VARIANT a[6];
        for (VARIANT& v : a) VariantInit(&v);
        a[5].vt = VT_BSTR; a[5].bstrVal = text.get();
        a[4].vt = VT_I4; a[4].lVal = -3;
        a[3].vt = VT_BOOL; a[3].boolVal = VARIANT_TRUE;
        // The by-reference slots point at this function's locals, and the results are written back
        // there before Invoke returns.
        a[2].vt = VT_BYREF | VT_I4; a[2].plVal = &counter;
        a[1].vt = VT_BYREF | VT_BSTR; a[1].pbstrVal = &inout;
        a[0].vt = VT_BYREF | VT_VARIANT; a[0].pvarVal = &inner;
        DISPID named[] = {DISPID_PROPERTYPUT};
        // Named arguments come first in rgvarg, so the one DISPID here names a[0], the VARIANT by
        // reference; the other five are positional.
        DISPPARAMS dp{a, named, 6, 1};
        CComVariant r;
        EXPECT_EQ(p->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
        EXPECT_EQ(r.vt, VT_BSTR);
        EXPECT_EQ(BstrToUtf8(r.bstrVal), "done");
        {
            // The Recorder fills these fields on the owner's thread, so they are read under their
            // lock. It keeps arguments in call order: args[0] is a[5], and args[5] is a[0].
            std::lock_guard g(owner.seen->lock);
            EXPECT_EQ(owner.seen->named, (std::vector<DISPID>{DISPID_PROPERTYPUT}));
            ASSERT_EQ(owner.seen->args.size(), 6u);
            EXPECT_EQ(BstrToUtf8(owner.seen->args[0].bstrVal), "текст");
            ASSERT_EQ(owner.seen->bstrPointers.size(), 1u);
            EXPECT_NE(owner.seen->bstrPointers[0], text.get());  // a copy, not the caller's string
            EXPECT_EQ(owner.seen->args[1].lVal, -3);
            EXPECT_EQ(owner.seen->args[2].boolVal, VARIANT_TRUE);
            // The value as it was on arrival. The object's change shows only in the caller's
            // variable below, which goes from 5 to 105.
            EXPECT_EQ(owner.seen->args[3].lVal, 5);
            EXPECT_EQ(BstrToUtf8(owner.seen->args[4].bstrVal), "before");
            EXPECT_EQ(owner.seen->args[5].dblVal, 1.0);
            // The types keep their by-reference flags, although `args` holds the values they
            // referred to.
            EXPECT_EQ(owner.seen->types, (std::vector<VARTYPE>{VT_BSTR, VT_I4, VT_BOOL, VT_BYREF | VT_I4,
                                                               VT_BYREF | VT_BSTR, VT_BYREF | VT_VARIANT}));
        }
        EXPECT_EQ(counter, 105);
        EXPECT_EQ(BstrToUtf8(inout), "changed");
        EXPECT_EQ(inner.vt, VT_R8);
        EXPECT_EQ(inner.dblVal, 2.5);
        SysFreeString(inout);
    });
}

TEST(Proxies, ExceptionsArgumentErrorsAndUncarriedTypesComeBackToTheCaller) {
    StaOwner owner;
    OnMta([&] {
        ComPtr<IDispatch> p = owner.handTo(com::MultithreadedApartment());
        EXCEPINFO ex{};
        UINT argErr = 99;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(p->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &ex, &argErr), DISP_E_EXCEPTION);
        EXPECT_EQ(ex.wCode, 7);
        EXPECT_EQ(ex.scode, E_FAIL);
        // The description arrives as a string that the caller owns and has to free.
        EXPECT_EQ(BstrToUtf8(ex.bstrDescription), "bad input");
        // The argument index comes back too, although the call failed with an exception and not
        // with an argument error.
        EXPECT_EQ(argErr, 1u);
        SysFreeString(ex.bstrDescription);

        int before = owner.seen->calls();
        struct Case { VARTYPE vt; const char* what; } cases[] = {
            {VT_VARIANT, "a VARIANT not by reference"},
            {static_cast<VARTYPE>(0x2000 | VT_I4), "an array"},
            {VT_BYREF | VT_VOID, "a reference to nothing"},
            {VT_BYREF | VT_BYREF | VT_VARIANT, "a reference to a VARIANT by reference"},
        };
        for (const Case& c : cases) {
            VARIANT inner;
            VariantInit(&inner);
            // This makes the last case differ: or-ing VT_BYREF in twice changes nothing, so the
            // type there is a plain reference to a VARIANT, and it is the VARIANT behind it that
            // is itself by reference.
            inner.vt = VT_BYREF | VT_I4;
            LONG x = 1;
            inner.plVal = &x;
            VARIANT args[2];
            VariantInit(&args[0]);
            VariantInit(&args[1]);
            // The first argument is a valid integer, so each case shows that one bad argument
            // refuses the whole call.
            args[1].vt = VT_I4;
            args[0].vt = c.vt;
            // Set in every case, since the VARIANT's value is a union and its type decides how
            // this pointer is read.
            args[0].pvarVal = &inner;
            DISPPARAMS dp{args, nullptr, 2, 0};
            EXPECT_EQ(p->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), DISP_E_BADVARTYPE)
                << c.what;
        }
        EXPECT_EQ(owner.seen->calls(), before);  // nothing was sent
    });
}

// An IDispatch handed along as an argument reaches the object as a proxy whose calls run
// back on the caller's thread, and the caller's own object is unwrapped when it comes home.
TEST(Proxies, ObjectsPassedAsArgumentsAreWrappedForTheReceiverAndRunOnTheirOwnThread) {
    StaOwner owner;
    OnSta([&] {
        ComPtr<IDispatch> p = owner.handTo(com::CurrentApartmentRef());
        std::thread::id ranOn;
        ComPtr<FunctionDispatch> mine(FunctionDispatch::create());
        // Captures locals by reference, which holds because it runs while DispInvoke below is
        // still waiting on this same thread.
        mine->add(0, "Value", [&](WORD, std::vector<VARIANT>&, VARIANT* r) {
            ranOn = std::this_thread::get_id();
            // A caller that wants no result passes null.
            if (r) { r->vt = VT_I4; r->lVal = 11; }
            return S_OK;
        });
        CComVariant r;
        // The call goes to the owner's thread and from there back into this one. This STA has to
        // run incoming calls while it waits, or each thread would wait for the other. The 11 then
        // returns through both calls.
        EXPECT_EQ(DispInvoke(p.get(), 4, DISPATCH_METHOD, {CComVariant(static_cast<IDispatch*>(mine.get()))}, &r),
                  S_OK);
        EXPECT_EQ(r.lVal, 11);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    });
}

TEST(Proxies, AReleasedProxyIsDisconnectedAndItsObjectWasReleasedInItsApartment) {
    auto seen = std::make_shared<Seen>();
    StaOwner owner;
    OnMta([&] {
        // An object of the STA that only the proxy keeps.
        IDispatch* proxy = nullptr;
        owner.apartment()->run([&] {
            // `o` lets go when the lambda ends, on the owner's thread, which leaves the proxy as
            // the only holder of the object.
            ComPtr<IDispatch> o = MakeRecorder(seen);
            return com::MarshalInterface(o.get(), IID_IDispatch, owner.apartment(), com::MultithreadedApartment(),
                                         reinterpret_cast<void**>(&proxy));
        });
        ASSERT_NE(proxy, nullptr);
        EXPECT_FALSE(seen->released);
        proxy->Release();
        // Checked right after Release without waiting, so the release in the other apartment has
        // to be complete by the time Release returns.
        EXPECT_TRUE(seen->released);
        EXPECT_EQ(seen->releasedOn, owner.thread());
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // The proxy has no references left here and must still answer with an error, so its memory
        // has to outlast its last Release.
        EXPECT_EQ(proxy->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                  RPC_E_DISCONNECTED);
        void* q = nullptr;
        EXPECT_EQ(proxy->QueryInterface(IID_IUnknown, &q), RPC_E_DISCONNECTED);
    });
}

TEST(Proxies, AProxyOfAnStaThatEndedFailsAtOnce) {
    ComPtr<IDispatch> p;
    // Held by pointer so that the apartment can be ended in mid-test: reset runs the destructor,
    // which joins the thread. `p` is declared earlier and is released only after the apartment is
    // gone.
    auto owner = std::make_unique<StaOwner>();
    p = owner->handTo(com::MultithreadedApartment());
    owner.reset();
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(p->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), RPC_E_DISCONNECTED);
}

// ---- activation ------------------------------------------------------------------------------

namespace {

constexpr CLSID CLSID_FakeFree = {0x71A2B3C4, 0xD5E6, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

// A class object whose objects `make` makes; it records the thread it made the last one on.
class Factory final : public IClassFactory, public RefCounted<Factory> {
public:
    explicit Factory(std::function<ComPtr<IDispatch>()> make) : make_(std::move(make)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        // Written on the creating thread and read by the test after CoCreateInstance has returned,
        // so the two do not overlap.
        madeOn = std::this_thread::get_id();
        // The temporary pointer drops its reference at the end of the statement. On success the
        // caller's reference is the only one left; on failure the new object goes away.
        return make_()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    std::thread::id madeOn;

private:
    friend class RefCounted<Factory>;
    // Private, so the object cannot live on the stack or be deleted from outside; RefCounted is a
    // friend because it does the deleting.
    ~Factory() override = default;
    std::function<ComPtr<IDispatch>()> make_;
};

}  // namespace

TEST(Activation, AFreeClassAskedForOnAnStaIsMadeInTheMtaAndReachedThroughAProxy) {
    // `madeHere` says whether the object lives in the asking thread's own apartment. If so,
    // creation and calls stay on that thread; if not, both happen on another one.
    struct Case {
        const char* model;
        long apartment;
        bool madeHere;
    } cases[] = {
        {"Free", COINIT_APARTMENTTHREADED, false},
        {"Free", COINIT_MULTITHREADED, true},
        {"Apartment", COINIT_APARTMENTTHREADED, true},
        {"Both", COINIT_APARTMENTTHREADED, true},
        {"Free", -1, true},  // never joined: the MTA
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " from apartment " + std::to_string(c.apartment));
        auto seen = std::make_shared<Seen>();
        // The factory copies the shared pointer, so every object of this round reports to this
        // round's record.
        ComPtr<Factory> factory(new Factory([seen] { return MakeRecorder(seen); }));
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(CLSID_FakeFree, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie, c.model),
                  S_OK);
        OnThread(c.apartment, [&] {
            ComPtr<IDispatch> o;
            ASSERT_EQ(CoCreateInstance(CLSID_FakeFree, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, o.putVoid()),
                      S_OK);
            // Compares two truth values: for "Free" asked for on an STA both must be false, for
            // the other rows both must be true.
            EXPECT_EQ(factory->madeOn == std::this_thread::get_id(), c.madeHere);
            CComVariant r;
            EXPECT_EQ(DispInvoke(o.get(), 1, DISPATCH_METHOD, {}, &r), S_OK);
            EXPECT_EQ(seen->lastThread() == std::this_thread::get_id(), c.madeHere);
            if (!c.madeHere) {
                // The last reference goes while the thread is still in its apartment, and the
                // object must have been released on another thread before reset returns.
                o.reset();
                EXPECT_TRUE(seen->released);
                EXPECT_NE(seen->releasedOn, std::this_thread::get_id());
            }
        });
        // Each round registers the same CLSID with another model, so the old entry has to go
        // first. The lookup after the loop also relies on no entry being left.
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }
    EXPECT_EQ(CoRevokeClassObject(12345), CO_E_OBJNOTREG);
    ComPtr<IDispatch> none;
    EXPECT_EQ(CoCreateInstance(CLSID_FakeFree, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, none.putVoid()),
              REGDB_E_CLASSNOTREG);
}

// ---- connection points ------------------------------------------------------------------------

namespace {

constexpr IID DIID_FakeEvents = {0x71A2B3C5, 0xD5E6, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

// A free-threaded event source: Fire(n) (dispid 1) fires event 1 with n from a thread of its
// own and waits for it.
class Source final : public IDispatch, public IConnectionPointContainer, public RefCounted<Source> {
public:
    // The point gets the object's IUnknown through the IDispatch base, the same pointer that
    // QueryInterface gives for IUnknown.
    Source() : point_(static_cast<IDispatch*>(this), this, DIID_FakeEvents) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) *ppv = static_cast<IDispatch*>(this);
        else if (riid == IID_IConnectionPointContainer) *ppv = static_cast<IConnectionPointContainer*>(this);
        else { *ppv = nullptr; return E_NOINTERFACE; }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(); }
    HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        LONG n = p->rgvarg[0].lVal;
        // Firing happens on a new thread that joined no apartment, so it counts as the MTA. The
        // immediate join keeps the captured locals alive and means that Invoke returns only after
        // the sinks have answered.
        std::thread([&] { fired = point_.fire(1, {CComVariant(n)}); }).join();
        return S_OK;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override { return point_.findFor(iid, cp); }
    int fired = 0;

private:
    friend class RefCounted<Source>;
    ~Source() override = default;
    ConnectionPoint point_;
};

}  // namespace

// The sink an STA advises through the proxies of the connection point interfaces gets its
// events on the STA's thread, while the STA waits for the call that fires them.
TEST(Activation, ASinkAdvisedThroughProxiesGetsItsEventsOnItsOwnThread) {
    ComPtr<Factory> factory(new Factory([] { return ComPtr<IDispatch>(new Source); }));
    DWORD reg = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_FakeFree, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &reg,
                                    "Free"),
              S_OK);
    OnSta([&] {
        ComPtr<IDispatch> source;
        ASSERT_EQ(CoCreateInstance(CLSID_FakeFree, nullptr, CLSCTX_ALL, IID_IDispatch, source.putVoid()), S_OK);
        // Filled and read on the STA's thread alone, so it needs no lock.
        std::vector<std::pair<LONG, std::thread::id>> got;
        ComPtr<FunctionDispatch> sink(FunctionDispatch::create());
        sink->alsoAnswers(DIID_FakeEvents);
        sink->add(1, "Event", [&](WORD, std::vector<VARIANT>& args, VARIANT*) {
            got.emplace_back(args.at(0).lVal, std::this_thread::get_id());
            return S_OK;
        });
        DWORD cookie = 0;
        // Two directions are at work: the STA reaches the source's container and point through
        // proxies, while the source gets a proxy of the sink.
        ASSERT_EQ(AtlAdvise(source.get(), sink.get(), DIID_FakeEvents, &cookie), S_OK);
        // The event arrives while this call waits: the STA calls the source in the MTA, its extra
        // thread fires, and the sink's handler runs here before DispInvoke returns. That is why
        // the result can be checked at once.
        EXPECT_EQ(DispInvoke(source.get(), 1, DISPATCH_METHOD, {CComVariant(LONG(9))}, nullptr), S_OK);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, 9);
        EXPECT_EQ(got[0].second, std::this_thread::get_id());

        // The connection point's container is the proxy of the source's container.
        ComPtr<IConnectionPointContainer> cpc;
        ASSERT_EQ(source->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid()), S_OK);
        ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(cpc->FindConnectionPoint(DIID_FakeEvents, cp.put()), S_OK);
        IID iid{};
        EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
        EXPECT_EQ(iid, DIID_FakeEvents);
        ComPtr<IConnectionPointContainer> back;
        EXPECT_EQ(cp->GetConnectionPointContainer(back.put()), S_OK);
        // The pointer returned from the other apartment maps to the proxy already held, not to a
        // second one.
        EXPECT_EQ(back.get(), cpc.get());
        EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, cp.put()), CONNECT_E_NOCONNECTION);

        EXPECT_EQ(AtlUnadvise(source.get(), DIID_FakeEvents, cookie), S_OK);
        EXPECT_EQ(DispInvoke(source.get(), 1, DISPATCH_METHOD, {CComVariant(LONG(10))}, nullptr), S_OK);
        // Still one entry: the event with 10 was fired after the sink had been removed.
        EXPECT_EQ(got.size(), 1u);
    });
    EXPECT_EQ(CoRevokeClassObject(reg), S_OK);
}
