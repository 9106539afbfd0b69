// The integrators' explicit-step fields of a built model, one array ("lane") per field: the
// address input 1 reads, x0, Y, the output and the increments. The engine numbers the
// integrators in flow order once the flow is ordered, so a walk over a row of integrators reads
// and writes each array in sequence instead of one block object after the other.
#pragma once

#include "kernel/Methods.h"

#include <cstddef>
#include <cstdint>

class IntegratorLanes {
public:
    // x0, Y, the output and one increment per stage, in this order.
    static constexpr unsigned kFields = 3 + kMostStages;
    static constexpr unsigned kOutputField = 2;

    IntegratorLanes() = default;
    ~IntegratorLanes() { release(); }
    IntegratorLanes(const IntegratorLanes&) = delete;
    IntegratorLanes& operator=(const IntegratorLanes&) = delete;

    // `count` zeroed lanes, the previous ones given back; throws std::bad_alloc, leaving none.
    void allocate(std::uint32_t count);
    void release();
    // The arrays of another object, which then holds none.
    void take(IntegratorLanes& other);

    std::uint32_t count() const { return count_; }
    // Field f of lane i at values()[f * count() + i].
    double* values() const { return values_; }
    const double** sources() const { return sources_; }
    std::size_t bytes() const { return std::size_t{count_} * (kFields * sizeof(double) + sizeof(double*)); }

private:
    double* values_ = nullptr;
    const double** sources_ = nullptr;
    std::uint32_t count_ = 0;
};

// The lane of an integrator that is not in a model's lanes: the same fields, a stride of one.
struct IntegratorLane {
    const double* source = nullptr;
    double values[IntegratorLanes::kFields] = {};
};
