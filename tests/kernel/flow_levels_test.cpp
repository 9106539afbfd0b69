// The flow ordering found in one pass over the wiring gives the same levels, the same level
// statistics, the same flow and update orders and the same readiness markers as the
// pass-per-level search with a bubble sort it replaced, which this file keeps as the
// reference. Compared on the example models, on circuits and on random models whose loops are
// cut by blocks with memory (and on some whose loops are not).
#include "circuit_recorder.h"
#include "message_log.h"

#include "kernel/SimEngine.h"
#include "kernel/TovaxLoader.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool isStateful(std::int32_t id) { return (id >= 950 && id <= 959) || id == 151; }
bool isSink(std::int32_t id) { return id >= 800 && id <= 809; }

// What an ordering leaves behind, block by block in creation order and array by array.
struct Ordering {
    std::vector<std::uint32_t> levels;          // after the levels are found, before the ranks
    std::vector<std::vector<double>> outputs;   // the readiness markers
    std::uint32_t maxLevel = 0, maxLevelWidth = 0;
    std::vector<std::int32_t> flow, stateful;   // idBlk per position
    bool operator==(const Ordering&) const = default;
};

std::vector<CBlkTemplate*> blockList(const CSimEngine& e) {
    std::vector<CBlkTemplate*> list;
    for (CBlkTemplate* b : e.blocksInCreationOrder()) list.push_back(b);
    return list;
}

void recordLevels(const std::vector<CBlkTemplate*>& list, Ordering& o) {
    for (const CBlkTemplate* b : list) {
        o.levels.push_back(b->level);
        o.outputs.emplace_back(b->outputs, b->outputs + b->heldOut());
    }
}

// ---- the reference: a pass over all blocks per level, and bubble sorts ----

void bubbleSortByLevel(std::vector<CBlkTemplate*>& blocks) {
    for (std::size_t end = blocks.size(); end > 1; --end)
        for (std::size_t i = 0; i + 1 < end; ++i)
            if (blocks[i]->level > blocks[i + 1]->level) std::swap(blocks[i], blocks[i + 1]);
}

std::uint32_t updateRank(std::int32_t id) {
    switch (id) {
    case 950:
    case 955: return 1;
    case 952:
    case 958: return 2;
    case 151: return 4;
    default: return 3;
    }
}

Ordering referenceOrdering(const CSimEngine& e) {
    const std::vector<CBlkTemplate*> list = blockList(e);
    const auto n = static_cast<std::uint32_t>(list.size());
    std::uint32_t settled = 0;
    std::vector<char> pending(n, 0);  // settled in this pass
    for (CBlkTemplate* b : list) {
        const std::int32_t id = b->ID_LIB;
        std::uint32_t level = 3;
        bool fixed = false;
        if ((id >= 700 && id <= 702) || id == 706 || (id >= 710 && id <= 713) || id == 750 || id == 950 ||
            id == 952 || (id == 150 && b->amntInp == 0)) {
            level = 1;
            fixed = true;
        } else if ((id >= 703 && id <= 705) || (id >= 707 && id <= 709)) {
            level = 2;
            fixed = true;
        } else if (id == 951) {
            fixed = true;
        } else if (isSink(id)) {
            level = n + 3;
            fixed = true;
        }
        b->level = level;
        b->levelFixed = fixed ? 1 : 0;
        if (fixed) ++settled;
        if (!isSink(id)) b->setAllOutputs(fixed ? 1.0 : 0.0);
    }
    Ordering o;
    while (settled < n) {
        const std::uint32_t before = settled;
        o.maxLevel = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            CBlkTemplate* b = list[i];
            if (b->levelFixed) continue;
            ++b->level;
            if (b->inputsReady()) {
                pending[i] = 1;
                ++settled;
            }
            o.maxLevel = std::max(o.maxLevel, b->level);
        }
        if (settled == before) break;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!pending[i]) continue;
            pending[i] = 0;
            CBlkTemplate* b = list[i];
            b->levelFixed = 1;
            b->setAllOutputs(1.0);
        }
    }
    std::vector<std::uint32_t> width(o.maxLevel + 1, 0);
    for (const CBlkTemplate* b : list)
        if (b->level <= o.maxLevel) ++width[b->level];
    for (std::uint32_t level = 1; level <= o.maxLevel; ++level) o.maxLevelWidth = std::max(o.maxLevelWidth, width[level]);
    recordLevels(list, o);

    std::vector<CBlkTemplate*> flow = list, stateful;
    for (CBlkTemplate* b : list)
        if (isStateful(b->ID_LIB)) stateful.push_back(b);
    bubbleSortByLevel(flow);
    for (CBlkTemplate* b : stateful) b->level = updateRank(b->ID_LIB);
    bubbleSortByLevel(stateful);
    for (const CBlkTemplate* b : flow) o.flow.push_back(b->idBlk);
    for (const CBlkTemplate* b : stateful) o.stateful.push_back(b->idBlk);
    return o;
}

