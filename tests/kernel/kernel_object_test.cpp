/*
 * Drives the kernel object as a script does: commands go in by member name, and stage events,
 * message boxes and property values come back to be compared. Where the worker thread is involved,
 * a case issues a command, waits until the log holds the expected number of RunIn events, and then
 * compares the whole sequence, since the worker fires its stages in its own time. Releasing the
 * kernel ends the worker, so it comes last and is itself checked through the closing stage 7.
 * Recorders, logs, modules and script functions are declared before the kernel because its events
 * may use them until the object is gone.
 */
#include "tests/kernel/kernel_fixture.h"

#include "platform/com/registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

using namespace kerneltest;

// ---- the interface ------------------------------------------------------------------------

TEST(KernelInterface, EveryMemberAnswersAtItsDispid) {
    Kernel k;
    // Both halves of a pair are fixed for callers: late-bound scripts look up the name, spelled
    // exactly as here (Copyrigth included), while early-bound ones call by number.
    const std::vector<std::pair<const char*, DISPID>> members = {
        {"setSimProp", 2}, {"createBlock", 3}, {"createWire", 4}, {"setBlkParam", 5},  {"loadTovax", 15},
        {"ReInitKernel", 14}, {"ReStart", 7}, {"ByStep", 8},  {"Resume", 9},        {"Suspend", 10},
        {"Break", 11},     {"Copyrigth", 12}, {"Version", 13}, {"getBlkState", 16}, {"createRLC", 17},
        {"onRunIn", 18},   {"onSV_Add", 19},  {"onModelIn", 20}, {"Analyze", 21},
    };
    for (const auto& [name, id] : members) {
        DISPID got = DISPID_UNKNOWN;
        EXPECT_EQ(DispGetId(k.disp.get(), name, &got), S_OK) << name;
        EXPECT_EQ(got, id) << name;
    }
    k.release();
}

TEST(KernelInterface, IsMarkedSafeForUntrustedCallers) {
    Kernel k;
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(k.disp->QueryInterface(IID_IObjectSafety, safety.putVoid()), S_OK);
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // Compared as a whole mask, so a further bit, such as the option for untrusted data, would
    // fail the test.
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    // This interface pointer holds a reference of its own. Dropping it first lets k.release() give
    // up the last one, so the object ends there and not at the end of the scope.
    safety.reset();
    k.release();
}

TEST(KernelInterface, OmittedSetSimPropArgumentsTakeTheTypeLibraryDefaults) {
    const disp::Member* m = CQ7_Numcore2::dispatchTable().find(2, DISPATCH_METHOD);
    ASSERT_NE(m, nullptr);
    // Ten parameters against seven defaults: the first three have to be given, and defaults[i]
    // belongs to parameter i + 3. The other tests therefore call setSimProp with three arguments.
    ASSERT_EQ(m->params.size(), 10u);
    ASSERT_EQ(m->defaults.size(), 7u);
    // IntMethod ERK11, mode 0, RadHz true, RandomSeed -1, ImplSolver Newton, MaxFlowIter 3, and
    // 1e-05 as the single-precision value the type library keeps: 9.999999747378752e-06.
    const std::vector<double> expected = {1, 0, -1, -1, 1, 3, 9.999999747378752e-06};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m->defaults[i].number, expected[i]) << i;
    // The number -1 cannot tell VARIANT_TRUE from the integer -1 that the next default,
    // RandomSeed, also has, so the type is checked as well.
    EXPECT_EQ(m->defaults[2].vt, VT_BOOL);
}

TEST(KernelInterface, CreatedByProgIdThroughTheRegistryAsAFreeThreadedClass) {
    void* h = ::dlopen(TOLMARO2_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    // Registration has to run before the lookups below, which rely on the entries that it writes.
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);

    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID("Tolmaro2.Q7_Numcore.1.0", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Q7_Numcore);
    // The ProgID without a version number has to lead to the same class.
    CLSID viClsid;
    ASSERT_EQ(CLSIDFromProgID("Tolmaro2.Q7_Numcore", &viClsid), S_OK);
    EXPECT_EQ(viClsid, CLSID_Q7_Numcore);
    ClassRegistration r;
    ASSERT_TRUE(registry::Find(clsid, r));
    EXPECT_EQ(r.threadingModel, "Free");
    // An absent key yields a marker text, so a failure shows that the entry is missing and not
    // merely different.
    auto extra = [&](const std::string& key) {
        for (const auto& [k, v] : r.extra)
            if (k == key) return v;
        return std::string("(missing)");
    };
    EXPECT_EQ(extra("Version"), "1.0");
    EXPECT_EQ(extra("ToolboxBitmap32"), "%MODULE%, 206");
    EXPECT_EQ(extra("Programmable"), "");

    // The Kernel helper calls CreateInstance on the class directly; here the object comes from the
    // registered class, so the registry entry and the library's class factory take part too.
    ComPtr<IDispatch> kernel;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, kernel.putVoid()), S_OK);
    CComVariant v;
    ASSERT_EQ(DispInvokeByName(kernel.get(), "Version", DISPATCH_PROPERTYGET, {}, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 2108);
}

