/*
 * Drives the test object `calc` through IDispatch, checking how arguments are coerced, which code
 * each failure gives and what type a result has. The later tests attach a Recorder as an event
 * sink or as a handler; its FunctionDispatch turns each event argument into a LONG and stores it
 * together with the calling thread. FireFromThread has to deliver its events before the call
 * returns, because the tests read the recorded vectors right after it without taking the lock.
 */
#include "tests/platform/testcom/fixture.h"

#include "platform/com/connpt.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST_F(CalcTest, OmittedOptionalArgumentGetsItsDeclaredDefault) {
    CComVariant r;
    ASSERT_EQ(call("Add", DISPATCH_METHOD, {CComVariant(1.5)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_R8);
    // The result shows the default of the omitted argument: 1.5 + 10 = 11.5.
    EXPECT_DOUBLE_EQ(r.dblVal, 11.5);
    // An explicitly missing argument, the way script engines pass one.
    ASSERT_EQ(call("add", DISPATCH_METHOD, {CComVariant(1.5), CComVariant::missing()}, &r), S_OK);
    // The lower-case name reached the same member, so names match without regard to case, and the
    // missing marker took the same default as an argument left out.
    EXPECT_DOUBLE_EQ(r.dblVal, 11.5);
}

TEST_F(CalcTest, TextArgumentIsCoercedToTheDeclaredDouble) {
    CComVariant r;
    ASSERT_EQ(call("Add", DISPATCH_METHOD, {CComVariant("2.5"), CComVariant(LONG{1})}, &r), S_OK);
    EXPECT_DOUBLE_EQ(r.dblVal, 3.5);
}

TEST_F(CalcTest, ArgumentErrorsGiveDispatchCodes) {
    CComVariant r;
    // 99 is no valid index here, so the 0 expected below proves that the failed call wrote it.
    UINT argErr = 99;
    EXPECT_EQ(call("Add", DISPATCH_METHOD, {CComVariant(1.0), CComVariant("zwei")}, &r, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);  // rgvarg index: the second argument is rgvarg[0]
    EXPECT_EQ(call("Add", DISPATCH_METHOD, {}, &r), DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(call("Add", DISPATCH_METHOD, {CComVariant(1.0), CComVariant(2.0), CComVariant(3.0)}, &r),
              DISP_E_BADPARAMCOUNT);
    // 1e10 lies beyond the 32-bit range (about 2.1e9). The value is numeric, so the failure is an
    // overflow and not a type mismatch.
    CComVariant big(1e10);
    EXPECT_EQ(call("Describe", DISPATCH_METHOD, {big}, &r), DISP_E_OVERFLOW);
}

TEST_F(CalcTest, PropertyPutThenGet) {
    ASSERT_EQ(call("Value", DISPATCH_PROPERTYPUT, {CComVariant(LONG{42})}), S_OK);
    CComVariant r;
    ASSERT_EQ(call("Value", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    // The put passed a LONG, yet the get answers a double.
    EXPECT_EQ(r.vt, VT_R8);
    EXPECT_DOUBLE_EQ(r.dblVal, 42.0);
}

TEST_F(CalcTest, PropertyWithArgumentsReadsAsACall) {
    CComVariant r;
    // Both flags are passed together because a script's `x.Cell(3, 4)` does not tell a method call
    // from an indexed property. The result fits 3 * 10 + 4, so swapped arguments would show as 43.
    ASSERT_EQ(call("Cell", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {CComVariant(LONG{3}), CComVariant(LONG{4})}, &r),
              S_OK);
    EXPECT_DOUBLE_EQ(r.dblVal, 34.0);
    // A put on a get-only property is no member.
    EXPECT_EQ(call("Cell", DISPATCH_PROPERTYPUT, {CComVariant(1.0)}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(CalcTest, EnumByteBoolAndShortArguments) {
    CComVariant r;
    ASSERT_EQ(call("Describe", DISPATCH_METHOD, {CComVariant(LONG{2})}, &r), S_OK);
    // One argument was given; the other three parts are the declared defaults 7, true and -1.
    EXPECT_EQ(BstrToUtf8(r.bstrVal), "2,7,true,-1");
    ASSERT_EQ(call("Describe", DISPATCH_METHOD,
                   {CComVariant(1.0), CComVariant("200"), CComVariant(LONG{0}), CComVariant(2.5)}, &r),
              S_OK);
    // 200 fits a byte only when it is unsigned, and 2.5 becomes 2 because the conversion rounds
    // halves to the even neighbour.
    EXPECT_EQ(BstrToUtf8(r.bstrVal), "1,200,false,2");
}

TEST_F(CalcTest, TextsTravelAsBstr) {
    CComVariant r;
    ASSERT_EQ(call("Concat", DISPATCH_METHOD, {CComVariant("Q7."), CComVariant("Ядро")}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(r.bstrVal), "Q7.Ядро");
}

TEST_F(CalcTest, UnknownNamesAndIdsAreReported) {
    DISPID id = 123;
    EXPECT_EQ(DispGetId(calc.get(), "NoSuchMember", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(DispInvoke(calc.get(), 77, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);
}

// Collects the arguments of events, from whichever thread fires them.
struct Recorder {
    // Guards both vectors, which grow together: values[i] and threads[i] describe the same event.
    std::mutex lock;
    std::vector<LONG> values;
    std::vector<std::thread::id> threads;
    // The handler captures this Recorder by pointer, so the Recorder must outlive every event sent
    // to the sink.
    FunctionDispatch* makeSink(DISPID id) {
        FunctionDispatch* d = FunctionDispatch::create();
        d->add(id, "Ticked", [this](WORD, std::vector<VARIANT>& args, VARIANT*) {
            std::lock_guard<std::mutex> g(lock);
            // Converts a copy, which leaves the caller's argument as it came. A failed conversion
            // returns before either push, so the vectors stay paired.
            CComVariant v(args.at(0));
            if (FAILED(v.changeType(VT_I4))) return DISP_E_TYPEMISMATCH;
            values.push_back(v.lVal);
            threads.push_back(std::this_thread::get_id());
            return S_OK;
        });
        return d;
    }
};

TEST_F(CalcTest, ConnectionPointSinkReceivesEventsFromAnotherThread) {
    Recorder rec;
    ComPtr<IDispatch> sink(rec.makeSink(1));
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(calc.get(), sink.get(), DIID__ITestCalcEvents, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    ASSERT_EQ(call("FireFromThread", DISPATCH_METHOD, {CComVariant(LONG{3})}), S_OK);
    // Firing with 3 sends the events 1, 2 and 3, in that order.
    EXPECT_EQ(rec.values, (std::vector<LONG>{1, 2, 3}));
    ASSERT_FALSE(rec.threads.empty());
    EXPECT_NE(rec.threads[0], std::this_thread::get_id());

    ASSERT_EQ(AtlUnadvise(calc.get(), DIID__ITestCalcEvents, cookie), S_OK);
    // A cookie is good for one Unadvise; the second attempt finds no connection.
    EXPECT_EQ(AtlUnadvise(calc.get(), DIID__ITestCalcEvents, cookie), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(call("FireFromThread", DISPATCH_METHOD, {CComVariant(LONG{2})}), S_OK);
    EXPECT_EQ(rec.values.size(), 3u);
}

TEST_F(CalcTest, AdviseRefusesASinkWithoutDispatch) {
    // Lives on the stack, so its reference count is a constant and Release never deletes. It
    // answers IUnknown only, which is what makes it unfit as an event sink.
    struct Plain final : IUnknown {
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown) { *ppv = this; return S_OK; }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
    } plain;
    DWORD cookie = 5;
    EXPECT_EQ(AtlAdvise(calc.get(), &plain, DIID__ITestCalcEvents, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    // The same sink gives a different code here because the container has no connection point for
    // this IID.
    EXPECT_EQ(AtlAdvise(calc.get(), &plain, IID_IDispatch, &cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(CalcTest, ScriptHandlerIsCalledThroughItsDefaultMember) {
    Recorder rec;
    // A handler is called as a function, without a member name, so it is registered under
    // DISPID_VALUE.
    ComPtr<IDispatch> handler(rec.makeSink(DISPID_VALUE));
    CComVariant v(handler.get());
    ASSERT_EQ(call("Handler", DISPATCH_PROPERTYPUT, {v}), S_OK);
    ASSERT_EQ(call("FireFromThread", DISPATCH_METHOD, {CComVariant(LONG{2})}), S_OK);
    EXPECT_EQ(rec.values, (std::vector<LONG>{1, 2}));
}

TEST_F(CalcTest, MemberWithoutArgumentsIsCallable) {
    Recorder rec;
    ComPtr<IDispatch> handler(rec.makeSink(DISPID_VALUE));
    CComVariant v(handler.get());
    ASSERT_EQ(call("Handler", DISPATCH_PROPERTYPUT, {v}), S_OK);
    // The member takes no arguments, so one is already too many; the empty argument list on the
    // next call is the valid form.
    EXPECT_EQ(call("DropHandlerFromThread", DISPATCH_METHOD, {CComVariant(LONG{1})}), DISP_E_BADPARAMCOUNT);
    ASSERT_EQ(call("DropHandlerFromThread", DISPATCH_METHOD, {}), S_OK);
    ASSERT_EQ(call("FireFromThread", DISPATCH_METHOD, {CComVariant(LONG{2})}), S_OK);
    EXPECT_TRUE(rec.values.empty());
}

}  // namespace
