// Compound template records: the command map, the checker over every record and against broken
// copies, the two templates given in full (s-PID and its nested derivative), the exact nested
// copies, and the texts as the compound dialog and the shapes will receive them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/codepage.h"
#include "shapes/templates/CmpCheck.h"
#include "shapes/templates/CmpTemplateMap.h"
#include "tests/shapes/cmp_records.h"

namespace {

const CCmpTemplate& linkRecord(std::int32_t command) {
    for (const CmpLinkTemplate& t : linkTemplates())
        if (t.command == command) return t.record;
    throw std::runtime_error("no link template " + std::to_string(command));
}

CmpCheck checkLink(const CCmpTemplate& t, std::int32_t command) {
    return checkLinkTemplate(t, *findLinkRow(command), linkDialogRows());
}

// The index of the override of (ordinal, prmIndex).
std::size_t overrideAt(const Copy& c, std::int32_t ordinal, std::int16_t prm) {
    for (std::size_t i = 0; i < c.target.size(); ++i)
        if (c.target[i].ordinal == ordinal && c.target[i].prmIndex == prm) return i;
    throw std::runtime_error("no such override");
}

// Item `index` of a choice row's ';'-separated list.
std::string choiceItem(const CLibParamDesc& row, int index) {
    std::string_view items = row.format;
    for (; index > 0; --index) items.remove_prefix(items.find(';') + 1);
    return std::string(items.substr(0, items.find(';')));
}

}  // namespace

TEST(CmpTemplates, EveryLinkTemplateKeepsTheRecordInvariantsAndItsRow) {
    ASSERT_EQ(linkTemplates().size(), 27u);
    for (const CmpLinkTemplate& t : linkTemplates()) {
        SCOPED_TRACE(t.command);
        const CmpCheck record = checkTemplate(t.record);
        EXPECT_TRUE(record.ok()) << cmpFaultName(record.fault) << " at " << record.at;
        const CmpLinkRow* row = findLinkRow(t.command);
        ASSERT_NE(row, nullptr);
        const CmpCheck link = checkLinkTemplate(t.record, *row, linkDialogRows());
        EXPECT_TRUE(link.ok()) << cmpFaultName(link.fault) << " at " << link.at;
    }
}

TEST(CmpTemplates, CommandsBuildTheirOwnTemplateAndOtherIdsNothing) {
    for (std::int32_t command = 32912; command <= 32938; ++command) {
        SCOPED_TRACE(command);
        const CmpTemplatePtr built = buildCompoundTemplate(command);
        ASSERT_NE(built, nullptr);
        const CCmpTemplate& table = linkRecord(command);
        EXPECT_EQ(built->nShapes, table.nShapes);
        EXPECT_EQ(built->pLibId, table.pLibId);  // the template's own constants, not copies
        EXPECT_EQ(built->pTarget, table.pTarget);
        EXPECT_EQ(built->pValue, table.pValue);
    }
    // The gaps of the range and ids outside build nothing (device models: device_templates_test).
    for (std::int32_t command : {0, -1, 32796, 32911, 32939, 32940, 32946, 32948, 32949, 32972, 65535})
        EXPECT_EQ(buildCompoundTemplate(command), nullptr) << command;
}

TEST(CmpTemplates, FreeingARecordLeavesItsTablesToTheOtherRecords) {
    CmpTemplatePtr first = buildCompoundTemplate(32931);
    CmpTemplatePtr second = buildCompoundTemplate(32931);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    const CCmpTemplate kept = *second;
    first.reset();
    second.reset();
    // The tables outlive every record: a record rebuilt afterwards reads the same constants.
    EXPECT_TRUE(checkLink(kept, 32931).ok());
    EXPECT_EQ(buildCompoundTemplate(32931)->pLibId, kept.pLibId);
}