// ---- stage sequences ----------------------------------------------------------------------

// One command, then the number of RunIn that must have arrived before the next command.
struct Move {
    const char* command;
    // A total since the log began, not an increase: {"ByStep", 2}, {"Break", 3} means that Break
    // adds one. A command that fires nothing repeats the previous number and its wait returns at
    // once; a stray event is then caught by the comparison of the full sequence.
    std::size_t stagesAfter;
};
struct StageCase {
    // Becomes the suffix of the generated test's name, so it must be unique within the suite and
    // made of letters and digits.
    const char* name;
    bool endlessModel;
    std::vector<Move> moves;
    // Read before the release, once the last move's stages have arrived.
    LONG stateAfter;
    std::vector<LONG> stages;  // before the release, which adds the worker's exit RunIn(7)
};

class StageSequence : public ::testing::TestWithParam<StageCase> {};

TEST_P(StageSequence, FiresTheStagesInOrder) {
    const StageCase& c = GetParam();
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    if (c.endlessModel) k.recordEndlessModel();
    for (const Move& m : c.moves) {
        ASSERT_EQ(k.call(m.command), S_OK) << m.command;
        // Without this wait the next command could overtake the worker. A Break sent before ByStep
        // has reported 5, for example, would meet a running step and not a suspended run, and the
        // sequence would depend on timing.
        ASSERT_TRUE(log.waitForStages(m.stagesAfter)) << "after " << m.command << ": " << ::testing::PrintToString(log.stages());
    }
    // The state need not equal the last stage fired: after ReInitKernel the log ends with 7 while
    // the state reads 1.
    EXPECT_EQ(k.object->currentState(), c.stateAfter);
    EXPECT_EQ(log.stages(), c.stages);
    k.release();
    // release() returns after the worker has ended, so its 7 is already logged and no further wait
    // is needed.
    std::vector<LONG> withExit = c.stages;
    withExit.push_back(7);
    EXPECT_EQ(log.stages(), withExit);
    // Message 12 is not due in any of the cases: the endless model comes with its settings, and
    // without a model the worker makes no step.
    EXPECT_EQ(boxes.boxes().size(), 0u);
}

// How to read the sequences: ReStart and Resume open with 2, ByStep with 3; 5 reports a suspended
// run and 6 an ended one; ReInitKernel fires 1 and closes with 7. So {2, 1, 6, 7} is a run
// started, a re-initialisation begun, the old run ended by the worker, and the new engine in
// place. A suspended run is replaced without the 6.
INSTANTIATE_TEST_SUITE_P(
    Kernel, StageSequence,
    ::testing::Values(
        // No model: the worker finds nothing to run and reports the end.
        StageCase{"ReStartWithoutModel", false, {{"ReStart", 2}}, 6, {2, 6}},
        // Built on the first wake, one step, suspended.
        StageCase{"ByStepBuildsAndMakesOneStep", true, {{"ByStep", 2}}, 5, {3, 5}},
        StageCase{"ByStepTwice", true, {{"ByStep", 2}, {"ByStep", 4}}, 5, {3, 5, 3, 5}},
        // Suspend while idle fires nothing; Resume runs until the next Suspend parks it.
        StageCase{"SuspendWhileIdleThenResume", true, {{"Suspend", 0}, {"Resume", 1}, {"Suspend", 2}}, 5, {2, 5}},
        StageCase{"BreakWhileSuspended", true, {{"ByStep", 2}, {"Break", 3}}, 6, {3, 5, 6}},
        StageCase{"BreakWhileRunning", true, {{"ReStart", 1}, {"Break", 2}}, 6, {2, 6}},
        // ReStart during a run starts it over: no end is reported in between.
        StageCase{"ReStartWhileRunningStartsOver", true, {{"ReStart", 1}, {"ReStart", 2}, {"Suspend", 3}}, 5,
                  {2, 2, 5}},
        // Already ended: nothing is fired and nothing woken.
        StageCase{"BreakWhileEnded", false, {{"ReStart", 2}, {"Break", 2}, {"ReStart", 4}}, 6, {2, 6, 2, 6}},
        // An ended worker woken by Break after Suspend reports the end again without a step.
        StageCase{"SuspendThenBreakWhileEnded", true, {{"ByStep", 2}, {"Break", 3}, {"Suspend", 3}, {"Break", 4}}, 6,
                  {3, 5, 6, 6}},
        StageCase{"ReInitKernelWhileIdle", false, {{"ReInitKernel", 2}}, 1, {1, 7}},
        // The run is ended first (RunIn 6 from the worker), then the engine replaced.
        StageCase{"ReInitKernelWhileRunning", true, {{"ReStart", 1}, {"ReInitKernel", 4}}, 1, {2, 1, 6, 7}},
        StageCase{"ReInitKernelWhileSuspended", true, {{"ByStep", 2}, {"ReInitKernel", 4}}, 1, {3, 5, 1, 7}}),
    [](const ::testing::TestParamInfo<StageCase>& i) { return std::string(i.param.name); });

