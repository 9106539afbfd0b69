// Rows of lanes whose sources follow one another read them as arrays. The runs must end where
// a lane stops following, across the words of the table; the arrays must give the bits the
// pointers give, under every method and for every special value; and a summator that reads the
// one before it in its own row must see that one's new output.
#include "bench/lag_chain.h"

#include "edge_doubles.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/Algebraic.h"
#include "kernel/blocks/Lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace BlocksLibrary;

namespace {

const int kAllMethods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46};

// The four-lane rows off or on for a scope, on again after it.
struct WideLanes {
    explicit WideLanes(bool on) { useWideLanes(on); }
    ~WideLanes() { useWideLanes(true); }
    WideLanes(const WideLanes&) = delete;
    WideLanes& operator=(const WideLanes&) = delete;
};

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

std::vector<std::uint64_t> outputBits(CSimEngine& e, const std::vector<int>& ids) {
    std::vector<std::uint64_t> out;
    for (int id : ids) out.push_back(bitsOf(*e.getBlkState(id, 1)));
    return out;
}

}  // namespace

// Against a scan lane by lane, over patterns with breaks at and around the words' ends.
TEST(FollowingSources, ARunEndsAtTheFirstLaneThatDoesNotFollow) {
    constexpr std::uint32_t kLanes = 300;
    std::mt19937 random(7);
    const std::vector<std::vector<std::uint32_t>> breaks = {
        {}, {1}, {63}, {64}, {65}, {127, 128}, {1, 2, 3, 64, 128, 192, 256}, {299}};
    std::vector<std::vector<bool>> patterns;
    for (const auto& at : breaks) {
        std::vector<bool> follows(kLanes, true);
        follows[0] = false;
        for (std::uint32_t b : at) follows[b] = false;
        patterns.push_back(follows);
    }
    for (int r = 0; r < 4; ++r) {
        std::vector<bool> follows(kLanes);
        for (std::uint32_t i = 1; i < kLanes; ++i) follows[i] = random() % 5 != 0;
        patterns.push_back(follows);
    }
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        const std::vector<bool>& follows = patterns[p];
        FollowingSources table;
        table.mark(kLanes, [&](std::uint32_t i) { return bool(follows[i]); });
        for (std::uint32_t from = 0; from < kLanes; ++from)
            for (std::uint32_t to : {from + 1, std::min(from + 70, kLanes), kLanes}) {
                if (to > kLanes) continue;
                std::uint32_t expected = from + 1;
                while (expected < to && follows[expected]) ++expected;
                ASSERT_EQ(FollowingSources::runEnd(table.bits(), from, to), expected)
                    << "pattern " << p << " from " << from << " to " << to;
            }
    }
}

