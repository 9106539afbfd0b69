// The model text loader's first half: Tovax text to checked tables, through the library's
// stylesheet. Nothing here touches an engine.
#include "kernel/TovaxLoader.h"

#include "modules/Tolmaro2/resources.h"
#include "platform/xml/xmldom.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

using BlockT = std::tuple<int, int, int, int>;  // ncID, nO, nI, nP
using WireT = std::tuple<int, int, int, int>;   // OBid, ixO, ixI, IBid
using ParamT = std::tuple<int, int, double>;    // Bid, ixP, value

// The number of outputs comes before the number of inputs here, so a gain with no output reads
// {100, 0, 1, 0}.
std::vector<BlockT> Blocks(const TovaxTables& t) {
    std::vector<BlockT> v;
    for (const auto& b : t.blocks) v.emplace_back(b.ncID, b.nO, b.nI, b.nP);
    return v;
}
// Reads from source to target: driving block, its output, the receiving input, the receiving
// block. Block ids are rows of the blocks table counted from 1.
std::vector<WireT> Wires(const TovaxTables& t) {
    std::vector<WireT> v;
    for (const auto& w : t.wires) v.emplace_back(w.OBid, w.ixO, w.ixI, w.IBid);
    return v;
}
// ixP counts a block's parameters from 1 in text order; the parameter's name is not carried over.
std::vector<ParamT> Params(const TovaxTables& t) {
    std::vector<ParamT> v;
    for (const auto& p : t.params) v.emplace_back(p.Bid, p.ixP, p.value);
    return v;
}

// Ten settings attributes; their names do not matter, only their places.
std::string Sim(const char* method = "ERK11", const char* flag = "True") {
    // The method must stay seventh and the flag ninth, because the loader finds both by their
    // place. Inserting an attribute before them would shift every later setting.
    return std::string("<simproperties Start=\"0\" Step=\"0.01\" End=\"1\" Mode=\"0\" a5=\"\" a6=\"\" Method=\"") +
           method + "\" a8=\"\" RadHz=\"" + flag + "\" Seed=\"0\"/>";
}

// The blocks and settings are pasted in unescaped, so a caller can pass broken pieces as well as
// well-formed ones, for instance a simproperties element that is one attribute short.
std::string Model(const std::string& space, const std::string& sim = Sim()) {
    return "<Tovax>\n<block name=\"model\">\n" + sim + "\n<space>\n" + space + "</space>\n</block>\n</Tovax>\n";
}

// Port names carry the connections: a wire's idref names the input id it leads to. Here g1 joins
// const to gain and o1 joins gain to Oscillograph.
const std::string kChain =
    "<block name=\"const\"><output><wire idref=\"g1\"/></output><param value=\"2\" name=\"Value\"/></block>\n"
    "<block name=\"gain\"><input id=\"g1\"/><output><wire idref=\"o1\"/></output><param value=\"3\" name=\"K\"/></block>\n"
    "<block name=\"Oscillograph\"><input id=\"o1\"/></block>\n";

// The same chain with the gain inside a compound, reached through a wire positioner, and a
// label beside it: none of the structure blocks may show in the tables.
const std::string kChainInCompound =
    "<block name=\"const\"><output><wire idref=\"p1\"/></output><param value=\"2\" name=\"Value\"/></block>\n"
    "<block name=\"label\"/>\n"
    "<block name=\"wirePositioner\"><input id=\"p1\"/><output><wire idref=\"c1\"/></output></block>\n"
    "<block name=\"Compound\"><input id=\"c1\"/><output><wire idref=\"o1\"/></output>\n"
    " <space>\n"
    "  <block name=\"sTerminal\"><output><wire idref=\"g1\"/></output></block>\n"
    "  <block name=\"gain\"><input id=\"g1\"/><output><wire idref=\"d1\"/></output><param value=\"3\" name=\"K\"/></block>\n"
    "  <block name=\"dTerminal\"><input id=\"d1\"/></block>\n"
    " </space>\n"
    "</block>\n"
    "<block name=\"Oscillograph\"><input id=\"o1\"/></block>\n";