// ---- the engine's ordering of the same built blocks ----

Ordering engineOrdering(CSimEngine& e) {
    Ordering o;
    e.buildBlockArrays();
    e.assignLevels();
    recordLevels(blockList(e), o);
    o.maxLevel = e.maxLevel;
    o.maxLevelWidth = e.maxLevelWidth;
    e.orderFlow();
    for (std::uint32_t i = 0; i < e.amntBlocks; ++i) o.flow.push_back(e.flowBlocks[i]->idBlk);
    for (std::uint32_t i = 0; i < e.amntStateful; ++i) o.stateful.push_back(e.flowStateful[i]->idBlk);
    return o;
}

// Both orderings of a built model; the engine's goes first, and the reference starts again
// from the blocks as they were built.
void expectSameOrdering(CSimEngine& e, const std::string& what) {
    ASSERT_GT(e.amntBlocks, 0u) << what;
    const Ordering mine = engineOrdering(e);
    const Ordering reference = referenceOrdering(e);
    EXPECT_EQ(mine.levels, reference.levels) << what;
    EXPECT_EQ(mine.outputs, reference.outputs) << what;
    EXPECT_EQ(mine.maxLevel, reference.maxLevel) << what;
    EXPECT_EQ(mine.maxLevelWidth, reference.maxLevelWidth) << what;
    EXPECT_EQ(mine.flow, reference.flow) << what;
    EXPECT_EQ(mine.stateful, reference.stateful) << what;
}

