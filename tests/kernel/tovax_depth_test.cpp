// Long valid texts: chains of thousands of wire positioners and compounds nested a thousand
// deep load as the short ones do; a refusal is one line, and entity declarations stay refused.
#include "kernel/TovaxLoader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHead =
    "<Tovax><block name=\"model\">"
    "<simproperties a=\"0\" b=\"0.5\" c=\"1\" d=\"0\" e=\"\" f=\"\" g=\"ERK11\" h=\"\" i=\"False\" j=\"0\"/><space>";
const std::string kTail = "</space></block></Tovax>";

// const -> n wire positioners -> gain; with `loop`, the last positioner also feeds the first,
// which the const then no longer does.
std::string Positioners(int n, bool loop = false) {
    std::string s = kHead + "<block name=\"const\"><output><wire idref=\"" + (loop ? "x" : "p0") +
                    "\"/></output></block>\n";
    for (int i = 0; i < n; ++i) {
        s += "<block name=\"wirePositioner\"><input id=\"p" + std::to_string(i) + "\"/><output><wire idref=\"p" +
             std::to_string(i + 1) + "\"/>";
        if (loop && i == n - 1) s += "<wire idref=\"p0\"/>";
        s += "</output></block>\n";
    }
    return s + "<block name=\"gain\"><input id=\"p" + std::to_string(n) + "\"/><output/></block>" + kTail;
}

// const -> `levels` compounds, each holding the next, the innermost a gain -> gain outside.
std::string Nested(int levels) {
    std::string open, close;
    for (int l = levels; l >= 1; --l) {
        const std::string in = l == levels ? "top" : "i" + std::to_string(l + 1);
        open += "<block name=\"Compound\"><input id=\"" + in + "\"/><output><wire idref=\"o" + std::to_string(l) +
                "\"/></output><space><block name=\"sTerminal\"><output><wire idref=\"i" + std::to_string(l) +
                "\"/></output></block>\n";
        close = "<block name=\"dTerminal\"><input id=\"o" + std::to_string(l - 1) + "\"/></block></space></block>\n" +
                close;
    }
    const std::string inner = "<block name=\"gain\"><input id=\"i1\"/><output><wire idref=\"o0\"/></output></block>";
    // The innermost level's sTerminal feeds i1; in a one-level text that is the compound's.
    return kHead + "<block name=\"const\"><output><wire idref=\"top\"/></output></block>\n" + open + inner + close +
           "<block name=\"gain\"><input id=\"o" + std::to_string(levels) + "\"/><output/></block>" + kTail;
}

TEST(TovaxDepth, TenThousandWirePositionersGiveOneWire) {
    std::string error;
    auto t = ReadTovaxTables(Positioners(10000), 0, &error);
    ASSERT_TRUE(t) << error;
    ASSERT_EQ(t->blocks.size(), 2u);
    ASSERT_EQ(t->wires.size(), 1u);
    EXPECT_EQ(t->wires[0].OBid, 1);
    EXPECT_EQ(t->wires[0].IBid, 2);
}

TEST(TovaxDepth, AThousandNestedCompoundsGiveTheChainOfTheirBlocks) {
    for (int levels : {1, 1000}) {
        SCOPED_TRACE(levels);
        std::string error;
        auto t = ReadTovaxTables(Nested(levels), 0, &error);
        ASSERT_TRUE(t) << error;
        // const 1, the inner gain 2, the outer gain 3: const -> inner gain -> outer gain.
        ASSERT_EQ(t->blocks.size(), 3u);
        ASSERT_EQ(t->wires.size(), 2u);
        EXPECT_EQ(t->wires[0].OBid, 1);
        EXPECT_EQ(t->wires[0].IBid, 2);
        EXPECT_EQ(t->wires[1].OBid, 2);
        EXPECT_EQ(t->wires[1].IBid, 3);
    }
}

TEST(TovaxDepth, RefusalsAreOneLine) {
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"a loop through 10,000 positioners", Positioners(10000, true), "Wire loop"},
        {"an entity declaration", "<!DOCTYPE t [<!ENTITY e \"x\">]>" + Positioners(3), "entity declarations"},
        {"compounds nested past the parser's limit", Nested(2100), "depth"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadTovaxTables(c.text, 0, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