// For texts that must load. A failure is reported with the loader's reason, and the empty tables
// returned let the test go on to its own checks without touching an empty result.
TovaxTables Read(const std::string& text, unsigned char mode = 0) {
    std::string error;
    auto t = ReadTovaxTables(text, mode, &error);
    EXPECT_TRUE(t) << error;
    return t ? *t : TovaxTables{};
}

// Both texts must give identical tables. In the second, the gain's input g1 is traced back through
// sTerminal output 1 to compound input c1, from there through the positioner to p1, and so to
// const. The Oscillograph's o1 leads through compound output 1 and dTerminal input 1 to the gain.
TEST(TovaxTables, ConstGainOscillographChain) {
    for (const std::string* space : {&kChain, &kChainInCompound}) {
        TovaxTables t = Read(Model(*space));
        // ids count kept blocks only: const 1, gain 2, Oscillograph 3.
        EXPECT_EQ(Blocks(t), (std::vector<BlockT>{{700, 1, 0, 1}, {100, 1, 1, 1}, {805, 0, 1, 0}}));
        EXPECT_EQ(Wires(t), (std::vector<WireT>{{1, 1, 1, 2}, {2, 1, 1, 3}}));
        EXPECT_EQ(Params(t), (std::vector<ParamT>{{1, 1, 2.0}, {2, 1, 3.0}}));
    }
}

// The wires are expected in the order of the receiving blocks and their inputs, not of the
// sources: Summator input 1, fed by const b (row 2), is listed before input 2, fed by const a (row
// 1). The extra gain in the second space must leave no row, or the ids of the two displays after
// it would move up by one.
TEST(TovaxTables, CompoundTerminalsMapPortsByNumber) {
    // The compound's terminal crosses its two inputs onto the summator: sTerminal output 1
    // (compound input 1, from const a) feeds summator input 2, output 2 (input 2, const b)
    // feeds input 1. Its second output, from summator, leaves through dTerminal input 2, and
    // the first dTerminal input is left open. A second space of the compound is ignored.
    const std::string space =
        "<block name=\"const\"><output><wire idref=\"c1\"/></output><param value=\"5\" name=\"a\"/></block>\n"
        "<block name=\"const\"><output><wire idref=\"c2\"/></output><param value=\"7\" name=\"b\"/></block>\n"
        "<block name=\"Compound\"><input id=\"c1\"/><input id=\"c2\"/>\n"
        " <output><wire idref=\"m1\"/></output><output><wire idref=\"o1\"/></output>\n"
        " <space>\n"
        "  <block name=\"sTerminal\"><output><wire idref=\"s2\"/></output><output><wire idref=\"s1\"/></output></block>\n"
        "  <block name=\"Summator\"><input id=\"s1\"/><input id=\"s2\"/><output><wire idref=\"d2\"/></output>\n"
        "   <param value=\"1\" name=\"k1\"/><param value=\"-1\" name=\"k2\"/></block>\n"
        "  <block name=\"dTerminal\"><input id=\"d1\"/><input id=\"d2\"/></block>\n"
        " </space>\n"
        " <space><block name=\"gain\"><input id=\"x\"/></block></space>\n"
        "</block>\n"
        "<block name=\"Meter2\"><input id=\"m1\"/></block>\n"
        "<block name=\"Oscillograph2\"><input id=\"o1\"/></block>\n";
    TovaxTables t = Read(Model(space));
    // Rows: const a 1, const b 2, Summator 3, Meter2 4, Oscillograph2 5.
    EXPECT_EQ(Blocks(t), (std::vector<BlockT>{{700, 1, 0, 1}, {700, 1, 0, 1}, {101, 1, 2, 2}, {806, 0, 1, 0},
                                              {805, 0, 1, 0}}));
    // Summator input 1 <- const b, input 2 <- const a; the meter hangs on the open dTerminal
    // input 1 and gets no wire; Oscillograph2 <- summator.
    EXPECT_EQ(Wires(t), (std::vector<WireT>{{2, 1, 1, 3}, {1, 1, 2, 3}, {3, 1, 1, 5}}));
    // Summator is row 3, and its parameters k1 and k2 become places 1 and 2 of that row.
    EXPECT_EQ(Params(t), (std::vector<ParamT>{{1, 1, 5.0}, {2, 1, 7.0}, {3, 1, 1.0}, {3, 2, -1.0}}));
}

