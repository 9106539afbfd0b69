#include "viz/SVRegistry.h"

#include "platform/text/codepage.h"
#include "platform/win/msgbox.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

std::atomic<CSV_OscillografDirect*> LPOSCILLARRAY[kOscillSlots];
std::atomic<std::int32_t> oscillBusy[kOscillSlots];
std::atomic<CSV_MeterDirect*> LPMETERSARRAY[kMetersSlots];
std::atomic<std::int32_t> metersBusy[kMetersSlots];
std::uint8_t oscillCount = 0;
std::int32_t oscillCreationCounter = 0;
std::uint8_t metersCount = 0;
std::int32_t metersCreationCounter = 0;

namespace {

// Serializes join and leave. Servers are normally created and released on one user-interface
// thread, but a process may host controls in several apartments; the lock is never held while
// a message box is up or while a release waits for the kernel.
std::mutex registryLock;

constexpr auto kReleaseLookPause = std::chrono::milliseconds(40);
constexpr int kReleaseLooks = 50;

// One kind's table, as the shared routines see it.
template <class Server>
struct Table {
    std::atomic<Server*>* slots;
    std::atomic<std::int32_t>* busy;
    int size;
    std::uint8_t& count;
    std::int32_t& creationCounter;
    const char* fullText;     // UTF-8
    const char* missingText;  // UTF-8
};

Table<CSV_OscillografDirect> oscillTable() {
    return {LPOSCILLARRAY, oscillBusy, kOscillSlots, oscillCount, oscillCreationCounter,
            "Для добавляемого Осциллографа уже нет места в массиве LPOSCILLARRAY",
            "Странно, но удаляемый Осциллограф не имел указателя в массиве LPOSCILLARRAY"};
}

Table<CSV_MeterDirect> metersTable() {
    return {LPMETERSARRAY, metersBusy, kMetersSlots, metersCount, metersCreationCounter,
            "Для добавляемого Прибора уже нет места в массиве LPMETERSARRAY",
            "Странно, но удаляемый Прибор не имел указателя в массиве LPMETERSARRAY"};
}

void showRegistryBox(HWND owner, const char* utf8Text) {
    std::string text = text::Utf8ToCp1251(utf8Text);
    MessageBoxA(owner, text.c_str(), "", MB_OK);
}

template <class Server>
void join(const Table<Server>& t, Server* server, HWND owner) {
    if (!server) return;
    bool placed = false;
    {
        std::lock_guard<std::mutex> g(registryLock);
        std::int32_t number = ++t.creationCounter;
        server->creationNo.store(number);
        server->Q7ID.store(number);
        for (int i = 0; i < t.size && !placed; ++i) {
            if (t.slots[i].load() == nullptr) {
                // The use count is left alone: it only ever moves in raise/lower pairs, and a
                // lookup may hold it raised on this very slot right now.
                t.slots[i].store(server);
                ++t.count;
                placed = true;
            }
        }
    }
    if (!placed) showRegistryBox(owner, t.fullText);
}

template <class Server>
void leave(const Table<Server>& t, Server* server, HWND owner) {
    if (!server) return;
    int slot = -1;
    {
        std::lock_guard<std::mutex> g(registryLock);
        for (int i = 0; i < t.size && slot < 0; ++i) {
            if (t.slots[i].load() == server) {
                t.slots[i].store(nullptr);
                --t.count;
                slot = i;
            }
        }
        if (t.count == 0) t.creationCounter = 0;
    }
    if (slot < 0) {
        showRegistryBox(owner, t.missingText);
        return;
    }
    // A kernel thread that read this slot before it was cleared has its count raised; wait
    // for it to finish its call. A count that never falls (a thread that was abandoned in
    // the middle of a call) is given up on after about two seconds.
    for (int look = 0; look < kReleaseLooks && t.busy[slot].load() > 0; ++look)
        std::this_thread::sleep_for(kReleaseLookPause);
}

template <class Server, class Key>
int find(const Table<Server>& t, std::int32_t wanted, Key key) {
    for (int i = 0; i < t.size; ++i) {
        t.busy[i].fetch_add(1);
        Server* s = t.slots[i].load();
        std::int32_t k = s ? key(*s) : 0;
        t.busy[i].fetch_sub(1);
        if (k == wanted) return i;
    }
    return -1;
}

std::int32_t q7idOf(const CSV_Identity& s) { return s.Q7ID.load(); }
std::int32_t creationNoOf(const CSV_Identity& s) { return s.creationNo.load(); }

}  // namespace

void oscillJoin(CSV_OscillografDirect* server, HWND owner) { join(oscillTable(), server, owner); }
void metersJoin(CSV_MeterDirect* server, HWND owner) { join(metersTable(), server, owner); }
void oscillLeave(CSV_OscillografDirect* server, HWND owner) { leave(oscillTable(), server, owner); }
void metersLeave(CSV_MeterDirect* server, HWND owner) { leave(metersTable(), server, owner); }

int oscillFindByQ7ID(std::int32_t id) { return find(oscillTable(), id, q7idOf); }
int oscillFindByCreationNo(std::int32_t number) { return find(oscillTable(), number, creationNoOf); }
int metersFindByQ7ID(std::int32_t id) { return find(metersTable(), id, q7idOf); }
int metersFindByCreationNo(std::int32_t number) { return find(metersTable(), number, creationNoOf); }

COscillUse::COscillUse(int slot) : slot_(slot) {
    if (slot_ < 0 || slot_ >= kOscillSlots) return;
    oscillBusy[slot_].fetch_add(1);
    server_ = LPOSCILLARRAY[slot_].load();
}

COscillUse::~COscillUse() {
    if (slot_ >= 0 && slot_ < kOscillSlots) oscillBusy[slot_].fetch_sub(1);
}

CMeterUse::CMeterUse(int slot) : slot_(slot) {
    if (slot_ < 0 || slot_ >= kMetersSlots) return;
    metersBusy[slot_].fetch_add(1);
    server_ = LPMETERSARRAY[slot_].load();
}

CMeterUse::~CMeterUse() {
    if (slot_ >= 0 && slot_ < kMetersSlots) metersBusy[slot_].fetch_sub(1);
}
