// The model text loader. A Tovax text is a nested diagram; the library's stylesheet flattens
// it into three tables (settings, blocks with parameters, wires), which are read here and
// recorded into the engine exactly as the individual recording calls would.
#include "kernel/TovaxLoader.h"

#include "kernel/KernelMessage.h"
#include "kernel/Q7_Numcore.h"
#include "kernel/SimEngine.h"
#include "modules/Tolmaro2/messages.h"
#include "modules/Tolmaro2/resources.h"
#include "modules/Tolmaro2/stylesheet.h"
#include "platform/win/msgbox.h"
#include "platform/xml/xmldom.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// ---- numbers of the tables: converted without validation, what is no number gives 0 ----

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool ParseNumber(std::string_view s, double& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double d = 0.0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return false;
    out = d;
    return true;
}

double ToDouble(std::string_view s) {
    double d = 0.0;
    return ParseNumber(s, d) ? d : 0.0;
}

// Rounds half to even like the automation conversions; a value out of range gives 0.
template <class T>
T ToInteger(std::string_view s) {
    double d = 0.0;
    if (!ParseNumber(s, d)) return 0;
    double r = std::nearbyint(d);
    if (r < static_cast<double>(std::numeric_limits<T>::min()) || r > static_cast<double>(std::numeric_limits<T>::max()))
        return 0;
    return static_cast<T>(r);
}

// An OLE Boolean text: "True" or "False" in any case, or a number (non-zero is true).
std::uint8_t ToFlag(std::string_view s) {
    s = Trim(s);
    auto equalsNoCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
        return true;
    };
    if (equalsNoCase(s, "true")) return 1;
    if (equalsNoCase(s, "false")) return 0;
    return ToDouble(s) != 0.0 ? 1 : 0;
}

// ---- reading the table document ----

class TableReader {
public:
    TableReader(const xml::Document& doc, std::string* error) : doc_(doc), error_(error) {}

    bool fail(std::string reason) {
        if (error_) *error_ = std::move(reason);
        return false;
    }

    // The nodes of a query that must exist at least once.
    bool required(const char* query, const char* what, xml::Node& out) {
        xml::Error e;
        out = doc_.selectFirst(query, &e);
        if (!out) return fail(std::string("the tables have no ") + what);
        return true;
    }

    bool rows(const char* query, std::vector<xml::Node>& out) {
        xml::Error e;
        auto nodes = doc_.select(query, &e);
        if (!nodes) return fail(std::string("query ") + query + ": " + e.describe());
        out = std::move(*nodes);
        return true;
    }

    // The first `count` attributes of a row by position; `index` numbers the row (0: the
    // only one).
    bool attributes(const xml::Node& row, std::size_t count, const char* what, std::size_t index,
                    std::vector<std::string>& out) {
        if (row.attributeCount() < count)
            return fail(std::string(what) + (index ? " " + std::to_string(index) : std::string()) + " has " +
                        std::to_string(row.attributeCount()) + " attributes, " + std::to_string(count) + " are read");
        out.clear();
        for (std::size_t i = 0; i < count; ++i) out.push_back(*row.attributeAt(i));
        return true;
    }

private:
    const xml::Document& doc_;
    std::string* error_;
};

