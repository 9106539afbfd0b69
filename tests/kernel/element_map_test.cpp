// The map from idBlk to the built block and element record, as the engine keeps it after a
// compile: every entry reads back as it was given, with or without element records, and a
// model of ordinary blocks answers getBlkState and setBlkParam through it as before.
#include "bench/lag_chain.h"

#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(ElementMap, EntriesReadBackAsGivenWithAndWithoutElementRecords) {
    int blockStandIns[3] = {};
    int records[2] = {};
    auto* a = reinterpret_cast<CBlkTemplate*>(&blockStandIns[0]);
    auto* b = reinterpret_cast<CBlkTemplate*>(&blockStandIns[1]);
    const std::vector<ElementMapEntry> plain = {{a, nullptr}, {nullptr, nullptr}, {b, nullptr}};
    const std::vector<ElementMapEntry> mixed = {{a, &records[0]}, {b, nullptr}, {nullptr, &records[1]}};

    ElementMap map;
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(map.size(), 0u);
    for (const auto* entries : {&plain, &mixed}) {
        map.assign(entries->data(), static_cast<std::uint32_t>(entries->size()));
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map.size(), entries->size());
        for (std::size_t i = 0; i < entries->size(); ++i) {
            EXPECT_EQ(map[i].block, (*entries)[i].block) << i;
            EXPECT_EQ(map[i].element, (*entries)[i].element) << i;
        }
    }
    map.assign(plain.data(), 0);  // nothing made: no map
    EXPECT_EQ(map, nullptr);
    map.assign(mixed.data(), 2);
    map.reset();
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(map.size(), 0u);
}

// A chain of lags through the map: each idBlk finds its own block's output and parameter.
TEST(ElementMap, AModelOfOrdinaryBlocksIsReachedByIdBlk) {
    constexpr int n = 50;
    auto e = lagchain::build(n, 3);
    ASSERT_EQ(e->elementMap.size(), 2u * n + 1);
    for (int id = 1; id <= 2 * n + 1; ++id) {
        const ElementMapEntry entry = e->elementMap[static_cast<std::size_t>(id - 1)];
        ASSERT_NE(entry.block, nullptr);
        EXPECT_EQ(entry.element, nullptr);
        EXPECT_EQ(entry.block->ID_LIB, id == 1 ? 700 : id % 2 == 0 ? 951 : 101);
        EXPECT_EQ(e->getBlkState(id, 1), entry.block->outputPtr(1));
    }
    e->setBlkParam(4, 1, 2.5);  // the second integrator's initial value
    EXPECT_EQ(*e->elementMap[3].block->paramPtr(1), 2.5);
    // Past the map: NaN.
    EXPECT_TRUE(std::isnan(*e->getBlkState(1, 2)));
}