// The positioners stand after the compound that needs them, so a source has to be found wherever
// it is in the text. The walk back from a receiving input crosses positioners and terminals until
// it meets a block that has a row of its own.
TEST(TovaxTables, NestedCompoundsAndPositionersResolveToTheDrivingBlock) {
    // const -> positioner -> outer compound -> inner compound -> 1/s -> back out through
    // both dTerminals -> positioner fanning out to two gains.
    const std::string space =
        "<block name=\"const\"><output><wire idref=\"p\"/></output></block>\n"
        "<block name=\"Compound\"><input id=\"A\"/><output><wire idref=\"q\"/></output><space>\n"
        " <block name=\"sTerminal\"><output><wire idref=\"B\"/></output></block>\n"
        " <block name=\"Compound\"><input id=\"B\"/><output><wire idref=\"od\"/></output><space>\n"
        "  <block name=\"sTerminal\"><output><wire idref=\"i\"/></output></block>\n"
        "  <block name=\"1/s\"><input id=\"i\"/><output><wire idref=\"id\"/></output><param value=\"0\" name=\"x0\"/></block>\n"
        "  <block name=\"dTerminal\"><input id=\"id\"/></block>\n"
        " </space></block>\n"
        " <block name=\"dTerminal\"><input id=\"od\"/></block>\n"
        "</space></block>\n"
        "<block name=\"wirePositioner\"><input id=\"p\"/><output><wire idref=\"A\"/></output></block>\n"
        "<block name=\"wirePositioner\"><input id=\"q\"/><output><wire idref=\"g1\"/></output><output><wire idref=\"g2\"/></output></block>\n"
        "<block name=\"gain\"><input id=\"g1\"/></block>\n"
        "<block name=\"gain\"><input id=\"g2\"/></block>\n";
    // DIRK11 is passed so that the method shows whether the integrator inside two compounds was
    // noticed: it gives 42 with one and falls back to 1 without.
    TovaxTables t = Read(Model(space, Sim("DIRK11")));
    // Rows follow text order, with the contents of a compound in the compound's place. That puts
    // 1/s at 2, ahead of the two gains at 3 and 4.
    EXPECT_EQ(Blocks(t), (std::vector<BlockT>{{700, 1, 0, 0}, {951, 1, 1, 1}, {100, 0, 1, 0}, {100, 0, 1, 0}}));
    // 1/s <- const through positioner and two compounds; the gains <- 1/s (the fan-out
    // positioner's output 2 is still its one signal).
    EXPECT_EQ(Wires(t), (std::vector<WireT>{{1, 1, 1, 2}, {2, 1, 1, 3}, {2, 1, 1, 4}}));
    EXPECT_EQ(t.amount1S, 1);
    EXPECT_EQ(t.settings.IntMethod, 42);  // implicit, and there is an integrator
}

// Two ways for an input to have no source: g1 leads back to a positioner whose own input nothing
// feeds, and g2 leads back to a label. Both inputs still count, so the gain keeps nI = 2 while the
// wires table stays empty, and the text loads without an error.
TEST(TovaxTables, UnwiredInputsStayUnwired) {
    const std::string space =
        "<block name=\"wirePositioner\"><input id=\"open\"/><output><wire idref=\"g1\"/></output></block>\n"
        "<block name=\"gain\"><input id=\"g1\"/><input id=\"g2\"/></block>\n"
        "<block name=\"label\"><output><wire idref=\"g2\"/></output></block>\n";
    TovaxTables t = Read(Model(space));
    EXPECT_EQ(Blocks(t), (std::vector<BlockT>{{100, 0, 2, 0}}));
    EXPECT_TRUE(t.wires.empty());  // a chain to an open input, and a label, drive nothing
}

