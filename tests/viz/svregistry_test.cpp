/*
 * Runs the same checks on two registries, one for oscilloscopes and one for meters, each a fixed
 * table of server pointers with its own numbering. Fake servers join a table when built and leave
 * it when released, while a traits struct for each kind tells the shared tests which table,
 * lookups and message texts to use. Message boxes are caught by a recorder, so no test waits for a
 * person. The later tests hold a slot through a use object, as a kernel thread would, and check
 * how releasing the server waits for it.
 */
#include "viz/SVRegistry.h"

#include "platform/win/msgbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A server of either kind that joins on construction and leaves on release(); its one kernel
// call (addSample or showValue) runs `inCall` while it is inside.
template <class Direct>
class FakeServer;

template <>
class FakeServer<CSV_OscillografDirect> final : public CSV_OscillografDirect {
public:
    // Joining passes `this`, so the table holds a plain pointer to the fake until release() takes
    // it out.
    explicit FakeServer(HWND owner = nullptr) : owner_(owner) { oscillJoin(this, owner_); }
    ~FakeServer() { release(); }
    void release() {
        // The exchange lets only the first call leave, so a test may call release() itself and the
        // destructor then does nothing more.
        if (!released_.exchange(true)) oscillLeave(this, owner_);
    }
    void initBuffers(bool, std::uint8_t, std::uint32_t) override {}
    void initTimeMode(std::uint8_t, std::uint32_t, double, double) override {}
    bool addSample(const double*) override {
        // The hook runs before the count goes up, so `calls` counts calls whose hook has returned.
        // Set the hook before starting threads that call it, since the std::function has no lock.
        if (inCall) inCall();
        ++calls;
        return true;
    }
    std::function<void()> inCall;
    std::atomic<int> calls{0};

private:
    HWND owner_;
    std::atomic<bool> released_{false};
};

template <>
class FakeServer<CSV_MeterDirect> final : public CSV_MeterDirect {
public:
    explicit FakeServer(HWND owner = nullptr) : owner_(owner) { metersJoin(this, owner_); }
    ~FakeServer() { release(); }
    void release() {
        // Leaves once at most, as in the oscilloscope fake; the owner is the window given at
        // joining.
        if (!released_.exchange(true)) metersLeave(this, owner_);
    }
    HRESULT SetScale(SHORT, SHORT, SHORT, LONG, SHORT) override { return S_OK; }
    HRESULT get_value(double* v) override { *v = 0; return S_OK; }
    HRESULT put_SliderMode(VARIANT_BOOL) override { return S_OK; }
    HRESULT showValue(double) override {
        if (inCall) inCall();
        ++calls;
        return S_OK;
    }
    std::function<void()> inCall;
    std::atomic<int> calls{0};

private:
    HWND owner_;
    std::atomic<bool> released_{false};
};

// Gives the typed tests one set of names for the oscilloscope registry's free functions and
// globals. MeterKind must offer the same members, or the tests won't compile for it.
struct OscillKind {
    using Direct = CSV_OscillografDirect;
    using Use = COscillUse;
    // Must match the length of the table: the full-table test fills exactly this many slots and
    // TearDown() walks them all.
    static constexpr int slots = 23;
    static Direct* slot(int i) { return LPOSCILLARRAY[i].load(); }
    static int count() { return oscillCount; }
    static int findByQ7ID(std::int32_t id) { return oscillFindByQ7ID(id); }
    static int findByCreationNo(std::int32_t n) { return oscillFindByCreationNo(n); }
    static void kernelCall(Direct* s) {
        double sample[2] = {0, 0};
        s->addSample(sample);
    }
    // Compared with the box text character for character, so a changed message in the registry
    // must be changed here too.
    static constexpr const char* fullText = "Для добавляемого Осциллографа уже нет места в массиве LPOSCILLARRAY";
    static constexpr const char* missingText =
        "Странно, но удаляемый Осциллограф не имел указателя в массиве LPOSCILLARRAY";
};

