#include "kernel/FlowRuns.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Which block was computed, in order, and by which way of calling.
struct Journal {
    std::vector<std::pair<int, char>> calls;  // (tag, 'v' virtual / 'a' row of A / 'b' row of B)
    std::vector<std::uint32_t> rowLengths;
};

// Called through the virtual table, one by one.
class Plain final : public CBlkTemplate {
public:
    Plain(SimContext* c, Journal& j, int tag) : CBlkTemplate(c, 9101, 0, 1, 0), journal(j), tag(tag) {}
    void calc() override { journal.calls.push_back({tag, 'v'}); }
    Journal& journal;
    int tag;
};

// Two classes with typed rows that say how long each row they were handed is.
template <char Name>
class Typed final : public CBlkTemplate {
public:
    Typed(SimContext* c, Journal& j, int tag) : CBlkTemplate(c, 9102 + Name, 0, 1, 0), journal(j), tag(tag) {}
    void calc() override { journal.calls.push_back({tag, Name}); }
    BlockRunner runner() const override { return &row; }
    static void row(CBlkTemplate* const* blocks, std::uint32_t count) {
        static_cast<Typed*>(blocks[0])->journal.rowLengths.push_back(count);
        runTyped<Typed>(blocks, count);
    }
    Journal& journal;
    int tag;
};
using A = Typed<'a'>;
using B = Typed<'b'>;

class FlowRunsTest : public ::testing::Test {
protected:
    // Blocks tagged 0..n-1 of the kinds in `kinds` ('v', 'a', 'b').
    void make(const char* kinds) {
        for (int i = 0; kinds[i]; ++i) {
            if (kinds[i] == 'a')
                owned.push_back(std::make_unique<A>(&context, journal, i));
            else if (kinds[i] == 'b')
                owned.push_back(std::make_unique<B>(&context, journal, i));
            else
                owned.push_back(std::make_unique<Plain>(&context, journal, i));
            flow.push_back(owned.back().get());
        }
    }
    std::uint32_t count() const { return static_cast<std::uint32_t>(flow.size()); }
    std::vector<int> tags() const {
        std::vector<int> t;
        for (const auto& c : journal.calls) t.push_back(c.first);
        return t;
    }

    SimContext context{};
    Journal journal;
    std::vector<std::unique_ptr<CBlkTemplate>> owned;
    std::vector<CBlkTemplate*> flow;
    FlowRuns runs;
};

}  // namespace

// Every block of a range is computed once, in flow order, whatever rows the range cuts.
TEST_F(FlowRunsTest, EveryRangeComputesItsBlocksOnceInOrder) {
    make("aaavvbbab");
    runs.build(flow.data(), count());
    for (std::uint32_t begin = 0; begin <= count(); ++begin)
        for (std::uint32_t end = begin; end <= count(); ++end) {
            journal = {};
            runs.walk(flow.data(), count(), begin, end);
            std::vector<int> expected;
            for (std::uint32_t i = begin; i < end; ++i) expected.push_back(static_cast<int>(i));
            EXPECT_EQ(tags(), expected) << "range " << begin << ".." << end;
        }
}

// Neighbours of one class go to their runner in one call; a range boundary splits a row, and a
// different class between two of one class ends the row.
TEST_F(FlowRunsTest, NeighboursOfOneClassMakeOneRow) {
    make("aaavvbbab");
    runs.build(flow.data(), count());
    runs.walk(flow.data(), count(), 0, count());
    EXPECT_EQ(journal.rowLengths, (std::vector<std::uint32_t>{3, 2, 1, 1}));
    EXPECT_EQ(journal.calls[3].second, 'v');
    EXPECT_EQ(journal.calls[4].second, 'v');

    journal = {};
    runs.walk(flow.data(), count(), 1, 6);  // a a | v v | b
    EXPECT_EQ(journal.rowLengths, (std::vector<std::uint32_t>{2, 1}));

    // One entry per row, not per block: a a a | v v | b b | a | b.
    EXPECT_EQ(runs.rows(), 5u);
    std::vector<CBlkTemplate*> many;
    for (int i = 0; i < 1000; ++i) many.push_back(flow[0]);
    runs.build(many.data(), 1000);
    EXPECT_EQ(runs.rows(), 1u);
}

// Without runs for the array as it is (never built, or built for another length) a walk calls
// every block's calc; a range beyond the array is cut at its end.
TEST_F(FlowRunsTest, WithoutRunsEveryBlockIsCalledThroughItsVirtualTable) {
    make("aab");
    runs.walk(flow.data(), count(), 0, 100);
    EXPECT_EQ(tags(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(journal.rowLengths.empty());

    runs.build(flow.data(), 2);
    journal = {};
    runs.walk(flow.data(), count(), 0, count());
    EXPECT_EQ(tags(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(journal.rowLengths.empty());

    runs.build(flow.data(), count());
    journal = {};
    runs.walk(flow.data(), count(), 2, 100);
    EXPECT_EQ(tags(), (std::vector<int>{2}));
    runs.walk(nullptr, 0, 0, 5);  // no array: nothing
    EXPECT_EQ(tags(), (std::vector<int>{2}));
}

// The rows a walk found are forgotten when the array is ordered again: the same beginnings then
// lie in other rows, and each block is still computed once, by its own class.
TEST_F(FlowRunsTest, AnArrayOrderedAgainForgetsTheRowsItsWalksFound) {
    make("aaavvbbab");
    runs.build(flow.data(), count());
    for (std::uint32_t begin : {3u, 5u, 7u, 8u}) runs.walk(flow.data(), count(), begin, count());
    std::reverse(flow.begin(), flow.end());  // b a b b v v a a a
    runs.build(flow.data(), count());
    for (std::uint32_t begin : {8u, 7u, 5u, 3u}) {
        journal = {};
        runs.walk(flow.data(), count(), begin, count());
        std::vector<int> expected;
        for (std::uint32_t i = begin; i < count(); ++i) expected.push_back(static_cast<int>(count() - 1 - i));
        EXPECT_EQ(tags(), expected) << "from " << begin;
    }
    journal = {};
    runs.walk(flow.data(), count(), 0, count());
    EXPECT_EQ(journal.rowLengths, (std::vector<std::uint32_t>{1, 1, 2, 3}));  // b | a | b b | v v | a a a
}
