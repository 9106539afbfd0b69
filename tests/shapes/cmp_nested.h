// The check that a nested level of a record is another template's content exactly: the level
// that container `compound` (its shape number) opens holds the inner template's shapes, cells,
// words, wires (renumbered) and values, and the container takes the inner root's placement word.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "shapes/templates/CmpCheck.h"

inline void expectNestedCopy(const CCmpTemplate& o, const CCmpTemplate& in, int compound) {
    cmp_check::Layout l;
    ASSERT_TRUE(cmp_check::layOut(o, l).ok());
    ASSERT_TRUE(cmp_check::isContainer(l.shapes[compound].desc->libId));
    int level = 0;
    while (l.owner[level] != compound) ++level;
    int first = 0;  // shape number before the level's first shape
    while (l.shapes[first + 1].level != level) ++first;
    const int entry0 = l.shapes[first + 1].entry;
    ASSERT_EQ(o.pLibId[entry0 - 1], 0);  // the marker that opens it
    EXPECT_EQ(o.pPlacement[l.shapes[compound].entry], in.pPlacement[0]);
    for (int e = 2; e < in.nShapes; ++e) {
        EXPECT_EQ(o.pLibId[entry0 + e - 2], in.pLibId[e]);
        EXPECT_EQ(o.pXPos[entry0 + e - 2], in.pXPos[e]);
        EXPECT_EQ(o.pYPos[entry0 + e - 2], in.pYPos[e]);
        EXPECT_EQ(o.pPlacement[entry0 + e - 2], in.pPlacement[e]);
    }
    int matchedWires = 0;
    for (int w = 0; w < o.nWires; ++w) {
        if (o.pOShpIX[w] <= first || o.pOShpIX[w] > first + in.nShapes - 2) continue;
        const int v = matchedWires++;
        ASSERT_LT(v, in.nWires);
        EXPECT_EQ(o.pOShpIX[w], in.pOShpIX[v] + first);
        EXPECT_EQ(o.pOutIX[w], in.pOutIX[v]);
        EXPECT_EQ(o.pInpIX[w], in.pInpIX[v]);
        EXPECT_EQ(o.pIShaIX[w], in.pIShaIX[v] + first);
    }
    EXPECT_EQ(matchedWires, in.nWires);
    int matched = 0;
    for (int p = 0; p < in.nParams; ++p) {
        const std::int32_t ordinal = in.pTarget[p].ordinal == 1 ? compound + 1
                                                                 : in.pTarget[p].ordinal + first;
        for (int q = 0; q < o.nParams; ++q) {
            if (o.pTarget[q].ordinal != ordinal || o.pTarget[q].prmIndex != in.pTarget[p].prmIndex)
                continue;
            ++matched;
            EXPECT_EQ(std::memcmp(&o.pValue[q], &in.pValue[p], sizeof(CmpValue)), 0) << q;
        }
    }
    EXPECT_EQ(matched, in.nParams);
}