bool ReadTables(const xml::Document& tables, TovaxTables& out, std::string* error) {
    TableReader r(tables, error);
    std::vector<std::string> a;

    // Settings, by the position of the attributes whatever their names: 1 start, 2 step,
    // 3 end, 4 run mode, 7 method name, 9 frequency unit flag, 10 random seed.
    xml::Node sim;
    if (!r.required("/*/simproperties[1]", "simproperties", sim)) return false;
    if (!r.attributes(sim, 10, "simproperties", 0, a)) return false;
    TovaxSettings& s = out.settings;
    s.timeStart = ToDouble(a[0]);
    s.dT = ToDouble(a[1]);
    s.timeEnd = ToDouble(a[2]);
    s.mode = ToInteger<std::uint8_t>(a[3]);
    s.IntMethod = TovaxMethodCode(a[6]);
    s.RadHz = ToFlag(a[8]);
    s.RandomSeed = ToInteger<std::int32_t>(a[9]);

    xml::Node blockTable;
    if (!r.required("/*/tabl_Blocks[1]", "tabl_Blocks", blockTable)) return false;
    for (const char* count : {"AmountWithMemEff", "Amount1S", "AmountUnknown"})
        if (!blockTable.attribute(count)) return r.fail(std::string("tabl_Blocks has no ") + count);
    out.amount1S = ToInteger<std::int32_t>(*blockTable.attribute("Amount1S"));
    // An implicit method needs an integrator to be worth its Newton iterations.
    if (s.IntMethod >= 21 && out.amount1S == 0) s.IntMethod = 1;

    xml::Node wireTable;
    if (!r.required("/*/tabl_Wires[1]", "tabl_Wires", wireTable)) return false;

    std::vector<xml::Node> nodes;
    if (!r.rows("/*/tabl_Blocks[1]/block", nodes)) return false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!r.attributes(nodes[i], 5, "block row", i + 1, a)) return false;
        out.blocks.push_back({ToInteger<std::int32_t>(a[0]), ToInteger<std::int16_t>(a[2]),
                              ToInteger<std::int16_t>(a[3]), ToInteger<std::int16_t>(a[4])});
    }

    // Every table id must name a row of the block table: ids are shifted by the blocks
    // already recorded, and a stray one would otherwise land on a block of an earlier model.
    const auto blockCount = static_cast<std::int32_t>(out.blocks.size());
    auto known = [&](std::int32_t id) { return id >= 1 && id <= blockCount; };

    if (!r.rows("/*/tabl_Wires[1]/wire", nodes)) return false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!r.attributes(nodes[i], 4, "wire row", i + 1, a)) return false;
        TovaxWireRow w{ToInteger<std::int32_t>(a[0]), ToInteger<std::int16_t>(a[1]), ToInteger<std::int16_t>(a[2]),
                       ToInteger<std::int32_t>(a[3])};
        if (!known(w.OBid) || !known(w.IBid))
            return r.fail("wire row " + std::to_string(i + 1) + " names a block that is not in the table");
        out.wires.push_back(w);
    }

    if (!r.rows("/*/tabl_Blocks[1]/block/param", nodes)) return false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!r.attributes(nodes[i], 3, "param row", i + 1, a)) return false;
        TovaxParamRow p{ToInteger<std::int32_t>(a[0]), ToInteger<std::int16_t>(a[1]), ToDouble(a[2])};
        if (!known(p.Bid))
            return r.fail("param row " + std::to_string(i + 1) + " names a block that is not in the table");
        out.params.push_back(p);
    }
    return true;
}

}  // namespace

std::int32_t TovaxMethodCode(std::string_view name) {
    static constexpr std::pair<std::string_view, std::int32_t> kNames[] = {
        {"ERK11", 1},     {"ERK22a", 2},    {"ERK22b", 3},    {"ERK32a", 4},    {"ERK33a", 5},
        {"ERK33b", 6},    {"ERK44a", 7},    {"ERK44b", 8},    {"ERK65a", 9},    {"EDIRK23a", 21},
        {"EDIRK32a", 22}, {"EDIRK43a", 23}, {"EDIRK43b", 24}, {"EDIRK64a", 25}, {"DIRK12", 41},
        {"DIRK11", 42},   {"DIRK22a", 43},  {"DIRK33a", 44},  {"DIRK43a", 45},  {"Euler", 1},
        {"TRK1", 41},     {"Backward Euler", 42},
    };
    for (const auto& [n, code] : kNames)
        if (n == name) return code;
    return 1;
}