TEST(KernelStages, ByStepContinuesTheRunAndAfterBreakStartsAFreshOne) {
    // A ramp out = (t - 0) * 1 shows the time of each step's first stage (forward Euler, dT 1).
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.createBlock(703, 0, 1, 2);
    ASSERT_EQ(k.call("setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{2}), CComVariant(1.0)}), S_OK);
    // With an end time of 1e9 and a step of 1, the few steps made here cannot reach the end of the
    // run, so the one 6 in the log comes from Break.
    ASSERT_EQ(k.call("setSimProp", {CComVariant(0.0), CComVariant(1e9), CComVariant(1.0)}), S_OK);
    std::vector<double> seen;
    std::size_t stages = 0;
    for (const char* cmd : {"ByStep", "ByStep", "ByStep", "Break", "ByStep"}) {
        ASSERT_EQ(k.call(cmd), S_OK);
        // ByStep fires 3 and 5, Break only 6, so the running total goes 2, 4, 6, 7, 9.
        stages += std::string(cmd) == "Break" ? 1 : 2;
        ASSERT_TRUE(log.waitForStages(stages));
        // Read after stage 5 has arrived, when the step is complete and the worker is parked.
        if (std::string(cmd) == "ByStep") seen.push_back(k.blkState(1, 1));
    }
    // The three steps before Break start at 0, 1 and 2. The last reading is 0 because the run
    // began anew at the start time; had Break merely paused it, the value would be 3.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.0, 2.0, 0.0}));
    EXPECT_EQ(log.stages(), (std::vector<LONG>{3, 5, 3, 5, 3, 5, 6, 3, 5}));
    EXPECT_EQ(boxes.boxes().size(), 0u);
    k.release();
}

TEST(KernelStages, InitArraysReplacesTheEngineWithoutTheClosingRunIn7) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.createBlock(700, 0, 1, 1);
    // Called on the C++ object, not by name. The log is compared right after it without a wait, so
    // stage 1 has to be fired before the call returns. ReInitKernel from the same idle state gives
    // 1, 7.
    k.object->InitArrays();
    EXPECT_EQ(log.stages(), (std::vector<LONG>{1}));
    EXPECT_EQ(k.object->currentState(), 1);
    EXPECT_TRUE(std::isnan(k.blkState(1, 1)));  // the new engine has no block 1
    EXPECT_EQ(boxes.count(kMsg7), 1);
    k.release();
}

TEST(KernelStages, BildSimFlowBuildsOnTheCallingThreadAndReportsTheEnd) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.createBlock(700, 0, 1, 1);
    k.createBlock(700, 0, 1, 1);
    k.object->BildSimFlow();
    // No wait comes before this comparison: the 6 has to be logged by the time BildSimFlow
    // returns, which a build handed to the worker would not guarantee.
    EXPECT_EQ(log.stages(), (std::vector<LONG>{6}));
    // Writing 999999 arms the statistics read-out, so the next read of Version gives statistic 1
    // instead of the version number.
    ASSERT_EQ(k.put("Version", CComVariant(LONG{999999})), S_OK);
    EXPECT_EQ(k.version(), 2);  // statistic 1: the blocks built
    k.release();
}