// s-PID as its tables give it: entry by entry, wire by wire, override by override.
TEST(CmpTemplates, SPidIsItsTablesEntryByEntry) {
    const CCmpTemplate& t = linkRecord(32919);
    struct Entry { std::int32_t id, x, y, placement; };
    const Entry entries[] = {
        {552, 3, 3, 0}, {0, 0, 0, 0}, {553, 3, 7, 1}, {554, 34, 7, 1}, {550, 1, 1, 0},
        {714, 4, 11, 0}, {714, 4, 16, 0}, {714, 4, 21, 0}, {101, 33, 14, 0x300},
        {552, 25, 21, 0}, {951, 25, 16, 0}, {102, 19, 11, 0}, {102, 19, 16, 0}, {102, 19, 21, 0},
        {0, 0, 0, 0}, {553, 2, 8, 0}, {554, 36, 8, 0}, {550, 1, 1, 0}, {101, 10, 8, 0},
        {709, 18, 10, 0}, {951, 17, 13, 1}, {103, 29, 8, 0}};
    ASSERT_EQ(t.nShapes, 22);
    for (int e = 0; e < 22; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(t.pLibId[e], entries[e].id);
        EXPECT_EQ(t.pXPos[e], entries[e].x);
        EXPECT_EQ(t.pYPos[e], entries[e].y);
        EXPECT_EQ(t.pPlacement[e], entries[e].placement);
    }
    const std::int32_t wires[18][4] = {
        {7, 1, 1, 2}, {4, 1, 1, 10}, {5, 1, 1, 11}, {6, 1, 1, 12}, {9, 1, 2, 7}, {8, 1, 3, 7},
        {11, 1, 1, 9}, {12, 1, 1, 8}, {10, 1, 1, 7}, {1, 1, 2, 10}, {1, 1, 2, 11}, {1, 1, 2, 12},
        {13, 1, 1, 16}, {17, 1, 2, 19}, {16, 1, 1, 19}, {19, 1, 1, 18}, {18, 1, 2, 16},
        {19, 1, 1, 14}};
    ASSERT_EQ(t.nWires, 18);
    for (int w = 0; w < 18; ++w) {
        SCOPED_TRACE(w);
        EXPECT_EQ(t.pOShpIX[w], wires[w][0]);
        EXPECT_EQ(t.pOutIX[w], wires[w][1]);
        EXPECT_EQ(t.pInpIX[w], wires[w][2]);
        EXPECT_EQ(t.pIShaIX[w], wires[w][3]);
    }
    enum Kind { Text, Number, Choice };
    struct Override { std::int32_t ordinal; std::int16_t prm; Kind kind; const char* text; double number; };
    const Override overrides[] = {
        {1, 1, Text, "s-PID", 0}, {4, 1, Text, "PID-регулятор", 0},
        {5, 1, Number, nullptr, 10.0}, {5, 2, Text, "Kp", 0},
        {5, 3, Text, "Коэффициент усиления пропорционального канала", 0}, {5, 4, Text, "Double", 0},
        {6, 1, Number, nullptr, 100.0}, {6, 2, Text, "Ki", 0},
        {6, 3, Text, "Коэффициент усиления интегрирующего канала (Ki=w1)", 0}, {6, 4, Text, "Double", 0},
        {7, 1, Number, nullptr, 0.1}, {7, 2, Text, "Kd", 0},
        {7, 3, Text, "Коэффициент усиления дифференцирующего канала (Kd=1/w1)", 0}, {7, 4, Text, "Double", 0},
        {8, 1, Number, nullptr, 1.0}, {8, 2, Number, nullptr, 1.0}, {8, 3, Number, nullptr, 1.0},
        {9, 1, Text, "S", 0}, {10, 1, Number, nullptr, 0.0}, {10, 2, Number, nullptr, 0.0},
        {16, 1, Text, "Дифференцирующее звено", 0}, {17, 1, Number, nullptr, 1.0},
        {17, 2, Number, nullptr, -1.0}, {18, 1, Choice, nullptr, 5},
        {19, 1, Number, nullptr, 0.0}, {19, 2, Number, nullptr, 0.0}};
    ASSERT_EQ(t.nParams, 26);
    for (int p = 0; p < 26; ++p) {
        SCOPED_TRACE(p + 1);
        const Override& o = overrides[p];
        EXPECT_EQ(t.pTarget[p].ordinal, o.ordinal);
        EXPECT_EQ(t.pTarget[p].prmIndex, o.prm);
        EXPECT_EQ(t.pTarget[p].reserved, 0);
        switch (o.kind) {
        case Text: EXPECT_EQ(std::string(t.pValue[p].text), cp(o.text)); break;
        case Number: EXPECT_EQ(t.pValue[p].number, o.number); break;
        case Choice: EXPECT_EQ(t.pValue[p].integer, static_cast<std::int32_t>(o.number)); break;
        }
    }
}