std::optional<TovaxTables> ReadTovaxTables(std::string_view text, unsigned char mode, std::string* error,
                                           TovaxText form) {
    auto fail = [error](std::string reason) -> std::optional<TovaxTables> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    xml::Error e;
    auto model = form == TovaxText::FileBytes ? xml::Document::parseBytes(text, &e) : xml::Document::parse(text, &e);
    if (!model) return fail("model text: " + e.describe());

    auto styleText = FindResourceText(Tolmaro2Instance(), IDR_XLST4TOVAX, RT_XLST);
    if (!styleText) return fail("the library carries no stylesheet");
    auto styleDoc = xml::Document::parse(*styleText, &e);
    if (!styleDoc) return fail("stylesheet: " + e.describe());
    auto style = xml::Stylesheet::compile(*styleDoc, &e);
    if (!style) return fail("stylesheet: " + e.describe());

    auto tables = style->apply(*model, &e);
    if (!tables) return fail("transform: " + e.describe());

    if ((mode & 2) && !tables->save(xml::SaveName::Tables, &e)) return fail("save: " + e.describe());
    if ((mode & 4) && !styleDoc->save(xml::SaveName::Stylesheet, &e)) return fail("save: " + e.describe());

    TovaxTables out;
    std::string reason;
    if (!ReadTables(*tables, out, &reason)) return fail(reason);
    return out;
}

void RecordTovaxTables(const TovaxTables& tables, unsigned char mode, CSimEngine& engine, bool settingsAllowed,
                       const std::function<void(std::int32_t, std::int32_t)>& svAdd) {
    if (mode & 1) {
        const TovaxSettings& s = tables.settings;
        if (settingsAllowed)
            engine.setSimProp(s.timeStart, s.timeEnd, s.dT, s.IntMethod, s.mode, s.RadHz, s.RandomSeed, 1, 3, 1e-05);
        else
            KernelMessage(ids::kMsgKernelActive, ids::kCaptionKernel, MB_OK | MB_ICONINFORMATION);
    }

    const auto offset = static_cast<std::int32_t>(engine.lastIdBlk);
    std::int32_t row = 0;
    for (const TovaxBlockRow& b : tables.blocks) {
        ++row;
        engine.createBlock(b.ncID, b.nI, b.nO, b.nP);
        if ((b.ncID == 805 || b.ncID == 806) && svAdd) svAdd(b.ncID, offset + row);
    }
    for (const TovaxWireRow& w : tables.wires) engine.createWire(offset + w.OBid, w.ixO, w.ixI, offset + w.IBid);
    for (const TovaxParamRow& p : tables.params) engine.setBlkParam(offset + p.Bid, p.ixP, p.value);
}

bool IsFileBytes(BSTR text) {
    const UINT n = SysStringByteLen(text);
    if (n % 2) return true;
    if (n < 2) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    // A document begins with '<', white space or a byte order mark. As UTF-16 each of these
    // has a zero high byte, except the mark FF FE; as the bytes of a file the second byte is
    // the next character, never zero.
    return b[1] != 0 && !(b[0] == 0xFF && b[1] == 0xFE);
}

void LoadTovaxModel(CQ7_Numcore2* kernel, CSimEngine* engine, BSTR text, unsigned char mode) {
    if (!engine) return;
    std::string reason;
    const bool bytes = IsFileBytes(text);
    auto tables = bytes ? ReadTovaxTables(std::string_view(reinterpret_cast<const char*>(text), SysStringByteLen(text)),
                                          mode, &reason, TovaxText::FileBytes)
                        : ReadTovaxTables(BstrToUtf8(text), mode, &reason);
    if (!tables) {
        // Message 9 says only that the XML step failed; the line and the cause go to the
        // diagnostic stream for whoever runs the script.
        std::fprintf(stderr, "loadTovax: %s\n", reason.c_str());
        KernelMessage(ids::kMsgXmlFailed, ids::kCaptionKernel, MB_OK | MB_ICONINFORMATION);
        return;
    }
    RecordTovaxTables(*tables, mode, *engine, kernel ? kernel->simPropAllowed() : true,
                      [kernel](std::int32_t libId, std::int32_t idBlk) {
                          if (kernel) kernel->fireSV_Add(libId, idBlk);
                      });
}
