// The fields an explicit stage reads and writes of the most common blocks of a built model, one
// array ("lane") per field, taken out of the block objects. The engine numbers the blocks of a
// class in flow order once the flow is ordered, so a walk over a row of them reads and writes
// each array in sequence instead of one block object after the other.
#pragma once

#include "kernel/Methods.h"
#include "kernel/blocks/BlockArena.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// Whether the processor computes four doubles at a time (AVX2): the rows that read arrays then
// take four lanes per instruction, with the same operations, so the same bits.
bool wideLanes();
// Turns the four-lane rows off, or on again where the processor has them (the tests take both).
void useWideLanes(bool on);

// Which lanes of a class read their inputs as arrays: bit i (i >= 1) is set where every source
// of lane i is the same source of lane i - 1 one element further on. A row of such lanes
// then reads each input in sequence, as one array, instead of through a pointer per lane.
class FollowingSources {
public:
    void clear() { bits_.clear(); }
    // Bit i set where follows(i) for i in [1, count); throws std::bad_alloc, leaving none.
    template <class Follows>
    void mark(std::uint32_t count, Follows follows) {
        bits_.assign((std::size_t{count} + 63) / 64, 0);
        for (std::uint32_t i = 1; i < count; ++i)
            if (follows(i)) bits_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    bool empty() const { return bits_.empty(); }
    const std::uint64_t* bits() const { return bits_.data(); }
    void swap(FollowingSources& other) noexcept { bits_.swap(other.bits_); }

    // The end of the run from lane `from` in bits: the first lane after it, below `to`, whose
    // sources do not follow its neighbour's, or `to`.
    static std::uint32_t runEnd(const std::uint64_t* bits, std::uint32_t from, std::uint32_t to) {
        std::uint32_t i = from + 1;
        while (i < to) {
            const unsigned shift = i % 64;
            const unsigned ones = static_cast<unsigned>(std::countr_one(bits[i / 64] >> shift));
            const unsigned left = 64 - shift;
            if (ones < left) return std::min(to, i + ones);
            i += left;
        }
        return to;
    }

private:
    std::vector<std::uint64_t> bits_;
};

// The integrators: the address input 1 reads, x0, Y, the output, the state at the
// linearization point and the increments.
class IntegratorLanes {
public:
    // x0, Y, the output and the state at the linearization point, in this order; the sources
    // follow them in the same allocation, so that a lane's source lies kFields values after
    // its x0 whatever the stride.
    static constexpr unsigned kFields = 4;
    static constexpr unsigned kOutputField = 2, kLinearizationField = 3;

    IntegratorLanes() = default;
    ~IntegratorLanes() { release(); }
    IntegratorLanes(const IntegratorLanes&) = delete;
    IntegratorLanes& operator=(const IntegratorLanes&) = delete;

    // `count` zeroed lanes with `increments` increments each (at least one), the previous ones
    // given back; throws std::bad_alloc, leaving none. The fields and sources are taken from
    // what the arena's chunk in use has left where they fit (the blocks are made before, so
    // that room would go unused), else from the heap; the arena then holds them until it is
    // released, after the lanes. Not `zeroed`, the fields and sources are left for each block
    // to set as it takes its lane (the increments are zeroed still): lanes made ready before
    // the blocks are written once, while they are made.
    void allocate(std::uint32_t count, unsigned increments, BlockArena* arena = nullptr, bool zeroed = true);
    void release();
    // The arrays of another object, which then holds none.
    void take(IntegratorLanes& other);
    // Makes room for `fields` increments per lane, keeping those held; the increments move
    // when they grow (the fields and sources never do). False, with the lanes as they were,
    // when there is no memory for them.
    bool provideIncrements(unsigned fields);

    std::uint32_t count() const { return count_; }
    // Field f of lane i at values()[f * count() + i].
    double* values() const { return values_; }
    const double** sources() const { return sources_; }
    // Increment j of lane i at increments()[j * count() + i], j < incrementFields(): as many
    // as the methods run so far keep, one per stage, or the one running sum of a method whose
    // stages read only the increment before (SimContext::runningSum).
    double* increments() const { return increments_; }
    unsigned incrementFields() const { return incrementFields_; }
    std::size_t bytes() const {
        return std::size_t{count_} * ((kFields + incrementFields_) * sizeof(double) + sizeof(double*));
    }
    // Where the integrators' inputs follow one another (made once the wiring is final; it holds
    // for the sources while every lane computes explicitly).
    FollowingSources following;

private:
    double* values_ = nullptr;
    const double** sources_ = nullptr;
    double* increments_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint8_t incrementFields_ = 0;
    std::uint8_t inArena_ = 0;  // the fields and sources
};

// The lane of an integrator that is not in a model's lanes: the same fields, a stride of one,
// the source kFields values after x0 as in the lanes, and increments for every method.
struct IntegratorLane {
    double values[IntegratorLanes::kFields] = {};
    const double* source = nullptr;
    double increments[kMostStages] = {};
};
static_assert(sizeof(double*) == sizeof(double) &&
                  offsetof(IntegratorLane, source) == IntegratorLanes::kFields * sizeof(double),
              "an integrator finds its source kFields values after its x0");

// The common summator, two inputs and one output: the block's own arrays, its output, its two
// signs (parameters) and its two sources (input pointers), live in lane i at outputs()[i],
// signs()[2 i] and sources()[2 i], so every access through the block reads them there.
class SummatorLanes {
public:
    SummatorLanes() = default;
    ~SummatorLanes() { release(); }
    SummatorLanes(const SummatorLanes&) = delete;
    SummatorLanes& operator=(const SummatorLanes&) = delete;

    // `count` zeroed lanes, the previous ones given back, as IntegratorLanes::allocate; not
    // `zeroed`, for blocks that move their arrays in as they take their lanes.
    void allocate(std::uint32_t count, BlockArena* arena = nullptr, bool zeroed = true);
    void release();
    void take(SummatorLanes& other);

    std::uint32_t count() const { return count_; }
    double* outputs() const { return outputs_; }
    double* signs() const { return signs_; }
    double** sources() const { return sources_; }
    std::size_t bytes() const { return std::size_t{count_} * (3 * sizeof(double) + 2 * sizeof(double*)); }
    // Where both sources follow those of the lane before (made once the wiring is final).
    FollowingSources following;

private:
    double* outputs_ = nullptr;
    double* signs_ = nullptr;
    double** sources_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint8_t inArena_ = 0;  // bit 0 outputs_, bit 1 signs_, bit 2 sources_
};