struct MeterKind {
    using Direct = CSV_MeterDirect;
    using Use = CMeterUse;
    static constexpr int slots = 43;
    static Direct* slot(int i) { return LPMETERSARRAY[i].load(); }
    static int count() { return metersCount; }
    static int findByQ7ID(std::int32_t id) { return metersFindByQ7ID(id); }
    static int findByCreationNo(std::int32_t n) { return metersFindByCreationNo(n); }
    static void kernelCall(Direct* s) { s->showValue(1.0); }
    static constexpr const char* fullText = "Для добавляемого Прибора уже нет места в массиве LPMETERSARRAY";
    static constexpr const char* missingText = "Странно, но удаляемый Прибор не имел указателя в массиве LPMETERSARRAY";
};

// Collects the boxes the registries show; every test starts and ends with empty tables.
class BoxRecorder {
public:
    BoxRecorder() {
        // The presenter captures `this`, so it must be removed before the recorder goes, which the
        // destructor does. Answering IDOK at once keeps a registry from blocking on a box.
        SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
            // A box may come from a thread other than the test's, such as the one that releases a
            // server, so the list is locked.
            std::lock_guard<std::mutex> g(lock_);
            boxes_.push_back(r);
            return IDOK;
        });
    }
    ~BoxRecorder() { SetMessageBoxPresenter({}); }
    // Returns a copy, a snapshot that doesn't grow; a test must ask again after a step that may
    // show another box.
    std::vector<MessageBoxRequest> boxes() {
        std::lock_guard<std::mutex> g(lock_);
        return boxes_;
    }

private:
    std::mutex lock_;
    std::vector<MessageBoxRequest> boxes_;
};

template <class Kind>
class RegistryTest : public testing::Test {
protected:
    using Server = FakeServer<typename Kind::Direct>;
    // Runs once the test body's servers are destroyed but while `recorder` still exists. A server
    // left in the table would also keep the next test's numbers from starting at 1.
    void TearDown() override {
        for (int i = 0; i < Kind::slots; ++i) EXPECT_EQ(Kind::slot(i), nullptr) << "slot " << i;
        EXPECT_EQ(Kind::count(), 0);
    }
    BoxRecorder recorder;
};

using Kinds = testing::Types<OscillKind, MeterKind>;
TYPED_TEST_SUITE(RegistryTest, Kinds);

TYPED_TEST(RegistryTest, ServersTakeLowestFreeSlotAndNumbersRestartWhenAllAreGone) {
    using Server = typename TestFixture::Server;
    auto a = std::make_unique<Server>();
    auto b = std::make_unique<Server>();
    auto c = std::make_unique<Server>();
    EXPECT_EQ(a->Q7ID.load(), 1);
    EXPECT_EQ(b->Q7ID.load(), 2);
    EXPECT_EQ(c->Q7ID.load(), 3);
    EXPECT_EQ(c->creationNo.load(), 3);
    EXPECT_EQ(TypeParam::slot(0), a.get());
    EXPECT_EQ(TypeParam::slot(1), b.get());
    EXPECT_EQ(TypeParam::slot(2), c.get());

    // Frees the middle slot, so the next server has to pick slot 1 over the unused slot 3 to pass.
    b.reset();
    EXPECT_EQ(TypeParam::slot(1), nullptr);
    auto d = std::make_unique<Server>();  // numbering goes on; the freed slot is reused
    EXPECT_EQ(d->Q7ID.load(), 4);
    EXPECT_EQ(TypeParam::slot(1), d.get());
    EXPECT_EQ(TypeParam::count(), 3);

    // Once the count reaches zero the numbering starts over: the next server gets 1, where a
    // running counter would give 5.
    a.reset();
    c.reset();
    d.reset();
    auto e = std::make_unique<Server>();
    EXPECT_EQ(e->Q7ID.load(), 1);
    EXPECT_EQ(e->creationNo.load(), 1);
    EXPECT_EQ(TypeParam::slot(0), e.get());
    EXPECT_TRUE(this->recorder.boxes().empty());
}