// Lags wired at random, most of them as a chain: the runs of lanes that follow one another
// break at random places. With the table taken away after the build, every row reads its
// sources through the pointers; both engines compute the same bits under all twenty methods.
TEST(FollowingSources, ArraysAndPointersComputeTheSameBitsUnderEveryMethod) {
    constexpr int kStates = 301, kSteps = 8;
    std::mt19937 random(11);
    const auto record = [&](CSimEngine& e, std::mt19937 draw) {
        // idBlk: the constant 1, integrator of state i 2 + 2 i, its summator 3 + 2 i.
        e.createBlock(700, 0, 1, 1);
        e.setBlkParam(1, 1, 1.0);
        for (int i = 0; i < kStates; ++i) {
            e.createBlock(951, 1, 1, 2);
            e.setBlkParam(2 + 2 * i, 1, 0.01 * (i % 13));
            e.createBlock(101, 2, 1, 2);
        }
        const auto state = [&](int i) { return 2 + 2 * i; };
        for (int i = 0; i < kStates; ++i) {
            const int sum = 3 + 2 * i;
            const bool chained = draw() % 4 != 0;
            const int first = chained ? (i == 0 ? 1 : state(i - 1)) : state(static_cast<int>(draw() % kStates));
            const int second = chained ? state(i) : state(static_cast<int>(draw() % kStates));
            e.createWire(first, 1, 1, sum);
            e.createWire(second, 1, 2, sum);
            e.setBlkParam(sum, 2, draw() % 2 ? -1.0 : -0.5);
            const int read = draw() % 6 != 0 ? sum : 3 + 2 * static_cast<int>(draw() % kStates);
            e.createWire(read, 1, 1, state(i));
        }
    };
    std::vector<int> ids;
    for (int id = 2; id <= 1 + 2 * kStates; ++id) ids.push_back(id);
    for (const bool wide : {true, false}) {
        for (const int method : kAllMethods) {
            SCOPED_TRACE(method);
            SCOPED_TRACE(wide ? "four lanes at a time, where the processor can" : "two lanes at a time");
            const WideLanes lanes(wide);
            CSimEngine arrays, pointers;
            record(arrays, random);
            record(pointers, random);
            arrays.buildModel(2107);
            pointers.buildModel(2107);
            ASSERT_NE(arrays.context.integratorsFollow, nullptr);
            ASSERT_NE(arrays.context.summatorsFollow, nullptr);
            pointers.context.integratorsFollow = pointers.context.summatorsFollow = nullptr;
            for (CSimEngine* e : {&arrays, &pointers}) {
                e->setSimProp(0, 1, 0.01, method, 0, 1, 0, 1, 3, 1e-9);
                std::atomic<std::uint8_t> flags{0};
                for (int s = 0; s < kSteps; ++s) e->step(flags);
            }
            EXPECT_EQ(outputBits(arrays, ids), outputBits(pointers, ids));
        }
    }
}

