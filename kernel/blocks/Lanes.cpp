#include "kernel/blocks/Lanes.h"

#include <algorithm>
#include <new>
#include <utility>

void IntegratorLanes::allocate(std::uint32_t count) {
    release();
    if (count == 0) return;
    values_ = new double[std::size_t{count} * kFields]();
    try {
        sources_ = new const double*[count]();
    } catch (...) {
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
    std::swap(values_, other.values_);
    std::swap(sources_, other.sources_);
    std::swap(count_, other.count_);
}

void SummatorLanes::allocate(std::uint32_t count) {
    release();
    if (count == 0) return;
    try {
        outputs_ = new double[count]();
        signs_ = new double[std::size_t{count} * 2]();
        sources_ = new double*[std::size_t{count} * 2]();
    } catch (...) {
        release();
        throw;
    }
    count_ = count;
}

void SummatorLanes::release() {
    delete[] outputs_;
    delete[] signs_;
    delete[] sources_;
    outputs_ = signs_ = nullptr;
    sources_ = nullptr;
    count_ = 0;
}

void SummatorLanes::take(SummatorLanes& other) {
    if (&other == this) return;
    release();
    std::swap(outputs_, other.outputs_);
    std::swap(signs_, other.signs_);
    std::swap(sources_, other.sources_);
    std::swap(count_, other.count_);
}
