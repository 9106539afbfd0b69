/*
 * Allocates, grows, moves and frees the lane arrays, and holds the process-wide switch for
 * four-lane rows. Both allocate functions first release what they held, then take room left in the
 * arena and fall back to the heap. inArena_ records which memory came from the arena, so release
 * deletes only heap memory. The integrators' increments come from the heap in every case, because
 * provideIncrements may replace them later.
 */
#include "kernel/blocks/Lanes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace {

// n values of T, zeroed if asked, from the arena's room if it has it (bit set in inArena), else
// the heap.
template <class T>
T* laneArray(std::size_t n, BlockArena* arena, std::uint8_t& inArena, std::uint8_t bit, bool zero) {
    if (arena)
        if (void* p = arena->allocateInPlace(n * sizeof(T), alignof(T))) {
            inArena |= bit;
            T* const values = static_cast<T*>(p);
            if (zero) std::fill_n(values, n, T{});
            return values;
        }
    // Without zero the heap values are indeterminate, so each must be written before it is read.
    return zero ? new T[n]() : new T[n];
}

// Nulling the pointer makes a second release harmless, since delete[] accepts null.
template <class T>
void giveBack(T*& p, std::uint8_t inArena, std::uint8_t bit) {
    if (!(inArena & bit)) delete[] p;
    p = nullptr;
}

}  // namespace

namespace {

bool processorHasWideLanes() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// Starts at what the processor supports, on first use. Relaxed access is enough because the flag
// publishes no other data.
std::atomic<bool>& wideLanesInUse() {
    static std::atomic<bool> on{processorHasWideLanes()};
    return on;
}

}  // namespace

bool wideLanes() { return wideLanesInUse().load(std::memory_order_relaxed); }

void useWideLanes(bool on) { wideLanesInUse().store(on && processorHasWideLanes(), std::memory_order_relaxed); }

void IntegratorLanes::allocate(std::uint32_t count, unsigned increments, BlockArena* arena, bool zeroed) {
    release();
    if (count == 0) return;
    // The fields, then the sources: one array of values and pointers alike.
    static_assert(sizeof(double*) == sizeof(double) && alignof(double*) <= alignof(double));
    const std::size_t n = std::size_t{count} * (kFields + 1);
    unsigned char* storage = nullptr;
    if (arena)
        if (void* p = arena->allocateInPlace(n * sizeof(double), alignof(double))) {
            storage = static_cast<unsigned char*>(p);
            inArena_ = 1;
        }
    if (!storage) storage = static_cast<unsigned char*>(::operator new(n * sizeof(double)));
    values_ = reinterpret_cast<double*>(storage);
    // With count = 3 the fields fill elements 0 to 11, so the sources start at byte 96 of a
    // 15-element allocation.
    sources_ = reinterpret_cast<const double**>(storage + std::size_t{count} * kFields * sizeof(double));
    if (zeroed) {
        std::fill_n(values_, std::size_t{count} * kFields, 0.0);
        std::fill_n(sources_, count, nullptr);
    }
    // Must precede provideIncrements, which returns true without allocating while count_ is 0.
    count_ = count;
    // At least the one increment of any method, so that every lane has its place there.
    if (!provideIncrements(std::max(increments, 1u))) {
        release();
        throw std::bad_alloc();
    }
}

// Never shrinks.
bool IntegratorLanes::provideIncrements(unsigned fields) {
    if (fields <= incrementFields_ || count_ == 0) return true;
    if (fields > kMostStages) return false;
    double* fresh = new (std::nothrow) double[std::size_t{count_} * fields]();
    if (!fresh) return false;
    // Increment j occupies count_ consecutive values, so growing only appends whole fields and the
    // old array is a prefix of the new one. With 3 lanes going from 1 to 2 fields, 3 values are
    // copied and the last 3 stay zero.
    if (increments_) std::copy_n(increments_, std::size_t{count_} * incrementFields_, fresh);
    delete[] increments_;
    increments_ = fresh;
    incrementFields_ = static_cast<std::uint8_t>(fields);
    return true;
}

void IntegratorLanes::release() {
    if (values_ && !inArena_) ::operator delete(static_cast<void*>(values_));
    values_ = nullptr;
    sources_ = nullptr;
    delete[] increments_;
    increments_ = nullptr;
    incrementFields_ = 0;
    inArena_ = 0;
    count_ = 0;
    following.clear();
}

void IntegratorLanes::take(IntegratorLanes& other) {
    // Without this guard, release would free the very arrays to be taken.
    if (&other == this) return;
    release();
    following.swap(other.following);
    std::swap(values_, other.values_);
    std::swap(sources_, other.sources_);
    std::swap(increments_, other.increments_);
    std::swap(count_, other.count_);
    std::swap(incrementFields_, other.incrementFields_);
    std::swap(inArena_, other.inArena_);
}

void SummatorLanes::allocate(std::uint32_t count, BlockArena* arena, bool zeroed) {
    release();
    if (count == 0) return;
    // laneArray sets a bit in inArena_ as each array is obtained, so a failure at the second or
    // third leaves release knowing which of the earlier ones to delete.
    try {
        outputs_ = laneArray<double>(count, arena, inArena_, 1, zeroed);
        signs_ = laneArray<double>(std::size_t{count} * 2, arena, inArena_, 2, zeroed);
        sources_ = laneArray<double*>(std::size_t{count} * 2, arena, inArena_, 4, zeroed);
    } catch (...) {
        release();
        throw;
    }
    count_ = count;
}

void SummatorLanes::release() {
    giveBack(outputs_, inArena_, 1);
    giveBack(signs_, inArena_, 2);
    giveBack(sources_, inArena_, 4);
    // Cleared only after the three giveBack calls, which read it.
    inArena_ = 0;
    count_ = 0;
    following.clear();
}

void SummatorLanes::take(SummatorLanes& other) {
    if (&other == this) return;
    // Leaves this object empty, so the swaps below hand the other one null pointers and a zero
    // count.
    release();
    following.swap(other.following);
    std::swap(outputs_, other.outputs_);
    std::swap(signs_, other.signs_);
    std::swap(sources_, other.sources_);
    std::swap(count_, other.count_);
    std::swap(inArena_, other.inArena_);
}