// Two rows of summators: the first passes each special value on (plus minus zero, which keeps
// it), the second reads the first's outputs as two arrays, one summator per pair of signs and
// pair of values. Each turns its terms as its own computation does: every sign not greater
// than zero subtracts, and the terms keep their bits, NaN payloads made quiet.
TEST(FollowingSources, SummatorsReadingArraysTurnEveryTermAsTheBlockDoes) {
    const auto& special = kSpecialValues;
    constexpr int kValues = kSpecialCount;
    constexpr int kCases = kValues * kValues * kValues * kValues;
    CSimEngine e;
    // idBlk: the values 1 .. kValues, minus zero kValues + 1, then the first terms, the second
    // terms and the sums, kCases each.
    for (int v = 0; v <= kValues; ++v) e.createBlock(700, 0, 1, 1);
    const int minusZero = kValues + 1, firstTerms = kValues + 2, secondTerms = firstTerms + kCases,
              sums = secondTerms + kCases;
    // Neighbouring lanes take unrelated cases (7919 is prime to the count), so that a sign or a
    // value taken from the wrong lane of a register shows.
    const auto caseOf = [](int c) {
        const int m = static_cast<int>(std::int64_t{c} * 7919 % kCases);
        struct {
            int s1, s2, a, b;
        } k{m / (kValues * kValues * kValues), m / (kValues * kValues) % kValues, m / kValues % kValues, m % kValues};
        return k;
    };
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < kCases; ++c) {
            const int id = (row == 0 ? firstTerms : secondTerms) + c;
            e.createBlock(101, 2, 1, 2);
            e.createWire(1 + (row == 0 ? caseOf(c).a : caseOf(c).b), 1, 1, id);
            e.createWire(minusZero, 1, 2, id);
        }
    for (int c = 0; c < kCases; ++c) {
        e.createBlock(101, 2, 1, 2);
        e.createWire(firstTerms + c, 1, 1, sums + c);
        e.createWire(secondTerms + c, 1, 2, sums + c);
    }
    e.buildModel(2107);
    ASSERT_EQ(e.summatorLanes.count(), 3u * kCases);
    ASSERT_NE(e.context.summatorsFollow, nullptr);
    const std::uint32_t sumLane = e.summatorLanes.count() - kCases;
    EXPECT_EQ(FollowingSources::runEnd(e.context.summatorsFollow, sumLane, e.summatorLanes.count()),
              e.summatorLanes.count());
    for (int v = 0; v < kValues; ++v) e.setBlkParam(v + 1, 1, special[v]);
    e.setBlkParam(minusZero, 1, -0.0);
    for (int c = 0; c < kCases; ++c) {
        e.setBlkParam(sums + c, 1, special[caseOf(c).s1]);
        e.setBlkParam(sums + c, 2, special[caseOf(c).s2]);
    }
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "four lanes at a time, where the processor can" : "two lanes at a time");
        const WideLanes lanes(wide);
        // Each pass writes every sum anew.
        for (int c = 0; c < kCases; ++c) *e.getBlkState(sums + c, 1) = 12345.0;
        e.setSimProp(0, 1, 0.01, 1, 0, 1, 0, 1, 3, 1e-5);
        std::atomic<std::uint8_t> flags{0};
        e.step(flags);

        const auto turned = [](double sign, double x) { return sign > 0 ? x : -x; };
        constexpr std::uint64_t kQuiet = std::uint64_t{1} << 51;
        // Of two NaN terms the language leaves open whose payload the sum keeps: either, quiet.
        const auto same = [&](std::uint64_t sum, double a, double b, std::uint64_t reference) {
            if (!std::isnan(a) || !std::isnan(b)) return sum == reference;
            return sum == (bitsOf(a) | kQuiet) || sum == (bitsOf(b) | kQuiet);
        };
        int wrong = 0;
        for (int c = 0; c < kCases; ++c) {
            const auto k = caseOf(c);
            // What the first rows passed on: the value, a signalling NaN made quiet.
            const double a = *e.getBlkState(firstTerms + c, 1), b = *e.getBlkState(secondTerms + c, 1);
            const double ta = turned(special[k.s1], a), tb = turned(special[k.s2], b);
            const std::uint64_t fromRow = bitsOf(*e.getBlkState(sums + c, 1));
            const std::uint64_t rule = bitsOf(ta + tb);
            if (!same(fromRow, ta, tb, rule) || (!std::isnan(special[k.a]) && bitsOf(a) != bitsOf(special[k.a]))) {
                if (++wrong <= 10)
                    ADD_FAILURE() << "signs " << special[k.s1] << ", " << special[k.s2] << " values " << special[k.a]
                                  << ", " << special[k.b] << ": row " << std::hex << fromRow << ", rule " << rule;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// s_i = s_(i-1) + x_i: every summator's first source is the output of the one before it in the
// same row, so the run's sources follow one another and overlap its outputs. The outputs are
// the prefix sums of the integrators' initial values, whole numbers, exact.
TEST(FollowingSources, ASummatorReadingTheOneBeforeItInItsRowSeesItsNewOutput) {
    constexpr int kStates = 37;
    CSimEngine e;
    // idBlk: zero 1, integrator of state i 2 + 2 i, its summator 3 + 2 i.
    e.createBlock(700, 0, 1, 1);
    for (int i = 0; i < kStates; ++i) {
        const int x = 2 + 2 * i, sum = 3 + 2 * i;
        e.createBlock(951, 1, 1, 2);
        e.setBlkParam(x, 1, i + 1.0);
        e.createWire(1, 1, 1, x);
        e.createBlock(101, 2, 1, 2);
        e.createWire(i == 0 ? 1 : sum - 2, 1, 1, sum);
        e.createWire(x, 1, 2, sum);
    }
    e.buildModel(2107);
    ASSERT_EQ(e.summatorLanes.count(), static_cast<std::uint32_t>(kStates));
    ASSERT_NE(e.context.summatorsFollow, nullptr);
    EXPECT_EQ(FollowingSources::runEnd(e.context.summatorsFollow, 1, kStates), static_cast<std::uint32_t>(kStates));
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < 3; ++s) e.step(flags);
    double prefix = 0;
    for (int i = 0; i < kStates; ++i) {
        prefix += i + 1.0;
        EXPECT_EQ(*e.getBlkState(3 + 2 * i, 1), prefix) << "summator " << i;
    }
}
