// The element map of a built model keeps its blocks by their places in the flow: every idBlk
// reaches its block after the build, after the flow is ordered again and after a rebuild, a
// map whose blocks are not all in the flow keeps them as given, and once the blocks are gone
// an entry reads no block rather than a freed one.
#include "bench/lag_chain.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kStates = 30;

// Each idBlk's block by its creation order: the constant, then integrator and summator.
void expectEveryIdReachesItsBlock(const CSimEngine& e) {
    const std::vector<CBlkTemplate*> blocks = e.blocksInCreationOrder();
    ASSERT_EQ(e.elementMap.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(e.elementMap[i].block, blocks[i]) << i;
        EXPECT_EQ(e.elementMap[i].element, nullptr) << i;
    }
}

}  // namespace

TEST(ElementMapPlaces, EveryIdReachesItsBlockAfterTheBuildAReorderingAndARebuild) {
    CSimEngine e;
    lagchain::record(e, kStates);
    e.buildModel(2107);
    expectEveryIdReachesItsBlock(e);
    e.orderFlow();
    expectEveryIdReachesItsBlock(e);
    e.buildModel(2107);
    expectEveryIdReachesItsBlock(e);
    e.setBlkParam(4, 1, 0.5);  // the second integrator's initial value
    EXPECT_EQ(*e.elementMap[3].block->paramPtr(1), 0.5);
}

TEST(ElementMapPlaces, AMapWithABlockOutsideTheFlowKeepsItsBlocksAsGiven) {
    CSimEngine e;
    lagchain::record(e, 2);
    e.buildModel(2107);
    CBlkTemplate* const* flow = e.flowBlocks;
    CBlkTemplate* outside = e.makeBlock(100, 1, 1, 1);
    ASSERT_NE(outside, nullptr);
    const std::vector<ElementMapEntry> entries = {{flow[0], nullptr}, {outside, nullptr}, {nullptr, nullptr}};
    ElementMap map;
    map.assign(entries.data(), 3);
    map.locate(flow, e.flowBlocksMade);
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(map[i].block, entries[i].block) << i;
    // Without the outside block the map keeps places, and reads the same.
    map.assign(entries.data(), 1);
    map.locate(flow, e.flowBlocksMade);
    EXPECT_EQ(map[0].block, flow[0]);
    map.unlocate();
    EXPECT_EQ(map[0].block, flow[0]);
    map.locate(flow, e.flowBlocksMade);
    map.dropPlaces();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_NE(map, nullptr);
    EXPECT_EQ(map[0].block, nullptr);
}

TEST(ElementMapPlaces, OnceTheModelIsFreedNoEntryReadsAFreedBlock) {
    CSimEngine e;
    lagchain::record(e, kStates);
    e.buildModel(2107);
    ASSERT_NE(e.elementMap[1].block, nullptr);
    e.dropBuiltModel();
    for (std::size_t i = 0; i < e.elementMap.size(); ++i) EXPECT_EQ(e.elementMap[i].block, nullptr) << i;
}