// A name that is not in the table is no reason to refuse the text: its block still gets a row,
// with library id 999. Several names may share an id, such as pow and pow2 with 105.
TEST(TovaxTables, NameTable) {
    // Every name of the table, and near misses, each with the library id worked out from it.
    const std::vector<std::pair<const char*, int>> names = {
        {"gain", 100}, {"Summator", 101}, {"T * B", 102}, {"T / B", 103}, {"1 / X", 104},
        {"pow", 105}, {"pow2", 105}, {"sqrt", 106},
        {"cos", 110}, {"acos", 111}, {"cosh", 112}, {"sin", 113}, {"asin", 114}, {"sinh", 115}, {"tan", 116},
        {"atan2", 118}, {"tanh", 119}, {"exp", 120}, {"ln", 121}, {"log10", 122}, {"bessel", 123},
        {"Not", 127}, {"Logic", 128}, {"Comparator", 129}, {"hComparator", 130}, {"sign", 131}, {"abs", 132},
        {"limit", 133}, {"relay", 134}, {"deadband", 135}, {"quantize", 136}, {"crossDetect", 137},
        {"max", 138}, {"min", 139}, {"multiplexer", 140},
        {"pulsTrain", 150}, {"SH", 151},
        {"const", 700}, {"Delta(t-dT)", 701}, {"1(t-dT)", 702}, {"v(t-dT)", 703}, {"a(t-dT)", 704},
        {"sawtoothWave", 705}, {"squareWave", 706}, {"triangleWave", 707}, {"sinWave", 708},
        {"NumcoreVar", 709}, {"prbs", 710}, {"noise", 711}, {"gaussian", 712},
        {"Slider2", 750}, {"unknown", 798}, {"constraint", 898},
        {"export", 800}, {"wTimeVar", 803}, {"stop", 804}, {"Oscillograph", 805}, {"Oscillograph2", 805},
        {"Meter2", 806}, {"event", 807},
        {"1/z", 950}, {"1/s", 951}, {"1/e", 952}, {"1/z+clk", 955}, {"1/s+reset", 956}, {"1/s+limit", 957},
        {"1/e+tay", 958}, {"transferFunction", 959}, {"stateSpace", 960},
        {"SimProp !!!", 999}, {"import", 999}, {"error", 999}, {"x-parameter", 999}, {"cost", 999},
        // exact and case-sensitive
        {"Gain", 999}, {"gain ", 999}, {"GAIN", 999}, {"1/S", 999}, {"T*B", 999}, {"", 999}, {"Oscillograph3", 999},
    };
    // One empty block per name, in list order, so row i of the tables belongs to names[i]. The
    // names go into the attribute unescaped; a new entry containing a quote, < or & would need
    // escaping.
    std::string space;
    for (const auto& [name, code] : names) space += std::string("<block name=\"") + name + "\"/>\n";
    TovaxTables t = Read(Model(space));
    // Stops the test if a name lost its row, since the loop below indexes the blocks by the
    // position of the name.
    ASSERT_EQ(t.blocks.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(t.blocks[i].ncID, names[i].second) << names[i].first;
    // Counts: 95x memory blocks 950..960 are nine; 951, 956, 957 are integrators.
    EXPECT_EQ(t.amount1S, 3);
}

// Explicit methods keep their number whether or not the model has an integrator; implicit ones
// need one. Names must match exactly: a change of case, a doubled space or an empty string gives
// 1, the same as Euler.
TEST(TovaxTables, MethodNames) {
    struct Case {
        const char* method;
        bool integrator;
        int expected;
    } cases[] = {
        {"ERK11", false, 1},   {"Euler", false, 1},          {"ERK44a", false, 7},    {"ERK65a", false, 9},
        {"EDIRK23a", true, 21}, {"EDIRK64a", true, 25},      {"DIRK12", true, 41},    {"TRK1", true, 41},
        {"DIRK11", true, 42},  {"Backward Euler", true, 42}, {"DIRK43a", true, 45},
        {"DIRK23a", true, 1},  // not accepted, though the kernel knows the method
        {"erk44a", false, 1},  {"", false, 1},               {"Backward  Euler", true, 1},
        // an implicit method without an integrator falls back to Euler
        {"Backward Euler", false, 1}, {"EDIRK43b", false, 1},
    };
    for (const Case& c : cases) {
        // 1/s+limit has library id 957, one of the ids counted as integrators, so the test also
        // covers an integrator other than plain 1/s.
        std::string space = c.integrator ? "<block name=\"1/s+limit\"/>" : "<block name=\"gain\"/>";
        TovaxTables t = Read(Model(space, Sim(c.method)));
        EXPECT_EQ(t.settings.IntMethod, c.expected) << c.method << (c.integrator ? " with" : " without");
    }
}

// The attribute names differ from case to case and even run backwards in the first, so a lookup by
// name would fail. Text that is not a number gives 0, as do 1,5 with its comma and nan, while the
// spaces around 1e-3 and the sign of +0.25 are accepted. The seed 99999999999 is too large for 32
// bits and gives 0. For the flag, True, true and -1 count as set, and False, 0 and yes do not. An
// eleventh attribute is ignored.
TEST(TovaxTables, SettingsAreReadByPositionAndConvertedWithoutValidation) {
    struct Case {
        const char* attributes;  // ten, in order
        double start, step, end;
        int mode, radHz, seed;
    } cases[] = {
        {"z=\"0.5\" y=\"0.001\" x=\"2\" w=\"3\" v=\"9\" u=\"9\" t=\"Euler\" s=\"9\" r=\"False\" q=\"-7\"", 0.5, 0.001, 2, 3, 0, -7},
        {"a=\" 1e-3 \" b=\"+0.25\" c=\"10\" d=\"2.5\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"true\" j=\"3.5\"", 0.001, 0.25, 10, 2, 1, 4},
        {"a=\"abc\" b=\"1,5\" c=\"\" d=\"x\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"-1\" j=\"nan\"", 0, 0, 0, 0, 1, 0},
        {"a=\"0\" b=\"0.01\" c=\"1\" d=\"300\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"0\" j=\"99999999999\"", 0, 0.01, 1, 0, 0, 0},
        {"a=\"0\" b=\"0.01\" c=\"1\" d=\"4\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"yes\" j=\"12\" extra=\"1\"", 0, 0.01, 1, 4, 0, 12},
    };
    for (const Case& c : cases) {
        // Goes through Read, so none of these odd values may cause a refusal; they are converted
        // and passed on.
        TovaxTables t = Read(Model("<block name=\"gain\"/>", std::string("<simproperties ") + c.attributes + "/>"));
        const TovaxSettings& s = t.settings;
        EXPECT_DOUBLE_EQ(s.timeStart, c.start) << c.attributes;
        EXPECT_DOUBLE_EQ(s.dT, c.step) << c.attributes;
        EXPECT_DOUBLE_EQ(s.timeEnd, c.end) << c.attributes;
        EXPECT_EQ(s.mode, c.mode) << c.attributes;  // 2.5 rounds to even; 300 does not fit a byte
        EXPECT_EQ(s.RadHz, c.radHz) << c.attributes;
        EXPECT_EQ(s.RandomSeed, c.seed) << c.attributes;  // 3.5 rounds to 4
    }
}

// Each level repeats the one before ten times. Entity a is 10 characters, a1 is 100, and a9 would
// be 10 to the power 10, about ten billion. The text itself stays small, so it has to be refused
// at the declarations, before anything is expanded.
std::string EntityBomb() {
    std::string t = "<?xml version=\"1.0\"?>\n<!DOCTYPE Tovax [\n <!ENTITY a \"aaaaaaaaaa\">\n";
    for (int i = 1; i <= 9; ++i) {
        t += " <!ENTITY a" + std::to_string(i) + " \"";
        // The first level refers to a, which has no number; the later ones refer to a1 to a8.
        for (int k = 0; k < 10; ++k) t += i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
        t += "\">\n";
    }
    return t + "]>\n<Tovax><block name=\"model\">" + Sim() + "<space><block name=\"&a9;\"/></space></block></Tovax>";
}

std::string NonXmlBytes() {
    // 50 * 2^20 = 52,428,800 bytes. The fixed seed of the generator keeps the text the same in
    // every run.
    std::string junk(50u << 20, '\0');
    std::mt19937 gen(11);
    for (char& c : junk) c = static_cast<char>('A' + gen() % 26);  // 50 MB of letters, no markup at all
    return junk;
}

TEST(TovaxTables, MalformedTextsGiveNoTables) {
    const std::string chain = Model(kChain);
    // Lacks the tenth attribute, the seed. Nine is the nearest count that must be refused, and the
    // reason has to state it.
    std::string nineAttributes = Model(kChain, "<simproperties a=\"0\" b=\"0.01\" c=\"1\" d=\"0\" e=\"\" f=\"\" "
                                               "g=\"Euler\" h=\"\" i=\"True\"/>");
    // Both loops are found by walking back from the gain. In the wire loop, g comes from the
    // second positioner, whose input b comes from the first, whose input a comes from the second
    // again. In the terminal loop, g comes from compound output 1, which leads through d to
    // sTerminal output 1, then to compound input c, which is fed by compound output 1. A walk
    // without a loop check would not end.
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"truncated", chain.substr(0, chain.size() / 2), "model text: line"},
        {"empty", "", "model text"},
        {"wrong root: no model block", "<html><body><p>hello</p></body></html>", "simproperties"},
        {"model block without simproperties", "<Tovax><block name=\"model\"><space>" + kChain + "</space></block></Tovax>",
         "simproperties"},
        {"too few settings", nineAttributes, "9 attributes"},
        {"entity bomb", EntityBomb(), "entity declarations are not accepted"},
        {"50 MB of non-XML bytes", NonXmlBytes(), "model text: line 1"},
        {"wire loop", Model("<block name=\"wirePositioner\"><input id=\"a\"/><output><wire idref=\"b\"/></output></block>"
                            "<block name=\"wirePositioner\"><input id=\"b\"/><output><wire idref=\"a\"/>"
                            "<wire idref=\"g\"/></output></block><block name=\"gain\"><input id=\"g\"/></block>"),
         "Wire loop"},
        {"terminal loop", Model("<block name=\"Compound\"><input id=\"c\"/><output><wire idref=\"c\"/><wire idref=\"g\"/>"
                                "</output><space><block name=\"sTerminal\"><output><wire idref=\"d\"/></output></block>"
                                "<block name=\"dTerminal\"><input id=\"d\"/></block></space></block>"
                                "<block name=\"gain\"><input id=\"g\"/></block>"),
         "Wire loop"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadTovaxTables(c.text, 0, &error)) << c.what;
        // Looks for a fragment of the reason, so each text has to fail for its own cause; a text
        // refused for something else would fail here.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// ---- the files of mode bits 2 and 4 ----

class InTempDir {
public:
    // Makes a new directory the current one, because the loader writes its files there under fixed
    // names. The current directory belongs to the whole process, so no other thread should rely on
    // relative paths while an InTempDir exists. mkdtemp writes the final name into its argument,
    // hence the local array.
    InTempDir() : old_(fs::current_path()) {
        char tmpl[] = "/tmp/tovax_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::current_path(dir_);
    }
    // Goes back to the old directory before removing the temporary one. The error code overload
    // keeps a failed removal from throwing out of the destructor.
    ~InTempDir() {
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return dir_; }

private:
    fs::path old_;
    fs::path dir_;
};

// Binary mode keeps the bytes as they are, which the comparison with the embedded stylesheet
// needs. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TovaxTables, ModeBitsTwoAndFourWriteTheirFiles) {
    // Bit 2 writes toNC.xml and bit 4 writes XLST4Tovax.xsl, independently of each other: 6 writes
    // both, 1 neither. Bit 1 concerns the engine settings and must not change which files appear,
    // as 7 shows by writing the same two as 6.
    for (unsigned char mode : {0, 1, 2, 4, 6, 7}) {
        // A new directory for each mode, so a file left by an earlier mode cannot pass for one
        // written by this one.
        InTempDir dir;
        Read(Model(kChain), mode);
        const fs::path tables = dir.path() / "toNC.xml";
        const fs::path style = dir.path() / "XLST4Tovax.xsl";
        EXPECT_EQ(fs::exists(tables), (mode & 2) != 0) << int(mode);
        EXPECT_EQ(fs::exists(style), (mode & 4) != 0) << int(mode);
        if (mode & 2) {
            std::string text = ReadFile(tables);
            EXPECT_NE(text.find("<!--afto-converted file from Tovax-file by Tovax2Numcore.Gate-->"), std::string::npos);
            auto doc = xml::Document::parse(text);
            ASSERT_TRUE(doc);
            EXPECT_EQ(doc->root().name(), "Snd_var");
            // Positions in the path count from 1, so this is the second wire, from gain to
            // Oscillograph. The file names the blocks at both ends, which the tables in memory
            // give only as ids.
            auto wire = doc->selectFirst("/Snd_var/tabl_Wires/wire[2]");
            EXPECT_EQ(wire.attribute("FromBlock"), "gain");
            EXPECT_EQ(wire.attribute("ToBlock"), "Oscillograph");
        }
        if (mode & 4) {
            auto doc = xml::Document::parse(ReadFile(style));
            ASSERT_TRUE(doc);
            EXPECT_TRUE(xml::Stylesheet::compile(*doc));  // the saved stylesheet is a working one
        }
    }
}