// ---- releasing ----------------------------------------------------------------------------

TEST(KernelRelease, DuringARunEndsAfterTheStepWithRunIn7) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.recordEndlessModel();
    ASSERT_EQ(k.call("ReStart"), S_OK);
    k.release();
    // Neither 5 nor 6 appears: a release during a run goes straight from the start stage to the
    // worker's exit.
    EXPECT_EQ(log.stages(), (std::vector<LONG>{2, 7}));
}

TEST(KernelRelease, BeforeTheWorkerStartedDeletesTheEngineAndNeverSteps) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.createBlock(700, 0, 1, 1);  // settings left unset: a step would show message 12
    k.release();
    // The 7 shows that the worker still runs to its exit although no command was given; the
    // absence of any other stage shows that it left the recorded block alone.
    EXPECT_EQ(log.stages(), (std::vector<LONG>{7}));
    EXPECT_EQ(boxes.count(kMsg12), 0);
}

TEST(KernelRelease, TheLastReferenceDroppedInAWorkerEventFreesTheObjectWithoutWaiting) {
    BoxRecorder boxes;
    EventLog log;
    // The object keeps this module locked while it lives, so a lock count of 0 is the sign that it
    // has been freed, which can be read without touching the object. The module has to outlive the
    // object, hence its place before the kernel.
    ComModule library({});
    Kernel k(&log, &library);
    // detach() hands over the reference without releasing it, so the handler below can drop the
    // last one itself. The raw pointer in k.object is cleared because it would dangle afterwards.
    IDispatch* last = k.disp.detach();
    k.object = nullptr;
    // Set before the command is sent, since the log reads onRunIn without its lock on whichever
    // thread fires the event.
    log.onRunIn = [&](LONG stage) {
        if (stage == 6) last->Release();  // on the worker, inside its own event
    };
    ASSERT_EQ(DispInvokeByName(last, "ReStart", DISPATCH_METHOD, {}, nullptr), S_OK);
    // The free happens after the handler has returned and signals nobody, so the lock count is
    // polled: 2000 rounds of 10 ms, at most about 20 seconds.
    for (int i = 0; i < 2000 && library.lockCount() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(library.lockCount(), 0);
    // No 7 follows: an object freed from inside its own worker's event ends without the exit
    // stage.
    EXPECT_EQ(log.stages(), (std::vector<LONG>{2, 6}));
    EXPECT_EQ(boxes.count(kMsg10), 0);  // it did not wait for itself
}

// A worker held inside its RunIn(6) handler never parks: ReInitKernel asks message 10 after
// its 50 polls, and Yes abandons that worker to a fresh one.
TEST(KernelRelease, AStuckWorkerIsAbandonedOnYesAndItsEventsAreMuted) {
    // The mask strips the icon bits, so Yes answers the question whichever icon it carries; a box
    // of another type gets OK.
    BoxRecorder boxes([](const MessageBoxRequest& r) { return (r.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK; });
    EventLog log;
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool hold = true;
    std::atomic<int> held{0};
    log.onRunIn = [&](LONG stage) {
        // Holds just the first RunIn(6). Other stages return before the counter is touched, and
        // the counter is atomic because events can arrive from more than one worker.
        if (stage != 6 || held.fetch_add(1) != 0) return;
        std::unique_lock<std::mutex> g(holdLock);
        // The log has already recorded the 6 and let go of its own lock when it calls this
        // handler, so waitForStages() and stages() keep working while the worker is stuck here.
        holdChanged.wait(g, [&] { return !hold; });
    };
    ComModule library({});
    Kernel k(&log, &library);
    ASSERT_EQ(k.call("ReStart"), S_OK);
    ASSERT_TRUE(log.waitForStages(2));  // 2, then 6 whose handler holds the worker
    ASSERT_EQ(k.call("ReInitKernel"), S_OK);
    // The abandonment shows as a second 1 compared with the 1, 7 of a ReInitKernel from idle. The
    // old worker's run contributes nothing after its 6.
    EXPECT_EQ(log.stages(), (std::vector<LONG>{2, 6, 1, 1, 7}));
    ASSERT_EQ(boxes.count(kMsg10), 1);
    MessageBoxRequest asked = boxes.boxes().at(0);
    EXPECT_EQ(asked.caption, "Q7.Numcore");
    EXPECT_EQ(asked.type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(k.object->currentState(), 1);

    // The fresh worker never ran: releasing must not make it build and step these records.
    k.createBlock(700, 0, 1, 1);
    boxes.clear();
    k.release();
    // The abandoned worker still lives, and with it the object and the library's lock.
    EXPECT_EQ(library.lockCount(), 1);

    {
        // Changed under the mutex that the handler waits with. Otherwise the change and the
        // notification could fall between its test of `hold` and its sleep, and the worker would
        // stay stuck.
        std::lock_guard<std::mutex> g(holdLock);
        hold = false;
    }
    holdChanged.notify_all();
    for (int i = 0; i < 2000 && library.lockCount() != 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(library.lockCount(), 0);
    // Nothing from the abandoned worker; the fresh one, started only to quit, says 7.
    EXPECT_EQ(log.stages(), (std::vector<LONG>{2, 6, 1, 1, 7, 7}));
    EXPECT_EQ(boxes.count(kMsg12), 0);
}

// Released while its worker is held: after a 3-second wait the kernel asks message 10, and Yes
// leaves the object to the worker, which frees it, silently, once it gets free.
TEST(KernelRelease, AWorkerStuckAtTheReleaseIsLeftToFreeTheObjectItself) {
    BoxRecorder boxes([](const MessageBoxRequest& r) { return (r.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK; });
    EventLog log;
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool hold = true;
    // No counter is needed here: the kernel is not re-initialised, so there is one worker and one
    // RunIn(6).
    log.onRunIn = [&](LONG stage) {
        if (stage != 6) return;
        std::unique_lock<std::mutex> g(holdLock);
        holdChanged.wait(g, [&] { return !hold; });
    };
    ComModule library({});
    Kernel k(&log, &library);
    ASSERT_EQ(k.call("ReStart"), S_OK);
    ASSERT_TRUE(log.waitForStages(2));
    // Blocks through the wait and the question, then returns with the object still alive, as the
    // lock count of 1 below shows.
    k.release();
    ASSERT_EQ(boxes.count(kMsg10), 1);
    // The text is the same as in ReInitKernel's question, but that one carries MB_ICONQUESTION;
    // the icon tells the two places apart.
    EXPECT_EQ(boxes.boxes().at(0).type, MB_YESNO | MB_ICONINFORMATION);
    EXPECT_EQ(library.lockCount(), 1);
    {
        std::lock_guard<std::mutex> g(holdLock);
        hold = false;
    }
    holdChanged.notify_all();
    for (int i = 0; i < 2000 && library.lockCount() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(library.lockCount(), 0);
    EXPECT_EQ(log.stages(), (std::vector<LONG>{2, 6}));  // no RunIn(7) from the abandoned worker
}

// ---- state gates --------------------------------------------------------------------------

struct GateCase {
    const char* name;
    std::vector<Move> moves;  // bring the kernel to the stage
    // Asserted before the two calls are tried, so a kernel in the wrong stage fails here and not
    // as a misleading gate result.
    LONG state;
    bool simPropAccepted;
    bool blkParamAccepted;
};

class StateGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(StateGate, RefusesWithMessage11WhileARunIsActive) {
    const GateCase& c = GetParam();
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.recordEndlessModel();
    for (const Move& m : c.moves) {
        ASSERT_EQ(k.call(m.command), S_OK);
        ASSERT_TRUE(log.waitForStages(m.stagesAfter));
    }
    ASSERT_EQ(k.object->currentState(), c.state);
    // Drops whatever the moves have shown, so the counts below belong to the two property calls.
    boxes.clear();

    // A refused call returns S_OK all the same; message 11 is what reveals the refusal.
    EXPECT_EQ(k.call("setSimProp", {CComVariant(0.0), CComVariant(2.0), CComVariant(0.5)}), S_OK);
    int refusals = boxes.count(kMsg11);
    EXPECT_EQ(refusals, c.simPropAccepted ? 0 : 1);
    EXPECT_EQ(k.call("setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(3.0)}), S_OK);
    // The count is cumulative, so the first call's share is taken off. Running: 1 after
    // setSimProp, 2 after setBlkParam, leaving 1. Suspended: 1 and still 1, leaving 0, which means
    // accepted.
    EXPECT_EQ(boxes.count(kMsg11) - refusals, c.blkParamAccepted ? 0 : 1);
    for (const MessageBoxRequest& b : boxes.boxes()) {
        // Other texts are passed over, since only the refusal is judged here; after ReInitKernel,
        // for one, block 1 no longer exists.
        if (b.text != kMsg11) continue;
        EXPECT_EQ(b.caption, "Q7.Numcore");
        EXPECT_EQ(b.type, MB_OK | MB_ICONINFORMATION);
        EXPECT_EQ(b.owner, nullptr);
    }
    k.call("Break");
    k.release();
}

// Stage 5 is where the two gates differ: a suspended run takes new block parameters but no new
// simulation settings. Stages 1 and 6 admit both, stage 2 neither.
INSTANTIATE_TEST_SUITE_P(Kernel, StateGate,
                         ::testing::Values(GateCase{"ModelAbsent", {}, 1, true, true},
                                           GateCase{"Running", {{"ReStart", 1}}, 2, false, false},
                                           GateCase{"Suspended", {{"ByStep", 2}}, 5, false, true},
                                           GateCase{"Ended", {{"ByStep", 2}, {"Break", 3}}, 6, true, true},
                                           GateCase{"JustReInitialised", {{"ReInitKernel", 2}}, 1, true, true}),
                         [](const ::testing::TestParamInfo<GateCase>& i) { return std::string(i.param.name); });

// ---- the Version protocol -----------------------------------------------------------------

TEST(KernelVersion, ReadsTheKernelVersionUnlessArmed) {
    BoxRecorder boxes;
    Kernel k;
    EXPECT_EQ(k.version(), 2108);
    // The second read shows that reading alone neither arms the read-out nor changes the answer.
    EXPECT_EQ(k.version(), 2108);
    k.release();
}

TEST(KernelVersion, ArmedReadOutGivesTheStatisticsThenTheVersion) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.createBlock(700, 0, 1, 1);
    // Records a second constant and the settings, so two blocks get built and no message 12
    // appears.
    k.recordEndlessModel();
    ASSERT_EQ(k.call("ByStep"), S_OK);  // builds the two constants
    ASSERT_TRUE(log.waitForStages(2));

    ASSERT_EQ(k.put("Version", CComVariant(LONG{999999})), S_OK);
    std::vector<LONG> all;
    // Nine statistics, one per read, and the tenth read is back at the version number.
    for (int i = 0; i < 10; ++i) all.push_back(k.version());
    EXPECT_EQ(all[0], 2);   // statistic 1: both blocks
    // Statistics count from 1 and the vector from 0, hence s - 1. Numbers 8 and 9 are not tied to
    // a value here, only compared with the second read-out.
    for (int s = 2; s <= 7; ++s) EXPECT_EQ(all[s - 1], 0) << "statistic " << s << " of " << ::testing::PrintToString(all);  // no memory, no Newton system
    EXPECT_EQ(all[9], 2108);

    // 1000000 minus the number written is the statistic to start from: 1 for 999999, 5 for 999995.
    // The second read-out therefore gives statistics 5 to 9 and returns to the version on its
    // sixth read.
    ASSERT_EQ(k.put("Version", CComVariant(LONG{999995})), S_OK);
    std::vector<LONG> fromFive;
    for (int i = 0; i < 6; ++i) fromFive.push_back(k.version());
    // The run stays suspended between the two read-outs, so the same statistics must have the same
    // values.
    EXPECT_EQ(fromFive, (std::vector<LONG>{all[4], all[5], all[6], all[7], all[8], 2108}));
    EXPECT_EQ(boxes.boxes().size(), 0u);
    k.release();
}

TEST(KernelVersion, ANewerClientVersionBringsTheWarning) {
    struct Case {
        LONG written;
        bool warns;
    };
    // 2108 and 2109 pin the boundary: an equal version is silent, the next one warns. 999991 is
    // larger still but belongs to the read-out numbers, so it is not taken for a client version.
    for (Case c : {Case{2107, false}, Case{0, false}, Case{2108, false}, Case{2109, true}, Case{999991, false}}) {
        BoxRecorder boxes;
        Kernel k;
        ASSERT_EQ(k.put("Version", CComVariant(c.written)), S_OK);
        auto shown = boxes.boxes();
        ASSERT_EQ(shown.size(), c.warns ? 1u : 0u) << c.written;
        if (c.warns) {
            // rfind with position 0 can match only at the very start, which makes this a prefix
            // test; the rest of the text is left open.
            EXPECT_EQ(shown[0].text.rfind("Управляющий скрипт был разработан для более новой версии математического "
                                          "ядра (компонент Q7.Numcore).",
                                          0),
                      0u);
            EXPECT_EQ(shown[0].type, MB_OK);
        }
        k.release();
    }
}

TEST(KernelVersion, TheAboutBoxHasItsCaptionAndThreeLines) {
    BoxRecorder boxes;
    Kernel k;
    ASSERT_EQ(k.call("Copyrigth"), S_OK);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "About Q7.Numcore Class");
    EXPECT_EQ(shown[0].type, MB_OK);
    EXPECT_EQ(shown[0].owner, nullptr);
    // Two line breaks separate three lines; a trailing break would raise the count to 3.
    EXPECT_EQ(std::count(shown[0].text.begin(), shown[0].text.end(), '\n'), 2);
    k.release();
}

// ---- script handlers ----------------------------------------------------------------------

// A script function: its default member (DISPID 0) records the arguments it is called with.
struct ScriptFunction {
    // The lambda keeps `this`, so the ScriptFunction has to outlive any kernel that holds its
    // `fn`; the tests declare it before the Kernel.
    ScriptFunction() {
        FunctionDispatch* d = FunctionDispatch::create();
        d->add(DISPID_VALUE, "", [this](WORD flags, std::vector<VARIANT>& args, VARIANT*) {
            EXPECT_EQ(flags, DISPATCH_METHOD);
            std::vector<LONG> call;
            // Arguments are not converted, unlike in EventLog: one that does not arrive as VT_I4
            // shows up as -999 and fails the comparison.
            for (VARIANT& a : args) call.push_back(a.vt == VT_I4 ? a.lVal : -999);
            {
                std::lock_guard<std::mutex> g(lock);
                calls.push_back(call);
            }
            changed.notify_all();
            return S_OK;
        });
        fn = ComPtr<IDispatch>(d);
    }
    // Waits (a guard against a hang) until `n` calls have arrived.
    bool waitForCalls(std::size_t n) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, 20s, [&] { return calls.size() >= n; });
    }
    std::vector<std::vector<LONG>> seen() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    ComPtr<IDispatch> fn;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<LONG>> calls;
};

TEST(KernelHandlers, AValueThatIsNoObjectKeepsThePreviousHandler) {
    BoxRecorder boxes;
    ScriptFunction first;
    Kernel k;
    ASSERT_EQ(k.put("onRunIn", CComVariant(first.fn.get())), S_OK);
    // Three ways to pass no object: an empty variant, a null variant, and an object variant with a
    // null pointer. An ordinary number follows as the fourth. Each put reports S_OK, so whether
    // the first handler survived is seen only from the events below.
    CComVariant empty;
    CComVariant nullValue;
    nullValue.vt = VT_NULL;
    CComVariant nullObject(static_cast<IDispatch*>(nullptr));
    for (const VARIANT* v : {static_cast<const VARIANT*>(&empty), static_cast<const VARIANT*>(&nullValue),
                             static_cast<const VARIANT*>(&nullObject)})
        EXPECT_EQ(k.put("onRunIn", *v), S_OK);
    EXPECT_EQ(k.put("onRunIn", CComVariant(LONG{42})), S_OK);
    ASSERT_EQ(k.call("ReInitKernel"), S_OK);
    // Both stages of an idle ReInitKernel reach the first handler, so none of the four values
    // detached or replaced it.
    EXPECT_EQ(first.seen(), (std::vector<std::vector<LONG>>{{1}, {7}}));
    k.release();
}

TEST(KernelHandlers, AHandlerGivenTwiceReceivesEachEventOnce) {
    BoxRecorder boxes;
    ScriptFunction f;
    EventLog log;
    Kernel k(&log);
    ASSERT_EQ(k.put("onRunIn", CComVariant(f.fn.get())), S_OK);
    ASSERT_EQ(k.put("onRunIn", CComVariant(f.fn.get())), S_OK);
    ASSERT_EQ(k.call("ReStart"), S_OK);
    ASSERT_TRUE(f.waitForCalls(2));
    // Sink and handler are notified separately, so one may have its second event before the other;
    // both are awaited before the release.
    ASSERT_TRUE(log.waitForStages(2));
    k.release();
    // The handler was released before the worker's exit RunIn(7); the sink still hears it.
    EXPECT_EQ(f.seen(), (std::vector<std::vector<LONG>>{{2}, {6}}));
    EXPECT_EQ(log.stages(), (std::vector<LONG>{2, 6, 7}));
}

TEST(KernelHandlers, SV_AddAndModelInReachSinkAndHandlerWithTheirArguments) {
    BoxRecorder boxes;
    ScriptFunction svAdd, modelIn;
    EventLog log;
    Kernel k(&log);
    ASSERT_EQ(k.put("onSV_Add", CComVariant(svAdd.fn.get())), S_OK);
    ASSERT_EQ(k.put("onModelIn", CComVariant(modelIn.fn.get())), S_OK);
    // Fired straight on this thread, so the records can be compared without waiting.
    k.object->fireSV_Add(805, 3);
    k.object->fireModelIn(12);
    // DISPPARAMS carries arguments last to first; a missed reversal on the way would show {3,
    // 805}.
    EXPECT_EQ(svAdd.seen(), (std::vector<std::vector<LONG>>{{805, 3}}));  // ID_LIB, idBlk
    EXPECT_EQ(modelIn.seen(), (std::vector<std::vector<LONG>>{{12}}));
    auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 2);
    EXPECT_EQ(events[0].args, (std::vector<LONG>{805, 3}));
    EXPECT_EQ(events[1].id, 3);
    EXPECT_EQ(events[1].args, (std::vector<LONG>{12}));
    k.release();
}

// ---- block access through the object ------------------------------------------------------

TEST(KernelBlocks, CreateBlockAndCreateRLCShareTheNumbering) {
    BoxRecorder boxes;
    Kernel k;
    k.createBlock(700, 0, 1, 1);
    // The element takes number 2, between blocks 1 and 3. With a numbering of its own, the second
    // block would be 2 and asking for 3 below would bring message 7.
    ASSERT_EQ(k.call("createRLC", {CComVariant(LONG{1}), CComVariant(LONG{2}), CComVariant(LONG{ID_R})}), S_OK);
    k.createBlock(700, 0, 1, 1);
    ASSERT_EQ(k.call("createWire", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(SHORT{1}),
                                    CComVariant(LONG{3})}),
              S_OK);
    // 1..3 are handed out (nothing is built yet: NaN without a message); 4 is not.
    EXPECT_TRUE(std::isnan(k.blkState(3, 1)));
    EXPECT_EQ(boxes.boxes().size(), 0u);
    EXPECT_TRUE(std::isnan(k.blkState(4, 1)));
    EXPECT_EQ(boxes.count(kMsg7), 1);
    k.release();
}

TEST(KernelBlocks, BlockStateReadsOutputsAndNaNForWhatDoesNotExist) {
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    k.createBlock(700, 0, 1, 1);
    ASSERT_EQ(k.call("setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(2.5)}), S_OK);
    ASSERT_EQ(k.call("ByStep"), S_OK);
    ASSERT_TRUE(log.waitForStages(2));
    // setSimProp was never called, so the step above brings up message 12 about the default
    // settings; it is cleared to leave only the boxes caused by the reads.
    boxes.clear();
    EXPECT_EQ(k.blkState(1, 1), 2.5);              // the constant's output
    EXPECT_TRUE(std::isnan(k.blkState(1, 2)));     // no second output: NaN, no message
    EXPECT_EQ(boxes.boxes().size(), 0u);
    EXPECT_TRUE(std::isnan(k.blkState(0, 1)));     // never handed out: message 7
    EXPECT_TRUE(std::isnan(k.blkState(-5, 1)));
    EXPECT_EQ(boxes.count(kMsg7), 2);
    // Message 7 comes under a different caption from messages 10 and 11, which use Q7.Numcore.
    for (const MessageBoxRequest& b : boxes.boxes()) EXPECT_EQ(b.caption, "Q7.Murvex");
    // A parameter written while suspended changes the built block.
    ASSERT_EQ(k.call("setBlkParam", {CComVariant(LONG{1}), CComVariant(SHORT{1}), CComVariant(4.0)}), S_OK);
    // The default settings run from 0 to 1 in steps of 0.01, so this second step still belongs to
    // the same run and uses the block built for the first one. The total of 4 stages is 3, 5
    // twice.
    ASSERT_EQ(k.call("ByStep"), S_OK);
    ASSERT_TRUE(log.waitForStages(4));
    EXPECT_EQ(k.blkState(1, 1), 4.0);
    k.release();
}

}  // namespace