// Nested copies come from their template's own table: each nested level of the outer template
// is the inner template's content (entries 2..), its wires with the shape numbers moved by the
// level's first number, and its overrides with the ordinals moved likewise, the inner root's
// caption going to the nested compound.
TEST(CmpTemplates, NestedLevelsAreTheirTemplatesExactly) {
    struct Case { std::int32_t outer, inner, compound; };  // compound: its shape number
    const Case cases[] = {{32919, 32912, 8}, {32931, 32929, 13}, {32931, 32929, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outer) + " shape " + std::to_string(c.compound));
        expectNestedCopy(linkRecord(c.outer), linkRecord(c.inner), c.compound);
    }
}

// What an insertion creates, read from the record: shapes (the root included), wires, values,
// the compound's inputs and outputs and its nested levels.
TEST(CmpTemplates, RecordsCreateWhatTheirRowsPromise) {
    struct Case { std::int32_t command; int shapes, wires, values, inputs, outputs, nested; };
    const Case cases[] = {
        {32912, 8, 6, 7, 1, 1, 0},   // "s на 1/s": the root and seven inside
        {32919, 20, 18, 26, 1, 1, 1},
        {32931, 48, 49, 55, 1, 2, 2},  // 51 entries less the placeholder and two markers
        {32938, 12, 16, 6, 3, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CCmpTemplate& t = linkRecord(c.command);
        const cmp_check::Layout l = layoutOf(t);
        EXPECT_EQ(l.count + 1, c.shapes);
        EXPECT_EQ(t.nWires, c.wires);
        EXPECT_EQ(t.nParams, c.values);
        EXPECT_EQ(l.shapes[0].inputs, c.inputs);
        EXPECT_EQ(l.shapes[0].outputs, c.outputs);
        EXPECT_EQ(l.levels - 1, c.nested);
    }
    // s-PID: the nested level holds seven shapes and the wires 13 to 18, the outer one the rest.
    const CCmpTemplate& pid = linkRecord(32919);
    const cmp_check::Layout l = layoutOf(pid);
    EXPECT_EQ(l.filled[1], 7);
    for (int w = 0; w < pid.nWires; ++w) EXPECT_EQ(l.shapes[pid.pOShpIX[w]].level, w >= 12 ? 1 : 0) << w;
}

// The compound dialog walks the level in list order and a nested compound at its place.
TEST(CmpTemplates, CompoundDialogGathersNestedConstantsAtTheirPlace) {
    struct Case { std::int32_t command; std::vector<std::string> names; std::vector<double> values; };
    const Case cases[] = {
        {32919, {"Kp", "Ki", "Kd"}, {10, 100, 0.1}},
        {32931, {"Частота", "Length", "Length"}, {50, 20, 20}},
        {32920, {"b0", "b1", "b2", "dT"}, {1010.5, -2009, 1000, 0.01}},
        {32932, {"С", "B"}, {-0.25, 2}},
        {32937, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CCmpTemplate& t = linkRecord(c.command);
        const cmp_check::Layout l = layoutOf(t);
        cmp_check::Dialog d;
        cmp_check::gather(t, l, 0, d);
        ASSERT_EQ(d.count, static_cast<int>(c.names.size()));
        for (int i = 0; i < d.count; ++i) {
            EXPECT_EQ(std::string(d.rows[i].name), cp(c.names[i]));
            EXPECT_EQ(d.rows[i].value, c.values[i]);
        }
    }
}

// Texts keep the two-character line-break mark; the dialog, not the record, breaks lines.
TEST(CmpTemplates, TextsKeepTheLineBreakMarkAndNoTextHoldsALineFeed) {
    const CmpLinkRow* fourier = findLinkRow(32931);
    ASSERT_NE(fourier, nullptr);
    EXPECT_EQ(std::string(fourier->caption), cp("Фурье") + "\\n" + cp("фильтр"));
    EXPECT_EQ(std::string(linkRecord(32931).pValue[0].text), std::string(fourier->caption));
    int marks = 0;
    for (const CmpLinkTemplate& t : linkTemplates()) {
        const cmp_check::Layout l = layoutOf(t.record);
        for (int p = 0; p < t.record.nParams; ++p) {
            const cmp_check::Shape& s = l.shapes[t.record.pTarget[p].ordinal - 1];
            if (s.desc->libId == 101 || s.desc->params[t.record.pTarget[p].prmIndex - 1].type != ParamType::Text)
                continue;
            const std::string_view v = t.record.pValue[p].text;
            EXPECT_EQ(v.find('\n'), std::string_view::npos) << t.command << " override " << p;
            marks += v.find("\\n") != std::string_view::npos;
        }
    }
    // The three z-PID hints, two of the passive links', the sign relay's B, and each Fourier
    // filter's caption.
    EXPECT_EQ(marks, 8);
}

// Summator signs are raw doubles; a choice is its 0-based index; a switch 1 or 0.
TEST(CmpTemplates, ValuesAreWrittenAsTheirTargetsRead) {
    const CCmpTemplate& s = linkRecord(32912);
    const std::int32_t sum = 5, numcoreVar = 6;  // ordinals
    Copy c(s);
    EXPECT_EQ(c.value[overrideAt(c, sum, 1)].number, 1.0);
    EXPECT_EQ(c.value[overrideAt(c, sum, 2)].number, -1.0);
    const std::int32_t index = c.value[overrideAt(c, numcoreVar, 1)].integer;
    EXPECT_EQ(index, 5);
    EXPECT_EQ(choiceItem(findBlockDesc(709)->params[0], index), "timeStep");
    Copy relay(linkRecord(32932));
    const cmp_check::Layout l = layoutOf(linkRecord(32932));
    for (int k = 1; k <= l.count; ++k)
        if (l.shapes[k].desc->libId == 128) {
            EXPECT_EQ(relay.value[overrideAt(relay, k + 1, 1)].integer, 0);  // "&"
            EXPECT_EQ(relay.value[overrideAt(relay, k + 1, 2)].integer, 1);  // output not inverted
        }
}

// The checker catches each broken invariant on an otherwise sound copy of s-PID.
TEST(CmpTemplates, CheckerRejectsEachBrokenInvariant) {
    static const std::string longText(135, 'x');
    struct Case { const char* what; void (*breakIt)(Copy&); CmpFault fault; };
    const Case cases[] = {
        {"override before an earlier ordinal", [](Copy& c) { std::swap(c.target[0], c.target[2]); std::swap(c.value[0], c.value[2]); }, CmpFault::OrdinalOrder},
        {"ordinal past the shapes", [](Copy& c) { c.target.back().ordinal = 21; }, CmpFault::OrdinalRange},
        {"prmIndex past a label's one", [](Copy& c) { c.target[1].prmIndex = 2; }, CmpFault::PrmIndex},
        {"sign 3 of a two-input Summator", [](Copy& c) { c.target[overrideAt(c, 17, 2)].prmIndex = 3; }, CmpFault::PrmIndex},
        {"reserved field set", [](Copy& c) { c.target[3].reserved = 1; }, CmpFault::Reserved},
        {"text of 135 characters", [](Copy& c) { c.value[1].text = longText.c_str(); }, CmpFault::Text},
        {"choice past the items", [](Copy& c) { c.value[overrideAt(c, 18, 1)].integer = 11; }, CmpFault::Choice},
        {"marker before any container", [](Copy& c) { std::swap(c.libId[9], c.libId[14]); }, CmpFault::Marker},
        {"nested level left empty", [](Copy& c) { c.libId.resize(15); c.x.resize(15); c.y.resize(15); c.placement.resize(15); }, CmpFault::EmptyLevel},
        {"placeholder not zero", [](Copy& c) { c.x[1] = 4; }, CmpFault::Placeholder},
        {"root not a container", [](Copy& c) { c.libId[0] = 101; }, CmpFault::Root},
        {"kind without a row", [](Copy& c) { c.libId[11] = 1035; }, CmpFault::UnknownKind},
        {"input count a kind cannot take", [](Copy& c) { c.placement[2] = 0x300; }, CmpFault::CountByte},
        {"wire to shape 20 of 19", [](Copy& c) { c.iSha[0] = 20; }, CmpFault::WireShape},
        {"wire from the root", [](Copy& c) { c.oShp[0] = 0; }, CmpFault::WireShape},
        {"wire across levels", [](Copy& c) { c.iSha[0] = 14; }, CmpFault::WireLevel},
        {"output the Summator has not", [](Copy& c) { c.out[0] = 2; }, CmpFault::WirePin},
        {"input 4 of a three-input Summator", [](Copy& c) { c.inp[4] = 4; }, CmpFault::WirePin},
        {"two wires into one input", [](Copy& c) { c.inp[8] = 2; }, CmpFault::InputTwice},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Copy c(linkRecord(32919));
        ASSERT_TRUE(checkTemplate(c.record()).ok());
        k.breakIt(c);
        EXPECT_EQ(checkTemplate(c.record()).fault, k.fault) << cmpFaultName(checkTemplate(c.record()).fault);
    }
}

// A record that keeps every invariant but not its row is caught by the link check.
TEST(CmpTemplates, LinkCheckHoldsATemplateToItsRow) {
    static const std::string other = cp("Другое звено");
    static const std::string boolean = "Boolean";
    struct Case { const char* what; void (*breakIt)(Copy&); CmpFault fault; };
    const Case cases[] = {
        {"caption", [](Copy& c) { c.value[0].text = "PID"; }, CmpFault::Caption},
        {"description", [](Copy& c) { c.value[1].text = other.c_str(); }, CmpFault::Label},
        {"description away from (1, 1)", [](Copy& c) { c.x[4] = 2; }, CmpFault::Label},
        {"a constant's default", [](Copy& c) { c.value[overrideAt(c, 5, 1)].number = 11; }, CmpFault::Dialog},
        {"a constant's hint", [](Copy& c) { c.value[overrideAt(c, 7, 3)].text = other.c_str(); }, CmpFault::Dialog},
        {"a constant's name", [](Copy& c) { c.value[overrideAt(c, 6, 2)].text = "Kx"; }, CmpFault::Dialog},
        {"a constant's type", [](Copy& c) { c.value[overrideAt(c, 5, 4)].text = boolean.c_str(); }, CmpFault::DialogType},
        {"two inputs on the root", [](Copy& c) { c.placement[0] = 0x200; }, CmpFault::Terminals},
        {"nested compound with two outputs", [](Copy& c) { c.placement[9] = 0x20000; }, CmpFault::Terminals},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Copy c(linkRecord(32919));
        ASSERT_TRUE(checkLink(c.record(), 32919).ok());
        k.breakIt(c);
        const CmpCheck got = checkLink(c.record(), 32919);
        EXPECT_EQ(got.fault, k.fault) << cmpFaultName(got.fault);
    }
}