// A directory that already has the file's name makes the write fail, whatever rights the test runs
// with. The text itself is good, so the refusal can only come from the write.
TEST(TovaxTables, AFailedFileWriteGivesNoTables) {
    InTempDir dir;
    fs::create_directory(dir.path() / "toNC.xml");
    std::string error;
    EXPECT_FALSE(ReadTovaxTables(Model(kChain), 2, &error));
    EXPECT_NE(error.find("toNC.xml"), std::string::npos) << error;
    // The directory is still in the way, but mode 4 does not write toNC.xml, so the same text now
    // loads.
    EXPECT_TRUE(ReadTovaxTables(Model(kChain), 4, &error)) << error;  // the other file is fine
}

// Guards against a library built from an older stylesheet than the one in the source tree. The
// path is worked out from __FILE__, so the sources must still be where they were compiled.
TEST(TovaxTables, TheLibraryCarriesTheStylesheetOfTheTree) {
    auto resource = FindResourceText(Tolmaro2Instance(), 251, "XLST");
    ASSERT_TRUE(resource);
    const fs::path file = fs::path(__FILE__).parent_path() / "../../modules/Tolmaro2/XLST4Tovax.xsl";
    EXPECT_EQ(std::string(*resource), ReadFile(file));
    // The cast is needed because char may be signed: a byte such as 0xC7 would then be negative
    // and pass the comparison with 0x80.
    for (char c : *resource) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "the stylesheet is plain ASCII";
}

