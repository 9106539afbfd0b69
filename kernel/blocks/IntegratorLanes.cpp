/*
 * Allocates, frees and hands over the lanes' two heap arrays; allocate and take both release the
 * old pair first.
 */
#include "kernel/blocks/IntegratorLanes.h"

#include <algorithm>
#include <new>

void IntegratorLanes::allocate(std::uint32_t count) {
    release();
    if (count == 0) return;
    values_ = new double[std::size_t{count} * kFields]();
    try {
        sources_ = new const double*[count]();
    } catch (...) {
        // values_ is already allocated here, so it is freed to leave no lanes.
        release();
        throw;
    }
    count_ = count;
}

void IntegratorLanes::release() {
    delete[] values_;
    delete[] sources_;
    values_ = nullptr;
    sources_ = nullptr;
    count_ = 0;
}

void IntegratorLanes::take(IntegratorLanes& other) {
    if (&other == this) return;
    release();
    // After release these members are null and 0, so the swaps leave other empty.
    std::swap(values_, other.values_);
    std::swap(sources_, other.sources_);
    std::swap(count_, other.count_);
}