// A random model of `count` blocks. Every block gets a rank; a block without memory reads only
// blocks of lower rank, blocks with memory and sources, so that every loop passes through a
// block with memory, unless `algebraicLoops`, when any block may feed any other. Some inputs
// stay unwired.
void recordRandomModel(CSimEngine& e, std::mt19937& rng, int count, bool algebraicLoops) {
    struct Kind {
        std::int32_t id;
        std::int16_t inputs, outputs;
    };
    static constexpr Kind kinds[] = {
        {700, 0, 1}, {708, 0, 1}, {703, 0, 1}, {150, 0, 1}, {150, 2, 1},  // sources, clocks
        {100, 1, 1}, {101, 3, 1}, {102, 2, 1}, {107, 1, 2}, {103, 2, 1},  // algebraic
        {950, 1, 1}, {952, 1, 1}, {951, 1, 1}, {955, 2, 1}, {956, 3, 1}, {957, 3, 1}, {958, 2, 1},
        {151, 2, 1},                                                       // memory
        {805, 2, 0}, {807, 2, 2},                                          // sinks
    };
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kinds)) - 1);
    std::vector<Kind> made;
    for (int i = 0; i < count; ++i) {
        const Kind k = kinds[pick(rng)];
        e.createBlock(k.id, k.inputs, k.outputs, 3);
        made.push_back(k);
    }
    // Ranks in an order of their own, so that creation order and wiring order differ.
    std::vector<int> rank(count);
    for (int i = 0; i < count; ++i) rank[i] = i;
    std::shuffle(rank.begin(), rank.end(), rng);
    const auto feedsAnything = [&](int b) {
        const std::int32_t id = made[b].id;
        return made[b].outputs > 0 && !(id == 805);
    };
    const auto cutsLoops = [&](int b) {
        const std::int32_t id = made[b].id;
        return isStateful(id) || id >= 700 || (id == 150 && made[b].inputs == 0);
    };
    std::uniform_int_distribution<int> any(0, count - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int to = 0; to < count; ++to) {
        for (int input = 1; input <= made[to].inputs; ++input) {
            if (percent(rng) < 10) continue;  // left on zeroSource (or oneSource)
            for (int attempt = 0; attempt < 20; ++attempt) {
                const int from = any(rng);
                if (!feedsAnything(from)) continue;
                if (!algebraicLoops && !isStateful(made[to].id) && !cutsLoops(from) && rank[from] >= rank[to]) continue;
                const auto output = static_cast<std::int16_t>(1 + percent(rng) % made[from].outputs);
                e.createWire(from + 1, output, static_cast<std::int16_t>(input), to + 1);
                break;
            }
        }
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(FlowLevels, ExampleModelsOrderAsThePassPerLevelSearchDid) {
    for (const char* name : {"lag", "sine-gain", "rc-charge", "lissajous"}) {
        const std::string path = std::string(TOLMARO_SOURCE_DIR) + "/examples/" + name + ".xml";
        const std::string text = readFile(path);
        ASSERT_FALSE(text.empty()) << path;
        std::string error;
        const auto tables = ReadTovaxTables(text, 0, &error);
        ASSERT_TRUE(tables) << path << ": " << error;
        CSimEngine engine;
        MessageLog messages;
        RecordTovaxTables(*tables, 0, engine, false, [](std::int32_t, std::int32_t) {});
        engine.buildModel(0);
        expectSameOrdering(engine, name);
    }
}

TEST(FlowLevels, CircuitsOrderAsThePassPerLevelSearchDid) {
    for (const std::int32_t version : {circuit::kNodeDriven, circuit::kElementDriven}) {
        // A source driving an RC ladder of five sections; the capacitors are integrators.
        CSimEngine engine;
        circuit::Recorder r(engine, version);
        int left = r.node();
        const int ground = r.ground();
        const int source = r.passive(circuit::kE, 1.0);
        r.connect(left, source, 1);
        r.connect(ground, source, 2);
        for (int section = 0; section < 5; ++section) {
            const int right = r.node();
            const int resistor = r.passive(circuit::kR, 1e3);
            const int capacitor = r.passive(circuit::kC, 1e-6);
            r.connect(left, resistor, 1);
            r.connect(right, resistor, 2);
            r.connect(right, capacitor, 1);
            r.connect(r.ground(), capacitor, 2);
            left = right;
        }
        MessageLog messages;
        engine.buildModel(version);
        expectSameOrdering(engine, "RC ladder, version " + std::to_string(version));
    }
}

TEST(FlowLevels, RandomModelsOrderAsThePassPerLevelSearchDid) {
    std::mt19937 rng(41);
    for (int trial = 0; trial < 60; ++trial) {
        const bool algebraicLoops = trial % 3 == 2;
        const int count = 2 + trial * 7;
        CSimEngine engine;
        MessageLog messages;
        recordRandomModel(engine, rng, count, algebraicLoops);
        engine.buildModel(0);
        expectSameOrdering(engine, "trial " + std::to_string(trial) + (algebraicLoops ? ", algebraic loops" : ""));
    }
}

// A chain long enough that a search with one pass over all blocks per level would take many
// seconds: each gain is one level above the one before.
TEST(FlowLevels, LongChainOfGainsGetsOneLevelPerGain) {
    constexpr int kGains = 20000;
    CSimEngine engine;
    engine.createBlock(708, 0, 1, 3);
    for (int i = 0; i < kGains; ++i) {
        engine.createBlock(100, 1, 1, 1);
        engine.createWire(i + 1, 1, 1, i + 2);
    }
    engine.buildModel(0);
    ASSERT_EQ(engine.amntBlocks, std::uint32_t{kGains + 1});
    EXPECT_EQ(engine.maxLevel, std::uint32_t{3 + kGains});
    EXPECT_EQ(engine.maxLevelWidth, 1u);
    for (std::uint32_t i = 1; i <= kGains; ++i) {
        ASSERT_EQ(engine.flowBlocks[i]->idBlk, static_cast<std::int32_t>(i + 1));
        ASSERT_EQ(engine.flowBlocks[i]->level, 3 + i);
    }
}