TEST(TovaxTables, LoadsOnSeveralThreadsAtOnceKeepTheirOwnResults) {
    // Parser and transform errors are collected per thread: a failing load beside a good one
    // must neither fail the good one nor lose its own reason.
    const std::string good = Model(kChainInCompound);
    // 120 characters end inside the simproperties tag, so the parser stops at a line it can name.
    const std::string bad = Model(kChain).substr(0, 120);
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized while they run. Each thread writes its own
    // element, so no lock is needed, and -1 marks a thread that stored nothing.
    std::vector<int> results(8, -1);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it; the texts and results are
        // shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            int ok = 0;
            for (int round = 0; round < 20; ++round) {
                std::string error;
                // Odd threads read the bad text and even ones the good, four of each, so that
                // failures and successes overlap. The error string is new in every round and
                // cannot carry over an earlier reason.
                auto t = ReadTovaxTables(i % 2 ? bad : good, 0, &error);
                if (i % 2) {
                    ok += !t && error.find("model text: line") != std::string::npos;
                } else {
                    ok += t && t->wires.size() == 2 && t->blocks.size() == 3;
                }
            }
            results[static_cast<std::size_t>(i)] = ok;
        });
    }
    for (auto& t : threads) t.join();
    // The threads only count, and the checks are made here after the joins. 20 means that all 20
    // rounds came out right; a single mixed-up result leaves 19 or fewer.
    for (int r : results) EXPECT_EQ(r, 20);
}

}  // namespace