TYPED_TEST(RegistryTest, ServerBeyondAFullTableIsNumberedButUnreachableAndComplainsAtRelease) {
    using Server = typename TestFixture::Server;
    // An invented handle that is only passed along and compared, to show that both boxes get the
    // owner given by the server.
    HWND owner = reinterpret_cast<HWND>(0x4242);
    std::vector<std::unique_ptr<Server>> all;
    // Fills every slot, so the next server finds no room.
    for (int i = 0; i < TypeParam::slots; ++i) all.push_back(std::make_unique<Server>());
    EXPECT_TRUE(this->recorder.boxes().empty());

    auto extra = std::make_unique<Server>(owner);
    EXPECT_EQ(extra->Q7ID.load(), TypeParam::slots + 1);  // 24 oscilloscopes, 44 meters
    EXPECT_EQ(TypeParam::count(), TypeParam::slots);
    EXPECT_EQ(TypeParam::findByQ7ID(TypeParam::slots + 1), -1);
    auto boxes = this->recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, TypeParam::fullText);
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[0].owner, owner);

    // This server never had a slot, so leaving shows the second box and must not lower the count
    // of those that do.
    extra.reset();
    EXPECT_EQ(TypeParam::count(), TypeParam::slots);
    boxes = this->recorder.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, TypeParam::missingText);
    EXPECT_EQ(boxes[1].caption, "");
    EXPECT_EQ(boxes[1].type, MB_OK);
    EXPECT_EQ(boxes[1].owner, owner);
}

TYPED_TEST(RegistryTest, LookupFindsLowestSlotByCurrentQ7IDOrByCreationNumber) {
    using Server = typename TestFixture::Server;
    auto a = std::make_unique<Server>();  // slot 0, 1
    auto b = std::make_unique<Server>();  // slot 1, 2
    auto c = std::make_unique<Server>();  // slot 2, 3
    // Only Q7ID changes; creationNo stays 2 for b and 3 for c, which is what sets the two lookups
    // apart.
    b->Q7ID = 7;                          // the host renumbers b
    c->Q7ID = 7;

    struct Case {
        const char* what;
        bool byQ7ID;
        std::int32_t key;
        int slot;
    };
    // Slots 0 to 2 are taken, so slot 3 is the first empty one. The lookups give -1 for no match,
    // and key 0 finds an empty slot.
    const Case before[] = {
        {"Q7ID 1", true, 1, 0},
        {"renumbered: the lower of two equal Q7IDs", true, 7, 1},
        {"old Q7ID of a renumbered server", true, 2, -1},
        {"creation number survives renumbering", false, 2, 1},
        {"creation number 3", false, 3, 2},
        {"no empty slot matches nothing", true, 99, -1},
        {"Q7ID 0 matches the first empty slot", true, 0, 3},
        {"creation number 0 matches the first empty slot", false, 0, 3},
    };
    for (const Case& k : before) {
        int got = k.byQ7ID ? TypeParam::findByQ7ID(k.key) : TypeParam::findByCreationNo(k.key);
        EXPECT_EQ(got, k.slot) << k.what;
    }
    // With slot 0 empty, key 0 now finds 0 instead of 3, and key 1 finds nothing.
    a.reset();
    EXPECT_EQ(TypeParam::findByQ7ID(0), 0);
    EXPECT_EQ(TypeParam::findByQ7ID(1), -1);
}

// Joins alternate between the kinds, so a shared counter would number them 1 to 4. The recorder is
// declared first so that it outlives the servers.
TEST(Registries, TheTwoKindsNumberIndependently) {
    BoxRecorder recorder;
    FakeServer<CSV_OscillografDirect> o1;
    FakeServer<CSV_MeterDirect> m1;
    FakeServer<CSV_OscillografDirect> o2;
    FakeServer<CSV_MeterDirect> m2;
    EXPECT_EQ(o1.Q7ID.load(), 1);
    EXPECT_EQ(m1.Q7ID.load(), 1);
    EXPECT_EQ(o2.Q7ID.load(), 2);
    EXPECT_EQ(m2.Q7ID.load(), 2);
    EXPECT_EQ(oscillFindByQ7ID(2), 1);
    EXPECT_EQ(metersFindByQ7ID(2), 1);
}

