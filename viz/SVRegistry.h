// The process-wide tables through which the kernel reaches the visualization servers of this
// library without COM: LPOSCILLARRAY for oscilloscopes and LPMETERSARRAY for meters (sliders
// included). A server joins its table when it is constructed and leaves it when it is
// released; the kernel's display blocks and its frequency sweep find a server by its Q7ID or
// its creation number, remember the slot index, and call the server directly on their own
// thread through a slot use (COscillUse, CMeterUse) at every call.
//
// The handshake: a user raises the slot's use count, reads the slot, calls only if it is not
// null, lowers the count. A releasing server clears its slot first and then waits for the
// count to fall, so a user that read a live pointer is never left holding a dead one. Counts,
// not 0/1 flags, because two kernel threads (the worker and a frequency sweep) may use the
// same slot at once, and one sweep may use one slot twice.
#pragma once

#include "platform/com/oleauto.h"

#include <atomic>
#include <cstdint>

// What every server carries for the registries. Both numbers are set when the server joins;
// Q7ID may be changed later by the host (user-interface thread) while kernel threads read it.
class CSV_Identity {
public:
    std::atomic<std::int32_t> Q7ID{0};
    std::atomic<std::int32_t> creationNo{0};

protected:
    CSV_Identity() = default;
    ~CSV_Identity() = default;
    CSV_Identity(const CSV_Identity&) = delete;
    CSV_Identity& operator=(const CSV_Identity&) = delete;
};

// The oscilloscope's direct surface, called by kernel threads under a slot use.
class CSV_OscillografDirect : public CSV_Identity {
public:
    // Empties the plot and sizes it for `samples` samples of `channels` channels (clamped to
    // 1..8): one X and `channels` Y values per sample when sharedX, else `channels` X/Y pairs.
    virtual void initBuffers(bool sharedX, std::uint8_t channels, std::uint32_t samples) = 0;
    // initBuffers in the shared-X layout with X fixed to [tStart, tEnd]; only Y autoscales.
    virtual void initTimeMode(std::uint8_t channels, std::uint32_t samples, double tStart, double tEnd) = 0;
    // Stores and shows one sample (1 + channels values shared-X, 2 x channels in pairs);
    // false, with nothing stored, once the buffer is full.
    virtual bool addSample(const double* sample) = 0;

protected:
    ~CSV_OscillografDirect() = default;
};

// The meter's direct surface: the members of its ISV_Meter interface that the kernel calls,
// with their COM signatures (a meter's implementation of ISV_Meter overrides both at once),
// and showValue, which is the control's own. All return S_OK.
class CSV_MeterDirect : public CSV_Identity {
public:
    virtual HRESULT SetScale(SHORT dxMantissa, SHORT dxExp, SHORT dxAmnt, LONG dxShift, SHORT PerPx) = 0;
    virtual HRESULT get_value(double* value) = 0;
    virtual HRESULT put_SliderMode(VARIANT_BOOL on) = 0;
    // Sets the value as the value setter does (clamped, SliderMove when it changed) and repaints.
    virtual HRESULT showValue(double value) = 0;

protected:
    ~CSV_MeterDirect() = default;
};

inline constexpr int kOscillSlots = 23;
inline constexpr int kMetersSlots = 43;

// ---- The tables. Zero when the library loads, never freed. ----
// Slots: written by join and leave (the thread that creates or releases the control, under the
// registry lock), read by kernel threads under a slot use. Non-owning.
// Use counts: raised and lowered in pairs by kernel threads (slot uses and lookups); join and
// leave only read them.
extern std::atomic<CSV_OscillografDirect*> LPOSCILLARRAY[kOscillSlots];
extern std::atomic<std::int32_t> oscillBusy[kOscillSlots];
extern std::atomic<CSV_MeterDirect*> LPMETERSARRAY[kMetersSlots];
extern std::atomic<std::int32_t> metersBusy[kMetersSlots];
// Occupied slots and the creation number last given, per kind: touched only by join and
// leave, under the registry lock; read elsewhere only by tests.
extern std::uint8_t oscillCount;
extern std::int32_t oscillCreationCounter;
extern std::uint8_t metersCount;
extern std::int32_t metersCreationCounter;

// Joining: the next creation number becomes the server's creationNo and Q7ID; the server takes
// the lowest free slot, or, with the table full, stays unreachable by the kernel after a
// message box owned by `owner` (the control's window, else its container's, else null).
void oscillJoin(CSV_OscillografDirect* server, HWND owner);
void metersJoin(CSV_MeterDirect* server, HWND owner);
// Leaving: clears the server's slot, then waits for kernel calls in progress on it (40 ms
// between looks, at most 50 looks, then goes on regardless); a server not in the table gets a
// message box. The last server of a kind to leave resets that kind's creation counter to 0.
void oscillLeave(CSV_OscillografDirect* server, HWND owner);
void metersLeave(CSV_MeterDirect* server, HWND owner);

// Lookups for kernel threads: the lowest slot whose server's current Q7ID (or creationNo)
// equals the argument, a null slot counting as 0 for both; -1 when none matches. Each slot is
// inspected under a slot use, so a server being released is never read.
int oscillFindByQ7ID(std::int32_t id);
int oscillFindByCreationNo(std::int32_t number);
int metersFindByQ7ID(std::int32_t id);
int metersFindByCreationNo(std::int32_t number);

// One use of a slot by a kernel thread: the count is raised and the slot read once at
// construction, the count lowered at destruction; server() is null for an empty slot or an
// index outside the table (then no count is touched). Take one per call, never one per run.
class COscillUse {
public:
    explicit COscillUse(int slot);
    ~COscillUse();
    COscillUse(const COscillUse&) = delete;
    COscillUse& operator=(const COscillUse&) = delete;
    CSV_OscillografDirect* server() const { return server_; }

private:
    int slot_;
    CSV_OscillografDirect* server_ = nullptr;
};

class CMeterUse {
public:
    explicit CMeterUse(int slot);
    ~CMeterUse();
    CMeterUse(const CMeterUse&) = delete;
    CMeterUse& operator=(const CMeterUse&) = delete;
    CSV_MeterDirect* server() const { return server_; }

private:
    int slot_;
    CSV_MeterDirect* server_ = nullptr;
};
