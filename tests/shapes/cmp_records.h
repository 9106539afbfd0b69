// What the record tests share: a writable copy of a record, and the check that a nested level
// is another template's content exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/codepage.h"

#include "shapes/templates/CmpCheck.h"

// A text as the tables hold it (Windows-1251).
inline std::string cp(std::string_view utf8) { return text::Utf8ToCp1251(utf8); }

// The layout of a record that must lay out.
inline cmp_check::Layout layoutOf(const CCmpTemplate& t) {
    cmp_check::Layout l;
    EXPECT_TRUE(cmp_check::layOut(t, l).ok());
    return l;
}

// A writable copy of a record, to break one invariant at a time.
struct Copy {
    std::vector<std::int32_t> libId, x, y, placement, oShp, iSha;
    std::vector<std::int16_t> out, inp;
    std::vector<CmpParamTarget> target;
    std::vector<CmpValue> value;
    std::int32_t root;
    explicit Copy(const CCmpTemplate& t)
        : libId(t.pLibId, t.pLibId + t.nShapes), x(t.pXPos, t.pXPos + t.nShapes),
          y(t.pYPos, t.pYPos + t.nShapes), placement(t.pPlacement, t.pPlacement + t.nShapes),
          oShp(t.pOShpIX, t.pOShpIX + t.nWires), iSha(t.pIShaIX, t.pIShaIX + t.nWires),
          out(t.pOutIX, t.pOutIX + t.nWires), inp(t.pInpIX, t.pInpIX + t.nWires),
          target(t.pTarget, t.pTarget + t.nParams), value(t.pValue, t.pValue + t.nParams),
          root(t.rootLibId) {}
    CCmpTemplate record() const {
        return {static_cast<std::int32_t>(libId.size()), static_cast<std::int32_t>(oShp.size()),
                static_cast<std::int32_t>(target.size()), libId.data(), x.data(), y.data(),
                placement.data(), oShp.data(), out.data(), inp.data(), iSha.data(), target.data(),
                value.data(), root};
    }
};

// The level that container `compound` (its shape number) opens holds the inner template's
// shapes, cells, words, wires (renumbered) and values, and the container takes the inner root's
// placement word.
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