TYPED_TEST(RegistryTest, StaleOrOutOfRangeSlotsCallNothing) {
    using Server = typename TestFixture::Server;
    using Use = typename TypeParam::Use;
    // One below the table, one past its end, far past it, and the smallest int, written as a
    // subtraction because 2147483648 doesn't fit an int.
    for (int bad : {-1, TypeParam::slots, 1000, -2147483647 - 1}) {
        Use use(bad);
        EXPECT_EQ(use.server(), nullptr) << bad;
    }
    auto a = std::make_unique<Server>();
    int slot = TypeParam::findByQ7ID(1);
    ASSERT_EQ(slot, 0);
    a.reset();
    Use use(slot);  // the kernel still remembers slot 0
    EXPECT_EQ(use.server(), nullptr);
}

// Two kernel threads (the worker and a frequency sweep) are both inside a call on the same
// server when its release starts; the release returns only after the later of them finished.
TYPED_TEST(RegistryTest, ReleaseWaitsForEveryKernelCallInProgress) {
    using Server = typename TestFixture::Server;
    using Use = typename TypeParam::Use;
    auto server = std::make_unique<Server>();
    const int slot = TypeParam::findByQ7ID(1);
    ASSERT_EQ(slot, 0);

    std::atomic<int> inside{0};
    std::atomic<bool> firstGo{false}, secondGo{false};
    std::atomic<int> finished{0};
    std::atomic<bool> firstCaller{true};
    // The exchange gives `true` to exactly one of the two callers, so each waits on its own flag
    // and the test decides when each call ends.
    server->inCall = [&] {
        bool first = firstCaller.exchange(false);
        ++inside;
        while (!(first ? firstGo : secondGo).load()) std::this_thread::yield();
        ++finished;
    };
    // The use object lives until the lambda ends, so it covers the whole call on the server.
    auto kernel = [&] {
        Use use(slot);
        if (use.server()) TypeParam::kernelCall(use.server());
    };
    std::thread k1(kernel), k2(kernel);
    while (inside.load() < 2) std::this_thread::yield();

    // Stays -1 until release() returns, then holds how many calls had finished at that moment.
    std::atomic<int> finishedWhenReleased{-1};
    std::thread releaser([&] {
        server->release();
        finishedWhenReleased = finished.load();
    });
    while (TypeParam::slot(slot) != nullptr) std::this_thread::yield();  // slot cleared first
    // Both calls are still inside here, though the slot is already empty. Ending them one after
    // the other matters: a release that waited for just one could record 1 instead of 2.
    firstGo = true;
    while (finished.load() < 1) std::this_thread::yield();
    secondGo = true;
    k1.join();
    k2.join();
    releaser.join();
    EXPECT_EQ(finishedWhenReleased.load(), 2);

    Use late(slot);  // a use after the release began finds the slot empty
    EXPECT_EQ(late.server(), nullptr);
    EXPECT_EQ(server->calls.load(), 2);
}

// A use count that never falls (a kernel thread abandoned inside a call) holds a release up
// for its bounded wait only.
TYPED_TEST(RegistryTest, ReleaseGivesUpOnACountThatNeverFalls) {
    using Server = typename TestFixture::Server;
    using Use = typename TypeParam::Use;
    auto server = std::make_unique<Server>();
    // Held by pointer so that the test chooses when the use ends; the only server took slot 0.
    auto stuck = std::make_unique<Use>(0);
    ASSERT_EQ(stuck->server(), server.get());
    server->release();  // returns although the use is still held
    EXPECT_EQ(TypeParam::slot(0), nullptr);
    EXPECT_EQ(TypeParam::count(), 0);
    // The use ends after the release has given up, while the server object itself still exists.
    stuck.reset();
}

}  // namespace
