// The engine keeps its blocks in arrays, not in a list through them: the blocks a compiler
// makes wait in madeBlocks in creation order until the flow arrays take them, and a built
// model then holds every block in flowBlocks alone. The creation order stays readable.
#include "bench/lag_chain.h"

#include "kernel/SimEngine.h"
#include "kernel/blocks/BlkTemplate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(BlockList, ABuiltModelHoldsItsBlocksInTheFlowAloneAndKeepsTheirCreationOrder) {
    CSimEngine e;
    lagchain::record(e, 40);
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        e.buildModel(2107);
        EXPECT_TRUE(e.madeBlocks.empty());
        EXPECT_EQ(e.madeBlocks.capacity(), 0u);
        ASSERT_EQ(e.amntBlocks, 81u);
        EXPECT_EQ(e.flowBlocksMade, e.amntBlocks);
        // The creation order is the records' order: the constant, then integrator and summator
        // of each lag, numbered one after the other.
        const std::vector<CBlkTemplate*> blocks = e.blocksInCreationOrder();
        ASSERT_EQ(blocks.size(), 81u);
        EXPECT_EQ(blocks[0]->ID_LIB, 700);
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i]->ID_LIB, i % 2 ? 951 : 101) << i;
            EXPECT_EQ(blocks[i]->idBlk, blocks[i - 1]->idBlk + 1) << i;
        }
        // Every block of the flow once.
        std::vector<CBlkTemplate*> flow(e.flowBlocks, e.flowBlocks + e.amntBlocks);
        std::sort(flow.begin(), flow.end());
        std::vector<CBlkTemplate*> made = blocks;
        std::sort(made.begin(), made.end());
        EXPECT_EQ(flow, made);
    }
    // Blocks made after the flow was built wait behind its blocks until the next build.
    CBlkTemplate* extra = e.makeBlock(100, 1, 1, 1);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(e.blocksInCreationOrder().size(), 82u);
    EXPECT_EQ(e.blocksInCreationOrder().back(), extra);
    e.buildBlockArrays();
    EXPECT_EQ(e.flowBlocksMade, 82u);
    EXPECT_EQ(e.blocksInCreationOrder().back(), extra);
    EXPECT_TRUE(e.madeBlocks.empty());
}
